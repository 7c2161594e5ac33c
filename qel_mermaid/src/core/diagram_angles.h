#pragma once

#include <QPainterPath>
#include <QPointF>

// Diagram layouts speak in radians from three o'clock turning clockwise on screen (y down); Qt's
// arcs take degrees turning counter-clockwise. This is the one place that converts.
struct DiagramQtArc {
    double startDegrees = 0;
    double sweepDegrees = 0;
};

DiagramQtArc diagramQtArc(double startRadians, double sweepRadians);

// A closed wedge: from the centre out to the arc's start, along the arc, back to the centre.
QPainterPath diagramWedgePath(const QPointF &centre, double radius, double startRadians, double sweepRadians);
