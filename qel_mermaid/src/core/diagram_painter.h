#pragma once

#include "core/diagram_drawing.h"
#include "core/diagram_text_measurer.h"

class QPainter;

// Plays a drawing's operations onto a painter whose origin is the drawing's top left.
struct DiagramPainter {
    static void paint(QPainter &painter, const DiagramDrawing &drawing,
                      const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
    static void paintText(QPainter &painter, const DiagramTextOp &op, const DiagramTextMeasurer &measurer);
};
