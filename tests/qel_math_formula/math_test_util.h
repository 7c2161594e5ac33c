#pragma once

#include "ast/nodes.h"
#include "parser/parser.h"

#include <QString>
#include <QStringList>
#include <QTest>

namespace mathtest {

// The text form of the parsed formula, or the text form of the failure.
inline QString parseText(const QString &source)
{
    try {
        return Parser().parse(source)->toString();
    } catch (const ParseException &e) {
        return e.toString();
    } catch (const NumberFormatException &e) {
        return e.toString();
    }
}

// Cells of a matrix as "a; b | c; d" (text forms), for checking what MatrixNode's text form hides.
inline QString cellsText(const MatrixNode &matrix)
{
    QStringList rows;
    for (const MatrixNode::Row &row : matrix.rows) {
        QStringList cells;
        for (const MathNodePtr &cell : row)
            cells << cell->toString();
        rows << cells.join(QStringLiteral("; "));
    }
    return rows.join(QStringLiteral(" | "));
}

inline QString linesText(const std::optional<QList<int>> &lines)
{
    if (!lines)
        return QStringLiteral("null");
    QStringList parts;
    for (int k : *lines)
        parts << QString::number(k);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

struct Case {
    const char *name;
    const char *source;   // UTF-8
    const char *expected; // UTF-8 text form or failure text
};

// The columns "source" and "expected" with one row per case.
template <size_t N> void addCases(const Case (&cases)[N])
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    for (const Case &c : cases)
        QTest::newRow(c.name) << QString::fromUtf8(c.source) << QString::fromUtf8(c.expected);
}

} // namespace mathtest
