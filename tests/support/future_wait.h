#pragma once

#include "utils/future.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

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

} // namespace testsupport
