/*
 * Turns a class diagram model into placed boxes, routed lines, labels, namespace frames and notes.
 * Classes are measured, put into layers by their relations, ordered within the layers and given
 * centres; relations are then routed between them. All this happens as if the diagram ran
 * downwards, and the result is then turned to the model's flow. Lines are mended, then labels,
 * frames and notes are added in that order, since each needs the ones before it settled, and at
 * last everything is shifted inside the margin. The steps pass their results on in tables keyed by
 * class id.
 */
#include "diagrams/class_diagram/class_layout.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_label_placer.h"
#include "core/diagram_layout_parts.h"
#include "core/diagram_lanes.h"
#include "core/diagram_layering.h"
#include "core/diagram_orthogonal_router.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using Box = DiagramBox;

// Open rectangles intersect: touching edges do not count.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

} // namespace

ClassDiagramLayout::ClassDiagramLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

QString ClassDiagramLayout::_headerText(const ClassEntity &entity)
{
    // A class "List" with the generic "T" reads "List<T>". The width is measured on this joined
    // text.
    return entity.generic ? entity.label + QLatin1Char('<') + *entity.generic + QLatin1Char('>') : entity.label;
}

QString ClassDiagramLayout::_memberText(const ClassMember &member, ClassEntityKind kind)
{
    return classMemberText(member, true, kind != ClassEntityKind::enumeration);
}

ClassDiagramLayout::Compartments ClassDiagramLayout::_measureSingleCompartments(const ClassEntity &entity)
{
    // Heights follow from row counts alone, with no text measured: three fields take the padding
    // plus three rows, and an empty compartment still keeps its padding. Because of this, layout
    // can call it again for a class and get parts that add up to the height found in
    // _measureNodes.
    qsizetype fields = 0, methods = 0;
    for (const ClassMember &m : entity.members)
        (m.isMethod ? methods : fields) += 1;
    return {classStereotypeText(entity.kind, entity.stereotype).isEmpty() ? headerHeight : stereotypeHeaderHeight,
            compartmentPadding + memberRowHeight * double(fields),
            compartmentPadding + memberRowHeight * double(methods)};
}

ClassDiagramLayout::Sizes ClassDiagramLayout::_measureNodes(const ClassDiagramModel &model,
                                                            const QelMermaidTheme &theme) const
{
    // Each kind of row is measured in its own style, since weight and slant change how wide a text
    // runs.
    const DiagramTextStyle headerStyle = theme.nodeTextStyle.withWeight(int(headerWeight));
    DiagramTextStyle stereotypeStyle = theme.labelTextStyle;
    stereotypeStyle.italic = true;
    Sizes sizes;
    sizes.reserve(model.classes().size());
    for (const ClassEntity &entity : model.classes()) {
        // The width starts at minWidth and can only grow, taking the widest of header, stereotype
        // and member rows. Each row is measured unbounded, so none of them wraps.
        double width = std::max(
            minWidth,
            _measurer.measure(_headerText(entity), headerStyle, DiagramTextMeasurer::unbounded, 1).width() + textPadding);
        if (const QString kind = classStereotypeText(entity.kind, entity.stereotype); !kind.isEmpty())
            width = std::max(width, _measurer.measure(kind, stereotypeStyle, DiagramTextMeasurer::unbounded, 1).width() +
                                        textPadding);
        for (const ClassMember &m : entity.members)
            width = std::max(
                width,
                _measurer.measure(_memberText(m, entity.kind), theme.labelTextStyle, DiagramTextMeasurer::unbounded, 1)
                        .width() +
                    textPadding);
        sizes.insert(entity.id, QSizeF(width, _measureSingleCompartments(entity).total()));
    }
    return sizes;
}

