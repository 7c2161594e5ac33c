/*
 * Places the entities of an ER diagram in rows and routes the relationships between them. Entities
 * are measured, put into layers by how long a chain of relationships runs on from them, ordered
 * within the layers and given centres; straight lines and loops are then drawn between the boxes.
 * All this is done as if the diagram ran downwards, and then turned to the wanted direction. Only
 * after the turn are lines mended around the boxes, shared line ends pulled apart and labels moved
 * to free places, since those steps need the final geometry. At last everything is shifted to
 * start at the margin.
 */
#include "diagrams/er/er_diagram_layout.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_label_placer.h"
#include "core/diagram_layering.h"
#include "core/diagram_layout_parts.h"
#include "core/diagram_orthogonal_router.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

ErDiagramLayout::ErDiagramLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

// Joins type, name, constraints and quoted comment with single spaces, leaving out absent parts:
// an attribute with neither constraints nor comment reads "int id". _measureEntities sizes the box
// by this text.
QString ErDiagramLayout::_attributeDisplayText(const ErAttribute &attribute)
{
    QString text = attribute.type + QLatin1Char(' ') + attribute.name;
    if (!attribute.constraints.isEmpty())
        text += QLatin1Char(' ') + constraintNames(attribute.constraints);
    if (attribute.comment)
        text += QStringLiteral(" \"") + *attribute.comment + QLatin1Char('"');
    return text;
}

double ErDiagramLayout::_bodyHeight(const ErEntity &entity)
{
    // Used both for measuring and for the finished entity, so that header and body add up to the
    // box. Three attributes give 3 * attributeRow + bodyPadding.
    return entity.attributes.isEmpty() ? bodyPadding : attributeRow * double(entity.attributes.size()) + bodyPadding;
}

ErDiagramLayout::Sizes ErDiagramLayout::_measureEntities(const ErEntityMap &entities, const QelMermaidTheme &theme) const
{
    const DiagramTextStyle titleStyle = theme.nodeTextStyle.withWeight(titleWeight);
    Sizes sizes;
    sizes.reserve(entities.size());
    for (const ErEntity &entity : entities.values()) {
        // The width starts from the title or the minimum, whichever is larger, and then grows with
        // the widest attribute. Measuring is unbounded because the box adapts to the text and not
        // the text to the box.
        double width = std::max(
            _measurer.measure(entity.label, titleStyle, DiagramTextMeasurer::unbounded, 1).width() + textRoom, minWidth);
        for (const ErAttribute &attribute : entity.attributes)
            width = std::max(width, _measurer
                                            .measure(_attributeDisplayText(attribute), theme.labelTextStyle,
                                                     DiagramTextMeasurer::unbounded, 1)
                                            .width() +
                                        textRoom);
        // Keyed by name, while the title was measured from the label: the layers and relationships
        // refer to entities by name.
        sizes.insert(entity.name, QSizeF(width, headerHeight + _bodyHeight(entity)));
    }
    return sizes;
}

