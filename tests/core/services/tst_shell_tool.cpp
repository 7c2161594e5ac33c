#include "test_main.h"

#include "await_future.h"
#include "process_probes.h"
#include "utils/process_reaper.h"
#include "services/shell_process.h"
#include "services/shell_tool.h"
#include "services/shell_tool_p.h"
#include "services/tool_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

class TestShellTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void blockedPatterns_data();
    void blockedPatterns();
    void blockedResult();
    void commandsAreNotHandedTheAppsSecrets();
    void commandsDoNotReachTheSessionBus();
    void echoResultForm();
    void exitCodes_data();
    void exitCodes();
    void standardErrorOnly();
    void outputCaps_data();
    void outputCaps();
    void aBadByteDoesNotEndTheCommand();
    void outputDecoding_data();
    void outputDecoding();
    void standardInputIsClosed();
    void timeLimitKillsTheGroup();
    void timeLimitReachesTermIgnorers();
    void zeroLimitPassesAtOnce();
    void workingDirectories();
    void missingWorkspace();
    void searchPathIsProbedOnce();
    void fallbackSearchPath();
    void shellThatDoesNotStart();
    void backgroundChildrenEndWithTheCommand();
    void resultWaitsForTheOutputStreams();
    void timeLimitEndsEscapedChildren();
    void nothingOutlivesTheKeeper_data();
    void nothingOutlivesTheKeeper();
    void leftoversEndOnABusyMachineAndNothingElse_data();
    void leftoversEndOnABusyMachineAndNothingElse();
    void noJobControlNoise();
    void noiseFilter_data();
    void noiseFilter();
    void aRunStillGoingWhenTheAppEndsGoesWithIt();

private:
    Json run(const QString &arguments);
    QTemporaryDir _tmp;
    QString _ws;
};

// The process group id a command wrote to a file of the workspace (its shell's pid), 0 if none.
static qint64 _pidFrom(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

void TestShellTool::initTestCase()
{
    // As the app does: what a command leaves when its keeper is gone comes to us.
    ProcessReaper::install();
    QVERIFY(ProcessReaper::installed());
    QVERIFY(_tmp.isValid());
    _ws = _tmp.path() + QStringLiteral("/ws");
    QDir().mkpath(_ws + QStringLiteral("/sub"));
    QDir().mkpath(_tmp.path() + QStringLiteral("/elsewhere"));
    QVERIFY(QFile::link(_tmp.path() + QStringLiteral("/elsewhere"), _ws + QStringLiteral("/out")));
}

void TestShellTool::cleanup() { testsupport::flushDeferredDeletes(); }

Json TestShellTool::run(const QString &arguments)
{
    ToolService tools(_ws);
    return json::parse(
        testsupport::awaitFuture(tools.executeTool(QStringLiteral("run_command"), json::parse(arguments))));
}

void TestShellTool::blockedPatterns_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("pattern"); // 1-based, 0 for none
    QTest::newRow("rm -rf /") << "rm -rf /" << 1;
    QTest::newRow("RM -R /tmp/x") << "RM -R /tmp/x" << 1;
    QTest::newRow("rm -rf build") << "rm -rf build" << 0;
    QTest::newRow("rm with nbsp") << QStringLiteral("rm -rf\u00a0/") << 1;
    QTest::newRow("rm carriage return") << "rm -rf x\ry /z" << 0; // "." stops at \r too
    QTest::newRow("rm line feed is space") << "rm -r\n /x" << 1;
    QTest::newRow("firmware") << "rm -rf ./x" << 0;
    QTest::newRow("mkfs.ext4") << "mkfs.ext4 x" << 2;
    QTest::newRow("mkfsx") << "mkfsx" << 0;
    QTest::newRow("kelvin mkfs") << QStringLiteral("m\u212afs") << 0;
    QTest::newRow("dd") << "DD  if=/dev/zero of=x" << 3;
    QTest::newRow("dd without if") << "dd of=x" << 0;
    QTest::newRow("dev sd") << "cat x >/dev/sda" << 4;
    QTest::newRow("format") << "format C:" << 5;
    QTest::newRow("format word") << "format x" << 0;
    QTest::newRow("fork bomb") << ":(){ :|:& };:" << 6;
    QTest::newRow("echo shutdown") << "echo shutdown" << 7;
    QTest::newRow("reboot") << "sudo Reboot now" << 8;
    QTest::newRow("init 0") << "init 0" << 9;
    QTest::newRow("init 01") << "init 01" << 0;
    QTest::newRow("halt") << "halt" << 10;
    QTest::newRow("halting") << "git log --grep=halting" << 0;
    QTest::newRow("long s shutdown") << QStringLiteral("\u017fhutdown") << 0;
    // The usual ways a word is written around the list.
    QTest::newRow("quoted name") << R"("rm" -rf /)" << 1;
    QTest::newRow("split by quotes") << "r''m -rf /" << 1;
    QTest::newRow("backslash inside") << R"(r\m -rf /)" << 1;
    QTest::newRow("quoted root") << R"(rm -rf "/")" << 1;
    QTest::newRow("escaped root") << R"(rm -rf \/)" << 1;
    QTest::newRow("flags together") << "rm -fr /" << 1;
    QTest::newRow("long flag") << "rm --force --recursive /home" << 1;
    QTest::newRow("IFS as spaces") << "rm${IFS}-rf${IFS}/" << 1;
    QTest::newRow("substitution") << "$(echo rm) -rf /" << 1;
    QTest::newRow("backquotes") << "`which rm` -rf /" << 1;
    QTest::newRow("bash -c") << R"(bash -c 'shut""down -h now')" << 7;
    QTest::newRow("absolute program") << "/sbin/reboot" << 8;
    QTest::newRow("command prefix") << "command halt" << 10;
    QTest::newRow("env prefix") << "env -i X=1 mkfs -t ext4 /dev/x" << 2;
    QTest::newRow("quoted dd") << R"("dd" "if=/dev/zero" of=x)" << 3;
    QTest::newRow("flags together, relative") << "rm -fr build" << 0;
    QTest::newRow("quoted word in a message") << R"(git commit -m "don't remove")" << 0;
}

