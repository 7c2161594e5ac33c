#include "utils/data_folder_lock.h"

#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

#include <cerrno>
#include <system_error>
#include <unistd.h>

QString DataFolderLock::fileName() { return QStringLiteral("solvane.lock"); }

std::unique_ptr<QLockFile> DataFolderLock::acquire(const QString &folder)
{
    const QString path = QDir(folder).filePath(fileName());
    auto lock = std::make_unique<QLockFile>(path);
    // Held for the life of the process: never stale by age, only when its process has ended.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return lock;
    }
    if (lock->error() == QLockFile::LockFailedError)
        return nullptr;
    // The lock file does not say why it could not be made; the folder does.
    const int code = ::access(QFile::encodeName(folder).constData(), W_OK) == 0 ? EIO : errno;
    throw FileError(QStringLiteral("Cannot create lock file"), path,
                    QString::fromStdString(std::generic_category().message(code)), code);
}
