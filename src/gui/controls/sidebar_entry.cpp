/*
 * Draws a sidebar row by hand on top of PaintedButton: a highlight while hovered or pressed, then
 * the icon, then the text, with colours read from the theme at each paint.
 */
#include "controls/sidebar_entry.h"

#include "controls/view_style.h"
#include "theme/app_theme.h"

#include <QPainter>

SidebarEntry::SidebarEntry(const AppIcon &icon, const QString &text, QWidget *parent) : PaintedButton(icon, parent)
{
    setObjectName(QStringLiteral("sidebarEntry"));
    setText(text);
    setFixedHeight(44);
}

void SidebarEntry::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = AppTheme::instance().colors();
    // The inset leaves a 40 px high box in the 44 px row, so the highlights of neighbouring
    // entries do not touch.
    const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(viewstyle::withAlpha(c.onSurface, isDown() ? 0.10 : 0.05));
        p.drawRoundedRect(box, 8, 8);
    }
    _icon.paint(&p, QRectF(box.left() + 12, box.center().y() - 10, 20, 20), c.onSurfaceVariant);
    p.setFont(viewstyle::font(16, QFont::Medium));
    p.setPen(c.onSurface);
    // The icon covers 12 to 32 px from the box's left edge, so text at 44 leaves a 12 px gap.
    p.drawText(box.adjusted(44, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}
