/*
 * Draws the operations in list order, so later ones cover earlier ones: paths go through
 * paintPath, texts are laid out by _layoutText and placed by _drawText. With a cache, a text's
 * block is laid out once and found again by operation index. Skipping needs both a cache and an
 * exposed part: the first such paint lays out the missing blocks, since the bounds are built from
 * them, and an operation is then drawn only if its bounds meet that part. Without a cache, texts
 * are laid out afresh and everything is drawn.
 */
#include "core/diagram_painter.h"

#include <QPainter>

#include <cmath>

namespace {

// dashOffset: how far along its line the path starts (for a stretch of a longer line).
void paintPath(QPainter &painter, const DiagramPathOp &op, const QPainterPath &path, double dashOffset = 0)
{
    if (op.fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*op.fill);
        painter.drawPath(path);
    }
    // The stroke comes after the fill, which would otherwise hide the inner half of the line.
    if (op.stroke && op.stroke->width > 0) {
        painter.setBrush(Qt::NoBrush);
        QPen pen(op.stroke->color, op.stroke->width, Qt::SolidLine, op.stroke->cap, op.stroke->join);
        const double dash = op.stroke->dash, gap = op.stroke->gap;
        // Qt counts the pattern in pen widths.
        if (dash > 0 && gap > 0 && std::isfinite(dash) && std::isfinite(gap)) {
            // With width 2, a dash of 6 and a gap of 3 become 3 and 1.5. The offset is divided in
            // the same way, so a width of 0 must not get this far.
            pen.setDashPattern({dash / op.stroke->width, gap / op.stroke->width});
            if (dashOffset > 0)
                pen.setDashOffset(dashOffset / op.stroke->width);
        }
        painter.setPen(pen);
        painter.drawPath(path);
    }
}

bool meets(const QRectF &a, const QRectF &b)
{
    // Touching edges count, so the bounds of a flat line, with no height, can still meet the area;
    // QRectF::intersects is false for empty rectangles.
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

} // namespace

DiagramTextBlock DiagramPainter::_layoutText(const DiagramTextOp &op, const DiagramTextMeasurer &measurer)
{
    // A little slack so that a box made exactly as wide as its measured text never wraps it.
    const double width = std::isfinite(op.box.width()) ? op.box.width() + 0.01 : DiagramTextMeasurer::unbounded;
    return measurer.layout(op.text, op.style, width, op.maxLines, op.ellipsis);
}

void DiagramPainter::paintText(QPainter &painter, const DiagramTextOp &op, const DiagramTextMeasurer &measurer)
{
    _drawText(painter, op, _layoutText(op, measurer));
}

void DiagramPainter::_drawText(QPainter &painter, const DiagramTextOp &op, const DiagramTextBlock &block)
{
    double y = op.box.top();
    // Without either flag the text starts at the top. A centred block taller than its box sticks
    // out evenly: 40 in a box of 30 starts 5 above it.
    if (op.alignment & Qt::AlignVCenter)
        y += (op.box.height() - block.size.height()) / 2;
    else if (op.alignment & Qt::AlignBottom)
        y += op.box.height() - block.size.height();
    painter.setFont(op.style.font());
    painter.setPen(op.style.color);
    for (const DiagramTextLine &line : block.lines) {
        double x = op.box.left();
        if (!std::isfinite(op.box.width()))
            ; // nothing to align within
        else if (op.alignment & Qt::AlignHCenter)
            x += (op.box.width() - line.width) / 2;
        else if (op.alignment & Qt::AlignRight)
            x += op.box.width() - line.width;
        // drawText takes the baseline, so the ascent is added to the line's top.
        painter.drawText(QPointF(x, y + line.ascent), line.text);
        y += line.height;
    }
}

void DiagramPainter::paint(QPainter &painter, const DiagramDrawing &drawing, const DiagramTextMeasurer &measurer,
                           DiagramTextCache *cache, const std::optional<QRectF> &exposed)
{
    if (cache)
        cache->blocks.resize(drawing.ops.size());
    const bool cull = cache && exposed;
    if (cull && !cache->culling.isBuilt()) {
        // Texts are laid out once anyway; their blocks give their bounds.
        for (size_t i = 0; i < drawing.ops.size(); ++i)
            if (const auto *t = std::get_if<DiagramTextOp>(&drawing.ops[i]); t && !cache->blocks[i])
                cache->blocks[i] = _layoutText(*t, measurer);
        cache->culling.build(drawing, cache->blocks);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (drawing.clipToBounds)
        painter.setClipRect(QRectF(0, 0, drawing.width, drawing.height), Qt::IntersectClip);
    for (size_t i = 0; i < drawing.ops.size(); ++i) {
        const DiagramDrawOp &op = drawing.ops[i];
        if (cull && !meets(cache->culling.bounds(i), *exposed))
            continue;
        if (const auto *p = std::get_if<DiagramPathOp>(&op)) {
            if (!cull || !cache->culling.isPolyline(i)) {
                paintPath(painter, *p, p->path);
                continue;
            }
            // The bounds only place the line as a whole; now its segments are tested, widened by
            // the stroke's reach. A polyline operation must have a stroke, which is read here.
            const auto stretch =
                DiagramPaintCulling::visibleStretch(p->path, DiagramPaintCulling::strokeReach(*p->stroke), *exposed);
            if (!stretch)
                continue;
            if (stretch->first == 0 && stretch->last == p->path.elementCount() - 1)
                paintPath(painter, *p, p->path);
            else
                paintPath(painter, *p, DiagramPaintCulling::stretchPath(p->path, *stretch), stretch->offset);
        } else if (const auto *t = std::get_if<DiagramTextOp>(&op)) {
            if (!cache) {
                paintText(painter, *t, measurer);
                continue;
            }
            std::optional<DiagramTextBlock> &block = cache->blocks[i];
            if (!block)
                block = _layoutText(*t, measurer);
            _drawText(painter, *t, *block);
        }
    }
    painter.restore();
}
