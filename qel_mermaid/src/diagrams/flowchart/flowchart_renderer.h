#pragma once

#include "core/diagram_dash_budget.h"
#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/flowchart/flowchart_layout.h"
#include "diagrams/flowchart/flowchart_layout_model.h"

// Edges first (dashes, heads), then the node shapes over their ends, then the node labels, the
// edge label chips and, on top, the translucent subgraph frames with their titles.
class FlowchartRenderer : public DiagramRenderer<FlowchartLayoutModel> {
public:
    static constexpr double thickLineWidth = 3.0;
    static constexpr double dashLength = 6;
    static constexpr double dashGap = 4;
    static constexpr double arrowLength = 10;
    static constexpr double arrowSpread = 0.45; // radians either side of the line
    static constexpr double circleRadius = 4;   // "--o"
    static constexpr double crossSize = 8;      // "--x": the square the two strokes cross in
    static constexpr double crossWidth = 2;
    static constexpr double subroutineInset = 8;
    static constexpr double cylinderCapFactor = 0.15; // of the height
    static constexpr double slantFactor = 0.15;       // of the width
    static constexpr double notchFactor = 0.12;       // of the width
    static constexpr double labelPadding = 8;         // left and right of a node label
    static constexpr int labelMaxLines = 2;
    static constexpr double frameRadius = 4;
    static constexpr int frameBorderAlpha = 102;
    static constexpr int frameFillAlpha = 10;
    // The layout keeps labels off the titles, so both place them alike.
    static constexpr double titleInsetX = FlowchartLayout::titleInsetX;
    static constexpr double titleInsetY = FlowchartLayout::titleInsetY;
    static constexpr int titleWeight = FlowchartLayout::titleWeight;
    // Dashes one drawing may hold (200,000 pixels of dotted line); past it dotted edges are solid.
    static constexpr qsizetype maxDashes = DiagramDashBudget::standardDashes;

    explicit FlowchartRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const FlowchartLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    // dashBudget: dashes this drawing may still take; spent by dotted edges.
    static void _drawEdge(DiagramDrawing &drawing, const LayoutEdge &edge, const QelMermaidTheme &theme,
                          DiagramDashBudget &dashBudget);
    static void _drawNode(DiagramDrawing &drawing, const LayoutNode &node, const QelMermaidTheme &theme);
    const DiagramTextMeasurer &_measurer;
};
