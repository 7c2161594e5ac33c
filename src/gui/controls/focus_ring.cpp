#include "controls/focus_ring.h"

#include "theme/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

FocusRing::FocusRing(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    hide();
}

void FocusRing::follow(QWidget *target)
{
    if (_target == target)
        return;
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (!target || !target->parentWidget()) {
        _target = nullptr;
        hide();
        return;
    }
    target->installEventFilter(this);
    setParent(target->parentWidget());
    _place();
}

QWidget *FocusRing::targetFor(QWidget *focus)
{
    if (!focus)
        return nullptr;
    auto *named = qobject_cast<QWidget *>(focus->property("focusRingTarget").value<QObject *>());
    return named ? named : focus;
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            _place();
            break;
        case QEvent::ParentChange:
            follow(nullptr);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::_place()
{
    if (!_target || !_target->isVisible()) {
        hide();
        return;
    }
    setGeometry(_target->geometry().adjusted(-kGap, -kGap, kGap, kGap));
    raise(); // the ring lies in the gap around the control, never over its content
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent *)
{
    if (!_target)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QVariant asked = _target->property("focusRingRadius");
    const qreal radius = asked.isValid() ? asked.toReal() : std::min(24.0, height() / 2.0);
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    p.setPen(QPen(AppTheme::instance().colors().primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(ring);
}
