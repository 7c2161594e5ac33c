/*
 * Turns a finished timeline layout into a drawing. Positions and card sizes are taken from the
 * layout model as they are, while the heights of titles and card texts are measured again here,
 * with the styles, paddings and line limit that TimelineLayout declares. Both stages therefore
 * have to use the same measurer and constants, or text no longer fits the card computed for it.
 */
#include "diagrams/timeline/timeline_renderer.h"

#include "core/diagram_drawing.h"
#include "diagrams/timeline/timeline_layout.h"

TimelineRenderer::TimelineRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void TimelineRenderer::_drawMarker(DiagramDrawing &drawing, const QPointF &centre, TimelineMarkerStyle style,
                                   const QelMermaidTheme &theme)
{
    // An outlined marker is filled with the background colour, so the lines meeting at its centre
    // do not show through it.
    if (style == TimelineMarkerStyle::filled)
        drawing.addFill(diagramDiscPath(centre, markerRadius), theme.nodeStroke);
    else
        drawing.addFillAndStroke(diagramDiscPath(centre, markerRadius), theme.background,
                                 DiagramPen{theme.nodeStroke, outlinedMarkerWidth});
}

void TimelineRenderer::_paintAxis(DiagramDrawing &drawing, const TimelineLayoutModel &layout,
                                  const QelMermaidTheme &theme)
{
    // first() and last() below need at least one event.
    if (layout.events.isEmpty())
        return;
    const DiagramPen pen{theme.lineColor, layout.axisWidth};
    const double x = layout.axisX;
    // The axis spans only from the first marker to the last, so a single event gives it no length.
    drawing.addStroke(
        diagramLinePath(QPointF(x, layout.events.first().markerY), QPointF(x, layout.events.last().markerY)), pen);
    for (const LayoutTimelineEvent &e : layout.events) {
        // The connector ends at the card edge that faces the axis: a left card at x 24 with width
        // 200 is met at 224, a right card at its own x.
        const double edge = e.isLeft ? e.x + e.width : e.x;
        drawing.addStroke(diagramLinePath(QPointF(e.axisX, e.markerY), QPointF(edge, e.markerY)), pen);
        // Comes after this event's connector, so that the disc covers the line's end.
        _drawMarker(drawing, QPointF(e.axisX, e.markerY), layout.markerStyle, theme);
    }
}

void TimelineRenderer::_card(DiagramDrawing &drawing, const LayoutTimelineEvent &e, const QelMermaidTheme &theme) const
{
    const QRectF box(e.x, e.y, e.width, e.height);
    drawing.addFillAndStroke(diagramRoundedRectPath(box, cardRadius), theme.nodeFill,
                             DiagramPen{theme.nodeStroke, cardBorderWidth});

    // Text width between the paddings: a card 200 wide leaves 200 - 2 * 12 = 176.
    const double inner = e.width - 2 * TimelineLayout::cardPaddingX;
    const double left = e.x + TimelineLayout::cardPaddingX;
    const double top = e.y + TimelineLayout::cardPaddingY;
    const DiagramTextStyle periodStyle = TimelineLayout::periodStyle(theme);
    const DiagramTextStyle textStyle = TimelineLayout::textStyle(theme);
    // Measured with the width and line limit that addText gets below, since the event's text is
    // placed under this height.
    const double periodHeight =
        _measurer.layout(e.period, periodStyle, inner, TimelineLayout::periodMaxLines, true).size.height();
    drawing.addText({QRectF(left, top, inner, periodHeight), e.period, periodStyle, Qt::AlignLeft | Qt::AlignTop,
                     TimelineLayout::periodMaxLines, true});
    // For a card at y 100 whose period is 17 high, the text starts at 100 + 10 + 17 + 6 = 133.
    const double textTop = top + periodHeight + TimelineLayout::periodGap;
    const double textHeight = _measurer.measure(e.text, textStyle, inner).height();
    drawing.addText(
        {QRectF(left, textTop, inner, textHeight), e.text, textStyle, Qt::AlignLeft | Qt::AlignTop, 0, false});
}

DiagramDrawing TimelineRenderer::render(const std::shared_ptr<const TimelineLayoutModel> &layoutModel,
                                        const QelMermaidTheme &theme)
{
    // Dereferenced unchecked: the caller must pass a layout.
    const TimelineLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);
    drawing.clipToBounds = true;

    _paintAxis(drawing, layout, theme);

    if (layout.title && !layout.title->isEmpty()) {
        const DiagramTextStyle style = TimelineLayout::titleStyle(theme);
        const double width = layout.width - 2 * TimelineLayout::titleInset;
        const double height = _measurer.measure(*layout.title, style, width).height();
        drawing.addText({QRectF(TimelineLayout::titleInset, TimelineLayout::titleTop, width, height), *layout.title,
                         style, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }

    const DiagramTextStyle pillStyle = TimelineLayout::sectionStyle(theme);
    // A copy, so that changing the alpha leaves the theme's colour as it is.
    QColor pillBorder = theme.nodeStroke;
    pillBorder.setAlpha(pillBorderAlpha);
    for (const LayoutTimelineSectionMarker &s : layout.sections) {
        // A radius of half the height makes the pill's ends semicircles.
        drawing.addFillAndStroke(diagramRoundedRectPath(s.pill, s.pill.height() / 2), theme.background,
                                 DiagramPen{pillBorder, 1});
        // Shrinks the pill by its padding to get the text box, so a pill must be more than 20 wide
        // and 8 high to leave any room.
        drawing.addText({s.pill.adjusted(TimelineLayout::pillPaddingX, TimelineLayout::pillPaddingY,
                                         -TimelineLayout::pillPaddingX, -TimelineLayout::pillPaddingY),
                         s.title, pillStyle, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }

    for (const LayoutTimelineEvent &e : layout.events)
        _card(drawing, e, theme);
    return drawing;
}