// Puts each entity one layer above its highest successor. For A to B to C the heights are 2, 1 and
// 0, which after the reversal gives the rows A, B, C from the top.
ErDiagramLayout::Layers ErDiagramLayout::_assignLayers(const ErDiagramModel &model)
{
    const QList<ErEntity> &entities = model.entities.values();
    const qsizetype n = entities.size();
    QHash<QString, int> index;
    index.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        index.insert(entities[i].name, int(i));
    // Successor sets, each in the order its relationships are written.
    std::vector<std::vector<int>> successors(static_cast<size_t>(n));
    for (const ErRelationship &r : model.relationships) {
        const auto from = index.constFind(r.from), to = index.constFind(r.to);
        // A relationship naming an unknown entity has no bearing on the layers.
        if (from == index.constEnd() || to == index.constEnd())
            continue;
        std::vector<int> &next = successors[size_t(*from)];
        // Repeated relationships between two entities add nothing to the height, so one entry is
        // enough.
        if (std::find(next.begin(), next.end(), *to) == next.end())
            next.push_back(*to);
    }

    // The height of a name: 0 without successors, else 1 + the largest height among them, where a
    // successor on the current search path counts 0. The search keeps its own stack, so a long
    // chain cannot exhaust the call stack.
    constexpr int unknown = -1;
    // The value doubles as the visited mark: once it is stored, a height is final and is reused by
    // later searches.
    std::vector<int> height(size_t(n), unknown);
    std::vector<bool> onPath(size_t(n), false);
    std::vector<int> stored; // names in the order their heights were stored
    stored.reserve(size_t(n));
    struct Frame {
        int node;
        size_t next;
        int best;
    };
    std::vector<Frame> stack;
    for (int root = 0; root < int(n); ++root) {
        if (height[size_t(root)] != unknown)
            continue;
        onPath[size_t(root)] = true;
        stack.push_back({root, 0, -1});
        while (!stack.empty()) {
            // This reference is invalid once the stack grows or shrinks. The successor is
            // therefore taken and next advanced before the push, and f is not touched after it.
            Frame &f = stack.back();
            const std::vector<int> &next = successors[size_t(f.node)];
            // All successors are done, so the height is settled and passed up to the entity that
            // led here. best is at least 0 by now if there was any successor.
            if (f.next == next.size()) {
                const int h = next.empty() ? 0 : 1 + f.best;
                height[size_t(f.node)] = h;
                onPath[size_t(f.node)] = false;
                stored.push_back(f.node);
                stack.pop_back();
                if (!stack.empty())
                    stack.back().best = std::max(stack.back().best, h);
                continue;
            }
            const int s = next[f.next++];
            if (height[size_t(s)] != unknown) {
                f.best = std::max(f.best, height[size_t(s)]);
            } else if (onPath[size_t(s)]) {
                // This closes a cycle. With A to B and B to A, a search from A counts A as 0 when
                // it reaches B, so B gets 1 and A gets 2. An entity related only to itself gets 1.
                f.best = std::max(f.best, 0);
            } else {
                onPath[size_t(s)] = true;
                stack.push_back({s, 0, -1});
            }
        }
    }

    int top = 0;
    for (int h : height)
        top = std::max(top, h);
    // Only the layer of height 0 can be empty, namely when each entity has a successor, as in a
    // pure cycle. After the reversal it is the last row, where it moves no entity.
    Layers layers(n > 0 ? top + 1 : 0);
    for (int v : stored)
        layers[height[size_t(v)]].append(entities[v].name);
    // Height 0 belongs at the bottom, so that relationships run downwards where no cycle prevents
    // it.
    std::reverse(layers.begin(), layers.end());
    return layers;
}

// Sorts each layer by the places of its neighbours in the layer above, to bring related entities
// under one another. The first layer is never sorted and keeps the order in which the heights were
// stored.
void ErDiagramLayout::_orderNodes(Layers &layers, const ErDiagramModel &model)
{
    // Undirected neighbour sets; an entity related to itself is its own neighbour.
    QHash<QString, QStringList> neighbours;
    auto link = [&](const QString &a, const QString &b) {
        QStringList &list = neighbours[a];
        if (!list.contains(b))
            list.append(b);
    };
    for (const ErRelationship &r : model.relationships) {
        // Linked both ways because a cycle can make a relationship point upwards; the layer below
        // must still see its neighbour above.
        link(r.from, r.to);
        link(r.to, r.from);
    }
    for (int pass = 0; pass < 4; ++pass)
        for (qsizetype k = 1; k < layers.size(); ++k)
            diagramSortLayerByBarycentre(layers[k], layers[k - 1], neighbours);
}

// Sets each row centred around x = 0, one below the other. With boxes 100 and 60 wide and a gap of
// 40, the row is 200 wide, starts at -100 and has its centres at -50 and 70. Coordinates may be
// negative here; layout() shifts them at the end.
ErDiagramLayout::Centres ErDiagramLayout::_assignPositions(const Layers &layers, const Sizes &sizes,
                                                           const QHash<QString, double> &extraGap, double rowGap)
{
    auto gapAfter = [&](const QString &name) { return gapX + extraGap.value(name); };
    Centres centres;
    double y = 0;
    for (const QStringList &layer : layers) {
        double rowHeight = 0, rowWidth = 0;
        for (qsizetype i = 0; i < layer.size(); ++i) {
            const QSizeF s = sizes.value(layer[i]);
            rowHeight = std::max(rowHeight, s.height());
            // The gap after the last box is not counted, or the row would stand off centre.
            rowWidth += s.width() + (i + 1 < layer.size() ? gapAfter(layer[i]) : 0);
        }
        double x = -rowWidth / 2;
        for (const QString &name : layer) {
            const QSizeF s = sizes.value(name);
            // Lower boxes stand in the middle of their row's height, not at its top.
            centres.insert(name, QPointF(x + s.width() / 2, y + rowHeight / 2));
            x += s.width() + gapAfter(name);
        }
        y += rowHeight + rowGap;
    }
    return centres;
}

