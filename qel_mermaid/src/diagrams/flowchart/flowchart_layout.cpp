#include "diagrams/flowchart/flowchart_layout.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_label_placer.h"
#include "core/diagram_layout_parts.h"
#include "core/diagram_layering.h"
#include "core/diagram_orthogonal_router.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// The model's nodes as numbers (model order) with their successor and predecessor lists, in edge
// order; parallel edges appear as often as they are given. Edges to words that are no nodes and,
// when given, back edges are left out.
struct Graph {
    QHash<QString, int> index;
    std::vector<std::vector<int>> successors;
    std::vector<std::vector<int>> predecessors;
    std::vector<std::vector<int>> lengths; // of the edges to the successors, in layers

    Graph(const FlowchartModel &model, const FlowchartLayout::BackEdges *skip)
    {
        const QList<FlowNode> &nodes = model.nodes();
        index.reserve(nodes.size());
        for (qsizetype i = 0; i < nodes.size(); ++i)
            index.insert(nodes[i].id, int(i));
        successors.resize(size_t(nodes.size()));
        predecessors.resize(size_t(nodes.size()));
        lengths.resize(size_t(nodes.size()));
        for (const FlowEdge &edge : model.edges) {
            const auto from = index.constFind(edge.from);
            const auto to = index.constFind(edge.to);
            if (from == index.constEnd() || to == index.constEnd())
                continue;
            if (skip && skip->contains(edge.key()))
                continue;
            successors[size_t(*from)].push_back(*to);
            lengths[size_t(*from)].push_back(std::max(edge.length, 1));
            predecessors[size_t(*to)].push_back(*from);
        }
    }
    size_t size() const { return successors.size(); }
};

using Box = DiagramBox;

Box boxOf(const QPointF &centre, const QSizeF &size) { return DiagramBox::of(centre, size); }

enum class RouteMode { tshape, tshapeH, sideRoute, sideRouteH };

QPointF midpoint(const QPointF &a, const QPointF &b) { return (a + b) / 2; }

} // namespace

void FlowchartLayout::Positions::insert(const QString &id, const QPointF &centre)
{
    if (!centres.contains(id))
        order.append(id);
    centres.insert(id, centre);
}

FlowchartLayout::FlowchartLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

FlowchartLayout::Sizes FlowchartLayout::_measureNodes(const QList<FlowNode> &nodes, const QelMermaidTheme &theme) const
{
    Sizes sizes;
    sizes.reserve(nodes.size());
    for (const FlowNode &node : nodes) {
        // One line, or one per line break the source wrote ("<br>"); a long one wrapped.
        const int lines = int(node.label.count(u'\n')) + 1;
        QSizeF text = _measurer.measure(node.label, theme.nodeTextStyle, DiagramTextMeasurer::unbounded, lines);
        if (text.width() > labelWrapWidth) {
            const DiagramTextBlock block =
                _measurer.layout(node.label, theme.nodeTextStyle, labelWrapWidth, std::max(labelWrapLines, lines), true);
            text = block.size;
            _wrappedLines.insert(node.id, int(block.lines.size()));
        }
        const double w = text.width() + nodePaddingX;
        const double h = text.height() + nodePaddingY;
        QSizeF size;
        switch (node.shape) {
        case NodeShape::circle:
            size = QSizeF(std::max(w, h), std::max(w, h));
            break;
        case NodeShape::diamond:
        case NodeShape::hexagon:
            size = QSizeF(std::max(wideFactor * w, wideMinWidth), std::max(wideFactor * h, wideMinHeight));
            break;
        default:
            size = QSizeF(std::max(w, minNodeWidth), std::max(h, minNodeHeight));
            break;
        }
        sizes.insert(node.id, size);
    }
    return sizes;
}

FlowchartLayout::BackEdges FlowchartLayout::_detectBackEdges(const FlowchartModel &model)
{
    const Graph graph(model, nullptr);
    const QList<FlowNode> &nodes = model.nodes();
    enum State : unsigned char { unvisited, onStack, finished };
    std::vector<State> state(graph.size(), unvisited);
    // Each frame is a node and the index of its next successor, as in the recursive visit.
    std::vector<std::pair<int, size_t>> stack;
    BackEdges back;
    for (size_t root = 0; root < graph.size(); ++root) {
        if (state[root] != unvisited)
            continue;
        state[root] = onStack;
        stack.push_back({int(root), 0});
        while (!stack.empty()) {
            const int n = stack.back().first;
            const std::vector<int> &next = graph.successors[size_t(n)];
            if (stack.back().second == next.size()) {
                state[size_t(n)] = finished;
                stack.pop_back();
                continue;
            }
            const int s = next[stack.back().second++];
            if (state[size_t(s)] == onStack) {
                back.insert(flowEdgeKey(nodes[n].id, nodes[s].id));
            } else if (state[size_t(s)] == unvisited) {
                state[size_t(s)] = onStack;
                stack.push_back({s, 0});
            }
        }
    }
    return back;
}

FlowchartLayout::Layers FlowchartLayout::_assignLayers(const FlowchartModel &model, const BackEdges &backEdges)
{
    const Graph graph(model, &backEdges);
    const QList<FlowNode> &nodes = model.nodes();
    const size_t n = graph.size();

    // Relaxing the longest path breadth-first from the roots gives every node its number when it
    // is first reached, in breadth-first order, and the length of its longest path at the end.
    // The same results come from a plain breadth-first search (the order) and one pass in
    // topological order (the numbers), without the relaxation's repeated visits.
    std::vector<int> order;
    order.reserve(n);
    std::vector<bool> reached(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (graph.predecessors[i].empty()) {
            reached[i] = true;
            order.push_back(int(i));
        }
    }
    for (size_t head = 0; head < order.size(); ++head) {
        for (int s : graph.successors[size_t(order[head])]) {
            if (!reached[size_t(s)]) {
                reached[size_t(s)] = true;
                order.push_back(s);
            }
        }
    }

    std::vector<int> number(n, 0);
    std::vector<size_t> waiting(n);
    std::deque<int> ready;
    for (size_t i = 0; i < n; ++i) {
        waiting[i] = graph.predecessors[i].size();
        if (waiting[i] == 0)
            ready.push_back(int(i));
    }
    int top = -1;
    while (!ready.empty()) {
        const int v = ready.front();
        ready.pop_front();
        top = std::max(top, number[size_t(v)]);
        const std::vector<int> &next = graph.successors[size_t(v)];
        for (size_t k = 0; k < next.size(); ++k) {
            const int s = next[k];
            number[size_t(s)] = std::max(number[size_t(s)], number[size_t(v)] + graph.lengths[size_t(v)][k]);
            if (--waiting[size_t(s)] == 0)
                ready.push_back(s);
        }
    }

    // A node nothing leads into stands just before the nearest of its successors, not in the
    // first layer far above them: a side input to a late step ("Config --> Deploy") sits beside
    // the step before it, and its edge stays short.
    for (size_t v = 0; v < n; ++v) {
        if (!graph.predecessors[v].empty() || graph.successors[v].empty())
            continue;
        int nearest = std::numeric_limits<int>::max();
        for (size_t k = 0; k < graph.successors[v].size(); ++k)
            nearest = std::min(nearest, number[size_t(graph.successors[v][k])] - graph.lengths[v][k]);
        number[v] = std::max(number[v], nearest);
    }

    // A layer stays empty only where a longer link ("--->") spans it: it keeps its room.
    Layers layers(top + 1);
    for (int v : order)
        layers[number[size_t(v)]].append(nodes[v].id);
    return layers;
}

void FlowchartLayout::_sortLayerByBarycenter(QStringList &layer, const QStringList &referenceLayer,
                                             const QHash<QString, QStringList> &neighbours)
{
    diagramSortLayerByBarycentre(layer, referenceLayer, neighbours);
}

