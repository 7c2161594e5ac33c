/*
 * Turns path texts into entries held by open folder handles, and does the file work through those
 * handles. A path is checked as text, then the roots (workspace and personal skills folder) are
 * opened and compared with their pins, and _walk goes from a root one component at a time. The
 * resulting Entry holds a Cursor, the open folders from the root down, and a last name or the
 * names still missing. Reading, writing, listing and removing then work relative to the cursor's
 * last folder, so a path changed after resolving does not redirect them. The pins are shared by
 * the whole process behind a mutex.
 */
#include "services/workspace_paths.h"

#include "utils/app_directories.h"
#include "utils/file_access.h"
#include "utils/future.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows for one path before it gives up.
constexpr int kMaxLinks = 40;

using Cursor = WorkspacePaths::Cursor;
using Entry = WorkspacePaths::Entry;
using Roots = WorkspacePaths::Roots;

// An absolute second part replaces the first: "/w" and "x" give "/w/x", but "/w" and "/x" give
// "/x".
QString _join(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.startsWith(QLatin1Char('/')))
        return b;
    return a.endsWith(QLatin1Char('/')) ? a + b : a + QLatin1Char('/') + b;
}

// Keeps "..", which _walk handles itself; "a//./b" gives a and b.
QStringList _components(const QString &path)
{
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts;
}

QString _osError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Takes the error number as an argument, because errno may change before the message is built.
// Callers save it first where another call comes in between.
[[noreturn]] void _fail(const char *message, const QString &path, int err)
{
    throw FileSystemError(QString::fromLatin1(message), path, _osError(err));
}

AppException _traversal() { return AppException(QStringLiteral("Access denied: path traversal detected")); }
AppException _outside() { return AppException(QStringLiteral("Access denied: path outside workspace")); }
AppException _closed()
{
    return AppException(
        QStringLiteral("Access denied: the app's own data folder (its keys and settings) is closed to the tools"));
}
RootReplacedError _replaced()
{
    return RootReplacedError(QStringLiteral("Access denied: root folder was replaced after it was chosen"));
}

// The folder each root named when it was chosen or first opened, by device and inode.
struct Pins {
    QMutex mutex;
    // Keyed by the normalised text of the root. Device and inode tell a folder apart from another
    // one put in its place under the same name.
    QHash<QString, std::pair<dev_t, ino_t>> identity;
};

// One set for all WorkspacePaths objects, kept in memory only, so a new process pins afresh.
Pins &_pins()
{
    static Pins pins;
    return pins;
}

// Whether the opened folder is the one pinned for that root text; the first one opened is
// pinned. `repin`: the app has just made or chosen the folder itself.
bool _matchesPin(const QString &text, int fd, bool repin)
{
    // A folder whose identity cannot be read counts as not matching.
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    Pins &pins = _pins();
    // Held from the lookup to the insert, so two threads that open a root for the first time
    // settle on one pin.
    const QMutexLocker lock(&pins.mutex);
    const auto it = pins.identity.constFind(text);
    if (it == pins.identity.constEnd() || repin) {
        pins.identity.insert(text, {st.st_dev, st.st_ino});
        return true;
    }
    return it->first == st.st_dev && it->second == st.st_ino;
}

// A character no file name can carry: the system call would end the name there (NUL), or the
// name could not be written as it was given (an unpaired surrogate).
bool _hasUnusableCharacter(const QString &path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        if (c.isNull())
            return true;
        // A proper pair is one character and both halves are stepped over; a half left alone
        // reaches the test below.
        if (c.isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            return true;
    }
    return false;
}

// Asks the kernel where an open handle leads now, which stays right after a rename. If that gives
// no absolute path, the fallback text is resolved, and as a last resort returned unchanged.
QString _realPathOf(int fd, const QString &fallback)
{
    char buf[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf - 1);
    // readlink() writes no closing NUL, so the length is passed along.
    if (n > 0 && buf[0] == '/')
        return QFile::decodeName(QByteArray(buf, n));
    if (char *real = ::realpath(QFile::encodeName(fallback).constData(), nullptr)) {
        const QString text = QFile::decodeName(real);
        std::free(real);
        return text;
    }
    return fallback;
}