void TestShellTool::blockedPatterns()
{
    QFETCH(QString, command);
    QFETCH(int, pattern);
    const auto blocked = ShellToolTestSeam::checkCommandSafety(command);
    if (pattern == 0) {
        QVERIFY2(!blocked, qPrintable(blocked.value_or(QString())));
        return;
    }
    QCOMPARE(blocked.value_or(QString()), QStringLiteral("Blocked: command matches dangerous pattern \"") +
                                              ShellToolTestSeam::dangerousPatternSources()[pattern - 1] +
                                              QLatin1Char('"'));
}

void TestShellTool::blockedResult()
{
    const QString expected = QStringLiteral("{\"success\":false,\"error\":\"Blocked: command matches dangerous pattern "
                                            "\\\"\\\\brm\\\\s+.*-r.*\\\\s+/\\\\s*\\\"\",\"command\":\"rm -rf /\"}");
    ToolService tools(_ws);
    const QString text = testsupport::awaitFuture(
        tools.executeTool(QStringLiteral("run_command"), json::parse(QStringLiteral(R"({"command":"rm -rf /"})"))));
    QCOMPARE(text, expected);
}

// The command runs as the user, but what the app's process was given for itself stays there:
// secret-named variables, and the session bus where the desktop's secret store answers.
void TestShellTool::commandsAreNotHandedTheAppsSecrets()
{
    qputenv("OPENAI_API_KEY", "sk-test-secret-1");
    qputenv("GITHUB_TOKEN", "ghp-test-secret-2");
    qputenv("DB_PASSWORD", "test-secret-3");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    qputenv("SOLVANE_TEST_PLAIN", "kept");
    const Json r = run(R"({"command":"echo; env"})");
    qunsetenv("OPENAI_API_KEY");
    qunsetenv("GITHUB_TOKEN");
    qunsetenv("DB_PASSWORD");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("SOLVANE_TEST_PLAIN");
    QCOMPARE(r["success"], Json(true));
    const QString out = QString::fromStdString(r["stdout"].get<std::string>());
    QVERIFY2(!out.contains(QStringLiteral("test-secret")), qPrintable(out));
    QVERIFY(out.contains(QStringLiteral("\nDBUS_SESSION_BUS_ADDRESS=disabled:\n")));
    QVERIFY(out.contains(QStringLiteral("\nSOLVANE_TEST_PLAIN=kept\n")));
    QVERIFY(out.contains(QStringLiteral("\nHOME=")));
}

