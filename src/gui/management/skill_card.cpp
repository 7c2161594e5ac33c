/*
 * Draws one skill as a card and, through a separate function, the shadow that belongs beneath it.
 * Pointer events start an animation whose value colours the card's border; each step also emits
 * frameChanged(), so the owner of the surface below can repaint the shadow with the same progress.
 * Clicks on the switch and the menu leave through callbacks, and the enabled state changes only
 * when setSkillEnabled() brings it back. Blurred shadow images are shared by all cards in an
 * unlocked static cache, so the painting belongs on one thread.
 */
#include "management/skill_card.h"

#include "utils/display_text.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/image_blur.h"
#include "management/model_card.h"
#include "controls/view_style.h"

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QVariantAnimation>

#include <cmath>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// resizeEvent() and paintEvent() both compute the top row from these values, so the child buttons
// stay level with the painted tile and name.
constexpr int kPadding = 16;
constexpr int kTile = 34;
constexpr int kDescriptionGap = 8;
constexpr qreal kLineHeight = 1.4;

QFont nameFont() { return viewstyle::font(15, QFont::Bold); }
QFont descriptionFont() { return AppTheme::font(12); }

// A black rounded box blurred at `sigma`, with `margin` free around it; kept per size, since
// every card of a grid has the same one.
QImage shadowImage(QSize size, qreal sigma, int margin)
{
    // `margin` is missing from the key: the caller derives it from `sigma`, so equal keys mean
    // equal margins. A call with another margin for the same size and sigma would get an image of
    // the wrong extent.
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2@%3").arg(size.width()).arg(size.height()).arg(sigma);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    // Resizing a grid produces a new key for each size, so the cache is dropped whole once it has
    // grown past 16. The check precedes the insert, so it can hold 17 images before the next miss
    // empties it.
    if (cache.size() > 16)
        cache.clear();
    QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before blurImage() works on the same pixels.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), SkillCard::kRadius, SkillCard::kRadius);
    }
    blurImage(image, sigma);
    cache.insert(key, image);
    return image;
}

// The description wrapped to `width`, at most `maxLines` lines, the last one cut with an
// ellipsis when text remains.
void paintWrapped(QPainter *p, const QString &source, const QFont &font, const QRectF &area, int maxLines)
{
    const QFontMetricsF fm(font);
    const qreal lineHeight = font.pixelSize() * kLineHeight;
    // Only whole lines count. With a 12 px font a line is 16.8 px, so an area 60 px high takes 3
    // lines (60 / 16.8 = 3.57). The font must be sized in pixels: pixelSize() is -1 for a font
    // sized in points, and nothing would be drawn.
    const int fitting = std::min(maxLines, int(std::floor(area.height() / lineHeight)));
    if (fitting <= 0 || area.width() <= 0)
        return;
    QString text = source;
    // QTextLayout does not break at "\n"; a line separator forces the break and keeps the text's
    // length, so the offsets stay valid.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<std::pair<int, int>> lines;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        // One line past the limit is laid out just to learn that text remains; it is not stored.
        if (lines.size() == fitting) {
            more = true;
            break;
        }
        lines.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    p->setFont(font);
    // Half of the spare height goes above the glyphs, which centres the text within each line.
    const qreal lead = (lineHeight - fm.height()) / 2;
    for (int i = 0; i < lines.size(); ++i) {
        const bool cut = more && i == lines.size() - 1;
        // The cut line takes all the remaining text, not just its wrapped part, so the elision can
        // fill the full width. The ellipsis added below stays visible when that remainder happens
        // to fit.
        QString piece = cut ? text.mid(lines[i].first) : text.mid(lines[i].first, lines[i].second);
        piece.replace(QChar::LineSeparator, QLatin1Char(' '));
        piece = piece.trimmed();
        if (cut)
            piece = fm.elidedText(piece + QStringLiteral(" \u2026"), Qt::ElideRight, area.width());
        p->drawText(QPointF(area.left(), area.top() + i * lineHeight + lead + fm.ascent()), piece);
    }
}

} // namespace

