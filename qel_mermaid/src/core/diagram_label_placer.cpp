/*
 * Looks for a spot for each label chip where it overlaps nothing taken earlier. Taken rectangles
 * are filed in a hash of square grid cells, so fits compares a chip only with those filed under
 * its own cells. place tries the wanted anchor, then searches outwards along the line in two
 * passes, and records the outcome through add, so results depend on the order of the calls.
 */
#include "core/diagram_label_placer.h"

#include "core/diagram_label_chip.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double _cell = 128;

template <typename Visit> void _forCells(const QRectF &r, Visit &&visit)
{
    // floor, not truncation, keeps cells equally wide below zero: x = -5 falls in cell -1, not in
    // cell 0.
    const qint64 x0 = qint64(std::floor(r.left() / _cell)), x1 = qint64(std::floor(r.right() / _cell));
    const qint64 y0 = qint64(std::floor(r.top() / _cell)), y1 = qint64(std::floor(r.bottom() / _cell));
    // The key packs the low 32 bits of x and y. Cells far enough apart to share a key only cost
    // extra comparisons, since fits tests the rectangles themselves. A visitor returning false
    // ends the walk.
    for (qint64 y = y0; y <= y1; ++y)
        for (qint64 x = x0; x <= x1; ++x)
            if (!visit((quint64(quint32(x)) << 32) | quint32(y)))
                return;
}

} // namespace

DiagramLabelPlacer::DiagramLabelPlacer(const QList<QRectF> &boxes, std::function<bool(const QRectF &)> allowed)
    : _allowed(std::move(allowed))
{
    for (const QRectF &box : boxes)
        add(box);
}

QRectF DiagramLabelPlacer::chipAt(const QPointF &anchor, const QSizeF &chip)
{
    return QRectF(anchor.x() - chip.width() / 2, anchor.y() - DiagramLabelChip::raise, chip.width(), chip.height());
}

void DiagramLabelPlacer::add(const QRectF &rect)
{
    _forCells(rect, [&](quint64 key) {
        _cells[key].append(rect);
        return true;
    });
}

bool DiagramLabelPlacer::fits(const QRectF &rect) const
{
    bool clear = true;
    _forCells(rect, [&](quint64 key) {
        const auto it = _cells.constFind(key);
        if (it == _cells.constEnd())
            return true;
        // Rectangles that merely touch along an edge do not intersect, so a chip may sit flush
        // against a box.
        for (const QRectF &r : *it)
            if (r.intersects(rect))
                return clear = false;
        return true;
    });
    return clear && (!_allowed || _allowed(rect));
}

QPointF DiagramLabelPlacer::place(const QPointF &preferred, const QSizeF &chipSize, const QList<QPointF> &line)
{
    const QRectF chip = chipAt(preferred, chipSize);
    std::optional<QPointF> chosen;
    if (fits(chip))
        chosen = preferred;
    if (!chosen && line.size() >= 2) {
        // The anchor's place along the line, and how far off the line it sits.
        QList<double> at{0};
        // at[i] is the line's length up to point i: (0,0), (30,0), (30,40) gives 0, 30, 70.
        for (qsizetype i = 1; i < line.size(); ++i)
            at.append(at.last() + QLineF(line[i - 1], line[i]).length());
        double along = 0, best = std::numeric_limits<double>::infinity();
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QPointF a = line[i - 1], d = line[i] - a;
            const double len2 = QPointF::dotProduct(d, d);
            // Projects the anchor onto the segment, clamped to its ends; a segment of no length
            // uses its start, which avoids dividing by zero.
            const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(preferred - a, d) / len2, 0.0, 1.0) : 0;
            const double dist = QLineF(a + t * d, preferred).length();
            if (dist < best) {
                best = dist;
                along = at[i - 1] + t * std::sqrt(len2);
            }
        }
        // The first segment that ends at or beyond the distance. With at = 0, 30, 70, distance 50
        // is in segment 2, and pointAt goes 20/40 of the way along it.
        const auto segmentAt = [&](double distance) {
            for (qsizetype i = 1; i < line.size(); ++i)
                if (distance <= at[i] || i == line.size() - 1)
                    return i;
            return line.size() - 1;
        };
        const auto pointAt = [&](double distance) {
            const qsizetype i = segmentAt(distance);
            const double len = at[i] - at[i - 1];
            const double t = len > 0 ? std::clamp((distance - at[i - 1]) / len, 0.0, 1.0) : 0;
            return line[i - 1] + t * (line[i] - line[i - 1]);
        };
        // Skips segments of no length, which have no direction.
        const auto directionAt = [&](double distance) {
            for (qsizetype i = 1; i < line.size(); ++i)
                if ((distance <= at[i] || i == line.size() - 1) && at[i] > at[i - 1])
                    return line[i] - line[i - 1];
            return QPointF(1, 0);
        };
        // The first pass keeps this offset, so a chip asked for beside the line slides parallel to
        // it.
        const QPointF nudge = preferred - pointAt(along);
        const double length = at.last();
        for (int pass = 0; pass < 2 && !chosen; ++pass) {
            for (int step = pass; step <= slideSteps && !chosen; ++step) {
                const double ahead = along + step * slideStep, back = along - step * slideStep;
                // Both ends are passed, and larger steps only lie farther out.
                if (ahead > length && back < 0)
                    break;
                for (const double d : {ahead, back}) {
                    if (d < 0 || d > length)
                        continue;
                    QList<QPointF> anchors{pointAt(d) + nudge};
                    if (pass == 1) {
                        // Clear of the line across its run: above and below, or either side.
                        const QPointF run = directionAt(d);
                        const bool across = std::abs(run.x()) >= std::abs(run.y());
                        const QPointF off =
                            across ? QPointF(0, chip.height() / 2 + offLine) : QPointF(chip.width() / 2 + offLine, 0);
                        // A chip's middle lies height / 2 - 10 below its anchor.
                        const QPointF lift(0, chip.height() / 2 - DiagramLabelChip::raise);
                        // For a 24 high chip on a level run at y = 100, off is 16 and lift is 2:
                        // the anchors are 82 and 114, and the chip spans 72 to 96 or 104 to 128, 4
                        // clear of the line either way.
                        anchors = {pointAt(d) - off - lift, pointAt(d) + off - lift};
                    }
                    for (const QPointF &anchor : std::as_const(anchors)) {
                        if (fits(chip.translated(anchor - preferred))) {
                            chosen = anchor;
                            break;
                        }
                    }
                    if (chosen)
                        break;
                }
            }
        }
    }
    const QPointF anchor = chosen.value_or(preferred);
    // Recorded even when no free place was found, so later chips avoid this one as well.
    add(chip.translated(anchor - preferred));
    return anchor;
}
