/*
 * Checks what callers get when the login shell never reports its search path. A script set as
 * SHELL hangs on the probe, so the shared lookup must give up after about five seconds, hand the
 * same fallback to both waiting callers and end the hanging shell. A command run afterwards must
 * see that fallback without a new wait.
 */
#include "test_main.h"

#include "await_future.h"
#include "services/shell_tool.h"
#include "services/shell_tool_p.h"
#include "services/tool_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>

// The search-path probe runs once per process, so this case has a process of its own: a login
// shell whose probe never answers.
class TestShellToolPathProbe : public QObject {
    Q_OBJECT
private slots:
    void hangingProbeFallsBackAfterFiveSeconds();
};

void TestShellToolPathProbe::hangingProbeFallsBackAfterFiveSeconds()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString shell = tmp.path() + QStringLiteral("/slow-shell");
    const QString pidFile = tmp.path() + QStringLiteral("/probe.pid");
    {
        QFile f(shell);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The command text arrives as the fourth argument. For the probe's text the script records
        // its process id and sleeps far past the five seconds; other commands go on to /bin/sh, so
        // run_command still works later.
        f.write("#!/bin/sh\n"
                "if [ \"$4\" = 'echo $PATH' ]; then echo $$ > \"$PROBE_PID\"; sleep 30; exit 0; fi\n"
                "exec /bin/sh -c \"$4\"\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    qputenv("SHELL", shell.toUtf8());
    qputenv("PROBE_PID", pidFile.toUtf8());

    QTest::ignoreMessage(QtDebugMsg,
                         "[FileToolService] Failed to resolve full PATH: TimeoutException after 0:00:05.000000");
    QElapsedTimer clock;
    clock.start();
    const Future<QString> first = ShellToolTestSeam::resolveFullPath();
    const Future<QString> second = ShellToolTestSeam::resolveFullPath(); // shares the running probe
    QVERIFY(!first.isSettled());
    const QString path = testsupport::awaitFuture(first);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 4900 && elapsed < 7000, qPrintable(QString::number(elapsed)));
    QCOMPARE(path, ShellToolTestSeam::fallbackFullPath());
    QCOMPARE(testsupport::awaitFuture(second), path);

    // The probe's shell is not left running.
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const pid_t probe = pid_t(pid.readAll().trimmed().toLongLong());
    QVERIFY(probe > 0);
    // Signal 0 only asks whether the process exists, and an unreaped one still counts, so this
    // passes once the shell has ended and been reaped.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(probe, 0) != 0, 2000);

    // Commands get the fallback, without a second probe.
    ToolService tools(tmp.path());
    QElapsedTimer again;
    again.start();
    const Json r = json::parse(testsupport::awaitFuture(
        tools.executeTool(QStringLiteral("run_command"), json::parse(QStringLiteral(R"({"command":"printenv PATH"})")))));
    // A second probe would hang for another five seconds and break this limit.
    QVERIFY(again.elapsed() < 3000);
    QCOMPARE(r["stdout"], Json(json::utf8(path + QLatin1Char('\n'))));
    testsupport::flushDeferredDeletes();
}

SOLVANE_TEST_MAIN(TestShellToolPathProbe)
#include "tst_shell_tool_path_probe.moc"
