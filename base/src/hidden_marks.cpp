/*
 * Makes control, zero-width and other non-printing characters visible by writing their UTF-8 bytes
 * as percent codes. The text is walked one code point at a time; each is tested against a fixed
 * set of ranges, and those outside it are copied unchanged. A zero-width joiner is the one
 * character judged by its neighbours as well.
 */
#include <solvane_base/hidden_marks.h>

namespace {

// U+FE0F counts because it often stands between an emoji and a joiner: in U+2764 U+FE0F U+200D
// U+1F525 it is the character just before U+200D.
bool _isEmoji(char32_t c) { return c >= 0x1F000 || (c >= 0x2600 && c <= 0x27BF) || c == 0xFE0F; }

char32_t _at(QStringView text, qsizetype i, qsizetype *width)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *width = 1;
    // An unpaired surrogate comes back as itself. isHidden lists no surrogates, so shown copies it
    // through and never encodes one.
    return c.unicode();
}

} // namespace

bool hiddenmarks::isHidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x034F || c == 0x061C || c == 0x115F ||
           c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F);
}

QString hiddenmarks::shown(QStringView text, bool keepLines)
{
    QString out;
    out.reserve(text.size());
    char32_t previous = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t c = _at(text, i, &width);
        bool hide = isHidden(c) && !(keepLines && (c == U'\n' || c == U'\r' || c == U'\t'));
        // A joiner is kept only with an emoji on both sides; at the end of the text, or beside a
        // letter, it stays hidden.
        if (c == 0x200D && _isEmoji(previous) && i + width < text.size()) {
            qsizetype nextWidth = 1;
            hide = !_isEmoji(_at(text, i + width, &nextWidth));
        }
        if (hide) {
            // Written out by hand: a decoder would take a leading U+FEFF for a byte order mark.
            unsigned char bytes[4];
            int n = 0;
            if (c < 0x80) {
                bytes[n++] = uchar(c);
            } else if (c < 0x800) {
                bytes[n++] = uchar(0xC0 | (c >> 6));
                bytes[n++] = uchar(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                // U+202E gives E2, 80, AE here, so the output reads %E2%80%AE.
                bytes[n++] = uchar(0xE0 | (c >> 12));
                bytes[n++] = uchar(0x80 | ((c >> 6) & 0x3F));
                bytes[n++] = uchar(0x80 | (c & 0x3F));
            } else {
                bytes[n++] = uchar(0xF0 | (c >> 18));
                bytes[n++] = uchar(0x80 | ((c >> 12) & 0x3F));
                bytes[n++] = uchar(0x80 | ((c >> 6) & 0x3F));
                bytes[n++] = uchar(0x80 | (c & 0x3F));
            }
            // Padding to two digits keeps a line feed as %0A, not %A.
            for (int k = 0; k < n; ++k)
                out += QLatin1Char('%') + QStringLiteral("%1").arg(uint(bytes[k]), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            out += text.mid(i, width);
        }
        previous = c;
        i += width;
    }
    return out;
}