void FlowchartLayout::_orderNodes(Layers &layers, const FlowchartModel &model, const BackEdges &backEdges)
{
    const Graph graph(model, &backEdges);
    const QList<FlowNode> &nodes = model.nodes();
    QHash<QString, QStringList> successors, predecessors;
    for (size_t i = 0; i < graph.size(); ++i) {
        QStringList &succ = successors[nodes[qsizetype(i)].id];
        for (int s : graph.successors[i])
            succ.append(nodes[s].id);
        QStringList &pred = predecessors[nodes[qsizetype(i)].id];
        for (int p : graph.predecessors[i])
            pred.append(nodes[p].id);
    }
    const qsizetype last = layers.size() - 1;
    // A sweep may undo what the one before it untangled (a node without neighbours on the
    // other side keeps its place while its neighbours move), so the order with the fewest
    // crossings between neighbouring layers is kept; the later one of equals.
    const auto crossings = [&] {
        qint64 count = 0;
        for (qsizetype i = 0; i < last; ++i) {
            QHash<QString, int> lower;
            for (qsizetype k = 0; k < layers[i + 1].size(); ++k)
                lower.insert(layers[i + 1][k], int(k));
            // The edges between the two layers, in the order of their upper ends.
            std::vector<int> ends;
            for (const QString &id : std::as_const(layers[i])) {
                std::vector<int> own;
                for (const QString &s : successors.value(id))
                    if (const auto at = lower.constFind(s); at != lower.constEnd())
                        own.push_back(*at);
                std::sort(own.begin(), own.end());
                ends.insert(ends.end(), own.begin(), own.end());
            }
            // Two edges cross where their lower ends come in the other order.
            constexpr size_t countedEdges = 2000;
            if (ends.size() > countedEdges)
                continue;
            for (size_t a = 0; a < ends.size(); ++a)
                for (size_t b = a + 1; b < ends.size(); ++b)
                    count += ends[a] > ends[b];
        }
        return count;
    };
    Layers best = layers;
    qint64 fewest = crossings();
    for (int sweep = 0; sweep < 4; ++sweep) {
        if (sweep % 2 == 0) {
            for (qsizetype i = 1; i <= last; ++i)
                _sortLayerByBarycenter(layers[i], layers[i - 1], predecessors);
        } else {
            for (qsizetype i = last - 1; i >= 0; --i)
                _sortLayerByBarycenter(layers[i], layers[i + 1], successors);
        }
        if (const qint64 now = crossings(); now <= fewest) {
            fewest = now;
            best = layers;
        }
    }
    layers = std::move(best);
}

FlowchartLayout::Positions FlowchartLayout::_assignPositions(const Layers &layers, const Sizes &sizes,
                                                             FlowDirection direction, double gap)
{
    const bool horizontal = direction == FlowDirection::leftRight || direction == FlowDirection::rightLeft;
    // Along the layer: widths in rows, heights in columns; across: the other side.
    auto along = [&](const QString &id) {
        const QSizeF s = sizes.value(id);
        return horizontal ? s.height() : s.width();
    };
    auto across = [&](const QString &id) {
        const QSizeF s = sizes.value(id);
        return horizontal ? s.width() : s.height();
    };
    auto breadth = [&](const QStringList &layer) {
        double sum = 0;
        for (const QString &id : layer)
            sum += along(id);
        return sum + nodeGap * double(layer.size() - 1);
    };
    double widest = 0;
    for (const QStringList &layer : layers)
        widest = std::max(widest, breadth(layer));

    Positions positions;
    double level = margin;
    for (const QStringList &layer : layers) {
        // A layer a longer link leaves empty is as thick as the smallest node.
        double thickness = layer.isEmpty() ? (horizontal ? minNodeWidth : minNodeHeight) : 0;
        for (const QString &id : layer)
            thickness = std::max(thickness, across(id));
        double offset = margin + (widest - breadth(layer)) / 2;
        for (const QString &id : layer) {
            const double length = along(id);
            positions.insert(id, horizontal ? QPointF(level + thickness / 2, offset + length / 2)
                                            : QPointF(offset + length / 2, level + thickness / 2));
            offset += length + nodeGap;
        }
        level += thickness + gap;
    }

    if (direction == FlowDirection::bottomTop || direction == FlowDirection::rightLeft) {
        const bool mirrorX = direction == FlowDirection::rightLeft;
        double far = 0;
        for (const QPointF &c : std::as_const(positions.centres))
            far = std::max(far, mirrorX ? c.x() : c.y());
        for (QPointF &c : positions.centres) {
            if (mirrorX)
                c.setX(far + margin - c.x());
            else
                c.setY(far + margin - c.y());
        }
    }
    return positions;
}

QPointF FlowchartLayout::_connectionPoint(const QPointF &centre, const QSizeF &size, const QPointF &toward,
                                          bool horizontal)
{
    const double dx = toward.x() - centre.x();
    const double dy = toward.y() - centre.y();
    const double hw = size.width() / 2, hh = size.height() / 2;
    const QPointF side(dx > 0 ? centre.x() + hw : centre.x() - hw, centre.y());
    const QPointF end(centre.x(), dy > 0 ? centre.y() + hh : centre.y() - hh);
    if (horizontal)
        return std::abs(dx) > facingTolerance ? side : end;
    return std::abs(dy) > facingTolerance ? end : side;
}

LayoutEdge FlowchartLayout::_routeBackEdge(const FlowEdge &edge, const QPointF &sourceCentre, const QSizeF &sourceSize,
                                           const QPointF &targetCentre, const QSizeF &targetSize, bool horizontal,
                                           double beyond, bool far)
{
    const Box s = boxOf(sourceCentre, sourceSize);
    const Box t = boxOf(targetCentre, targetSize);
    LayoutEdge out{edge.from,          edge.to,   edge.label,     edge.lineStyle, edge.hasArrow, {}, {},
                   edge.hasArrowStart, edge.head, edge.invisible, edge.style};
    if (edge.from == edge.to) {
        // A self-loop: a small one on the far side, out of it and back into it.
        const double q = std::min(s.w, s.h) / 4;
        if (horizontal) {
            const double y = s.bottom() + backStep;
            out.points = {{s.cx + q, s.bottom()}, {s.cx + q, y}, {s.cx - q, y}, {s.cx - q, s.bottom()}};
        } else {
            const double x = s.right() + backStep;
            out.points = {{s.right(), s.cy + q}, {x, s.cy + q}, {x, s.cy - q}, {s.right(), s.cy - q}};
        }
    } else if (horizontal) {
        // Under (or over) everything between the two, from bottom to bottom.
        const double y = far ? std::max({beyond, s.bottom(), t.bottom()}) + backOffset
                             : std::min({beyond, s.top(), t.top()}) - backOffset;
        const double sy = far ? s.bottom() : s.top(), ty = far ? t.bottom() : t.top();
        out.points = {{s.cx, sy}, {s.cx, y}, {t.cx, y}, {t.cx, ty}};
    } else {
        // Right (or left) of everything between the two, from side to side.
        const double x = far ? std::max({beyond, s.right(), t.right()}) + backOffset
                             : std::min({beyond, s.left(), t.left()}) - backOffset;
        const double sx = far ? s.right() : s.left(), tx = far ? t.right() : t.left();
        out.points = {{sx, s.cy}, {x, s.cy}, {x, t.cy}, {tx, t.cy}};
    }
    if (edge.label) {
        const qsizetype m = out.points.size() / 2;
        out.labelPosition = midpoint(out.points[m - 1], out.points[m]);
        // A self-loop is small: its label goes below it, not over it.
        if (edge.from == edge.to)
            out.labelPosition = horizontal ? QPointF(s.cx, out.points[1].y() + DiagramLabelChip::raise + 2)
                                           : QPointF(out.points[1].x(), out.points[1].y() + DiagramLabelChip::raise + 2);
    }
    return out;
}

