#pragma once

#include "utils/future.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QtTest>

#include <stdexcept>

namespace testsupport {

// Runs the event loop until the future settles, then returns its value or rethrows its error.
template <class T> T awaitFuture(const Future<T> &future, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isSettled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!future.isSettled())
        throw std::runtime_error("future did not settle in time");
    if (future.hasError())
        std::rethrow_exception(future.error());
    return future.value();
}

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

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

// The rwx bits of a path, for the owner-only checks.
inline QFileDevice::Permissions modeBits(const QString &path)
{
    const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
        | QFileDevice::ExeOther;
    return QFile::permissions(path) & all;
}

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

} // namespace testsupport
