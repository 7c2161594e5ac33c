/*
 * Draws a line by fixing one side of the widget at 1 px and filling it; the layout decides the
 * length.
 */
#include "controls/thin_line.h"

#include "theme/app_theme.h"

#include <QPainter>

ThinLine::ThinLine(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("thinLine"));
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
    // The colour is read while painting, so a repaint is enough after a theme change.
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void ThinLine::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), AppTheme::instance().colors().outlineVariant);
}