// The desktop's secret store answers anyone on the session bus. A private bus stands in for
// it, at XDG_RUNTIME_DIR/bus where clients look when no address is given: the ordinary clients
// a command would use reach nothing.
void TestShellTool::commandsDoNotReachTheSessionBus()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
        QSKIP("no dbus-daemon here");
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString address = QStringLiteral("unix:path=") + runtime.path() + QStringLiteral("/bus");
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address"), QStringLiteral("--address=") + address});
    QVERIFY(bus.waitForStarted());
    QVERIFY(bus.waitForReadyRead(10000));
    const QStringList listNames{QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus.ListNames")};
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QProcess direct; // the bus answers this process
    direct.start(QStringLiteral("dbus-send"), listNames);
    QVERIFY(direct.waitForFinished(10000));
    const int directExit = direct.exitCode();
    const Json viaSend = run(R"({"command":"dbus-send --session --print-reply --dest=org.freedesktop.DBus )"
                             R"(/org/freedesktop/DBus org.freedesktop.DBus.ListNames"})");
    const Json viaGdbus = run(R"({"command":"gdbus call --session --dest org.freedesktop.DBus --object-path )"
                              R"(/org/freedesktop/DBus --method org.freedesktop.DBus.ListNames"})");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (runtimeBefore.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    bus.kill();
    bus.waitForFinished();
    QCOMPARE(directExit, 0);
    QVERIFY2(viaSend["exit_code"].get<int>() != 0, viaSend.dump().c_str());
    if (!QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        QVERIFY2(viaGdbus["exit_code"].get<int>() != 0, viaGdbus.dump().c_str());
}

void TestShellTool::echoResultForm()
{
    const Json r = run(R"({"command":"echo hello; pwd"})");
    QStringList keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys.mid(0, 6), QStringList({"success", "command", "exit_code", "working_directory", "platform", "stdout"}));
    QCOMPARE(r["success"], Json(true));
    QCOMPARE(r["exit_code"], Json(0));
    QCOMPARE(r["working_directory"], Json("."));
    QCOMPARE(r["platform"], Json("macos"));
    QCOMPARE(r["stdout"], Json(json::utf8(QStringLiteral("hello\n") + QDir(_ws).canonicalPath() + QLatin1Char('\n'))));
    QVERIFY(!r.contains("stdout_truncated"));
    QVERIFY(!r.contains("timed_out"));
}

void TestShellTool::exitCodes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("exit 3") << "exit 3" << 3;
    QTest::newRow("false") << "false" << 1;
    QTest::newRow("killed by a signal") << "kill -9 $$" << -9;
}

void TestShellTool::exitCodes()
{
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    Json args = Json::object();
    args["command"] = json::utf8(command);
    const Json r = run(json::toCompact(args));
    QCOMPARE(r["success"], Json(false));
    QCOMPARE(r["exit_code"], Json(exitCode));
    QVERIFY(!r.contains("error"));
}

void TestShellTool::standardErrorOnly()
{
    const Json r = run(R"({"command":"echo oops >&2"})");
    QVERIFY(!r.contains("stdout"));
    QCOMPARE(r["stderr"], Json("oops\n"));
}

void TestShellTool::outputCaps_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("kept");
    QTest::addColumn<qint64>("total"); // 0: no truncation mark
    QTest::newRow("150000 at once") << "head -c 150000 /dev/zero | tr '\\0' a" << 102400 << qint64(150000);
    QTest::newRow("exactly the cap") << "head -c 102400 /dev/zero | tr '\\0' a" << 102400 << qint64(0);
    QTest::newRow("cap then more") << "head -c 102400 /dev/zero | tr '\\0' a; sleep 0.3; echo b" << 102400
                                   << qint64(102402);
    // Past the cap the noise filter no longer runs: what follows is only counted.
    QTest::newRow("standard error past the cap")
        << "head -c 102400 /dev/zero | tr '\\0' e >&2; sleep 0.3; for i in 1 2 3; do echo '[1] 42' >&2; done" << 0
        << qint64(102421);
    QTest::newRow("characters not bytes")
        << "awk 'BEGIN { for (i = 0; i < 110000; i++) printf \"\\303\\251\" }'" << 102400 << qint64(110000);
}

