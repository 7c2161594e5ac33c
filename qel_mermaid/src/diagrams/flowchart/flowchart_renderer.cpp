/*
 * Turns a laid-out flowchart into fills, strokes and texts on a DiagramDrawing. The render method
 * walks the layout's edges, nodes, labels and subgraphs in a fixed order, and that order decides
 * which part covers which. Positions come from the layout; the code here picks colours and widths,
 * an element's own style going before the theme's, and works out the corner points of the shapes.
 * One dash budget is shared by the edges of a drawing.
 */
#include "diagrams/flowchart/flowchart_renderer.h"

#include "diagrams/flowchart/flowchart_layout.h"

#include "core/diagram_arrowhead.h"
#include "core/diagram_label_chip.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace {

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

QPainterPath ellipse(const QRectF &rect)
{
    QPainterPath path;
    path.addEllipse(rect);
    return path;
}

} // namespace

// Keeps a reference to the measurer, not a copy, so the measurer has to outlive the renderer.
FlowchartRenderer::FlowchartRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void FlowchartRenderer::_drawEdge(DiagramDrawing &drawing, const LayoutEdge &edge, const QelMermaidTheme &theme,
                                  DiagramDashBudget &dashBudget)
{
    // A head takes its direction from the neighbouring route point, so fewer than two points
    // cannot be drawn.
    if (edge.invisible || edge.points.size() < 2)
        return;
    // A "linkStyle" colour that would vanish on the background keeps the theme's.
    const QColor colour =
        edge.style.stroke ? FlowStyle::visibleOn(theme.background, *edge.style.stroke, theme.lineColor) : theme.lineColor;
    // The edge's own width wins even on a thick edge; without one, a thick edge gets 3 and the
    // other line styles the theme's width.
    const double width =
        edge.style.strokeWidth.value_or(edge.lineStyle == EdgeLineStyle::thick ? thickLineWidth : theme.lineWidth);
    const DiagramPen pen{colour, width, Qt::RoundCap, Qt::RoundJoin};
    dashBudget.addLine(drawing, edge.points, pen, edge.lineStyle == EdgeLineStyle::dotted || edge.style.dashed,
                       dashLength, dashGap);
    // Draws the end mark at tip. The neighbouring point gives only the direction: unit runs from
    // the tip back along the line.
    const auto head = [&](const QPointF &from, const QPointF &tip) {
        const QLineF line(tip, from);
        const double length = line.length();
        // An end segment of zero length has no direction, so it takes this branch whatever its
        // mark, which keeps the division by length below from dividing by zero.
        if (edge.head == EdgeHead::arrow || length <= 0) {
            addDiagramFilledArrowhead(drawing, from, tip, pen.color, arrowLength, arrowSpread);
            return;
        }
        // The mark sits on the line just off the node's side, touching it.
        const QPointF unit = (from - tip) / length;
        if (edge.head == EdgeHead::circle) {
            // The centre lies one radius, 4, back from the tip, so the rim meets the tip. The
            // background fill hides the line that runs beneath the disc.
            drawing.addFillAndStroke(diagramDiscPath(tip + unit * circleRadius, circleRadius), theme.background,
                                     DiagramPen{pen.color, theme.lineWidth});
            return;
        }
        // With crossSize 8 the centre is 6 from the tip and r is 4, so the cross spans 2 to 10
        // along the line and stays clear of the tip.
        const QPointF centre = tip + unit * (crossSize / 2 + 2);
        const QPointF normal(-unit.y(), unit.x());
        const DiagramPen crossPen{pen.color, crossWidth, Qt::RoundCap};
        const double r = crossSize / 2;
        drawing.addStroke(diagramLinePath(centre + (unit + normal) * r, centre - (unit + normal) * r), crossPen);
        drawing.addStroke(diagramLinePath(centre + (unit - normal) * r, centre - (unit - normal) * r), crossPen);
    };
    if (edge.hasArrow)
        head(edge.points[edge.points.size() - 2], edge.points.last());
    if (edge.hasArrowStart)
        head(edge.points[1], edge.points.first());
}

