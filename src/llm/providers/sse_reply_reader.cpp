/*
 * Turns the chunks of an event stream into parsed JSON objects for the protocol's readObject(),
 * and calls readDone() for the end marker. Every event sent through pushEvent() can stop the
 * reading, and a stopped reader ignores later chunks.
 */
#include "llm/providers/sse_reply_reader.h"

#include "llm/providers/provider_errors.h"

// Once the output refuses an event, _halted stays set here and nothing more is sent.
bool SseReplyReader::pushEvent(StreamEvent event)
{
    if (_halted)
        return false;
    if (!push(std::move(event)))
        _halted = true;
    return !_halted;
}

// A broken payload is skipped; only at kParseFailureLimit does an error go out.
void SseReplyReader::countParseFailure()
{
    ++_parseFailures;
    if (_parseFailures >= kParseFailureLimit)
        pushEvent(StreamEvent::makeError(ProviderErrors::tooManyParseFailures()));
}

void SseReplyReader::read(const QString &chunk)
{
    if (_halted)
        return;
    _framer.append(chunk);
    // _halted is tested again for each block, because handling the previous one may have stopped
    // the reader.
    while (!_halted) {
        const std::optional<QStringView> block = _framer.nextBlock();
        if (!block)
            break;
        const std::optional<QString> payload = SseFramer::blockPayload(*block);
        if (!payload)
            continue;
        if (*payload == QLatin1String("[DONE]")) {
            readDone();
            continue;
        }
        const QByteArray bytes = payload->toUtf8();
        // With exceptions switched off, bad JSON comes back as a discarded value. The catches
        // below are for errors raised while readObject() reads the fields.
        Json object = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (object.is_discarded() || !object.is_object()) {
            countParseFailure();
            continue;
        }
        try {
            readObject(object);
        } catch (const JsonReadError &) {
            countParseFailure();
        } catch (const Json::exception &) {
            countParseFailure();
        }
    }
}
