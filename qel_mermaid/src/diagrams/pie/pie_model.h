#pragma once

#include "core/diagram_model.h"

#include <QList>
#include <QString>

#include <optional>

struct PieSection {
    QString label;
    double value = 0; // never negative
};

struct PieModel : DiagramModel {
    std::optional<QString> title;
    QList<PieSection> sections; // source order, never empty after a parse
    bool showData = false;      // the legend shows each section's value too

    double total() const
    {
        double sum = 0;
        for (const PieSection &s : sections)
            sum += s.value;
        return sum;
    }
};
