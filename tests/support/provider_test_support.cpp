/*
 * Builds the inputs of the adapter tests and turns their results into plain strings that can be
 * compared. Small factories make a tool, messages and a config that points at the loopback server.
 * addReplyVariants() and replyVariant() work as a pair: the first names the ways of delivery as
 * test rows, and the second changes a reply to match the row's value. readEvents() drives a
 * ReplyReader directly, without a server, and bytewise() supplies the harshest cutting for it.
 */
#include "provider_test_support.h"

#include <solvane_base/utf8_decoder.h>

#include <QTest>
#include <QTimer>

namespace testsupport {

ToolCallHandler RecordingHandler::handler()
{
    // The returned handler points back to this object, which must therefore outlive every call
    // made through it.
    return [this](const ToolCallPtr &call) {
        calls.append(call);
        // Runs after the call was recorded and before the answer is scheduled, so a test can act
        // while the call is still open.
        if (onCall)
            onCall(call);
        Promise<ToolResult> p;
        // Captures the promise and the call by value, so the answer does not depend on this
        // object. The result carries the call's id, which pairs it with the call.
        QTimer::singleShot(20, [p, call] {
            p.resolve(ToolResult{call->id,
                                 QStringLiteral("{\"success\":true,\"for\":\"") + call->name + QStringLiteral("\"}")});
        });
        return p.future();
    };
}

Tool weatherTool()
{
    Tool t;
    t.name = QStringLiteral("get_weather");
    t.description = QStringLiteral("Weather");
    t.parameters = Json::parse(R"({"type":"object","properties":{"city":{"type":"string"}}})");
    return t;
}

ChatMessageList oneUserMessage(const QString &text) { return {makeMessage(MessageRole::user, text)}; }

ChatMessagePtr userWithPicture(const QString &mimeType)
{
    auto user = makeMessage(MessageRole::user, QStringLiteral("Hi 你好"));
    ImageAttachment image;
    image.bytes = QByteArray("PNG");
    image.mimeType = mimeType;
    user->images.append(image);
    return user;
}

LLMConfig loopbackConfig(const LoopbackHttpServer &server, ApiProvider provider, const QString &apiKey,
                         const QString &basePath, const QString &model, std::optional<qint64> maxTokens)
{
    LLMConfig c;
    c.provider = provider;
    c.apiKey = apiKey;
    // The two parts are joined as they are; no slash is added between them.
    c.baseUrl = server.baseUrl() + basePath;
    c.model = model;
    c.maxTokens = maxTokens;
    return c;
}

QStringList headerLines(const RecordedRequest &request, const QList<QByteArray> &names)
{
    QStringList out;
    for (const auto &h : request.headers) {
        // The comparison is exact, case included: "content-type" does not find "Content-Type". A
        // header sent twice gives two lines.
        if (names.contains(h.first))
            out << QString::fromLatin1(h.first + ": " + h.second);
    }
    return out;
}

void addReplyVariants()
{
    QTest::addColumn<QString>("variant");
    // "plain" matches no branch in replyVariant(), so that row sends the reply unchanged.
    QTest::newRow("as recorded") << "plain";
    QTest::newRow("CRLF line ends") << "crlf";
    QTest::newRow("cut every 7 bytes") << "cut7";
    QTest::newRow("CRLF, cut every 97 bytes") << "crlf97";
    QTest::newRow("gzip") << "gzip";
    QTest::newRow("close-delimited") << "close";
    QTest::newRow("content-length") << "length";
}

ScriptedReply replyVariant(ScriptedReply reply, const QString &variant)
{
    // Matches both "crlf" and "crlf97". It must come before the cutting, because it changes only
    // the first piece. The body should have bare "\n" ends, since an existing "\r\n" would become
    // "\r\r\n".
    if (variant.startsWith(QLatin1String("crlf")))
        reply.pieces[0].bytes.replace("\n", "\r\n");
    if (variant == QLatin1String("cut7"))
        reply.cutEvery(7);
    if (variant == QLatin1String("crlf97"))
        reply.cutEvery(97, 1);
    if (variant == QLatin1String("gzip")) {
        reply.cutEvery(300, 1);
        reply.gzip = true;
    }
    if (variant == QLatin1String("close"))
        reply.framing = BodyFraming::closeDelimited;
    if (variant == QLatin1String("length"))
        reply.framing = BodyFraming::contentLength;
    return reply;
}

QStringList readEvents(std::unique_ptr<ReplyReader> reader, const QList<QByteArray> &pieces, const ReplyHead &head,
                       bool withIds)
{
    QStringList out;
    bool ended = false;
    // Both callbacks are set before begin(), so nothing the reader reports from then on is lost.
    reader->setOutput([&](StreamEvent e) {
        switch (e.type) {
        case StreamEventType::text:
            out << QStringLiteral("text:") + e.text;
            break;
        case StreamEventType::toolCall:
            // Without ids, the line holds just the name and arguments, so a test can compare calls
            // whose ids it cannot predict.
            out << QStringLiteral("toolCall:") + (withIds ? e.toolCall->id + QLatin1Char(' ') : QString()) +
                       e.toolCall->name + QLatin1Char(' ') + json::toCompact(e.toolCall->arguments);
            break;
        case StreamEventType::rawFunctionCall:
            out << QStringLiteral("raw:") + json::toCompact(e.rawFunctionCall);
            break;
        case StreamEventType::done:
            // For example "done:12/34" for 12 input and 34 output tokens, or a bare "done" when no
            // usage came with the event.
            out << (e.usage ? QStringLiteral("done:%1/%2").arg(e.usage->inputTokens).arg(e.usage->outputTokens)
                            : QStringLiteral("done"));
            break;
        case StreamEventType::error:
            out << QStringLiteral("error:") + e.message;
            break;
        }
        // Tells the reader whether to go on; it turns false once the end handler has run.
        return !ended;
    });
    reader->setEndHandler([&] {
        ended = true;
        out << QStringLiteral("end");
    });
    reader->begin(head);
    Utf8StreamDecoder decoder;
    QByteArray chunk;
    for (const QByteArray &piece : pieces) {
        // Bytes the decoder rejects stop the run with a "utf8:" line, and finish() is not called.
        if (!decoder.decode(piece, chunk))
            return out << QStringLiteral("utf8:") + decoder.error();
        // A piece may yield no text, for example when it holds part of a character: "你" takes
        // three bytes. Once the reader has ended the reply it gets no more text, though the
        // remaining pieces are still decoded.
        if (!chunk.isEmpty() && !ended)
            reader->read(chunk);
    }
    // Tells the reader that the body is over, unless it has already ended the reply itself.
    if (!ended)
        reader->finish();
    return out;
}

QList<QByteArray> bytewise(const QByteArray &body)
{
    QList<QByteArray> pieces;
    pieces.reserve(body.size());
    for (char c : body)
        pieces.append(QByteArray(1, c));
    return pieces;
}

} // namespace testsupport