void TestShellTool::outputCaps()
{
    QFETCH(QString, command);
    QFETCH(int, kept);
    QFETCH(qint64, total);
    Json args = Json::object();
    args["command"] = json::utf8(command);
    const Json r = run(json::toCompact(args));
    QCOMPARE(r["exit_code"], Json(0));
    if (kept == 0) { // the same for standard error
        QCOMPARE(json::text(r["stderr"].get<std::string>()).size(), 102400);
        QCOMPARE(r["stderr_truncated"], Json(true));
        QCOMPARE(r["stderr_total_bytes"], Json(total));
        return;
    }
    QCOMPARE(json::text(r["stdout"].get<std::string>()).size(), kept);
    if (total == 0) {
        QVERIFY(!r.contains("stdout_truncated"));
        QVERIFY(!r.contains("stdout_total_bytes"));
    } else {
        QCOMPARE(r["stdout_truncated"], Json(true));
        QCOMPARE(r["stdout_total_bytes"], Json(total));
    }
}

void TestShellTool::aBadByteDoesNotEndTheCommand()
{
    // The command runs to its end; the model reads everything around the byte.
    const Json r = run(R"({"command":"printf 'x\\377'; sleep 0.3; echo still; printf '\\376' >&2"})");
    QCOMPARE(r["success"], Json(true));
    QCOMPARE(r["exit_code"], Json(0));
    QCOMPARE(json::text(r["stdout"].get<std::string>()), QStringLiteral("x\ufffdstill\n"));
    QCOMPARE(json::text(r["stderr"].get<std::string>()), QStringLiteral("\ufffd"));
    QVERIFY(r.contains("stdout_note") && r.contains("stderr_note"));
}

void TestShellTool::outputDecoding_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<bool>("replaced"); // the result says bytes were replaced
    QTest::newRow("character split between writes")
        << "printf '\\344'; sleep 0.2; printf '\\275\\240\\n'" << QStringLiteral("\u4f60\n") << false;
    QTest::newRow("byte order mark kept") << "printf '\\357\\273\\277a'" << QStringLiteral("\ufeffa") << false;
    QTest::newRow("four-byte character") << "printf '\\360\\237\\230\\200'" << QStringLiteral("\U0001F600") << false;
    QTest::newRow("a real replacement character is no replacement")
        << "printf 'a\\357\\277\\275b'" << QStringLiteral("a\ufffdb") << false;
    QTest::newRow("one bad byte among text")
        << "printf 'before \\377 after\\n'" << QStringLiteral("before \ufffd after\n") << true;
    QTest::newRow("encoded surrogate") << "printf '\\355\\240\\200'" << QStringLiteral("\ufffd\ufffd\ufffd") << true;
    QTest::newRow("overlong") << "printf '\\300\\257'" << QStringLiteral("\ufffd\ufffd") << true;
    QTest::newRow("unfinished at the end") << "printf 'ok\\344\\275'" << QStringLiteral("ok\ufffd\ufffd") << true;
}

void TestShellTool::outputDecoding()
{
    QFETCH(QString, command);
    QFETCH(QString, stdoutText);
    QFETCH(bool, replaced);
    Json args = Json::object();
    args["command"] = json::utf8(command);
    const Json r = run(json::toCompact(args));
    QCOMPARE(r["success"], Json(true));
    QCOMPARE(json::text(r["stdout"].get<std::string>()), stdoutText);
    QCOMPARE(r.contains("stdout_note"), replaced);
    if (replaced)
        QCOMPARE(r["stdout_note"], Json("Bytes that were not valid UTF-8 were replaced with U+FFFD."));
    QVERIFY(!r.contains("stderr_note"));
}

void TestShellTool::standardInputIsClosed()
{
    QElapsedTimer clock;
    clock.start();
    const Json r = run(R"({"command":"cat; read x; echo \"got:$x\"","timeout":20})");
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(r["stdout"], Json("got:\n"));
}

