#include "utils/desktop_launcher.h"

namespace {

class NoDesktopLauncher : public DesktopLauncher {
public:
    bool canOpenInstaller() const override { return false; }
    bool openInstaller(const QString &) override { return false; }
    bool openInBrowser(const QUrl &) override { return false; }
};

std::unique_ptr<DesktopLauncher> &_current()
{
    static std::unique_ptr<DesktopLauncher> launcher;
    return launcher;
}

} // namespace

DesktopLauncher &DesktopLauncher::instance()
{
    auto &launcher = _current();
    if (!launcher)
        launcher = std::make_unique<NoDesktopLauncher>();
    return *launcher;
}

void DesktopLauncher::setInstance(std::unique_ptr<DesktopLauncher> launcher) { _current() = std::move(launcher); }
