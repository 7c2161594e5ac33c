#pragma once

#include "core/diagram_drawing.h"
#include "core/diagram_text_measurer.h"

#include <QList>
#include <QPointF>
#include <QRectF>

// The small label on a line: the text on a translucent background pill, its top 10 above the
// anchor and centred horizontally on it.
struct DiagramLabelChip {
    static constexpr double paddingX = 6;
    static constexpr double paddingY = 2;
    static constexpr double radius = 3;
    static constexpr int backgroundAlpha = 217;
    static constexpr double raise = 10;

    QRectF rect;    // the background
    QRectF textBox; // the text inside the padding

    static DiagramLabelChip place(const QString &text, const DiagramTextStyle &style, const QPointF &anchor,
                                  const DiagramTextMeasurer &measurer);
    // Places the chip and appends its background and text; the background is `background` at alpha 217.
    static DiagramLabelChip add(DiagramDrawing &drawing, const QString &text, const DiagramTextStyle &style,
                                const QColor &background, const QPointF &anchor, const DiagramTextMeasurer &measurer);
    // The chips of every edge that has a label and a place for it, in edge order.
    template <typename Edge> static void addEdgeLabels(DiagramDrawing &drawing, const QList<Edge> &edges,
                                                       const DiagramTextStyle &style, const QColor &background,
                                                       const DiagramTextMeasurer &measurer)
    {
        for (const Edge &edge : edges)
            if (edge.label && edge.labelPosition)
                add(drawing, *edge.label, style, background, *edge.labelPosition, measurer);
    }
};
