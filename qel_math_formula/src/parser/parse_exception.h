#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A formula syntax error at the token where it went wrong.
class ParseException : public std::exception {
public:
    ParseException(QString message, int position);

    const QString message;
    const int position; // UTF-16 index into the formula

    // "ParseException: <message> at position <n>", what the formula view shows.
    QString toString() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QByteArray _what;
};

// A number token that is not a decimal number ("1.2.3"). Not a syntax error, but it fails the
// formula all the same (a tried square-bracket group absorbs it like any other failure).
class NumberFormatException : public std::exception {
public:
    NumberFormatException(QString source, int position);

    const QString source;
    const int position;

    // "NumberFormatException: Invalid number "1.2.3" at position <n>"
    QString toString() const;
    const char *what() const noexcept override { return _what.constData(); }

private:
    QByteArray _what;
};
