#include "core/diagram_format_error.h"

DiagramFormatError::DiagramFormatError(QString message, std::optional<QString> source)
    : _message(std::move(message)), _source(std::move(source)), _what(toString().toUtf8())
{
}

QString DiagramFormatError::toString() const
{
    return _source ? _message + QLatin1Char('\n') + *_source : _message;
}

DiagramFormatError DiagramFormatError::nestedTooDeep(int limit)
{
    return DiagramFormatError(QStringLiteral("Diagram is nested deeper than %1 levels").arg(limit));
}
