#pragma once

#include "core/diagram_drawing.h"

#include <QRectF>
#include <QString>

// The yellow note of class and state diagrams: the same fill, border and text colour in both
// themes, the text cut with an ellipsis after its last allowed line.
struct DiagramNoteBox {
    static inline const QColor fill = QColor(0xFFFFF9C4u);
    static inline const QColor border = QColor(0xFFFBC02Du);
    static inline const QColor text = QColor(0xFF212121u);
    static constexpr double radius = 4;
    static constexpr double padding = 8;

    // Appends the box and its text; the style's colour is replaced by the note's text colour.
    static void add(DiagramDrawing &drawing, const QRectF &rect, const QString &note, DiagramTextStyle style,
                    int maxLines);
};