// The extra room right of an entity for its loops and their labels, so that the next box in the
// row stays clear of them. Two loops need loopReach + loopStep, plus the widest label with its
// gap. Entities without loops are left out and count as 0 for the caller. labelSizes runs parallel
// to relationships.
QHash<QString, double> ErDiagramLayout::_loopRoom(const QList<ErRelationship> &relationships,
                                                  const QList<QSizeF> &labelSizes)
{
    QHash<QString, int> loops;
    QHash<QString, double> widestLabel;
    for (qsizetype i = 0; i < relationships.size(); ++i) {
        const ErRelationship &r = relationships[i];
        if (r.from != r.to)
            continue;
        ++loops[r.from];
        if (r.label)
            widestLabel[r.from] = std::max(widestLabel.value(r.from), labelSizes[i].width() + loopLabelGap);
    }
    QHash<QString, double> room;
    for (auto it = loops.cbegin(); it != loops.cend(); ++it)
        room.insert(it.key(), loopReach + loopStep * (it.value() - 1) + widestLabel.value(it.key()));
    return room;
}

// Scales the way from the centre to the target until it meets the nearer pair of sides. For a box
// of 100 by 40 around (0,0) and the target (100,100), the factors are 0.5 across and 0.2 down; the
// smaller one gives (20,20) on the lower side.
QPointF ErDiagramLayout::_borderPoint(const QPointF &centre, const QSizeF &size, const QPointF &target)
{
    const double dx = target.x() - centre.x(), dy = target.y() - centre.y();
    // Without a direction there is no border point, and infinity times 0 below would not be a
    // number.
    if (dx == 0 && dy == 0)
        return centre;
    constexpr double unbounded = std::numeric_limits<double>::infinity();
    // An infinite factor for a level or upright line leaves the choice to the other axis and
    // avoids a division by zero.
    const double tx = dx != 0 ? (size.width() / 2) / std::abs(dx) : unbounded;
    const double ty = dy != 0 ? (size.height() / 2) / std::abs(dy) : unbounded;
    const double t = std::min(tx, ty);
    return centre + QPointF(dx, dy) * t;
}

