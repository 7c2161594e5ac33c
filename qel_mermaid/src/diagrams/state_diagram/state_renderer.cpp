/*
 * Draws a state diagram from coordinates that the layout has already fixed. render() walks the
 * tree of nodes once for shapes and edges, again for texts and again for edge labels, appending to
 * one drawing. The walks are separate because later additions lie over earlier ones, so the fill
 * of a deeply nested state can't hide a text. One dash budget lasts for a whole render and is
 * shared by the composites at every depth. Nodes are never moved here; text is measured only to
 * place it inside its node.
 */
#include "diagrams/state_diagram/state_renderer.h"

#include "core/diagram_arrowhead.h"
#include "core/diagram_drawing.h"
#include "core/diagram_label_chip.h"
#include "core/diagram_note_box.h"
#include "diagrams/state_diagram/state_layout.h"

#include <functional>

StateDiagramRenderer::StateDiagramRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void StateDiagramRenderer::_drawEdge(DiagramDrawing &drawing, const LayoutStateEdge &edge, const QelMermaidTheme &theme)
{
    // A single point gives neither a line nor a direction for the arrowhead, and the reads of the
    // first and the last two points below need at least two.
    if (edge.points.size() < 2)
        return;
    QPainterPath path;
    path.moveTo(edge.points.first());
    for (qsizetype i = 1; i < edge.points.size(); ++i)
        path.lineTo(edge.points[i]);
    drawing.addStroke(path, DiagramPen{theme.lineColor, edgeWidth});
    // The last segment alone sets the arrowhead's direction, so a bent edge points the way it
    // arrives.
    addDiagramFilledArrowhead(drawing, edge.points[edge.points.size() - 2], edge.points.last(), theme.lineColor);
}

// Draws the shape of one node without its text or its children; render() adds those. The budget is
// passed by reference, so what one composite takes counts for those drawn after it.
void StateDiagramRenderer::_drawNode(DiagramDrawing &drawing, const LayoutStateNode &node, const QelMermaidTheme &theme,
                                     DiagramDashBudget &dashBudget)
{
    const QRectF r = node.rect();
    const QPointF c(node.x, node.y);
    const DiagramPen outline{theme.nodeStroke, strokeWidth};
    switch (node.type) {
    case StateType::simple:
        drawing.addFillAndStroke(diagramRoundedRectPath(r, cornerRadius), theme.nodeFill, outline);
        break;
    case StateType::start:
        // Start and end states are circles sized by the node's width alone; its height plays no
        // part.
        drawing.addFill(diagramDiscPath(c, node.width / 2), theme.nodeStroke);
        break;
    case StateType::end:
        drawing.addStroke(diagramDiscPath(c, node.width / 2), outline);
        // A filled disc inside the ring: a node 20 wide gets a ring of radius 10 and a disc of
        // radius 6.
        drawing.addFill(diagramDiscPath(c, node.width / 2 - endInset), theme.nodeStroke);
        break;
    case StateType::composite: {
        const QPainterPath box = diagramRoundedRectPath(r, cornerRadius);
        drawing.addFill(box, theme.nodeFill);
        // The rounded corners are counted as square, which puts the length slightly too high. A
        // box of 200 by 100 counts as 600, about 60 dashes at 6 on and 4 off.
        const double perimeter = 2 * (r.width() + r.height());
        // When the budget refuses, the box still gets its outline, as a solid line.
        if (dashBudget.take(perimeter, dashLength, dashGap))
            drawing.addDashedStroke(box, outline, dashLength, dashGap);
        else
            drawing.addStroke(box, outline);
        // A fainter copy of the outline colour for the line under the title, which stops 1 short
        // of each side. The solid region dividers below use it too.
        QColor rule = theme.nodeStroke;
        rule.setAlphaF(ruleOpacity);
        QPainterPath line;
        line.moveTo(r.left() + 1, r.top() + titleBand);
        line.lineTo(r.right() - 1, r.top() + titleBand);
        drawing.addStroke(line, DiagramPen{rule, 1});
        // Concurrent regions apart by dashed lines across the box.
        for (const double y : node.regionLines) {
            // The y of a region line is already a drawing coordinate, unlike titleBand, which is
            // an offset from the top of the box. Each divider asks the budget by itself, so one
            // box can show dashed and solid dividers together.
            QPainterPath divider;
            divider.moveTo(r.left() + 1, y);
            divider.lineTo(r.right() - 1, y);
            if (dashBudget.take(r.width(), dashLength, dashGap))
                drawing.addDashedStroke(divider, outline, dashLength, dashGap);
            else
                drawing.addStroke(divider, DiagramPen{rule, 1});
        }
        break;
    }
    case StateType::choice:
        // The corners of the diamond are the midpoints of the four sides of the node's rectangle.
        drawing.addFillAndStroke(
            diagramPolygonPath(QPolygonF({{c.x(), r.top()}, {r.right(), c.y()}, {c.x(), r.bottom()}, {r.left(), c.y()}})),
            theme.nodeFill, outline);
        break;
    case StateType::fork:
    case StateType::join:
        drawing.addFill(diagramRoundedRectPath(r, barRadius), theme.nodeStroke);
        break;
    }
}

