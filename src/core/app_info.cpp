/*
 * Sets the application name, from which Qt derives per-application folders, and the build's
 * version.
 */
#include "app_info.h"

#include "build_config.h"

#include <QCoreApplication>

void initApplicationInfo()
{
    QCoreApplication::setApplicationName(QStringLiteral("solvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SOLVANE_VERSION));
}
