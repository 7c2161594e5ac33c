/*
 * Replaces lines that cut through boxes, or run along their sides, with axis-parallel routes. The
 * constructor files the boxes into square cells, and the hit tests read those cells to look only
 * at boxes nearby. `mend` tests each line, asks `route` for a new path where a test fails, and
 * hands the new paths to `spread` before writing them back. `route` runs `_search` near the two
 * end boxes first, then over a wider area if that gives nothing. The searches of one router share
 * the counter `_spent`, so an early large search leaves less for later ones, and the order of the
 * lines can decide which get a route.
 */
#include "core/diagram_orthogonal_router.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <queue>

namespace {

constexpr double _cell = 128;
constexpr double _same = 0.01; // coordinates closer than this are one line

// Packs the low 32 bits of each cell coordinate into one key, x in the upper half. Going through
// quint32 keeps a negative y from spreading its sign bits over the x half.
quint64 _cellKey(qint64 x, qint64 y) { return (quint64(quint32(x)) << 32) | quint32(y); }

// Calls `visit` for each cell the rectangle touches, both end cells included. Rounding is by
// floor, not by cast, so that negative coordinates get cells of their own: a span from -10 to 130
// covers cells -1, 0 and 1. There is no early exit, so a visitor that is done has to return at
// once by itself.
template <typename Visit> void _forCells(const QRectF &r, Visit &&visit)
{
    const qint64 x0 = qint64(std::floor(r.left() / _cell)), x1 = qint64(std::floor(r.right() / _cell));
    const qint64 y0 = qint64(std::floor(r.top() / _cell)), y1 = qint64(std::floor(r.bottom() / _cell));
    for (qint64 y = y0; y <= y1; ++y)
        for (qint64 x = x0; x <= x1; ++x)
            visit(_cellKey(x, y));
}

// Whether the segment meets the open inside of the box; running along a side, or touching a
// corner, does not count.
bool _meetsInside(const QPointF &a, const QPointF &b, const QRectF &box)
{
    // Shrinking by half a unit is what makes contact with a side harmless. With a box from 0 to
    // 10, a horizontal segment at y = 0 lies outside the shrunk range 0.5 to 9.5 and is not a hit.
    // A box one unit wide or less has no inside left.
    const QRectF in = box.adjusted(0.5, 0.5, -0.5, -0.5);
    if (in.width() <= 0 || in.height() <= 0)
        return false;
    // Liang-Barsky clipping: t0 to t1 is the part of the segment, as fractions of its length, that
    // is still within the sides handled so far. A negative p enters across that side and raises
    // t0, a positive one leaves and lowers t1; an empty range means a miss.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - in.left(), in.right() - a.x(), a.y() - in.top(), in.bottom() - a.y()};
    for (int k = 0; k < 4; ++k) {
        // The segment is parallel to this pair of sides, so there is nothing to divide by: it is
        // either outside for its whole length or not limited by this side.
        if (p[k] == 0) {
            if (q[k] <= 0)
                return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 >= t1)
            return false;
    }
    return true;
}

// Right, down, left, up: a turn is one step either way.
const QPointF _directions[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// Index into `_directions`, or -1 for a zero vector, which the search takes as no preference.
int _directionOf(const QPointF &d)
{
    for (int k = 0; k < 4; ++k)
        if (QPointF::dotProduct(d, _directions[k]) > 0.5)
            return k;
    return -1;
}

// Unit vector along the longer component, so a slanted segment still gives a usable direction: (3,
// -4) becomes (0, -1). Equal components go to the x axis.
QPointF _axisOf(const QPointF &d)
{
    if (d.isNull())
        return {};
    if (std::abs(d.x()) >= std::abs(d.y()))
        return {d.x() > 0 ? 1.0 : -1.0, 0};
    return {0, d.y() > 0 ? 1.0 : -1.0};
}

// Grid lines with their weight per unit of length: lines that hug a box cost a little more, so
// that of two routes of one length the one down the middle of a channel wins.
struct Lines {
    std::vector<double> at;
    std::vector<double> weight;

    // Keeps the values within lo to hi, sorted and at least `_same` apart; `find` and the searches
    // by bound depend on that order. `at` and `weight` run in parallel, so each insertion has to
    // be made in both.
    void build(std::vector<std::pair<double, double>> raw, double lo, double hi, double channel)
    {
        std::sort(raw.begin(), raw.end());
        for (const auto &[value, w] : raw) {
            if (value < lo - _same || value > hi + _same)
                continue;
            // Lines that coincide become one with the lower weight. The stub of an end box lies on
            // that box's own grown side, so the weight there drops from 1.1 to 1.
            if (!at.empty() && value - at.back() < _same) {
                weight.back() = std::min(weight.back(), w);
                continue;
            }
            at.push_back(value);
            weight.push_back(w);
        }
        // The middle of every channel wide enough for a route with room either side.
        std::vector<double> middles;
        // The middles are collected before any is inserted, so that gaps are measured between the
        // original lines only and no half gap is halved again. With a channel of 24, lines at 0
        // and 24 gain one at 12, while lines at 0 and 20 gain none.
        for (size_t i = 1; i < at.size(); ++i)
            if (at[i] - at[i - 1] >= channel)
                middles.push_back((at[i] + at[i - 1]) / 2);
        for (double m : middles) {
            const auto it = std::lower_bound(at.begin(), at.end(), m);
            const auto k = it - at.begin();
            at.insert(it, m);
            weight.insert(weight.begin() + k, 1.0);
        }
    }
    // Index of the line within `_same` of the value, or -1. A stub that falls outside the searched
    // area had its line dropped in `build`, and its port is then left out through this -1.
    int find(double value) const
    {
        const auto it = std::lower_bound(at.begin(), at.end(), value - _same);
        if (it == at.end() || *it - value > _same)
            return -1;
        return int(it - at.begin());
    }
    int size() const { return int(at.size()); }
};

// Whether a run on the line `at` (y when horizontal, else x) from lo to hi lies closer than
// `near` to a side of one of the boxes, along more than `near` of that side.
template <typename Boxes>
bool _runsAlongSide(const Boxes &boxes, bool horizontal, double at, double lo, double hi, double near)
{
    for (const QRectF &r : boxes) {
        const double side1 = horizontal ? r.top() : r.left(), side2 = horizontal ? r.bottom() : r.right();
        if (std::abs(at - side1) >= near && std::abs(at - side2) >= near)
            continue;
        const double sideLo = horizontal ? r.left() : r.top(), sideHi = horizontal ? r.right() : r.bottom();
        // The side is lengthened by `near` at both ends before the overlap is measured. With near
        // = 6 and a side from 0 to 50, a run from 40 to 200 overlaps by 56 - 40 = 16 and counts;
        // one from 52 to 200 overlaps by 4 and does not.
        if (std::min(hi, sideHi + near) - std::max(lo, sideLo - near) > near)
            return true;
    }
    return false;
}

bool _alongRail(const std::vector<QRectF> &rails, bool horizontal, double at, double lo, double hi)
{
    // The distance is a hair under the clearance because the grid has lines exactly a clearance
    // from each rail side. At 12 against 11.99 those lines stay at normal cost and offer the way
    // past.
    return _runsAlongSide(rails, horizontal, at, lo, hi, DiagramOrthogonalRouter::clearance - _same);
}

} // namespace

// An invalid box is left out of the cells, so it blocks nothing, but it keeps its place in the
// list: callers name boxes by index.
DiagramOrthogonalRouter::DiagramOrthogonalRouter(QList<QRectF> boxes) : _boxes(std::move(boxes))
{
    for (qsizetype i = 0; i < _boxes.size(); ++i)
        if (_boxes[i].isValid())
            _forCells(_boxes[i], [&](quint64 key) { _cells[key].push_back(i); });
}

// Indices of the boxes that overlap the area, ascending and without repeats. A box is filed under
// each cell it covers and so may be found several times, and a shared cell does not yet prove an
// overlap, hence the last test.
QList<qsizetype> DiagramOrthogonalRouter::_near(const QRectF &area) const
{
    std::vector<qsizetype> found;
    _forCells(area, [&](quint64 key) {
        const auto it = _cells.constFind(key);
        if (it != _cells.constEnd())
            found.insert(found.end(), it->begin(), it->end());
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    QList<qsizetype> out;
    for (qsizetype i : found)
        if (_boxes[i].intersects(area))
            out.append(i);
    return out;
}

bool DiagramOrthogonalRouter::crosses(const QList<QPointF> &points, const QList<qsizetype> &skip) const
{
    for (qsizetype k = 1; k < points.size(); ++k) {
        const QPointF a = points[k - 1], b = points[k];
        // The segment's rectangle is made normal first, since one drawn leftwards or upwards would
        // have its cell ranges reversed and visit none. The margin of 1 also takes in cells just
        // across a border.
        const QRectF span = QRectF(a, b).normalized().adjusted(-1, -1, 1, 1);
        bool hit = false;
        _forCells(span, [&](quint64 key) {
            if (hit)
                return;
            const auto it = _cells.constFind(key);
            if (it == _cells.constEnd())
                return;
            for (qsizetype i : *it) {
                if (!skip.contains(i) && _meetsInside(a, b, _boxes[i])) {
                    hit = true;
                    return;
                }
            }
        });
        if (hit)
            return true;
    }
    return false;
}

bool DiagramOrthogonalRouter::runsAlong(const QList<QPointF> &points, const QList<qsizetype> &ends) const
{
    const double near = clearance / 2;
    for (qsizetype k = 1; k < points.size(); ++k) {
        const QPointF a = points[k - 1], b = points[k];
        const bool horizontal = std::abs(a.y() - b.y()) < _same;
        if (!horizontal && std::abs(a.x() - b.x()) >= _same)
            continue;
        QList<QRectF> others;
        // The growth by `near` is needed for more than reach: the rectangle of an axis-parallel
        // segment has no area, and QRectF never reports an empty rectangle as intersecting.
        for (qsizetype i : _near(QRectF(a, b).normalized().adjusted(-near, -near, near, near)))
            if (!ends.contains(i))
                others.append(_boxes[i]);
        const double lo = horizontal ? std::min(a.x(), b.x()) : std::min(a.y(), b.y());
        const double hi = horizontal ? std::max(a.x(), b.x()) : std::max(a.y(), b.y());
        if (_runsAlongSide(others, horizontal, horizontal ? a.y() : a.x(), lo, hi, near))
            return true;
    }
    return false;
}

// Returns an empty list for an index out of range or for equal ends. The first area extends 160 +
// 24 = 184 beyond the two end boxes; the second attempt is skipped when it would cover the same
// area and fail the same way.
QList<QPointF> DiagramOrthogonalRouter::route(qsizetype from, qsizetype to, const QPointF &leave, const QPointF &enter,
                                              const QList<qsizetype> &ignore, const QRectF &bounds) const
{
    if (from < 0 || to < 0 || from >= _boxes.size() || to >= _boxes.size() || from == to)
        return {};
    const double reach = window + 2 * clearance;
    QRectF area = (_boxes[from] | _boxes[to]).adjusted(-reach, -reach, reach, reach);
    if (bounds.isValid())
        area &= bounds;
    QList<QPointF> found = _search(from, to, leave, enter, ignore, area);
    if (!found.isEmpty())
        return found;
    // Around everything, when the neighbourhood of the two ends holds no way through.
    QRectF all;
    for (const QRectF &box : _boxes)
        all |= box;
    all.adjust(-4 * clearance, -4 * clearance, 4 * clearance, 4 * clearance);
    // The first area may reach past the boxes on one side and fall short on another.
    all |= area;
    if (bounds.isValid())
        all &= bounds;
    if (all != area)
        found = _search(from, to, leave, enter, ignore, all);
    return found;
}

// Builds the grid, marks what the obstacles block, finds the cheapest way between the stubs and
// turns it back into points. An empty result can mean that there is no way, but also that the grid
// was too large or the budget used up.
QList<QPointF> DiagramOrthogonalRouter::_search(qsizetype from, qsizetype to, const QPointF &leave, const QPointF &enter,
                                                const QList<qsizetype> &ignore, const QRectF &area) const
{
    // A run of 100 costs 110 on a hugging line and 100 in the middle of a channel. Those 10 saved
    // do not pay for two extra bends at 40 each, so the weight settles near ties without adding
    // corners.
    constexpr double hug = 1.1;
    std::vector<QRectF> obstacles;
    // The end boxes stay obstacles even when `ignore` lists them, as it does when `mend` calls.
    // Otherwise a route could pass straight through the box it starts from.
    for (qsizetype i : _near(area))
        if (!ignore.contains(i) || i == from || i == to)
            obstacles.push_back(_boxes[i].adjusted(-clearance, -clearance, clearance, clearance));

    struct Port {
        QPointF point, stub;
        int direction; // along the route: away from the box at the start, into it at the end
    };
    // One port in the middle of each side, with its stub a clearance further out. For a right side
    // at x = 100 the stub is at 112, exactly on the border of the grown obstacle, which counts as
    // open. A start there travels right (0), an end travels left (2), into the box.
    const auto portsOf = [](const QRectF &box, bool start) {
        const QPointF c = box.center();
        const QPointF sides[4] = {{box.right(), c.y()}, {c.x(), box.bottom()}, {box.left(), c.y()}, {c.x(), box.top()}};
        std::vector<Port> ports;
        for (int k = 0; k < 4; ++k)
            ports.push_back({sides[k], sides[k] + clearance * _directions[k], start ? k : (k + 2) % 4});
        return ports;
    };
    const std::vector<Port> starts = portsOf(_boxes[from], true), ends = portsOf(_boxes[to], false);
    // Frames the route may pass (one holding an end) are no walls, but a run along one of their
    // sides reads as part of the frame: such runs cost much more, and lines a clearance either
    // side of each side give the route a way past.
    std::vector<QRectF> rails;
    for (qsizetype i : _near(area))
        if (ignore.contains(i) && i != from && i != to)
            rails.push_back(_boxes[i]);

    std::vector<std::pair<double, double>> rawX{{area.left(), hug}, {area.right(), hug}};
    std::vector<std::pair<double, double>> rawY{{area.top(), hug}, {area.bottom(), hug}};
    for (const QRectF &o : obstacles) {
        rawX.insert(rawX.end(), {{o.left(), hug}, {o.right(), hug}});
        rawY.insert(rawY.end(), {{o.top(), hug}, {o.bottom(), hug}});
    }
    for (const QRectF &r : rails) {
        for (const double x : {r.left(), r.right()})
            rawX.insert(rawX.end(), {{x - clearance, 1.0}, {x + clearance, 1.0}});
        for (const double y : {r.top(), r.bottom()})
            rawY.insert(rawY.end(), {{y - clearance, 1.0}, {y + clearance, 1.0}});
    }
    // Each stub needs a grid line in both axes, or the search would have no point to start from or
    // arrive at.
    for (const std::vector<Port> *ports : {&starts, &ends}) {
        for (const Port &p : *ports) {
            rawX.push_back({p.stub.x(), 1.0});
            rawY.push_back({p.stub.y(), 1.0});
        }
    }
    Lines xs, ys;
    xs.build(std::move(rawX), area.left(), area.right(), 2 * clearance);
    ys.build(std::move(rawY), area.top(), area.bottom(), 2 * clearance);
    const int nx = xs.size(), ny = ys.size();
    // Checked before the large arrays are made. A grid that is refused costs no budget: after
    // seven searches of 40000 points, an eighth would reach 320000 and is turned down, yet a
    // smaller one of up to 20000 can still run.
    if (nx < 2 || ny < 2 || qsizetype(nx) * ny > maxGridPoints || _spent + qsizetype(nx) * ny > gridBudget)
        return {};
    _spent += qsizetype(nx) * ny;

    // Points are numbered row by row, and a state is the point times 4 plus the direction. With nx
    // = 10, point (3, 2) is 23 and travelling down there is state 93; 93 % 4 and 93 / 4 give both
    // back.
    const auto pointIndex = [nx](int i, int j) { return size_t(j) * size_t(nx) + size_t(i); };
    std::vector<char> blockedPoint(size_t(nx) * size_t(ny), 0);
    std::vector<char> blockedH(size_t(nx) * size_t(ny), 0); // from (i, j) to (i + 1, j)
    std::vector<char> blockedV(size_t(nx) * size_t(ny), 0); // from (i, j) to (i, j + 1)
    for (const QRectF &o : obstacles) {
        const auto inside = [](const Lines &lines, double lo, double hi) {
            const int first = int(std::upper_bound(lines.at.begin(), lines.at.end(), lo + _same) - lines.at.begin());
            const int last = int(std::lower_bound(lines.at.begin(), lines.at.end(), hi - _same) - lines.at.begin()) - 1;
            return std::pair{first, last};
        };
        const auto [i0, i1] = inside(xs, o.left(), o.right());
        const auto [j0, j1] = inside(ys, o.top(), o.bottom());
        for (int j = j0; j <= j1; ++j) {
            // Begins one line earlier to close the step from the border into the obstacle as well:
            // in that example the steps 1 to 2 and 2 to 3. The upper limit is nx - 2 because a
            // step is stored at its left end.
            for (int i = std::max(i0 - 1, 0); i <= std::min(i1, nx - 2); ++i)
                blockedH[pointIndex(i, j)] = 1;
            for (int i = i0; i <= i1; ++i)
                blockedPoint[pointIndex(i, j)] = 1;
        }
        for (int i = i0; i <= i1; ++i)
            for (int j = std::max(j0 - 1, 0); j <= std::min(j1, ny - 2); ++j)
                blockedV[pointIndex(i, j)] = 1;
    }

    // Dijkstra over (grid point, direction of travel).
    const size_t states = size_t(nx) * size_t(ny) * 4;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> dist(states, inf);
    std::vector<qint64> previous(states, -1);
    using Entry = std::pair<double, size_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    const auto stateOf = [&](int i, int j, int d) { return pointIndex(i, j) * 4 + size_t(d); };
    // The direction is part of the state so that a bend has a price and an end can insist on being
    // entered at a right angle to its side.
    const int wantLeave = _directionOf(leave), wantEnter = _directionOf(enter);
    for (const Port &p : starts) {
        const int i = xs.find(p.stub.x()), j = ys.find(p.stub.y());
        if (i < 0 || j < 0 || blockedPoint[pointIndex(i, j)])
            continue;
        const size_t s = stateOf(i, j, p.direction);
        // Starting from another side than asked is allowed at the price of two bends, so it wins
        // only where the asked side is blocked or costs more.
        const double cost = wantLeave >= 0 && p.direction != wantLeave ? sideCost : 0;
        if (cost < dist[s]) {
            dist[s] = cost;
            queue.push({cost, s});
        }
    }
    std::vector<std::pair<size_t, double>> goals; // state, extra cost
    for (const Port &p : ends) {
        const int i = xs.find(p.stub.x()), j = ys.find(p.stub.y());
        if (i >= 0 && j >= 0 && !blockedPoint[pointIndex(i, j)])
            goals.push_back({stateOf(i, j, p.direction), wantEnter >= 0 && p.direction != wantEnter ? sideCost : 0});
    }
    if (goals.empty())
        return {};

    double best = inf;
    size_t bestState = 0;
    while (!queue.empty()) {
        // Named copies, not a structured binding: clang 14 cannot capture a binding in the lambda.
        const double d = queue.top().first;
        const size_t s = queue.top().second;
        queue.pop();
        // The queue cannot lower an entry in place, so improved states are pushed again and their
        // outdated entries are dropped here.
        if (d > dist[s])
            continue;
        // Reaching a goal does not end the search, since its extra cost may let another one win. A
        // goal reached at 100 by the wrong side totals 180; one reached at 150 by the asked side
        // replaces it. Only when the queue holds nothing below the best total is the answer
        // settled.
        if (d >= best)
            break;
        for (const auto &[goal, extra] : goals) {
            if (goal == s && d + extra < best) {
                best = d + extra;
                bestState = s;
            }
        }
        const int dir = int(s % 4);
        const size_t p = s / 4;
        const int i = int(p % size_t(nx)), j = int(p / size_t(nx));
        const auto relax = [&](size_t next, double cost) {
            if (cost < dist[next]) {
                dist[next] = cost;
                previous[next] = qint64(s);
                queue.push({cost, next});
            }
        };
        // A turn changes the direction on the spot and moves nowhere; adding 3 is one step back
        // modulo 4. Reversing takes two turns and costs 80.
        relax(stateOf(i, j, (dir + 1) % 4), d + bendCost);
        relax(stateOf(i, j, (dir + 3) % 4), d + bendCost);
        int ni = i, nj = j;
        bool open = false;
        if (dir == 0) {
            open = i + 1 < nx && !blockedH[pointIndex(i, j)];
            ni = i + 1;
        } else if (dir == 1) {
            open = j + 1 < ny && !blockedV[pointIndex(i, j)];
            nj = j + 1;
        } else if (dir == 2) {
            open = i > 0 && !blockedH[pointIndex(i - 1, j)];
            ni = i - 1;
        } else {
            open = j > 0 && !blockedV[pointIndex(i, j - 1)];
            nj = j - 1;
        }
        // `open` has to be tested first: it is false at the edge of the grid, where the
        // neighbour's index would be out of range.
        if (!open || blockedPoint[pointIndex(ni, nj)])
            continue;
        // The weight belongs to the line being travelled on, so a horizontal step takes that of
        // its row and a vertical one that of its column.
        double length = dir % 2 == 0 ? std::abs(xs.at[size_t(ni)] - xs.at[size_t(i)]) * ys.weight[size_t(j)]
                                     : std::abs(ys.at[size_t(nj)] - ys.at[size_t(j)]) * xs.weight[size_t(i)];
        if (!rails.empty()) {
            const bool horizontal = dir % 2 == 0;
            const double at = horizontal ? ys.at[size_t(j)] : xs.at[size_t(i)];
            const double a = horizontal ? xs.at[size_t(i)] : ys.at[size_t(j)];
            const double b = horizontal ? xs.at[size_t(ni)] : ys.at[size_t(nj)];
            if (_alongRail(rails, horizontal, at, std::min(a, b), std::max(a, b)))
                length *= railCost;
        }
        relax(stateOf(ni, nj, dir), d + length);
    }
    if (!std::isfinite(best))
        return {};

    QList<QPointF> reversed;
    // Walks back from the goal until a start state, whose predecessor is -1. A turn leaves two
    // states on one point, which would otherwise appear twice.
    for (qint64 s = qint64(bestState); s >= 0; s = previous[size_t(s)]) {
        const size_t p = size_t(s) / 4;
        const QPointF point(xs.at[p % size_t(nx)], ys.at[p / size_t(nx)]);
        if (reversed.isEmpty() || reversed.last() != point)
            reversed.append(point);
    }
    const QPointF first = reversed.last(), last = reversed.first();
    QList<QPointF> path;
    // The search ran from stub to stub, so the points on the box sides are still missing. They are
    // recognised by the position of their stub.
    for (const Port &p : starts)
        if (QLineF(p.stub, first).length() < _same)
            path.append(p.point);
    path.append(QList<QPointF>(reversed.rbegin(), reversed.rend()));
    for (const Port &p : ends)
        if (QLineF(p.stub, last).length() < _same) {
            path.append(p.point);
            break;
        }
    // One point per bend.
    QList<QPointF> out;
    for (const QPointF &p : std::as_const(path)) {
        // A point that continues the line of the last two replaces the later one: (0, 0), (12, 0),
        // (40, 0), (40, 30) becomes (0, 0), (40, 0), (40, 30).
        if (out.size() >= 2) {
            const QPointF a = out[out.size() - 2], b = out.last();
            const bool straight = (std::abs(a.x() - b.x()) < _same && std::abs(b.x() - p.x()) < _same) ||
                                  (std::abs(a.y() - b.y()) < _same && std::abs(b.y() - p.y()) < _same);
            if (straight) {
                out.last() = p;
                continue;
            }
        }
        if (out.isEmpty() || out.last() != p)
            out.append(p);
    }
    return out;
}

void DiagramOrthogonalRouter::spread(QList<QList<QPointF>> &lines, const QList<QList<qsizetype>> &skips) const
{
    struct Segment {
        qsizetype line, index;
        double lo, hi;
    };
    // Segments by the line they lie on: horizontal ones by y, vertical ones by x.
    std::map<std::pair<bool, qint64>, std::vector<Segment>> byLine;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QList<QPointF> &points = lines[l];
        // Leaves out the first and last segment, which hold the ports on the boxes. A line with
        // fewer than four points therefore has nothing to move.
        for (qsizetype k = 1; k + 2 < points.size(); ++k) {
            const QPointF a = points[k], b = points[k + 1];
            const bool horizontal = std::abs(a.y() - b.y()) < _same;
            if (!horizontal && std::abs(a.x() - b.x()) >= _same)
                continue;
            const double at = horizontal ? a.y() : a.x();
            const double lo = horizontal ? std::min(a.x(), b.x()) : std::min(a.y(), b.y());
            const double hi = horizontal ? std::max(a.x(), b.x()) : std::max(a.y(), b.y());
            // Keys are rounded to half units, so tiny differences in position still share a key.
            // Only indices are stored; moving never changes the number of points, so they stay
            // good while lines are rewritten.
            byLine[{horizontal, qint64(std::llround(at * 2))}].push_back({l, k, lo, hi});
        }
    }
    for (auto &[key, segments] : byLine) {
        if (segments.size() < 2)
            continue;
        std::sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) { return a.lo < b.lo; });
        const bool horizontal = key.first;
        size_t begin = 0;
        while (begin < segments.size()) {
            // A run of segments that overlap one another in turn.
            size_t end = begin + 1;
            double reach = segments[begin].hi;
            // Sorting by `lo` makes one pass enough. Segments 0 to 50, 40 to 90 and 80 to 120 form
            // one run although the first and third do not meet; segments that only touch end to
            // end are separate.
            while (end < segments.size() && segments[end].lo < reach - _same) {
                reach = std::max(reach, segments[end].hi);
                ++end;
            }
            const size_t count = end - begin;
            for (size_t m = 0; count > 1 && m < count; ++m) {
                const Segment &s = segments[begin + m];
                // Offsets are centred on the shared line: -3 and 3 for two segments, -6, 0 and 6
                // for three. One as large as the clearance could bring the route onto a box, so it
                // is not applied.
                const double offset = (double(m) - double(count - 1) / 2) * spacing;
                if (offset == 0 || std::abs(offset) >= clearance)
                    continue;
                // Both ends of the segment move together, so it stays parallel and its
                // perpendicular neighbours only change length. The move is tried on a copy and
                // dropped if the line would then cross a box.
                QList<QPointF> moved = lines[s.line];
                const QPointF shift = horizontal ? QPointF(0, offset) : QPointF(offset, 0);
                moved[s.index] += shift;
                moved[s.index + 1] += shift;
                if (!crosses(moved, skips.value(s.line)))
                    lines[s.line] = moved;
            }
            begin = end;
        }
    }
}

