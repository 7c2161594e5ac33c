/*
 * Stores and reads owner-only files through POSIX calls and turns failures into FileError, whose
 * error number lets saveFailureText choose its message. A save writes a randomly named temporary
 * beside the target, syncs it and renames it into place. The mark in that name is shared with
 * removeStaleTemporaries, which finds leftovers by it, so both must change together. Reading opens
 * one descriptor, checks it and hands it to QFile. The functions keep no changing state of their
 * own between calls: what links them is the file names on disk.
 */
#include "utils/private_files.h"

#include "utils/future.h"

#include <solvane_base/utf8_decoder.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerFileMode = 0600;
// On a folder the execute bit is what lets the owner reach the files inside, hence 0700 and not
// 0600.
constexpr mode_t kOwnerFolderMode = 0700;
// Marks the temporary file of a save, so that the stale-temporary cleaner never takes a name
// the user may have made (a "models_config.dat.backup" of their own).
const QString kTemporaryMark = QStringLiteral(".saving-");

QString _reasonOf(int code) { return QString::fromStdString(std::generic_category().message(code)); }

FileError _systemError(const char *action, const QString &path, int code)
{
    return FileError(QString::fromLatin1(action), path, _reasonOf(code), code);
}

// The file a save replaces: a link is followed to what it names, as the user who made it meant.
QString _finalTarget(const QString &path)
{
    QFileInfo info(path);
    // Forty hops bound a loop of links. If the chain still ends in a link, the original path is
    // returned and the save replaces that link itself.
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

QString _temporaryName(const QString &target)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The temporary sits in the target's own folder because rename cannot cross file systems.
    QString name = target + kTemporaryMark;
    // sizeof counts the closing zero: 63 less 1 gives 62, so the index runs from 0 to 61.
    for (int i = 0; i < 6; ++i)
        name.append(QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]));
    return name;
}

// Writes all of `bytes`; a short write is retried and ends in the system's error.
int _writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            // A signal came before anything was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno: returning an error keeps the loop from spinning forever.
        if (written == 0)
            return ENOSPC;
        // If 4 of 10 bytes were taken, data moves on by 4 and left drops to 6 for the next round.
        data += written;
        left -= written;
    }
    return 0;
}

// Makes the folder and its missing parents, owner-only; the system's error, or 0.
int _makePath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Starts past the leading slash, so "/a/b" makes "/a" first and then "/a/b".
    qsizetype from = 1;
    while (true) {
        const qsizetype slash = absolute.indexOf(QLatin1Char('/'), from);
        const QString prefix = slash < 0 ? absolute : absolute.left(slash);
        // EEXIST is accepted without asking what exists there, since parents are usually present
        // and another process may have just made one. A plain file in the last folder's place is
        // caught by the isDir test below.
        if (::mkdir(QFile::encodeName(prefix).constData(), kOwnerFolderMode) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            return QFileInfo(absolute).isDir() ? 0 : ENOTDIR;
        from = slash + 1;
    }
}

} // namespace

FileError::FileError(const QString &action, const QString &path, const QString &reason, int code)
    : std::runtime_error(
          (action + QStringLiteral(", path = '") + path + QStringLiteral("' (") + reason + QLatin1Char(')'))
              .toStdString()),
      _action(action), _path(path), _reason(reason), _code(code)
{
}

// Copies the cause's parts and number, so diskFull and notPermitted answer the same for the
// reworded error.
FileError::FileError(const QString &message, const FileError &cause)
    : std::runtime_error(message.toStdString()), _action(cause._action), _path(cause._path), _reason(cause._reason),
      _code(cause._code)
{
}

bool FileError::diskFull() const { return _code == ENOSPC || _code == EFBIG || _code == EDQUOT; }

bool FileError::notPermitted() const { return _code == EACCES || _code == EPERM || _code == EROFS; }

// What the user calls the file a save was writing.
static QString _whatWasSaved(const QString &path)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("app_config.dat"), QStringLiteral("设置")},
        {QStringLiteral("models_config.dat"), QStringLiteral("模型列表")},
        {QStringLiteral("quick_inputs.json"), QStringLiteral("快捷输入")},
        {QStringLiteral("mcp_config.json"), QStringLiteral("MCP 服务列表")},
        {QStringLiteral("web_search_config.json"), QStringLiteral("网络搜索设置")},
        {QStringLiteral("skills_config.json"), QStringLiteral("Skills 开关")},
    };
    const QFileInfo info(path);
    // The file name is tried before the folder, so a listed name wins even under a conversations
    // folder.
    if (const auto it = names.constFind(info.fileName()); it != names.cend())
        return *it;
    if (QDir::fromNativeSeparators(path).contains(QLatin1String("/conversations/")))
        return QStringLiteral("对话");
    return QStringLiteral("“") + info.fileName() + QStringLiteral("”");
}

QString saveFailureText(const std::exception_ptr &error)
{
    // An exception_ptr can be inspected only by throwing it again. A null pointer, another
    // exception type, or a FileError that is neither a full disk nor a missing permission falls
    // through to the general text at the end.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const FileError &e) {
        const QString what = _whatWasSaved(e.path());
        if (e.diskFull())
            return QStringLiteral("保存失败：磁盘空间不足，未能保存%1。请释放磁盘空间后重试。").arg(what);
        if (e.notPermitted())
            return QStringLiteral("保存失败：没有写入权限，未能保存%1（%2 是只读的，或不属于当前用户）。")
                .arg(what, QFileInfo(e.path()).absolutePath());
    } catch (...) {
    }
    return QStringLiteral("保存失败: ") + errorText(error);
}

