#include "core/diagram_format_error.h"

DiagramFormatError::DiagramFormatError(QString message, std::optional<QString> source)
    : m_message(std::move(message)), m_source(std::move(source)), m_what(toString().toUtf8())
{
}

QString DiagramFormatError::toString() const
{
    return m_source ? m_message + QLatin1Char('\n') + *m_source : m_message;
}
