/*
 * Paints a laid-out pie: slices first, then the title and the percentages over them, and the
 * legend last. Positions come from the layout; only the title and the percentages are measured
 * here, the latter to decide which of them can be shown without overlapping. A slice and its
 * legend swatch share a colour because both look it up by the arc's index.
 */
#include "diagrams/pie/pie_renderer.h"

#include "core/diagram_angles.h"

#include <algorithm>

PieRenderer::PieRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void PieRenderer::_paintPie(DiagramDrawing &drawing, const PieLayoutModel &layout, const QelMermaidTheme &theme)
{
    const QPointF centre(layout.centerX, layout.centerY);
    const DiagramPen outline{theme.background, outlineWidth};
    for (const PieArc &arc : layout.arcs) {
        // An empty slice paints nothing, not even its separating line.
        if (!(arc.sweepAngle > 0))
            continue;
        drawing.addFillAndStroke(diagramWedgePath(centre, layout.radius, arc.startAngle, arc.sweepAngle),
                                 theme.paletteColor(arc.index), outline);
    }
}

// Item boxes count y from the legend's top, so the swatch and the text are both shifted down by
// top.
void PieRenderer::_legendItem(DiagramDrawing &drawing, const PieLayout::LegendItem &item, double top,
                              const QColor &colour, const DiagramTextStyle &style)
{
    QPainterPath swatch;
    swatch.addEllipse(item.swatch.translated(0, top));
    drawing.addFill(swatch, colour);
    drawing.addText({item.textBox.translated(0, top), item.text, style, Qt::AlignLeft | Qt::AlignTop, 0, false});
}

DiagramDrawing PieRenderer::render(const std::shared_ptr<const PieLayoutModel> &layoutModel, const QelMermaidTheme &theme)
{
    const PieLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);
    drawing.clipToBounds = true;

    _paintPie(drawing, layout, theme);

    if (layout.title) {
        const DiagramTextStyle style = theme.nodeTextStyle.withSize(16).withWeight(600);
        // Measured against the full width, so a long title wraps and its box gets the height of
        // all its lines.
        const QSizeF size = _measurer.measure(*layout.title, style, layout.width);
        drawing.addText({QRectF(0, titleTop, layout.width, size.height()), *layout.title, style,
                         Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }

    DiagramTextStyle percentStyle;
    percentStyle.color = QColor(0xFFFFFFFFu);
    percentStyle.fontSize = 11;
    percentStyle.weight = 600;
    // Neighbouring thin slices would write their percentages over each other: the wider slice
    // keeps its text, and the legend still gives every share.
    QList<DiagramTextOp> percents;
    // The area each text really covers, centred on the label point. The drawing boxes all share
    // one fixed width, and testing those would reject percentages that do not touch.
    QList<QRectF> written(layout.arcs.size());
    QList<qsizetype> byWidth;
    for (qsizetype i = 0; i < layout.arcs.size(); ++i) {
        const PieArc &arc = layout.arcs[i];
        const QString text = PieLayout::percentText(arc.fraction);
        const QSizeF size = _measurer.measure(text, percentStyle, percentBoxWidth);
        percents.append(
            {QRectF(arc.labelX - percentBoxWidth / 2, arc.labelY - percentRaise, percentBoxWidth, size.height()), text,
             percentStyle, Qt::AlignHCenter | Qt::AlignTop, 0, false});
        written[i] = QRectF(arc.labelX - size.width() / 2, arc.labelY - percentRaise, size.width(), size.height());
        // Slices at or below this sweep never compete for room, so they cannot push out another's
        // text.
        if (arc.sweepAngle > minLabelledSweep)
            byWidth.append(i);
    }
    // Widest first, so the wider slice claims its place before its neighbours. The stable sort
    // lets the earlier section win between equal sweeps.
    std::stable_sort(byWidth.begin(), byWidth.end(),
                     [&](qsizetype a, qsizetype b) { return layout.arcs[a].sweepAngle > layout.arcs[b].sweepAngle; });
    QList<bool> shown(layout.arcs.size(), false);
    QList<QRectF> taken;
    for (const qsizetype i : std::as_const(byWidth)) {
        // Only texts already kept can block one. If B overlaps both A and C, and A is the widest,
        // B is dropped and C still shows when it is clear of A.
        if (std::any_of(taken.cbegin(), taken.cend(), [&](const QRectF &r) { return r.intersects(written[i]); }))
            continue;
        taken.append(written[i]);
        shown[i] = true;
    }
    for (qsizetype i = 0; i < percents.size(); ++i)
        if (shown[i])
            drawing.addText(percents[i]);

    const PieLegend &legend = layout.legend;
    // Must match the layout's height sum, which places the legend one legendGap below the pie.
    const double legendTop = layout.centerY + layout.radius + PieLayout::legendGap;
    // Items and arcs are paired by position, which relies on the legend holding one item per arc
    // in the same order.
    for (qsizetype i = 0; i < legend.items.size(); ++i)
        _legendItem(drawing, legend.items[i], legendTop, theme.paletteColor(layout.arcs[i].index), theme.labelTextStyle);
    return drawing;
}
