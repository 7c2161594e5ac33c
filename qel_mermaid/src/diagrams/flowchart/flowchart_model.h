#pragma once

#include "core/diagram_model.h"
#include "diagrams/flowchart/flowchart_style.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class FlowDirection { topDown, bottomTop, leftRight, rightLeft };

enum class EdgeLineStyle { solid, dotted, thick };

// What an edge's head is drawn as: "-->", "--o", "--x".
enum class EdgeHead { arrow, circle, cross };

// The order is fixed: layout and renderer switch on the position.
enum class NodeShape {
    rectangle,
    rounded,
    stadium,
    subroutine,
    cylinder,
    circle,
    diamond,
    hexagon,
    parallelogram,
    parallelogramAlt,
    trapezoid,
    trapezoidAlt,
    asymmetric,
};

// "FlowDirection.topDown", "EdgeLineStyle.dotted", "NodeShape.circle".
QString nodeShapeText(NodeShape value);

// The key of an edge in the sets of the layout: source id, "->", target id. Ids hold neither "-"
// nor ">", so keys never collide.
QString flowEdgeKey(const QString &from, const QString &to);

struct FlowNode {
    QString id;
    QString label; // the id itself when the node was never given a label
    NodeShape shape = NodeShape::rectangle;
    FlowStyle style = {};

    // FlowNode(A: "Start", NodeShape.rectangle)
    QString toString() const;
    bool operator==(const FlowNode &other) const = default;
};

struct FlowEdge {
    QString from;
    QString to;
    std::optional<QString> label;
    EdgeLineStyle lineStyle = EdgeLineStyle::solid;
    bool hasArrow = true;       // a head at the `to` end
    bool hasArrowStart = false; // a head at the `from` end too ("<-->", "o--o")
    EdgeHead head = EdgeHead::arrow;
    bool invisible = false; // "~~~": places its nodes and draws nothing
    FlowStyle style = {};   // of "linkStyle": stroke and its width, dashes
    // The layers it spans at least: each stroke character past the shortest form adds one ("--->").
    int length = 1;

    QString key() const { return flowEdgeKey(from, to); }
    // FlowEdge(A -> B, "yes"); an edge without a label shows "".
    QString toString() const;
    bool operator==(const FlowEdge &other) const = default;
};

struct FlowSubgraph {
    QString id;
    QString title;
    // The nodes that lie directly in it, in order of first mention: each node belongs to the
    // innermost subgraph open where it is first mentioned inside one, and to no other.
    QStringList nodeIds;
    // The subgraph it lies in (an index in FlowchartModel::subgraphs); none at the top.
    std::optional<qsizetype> parent;
    // Its own "direction" line; none: the chart's.
    std::optional<FlowDirection> direction;

    bool operator==(const FlowSubgraph &other) const = default;
};

struct FlowchartModel : DiagramModel {
    FlowDirection direction = FlowDirection::topDown;
    QList<FlowEdge> edges;
    QList<FlowSubgraph> subgraphs; // in the order of their closing lines, so inner ones first
    QStringList unread;            // the statements left out, as written (after the header)

    // Every node, in the order of first mention; an ordered map from id to node.
    const QList<FlowNode> &nodes() const { return _nodes; }
    const FlowNode *node(const QString &id) const;
    bool hasNode(const QString &id) const { return _index.contains(id); }
    // Adds the node, or replaces the one with its id where that one stands.
    void putNode(const FlowNode &node);
    void setNodeStyle(qsizetype index, const FlowStyle &style) { _nodes[index].style = style; }
    void removeNodes(const QSet<QString> &ids);
    // The subgraph an edge names as its end ("one --> two"), when it names one.
    const FlowSubgraph *subgraph(const QString &id) const;

private:
    QList<FlowNode> _nodes;
    QHash<QString, qsizetype> _index;
};
