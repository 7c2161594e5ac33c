#pragma once

#include "llm/event_stream.h"
#include "llm/stop_controller.h"
#include "llm/tool.h"
#include "models/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

// The contract every protocol adapter offers to the client facade.
class LLMProvider {
public:
    virtual ~LLMProvider() = default;

    // One streamed request without tools; every event of the reply reaches the listener.
    virtual EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                             const StopControllerPtr &stopController) = 0;
    // The tool loop: text chunks, each tool call just before its handler runs, errors, and (by
    // protocol) a done event. Stops at the first error.
    virtual EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                      const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                                      const StopControllerPtr &stopController) = 0;
    // Force-closes the current HTTP client, if any, and forgets it.
    virtual void stop() = 0;
};
