/*
 * Turns a finished ER layout into a drawing. Box and line positions are taken from the layout as
 * they are; only the pieces of an attribute row are placed here, from left to right by measured
 * width. The drawing is filled in passes over the whole diagram, and a later pass relies on the
 * earlier ones being complete, so their order matters.
 */
#include "diagrams/er/er_diagram_renderer.h"

#include "core/diagram_label_chip.h"
#include "diagrams/er/er_diagram_layout.h"

#include <cmath>
#include <numbers>

namespace {

// Replaces the alpha instead of scaling it; the colour is a copy, so the theme keeps its own.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

ErDiagramRenderer::ErDiagramRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

ErDiagramRenderer::RowColours ErDiagramRenderer::rowColours(const QelMermaidTheme &theme)
{
    // The dark blue and purple vanish on the dark theme's dark green boxes; lighter tones of the
    // same hues stay readable there.
    if (theme.background.lightnessF() < 0.5)
        return {QColor(0xFF90CAF9u), QColor(0xFFCE93D8u)};
    return {QColor(0xFF1565C0u), QColor(0xFF6A1B9Au)};
}

// p is the line's end and r the next point along it; u points from p into the line and n across
// it. With p (100, 50) and r (100, 90), u is (0, 1) and n is (-1, 0), so bar(6) runs from (108,
// 56) to (92, 56). Distances count from p, away from the entity.
void ErDiagramRenderer::_drawCardinalityMarker(DiagramDrawing &drawing, const QPointF &p, const QPointF &r,
                                               Cardinality cardinality, const QelMermaidTheme &theme)
{
    const DiagramPen pen{theme.lineColor, theme.lineWidth};
    const double a = std::atan2(r.y() - p.y(), r.x() - p.x());
    const QPointF u(std::cos(a), std::sin(a));
    const QPointF n(std::cos(a + std::numbers::pi / 2), std::sin(a + std::numbers::pi / 2));
    auto bar = [&](double d) {
        drawing.addStroke(diagramLinePath(p + d * u - markerHalf * n, p + d * u + markerHalf * n), pen);
    };
    auto circle = [&](double d) {
        QPainterPath path;
        path.addEllipse(p + d * u, circleRadius, circleRadius);
        drawing.addFillAndStroke(path, theme.background, pen);
    };
    auto foot = [&] {
        const QPointF apex = p + footLength * u;
        QPainterPath path;
        for (const QPointF &end : {p - markerHalf * n, p + markerHalf * n, p}) {
            // Going back to the apex each time makes three separate toes; without it they would
            // join into one zigzag.
            path.moveTo(apex);
            path.lineTo(end);
        }
        drawing.addStroke(path, pen);
    };
    switch (cardinality) {
    case Cardinality::exactlyOne:
        bar(6);
        bar(10);
        break;
    case Cardinality::zeroOrOne:
        bar(6);
        // With radius 4 the ring covers 8 to 16 along the line, clear of the bar at 6.
        circle(12);
        break;
    case Cardinality::oneOrMore:
        bar(6);
        foot();
        break;
    case Cardinality::zeroOrMore:
        circle(6);
        foot();
        break;
    }
}

void ErDiagramRenderer::_drawEdge(DiagramDrawing &drawing, const LayoutErEdge &edge, const QelMermaidTheme &theme,
                                  DiagramDashBudget &dashBudget)
{
    // A marker needs a second point for its direction, and points[1] below would be out of range.
    if (edge.points.size() < 2)
        return;
    const DiagramPen pen{theme.lineColor, theme.lineWidth};
    dashBudget.addLine(drawing, edge.points, pen, edge.lineStyle == ErLineStyle::dashed, dashLength, dashGap);
    // Each marker takes the neighbouring point as reference, not the far end, so on a bent line it
    // follows the segment it sits on. Markers come after the line so that a ring's fill covers it,
    // and keep a solid pen on dashed lines.
    _drawCardinalityMarker(drawing, edge.points.first(), edge.points[1], edge.fromCardinality, theme);
    _drawCardinalityMarker(drawing, edge.points.last(), edge.points[edge.points.size() - 2], edge.toCardinality, theme);
}

void ErDiagramRenderer::_buildEntityBox(DiagramDrawing &drawing, const LayoutErEntity &entity,
                                        const QelMermaidTheme &theme) const
{
    const QRectF box = entity.rect();
    drawing.addText({QRectF(box.left(), box.top(), box.width(), entity.headerHeight), entity.label,
                     theme.nodeTextStyle.withWeight(titleWeight), Qt::AlignCenter, 1, true});

    const RowColours colours = rowColours(theme);
    DiagramTextStyle badgeStyle = theme.labelTextStyle.withWeight(600).withSize(10);
    badgeStyle.color = colours.badge;
    DiagramTextStyle typeStyle = theme.labelTextStyle;
    typeStyle.color = colours.type;
    const double left = box.left() + rowInsetX, right = box.right() - rowInsetX;
    double top = box.top() + entity.headerHeight + rowInsetY;
    for (const ErAttribute &attribute : entity.attributes) {
        double x = left;
        // Places one text at x and moves x on, never wider than the room left. With right at 200,
        // x at 190 and a text of 30, the width is 10; a gap of 4 then puts x at 204, and the max
        // with 0 keeps the next width from going negative.
        auto piece = [&](const QString &text, const DiagramTextStyle &style, double after) {
            const double w = std::min(_measurer.measure(text, style, DiagramTextMeasurer::unbounded, 1).width(),
                                      std::max(0.0, right - x));
            drawing.addText({QRectF(x, top, w, ErDiagramLayout::attributeRow), text, style,
                             Qt::AlignLeft | Qt::AlignVCenter, 1, true});
            x += w + after;
        };
        if (!attribute.constraints.isEmpty())
            piece(constraintNames(attribute.constraints), badgeStyle, badgeGap);
        // The space is part of the text, so no gap is added after it, unlike after the badge.
        piece(attribute.type + QLatin1Char(' '), typeStyle, 0);
        // The comment after the name, in the room the measuring kept for it.
        QString last = attribute.name;
        DiagramTextStyle lastStyle = theme.labelTextStyle;
        if (attribute.comment && !attribute.comment->isEmpty()) {
            piece(attribute.name + QLatin1Char(' '), theme.labelTextStyle, 0);
            last = *attribute.comment;
            lastStyle = typeStyle;
            lastStyle.italic = true;
        }
        // The last piece takes the whole rest of the row instead of its measured width.
        drawing.addText({QRectF(x, top, std::max(0.0, right - x), ErDiagramLayout::attributeRow), last, lastStyle,
                         Qt::AlignLeft | Qt::AlignVCenter, 1, true});
        top += ErDiagramLayout::attributeRow;
    }
}

DiagramDrawing ErDiagramRenderer::render(const std::shared_ptr<const ErDiagramLayoutModel> &layoutModel,
                                         const QelMermaidTheme &theme)
{
    const ErDiagramLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = diagramCanvasWithLines(layout, theme, _drawEdge);
    const DiagramPen outline{theme.nodeStroke, outlineWidth};
    const DiagramPen rule{withOpacity(theme.nodeStroke, ruleOpacity), 1};
    // All shapes go in before any entity text, so a box cannot cover the text of another.
    for (const LayoutErEntity &entity : layout.entities) {
        const QRectF box = entity.rect();
        QPainterPath shape;
        shape.addRoundedRect(box, cornerRadius, cornerRadius);
        drawing.addFillAndStroke(shape, theme.nodeFill, outline);
        if (!entity.attributes.isEmpty()) {
            const double y = box.top() + entity.headerHeight;
            drawing.addStroke(diagramLinePath({box.left(), y}, {box.right(), y}), rule);
        }
    }
    for (const LayoutErEntity &entity : layout.entities)
        _buildEntityBox(drawing, entity, theme);
    DiagramLabelChip::addEdgeLabels(drawing, layout.edges, theme.labelTextStyle, theme.background, _measurer);
    return drawing;
}
