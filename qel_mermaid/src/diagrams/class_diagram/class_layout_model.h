#pragma once

#include "core/diagram_layout_parts.h"
#include "core/diagram_model.h"
#include "diagrams/class_diagram/class_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>

struct LayoutClassNode : DiagramCentredBox {
    QString id;
    QString label;
    ClassEntityKind kind = ClassEntityKind::classKind;
    std::optional<QString> generic;
    std::optional<QString> stereotype;
    QList<ClassMember> fields;
    QList<ClassMember> methods;
    double headerHeight = 0;
    double fieldsHeight = 0;
    double methodsHeight = 0;

    bool operator==(const LayoutClassNode &other) const = default;
};

struct LayoutClassEdge {
    QString from;
    QString to;
    RelationType type = RelationType::association;
    std::optional<QString> label;
    std::optional<QString> fromCardinality;
    std::optional<QString> toCardinality;
    bool markerAtFrom = false; // the head or diamond sits at the first point, else at the last
    QList<QPointF> points;     // from the border of `from` to the border of `to`
    std::optional<QPointF> labelPosition;
    bool bothEnds = false; // the marker at the first point too
    bool operator==(const LayoutClassEdge &other) const = default;
};

using LayoutClassNote = DiagramLayoutNote;

// A namespace's frame around its classes, its name in the band at the top.
struct LayoutClassNamespace {
    QString name;
    QRectF rect;
    bool operator==(const LayoutClassNamespace &other) const = default;
};

struct ClassDiagramLayoutModel : LayoutModel {
    QList<LayoutClassNode> nodes; // layer by layer from the top, each from left to right
    QList<LayoutClassEdge> edges; // in relation order
    QList<LayoutClassNote> notes; // in note order
    // The namespaces whose frame covers no other class and no other frame; the rest draw none.
    QList<LayoutClassNamespace> namespaces;
};
