#pragma once

#include "core/diagram_drawing.h"

#include <QList>
#include <QPointF>
#include <QtGlobal>

// Dashes one drawing may hold. Each dash is a drawing operation, so thousands of dashed lines
// across a drawing a hundred thousand pixels tall would need millions; past the budget further
// lines are drawn solid. Real diagrams stay far below it.
class DiagramDashBudget {
public:
    static constexpr qsizetype standardDashes = 20000;

    explicit DiagramDashBudget(qsizetype dashes = standardDashes) : _left(dashes) {}

    // True, and the dashes spent, when a dashed polyline through these points still fits.
    bool take(const QList<QPointF> &points, double dash, double gap);
    // The same for a line of that length.
    bool take(double length, double dash, double gap);
    // The polyline through the points, dashed when `dashed` and the budget still holds it, else solid.
    void addLine(DiagramDrawing &drawing, const QList<QPointF> &points, const DiagramPen &pen, bool dashed, double dash,
                 double gap);

private:
    qsizetype _left;
};

// A canvas for the layout with its lines drawn first, beneath the boxes: each edge through
// `drawLine(drawing, edge, theme, budget)`, all of them dashed from one budget.
template <typename Layout, typename Theme, typename DrawLine>
DiagramDrawing diagramCanvasWithLines(const Layout &layout, const Theme &theme, DrawLine drawLine)
{
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);
    DiagramDashBudget dashBudget;
    for (const auto &edge : layout.edges)
        drawLine(drawing, edge, theme, dashBudget);
    return drawing;
}
