#include "diagrams/state_diagram/state_layout.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_label_placer.h"
#include "core/diagram_layout_parts.h"
#include "core/diagram_lanes.h"
#include "core/diagram_layering.h"
#include "core/diagram_orthogonal_router.h"

#include <algorithm>
#include <cmath>
#include <functional>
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

// Out of the box's bottom left of its centre, around and back in right of it.
QList<QPointF> selfLoopBelow(const Box &b, double clearance)
{
    const double y = b.bottom() + clearance, q = b.w / 4;
    return {{b.cx - q, b.bottom()}, {b.cx - q, y}, {b.cx + q, y}, {b.cx + q, b.bottom()}};
}

bool isSideways(DiagramFlow flow) { return DiagramFlowTurn{flow}.sideways(); }

} // namespace

StateDiagramLayout::StateDiagramLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

QString StateDiagramLayout::compositeTitle(const QString &label)
{
    QString title = label;
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return title;
}

bool StateDiagramLayout::_inRow(const StateNode &node) { return isSideways(node.flow) && node.regionOf.isEmpty(); }

StateDiagramLayout::Sizes StateDiagramLayout::_measureNodes(const QList<StateNode> &states, const QelMermaidTheme &theme,
                                                            bool uprightBars) const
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
            size = uprightBars ? QSizeF(barHeight, barWidth) : QSizeF(barWidth, barHeight);
            break;
        case StateType::simple:
        case StateType::composite: {
            // A state takes as many lines as its label writes; a composite's title stays on its band.
            const QSizeF text =
                s.type == StateType::composite
                    ? _measurer.measure(compositeTitle(s.label), theme.nodeTextStyle, DiagramTextMeasurer::unbounded, 1)
                    : _measurer.measure(s.label, theme.nodeTextStyle);
            double w = text.width() + labelPaddingX, h = text.height() + labelPaddingY;
            if (s.description) {
                const QSizeF d = _measurer.measure(*s.description, theme.labelTextStyle);
                w = std::max(w, d.width() + labelPaddingX);
                h += d.height() + descriptionGap;
            }
            if (s.type == StateType::composite && !s.children.isEmpty() && _inRow(s)) {
                const Sizes inner = _measureNodes(s.children, theme, true);
                const QStringList ids = _columnOf(s).ids;
                double row = 0, tallest = 0;
                for (const StateNode &c : s.children) {
                    row += inner.value(c.id).width();
                    tallest = std::max(tallest, inner.value(c.id).height());
                }
                for (const double gap : _rowGaps(s, ids, theme))
                    row += gap;
                w = std::max(w, row + 2 * innerInset);
                // Loops and transitions past other states of the row run below it, each detour in
                // its own lane, their chips below the line.
                QHash<QString, qsizetype> at;
                for (const QString &id : ids)
                    at.insert(id, at.size());
                double lanes = 0, below = 0;
                for (const StateTransition &t : s.transitions) {
                    if (!at.contains(t.from) || !at.contains(t.to))
                        continue;
                    const bool loop = t.from == t.to, detour = !loop && at.value(t.to) != at.value(t.from) + 1;
                    const double lane = detour ? lanes * innerLaneStep : 0;
                    lanes += detour ? 1 : 0;
                    if (loop || detour)
                        below = std::max(below, innerDetour + lane +
                                                    (t.label ? selfLabelGap + _chipSize(*t.label, theme).height() : 0));
                }
                h = std::max(h, titleBand + 2 * innerInset + tallest + below);
            } else if (s.type == StateType::composite && !s.children.isEmpty()) {
                const Sizes inner = _measureNodes(s.children, theme, false);
                double widest = 0, column = 0;
                for (const StateNode &c : s.children) {
                    widest = std::max(widest, inner.value(c.id).width());
                    column += inner.value(c.id).height() + innerGap;
                }
                w = std::max(w, widest + 2 * innerInset);
                // A labelled loop on a child, or a labelled transition past other states or back up
                // the column, keeps its chip inside the box, beside the loop or the lane.
                QHash<QString, qsizetype> at;
                for (const QString &id : _columnOf(s).ids)
                    at.insert(id, at.size());
                double lanes = 0; // the detours' lanes, one beside the other
                for (const StateTransition &t : s.transitions) {
                    const bool detour = t.from != t.to && at.contains(t.from) && at.contains(t.to) &&
                                        at.value(t.to) != at.value(t.from) + 1;
                    const double lane = detour ? lanes * innerLaneStep : 0;
                    lanes += detour ? 1 : 0;
                    if (t.label && (detour || t.from == t.to) && at.contains(t.from))
                        w = std::max(w, 2 * (widest / 2 + innerDetour + lane + selfLabelGap +
                                             _chipSize(*t.label, theme).width() + selfLabelGap));
                    if (detour)
                        w = std::max(w, 2 * (widest / 2 + innerDetour + lane + innerInset));
                }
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

StateDiagramLayout::Positions StateDiagramLayout::_assignPositions(const Layers &layers, const Sizes &sizes,
                                                                   double gapOfRows)
{
    return diagramCentredLayers(layers, sizes, nodeGap, gapOfRows, true);
}

QSizeF StateDiagramLayout::_chipSize(const QString &label, const QelMermaidTheme &theme) const
{
    return DiagramLabelChip::place(label, theme.labelTextStyle, QPointF(), _measurer).rect.size();
}

QSizeF StateDiagramLayout::_noteSize(const QString &text, const QelMermaidTheme &theme) const
{
    const QSizeF measured =
        _measurer.measure(text, theme.labelTextStyle, noteTextWidth, stateNoteLineLimit(text, noteMaxLines));
    return QSizeF(std::min(measured.width() + notePadding, noteMaxWidth), measured.height() + notePadding);
}

StateDiagramLayout::Reach StateDiagramLayout::_reachBeside(const StateDiagramModel &model, const QelMermaidTheme &theme,
                                                           bool sideways) const
{
    // Beyond a state's box: its labelled loops with their chips on the right, its notes either side.
    Reach reach;
    for (const StateTransition &t : model.transitions)
        if (t.from == t.to && t.label && model.states.contains(t.from)) {
            const QSizeF chip = _chipSize(*t.label, theme);
            reach.right[t.from] = std::max(reach.right.value(t.from),
                                           detourClearance + selfLabelGap + (sideways ? chip.height() : chip.width()));
        }
    if (sideways)
        return reach;
    for (const StateNote &n : model.notes) {
        const double width = noteGap + _noteSize(n.text, theme).width();
        QHash<QString, double> &side = n.position == StateNotePosition::rightOf ? reach.right : reach.left;
        side[n.stateId] = std::max(side.value(n.stateId), width);
    }
    return reach;
}

double StateDiagramLayout::_sidewaysRowGap(const StateDiagramModel &model, const QelMermaidTheme &theme) const
{
    double gap = rowGap, left = 0, right = 0;
    for (const StateTransition &t : model.transitions)
        if (t.label && t.from != t.to)
            gap = std::max(gap, _chipSize(*t.label, theme).width() + 2 * noteGap);
    for (const StateNote &n : model.notes) {
        double &side = n.position == StateNotePosition::rightOf ? right : left;
        side = std::max(side, noteGap + _noteSize(n.text, theme).width());
    }
    // A note on the side facing the next layer lies on the transitions' lines: the chips go past it.
    return std::max(gap + left + right, left + right + besideGap);
}

void StateDiagramLayout::_makeRoom(const Layers &layers, Positions &positions, const Reach &reach)
{
    if (reach.right.isEmpty() && reach.left.isEmpty())
        return;
    for (const QStringList &layer : layers) {
        double offset = 0;
        for (qsizetype i = 0; i < layer.size(); ++i) {
            if (i > 0) {
                const double need = reach.right.value(layer[i - 1]) + reach.left.value(layer[i]) + besideGap;
                offset += std::max(0.0, need - nodeGap);
            }
            positions[layer[i]].rx() += offset;
        }
        // Keep the widened row centred as the others are.
        for (const QString &id : layer)
            positions[id].rx() -= offset / 2;
    }
}

StateDiagramLayout::Column StateDiagramLayout::_columnOf(const StateNode &node)
{
    // The column follows the inner transitions (a start state first), in the order they give.
    Column column;
    for (const QStringList &layer : _assignLayers(node.children, node.transitions))
        column.ids += layer;
    if (!node.regionOf.isEmpty()) {
        // Concurrent regions ("--") each keep their own stretch of the column, in source order.
        std::stable_sort(column.ids.begin(), column.ids.end(), [&](const QString &a, const QString &b) {
            return node.regionOf.value(a) < node.regionOf.value(b);
        });
        for (qsizetype k = 1; k < column.ids.size(); ++k)
            if (node.regionOf.value(column.ids[k]) != node.regionOf.value(column.ids[k - 1]))
                column.regionStarts.append(k);
        return column;
    }
    // States that no transition joins stay apart: each such group keeps its own stretch of the
    // column, in the order the source first names them.
    QHash<QString, QString> group;
    for (const StateNode &c : node.children)
        group.insert(c.id, c.id);
    auto root = [&](const QString &id) {
        QString r = id;
        while (group.value(r, r) != r)
            r = group.value(r);
        return r;
    };
    for (const StateTransition &t : node.transitions)
        if (group.contains(t.from) && group.contains(t.to))
            group[root(t.to)] = root(t.from);
    QHash<QString, qsizetype> groupOrder;
    for (const StateNode &c : node.children)
        if (!groupOrder.contains(root(c.id)))
            groupOrder.insert(root(c.id), groupOrder.size());
    std::stable_sort(column.ids.begin(), column.ids.end(), [&](const QString &a, const QString &b) {
        return groupOrder.value(root(a)) < groupOrder.value(root(b));
    });

    return column;
}

void StateDiagramLayout::_layoutComposite(const StateNode &node, const QSizeF &size, const QPointF &centre,
                                          const QelMermaidTheme &theme, QList<LayoutStateNode> &children,
                                          QList<LayoutStateEdge> &edges, QList<double> &regionLines) const
{
    const bool row = _inRow(node);
    const Sizes sizes = _measureNodes(node.children, theme, row);
    QHash<QString, const StateNode *> byId;
    for (const StateNode &c : node.children)
        byId.insert(c.id, &c);
    const Column column = _columnOf(node);
    const QStringList &ids = column.ids;

    double widest = 0, tallest = 0;
    for (const StateNode &c : node.children) {
        widest = std::max(widest, sizes.value(c.id).width());
        tallest = std::max(tallest, sizes.value(c.id).height());
    }
    const double top = centre.y() - size.height() / 2 + titleBand + innerInset;
    QHash<QString, qsizetype> place;
    if (row) {
        const QList<double> gaps = _rowGaps(node, ids, theme);
        double span = 0;
        for (qsizetype k = 0; k < ids.size(); ++k)
            span += sizes.value(ids[k]).width() + (k < gaps.size() ? gaps[k] : 0);
        // Right to left for "RL": the order of the row stays the column's.
        const double step = node.flow == DiagramFlow::left ? -1 : 1;
        double cursor = centre.x() - step * span / 2;
        for (qsizetype k = 0; k < ids.size(); ++k) {
            const QSizeF s = sizes.value(ids[k]);
            place.insert(ids[k], children.size());
            _addState(*byId.value(ids[k]), QPointF(cursor + step * s.width() / 2, top + tallest / 2), s, theme, children);
            cursor += step * (s.width() + (k < gaps.size() ? gaps[k] : 0));
        }
    } else {
        double cursor = top;
        for (qsizetype k = 0; k < ids.size(); ++k) {
            if (column.regionStarts.contains(k))
                regionLines.append(cursor - innerGap / 2);
            const QSizeF s = sizes.value(ids[k]);
            place.insert(ids[k], children.size());
            _addState(*byId.value(ids[k]), QPointF(centre.x(), cursor + s.height() / 2), s, theme, children);
            cursor += s.height() + innerGap;
        }
    }

    // Each detour its own lane, the first nearest the column (right of it) or the row (below it),
    // so that none runs over another; in a row, loops lie level with the first lane, and a detour
    // leaves left of its state's centre and arrives right of it, so two opposite ones share no stub.
    double detourX = centre.x() + widest / 2 + innerDetour - innerLaneStep;
    const double firstLane = top + tallest + innerDetour;
    double laneY = firstLane - innerLaneStep;
    for (const StateTransition &t : node.transitions) {
        const auto from = place.constFind(t.from), to = place.constFind(t.to);
        if (from == place.constEnd() || to == place.constEnd())
            continue;
        const LayoutStateNode &a = children[*from], &b = children[*to];
        const Box s{a.x, a.y, a.width, a.height}, e{b.x, b.y, b.width, b.height};
        LayoutStateEdge edge{t.from, t.to, t.label, {}, std::nullopt};
        if (*from == *to && row)
            edge.points = selfLoopBelow(s, firstLane - s.bottom());
        else if (*from == *to)
            edge.points = selfLoop(s, innerDetour + (widest - s.w) / 2);
        else if (*to == *from + 1 && row)
            edge.points = e.cx > s.cx ? QList<QPointF>{{s.right(), s.cy}, {e.left(), e.cy}}
                                      : QList<QPointF>{{s.left(), s.cy}, {e.right(), e.cy}};
        else if (*to == *from + 1)
            edge.points = {{s.cx, s.bottom()}, {e.cx, e.top()}};
        else if (row) {
            laneY += innerLaneStep;
            const double sx = s.cx - s.w / 8, ex = e.cx + e.w / 8;
            edge.points = {{sx, s.bottom()}, {sx, laneY}, {ex, laneY}, {ex, e.bottom()}};
        } else { // past other states of the column, or back up it: along the box's right side
            detourX += innerLaneStep;
            edge.points = {{s.right(), s.cy}, {detourX, s.cy}, {detourX, e.cy}, {e.right(), e.cy}};
        }
        if (t.label)
            edge.labelPosition = middleOf(edge.points);
        edges.append(edge);
    }
}

void StateDiagramLayout::_addState(const StateNode &s, const QPointF &centre, const QSizeF &size,
                                   const QelMermaidTheme &theme, QList<LayoutStateNode> &to) const
{
    LayoutStateNode node{
        {centre.x(), centre.y(), size.width(), size.height()}, s.id, s.label, s.type, s.description, {}, {}, {}};
    // A composite holds its own states.
    if (s.type == StateType::composite && !s.children.isEmpty())
        _layoutComposite(s, size, centre, theme, node.children, node.edges, node.regionLines);
    to.append(node);
}

QList<double> StateDiagramLayout::_rowGaps(const StateNode &node, const QStringList &ids,
                                           const QelMermaidTheme &theme) const
{
    QList<double> gaps(std::max<qsizetype>(0, ids.size() - 1), innerGap);
    for (const StateTransition &t : node.transitions) {
        const qsizetype k = ids.indexOf(t.from);
        if (t.label && k >= 0 && k + 1 < ids.size() && ids[k + 1] == t.to)
            gaps[k] = std::max(gaps[k], _chipSize(*t.label, theme).width() + 2 * selfLabelGap);
    }
    return gaps;
}

QList<LayoutStateEdge> StateDiagramLayout::_routeEdges(const QList<StateTransition> &transitions, const Layers &layers,
                                                       const Positions &positions, const Sizes &sizes,
                                                       const QHash<QString, double> &rightReach)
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
            // A detour passes right of the loops and notes beside the states too.
            rowRight[size_t(k)] = std::max(rowRight[size_t(k)], c.x() + s.width() / 2 + rightReach.value(id));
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
        const QSizeF size = _noteSize(note.text, theme);
        const double width = size.width(), height = size.height();
        const double x = note.position == StateNotePosition::rightOf ? n.x + n.width / 2 + noteGap
                                                                     : n.x - n.width / 2 - noteGap - width;
        out.append({note.text, x, n.y - height / 2, width, height});
    }
    return out;
}

