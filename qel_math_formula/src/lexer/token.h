#pragma once

#include <QHashFunctions>
#include <QString>

enum class TokenType {
    number,
    variable,
    command,
    backslashBackslash,
    plus,
    minus,
    multiply,
    divide,
    caret,
    underscore,
    leftParen,
    rightParen,
    leftBrace,
    rightBrace,
    leftBracket,
    rightBracket,
    equals,
    lessThan,
    greaterThan,
    lessEqual,    // never produced by the lexer
    greaterEqual, // never produced by the lexer
    notEquals,    // never produced by the lexer
    pipe,
    comma,
    ampersand,
    colon,
    prime,
    unknown,
    eof,
};

// "TokenType." followed by the value's name, as error messages spell it.
QString tokenTypeText(TokenType type);

struct Token {
    TokenType type = TokenType::eof;
    QString value; // a command's name without its backslash; "" for eof
    int pos = 0;   // UTF-16 index of the first character (the backslash of a command)

    bool operator==(const Token &other) const = default;
    // Token(TokenType.plus, "+", pos:3)
    QString toString() const;
};

size_t qHash(const Token &token, size_t seed = 0) noexcept;