ClassDiagramLayout::Layers ClassDiagramLayout::_assignLayers(const ClassDiagramModel &model)
{
    const QList<ClassEntity> &classes = model.classes();
    const size_t n = size_t(classes.size());
    // Relations name classes by id, while the search below works on positions in the class list. A
    // relation with an end that is not in the list is left out and has no effect on the layers.
    QHash<QString, int> index;
    index.reserve(classes.size());
    for (qsizetype i = 0; i < classes.size(); ++i)
        index.insert(classes[i].id, int(i));
    std::vector<std::vector<int>> targets(n);
    for (const ClassRelation &r : model.relations) {
        const auto from = index.constFind(r.from), to = index.constFind(r.to);
        if (from != index.constEnd() && to != index.constEnd())
            targets[size_t(*from)].push_back(*to);
    }

    // The memoised depth search: a class's depth is one more than its deepest target's; a class
    // met again on the current path (a cycle) counts as 0. Visited marks are never cleared.
    std::vector<int> depth(n, -1);
    std::vector<bool> visited(n, false);
    std::vector<int> finished;
    finished.reserve(n);
    // One class on the current path: the next target to look at and the deepest target depth seen
    // so far. best starts at -1, so a class without targets ends at depth 0.
    struct Frame {
        int node;
        size_t next;
        int best;
    };
    // The path is kept in a vector instead of in recursive calls, so a long chain of classes
    // cannot exhaust the call stack.
    std::vector<Frame> stack;
    for (size_t root = 0; root < n; ++root) {
        if (depth[root] >= 0 || visited[root])
            continue;
        visited[root] = true;
        stack.push_back({int(root), 0, -1});
        while (!stack.empty()) {
            Frame &f = stack.back();
            const std::vector<int> &next = targets[size_t(f.node)];
            if (f.next == next.size()) {
                // A finished class hands its depth to the class below it on the stack, the one
                // that led to it. For A to B to C, C gets 0, B gets 1 and A gets 2.
                const int d = f.best + 1;
                depth[size_t(f.node)] = d;
                // Classes finish after the targets they led to. This order is kept because it is
                // also the first order of the classes within each layer.
                finished.push_back(f.node);
                stack.pop_back();
                if (!stack.empty())
                    stack.back().best = std::max(stack.back().best, d);
                continue;
            }
            // The index moves on before anything is pushed: push_back can move the stack's
            // storage, after which f must not be touched.
            const int t = next[f.next++];
            if (depth[size_t(t)] >= 0) {
                f.best = std::max(f.best, depth[size_t(t)]);
            } else if (visited[size_t(t)]) {
                // Such a target is still on the path and has no depth yet. With A to B and B to A,
                // B meets A, counts it as 0 and ends at depth 1, and A ends at 2.
                f.best = std::max(f.best, 0);
            } else {
                visited[size_t(t)] = true;
                stack.push_back({t, 0, -1});
            }
        }
    }

    int deepest = 0;
    for (int d : depth)
        deepest = std::max(deepest, d);
    // Depth is turned upside down: the deepest class goes to layer 0 and classes of depth 0 go to
    // the bottom. The source of a relation so lies above its target, except where the relation
    // closes a cycle.
    std::vector<int> layerOf(n);
    for (size_t v = 0; v < n; ++v)
        layerOf[v] = deepest - depth[v];
    // A class stands right under the lowest class it is related from, not down in the bottom
    // layer because nothing leads away from it: a subclass of a shallow branch stays by its
    // parent. Going down the layers, each class's sources are placed before it.
    std::vector<std::vector<int>> sources(n);
    // Only relations that lead down count as sources. One that closes a cycle leads up or to the
    // class itself, and would otherwise take part in placing a class above it.
    for (size_t v = 0; v < n; ++v)
        for (const int t : targets[v])
            if (layerOf[v] < layerOf[size_t(t)])
                sources[size_t(t)].push_back(int(v));
    std::vector<int> byLayer(n);
    std::iota(byLayer.begin(), byLayer.end(), 0);
    // The order is fixed from the first layers, before the loop below changes them. Each source
    // had a smaller layer than its target, so it has its final layer when the target is reached.
    std::stable_sort(byLayer.begin(), byLayer.end(),
                     [&](int a, int b) { return layerOf[size_t(a)] < layerOf[size_t(b)]; });
    for (const int v : byLayer) {
        int below = -1;
        for (const int u : sources[size_t(v)])
            below = std::max(below, layerOf[size_t(u)] + 1);
        // Classes only ever move up, and one without sources keeps its layer because below stays
        // at -1. With A to B, B to C and A to D, D starts in layer 2 beside C and moves to layer
        // 1, right under A.
        if (below >= 0 && below < layerOf[size_t(v)])
            layerOf[size_t(v)] = below;
    }
    Layers layers(deepest + 1);
    for (int v : finished)
        layers[layerOf[size_t(v)]].append(classes[v].id);
    // Layers left empty above the bottom one would read as layers a relation skips.
    for (qsizetype k = layers.size() - 2; k >= 0; --k)
        if (layers[k].isEmpty())
            layers.removeAt(k);
    // The bottom layer stays even when it is empty, so later steps must cope with that. A lone
    // class related to itself gets depth 1: it stands in layer 0 above an empty layer 1.
    return layers;
}

