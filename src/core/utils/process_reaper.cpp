#include "utils/process_reaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process that does not stop (held in the kernel, on a stuck file system) is not waited for
// longer than this: it is killed all the same, and only what it starts meanwhile is missed.
constexpr int kStopWaitMs = 2000;

int g_wake[2] = {-1, -1};
struct sigaction g_previous {};

void _onChild(int signal, siginfo_t *info, void *context)
{
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);
    errno = saved;
    // Whoever handled the signal before us (the toolkit's process code) still gets it.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction)
            g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    }
}

struct State {
    bool installed = false;
    std::set<pid_t> own; // started here, collected by whoever started them
    QPointer<QSocketNotifier> notifier;
};

State &_state()
{
    static State state;
    return state;
}

void _appendPids(const QString &path, std::vector<pid_t> &into)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &word : file.readAll().split(' ')) {
        bool ok = false;
        const pid_t pid = pid_t(word.trimmed().toInt(&ok));
        if (ok && pid > 0)
            into.push_back(pid);
    }
}

QString _taskFolder(pid_t pid) { return QStringLiteral("/proc/%1/task").arg(pid); }

// The children of every thread of a process.
std::vector<pid_t> _childrenOf(pid_t pid)
{
    std::vector<pid_t> pids;
    const QDir tasks(_taskFolder(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        _appendPids(tasks.filePath(task) + QStringLiteral("/children"), pids);
    return pids;
}

// Orphans are handed to the main thread; children other threads started are listed under them.
std::vector<pid_t> _mainThreadChildren()
{
    std::vector<pid_t> pids;
    _appendPids(QStringLiteral("%1/%2/children").arg(_taskFolder(::getpid())).arg(::getpid()), pids);
    return pids;
}

// The fields of /proc/<pid>/stat after the command name: state, parent, group, session, …
QList<QByteArray> _statFields(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
}

pid_t _sessionOf(pid_t pid)
{
    const QList<QByteArray> fields = _statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    return fields.size() > 3 ? pid_t(fields[3].toInt()) : 0;
}

// Whether no thread of the process runs any more: all stopped, or the process ended.
bool _halted(pid_t pid)
{
    const QDir tasks(_taskFolder(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> fields = _statFields(tasks.filePath(task) + QStringLiteral("/stat"));
        if (fields.isEmpty())
            continue;
        const char state = fields[0].isEmpty() ? 'X' : fields[0][0];
        if (state != 'T' && state != 't' && state != 'Z' && state != 'X')
            return false;
    }
    return true;
}

// Stops a process and waits until it can start no other; false when it is gone.
bool _stop(pid_t pid)
{
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    const QDeadlineTimer due(kStopWaitMs);
    while (!_halted(pid) && !due.hasExpired()) {
        const timespec pause{0, 200 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return true;
}

void _scan()
{
    State &s = _state();
    const std::vector<pid_t> children = _mainThreadChildren();
    const std::set<pid_t> present(children.begin(), children.end());
    std::erase_if(s.own, [&](pid_t pid) { return !present.contains(pid); });
    for (const pid_t pid : children) {
        if (s.own.contains(pid))
            continue;
        int status = 0;
        ::waitpid(pid, &status, WNOHANG); // an orphan that ended: nobody else collects it
    }
}

void _wake()
{
    char buffer[256];
    while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
    _scan();
}

void _endTrees(const std::vector<pid_t> &roots)
{
    // Top down: a stopped process can start no child and end none, so the walk sees all.
    std::vector<pid_t> pending(roots.rbegin(), roots.rend());
    std::vector<pid_t> stopped;
    std::set<pid_t> seen;
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        if (!seen.insert(pid).second || !_stop(pid))
            continue;
        stopped.push_back(pid);
        for (const pid_t child : _childrenOf(pid))
            pending.push_back(child);
    }
    for (const pid_t pid : stopped)
        ::kill(pid, SIGKILL);
    _scan();
}

} // namespace

namespace ProcessReaper {

void install()
{
    State &s = _state();
    if (s.installed || !QCoreApplication::instance())
        return;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ::close(g_wake[0]);
        ::close(g_wake[1]);
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = _onChild;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &g_previous);
    s.notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(s.notifier, &QSocketNotifier::activated, s.notifier, [] { _wake(); });
    s.installed = true;
}

bool installed() { return _state().installed; }

void own(pid_t pid)
{
    if (installed() && pid > 0)
        _state().own.insert(pid);
}

void endLeftovers(const std::set<pid_t> &reported, pid_t session)
{
    if (!installed())
        return;
    std::vector<pid_t> roots;
    for (const pid_t pid : _mainThreadChildren()) {
        if (_state().own.contains(pid))
            continue;
        if (reported.contains(pid) || (session > 0 && _sessionOf(pid) == session))
            roots.push_back(pid);
    }
    _endTrees(roots);
}

void endTree(pid_t root)
{
    if (installed() && root > 0)
        _endTrees({root});
}

} // namespace ProcessReaper
