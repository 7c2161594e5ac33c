#include "parser/block_parser.h"
#include "parser/inline_parser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Block and inline parsing of any input must neither crash nor hang. The input is read as UTF-8
// and, to reach lone surrogates (which UTF-8 decoding replaces), also as raw UTF-16. Short texts
// are also parsed by the literal inline loop, which the fast search must agree with.

namespace {

constexpr qsizetype kPlainLimit = 256; // the literal loop is quadratic

void parse(const QString &text)
{
    const InlineParser inlineParser;
    const BlockParser blockParser(inlineParser);
    const MdBlockList blocks = blockParser.parse(text);
    for (const MdBlockPtr &b : blocks) {
        if (!b || b->kind() == MdNodeKind::listItem)
            std::abort();
    }
    const MdInlineList inlines = inlineParser.parse(text);
    if (text.size() <= kPlainLimit && !(inlines == inlineParser.parsePlain(text)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    parse(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (size >= 2)
        parse(QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2)));
    return 0;
}
