#pragma once

#include "models/skill.h"

#include <QWidget>

#include <functional>

class ModelSwitch;
class QGraphicsOpacityEffect;
class QToolButton;
class QVariantAnimation;

// One skill of the skills screen: icon tile, name, the on/off switch and the menu button, with
// the description below. Dimmed while the skill is off; the frame lifts while the pointer is
// over it. The card never changes the skill itself: the switch and the menu call back.
class SkillCard : public QWidget {
    Q_OBJECT
public:
    SkillCard(SkillMeta skill, bool enabled, QWidget *parent = nullptr);

    const SkillMeta &skill() const { return _skill; }
    // In place, when the provider's switch changed.
    void setSkillEnabled(bool enabled);
    bool isHovered() const { return _hovered; }
    // 0 at rest, 1 with the pointer over the card (animated over 150 ms).
    qreal hoverProgress() const { return _hoverT; }
    qreal opacity() const;

    // Called when the switch is used, whatever value it shows afterwards.
    std::function<void()> onToggle;
    // Called with the menu button.
    std::function<void(QWidget *button)> onMenu;

    static constexpr qreal kDisabledOpacity = 0.55;
    static constexpr int kHoverMs = 150;
    static constexpr int kRadius = 16;
    static constexpr int kDescriptionLines = 6;

signals:
    // The hover frame moved (the grid repaints the shadow beneath).
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _setHovered(bool hovered);
    void _restyle();

    SkillMeta _skill;
    bool _enabled;
    bool _hovered = false;
    qreal _hoverT = 0;
    ModelSwitch *_switch;
    QToolButton *_menuButton;
    QGraphicsOpacityEffect *_opacity;
    QVariantAnimation *_hoverAnimation;
};

// Paints the soft shadow of a card with the card's corner radius under `box` (the card's
// rectangle in the painter's coordinates), `t` of the way from rest to hovered.
void paintSkillCardShadow(QPainter *painter, const QRect &box, qreal t, qreal opacity);

// A centred page's progress indicator: the dialog buttons' spinner on its own, `size` px.
QWidget *makeBusyIndicator(int size, QWidget *parent);
