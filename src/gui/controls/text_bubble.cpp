/*
 * Fills the widget's whole rectangle with a rounded box and draws the text inside the padding. It
 * opens its own painter on the widget, so it must be called from that widget's paintEvent().
 */
#include "controls/text_bubble.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

void paintTextBubble(QWidget *widget, qreal radius, const QColor &background, const QColor &foreground, const QFont &font,
                     const QMargins &padding, const QString &text)
{
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(widget->rect()), radius, radius);
    p.fillPath(box, background);
    p.setPen(foreground);
    p.setFont(font);
    p.drawText(widget->rect().marginsRemoved(padding), Qt::AlignCenter | Qt::TextWordWrap, text);
}
