/*
 * Turns an adapter's URL, headers and JSON body into a running request, and holds message helpers
 * shared by the protocols. sendStreamRequest packs the data into a spec and returns a stream whose
 * body checks URL and headers, creates the StreamRequest and starts it. That request is kept in
 * _current, through which stop() closes it. runToolLoop sends each cycle's body back through the
 * adapter's own _streamRequest.
 */
#include "llm/providers/http_stream_provider.h"

#include "utils/app_exception.h"
#include "utils/network_rules.h"
#include "utils/secret_text.h"

#include <QStringList>

#include <stdexcept>

void HttpStreamProvider::stop()
{
    // The QPointer is null when no request was made or the last one has been deleted; stopping
    // then does nothing.
    if (_current)
        _current->forceClose();
    _current = nullptr;
}

EventStream HttpStreamProvider::sendStreamRequest(const QString &url, HttpHeaders headers, const Json &body,
                                                  const StopControllerPtr &stopController, ReaderFactory makeReader)
{
    // The lambda keeps this pointer, so the adapter outlives the caller's own reference;
    // shared_from_this throws when no shared_ptr owns the adapter.
    auto self = shared_from_this();
    StreamRequest::Spec spec;
    spec.headers = std::move(headers);
    spec.body = json::toCompactBytes(body);
    spec.timeout = _config.timeout;
    spec.secret = _config.apiKey;
    return EventStream([self, url, spec = std::move(spec), stopController,
                        makeReader = std::move(makeReader)](StreamEmitter out) mutable {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid()) {
            // The text may carry the key in its query, so only the base URL is named.
            throw AppException(QStringLiteral("Invalid URL: ") + secrettext::redact(self->_config.baseUrl, spec.secret),
                               ErrorKind::format);
        }
        // The value may be the key: only the header's name is named.
        for (const auto &[name, value] : spec.headers) {
            if (!isSendableHeader(name, value))
                throw AppException(unsendableHeaderText(QString::fromLatin1(name)), ErrorKind::format);
        }
        spec.url = parsed;
        // The spec is moved out here, so the checks that read its headers and secret have to come
        // first.
        auto *request = new StreamRequest(std::move(spec), stopController, makeReader(), out);
        self->_current = request;
        const QPointer<StreamRequest> guard(request);
        // Registered before start(), so the handler is in place from the beginning; the guard
        // turns null once the request is deleted, which makes a late cancel harmless.
        out.onCancel([guard] {
            if (guard)
                guard->abandon();
        });
        request->start();
    });
}

EventStream HttpStreamProvider::runToolLoop(std::shared_ptr<ToolLoopHistory> history, const ToolCallHandler &onToolCall,
                                            const StopControllerPtr &stopController)
{
    auto self = shared_from_this();
    // The leading :: picks the free function; the bare name would find this member.
    return ::runToolLoop(
        std::move(history),
        [self, stopController](const Json &body) { return self->_streamRequest(body, stopController); }, onToolCall,
        stopController);
}

Json HttpStreamProvider::contentWithImages(const ChatMessage &message, const char *textType,
                                           const std::function<Json(const ImageAttachment &)> &imagePart)
{
    if (message.images.isEmpty())
        return json::utf8(message.content);
    Json text = Json::object();
    text["type"] = textType;
    text["text"] = json::utf8(message.content);
    Json parts = Json::array({std::move(text)});
    for (const ImageAttachment &image : message.images)
        parts.push_back(imagePart(image));
    return parts;
}

QString HttpStreamProvider::imageDataUrl(const ImageAttachment &image)
{
    return QStringLiteral("data:") + image.mimeType + QStringLiteral(";base64,") + image.toBase64();
}

QString HttpStreamProvider::systemText(const std::optional<QString> &systemPrompt, const ChatMessageList &messages)
{
    // Empty texts still count: prompt "A" with system messages "" and "B" gives "A\n\nB".
    QStringList parts;
    if (systemPrompt)
        parts << *systemPrompt;
    for (const ChatMessagePtr &message : messages) {
        if (message->role == MessageRole::system)
            parts << message->content;
    }
    return parts.join(QLatin1Char('\n'));
}

HttpHeaders HttpStreamProvider::bearerHeaders() const
{
    return {
        {"Content-Type", "application/json"},
        {"User-Agent", kUserAgent},
        {"Authorization", "Bearer " + _config.apiKey.toUtf8()},
    };
}
