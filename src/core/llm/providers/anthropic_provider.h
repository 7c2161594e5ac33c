#pragma once

#include "llm/providers/http_stream_provider.h"

// The Anthropic Messages adapter: "data: " lines carrying typed JSON events.
class AnthropicProvider : public HttpStreamProvider {
public:
    static constexpr char kApiVersion[] = "2023-06-01";
    static constexpr qint64 kDefaultMaxTokens = 4096;

    explicit AnthropicProvider(LLMConfig config) : HttpStreamProvider(std::move(config)) {}

    EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                     const StopControllerPtr &stopController) override;
    EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                              const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                              const StopControllerPtr &stopController) override;
    static std::unique_ptr<ReplyReader> makeReplyReader();

private:
    class AnthropicToolHistory;

    EventStream _streamRequest(const Json &body, const StopControllerPtr &stopController) override;

    HttpHeaders _headers() const;
    Json _buildBody(const ChatMessageList &messages, const std::optional<QString> &systemPrompt) const;
    Json _buildBodyWithHistory(const Json &history, const std::optional<QString> &systemPrompt, const Json &tools) const;
    static Json _buildMessages(const ChatMessageList &messages);
    static Json _buildContent(const ChatMessage &message);
    // "model", "max_tokens", "stream" and "messages", the start of both bodies.
    Json bodyStart(Json messages) const;
    // {"role": "user" for a user message, else "assistant", "content": _buildContent}.
    static Json turnOf(const ChatMessage &message);
};