void TestShellTool::timeLimitKillsTheGroup()
{
    QElapsedTimer clock;
    clock.start();
    const Json r = run(R"({"command":"echo $$ > pid.txt; sleep 100 & sleep 100","timeout":1.9})");
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 2900 && elapsed < 4500, qPrintable(QString::number(elapsed)));
    QCOMPARE(r["success"], Json(false));
    QCOMPARE(r["exit_code"], Json(-1));
    QCOMPARE(r["timed_out"], Json(true));
    QCOMPARE(r["error"], Json("Command timed out after 1s and was killed"));
    // The shell's job lines and failing terminal calls at the kill are no output of the command.
    QVERIFY2(!r.contains("stderr"), r.dump().c_str());
    const qint64 pgid = _pidFrom(_ws + QStringLiteral("/pid.txt"));
    QVERIFY(pgid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::groupRuns(pgid), 2000);
}

void TestShellTool::timeLimitReachesTermIgnorers()
{
    const Json r = run(
        R"({"command":"trap '' TERM; echo $$ > pid2.txt; echo started; while true; do sleep 0.2; done","timeout":1})");
    QCOMPARE(r["timed_out"], Json(true));
    QVERIFY(json::text(r["stdout"].get<std::string>()).contains(QStringLiteral("started")));
    const qint64 pgid = _pidFrom(_ws + QStringLiteral("/pid2.txt"));
    QVERIFY(pgid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::groupRuns(pgid), 2000);
}

void TestShellTool::zeroLimitPassesAtOnce()
{
    QElapsedTimer clock;
    clock.start();
    const Json r = run(R"({"command":"sleep 30","timeout":0})");
    QVERIFY(clock.elapsed() < 3500);
    QCOMPARE(r["timed_out"], Json(true));
    QCOMPARE(r["error"], Json("Command timed out after 0s and was killed"));
}

void TestShellTool::workingDirectories()
{
    Json r = run(R"({"command":"pwd","working_directory":"sub"})");
    QCOMPARE(r["working_directory"], Json("sub"));
    QCOMPARE(r["stdout"], Json(json::utf8(QDir(_ws + QStringLiteral("/sub")).canonicalPath() + QLatin1Char('\n'))));
    r = run(R"({"command":"pwd","working_directory":""})");
    QCOMPARE(r["working_directory"], Json(""));
    QCOMPARE(r["exit_code"], Json(0));
    const QString denied = QStringLiteral(
        R"({"success":false,"error":"Exception: Access denied: path traversal detected","command":"pwd","platform":"macos"})");
    QCOMPARE(json::toCompact(run(R"({"command":"pwd","working_directory":"../elsewhere"})")), denied);
    QCOMPARE(json::toCompact(run(R"({"command":"pwd","working_directory":"out"})")), denied);
    QCOMPARE(json::toCompact(run(R"({"command":"pwd","working_directory":"nope"})")),
             QStringLiteral(R"({"success":false,"error":"Working directory does not exist: nope"})"));
}

void TestShellTool::missingWorkspace()
{
    const QString gone = _tmp.path() + QStringLiteral("/gone");
    ToolService tools(gone);
    const QString text = testsupport::awaitFuture(
        tools.executeTool(QStringLiteral("run_command"), json::parse(QStringLiteral(R"({"command":"pwd"})"))));
    QCOMPARE(text, QStringLiteral(R"({"success":false,"error":"Working directory does not exist: )") + gone +
                       QStringLiteral("\"}"));
}

void TestShellTool::searchPathIsProbedOnce()
{
    const QString first = testsupport::awaitFuture(ShellToolTestSeam::resolveFullPath());
    QVERIFY(!first.isEmpty());
    const Future<QString> second = ShellToolTestSeam::resolveFullPath();
    QVERIFY(second.isSettled()); // from the cache, no second probe
    QCOMPARE(second.value(), first);
    const auto env = testsupport::awaitFuture(ShellToolTestSeam::buildEnvironment());
    QCOMPARE(env.keys(), QStringList({"PATH"}));
    QCOMPARE(env.value(QStringLiteral("PATH")), first);
}

