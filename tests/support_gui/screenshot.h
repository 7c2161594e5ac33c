#pragma once

#include <QString>

class QWidget;

namespace testsupport {

// Saves a grab of a widget under build/screenshots (for looking at) and returns the path.
QString saveScreenshot(QWidget *widget, const QString &name);

} // namespace testsupport
