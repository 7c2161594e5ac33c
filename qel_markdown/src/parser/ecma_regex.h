#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringView>

// The Markdown rules are written in the ECMAScript dialect (not Unicode mode, not multi-line, not
// dot-all), which QRegularExpression (PCRE2) does not speak: there "." also matches \r, U+2028 and
// U+2029, "\s" is ASCII only and "$" also matches before a final line feed. ecmaToPcre rewrites
// ".", "$", "\s", "\S", "\w", "\d", "\uXXXX", "[]" and "[^]" to keep their ECMAScript meaning and
// passes everything else through, so PCRE-only groups such as (?>...) and (?|...) may be mixed in.
// Inside a class, "\S" is only meant next to "\s", as in "[\s\S]".
QString ecmaToPcre(QStringView pattern);

// Compiles an ECMAScript pattern (case-sensitive); the pattern must be valid.
QRegularExpression ecmaRegex(QStringView pattern);

// Defines the accessor `const QRegularExpression &function()` of a pattern compiled once, on first use.
#define ECMA_PATTERN(function, pattern)                                                                                \
    const QRegularExpression &function()                                                                               \
    {                                                                                                                  \
        static const QRegularExpression regex = ecmaRegex(pattern);                                                    \
        return regex;                                                                                                  \
    }

// ECMAScript's "\s": the white space and line terminator characters.
inline bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= 0x09 && u <= 0x0D) || u == 0x20;
    return u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F
        || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// ECMAScript's "\w": ASCII letters, digits and "_".
inline bool isEcmaWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// The characters ECMAScript's "." does not match.
inline bool isEcmaLineTerminator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

// One match of an ECMAScript pattern in a subject, captures read from the subject as given.
// ECMAScript matches UTF-16 code units, while QRegularExpression gives up on a subject holding a
// lone surrogate; such a subject is matched as a copy in which every surrogate is U+FFFD, a single
// unit that every pattern here treats the same way, so all offsets hold for the original.
class EcmaMatch {
public:
    EcmaMatch(const QRegularExpression &regex, QStringView subject);

    bool hasMatch() const { return _match.hasMatch(); }
    qsizetype capturedStart(int group = 0) const { return _match.capturedStart(group); }
    qsizetype capturedLength(int group = 0) const { return _match.capturedLength(group); }
    // The group's text, empty when the group took no part in the match.
    QStringView captured(int group = 0) const;

private:
    QStringView _subject;
    QString _units;
    QRegularExpressionMatch _match;
};
