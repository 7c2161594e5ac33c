/*
 * Turns a finished sequence layout into a DiagramDrawing of fills, strokes and texts. render walks
 * the layout model from back to front and hands the drawing by reference to the static helpers,
 * which append to it, so the order of the calls decides what covers what. Positions come from the
 * layout model and from SequenceLayout's constants and styles; text is measured here just where a
 * rectangle's height or size is still needed. Lines and shapes go in first, then titles, headers,
 * badges, labels and notes on top of them.
 */
#include "diagrams/sequence/sequence_renderer.h"

#include "diagrams/sequence/sequence_layout.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

QColor atOpacity(QColor colour, double opacity)
{
    // Replaces the alpha the colour came with and does not multiply it: a half transparent colour
    // asked for at 0.4 ends at 0.4, not 0.2.
    colour.setAlphaF(float(opacity));
    return colour;
}

// The two points 8 behind the tip and 4 either side of the line.
std::pair<QPointF, QPointF> arrowWings(const QPointF &tip, bool pointsRight)
{
    // The wings lie opposite to the way the arrow points: a tip at (100, 50) pointing right has
    // them at (92, 46) and (92, 54), one pointing left at (108, 46) and (108, 54).
    const double back = pointsRight ? -SequenceRenderer::arrowLength : SequenceRenderer::arrowLength;
    return {QPointF(tip.x() + back, tip.y() - SequenceRenderer::arrowHalfWidth),
            QPointF(tip.x() + back, tip.y() + SequenceRenderer::arrowHalfWidth)};
}

// A person outline (head and shoulders) in a square of the icon's size.
QPainterPath personOutline(const QPointF &topLeft, double size)
{
    // At an icon size of 20 one unit is 0.83, so the shoulders' base at 20 units lies 16.7 below
    // the top, which leaves some air above a label starting at 20.
    const double u = size / 24; // drawn on a 24 grid
    const double cx = topLeft.x() + 12 * u, y = topLeft.y();
    QPainterPath path;
    path.addEllipse(QPointF(cx, y + 8 * u), 3.5 * u, 3.5 * u);
    // A second subpath, apart from the head. Both control points are at 13 units, but the curve
    // itself peaks at 14.25, clear of the head's lowest point at 11.5.
    path.moveTo(cx - 7 * u, y + 20 * u);
    path.lineTo(cx - 7 * u, y + 18 * u);
    path.cubicTo(cx - 7 * u, y + 13 * u, cx + 7 * u, y + 13 * u, cx + 7 * u, y + 18 * u);
    path.lineTo(cx + 7 * u, y + 20 * u);
    path.closeSubpath();
    return path;
}

} // namespace

// Just the reference is kept, so the measurer must outlive the renderer.
SequenceRenderer::SequenceRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void SequenceRenderer::_drawDashedLine(DiagramDrawing &drawing, const QPointF &from, const QPointF &to, DiagramPen pen,
                                       double dashLength, double gapLength)
{
    if (from == to)
        return;
    // The pen is a copy, so setting the dash here leaves the caller's pen solid for its next line.
    pen.dash = dashLength;
    pen.gap = gapLength;
    drawing.addStroke(diagramLinePath(from, to), pen);
}

void SequenceRenderer::_drawLifelines(DiagramDrawing &drawing, const SequenceLayoutModel &layout,
                                      const QelMermaidTheme &theme)
{
    const DiagramPen pen{atOpacity(theme.lineColor, lifelineOpacity), lifelineWidth};
    for (const LayoutParticipant &p : layout.participants) {
        // From under its header, which "create" may have brought down, to the bottom or its end.
        const double end = p.destroyed ? p.lifelineEnd : layout.lifelineBottom;
        _drawDashedLine(drawing, QPointF(p.centerX, p.y + p.height), QPointF(p.centerX, end), pen, lifelineDash,
                        lifelineGap);
        // The cross takes the full line colour, not the faint lifeline pen, and closes a line that
        // gets no header at its lower end.
        if (p.destroyed)
            _drawCross(drawing, QPointF(p.centerX, end), theme.lineColor);
    }
}

