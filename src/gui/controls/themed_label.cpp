/*
 * Keeps a label's text colour in step with the theme: the colour function is stored and called
 * again at each theme change, and the result goes into the palette.
 */
#include "controls/themed_label.h"

#include "theme/app_theme.h"

ThemedLabel::ThemedLabel(const QString &text, qreal pixelSize, QFont::Weight weight, std::function<QColor()> color,
                         QWidget *parent)
    : QLabel(parent), _color(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(AppTheme::font(pixelSize, weight));
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ThemedLabel::_applyColor);
    _applyColor();
}

void ThemedLabel::setColor(std::function<QColor()> color)
{
    _color = std::move(color);
    _applyColor();
}

void ThemedLabel::_applyColor()
{
    QPalette pal = palette();
    // An empty colour function is allowed and falls back to the theme's onSurface colour.
    pal.setColor(QPalette::WindowText, _color ? _color() : AppTheme::instance().colors().onSurface);
    setPalette(pal);
}
