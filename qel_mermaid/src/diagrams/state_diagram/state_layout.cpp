#include "diagrams/state_diagram/state_layout.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_lanes.h"
#include "core/diagram_layering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using Box = DiagramBox;

// The transitions between known states as index lists, in transition order; repeated and self
// transitions count every time.
struct Graph {
    QHash<QString, int> index;
    std::vector<std::vector<int>> successors;
    std::vector<std::vector<int>> predecessors;

    Graph(const QList<StateNode> &states, const QList<StateTransition> &transitions)
    {
        index.reserve(states.size());
        for (qsizetype i = 0; i < states.size(); ++i)
            index.insert(states[i].id, int(i));
        successors.resize(size_t(states.size()));
        predecessors.resize(size_t(states.size()));
        for (const StateTransition &t : transitions) {
            const auto from = index.constFind(t.from), to = index.constFind(t.to);
            if (from == index.constEnd() || to == index.constEnd())
                continue;
            successors[size_t(*from)].push_back(*to);
            predecessors[size_t(*to)].push_back(*from);
        }
    }
};

QPointF midpoint(const QPointF &a, const QPointF &b) { return (a + b) / 2; }

// The middle segment's midpoint, where a label chip goes.
QPointF middleOf(const QList<QPointF> &points)
{
    const qsizetype n = points.size();
    return midpoint(points[n / 2 - 1], points[n / 2]);
}

// Out of the box's right side above its centre, around and back in below it.
QList<QPointF> selfLoop(const Box &b, double clearance)
{
    const double x = b.right() + clearance, q = b.h / 4;
    return {{b.right(), b.cy - q}, {x, b.cy - q}, {x, b.cy + q}, {b.right(), b.cy + q}};
}

} // namespace

StateDiagramLayout::StateDiagramLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

StateDiagramLayout::Sizes StateDiagramLayout::_measureNodes(const QList<StateNode> &states,
                                                            const QelMermaidTheme &theme) const
{
    Sizes sizes;
    sizes.reserve(states.size());
    for (const StateNode &s : states) {
        QSizeF size;
        switch (s.type) {
        case StateType::start:
        case StateType::end:
            size = QSizeF(pseudoSize, pseudoSize);
            break;
        case StateType::choice:
            size = QSizeF(choiceSize, choiceSize);
            break;
        case StateType::fork:
        case StateType::join:
            size = QSizeF(barWidth, barHeight);
            break;
        case StateType::simple:
        case StateType::composite: {
            const QSizeF text = _measurer.measure(s.label, theme.nodeTextStyle, DiagramTextMeasurer::unbounded, 1);
            double w = text.width() + labelPaddingX, h = text.height() + labelPaddingY;
            if (s.description) {
                const QSizeF d =
                    _measurer.measure(*s.description, theme.labelTextStyle, DiagramTextMeasurer::unbounded, 1);
                w = std::max(w, d.width() + labelPaddingX);
                h += d.height() + descriptionGap;
            }
            if (s.type == StateType::composite && !s.children.isEmpty()) {
                const Sizes inner = _measureNodes(s.children, theme);
                double widest = 0, column = 0;
                for (const StateNode &c : s.children) {
                    widest = std::max(widest, inner.value(c.id).width());
                    column += inner.value(c.id).height() + innerGap;
                }
                w = std::max(w, widest + 2 * innerInset);
                h = std::max(h, column + titleBand + 2 * innerInset);
            }
            size = QSizeF(std::max(w, minWidth), std::max(h, minHeight));
            break;
        }
        }
        sizes.insert(s.id, size);
    }
    return sizes;
}

