#pragma once

#include <QColor>
#include <QFont>

// The few text attributes diagrams use: colour and size (logical pixels), weight on the 100-900
// scale, italics and underline.
struct DiagramTextStyle {
    QColor color = QColor(0xFF000000u);
    double fontSize = 14;
    int weight = 400;
    bool italic = false;
    bool underline = false;

    DiagramTextStyle withSize(double size) const;
    DiagramTextStyle withWeight(int value) const;

    // The application font at this size and weight; used for both measuring and painting.
    QFont font() const;

    bool operator==(const DiagramTextStyle &other) const = default;
};
