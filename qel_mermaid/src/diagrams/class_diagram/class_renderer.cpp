/*
 * Turns a laid-out class diagram into drawing commands without moving a box or line; just the
 * cardinalities find their places here. render() lays down the relation lines with their markers
 * first, then namespace frames, box shapes, box texts, label chips, cardinalities and notes, and
 * this order decides what covers what. The box shapes and the box texts come from two separate
 * passes over the nodes, which must agree on headerHeight and fieldsHeight. The cardinalities
 * share one list of occupied places across the edges, so the order of the edges decides which text
 * keeps its first place.
 */
#include "diagrams/class_diagram/class_renderer.h"

#include "core/diagram_arrowhead.h"
#include "core/diagram_label_chip.h"
#include "core/diagram_note_box.h"
#include "diagrams/class_diagram/class_layout.h"

#include <QLineF>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Takes the style by value, so the theme's own style stays as it is.
DiagramTextStyle italic(DiagramTextStyle style)
{
    style.italic = true;
    return style;
}

} // namespace

ClassDiagramRenderer::ClassDiagramRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

QString ClassDiagramRenderer::_memberText(const ClassMember &member, ClassEntityKind kind)
{
    return classMemberText(member, false, kind != ClassEntityKind::enumeration);
}

DiagramTextStyle ClassDiagramRenderer::_memberStyle(const ClassMember &member, const QelMermaidTheme &theme)
{
    DiagramTextStyle style = theme.labelTextStyle;
    style.underline = member.isStatic;
    style.italic = member.isAbstract;
    return style;
}

QPolygonF ClassDiagramRenderer::_diamond(const QPointF &start, const QPointF &next)
{
    // u is the unit vector along the line and n the same vector turned by a quarter. From (0,0)
    // towards (100,0) the corners are (0,0), (10,-6), (20,0) and (10,6). Two equal points give the
    // angle 0, hence a diamond lying to the right.
    const double theta = std::atan2(next.y() - start.y(), next.x() - start.x());
    const QPointF u(std::cos(theta), std::sin(theta));
    const QPointF n(std::cos(theta + std::numbers::pi / 2), std::sin(theta + std::numbers::pi / 2));
    return QPolygonF({start, start + 10 * u - 6 * n, start + 20 * u, start + 10 * u + 6 * n});
}

void ClassDiagramRenderer::_drawEdge(DiagramDrawing &drawing, const LayoutClassEdge &edge, const QelMermaidTheme &theme,
                                     DiagramDashBudget &dashBudget)
{
    const QList<QPointF> &pts = edge.points;
    // The markers need a neighbour beside each end point, so a shorter list draws nothing.
    if (pts.size() < 2)
        return;
    const DiagramPen pen{theme.lineColor, edgeWidth};
    const bool dashedType = edge.type == RelationType::dependency || edge.type == RelationType::realization ||
                            edge.type == RelationType::dashedLink;
    dashBudget.addLine(drawing, pts, pen, dashedType, dashLength, dashGap);

    // The marker sits at the end the arrow text puts it (at both when it writes two): the end
    // point and its neighbour on the line.
    if (edge.bothEnds || edge.markerAtFrom)
        _drawMarker(drawing, edge.type, pts[0], pts[1], theme);
    // An edge without either flag gets its marker at the last point. The neighbour passed is the
    // last but one, so the marker follows the final segment and not the line as a whole.
    if (edge.bothEnds || !edge.markerAtFrom)
        _drawMarker(drawing, edge.type, pts.last(), pts[pts.size() - 2], theme);
}

void ClassDiagramRenderer::_drawMarker(DiagramDrawing &drawing, RelationType type, const QPointF &end,
                                       const QPointF &neighbour, const QelMermaidTheme &theme)
{
    const DiagramPen pen{theme.lineColor, edgeWidth};
    switch (type) {
    case RelationType::composition:
    case RelationType::aggregation:
        // The two kinds differ in the fill alone. The background fill hides the stretch of line
        // under an aggregation's diamond, which would otherwise run through it.
        drawing.addFillAndStroke(diagramPolygonPath(_diamond(end, neighbour)),
                                 type == RelationType::composition ? theme.lineColor : theme.background, pen);
        break;
    case RelationType::inheritance:
    case RelationType::realization:
        // The neighbour comes first here, the other way round from _diamond, because the head
        // points from its first point to its second.
        drawing.addFillAndStroke(diagramPolygonPath(diagramArrowhead(neighbour, end, 12, 0.4)), theme.background, pen);
        break;
    case RelationType::association:
    case RelationType::dependency:
        addDiagramFilledArrowhead(drawing, neighbour, end, theme.lineColor, 10, 0.45);
        break;
    case RelationType::lollipop: {
        // An open circle on the line, touching the box it stands for.
        const QLineF line(end, neighbour);
        // Two equal points give no direction, and the division below would be by zero.
        if (line.length() <= 0)
            break;
        // One radius along the line, so that the circle's rim meets the end point: with the end at
        // (0,0) and the neighbour at (30,0) the centre is 30 * (6 / 30) = 6 to the right.
        const QPointF centre = end + (neighbour - end) * (lollipopRadius / line.length());
        QPainterPath circle;
        circle.addEllipse(centre, lollipopRadius, lollipopRadius);
        drawing.addFillAndStroke(circle, theme.background, pen);
        break;
    }
    // Plain links have a line but no marker.
    case RelationType::link:
    case RelationType::dashedLink:
        break;
    }
}

