#pragma once

#include "controls/app_icon.h"

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

// A button of the composer's toolbar that repaints as the pointer enters and leaves it.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;
    bool isHovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool _hovered = false;
};

// A small rounded chip of the composer's toolbar, as narrow as its content, that takes taps
// anywhere: a leading icon view, a one-line text cut at `maxTextWidth`, an unfold icon.
class SelectorChip : public HoverButton {
    Q_OBJECT
public:
    explicit SelectorChip(int maxTextWidth, QWidget *parent = nullptr);

    // Replaces the leading view (the chip owns it).
    void setLeading(QWidget *view);
    void setLeadingIcon(const AppIcon &icon);
    void setChipText(const QString &text);
    QString chipText() const { return _text; }
    QWidget *leading() const { return _leading; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _place();

    int _maxTextWidth;
    QString _text;
    QWidget *_leading = nullptr;
    AppIcon _leadingIcon;
};

// A compact round icon button of the composer (add picture, web search), drawn in a colour read
// from the theme at every paint; dimmed while disabled.
class ComposerIconButton : public HoverButton {
    Q_OBJECT
public:
    ComposerIconButton(AppIcon icon, int iconSize, QWidget *parent = nullptr);
    void setColor(std::function<QColor()> color);
    void setTip(const QString &text);
    QString tip() const { return _tip; }

    QSize sizeHint() const override { return QSize(30, 30); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppIcon _icon;
    int _iconSize;
    std::function<QColor()> _color;
    QString _tip;
};

// The round send button: an upward arrow on the primary colour, or a stop square on the error
// colour while an answer runs; the colour change animates over 200 ms.
class SendButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SendButton(QWidget *parent = nullptr);
    void setStopMode(bool stop);
    bool isStopMode() const { return _stop; }
    QSize sizeHint() const override { return QSize(32, 32); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _stop = false;
    qreal _t = 0; // 0 send, 1 stop
    class QVariantAnimation *_animation;
};
