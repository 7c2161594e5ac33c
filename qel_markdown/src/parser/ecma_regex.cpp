#include "ecma_regex.h"

#include <algorithm>
#include <cstring>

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

namespace {

// The first surrogate unit, or -1; four units at a time.
qsizetype firstSurrogate(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    constexpr quint64 kLanes = 0xF800F800F800F800ull;
    constexpr quint64 kSurrogates = 0xD800D800D800D800ull;
    constexpr quint64 kOnes = 0x0001000100010001ull;
    constexpr quint64 kHigh = 0x8000800080008000ull;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        std::memcpy(&w, units + i, sizeof w);
        // A lane that is zero after the xor holds a surrogate.
        const quint64 v = (w & kLanes) ^ kSurrogates;
        if ((v - kOnes) & ~v & kHigh)
            break;
    }
    for (; i < n; ++i) {
        if ((units[i] & 0xF800) == 0xD800)
            return i;
    }
    return -1;
}

} // namespace

EcmaMatch::EcmaMatch(const QRegularExpression &regex, QStringView subject) : _subject(subject)
{
    const qsizetype first = firstSurrogate(subject);
    // A subject without surrogates is valid UTF-16, so the engine need not check it again.
    if (first < 0) {
        _match = regex.match(subject, 0, QRegularExpression::NormalMatch,
                              QRegularExpression::DontCheckSubjectStringMatchOption);
        return;
    }
    _units = subject.toString();
    for (qsizetype i = first; i < _units.size(); ++i) {
        if (_units[i].isSurrogate())
            _units[i] = QChar(0xFFFD);
    }
    _match = regex.match(_units, 0, QRegularExpression::NormalMatch,
                          QRegularExpression::DontCheckSubjectStringMatchOption);
}

QStringView EcmaMatch::captured(int group) const
{
    const qsizetype start = _match.capturedStart(group);
    if (start < 0)
        return {};
    return _subject.mid(start, _match.capturedLength(group));
}