QList<LayoutEdge> FlowchartLayout::_routeEdges(const QList<FlowEdge> &edges, const Positions &positions,
                                               const Sizes &sizes, bool horizontal, const BackEdges &backEdges,
                                               const QHash<QString, int> &layerIndex,
                                               const QHash<QString, int> *clusterOf,
                                               const QList<QList<QRectF>> *itemBoxes)
{
    QList<QRectF> allBoxes;
    if (!itemBoxes)
        for (const QString &id : positions.order)
            allBoxes.append(QRectF(positions.at(id) - QPointF(sizes.value(id).width(), sizes.value(id).height()) / 2,
                                   sizes.value(id)));
    // Loops already placed (place across, span along, side): a later one beside one goes round it.
    QList<std::tuple<double, std::pair<double, double>, bool>> loops;
    const auto apart = [clusterOf](const FlowEdge &e) {
        return clusterOf && clusterOf->value(e.from) != clusterOf->value(e.to);
    };
    // Fan-outs: forward edges grouped by source, groups in the order their sources first appear.
    QStringList sources;
    QHash<QString, QList<qsizetype>> groups;
    for (qsizetype i = 0; i < edges.size(); ++i) {
        const FlowEdge &e = edges[i];
        if (e.invisible || backEdges.contains(e.key()) || !positions.contains(e.from) || !positions.contains(e.to) ||
            apart(e))
            continue;
        auto it = groups.find(e.from);
        if (it == groups.end()) {
            sources.append(e.from);
            it = groups.insert(e.from, {});
        }
        it->append(i);
    }
    QHash<QString, RouteMode> modes;
    for (const QString &source : std::as_const(sources)) {
        const QList<qsizetype> &group = groups[source];
        if (group.size() < 2)
            continue;
        QSet<int> targetLayers;
        int nearest = std::numeric_limits<int>::max();
        for (qsizetype i : group) {
            const int layer = layerIndex.value(edges[i].to);
            targetLayers.insert(layer);
            nearest = std::min(nearest, layer);
        }
        for (qsizetype i : group) {
            if (targetLayers.size() == 1)
                modes.insert(edges[i].key(), horizontal ? RouteMode::tshapeH : RouteMode::tshape);
            else if (layerIndex.value(edges[i].to) != nearest)
                modes.insert(edges[i].key(), horizontal ? RouteMode::sideRouteH : RouteMode::sideRoute);
        }
    }

    // Bent default routes between the same two rows (or columns) whose crossbars overlap would
    // share one, and nobody could tell which goes where: each target takes its own, a little
    // apart. Routes into one target read well on one crossbar, and so do routes whose crossbars
    // lie side by side without touching.
    const auto takesDefault = [&](const FlowEdge &edge) {
        return !edge.invisible && positions.contains(edge.from) && positions.contains(edge.to) &&
               !(backEdges.contains(edge.key()) && !apart(edge)) && !modes.contains(edge.key());
    };
    const auto along = [horizontal](const QPointF &p) { return horizontal ? p.x() : p.y(); };
    const auto aroundOf = [&](const FlowEdge &edge) -> const QList<QRectF> & {
        const qsizetype cluster = clusterOf ? clusterOf->value(edge.from) : 0;
        return itemBoxes && cluster >= 0 && cluster < itemBoxes->size() ? (*itemBoxes)[cluster] : allBoxes;
    };
    // The far side of a node's layer, toward a direction along the chart: of every box across
    // the layer's middle line in the cluster of the edge.
    const auto bandSide = [&](const FlowEdge &edge, const QPointF &centre, double toward) {
        double at = along(centre);
        for (const QRectF &r : aroundOf(edge)) {
            const double lo = horizontal ? r.left() : r.top(), hi = horizontal ? r.right() : r.bottom();
            if (lo <= along(centre) && hi >= along(centre))
                at = toward > 0 ? std::max(at, hi) : std::min(at, lo);
        }
        return at;
    };
    // Where a bent route runs between: the sides of the two layers it joins, so that every route
    // between them bends on one level, however tall its ends; the ends themselves across clusters.
    const auto spanOf = [&](const FlowEdge &edge, const QPointF &b, const QPointF &e) {
        if (!apart(edge)) {
            const double dir = along(e) > along(b) ? 1 : -1;
            const double from = bandSide(edge, positions.at(edge.from), dir);
            const double to = bandSide(edge, positions.at(edge.to), -dir);
            if ((to - from) * dir > 0)
                return std::pair{qRound64(from), qRound64(to)};
        }
        return std::pair{qRound64(along(b)), qRound64(along(e))};
    };
    // Ends a little apart across the direction meet on one line, drawn straight: a jog of a few
    // pixels looks broken. The line is the target's middle where more routes come into it, the
    // source's where more leave it, else halfway; it stays within the middle half of both sides.
    QHash<QString, int> forwardInto, defaultsOutOf;
    for (const FlowEdge &edge : edges) {
        if (edge.invisible || backEdges.contains(edge.key()))
            continue;
        ++forwardInto[edge.to];
        if (takesDefault(edge))
            ++defaultsOutOf[edge.from];
    }
    const auto straightLine = [&](const FlowEdge &edge, const QPointF &b, const QPointF &e) -> std::optional<double> {
        const double from = horizontal ? b.y() : b.x(), to = horizontal ? e.y() : e.x();
        if (std::abs(from - to) <= straightTolerance)
            return from;
        if (std::abs(from - to) > alignTolerance)
            return std::nullopt;
        const double line = forwardInto.value(edge.to) > 1       ? to
                            : defaultsOutOf.value(edge.from) > 1 ? from
                                                                 : (from + to) / 2;
        const auto within = [&](const QString &id, double middle) {
            const QSizeF size = sizes.value(id);
            return std::abs(line - middle) <= (horizontal ? size.height() : size.width()) / 4;
        };
        if (!within(edge.from, from) || !within(edge.to, to))
            return std::nullopt;
        return line;
    };
    QHash<QString, double> crossbarShift; // by edge and span
    const auto shiftKey = [](const FlowEdge &edge, std::pair<qint64, qint64> span) {
        return edge.key() + QStringLiteral("\x1f%1:%2").arg(span.first).arg(span.second);
    };
    {
        struct Bar {
            double lo, hi, source, target; // across: the crossbar's ends, the ends' places
            const FlowEdge *edge;
        };
        std::map<std::pair<qint64, qint64>, std::vector<Bar>> barsBySpan;
        for (const FlowEdge &edge : edges) {
            if (!takesDefault(edge))
                continue;
            const QPointF sc = positions.at(edge.from), tc = positions.at(edge.to);
            const QPointF b = _connectionPoint(sc, sizes.value(edge.from), tc, horizontal);
            const QPointF e = _connectionPoint(tc, sizes.value(edge.to), sc, horizontal);
            const double from = horizontal ? b.y() : b.x(), to = horizontal ? e.y() : e.x();
            if (!straightLine(edge, b, e))
                barsBySpan[spanOf(edge, b, e)].push_back({std::min(from, to), std::max(from, to), from, to, &edge});
        }
        constexpr double crossbarGap = 8;
        for (auto &[span, bars] : barsBySpan) {
            std::sort(bars.begin(), bars.end(), [](const Bar &a, const Bar &b) { return a.lo < b.lo; });
            const double room = std::abs(double(span.second - span.first)) / 2 - stem / 2;
            // Runs of crossbars that overlap. A run of one source's fan-out or into one target
            // reads well on one crossbar; others take one a source, or one a target where fewer.
            for (size_t first = 0; first < bars.size();) {
                size_t next = first + 1;
                double reach = bars[first].hi;
                while (next < bars.size() && bars[next].lo <= reach + 0.5) {
                    reach = std::max(reach, bars[next].hi);
                    ++next;
                }
                std::map<double, QString> sources, targets; // by place
                for (size_t k = first; k < next; ++k) {
                    sources.emplace(bars[k].source, bars[k].edge->from);
                    targets.emplace(bars[k].target, bars[k].edge->to);
                }
                const size_t run = first;
                first = next;
                if (sources.size() < 2 || targets.size() < 2)
                    continue;
                const bool bySource = sources.size() <= targets.size();
                const std::map<double, QString> &ends = bySource ? sources : targets;
                const double n = double(ends.size());
                const double step = std::min(crossbarGap, std::max(0.0, 2 * room / (n - 1)));
                for (size_t k = run; k < next; ++k) {
                    const double place = bySource ? bars[k].source : bars[k].target;
                    const double at = double(std::distance(ends.begin(), ends.find(place)));
                    crossbarShift.insert(shiftKey(*bars[k].edge, span), (at - (n - 1) / 2) * step);
                }
            }
        }
    }

    // A target a little beside a shared stem is entered straight below it, off its middle: a jog
    // of a few pixels looks broken. Not where other routes come into the middle.
    const auto underStem = [&](const FlowEdge &edge, double stemAt, double middle, double side) {
        const double reach = forwardInto.value(edge.to) > 1 ? stemTolerance : std::min(alignTolerance, side / 4);
        return std::abs(middle - stemAt) <= std::max(stemTolerance, reach);
    };
    // Detours around the side whose spans overlap run a step apart, not on top of each other.
    QList<std::pair<double, std::pair<double, double>>> sideLanes;
    const auto sideLane = [&sideLanes](double lane, double from, double to) {
        for (bool moved = true; moved;) {
            moved = false;
            for (const auto &[other, span] : std::as_const(sideLanes))
                if (std::abs(other - lane) < sideStep / 2 && span.first < to && from < span.second) {
                    lane = other - sideStep / 2;
                    moved = true;
                }
        }
        sideLanes.append({lane, {from, to}});
        return lane;
    };

    // A forward edge over more than one layer whose bent route would run through what lies between
    // takes a corridor clear of it instead: out of its layer, along the nearest free line, and into
    // the target's layer. Later ones keep a step off the corridors taken.
    QList<std::pair<double, std::pair<double, double>>> corridors; // across, span along
    const auto corridor = [&](const FlowEdge &edge, const QPointF &sc, const QPointF &tc, const QPointF &b,
                              const QPointF &e) -> std::optional<QList<QPointF>> {
        if (apart(edge) || std::abs(layerIndex.value(edge.to) - layerIndex.value(edge.from)) < 2)
            return std::nullopt;
        const QList<QRectF> &around = aroundOf(edge);
        const auto across = [&](const QPointF &p) { return horizontal ? p.y() : p.x(); };
        const auto point = [&](double a, double c) { return horizontal ? QPointF(a, c) : QPointF(c, a); };
        const auto lo = [&](const QRectF &r) { return horizontal ? r.left() : r.top(); };
        const auto hi = [&](const QRectF &r) { return horizontal ? r.right() : r.bottom(); };
        const auto side0 = [&](const QRectF &r) { return horizontal ? r.top() : r.left(); };
        const auto side1 = [&](const QRectF &r) { return horizontal ? r.bottom() : r.right(); };
        const double dir = along(e) > along(b) ? 1 : -1;
        const double first = bandSide(edge, sc, dir) + dir * sideStep;
        const double last = bandSide(edge, tc, -dir) - dir * sideStep;
        if ((last - first) * dir <= 0)
            return std::nullopt;
        const double a0 = std::min(first, last), a1 = std::max(first, last);
        const QRectF source(sc - QPointF(0.5, 0.5), QSizeF(1, 1)), target(tc - QPointF(0.5, 0.5), QSizeF(1, 1));
        QList<std::pair<double, double>> blocked; // across, widened by the clearance
        for (const QRectF &r : around)
            if (hi(r) > a0 && lo(r) < a1 && !r.intersects(source) && !r.intersects(target))
                blocked.append(
                    {side0(r) - DiagramOrthogonalRouter::clearance, side1(r) + DiagramOrthogonalRouter::clearance});
        const auto free = [&](double c) {
            return std::none_of(blocked.cbegin(), blocked.cend(),
                                [c](const auto &r) { return c > r.first && c < r.second; });
        };
        // The bent route is kept where nothing stands in its way.
        const double bend = (along(b) + along(e)) / 2;
        const auto runFree = [&](double c, double from, double to) {
            for (const QRectF &r : around)
                if (!r.intersects(source) && !r.intersects(target) && c > side0(r) + 3 && c < side1(r) - 3 &&
                    std::max(from, to) > lo(r) + 3 && std::min(from, to) < hi(r) - 3)
                    return false;
            return true;
        };
        if (runFree(across(b), along(b), bend) && runFree(across(e), bend, along(e)))
            return std::nullopt;
        for (const auto &[c, span] : std::as_const(corridors))
            if (span.first < a1 && a0 < span.second)
                blocked.append({c - sideStep / 2, c + sideStep / 2});
        QList<double> candidates{across(b), across(e)};
        for (const auto &[l, r] : std::as_const(blocked))
            candidates << l << r;
        std::optional<double> best;
        const auto cost = [&](double c) { return std::abs(c - across(b)) + std::abs(c - across(e)); };
        for (const double c : std::as_const(candidates))
            if (free(c) && (!best || cost(c) < cost(*best)))
                best = c;
        if (!best)
            return std::nullopt;
        corridors.append({*best, {a0, a1}});
        QList<QPointF> route{b};
        for (const QPointF &p :
             {point(first, across(b)), point(first, *best), point(last, *best), point(last, across(e)), e})
            if (std::abs(along(p) - along(route.last())) > 0.5 || std::abs(across(p) - across(route.last())) > 0.5)
                route.append(p);
        // Points on one line with both neighbours go.
        for (qsizetype k = route.size() - 2; k >= 1; --k) {
            const QPointF &p = route[k - 1], &q = route[k + 1];
            if (std::abs(p.x() - q.x()) < 0.5 || std::abs(p.y() - q.y()) < 0.5)
                route.removeAt(k);
        }
        return route;
    };

    QList<LayoutEdge> out;
    out.reserve(edges.size());
    for (const FlowEdge &edge : edges) {
        LayoutEdge routed{edge.from,          edge.to,   edge.label,     edge.lineStyle, edge.hasArrow, {}, {},
                          edge.hasArrowStart, edge.head, edge.invisible, edge.style};
        // An invisible link only places its nodes: it takes no route, so nothing goes round it.
        if (edge.invisible || !positions.contains(edge.from) || !positions.contains(edge.to)) {
            out.append(routed);
            continue;
        }
        const QPointF sc = positions.at(edge.from), tc = positions.at(edge.to);
        const QSizeF ss = sizes.value(edge.from), ts = sizes.value(edge.to);
        if (backEdges.contains(edge.key()) && !apart(edge)) {
            const Box s = boxOf(sc, ss), t = boxOf(tc, ts);
            const double lo = horizontal ? std::min(s.left(), t.left()) : std::min(s.top(), t.top());
            const double hi = horizontal ? std::max(s.right(), t.right()) : std::max(s.bottom(), t.bottom());
            const int cluster = clusterOf ? clusterOf->value(edge.from) : 0;
            const QList<QRectF> &around = itemBoxes ? itemBoxes->value(cluster) : allBoxes;
            // The far side (right in a column, below in a row), unless a box beside an end stands
            // in the way there and not on the near side.
            const auto inTheWay = [&](bool far) {
                for (const QRectF &box : around) {
                    for (const Box &end : {s, t}) {
                        const double c = horizontal ? end.cx : end.cy;
                        const double a = horizontal ? box.left() : box.top(), b = horizontal ? box.right() : box.bottom();
                        if (a >= c || b <= c)
                            continue;
                        if (far ? (horizontal ? box.top() >= end.bottom() - 1 : box.left() >= end.right() - 1)
                                : (horizontal ? box.bottom() <= end.top() + 1 : box.right() <= end.left() + 1))
                            return true;
                    }
                }
                return false;
            };
            const bool far = edge.from == edge.to || !inTheWay(true) || inTheWay(false);
            constexpr double inf = std::numeric_limits<double>::infinity();
            double beyond = far ? -inf : inf;
            for (const QRectF &box : around) {
                const double a = horizontal ? box.left() : box.top(), b = horizontal ? box.right() : box.bottom();
                if (b > lo && a < hi)
                    beyond = far ? std::max(beyond, horizontal ? box.bottom() : box.right())
                                 : std::min(beyond, horizontal ? box.top() : box.left());
            }
            for (const auto &[place, span, side] : std::as_const(loops))
                if (edge.from != edge.to && side == far && span.second > lo && span.first < hi)
                    beyond = far ? std::max(beyond, place - backOffset + backStep)
                                 : std::min(beyond, place + backOffset - backStep);
            LayoutEdge loop = _routeBackEdge(edge, sc, ss, tc, ts, horizontal, beyond, far);
            if (edge.from != edge.to)
                loops.append({horizontal ? loop.points[1].y() : loop.points[1].x(), {lo, hi}, far});
            out.append(loop);
            continue;
        }
        const Box s = boxOf(sc, ss), t = boxOf(tc, ts);
        const QPointF e = _connectionPoint(tc, ts, sc, horizontal);
        QList<QPointF> &points = routed.points;
        QPointF label;
        const auto mode = modes.constFind(edge.key());
        if (mode == modes.constEnd()) {
            QPointF b = _connectionPoint(sc, ss, tc, horizontal);
            QPointF end = e;
            const std::pair<qint64, qint64> span = spanOf(edge, b, e);
            const double bend = double(span.first + span.second) / 2 + crossbarShift.value(shiftKey(edge, span));
            if (const std::optional<double> line = straightLine(edge, b, e)) {
                (horizontal ? b.ry() : b.rx()) = *line;
                (horizontal ? end.ry() : end.rx()) = *line;
                points.append(b);
            } else if (const std::optional<QList<QPointF>> lane = corridor(edge, sc, tc, b, e)) {
                points = *lane;
                points.removeLast();
            } else if (horizontal) {
                points.append({b, QPointF(bend, b.y()), QPointF(bend, e.y())});
            } else {
                points.append({b, QPointF(b.x(), bend), QPointF(e.x(), bend)});
            }
            points.append(end);
            // Nearer the source, clear of the head; in the middle when both ends have one.
            const double fraction = edge.hasArrowStart ? 0.5 : labelFraction;
            if (points.size() == 2)
                label = b + fraction * (end - b);
            else if (points.size() == 4)
                label = midpoint(points[1], points[2]) + QPointF(labelNudge, 0);
            else
                label = DiagramOrthogonalRouter::labelPoint(points);
        } else {
            switch (*mode) {
            case RouteMode::tshape: {
                const double y = s.bottom() + stem;
                points = {{s.cx, s.bottom()}, {s.cx, y}};
                const bool bent = !underStem(edge, s.cx, e.x(), t.w);
                if (bent)
                    points.append({e.x(), y});
                points.append(bent ? e : QPointF(s.cx, e.y()));
                label = QPointF(e.x() + labelNudge, (y + e.y()) / 2);
                break;
            }
            case RouteMode::tshapeH: {
                const double x = s.right() + stem;
                points = {{s.right(), s.cy}, {x, s.cy}};
                const bool bent = !underStem(edge, s.cy, e.y(), t.h);
                if (bent)
                    points.append({x, e.y()});
                points.append(bent ? e : QPointF(e.x(), s.cy));
                label = QPointF((x + e.x()) / 2, e.y() - labelRaise);
                break;
            }
            case RouteMode::sideRoute: {
                const double a = sideLane(std::min(s.left(), t.left()) - sideClearance, s.bottom(), t.top());
                points = {{s.cx, s.bottom()},      {s.cx, s.bottom() + sideStep}, {a, s.bottom() + sideStep},
                          {a, t.top() - sideStep}, {t.cx, t.top() - sideStep},    {t.cx, t.top()}};
                label = QPointF(std::min(s.left(), t.left()) - sideLabelOffset, (s.bottom() + t.top()) / 2);
                break;
            }
            case RouteMode::sideRouteH: {
                const double a = sideLane(std::min(s.top(), t.top()) - sideClearance, s.right(), t.left());
                points = {{s.right(), s.cy},        {s.right() + sideStep, s.cy}, {s.right() + sideStep, a},
                          {t.left() - sideStep, a}, {t.left() - sideStep, t.cy},  {t.left(), t.cy}};
                label = QPointF((s.right() + t.left()) / 2, std::min(s.top(), t.top()) - sideLabelOffset);
                break;
            }
            }
        }
        if (edge.label)
            routed.labelPosition = label;
        out.append(routed);
    }
    return out;
}

