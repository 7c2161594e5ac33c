/*
 * Helpers for layered layouts that work as if layers always ran downwards. Sizes are transposed
 * beforehand for sideways flows, layers are ordered by their neighbours and stacked around x = 0,
 * and the points are then turned to the real direction. Both the stacking and the turning can
 * leave negative coordinates, which an extent over the result can measure and shift to a margin.
 */
#include "core/diagram_layering.h"

#include <algorithm>
#include <cmath>
#include <vector>

std::optional<DiagramFlow> diagramFlowOf(QStringView word)
{
    const QString w = word.toString().toUpper();
    if (w == u"TB" || w == u"TD")
        return DiagramFlow::down;
    if (w == u"BT")
        return DiagramFlow::up;
    if (w == u"LR")
        return DiagramFlow::right;
    if (w == u"RL")
        return DiagramFlow::left;
    return std::nullopt;
}

QHash<QString, QSizeF> DiagramFlowTurn::placed(const QHash<QString, QSizeF> &sizes) const
{
    if (!sideways())
        return sizes;
    QHash<QString, QSizeF> out;
    out.reserve(sizes.size());
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        out.insert(it.key(), it->transposed());
    return out;
}

// The point (10, 40) becomes (10, -40) for up, (40, 10) for right and (-40, 10) for left.
QPointF DiagramFlowTurn::turned(const QPointF &p) const
{
    switch (flow) {
    case DiagramFlow::down:
        return p;
    case DiagramFlow::up:
        return {p.x(), -p.y()};
    case DiagramFlow::right:
        return {p.y(), p.x()};
    case DiagramFlow::left:
        return {-p.y(), p.x()};
    }
    return p;
}

void DiagramExtent::add(double x, double y)
{
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
}

void DiagramExtent::add(const QRectF &r)
{
    add(r.left(), r.top());
    add(r.right(), r.bottom());
}

// Needs at least one point added before, as the initial infinities give no usable move. With
// margin 20 and a minimum of (-30, 20.3) the move is (50, -0.3): once one axis exceeds half a
// pixel, both are moved. The caller has to apply the returned move to its own coordinates.
std::optional<QPointF> DiagramExtent::shiftToMargin(double margin)
{
    const double dx = margin - minX, dy = margin - minY;
    if (!(std::abs(dx) > 0.5 || std::abs(dy) > 0.5))
        return std::nullopt;
    minX += dx;
    minY += dy;
    maxX += dx;
    maxY += dy;
    return QPointF(dx, dy);
}

void diagramSortLayerByBarycentre(QStringList &layer, const QStringList &reference,
                                  const QHash<QString, QStringList> &neighbours)
{
    QHash<QString, qsizetype> index;
    index.reserve(reference.size());
    for (qsizetype i = 0; i < reference.size(); ++i)
        index.insert(reference[i], i);
    std::vector<std::pair<double, QString>> valued;
    valued.reserve(size_t(layer.size()));
    for (qsizetype i = 0; i < layer.size(); ++i) {
        double sum = 0;
        int count = 0;
        for (const QString &other : neighbours.value(layer[i])) {
            const auto it = index.constFind(other);
            if (it == index.constEnd())
                continue;
            sum += double(*it);
            ++count;
        }
        // Neighbours at positions 0, 2 and 2 give 4/3. A node without any uses its own index as
        // the sort key, so it can still change place when others sort around it.
        valued.emplace_back(count > 0 ? sum / count : double(i), layer[i]);
    }
    std::stable_sort(valued.begin(), valued.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < layer.size(); ++i)
        layer[i] = valued[size_t(i)].second;
}

QHash<QString, QPointF> diagramCentredLayers(const QList<QStringList> &layers, const QHash<QString, QSizeF> &sizes,
                                             double nodeGap, double layerGap, bool emptyLayersTakeAGap)
{
    QHash<QString, QPointF> centres;
    double top = 0;
    for (const QStringList &layer : layers) {
        if (layer.isEmpty() && !emptyLayersTakeAGap)
            continue;
        // Widths 40 and 60 with a gap of 20 total 120, so the row starts at -60 and the centres
        // are at -40 and 30. For an empty layer the total is negative but unused, and the height
        // stays 0, so only layerGap is added below.
        double height = 0, total = nodeGap * double(layer.size() - 1);
        for (const QString &id : layer) {
            height = std::max(height, sizes.value(id).height());
            total += sizes.value(id).width();
        }
        double left = -total / 2;
        for (const QString &id : layer) {
            const double w = sizes.value(id).width();
            // Boxes lower than the tallest are centred vertically within the layer.
            centres.insert(id, QPointF(left + w / 2, top + height / 2));
            left += w + nodeGap;
        }
        top += height + layerGap;
    }
    return centres;
}
