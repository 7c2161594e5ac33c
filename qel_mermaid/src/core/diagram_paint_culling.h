#pragma once

#include "core/diagram_drawing.h"
#include "core/diagram_text_measurer.h"

#include <QRectF>

#include <optional>
#include <vector>

// Where each operation of a drawing can leave paint, worked out once per drawing, so that a
// paint of one part of a large drawing skips everything that lies elsewhere. A long line is
// looked at segment by segment: only the stretch that crosses the painted part is drawn, so
// its cost does not grow with the drawing's size.
class DiagramPaintCulling {
public:
    // The part of a polyline to draw: its points from `first` to `last` (inclusive), and how far
    // along the line `first` lies (where a dash pattern resumes).
    struct Stretch {
        qsizetype first = 0;
        qsizetype last = 0;
        double offset = 0;
    };

    // blocks: the laid-out text of each text operation (by operation index).
    void build(const DiagramDrawing &drawing, const std::vector<std::optional<DiagramTextBlock>> &blocks);
    bool isBuilt() const { return _built; }
    void clear();

    const QRectF &bounds(size_t op) const { return _bounds[op]; }
    bool isPolyline(size_t op) const { return _polyline[op]; }

    // The stretch of a polyline stroke that can reach into the area; none when no segment can.
    static std::optional<Stretch> visibleStretch(const QPainterPath &polyline, double reach, const QRectF &area);
    // The points of that stretch as an open path.
    static QPainterPath stretchPath(const QPainterPath &polyline, const Stretch &stretch);
    // Where the text of an operation is drawn, for its laid-out block.
    static QRectF textBounds(const DiagramTextOp &op, const DiagramTextBlock &block);
    // How far beyond its path a stroke of this pen can paint (half its width, mitred corners,
    // antialiasing).
    static double strokeReach(const DiagramPen &pen);

private:
    bool _built = false;
    std::vector<QRectF> _bounds;
    std::vector<bool> _polyline;
};
