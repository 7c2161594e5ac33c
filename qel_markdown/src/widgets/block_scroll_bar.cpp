/*
 * Builds a style sheet from the bar's orientation and the ink colour, then sets it on the bar if
 * it differs from the current one.
 */
#include "widgets/block_scroll_bar.h"

#include <QScrollBar>

namespace {

QString _rgba(QColor c, double alpha)
{
    // The colour's own alpha is ignored; black with 0.35 gives "rgba(0, 0, 0, 0.35)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha, 0, 'f', 2);
}

} // namespace

void styleBlockScrollBar(QScrollBar *bar, const QColor &ink)
{
    const bool horizontal = bar->orientation() == Qt::Horizontal;
    const QString o = horizontal ? QStringLiteral("horizontal") : QStringLiteral("vertical");
    // The bar is 10px thick and the handle's 2px margins leave 6px, so a 3px radius rounds its
    // ends fully. The 32px minimum runs along the bar, which keeps the handle grabbable on very
    // long content.
    const QString sheet =
        QStringLiteral("QScrollBar:%1 { %2: 10px; background: transparent; margin: 0; border: none; }"
                       "QScrollBar::handle:%1 { background: %3; border-radius: 3px; %4: 32px; margin: 2px; }"
                       "QScrollBar::handle:%1:hover, QScrollBar::handle:%1:pressed { background: %5; }"
                       "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { width: 0; height: 0; border: none; }"
                       "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: transparent; }")
            .arg(o, horizontal ? QStringLiteral("height") : QStringLiteral("width"), _rgba(ink, 0.35),
                 horizontal ? QStringLiteral("min-width") : QStringLiteral("min-height"), _rgba(ink, 0.55));
    // Setting the same sheet again would polish the bar again for nothing.
    if (bar->styleSheet() != sheet)
        bar->setStyleSheet(sheet);
}
