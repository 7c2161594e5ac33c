#pragma once

#include "core/diagram_model.h"
#include "diagrams/flowchart/flowchart_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

struct LayoutNode {
    QString id;
    QString label;
    NodeShape shape = NodeShape::rectangle;
    double x = 0; // centre
    double y = 0;
    double width = 0; // measured size
    double height = 0;
    // The lines its label was measured in when it was wrapped to fit a width; 0: not wrapped.
    int labelLines = 0;
    FlowStyle style = {};

    QRectF rect() const { return QRectF(x - width / 2, y - height / 2, width, height); }
    bool operator==(const LayoutNode &other) const = default;
};

struct LayoutEdge {
    QString from;
    QString to;
    std::optional<QString> label;
    EdgeLineStyle lineStyle = EdgeLineStyle::solid;
    bool hasArrow = true;
    // From the source to the target, the last point on the target's box; empty when an end has
    // no position.
    QList<QPointF> points;
    // Only for a labelled edge with a route.
    std::optional<QPointF> labelPosition;
    bool hasArrowStart = false;
    EdgeHead head = EdgeHead::arrow;
    bool invisible = false; // laid out as an edge, drawn as nothing
    FlowStyle style = {};
    bool operator==(const LayoutEdge &other) const = default;
};

struct LayoutSubgraph {
    std::optional<QString> title;
    QRectF rect; // all four sides 0 when no member has a position
    // The title's distance from the frame's left side: moved right, off the edges that come in
    // from above.
    double titleLeft = 8;
    bool operator==(const LayoutSubgraph &other) const = default;
};

struct FlowchartLayoutModel : LayoutModel {
    QList<LayoutNode> nodes; // layer by layer, each layer in its final order
    QList<LayoutEdge> edges; // one per model edge, in model order
    QList<LayoutSubgraph> subgraphs;
    FlowDirection direction = FlowDirection::topDown;
};