void StateDiagramLayout::_spreadLabels(StateDiagramLayoutModel &layout, const QelMermaidTheme &theme, bool sideways) const
{
    // Chips clear of the states (those inside composites too) and of each other.
    QList<QRectF> boxes;
    const std::function<void(const QList<LayoutStateNode> &)> addBoxes = [&](const QList<LayoutStateNode> &nodes) {
        for (const LayoutStateNode &n : nodes) {
            if (n.children.isEmpty())
                boxes.append(n.rect());
            addBoxes(n.children);
        }
    };
    addBoxes(layout.nodes);
    for (const LayoutStateNote &n : std::as_const(layout.notes))
        boxes.append(n.rect());
    DiagramLabelPlacer placer(boxes);
    auto place = [&](LayoutStateEdge &e, bool topLevel) {
        if (!e.label || !e.labelPosition)
            return;
        const QSizeF chip = _chipSize(*e.label, theme);
        // A chip of several lines is centred on its anchor, as one of a single line nearly is.
        const double lift = std::max(0.0, chip.height() / 2 - DiagramLabelChip::raise);
        QPointF anchor = *e.labelPosition - QPointF(0, lift);
        QList<QPointF> route = e.points;
        for (QPointF &p : route)
            p.ry() -= lift;
        // Beside a loop, and beside the lane of a detour, the chip sits right of the line, so that
        // it covers neither the state's text nor the states the lane passes; it may slide along.
        const bool loop = e.from == e.to && e.points.size() == 4;
        const bool detour = topLevel && e.points.size() == 6;
        // Where the loop or the detour's lane runs across, below a row or below the layers of a
        // sideways diagram, the chip hangs below the line.
        const qsizetype far = e.points.size() == 6 ? 2 : 1;
        const bool across = (loop || (detour && sideways) || (!topLevel && e.points.size() == 4)) &&
                            std::abs(e.points[far].y() - e.points[far + 1].y()) < tolerance;
        if (across) {
            const QPointF a = e.points[far], b = e.points[far + 1];
            const double y = a.y() + selfLabelGap + DiagramLabelChip::raise;
            const double reachX = loop ? chip.width() : 0;
            anchor = QPointF((a.x() + b.x()) / 2, y);
            route = {QPointF(std::min(a.x(), b.x()) - reachX, y), QPointF(std::max(a.x(), b.x()) + reachX, y)};
        } else if (loop || detour) {
            const QPointF a = e.points[loop ? 1 : 2], b = e.points[loop ? 2 : 3];
            const double x = a.x() + selfLabelGap + chip.width() / 2;
            const double reachY = loop ? 3 * chip.height() : 0;
            const double top = std::min(a.y(), b.y()) - reachY, bottom = std::max(a.y(), b.y()) + reachY;
            const double shift = DiagramLabelChip::raise - chip.height() / 2;
            anchor = QPointF(x, (a.y() + b.y()) / 2 + shift);
            // Beside the lane first; when that is taken (two detours side by side), along the line.
            QList<QPointF> lane{QPointF(x, top + shift), QPointF(x, bottom + shift)};
            if (detour)
                lane += route;
            route = lane;
        }
        e.labelPosition = placer.place(anchor, chip, route);
    };
    for (LayoutStateEdge &e : layout.edges)
        place(e, true);
    const std::function<void(QList<LayoutStateNode> &)> placeInner = [&](QList<LayoutStateNode> &nodes) {
        for (LayoutStateNode &n : nodes) {
            for (LayoutStateEdge &e : n.edges)
                place(e, false);
            placeInner(n.children);
        }
    };
    placeInner(layout.nodes);
}