QRectF FlowchartLayout::_labelChip(const QString &label, const QPointF &anchor, const QelMermaidTheme &theme) const
{
    auto size = _chipSizes.constFind(label);
    if (size == _chipSizes.constEnd())
        size = _chipSizes.insert(label,
                                 DiagramLabelChip::place(label, theme.labelTextStyle, QPointF(), _measurer).rect.size());
    // Placed as the chip places itself: its top 10 above the anchor, centred across it.
    return QRectF(anchor.x() - size->width() / 2, anchor.y() - DiagramLabelChip::raise, size->width(), size->height());
}

QRectF FlowchartLayout::_titleRect(const QRectF &frame, const QString &title, const QelMermaidTheme &theme,
                                   double left) const
{
    const QSizeF size = _measurer.measure(title, theme.labelTextStyle.withWeight(titleWeight));
    return QRectF(frame.left() + left, frame.top() + titleInsetY, size.width(), size.height());
}

void FlowchartLayout::_placeTitles(const QList<QRectF> &frames, const QList<FlowSubgraph> &subgraphs,
                                   const Positions &positions, const Sizes &sizes, const QelMermaidTheme &theme) const
{
    // Clear of an arrowhead's half width on either side.
    constexpr double clearance = 7;
    _titleLefts = QList<double>(frames.size(), titleInsetX);
    for (qsizetype f = 0; f < frames.size(); ++f) {
        if (frames[f] == QRectF() || subgraphs[f].title.isEmpty())
            continue;
        const QRectF title = _titleRect(frames[f], subgraphs[f].title, theme);
        // The middles of the top sides of the nodes just below the title band, or with nothing
        // above them in the frame (a node beside a taller inner frame is centred lower).
        const auto box = [&](const QString &id) {
            const QSizeF size = sizes.value(id);
            return QRectF(positions.at(id) - QPointF(size.width() / 2, size.height() / 2), size);
        };
        const auto above = [](const QRectF &r, const QRectF &node) {
            return r.bottom() <= node.top() && r.right() > node.left() && r.left() < node.right();
        };
        QList<double> entries;
        for (const QString &id : positions.order) {
            const QRectF node = box(id);
            if (!frames[f].contains(node.center()) || node.top() < title.bottom())
                continue;
            bool first = node.top() - title.bottom() < layerGap / 2;
            if (!first) {
                first = std::none_of(positions.order.cbegin(), positions.order.cend(), [&](const QString &other) {
                    return frames[f].contains(positions.at(other)) && above(box(other), node);
                });
                for (qsizetype g = 0; g < frames.size() && first; ++g)
                    first = g == f || !frames[f].contains(frames[g]) || !above(frames[g], node);
            }
            if (first)
                entries.append(node.center().x());
        }
        std::sort(entries.begin(), entries.end());
        const auto clear = [&](double left) {
            const double l = frames[f].left() + left, r = l + title.width();
            return std::none_of(entries.cbegin(), entries.cend(),
                                [&](double x) { return x > l - clearance && x < r + clearance; });
        };
        if (clear(titleInsetX))
            continue;
        for (const double x : std::as_const(entries)) {
            const double left = x + clearance - frames[f].left();
            if (left + title.width() + titleInsetX > frames[f].width())
                break;
            if (clear(left)) {
                _titleLefts[f] = left;
                break;
            }
        }
    }
}