void paintSkillCardShadow(QPainter *painter, const QRect &box, qreal t, qreal opacity)
{
    if (box.isEmpty())
        return;
    // At rest: blur 6 at 12 %; hovered: blur 14, 6 px down, at 20 % (blur as the toolkits count it,
    // about twice the Gaussian sigma).
    const QColor shade = colors().shadow.isValid() ? colors().shadow : QColor(Qt::black);
    struct Layer {
        qreal sigma;
        int dy;
        qreal alpha;
    };
    // The two layers cross-fade: at `t` 0.5 they are drawn at 0.06 and 0.10.
    const Layer layers[2] = {{3.5, 2, 0.12 * (1 - t)}, {7.5, 6, 0.20 * t}};
    const qreal saved = painter->opacity();
    for (const Layer &layer : layers) {
        // At rest the hover layer has no alpha, so its blur is not computed until a card is first
        // hovered.
        if (layer.alpha <= 0.001)
            continue;
        // Three sigma leave room for the blur to fade out: 11 px for 3.5 and 23 px for 7.5.
        const int margin = int(std::ceil(layer.sigma * 3));
        QImage image = shadowImage(box.size(), layer.sigma, margin);
        // SourceIn keeps the blurred alpha and replaces the colour. Painting detaches this copy,
        // so the cached image stays black.
        if (shade != QColor(Qt::black)) {
            QPainter tint(&image);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), shade);
        }
        painter->setOpacity(saved * opacity * layer.alpha);
        // The image is larger than the box by `margin` on each side. The rest layer therefore
        // starts 11 px to the left and 9 px above, which leaves the shadow 2 px lower than the
        // card.
        painter->drawImage(box.topLeft() - QPoint(margin, margin - layer.dy), image);
    }
    painter->setOpacity(saved);
}

SkillCard::SkillCard(SkillMeta skill, bool enabled, QWidget *parent)
    : QWidget(parent), _skill(std::move(skill)), _enabled(enabled), _hoverAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("skillCard"));
    setProperty("skillName", _skill.name);
    setProperty("shownName", displayText(_skill.name));
    setAttribute(Qt::WA_Hover);

    _switch = new ModelSwitch(this);
    _switch->setChecked(_enabled);
    connect(_switch, &ModelSwitch::clicked, this, [this] {
        // The provider decides: the switch shows its answer once it notifies.
        _switch->setChecked(_enabled);
        if (onToggle)
            onToggle();
    });

    _menuButton = new QToolButton(this);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setIconSize(QSize(18, 18));
    _menuButton->setFixedSize(28, 28);
    _menuButton->setCursor(Qt::PointingHandCursor);
    connect(_menuButton, &QToolButton::clicked, this, [this] {
        if (onMenu)
            onMenu(_menuButton);
    });

    // The effect dims the card together with its child buttons. The shadow is painted elsewhere,
    // which is why it takes an opacity of its own.
    _opacity = new QGraphicsOpacityEffect(this);
    _opacity->setOpacity(opacity());
    setGraphicsEffect(_opacity);

    _hoverAnimation->setDuration(kHoverMs);
    connect(_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _hoverT = value.toReal();
        update();
        emit frameChanged();
    });

    _restyle();
    // A change during a theme animation only repaints; the icon and the style sheet have their
    // colours baked in and wait for a change that arrives with the animation over.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        update();
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

qreal SkillCard::opacity() const { return _enabled ? 1.0 : kDisabledOpacity; }

void SkillCard::setSkillEnabled(bool enabled)
{
    _enabled = enabled;
    _switch->setChecked(enabled);
    _opacity->setOpacity(opacity());
    // The hover value has not moved, but the shadow may have to follow the new opacity.
    emit frameChanged();
}

