#pragma once

#include "core/diagram_model.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// One slice. Angles are radians from three o'clock, turning clockwise on screen.
struct PieArc {
    QString label;
    double value = 0;
    double fraction = 0; // share of the total; 0 when the total is not above 0
    double startAngle = 0;
    double sweepAngle = 0;
    int index = 0;     // position of the section, which picks its colour
    double labelX = 0; // centre of the percentage text
    double labelY = 0;
};

struct PieLegendItem {
    QRectF rect;    // the whole item
    QRectF swatch;  // the coloured circle
    QRectF textBox; // the label with its share
    QString text;
};

struct PieLegend {
    QList<PieLegendItem> items; // one per arc, in order; y from the legend's top
    double height = 0;
};

struct PieLayoutModel : LayoutModel {
    std::optional<QString> title;
    QList<PieArc> arcs;
    double centerX = 0;
    double centerY = 0;
    double radius = 0;
    PieLegend legend; // laid out once here, drawn as it is
    bool showData = false;
};