QList<bool> DiagramOrthogonalRouter::mend(QList<Line> &lines) const
{
    QList<bool> mended(lines.size(), false);
    QList<qsizetype> which;
    QList<QList<QPointF>> routes;
    QList<QList<qsizetype>> skips;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        Line &line = lines[k];
        // Also passes over lines with neither end known, where both indices are -1. With just one
        // end missing, `route` returns nothing and the line keeps its points.
        if (line.from == line.to || line.points.size() < 2)
            continue;
        QList<qsizetype> skip = line.skip;
        skip.append({line.from, line.to});
        // The ends are skipped because a line naturally touches them. `runsAlong` gets the ends
        // alone, so following the side of a frame the line may pass through still counts as a
        // reason to reroute.
        if (!crosses(line.points, skip) && !runsAlong(line.points, {line.from, line.to}))
            continue;
        const QList<QPointF> found =
            route(line.from, line.to, leaving(line.points), entering(line.points), skip, line.bounds);
        if (found.isEmpty())
            continue;
        mended[k] = true;
        which.append(k);
        routes.append(found);
        skips.append(skip);
    }
    // Runs after all routes are found, since it compares them with each other. Lines that kept
    // their points take no part and are not moved.
    spread(routes, skips);
    for (qsizetype m = 0; m < which.size(); ++m)
        lines[which[m]].points = routes[m];
    return mended;
}

QPointF DiagramOrthogonalRouter::leaving(const QList<QPointF> &points)
{
    return points.size() < 2 ? QPointF() : _axisOf(points[1] - points[0]);
}

QPointF DiagramOrthogonalRouter::entering(const QList<QPointF> &points)
{
    return points.size() < 2 ? QPointF() : _axisOf(points.last() - points[points.size() - 2]);
}

// Of equally long segments the first wins. Starting at -1 lets even a segment of no length count,
// so only a list with a single point falls back to that point.
QPointF DiagramOrthogonalRouter::labelPoint(const QList<QPointF> &points)
{
    if (points.isEmpty())
        return {};
    qsizetype longest = 0;
    double length = -1;
    for (qsizetype k = 1; k < points.size(); ++k) {
        const double l = QLineF(points[k - 1], points[k]).length();
        if (l > length) {
            length = l;
            longest = k;
        }
    }
    return longest == 0 ? points.first() : (points[longest - 1] + points[longest]) / 2;
}