void SequenceRenderer::_drawActivations(DiagramDrawing &drawing, const SequenceLayoutModel &layout,
                                        const QelMermaidTheme &theme)
{
    const DiagramPen outline{theme.nodeStroke, activationStrokeWidth};
    for (const LayoutActivation &a : layout.activations) {
        QPainterPath bar;
        // a.x is the bar's left edge, not its centre, unlike a participant's centerX.
        bar.addRect(QRectF(a.x, a.top, SequenceLayout::activationWidth, a.bottom - a.top));
        drawing.addFillAndStroke(bar, theme.nodeFill, outline);
    }
}

void SequenceRenderer::_drawBlocks(DiagramDrawing &drawing, const SequenceLayoutModel &layout,
                                   const QelMermaidTheme &theme)
{
    const QColor fill = atOpacity(theme.background, frameFillOpacity);
    const DiagramPen border{atOpacity(theme.lineColor, frameBorderOpacity), 1.0};
    const DiagramPen divider{atOpacity(theme.lineColor, dividerOpacity), 1.0};
    for (const LayoutBlock &block : layout.blocks) {
        // render has already filled these behind the lifelines. Filling them here would lay their
        // colour over lifelines and activation bars, and they get neither a frame nor divider
        // lines.
        if (block.keyword == QLatin1String("rect"))
            continue;
        // The fill lies over the lifelines and bars drawn before it and lets them show through.
        // Nested frames add up: two at 0.3 cover 1 - 0.7 * 0.7 = 0.51 of what is below.
        drawing.addFillAndStroke(diagramRoundedRectPath(block.rect, frameRadius), fill, border);
        for (const LayoutBlockDivider &d : block.dividers)
            _drawDashedLine(drawing, QPointF(block.rect.left(), d.y), QPointF(block.rect.right(), d.y), divider,
                            dividerDash, dividerGap);
    }
}