FlowchartLayout::Placement FlowchartLayout::_placeNested(const FlowchartModel &model, const Sizes &sizes,
                                                         const QelMermaidTheme &theme) const
{
    const QList<FlowNode> &nodes = model.nodes();
    const qsizetype count = model.subgraphs.size();
    // Cluster 0 is the whole chart, cluster i + 1 the subgraph i. A parent always closes after
    // its children, so it has the larger index; anything else is read as lying at the top.
    const auto parentOf = [&](int cluster) {
        if (cluster == 0)
            return -1;
        const std::optional<qsizetype> p = model.subgraphs[cluster - 1].parent;
        return p && *p >= cluster && *p < count ? int(*p) + 1 : 0;
    };
    Placement out;
    for (qsizetype i = 0; i < count; ++i)
        for (const QString &id : model.subgraphs[i].nodeIds)
            if (model.hasNode(id) && !out.clusterOf.contains(id))
                out.clusterOf.insert(id, int(i) + 1);
    // The clusters from each node's own up to the whole chart. A subgraph that an edge ends at
    // has its own cluster first: it stands as its frame in the cluster around it.
    QHash<QString, QList<int>> chains;
    for (const FlowNode &node : nodes) {
        QList<int> chain;
        for (int c = out.clusterOf.value(node.id); c >= 0; c = parentOf(c))
            chain.append(c);
        chains.insert(node.id, chain);
    }
    QHash<QString, int> subgraphEnds; // id -> cluster
    for (const FlowEdge &edge : model.edges)
        for (const QString &id : {edge.from, edge.to})
            if (!model.hasNode(id) && !subgraphEnds.contains(id))
                for (qsizetype i = 0; i < count; ++i)
                    if (model.subgraphs[i].id == id) {
                        subgraphEnds.insert(id, int(i) + 1);
                        QList<int> chain;
                        for (int c = int(i) + 1; c >= 0; c = parentOf(c))
                            chain.append(c);
                        chains.insert(id, chain);
                        out.clusterOf.insert(id, parentOf(int(i) + 1));
                        break;
                    }
    const auto isEnd = [&](const QString &id) { return model.hasNode(id) || subgraphEnds.contains(id); };
    const auto clusterItem = [](int cluster) { return QStringLiteral("\x01%1").arg(cluster); };
    // The item that stands for a node in a cluster's own graph: the node, the inner cluster
    // that holds it, or nothing when the node lies outside.
    const auto itemIn = [&](const QString &node, int cluster) -> std::optional<QString> {
        const QList<int> &chain = chains[node];
        const qsizetype at = chain.indexOf(cluster);
        if (at < 0 || (at == 0 && subgraphEnds.contains(node)))
            return std::nullopt;
        return at == 0 ? node : clusterItem(chain[at - 1]);
    };

    // Each cluster runs in its own direction, or in that of the one around it.
    QList<FlowDirection> directions(count + 1, model.direction);
    for (int cluster = int(count); cluster >= 1; --cluster) {
        const int parent = parentOf(cluster);
        directions[cluster] =
            model.subgraphs[cluster - 1].direction.value_or(parent > cluster ? directions[parent] : model.direction);
    }
    for (const FlowDirection d : std::as_const(directions))
        out.horizontal.append(d == FlowDirection::leftRight || d == FlowDirection::rightLeft);
    Sizes itemSizes = sizes;
    QList<Positions> local(count + 1); // item centres, inside each cluster's frame
    QList<QStringList> items(count + 1);
    QList<bool> live(count + 1, false);
    const auto layOut = [&](int cluster) {
        FlowchartModel graph;
        graph.direction = directions[cluster];
        const bool horizontal = out.horizontal[cluster];
        QSet<QString> seen;
        for (const FlowNode &node : nodes) {
            const auto item = itemIn(node.id, cluster);
            if (!item || seen.contains(*item) || (item->startsWith(QChar(1)) && !itemSizes.contains(*item)))
                continue;
            seen.insert(*item);
            graph.putNode({*item, *item, NodeShape::rectangle});
            items[cluster].append(*item);
        }
        if (items[cluster].isEmpty())
            return;
        live[cluster] = true;
        QList<FlowEdge> inside; // between nodes that lie directly here
        for (const FlowEdge &edge : model.edges) {
            if (!isEnd(edge.from) || !isEnd(edge.to))
                continue;
            const auto from = itemIn(edge.from, cluster), to = itemIn(edge.to, cluster);
            if (!from || !to || (*from == *to && *from != edge.from))
                continue;
            FlowEdge between{*from, *to, std::nullopt};
            between.length = edge.length;
            graph.edges.append(between);
            if (*from == edge.from && *to == edge.to)
                inside.append(edge);
        }
        const BackEdges back = _detectBackEdges(graph);
        Layers layers = _assignLayers(graph, back);
        _orderNodes(layers, graph, back);
        // Room between the layers for the longest label that runs between them.
        double gap = layerGap;
        for (const FlowEdge &edge : model.edges) {
            if (!edge.label || !isEnd(edge.from) || !isEnd(edge.to))
                continue;
            const auto from = itemIn(edge.from, cluster), to = itemIn(edge.to, cluster);
            if (!from || !to || *from == *to)
                continue;
            const QSizeF chip = _labelChip(*edge.label, QPointF(), theme).size();
            gap = std::max(gap, (horizontal ? chip.width() : chip.height()) + labelRoom);
        }
        Positions positions = _assignPositions(layers, itemSizes, directions[cluster], gap);
        QHash<QString, int> layerIndex;
        for (qsizetype i = 0; i < layers.size(); ++i)
            for (const QString &id : std::as_const(layers[i]))
                layerIndex.insert(id, int(i));
        for (const FlowEdge &edge : std::as_const(inside)) {
            if (back.contains(edge.key()))
                out.backEdges.insert(edge.key());
            out.layerIndex.insert(edge.from, layerIndex.value(edge.from));
            out.layerIndex.insert(edge.to, layerIndex.value(edge.to));
        }
        for (const QString &item : std::as_const(items[cluster])) {
            if (!item.startsWith(QChar(1)))
                out.layerIndex.insert(item, layerIndex.value(item));
            else if (const QString &id = model.subgraphs[item.mid(1).toInt() - 1].id; subgraphEnds.contains(id))
                out.layerIndex.insert(id, layerIndex.value(item));
        }
        if (cluster == 0) {
            local[0] = positions;
            return;
        }
        // The frame holds the items, the routes of the edges among them and their labels.
        QRectF content;
        for (const QString &item : std::as_const(items[cluster])) {
            const QSizeF size = itemSizes.value(item);
            content |= QRectF(positions.at(item) - QPointF(size.width() / 2, size.height() / 2), size);
        }
        QHash<QString, int> here;
        for (const QString &item : std::as_const(items[cluster]))
            here.insert(item, 0);
        for (const LayoutEdge &route : _routeEdges(inside, positions, itemSizes, horizontal, back, layerIndex, &here)) {
            for (const QPointF &p : route.points)
                content |= QRectF(p, QSizeF(0, 0)).adjusted(-1, -1, 1, 1);
            if (route.label && route.labelPosition)
                content |= _labelChip(*route.label, *route.labelPosition, theme);
        }
        const QString &title = model.subgraphs[cluster - 1].title;
        QRectF frame =
            content.adjusted(-subgraphPadding, -subgraphPadding - subgraphTitleBand, subgraphPadding, subgraphPadding);
        const QRectF titleRect = _titleRect(frame, title, theme);
        frame.setTop(std::min(frame.top(), content.top() - subgraphPadding - (titleRect.bottom() - frame.top())));
        const double wide = titleRect.width() + 2 * titleInsetX;
        if (frame.width() < wide)
            frame.adjust(-(wide - frame.width()) / 2, 0, (wide - frame.width()) / 2, 0);
        for (QPointF &c : positions.centres)
            c -= frame.topLeft();
        local[cluster] = positions;
        itemSizes.insert(clusterItem(cluster), frame.size());
    };
    for (int cluster = 1; cluster <= count; ++cluster)
        layOut(cluster);
    layOut(0);

    // From the outside in: each frame where its item went, its items inside it.
    out.frames = QList<QRectF>(count, QRectF());
    out.itemBoxes = QList<QList<QRectF>>(count + 1);
    const auto place = [&](auto &&self, int cluster, const QPointF &origin) -> void {
        for (const QString &item : std::as_const(local[cluster].order)) {
            const QPointF centre = origin + local[cluster].at(item);
            const QSizeF size = itemSizes.value(item);
            out.itemBoxes[cluster].append(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size));
            if (!item.startsWith(QChar(1))) {
                out.positions.insert(item, centre);
                continue;
            }
            const int inner = item.mid(1).toInt();
            const QRectF frame = out.itemBoxes[cluster].last();
            out.frames[inner - 1] = frame;
            self(self, inner, frame.topLeft());
        }
    };
    place(place, 0, QPointF(0, 0));
    return out;
}

