#include "provider_test_support.h"

#include "llm/providers/utf8_stream_decoder.h"

#include <QTimer>

namespace testsupport {

ToolCallHandler RecordingHandler::handler()
{
    return [this](const ToolCallPtr &call) {
        calls.append(call);
        if (onCall)
            onCall(call);
        Promise<ToolResult> p;
        QTimer::singleShot(20, [p, call] {
            p.resolve(ToolResult{call->id, QStringLiteral("{\"success\":true,\"for\":\"") + call->name +
                                               QStringLiteral("\"}")});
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

QStringList readEvents(std::unique_ptr<ReplyReader> reader, const QList<QByteArray> &pieces, const ReplyHead &head,
                       bool withIds)
{
    QStringList out;
    bool ended = false;
    reader->setOutput([&](StreamEvent e) {
        switch (e.type) {
        case StreamEventType::text:
            out << QStringLiteral("text:") + e.text;
            break;
        case StreamEventType::toolCall:
            out << QStringLiteral("toolCall:") + (withIds ? e.toolCall->id + QLatin1Char(' ') : QString()) +
                       e.toolCall->name + QLatin1Char(' ') + json::toCompact(e.toolCall->arguments);
            break;
        case StreamEventType::rawFunctionCall:
            out << QStringLiteral("raw:") + json::toCompact(e.rawFunctionCall);
            break;
        case StreamEventType::done:
            out << (e.usage ? QStringLiteral("done:%1/%2").arg(e.usage->inputTokens).arg(e.usage->outputTokens)
                            : QStringLiteral("done"));
            break;
        case StreamEventType::error:
            out << QStringLiteral("error:") + e.message;
            break;
        }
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
        if (!decoder.decode(piece, chunk))
            return out << QStringLiteral("utf8:") + decoder.error();
        if (!chunk.isEmpty() && !ended)
            reader->read(chunk);
    }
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
