#include "platform/platform_layers.h"

#include "platform/native_file_dialogs.h"
#include "utils/desktop_launcher.h"
#include "utils/title_bar.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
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
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

// Reports the platform's brightness changes: Qt 6.4 only tells that the palette changed, so the
// brightness is read again and compared with the last one. The app never sets the application
// palette itself (views get theirs per widget), so the application palette stays the platform's.
class BrightnessWatcher : public QObject {
public:
    explicit BrightnessWatcher(QObject *parent) : QObject(parent), _last(TitleBar::platformBrightness())
    {
        qApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] { _check(); });
#endif
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            _check();
        return false;
    }

private:
    void _check()
    {
        const Brightness now = TitleBar::platformBrightness();
        if (now == _last)
            return;
        _last = now;
        TitleBar::notifyPlatformBrightnessChanged();
    }

    Brightness _last;
};

// The desktop's opener and browser. Installers are macOS disk images: elsewhere the update goes
// through the browser, and nothing downloaded is ever run by us.
class SystemDesktopLauncher : public DesktopLauncher {
public:
    bool canOpenInstaller() const override
    {
#ifdef Q_OS_MACOS
        return true;
#else
        return false;
#endif
    }
    bool openInstaller(const QString &path) override
    {
        return canOpenInstaller() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    bool openInBrowser(const QUrl &url) override
    {
        const QUrl link = openableLink(url.toString(QUrl::FullyEncoded));
        return !link.isEmpty() && QDesktopServices::openUrl(link);
    }
};

} // namespace

void installPlatformLayers()
{
    installNativeFileDialogs();
    DesktopLauncher::setInstance(std::make_unique<SystemDesktopLauncher>());
    TitleBar::setPlatformBrightnessSource(_paletteBrightness);
    static BrightnessWatcher *watcher = nullptr;
    if (!watcher)
        watcher = new BrightnessWatcher(qApp);
    // X11 and Wayland decorations follow the desktop theme, not the application: a request is only
    // remembered (TitleBar does that), so no applier is installed here.
}