// Returns null on failure with errno still set, which callers read straight away.
std::shared_ptr<FileHandle> _openPath(int dirfd, const QByteArray &name, int flags)
{
    const int fd = ::openat(dirfd, name.constData(), flags | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_shared<FileHandle>(fd);
}

// The flags are checked here and not when the roots are opened, so a replaced or closed root
// blocks only the paths that lead into it. For a root that does not exist yet the chain stays
// empty.
Cursor _rootCursor(const Roots &roots, int index)
{
    Cursor cursor;
    cursor.root = index;
    const WorkspacePaths::Root &root = (*roots)[size_t(index)];
    if (root.replaced)
        throw _replaced();
    if (root.closed)
        throw _closed();
    if (root.handle)
        cursor.chain.push_back(root.handle);
    return cursor;
}

// Compares identity and not text, so the folder is recognised by whatever name it was reached.
bool _isDataFolder(const Roots &roots, const struct stat &st)
{
    return roots->dataFolder && roots->dataFolder->first == st.st_dev && roots->dataFolder->second == st.st_ino;
}

// The root that holds a normalised absolute path, and the components below it; nothing when
// no root does.
std::optional<std::pair<Cursor, QStringList>> _enter(const Roots &roots, const QString &absolute)
{
    // The first pass compares with the roots as written, the second with their real paths. With a
    // root "/w" that really lies at "/data/w", a link target "/data/w/a" is found in the second
    // pass and leaves the component a.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < roots->size(); ++i) {
            const QString &base = pass == 0 ? (*roots)[i].text : (*roots)[i].real;
            if (WorkspacePaths::isInside(absolute, base))
                return std::make_pair(_rootCursor(roots, int(i)), _components(absolute.mid(base.size())));
        }
    }
    return std::nullopt;
}

QString _readLink(int dirfd, const QByteArray &name, const QString &path)
{
    QByteArray buf(PATH_MAX, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlinkat(dirfd, name.constData(), buf.data(), size_t(buf.size()));
        if (n < 0)
            _fail("Cannot read link", path, errno);
        // readlinkat() cuts a long target without notice, so a full buffer may hold only part of
        // it; it is doubled and the link read again.
        if (n < buf.size())
            return QFile::decodeName(buf.left(n));
        buf.resize(buf.size() * 2);
    }
}

Entry _missing(const Roots &roots, const QString &path, const Cursor &cursor, QStringList missing)
{
    // The rest of a link's target after a missing folder: ".." there could lead anywhere.
    if (missing.contains(QStringLiteral("..")))
        throw _traversal();
    // The cursor stays at the deepest folder that exists. For "a/b/c" where only a exists, the
    // folder is a, the missing names are b and c, and the name is c. Callers pass at least one
    // missing name, so last() is valid.
    Entry entry;
    entry.roots = roots;
    entry.path = path;
    entry.folder = cursor;
    entry.missing = std::move(missing);
    entry.name = entry.missing.last();
    return entry;
}

// Walks `todo` from `cursor` one component at a time. Each component is looked at without
// following it; a link is read and its target walked the same way, a folder is opened with
// O_NOFOLLOW, so a link swapped in between the look and the use makes the open fail instead
// of leading elsewhere.
Entry _walk(const Roots &roots, Cursor cursor, QStringList todo, WorkspacePaths::LastLink lastLink, const QString &path)
{
    // Counts followed links and repeated looks together, so a link to itself or a folder that
    // keeps changing ends with an error on the 41st round.
    int links = 0;
    while (!todo.isEmpty()) {
        const QString segment = todo.takeFirst();
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            // Steps back to the handle already held instead of opening "..", which could lead
            // elsewhere if the folder has been moved. While the root exists, the chain holds one
            // handle more than there are names.
            if (!cursor.names.isEmpty()) {
                cursor.names.removeLast();
                cursor.chain.pop_back();
                continue;
            }
            // Above the root: the rest must lie in a root again.
            const WorkspacePaths::Root &root = (*roots)[size_t(cursor.root)];
            // With a real root "/w/p" and q/x still to walk, this gives "/w/q/x", which is
            // accepted only if it lies in a root. The walk then starts again from that root.
            const QString above = WorkspacePaths::normalize(
                _join(WorkspacePaths::normalize(_join(root.real, QStringLiteral(".."))), todo.join(QLatin1Char('/'))));
            auto entered = _enter(roots, above);
            if (!entered)
                throw _traversal();
            cursor = std::move(entered->first);
            todo = std::move(entered->second);
            continue;
        }
        if (cursor.chain.empty()) // a root that does not exist yet
            return _missing(roots, path, cursor, QStringList{segment} + todo);
        // A link's target may end in "."; dropping it here lets the segment before it count as the
        // last.
        while (!todo.isEmpty() && todo.first() == QLatin1String("."))
            todo.removeFirst();
        const bool last = todo.isEmpty();
        const QByteArray name = QFile::encodeName(segment);
        struct stat st;
        // Looks at the entry itself without following a link.
        if (::fstatat(cursor.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR)
                return _missing(roots, path, cursor, QStringList{segment} + todo);
            _fail("Cannot read status", path, err);
        }
        // Tested before the folder is entered or returned, so it can be neither passed through nor
        // be the result. A link to it is caught when the walk reaches the target.
        if (S_ISDIR(st.st_mode) && _isDataFolder(roots, st))
            throw _closed();
        // Links in the middle are followed in any case; the last one only when the caller wants
        // it, otherwise it becomes the entry itself.
        if (S_ISLNK(st.st_mode) && (!last || lastLink == WorkspacePaths::LastLink::follow)) {
            if (++links > kMaxLinks)
                throw _traversal();
            const QString target = _readLink(cursor.fd(), name, path);
            if (target.startsWith(QLatin1Char('/'))) {
                auto entered = _enter(roots, WorkspacePaths::normalize(target));
                if (!entered)
                    throw _traversal();
                cursor = std::move(entered->first);
                // The target's components go in front of what was left to walk.
                todo = entered->second + todo;
            } else {
                // A relative target continues from the folder that holds the link: with x left to
                // walk, the target "../b" makes the list "..", b, x.
                todo = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + todo;
            }
            continue;
        }
        // The last component is not opened. The entry keeps the status seen here, and later uses
        // open it themselves.
        if (last) {
            Entry entry;
            entry.roots = roots;
            entry.path = path;
            entry.folder = std::move(cursor);
            entry.name = segment;
            entry.status = st;
            return entry;
        }
        if (!S_ISDIR(st.st_mode)) // a file in the way: nothing is there
            return _missing(roots, path, cursor, QStringList{segment} + todo);
        // O_PATH needs no read permission on the folder and gives a handle that serves as a
        // starting point for further calls.
        auto handle = _openPath(cursor.fd(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (!handle) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) { // changed since the look: look again
                if (++links > kMaxLinks)
                    throw _traversal();
                todo.prepend(segment);
                continue;
            }
            if (err == ENOENT)
                return _missing(roots, path, cursor, QStringList{segment} + todo);
            _fail("Cannot open directory", path, err);
        }
        cursor.chain.push_back(std::move(handle));
        cursor.names.append(segment);
    }
    // Nothing is left to walk, so the path names the folder the cursor stands on, such as a root.
    // The name stays empty, and other methods take that as the sign for this case.
    Entry entry;
    entry.roots = roots;
    entry.path = path;
    if (cursor.chain.empty()) {
        entry.folder = std::move(cursor);
        // One empty name keeps the list of missing names from being empty; _makeFolders skips it
        // and makes just the root.
        entry.missing = QStringList{QString()};
        return entry;
    }
    if (::fstat(cursor.fd(), &entry.status) != 0)
        _fail("Cannot read status", path, errno);
    entry.folder = std::move(cursor);
    return entry;
}

