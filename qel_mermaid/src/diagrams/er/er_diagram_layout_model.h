#pragma once

#include "core/diagram_layout_parts.h"
#include "core/diagram_model.h"
#include "diagrams/er/er_diagram_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

struct LayoutErEntity : DiagramCentredBox {
    QString name;
    QString label;
    QList<ErAttribute> attributes;
    double headerHeight = 32;
    double bodyHeight = 0;

    bool operator==(const LayoutErEntity &other) const = default;
};

// A relationship with its route.
struct LayoutErEdge : ErRelationship {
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