namespace {

// Every composite at every depth, outer ones first.
void forEachInner(QList<LayoutStateNode> &nodes, const std::function<void(LayoutStateNode &)> &visit)
{
    for (LayoutStateNode &n : nodes) {
        visit(n);
        forEachInner(n.children, visit);
    }
}

} // namespace

StateDiagramLayoutModel StateDiagramLayout::layout(const StateDiagramModel &model, const DiagramConstraints &,
                                                   const QelMermaidTheme &theme)
{
    StateDiagramLayoutModel out;
    const QList<StateNode> &states = model.states.values();
    if (states.isEmpty())
        return out;
    // Placed and routed downwards, with sizes as the flow turns them, then turned its way.
    const DiagramFlowTurn turn{model.flow};
    const Sizes sizes = _measureNodes(states, theme, turn.sideways());
    const Sizes placed = turn.placed(sizes);
    Layers layers = _assignLayers(states, model.transitions);
    _orderNodes(layers, states, model.transitions);
    Positions positions =
        _assignPositions(layers, placed, turn.sideways() ? _sidewaysRowGap(model, theme) : double(rowGap));
    const Reach reach = _reachBeside(model, theme, turn.sideways());
    _makeRoom(layers, positions, reach);
    out.edges = _routeEdges(model.transitions, layers, positions, placed, reach.right);
    turn.turn(positions, out.edges);

    QHash<QString, const StateNode *> byId;
    for (const StateNode &s : states)
        byId.insert(s.id, &s);
    for (const QStringList &row : std::as_const(layers)) {
        for (const QString &id : row) {
            _addState(*byId.value(id), positions.value(id), sizes.value(id), theme, out.nodes);
        }
    }
    // Around states a transition does not join.
    DiagramOrthogonalRouter::mendAround(out.edges, out.nodes, [](const LayoutStateNode &n) { return n.id; });
    // Notes are placed before the shift, so that the drawing holds every one of them, and before
    // the chips, which keep off them.
    out.notes = _layoutNotes(model.notes, out.nodes, theme);
    _spreadLabels(out, theme, turn.sideways());

    DiagramExtent extent;
    for (const LayoutStateNode &n : std::as_const(out.nodes))
        extent.add(n.rect());
    for (const LayoutStateEdge &e : std::as_const(out.edges))
        for (const QPointF &p : e.points)
            extent.add(p.x(), p.y());
    for (const LayoutStateNote &n : std::as_const(out.notes))
        extent.add(n.rect());
    // Label chips too, inner ones included: a label is never cut at the drawing's edge.
    auto addChips = [&](const QList<LayoutStateEdge> &edges) {
        for (const LayoutStateEdge &e : edges)
            if (e.label && e.labelPosition)
                extent.add(DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, _measurer).rect);
    };
    addChips(out.edges);
    forEachInner(out.nodes, [&](LayoutStateNode &n) { addChips(n.edges); });

    if (const auto shift = extent.shiftToMargin(margin)) {
        shiftLayoutBoxes(out.nodes, *shift);
        forEachInner(out.nodes, [&](LayoutStateNode &n) {
            shiftLayoutBoxes(n.children, *shift);
            shiftLayoutEdges(n.edges, *shift);
            for (double &y : n.regionLines)
                y += shift->y();
        });
        shiftLayoutEdges(out.edges, *shift);
        shiftLayoutBoxes(out.notes, *shift);
    }
    out.width = extent.maxX + margin;
    out.height = extent.maxY + margin;
    return out;
}