// The cursor of a folder entry.
Cursor _folderCursor(const Entry &entry)
{
    if (entry.name.isEmpty())
        return entry.folder;
    // If the folder has been swapped for a link since it was looked at, O_NOFOLLOW makes this
    // fail.
    auto handle = _openPath(entry.folder.fd(), QFile::encodeName(entry.name), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (!handle)
        _fail("Cannot open directory", entry.path, errno);
    // The copy shares the open handles, so no folder is opened twice.
    Cursor cursor = entry.folder;
    cursor.chain.push_back(std::move(handle));
    cursor.names.append(entry.name);
    return cursor;
}

// One entry of a folder as the folder lists it.
struct Name {
    QString name;
    unsigned char type; // DT_REG, DT_DIR, ...; DT_UNKNOWN where the file system does not say
    // Lets walkFiles know a folder's identity without asking for its status.
    ino_t inode;
};

// The entries of a folder, sorted by their names' UTF-16 code units; with a limit, no more than
// that many are read (*cut then says some were left).
QList<Name> _names(int dirfd, const QString &path, qint64 limit = -1, bool *cut = nullptr)
{
    // Opens the folder anew: a handle made with O_PATH cannot be read, and a fresh descriptor has
    // its own reading position.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        _fail("Directory listing failed", path, errno);
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        // fdopendir() takes over the descriptor only when it succeeds, so here it must still be
        // closed by hand.
        const int err = errno;
        ::close(fd);
        _fail("Directory listing failed", path, err);
    }
    QList<Name> names;
    errno = 0;
    // readdir() returns null both at the end and on an error. Only errno tells them apart, which
    // is why it is set to 0 before each call.
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            // Tested when a further entry turns up, so a folder with exactly `limit` entries is
            // not reported as cut.
            if (limit >= 0 && names.size() >= limit) {
                if (cut)
                    *cut = true;
                break;
            }
            names.append({QFile::decodeName(e->d_name), e->d_type, e->d_ino});
        }
        errno = 0;
    }
    // Saved before closedir(), which may change it.
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        _fail("Directory listing failed", path, err);
    // Sorting comes after the limit: a cut list holds the entries the system delivered first, not
    // the first by name.
    std::sort(names.begin(), names.end(), [](const Name &a, const Name &b) { return a.name < b.name; });
    return names;
}

// Whether the entry `name` in a folder is a folder; anything else is removed at once (one that
// is gone already is no folder).
bool _isFolderElseRemove(int dirfd, const QByteArray &name, const QString &path)
{
    // A link to a folder is not taken for a folder: the link goes and its target stays.
    struct stat st;
    if (::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        _fail("Deletion failed", path, errno);
    }
    if (S_ISDIR(st.st_mode))
        return true;
    if (::unlinkat(dirfd, name.constData(), 0) != 0 && errno != ENOENT)
        _fail("Deletion failed", path, errno);
    return false;
}

