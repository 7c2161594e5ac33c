#pragma once

#include "utils/app_exception.h"
#include "utils/input_limits.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/stat.h>

// A file descriptor with one owner; closed with it.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : _fd(fd) {}
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    FileHandle(FileHandle &&other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    FileHandle &operator=(FileHandle &&other) noexcept;
    ~FileHandle();

    int fd() const { return _fd; }
    bool isValid() const { return _fd >= 0; }

private:
    int _fd = -1;
};

// A root that no longer names the folder it named when chosen or first opened.
class RootReplacedError : public AppException {
public:
    using AppException::AppException;
};

// The status of an entry as the file tools report it.
struct EntryStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isRegularFile = false;
    qint64 size = -1;
    QDateTime modified = QDateTime::fromMSecsSinceEpoch(0);
    QDateTime accessed = QDateTime::fromMSecsSinceEpoch(0);

    static EntryStatus of(const struct stat &st);
};

// How far a walk of WorkspacePaths goes: folders below this many levels are not entered, and it
// ends after looking at this many entries or after this long.
struct WalkLimits {
    int maxDepth = inputlimits::kWalkDepth;
    qint64 maxEntries = inputlimits::kWalkEntries;
    qint64 maxMs = inputlimits::kWalkMs;
};

// The folders the file tools may touch, the workspace and the personal skills folder, and the
// rules that decide where a path given by the model leads.
//
// A path is first checked as text (normalised, inside a root). It is then walked from a handle
// of its root, one component at a time, never following a link by name: a link is read and its
// target walked the same way, so a link anywhere on the way that leads out of every root is
// refused, and what was checked is what is used even while another process swaps links.
// Reads, writes, listings and deletions all go through the handles of that walk.
class WorkspacePaths {
public:
    // The app's data folder (made at start) is read here, once, as the folder to stay out of.
    explicit WorkspacePaths(QString workspacePath);

    const QString &workspacePath() const { return _workspacePath; }

    // POSIX normalisation: no ".", ".." resolved, no repeated or trailing separator; "" -> ".".
    static QString normalize(const QString &path);
    // Whether `path` is `root` or lies below it, both normalised; never inside an empty root.
    static bool isInside(const QString &path, const QString &root);
    // HOME (else USERPROFILE) joined with .solvane/skills, computed on each use.
    static QString personalSkillsDir();
    // Whether a normalised absolute path lies inside the workspace or the personal skills folder.
    bool isAllowedPath(const QString &path) const;
    // The normalised absolute path, or AppException "Access denied: ...": for a character no
    // file name can hold (NUL, a lone surrogate), a path outside both roots as text, one
    // whose links lead out of them, or one into the app's data folder.
    QString safePath(const QString &path) const;
    // Pins the folder a root path names now (the user chose it). A root is otherwise pinned
    // when first opened; a root whose path later leads to another folder (replaced, or swapped
    // for a link) is refused with "Access denied: ...".
    static void pinRoot(const QString &path);
    // The path relative to the workspace folder, with ".." segments when it lies outside.
    QString relativeToWorkspace(const QString &absolutePath) const;

    // A root as one call sees it: opened once, its real location read from the handle.
    struct Root {
        QString text;                       // normalised, as configured
        QString real;                       // where it really is
        std::shared_ptr<FileHandle> handle; // none while the folder does not exist
        bool replaced = false;              // no longer the folder pinned for `text`
        bool closed = false;                // lies in the app's data folder
    };
    // The roots of one call, and the app's own data folder (its keys and settings), which no
    // walk enters even where a root holds it (a workspace set to the home folder).
    struct RootSet : std::vector<Root> {
        std::optional<std::pair<dev_t, ino_t>> dataFolder;
    };
    using Roots = std::shared_ptr<const RootSet>;

    // A position inside one root: the handles of the folders from the root down.
    struct Cursor {
        int root = -1;
        std::vector<std::shared_ptr<FileHandle>> chain; // the root's handle first
        QStringList names;                              // the real names below the root
        int fd() const { return chain.back()->fd(); }
    };

    // Where a walked path leads. An existing entry is `name` in `folder` (`name` empty: the
    // folder itself, a root or a link to one); a missing one has the missing components, the
    // folders to make and the entry's name last, below `folder`.
    struct Entry {
        Roots roots;
        QString path; // normalised absolute text, as the caller named it
        Cursor folder;
        QString name;
        QStringList missing;
        struct stat status {}; // of the entry itself (links not followed); valid when exists()

        bool exists() const { return missing.isEmpty(); }
        bool isLink() const { return exists() && S_ISLNK(status.st_mode); }
        bool isDirectory() const { return exists() && S_ISDIR(status.st_mode); }
        bool isRegularFile() const { return exists() && S_ISREG(status.st_mode); }
    };

    enum class LastLink { follow, keep };
    // Checks the path as safePath does and walks it. With LastLink::keep a link as the last
    // component is the entry itself (its target is still checked). Throws AppException for a
    // refused path, FileSystemError for a failure of the file system.
    Entry resolve(const QString &path, LastLink lastLink = LastLink::follow) const;

    // The entry `name` (a plain name) directly in the folder `folder` leads to, looked at
    // without following it: many entries of one folder without a walk to each.
    Entry child(const Entry &folder, const QString &name) const;

    // A regular file's bytes, no more than maxBytes of them (all when negative); *size, when
    // given, is the file's whole size. FileSystemError when it is none or cannot be read.
    QByteArray readFile(const Entry &entry, qint64 maxBytes = -1, qint64 *size = nullptr) const;
    // Makes the missing folders and replaces the file whole: a new file renamed over the name,
    // with the old file's mode, so a file the name shares with others (a hard link) is never
    // changed. Returns the new size.
    // `mode`, when given, is the new file's permission bits instead.
    qint64 writeFile(const Entry &entry, const QByteArray &bytes, std::optional<mode_t> mode = std::nullopt) const;
    // Makes the entry and the missing folders above it as folders.
    void makeDirectories(const Entry &entry) const;
    // Deletes the entry; a folder with all it holds. Links are removed, never followed.
    void remove(const Entry &entry) const;
    // Where the entry really is: the real location of its folder and its name (a missing one:
    // the components still to make).
    QString realPath(const Entry &entry) const;
    // The status of the entry, a link followed only as far as it stays inside a root (one
    // leading elsewhere has no status).
    EntryStatus status(const Entry &entry) const;

    // One entry of a folder listing: its name and where it leads.
    struct Listed {
        QString name;
        EntryStatus status;
    };
    // The direct entries of a folder in name order (UTF-16 code units), links followed while
    // they stay inside a root; no more than maxEntries of them (*cut then says some were left).
    QList<Listed> list(const Entry &folder, qint64 maxEntries = -1, bool *cut = nullptr) const;

    // Called with each file's entry (its status may hold no more than the type), its path
    // relative to the workspace and its name; false ends the walk.
    using FileVisitor = std::function<bool(const Entry &, const QString &, const QString &)>;
    // Every file below a folder in name order, depth first, walked with a stack of its own (the
    // depth of a tree never reaches the call stack). Entries whose name `skip` accepts are left
    // out (folders are not entered); links are followed where they stay inside a root, and a
    // folder already on the way down is not entered again. True when a limit cut the walk short.
    bool walkFiles(const Entry &folder, const std::function<bool(const QString &)> &skip, const FileVisitor &visit,
                   const WalkLimits &limits = WalkLimits()) const;

private:
    // The textual rules: the normalised absolute path or the access-denied failure.
    QString _checkedText(const QString &path) const;
    Roots _openRoots() const;

    QString _workspacePath;
    QString _dataFolder;
};
