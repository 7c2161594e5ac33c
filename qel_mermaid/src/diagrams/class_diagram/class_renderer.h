#pragma once

#include "core/diagram_dash_budget.h"
#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/class_diagram/class_layout_model.h"

// Relation lines with their markers, then the class boxes over them; above those the class texts,
// the relation label chips, the cardinalities and the notes.
class ClassDiagramRenderer : public DiagramRenderer<ClassDiagramLayoutModel> {
public:
    static constexpr double boxRadius = 6;
    static constexpr double boxStrokeWidth = 1.5;
    static constexpr double dividerWidth = 0.8;
    static constexpr double edgeWidth = 1.5;
    static constexpr double dashLength = 6;
    static constexpr double dashGap = 4;
    static constexpr double memberPaddingX = 8;
    static constexpr double memberPaddingY = 4;
    static constexpr double memberRowHeight = 20;
    static constexpr double titleWeight = 600;
    static constexpr double cardinalitySize = 10;
    static constexpr int noteMaxLines = 4;
    static constexpr double lollipopRadius = 6;
    static constexpr double namespaceOpacity = 0.55; // of the line colour, for a namespace's frame

    explicit ClassDiagramRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const ClassDiagramLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    static void _drawEdge(DiagramDrawing &drawing, const LayoutClassEdge &edge, const QelMermaidTheme &theme,
                          DiagramDashBudget &dashBudget);
    // The relation's head, diamond or circle at `end`, its line running on to `neighbour`.
    static void _drawMarker(DiagramDrawing &drawing, RelationType type, const QPointF &end, const QPointF &neighbour,
                            const QelMermaidTheme &theme);
    static void _drawClassBox(DiagramDrawing &drawing, const LayoutClassNode &node, const QelMermaidTheme &theme);
    // The diamond with its tip at `start`, 20 long towards `next` and 12 wide.
    static QPolygonF _diamond(const QPointF &start, const QPointF &next);
    // As shown: the visibility symbol, the type and the name; static and abstract show as styles.
    static QString _memberText(const ClassMember &member, ClassEntityKind kind = ClassEntityKind::classKind);
    static DiagramTextStyle _memberStyle(const ClassMember &member, const QelMermaidTheme &theme);
    void _buildClassBox(DiagramDrawing &drawing, const LayoutClassNode &node, const QelMermaidTheme &theme) const;
    // `taken`: the places of the texts added before, which a new one keeps off.
    void _addCardinalities(DiagramDrawing &drawing, const LayoutClassEdge &edge, const QelMermaidTheme &theme,
                           QList<QRectF> &taken) const;

    const DiagramTextMeasurer &_measurer;
};
