#pragma once

#include "core/diagram_drawing.h"
#include "core/diagram_paint_culling.h"
#include "core/diagram_text_measurer.h"

#include <optional>
#include <vector>

class QPainter;

// The text blocks of one drawing with one measurer, laid out on the first paint and reused by
// the next ones (a drawing never changes). Whoever holds it clears it when the drawing changes.
struct DiagramTextCache {
    std::vector<std::optional<DiagramTextBlock>> blocks; // by operation index
    DiagramPaintCulling culling;                         // made on the first paint of a part
    void clear()
    {
        blocks.clear();
        culling.clear();
    }
};

// Plays a drawing's operations onto a painter whose origin is the drawing's top left. Given the
// part of the drawing to paint (and a cache to keep the operations' bounds in), it plays only
// the operations that reach into that part, and of a long line only the stretch that does.
struct DiagramPainter {
    static void paint(QPainter &painter, const DiagramDrawing &drawing,
                      const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard(),
                      DiagramTextCache *cache = nullptr, const std::optional<QRectF> &exposed = std::nullopt);
    static void paintText(QPainter &painter, const DiagramTextOp &op, const DiagramTextMeasurer &measurer);

private:
    static DiagramTextBlock _layoutText(const DiagramTextOp &op, const DiagramTextMeasurer &measurer);
    static void _drawText(QPainter &painter, const DiagramTextOp &op, const DiagramTextBlock &block);
};
