#include "test_main.h"

#include "services/process_reaper.h"

#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The parent and the state letter of a process, from /proc; 0 and "" when it is gone.
std::pair<qint64, QByteArray> _parentAndState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {0, {}};
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? std::pair{fields[1].toLongLong(), fields[0]} : std::pair{qint64(0), QByteArray()};
}

// A process we started ourselves and collect with the toolkit, named to the reaper as the app
// does with its servers.
int _runOwn(const QString &script, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    ProcessReaper::own(pid_t(process.processId()));
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return process.exitCode();
}

} // namespace

// The app is the subreaper of what it starts. What comes to it without a keeper having been lost
// (a launcher's detached program) runs on and is collected when it ends; the app's own children
// keep their exit codes for the code that started them.
class TestProcessReaper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void detachedProgramsRunOnAndAreCollected();
    void ownChildrenKeepTheirExitCodes();
    void anotherThreadsChildIsLeftToIt();
};

void TestProcessReaper::initTestCase()
{
    ProcessReaper::install();
    QVERIFY(ProcessReaper::installed());
}

void TestProcessReaper::detachedProgramsRunOnAndAreCollected()
{
    QByteArray output;
    QCOMPARE(_runOwn(QStringLiteral("sleep 1 >/dev/null 2>&1 & echo $!"), &output), 0);
    const qint64 detached = output.toLongLong();
    QVERIFY(detached > 0);
    QTRY_COMPARE(_parentAndState(detached).first, qint64(::getpid()));
    // Another child's end wakes the reaper, which looks at all it has while the program runs.
    QCOMPARE(_runOwn(QStringLiteral("exit 0")), 0);
    QCoreApplication::processEvents();
    QVERIFY(_parentAndState(detached).second != "Z");
    // Collected, not left a zombie.
    QTRY_COMPARE_WITH_TIMEOUT(_parentAndState(detached).first, qint64(0), 10000);
}

void TestProcessReaper::ownChildrenKeepTheirExitCodes()
{
    // Detached programs ending around them while they end.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(_runOwn(QStringLiteral("(sleep 0.0%1 &) ; exit %2").arg(i % 10).arg(i + 1)), i + 1);
}

// A library may start a helper program from a thread of its own and collect it a little later.
void TestProcessReaper::anotherThreadsChildIsLeftToIt()
{
    std::atomic<bool> done = false;
    pid_t collected = 0;
    int status = 0;
    std::thread worker([&] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // on through the signal
        collected = ::waitpid(child, &status, 0) == child ? child : -1;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the event loop runs meanwhile, and with it the reaper
    worker.join();
    QVERIFY(collected > 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
}

SOLVANE_TEST_MAIN(TestProcessReaper)
#include "tst_process_reaper.moc"
