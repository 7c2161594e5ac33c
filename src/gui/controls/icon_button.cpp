/*
 * Supplies a base button that repaints on hover and theme changes, and a fixed-size button that
 * paints a state circle under a centred icon. The tooltip text lives in a dynamic property, and
 * the tooltip gets a callback that reads it, not a copy of the string.
 */
#include "controls/icon_button.h"

#include "controls/plain_tool_tip.h"
#include "controls/view_style.h"
#include "theme/app_theme.h"

#include <QEvent>
#include <QPainter>

PaintedButton::PaintedButton(AppIcon icon, QWidget *parent) : QAbstractButton(parent), _icon(std::move(icon))
{
    setCursor(Qt::PointingHandCursor);
    // Makes Qt send the hover events that event() turns into repaints.
    setAttribute(Qt::WA_Hover);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

bool PaintedButton::event(QEvent *e)
{
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
        update();
    return QAbstractButton::event(e);
}

IconButton::IconButton(const QString &name, AppIcon icon, const QString &tip, QWidget *parent)
    : PaintedButton(std::move(icon), parent)
{
    setObjectName(name);
    setFixedSize(40, 40);
    setTip(tip);
    PlainToolTip::attach(this, [this] { return property("tip").toString(); });
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = AppTheme::instance().colors();
    // Pressed wins over hovered: 12% opacity against 8%.
    if (isDown() || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(viewstyle::withAlpha(c.onSurface, isDown() ? 0.12 : 0.08));
        p.drawEllipse(QRectF(rect()));
    }
    _icon.paint(&p, QRectF(10, 10, 20, 20), c.onSurfaceVariant);
}
