#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Handing a downloaded installer or a web page to the desktop, behind one replaceable object:
// the core has no desktop, and tests record what would have been opened. Nothing given here is
// ever run by us; each call says whether the desktop took it.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;

    // Whether this platform can open the installers the update service ships (disk images).
    virtual bool canOpenInstaller() const = 0;
    // Hands the file to the desktop's opener (which mounts a disk image); false when refused.
    virtual bool openInstaller(const QString &path) = 0;
    // Opens the page in the system browser; false when the desktop refused it.
    virtual bool openInBrowser(const QUrl &url) = 0;

    // The one rule for links the browser may open, used by every launcher: http or https with a
    // host (a user name before it dropped), or mailto with one address, keeping only its subject and body (never "attach" and the
    // like). Empty when the link may not open.
    static QUrl openableLink(const QString &target);

    // The launcher installed last (the GUI installs the desktop's); without one nothing opens.
    static DesktopLauncher &instance();
    static void setInstance(std::unique_ptr<DesktopLauncher> launcher);
};
