// The ECMAScript-to-PCRE2 translation must never crash, and whatever it accepts must compile or
// be reported, for any pattern text.
#include <solvane_base/ecma_regex.h>

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool ignoreCase = data[0] & 1;
    const auto dialect = data[0] & 2 ? EcmaRegex::Dialect::withPcreGroups : EcmaRegex::Dialect::ecmaScript;
    const QString pattern = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        const QRegularExpression re = EcmaRegex::compile(pattern, ignoreCase, dialect);
        (void)re.match(QStringLiteral("The quick brown fox\njumps over 13 lazy dogs. é ſ K"));
    } catch (const RegexSyntaxError &) {
    }
    return 0;
}
