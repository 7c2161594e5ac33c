/*
 * Shows a drawing in a widget fixed to the drawing's size. setDrawing stores it and asks for an
 * update when needed; paintEvent later paints the exposed part, using the text cache.
 */
#include "widget/diagram_canvas.h"

#include "core/diagram_painter.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

int pixels(double length)
{
    // Written as a negation so that NaN gives 0 too.
    if (!(length > 0))
        return 0;
    // Rounds up so no edge is cut (100.2 gives 101), and limits before the conversion to int.
    return int(std::min(std::ceil(length), double(QWIDGETSIZE_MAX)));
}

} // namespace

DiagramCanvas::DiagramCanvas(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void DiagramCanvas::setDrawing(std::shared_ptr<const DiagramDrawing> drawing)
{
    if (drawing == _drawing)
        return;
    // Must compare before _drawing is replaced.
    const bool repaint = !drawing || !_drawing || drawing->shouldRepaint(*_drawing);
    _drawing = std::move(drawing);
    _textCache.clear();
    if (_drawing)
        setFixedSize(pixels(_drawing->width), pixels(_drawing->height));
    if (repaint) {
        ++_repaintRequests;
        update();
    }
}

void DiagramCanvas::paintEvent(QPaintEvent *event)
{
    if (!_drawing)
        return;
    QPainter painter(this);
    // A large diagram shows a small part of itself in its scroll view: paint only that part.
    DiagramPainter::paint(painter, *_drawing, DiagramTextMeasurer::standard(), &_textCache, QRectF(event->rect()));
}
