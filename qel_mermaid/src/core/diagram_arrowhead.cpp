/*
 * Works out an arrowhead triangle from a line's direction and adds it to a drawing as a filled
 * shape.
 */
#include "core/diagram_arrowhead.h"

#include <cmath>

QPolygonF diagramArrowhead(const QPointF &from, const QPointF &tip, double length, double spread)
{
    const double a = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    // `length` is the slanted side, so the depth along the line is length * cos(spread): about 9
    // for 10 and 0.45.
    const QPointF left = tip - QPointF(std::cos(a - spread), std::sin(a - spread)) * length;
    const QPointF right = tip - QPointF(std::cos(a + spread), std::sin(a + spread)) * length;
    return QPolygonF({tip, left, right});
}

void addDiagramFilledArrowhead(DiagramDrawing &drawing, const QPointF &from, const QPointF &tip, const QColor &color,
                               double length, double spread)
{
    drawing.addFill(diagramPolygonPath(diagramArrowhead(from, tip, length, spread)), color);
}