void FlowchartLayout::_routeAroundBoxes(QList<LayoutEdge> &edges, const Positions &positions, const Sizes &sizes,
                                        const QList<QRectF> &frames, const QList<FlowSubgraph> &subgraphs,
                                        const QelMermaidTheme &theme) const
{
    QList<QRectF> boxes;
    QHash<QString, qsizetype> boxOf;
    for (const QString &id : positions.order) {
        const QSizeF size = sizes.value(id);
        boxOf.insert(id, boxes.size());
        boxes.append(QRectF(positions.at(id) - QPointF(size.width() / 2, size.height() / 2), size));
    }
    const qsizetype firstFrame = boxes.size();
    for (const QRectF &frame : frames)
        boxes.append(frame);
    for (qsizetype f = 0; f < frames.size(); ++f)
        if (frames[f] != QRectF() && !boxOf.contains(subgraphs[f].id))
            boxOf.insert(subgraphs[f].id, firstFrame + f);
    for (qsizetype f = 0; f < frames.size(); ++f)
        if (frames[f] != QRectF() && !subgraphs[f].title.isEmpty())
            boxes.append(_titleRect(frames[f], subgraphs[f].title, theme, _titleLefts.value(f, titleInsetX)));
    // A frame that holds an end is passed through; the smallest that holds both keeps the route
    // inside it.
    const auto prepare = [&](DiagramOrthogonalRouter::Line &line) {
        for (qsizetype f = 0; f < frames.size(); ++f) {
            if (frames[f] == QRectF())
                continue;
            const bool source = frames[f].contains(boxes[line.from]), target = frames[f].contains(boxes[line.to]);
            if (source || target)
                line.skip.append(firstFrame + f);
            const double area = frames[f].width() * frames[f].height();
            if (source && target && (!line.bounds.isValid() || area < line.bounds.width() * line.bounds.height()))
                line.bounds = frames[f];
        }
        if (line.bounds.isValid())
            line.bounds.adjust(1, 1, -1, -1);
    };
    const DiagramOrthogonalRouter router(boxes);
    router.mendEdges(edges, boxOf, prepare);
    _separateRuns(edges, router, boxOf, prepare);
}