void ClassDiagramLayout::_orderNodes(Layers &layers, const ClassDiagramModel &model)
{
    if (layers.size() < 2)
        return;
    // Sets: a pair related twice counts once.
    QHash<QString, QSet<QString>> sets;
    // Each relation is entered both ways, so a layer finds its neighbours in the layer above
    // whichever way the relation points.
    for (const ClassRelation &r : model.relations) {
        sets[r.from].insert(r.to);
        sets[r.to].insert(r.from);
    }
    QHash<QString, QStringList> neighbours;
    for (auto it = sets.cbegin(); it != sets.cend(); ++it)
        neighbours.insert(it.key(), it->values());
    // Each sweep goes downwards and sorts a layer by the one above it, so the top layer keeps its
    // order and steers the others.
    for (int sweep = 0; sweep < 4; ++sweep)
        for (qsizetype k = 1; k < layers.size(); ++k)
            diagramSortLayerByBarycentre(layers[k], layers[k - 1], neighbours);
    // The classes of a namespace side by side in each layer, so that one frame can hold them.
    if (model.namespaces.isEmpty())
        return;
    // A class listed in several namespaces belongs to the last of them, since insert replaces the
    // earlier entry. _assignColumns builds its table by the same rule, and the two must agree for
    // a row to match its columns.
    QHash<QString, qsizetype> namespaceOf;
    for (qsizetype n = 0; n < model.namespaces.size(); ++n)
        for (const QString &id : model.namespaces[n].ids)
            namespaceOf.insert(id, n);
    for (QStringList &layer : layers)
        std::stable_sort(layer.begin(), layer.end(), [&](const QString &a, const QString &b) {
            // Classes without a namespace get an index past the last one and go to the end. The
            // stable sort keeps the order found above within each group.
            return namespaceOf.value(a, model.namespaces.size()) < namespaceOf.value(b, model.namespaces.size());
        });
}

QList<LayoutClassNamespace> ClassDiagramLayout::_frameNamespaces(const ClassDiagramModel &model,
                                                                 const QList<LayoutClassNode> &nodes)
{
    QHash<QString, qsizetype> nodeIndex;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        nodeIndex.insert(nodes[i].id, i);
    QList<LayoutClassNamespace> out;
    for (const ClassNamespace &space : model.namespaces) {
        // The frame starts from a null rectangle, so the first class found sets it instead of
        // being united with a box at the origin.
        QRectF around;
        QSet<qsizetype> members;
        for (const QString &id : space.ids) {
            if (const auto it = nodeIndex.constFind(id); it != nodeIndex.constEnd()) {
                around = around.isNull() ? nodes[*it].rect() : around.united(nodes[*it].rect());
                members.insert(*it);
            }
        }
        if (members.isEmpty())
            continue;
        // The extra band is added at the top only, above the padding.
        const QRectF frame =
            around.adjusted(-namespacePadding, -namespacePadding - namespaceBand, namespacePadding, namespacePadding);
        // A frame that would take in another class, or cross another frame, says something false: none.
        bool clear = true;
        for (qsizetype i = 0; i < nodes.size() && clear; ++i)
            clear = members.contains(i) || !overlaps(frame, nodes[i].rect());
        // Only frames already accepted are compared, so of two that cross, the namespace that
        // comes first in the model keeps its frame.
        for (qsizetype k = 0; k < out.size() && clear; ++k)
            clear = !overlaps(frame, out[k].rect);
        if (clear)
            out.append({space.name, frame});
    }
    return out;
}

