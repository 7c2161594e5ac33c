/*
 * Draws the composer's small buttons by hand: a selector chip, a round icon button and a send
 * button that turns into a stop button. The setters store state and ask for a repaint where the
 * look depends on it, and each paintEvent reads the colours from AppTheme afresh, so a theme
 * change needs only update(). Hover is tracked once in HoverButton and read by the chip and the
 * icon button while painting. The chip's size hint and its painting share the same constants and
 * must change together.
 */
#include "chat/chat_selectors.h"

#include "theme/app_theme.h"
#include "controls/plain_tool_tip.h"
#include "controls/view_style.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVariantAnimation>

namespace {
constexpr int kChipHeight = 28;
constexpr int kChipPadding = 8;
constexpr int kLeadingSize = 14;
constexpr int kUnfoldSize = 14;
constexpr int kGap = 4;

QFont _chipFont() { return viewstyle::font(12, QFont::Medium); }
} // namespace

SelectorChip::SelectorChip(int maxTextWidth, QWidget *parent) : HoverButton(parent), _maxTextWidth(maxTextWidth)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // QWidget::update is overloaded; qOverload<> picks the version without arguments.
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

// The chip becomes the view's parent and deletes it when another leading is set, so the view
// already in place must not be passed again. A view and an icon exclude each other; null leaves
// the slot empty, but its width stays reserved.
void SelectorChip::setLeading(QWidget *view)
{
    delete _leading;
    _leading = view;
    _leadingIcon = {};
    if (view) {
        view->setParent(this);
        // Clicks and hover over the view must reach the chip beneath it.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child added to a parent that is already visible stays hidden until shown.
        view->show();
    }
    _place();
    update();
}

void SelectorChip::setLeadingIcon(const AppIcon &icon)
{
    delete _leading;
    _leading = nullptr;
    _leadingIcon = icon;
    update();
}

void SelectorChip::setChipText(const QString &text)
{
    if (_text == text)
        return;
    _text = text;
    setAccessibleName(text);
    // The size policy is fixed, so the layout gives the new text its width only once told that the
    // hint changed.
    updateGeometry();
    update();
}

QSize SelectorChip::sizeHint() const
{
    // One pixel more than the advance: eliding needs a little room at an exact fit.
    const int textWidth = std::min(_maxTextWidth, QFontMetrics(_chipFont()).horizontalAdvance(_text) + 2);
    // A text 40 px wide gets 42, and the chip is 8+14+4+42+4+14+8-2 = 92 px wide. Longer texts
    // stop at _maxTextWidth and are elided when painted.
    return QSize(kChipPadding + kLeadingSize + kGap + textWidth + kGap + kUnfoldSize + kChipPadding - 2, kChipHeight);
}

void SelectorChip::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    _place();
}

// Runs on resize and also from setLeading, since a view set later may see no resize.
void SelectorChip::_place()
{
    if (_leading)
        _leading->setGeometry(kChipPadding, (height() - kLeadingSize) / 2, kLeadingSize, kLeadingSize);
}

void HoverButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SelectorChip::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(viewstyle::withAlpha(c.onSurface, isHovered() ? 0.10 : 0.05));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    const QColor ink = c.onSurfaceVariant;
    if (!_leadingIcon.isNull())
        _leadingIcon.paint(&p, QRectF(kChipPadding, (height() - kLeadingSize) / 2.0, kLeadingSize, kLeadingSize), ink);
    const int textLeft = kChipPadding + kLeadingSize + kGap;
    // Reverses the sum in sizeHint: at 92 px wide, 92-26-4-14-8+2 gives back the 42 px of text.
    // The final 2 matches the trailing padding being 2 px narrower.
    const int textWidth = width() - textLeft - kGap - kUnfoldSize - kChipPadding + 2;
    p.setFont(_chipFont());
    p.setPen(c.onSurface);
    const QString shown = QFontMetrics(_chipFont()).elidedText(_text, Qt::ElideRight, textWidth);
    p.drawText(QRect(textLeft, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    AppIcon::material(QStringLiteral("unfold_more"))
        .paint(&p,
               QRectF(width() - kChipPadding + 2 - kUnfoldSize, (height() - kUnfoldSize) / 2.0, kUnfoldSize, kUnfoldSize),
               ink);
}

ComposerIconButton::ComposerIconButton(AppIcon icon, int iconSize, QWidget *parent)
    : HoverButton(parent), _icon(std::move(icon)), _iconSize(iconSize)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tip is read through the lambda when asked for, so setTip takes effect without attaching
    // again.
    PlainToolTip::attach(this, [this] { return _tip; });
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

// The function is called on every paint, so a colour that depends on outside state shows only
// after the next repaint. An empty function falls back to the theme's onSurfaceVariant.
void ComposerIconButton::setColor(std::function<QColor()> color)
{
    _color = std::move(color);
    update();
}

void ComposerIconButton::setTip(const QString &text) { _tip = text; }

void ComposerIconButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isHovered() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(viewstyle::withAlpha(c.onSurface, 0.08));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    QColor ink = _color ? _color() : c.onSurfaceVariant;
    // Being disabled overrides even a colour set through setColor.
    if (!isEnabled())
        ink = viewstyle::withAlpha(c.onSurface, 0.3);
    const qreal s = _iconSize;
    _icon.paint(&p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), ink);
}

SendButton::SendButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation = new QVariantAnimation(this);
    _animation->setDuration(200);
    // _t runs from 0 (send) to 1 (stop) and drives both the circle's and the icon's colour.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _t = v.toReal();
        update();
    });
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void SendButton::setStopMode(bool stop)
{
    if (_stop == stop)
        return;
    _stop = stop;
    setAccessibleName(stop ? QStringLiteral("停止") : QStringLiteral("发送"));
    _animation->stop();
    // Starting from the current _t avoids a colour jump when the mode flips midway: at 0.4 on the
    // way to stop, going back runs from 0.4 to 0, still over the full 200 ms.
    _animation->setStartValue(_t);
    _animation->setEndValue(stop ? 1.0 : 0.0);
    _animation->start();
    // The icon changes now; the colour animation repaints only when its value moves, which it
    // does not for a stop that ends before the first frame.
    update();
}

void SendButton::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(lerpColor(c.primary, c.error, _t));
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    const QColor ink = lerpColor(c.onPrimary, c.onError, _t);
    const QRectF box((width() - 18) / 2.0, (height() - 18) / 2.0, 18, 18);
    // The icon follows _stop, not _t, so it switches at once while the colours are still blending.
    AppIcon::material(_stop ? QStringLiteral("stop") : QStringLiteral("arrow_upward")).paint(&p, box, ink);
}
