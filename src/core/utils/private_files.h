#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <stdexcept>

// A failure of the file system itself (not of our own services), shown with its own text.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()) {}
    // "<action>, path = '<path>' (<reason>)", keeping the parts for callers that word it their way;
    // `code` is the system's error number when there is one.
    FileError(const QString &action, const QString &path, const QString &reason, int code = 0);
    // The same failure told in a caller's own words.
    FileError(const QString &message, const FileError &cause);
    QString message() const { return QString::fromStdString(what()); }
    // Empty for an error made from a whole message.
    const QString &action() const { return _action; }
    const QString &path() const { return _path; }
    const QString &reason() const { return _reason; }
    int code() const { return _code; }
    // No room left: the disk, the user's quota or a file-size limit.
    bool diskFull() const;
    // The folder or the file system does not let us write.
    bool notPermitted() const;

private:
    QString _action;
    QString _path;
    QString _reason;
    int _code = 0;
};

// What the user reads when a save failed, in the app's words: "保存失败：" and, for a full disk
// or a folder we may not write, what to do; anything else is "保存失败: " and the error's text.
QString saveFailureText(const std::exception_ptr &error);

// The data folder holds API keys and chats: its folders are owner-only (0700), its files
// owner-only (0600), and every file is replaced whole through a temporary file and a rename,
// so a crash or a full disk mid-write leaves the previous content. writeAtomically is the one
// writer of the data folder's files.
class PrivateFiles {
public:
    // Creates the folder with its missing parents and restricts it to its owner. Throws FileError.
    static void makeFolder(const QString &path);
    // Writes the whole file atomically with mode 0600: every write is checked, the file is synced
    // before it is renamed over the old one, then the folder is synced. On any failure the old
    // file is left whole and the temporary removed. Throws FileError.
    static void writeAtomically(const QString &path, const QByteArray &bytes);
    // The whole file. Throws FileError when it cannot be read.
    static QByteArray readAll(const QString &path);
    // The whole file as UTF-8 text. Throws FileError when it cannot be read or is no UTF-8.
    static QString readText(const QString &path);
    // Renames a file we could not read to "<name>.unreadable-<epoch ms>" so that no later save
    // replaces it; returns the new path, or "" when it could not be moved.
    static QString keepAside(const QString &path);
    // Removes what writeAtomically leaves behind when a save is killed mid-way: "<name>.saving-<6
    // letters or digits>", in `folder` and the folders below it, once older than `minAgeSecs`
    // (younger ones may belong to a save in progress). Nothing else is touched. Returns the count.
    static int removeStaleTemporaries(const QString &folder, int minAgeSecs = 60);
    // A name that stays inside the folder it is joined to: not empty, no separator, not "." or "..".
    static bool isPlainName(const QString &name);
};
