#include "utils/app_directories.h"

#include "utils/background_work.h"
#include "utils/future.h"
#include "utils/private_files.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace {
// The file tools' path rules read the folder on their workers.
QMutex _mutex;
QString _cached;
Future<Unit> _removal = Future<Unit>::resolved(Unit{});
} // namespace

QString AppDirectories::getAppSupportDirectory()
{
    const QMutexLocker lock(&_mutex);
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
    // Once per process. Saves may run meanwhile: only temporaries a minute old are removed, and
    // a save's own is younger.
    _removal = inBackground<Unit>([dir] {
        PrivateFiles::removeStaleTemporaries(dir);
        return Unit{};
    });
    return _cached;
}

QString AppDirectories::knownDataDirectory()
{
    const QMutexLocker lock(&_mutex);
    return _cached;
}

Future<Unit> AppDirectories::staleTemporariesRemoved() { return _removal; }

void AppDirectories::resetCache()
{
    const QMutexLocker lock(&_mutex);
    _cached.clear();
}
