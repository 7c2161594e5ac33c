#include "test_main.h"

#include "process_probes.h"
#include "utils/process_reaper.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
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

// The app is the subreaper of what it starts. What comes to it and nobody names as theirs (a
// launcher's detached program) runs on and is collected when it ends; the app's own children keep
// their exit codes for the code that started them, and another thread's for that thread, however
// long it takes.
class TestProcessReaper : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void detachedProgramsRunOnAndAreCollected();
    void ownChildrenKeepTheirExitCodes();
    void anotherThreadsChildIsLeftToIt_data();
    void anotherThreadsChildIsLeftToIt();
    void aTreeEndsWholeAndNothingElse();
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

void TestProcessReaper::anotherThreadsChildIsLeftToIt_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<bool>("busy");
    QTest::newRow("a moment") << 300 << false;
    QTest::newRow("long, on a busy machine") << 1500 << true;
}

// A library may start a helper program from a thread of its own and collect it later.
void TestProcessReaper::anotherThreadsChildIsLeftToIt()
{
    QFETCH(int, waitMs);
    QFETCH(bool, busy);
    std::optional<testsupport::BusyProcessors> load;
    if (busy)
        load.emplace();
    std::atomic<bool> done = false;
    pid_t collected = 0;
    int status = 0;
    std::thread worker([&] {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs)); // on through the signal
        collected = ::waitpid(child, &status, 0) == child ? child : -1;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the event loop runs meanwhile, and with it the reaper
    worker.join();
    QVERIFY(collected > 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
}

// A tree of ours ends whole, also a part that left the session and one that keeps starting
// children, while the machine is busy and a link opener's program comes to us at the same moment:
// that program runs on.
void TestProcessReaper::aTreeEndsWholeAndNothingElse()
{
    testsupport::BusyProcessors load;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess root;
    root.setWorkingDirectory(dir.path());
    root.setChildProcessModifier([] { ::setsid(); });
    root.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("sleep 100 & echo $! > a.pid; setsid sleep 100 & echo $! > b.pid; "
                                              "sh -c 'while :; do sleep 100 & sleep 0.01; done' & echo $! > c.pid; "
                                              "echo > ready; wait")});
    QVERIFY(root.waitForStarted(10000));
    const pid_t rootPid = pid_t(root.processId());
    ProcessReaper::own(rootPid);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("ready"))), 10000);
    const auto pidIn = [&](const char *name) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    };

    const pid_t opened = testsupport::openAsALinkOpenerDoes("sleep", "30");
    QVERIFY(opened > 0);
    ProcessReaper::endTree(rootPid);
    QVERIFY(root.waitForFinished(10000));
    QCOMPARE(root.exitStatus(), QProcess::CrashExit);
    for (const char *name : {"a.pid", "b.pid", "c.pid"}) {
        QVERIFY2(pidIn(name) > 0, name);
        QTRY_VERIFY2_WITH_TIMEOUT(!testsupport::processRuns(pidIn(name)), name, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::sessionRuns(rootPid), 10000);

    // The children that ended hand theirs to us at once: by now the opener's program would have
    // been taken for one of them.
    QTRY_COMPARE_WITH_TIMEOUT(_parentAndState(opened).first, qint64(::getpid()), 10000);
    QCOMPARE(_runOwn(QStringLiteral("exit 0")), 0);
    QCoreApplication::processEvents();
    QVERIFY(testsupport::processRuns(opened));
    ::kill(opened, SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(_parentAndState(opened).first, qint64(0), 10000);
}

SOLVANE_TEST_MAIN(TestProcessReaper)
#include "tst_process_reaper.moc"
