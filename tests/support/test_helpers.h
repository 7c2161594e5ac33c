#pragma once

#include "await_future.h"
#include "utils/future.h"

#include <QFile>
#include <QtTest>

namespace testsupport {

// The error text of a future that must fail ("" when it succeeded).
template <class T> QString awaitError(const Future<T> &future)
{
    try {
        awaitFuture(future);
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QString();
}

// Whole-file helpers for tests that look at what the app wrote.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a file, making its folders.
void writeFile(const QString &path, const QByteArray &data);

// The rwx bits of a path, for the owner-only checks.
inline QFileDevice::Permissions modeBits(const QString &path)
{
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                     QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther |
                     QFileDevice::ExeOther;
    return QFile::permissions(path) & all;
}

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

} // namespace testsupport
