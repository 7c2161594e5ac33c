#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A failure of the file system, worded like the platform reports it (not an AppException:
// these carry their own description rather than "Exception: ").
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString &message, const QString &path, const QString &osError = QString());
};

// Whole-file reads and writes that throw FileSystemError instead of returning flags.
class FileAccess {
public:
    // Strict UTF-8; throws FileSystemError naming the path when the bytes are not UTF-8.
    // A leading byte-order mark is removed and reported through `hadBom`.
    static QString decodeUtf8(const QByteArray &bytes, const QString &path, bool *hadBom = nullptr);
    // Creates the folder with its missing ancestors; an existing folder is fine.
    static void makePath(const QString &path);
};
