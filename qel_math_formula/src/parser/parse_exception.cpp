/*
 * Builds each exception's text once, in the constructor, so that what() can return a stored buffer
 * without allocating or throwing.
 */
#include "parser/parse_exception.h"

// _what is declared last, so toString() already finds message and position set.
ParseException::ParseException(QString message, int position)
    : message(std::move(message)), position(position), _what(toString().toUtf8())
{
}

QString ParseException::toString() const
{
    return QStringLiteral("ParseException: ") + message + QStringLiteral(" at position ") + QString::number(position);
}

NumberFormatException::NumberFormatException(QString source, int position)
    : source(std::move(source)), position(position), _what(toString().toUtf8())
{
}

QString NumberFormatException::toString() const
{
    return QStringLiteral("NumberFormatException: Invalid number \"") + source + QStringLiteral("\" at position ") +
           QString::number(position);
}