QList<LayoutErEdge> ErDiagramLayout::_routeEdges(const QList<ErRelationship> &relationships, const Centres &centres,
                                                 const Sizes &sizes, const QList<QSizeF> &labelSizes)
{
    QList<QRectF> boxes;
    boxes.reserve(centres.size());
    for (auto it = centres.cbegin(); it != centres.cend(); ++it) {
        const QSizeF s = sizes.value(it.key());
        boxes.append(QRectF(it->x() - s.width() / 2, it->y() - s.height() / 2, s.width(), s.height()));
    }
    // The chip's rectangle around its anchor: centred across, but hung from the anchor by raise,
    // so the anchor is not its vertical middle.
    auto chipAt = [](const QPointF &anchor, const QSizeF &size) {
        return QRectF(anchor.x() - size.width() / 2, anchor.y() - DiagramLabelChip::raise, size.width(), size.height());
    };
    auto coversABox = [&](const QRectF &chip) {
        return std::any_of(boxes.cbegin(), boxes.cend(), [&](const QRectF &box) { return box.intersects(chip); });
    };

    QHash<QString, int> loopCount, loopsSoFar;
    // Relationships between one pair of entities, either way round: side by side, not one line.
    auto pairOf = [](const ErRelationship &r) {
        // The smaller name goes first, so both directions give one key. The zero character keeps
        // the names apart: without it "ab" with "c" and "a" with "bc" would be the same pair.
        return r.from < r.to ? r.from + QChar(0) + r.to : r.to + QChar(0) + r.from;
    };
    QHash<QString, int> pairCount, pairsSoFar;
    // Counted before routing, because the place of even the first line depends on how many share
    // its pair.
    for (const ErRelationship &r : relationships) {
        if (r.from == r.to)
            ++loopCount[r.from];
        else
            ++pairCount[pairOf(r)];
    }

    QList<LayoutErEdge> edges;
    for (qsizetype i = 0; i < relationships.size(); ++i) {
        const ErRelationship &r = relationships[i];
        const auto from = centres.constFind(r.from), to = centres.constFind(r.to);
        if (from == centres.constEnd() || to == centres.constEnd())
            continue;
        LayoutErEdge edge{r, {}, std::nullopt};
        if (r.from == r.to) {
            // Beside the box: out of the right side above the centre, back in below it. Loops of
            // one entity nest; their labels stand in a column right of the outermost.
            const QSizeF s = sizes.value(r.from);
            const double right = from->x() + s.width() / 2;
            const int k = loopsSoFar[r.from]++, n = loopCount.value(r.from);
            const double reach = right + loopReach + loopStep * k;
            // The loop's ends stay 4 inside the box's corners, and a very low box gives 0 instead
            // of a negative spread.
            const double spread = std::max(0.0, std::min(loopSpread, s.height() / 2 - 4));
            edge.points = {{right, from->y() - spread},
                           {reach, from->y() - spread},
                           {reach, from->y() + spread},
                           {right, from->y() + spread}};
            if (r.label) {
                const QSizeF chip = labelSizes[i];
                const double outer = right + loopReach + loopStep * (n - 1);
                const double pitch = chip.height() + 2;
                // Half the chip's height is taken off and raise put back because the anchor is not
                // the middle. With two labels 18 high the pitch is 20, and the chips' middles lie
                // 10 above and 10 below the entity's centre.
                edge.labelPosition =
                    QPointF(outer + loopLabelGap + chip.width() / 2,
                            from->y() - pitch * (n - 1) / 2 + pitch * k - chip.height() / 2 + DiagramLabelChip::raise);
            }
        } else {
            QPointF a = _borderPoint(*from, sizes.value(r.from), *to);
            QPointF b = _borderPoint(*to, sizes.value(r.to), *from);
            const int k = pairsSoFar[pairOf(r)]++, n = pairCount.value(pairOf(r));
            // Single lines keep their place, and equal end points give no direction to divide by.
            if (const double length = QLineF(a, b).length(); n > 1 && length > 0) {
                // Across the line, the same way whichever entity is named first.
                const bool flipped = r.to < r.from;
                // The perpendicular turns round with the line's direction. The sign undoes that
                // for the reversed relationships; without it, A to B and B to A could be moved
                // onto the same line.
                const QPointF across = QPointF(-(b - a).y(), (b - a).x()) / length * (flipped ? -1.0 : 1.0);
                // Half of the shortest side of both boxes, less 4, so that no line is pushed past
                // a corner. std::clamp needs this not to be negative, so boxes must be at least 8
                // wide and high.
                const double room = std::min({sizes.value(r.from).width(), sizes.value(r.from).height(),
                                              sizes.value(r.to).width(), sizes.value(r.to).height()}) /
                                        2 -
                                    4;
                // Three lines get -1, 0 and 1 times pairSpread, two get minus and plus half of it.
                const double offset = std::clamp((double(k) - double(n - 1) / 2) * pairSpread, -room, room);
                a += across * offset;
                b += across * offset;
            }
            edge.points = {a, b};
            if (r.label) {
                // The middle, unless the chip would cover a box there (a line that passes boxes
                // on its way down several rows); then the nearest free place along the line.
                edge.labelPosition = (a + b) / 2;
                if (coversABox(chipAt(*edge.labelPosition, labelSizes[i]))) {
                    // If no fraction gives a free place, the label stays in the middle.
                    for (double f : labelFractions) {
                        const QPointF p = a + f * (b - a);
                        if (!coversABox(chipAt(p, labelSizes[i]))) {
                            edge.labelPosition = p;
                            break;
                        }
                    }
                }
            }
        }
        edges.append(edge);
    }
    return edges;
}

