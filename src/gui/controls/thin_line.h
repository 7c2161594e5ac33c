#pragma once

#include <QWidget>

// A 1 px line in the theme's outline-variant colour, across or down.
class ThinLine : public QWidget {
public:
    ThinLine(Qt::Orientation orientation, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
