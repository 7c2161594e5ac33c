#include "ecma_regex.h"

namespace {

// ECMAScript's WhiteSpace and LineTerminator sets (\s), spelled for the inside of a PCRE class.
constexpr QStringView kSpaceChars =
    u"\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
constexpr QStringView kWordChars = u"A-Za-z0-9_";
constexpr QStringView kDigitChars = u"0-9";
constexpr QStringView kDot = u"[^\\n\\r\\x{2028}\\x{2029}]";

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A class's members, bracketed unless already inside a class.
void appendClass(QString &out, QStringView members, bool inClass)
{
    if (!inClass)
        out += u'[';
    out += members;
    if (!inClass)
        out += u']';
}

} // namespace

QString ecmaToPcre(QStringView pattern)
{
    QString out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < n) {
            const QChar e = pattern[++i];
            if (e == u's') {
                appendClass(out, kSpaceChars, inClass);
            } else if (e == u'S' && !inClass) {
                out += u"[^";
                out += kSpaceChars;
                out += u']';
            } else if (e == u'w') {
                appendClass(out, kWordChars, inClass);
            } else if (e == u'd') {
                appendClass(out, kDigitChars, inClass);
            } else if (e == u'u' && i + 4 < n && isHexDigit(pattern[i + 1]) && isHexDigit(pattern[i + 2])
                       && isHexDigit(pattern[i + 3]) && isHexDigit(pattern[i + 4])) {
                out += u"\\x{";
                out += pattern.mid(i + 1, 4);
                out += u'}';
                i += 4;
            } else {
                // \W and \D are ASCII in both dialects; \S inside a class stands next to \s.
                out += c;
                out += e;
            }
            continue;
        }
        if (inClass) {
            if (c == u']')
                inClass = false;
            out += c;
            continue;
        }
        if (c == u'[') {
            // ECMAScript's "[]" matches nothing and "[^]" anything; PCRE would read the "]" as a member.
            if (pattern.mid(i, 2) == u"[]") {
                out += u"(?!)";
                i += 1;
                continue;
            }
            if (pattern.mid(i, 3) == u"[^]") {
                out += u"[\\s\\S]";
                i += 2;
                continue;
            }
            inClass = true;
            out += c;
            if (i + 1 < n && pattern[i + 1] == u'^')
                out += pattern[++i];
            continue;
        }
        if (c == u'.')
            out += kDot;
        else if (c == u'$')
            out += u"\\z";
        else
            out += c;
    }
    return out;
}

QRegularExpression ecmaRegex(QStringView pattern)
{
    QRegularExpression regex(ecmaToPcre(pattern));
    Q_ASSERT_X(regex.isValid(), "ecmaRegex", qPrintable(regex.errorString()));
    return regex;
}

bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A)
        || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

bool isEcmaWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isEcmaLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

EcmaMatch::EcmaMatch(const QRegularExpression &regex, QStringView subject) : _subject(subject)
{
    qsizetype firstSurrogate = -1;
    for (qsizetype i = 0; i < subject.size(); ++i) {
        if (subject[i].isSurrogate()) {
            firstSurrogate = i;
            break;
        }
    }
    if (firstSurrogate < 0) {
        _match = regex.match(subject);
        return;
    }
    _units = subject.toString();
    for (qsizetype i = firstSurrogate; i < _units.size(); ++i) {
        if (_units[i].isSurrogate())
            _units[i] = QChar(0xFFFD);
    }
    _match = regex.match(_units);
}

QStringView EcmaMatch::captured(int group) const
{
    const qsizetype start = _match.capturedStart(group);
    if (start < 0)
        return {};
    return _subject.mid(start, _match.capturedLength(group));
}