// Removes the entry `name` in a folder, and everything below it when it is a folder. The tree is
// walked through handles with a stack of its own, so its depth is bounded by open handles, not by
// the call stack: a folder that cannot be opened (too deep for the handles left) fails the removal.
void _removeTreeAt(int dirfd, const QByteArray &name, const QString &path)
{
    // Each level keeps its folder open while the levels below it are emptied.
    struct Level {
        FileHandle folder;
        QByteArray name;  // in the level above
        QList<Name> rest; // entries still to remove, last first
    };
    std::vector<Level> stack;
    // Opens `child` in `parent` as a level; false when it is no folder (any more) and was removed.
    const auto enter = [&](int parent, const QByteArray &child) {
        // Sees to it that only a real folder is entered, even if the entry has changed since it
        // was looked at.
        const int fd = ::openat(parent, child.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOTDIR || err == ELOOP) { // the entry itself goes
                if (::unlinkat(parent, child.constData(), 0) != 0 && errno != ENOENT)
                    _fail("Deletion failed", path, errno);
                return false;
            }
            if (err == ENOENT)
                return false;
            _fail("Deletion failed", path, err);
        }
        // The handle is owned by the level before the listing starts, so it is closed if the
        // listing throws.
        Level level{FileHandle(fd), child, {}};
        level.rest = _names(fd, path);
        // Reversed so that taking from the end, which shifts nothing, yields the names in sorted
        // order.
        std::reverse(level.rest.begin(), level.rest.end());
        stack.push_back(std::move(level));
        return true;
    };
    if (!enter(dirfd, name))
        return;
    while (!stack.empty()) {
        Level &top = stack.back();
        // An emptied folder is removed through its parent. For a/b, b goes through the handle of
        // a, and then a through `dirfd`.
        if (top.rest.isEmpty()) {
            // Copied first, because `top` is gone after the pop.
            const QByteArray done = top.name;
            stack.pop_back();
            const int parent = stack.empty() ? dirfd : stack.back().folder.fd();
            if (::unlinkat(parent, done.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                _fail("Deletion failed", path, errno);
            continue;
        }
        const QByteArray child = QFile::encodeName(top.rest.takeLast().name);
        const int fd = top.folder.fd();
        if (_isFolderElseRemove(fd, child, path))
            enter(fd, child); // `top` may move: not used after this
    }
}

// Empties the folder but leaves it in place; remove() uses this for a root.
void _removeContents(int dirfd, const QString &path)
{
    for (const Name &child : _names(dirfd, path)) {
        const QByteArray name = QFile::encodeName(child.name);
        if (_isFolderElseRemove(dirfd, name, path))
            _removeTreeAt(dirfd, name, path);
    }
}

} // namespace

// ---------------------------------------------------------------- FileHandle, EntryStatus

FileHandle &FileHandle::operator=(FileHandle &&other) noexcept
{
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        // Leaves -1 behind, so that only one object closes the descriptor. Assigning an empty
        // FileHandle therefore closes a file early, as writeFile does.
        _fd = std::exchange(other._fd, -1);
    }
    return *this;
}

FileHandle::~FileHandle()
{
    if (_fd >= 0)
        ::close(_fd);
}

static QDateTime _time(const struct timespec &t)
{
    // Cuts to whole milliseconds: 5 s and 1999999 ns give 5001.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

EntryStatus EntryStatus::of(const struct stat &st)
{
    EntryStatus s;
    s.exists = true;
    s.isDirectory = S_ISDIR(st.st_mode);
    s.isRegularFile = S_ISREG(st.st_mode);
    s.size = qint64(st.st_size);
    s.modified = _time(st.st_mtim);
    s.accessed = _time(st.st_atim);
    return s;
}

// ---------------------------------------------------------------- WorkspacePaths: text

WorkspacePaths::WorkspacePaths(QString workspacePath)
    : _workspacePath(std::move(workspacePath)), _dataFolder(AppDirectories::knownDataDirectory())
{
}

// The slash is added so that "/w" does not hold "/work". An empty root holds nothing, which
// _openRoots relies on when the data folder cannot be opened. Both texts must already be
// normalised.
bool WorkspacePaths::isInside(const QString &path, const QString &root)
{
    return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
}

// Works on the text alone and looks at no file. ".." at the top of an absolute path is dropped, so
// "/../a" gives "/a", while a relative path keeps it: "a/../.." gives "..". An empty path gives
// ".".
QString WorkspacePaths::normalize(const QString &path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList stack;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!stack.isEmpty() && stack.last() != QLatin1String(".."))
                stack.removeLast();
            else if (!absolute)
                stack.append(segment);
            continue;
        }
        stack.append(segment);
    }
    const QString joined = stack.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + joined;
    return joined.isEmpty() ? QStringLiteral(".") : joined;
}

// HOME wins over USERPROFILE when it is set, and is read again on each call.
QString WorkspacePaths::personalSkillsDir()
{
    QString home;
    if (qEnvironmentVariableIsSet("HOME"))
        home = qEnvironmentVariable("HOME");
    else if (qEnvironmentVariableIsSet("USERPROFILE"))
        home = qEnvironmentVariable("USERPROFILE");
    return normalize(_join(_join(home, QStringLiteral(".solvane")), QStringLiteral("skills")));
}

