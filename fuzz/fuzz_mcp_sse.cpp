// Event-stream replies and server entries come from outside: neither may crash.
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_transport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Split into chunks at a position taken from the input, as reads would.
    const qsizetype cut = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    McpEventStream parser;
    parser.feed(bytes.left(cut));
    parser.feed(bytes.mid(cut));

    // A capped splitter hands out each line of an uncapped one cut to the limit, with its whole
    // length and the last bytes of what it dropped.
    constexpr qsizetype kCap = 16;
    LineSplitter lines(LineEnds::any);
    LineSplitter capped(LineEnds::any, kCap);
    QList<QByteArray> whole;
    QList<QByteArray> kept;
    const auto expected = [&](const QByteArray &line) {
        const qsizetype dropped = qMax<qsizetype>(0, line.size() - kCap);
        return line.first(qMin(line.size(), kCap)) + '|' + QByteArray::number(line.size()) + '|' +
               line.right(qMin(dropped, LineSplitter::kCutTailBytes));
    };
    const auto got = [&](QByteArrayView line) {
        if (capped.lastLineCut() != (capped.lastLineBytes() > kCap) || line.size() > kCap)
            __builtin_trap();
        return line.toByteArray() + '|' + QByteArray::number(capped.lastLineBytes()) + '|' +
               capped.lastLineTail().toByteArray();
    };
    for (const QByteArray &piece : {bytes.left(cut), bytes.mid(cut)}) {
        for (const QByteArray &line : lines.feed(piece))
            whole << expected(line);
        capped.append(piece);
        while (const auto line = capped.nextLine())
            kept << got(*line);
        if (capped.pending().size() > kCap)
            __builtin_trap(); // never more of an unfinished line than the cap
    }
    if (const auto rest = lines.finish())
        whole << expected(*rest);
    if (const auto rest = capped.finish())
        kept << got(*rest);
    if (whole != kept)
        __builtin_trap();

    if (auto value = json::tryParse(bytes)) {
        try {
            McpServerConfig::fromJson(*value).toJson();
        } catch (const JsonReadError &) {
        }
        try {
            McpTool::fromJson(*value);
        } catch (const JsonReadError &) {
        }
    }
    return 0;
}