void ClassDiagramRenderer::_drawClassBox(DiagramDrawing &drawing, const LayoutClassNode &node,
                                         const QelMermaidTheme &theme)
{
    const QRectF r = node.rect();
    drawing.addFillAndStroke(diagramRoundedRectPath(r, boxRadius), theme.nodeFill,
                             DiagramPen{theme.nodeStroke, boxStrokeWidth});
    const DiagramPen divider{theme.nodeStroke, dividerWidth};
    // The dividers close the header and the fields part. They use the same sums as the text rows
    // in _buildClassBox, so a change to one must be made in the other.
    const double first = r.top() + node.headerHeight, second = first + node.fieldsHeight;
    drawing.addStroke(diagramLinePath({r.left(), first}, {r.right(), first}), divider);
    drawing.addStroke(diagramLinePath({r.left(), second}, {r.right(), second}), divider);
}

void ClassDiagramRenderer::_buildClassBox(DiagramDrawing &drawing, const LayoutClassNode &node,
                                          const QelMermaidTheme &theme) const
{
    const QRectF r = node.rect();
    // A box narrower than its two paddings gives 0 here, not a negative text width.
    const double inner = std::max(0.0, r.width() - 2 * memberPaddingX);
    // The header's lines as one centred column.
    const QString kindText = classStereotypeText(node.kind, node.stereotype);
    DiagramTextStyle titleStyle = theme.nodeTextStyle.withWeight(int(titleWeight));
    titleStyle.italic = node.kind == ClassEntityKind::abstractClass;
    const DiagramTextStyle kindStyle = italic(theme.labelTextStyle);
    const QString title = node.generic ? node.label + QLatin1Char('<') + *node.generic + QLatin1Char('>') : node.label;
    // Without a stereotype the height is 0, which centres the title alone in the header.
    const double kindHeight = kindText.isEmpty() ? 0 : _measurer.measure(kindText, kindStyle, inner, 1).height();
    const double titleHeight = _measurer.measure(title, titleStyle, inner, 1).height();
    // With a header of 40, a stereotype of 12 and a title of 16, the column starts (40 - 12 - 16)
    // / 2 = 6 below the top and the title follows at 18.
    double y = r.top() + (node.headerHeight - kindHeight - titleHeight) / 2;
    if (!kindText.isEmpty()) {
        drawing.addText({QRectF(r.left() + memberPaddingX, y, inner, kindHeight), kindText, kindStyle,
                         Qt::AlignHCenter | Qt::AlignTop, 1, true});
        y += kindHeight;
    }
    drawing.addText({QRectF(r.left() + memberPaddingX, y, inner, titleHeight), title, titleStyle,
                     Qt::AlignHCenter | Qt::AlignTop, 1, true});

    // Rows stand at a fixed pitch whatever their text measures: the third row starts 4 + 2 * 20 =
    // 44 below the top of its part. fieldsHeight therefore has to hold the field rows, or they run
    // into the methods.
    auto rows = [&](const QList<ClassMember> &members, double top) {
        for (qsizetype i = 0; i < members.size(); ++i)
            drawing.addText({QRectF(r.left() + memberPaddingX, top + memberPaddingY + memberRowHeight * double(i), inner,
                                    memberRowHeight),
                             _memberText(members[i], node.kind), _memberStyle(members[i], theme),
                             Qt::AlignLeft | Qt::AlignVCenter, 1, true});
    };
    rows(node.fields, r.top() + node.headerHeight);
    rows(node.methods, r.top() + node.headerHeight + node.fieldsHeight);
}

