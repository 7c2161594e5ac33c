#pragma once

#include "llm/providers/http_stream_provider.h"

// The Gemini adapter: streamGenerateContent, whose reply is a JSON array of response objects
// sent piece by piece; the API key travels in the URL query.
class GeminiProvider : public HttpStreamProvider {
public:
    explicit GeminiProvider(LLMConfig config) : HttpStreamProvider(std::move(config)) {}

    EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                     const StopControllerPtr &stopController) override;
    EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                              const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                              const StopControllerPtr &stopController) override;
    static std::unique_ptr<ReplyReader> makeReplyReader();
    // "gemini_" + the time in milliseconds, never the same twice in this process.
    static QString newToolCallId();

private:
    class GeminiToolHistory;

    EventStream _streamRequest(const Json &body, const StopControllerPtr &stopController) override;

    // The request URL; the key is percent-encoded so that it cannot change the query.
    QString _url() const;
    HttpHeaders _headers() const;
    Json _buildBody(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                    const QList<Tool> *tools) const;
    static Json _buildContents(const ChatMessageList &messages);
    static Json _buildParts(const ChatMessage &message);
};