void SkillCard::_restyle()
{
    const ColorScheme &c = colors();
    _menuButton->setIcon(AppIcon::material(QStringLiteral("more_vert")).toIcon(c.onSurfaceVariant, 18));
    _menuButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 14px; background: transparent; }"
                       "QToolButton:hover { background: %1; }")
            .arg(viewstyle::css(withAlpha(c.onSurface, 0.08))));
}

void SkillCard::enterEvent(QEnterEvent *event)
{
    _setHovered(true);
    QWidget::enterEvent(event);
}

void SkillCard::leaveEvent(QEvent *event)
{
    _setHovered(false);
    QWidget::leaveEvent(event);
}

void SkillCard::_setHovered(bool hovered)
{
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    _hoverAnimation->stop();
    // Starting from the current value avoids a jump when the pointer turns back: leaving at 0.4
    // runs from 0.4 to 0, still over the full duration. Both ends are doubles, as
    // QVariantAnimation needs matching types to interpolate.
    _hoverAnimation->setStartValue(_hoverT);
    _hoverAnimation->setEndValue(hovered ? 1.0 : 0.0);
    _hoverAnimation->start();
}

void SkillCard::resizeEvent(QResizeEvent *)
{
    const int rowCentre = kPadding + kTile / 2;
    // The menu button goes first because the switch is placed from its x, and paintEvent() ends
    // the name at the switch. In a card 300 px wide the button sits at x 262 and the switch ends
    // at 260.
    _menuButton->move(width() - 10 - _menuButton->width(), rowCentre - _menuButton->height() / 2);
    _switch->move(_menuButton->x() - 2 - _switch->width(), rowCentre - _switch->height() / 2);
}

void SkillCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    const bool dark = AppTheme::instance().isDark();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(dark ? withAlpha(Qt::white, 0.10) : QColor(Qt::white));
    p.setPen(QPen(lerpColor(withAlpha(c.outlineVariant, 0.6), withAlpha(c.primary, 0.25), _hoverT), 1));
    p.drawRoundedRect(box, kRadius, kRadius);

    const QRectF tile(kPadding, kPadding, kTile, kTile);
    p.setPen(Qt::NoPen);
    p.setBrush(c.primaryContainer);
    p.drawRoundedRect(tile, 10, 10);
    AppIcon::iconfont(0xE6A1).paint(&p, QRectF(tile.center() - QPointF(9, 9), QSizeF(18, 18)), c.primary);

    const int nameLeft = kPadding + kTile + 10;
    // The name starts at x 60; on a very narrow card the width stops at 0 instead of turning
    // negative.
    const int nameWidth = std::max(0, _switch->x() - 6 - nameLeft);
    const QFont name = nameFont();
    p.setFont(name);
    p.setPen(c.onSurface);
    p.drawText(QRect(nameLeft, kPadding, nameWidth, kTile), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(name).elidedText(displayText(_skill.name), Qt::ElideRight, nameWidth));

    // The description starts at y 58 and keeps 12 px free below, so a card 160 px high leaves it
    // 90 px: 5 lines of a 12 px font.
    const qreal top = kPadding + kTile + kDescriptionGap;
    p.setPen(c.onSurfaceVariant);
    paintWrapped(&p, displayText(_skill.description, true), descriptionFont(),
                 QRectF(kPadding, top, width() - 2 * kPadding, height() - top - 12), kDescriptionLines);
}

QWidget *makeBusyIndicator(int size, QWidget *parent)
{
    auto *spinner = new DialogButton(DialogButton::Kind::text, QString(), parent);
    spinner->setObjectName(QStringLiteral("progressIndicator"));
    spinner->setPadding(QMargins());
    spinner->setBusy(true, size, size);
    // The spinner is a real button, so clicks are passed through to what lies below and the
    // keyboard focus skips it.
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner->setFocusPolicy(Qt::NoFocus);
    return spinner;
}
