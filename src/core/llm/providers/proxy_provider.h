/*
 * Declares a provider with two ways to ask: chat() sends a single request, while chatWithTools()
 * repeats requests with the tool results added until a reply calls no tool.
 */
#pragma once

#include "llm/providers/http_stream_provider.h"

// The Chat Completions adapter ("data:" event blocks closed by "[DONE]").
class ProxyProvider : public HttpStreamProvider {
public:
    explicit ProxyProvider(LLMConfig config) : HttpStreamProvider(std::move(config)) {}

    EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                     const StopControllerPtr &stopController) override;
    EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                              const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                              const StopControllerPtr &stopController) override;
    // The reader of one status-200 reply of this protocol.
    static std::unique_ptr<ReplyReader> makeReplyReader();

private:
    // Both ways to ask use the same endpoint, headers and reader, so a change here reaches plain
    // chats and tool cycles alike.
    EventStream _streamRequest(const Json &body, const StopControllerPtr &stopController) override;

    HttpHeaders _headers() const;
    Json _buildMessages(const ChatMessageList &messages, const std::optional<QString> &systemPrompt) const;
    static Json _buildContent(const ChatMessage &message);
};
