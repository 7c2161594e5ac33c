#include "platform/platform_layers.h"

#include "platform/native_file_dialogs.h"
#include "utils/title_bar.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace {

Brightness _paletteBrightness()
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

} // namespace

void installPlatformLayers()
{
    installNativeFileDialogs();
    TitleBar::setPlatformBrightnessSource(_paletteBrightness);
    // X11 and Wayland decorations follow the desktop theme, not the application: a request is only
    // remembered (TitleBar does that), so no applier is installed here.
}
