/*
 * Draws a small ring gauge for a usage ratio and words the matching tooltip. The constructor and
 * setUsage store the numbers as given, without checking that the ratio agrees with the token
 * counts; painting and the tooltip callback read them later. The static helpers hold the number
 * format and the colour thresholds.
 */
#include "chat/context_circular_indicator.h"

#include "theme/app_theme.h"
#include "controls/plain_tool_tip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

ContextCircularIndicator::ContextCircularIndicator(double ratio, qint64 usedTokens, qint64 maxTokens, QWidget *parent)
    : QWidget(parent), _ratio(ratio), _usedTokens(usedTokens), _maxTokens(maxTokens)
{
    setObjectName(QStringLiteral("contextCircularIndicator"));
    setFixedSize(16, 16);
    _toolTip = PlainToolTip::attach(this, [this] { return toolTipText(_ratio, _usedTokens, _maxTokens); });
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void ContextCircularIndicator::setUsage(double ratio, qint64 usedTokens, qint64 maxTokens)
{
    _ratio = ratio;
    _usedTokens = usedTokens;
    _maxTokens = maxTokens;
    update();
}

QString ContextCircularIndicator::formatTokens(qint64 n)
{
    const auto scaled = [](double v, QChar unit) {
        // Whole values without decimals, the others to one decimal (halves up, as written).
        const QString digits = v == std::floor(v) ? QString::number(qint64(v)) : QString::number(v, 'f', 1);
        return digits + unit;
    };
    if (n >= 1000000)
        return scaled(double(n) / 1000000.0, QLatin1Char('M'));
    if (n < 1000)
        return QString::number(n);
    // The unit is picked before rounding: 16600 gives 16.6K, and 999999 is still in the K range,
    // so it prints as 1000.0K.
    return scaled(double(n) / 1000.0, QLatin1Char('K'));
}

QString ContextCircularIndicator::toolTipText(double ratio, qint64 usedTokens, qint64 maxTokens)
{
    const auto percent = qint64(std::round(ratio * 100)); // halves away from zero, not clamped
    return QStringLiteral("上下文已使用 %1% (%2 / %3)")
        .arg(percent)
        .arg(formatTokens(usedTokens), formatTokens(maxTokens));
}

QColor ContextCircularIndicator::arcColor(double ratio)
{
    // Tested from the highest threshold down, on the unclamped ratio, so a use above 1 stays red.
    if (ratio >= 0.9)
        return QColor(0xFFE53935);
    if (ratio >= 0.8)
        return QColor(0xFFFB8C00);
    const ColorScheme &c = AppTheme::instance().colors();
    return ratio >= 0.5 ? c.primary : c.outline;
}

void ContextCircularIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 2;
    // Inset by half the pen width, or the outer half of the stroke would be cut off at the
    // widget's edge.
    const QRectF ring = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = AppTheme::instance().colors().outlineVariant;
    track.setAlphaF(0.35);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    const double value = std::clamp(_ratio, 0.0, 1.0);
    if (value <= 0)
        return;
    QColor arc = arcColor(_ratio);
    // Below one percent the arc is as faint as the track.
    arc.setAlphaF(value < 0.01 ? 0.35 : 1.0);
    // A value of 0.25 spans -1440 units, a quarter turn clockwise.
    p.setPen(QPen(arc, stroke, Qt::SolidLine, Qt::RoundCap));
    // From the top, clockwise (Qt counts angles counter-clockwise in 1/16 degrees).
    p.drawArc(ring, 90 * 16, -int(std::round(value * 360 * 16)));
}