StateDiagramLayout::Layers StateDiagramLayout::_assignLayers(const QList<StateNode> &states,
                                                             const QList<StateTransition> &transitions)
{
    const Graph graph(states, transitions);
    const size_t n = size_t(states.size());
    std::vector<int> roots;
    for (size_t i = 0; i < n; ++i)
        if (graph.predecessors[i].empty())
            roots.push_back(int(i));
    if (roots.empty() && n > 0)
        roots.push_back(0);

    // The relaxing search: a state takes the deepest depth a path from a root gives it, and is
    // searched again whenever that depth grows; a state on the current path (a cycle) is passed by.
    std::vector<int> layer(n, -1);
    std::vector<bool> onPath(n, false);
    std::vector<int> firstOrder;
    firstOrder.reserve(n);
    struct Frame {
        int node;
        size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&](int v, int depth) {
        if (onPath[size_t(v)] || layer[size_t(v)] >= depth)
            return;
        if (layer[size_t(v)] < 0)
            firstOrder.push_back(v);
        layer[size_t(v)] = depth;
        onPath[size_t(v)] = true;
        stack.push_back({v, 0});
    };
    for (int root : roots) {
        enter(root, 0);
        while (!stack.empty()) {
            Frame &f = stack.back();
            const std::vector<int> &next = graph.successors[size_t(f.node)];
            if (f.next == next.size()) {
                onPath[size_t(f.node)] = false;
                stack.pop_back();
                continue;
            }
            const int s = next[f.next++];
            enter(s, layer[size_t(f.node)] + 1);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        if (layer[i] < 0) {
            layer[i] = 0;
            firstOrder.push_back(int(i));
        }
    }
    int deepest = -1;
    for (int l : layer)
        deepest = std::max(deepest, l);
    Layers layers(deepest + 1);
    for (int v : firstOrder)
        layers[layer[size_t(v)]].append(states[v].id);
    return layers;
}

void StateDiagramLayout::_orderNodes(Layers &layers, const QList<StateNode> &states,
                                     const QList<StateTransition> &transitions)
{
    // Predecessor lists keep repeats: a predecessor listed twice counts twice.
    QHash<QString, QStringList> predecessors;
    const Graph graph(states, transitions);
    for (qsizetype i = 0; i < states.size(); ++i) {
        QStringList &list = predecessors[states[i].id];
        for (int p : graph.predecessors[size_t(i)])
            list.append(states[p].id);
    }
    for (int pass = 0; pass < 4; ++pass)
        for (qsizetype k = 1; k < layers.size(); ++k)
            diagramSortLayerByBarycentre(layers[k], layers[k - 1], predecessors);
}

StateDiagramLayout::Positions StateDiagramLayout::_assignPositions(const Layers &layers, const Sizes &sizes)
{
    return diagramCentredLayers(layers, sizes, nodeGap, rowGap, true);
}

void StateDiagramLayout::_layoutComposite(const StateNode &node, const QSizeF &size, const QPointF &centre,
                                          const QelMermaidTheme &theme, QList<LayoutStateNode> &children,
                                          QList<LayoutStateEdge> &edges) const
{
    const Sizes sizes = _measureNodes(node.children, theme);
    // The column follows the inner transitions (a start state first), in the order they give.
    QHash<QString, const StateNode *> byId;
    for (const StateNode &c : node.children)
        byId.insert(c.id, &c);
    QStringList column;
    for (const QStringList &layer : _assignLayers(node.children, node.transitions))
        column += layer;

    double widest = 0;
    for (const StateNode &c : node.children)
        widest = std::max(widest, sizes.value(c.id).width());
    QHash<QString, qsizetype> place;
    double cursor = centre.y() - size.height() / 2 + titleBand + innerInset;
    for (const QString &id : std::as_const(column)) {
        const StateNode &c = *byId.value(id);
        const QSizeF s = sizes.value(id);
        place.insert(id, children.size());
        children.append({c.id, c.label, c.type, c.description, centre.x(), cursor + s.height() / 2, s.width(),
                         s.height(), {}, {}});
        cursor += s.height() + innerGap;
    }

    const double detourX = centre.x() + widest / 2 + innerDetour;
    for (const StateTransition &t : node.transitions) {
        const auto from = place.constFind(t.from), to = place.constFind(t.to);
        if (from == place.constEnd() || to == place.constEnd())
            continue;
        const LayoutStateNode &a = children[*from], &b = children[*to];
        const Box s{a.x, a.y, a.width, a.height}, e{b.x, b.y, b.width, b.height};
        LayoutStateEdge edge{t.from, t.to, t.label, {}, std::nullopt};
        if (*from == *to)
            edge.points = selfLoop(s, innerDetour + (widest - s.w) / 2);
        else if (*to == *from + 1)
            edge.points = {{s.cx, s.bottom()}, {e.cx, e.top()}};
        else // past other states of the column, or back up it: along the box's right side
            edge.points = {{s.right(), s.cy}, {detourX, s.cy}, {detourX, e.cy}, {e.right(), e.cy}};
        if (t.label)
            edge.labelPosition = middleOf(edge.points);
        edges.append(edge);
    }
}

QList<LayoutStateEdge> StateDiagramLayout::_routeEdges(const QList<StateTransition> &transitions,
                                                       const Layers &layers, const Positions &positions,
                                                       const Sizes &sizes)
{
    QHash<QString, int> rowOf;
    std::vector<double> rowTop(size_t(layers.size())), rowBottom(size_t(layers.size())),
        rowRight(size_t(layers.size()), -std::numeric_limits<double>::infinity());
    for (qsizetype k = 0; k < layers.size(); ++k) {
        rowTop[size_t(k)] = std::numeric_limits<double>::infinity();
        rowBottom[size_t(k)] = -std::numeric_limits<double>::infinity();
        for (const QString &id : layers[k]) {
            rowOf.insert(id, int(k));
            const QPointF c = positions.value(id);
            const QSizeF s = sizes.value(id);
            rowTop[size_t(k)] = std::min(rowTop[size_t(k)], c.y() - s.height() / 2);
            rowBottom[size_t(k)] = std::max(rowBottom[size_t(k)], c.y() + s.height() / 2);
            rowRight[size_t(k)] = std::max(rowRight[size_t(k)], c.x() + s.width() / 2);
        }
    }

    DiagramLanes lanes;
    QList<LayoutStateEdge> out;
    for (const StateTransition &t : transitions) {
        if (!positions.contains(t.from) || !positions.contains(t.to))
            continue;
        const QPointF sc = positions.value(t.from), tc = positions.value(t.to);
        const QSizeF ss = sizes.value(t.from), ts = sizes.value(t.to);
        const Box s{sc.x(), sc.y(), ss.width(), ss.height()}, e{tc.x(), tc.y(), ts.width(), ts.height()};
        const int rs = rowOf.value(t.from), rt = rowOf.value(t.to);
        LayoutStateEdge edge{t.from, t.to, t.label, {}, std::nullopt};
        bool elbow = false;
        if (t.from == t.to) {
            edge.points = selfLoop(s, detourClearance);
        } else if (std::abs(e.cy - s.cy) < tolerance && std::abs(e.cx - s.cx) > tolerance) {
            if (e.cx > s.cx)
                edge.points = {{s.right(), s.cy}, {e.left(), e.cy}};
            else
                edge.points = {{s.left(), s.cy}, {e.right(), e.cy}};
        } else if (rt == rs + 1 && e.top() > s.bottom() - downwardSlack) {
            const double bottom = s.bottom(), top = e.top();
            edge.points.append({s.cx, bottom});
            if (std::abs(s.cx - e.cx) > tolerance) {
                // The run across lies in the free gap between the rows, whatever the states' heights.
                const double mid = (rowBottom[size_t(rs)] + rowTop[size_t(rt)]) / 2;
                edge.points.append({QPointF(s.cx, mid), QPointF(e.cx, mid)});
                // A fan of elbows shares its run across: each label goes on its own last leg.
                elbow = true;
            }
            edge.points.append({e.cx, top});
        } else {
            // Past other rows, or back up: through the gaps beside the two rows and down (or up)
            // to the right of everything between them.
            double right = std::max(s.right(), e.right());
            for (int k = std::min(rs, rt) + 1; k < std::max(rs, rt); ++k)
                right = std::max(right, rowRight[size_t(k)]);
            const double x = right + detourClearance;
            // Off the centre lines of boxes and bars, so that a detour never runs along a straight
            // transition (small round and diamond shapes keep their centre: their outline recedes).
            // Detours leave a quarter right of the centre and arrive three eighths right of it, so
            // one that leaves a state and one that arrives there do not share a stub either.
            auto stub = [](const Box &b, double share) { return b.cx + (b.w >= detourStubMinWidth ? b.w * share : 0); };
            const double sx = stub(s, 0.25), ex = stub(e, 0.375);
            const bool down = rt > rs;
            const double out = down ? rowBottom[size_t(rs)] + detourStep : rowTop[size_t(rs)] - detourStep;
            const double in = down ? rowTop[size_t(rt)] - detourStep : rowBottom[size_t(rt)] + detourStep;
            const double lane = lanes.take(x, out, in);
            edge.points = {{sx, down ? s.bottom() : s.top()}, {sx, out}, {lane, out}, {lane, in}, {ex, in},
                           {ex, down ? e.top() : e.bottom()}};
        }
        if (t.label)
            edge.labelPosition = elbow ? midpoint(edge.points[2], edge.points[3]) : middleOf(edge.points);
        out.append(edge);
    }
    return out;
}

QList<LayoutStateNote> StateDiagramLayout::_layoutNotes(const QList<StateNote> &notes,
                                                        const QList<LayoutStateNode> &nodes,
                                                        const QelMermaidTheme &theme) const
{
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        index.insert(nodes[i].id, i);
    QList<LayoutStateNote> out;
    for (const StateNote &note : notes) {
        const auto it = index.constFind(note.stateId);
        if (it == index.constEnd())
            continue;
        const LayoutStateNode &n = nodes[*it];
        const QSizeF text = _measurer.measure(note.text, theme.labelTextStyle, noteTextWidth, noteMaxLines);
        const double width = std::min(text.width() + notePadding, noteMaxWidth);
        const double height = text.height() + notePadding;
        const double x = note.position == StateNotePosition::rightOf ? n.x + n.width / 2 + noteGap
                                                                     : n.x - n.width / 2 - noteGap - width;
        out.append({note.text, x, n.y - height / 2, width, height});
    }
    return out;
}

void StateDiagramLayout::_spreadLabels(StateDiagramLayoutModel &layout, const QelMermaidTheme &theme) const
{
    DiagramChipSpread spread;
    auto place = [&](LayoutStateEdge &e) {
        if (e.label && e.labelPosition)
            e.labelPosition = spread.place(
                *e.labelPosition,
                DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, _measurer).rect.size(),
                e.points);
    };
    for (LayoutStateEdge &e : layout.edges)
        place(e);
    for (LayoutStateNode &n : layout.nodes)
        for (LayoutStateEdge &e : n.edges)
            place(e);
}