void TestShellTool::fallbackSearchPath()
{
    const QByteArray path = qgetenv("PATH");
    const QByteArray home = qgetenv("HOME");
    qputenv("PATH", "/usr/local/bin");
    qputenv("HOME", "/h");
    QCOMPARE(ShellToolTestSeam::fallbackFullPath(),
             QStringLiteral("/usr/local/bin:/usr/local/sbin:/opt/homebrew/bin:/opt/homebrew/sbin:/h/.nvm/current/bin:"
                            "/h/.volta/bin:/h/.pub-cache/bin:/h/.cargo/bin:/h/go/bin"));
    // The program's PATH is one entry: its own parts are not compared.
    qputenv("PATH", "/a:/usr/local/bin");
    qunsetenv("HOME");
    QCOMPARE(ShellToolTestSeam::fallbackFullPath(),
             QStringLiteral("/a:/usr/local/bin:/usr/local/bin:/usr/local/sbin:/opt/homebrew/bin:/opt/homebrew/sbin:"
                            "/.nvm/current/bin:/.volta/bin:/.pub-cache/bin:/.cargo/bin:/go/bin"));
    qputenv("PATH", path);
    qputenv("HOME", home);
}

void TestShellTool::shellThatDoesNotStart()
{
    const QByteArray shell = qgetenv("SHELL");
    qputenv("SHELL", (_tmp.path() + QStringLiteral("/no-such-shell")).toUtf8());
    const Json r = run(R"({"command":"echo hi"})");
    qputenv("SHELL", shell);
    QCOMPARE(r["success"], Json(false));
    QCOMPARE(r["command"], Json("echo hi"));
    QCOMPARE(r["platform"], Json("macos"));
    QVERIFY(json::text(r["error"].get<std::string>()).startsWith(QStringLiteral("ProcessException: ")));
}

// Children that leave the command's process group or run in the background end with it.
void TestShellTool::backgroundChildrenEndWithTheCommand()
{
    QElapsedTimer clock;
    clock.start();
    const Json r = run(R"({"command":"setsid sleep 100 >/dev/null 2>&1 & echo $! > a.pid; )"
                       R"(nohup sleep 100 >/dev/null 2>&1 & echo $! > b.pid; )"
                       R"((sleep 100 >/dev/null 2>&1 & echo $! > c.pid); echo done","timeout":30})");
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(r["success"], Json(true));
    QCOMPARE(r["stdout"], Json("done\n"));
    for (const char *file : {"a.pid", "b.pid", "c.pid"}) {
        const qint64 pid = _pidFrom(_ws + QLatin1Char('/') + QLatin1String(file));
        QVERIFY2(pid > 0, file);
        QVERIFY2(!testsupport::processRuns(pid), file);
    }
}

// Output of a background child comes in full: the result waits for the end of both streams.
void TestShellTool::resultWaitsForTheOutputStreams()
{
    const Json r = run(R"({"command":"(sleep 0.5; echo late; echo late >&2) & echo early","timeout":30})");
    QCOMPARE(r["exit_code"], Json(0));
    QCOMPARE(r["stdout"], Json("early\nlate\n"));
    // (An interactive shell reports the background job as "[1] <pid>" before.)
    QVERIFY(json::text(r["stderr"].get<std::string>()).endsWith(QStringLiteral("late\n")));
}

void TestShellTool::timeLimitEndsEscapedChildren()
{
    const Json r =
        run(R"({"command":"setsid sleep 100 >/dev/null 2>&1 & echo $! > e.pid; )"
            R"(setsid bash -c 'trap \"\" TERM; echo $$ > f.pid; while :; do sleep 0.2; done' & sleep 100","timeout":1})");
    QCOMPARE(r["timed_out"], Json(true));
    QCOMPARE(r["exit_code"], Json(-1));
    for (const char *file : {"e.pid", "f.pid"}) {
        const qint64 pid = _pidFrom(_ws + QLatin1Char('/') + QLatin1String(file));
        QVERIFY2(pid > 0, file);
        QVERIFY2(!testsupport::processRuns(pid), file);
    }
}