// Compares text only, so the path must be normalised first; where links lead is checked later by
// _walk.
bool WorkspacePaths::isAllowedPath(const QString &path) const
{
    if (!_workspacePath.isEmpty() && isInside(path, normalize(_workspacePath)))
        return true;
    return isInside(path, personalSkillsDir());
}

QString WorkspacePaths::_checkedText(const QString &path) const
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    // Refused before normalising, as a system call would see another name than the one checked
    // here.
    if (_hasUnusableCharacter(path))
        throw absolute ? _outside() : _traversal();
    const QString normalized = normalize(path);
    if (absolute) {
        if (!isAllowedPath(normalized))
            throw _outside();
        return normalized;
    }
    // In a workspace "/w", "a/../b" becomes "/w/b", while "../x" becomes "/x" and is refused.
    // Without a workspace only the personal skills folder can match.
    const QString resolved = normalize(_join(_workspacePath, normalized));
    if (!isAllowedPath(resolved))
        throw _traversal();
    return resolved;
}

// Resolves the path in full and so throws where resolve() does, but returns the checked text and
// not the real location.
QString WorkspacePaths::safePath(const QString &path) const { return resolve(path).path; }

// For a workspace "/w/p", the path "/w/q/x" shares one component and gives "../q/x"; the workspace
// itself gives ".".
QString WorkspacePaths::relativeToWorkspace(const QString &absolutePath) const
{
    // A relative workspace is taken from the current folder; an absolute one replaces it in _join.
    const QString base =
        normalize(_workspacePath.isEmpty() ? QDir::currentPath() : _join(QDir::currentPath(), _workspacePath));
    const QStringList from = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList to = normalize(absolutePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    qsizetype common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common])
        ++common;
    QStringList parts;
    for (qsizetype i = common; i < from.size(); ++i)
        parts << QStringLiteral("..");
    for (qsizetype i = common; i < to.size(); ++i)
        parts << to[i];
    return parts.isEmpty() ? QStringLiteral(".") : parts.join(QLatin1Char('/'));
}

// ---------------------------------------------------------------- WorkspacePaths: handles

void WorkspacePaths::pinRoot(const QString &path)
{
    const QString text = normalize(path);
    const int fd = ::open(QFile::encodeName(text).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Not made yet: the folder made or first opened there is pinned.
        Pins &pins = _pins();
        const QMutexLocker lock(&pins.mutex);
        // Drops the pin of an earlier folder with this name, which would make the new one look
        // replaced.
        pins.identity.remove(text);
        return;
    }
    const FileHandle handle(fd);
    // Overwrites an existing pin, since choosing the root again accepts the folder that is there
    // now.
    _matchesPin(text, fd, true);
}

