#include "core/diagram_painter.h"

#include <QPainter>

#include <cmath>

namespace {

void paintPath(QPainter &painter, const DiagramPathOp &op)
{
    if (op.fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*op.fill);
        painter.drawPath(op.path);
    }
    if (op.stroke && op.stroke->width > 0) {
        painter.setBrush(Qt::NoBrush);
        QPen pen(op.stroke->color, op.stroke->width, Qt::SolidLine, op.stroke->cap, op.stroke->join);
        const double dash = op.stroke->dash, gap = op.stroke->gap;
        // Qt counts the pattern in pen widths.
        if (dash > 0 && gap > 0 && std::isfinite(dash) && std::isfinite(gap))
            pen.setDashPattern({dash / op.stroke->width, gap / op.stroke->width});
        painter.setPen(pen);
        painter.drawPath(op.path);
    }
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
        painter.drawText(QPointF(x, y + line.ascent), line.text);
        y += line.height;
    }
}

void DiagramPainter::paint(QPainter &painter, const DiagramDrawing &drawing, const DiagramTextMeasurer &measurer,
                           DiagramTextCache *cache)
{
    if (cache)
        cache->blocks.resize(drawing.ops.size());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (drawing.clipToBounds)
        painter.setClipRect(QRectF(0, 0, drawing.width, drawing.height), Qt::IntersectClip);
    for (size_t i = 0; i < drawing.ops.size(); ++i) {
        const DiagramDrawOp &op = drawing.ops[i];
        if (const auto *p = std::get_if<DiagramPathOp>(&op)) {
            paintPath(painter, *p);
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
