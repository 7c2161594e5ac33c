#pragma once

#include <QString>

class QWidget;

namespace testsupport {

// The folder the sheets go to: screenshots/ in the build folder, made on the first call.
QString screenshotDir();
// Saves a grab of a widget in screenshotDir() (for looking at) and returns the path.
QString saveScreenshot(QWidget *widget, const QString &name);

} // namespace testsupport
