/*
 * Collects a diagram's paint operations and builds the basic paths they draw. The add methods
 * append to one list, `ops`, in which a path operation carries an optional fill and an optional
 * pen. pathOps and textOps pick the operations of one kind out of that list.
 */
#include "core/diagram_drawing.h"

#include "core/diagram_path_measure.h"

#include <cmath>

// Takes over the size only; shouldRepaint compares layoutModel and theme, which are not set here.
DiagramDrawing DiagramDrawing::canvasFor(const LayoutModel &layout)
{
    DiagramDrawing drawing;
    drawing.width = layout.width;
    drawing.height = layout.height;
    return drawing;
}

bool DiagramDrawing::shouldRepaint(const DiagramDrawing &old) const
{
    // Operations and size are not compared, so a change in `ops` alone does not ask for a repaint.
    return layoutModel != old.layoutModel || !(theme == old.theme);
}

void DiagramDrawing::addFill(const QPainterPath &path, const QColor &color)
{
    ops.emplace_back(DiagramPathOp{path, color, std::nullopt});
}

void DiagramDrawing::addStroke(const QPainterPath &path, const DiagramPen &pen)
{
    ops.emplace_back(DiagramPathOp{path, std::nullopt, pen});
}

void DiagramDrawing::addFillAndStroke(const QPainterPath &path, const QColor &fill, const DiagramPen &pen)
{
    ops.emplace_back(DiagramPathOp{path, fill, pen});
}

void DiagramDrawing::addDashedStroke(const QPainterPath &path, const DiagramPen &pen, double dash, double gap)
{
    // Each dash becomes an operation of its own, so the list grows with the path's length;
    // DiagramDashBudget::addLine checks its budget before coming here.
    for (const QPainterPath &piece : diagramDashes(path, dash, gap))
        addStroke(piece, pen);
}

void DiagramDrawing::addText(const DiagramTextOp &op) { ops.emplace_back(op); }

std::vector<const DiagramPathOp *> DiagramDrawing::pathOps() const { return opsOf<DiagramPathOp>(); }

std::vector<const DiagramTextOp *> DiagramDrawing::textOps() const { return opsOf<DiagramTextOp>(); }

QPainterPath diagramPolylinePath(const QList<QPointF> &points)
{
    QPainterPath path;
    // first() needs a non-empty list, so no points give an empty path.
    if (points.isEmpty())
        return path;
    path.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

QPainterPath diagramPolygonPath(const QPolygonF &points)
{
    QPainterPath path = diagramPolylinePath(points);
    // Closing adds the edge from the last point back to the first, so callers need not repeat the
    // first point.
    if (!points.isEmpty())
        path.closeSubpath();
    return path;
}

QPainterPath diagramLinePath(const QPointF &from, const QPointF &to)
{
    QPainterPath path;
    path.moveTo(from);
    path.lineTo(to);
    return path;
}

QPainterPath diagramRoundedRectPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    // The radius is in the rectangle's own units, addRoundedRect's default, not a percentage of
    // its sides.
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath diagramDiscPath(const QPointF &centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}
