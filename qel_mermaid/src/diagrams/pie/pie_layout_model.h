#pragma once

#include "core/diagram_model.h"

#include <QList>
#include <QString>

#include <optional>

// One slice. Angles are radians from three o'clock, turning clockwise on screen.
struct PieArc {
    QString label;
    double fraction = 0; // share of the total; 0 when the total is not above 0
    double startAngle = 0;
    double sweepAngle = 0;
    int index = 0;       // position of the section, which picks its colour
    double labelX = 0;   // centre of the percentage text
    double labelY = 0;
};

struct PieLayoutModel : LayoutModel {
    std::optional<QString> title;
    QList<PieArc> arcs;
    double centerX = 0;
    double centerY = 0;
    double radius = 0;
};
