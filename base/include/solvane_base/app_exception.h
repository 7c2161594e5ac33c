#pragma once

#include <QString>

#include <stdexcept>

// What a failure of our own is about; it decides how its text reads.
enum class ErrorKind {
    general, // shown as "Exception: " + message
    format,  // malformed input (bytes, a URL, a reply, a file, a pattern): "FormatException: " + message
    read,    // a JSON value of the wrong shape: the message alone
};

// A failure raised by our own code, with its kind.
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString &message, ErrorKind kind = ErrorKind::general)
        : std::runtime_error(_whatOf(message, kind).toStdString()), _message(message), _kind(kind)
    {
    }
    QString message() const { return _message; }
    ErrorKind kind() const { return _kind; }
    // The text as the user or the model sees it.
    QString text() const { return textOf(_message, _kind); }
    // The same for a failure that is reported as text only.
    static QString textOf(const QString &message, ErrorKind kind)
    {
        return kind == ErrorKind::general ? QStringLiteral("Exception: ") + message : _whatOf(message, kind);
    }

private:
    static QString _whatOf(const QString &message, ErrorKind kind)
    {
        return kind == ErrorKind::format ? QStringLiteral("FormatException: ") + message : message;
    }

    QString _message;
    ErrorKind _kind;
};
