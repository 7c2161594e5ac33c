#pragma once

#include "core/diagram_dash_budget.h"
#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/er/er_diagram_layout_model.h"

// Relationship lines with their end markers first, the entity boxes over their ends, then the
// entity titles, the attribute rows and the relationship label chips.
class ErDiagramRenderer : public DiagramRenderer<ErDiagramLayoutModel> {
public:
    static constexpr double cornerRadius = 6;
    static constexpr double outlineWidth = 1.5;
    static constexpr double ruleOpacity = 0.5;
    static constexpr double dashLength = 6;
    static constexpr double dashGap = 4;
    static constexpr double markerHalf = 8; // half the length of a bar, half the spread of a foot
    static constexpr double footLength = 14;
    static constexpr double circleRadius = 4;
    static constexpr double rowInsetX = 8;
    static constexpr double rowInsetY = 4;
    static constexpr double badgeGap = 4;
    static constexpr int titleWeight = 600;

    // The colours of the constraint badge and the type on light and on dark entity fills.
    struct RowColours {
        QColor badge;
        QColor type;
    };
    static RowColours rowColours(const QelMermaidTheme &theme);

    explicit ErDiagramRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const ErDiagramLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    friend struct ErDiagramRendererSeam;

    static void _drawEdge(DiagramDrawing &drawing, const LayoutErEdge &edge, const QelMermaidTheme &theme,
                          DiagramDashBudget &dashBudget);
    static void _drawCardinalityMarker(DiagramDrawing &drawing, const QPointF &at, const QPointF &reference,
                                       Cardinality cardinality, const QelMermaidTheme &theme);
    void _buildEntityBox(DiagramDrawing &drawing, const LayoutErEntity &entity, const QelMermaidTheme &theme) const;
    const DiagramTextMeasurer &_measurer;
};
