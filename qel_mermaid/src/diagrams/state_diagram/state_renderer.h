/*
 * Declares the renderer that turns a laid-out state diagram into a drawing, together with the
 * sizes, weights and opacity it draws with. It keeps no state between renders apart from the
 * reference to its text measurer.
 */
#pragma once

#include "core/diagram_dash_budget.h"
#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/state_diagram/state_layout_model.h"

// Transitions first, then the states over their ends (a composite's inner transitions above its
// fill and below its states); above those the state texts, the label chips and the notes.
class StateDiagramRenderer : public DiagramRenderer<StateDiagramLayoutModel> {
public:
    static constexpr double cornerRadius = 6;
    static constexpr double barRadius = 3;
    static constexpr double strokeWidth = 1.5;
    static constexpr double edgeWidth = 1.5;
    // Taken off the radius, so an end state must be wider than 8 for its inner disc to have any
    // size.
    static constexpr double endInset = 4;
    // Measured from the top of the box to the line under the title. The title starts at titleTop,
    // which leaves it 22 of height above that line.
    static constexpr double titleBand = 28;
    static constexpr double titleTop = 6;
    static constexpr int titleWeight = 600;
    static constexpr double ruleOpacity = 0.4;
    static constexpr double dashLength = 6;
    static constexpr double dashGap = 4;
    static constexpr double labelPadding = 8;
    static constexpr double descriptionGap = 2;
    static constexpr int noteMaxLines = 3;

    explicit StateDiagramRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const StateDiagramLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    static void _drawEdge(DiagramDrawing &drawing, const LayoutStateEdge &edge, const QelMermaidTheme &theme);
    static void _drawNode(DiagramDrawing &drawing, const LayoutStateNode &node, const QelMermaidTheme &theme,
                          DiagramDashBudget &dashBudget);
    void _buildNodeLabel(DiagramDrawing &drawing, const LayoutStateNode &node, const QelMermaidTheme &theme) const;

    // Held by reference and not owned: the measurer must outlive the renderer.
    const DiagramTextMeasurer &_measurer;
};
