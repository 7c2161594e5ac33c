/*
 * Paints a fixed-size rounded badge whose gradient and white icon depend on one flag; setAgent
 * stores the flag and requests a repaint, and paintEvent picks the look from it.
 */
#include "chat/mode_badge.h"

#include "controls/app_icon.h"

#include <QLinearGradient>
#include <QPainter>

ModeBadge::ModeBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("modeBadge"));
    setFixedSize(28, 28);
}

void ModeBadge::setAgent(bool agent)
{
    _agent = agent;
    update();
}

void ModeBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, width(), height());
    if (_agent) {
        g.setColorAt(0, QColor(0xFF7C4DFF));
        g.setColorAt(1, QColor(0xFF448AFF));
    } else {
        g.setColorAt(0, QColor(0xFF26A69A));
        g.setColorAt(1, QColor(0xFF42A5F5));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    // The 16-pixel icon is centred in the 28-pixel badge: 6 + 16 + 6 = 28.
    AppIcon::material(_agent ? QStringLiteral("smart_toy") : QStringLiteral("question_answer"))
        .paint(&p, QRectF(6, 6, 16, 16), Qt::white);
}
