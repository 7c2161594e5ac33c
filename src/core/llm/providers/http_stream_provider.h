#pragma once

#include "llm/llm_config.h"
#include "llm/llm_provider.h"
#include "llm/providers/reply_reader.h"
#include "llm/providers/stream_request.h"
#include "llm/providers/tool_loop.h"

#include <QPointer>

#include <functional>
#include <memory>

// The base of the protocol adapters: the config, the current HTTP client, the request frame
// and the tool loop. An adapter adds its URL, headers, bodies, reply reader and tool history.
// Adapters are always held by std::shared_ptr: a running stream keeps its adapter alive.
class HttpStreamProvider : public LLMProvider, public std::enable_shared_from_this<HttpStreamProvider> {
public:
    static constexpr char kUserAgent[] = "RE-Rezar/1.0.0";

    const LLMConfig &config() const { return _config; }
    void stop() override;

protected:
    explicit HttpStreamProvider(LLMConfig config) : _config(std::move(config)) {}

    using ReaderFactory = std::function<std::unique_ptr<ReplyReader>()>;

    // The shared request frame. `url` is the base URL joined with the protocol's path as plain
    // text; a text that is not a URL at all is raised out of the stream before any connection.
    EventStream sendStreamRequest(const QString &url, HttpHeaders headers, const Json &body,
                                  const StopControllerPtr &stopController, ReaderFactory makeReader);

    // The shared tool loop; each cycle's request goes through _streamRequest.
    EventStream runToolLoop(std::shared_ptr<ToolLoopHistory> history, const ToolCallHandler &onToolCall,
                            const StopControllerPtr &stopController);

    // "Content-Type", "User-Agent" and "Authorization: Bearer <key>" (sent also for an empty key).
    HttpHeaders bearerHeaders() const;
    // A message's content: its text when it has no pictures, else a list of {"type": textType,
    // "text": the text} followed by one part per picture.
    static Json contentWithImages(const ChatMessage &message, const char *textType,
                                  const std::function<Json(const ImageAttachment &)> &imagePart);
    // "data:" + MIME type + ";base64," + the bytes.
    static QString imageDataUrl(const ImageAttachment &image);
    // The system prompt (when given) and the content of every system message, in order, joined with "\n".
    static QString systemText(const std::optional<QString> &systemPrompt, const ChatMessageList &messages);

private:
    friend class HttpStreamProviderTestSeam; // http_stream_provider_p.h

    // A request is running and its HTTP client still open.
    bool hasCurrentClient() const { return _current && !_current->isClosed(); }
    // One request of this protocol with the given body: the reply's events.
    virtual EventStream _streamRequest(const Json &body, const StopControllerPtr &stopController) = 0;

    LLMConfig _config;
    QPointer<StreamRequest> _current;
};
