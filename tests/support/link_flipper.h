#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

// A process in the background that keeps swapping a symbolic link between two targets (each
// swap one rename, so the link always exists), as another program racing the app would.
class LinkFlipper {
public:
    // `link` is made to point at `first` before the flipping starts.
    LinkFlipper(const QString &link, const QString &first, const QString &second);
    ~LinkFlipper();
    bool isRunning() const { return _process.state() == QProcess::Running; }

private:
    QProcess _process;
};

} // namespace testsupport