// Adds the text of a simple or composite state, the two types render() calls it for. A simple
// state has its label and optional description centred as one block; a composite has only a title
// near its top edge, as the room below belongs to its children.
void StateDiagramRenderer::_buildNodeLabel(DiagramDrawing &drawing, const LayoutStateNode &node,
                                           const QelMermaidTheme &theme) const
{
    const QRectF r = node.rect();
    // A node narrower than both paddings together gets a text width of zero rather than a negative
    // one.
    const double inner = std::max(0.0, r.width() - 2 * labelPadding);
    if (node.type == StateType::composite) {
        const DiagramTextStyle style = theme.nodeTextStyle.withWeight(titleWeight);
        const QString title = StateDiagramLayout::compositeTitle(node.label);
        const double h = _measurer.measure(title, style, inner, 1).height();
        drawing.addText({QRectF(r.left() + labelPadding, r.top() + titleTop, inner, h), title, style,
                         Qt::AlignHCenter | Qt::AlignTop, 1, true});
        return;
    }
    // One line per line the source wrote ("<br>"), each cut with an ellipsis when too long.
    auto linesOf = [](const QString &text) { return int(text.count(QLatin1Char('\n'))) + 1; };
    // An empty label still counts as one line. The same count goes to the measurement and to the
    // drawn text, so the height found here matches the lines that are allowed.
    const int labelLines = linesOf(node.label);
    const double labelHeight = _measurer.measure(node.label, theme.nodeTextStyle, inner, labelLines).height();
    const int descriptionLines = node.description ? linesOf(*node.description) : 0;
    const double descriptionHeight =
        node.description ? _measurer.measure(*node.description, theme.labelTextStyle, inner, descriptionLines).height()
                         : 0;
    const double total = labelHeight + (node.description ? descriptionGap + descriptionHeight : 0);
    // The block is centred on the node's y. With a label 20 high and a description 16 high the
    // total is 38, so the label starts at y - 19 and the description at y + 3.
    const double top = node.y - total / 2;
    drawing.addText({QRectF(r.left() + labelPadding, top, inner, labelHeight), node.label, theme.nodeTextStyle,
                     Qt::AlignHCenter | Qt::AlignTop, labelLines, true});
    if (node.description)
        drawing.addText({QRectF(r.left() + labelPadding, top + labelHeight + descriptionGap, inner, descriptionHeight),
                         *node.description, theme.labelTextStyle, Qt::AlignHCenter | Qt::AlignTop, descriptionLines,
                         true});
}

DiagramDrawing StateDiagramRenderer::render(const std::shared_ptr<const StateDiagramLayoutModel> &layoutModel,
                                            const QelMermaidTheme &theme)
{
    const StateDiagramLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);

    // Made anew for each render, so one drawing never uses up the dashes of the next.
    DiagramDashBudget dashBudget;
    for (const LayoutStateEdge &edge : layout.edges)
        _drawEdge(drawing, edge, theme);
    // A composite, then its transitions and states over it, at every depth.
    const std::function<void(const LayoutStateNode &)> drawInside = [&](const LayoutStateNode &node) {
        // The node itself is already drawn when this runs, so its fill lies beneath these edges;
        // the children follow and cover the edges' ends.
        for (const LayoutStateEdge &edge : node.edges)
            _drawEdge(drawing, edge, theme);
        for (const LayoutStateNode &child : node.children) {
            _drawNode(drawing, child, theme, dashBudget);
            drawInside(child);
        }
    };
    for (const LayoutStateNode &node : layout.nodes) {
        _drawNode(drawing, node, theme, dashBudget);
        drawInside(node);
    }

    // Start, end, choice, fork and join states are drawn without text.
    auto labelled = [](StateType t) { return t == StateType::simple || t == StateType::composite; };
    for (const LayoutStateNode &node : layout.nodes)
        if (labelled(node.type))
            _buildNodeLabel(drawing, node, theme);
    // Handles descendants only, since the loop above has labelled the top-level nodes. It goes
    // into every child, labelled or not.
    const std::function<void(const LayoutStateNode &)> labelInside = [&](const LayoutStateNode &node) {
        for (const LayoutStateNode &child : node.children) {
            if (labelled(child.type))
                _buildNodeLabel(drawing, child, theme);
            labelInside(child);
        }
    };
    for (const LayoutStateNode &node : layout.nodes)
        labelInside(node);

    // Covers the top-level edges only; those inside composites belong to their node and are
    // reached by the recursion below.
    DiagramLabelChip::addEdgeLabels(drawing, layout.edges, theme.labelTextStyle, theme.background, _measurer);
    // The inner transitions' labels too, so that no written label goes missing.
    const std::function<void(const LayoutStateNode &)> chipsInside = [&](const LayoutStateNode &node) {
        DiagramLabelChip::addEdgeLabels(drawing, node.edges, theme.labelTextStyle, theme.background, _measurer);
        for (const LayoutStateNode &child : node.children)
            chipsInside(child);
    };
    for (const LayoutStateNode &node : layout.nodes)
        chipsInside(node);

    // One flat list is enough: the parser hands a note written inside a composite up to the
    // outermost one, so no node holds notes of its own.
    for (const LayoutStateNote &note : layout.notes)
        DiagramNoteBox::add(drawing, note.rect(), note.text, theme.labelTextStyle,
                            stateNoteLineLimit(note.text, noteMaxLines));
    return drawing;
}
