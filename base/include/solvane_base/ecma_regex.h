#pragma once

#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <solvane_base/app_exception.h>

// A pattern that does not compile: a format error, whose text is the failure as tools report it.
class RegexSyntaxError : public AppException {
public:
    explicit RegexSyntaxError(const QString &message) : AppException(message, ErrorKind::format) {}
};

// Regular expressions from the model and the patterns of our own tables are written in the
// ECMAScript dialect (non-Unicode mode with the web-compatibility grammar, single-line).
// PCRE2, behind QRegularExpression, reads several constructs differently ("." takes \r and
// U+2028/9, "$" matches before a final line feed, "\s" and "\v" differ, "\u" is unknown,
// caseless matching folds U+017F and U+212A onto ASCII), so every pattern is rewritten into an
// equivalent PCRE2 pattern first. Constructs that mean the same in both dialects are passed on
// as written, so the result stays readable.
class EcmaRegex {
public:
    enum class Dialect {
        ecmaScript,
        // Our own tables may also use PCRE2's atomic groups "(?>...)", branch-reset groups
        // "(?|...)" and possessive quantifiers ("*+", "++", "?+", "{n}+") to keep long lines
        // from backtracking. ECMAScript rejects all of them, so no model pattern means them.
        withPcreGroups,
    };

    // The PCRE2 pattern with the ECMAScript meaning of `source`. Case-insensitive matching is
    // built into the translation, so the result is compiled without CaseInsensitiveOption.
    // Throws RegexSyntaxError for patterns that the dialect rejects.
    static QString translate(QStringView source, bool ignoreCase = false, Dialect dialect = Dialect::ecmaScript);
    // Translates and compiles; throws RegexSyntaxError when either step fails.
    static QRegularExpression compile(QStringView source, bool ignoreCase = false, Dialect dialect = Dialect::ecmaScript);
    // The ECMAScript source that matches `text` literally (every syntax character escaped).
    static QString escape(const QString &text);
};

// Defines the accessor `const QRegularExpression &function()` of one of our own patterns
// (case-sensitive, PCRE2 groups allowed), compiled once on first use.
#define ECMA_PATTERN(function, pattern)                                                                                  \
    const QRegularExpression &function()                                                                                 \
    {                                                                                                                    \
        static const QRegularExpression regex = EcmaRegex::compile(pattern, false, EcmaRegex::Dialect::withPcreGroups);  \
        return regex;                                                                                                    \
    }

// One match of a translated pattern in a subject, captures read from the subject as given.
// ECMAScript matches UTF-16 code units, while QRegularExpression gives up on a subject holding a
// lone surrogate; such a subject is matched as a copy in which every surrogate is U+FFFD, a single
// unit that the patterns of our tables treat the same way, so all offsets hold for the original.
class EcmaMatch {
public:
    EcmaMatch(const QRegularExpression &regex, QStringView subject);

    bool hasMatch() const { return _match.hasMatch(); }
    qsizetype capturedStart(int group = 0) const { return _match.capturedStart(group); }
    qsizetype capturedLength(int group = 0) const { return _match.capturedLength(group); }
    qsizetype capturedEnd(int group = 0) const { return _match.capturedEnd(group); }
    // The group's text, empty when the group took no part in the match.
    QStringView captured(int group = 0) const;

private:
    QStringView _subject;
    QString _units;
    QRegularExpressionMatch _match;
};

// ECMAScript's "\s": the white space and line terminator characters.
inline bool isEcmaSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return (u >= 0x09 && u <= 0x0D) || u == 0x20;
    return u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000 || u == 0xFEFF;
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

// The text without ECMAScript white space at either end (String.prototype.trim).
QStringView ecmaTrimmed(QStringView text);
