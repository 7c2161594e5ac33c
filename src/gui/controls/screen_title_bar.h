#pragma once

#include "controls/app_icon.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

// One icon button at the right of a management screen's title bar.
struct ScreenTitleAction {
    QString objectName;
    AppIcon icon;
    int iconSize = 24;
    QString tip;
    std::function<void()> onTap;
};

// The 56 px bar at the top of a management page: the back arrow while the app's navigator is
// there, the title, and icon buttons at the right, in the theme's colours.
class ScreenTitleBar : public QWidget {
    Q_OBJECT
public:
    ScreenTitleBar(const QString &title, qreal titleSize, QList<ScreenTitleAction> actions, QWidget *parent = nullptr);

private:
    void _restyle();

    QList<ScreenTitleAction> _actions;
};
