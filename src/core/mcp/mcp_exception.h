#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// The error of the MCP layer. what() is the text form, so errorText() shows it unchanged.
class McpException : public std::runtime_error {
public:
    explicit McpException(const QString &message, std::optional<qint64> code = std::nullopt);

    QString message() const { return _message; }
    std::optional<qint64> code() const { return _code; }
    // "McpException(<code or ?>): <message>"
    QString toString() const;

private:
    QString _message;
    std::optional<qint64> _code;
};

// The server no longer knows the session a request carried (HTTP 404, after a restart for
// instance): a new session may carry the request again.
class McpSessionLost : public McpException {
public:
    using McpException::McpException;
};

// The transport ended while requests were open or asked: the server went away by itself.
class McpTransportClosed : public McpException {
public:
    McpTransportClosed() : McpException(QStringLiteral("Transport closed unexpectedly")) {}
};

// A request the server answered with an HTTP error status and no reply of the protocol.
class McpHttpStatusError : public McpException {
public:
    explicit McpHttpStatusError(int status)
        : McpException(QStringLiteral("HTTP ") + QString::number(status)), _status(status)
    {
    }
    int status() const { return _status; }

private:
    int _status;
};
