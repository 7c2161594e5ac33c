// The Responses, Anthropic Messages and Gemini reply readers on arbitrary bytes. The first byte
// chooses the reader (and for Anthropic whether the reply is an event stream), the next two where
// the rest is cut; every cut must give the same events as feeding the whole input at once, and
// nothing may come out after a reader ended the reply.
#include "llm/providers/anthropic_provider.h"
#include "llm/providers/gemini_provider.h"
#include "llm/providers/json_object_splitter.h"
#include "llm/providers/openai_provider.h"

#include <solvane_base/utf8_decoder.h>

#include "cut_input.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

std::unique_ptr<ReplyReader> makeReader(uint8_t choice)
{
    switch (choice % 3) {
    case 0:
        return OpenAIProvider::makeReplyReader();
    case 1:
        return AnthropicProvider::makeReplyReader();
    default:
        return GeminiProvider::makeReplyReader();
    }
}

struct Outcome {
    bool valid = true;
    QStringList events;
    QStringList objects;
};

Outcome run(uint8_t choice, const QList<QByteArray> &pieces)
{
    Outcome o;
    bool ended = false;
    auto reader = makeReader(choice);
    reader->setOutput([&](StreamEvent e) {
        if (ended)
            std::abort(); // an ended reply says nothing more
        if (e.type == StreamEventType::text && e.text.isEmpty())
            std::abort();
        QString line = enumName(e.type) + QLatin1Char(':') + e.text + e.message;
        if (e.toolCall) // Gemini ids carry the clock; the rest must match
            line += e.toolCall->name + QString::fromStdString(e.toolCall->arguments.dump());
        if (e.usage)
            line += QStringLiteral(" %1/%2").arg(e.usage->inputTokens).arg(e.usage->outputTokens);
        if (e.type == StreamEventType::rawFunctionCall)
            line += QString::fromStdString(e.rawFunctionCall.dump());
        o.events << line;
        return true;
    });
    reader->setEndHandler([&] {
        if (ended)
            std::abort(); // once
        ended = true;
        o.events << QStringLiteral("end");
    });
    ReplyHead head;
    head.contentType = (choice & 0x80) ? QStringLiteral("application/json") : QStringLiteral("text/event-stream");
    reader->begin(head);

    Utf8StreamDecoder decoder;
    JsonObjectSplitter splitter;
    for (const QByteArray &piece : pieces) {
        QByteArray complete;
        if (!decoder.decode(piece, complete)) {
            o.valid = false;
            return o;
        }
        if (complete.isEmpty())
            continue;
        splitter.append(complete);
        while (auto object = splitter.nextObject()) {
            if (!object->startsWith('{') || !object->endsWith('}'))
                std::abort();
            o.objects << QString::fromUtf8(*object);
        }
        if (!ended)
            reader->read(complete);
    }
    if (!decoder.finish()) {
        o.valid = false;
        return o;
    }
    if (!ended)
        reader->finish();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 3, qsizetype(size - 3));
    const Outcome whole = run(data[0], {input});
    const Outcome cut = run(data[0], cutInput(input, data[1], data[2]));
    if (whole.valid != cut.valid)
        std::abort();
    if (whole.valid && (whole.events != cut.events || whole.objects != cut.objects))
        std::abort();
    return 0;
}