// Paints one node's shape; render adds the label once the shapes are down. The corners derive from
// the node's rectangle, so the shape follows the box the layout gave it.
void FlowchartRenderer::_drawNode(DiagramDrawing &drawing, const LayoutNode &node, const QelMermaidTheme &theme)
{
    const QColor fill = node.style.fill.value_or(theme.nodeFill);
    DiagramPen outline{node.style.stroke.value_or(theme.nodeStroke),
                       node.style.strokeWidth.value_or(theme.nodeStrokeWidth)};
    if (node.style.dashed) {
        // Outline dashes are set on the pen and take nothing from the dash budget.
        outline.dash = dashLength;
        outline.gap = dashGap;
    }
    const QRectF r = node.rect();
    const double l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    const double w = r.width(), h = r.height();
    const double cx = node.x, cy = node.y;
    auto polygon = [&](std::initializer_list<QPointF> points) {
        drawing.addFillAndStroke(diagramPolygonPath(QPolygonF(points)), fill, outline);
    };
    switch (node.shape) {
    case NodeShape::rectangle:
        drawing.addFillAndStroke(diagramRoundedRectPath(r, theme.nodeCornerRadius), fill, outline);
        break;
    case NodeShape::rounded:
    case NodeShape::stadium:
        // Half the height as radius turns both ends into half circles when the node is wider than
        // high.
        drawing.addFillAndStroke(diagramRoundedRectPath(r, h / 2), fill, outline);
        break;
    case NodeShape::subroutine:
        drawing.addFillAndStroke(diagramRoundedRectPath(r, theme.nodeCornerRadius), fill, outline);
        drawing.addStroke(diagramLinePath({l + subroutineInset, t}, {l + subroutineInset, b}), outline);
        drawing.addStroke(diagramLinePath({rr - subroutineInset, t}, {rr - subroutineInset, b}), outline);
        break;
    case NodeShape::cylinder: {
        // A cap is an ellipse of height d. For h = 100, d is 15 and e is 7.5, so the body starts
        // 7.5 below the top and ends 7.5 above the bottom, at the widest points of the caps.
        const double d = cylinderCapFactor * h, e = d / 2;
        QPainterPath body;
        body.addRect(QRectF(QPointF(l, t + e), QPointF(rr, b - e)));
        // The body is filled without an outline because only its two sides belong to the shape's
        // edge; those are stroked at the end, over the fills.
        drawing.addFill(body, fill);
        drawing.addFillAndStroke(ellipse(QRectF(QPointF(l, t), QPointF(rr, t + d))), fill, outline);
        drawing.addFillAndStroke(ellipse(QRectF(QPointF(l, b - d), QPointF(rr, b))), fill, outline);
        drawing.addStroke(diagramLinePath({l, t + e}, {l, b - e}), outline);
        drawing.addStroke(diagramLinePath({rr, t + e}, {rr, b - e}), outline);
        break;
    }
    case NodeShape::circle: {
        // The smaller side sets the radius, so the circle still fits a box that is not square.
        const double radius = std::min(w, h) / 2;
        drawing.addFillAndStroke(ellipse(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius)), fill, outline);
        break;
    }
    case NodeShape::diamond:
        polygon({{cx, t}, {rr, cy}, {cx, b}, {l, cy}});
        break;
    case NodeShape::hexagon: {
        // For w = 100 the slant is 15: the upper and lower corners sit 15 in from the sides, and
        // the tips lie at half height.
        const double d = slantFactor * w;
        polygon({{l + d, t}, {rr - d, t}, {rr, cy}, {rr - d, b}, {l + d, b}, {l, cy}});
        break;
    }
    case NodeShape::parallelogram: {
        const double d = slantFactor * w;
        polygon({{l + d, t}, {rr, t}, {rr - d, b}, {l, b}});
        break;
    }
    case NodeShape::parallelogramAlt: {
        const double d = slantFactor * w;
        polygon({{l, t}, {rr - d, t}, {rr, b}, {l + d, b}});
        break;
    }
    case NodeShape::trapezoid: {
        // For w = 100 the top edge is 70 wide and the bottom 100; trapezoidAlt swaps the two.
        const double d = slantFactor * w;
        polygon({{l + d, t}, {rr - d, t}, {rr, b}, {l, b}});
        break;
    }
    case NodeShape::trapezoidAlt: {
        const double d = slantFactor * w;
        polygon({{l, t}, {rr, t}, {rr - d, b}, {l + d, b}});
        break;
    }
    case NodeShape::asymmetric: {
        // For w = 100 the two left corners move in by 12 and the left side comes to a point at
        // half height.
        const double d = notchFactor * w;
        polygon({{l + d, t}, {rr, t}, {rr, b}, {l + d, b}, {l, cy}});
        break;
    }
    }
}

