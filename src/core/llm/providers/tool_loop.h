#pragma once

#include "llm/event_stream.h"
#include "llm/stop_controller.h"
#include "llm/tool.h"
#include "utils/json_utils.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

// What a protocol adds to the shared tool loop: its history and how a cycle's events, the
// model's turn and the tool results go into it. One object serves one chatWithTools stream.
class ToolLoopHistory {
public:
    virtual ~ToolLoopHistory() = default;

    // The request body of the next cycle, from the history as it stands.
    virtual Json cycleBody() = 0;
    // A cycle starts (reset per-cycle collections).
    virtual void beginCycle() {}
    // Every text, toolCall, rawFunctionCall and done event of a cycle's reply, in arrival order
    // (errors end the loop and are not shown here).
    virtual void observe(const StreamEvent &event) { (void)event; }
    // The cycle ended with tool calls: record the model's turn before the calls run.
    virtual void appendModelTurn(const QList<ToolCallPtr> &calls, const QList<Json> &rawItems)
    {
        (void)calls;
        (void)rawItems;
    }
    // One tool answered.
    virtual void appendToolResult(const ToolCall &call, const ToolResult &result) = 0;
    // A cycle ended without tool calls: the loop's last event, if the protocol sends one.
    virtual std::optional<StreamEvent> finalEvent() { return std::nullopt; }
};

using CycleRequest = std::function<EventStream(const Json &body)>;

// The loop: stop check, one request per cycle (text passed on, tool calls collected, the first
// error passed on and final), then each call announced, stop-checked and awaited, then the next
// cycle; no limit on cycles. A failure of the handler is raised out of the stream.
EventStream runToolLoop(std::shared_ptr<ToolLoopHistory> history, CycleRequest request, ToolCallHandler onToolCall,
                        StopControllerPtr stopController);
