/*
 * Paints a finished Gantt layout onto a DiagramDrawing: section bands, axis and grid, dependency
 * lines, vertical markers, tasks, then the title and the section names. Marks and bars stand where
 * the layout puts them, while the fitting and cutting of texts is decided here. The axis step
 * creates an OccupiedSet that passes through the markers to the tasks, and each adds the
 * rectangles of the texts it drew, so that task names can keep clear of them. The order of the
 * steps in render therefore matters: a step sees only the texts entered before it.
 */
#include "diagrams/gantt/gantt_renderer.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Takes 0 to 1 and replaces the colour's own alpha rather than scaling it: 0.26 gives 66 of 255.
QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlpha(int(std::lround(opacity * 255)));
    return colour;
}

QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(alpha);
    return colour;
}

// Text colour where the theme gives no valid one, and for names inside critical bars.
const QColor kFallbackText(0xFF212121u);

} // namespace

// Gives the first and last of the horizontal strips, each rowHeight high, that the rectangle
// touches. add and collidesWithAny must both use it, so that overlapping rectangles meet in at
// least one strip. NaN is replaced before the clamp, which would let it through to an integer cast
// with no defined result.
std::pair<qint64, qint64> GanttRenderer::OccupiedSet::_rows(const LabelRect &rect)
{
    // Far-off or broken coordinates share the outermost rows rather than overflow.
    static constexpr double limit = 1e12;
    auto row = [](double y) {
        return qint64(std::floor(std::clamp(std::isnan(y) ? 0.0 : y, -limit, limit) / rowHeight));
    };
    return {row(rect.top), row(rect.bottom)};
}

// Enters the rectangle in each strip it touches, so that a query has to look only at its own
// strips and not at every label of the chart.
void GanttRenderer::OccupiedSet::add(const LabelRect &rect)
{
    const auto [first, last] = _rows(rect);
    for (qint64 r = first; r <= last; ++r)
        _byRow[r].append(rect);
    ++_count;
}

bool GanttRenderer::OccupiedSet::collidesWithAny(const LabelRect &rect) const
{
    const auto [first, last] = _rows(rect);
    for (qint64 r = first; r <= last; ++r) {
        const auto it = _byRow.constFind(r);
        if (it == _byRow.constEnd())
            continue;
        for (const LabelRect &other : *it)
            if (rect.overlaps(other))
                return true;
    }
    return false;
}

GanttRenderer::BarColours GanttRenderer::barColours(GanttTaskStatus status, const QelMermaidTheme &theme)
{
    switch (status) {
    case GanttTaskStatus::normal:
        return {withOpacity(theme.nodeStroke, 0.26), withOpacity(theme.nodeStroke, 0.88)};
    case GanttTaskStatus::active:
        return {withOpacity(theme.nodeStroke, 0.72), withOpacity(theme.nodeStroke, 0.95)};
    case GanttTaskStatus::done:
        return {withOpacity(theme.nodeStroke, 0.38), withOpacity(theme.nodeStroke, 0.62)};
    case GanttTaskStatus::crit:
        break;
    }
    // Critical bars keep fixed colours whatever the theme. Standing after the switch, this also
    // gives a result for a value that no case returns for.
    return {QColor(0xFFFDECEAu), QColor(0xFFE53935u)};
}

