/*
 * Runs a page change as a short-lived child widget that covers the host. play() builds it, sets
 * the direction and starts the animation; each tick stores the progress and asks for a repaint,
 * and paintEvent() turns that progress into opacities and scales through frameAt(). When the
 * animation ends the widget hides and deletes itself, so a caller that keeps the pointer must
 * guard it.
 */
#include "controls/scale_page_transition.h"

#include "controls/curves.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

ScalePageTransition::ScalePageTransition(QWidget *host, const QPixmap &below, const QPixmap &above, QColor background)
    : QWidget(host), _below(below), _above(above), _background(background), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("pageTransition"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(host->rect());
    _animation->setDuration(kDurationMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _t = v.toReal();
        update();
    });
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        // Deletion waits for the event loop: the animation is a child of this widget and is still
        // sending its signal here.
        hide();
        deleteLater();
    });
}

ScalePageTransition *ScalePageTransition::play(QWidget *host, const QPixmap &below, const QPixmap &above, bool forward,
                                               QColor background)
{
    if (!host)
        return nullptr;
    auto *t = new ScalePageTransition(host, below, above, background);
    // Set before show(), so the first paint already has the starting frame; a pop begins at 1 and
    // runs down to 0.
    t->_t = forward ? 0.0 : 1.0;
    t->_animation->setStartValue(t->_t);
    t->_animation->setEndValue(forward ? 1.0 : 0.0);
    t->raise();
    t->show();
    t->_animation->start();
    return t;
}

ScalePageTransition::Frame ScalePageTransition::frameAt(qreal t)
{
    static const QEasingCurve easeIn = curves::easeIn();
    static const QEasingCurve easeInOut = curves::cubic(0.42, 0.0, 0.58, 1.0);
    static const QEasingCurve easeOut = curves::easeOut();
    static const QEasingCurve easeOutCubic = curves::cubic(0.215, 0.61, 0.355, 1.0);
    t = std::clamp(t, 0.0, 1.0);
    // At t = 0 this gives 1.0, 1.0, 0.0, 0.9 (the covered page untouched, the top page invisible
    // and small); at t = 1 it gives 0.9, 1.01, 1.0, 1.0.
    return Frame{1.0 - 0.1 * easeIn.valueForProgress(t), 1.0 + 0.01 * easeInOut.valueForProgress(t),
                 easeOut.valueForProgress(t), 0.9 + 0.1 * easeOutCubic.valueForProgress(t)};
}

void ScalePageTransition::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), _background);
    const Frame f = frameAt(_t);
    const QPointF centre = QRectF(rect()).center();
    const auto draw = [&](const QPixmap &picture, qreal opacity, qreal scale) {
        p.save();
        p.setOpacity(opacity);
        // Moving the origin to the centre and back makes the page grow from its middle rather than
        // from the top left corner.
        p.translate(centre);
        p.scale(scale, scale);
        p.translate(-centre);
        // Pages are opaque: what a page leaves unpainted is the page background.
        p.fillRect(rect(), _background);
        p.drawPixmap(rect(), picture);
        p.restore();
    };
    draw(_below, f.belowOpacity, f.belowScale);
    draw(_above, f.aboveOpacity, f.aboveScale);
}