// The first reading that fits wins: the rgb or rgba form, then a name or hex value that QColor
// knows, then the tint. The text is trimmed for both readings.
QColor SequenceRenderer::_rectFill(const QString &colour, const QelMermaidTheme &theme)
{
    // "rgb(240, 248, 255)", "rgba(0, 0, 255, 0.1)", "#eef", "LightYellow".
    static const QRegularExpression function(
        QStringLiteral("^rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*(?:,\\s*([\\d.]+%?)\\s*)?\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    QColor c;
    // Channels are plain digits capped at 255, so "rgb(300, 0, 0)" becomes 255, 0, 0. A negative
    // or percent channel does not match and ends in the tint below.
    if (const auto m = function.match(colour.trimmed()); m.hasMatch()) {
        c = QColor(std::min(m.captured(1).toInt(), 255), std::min(m.captured(2).toInt(), 255),
                   std::min(m.captured(3).toInt(), 255));
        // An alpha counts after "rgb" as well as "rgba"; without one the colour stays opaque.
        // "0.1" and "10%" both give 0.1, and "5" is clamped to 1.
        if (m.hasCaptured(4)) {
            const QString a = m.captured(4);
            const double alpha = a.endsWith(u'%') ? a.chopped(1).toDouble() / 100 : a.toDouble();
            c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
        }
    } else if (QColor::isValidColorName(colour.trimmed())) {
        c = QColor::fromString(colour.trimmed());
    } else {
        // Returned at once, past the dimming for dark pages: this tint is made from the theme's
        // own line colour and is already faint.
        return atOpacity(theme.lineColor, boxFillOpacity);
    }
    // A pale colour chosen for a light page would glare on a dark one: there it is a tint.
    if (theme.background.lightnessF() < 0.5)
        c.setAlphaF(c.alphaF() * float(darkRectOpacity));
    // On a dark page the alpha was scaled, not replaced: "rgba(0, 0, 255, 0.1)" ends at 0.1 * 0.25
    // = 0.025 and an opaque "LightYellow" at 0.25.
    return c;
}

void SequenceRenderer::_drawFilledArrow(DiagramDrawing &drawing, const QPointF &tip, bool pointsRight,
                                        const QColor &colour)
{
    const auto [a, b] = arrowWings(tip, pointsRight);
    drawing.addFill(diagramPolygonPath(QPolygonF({tip, a, b})), colour);
}

void SequenceRenderer::_drawOpenArrow(DiagramDrawing &drawing, const QPointF &tip, bool pointsRight, const QColor &colour)
{
    const auto [a, b] = arrowWings(tip, pointsRight);
    QPainterPath strokes;
    strokes.moveTo(a);
    strokes.lineTo(tip);
    strokes.lineTo(b);
    // This pen has no dash set, so the head is solid even on a dotted message.
    drawing.addStroke(strokes, DiagramPen{colour, messageWidth});
}

void SequenceRenderer::_drawCross(DiagramDrawing &drawing, const QPointF &at, const QColor &colour)
{
    // Centred on the point, where an arrow head ends at it: at (100, 50) the strokes span 94 to
    // 106 across and 44 to 56 down.
    QPainterPath cross;
    cross.moveTo(at + QPointF(-crossHalf, -crossHalf));
    cross.lineTo(at + QPointF(crossHalf, crossHalf));
    cross.moveTo(at + QPointF(-crossHalf, crossHalf));
    cross.lineTo(at + QPointF(crossHalf, -crossHalf));
    drawing.addStroke(cross, DiagramPen{colour, crossWidth});
}

void SequenceRenderer::_drawSelfMessage(DiagramDrawing &drawing, const LayoutMessage &message, const DiagramPen &pen,
                                        bool dashed)
{
    const double x = message.fromX, y = message.y;
    const double right = x + SequenceLayout::selfLoopWidth, bottom = y + SequenceLayout::selfLoopHeight;
    QPainterPath loop;
    // Three sides, open towards the lifeline. The shape follows from fromX, y and the layout's
    // loop size; toX is not read.
    loop.moveTo(x, y);
    loop.lineTo(right, y);
    loop.lineTo(right, bottom);
    loop.lineTo(x, bottom);
    // A copy, because the caller uses one pen for the whole list of messages. _drawDashedLine
    // takes just two points, so the dash is set here for the three-sided path.
    DiagramPen stroke = pen;
    if (dashed) {
        stroke.dash = messageDash;
        stroke.gap = messageGap;
    }
    drawing.addStroke(loop, stroke);
    // Whatever the arrow, the loop comes back to its lifeline with a filled head.
    _drawFilledArrow(drawing, QPointF(x, bottom), false, pen.color);
}

void SequenceRenderer::_drawMessages(DiagramDrawing &drawing, const SequenceLayoutModel &layout,
                                     const QelMermaidTheme &theme)
{
    const DiagramPen pen{theme.lineColor, messageWidth};
    for (const LayoutMessage &m : layout.messages) {
        const bool dashed = isDashedMessage(m.type);
        // Loops leave before the switch, so the head their type asks for is not looked up.
        if (m.isSelf) {
            _drawSelfMessage(drawing, m, pen, dashed);
            continue;
        }
        const QPointF from(m.fromX, m.y), to(m.toX, m.y);
        // Both branches draw no line between coinciding ends, the dashed one by the test inside
        // _drawDashedLine. The head below is still drawn.
        if (dashed)
            _drawDashedLine(drawing, from, to, pen, messageDash, messageGap);
        else if (from != to)
            drawing.addStroke(diagramLinePath(from, to), pen);
        // Both ends share one y, so comparing x is enough. With equal ends this is false and the
        // head points left.
        const bool right = m.fromX < m.toX;
        switch (m.type) {
        case MessageType::solidArrow:
        case MessageType::dottedArrow:
            _drawFilledArrow(drawing, to, right, theme.lineColor);
            // The second head sits at the start and points the other way. Just the filled types
            // look at twoWay.
            if (m.twoWay)
                _drawFilledArrow(drawing, from, !right, theme.lineColor);
            break;
        case MessageType::solidCross:
        case MessageType::dottedCross:
            _drawCross(drawing, to, theme.lineColor);
            break;
        case MessageType::solidOpenArrow:
        case MessageType::dottedOpenArrow:
            _drawOpenArrow(drawing, to, right, theme.lineColor);
            break;
        case MessageType::solidLine:
        case MessageType::dottedLine:
            break; // "->" and "-->" are lines without a head
        }
    }
}

void SequenceRenderer::_header(DiagramDrawing &drawing, const LayoutParticipant &p, double top,
                               const QelMermaidTheme &theme) const
{
    // top is passed apart from p.y because render uses this method for the upper header and again
    // for the one at lifelineBottom.
    const DiagramTextStyle style = SequenceLayout::headerStyle(theme, p.isActor);
    const QRectF box(p.x, top, p.width, p.height);
    // One line per line the label writes ("<br>"), each cut with an ellipsis when too long.
    const int lines = int(p.label.count(QLatin1Char('\n'))) + 1;
    if (p.isActor) {
        const QPointF iconAt(p.centerX - actorIconSize / 2, top);
        drawing.addStroke(personOutline(iconAt, actorIconSize), DiagramPen{theme.nodeStroke, actorIconStroke});
        // Measured without a width limit, so the height follows from the lines the label writes
        // and not from wrapping at p.width.
        const double lineHeight = _measurer.measure(p.label, style, DiagramTextMeasurer::unbounded, lines).height();
        drawing.addText({QRectF(p.x, top + actorIconSize, p.width, lineHeight), p.label, style,
                         Qt::AlignHCenter | Qt::AlignTop, lines, true});
        return;
    }
    drawing.addFillAndStroke(diagramRoundedRectPath(box, theme.nodeCornerRadius), theme.nodeFill,
                             DiagramPen{theme.nodeStroke, headerBorderWidth});
    drawing.addText({box, p.label, style, Qt::AlignCenter, lines, true});
}

DiagramDrawing SequenceRenderer::render(const std::shared_ptr<const SequenceLayoutModel> &layoutModel,
                                        const QelMermaidTheme &theme)
{
    // Dereferenced without a test, so the model must not be null.
    const SequenceLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);

    // Boxes behind everything, in a faint tint of the line colour so that they read in both themes.
    for (const LayoutBox &b : layout.boxes)
        drawing.addFillAndStroke(diagramRoundedRectPath(b.rect, frameRadius), atOpacity(theme.lineColor, boxFillOpacity),
                                 DiagramPen{atOpacity(theme.lineColor, frameBorderOpacity), 1.0});
    // "rect" backgrounds behind the lifelines, an outer one before those nested in it.
    for (auto it = layout.blocks.crbegin(); it != layout.blocks.crend(); ++it)
        if (it->keyword == QLatin1String("rect"))
            drawing.addFill(diagramRoundedRectPath(it->rect, frameRadius), _rectFill(it->label, theme));
    // The order matters: bars cover the lifelines, the frames' translucent fill softens both, and
    // message lines come last to stay at full strength.
    _drawLifelines(drawing, layout, theme);
    _drawActivations(drawing, layout, theme);
    _drawBlocks(drawing, layout, theme);
    _drawMessages(drawing, layout, theme);

    if (layout.title && !layout.title->isEmpty()) {
        const DiagramTextStyle style = SequenceLayout::titleStyle(theme);
        // The drawing's width is the limit here, so the height allows for a long title that wraps.
        const double height = _measurer.measure(*layout.title, style, layout.width).height();
        drawing.addText(
            {QRectF(0, 8, layout.width, height), *layout.title, style, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }
    for (const LayoutBox &b : layout.boxes)
        if (!b.label.isEmpty())
            drawing.addText(
                {b.labelRect, b.label, SequenceLayout::tagStyle(theme), Qt::AlignLeft | Qt::AlignTop, 1, false});
    for (const LayoutParticipant &p : layout.participants)
        _header(drawing, p, p.y, theme);
    // These headers share one top, lifelineBottom, where _drawLifelines ended the lines of the
    // same participants.
    for (const LayoutParticipant &p : layout.participants)
        if (!p.destroyed)
            _header(drawing, p, layout.lifelineBottom, theme);

    // Message numbers: a pill in the line colour where the line starts, the number in the background's.
    const SequenceLayout numbers(_measurer);
    const DiagramTextStyle badgeStyle = SequenceLayout::badgeStyle(theme);
    for (const LayoutMessage &m : layout.messages) {
        // Tests whether there is a number, not its value: a message numbered 0 still gets its
        // pill.
        if (!m.number)
            continue;
        // numbers exists just to answer this call, and it measures with the renderer's own
        // measurer.
        const QRectF badge = numbers.badgeRect(m, theme);
        // A radius of half the height makes the ends round: a pill 16 high gets 8.
        drawing.addFill(diagramRoundedRectPath(badge, badge.height() / 2), theme.lineColor);
        drawing.addText({badge, QString::number(*m.number), badgeStyle, Qt::AlignCenter, 1, false});
    }

    const DiagramTextStyle messageStyle = SequenceLayout::messageStyle(theme);
    for (const LayoutMessage &m : layout.messages) {
        if (m.text.isEmpty())
            continue;
        // labelPosition.x() is the label's centre: at 100 with a width of 60 the box runs from 70
        // to 130. Its top lies labelTopOffset above labelPosition.y().
        const QRectF box(m.labelPosition.x() - m.labelSize.width() / 2,
                         m.labelPosition.y() - SequenceLayout::labelTopOffset, m.labelSize.width(), m.labelSize.height());
        drawing.addText({box, m.text, messageStyle, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }

    const DiagramTextStyle noteStyle = SequenceLayout::noteStyle(theme);
    for (const LayoutNote &n : layout.notes) {
        QPainterPath box;
        box.addRect(n.rect);
        // Fill and border are constants of this class, not theme colours, so a note's box looks
        // the same under a light and a dark theme.
        drawing.addFill(box, QColor::fromRgba(noteFill));
        QPainterPath border;
        // A stroke is centred on its path, so half its width of 1 is taken off: for a box from 10
        // to 110 the path runs from 10.5 to 109.5 and the border ends at the box's edge.
        border.addRect(n.rect.adjusted(0.5, 0.5, -0.5, -0.5)); // inside the box
        drawing.addStroke(border, DiagramPen{QColor::fromRgba(noteBorder), 1.0});
        drawing.addText({n.rect.adjusted(SequenceLayout::notePaddingX, SequenceLayout::notePaddingY,
                                         -SequenceLayout::notePaddingX, -SequenceLayout::notePaddingY),
                         n.text, noteStyle, Qt::AlignCenter, 0, false});
    }

    const DiagramTextStyle tagStyle = SequenceLayout::tagStyle(theme);
    for (const LayoutBlock &b : layout.blocks) {
        // A rectangle without width or height stands for a block that shows no tag.
        if (b.tag.isEmpty())
            continue;
        // Moved in by half the border's width, as for the notes, so that the border stays within
        // the tag's rectangle.
        drawing.addFillAndStroke(diagramRoundedRectPath(b.tag.adjusted(0.5, 0.5, -0.5, -0.5), tagRadius), theme.nodeFill,
                                 DiagramPen{theme.nodeStroke, 1.0});
        drawing.addText({b.tag.adjusted(SequenceLayout::tagPaddingX, SequenceLayout::tagPaddingY,
                                        -SequenceLayout::tagPaddingX, -SequenceLayout::tagPaddingY),
                         SequenceLayout::tagText(b), tagStyle, Qt::AlignLeft | Qt::AlignTop, 1, false});
    }

    const DiagramTextStyle dividerStyle = SequenceLayout::dividerStyle(theme);
    for (const LayoutBlock &b : layout.blocks) {
        for (const LayoutBlockDivider &d : b.dividers) {
            const QString text = SequenceLayout::dividerText(d);
            // No width from the block is passed, so the label takes its own measured size, however
            // narrow the frame is.
            const QSizeF size = _measurer.measure(text, dividerStyle);
            drawing.addText({QRectF(b.rect.left() + SequenceLayout::dividerLabelInsetX,
                                    d.y + SequenceLayout::dividerLabelInsetY, size.width(), size.height()),
                             text, dividerStyle, Qt::AlignLeft | Qt::AlignTop, 0, false});
        }
    }
    return drawing;
}
