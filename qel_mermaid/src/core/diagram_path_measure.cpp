/*
 * Measures a path once, then answers by distance along it. The constructor splits the path into
 * contours of segments; a segment stores where it starts along its contour, and a curve also gets
 * a table of running chord lengths. pointAt and extract find segments by those starts and use tAt
 * to turn a distance within one into a curve parameter, from which at and subCubic make the
 * geometry. diagramDashes joins the two halves: diagramDashIntervals picks the distances and
 * extract cuts out the pieces.
 */
#include "core/diagram_path_measure.h"

#include <algorithm>
#include <cmath>

namespace {

// A hard stop for absurd inputs (a contour millions of pixels long) so painting always ends.
constexpr int kMaxDashesPerContour = 100000;

bool finitePoint(const QPointF &p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

double distance(const QPointF &a, const QPointF &b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

QPointF lerp(const QPointF &a, const QPointF &b, double t) { return a + (b - a) * t; }

// The part of a cubic between t0 and t1 (de Casteljau, twice).
void subCubic(const QPointF &p0, const QPointF &p1, const QPointF &p2, const QPointF &p3, double t0, double t1,
              QPointF out[4])
{
    // Left part [0, t1].
    QPointF a = lerp(p0, p1, t1), b = lerp(p1, p2, t1), c = lerp(p2, p3, t1);
    QPointF d = lerp(a, b, t1), e = lerp(b, c, t1);
    QPointF f = lerp(d, e, t1);
    QPointF q0 = p0, q1 = a, q2 = d, q3 = f;
    // Right part of the left part from t0 / t1.
    const double s = t1 > 0 ? t0 / t1 : 0;
    // s is t0 measured within the left part: for t0 = 0.25 and t1 = 0.5 the second split is at
    // 0.5.
    QPointF g = lerp(q0, q1, s), h = lerp(q1, q2, s), i = lerp(q2, q3, s);
    QPointF j = lerp(g, h, s), k = lerp(h, i, s);
    out[0] = lerp(j, k, s);
    out[1] = k;
    out[2] = i;
    out[3] = q3;
}

} // namespace

QPointF DiagramPathMeasure::Segment::at(double t) const
{
    if (!cubic)
        return lerp(p0, p3, t);
    const double u = 1 - t;
    return p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t);
}

double DiagramPathMeasure::Segment::tAt(double localDistance) const
{
    if (length <= 0)
        return 0;
    if (!cubic)
        return std::clamp(localDistance / length, 0.0, 1.0);
    // The first entry not below the distance ends the chord that holds it. With a table of 0, 2, 6
    // and a distance of 4, i is 2, frac is 0.5 and t is 1.5 / 2 = 0.75.
    const auto it = std::lower_bound(table.begin(), table.end(), localDistance);
    if (it == table.begin())
        return 0;
    if (it == table.end())
        return 1;
    const size_t i = size_t(it - table.begin());
    const double a = table[i - 1], b = table[i];
    const double frac = b > a ? (localDistance - a) / (b - a) : 0;
    return (double(i - 1) + frac) / double(table.size() - 1);
}

DiagramPathMeasure::DiagramPathMeasure(const QPainterPath &path)
{
    Contour current;
    QPointF cursor;
    auto flush = [&] {
        // A contour left without length is dropped, so a stored one has at least one segment;
        // pointAt relies on that.
        if (current.length > 0)
            _contours.push_back(std::move(current));
        current = Contour();
    };
    auto add = [&](Segment seg) {
        // The negated test also turns NaN away. Segments with non-finite points arrive with length
        // 0 and end here, while cursor still moves on past them.
        if (!(seg.length > 0) || !std::isfinite(seg.length))
            return;
        seg.start = current.length;
        current.length += seg.length;
        current.segments.push_back(std::move(seg));
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        if (e.isMoveTo()) {
            flush();
            cursor = p;
        } else if (e.isLineTo()) {
            Segment s;
            s.p0 = cursor;
            s.p3 = p;
            if (finitePoint(s.p0) && finitePoint(s.p3))
                s.length = distance(s.p0, s.p3);
            cursor = p;
            add(std::move(s));
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            // A cubic takes three elements: this one holds the first control point, the next two
            // the second control point and the end, which is why i skips 2 more below.
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            Segment s;
            s.cubic = true;
            s.p0 = cursor;
            s.p1 = p;
            s.p2 = QPointF(c2.x, c2.y);
            s.p3 = QPointF(end.x, end.y);
            if (finitePoint(s.p0) && finitePoint(s.p1) && finitePoint(s.p2) && finitePoint(s.p3)) {
                // Sample finely enough that the chords follow the curve to well under a pixel.
                const double hull = distance(s.p0, s.p1) + distance(s.p1, s.p2) + distance(s.p2, s.p3);
                // One chord per 2 units of the control polygon, which is never shorter than the
                // curve: a hull of 100 gives 50 chords, one of 10 still gets 16.
                const int n = std::clamp(int(std::ceil(hull / 2)), 16, 1024);
                s.table.reserve(size_t(n) + 1);
                s.table.push_back(0);
                QPointF prev = s.p0;
                double acc = 0;
                for (int k = 1; k <= n; ++k) {
                    const QPointF q = s.at(double(k) / n);
                    acc += distance(prev, q);
                    s.table.push_back(acc);
                    prev = q;
                }
                s.length = acc;
            }
            cursor = s.p3;
            add(std::move(s));
            i += 2;
        }
    }
    flush();
}

double DiagramPathMeasure::length(int contour) const
{
    return contour >= 0 && contour < contourCount() ? _contours[size_t(contour)].length : 0;
}

QPointF DiagramPathMeasure::pointAt(int contour, double d) const
{
    if (contour < 0 || contour >= contourCount())
        return QPointF();
    const Contour &c = _contours[size_t(contour)];
    d = std::clamp(d, 0.0, c.length);
    for (const Segment &s : c.segments)
        if (d <= s.start + s.length)
            return s.at(s.tAt(d - s.start));
    // The last segment's start plus length is the same sum that is stored as c.length, so a
    // clamped d finds its segment above; a NaN distance falls through to the contour's end.
    return c.segments.back().p3;
}

QPainterPath DiagramPathMeasure::extract(int contour, double from, double to) const
{
    QPainterPath out;
    if (contour < 0 || contour >= contourCount())
        return out;
    const Contour &c = _contours[size_t(contour)];
    from = std::clamp(from, 0.0, c.length);
    to = std::clamp(to, 0.0, c.length);
    if (!(to > from))
        return out;
    bool started = false;
    for (const Segment &s : c.segments) {
        const double segEnd = s.start + s.length;
        // A segment that ends exactly at from is kept: its end sets the starting point, and the t1
        // <= t0 test then adds no piece for it.
        if (segEnd < from || s.start > to)
            continue;
        const double t0 = s.tAt(std::max(from, s.start) - s.start);
        const double t1 = s.tAt(std::min(to, segEnd) - s.start);
        if (!started) {
            out.moveTo(s.at(t0));
            started = true;
        }
        if (t1 <= t0)
            continue;
        if (s.cubic) {
            QPointF q[4];
            subCubic(s.p0, s.p1, s.p2, s.p3, t0, t1, q);
            // cubicTo starts from the current point of out, so q[0] is not passed.
            out.cubicTo(q[1], q[2], q[3]);
        } else {
            out.lineTo(s.at(t1));
        }
    }
    return out;
}

QList<std::pair<double, double>> diagramDashIntervals(double length, double dash, double gap)
{
    QList<std::pair<double, double>> out;
    if (!(length > 0) || !std::isfinite(length))
        return out;
    if (!(dash > 0) || !std::isfinite(dash)) {
        out.append({0.0, length});
        return out;
    }
    const double step = dash + (gap > 0 && std::isfinite(gap) ? gap : 0);
    for (int k = 0; k < kMaxDashesPerContour; ++k) {
        // Multiplying instead of adding up keeps rounding errors from growing. Length 10, dash 4,
        // gap 3: starts 0 and 7 give [0, 4] and [7, 10], and 14 ends the loop.
        const double start = k * step;
        if (!(start < length))
            break;
        out.append({start, std::min(start + dash, length)});
    }
    return out;
}

QList<QPainterPath> diagramDashes(const QPainterPath &path, double dash, double gap)
{
    QList<QPainterPath> out;
    const DiagramPathMeasure measure(path);
    for (int c = 0; c < measure.contourCount(); ++c)
        for (const auto &[from, to] : diagramDashIntervals(measure.length(c), dash, gap))
            out.append(measure.extract(c, from, to));
    return out;
}