void PrivateFiles::makeFolder(const QString &path)
{
    QFileInfo info(path);
    if (!info.isDir()) {
        if (info.exists())
            throw FileError(QStringLiteral("Cannot create directory"), path, _reasonOf(EEXIST), EEXIST);
        if (const int code = _makePath(path))
            throw _systemError("Cannot create directory", path, code);
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat status {};
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must match exactly.
    // A folder that already does is left alone.
    if (::stat(native.constData(), &status) == 0 && (status.st_mode & 07777) == kOwnerFolderMode)
        return;
    // Needed even after _makePath: mkdir's mode is narrowed by the umask, and a folder that was
    // there before keeps whatever mode it had.
    if (::chmod(native.constData(), kOwnerFolderMode) != 0)
        throw _systemError("Cannot restrict directory", path, errno);
}

void PrivateFiles::writeAtomically(const QString &path, const QByteArray &bytes)
{
    // Errors below still name path, not target, so a message speaks of the file the caller asked
    // for.
    const QString target = _finalTarget(path);
    const QByteArray nativeTarget = QFile::encodeName(target);
    QString temporary;
    QByteArray nativeTemporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = _temporaryName(target);
        nativeTemporary = QFile::encodeName(temporary);
        // O_EXCL fails when the name is taken, even by a link, so a file that is already there is
        // neither opened nor overwritten.
        fd = ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerFileMode);
        // A taken name is worth another draw, for at most 101 tries; any other error ends the save
        // at once.
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throw _systemError("Cannot open file", path, errno);
    }
    // The error number comes in as an argument because close and unlink may overwrite errno before
    // the throw.
    const auto fail = [&](const char *action, int code) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(nativeTemporary.constData());
        throw _systemError(action, path, code);
    };
    // The mode given to open() is narrowed by the umask only; ours is exactly owner-only.
    if (::fchmod(fd, kOwnerFileMode) != 0)
        fail("Cannot restrict file", errno);
    if (const int code = _writeAll(fd, bytes))
        fail("Cannot write file", code);
    // On the disk before the name points at it: a crash after the rename must not find it empty.
    if (::fsync(fd) != 0 && errno != EINVAL)
        fail("Cannot write file", errno);
    const int closed = ::close(fd);
    // Cleared before the result of close is looked at, so that fail does not close the same number
    // again; another thread may have been given it by then.
    fd = -1;
    if (closed != 0 && errno != EINTR)
        fail("Cannot write file", errno);
    if (::rename(nativeTemporary.constData(), nativeTarget.constData()) != 0)
        fail("Cannot replace file", errno);
    // The rename itself lives in the folder: sync it too. The new content is in place by now,
    // so a folder that cannot be synced is noted, not reported as a failed save.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || (::fsync(dir) != 0 && errno != EINVAL))
        qDebug().noquote() << QStringLiteral("[Storage] could not sync the folder of") << QFileInfo(target).fileName();
    if (dir >= 0)
        ::close(dir);
}

QByteArray PrivateFiles::readAll(const QString &path)
{
    // Only a regular file: a pipe or a device put in a file's place must neither block the read
    // nor fill the memory.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw FileError(QStringLiteral("Cannot open file"), path, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    // Asked of the open descriptor rather than the path, so the file checked is the very one that
    // is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(QStringLiteral("Cannot open file"), path, QStringLiteral("not a regular file"));
    }
    QFile file;
    // Once this succeeds QFile owns the descriptor and closes it, also when an exception leaves
    // the function. After a failed open it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw FileError(QStringLiteral("Cannot open file"), path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so error() is what tells a partial file
    // from a whole or empty one.
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file"), path, file.errorString());
    return bytes;
}

QString PrivateFiles::readText(const QString &path)
{
    std::optional<QString> text = decodeUtf8(readAll(path), Utf8Bom::strip);
    if (!text)
        throw FileError(QStringLiteral("Failed to decode data using encoding 'utf-8'"), path,
                        QStringLiteral("bad UTF-8"));
    return *std::move(text);
}

QString PrivateFiles::keepAside(const QString &path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A taken name moves on to the next millisecond: if 1000 is in use, 1001 is tried, up to 100
    // names. A failed rename ends the search at once.
    for (qint64 ms = now; ms < now + 100; ++ms) {
        const QString target = path + QStringLiteral(".unreadable-") + QString::number(ms);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::rename(path, target)) {
            qDebug().noquote() << QStringLiteral("[Storage] kept unreadable file aside:") << target;
            return target;
        }
        break;
    }
    qDebug().noquote() << QStringLiteral("[Storage] could not keep unreadable file aside:") << path;
    return QString();
}

int PrivateFiles::removeStaleTemporaries(const QString &folder, int minAgeSecs)
{
    // writeAtomically's temporary name: the target's name, the mark and six letters or digits.
    static const QRegularExpression temporary(QStringLiteral("^.+") + QRegularExpression::escape(kTemporaryMark) +
                                              QStringLiteral("[A-Za-z0-9]{6}$"));
    // With minAgeSecs 60 at 12:00:00, a file last changed at 11:59:00 or earlier goes, and one
    // changed at 11:59:01 stays.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-minAgeSecs);
    int removed = 0;
    // Hidden brings in targets whose names begin with a dot. Links are neither listed nor
    // followed, so the walk does not leave the folder through one.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!temporary.match(info.fileName()).hasMatch() || info.lastModified().toUTC() > oldest)
            continue;
        // A file that cannot be removed is passed over and not counted, and the walk goes on.
        if (QFile::remove(info.filePath())) {
            ++removed;
            qDebug().noquote() << QStringLiteral("[Storage] removed a temporary file left by an interrupted save:")
                               << info.fileName();
        }
    }
    return removed;
}

bool PrivateFiles::isPlainName(const QString &name)
{
    // Dots are refused only as the whole name, so "..a" passes. A zero character is refused
    // because system calls would end the name there.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
