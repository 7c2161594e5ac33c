/*
 * Writes flowchart values out as text and keeps a model's nodes in a list, with a hash from id to
 * list position beside it. Lookup and replacement go through the hash, so whatever moves a node in
 * the list must also correct its position there.
 */
#include "diagrams/flowchart/flowchart_model.h"

QString flowDirectionText(FlowDirection value)
{
    // The value is the index, so the names must follow the enum's order and number.
    static const char *const names[] = {"topDown", "bottomTop", "leftRight", "rightLeft"};
    return QStringLiteral("FlowDirection.") + QLatin1String(names[int(value)]);
}

QString edgeLineStyleText(EdgeLineStyle value)
{
    static const char *const names[] = {"solid", "dotted", "thick"};
    return QStringLiteral("EdgeLineStyle.") + QLatin1String(names[int(value)]);
}

QString nodeShapeText(NodeShape value)
{
    static const char *const names[] = {"rectangle", "rounded",      "stadium",   "subroutine",    "cylinder",
                                        "circle",    "diamond",      "hexagon",   "parallelogram", "parallelogramAlt",
                                        "trapezoid", "trapezoidAlt", "asymmetric"};
    return QStringLiteral("NodeShape.") + QLatin1String(names[int(value)]);
}

QString flowEdgeKey(const QString &from, const QString &to) { return from + QStringLiteral("->") + to; }

QString FlowNode::toString() const
{
    return QStringLiteral("FlowNode(") + id + QStringLiteral(": \"") + label + QStringLiteral("\", ") +
           nodeShapeText(shape) + QLatin1Char(')');
}

QString FlowEdge::toString() const
{
    return QStringLiteral("FlowEdge(") + from + QStringLiteral(" -> ") + to + QStringLiteral(", \"") +
           label.value_or(QString()) + QStringLiteral("\")");
}

// The pointer leads into the node list: adding or removing nodes can invalidate it.
const FlowNode *FlowchartModel::node(const QString &id) const
{
    const auto it = _index.constFind(id);
    return it == _index.constEnd() ? nullptr : &_nodes[*it];
}

void FlowchartModel::putNode(const FlowNode &node)
{
    const auto it = _index.constFind(node.id);
    if (it != _index.constEnd()) {
        _nodes[*it] = node;
        return;
    }
    // The size before the append is the new node's position, so this comes first.
    _index.insert(node.id, _nodes.size());
    _nodes.append(node);
}

void FlowchartModel::removeNodes(const QSet<QString> &ids)
{
    if (ids.isEmpty())
        return;
    _nodes.removeIf([&](const FlowNode &node) { return ids.contains(node.id); });
    // Removal shifts later nodes: without B, C in A, B, C moves from 2 to 1.
    _index.clear();
    for (qsizetype i = 0; i < _nodes.size(); ++i)
        _index.insert(_nodes[i].id, i);
}

const FlowSubgraph *FlowchartModel::subgraph(const QString &id) const
{
    // When subgraphs share an id, the first closed wins.
    for (const FlowSubgraph &s : subgraphs)
        if (s.id == id)
            return &s;
    return nullptr;
}