// Opens the roots afresh for each resolve. The entries made from the set share it, and with it the
// handles.
WorkspacePaths::Roots WorkspacePaths::_openRoots() const
{
    auto roots = std::make_shared<RootSet>();
    QString dataReal, dataText;
    // If the data folder cannot be opened, both texts stay empty and close no root.
    if (!_dataFolder.isEmpty()) {
        const FileHandle data(::open(QFile::encodeName(_dataFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (data.isValid() && ::fstat(data.fd(), &st) == 0) {
            roots->dataFolder = std::make_pair(st.st_dev, st.st_ino);
            dataReal = _realPathOf(data.fd(), _dataFolder);
            dataText = normalize(_dataFolder);
        }
    }
    const auto add = [&](const QString &text) {
        Root root;
        root.text = text;
        root.real = text;
        // A root may itself be a link, so it is followed here; `real` then says where it leads.
        const int fd = ::open(QFile::encodeName(text).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            root.handle = std::make_shared<FileHandle>(fd);
            root.real = _realPathOf(fd, text);
            // Only noted here; _rootCursor throws if a path enters this root.
            root.replaced = !_matchesPin(text, fd, false);
        }
        // Covers a root that lies in the data folder. The reverse, a data folder below a root, is
        // caught by _walk when it reaches it.
        root.closed = isInside(root.real, dataReal) || isInside(text, dataText);
        roots->push_back(std::move(root));
    };
    // Added first, so the workspace wins where both roots hold a path.
    if (!_workspacePath.isEmpty())
        add(normalize(_workspacePath));
    add(personalSkillsDir());
    return roots;
}

WorkspacePaths::Entry WorkspacePaths::resolve(const QString &path, LastLink lastLink) const
{
    const QString text = _checkedText(path);
    const Roots roots = _openRoots();
    auto entered = _enter(roots, text);
    if (!entered)
        throw _traversal();
    Entry entry = _walk(roots, entered->first, entered->second, lastLink, text);
    // A link kept as the entry must still lead nowhere but a root.
    if (entry.isLink())
        _walk(roots, entry.folder, {entry.name}, LastLink::follow, text);
    return entry;
}

// `name` must be a single component, as it is handed to the system call whole and not walked. A
// name that does not exist gives a missing entry instead of an error, ready for writeFile.
WorkspacePaths::Entry WorkspacePaths::child(const Entry &folder, const QString &name) const
{
    Entry entry;
    entry.roots = folder.roots;
    entry.path = _join(folder.path, name);
    entry.folder = _folderCursor(folder);
    entry.name = name;
    if (::fstatat(entry.folder.fd(), QFile::encodeName(name).constData(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            _fail("Cannot open file", entry.path, errno);
        entry.missing = QStringList{name};
    }
    return entry;
}

QByteArray WorkspacePaths::readFile(const Entry &entry, qint64 maxBytes, qint64 *size) const
{
    // An empty name stands for the folder the cursor is on, which cannot be read as a file.
    if (!entry.exists() || entry.name.isEmpty())
        _fail("Cannot open file", entry.path, entry.exists() ? EISDIR : ENOENT);
    // O_NONBLOCK keeps the open from waiting for a writer when the entry is a named pipe; the type
    // test below then refuses it. An entry that is a link fails to open.
    const int fd = ::openat(entry.folder.fd(), QFile::encodeName(entry.name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        _fail("Cannot open file", entry.path, errno);
    const FileHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        _fail("Cannot read file", entry.path, errno);
    if (!S_ISREG(st.st_mode))
        _fail("Cannot open file", entry.path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // The full size, even when `maxBytes` cuts the content short, so the caller can tell that
    // something is missing.
    if (size)
        *size = qint64(st.st_size);
    // A negative limit means the whole file.
    const qint64 limit = maxBytes < 0 ? std::numeric_limits<qint64>::max() : maxBytes;
    QByteArray bytes;
    // Reserves the smallest of file size, limit and 64 MiB, so a huge or wrong size does not claim
    // memory up front; beyond that the buffer grows as data comes.
    bytes.reserve(qsizetype(std::min<qint64>(st.st_size, std::min<qint64>(limit, qint64(64) << 20))));
    char buf[64 * 1024];
    while (bytes.size() < limit) {
        // With a limit of 100000 the first read asks for 65536 bytes and the next for at most
        // 34464.
        const ssize_t n = ::read(fd, buf, size_t(std::min<qint64>(qint64(sizeof buf), limit - bytes.size())));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            _fail("Cannot read file", entry.path, errno);
        }
        if (n == 0)
            break;
        bytes.append(buf, n);
    }
    if (size)
        *size = std::max<qint64>(*size, bytes.size()); // a file that grew while it was read
    return bytes;
}

// Makes the named folders below the entry's cursor one by one and returns a cursor on the last.
// Folders made before a failure are left in place.
static Cursor _makeFolders(const Entry &entry, const QStringList &names)
{
    Cursor cursor = entry.folder;
    if (cursor.chain.empty()) {
        // The root itself is missing (a workspace not made yet): it is made by its name.
        const QString root = (*entry.roots)[size_t(cursor.root)].text;
        FileAccess::makePath(root);
        auto handle =
            std::make_shared<FileHandle>(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!handle->isValid())
            _fail("Creation failed", entry.path, errno);
        _matchesPin(root, handle->fd(), true); // the folder the app has just made
        cursor.chain.push_back(std::move(handle));
    }
    for (const QString &folder : names) {
        if (folder.isEmpty())
            continue;
        const QByteArray name = QFile::encodeName(folder);
        // A folder that already exists is fine, perhaps made by someone else meanwhile; the open
        // below decides whether it really is one.
        if (::mkdirat(cursor.fd(), name.constData(), 0777) != 0 && errno != EEXIST)
            _fail("Creation failed", entry.path, errno);
        auto handle = _openPath(cursor.fd(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (!handle)
            _fail("Creation failed", entry.path, errno == ELOOP ? ENOTDIR : errno);
        cursor.chain.push_back(std::move(handle));
        cursor.names.append(folder);
    }
    return cursor;
}

// Writes a temporary file in the same folder and renames it over the target, so readers see the
// old content or the new, not a mix, and a failed write leaves the old file as it was.
qint64 WorkspacePaths::writeFile(const Entry &entry, const QByteArray &bytes, std::optional<mode_t> mode) const
{
    Cursor folder = entry.folder;
    QString target = entry.name;
    if (!entry.exists()) {
        // All missing names but the last are folders: for b and c, b is made and c becomes the
        // file.
        folder = _makeFolders(entry, entry.missing.mid(0, entry.missing.size() - 1));
        target = entry.missing.last();
    }
    if (target.isEmpty())
        _fail("Cannot open file", entry.path, EISDIR);
    const QByteArray name = QFile::encodeName(target);

    struct stat old;
    // A link under that name is not followed: the rename replaces the link and leaves its target
    // alone.
    const bool replacing = ::fstatat(folder.fd(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && S_ISDIR(old.st_mode))
        _fail("Cannot open file", entry.path, EISDIR);

    QByteArray temp;
    int fd = -1;
    // O_EXCL guarantees a file of our own. Only a name already in use is worth another attempt;
    // other errors end the loop at once.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temp = ".solvane-write-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::openat(folder.fd(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        _fail("Cannot open file", entry.path, errno);
    FileHandle file(fd);
    // The error number is taken by value, so the removal of the temporary file cannot change it.
    const auto abandon = [&](int err) {
        ::unlinkat(folder.fd(), temp.constData(), 0);
        _fail("Cannot write file", entry.path, err);
    };
    // A given mode comes first, then that of the regular file being replaced; otherwise the new
    // file keeps 0666 less the umask.
    if (!mode && replacing && S_ISREG(old.st_mode))
        mode = old.st_mode;
    // The mask removes the file type bits: 0100644 becomes 0644. Unlike the mode given at
    // creation, this one is not reduced by the umask.
    if (mode && ::fchmod(fd, *mode & 07777) != 0)
        abandon(errno);
    qsizetype done = 0;
    // write() may take fewer bytes than offered, so it goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            abandon(errno);
        }
        done += n;
    }
    struct stat written;
    if (::fstat(fd, &written) != 0)
        abandon(errno);
    // Closes the file before it gets its final name; `fd` must not be used after this.
    file = FileHandle();
    if (::renameat(folder.fd(), temp.constData(), folder.fd(), name.constData()) != 0)
        abandon(errno);
    return qint64(written.st_size);
}

void WorkspacePaths::makeDirectories(const Entry &entry) const
{
    // An existing folder counts as success, an existing file as a failure.
    if (entry.exists()) {
        if (!entry.isDirectory())
            _fail("Creation failed", entry.path, EEXIST);
        return;
    }
    // Here the last name is a folder too, unlike in writeFile.
    _makeFolders(entry, entry.missing);
}

void WorkspacePaths::remove(const Entry &entry) const
{
    if (!entry.exists())
        _fail("Deletion failed", entry.path, ENOENT);
    if (entry.name.isEmpty()) {
        // A root itself: its content through the handle, then the folder.
        const int fd = ::openat(entry.folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            _fail("Deletion failed", entry.path, errno);
        const FileHandle folder(fd);
        _removeContents(folder.fd(), entry.path);
        // The cursor holds no handle of the root's parent, so the emptied root is removed by its
        // path.
        if (::rmdir(QFile::encodeName(entry.path).constData()) != 0)
            _fail("Deletion failed", entry.path, errno);
        return;
    }
    const QByteArray name = QFile::encodeName(entry.name);
    // A link is no directory here, so it is unlinked and its target is kept.
    if (entry.isDirectory())
        _removeTreeAt(entry.folder.fd(), name, entry.path);
    else if (::unlinkat(entry.folder.fd(), name.constData(), 0) != 0)
        _fail("Deletion failed", entry.path, errno);
}

// Takes the folder's present location from its handle and appends the name, or the missing names.
// A link in last place is not followed. For a root without a handle its text is used.
QString WorkspacePaths::realPath(const Entry &entry) const
{
    const QString folder = entry.folder.chain.empty() ? (*entry.roots)[size_t(entry.folder.root)].text
                                                      : _realPathOf(entry.folder.fd(), entry.path);
    return normalize(_join(folder, entry.exists() ? entry.name : entry.missing.join(QLatin1Char('/'))));
}

EntryStatus WorkspacePaths::status(const Entry &entry) const
{
    if (!entry.exists())
        return EntryStatus();
    // Uses the status stored when the entry was made, without asking the system again.
    if (!entry.isLink())
        return EntryStatus::of(entry.status);
    try {
        // A link reports what it leads to. One that is broken, runs in circles or leaves the roots
        // reads as not existing, instead of failing a whole listing.
        const Entry target = _walk(entry.roots, entry.folder, {entry.name}, LastLink::follow, entry.path);
        return target.exists() ? EntryStatus::of(target.status) : EntryStatus();
    } catch (const std::exception &) {
        return EntryStatus();
    }
}

QList<WorkspacePaths::Listed> WorkspacePaths::list(const Entry &folder, qint64 maxEntries, bool *cut) const
{
    const Cursor cursor = _folderCursor(folder);
    QList<Listed> entries;
    for (const Name &entry : _names(cursor.fd(), folder.path, maxEntries, cut)) {
        const QString &name = entry.name;
        Entry child;
        child.roots = folder.roots;
        child.path = _join(folder.path, name);
        child.folder = cursor;
        child.name = name;
        // An entry that vanished after the listing stays in the result, with a status that says it
        // does not exist.
        if (::fstatat(cursor.fd(), QFile::encodeName(name).constData(), &child.status, AT_SYMLINK_NOFOLLOW) != 0)
            child.missing = QStringList{name};
        entries.append({name, status(child)});
    }
    return entries;
}

// Walks depth first in name order, with a stack of its own. Returns true when a limit left
// something out; folders that cannot be opened or listed are passed over and do not count as cut.
bool WorkspacePaths::walkFiles(const Entry &folder, const std::function<bool(const QString &)> &skip,
                               const FileVisitor &visit, const WalkLimits &limits) const
{
    Cursor start;
    try {
        start = _folderCursor(folder);
    } catch (const std::exception &) {
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    qint64 seen = 0;
    bool cut = false;
    // One level of the walk: a folder being listed, and how far.
    struct Level {
        Cursor dir;
        QString path;
        QString relative;
        QList<Name> names;
        qsizetype next = 0;
        // Device and inode, used to notice a link that leads back to a folder on the stack.
        std::pair<dev_t, ino_t> key;
        // The files of one folder share one entry: only the name changes.
        Entry file;
    };
    std::vector<Level> stack;
    // Lists a folder as the next level; an unreadable folder is passed over.
    const auto enter = [&](Cursor dir, const QString &path, const QString &relative, std::pair<dev_t, ino_t> key) {
        bool listCut = false;
        QList<Name> names;
        try {
            // Passes on what is left of the budget: of 100 entries with 30 seen, at most 70 are
            // read.
            names = _names(dir.fd(), path, limits.maxEntries - seen, &listCut);
        } catch (const std::exception &) {
            return;
        }
        cut = cut || listCut;
        Entry file;
        file.roots = folder.roots;
        file.folder = dir;
        // Only the type is filled in for files known from the listing. A visitor that needs size
        // or time must ask for the status itself.
        file.status.st_mode = S_IFREG;
        stack.push_back(Level{std::move(dir), path, relative, std::move(names), 0, key, std::move(file)});
    };
    enter(std::move(start), folder.path, relativeToWorkspace(folder.path), {folder.status.st_dev, folder.status.st_ino});
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        // Skipped names count too. The clock is read only at every 256th entry, so the time limit
        // can be overrun by what lies between two readings.
        if (++seen > limits.maxEntries || (seen % 256 == 0 && clock.elapsed() > limits.maxMs)) {
            cut = true;
            break;
        }
        // A copy, because the level it comes from may move when the stack grows.
        const Name listed = level.names[level.next++];
        const QString &name = listed.name;
        // Asked with the bare name, for files and folders alike; skipping a folder leaves out all
        // below it.
        if (skip(name))
            continue;
        // Below the workspace itself this gives "a" and not "./a".
        const QString childRelative =
            level.relative == QLatin1String(".") ? name : level.relative + QLatin1Char('/') + name;
        // What the folder listing says about a type is trusted as far as it goes, since every
        // later use opens with O_NOFOLLOW again.
        if (listed.type == DT_REG) {
            // The entry is reused for the next file, so a visitor must copy it to keep it.
            level.file.name = name;
            level.file.path = _join(level.path, name);
            // A false from the visitor ends the whole walk, not just this folder.
            if (!visit(level.file, childRelative, name))
                return cut;
            continue;
        }
        Entry child;
        child.roots = folder.roots;
        child.path = _join(level.path, name);
        child.folder = level.dir;
        child.name = name;
        if (listed.type == DT_DIR) {
            child.status.st_mode = S_IFDIR;
            child.status.st_dev = level.key.first; // a folder's entries share its device
            child.status.st_ino = listed.inode;
        } else if (::fstatat(level.dir.fd(), QFile::encodeName(name).constData(), &child.status, AT_SYMLINK_NOFOLLOW) !=
                   0) {
            continue;
        }
        if (child.isLink()) {
            // Followed only where it stays inside a root.
            try {
                // The entry then holds the target's own folder and name, so later opens with
                // O_NOFOLLOW work on it, while the path stays the one through the link.
                Entry target = _walk(folder.roots, level.dir, {name}, LastLink::follow, child.path);
                if (!target.exists())
                    continue;
                target.path = child.path;
                child = std::move(target);
            } catch (const std::exception &) {
                continue;
            }
        }
        if (child.isDirectory()) {
            if (_isDataFolder(folder.roots, child.status))
                continue;
            const std::pair<dev_t, ino_t> key{child.status.st_dev, child.status.st_ino};
            // Only the folders above are compared, which is enough to stop circles; a folder
            // reached by two separate links is walked twice.
            if (std::any_of(stack.begin(), stack.end(), [&key](const Level &l) { return l.key == key; }))
                continue; // a link back up: that folder is being walked already
            // The starting folder counts as the first level, so a depth of 1 visits its files and
            // enters no subfolder.
            if (int(stack.size()) >= limits.maxDepth) {
                cut = true;
                continue;
            }
            Cursor inner;
            try {
                inner = _folderCursor(child);
            } catch (const std::exception &) {
                continue;
            }
            enter(std::move(inner), child.path, childRelative, key); // `level` may move
        } else if (child.isRegularFile()) {
            // Sockets, pipes and devices match neither branch and are passed over.
            if (!visit(child, childRelative, name))
                return cut;
        }
    }
    return cut;
}
