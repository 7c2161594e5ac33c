#pragma once

#include <QPointF>

// The point at that angle on a circle, in screen coordinates: how tests check an angle against
// the wedges drawn from it.
QPointF diagramPointOnCircle(const QPointF &centre, double radius, double angleRadians);