// Pulls apart line ends that meet at nearly the same point of a box, so that each line can be told
// from the others. It changes the points in place and expects entities and edges in their final
// orientation.
void ErDiagramLayout::_spreadSharedEnds(QList<LayoutErEdge> &edges, const QList<LayoutErEntity> &entities)
{
    struct End {
        qsizetype edge;
        bool first;
    };
    auto near = [](const QPointF &a, const QPointF &b) { return QLineF(a, b).length() < 4; };
    QList<End> ends;
    for (qsizetype k = 0; k < edges.size(); ++k)
        if (edges[k].from != edges[k].to && edges[k].points.size() >= 2) {
            ends.append({k, true});
            ends.append({k, false});
        }
    QList<bool> done(ends.size(), false);
    for (qsizetype i = 0; i < ends.size(); ++i) {
        if (done[i])
            continue;
        const auto pointOf = [&](const End &e) {
            const QList<QPointF> &p = edges[e.edge].points;
            return e.first ? p.first() : p.last();
        };
        // Nearness is measured to the group's first end only, so a row of ends each close to the
        // next does not grow into one group.
        QList<End> group{ends[i]};
        for (qsizetype j = i + 1; j < ends.size(); ++j)
            if (!done[j] && near(pointOf(ends[i]), pointOf(ends[j]))) {
                group.append(ends[j]);
                done[j] = true;
            }
        if (group.size() < 2)
            continue;
        // The side the ends share: the first segments all run across it.
        const QPointF at = pointOf(group.first());
        const LayoutErEntity *box = nullptr;
        // The box is found by position; the extra 1 on each side catches ends that rounding has
        // put just outside the border.
        for (const LayoutErEntity &e : entities)
            if (e.rect().adjusted(-1, -1, 1, 1).contains(at))
                box = &e;
        if (!box)
            continue;
        // True for the left and right sides, where ends are moved up and down; on the upper and
        // lower sides they move sideways.
        const bool level = std::abs(at.x() - box->rect().left()) < 1 || std::abs(at.x() - box->rect().right()) < 1;
        const double room = (level ? box->rect().height() : box->rect().width()) / 2 - 4;
        // Only a line that leaves straight across the side and turns along it next can move: both
        // points move together and the line stays on its axes. A straight line keeps its place.
        struct Movable {
            // Points into the edges, so the list of edges must not change its size while these are
            // in use.
            QList<QPointF> *points;
            qsizetype a, b;
            double towards; // the sign of the turn along the side
        };
        QList<Movable> movable;
        for (const End &end : std::as_const(group)) {
            QList<QPointF> &p = edges[end.edge].points;
            if (p.size() < 3)
                continue;
            // a is the end on the box, b the point next to it and c the one after, counted from
            // whichever end of the line this is.
            const qsizetype a = end.first ? 0 : p.size() - 1, b = end.first ? 1 : p.size() - 2;
            const qsizetype c = end.first ? 2 : p.size() - 3;
            // The half unit allows for rounding. Shifting a and b together keeps the first segment
            // straight and only lengthens or shortens the second.
            const bool across = level ? std::abs(p[a].y() - p[b].y()) < 0.5 : std::abs(p[a].x() - p[b].x()) < 0.5;
            const bool along = level ? std::abs(p[b].x() - p[c].x()) < 0.5 : std::abs(p[b].y() - p[c].y()) < 0.5;
            if (across && along)
                movable.append({&p, a, b, level ? p[c].y() - p[b].y() : p[c].x() - p[b].x()});
        }
        // Those turning to the lower side take the lower places, so that they do not cross.
        std::stable_sort(movable.begin(), movable.end(),
                         [](const Movable &x, const Movable &y) { return x.towards < y.towards; });
        const bool anyFixed = movable.size() < group.size();
        int before = 0, after = 0;
        for (qsizetype n = 0; n < movable.size(); ++n) {
            // Beside the lines that stay, on the side each turns to; else spread around the point.
            double d = (double(n) - double(movable.size() - 1) / 2) * endSpread;
            // The middle belongs to a line that cannot move, so counting starts at one full
            // endSpread: two lines turning to the higher side get 1 and 2 times it.
            if (anyFixed)
                d = movable[n].towards < 0 ? -endSpread * ++before : endSpread * ++after;
            QList<QPointF> &p = *movable[n].points;
            const QPointF from = p[movable[n].a];
            // Nor onto the end of another line of that side.
            auto taken = [&](double shift) {
                const QPointF to = level ? from + QPointF(0, shift) : from + QPointF(shift, 0);
                for (const End &other : std::as_const(ends))
                    if (&edges[other.edge].points != &p && near(pointOf(other), to))
                        return true;
                return false;
            };
            // Moves on in the direction already chosen, so a line does not jump across the shared
            // point; without an offset, the turn decides.
            const double step = d < 0 || (d == 0 && movable[n].towards < 0) ? -endSpread : endSpread;
            // The clamped value is tested, as that is the one applied. After three steps the end
            // stays where it has got to, free or not.
            for (int tries = 0; tries < 3 && taken(std::clamp(d, -room, room)); ++tries)
                d += step;
            const double shift = std::clamp(d, -room, room);
            for (const qsizetype i : {movable[n].a, movable[n].b})
                (level ? p[i].ry() : p[i].rx()) += shift;
        }
    }
}