// Builds the drawing afresh on each call. The layout model must not be null, since it is
// dereferenced at once.
DiagramDrawing FlowchartRenderer::render(const std::shared_ptr<const FlowchartLayoutModel> &layoutModel,
                                         const QelMermaidTheme &theme)
{
    const FlowchartLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);

    DiagramDashBudget dashBudget(maxDashes);
    for (const LayoutEdge &edge : layout.edges)
        _drawEdge(drawing, edge, theme, dashBudget);
    for (const LayoutNode &node : layout.nodes)
        _drawNode(drawing, node, theme);

    for (const LayoutNode &node : layout.nodes) {
        // The padding narrows only the sides. A box still 40 wider than the wrap width then loses
        // 20 on each side, which keeps a wrapped label centred.
        QRectF box = node.rect().adjusted(labelPadding, 0, -labelPadding, 0);
        // A wrapped label breaks where the layout broke it: at the width it was wrapped to.
        if (node.labelLines > 0 && box.width() > FlowchartLayout::labelWrapWidth)
            box.adjust((box.width() - FlowchartLayout::labelWrapWidth) / 2, 0,
                       -(box.width() - FlowchartLayout::labelWrapWidth) / 2, 0);
        // The line limit never falls below what the label already holds: two line breaks give 3
        // lines although labelMaxLines is 2.
        const int lines = std::max({labelMaxLines, int(node.label.count(u'\n')) + 1, node.labelLines});
        // A colour the chart names passes at a contrast of 2, while the theme's own colour on a
        // chart's fill has to reach 4.5.
        DiagramTextStyle style = theme.nodeTextStyle;
        // A fill of the chart's own keeps the label legible in either theme: the colour it gives,
        // unless that hardly shows, else the theme's text colour, else black or white.
        if (node.style.fill || node.style.color)
            style.color =
                FlowStyle::readableOn(node.style.fill.value_or(theme.nodeFill), theme.background,
                                      node.style.color.value_or(theme.nodeTextStyle.color), node.style.color ? 2.0 : 4.5);
        drawing.addText({box, node.label, style, Qt::AlignCenter, lines, true});
    }

    DiagramLabelChip::addEdgeLabels(drawing, layout.edges, theme.labelTextStyle, theme.background, _measurer);

    const DiagramTextStyle titleStyle = theme.labelTextStyle.withWeight(titleWeight);
    for (const LayoutSubgraph &subgraph : layout.subgraphs) {
        // A frame left at the default rectangle gets neither border nor title.
        if (subgraph.rect == QRectF())
            continue;
        // The border lies inside the frame, as a box's border does.
        drawing.addFill(diagramRoundedRectPath(subgraph.rect, frameRadius), withAlpha(theme.lineColor, frameFillAlpha));
        // A pen 1 wide reaches half a unit to either side of its path: with the frame's left edge
        // at 10, the path runs at 10.5 and the border covers 10 to 11. The radius shrinks by the
        // same 0.5 to keep the corners parallel.
        drawing.addStroke(diagramRoundedRectPath(subgraph.rect.adjusted(0.5, 0.5, -0.5, -0.5), frameRadius - 0.5),
                          DiagramPen{withAlpha(theme.lineColor, frameBorderAlpha), 1});
        if (subgraph.title) {
            const QSizeF size = _measurer.measure(*subgraph.title, titleStyle);
            drawing.addText({QRectF(subgraph.rect.left() + subgraph.titleLeft, subgraph.rect.top() + titleInsetY,
                                    size.width(), size.height()),
                             *subgraph.title, titleStyle, Qt::AlignLeft | Qt::AlignTop, 0, false});
        }
    }
    return drawing;
}
