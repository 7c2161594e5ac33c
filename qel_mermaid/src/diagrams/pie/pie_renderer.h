#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/pie/pie_layout.h"
#include "diagrams/pie/pie_layout_model.h"

// Draws the slices, then the title, the percentages of slices wide enough for them, and the legend.
class PieRenderer : public DiagramRenderer<PieLayoutModel> {
public:
    static constexpr double minLabelledSweep = 0.15; // radians; narrower slices show no percentage
    static constexpr double titleTop = 8;
    static constexpr double percentBoxWidth = 40;
    static constexpr double percentRaise = 8;
    static constexpr double outlineWidth = 2;

    explicit PieRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const PieLayoutModel> &layout, const QelMermaidTheme &theme) override;

private:
    static void _paintPie(DiagramDrawing &drawing, const PieLayoutModel &layout, const QelMermaidTheme &theme);
    static void _legendItem(DiagramDrawing &drawing, const PieLayout::LegendItem &item, double top, const QColor &colour,
                            const DiagramTextStyle &style);

    const DiagramTextMeasurer &_measurer;
};
