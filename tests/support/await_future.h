#pragma once

#include "utils/future.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

namespace testsupport {

// Runs the event loop until the future settles (or the limit passes, which fails the test
// through the returned flag). Rethrows the future's error.
template <class T> T awaitFuture(const Future<T> &future, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!future.isSettled() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!future.isSettled())
        throw std::runtime_error("future did not settle in time");
    if (future.hasError())
        std::rethrow_exception(future.error());
    return future.value();
}

// Lets pending deleteLater calls run (objects released by finished calls).
inline void flushDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace testsupport
