#include "utils/display_text.h"

namespace {

bool _reorders(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString displayText(const QString &text, bool multiLine)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (multiLine && (u == u'\n' || u == u'\r' || u == u'\t'))
            continue;
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || _reorders(u))
            c = QChar(QChar::ReplacementCharacter);
    }
    return out;
}
