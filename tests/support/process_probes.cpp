/*
 * Reads process states from /proc and creates child processes for tests that check what is left
 * running. The probes share _stat(), which cuts a stat line into fields, and _anyRuns(), which
 * scans every process for a group or session id. The other half forks: one function launches a
 * program through a short-lived opener and learns its pid over a pipe, and BusyProcessors holds a
 * set of spinning shells for its lifetime. Both hand the pids of their direct children to
 * ProcessReaper::own().
 */
#include "process_probes.h"

#include "utils/process_reaper.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The fields of /proc/<pid>/stat after the command name: state, parent, group, session, …
QList<QByteArray> _stat(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name may contain spaces or parentheses, so the cut is made after the last
    // closing one. "77 (sh) S 70 77 60" gives S, 70, 77, 60.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Whether a live process has `id` in the given field of its stat line.
bool _anyRuns(int field, qint64 id)
{
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> fields = _stat(pid);
        // The size check comes first, because a process that ended after the listing gives an
        // empty list.
        if (fields.size() > field && fields[field].toLongLong() == id && fields[0] != "Z")
            return true;
    }
    return false;
}

} // namespace

bool processRuns(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QList<QByteArray> fields = _stat(QString::number(pid));
    return !fields.isEmpty() && fields[0] != "Z";
}

// Field 2 is the process group. The group counts as running while any member lives, even after its
// leader has gone.
bool groupRuns(qint64 pgid) { return _anyRuns(2, pgid); }

bool sessionRuns(qint64 sid) { return _anyRuns(3, sid); }

pid_t openAsALinkOpenerDoes(const char *program, const char *argument)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t opener = ::fork();
    // A fresh fork does not lead a process group, so setsid() can succeed and the program starts
    // outside our session.
    if (opener == 0) {
        ::setsid();
        const pid_t started = ::fork();
        if (started == 0) {
            ::execlp(program, program, argument, static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Reports the program's pid, which only the opener knows. If the second fork failed, this
        // sends -1 and the caller gets -1.
        [[maybe_unused]] const ssize_t n = ::write(channel[1], &started, sizeof started);
        ::_exit(0);
    }
    ProcessReaper::own(opener);
    ::close(channel[1]);
    // Our copy of the write end is closed by now, since the read could not see end of file while
    // we held it open.
    pid_t started = -1;
    if (::read(channel[0], &started, sizeof started) != sizeof started)
        started = -1;
    ::close(channel[0]);
    ::waitpid(opener, nullptr, 0);
    return started;
}

BusyProcessors::BusyProcessors()
{
    // hardware_concurrency() may return 0 when the number is unknown; at least two spinners run in
    // any case.
    const int count = int(std::max(2u, std::thread::hardware_concurrency()));
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Keeps real pids only. A stored -1 from a failed fork would make the destructor's kill()
        // signal every process it may reach.
        if (pid > 0) {
            ProcessReaper::own(pid);
            _spinners.push_back(pid);
        }
    }
}

BusyProcessors::~BusyProcessors()
{
    // All are killed before the first wait, so they end side by side; the waits then leave no
    // zombies behind.
    for (const pid_t pid : _spinners)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : _spinners)
        ::waitpid(pid, nullptr, 0);
}

} // namespace testsupport
