/*
 * Turns layout angles into Qt's arc convention and builds circle points and wedge outlines from
 * them.
 */
#include "core/diagram_angles.h"
#include "core/diagram_seams_p.h"

#include <QRectF>

#include <cmath>
#include <numbers>

DiagramQtArc diagramQtArc(double startRadians, double sweepRadians)
{
    // Both signs flip because the turning direction reverses: a start of pi/2, six o'clock on
    // screen, becomes -90 degrees.
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    return {-startRadians * toDegrees, -sweepRadians * toDegrees};
}

QPointF diagramPointOnCircle(const QPointF &centre, double radius, double angleRadians)
{
    return centre + QPointF(std::cos(angleRadians), std::sin(angleRadians)) * radius;
}

QPainterPath diagramWedgePath(const QPointF &centre, double radius, double startRadians, double sweepRadians)
{
    const DiagramQtArc arc = diagramQtArc(startRadians, sweepRadians);
    QPainterPath path;
    path.moveTo(centre);
    // arcTo first joins the current point, here the centre, to the arc's start, which gives the
    // wedge its first straight edge.
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), arc.startDegrees,
               arc.sweepDegrees);
    path.closeSubpath();
    return path;
}