void FlowchartLayout::_separateRuns(QList<LayoutEdge> &edges, const DiagramOrthogonalRouter &router,
                                    const QHash<QString, qsizetype> &boxOf,
                                    const std::function<void(DiagramOrthogonalRouter::Line &)> &prepare)
{
    // Two runs on one line overlap by more than this: they read as one edge.
    constexpr double overlap = 8;
    constexpr double step = 8;
    const auto shareEnd = [](const LayoutEdge &a, const LayoutEdge &b) {
        return a.from == b.from || a.to == b.to || a.from == b.to || a.to == b.from;
    };
    // Whether the run p-q lies on the line of r-t and overlaps it.
    const auto onOneLine = [](const QPointF &p, const QPointF &q, const QPointF &r, const QPointF &t) {
        const bool level = std::abs(p.y() - q.y()) < 0.5 && std::abs(r.y() - t.y()) < 0.5 && std::abs(p.y() - r.y()) < 1;
        const bool upright =
            std::abs(p.x() - q.x()) < 0.5 && std::abs(r.x() - t.x()) < 0.5 && std::abs(p.x() - r.x()) < 1;
        if (!level && !upright)
            return false;
        const auto lo = [&](const QPointF &a, const QPointF &b) {
            return level ? std::min(a.x(), b.x()) : std::min(a.y(), b.y());
        };
        const auto hi = [&](const QPointF &a, const QPointF &b) {
            return level ? std::max(a.x(), b.x()) : std::max(a.y(), b.y());
        };
        return std::min(hi(p, q), hi(r, t)) - std::max(lo(p, q), lo(r, t)) > overlap;
    };
    const auto meetsOther = [&](qsizetype j, const QPointF &p, const QPointF &q) {
        for (qsizetype i = 0; i < edges.size(); ++i) {
            if (i == j || edges[i].invisible || shareEnd(edges[i], edges[j]))
                continue;
            const QList<QPointF> &other = edges[i].points;
            for (qsizetype m = 0; m + 1 < other.size(); ++m)
                if (onOneLine(p, q, other[m], other[m + 1]))
                    return true;
        }
        return false;
    };
    // A run between two bends of a later edge that lies on another's, where the two share no end,
    // moves aside, where that keeps it off every box.
    constexpr qsizetype mostEdges = 400;
    if (edges.size() > mostEdges)
        return;
    for (qsizetype j = 0; j < edges.size(); ++j) {
        LayoutEdge &edge = edges[j];
        if (edge.invisible || edge.points.size() < 4)
            continue;
        DiagramOrthogonalRouter::Line line{boxOf.value(edge.from, -1), boxOf.value(edge.to, -1), edge.points, {}, {}};
        if (line.from < 0 || line.to < 0)
            continue;
        prepare(line);
        QList<qsizetype> skip = line.skip;
        skip.append({line.from, line.to});
        for (qsizetype k = 1; k + 2 < edge.points.size(); ++k) {
            const QPointF p = edge.points[k], q = edge.points[k + 1];
            if (!meetsOther(j, p, q))
                continue;
            const bool level = std::abs(p.y() - q.y()) < 0.5;
            for (const double by : {-step, step, -2 * step, 2 * step}) {
                const QPointF shift = level ? QPointF(0, by) : QPointF(by, 0);
                QList<QPointF> moved = edge.points;
                moved[k] += shift;
                moved[k + 1] += shift;
                if (!router.crosses(moved, skip) && !meetsOther(j, moved[k], moved[k + 1])) {
                    edge.points = moved;
                    break;
                }
            }
        }
    }
}

