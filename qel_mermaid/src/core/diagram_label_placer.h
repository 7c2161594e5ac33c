#pragma once

#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <functional>

// Label chips kept clear of boxes and of one another. A chip (centred on its anchor's x, its top
// 10 above the anchor) stays where it is asked to go when it meets nothing there; else it slides
// along its own line, nearest first either way, first on the line and then just beside it. A chip
// with no free place anywhere along its line stays where it was asked to go. Every placed chip is
// an obstacle for the later ones.
class DiagramLabelPlacer {
public:
    static constexpr double slideStep = 6;
    static constexpr int slideSteps = 150; // either way along the line
    static constexpr double offLine = 4;   // between a chip moved off its line and the line

    // `allowed`, when given, must also accept a chip's rectangle (frames a chip may not straddle).
    explicit DiagramLabelPlacer(const QList<QRectF> &boxes, std::function<bool(const QRectF &)> allowed = {});

    // The chip's rectangle for an anchor.
    static QRectF chipAt(const QPointF &anchor, const QSizeF &chip);
    // The anchor to use, and the chip there taken as placed.
    QPointF place(const QPointF &preferred, const QSizeF &chip, const QList<QPointF> &line);
    // Marks a rectangle as taken.
    void add(const QRectF &rect);
    // Whether a rectangle meets nothing taken and is allowed.
    bool fits(const QRectF &rect) const;

private:
    QHash<quint64, QList<QRectF>> _cells;
    std::function<bool(const QRectF &)> _allowed;
};
