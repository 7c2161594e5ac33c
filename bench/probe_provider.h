#pragma once

// Stands in for a model adapter in the controller benchmarks: notes when the request would be
// sent and hands the stream's emitter out, so the benchmark ends the answer when it wants.
#include "llm/llm_provider.h"

#include <chrono>
#include <optional>

class ProbeProvider : public LLMProvider {
public:
    using Clock = std::chrono::steady_clock;

    std::optional<Clock::time_point> sentAt;
    StreamEmitter emitter;

    EventStream chat(const ChatMessageList &, const std::optional<QString> &, const StopControllerPtr &) override
    {
        return open();
    }
    EventStream chatWithTools(const ChatMessageList &, const QList<Tool> &, const ToolCallHandler &,
                              const std::optional<QString> &, const StopControllerPtr &) override
    {
        return open();
    }
    void stop() override {}

private:
    EventStream open()
    {
        return EventStream([this](StreamEmitter out) {
            sentAt = Clock::now();
            emitter = out;
        });
    }
};
