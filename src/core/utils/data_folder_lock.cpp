#include "utils/data_folder_lock.h"

#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QLockFile>

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void _cannotLock(const QString &path, int code)
{
    throw FileError(QStringLiteral("Cannot create lock file"), path,
                    QString::fromStdString(std::generic_category().message(code)), code);
}

} // namespace

QString DataFolderLock::fileName() { return QStringLiteral("solvane.lock"); }

#ifdef _WIN32
DataFolderLock::~DataFolderLock() = default;

std::unique_ptr<DataFolderLock> DataFolderLock::acquire(const QString &folder)
{
    const QString path = QDir(folder).filePath(fileName());
    std::unique_ptr<DataFolderLock> held(new DataFolderLock);
    held->_file = std::make_unique<QLockFile>(path);
    // Held for the life of the process: never stale by age, only when its process has ended.
    held->_file->setStaleLockTime(0);
    if (held->_file->tryLock(0))
        return held;
    if (held->_file->error() == QLockFile::LockFailedError)
        return nullptr;
    // The lock file does not say why it could not be made; the folder does.
    _cannotLock(path, ::_access(QFile::encodeName(folder).constData(), 2) == 0 ? EIO : errno);
}
#else
DataFolderLock::~DataFolderLock()
{
    if (_descriptor >= 0)
        ::close(_descriptor);
}

std::unique_ptr<DataFolderLock> DataFolderLock::acquire(const QString &folder)
{
    const QString path = QDir(folder).filePath(fileName());
    // The kernel's lock on the open file: it goes with the process however that ends, so nothing
    // needs to be written or synced to tell a stale lock (earlier versions' lock files take the
    // same lock, so they and this one refuse each other).
    int descriptor = -1;
    do {
        descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        _cannotLock(path, errno);
    int taken = -1;
    do {
        taken = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) {
        const int code = errno;
        ::close(descriptor);
        if (code == EWOULDBLOCK)
            return nullptr;
        _cannotLock(path, code);
    }
    ::fchmod(descriptor, 0600);
    std::unique_ptr<DataFolderLock> held(new DataFolderLock);
    held->_descriptor = descriptor;
    return held;
}
#endif