// The constraints are not used: the size follows from the content alone.
ErDiagramLayoutModel ErDiagramLayout::layout(const ErDiagramModel &model, const DiagramConstraints &,
                                             const QelMermaidTheme &theme)
{
    ErDiagramLayoutModel out;
    if (model.entities.isEmpty())
        return out;
    const Sizes sizes = _measureEntities(model.entities, theme);
    Layers layers = _assignLayers(model);
    _orderNodes(layers, model);
    // One size per relationship in the same order, empty where there is no label. The later loops
    // read it by edge index, so the edges must keep that order.
    QList<QSizeF> labelSizes;
    labelSizes.reserve(model.relationships.size());
    for (const ErRelationship &r : model.relationships)
        labelSizes.append(r.label ? DiagramLabelChip::place(*r.label, theme.labelTextStyle, {}, _measurer).rect.size()
                                  : QSizeF());
    // Placed and routed downwards, with sizes as the flow turns them, then turned its way.
    const DiagramFlowTurn flow{model.flow};
    const Sizes placed = flow.placed(sizes);
    double rowGap = gapY;
    // In a sideways flow the rows become columns and labels lie along the gap between them, so the
    // gap has to hold the widest label.
    if (flow.sideways())
        for (const QSizeF &label : std::as_const(labelSizes))
            rowGap = std::max(rowGap, label.width() + gapY);
    Centres centres = _assignPositions(layers, placed, _loopRoom(model.relationships, labelSizes), rowGap);
    out.edges = _routeEdges(model.relationships, centres, placed, labelSizes);
    flow.turn(centres, out.edges);

    for (const QStringList &layer : layers) {
        for (const QString &name : layer) {
            // The layers were built from these same entities, so the name is found.
            const ErEntity &entity = *model.entities.find(name);
            const QPointF c = centres.value(name);
            // The centres have been turned, but the box keeps its measured size, since its text
            // stays upright.
            const QSizeF s = sizes.value(name);
            out.entities.append({{c.x(), c.y(), s.width(), s.height()},
                                 name,
                                 entity.label,
                                 entity.attributes,
                                 headerHeight,
                                 _bodyHeight(entity)});
        }
    }
    // Mending goes first: it can change a line's points, and _spreadSharedEnds works on the bends
    // it finds.
    DiagramOrthogonalRouter::mendAround(out.edges, out.entities, [](const LayoutErEntity &n) { return n.name; });
    _spreadSharedEnds(out.edges, out.entities);
    {
        // Labels clear of the entities and of each other; loop labels keep their column.
        QList<QRectF> boxes;
        for (const LayoutErEntity &e : std::as_const(out.entities))
            boxes.append(e.rect());
        DiagramLabelPlacer placer(boxes);
        // Loop labels are entered as occupied before any other label is placed, so the others make
        // way for them.
        for (qsizetype i = 0; i < out.edges.size(); ++i)
            if (out.edges[i].from == out.edges[i].to && out.edges[i].labelPosition)
                placer.add(DiagramLabelPlacer::chipAt(*out.edges[i].labelPosition, labelSizes[i]));
        for (qsizetype i = 0; i < out.edges.size(); ++i) {
            LayoutErEdge &e = out.edges[i];
            if (e.from != e.to && e.labelPosition)
                e.labelPosition = placer.place(*e.labelPosition, labelSizes[i], e.points);
        }
    }

    // Starts inverted, so the first point covered sets all four bounds.
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    auto cover = [&](double x, double y) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    };
    for (const LayoutErEntity &e : std::as_const(out.entities)) {
        cover(e.x - e.width / 2, e.y - e.height / 2);
        cover(e.x + e.width / 2, e.y + e.height / 2);
    }
    for (qsizetype i = 0; i < out.edges.size(); ++i) {
        const LayoutErEdge &e = out.edges[i];
        for (const QPointF &p : e.points)
            cover(p.x(), p.y());
        // A loop's label stands out to the right of the loop.
        if (e.from == e.to && e.labelPosition)
            cover(e.labelPosition->x() + labelSizes[i].width() / 2, e.points.first().y());
    }
    // With a margin of 20 and content from -120 to 80, the shift is 140, the right edge becomes
    // 220 and the width 240: the content's 200 and a margin on both sides.
    const double dx = margin - minX, dy = margin - minY;
    // A tiny shift is skipped; the bounds then stay as they are, so the size below still fits the
    // coordinates.
    if (std::abs(dx) > shiftThreshold || std::abs(dy) > shiftThreshold) {
        const QPointF shift(dx, dy);
        shiftLayoutBoxes(out.entities, shift);
        shiftLayoutEdges(out.edges, shift);
        maxX += dx;
        maxY += dy;
    }
    out.width = maxX + margin;
    out.height = maxY + margin;
    return out;
}
