/*
 * Declares the stage that turns a TimelineLayoutModel into a DiagramDrawing. Its only member is
 * the measurer, which the title and the cards need for their text heights; the axis and marker
 * helpers measure nothing and are static.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/timeline/timeline_layout_model.h"

// The axis, connectors and markers first, then the title, the section pills and the cards.
class TimelineRenderer : public DiagramRenderer<TimelineLayoutModel> {
public:
    static constexpr double markerRadius = 5;
    static constexpr double outlinedMarkerWidth = 2;
    // Out of 255, so the border is about half transparent.
    static constexpr int pillBorderAlpha = 128;
    static constexpr double cardRadius = 6;
    static constexpr double cardBorderWidth = 1.5;

    explicit TimelineRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const TimelineLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    static void _paintAxis(DiagramDrawing &drawing, const TimelineLayoutModel &layout, const QelMermaidTheme &theme);
    static void _drawMarker(DiagramDrawing &drawing, const QPointF &centre, TimelineMarkerStyle style,
                            const QelMermaidTheme &theme);
    void _card(DiagramDrawing &drawing, const LayoutTimelineEvent &event, const QelMermaidTheme &theme) const;

    // Held by reference, not owned: it has to live as long as the renderer.
    const DiagramTextMeasurer &_measurer;
};
