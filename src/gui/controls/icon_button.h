#pragma once

#include "controls/app_icon.h"

#include <QAbstractButton>

// A button drawn by hand with an icon of the app's set, repainted on hover and theme changes.
class PaintedButton : public QAbstractButton {
public:
    PaintedButton(AppIcon icon, QWidget *parent);

protected:
    bool event(QEvent *event) override;

    AppIcon _icon;
};

// A round 40 px icon button with a plain tooltip; the icon is drawn in the text colour.
class IconButton : public PaintedButton {
public:
    IconButton(const QString &name, AppIcon icon, const QString &tip, QWidget *parent);
    void setTip(const QString &tip) { setProperty("tip", tip); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
