#pragma once

#include "core/diagram_model.h"
#include "diagrams/er/er_diagram_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

struct LayoutErEntity {
    QString name;
    QString label;
    QList<ErAttribute> attributes;
    double x = 0; // centre
    double y = 0;
    double width = 0;
    double height = 0;
    double headerHeight = 32;
    double bodyHeight = 0;

    QRectF rect() const { return QRectF(x - width / 2, y - height / 2, width, height); }
    bool operator==(const LayoutErEntity &other) const = default;
};

struct LayoutErEdge {
    QString from;
    QString to;
    Cardinality fromCardinality = Cardinality::exactlyOne;
    Cardinality toCardinality = Cardinality::exactlyOne;
    ErLineStyle lineStyle = ErLineStyle::solid;
    std::optional<QString> label;
    // From the from entity's border to the to entity's border: two points, four for a loop of
    // an entity to itself (out of its right side and back in), or a route along the axes around
    // the entities a straight line would cross.
    QList<QPointF> points;
    std::optional<QPointF> labelPosition;
    bool operator==(const LayoutErEdge &other) const = default;
};

struct ErDiagramLayoutModel : LayoutModel {
    QList<LayoutErEntity> entities; // row by row, left to right
    QList<LayoutErEdge> edges;      // relationship order
};
