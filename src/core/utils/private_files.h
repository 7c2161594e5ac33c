#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A failure of the file system itself (not of our own services), shown with its own text.
class FileError : public std::runtime_error {
public:
    explicit FileError(const QString &message) : std::runtime_error(message.toStdString()) {}
    // "<action>, path = '<path>' (<reason>)", keeping the parts for callers that word it their way.
    FileError(const QString &action, const QString &path, const QString &reason);
    QString message() const { return QString::fromStdString(what()); }
    // Empty for an error made from a whole message.
    const QString &action() const { return _action; }
    const QString &path() const { return _path; }
    const QString &reason() const { return _reason; }

private:
    QString _action;
    QString _path;
    QString _reason;
};

// The data folder holds API keys and chats: its folders are owner-only (0700), its files
// owner-only (0600), and every file is replaced whole through a temporary file and a rename,
// so a crash mid-write leaves the previous content. writeAtomically is the one writer of the
// data folder's files.
class PrivateFiles {
public:
    // Creates the folder with its missing parents and restricts it to its owner. Throws FileError.
    static void makeFolder(const QString &path);
    // Writes the whole file atomically with mode 0600. Throws FileError.
    static void writeAtomically(const QString &path, const QByteArray &bytes);
    // The whole file. Throws FileError when it cannot be read.
    static QByteArray readAll(const QString &path);
    // The whole file as UTF-8 text. Throws FileError when it cannot be read or is no UTF-8.
    static QString readText(const QString &path);
    // Renames a file we could not read to "<name>.unreadable-<epoch ms>" so that no later save
    // replaces it; returns the new path, or "" when it could not be moved.
    static QString keepAside(const QString &path);
    // Removes what writeAtomically leaves behind when a save is killed mid-way: "<name>.<6 letters
    // or digits>" beside our own files, in `folder` and the folders below it, once older than
    // `minAgeSecs` (younger ones may belong to another instance's save in progress). Returns the count.
    static int removeStaleTemporaries(const QString &folder, int minAgeSecs = 60);
    // A name that stays inside the folder it is joined to: not empty, no separator, not "." or "..".
    static bool isPlainName(const QString &name);
};
