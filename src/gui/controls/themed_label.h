#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

// A plain-text label in the app's font whose colour is read from the theme at every change.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString &text, qreal pixelSize, QFont::Weight weight, std::function<QColor()> color,
                QWidget *parent = nullptr);
    void setColor(std::function<QColor()> color);

private:
    void _applyColor();
    std::function<QColor()> _color;
};