void ClassDiagramRenderer::_addCardinalities(DiagramDrawing &drawing, const LayoutClassEdge &edge,
                                             const QelMermaidTheme &theme, QList<QRectF> &taken) const
{
    if (edge.points.size() < 2)
        return;
    // The same style is used to measure and to draw, so the rectangle kept in the taken list fits
    // the text.
    const DiagramTextStyle style = theme.labelTextStyle.withSize(cardinalitySize);
    const bool diamond = edge.type == RelationType::composition || edge.type == RelationType::aggregation ||
                         edge.type == RelationType::lollipop;
    // Beside the end point, on the side the line leaves the box, so the text stays off the box;
    // beside a diamond a little further out, so the text stays off the diamond too.
    auto place = [&](const QString &text, const QPointF &end, const QPointF &neighbour, bool marked) {
        const QSizeF size = _measurer.measure(text, style);
        // On a vertical line a diamond reaches 6 to the side, so a gap of 8 leaves 2 between it
        // and the text. The unmarked end needs no such room.
        const double gap = marked && diamond ? 8 : 4;
        const QPointF d = neighbour - end;
        // Judged by the end segment alone; an exact diagonal counts as vertical.
        const bool across = std::abs(d.x()) > std::abs(d.y());
        QPointF topLeft;
        // With the end at (100,50), a gap of 4 and a text 12 wide, a line leaving to the right
        // puts the left edge at 104. One leaving to the left puts it at 100 - 4 - 12 = 84, so the
        // text ends before the box. Both start at y 36, above the line.
        if (across)
            topLeft = QPointF(d.x() > 0 ? end.x() + gap : end.x() - gap - size.width(), end.y() - 14);
        else
            topLeft = QPointF(end.x() + gap, d.y() > 0 ? end.y() + 2 : end.y() - 14);
        // Lines that end at one point would stack their texts: each further one steps along the
        // box's side, a few times at most.
        QRectF at(topLeft, size);
        const QPointF step = across ? QPointF(0, -(size.height() + 2)) : QPointF(size.width() + 4, 0);
        // After four steps the text stays where it is, even if that place is occupied, so a
        // crowded corner cannot push it far from its end.
        for (int tries = 0;
             tries < 4 && std::any_of(taken.cbegin(), taken.cend(), [&](const QRectF &r) { return r.intersects(at); });
             ++tries)
            at.translate(step);
        // Recorded after the steps, so later texts keep off the final place and not the first
        // choice.
        taken.append(at);
        drawing.addText({at, text, style, Qt::AlignLeft | Qt::AlignTop, 0, false});
    };
    const QList<QPointF> &p = edge.points;
    if (edge.fromCardinality)
        place(*edge.fromCardinality, p[0], p[1], edge.markerAtFrom || edge.bothEnds);
    if (edge.toCardinality)
        place(*edge.toCardinality, p.last(), p[p.size() - 2], !edge.markerAtFrom || edge.bothEnds);
}

DiagramDrawing ClassDiagramRenderer::render(const std::shared_ptr<const ClassDiagramLayoutModel> &layoutModel,
                                            const QelMermaidTheme &theme)
{
    const ClassDiagramLayoutModel &layout = *layoutModel;
    // The lines go in before the boxes, whose fill then covers whatever part of a line runs
    // beneath them.
    DiagramDrawing drawing = diagramCanvasWithLines(layout, theme, _drawEdge);
    // Namespace frames: a faint outline with the name in its top band.
    QColor frameColour = theme.lineColor;
    // The colour is a copy, so the relation lines keep their full strength.
    frameColour.setAlphaF(float(namespaceOpacity));
    DiagramTextStyle nameStyle = theme.labelTextStyle.withWeight(int(titleWeight));
    for (const LayoutClassNamespace &space : layout.namespaces) {
        drawing.addStroke(diagramRoundedRectPath(space.rect, boxRadius), DiagramPen{frameColour, 1.0});
        const QRectF band(space.rect.left() + memberPaddingX, space.rect.top() + 2,
                          space.rect.width() - 2 * memberPaddingX, ClassDiagramLayout::namespaceBand);
        drawing.addText({band, space.name, nameStyle, Qt::AlignLeft | Qt::AlignVCenter, 1, true});
    }
    for (const LayoutClassNode &node : layout.nodes)
        _drawClassBox(drawing, node, theme);
    // A second pass over the nodes puts the texts above the box shapes, so no box fill can cover
    // another box's text.
    for (const LayoutClassNode &node : layout.nodes)
        _buildClassBox(drawing, node, theme);
    DiagramLabelChip::addEdgeLabels(drawing, layout.edges, theme.labelTextStyle, theme.background, _measurer);
    // One list for the whole diagram, since lines of different relations can end at the same
    // point.
    QList<QRectF> cardinalities;
    for (const LayoutClassEdge &edge : layout.edges)
        _addCardinalities(drawing, edge, theme, cardinalities);

    for (const LayoutClassNote &note : layout.notes)
        DiagramNoteBox::add(drawing, note.rect(), note.text, theme.labelTextStyle, noteMaxLines);
    return drawing;
}
