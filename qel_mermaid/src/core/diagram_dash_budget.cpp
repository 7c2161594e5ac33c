/*
 * Charges the dashes of each polyline against a shared count and draws a line solid when it no
 * longer fits.
 */
#include "core/diagram_dash_budget.h"

#include <QLineF>

#include <cmath>

bool DiagramDashBudget::take(const QList<QPointF> &points, double dash, double gap)
{
    double length = 0;
    for (qsizetype i = 1; i < points.size(); ++i)
        length += QLineF(points[i - 1], points[i]).length();
    return take(length, dash, gap);
}

void DiagramDashBudget::addLine(DiagramDrawing &drawing, const QList<QPointF> &points, const DiagramPen &pen, bool dashed,
                                double dash, double gap)
{
    const QPainterPath path = diagramPolylinePath(points);
    if (dashed && take(points, dash, gap))
        drawing.addDashedStroke(path, pen, dash, gap);
    else
        drawing.addStroke(path, pen);
}

bool DiagramDashBudget::take(double length, double dash, double gap)
{
    // A started period counts whole: length 25 with dash 4 and gap 3 costs ceil(25 / 7) = 4. A
    // non-finite length costs one more than is left, so it is refused.
    const double dashes = std::isfinite(length) ? std::ceil(length / (dash + gap)) : double(_left) + 1;
    // A refused line spends nothing, so a shorter one after it can still be dashed.
    if (dashes > double(_left))
        return false;
    _left -= qsizetype(dashes);
    return true;
}