// The command turns on the keeper above it ($PPID): a child in a session of its own, the shell
// itself and the keeper are all gone once the run is over.
void TestShellTool::nothingOutlivesTheKeeper_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::newRow("keeper killed")
        << R"({"command":"echo $$ > s.pid; echo $PPID > k.pid; )"
           R"(setsid sleep 100 >/dev/null 2>&1 & echo $! > e.pid; kill -9 $PPID; sleep 100","timeout":20})";
    QTest::newRow("keeper stopped")
        << R"({"command":"echo $$ > s.pid; echo $PPID > k.pid; )"
           R"(setsid sleep 100 >/dev/null 2>&1 & echo $! > e.pid; kill -STOP $PPID; sleep 100","timeout":1})";
    QTest::newRow("keeper stopped again and again")
        << R"({"command":"echo $$ > s.pid; echo $PPID > k.pid; setsid sleep 100 >/dev/null 2>&1 & echo $! > e.pid; )"
           R"(k=$PPID; setsid bash -c \"trap '' TERM; while :; do kill -STOP $k; sleep 0.001; done\" >/dev/null 2>&1 & )"
           R"(sleep 100","timeout":1})";
}

void TestShellTool::nothingOutlivesTheKeeper()
{
    QFETCH(QString, arguments);
    const auto pid = [this](const char *file) { return _pidFrom(_ws + QLatin1Char('/') + QLatin1String(file)); };
    for (const char *file : {"s.pid", "k.pid", "e.pid"})
        QFile::remove(_ws + QLatin1Char('/') + QLatin1String(file));
    QElapsedTimer clock;
    clock.start();
    run(arguments);
    QVERIFY2(clock.elapsed() < 15000, "the run did not end");
    for (const char *file : {"s.pid", "k.pid", "e.pid"}) {
        QVERIFY2(pid(file) > 0, file);
        QTRY_VERIFY2_WITH_TIMEOUT(!testsupport::processRuns(pid(file)), file, 10000);
    }
}

// What a run leaves when its keeper is lost ends also while every processor is busy: its own
// children, one in a session of its own, one that came to the keeper. A program a link opener
// starts just then comes to us as well, and runs on.
void TestShellTool::leftoversEndOnABusyMachineAndNothingElse_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("files");
    // Its own children, one in a session of its own, and one that came to the keeper.
    const QString leave =
        QStringLiteral("echo $$ > s.pid; echo $PPID > k.pid; sleep 100 >/dev/null 2>&1 & echo $! > c.pid; "
                       "setsid sleep 100 >/dev/null 2>&1 & echo $! > e.pid; "
                       "(sleep 100 >/dev/null 2>&1 & echo $! > o.pid); ");
    const QStringList files{"s.pid", "k.pid", "c.pid", "e.pid", "o.pid"};
    QTest::newRow("keeper killed")
        << QStringLiteral(R"({"command":"%1kill -9 $PPID; sleep 100","timeout":20})").arg(leave) << files;
    // The app ends the keeper itself: also what came to it from a session of its own.
    QTest::newRow("keeper stopped again and again")
        << QStringLiteral(
               R"({"command":"%1(setsid sleep 100 >/dev/null 2>&1 & echo $! > d.pid); k=$PPID; )"
               R"(setsid bash -c \"trap '' TERM; while :; do kill -STOP $k; sleep 0.001; done\" >/dev/null 2>&1 & echo $! > t.pid; )"
               R"(sleep 100","timeout":1})")
               .arg(leave)
        << files + QStringList{"d.pid", "t.pid"};
}

void TestShellTool::leftoversEndOnABusyMachineAndNothingElse()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, files);
    const auto pid = [this](const QString &file) { return _pidFrom(_ws + QLatin1Char('/') + file); };
    for (const QString &file : files)
        QFile::remove(_ws + QLatin1Char('/') + file);
    testsupport::BusyProcessors load;
    run(arguments);
    const pid_t opened = testsupport::openAsALinkOpenerDoes("sleep", "30");
    QVERIFY(opened > 0);
    for (const QString &file : files) {
        QVERIFY2(pid(file) > 0, qPrintable(file));
        QTRY_VERIFY2_WITH_TIMEOUT(!testsupport::processRuns(pid(file)), qPrintable(file), 10000);
    }
    // Another run wakes the reaper again after all that.
    QCOMPARE(run(R"({"command":"true"})")["exit_code"], Json(0));
    QVERIFY(testsupport::processRuns(opened));
    ::kill(opened, SIGKILL);
}

