#include "test_main.h"

#include "await_future.h"
#include "utils/background_work.h"

#include <QSemaphore>

#include <atomic>

using testsupport::awaitFuture;

class TestBackgroundWork : public QObject {
    Q_OBJECT
private slots:
    void resultComesBackOnTheCallingThread();
    void exitWaitsForRunningWork();
};

void TestBackgroundWork::resultComesBackOnTheCallingThread()
{
    QThread *caller = QThread::currentThread();
    QThread *worker = nullptr;
    const int value = awaitFuture(inBackground<int>([&worker] {
        worker = QThread::currentThread();
        return 42;
    }));
    QCOMPARE(value, 42);
    QVERIFY(worker && worker != caller);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             awaitFuture(inBackground<int>([]() -> int { throw std::runtime_error("no"); })));
}

void TestBackgroundWork::exitWaitsForRunningWork()
{
    // One worker still running when the wait starts, one finished whose handler never ran: both
    // end with the wait, and the event loop afterwards reaches neither.
    QSemaphore started, gate;
    std::atomic<bool> done = false;
    const Future<int> finished = inBackground<int>([] { return 1; });
    const Future<int> running = inBackground<int>([&] {
        started.release();
        gate.acquire();
        // Work that takes a while after the gate opens.
        QByteArray bytes(8 * 1024 * 1024, 'x');
        for (int round = 0; round < 4; ++round)
            for (char &c : bytes)
                c = char(c + 1);
        done = bytes.front() == char('x' + 4);
        return 2;
    });
    started.acquire();
    gate.release();
    waitForBackgroundWork();
    QVERIFY(done);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!running.isSettled());
    QVERIFY(!finished.isSettled());
    // Work started afterwards runs as before.
    QCOMPARE(awaitFuture(inBackground<int>([] { return 3; })), 3);
}

SOLVANE_TEST_MAIN(TestBackgroundWork)
#include "tst_background_work.moc"
