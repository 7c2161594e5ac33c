#pragma once

#include "lexer/token.h"

#include <QList>
#include <QString>

#include <optional>

// Cuts one formula into tokens: a single forward pass that never fails; the list always ends with eof.
class Lexer {
public:
    explicit Lexer(QString input) : input(std::move(input)) {}

    QList<Token> tokenize();
    Token nextToken();

    const QString input;

private:
    std::optional<QChar> _current() const;
    std::optional<QChar> _peek() const;
    int _advance() { return _position++; }
    static bool _isWhitespace(QChar c);
    void _skipWhitespace();
    Token _readNumber();
    Token _readVariable();
    Token _readCommand();

    int _position = 0;
};
