#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// A note of class and state diagrams, placed by its top left corner.
struct DiagramLayoutNote {
    QString text;
    double x = 0; // top left
    double y = 0;
    double width = 0;
    double height = 0;

    QRectF rect() const { return QRectF(x, y, width, height); }
    bool operator==(const DiagramLayoutNote &other) const = default;
};

// A box placed by its centre: a class, an entity or a state as the layered layouts place it.
struct DiagramCentredBox {
    double x = 0; // centre
    double y = 0;
    double width = 0;
    double height = 0;

    QRectF rect() const { return QRectF(x - width / 2, y - height / 2, width, height); }
    bool operator==(const DiagramCentredBox &other) const = default;
};

// Moves boxes placed by x and y (centres or corners alike).
template <typename Box> void shiftLayoutBoxes(QList<Box> &boxes, const QPointF &shift)
{
    for (Box &box : boxes) {
        box.x += shift.x();
        box.y += shift.y();
    }
}

// Moves each edge's points and its label's anchor, where it has one.
template <typename Edge> void shiftLayoutEdges(QList<Edge> &edges, const QPointF &shift)
{
    for (Edge &edge : edges) {
        for (QPointF &p : edge.points)
            p += shift;
        if (edge.labelPosition)
            *edge.labelPosition += shift;
    }
}