StateDiagramLayoutModel StateDiagramLayout::layout(const StateDiagramModel &model, const DiagramConstraints &,
                                                   const QelMermaidTheme &theme)
{
    StateDiagramLayoutModel out;
    const QList<StateNode> &states = model.states.values();
    if (states.isEmpty())
        return out;
    const Sizes sizes = _measureNodes(states, theme);
    Layers layers = _assignLayers(states, model.transitions);
    _orderNodes(layers, states, model.transitions);
    const Positions positions = _assignPositions(layers, sizes);

    QHash<QString, const StateNode *> byId;
    for (const StateNode &s : states)
        byId.insert(s.id, &s);
    for (const QStringList &row : std::as_const(layers)) {
        for (const QString &id : row) {
            const StateNode &s = *byId.value(id);
            const QPointF c = positions.value(id);
            const QSizeF size = sizes.value(id);
            LayoutStateNode node{s.id, s.label, s.type, s.description, c.x(), c.y(), size.width(), size.height(),
                                 {}, {}};
            if (s.type == StateType::composite && !s.children.isEmpty())
                _layoutComposite(s, size, c, theme, node.children, node.edges);
            out.nodes.append(node);
        }
    }
    out.edges = _routeEdges(model.transitions, layers, positions, sizes);
    _spreadLabels(out, theme);
    // Notes are placed before the shift, so that the drawing holds every one of them.
    out.notes = _layoutNotes(model.notes, out.nodes, theme);

    DiagramExtent extent;
    for (const LayoutStateNode &n : std::as_const(out.nodes))
        extent.add(n.rect());
    for (const LayoutStateEdge &e : std::as_const(out.edges))
        for (const QPointF &p : e.points)
            extent.add(p.x(), p.y());
    for (const LayoutStateNote &n : std::as_const(out.notes))
        extent.add(n.rect());

    const double dx = margin - extent.minX, dy = margin - extent.minY;
    if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5) {
        const QPointF shift(dx, dy);
        auto moveEdges = [&](QList<LayoutStateEdge> &edges) {
            for (LayoutStateEdge &e : edges) {
                for (QPointF &p : e.points)
                    p += shift;
                if (e.labelPosition)
                    *e.labelPosition += shift;
            }
        };
        for (LayoutStateNode &n : out.nodes) {
            n.x += dx;
            n.y += dy;
            for (LayoutStateNode &c : n.children) {
                c.x += dx;
                c.y += dy;
            }
            moveEdges(n.edges);
        }
        moveEdges(out.edges);
        for (LayoutStateNote &n : out.notes) {
            n.x += dx;
            n.y += dy;
        }
        extent.maxX += dx;
        extent.maxY += dy;
    }
    out.width = extent.maxX + margin;
    out.height = extent.maxY + margin;
    return out;
}
