/*
 * Saves what a widget shows as a PNG in one folder under the build folder, which is made when
 * missing.
 */
#include "screenshot.h"

#include <QDir>
#include <QWidget>

namespace testsupport {

QString screenshotDir()
{
    const QString dir = QStringLiteral(SOLVANE_BUILD_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString path = screenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

} // namespace testsupport
