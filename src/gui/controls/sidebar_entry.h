#pragma once

#include "controls/icon_button.h"

// One entry of a sidebar: an icon and its text in a rounded row, 44 px high.
class SidebarEntry : public PaintedButton {
public:
    SidebarEntry(const AppIcon &icon, const QString &text, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
