#pragma once

#include "core/diagram_drawing.h"

#include <QPointF>
#include <QPolygonF>

// The triangle of an arrowhead at tip, pointing from `from` to the tip: the tip and the two
// points `length` back from it at plus and minus `spread` radians off the line.
QPolygonF diagramArrowhead(const QPointF &from, const QPointF &tip, double length = 10, double spread = 0.45);

// The ordinary solid head of edges and transitions: the triangle filled, no outline.
void addDiagramFilledArrowhead(DiagramDrawing &drawing, const QPointF &from, const QPointF &tip, const QColor &color,
                               double length = 10, double spread = 0.45);
