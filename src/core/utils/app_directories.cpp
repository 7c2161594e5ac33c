#include "utils/app_directories.h"

#include "utils/future.h"
#include "utils/private_files.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString _cached;
}

QString AppDirectories::getAppSupportDirectory()
{
    if (!_cached.isEmpty())
        return _cached;
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (support.isEmpty())
        throw AppException(QStringLiteral("No application support folder on this platform"));
    const QString parent = QFileInfo(QDir::cleanPath(support)).absolutePath();
    const QString dir = QDir(parent).filePath(QStringLiteral("Solvane"));
    PrivateFiles::makeFolder(dir);
    qDebug().noquote() << QStringLiteral("appConfigIdr:") + QFileInfo(dir).absoluteFilePath();
    _cached = dir;
    // Once per process, before anything reads or writes the folder.
    PrivateFiles::removeStaleTemporaries(dir);
    return _cached;
}

void AppDirectories::resetCache() { _cached.clear(); }
