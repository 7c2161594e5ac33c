/*
 * Kills a process in the middle of a save, so that a test can examine what is left on disk. The
 * parent starts its own executable again with an environment variable set; in that child,
 * runIfChildWriter must be reached before the ordinary tests and then saves in an endless loop.
 * The parent polls the child's descriptors under /proc and sends SIGKILL once one is open for
 * writing inside the folder.
 */
#include "child_writer.h"

#include "test_main.h"
#include "utils/app_directories.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

namespace {

const char kChildEnv[] = "SOLVANE_CHILD_WRITER_DATA_HOME";

// True when the descriptor was opened for writing ("flags:" in fdinfo is octal).
bool openForWriting(qint64 pid, const QString &fd)
{
    // The descriptor may close between the listing and this read; a failed open then counts as not
    // writing.
    QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : info.readAll().split('\n')) {
        // The mask keeps only the access mode: 0100001 gives 1, write-only. Read-write counts as
        // writing too.
        if (line.startsWith("flags:"))
            return (line.mid(6).trimmed().toInt(nullptr, 8) & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

// True while the process holds a file inside the folder open for writing (a save in progress).
bool writingInto(qint64 pid, const QString &folder)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    const auto fds = QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &fd : fds) {
        const QString target = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
        // The added slash keeps a sibling such as folder2 from matching folder.
        if (target.startsWith(folder + QLatin1Char('/')) && openForWriting(pid, fd))
            return true;
    }
    return false;
}

} // namespace

// Returns at once in a normal run; in the child it never returns.
void runIfChildWriter(const std::function<void(int round)> &save)
{
    if (!qEnvironmentVariableIsSet(kChildEnv))
        return;
    QDir(homeDir()).removeRecursively(); // the child's own scratch home is never used
    qputenv("XDG_DATA_HOME", qgetenv(kChildEnv));
    // Directories resolved before the variable changed would otherwise stay in use.
    AppDirectories::resetCache();
    for (int round = 1;; ++round) {
        try {
            save(round);
        } catch (...) {
            // A normal exit, which the parent can tell from its own kill.
            _exit(3);
        }
    }
}

// Returns an empty string on success, otherwise the reason.
QString killChildWriterMidSave(const QString &folder)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), homeDir() + QStringLiteral("/.local/share"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted())
        return QStringLiteral("the child did not start");

    QElapsedTimer waited;
    waited.start();
    bool caught = false;
    while (!caught && waited.elapsed() < 60000 && child.state() == QProcess::Running) {
        caught = writingInto(child.processId(), folder);
        // A short pause, because a save may hold its file open only briefly.
        if (!caught)
            QThread::usleep(100);
    }
    if (!caught) {
        child.kill();
        child.waitForFinished(10000);
        return QStringLiteral("the child never started a save");
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    if (!child.waitForFinished(10000))
        return QStringLiteral("the killed child did not end");
    // Death by signal is reported as CrashExit, so any other status means the kill came too late.
    if (child.exitStatus() != QProcess::CrashExit)
        return QStringLiteral("the child ended by itself");
    return QString();
}

} // namespace testsupport
