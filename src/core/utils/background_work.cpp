/*
 * Keeps a mutex-guarded list of worker threads; the final wait takes the whole list, then joins
 * and deletes each thread still alive.
 */
#include "utils/background_work.h"

#include <QMutex>
#include <QPointer>

#include <vector>

namespace {

QMutex &threadsLock()
{
    static QMutex lock;
    return lock;
}

std::vector<QPointer<QThread>> &threads()
{
    static std::vector<QPointer<QThread>> list;
    return list;
}

} // namespace

void trackBackgroundThread(QThread *thread)
{
    QMutexLocker locker(&threadsLock());
    std::vector<QPointer<QThread>> &list = threads();
    // QPointer turns null once its thread is deleted, so finished workers drop out here.
    std::erase_if(list, [](const QPointer<QThread> &t) { return t.isNull(); });
    list.emplace_back(thread);
}

void waitForBackgroundWork()
{
    std::vector<QPointer<QThread>> list;
    {
        QMutexLocker locker(&threadsLock());
        // Swapping empties the shared list and keeps the lock out of the waits.
        list.swap(threads());
    }
    for (const QPointer<QThread> &thread : list) {
        if (!thread)
            continue;
        thread->wait();
        // Its finished handler (and the deleteLater it may have posted) goes with it.
        delete thread.data();
    }
}
