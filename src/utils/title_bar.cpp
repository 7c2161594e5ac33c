#include "utils/title_bar.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace {
std::optional<Brightness> _requested;
}

Brightness TitleBar::platformBrightness()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark)
        return Brightness::dark;
    if (QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Light)
        return Brightness::light;
#endif
    // Qt 6.4 has no colour-scheme query: judge by the platform palette's window colour.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark
                                                                               : Brightness::light;
}

void TitleBar::setBrightness(Brightness brightness)
{
    // X11 and Wayland decorations follow the desktop theme, not the application; there is
    // nothing to ask for here beyond remembering the request.
    _requested = brightness;
}

std::optional<Brightness> TitleBar::requestedBrightness() { return _requested; }
