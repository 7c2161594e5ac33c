/*
 * Turns checked reply chunks into decoded JSON objects for a protocol's reader. Chunks are
 * collected until a block is complete, so one read() may handle several blocks or none. Bad blocks
 * are skipped and counted, while excessive nesting or too many tool calls end the reply.
 */
#include "llm/providers/sse_reply_reader.h"

#include "llm/providers/provider_errors.h"
#include "llm/providers/tool_arguments.h"

void SseReplyReader::countParseFailure()
{
    // Counts over the whole reply; a good block in between does not reset it.
    ++_parseFailures;
    if (_parseFailures >= kParseFailureLimit)
        push(StreamEvent::makeError(ProviderErrors::tooManyParseFailures()));
}

void SseReplyReader::read(const QByteArray &utf8Chunk)
{
    if (!active())
        return;
    _framer.append(utf8Chunk);
    // Checked again for each block, because handling one may halt the reader.
    while (active()) {
        const std::optional<QByteArrayView> block = _framer.nextBlock();
        if (!block)
            break;
        const std::optional<QByteArrayView> payload = SseFramer::blockPayload(*block, _joined);
        if (!payload)
            continue;
        if (*payload == QByteArrayView("[DONE]")) {
            readDone();
            continue;
        }
        json::ParseFailure why = json::ParseFailure::malformed;
        const std::optional<Json> object = json::tryParse(*payload, &why);
        if (!object && why == json::ParseFailure::tooDeep) {
            endWithError(ProviderErrors::nestedTooDeep());
            break;
        }
        if (!object || !object->is_object()) {
            countParseFailure();
            continue;
        }
        try {
            readObject(*object);
        } catch (const ToolCallLimitError &) {
            endWithError(ProviderErrors::tooManyToolCalls());
            break;
        } catch (const JsonReadError &) {
            // Events pushed before the throw have already gone out; only the rest of this block is
            // lost.
            countParseFailure();
        } catch (const Json::exception &) {
            countParseFailure();
        }
    }
}