ClassDiagramLayout::Positions ClassDiagramLayout::_assignPositions(const Layers &layers, const Sizes &sizes,
                                                                   double gapOfLayers)
{
    return diagramCentredLayers(layers, sizes, nodeGap, gapOfLayers);
}

ClassDiagramLayout::Positions ClassDiagramLayout::_assignColumns(const Layers &layers, const Sizes &sizes,
                                                                 double gapOfLayers, const ClassDiagramModel &model)
{
    // One column for each namespace and a last one for the classes that have none.
    const qsizetype columns = model.namespaces.size() + 1;
    QHash<QString, qsizetype> columnOf;
    for (qsizetype n = 0; n < model.namespaces.size(); ++n)
        for (const QString &id : model.namespaces[n].ids)
            columnOf.insert(id, n);
    // The width of each column's row in each layer, and of each column at its widest.
    std::vector<std::vector<double>> rowWidth(size_t(layers.size()), std::vector<double>(size_t(columns), -nodeGap));
    std::vector<double> columnWidth(size_t(columns), 0);
    for (qsizetype k = 0; k < layers.size(); ++k)
        for (const QString &id : layers[k]) {
            double &row = rowWidth[size_t(k)][size_t(columnOf.value(id, columns - 1))];
            // Rows start at minus one gap, so the gap added with each class leaves gaps only
            // between them: widths 100 and 60 come to 160 plus one nodeGap.
            row += sizes.value(id).width() + nodeGap;
            columnWidth[size_t(columnOf.value(id, columns - 1))] =
                std::max(columnWidth[size_t(columnOf.value(id, columns - 1))], row);
        }
    // Frames stand a padding outside their classes; a node gap stays between two frames.
    const double columnGap = nodeGap + 2 * namespacePadding;
    std::vector<double> columnLeft(size_t(columns), 0);
    // Starting at minus one gap puts the first used column at 0. Columns of 200 and 100 start at 0
    // and 200 + columnGap, and total ends at 300 + columnGap. Columns without classes take no
    // width and no gap.
    double total = -columnGap;
    for (qsizetype c = 0; c < columns; ++c) {
        if (columnWidth[size_t(c)] <= 0)
            continue;
        columnLeft[size_t(c)] = total + columnGap;
        total += columnGap + columnWidth[size_t(c)];
    }
    Positions centres;
    double top = 0;
    for (qsizetype k = 0; k < layers.size(); ++k) {
        if (layers[k].isEmpty())
            continue;
        double height = 0;
        for (const QString &id : layers[k])
            height = std::max(height, sizes.value(id).height());
        std::vector<double> left(static_cast<size_t>(columns));
        // Each row is centred within its column, and taking off total / 2 centres all the columns
        // on x = 0. left then serves as a running edge that moves right as classes are placed.
        for (qsizetype c = 0; c < columns; ++c)
            left[size_t(c)] =
                columnLeft[size_t(c)] + (columnWidth[size_t(c)] - rowWidth[size_t(k)][size_t(c)]) / 2 - total / 2;
        for (const QString &id : layers[k]) {
            const QSizeF s = sizes.value(id);
            double &at = left[size_t(columnOf.value(id, columns - 1))];
            // Classes of unequal height in a layer share a centre line, and the tallest one sets
            // how far down the next layer starts.
            centres.insert(id, QPointF(at + s.width() / 2, top + height / 2));
            at += s.width() + nodeGap;
        }
        top += height + gapOfLayers;
    }
    return centres;
}

double ClassDiagramLayout::_sidewaysLayerGap(const ClassDiagramModel &model, const QelMermaidTheme &theme) const
{
    const auto width = [&](const std::optional<QString> &text) {
        return text ? _measurer.measure(*text, theme.labelTextStyle, DiagramTextMeasurer::unbounded, 1).width() : 0.0;
    };
    double widest = 0;
    // With a sideways flow the layers stand side by side, so a label and its cardinalities lie
    // along the gap between them. Twice the wider cardinality is reserved, as if both ends had it,
    // which leaves the same room on either side of the label.
    for (const ClassRelation &r : model.relations)
        widest = std::max(widest, width(r.label) + 2 * std::max(width(r.fromCardinality), width(r.toCardinality)));
    return std::max(layerGap, widest + 2 * bypassClearance);
}

