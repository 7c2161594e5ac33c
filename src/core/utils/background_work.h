#pragma once

#include "utils/future.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

// Remembers a worker thread of inBackground until it is deleted.
void trackBackgroundThread(QThread *thread);
// Waits for every worker thread of inBackground still running and deletes them all; their futures
// stay unsettled. For the end of the process: no worker outlives the objects it may reach.
void waitForBackgroundWork();

// Runs `work` on a worker thread of its own, so the event loop keeps turning through bulk file
// work. `work` may use only what it owns (copies of paths, its own objects) and reentrant
// functions; its result is handed back whole and the future settles on the calling thread.
template <class T> Future<T> inBackground(std::function<T()> work)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    Promise<T> promise;
    QThread *thread = QThread::create([work = std::move(work), outcome] {
        try {
            outcome->value = work();
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    // The thread object lives on the calling thread: its finished signal is handled there.
    QObject::connect(thread, &QThread::finished, thread, [thread, outcome, promise] {
        thread->deleteLater();
        if (outcome->error)
            promise.reject(outcome->error);
        else
            promise.resolve(std::move(*outcome->value));
    });
    trackBackgroundThread(thread);
    thread->start();
    return promise.future();
}
