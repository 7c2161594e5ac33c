#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <vector>

// Lines that run around boxes instead of through them, in the manner of Wybrow, Marriott and
// Stuckey's orthogonal connector routing: a grid of the lines a clearance outside every box's
// sides (and the middles of the channels between them) is searched for the route of least
// length plus a cost per bend, leaving and entering at the middle of a side; routes that end up
// on one line are then pushed apart.
//
// The boxes are given once; a route names its two end boxes by index and may pass through boxes
// it is told to ignore (a frame that holds one of its ends).
class DiagramOrthogonalRouter {
public:
    static constexpr double clearance = 12; // between a route and a box it passes
    static constexpr double bendCost = 40;  // a bend weighs as much as this much length
    static constexpr double sideCost = 80;  // leaving or entering by another side than asked
    static constexpr double window = 160;   // searched around the two ends first
    static constexpr double spacing = 6;    // between routes pushed apart on one line
    static constexpr double railCost = 8;   // a length along a passed frame's side weighs this much more
    // Searches stay small: one grid at most this many points, and all the searches of one
    // router together at most `gridBudget`; past it the lines keep their points.
    static constexpr qsizetype maxGridPoints = 60000;
    static constexpr qsizetype gridBudget = 300000;

    explicit DiagramOrthogonalRouter(QList<QRectF> boxes);

    const QList<QRectF> &boxes() const { return _boxes; }

    // Whether some segment of the line passes through the inside of a box not listed in `skip`.
    bool crosses(const QList<QPointF> &points, const QList<qsizetype> &skip) const;
    // Whether some segment runs along a side of a box or frame other than `ends`, closer than
    // half the clearance: it reads as part of that box's outline.
    bool runsAlong(const QList<QPointF> &points, const QList<qsizetype> &ends) const;

    // A route from the box `from` to the box `to` around every other box not in `ignore`, kept
    // inside `bounds` when it is valid. `leave` and `enter` are the directions the route should
    // start and end with (unit vectors along an axis; zero for no preference). Empty when there
    // is no such route.
    QList<QPointF> route(qsizetype from, qsizetype to, const QPointF &leave, const QPointF &enter,
                         const QList<qsizetype> &ignore, const QRectF &bounds = QRectF()) const;

    // Pushes segments of different lines that lie on one line and overlap apart, `spacing` from
    // each other, where that keeps every line clear of the boxes it was clear of. The first and
    // last segment of a line stay where they are. skips[i] are the boxes line i may cross.
    void spread(QList<QList<QPointF>> &lines, const QList<QList<qsizetype>> &skips) const;

    // A line between two boxes, as a layout routed it.
    struct Line {
        qsizetype from = -1, to = -1; // boxes
        QList<QPointF> points;
        QList<qsizetype> skip; // boxes it may pass through besides its ends (frames that hold an end)
        QRectF bounds;         // kept inside, when valid
    };
    // Routes anew every line that passes through a box it may not or runs along one's side,
    // then spreads the new routes apart. Returns, for each line, whether it was routed anew; a line for which no route
    // exists keeps its points.
    QList<bool> mend(QList<Line> &lines) const;

    // The direction of a line's first segment, and of its last (both pointing along the line).
    static QPointF leaving(const QList<QPointF> &points);
    static QPointF entering(const QList<QPointF> &points);
    // The middle of the line's longest segment, where a label reads as belonging to it.
    static QPointF labelPoint(const QList<QPointF> &points);

    // Mends a layout's edges (with `from`, `to`, `points`, `label` and `labelPosition`) between
    // the boxes whose indices `boxOf` gives: each one routed anew takes its label to its longest
    // run. `prepare` may add the boxes a line may pass and its bounds.
    template <typename Edge, typename Prepare>
    void mendEdges(QList<Edge> &edges, const QHash<QString, qsizetype> &boxOf, Prepare &&prepare) const
    {
        QList<Line> lines;
        lines.reserve(edges.size());
        for (const Edge &e : std::as_const(edges)) {
            Line line{boxOf.value(e.from, -1), boxOf.value(e.to, -1), e.points, {}, {}};
            if (line.from >= 0 && line.to >= 0)
                prepare(line);
            lines.append(line);
        }
        const QList<bool> mended = mend(lines);
        for (qsizetype k = 0; k < edges.size(); ++k) {
            if (!mended[k])
                continue;
            edges[k].points = lines[k].points;
            if (edges[k].label)
                edges[k].labelPosition = labelPoint(edges[k].points);
        }
    }
    template <typename Edge> void mendEdges(QList<Edge> &edges, const QHash<QString, qsizetype> &boxOf) const
    {
        mendEdges(edges, boxOf, [](Line &) {});
    }

    // The same for edges among a list of boxes (each with `rect()`), found by the id `idOf` gives.
    template <typename Edge, typename Node, typename IdOf>
    static void mendAround(QList<Edge> &edges, const QList<Node> &nodes, IdOf &&idOf)
    {
        QList<QRectF> boxes;
        QHash<QString, qsizetype> boxOf;
        for (const Node &n : nodes) {
            boxOf.insert(idOf(n), boxes.size());
            boxes.append(n.rect());
        }
        DiagramOrthogonalRouter(std::move(boxes)).mendEdges(edges, boxOf);
    }

private:
    QList<qsizetype> _near(const QRectF &area) const;
    QList<QPointF> _search(qsizetype from, qsizetype to, const QPointF &leave, const QPointF &enter,
                           const QList<qsizetype> &ignore, const QRectF &area) const;

    QList<QRectF> _boxes;
    mutable qsizetype _spent = 0; // grid points searched so far
    // Boxes by cells of a grid, so each test looks at its neighbourhood only.
    QHash<quint64, std::vector<qsizetype>> _cells;
};
