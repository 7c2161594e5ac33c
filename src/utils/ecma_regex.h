#pragma once

#include <QRegularExpression>
#include <QString>

#include <stdexcept>

// A pattern that does not compile. Its text is the failure as tools report it.
class RegexSyntaxError : public std::runtime_error {
public:
    explicit RegexSyntaxError(const QString &message);
};

// Regular expressions from the model and the patterns of our own tables are written in the
// ECMAScript dialect (non-Unicode mode with the web-compatibility grammar, single-line).
// PCRE2, behind QRegularExpression, reads several constructs differently ("." takes \r and
// U+2028/9, "$" matches before a final line feed, "\s" and "\v" differ, "\u" is unknown,
// caseless matching folds U+017F and U+212A onto ASCII), so every pattern is rewritten into an
// equivalent PCRE2 pattern first.
class EcmaRegex {
public:
    // The PCRE2 pattern with the ECMAScript meaning of `source`. Case-insensitive matching is
    // built into the translation, so the result is compiled without CaseInsensitiveOption.
    // Throws RegexSyntaxError for patterns that ECMAScript rejects.
    static QString translate(const QString &source, bool ignoreCase = false);
    // Translates and compiles; throws RegexSyntaxError when either step fails.
    static QRegularExpression compile(const QString &source, bool ignoreCase = false);
    // The ECMAScript source that matches `text` literally (every syntax character escaped).
    static QString escape(const QString &text);
};
