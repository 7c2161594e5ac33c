/*
 * Gives errors a text form: toString puts the type's name before the message, as in
 * "QelMermaidError(QelMermaidErrorType.parseFailed): message".
 */
#include <qel_mermaid/qel_mermaid_error.h>

QString qelMermaidErrorTypeText(QelMermaidErrorType type)
{
    switch (type) {
    case QelMermaidErrorType::parseFailed:
        return QStringLiteral("QelMermaidErrorType.parseFailed");
    case QelMermaidErrorType::unsupportedDiagram:
        return QStringLiteral("QelMermaidErrorType.unsupportedDiagram");
    case QelMermaidErrorType::layoutFailed:
        return QStringLiteral("QelMermaidErrorType.layoutFailed");
    case QelMermaidErrorType::renderFailed:
        return QStringLiteral("QelMermaidErrorType.renderFailed");
    }
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when a new enumerator is not handled.
    return QStringLiteral("QelMermaidErrorType.renderFailed");
}

QString QelMermaidError::toString() const
{
    return QStringLiteral("QelMermaidError(") + qelMermaidErrorTypeText(type) + QStringLiteral("): ") + message;
}
