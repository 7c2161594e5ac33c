#include "services/process_reaper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long after a keeper was lost what comes to us is still taken for its leftovers: each one
// ended hands us its own children at once, so the rounds follow each other closely.
constexpr int kLeftoverWindowMs = 2000;
// A child that ended and is not ours by name may still be one another thread started and is about
// to collect (a library's helper program): it is collected only once it has waited this long.
constexpr int kCollectAfterMs = 1000;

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
    std::set<pid_t> own;       // started here, collected by whoever started them
    std::set<pid_t> keepers;   // the same, and watched
    std::set<pid_t> tolerated; // came to us while no keeper was lost: left to run
    std::map<pid_t, QDeadlineTimer> ended; // not ours by name, ended: collected when due
    QDeadlineTimer leftoversUntil{0};
    QPointer<QSocketNotifier> notifier;
    bool rescanDue = false;
};

State &_state()
{
    static State state;
    return state;
}

std::vector<pid_t> _children()
{
    std::vector<pid_t> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &word : file.readAll().split(' ')) {
            bool ok = false;
            const pid_t pid = pid_t(word.trimmed().toInt(&ok));
            if (ok && pid > 0)
                pids.push_back(pid);
        }
    }
    return pids;
}

bool _ended(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

void _scan()
{
    State &s = _state();
    bool leftovers = !s.leftoversUntil.hasExpired();
    for (const pid_t keeper : s.keepers)
        leftovers = leftovers || _ended(keeper);

    const std::vector<pid_t> children = _children();
    const std::set<pid_t> present(children.begin(), children.end());
    for (std::set<pid_t> *known : {&s.own, &s.keepers, &s.tolerated})
        std::erase_if(*known, [&](pid_t pid) { return !present.contains(pid); });
    std::erase_if(s.ended, [&](const auto &entry) { return !present.contains(entry.first); });

    bool waiting = false;
    for (const pid_t pid : children) {
        if (s.own.contains(pid) || s.keepers.contains(pid))
            continue;
        if (_ended(pid)) {
            const auto it = s.ended.try_emplace(pid, QDeadlineTimer(kCollectAfterMs)).first;
            if (!it->second.hasExpired()) {
                waiting = true;
                continue;
            }
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
            s.ended.erase(it);
            s.tolerated.erase(pid);
            continue;
        }
        if (s.tolerated.contains(pid))
            continue;
        if (leftovers)
            ::kill(pid, SIGKILL); // collected once its end is due
        else
            s.tolerated.insert(pid);
    }
    if (waiting && !s.rescanDue) {
        s.rescanDue = true;
        QTimer::singleShot(kCollectAfterMs, s.notifier, [] {
            _state().rescanDue = false;
            _scan();
        });
    }
}

void _wake()
{
    char buffer[256];
    while (::read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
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
    // Whatever came to us before (none in the app) is left alone.
    _scan();
}

bool installed() { return _state().installed; }

void own(pid_t pid)
{
    if (installed() && pid > 0)
        _state().own.insert(pid);
}

void ownKeeper(pid_t pid)
{
    if (installed() && pid > 0)
        _state().keepers.insert(pid);
}

void keeperLost()
{
    if (!installed())
        return;
    _state().leftoversUntil = QDeadlineTimer(kLeftoverWindowMs);
    _scan();
}

} // namespace ProcessReaper
