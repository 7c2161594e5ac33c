/*
 * Throws a DiagramFormatError, with an English message and a Chinese reason, once a count exceeds
 * maxStatements; an equal count passes.
 */
#include "core/diagram_statement_limit.h"

#include "core/diagram_format_error.h"

void DiagramStatementLimit::check(qsizetype count)
{
    if (count > maxStatements)
        throw DiagramFormatError(QStringLiteral("Diagram has more than %1 statements").arg(maxStatements))
            .withReason(QStringLiteral("图表语句超过 %1 条").arg(maxStatements));
}
