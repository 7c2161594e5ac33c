#include "core/diagram_lanes.h"

#include "core/diagram_label_chip.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>

double DiagramLanes::take(double x, double y0, double y1)
{
    const double top = std::min(y0, y1), bottom = std::max(y0, y1);
    // One pass suffices: lanes are taken outward, so the farthest overlapping one bounds them all.
    double far = -std::numeric_limits<double>::infinity();
    for (const Lane &lane : _lanes)
        if (lane.top < bottom && top < lane.bottom && lane.x > x - spacing)
            far = std::max(far, lane.x);
    if (std::isfinite(far))
        x = std::max(x, far + spacing);
    _lanes.push_back({x, top, bottom});
    return x;
}

QPointF DiagramChipSpread::place(const QPointF &anchor, const QSizeF &chipSize, const QList<QPointF> &route)
{
    auto rectAt = [&](const QPointF &a) {
        return QRectF(a.x() - chipSize.width() / 2, a.y() - DiagramLabelChip::raise, chipSize.width(),
                      chipSize.height());
    };
    auto free = [&](const QRectF &r) {
        return std::none_of(_placed.begin(), _placed.end(), [&](const QRectF &p) { return p.intersects(r); });
    };
    QPointF chosen = anchor;
    if (!free(rectAt(anchor))) {
        // The segment the anchor lies on, and the steps along it either way.
        for (qsizetype i = 1; i < route.size(); ++i) {
            const QLineF segment(route[i - 1], route[i]);
            const double length = segment.length();
            if (length <= 0)
                continue;
            const QPointF d = (segment.p2() - segment.p1()) / length;
            const double along = QPointF::dotProduct(anchor - segment.p1(), d);
            if (along < -0.01 || along > length + 0.01 ||
                QLineF(segment.p1() + along * d, anchor).length() > 0.01)
                continue;
            const double step = std::abs(d.y()) > std::abs(d.x()) ? chipSize.height() + 2 : chipSize.width() + 2;
            for (int k = 1; k < 50; ++k) {
                const double offsets[] = {along + k * step, along - k * step};
                bool done = false;
                for (double at : offsets) {
                    if (at < 0 || at > length)
                        continue;
                    const QPointF candidate = segment.p1() + at * d;
                    if (free(rectAt(candidate))) {
                        chosen = candidate;
                        done = true;
                        break;
                    }
                }
                if (done || (along + k * step > length && along - k * step < 0))
                    break;
            }
            break;
        }
    }
    _placed.push_back(rectAt(chosen));
    return chosen;
}
