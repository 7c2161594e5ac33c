#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/class_diagram/class_layout_model.h"
#include "diagrams/class_diagram/class_model.h"

#include <QHash>
#include <QSizeF>
#include <QStringList>

// Top to bottom: measured boxes with three compartments, layers by the longest chain of relations
// leading away from a class, four downward barycentre sweeps, centred rows, orthogonal routes (a
// relation that skips layers runs around the right side of everything it passes, one of a class
// to itself loops on its right side), notes beside their classes, the whole shifted to a margin.
class ClassDiagramLayout : public DiagramLayout<ClassDiagramModel, ClassDiagramLayoutModel> {
public:
    static constexpr double margin = 40;
    static constexpr double labelMargin = 8; // between a relation's label and the drawing's edge
    static constexpr double headerHeight = 32;
    static constexpr double stereotypeHeaderHeight = 48;
    static constexpr double compartmentPadding = 12;
    static constexpr double memberRowHeight = 20;
    static constexpr double minWidth = 120;
    static constexpr double textPadding = 32;
    static constexpr double headerWeight = 600;
    static constexpr double nodeGap = 40;
    static constexpr double layerGap = 80;
    static constexpr double elbowTolerance = 5;
    static constexpr double bypassClearance = 24;
    static constexpr double bypassLabelOffset = 8;
    static constexpr double bypassSpread = 12; // between bypasses meeting one side of a box
    static constexpr double endSpread = 28;    // between unlike relations meeting a box's top or bottom
    static constexpr double elbowLabelOffset = 12;
    static constexpr double noteMinWidth = 130;
    static constexpr double notePadding = 16; // in total, both sides
    static constexpr int noteMaxLines = 4;
    static constexpr double noteSideGap = 20;
    static constexpr double noteBelowGap = 10;
    static constexpr double noteClearance = 5;
    static constexpr double freeNoteGap = 10;
    static constexpr double namespacePadding = 12; // between a namespace's frame and its classes
    static constexpr double namespaceBand = 20;    // above its classes, for its name

    struct Compartments {
        double header = 0;
        double fields = 0;
        double methods = 0;
        double total() const { return header + fields + methods; }
    };
    using Sizes = QHash<QString, QSizeF>;
    using Layers = QList<QStringList>;
    using Positions = QHash<QString, QPointF>;

    explicit ClassDiagramLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    ClassDiagramLayoutModel layout(const ClassDiagramModel &model, const DiagramConstraints &constraints,
                                   const QelMermaidTheme &theme) override;

private:
    friend struct ClassDiagramLayoutSeam;

    Sizes _measureNodes(const ClassDiagramModel &model, const QelMermaidTheme &theme) const;
    static Compartments _measureSingleCompartments(const ClassEntity &entity);
    // The search keeps its own stack, so long chains cannot exhaust the call stack.
    static Layers _assignLayers(const ClassDiagramModel &model);
    static void _orderNodes(Layers &layers, const ClassDiagramModel &model);
    static QList<LayoutClassNamespace> _frameNamespaces(const ClassDiagramModel &model,
                                                        const QList<LayoutClassNode> &nodes);
    static Positions _assignPositions(const Layers &layers, const Sizes &sizes, double gapOfLayers = layerGap);
    // With namespaces, each namespace takes a column of its own through every layer, so that its
    // frame holds its classes and no other; classes outside any take the last column.
    static Positions _assignColumns(const Layers &layers, const Sizes &sizes, double gapOfLayers,
                                    const ClassDiagramModel &model);
    // Sideways, a relation runs across the gap between layers with its label and cardinalities
    // beside each other: the gap that holds the widest of them.
    double _sidewaysLayerGap(const ClassDiagramModel &model, const QelMermaidTheme &theme) const;
    static QList<LayoutClassEdge> _routeEdges(const ClassDiagramModel &model, const Layers &layers,
                                              const Positions &positions, const Sizes &sizes);
    // Notes beside their classes; free notes stacked in a column left of the drawing.
    QList<LayoutClassNote> _layoutNotes(const QList<ClassNote> &notes, const QList<LayoutClassNode> &nodes,
                                        const QRectF &extent, const QelMermaidTheme &theme) const;
    static QString _headerText(const ClassEntity &entity);
    // As measured: the visibility symbol, "$" when static, "*" when abstract, then type and name.
    static QString _memberText(const ClassMember &member, ClassEntityKind kind = ClassEntityKind::classKind);
    const DiagramTextMeasurer &_measurer;
};
