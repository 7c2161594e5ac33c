/*
 * Draws an outline around a followed widget from a separate, mouse-transparent widget placed in
 * one of its ancestors. follow sets the target, _place picks the parent through _hostFor and sets
 * the geometry, and event filters on the target and the ancestors below that parent call _place
 * again when the chain changes. Widgets are held by QPointer, so deleted ones read as null.
 */
#include "controls/focus_ring.h"

#include "controls/overlay.h"
#include "theme/app_theme.h"

#include <QAbstractScrollArea>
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
    // Emptying the watch list also makes _place install filters for the new target when the host
    // stays the same.
    _unwatch();
    _target = target && target->parentWidget() ? target : nullptr;
    if (!_target) {
        hide();
        return;
    }
    _place();
}

void FocusRing::_unwatch()
{
    for (const QPointer<QWidget> &w : std::as_const(_watched))
        if (w)
            w->removeEventFilter(this);
    _watched.clear();
}

QWidget *FocusRing::_hostFor(QWidget *target) const
{
    // In the target's own coordinates: a 100 x 30 control needs a 106 x 36 ring starting at (-3,
    // -3).
    const QRect ring = target->rect().adjusted(-kGap, -kGap, kGap, kGap);
    QWidget *host = target->parentWidget();
    for (;;) {
        if (host->rect().contains(QRect(target->mapTo(host, ring.topLeft()), ring.size())))
            return host;
        QWidget *up = host->parentWidget();
        // Climbing ends here even without enough room, and the host then clips the ring.
        if (!up || host->isWindow() || qobject_cast<QAbstractScrollArea *>(up) || qobject_cast<Overlay *>(up))
            return host;
        host = up;
    }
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
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        _place();
        break;
    case QEvent::ParentChange:
        // A reparented target is dropped, and the ring stays hidden until follow is called again.
        if (watched == _target)
            follow(nullptr);
        else
            _place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::_place()
{
    if (!_target || !_target->isVisible()) {
        hide();
        return;
    }
    QWidget *host = _hostFor(_target);
    if (host != parentWidget() || _watched.isEmpty()) {
        _unwatch();
        // The host itself is not watched, because its moves carry the ring along as a child.
        for (QWidget *w = _target; w && w != host; w = w->parentWidget()) {
            w->installEventFilter(this);
            _watched.append(w);
        }
        // setParent hides a widget, so the show() below is needed after a change of host.
        setParent(host);
    }
    const QRect box(_target->mapTo(host, QPoint()), _target->size());
    setGeometry(box.adjusted(-kGap, -kGap, kGap, kGap));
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
    // Without the property, a 40 px high ring gets radius 20 and a 100 px high one 24.
    const qreal radius = asked.isValid() ? asked.toReal() : std::min(24.0, height() / 2.0);
    QPainterPath ring;
    ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    p.setPen(QPen(AppTheme::instance().colors().primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(ring);
}