GanttRenderer::GanttRenderer(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

void GanttRenderer::_drawSectionBands(DiagramDrawing &drawing, const GanttLayoutModel &layout,
                                      const QelMermaidTheme &theme)
{
    for (qsizetype i = 0; i < layout.sections.size(); ++i) {
        const GanttLayoutSection &s = layout.sections[i];
        QPainterPath band;
        band.addRect(QRectF(QPointF(16, s.top), QPointF(layout.chartRight - 12, s.bottom)));
        drawing.addFill(band, withAlpha(theme.nodeFill, i % 2 == 0 ? bandAlphaEven : bandAlphaOdd));
    }
}

GanttRenderer::OccupiedSet GanttRenderer::_drawAxisAndGrid(DiagramDrawing &drawing, const GanttLayoutModel &layout,
                                                           const QelMermaidTheme &theme) const
{
    drawing.addStroke(diagramLinePath({layout.chartLeft, layout.axisY}, {layout.chartRight, layout.axisY}),
                      DiagramPen{theme.lineColor, 1.2});
    const DiagramPen grid{withOpacity(theme.lineColor, 0.35), 1.0};
    const DiagramTextStyle style = theme.labelTextStyle.withSize(11);
    OccupiedSet occupied;
    // Minus infinity lets the first label pass the distance test below.
    double previousRight = -std::numeric_limits<double>::infinity();
    for (const GanttLayoutTick &tick : layout.ticks) {
        // With a drawing 400 wide and a label of 40, a mark at 390 would have its label at 370; it
        // is moved to 358 and ends 2 before the edge. A mark at 430 lies outside: its label goes
        // to 390, no further left than ending at its own mark.
        const QSizeF size = _measurer.measure(tick.label, style, DiagramTextMeasurer::unbounded, 1);
        // Centred under its mark, but kept inside a narrow drawing whose chart area runs past it.
        const double left =
            std::min(tick.x - size.width() / 2, std::max(layout.width - size.width() - 2, tick.x - size.width()));
        // Pulled in so far that it meets the date before it: the mark stays, unlabelled.
        const bool labelled = left >= previousRight + 2;
        const double top = layout.axisY + 8;
        // A short mark at the axis, and the grid line from below the label on, so that no line
        // runs through the date.
        drawing.addStroke(diagramLinePath({tick.x, layout.axisY}, {tick.x, layout.axisY + tickMark}), grid);
        // Holds for marks without a label too, so that their grid lines begin below the row of
        // dates like the others.
        const double gridTop = top + size.height() + 2;
        if (gridTop < layout.gridBottom)
            drawing.addStroke(diagramLinePath({tick.x, gridTop}, {tick.x, layout.gridBottom}), grid);
        if (!labelled)
            continue;
        drawing.addText(
            {QRectF(left, top, size.width(), size.height()), tick.label, style, Qt::AlignLeft | Qt::AlignTop, 1, false});
        // Entered with a margin of 2 on each side. Both this and previousRight are set only for
        // labels that were drawn, so a skipped one does not push out the next.
        occupied.add({left - 2, top - 2, left + size.width() + 2, top + size.height() + 2});
        previousRight = left + size.width();
    }
    return occupied;
}

// Draws a filled triangle with its point at tip, 6 long and 6.6 wide. For a line from (0, 0) to
// (10, 0) the step back is (6, 0), and the two rear corners lie at (4, 3.3) and (4, -3.3).
void GanttRenderer::_drawArrow(DiagramDrawing &drawing, const QPointF &from, const QPointF &tip, const QColor &colour)
{
    const double length = QLineF(from, tip).length();
    // Written as a negation so that a NaN length leaves here as well; a length of zero has no
    // direction and would divide by zero.
    if (!(length > 0))
        return;
    const double dx = (tip.x() - from.x()) / length * 6, dy = (tip.y() - from.y()) / length * 6;
    const QPolygonF head({tip, QPointF(tip.x() - dx - 0.55 * dy, tip.y() - dy + 0.55 * dx),
                          QPointF(tip.x() - dx + 0.55 * dy, tip.y() - dy - 0.55 * dx)});
    drawing.addFill(diagramPolygonPath(head), colour);
}

void GanttRenderer::_drawMarkers(DiagramDrawing &drawing, const GanttLayoutModel &layout, const QelMermaidTheme &theme,
                                 OccupiedSet &occupied) const
{
    const QColor colour = barColours(GanttTaskStatus::crit, theme).stroke;
    DiagramTextStyle style = theme.labelTextStyle.withSize(11).withWeight(600);
    style.color = colour;
    for (const GanttLayoutMarker &marker : layout.markers) {
        drawing.addDashedStroke(diagramLinePath({marker.x, layout.axisY}, {marker.x, layout.gridBottom}),
                                DiagramPen{colour, 1.5}, 5, 3);
        // Its name under the rows, centred on the line and kept inside the drawing.
        const QSizeF size = _measurer.measure(marker.name, style, std::max(layout.width - 8, 0.0), 1);
        // With a width of 300 and a name of 60, a line at 290 would put the name at 260; the upper
        // bound of 236 holds it inside. The inner max keeps that bound from falling below 4, since
        // std::clamp needs its bounds in order.
        const double left = std::clamp(marker.x - size.width() / 2, 4.0, std::max(4.0, layout.width - size.width() - 4));
        const double top = layout.gridBottom + 4;
        drawing.addText(
            {QRectF(left, top, size.width(), size.height()), marker.name, style, Qt::AlignLeft | Qt::AlignTop, 1, true});
        // Entered for _drawTasks, which runs later and keeps its names off this one where it can.
        occupied.add({left - 2, top - 2, left + size.width() + 2, top + size.height() + 2});
    }
}

void GanttRenderer::_drawDependencyEdges(DiagramDrawing &drawing, const GanttLayoutModel &layout,
                                         const QelMermaidTheme &theme)
{
    const QColor colour = withOpacity(theme.lineColor, 0.78);
    const DiagramPen pen{colour, 1.1};
    for (const GanttDependencyEdge &edge : layout.edges) {
        // The coordinates come as two parallel lists, and the arrowhead reads the last two points,
        // so lists of unequal length or with fewer than two points are skipped.
        if (edge.xs.size() < 2 || edge.xs.size() != edge.ys.size())
            continue;
        QList<QPointF> points;
        for (qsizetype i = 0; i < edge.xs.size(); ++i)
            points.append({edge.xs[i], edge.ys[i]});
        drawing.addStroke(diagramPolylinePath(points), pen);
        const qsizetype n = edge.xs.size();
        _drawArrow(drawing, {edge.xs[n - 2], edge.ys[n - 2]}, {edge.xs[n - 1], edge.ys[n - 1]}, colour);
    }
}

// Lays the text out on one line within room, centred on y. With alignRight the label ends at
// rightEdge and left is not used; otherwise it begins at left. The text kept is the line as laid
// out, perhaps already cut, and fits is only a starting value that callers set anew for labels
// beside a mark.
GanttRenderer::Candidate GanttRenderer::_candidate(const QString &text, const DiagramTextStyle &style, double room,
                                                   double left, double rightEdge, double y, bool alignRight) const
{
    const DiagramTextBlock block = _measurer.layout(text, style, room, 1, true);
    const double w = block.size.width(), h = block.size.height();
    const double x = alignRight ? rightEdge - w : left;
    return {LabelRect::fromLTWH(x, y - h / 2, w, h), block.lines.isEmpty() ? QString() : block.lines.first().text, true};
}

void GanttRenderer::_paintLabel(DiagramDrawing &drawing, const Candidate &c, const DiagramTextStyle &style,
                                const std::optional<QColor> &backdrop)
{
    // The backdrop reaches 3 past the text at the sides and 1 above and below. It is added before
    // the text so that it lies underneath.
    if (backdrop) {
        QPainterPath pill;
        pill.addRoundedRect(
            QRectF(c.rect.left - 3, c.rect.top - 1, c.rect.right - c.rect.left + 6, c.rect.bottom - c.rect.top + 2), 3,
            3);
        drawing.addFill(pill, *backdrop);
    }
    drawing.addText({QRectF(c.rect.left, c.rect.top, c.rect.right - c.rect.left, c.rect.bottom - c.rect.top), c.text,
                     style, Qt::AlignLeft | Qt::AlignTop, 1, true});
}

void GanttRenderer::_placeBeside(DiagramDrawing &drawing, const Candidate &right, const Candidate &left,
                                 const DiagramTextStyle &style, const QColor &backdrop, OccupiedSet &occupied)
{
    // A side that holds the whole name first, right before left; then the side with more room,
    // where the name is cut; a free place before an overlapping one.
    const Candidate &roomier = right.rect.right - right.rect.left >= left.rect.right - left.rect.left ? right : left;
    // The roomier side is added last and without a condition, so order is not empty and
    // order.front() below is valid. It can stand there twice, which only repeats a test. When
    // neither side holds the whole name it is the one choice, and equal widths go to the right.
    std::vector<const Candidate *> order;
    if (right.fits)
        order.push_back(&right);
    if (left.fits)
        order.push_back(&left);
    order.push_back(&roomier);
    for (const Candidate *c : order) {
        if (!occupied.collidesWithAny(c->rect)) {
            _paintLabel(drawing, *c, style, backdrop);
            occupied.add(c->rect.expand(2));
            return;
        }
    }
    // No place is free: the preferred one is used all the same, so that the name is not lost.
    _paintLabel(drawing, *order.front(), style, backdrop);
    occupied.add(order.front()->rect.expand(1));
}

// Draws each task in one of three forms, tested in this order: unreadable, milestone, bar. An
// unreadable task can carry the milestone tag as well, so its test has to come first. Names are
// placed in the order of the layout's tasks, so earlier ones have first choice of the free room.
void GanttRenderer::_drawTasks(DiagramDrawing &drawing, const GanttLayoutModel &layout, const QelMermaidTheme &theme,
                               OccupiedSet &occupied) const
{
    const double w = layout.width;
    DiagramTextStyle outside = theme.nodeTextStyle.withSize(11).withWeight(500);
    if (!outside.color.isValid())
        outside.color = kFallbackText;
    // Labels beside the bars lie where dependency lines run; a translucent backdrop keeps them
    // readable, as the label chips of the other kinds do.
    QColor backdrop = theme.background;
    // 217 of 255 is an opacity of about 85 per cent.
    backdrop.setAlpha(217);
    for (const GanttLayoutTask &task : layout.tasks) {
        const BarColours colours = barColours(task.status, theme);
        const DiagramPen pen{colours.stroke, outlineWidth};
        const double y = task.y;
        if (task.unreadable) {
            // No bar: the name and the times as written, where the task above ends.
            const QString text = task.name + QStringLiteral(": ") + *task.unreadable;
            const double x = task.startX;
            // The uncut width is needed because a candidate's rectangle is limited to its room and
            // cannot tell whether the whole text fits.
            const double full = _measurer.measure(text, outside, DiagramTextMeasurer::unbounded, 1).width();
            // With w at 600 and x at 400, a text up to 188 wide fits on the right and one up to
            // 392 on the left. minOuterRoom leaves a name some width even at the very edge; the
            // fits tests then rule that side out unless the whole text has room.
            Candidate right = _candidate(text, outside, std::max(w - x - 8, minOuterRoom), x + 4, 0, y, false);
            right.fits = right.rect.right <= w - 4 && full <= w - x - 12;
            Candidate left = _candidate(text, outside, std::max(x - 8, minOuterRoom), 0, x - 4, y, true);
            left.fits = full <= x - 8;
            _placeBeside(drawing, right, left, outside, backdrop, occupied);
            continue;
        }
        if (task.isMilestone) {
            const double x = task.startX;
            drawing.addFillAndStroke(
                diagramPolygonPath(QPolygonF(
                    {{x, y - milestoneHalf}, {x + milestoneHalf, y}, {x, y + milestoneHalf}, {x - milestoneHalf, y}})),
                colours.fill, pen);
            const double full = _measurer.measure(task.name, outside, DiagramTextMeasurer::unbounded, 1).width();
            // The name starts 12 from the centre of the diamond, on either side, because x is its
            // middle and not its edge.
            Candidate right = _candidate(task.name, outside, std::max(w - x - 14, minOuterRoom), x + 12, 0, y, false);
            right.fits = right.rect.right <= w - 8 && full <= w - x - 20;
            Candidate left = _candidate(task.name, outside, std::max(x - 14, minOuterRoom), 0, x - 12, y, true);
            left.fits = full <= x - 14;
            _placeBeside(drawing, right, left, outside, backdrop, occupied);
            continue;
        }
        const double a = task.startX;
        // A task whose end is not past its start still gets a visible bar, and the name is placed
        // from this widened end.
        const double b = task.endX > task.startX ? task.endX : a + minBarWidth;
        QPainterPath bar;
        bar.addRoundedRect(QRectF(QPointF(a, y - barHalfHeight), QPointF(b, y + barHalfHeight)), barRadius, barRadius);
        drawing.addFillAndStroke(bar, colours.fill, pen);

        const double room = std::max(std::max(b - a, 0.0) - 2 * labelPad, 0.0);
        // Inside the bar only when the whole name fits there; a name is cut only where no side
        // can hold it.
        const double full = _measurer.measure(task.name, outside, DiagramTextMeasurer::unbounded, 1).width();
        if (room >= minInnerRoom && full <= room) {
            // The width was measured in the outside style. It holds here too because only the
            // colour changes; a change of size or weight would need a new measurement.
            DiagramTextStyle inside = outside;
            // White on the strong fill of active bars; the light fill of critical bars needs dark
            // text whatever the theme's text colour.
            if (task.status == GanttTaskStatus::active)
                inside.color = QColor(0xFFFFFFFFu);
            else if (task.status == GanttTaskStatus::crit)
                inside.color = kFallbackText;
            const Candidate c = _candidate(task.name, inside, room, a + labelPad, 0, y, false);
            // When another text already takes this place, the name goes on to the two sides below,
            // like one that is too long.
            if (!occupied.collidesWithAny(c.rect)) {
                _paintLabel(drawing, c, inside, std::nullopt);
                occupied.add(c.rect.expand(1.5));
                continue;
            }
        }
        Candidate right = _candidate(task.name, outside, std::max(w - b - 10, minOuterRoom), b + labelPad, 0, y, false);
        right.fits = right.rect.right <= w - 4 && full <= w - b - labelPad - 4;
        Candidate left = _candidate(task.name, outside, std::max(a - 10, minOuterRoom), 0, a - labelPad, y, true);
        left.fits = full <= a - labelPad - 4;
        _placeBeside(drawing, right, left, outside, backdrop, occupied);
    }
}

DiagramDrawing GanttRenderer::render(const std::shared_ptr<const GanttLayoutModel> &layoutModel,
                                     const QelMermaidTheme &theme)
{
    const GanttLayoutModel &layout = *layoutModel;
    DiagramDrawing drawing = DiagramDrawing::canvasFor(layout);
    // Below a width of 450 the chart area reaches past the drawing; that part is cut off.
    drawing.clipToBounds = true;

    // The bands come first so that everything else lies over them. The axis step has to precede
    // the markers and tasks, because it creates the set they consult.
    _drawSectionBands(drawing, layout, theme);
    OccupiedSet occupied = _drawAxisAndGrid(drawing, layout, theme);
    _drawDependencyEdges(drawing, layout, theme);
    _drawMarkers(drawing, layout, theme, occupied);
    _drawTasks(drawing, layout, theme, occupied);

    if (layout.title) {
        const DiagramTextStyle style = theme.nodeTextStyle.withSize(16).withWeight(600);
        // Keeps 16 free on each side; a drawing narrower than 32 gives a width of zero rather than
        // a negative one.
        const double width = std::max(layout.width - 32, 0.0);
        const QSizeF size = _measurer.measure(*layout.title, style, width);
        drawing.addText(
            {QRectF(16, 10, width, size.height()), *layout.title, style, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    }
    // A section name wraps over as many lines as its band holds; only past them is it cut.
    const DiagramTextStyle sectionStyle = theme.labelTextStyle.withWeight(600);
    const double lineHeight =
        _measurer.measure(QStringLiteral("X"), sectionStyle, DiagramTextMeasurer::unbounded, 1).height();
    for (const GanttLayoutSection &section : layout.sections) {
        const double room = section.bottom - section.labelY;
        // Counts whole lines, and at least one: a room of 50 with lines of 16 gives 3. The test on
        // lineHeight avoids a division by zero.
        const int lines = lineHeight > 0 ? std::max(1, int(room / lineHeight)) : 1;
        // A word wider than the column ("Preparation") is set smaller rather than broken inside.
        DiagramTextStyle style = sectionStyle;
        const QStringList words = section.name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Captures style by reference, so each call measures with the size that the loop below has
        // just set.
        auto widest = [&] {
            double out = 0;
            for (const QString &word : words)
                out = std::max(out, _measurer.measure(word, style, DiagramTextMeasurer::unbounded, 1).width());
            return out;
        };
        // Goes down by 0.5 at a time and stops at minSectionSize, so the loop ends even for a word
        // that stays too wide.
        while (style.fontSize > minSectionSize && widest() > sectionWidth)
            style = style.withSize(std::max(minSectionSize, style.fontSize - 0.5));
        // The line count was taken at the full size, so a name set smaller still keeps within its
        // band.
        const QSizeF size = _measurer.measure(section.name, style, sectionWidth, lines);
        drawing.addText({QRectF(20, section.labelY, sectionWidth, size.height()), section.name, style,
                         Qt::AlignLeft | Qt::AlignTop, lines, true});
    }
    return drawing;
}
