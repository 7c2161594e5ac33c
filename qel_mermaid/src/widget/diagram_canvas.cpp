#include "widget/diagram_canvas.h"

#include "core/diagram_painter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

int pixels(double length)
{
    if (!(length > 0))
        return 0;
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
    if (drawing == m_drawing)
        return;
    const bool repaint = !drawing || !m_drawing || drawing->shouldRepaint(*m_drawing);
    m_drawing = std::move(drawing);
    m_textCache.clear();
    if (m_drawing)
        setFixedSize(pixels(m_drawing->width), pixels(m_drawing->height));
    if (repaint) {
        ++m_repaintRequests;
        update();
    }
}

void DiagramCanvas::paintEvent(QPaintEvent *)
{
    if (!m_drawing)
        return;
    QPainter painter(this);
    DiagramPainter::paint(painter, *m_drawing, DiagramTextMeasurer::standard(), &m_textCache);
}