QList<LayoutClassEdge> ClassDiagramLayout::_routeEdges(const ClassDiagramModel &model, const Layers &layers,
                                                       const Positions &positions, const Sizes &sizes)
{
    QHash<QString, int> layerOf;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The infinities let the first class of a layer set its bounds. An empty layer keeps them, so
    // its right edge of minus infinity never pushes a bypass outwards.
    std::vector<double> layerRight(size_t(layers.size()), -inf), layerTop(size_t(layers.size()), inf),
        layerBottom(size_t(layers.size()), -inf);
    for (qsizetype k = 0; k < layers.size(); ++k) {
        for (const QString &id : layers[k]) {
            layerOf.insert(id, int(k));
            const QPointF c = positions.value(id);
            const QSizeF s = sizes.value(id);
            layerRight[size_t(k)] = std::max(layerRight[size_t(k)], c.x() + s.width() / 2);
            layerTop[size_t(k)] = std::min(layerTop[size_t(k)], c.y() - s.height() / 2);
            layerBottom[size_t(k)] = std::max(layerBottom[size_t(k)], c.y() + s.height() / 2);
        }
    }
    auto boxOf = [&](const QString &id) { return Box::of(positions.value(id), sizes.value(id)); };
    auto bypasses = [&](const ClassRelation &r) {
        return r.from != r.to && positions.contains(r.from) && positions.contains(r.to) &&
               std::abs(layerOf.value(r.from) - layerOf.value(r.to)) > 1;
    };
    // Bypasses meeting the same box take their own places along its right side, centred on it,
    // so that neither their lines nor their markers lie over each other.
    QHash<QString, int> meeting, met;
    for (const ClassRelation &r : model.relations)
        if (bypasses(r)) {
            ++meeting[r.from];
            ++meeting[r.to];
        }
    auto sideY = [&](const QString &id) {
        const Box b = boxOf(id);
        // Each call takes the next place, so it must be made exactly once for each end that was
        // counted in meeting. With three bypasses on a box 80 high the step is at most 80 / 4 =
        // 20, which puts them at -20, 0 and 20 from the centre, inside the side.
        const int n = meeting.value(id), i = met[id]++;
        const double step = std::min(double(bypassSpread), b.h / (n + 1));
        return b.cy + (i - (n - 1) / 2.0) * step;
    };

    // Relations meeting the top or bottom of a box share its centre, one tree of like lines, unless
    // they differ there (in kind or marker) or name a cardinality at that end: then each takes its
    // own place along the side, in the order of their other ends, so that no marker or
    // cardinality lies over another.
    struct End {
        qsizetype relation;
        bool atFrom;
        double otherX;
    };
    QHash<QString, QList<End>> ends; // by box and side
    for (qsizetype i = 0; i < model.relations.size(); ++i) {
        const ClassRelation &r = model.relations[i];
        if (r.from == r.to || !positions.contains(r.from) || !positions.contains(r.to) || bypasses(r))
            continue;
        // The side is chosen by comparing centres, just as the routing loop below does. If the two
        // tests differed, a place worked out for one side would be used on the other.
        const bool down = positions.value(r.from).y() < positions.value(r.to).y();
        // The key is the id with one character for the side, 'v' for the bottom and '^' for the
        // top; chopped(1) gets the id back below.
        ends[r.from + (down ? u'v' : u'^')].append({i, true, positions.value(r.to).x()});
        ends[r.to + (down ? u'^' : u'v')].append({i, false, positions.value(r.from).x()});
    }
    QHash<std::pair<qsizetype, bool>, double> endX;
    for (auto it = ends.begin(); it != ends.end(); ++it) {
        QList<End> &group = *it;
        auto differs = [&](const End &e) {
            const ClassRelation &r = model.relations[e.relation], &first = model.relations[group.first().relation];
            const bool marked = r.bothEnds || r.markerAtFrom == e.atFrom;
            const bool firstMarked = first.bothEnds || first.markerAtFrom == group.first().atFrom;
            return (e.atFrom ? r.fromCardinality : r.toCardinality) || r.type != first.type || marked != firstMarked;
        };
        // A group that shares one point gets no entries in endX, and the lookup in the routing
        // loop then falls back to the box's centre.
        if (group.size() < 2 || std::none_of(group.cbegin(), group.cend(), differs))
            continue;
        // Sorting by where the other ends lie keeps the lines of one side from crossing each other
        // right at the box.
        std::stable_sort(group.begin(), group.end(), [](const End &a, const End &b) { return a.otherX < b.otherX; });
        const QString id = it.key().chopped(1);
        const Box b = boxOf(id);
        // The places stay 8 clear of each corner: five ends on a box 100 wide are at most (100 -
        // 16) / 4 = 21 apart, so they span 84, from 8 to 92. The test for fewer than two ends
        // above also keeps this from dividing by zero.
        const double step = std::min(double(endSpread), (b.w - 16) / (group.size() - 1));
        for (qsizetype k = 0; k < group.size(); ++k)
            endX.insert({group[k].relation, group[k].atFrom}, b.cx + (k - (group.size() - 1) / 2.0) * step);
    }

    DiagramLanes lanes;
    QList<LayoutClassEdge> out;
    out.reserve(model.relations.size());
    for (qsizetype i = 0; i < model.relations.size(); ++i) {
        const ClassRelation &r = model.relations[i];
        // Relations with an unplaced end give no edge, so positions in out can differ from those
        // in model.relations. endX is therefore keyed by the index in the model.
        if (!positions.contains(r.from) || !positions.contains(r.to))
            continue;
        LayoutClassEdge edge{r.from,          r.to,           r.type, r.label,      r.fromCardinality,
                             r.toCardinality, r.markerAtFrom, {},     std::nullopt, r.bothEnds};
        const Box s = boxOf(r.from), t = boxOf(r.to);
        const int ls = layerOf.value(r.from), lt = layerOf.value(r.to);
        QPointF label;
        if (r.from == r.to) {
            // A loop on the right side, out of its upper half and back into its lower half.
            const double x = s.right() + bypassClearance, q = s.h / 4;
            // A quarter of the height on either side of the centre: a box 80 high has its loop
            // leave 20 above the centre and return 20 below it.
            edge.points = {{s.right(), s.cy - q}, {x, s.cy - q}, {x, s.cy + q}, {s.right(), s.cy + q}};
            label = QPointF(x + bypassLabelOffset, s.cy);
        } else if (bypasses(r)) {
            // The run down must clear both end boxes and every layer strictly between them. The
            // minimum and maximum of the layers make this work for relations that lead upwards
            // too.
            double right = std::max(s.right(), t.right());
            for (int k = std::min(ls, lt) + 1; k < std::max(ls, lt); ++k)
                right = std::max(right, layerRight[size_t(k)]);
            const double sy = sideY(r.from), ty = sideY(r.to);
            // The line runs at the x that take returns, which need not be the one asked for, so
            // the label is placed from that x as well.
            const double x = lanes.take(right + bypassClearance, sy, ty);
            edge.points = {{s.right(), sy}, {x, sy}, {x, ty}, {t.right(), ty}};
            label = QPointF(x + bypassLabelOffset, (sy + ty) / 2);
        } else {
            const bool down = s.cy < t.cy;
            const double sx = endX.value({i, true}, s.cx), tx = endX.value({i, false}, t.cx);
            const QPointF start(sx, down ? s.bottom() : s.top());
            const QPointF end(tx, down ? t.top() : t.bottom());
            // The elbow runs in the free gap between the two layers, whatever the boxes' heights.
            const int upper = std::min(ls, lt);
            // Between neighbouring layers this is the middle of the gap: if the upper layer's
            // lowest edge is at 100 and the lower layer's highest at 150, the elbow runs at 125.
            // The index upper + 1 is valid because relations that span more layers were routed as
            // bypasses.
            const double m =
                ls == lt ? (start.y() + end.y()) / 2 : (layerBottom[size_t(upper)] + layerTop[size_t(upper + 1)]) / 2;
            // Ends that are almost in line are joined directly, as an elbow would show only as a
            // tiny kink.
            if (std::abs(sx - tx) > elbowTolerance) {
                edge.points = {start, {sx, m}, {tx, m}, end};
                // On the run across, clear of the markers at both ends.
                label = QPointF((sx + tx) / 2, m);
            } else {
                edge.points = {start, end};
                label = QPointF((sx + tx) / 2, m);
            }
        }
        // The position is set only along with a label, and the later label steps test for both.
        if (r.label)
            edge.labelPosition = label;
        out.append(edge);
    }
    return out;
}

