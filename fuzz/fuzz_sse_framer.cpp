// Strict UTF-8 decoding, event-block framing and the Chat Completions reader on arbitrary bytes.
// The first two bytes choose where the rest is cut; every cut must give the same result as
// feeding the whole input at once.
#include "llm/providers/proxy_provider.h"

#include <solvane_base/sse_framer.h>
#include <solvane_base/utf8_decoder.h>

#include "cut_input.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

struct Outcome {
    bool valid = true;
    QString error;
    QByteArray text;
    QStringList blocks;
    QByteArray pending;
    QStringList events;
};

Outcome run(const QList<QByteArray> &pieces)
{
    Outcome o;
    Utf8StreamDecoder decoder;
    SseFramer framer;
    QByteArray storage;
    auto reader = ProxyProvider::makeReplyReader();
    reader->setOutput([&o](StreamEvent e) {
        QString line = enumName(e.type) + QLatin1Char(':') + e.text + e.message;
        if (e.toolCall)
            line += e.toolCall->id + e.toolCall->name + QString::fromStdString(e.toolCall->arguments.dump());
        o.events << line;
        return true;
    });
    for (const QByteArray &piece : pieces) {
        QByteArray complete;
        if (!decoder.decode(piece, complete)) {
            o.valid = false;
            o.error = decoder.error();
            return o;
        }
        if (!QByteArrayView(complete).isValidUtf8())
            std::abort(); // passed on text must be whole, valid characters
        o.text += complete;
        framer.append(complete);
        while (auto block = framer.nextBlock()) {
            o.blocks << QString::fromUtf8(*block);
            if (auto payload = SseFramer::blockPayload(*block, storage))
                o.blocks << QStringLiteral("payload:") + QString::fromUtf8(*payload);
        }
        if (!complete.isEmpty())
            reader->read(complete);
    }
    if (!decoder.finish()) {
        o.valid = false;
        o.error = decoder.error();
    }
    o.pending = framer.pending().toByteArray();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    const Outcome whole = run({input});
    const Outcome cut = run(cutInput(input, data[0], data[1]));

    if (whole.valid != cut.valid || whole.error != cut.error)
        std::abort();
    if (whole.valid != QByteArrayView(input).isValidUtf8())
        std::abort();
    if (!whole.valid)
        return 0;
    if (whole.text != input || cut.text != input)
        std::abort();
    if (whole.blocks != cut.blocks || whole.pending != cut.pending || whole.events != cut.events)
        std::abort();
    return 0;
}
