#pragma once

#include <qel_mermaid/diagram_text_style.h>

#include <QColor>
#include <QList>

// The colours and drawing constants every diagram kind takes.
struct QelMermaidTheme {
    QColor nodeFill;
    QColor nodeStroke;
    double nodeStrokeWidth = 1.5;
    double nodeCornerRadius = 6.0;
    DiagramTextStyle nodeTextStyle;
    QColor lineColor;
    double lineWidth = 1.5;
    QColor background;
    DiagramTextStyle labelTextStyle;
    QList<QColor> palette; // ten series colours, in order

    // The two constant instances; their addresses never change.
    static const QelMermaidTheme &light();
    static const QelMermaidTheme &dark();

    // The series colour for an item: the palette entry at index modulo the palette's length.
    QColor paletteColor(int index) const;

    bool operator==(const QelMermaidTheme &other) const = default;
};