QList<LayoutClassNote> ClassDiagramLayout::_layoutNotes(const QList<ClassNote> &notes,
                                                        const QList<LayoutClassNode> &nodes, const QRectF &extent,
                                                        const QelMermaidTheme &theme) const
{
    QHash<QString, qsizetype> nodeIndex;
    for (qsizetype i = 0; i < nodes.size(); ++i)
        nodeIndex.insert(nodes[i].id, i);
    auto collides = [&](const QRectF &rect, qsizetype own) {
        // The note's own class is left out of the test, and every other class is grown by
        // noteClearance, so that a note counts as colliding before it touches one.
        for (qsizetype i = 0; i < nodes.size(); ++i)
            if (i != own &&
                overlaps(rect, nodes[i].rect().adjusted(-noteClearance, -noteClearance, noteClearance, noteClearance)))
                return true;
        return false;
    };

    QList<LayoutClassNote> out;
    double freeY = extent.top();
    for (const ClassNote &note : notes) {
        const double oneLine =
            _measurer.measure(note.text, theme.labelTextStyle, DiagramTextMeasurer::unbounded, 1).width();
        const double width = std::max(noteMinWidth, oneLine + notePadding);
        // The height is measured at the text width left after the padding, so a line that needs
        // more than that wraps and makes the note taller, up to noteMaxLines lines.
        const double height =
            _measurer.measure(note.text, theme.labelTextStyle, width - notePadding, noteMaxLines).height() + notePadding;
        const auto it = note.forClass ? nodeIndex.constFind(*note.forClass) : nodeIndex.constEnd();
        // A note whose class was not placed is treated like one that names no class.
        if (it == nodeIndex.constEnd()) {
            // Free notes stand in a column left of everything else, so they cover nothing.
            out.append({note.text, extent.left() - noteSideGap - width, freeY, width, height});
            freeY += height + freeNoteGap;
            continue;
        }
        const LayoutClassNode &n = nodes[*it];
        const QRectF right(n.x + n.width / 2 + noteSideGap, n.y - height / 2, width, height);
        const QRectF below(n.x - width / 2, n.y + n.height / 2 + noteBelowGap, width, height);
        const QRectF left(n.x - n.width / 2 - noteSideGap - width, n.y - height / 2, width, height);
        // Right of the class is tried first, then below it; left is the last resort and is taken
        // without a test. The notes at the sides are centred on the class's middle, the one below
        // on its width.
        const QRectF &place = !collides(right, *it) ? right : !collides(below, *it) ? below : left;
        out.append({note.text, place.x(), place.y(), width, height});
    }
    return out;
}