// An interactive shell without a terminal warns about job control; that is no output of the command.
void TestShellTool::noJobControlNoise()
{
    const QByteArray shell = qgetenv("SHELL");
    qputenv("SHELL", "/bin/bash");
    const Json r = run(R"({"command":"echo oops >&2; echo 'bash: no job control in this shell' >&2"})");
    qputenv("SHELL", shell);
    QCOMPARE(r["stderr"], Json("oops\nbash: no job control in this shell\n"));

    // Background jobs: the shell's "[1] <pid>" for each "&" is not the command's output.
    qputenv("SHELL", "/bin/bash");
    const Json jobs = run(R"({"command":"sleep 0.1 & sleep 0.1 & wait; echo done; echo '[7] not a job' >&2"})");
    qputenv("SHELL", shell);
    QCOMPARE(jobs["stdout"], Json("done\n"));
    QCOMPARE(jobs["stderr"], Json("[7] not a job\n"));
}

void TestShellTool::noiseFilter_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("kept");
    const QString group =
        QStringLiteral("bash: cannot set terminal process group (4711): Inappropriate ioctl for device\n");
    const QString jobs = QStringLiteral("bash: no job control in this shell\n");
    QTest::newRow("both, then output") << QStringList{group + jobs + "x\n"} << "x\n";
    QTest::newRow("split inside a warning")
        << QStringList{group.left(20), group.mid(20) + jobs.left(5), jobs.mid(5), "y"} << "y";
    QTest::newRow("only the warnings") << QStringList{group, jobs} << "";
    QTest::newRow("a warning after output stays") << QStringList{"out\n" + jobs} << "out\n" + jobs;
    QTest::newRow("other shell name") << QStringList{"zsh: no job control in this shell.\nz"} << "z";
    QTest::newRow("unfinished prefix at the end") << QStringList{"bash: no job"} << "bash: no job";
    QTest::newRow("plain text at once") << QStringList{"plain"} << "plain";
    QTest::newRow("job numbers anywhere") << QStringList{"a\n[1] 16663\nb\n[2] 1", "6664\n[10] 7\n"} << "a\nb\n";
    QTest::newRow("job-like text inside a line stays") << QStringList{"x [1] 2\n[1] 2 x\n"} << "x [1] 2\n[1] 2 x\n";
    QTest::newRow("terminal calls at a time-out")
        << QStringList{"out\nbash: tcsetattr: Inappropriate ioctl for device\n"} << "out\n";
    QTest::newRow("terminal calls as bash reports them at a kill")
        << QStringList{"out\nbash: [31561: 2 (255)] tcsetattr: Inappropriate ioctl for device\n"} << "out\n";
    QTest::newRow("a job number as the last unfinished line") << QStringList{"a\n[3] 99"} << "a\n";
    // A line that starts like a complaint but never ends is the command's: it is not held.
    const QString endless = group.left(group.size() - 1) + QString(ShellNoiseFilter::kLongestNoiseLine, QLatin1Char('z'));
    QTest::newRow("long line without a line feed")
        << QStringList{endless.left(500), endless.mid(500), "more"} << endless + "more";
}

void TestShellTool::noiseFilter()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, kept);
    ShellNoiseFilter filter;
    QString out;
    for (const QString &chunk : chunks)
        out += filter.feed(chunk);
    // Nothing but a possible complaint is ever held, so a stream past the cap is never kept whole.
    QVERIFY(kept.size() - out.size() <= ShellNoiseFilter::kLongestNoiseLine);
    out += filter.finish();
    QCOMPARE(out, kept);
}

// Left running on purpose: the application ends with it still going (a probe past its time, a
// command the user left), and the leak check at exit shows nothing of it is left behind.
void TestShellTool::aRunStillGoingWhenTheAppEndsGoesWithIt()
{
    ShellRunOptions options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 100")};
    options.timeoutMs = 100000;
    bool settled = false;
    ShellProcess::run(options).then([&settled](const ShellRunOutcome &) { settled = true; },
                                    [&settled](std::exception_ptr) { settled = true; });
    QCoreApplication::processEvents();
    QVERIFY(!settled);
}

SOLVANE_TEST_MAIN(TestShellTool)
#include "tst_shell_tool.moc"
