#pragma once

#include "llm/providers/http_stream_provider.h"

// The Responses adapter: event blocks carrying typed JSON events ("response.output_text.delta"...).
class OpenAIProvider : public HttpStreamProvider {
public:
    explicit OpenAIProvider(LLMConfig config) : HttpStreamProvider(std::move(config)) {}

    EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                     const StopControllerPtr &stopController) override;
    EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                              const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                              const StopControllerPtr &stopController) override;
    static std::unique_ptr<ReplyReader> makeReplyReader();

private:
    EventStream _streamRequest(const Json &body, const StopControllerPtr &stopController) override;

    HttpHeaders _headers() const;
    // The "input" of a chat body: a plain text for one user message without pictures, else items.
    static Json _buildInput(const ChatMessageList &messages);
    static Json _buildMessageItem(const ChatMessage &message);
    static Json _buildContent(const ChatMessage &message);
};