ClassDiagramLayoutModel ClassDiagramLayout::layout(const ClassDiagramModel &model, const DiagramConstraints &,
                                                   const QelMermaidTheme &theme)
{
    ClassDiagramLayoutModel out;
    // An empty model stops here, because the steps below count on at least one class.
    if (model.classes().isEmpty())
        return out;
    const Sizes sizes = _measureNodes(model, theme);
    Layers layers = _assignLayers(model);
    _orderNodes(layers, model);
    // Placed and routed downwards, with sizes as the flow turns them, then turned its way.
    const DiagramFlowTurn flow{model.flow};
    const Sizes placed = flow.placed(sizes);
    // A downward flow keeps the plain layerGap, since its labels run across the gap rather than
    // along it.
    const double gapOfLayers = flow.sideways() ? _sidewaysLayerGap(model, theme) : layerGap;
    Positions positions = model.namespaces.isEmpty() ? _assignPositions(layers, placed, gapOfLayers)
                                                     : _assignColumns(layers, placed, gapOfLayers, model);
    out.edges = _routeEdges(model, layers, positions, placed);
    // From here on positions and lines are in the final direction, so the boxes below take the
    // unturned sizes and no longer placed.
    flow.turn(positions, out.edges);

    for (const QStringList &layer : std::as_const(layers)) {
        for (const QString &id : layer) {
            // The ids in the layers were taken from model.classes(), which is why the result is
            // used without a test.
            const ClassEntity &e = *model.entity(id);
            const QPointF c = positions.value(id);
            const QSizeF s = sizes.value(id);
            const Compartments parts = _measureSingleCompartments(e);
            out.nodes.append({{c.x(), c.y(), s.width(), s.height()},
                              e.id,
                              e.label,
                              e.kind,
                              e.generic,
                              e.stereotype,
                              e.fields(),
                              e.methods(),
                              parts.header,
                              parts.fields,
                              parts.methods});
        }
    }
    // This needs the boxes in their final direction and has to come before the labels, which are
    // placed along the points it leaves.
    DiagramOrthogonalRouter::mendAround(out.edges, out.nodes, [](const LayoutClassNode &n) { return n.id; });
    // Label chips clear of the classes and of each other, along their lines.
    QList<QRectF> boxes;
    for (const LayoutClassNode &n : std::as_const(out.nodes))
        boxes.append(n.rect());
    DiagramLabelPlacer placer(boxes);
    // The chip is laid out at the routed position only to learn its size; the placer then settles
    // where it goes.
    for (LayoutClassEdge &e : out.edges)
        if (e.label && e.labelPosition)
            e.labelPosition = placer.place(
                *e.labelPosition,
                DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, _measurer).rect.size(),
                e.points);

    DiagramExtent extent;
    for (const LayoutClassNode &n : std::as_const(out.nodes))
        extent.add(n.rect());
    for (const LayoutClassEdge &e : std::as_const(out.edges))
        for (const QPointF &p : e.points)
            extent.add(p.x(), p.y());
    // A label beside a line that runs along the drawing's edge stays inside the drawing, a small
    // margin from its edge rather than the whole one.
    for (const LayoutClassEdge &e : std::as_const(out.edges)) {
        if (!e.label || !e.labelPosition)
            continue;
        const QRectF chip = DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, _measurer).rect;
        // With a margin of 20 and a label margin of 4, inset is 16: a chip that ends at x = 300
        // counts as reaching 284, and the width becomes 304, just 4 beyond the chip.
        const double inset = margin - labelMargin;
        extent.minX = std::min(extent.minX, chip.left() + inset);
        extent.minY = std::min(extent.minY, chip.top() + inset);
        extent.maxX = std::max(extent.maxX, chip.right() - inset);
        extent.maxY = std::max(extent.maxY, chip.bottom() - inset);
    }
    // Frames join the extent before the notes are laid out, because free notes are set to the left
    // of the extent and would otherwise land on a frame.
    out.namespaces = _frameNamespaces(model, out.nodes);
    for (const LayoutClassNamespace &space : std::as_const(out.namespaces))
        extent.add(space.rect);
    // Notes are placed before the shift, so that the drawing holds every one of them.
    out.notes = _layoutNotes(model.notes, out.nodes, extent.rect(), theme);
    for (const LayoutClassNote &note : std::as_const(out.notes))
        extent.add(note.rect());

    // Boxes, lines, notes and frames all move by the same offset, or the lines would part from
    // their boxes. Anything new with coordinates has to be shifted here as well.
    if (const auto shift = extent.shiftToMargin(margin)) {
        shiftLayoutBoxes(out.nodes, *shift);
        shiftLayoutEdges(out.edges, *shift);
        shiftLayoutBoxes(out.notes, *shift);
        for (LayoutClassNamespace &space : out.namespaces)
            space.rect.translate(*shift);
    }
    // The size counts from 0 and not from extent.minX, so it relies on the shift above having
    // brought the drawing to the margin.
    out.width = extent.maxX + margin;
    out.height = extent.maxY + margin;
    return out;
}
