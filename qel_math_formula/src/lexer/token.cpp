/*
 * Spells token kinds and whole tokens as text, and hashes a token over the same three fields that
 * equality compares, so equal tokens hash alike.
 */
#include "lexer/token.h"

QString tokenTypeText(TokenType type)
{
    // Indexed by the enum's value, so the order must follow TokenType; the assertion below catches
    // a missing or extra entry but not two swapped ones.
    static const char *const names[] = {
        "number",      "variable",     "command",    "backslashBackslash", "plus",        "minus",     "multiply",
        "divide",      "caret",        "underscore", "leftParen",          "rightParen",  "leftBrace", "rightBrace",
        "leftBracket", "rightBracket", "equals",     "lessThan",           "greaterThan", "lessEqual", "greaterEqual",
        "notEquals",   "pipe",         "comma",      "ampersand",          "colon",       "prime",     "unknown",
        "eof",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == int(TokenType::eof) + 1);
    return QLatin1String("TokenType.") + QLatin1String(names[int(type)]);
}

QString Token::toString() const
{
    return QStringLiteral("Token(%1, \"%2\", pos:%3)").arg(tokenTypeText(type), value, QString::number(pos));
}

size_t qHash(const Token &token, size_t seed) noexcept
{
    return qHashMulti(seed, int(token.type), token.value, token.pos);
}
