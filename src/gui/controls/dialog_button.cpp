/*
 * Paints and sizes a push button in one of three looks, with an optional leading icon or a
 * spinning arc in place of its content. The setters defined here store a value, then ask for a new
 * layout size and a repaint. sizeHint and paintEvent read the same fields, so their sums for
 * padding, icon gap and busy width have to stay in step. One looping animation is the spinner's
 * clock: its ticks cause repaints, and paintEvent reads the current angle from it.
 */
#include "controls/dialog_button.h"
#include "controls/dialog_button_p.h"

#include "theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

DialogButton::DialogButton(Kind kind, const QString &text, QWidget *parent)
    : QAbstractButton(parent), _kind(kind), _spin(new QVariantAnimation(this))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    _padding = kind == Kind::text ? QMargins(12, 8, 12, 8) : QMargins(24, 10, 24, 10);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(1000);
    // A loop count of -1 repeats until stop() is called, which setBusy(false) does.
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void DialogButton::setTextSize(qreal px)
{
    _textSize = px;
    updateGeometry();
    update();
}

void DialogButton::setBold(bool bold)
{
    _bold = bold;
    updateGeometry();
    update();
}

void DialogButton::setPadding(QMargins padding)
{
    _padding = padding;
    updateGeometry();
    update();
}

void DialogButton::setBusy(bool busy, int spinnerSize, int busyWidth)
{
    _busy = busy;
    _spinnerSize = spinnerSize;
    _busyWidth = busyWidth;
    // Starting an animation that already runs does nothing, so a repeated busy call changes the
    // sizes without making the arc jump.
    if (busy)
        _spin->start();
    else
        _spin->stop();
    updateGeometry();
    update();
}

void DialogButton::setLeadingIcon(AppIcon icon, int size)
{
    _leading = std::move(icon);
    // Size 0 is the mark for "no icon" that sizeHint and paintEvent test, so a null icon takes up
    // no gap either.
    _leadingSize = _leading.isNull() ? 0 : size;
    updateGeometry();
    update();
}

QFont DialogButton::_font() const { return AppTheme::font(_textSize, _bold ? QFont::DemiBold : QFont::Medium); }

QSize DialogButton::sizeHint() const
{
    const QFontMetrics fm(_font());
    const int w = _busy ? _busyWidth : fm.horizontalAdvance(text()) + (_leadingSize > 0 ? _leadingSize + 6 : 0);
    const int h = std::max(fm.height(), _busy ? _spinnerSize : 0);
    return QSize(w + _padding.left() + _padding.right(), h + _padding.top() + _padding.bottom());
}

void DialogButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DialogButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DialogButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1 px outline, which is centred on the path, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    // Capped at half the height: a 30 px high button has a 29 px box, so the default 18 becomes
    // 14.5 and the ends are half circles.
    const qreal radius = std::min(_radius, box.height() / 2);
    shape.addRoundedRect(box, radius, radius);
    QColor content = _kind == Kind::filled ? c.onPrimary : c.primary;
    if (_kind == Kind::filled)
        p.fillPath(shape,
                   isEnabled() ? c.primary : QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 31));
    if (_kind == Kind::outlined) {
        p.setPen(QPen(c.outlineVariant, 1));
        p.drawPath(shape);
    }
    if (_textColor)
        content = _textColor();
    if (_hovered && isEnabled()) {
        QColor tint = content;
        tint.setAlpha(20);
        p.fillPath(shape, tint);
    }
    // Comes after the custom colour and so overrides it; the other kinds keep their colour when
    // disabled.
    if (!isEnabled() && _kind == Kind::filled)
        content = QColor(c.onSurface.red(), c.onSurface.green(), c.onSurface.blue(), 97);
    const QRect inner = rect().marginsRemoved(_padding);
    if (_busy) {
        const qreal s = _spinnerSize;
        const QRectF circle(inner.center().x() - s / 2 + 1, inner.center().y() - s / 2 + 1, s - 1.5, s - 1.5);
        p.setPen(QPen(content, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise; the minus sign makes it
        // turn clockwise, so 90 degrees gives -1440.
        const int start = int(-_spin->currentValue().toReal() * 16);
        p.drawArc(circle, start, 270 * 16);
        return;
    }
    p.setFont(_font());
    p.setPen(content);
    if (_leadingSize <= 0) {
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
        return;
    }
    // Icon and text centred together.
    const int textWidth = QFontMetrics(_font()).horizontalAdvance(text());
    // At width 100 with an 18 px icon and 40 px of text, the group is 64 wide, the icon starts at
    // 18 and the text at 42.
    const qreal left = (width() - (_leadingSize + 6 + textWidth)) / 2.0;
    _leading.paint(&p, QRectF(left, (height() - _leadingSize) / 2.0, _leadingSize, _leadingSize), content);
    p.drawText(QRectF(left + _leadingSize + 6, 0, textWidth + 1, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

bool DialogButtonTestSeam::isBusy(const DialogButton &button) { return button._busy; }
