/*
 * Builds the text form once for what() and again for toString(). A missing code shows as a
 * question mark: code -32601 gives "McpException(-32601): ...", no code gives "McpException(?):
 * ...".
 */
#include "mcp/mcp_exception.h"

static QString _textForm(const QString &message, std::optional<qint64> code)
{
    return QStringLiteral("McpException(") + (code ? QString::number(*code) : QStringLiteral("?")) +
           QStringLiteral("): ") + message;
}

McpException::McpException(const QString &message, std::optional<qint64> code)
    : std::runtime_error(_textForm(message, code).toStdString()), _message(message), _code(code)
{
}

QString McpException::toString() const { return _textForm(_message, _code); }
