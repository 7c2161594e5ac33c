// Strict and replacing UTF-8 decoding, event-block framing under both line-end rules, line
// splitting and the Chat Completions reader on arbitrary bytes. The first two bytes choose where
// the rest is cut; every cut must give the same result as feeding the whole input at once.
#include "llm/providers/proxy_provider.h"

#include <solvane_base/line_splitter.h>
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
    QString replaced;
    QList<QByteArray> anyBlocks, anyLines, anyPending, lfBlocks, lfLines, lfPending;
    QList<QByteArray> splitLines[2];
};

// Stands for the blank line that ended a block among the reported lines: no line holds a line feed.
const QByteArray kBlockEnd("\n");

// Under either rule, the lines the framer reports, with each blank line that ended a block in
// between, are exactly the lines of the splitter.
void checkLines(const QList<QByteArray> &framed, const QList<QByteArray> &split, LineEnds ends)
{
    if (framed.size() != split.size())
        std::abort();
    for (qsizetype i = 0; i < framed.size(); ++i) {
        const bool blank = split[i].isEmpty() || (ends == LineEnds::lf && split[i] == "\r");
        if (framed[i] == kBlockEnd ? !blank : framed[i] != split[i])
            std::abort();
    }
}

// Blocks and lines of the framer under `ends`, and the lines of the splitter.
void frame(const QList<QByteArray> &pieces, LineEnds ends, QList<QByteArray> &blocks, QList<QByteArray> &lines,
           QList<QByteArray> &pending, QList<QByteArray> &split)
{
    SseFramer framer(ends);
    LineSplitter splitter(ends);
    const auto onLine = [&lines](QByteArrayView line) { lines << line.toByteArray(); };
    for (const QByteArray &piece : pieces) {
        framer.append(piece);
        while (auto block = framer.nextBlock(onLine)) {
            blocks << block->toByteArray();
            lines << kBlockEnd;
        }
        split += splitter.feed(piece);
    }
    pending << framer.pending().toByteArray();
    checkLines(lines, split, ends);
    if (auto rest = splitter.finish())
        split << *rest;
}

Outcome run(const QList<QByteArray> &pieces)
{
    Outcome o;
    Utf8StreamDecoder replacing(Utf8Bom::strip, Utf8Malformed::replace);
    for (const QByteArray &piece : pieces)
        replacing.decode(piece, o.replaced);
    replacing.finish(o.replaced);
    frame(pieces, LineEnds::any, o.anyBlocks, o.anyLines, o.anyPending, o.splitLines[0]);
    frame(pieces, LineEnds::lf, o.lfBlocks, o.lfLines, o.lfPending, o.splitLines[1]);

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
    if (whole.replaced != cut.replaced || whole.replaced != decodeUtf8Replacing(input, Utf8Bom::strip))
        std::abort();
    if (whole.anyBlocks != cut.anyBlocks || whole.anyLines != cut.anyLines || whole.anyPending != cut.anyPending)
        std::abort();
    if (whole.lfBlocks != cut.lfBlocks || whole.lfLines != cut.lfLines || whole.lfPending != cut.lfPending)
        std::abort();
    if (whole.splitLines[0] != cut.splitLines[0] || whole.splitLines[1] != cut.splitLines[1])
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
