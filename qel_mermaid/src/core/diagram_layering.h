#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <limits>
#include <optional>

// Which way the layers of a class or ER diagram run, as its "direction" line says.
enum class DiagramFlow { down, up, right, left };

// "TB", "TD", "BT", "LR", "RL" in any case; none for any other word.
std::optional<DiagramFlow> diagramFlowOf(QStringView word);

// The layered layouts place and route downwards; a flow turns what they placed its own way.
// Sideways, a box is placed with its size transposed, so that it lies right once turned.
struct DiagramFlowTurn {
    DiagramFlow flow = DiagramFlow::down;

    bool sideways() const { return flow == DiagramFlow::right || flow == DiagramFlow::left; }
    QSizeF placed(const QSizeF &size) const { return sideways() ? size.transposed() : size; }
    QHash<QString, QSizeF> placed(const QHash<QString, QSizeF> &sizes) const;
    QPointF turned(const QPointF &p) const;
    // Turns the centres placed by id, and each edge's points and its label's anchor.
    template <typename Edge> void turn(QHash<QString, QPointF> &centres, QList<Edge> &edges) const
    {
        for (QPointF &c : centres)
            c = turned(c);
        for (Edge &e : edges) {
            for (QPointF &p : e.points)
                p = turned(p);
            if (e.labelPosition)
                e.labelPosition = turned(*e.labelPosition);
        }
    }
};

// A box by its centre and size, as the layered layouts place them.
struct DiagramBox {
    double cx = 0, cy = 0, w = 0, h = 0;

    static DiagramBox of(const QPointF &centre, const QSizeF &size)
    {
        return {centre.x(), centre.y(), size.width(), size.height()};
    }
    double left() const { return cx - w / 2; }
    double right() const { return cx + w / 2; }
    double top() const { return cy - h / 2; }
    double bottom() const { return cy + h / 2; }
};

// The smallest and largest x and y seen so far.
struct DiagramExtent {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();

    void add(double x, double y);
    void add(const QRectF &r);
    QRectF rect() const { return QRectF(QPointF(minX, minY), QPointF(maxX, maxY)); }
    // Moves the extent so that its top left sits at (margin, margin) and returns the move; none,
    // and the extent left where it is, when the move is half a pixel or less both ways.
    std::optional<QPointF> shiftToMargin(double margin);
};

// Sorts a layer, stably, by the mean position its neighbours hold in the reference layer (each
// listed neighbour counts, repeats too); one without a neighbour there keeps its own position.
void diagramSortLayerByBarycentre(QStringList &layer, const QStringList &reference,
                                  const QHash<QString, QStringList> &neighbours);

// Centres of the boxes of each layer: layers stacked downwards from y = 0, each as tall as its
// tallest box and `layerGap` below the previous one, its boxes side by side `nodeGap` apart and
// centred on x = 0. An empty layer is left out, or, with `emptyLayersTakeAGap`, adds the gap.
QHash<QString, QPointF> diagramCentredLayers(const QList<QStringList> &layers, const QHash<QString, QSizeF> &sizes,
                                             double nodeGap, double layerGap, bool emptyLayersTakeAGap = false);