void FlowchartLayout::_placeLabels(QList<LayoutEdge> &edges, const QList<LayoutNode> &nodes, const QList<QRectF> &frames,
                                   const QList<FlowSubgraph> &subgraphs, const QelMermaidTheme &theme) const
{
    QList<QRectF> boxes;
    boxes.reserve(nodes.size());
    for (const LayoutNode &node : nodes)
        boxes.append(node.rect());
    struct Frame {
        QRectF rect, inner, title;
    };
    QList<Frame> live;
    for (qsizetype i = 0; i < frames.size(); ++i)
        if (frames[i] != QRectF())
            live.append({frames[i], frames[i].adjusted(1, 1, -1, -1),
                         _titleRect(frames[i], subgraphs[i].title, theme, _titleLefts.value(i, titleInsetX))});
    // A chip lies inside a frame or outside it, never on its border or title.
    DiagramLabelPlacer placer(boxes, [&live](const QRectF &chip) {
        for (const Frame &f : std::as_const(live)) {
            if (!f.rect.intersects(chip))
                continue;
            if (!f.inner.contains(chip) || f.title.intersects(chip))
                return false;
        }
        return true;
    });
    for (LayoutEdge &edge : edges) {
        if (!edge.label || !edge.labelPosition || edge.points.size() < 2)
            continue;
        edge.labelPosition =
            placer.place(*edge.labelPosition, _labelChip(*edge.label, *edge.labelPosition, theme).size(), edge.points);
    }
}

QString FlowchartLayout::_wrappedEdgeLabel(const QString &label, const QelMermaidTheme &theme) const
{
    const int lines = int(label.count(u'\n')) + 1;
    if (_measurer.measure(label, theme.labelTextStyle, DiagramTextMeasurer::unbounded, lines).width() <= labelWrapWidth)
        return label;
    const DiagramTextBlock block =
        _measurer.layout(label, theme.labelTextStyle, labelWrapWidth, std::max(labelWrapLines, lines), true);
    QStringList broken;
    for (const DiagramTextLine &line : block.lines)
        broken.append(line.text);
    return broken.join(u'\n');
}

FlowchartLayoutModel FlowchartLayout::layout(const FlowchartModel &source, const DiagramConstraints &,
                                             const QelMermaidTheme &theme)
{
    FlowchartLayoutModel out;
    if (source.nodes().isEmpty())
        return out;
    // Long edge labels are broken into lines here, so that every later step measures the chip
    // the renderer draws.
    std::optional<FlowchartModel> wrapped;
    for (qsizetype i = 0; i < source.edges.size(); ++i) {
        const std::optional<QString> &label = source.edges[i].label;
        if (!label)
            continue;
        const QString shown = _wrappedEdgeLabel(*label, theme);
        if (shown == *label)
            continue;
        if (!wrapped)
            wrapped.emplace(source);
        wrapped->edges[i].label = shown;
    }
    const FlowchartModel &model = wrapped ? *wrapped : source;
    out.direction = model.direction;
    const bool horizontal = model.direction == FlowDirection::leftRight || model.direction == FlowDirection::rightLeft;

    _chipSizes.clear();
    _wrappedLines.clear();
    const Sizes sizes = _measureNodes(model.nodes(), theme);
    Placement placement = _placeNested(model, sizes, theme);
    Positions &positions = placement.positions;
    // Edges that end at a subgraph end at its frame.
    Positions ends = positions;
    Sizes endSizes = sizes;
    for (qsizetype i = 0; i < model.subgraphs.size(); ++i) {
        const QString &id = model.subgraphs[i].id;
        if (placement.frames[i] != QRectF() && !model.hasNode(id) && !ends.contains(id)) {
            ends.insert(id, placement.frames[i].center());
            endSizes.insert(id, placement.frames[i].size());
        }
    }
    out.edges = _routeEdges(model.edges, ends, endSizes, horizontal, placement.backEdges, placement.layerIndex,
                            &placement.clusterOf, &placement.itemBoxes);
    // An edge inside a subgraph that runs across the chart's direction is routed across it.
    const auto across = [&](const FlowEdge &edge) {
        const int cluster = placement.clusterOf.value(edge.from, -1);
        return cluster > 0 && cluster == placement.clusterOf.value(edge.to, -1) &&
               placement.horizontal.value(cluster, horizontal) != horizontal;
    };
    if (std::any_of(model.edges.cbegin(), model.edges.cend(), across)) {
        const QList<LayoutEdge> turned = _routeEdges(model.edges, ends, endSizes, !horizontal, placement.backEdges,
                                                     placement.layerIndex, &placement.clusterOf, &placement.itemBoxes);
        for (qsizetype i = 0; i < model.edges.size(); ++i)
            if (across(model.edges[i]))
                out.edges[i] = turned[i];
    }

    // A label of several lines hangs from its anchor and would reach over the head below: it is
    // centred on the anchor instead, and on a straight edge on the middle of the gap widened for it.
    for (LayoutEdge &edge : out.edges) {
        if (!edge.label || !edge.labelPosition || edge.points.size() < 2 || !edge.label->contains(u'\n'))
            continue;
        const double lift = _labelChip(*edge.label, QPointF(), theme).height() / 2 - DiagramLabelChip::raise;
        if (edge.points.size() == 2) {
            const QPointF middle = (edge.points[0] + edge.points[1]) / 2;
            const bool across = std::abs(edge.points[0].y() - edge.points[1].y()) < straightTolerance;
            edge.labelPosition = across ? QPointF(middle.x(), edge.labelPosition->y()) : middle - QPointF(0, lift);
        } else if (!horizontal) {
            *edge.labelPosition -= QPointF(0, lift);
        }
    }
    _placeTitles(placement.frames, model.subgraphs, positions, sizes, theme);
    _routeAroundBoxes(out.edges, positions, sizes, placement.frames, model.subgraphs, theme);

    out.nodes.reserve(positions.order.size());
    for (const QString &id : std::as_const(positions.order)) {
        const FlowNode *node = model.node(id);
        const QPointF c = positions.at(id);
        const QSizeF size = sizes.value(id);
        out.nodes.append({id, node->label, node->shape, c.x(), c.y(), size.width(), size.height(),
                          _wrappedLines.value(id), node->style});
    }
    _placeLabels(out.edges, out.nodes, placement.frames, model.subgraphs, theme);

    constexpr double inf = std::numeric_limits<double>::infinity();
    double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
    auto widen = [&](const QRectF &r) {
        minX = std::min(minX, r.left());
        minY = std::min(minY, r.top());
        maxX = std::max(maxX, r.right());
        maxY = std::max(maxY, r.bottom());
    };
    for (const LayoutNode &node : std::as_const(out.nodes))
        widen(node.rect());
    for (const LayoutEdge &edge : std::as_const(out.edges)) {
        for (const QPointF &p : edge.points)
            widen(QRectF(p, p));
        if (edge.label && edge.labelPosition)
            widen(_labelChip(*edge.label, *edge.labelPosition, theme));
    }
    for (const QRectF &frame : std::as_const(placement.frames))
        if (frame != QRectF())
            widen(frame);

    const double dx = margin - minX, dy = margin - minY;
    const QPointF shift(dx, dy);
    if (std::abs(dx) > 0.5 || std::abs(dy) > 0.5) {
        shiftLayoutBoxes(out.nodes, shift);
        shiftLayoutEdges(out.edges, shift);
        for (QRectF &frame : placement.frames)
            if (frame != QRectF())
                frame.translate(shift);
        maxX += dx;
        maxY += dy;
    }
    for (qsizetype i = 0; i < model.subgraphs.size(); ++i)
        out.subgraphs.append({model.subgraphs[i].title, placement.frames[i], _titleLefts.value(i, titleInsetX)});
    _chipSizes.clear();
    _titleLefts.clear();
    _wrappedLines.clear();
    out.width = maxX + margin;
    out.height = maxY + margin;
    return out;
}
