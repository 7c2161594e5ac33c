#pragma once

#include "core/diagram_layout_parts.h"
#include "core/diagram_model.h"
#include "diagrams/state_diagram/state_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>

// How many lines a note may take before it is cut: three for each line it was written in, so a
// note written over several lines keeps them.
inline int stateNoteLineLimit(const QString &text, int perWrittenLine)
{
    return perWrittenLine * int(text.count(u'\n') + 1);
}

struct LayoutStateEdge {
    QString from;
    QString to;
    std::optional<QString> label;
    QList<QPointF> points; // the arrowhead goes at the last
    std::optional<QPointF> labelPosition;
    bool operator==(const LayoutStateEdge &other) const = default;
};

struct LayoutStateNode : DiagramCentredBox {
    QString id;
    QString label;
    StateType type = StateType::simple;
    std::optional<QString> description;
    QList<LayoutStateNode> children; // a composite's states, placed inside its box
    QList<LayoutStateEdge> edges;    // a composite's inner transitions
    QList<double> regionLines;       // a composite's dashed lines between its concurrent regions

    bool operator==(const LayoutStateNode &other) const = default;
};

using LayoutStateNote = DiagramLayoutNote;

struct StateDiagramLayoutModel : LayoutModel {
    QList<LayoutStateNode> nodes; // top-level states, row by row, left to right
    QList<LayoutStateEdge> edges; // top-level transitions
    QList<LayoutStateNote> notes;
};
