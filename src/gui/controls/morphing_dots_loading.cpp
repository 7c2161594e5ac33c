/*
 * Paints three dots that grow and brighten in overlapping turns. A looping animation supplies the
 * cycle value, dotAt turns it into the opacity and scale of one dot, and paintEvent draws the
 * result. Show and hide events start and stop the animation, so a hidden widget asks for no
 * repaints.
 */
#include "controls/morphing_dots_loading.h"

#include "controls/curves.h"

#include <QPainter>
#include <QVariantAnimation>

MorphingDotsLoading::MorphingDotsLoading(qreal dotSize, qreal spacing, std::optional<QColor> color, qreal maxScale,
                                         QWidget *parent)
    : QWidget(parent), _dotSize(dotSize), _spacing(spacing), _color(color.value_or(QColor(0xFFBDBDBD))),
      _maxScale(maxScale), _controller(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("morphingDotsLoading"));
    // Keeps its size whatever the parent allows.
    setFixedSize(26, 6);
    _controller->setStartValue(0.0);
    _controller->setEndValue(1.0);
    _controller->setDuration(kCycleMs);
    _controller->setLoopCount(-1);
    connect(_controller, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

MorphingDotsLoading::DotLook MorphingDotsLoading::dotAt(qreal v, int i, qreal maxScale)
{
    // Each dot is active for half the cycle: 0 to 0.5, 0.2 to 0.7 and 0.4 to 0.9; outside that it
    // rests.
    const qreal start = 0.2 * i;
    if (v < start || v > start + 0.5)
        return {0.4, 1.0};
    // For dot 1 at v = 0.35, t is 0.3, so the rise is 0.6 of the way through before easing.
    const qreal t = (v - start) / 0.5;
    if (t < 0.5) {
        static const QEasingCurve out = curves::easeOut();
        const qreal u = out.valueForProgress(2 * t);
        return {0.4 + 0.6 * u, 1 + (maxScale - 1) * u};
    }
    static const QEasingCurve in = curves::easeIn();
    const qreal u = in.valueForProgress(2 * t - 1);
    // Starts from the values the rise ends on, full opacity and maxScale, so there is no jump at
    // the peak.
    return {1 - 0.6 * u, maxScale - (maxScale - 1) * u};
}

bool MorphingDotsLoading::isRunning() const { return _controller->state() == QAbstractAnimation::Running; }

void MorphingDotsLoading::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // At 0 all three dots have the resting look.
    const qreal v = isRunning() ? _controller->currentValue().toReal() : 0.0;
    // The defaults give 23 px, leaving 1.5 px on each side for the swelling.
    const qreal total = 3 * _dotSize + 2 * _spacing;
    const qreal left = (width() - total) / 2;
    const qreal cy = height() / 2.0;
    for (int i = 0; i < 3; ++i) {
        const DotLook look = dotAt(v, i, _maxScale);
        QColor c = _color;
        // Multiplying keeps the transparency of a translucent colour.
        c.setAlphaF(c.alphaF() * look.opacity);
        p.setBrush(c);
        const qreal cx = left + i * (_dotSize + _spacing) + _dotSize / 2;
        const qreal r = _dotSize * look.scale / 2;
        p.drawEllipse(QPointF(cx, cy), r, r);
    }
}

void MorphingDotsLoading::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!isRunning())
        _controller->start();
}

void MorphingDotsLoading::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _controller->stop();
}
