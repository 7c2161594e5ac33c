#pragma once

#include "theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QString>

// Small helpers the management views share for their colours and style sheets.
namespace viewstyle {

// The colour at opacity `alpha` (0 to 1).
inline QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// A colour in style-sheet form, alpha included.
inline QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// The application's font at `px` logical pixels and the given weight.
inline QFont font(qreal px, QFont::Weight weight = QFont::Normal) { return AppTheme::font(px, weight); }

// A thin vertical scroll bar in the theme's colours.
inline QString scrollBarSheet(const ColorScheme &c)
{
    return QStringLiteral("QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 2px; min-height: 32px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(css(withAlpha(c.onSurfaceVariant, 0.35)));
}

} // namespace viewstyle
