#include "services/shell_process.h"

#include "utils/process_reaper.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ProcessError : public std::runtime_error {
public:
    explicit ProcessError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

int _clampMs(qint64 ms) { return int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())); }

// ---------------------------------------------------------------- the keeper
//
// Runs in the forked child of a process with many threads, so it uses nothing but system
// calls (no allocation, no locks, no Qt), and it never returns.

// What the keeper and the program tell us through the status pipe. The processes below the
// keeper are named there, so that what is ours is known when the keeper is lost: the program
// names itself before it runs, the keeper each process that comes to it.
struct KeeperRecord {
    qint32 kind;  // one of the kinds below
    qint32 value; // kStarted: 0, or the errno of a failed start; kEnded: the wait status; else a pid
};
constexpr qint32 kStarted = 1;
constexpr qint32 kEnded = 2;
constexpr qint32 kProgram = 3; // the program, whose session every process it starts is in
constexpr qint32 kBelow = 4;   // a process that came to the keeper
constexpr qint32 kGone = 5;    // a process named before that the keeper collected

// How often the keeper looks for processes that came to it (none wakes it).
constexpr long kLookEveryNs = 100L * 1000 * 1000;

// Sent by us: SIGTERM passes the terminate signal on to everything below the keeper; SIGUSR1
// ends it all with SIGKILL and ends the keeper.
constexpr int kEndSignal = SIGUSR1;

struct KeeperSetup {
    const char *program;
    char *const *argv;
    char *const *envp;
    const char *workingDirectory; // null: stay where we are
    int input;                    // /dev/null
    int output;
    int error;
    int status;
    pid_t parent;
};

constexpr int kMaxPids = 4096;
pid_t g_pids[kMaxPids];
pid_t g_named[kMaxPids]; // the keeper's children named to us
int g_namedCount = 0;
char g_text[64 * 1024];

void _writeRecord(int fd, qint32 kind, qint32 value)
{
    const KeeperRecord record{kind, value};
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

// The children of a process, from /proc/<pid>/task/<pid>/children, appended to g_pids[at..].
int _childrenOf(pid_t pid, int at)
{
    char path[64] = "/proc/";
    char digits[24];
    int n = 0;
    for (pid_t v = pid; v > 0 && n < 20; v /= 10)
        digits[n++] = char('0' + v % 10);
    size_t p = 6;
    for (int round = 0; round < 2; ++round) {
        for (int i = n - 1; i >= 0; --i)
            path[p++] = digits[i];
        const char *part = round == 0 ? "/task/" : "/children";
        for (const char *c = part; *c; ++c)
            path[p++] = *c;
    }
    path[p] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return at;
    ssize_t length = 0;
    for (;;) {
        const ssize_t r = ::read(fd, g_text + length, sizeof g_text - 1 - size_t(length));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        length += r;
    }
    ::close(fd);
    pid_t value = 0;
    bool inNumber = false;
    for (ssize_t i = 0; i <= length && at < kMaxPids; ++i) {
        const char c = i < length ? g_text[i] : ' ';
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            inNumber = true;
        } else if (inNumber) {
            g_pids[at++] = value;
            value = 0;
            inNumber = false;
        }
    }
    return at;
}

// Everything below the keeper, and the program's own session while its id cannot have been
// reused (the program not reaped yet), gets the signal.
void _signalAll(int signal, pid_t program, bool programReaped)
{
    if (!programReaped)
        ::kill(-program, signal);
    int count = _childrenOf(::getpid(), 0);
    for (int i = 0; i < count; ++i) {
        ::kill(g_pids[i], signal);
        count = _childrenOf(g_pids[i], count);
    }
}

[[noreturn]] void _keeperMain(const KeeperSetup &setup)
{
    // Every signal is blocked (see _start): they are taken below with sigtimedwait.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, kEndSignal);
    if (::getppid() != setup.parent)
        ::_exit(127);

    int startPipe[2];
    if (::pipe2(startPipe, O_CLOEXEC) != 0) {
        _writeRecord(setup.status, kStarted, errno);
        ::_exit(127);
    }
    const pid_t program = ::_Fork();
    if (program == 0) {
        ::setsid();
        // Named before it runs a single instruction of its own, so it can never be lost unnamed.
        _writeRecord(setup.status, kProgram, ::getpid());
        ::dup2(setup.input, 0);
        ::dup2(setup.output, 1);
        ::dup2(setup.error, 2);
        // Nothing of ours beyond the three streams reaches the program.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        int err = 0;
        if (setup.workingDirectory && ::chdir(setup.workingDirectory) != 0) {
            err = errno;
        } else {
            // Signals ignored here would stay ignored in the program; none is blocked there.
            for (int s = 1; s < NSIG; ++s) {
                struct sigaction old;
                if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
                    struct sigaction dfl {};
                    dfl.sa_handler = SIG_DFL;
                    ::sigaction(s, &dfl, nullptr);
                }
            }
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(setup.program, setup.argv, setup.envp);
            err = errno;
        }
        while (::write(startPipe[1], &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    const int forkError = program < 0 ? errno : 0;
    if (program > 0)
        g_named[g_namedCount++] = program;
    ::close(startPipe[1]);
    int startError = forkError;
    if (program > 0) {
        int err = 0;
        ssize_t r;
        while ((r = ::read(startPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (r == sizeof err)
            startError = err;
    }
    ::close(startPipe[0]);

    // Keep nothing of ours open: the output pipes end when the last process below us closes
    // them, and the caller's own standard streams are not held.
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(setup.input, fd);
    int status = setup.status;
    if (status != 3) {
        ::dup2(status, 3);
        status = 3;
    }
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < 65536; ++fd)
            ::close(fd);
    }
    _writeRecord(status, kStarted, startError);
    if (program < 0)
        ::_exit(127);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr); // ignored, children would vanish unseen
    sigset_t wanted;
    ::sigemptyset(&wanted);
    ::sigaddset(&wanted, SIGCHLD);
    ::sigaddset(&wanted, SIGTERM);
    ::sigaddset(&wanted, kEndSignal);

    bool reaped = false;
    const auto reap = [&](pid_t pid, int waitStatus) {
        if (pid == program && !reaped) {
            reaped = true;
            _writeRecord(status, kEnded, waitStatus);
        }
        for (int i = 0; i < g_namedCount; ++i) {
            if (g_named[i] == pid) {
                g_named[i] = g_named[--g_namedCount];
                _writeRecord(status, kGone, pid);
                break;
            }
        }
    };
    const auto nameNewChildren = [&] {
        const int count = _childrenOf(::getpid(), 0);
        for (int i = 0; i < count; ++i) {
            bool named = false;
            for (int j = 0; j < g_namedCount && !named; ++j)
                named = g_named[j] == g_pids[i];
            if (!named && g_namedCount < kMaxPids) {
                g_named[g_namedCount++] = g_pids[i];
                _writeRecord(status, kBelow, g_pids[i]);
            }
        }
    };
    const timespec lookEvery{0, kLookEveryNs};
    for (;;) {
        int waitStatus = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &waitStatus, WNOHANG)) > 0)
            reap(pid, waitStatus);
        if (pid < 0 && errno == ECHILD)
            break; // the program and all it started have ended
        nameNewChildren();
        const int signal = ::sigtimedwait(&wanted, nullptr, &lookEvery);
        if (signal == SIGTERM)
            _signalAll(SIGTERM, program, reaped);
        else if (signal == kEndSignal)
            break;
    }
    // End whatever is left. A process killed here hands its children to us, so the next round
    // finds them; the loop ends when no child is left.
    for (;;) {
        _signalAll(SIGKILL, program, reaped);
        int waitStatus = 0;
        const pid_t pid = ::waitpid(-1, &waitStatus, 0);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        reap(pid, waitStatus);
    }
    ::_exit(0);
}

// Appends what a non-blocking pipe holds; true once its writing end is closed everywhere.
bool _readAvailable(int fd, QByteArray &into)
{
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0 || errno != EAGAIN;
    }
}

QRegularExpression _noisePattern()
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral(
        "[^\\s:]+: (?:cannot set terminal process group \\(-?\\d+\\): [^\\n]*|no job control in this shell\\.?)")));
}

// What an interactive shell without a terminal says about its jobs anywhere in the stream: the
// job number and process id of every "&", and its failing terminal calls at a time-out (bash
// names the process, job and status there: "bash: [4711: 2 (255)] tcsetattr: ...").
QRegularExpression _jobNoisePattern()
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral(
        "\\[\\d+\\] \\d+|[^\\s:]+: (?:\\[\\d+: \\d+ \\(-?\\d+\\)\\] )?tcsetattr: Inappropriate ioctl for device")));
}

} // namespace

// ---------------------------------------------------------------- ReplacingUtf8Stream, CapturedOutput

QString ReplacingUtf8Stream::feed(const QByteArray &chunk)
{
    QString text;
    _decoder.decode(chunk, text);
    if (!_replaced) {
        QByteArray complete;
        _replaced = !_check.decode(chunk, complete);
    }
    return text;
}

QString ReplacingUtf8Stream::finish()
{
    QString text;
    _decoder.finish(text);
    if (!_replaced)
        _replaced = !_check.finish();
    return text;
}

void CapturedOutput::append(const QString &chunk, qsizetype cap)
{
    total += chunk.size();
    if (text.size() >= cap) {
        if (!chunk.isEmpty())
            truncated = true;
        return;
    }
    const qsizetype room = cap - text.size();
    if (chunk.size() <= room) {
        text += chunk;
    } else {
        text += QStringView(chunk).first(room);
        truncated = true;
    }
}

// ---------------------------------------------------------------- ShellNoiseFilter

bool ShellNoiseFilter::_isNoise(QStringView line, bool partial) const
{
    static const QRegularExpression leading = _noisePattern();
    static const QRegularExpression anywhere = _jobNoisePattern();
    if (!partial) {
        // Every noise line is "[<digits>] ..." or "<word without blanks>: ...": most lines are
        // told apart without a pattern, so a flood of short lines costs little.
        if (line.size() > kLongestNoiseLine)
            return false;
        if (!line.startsWith(QLatin1Char('['))) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon <= 0 || colon + 1 >= line.size() || line[colon + 1] != QLatin1Char(' '))
                return false;
        }
    }
    const auto type = partial ? QRegularExpression::PartialPreferFirstMatch : QRegularExpression::NormalMatch;
    const auto matches = [&](const QRegularExpression &pattern) {
        const QRegularExpressionMatch m = pattern.match(line, 0, type);
        return partial ? m.hasPartialMatch() || m.hasMatch() : m.hasMatch();
    };
    return (_leading && matches(leading)) || matches(anywhere);
}

QString ShellNoiseFilter::feed(const QString &text)
{
    // One pass over the held text and the new one; what is handed out or dropped is removed once
    // at the end, so many short lines cost linear time.
    _pending += text;
    const QStringView all(_pending);
    QString out;
    out.reserve(all.size()); // never more than was held: one allocation, not one per line
    qsizetype at = 0;
    for (;;) {
        const qsizetype end = _pending.indexOf(QLatin1Char('\n'), at);
        if (_midLine) {
            // The rest of a line already passed in part.
            if (end < 0) {
                out += all.sliced(at);
                at = all.size();
                break;
            }
            out += all.sliced(at, end + 1 - at);
            at = end + 1;
            _midLine = false;
            continue;
        }
        if (end < 0) {
            // An unfinished line is held while it may still turn out to be noise; the shell's own
            // lines are short, so a long line is the command's and passes (the output cap then
            // holds, and the match never grows with it).
            const QStringView rest = all.sliced(at);
            if (!rest.isEmpty() && (rest.size() > kLongestNoiseLine || !_isNoise(rest, true))) {
                out += rest;
                at = all.size();
                _midLine = true;
            }
            break;
        }
        const QStringView line = all.sliced(at, end - at);
        if (!_isNoise(line, false)) {
            _leading = false;
            out += all.sliced(at, end + 1 - at);
        }
        at = end + 1;
    }
    _pending.remove(0, at);
    return out;
}

QString ShellNoiseFilter::finish()
{
    QString rest = std::exchange(_pending, QString());
    if (!_midLine && !rest.isEmpty() && _isNoise(rest, false))
        rest.clear();
    return rest;
}

// ---------------------------------------------------------------- ShellProcess

// Under the application, so a run still going when it ends goes with it (and its keeper is told).
ShellProcess::ShellProcess(const ShellRunOptions &options) : QObject(QCoreApplication::instance()), _options(options) {}

ShellProcess::~ShellProcess()
{
    _tellKeeper(kEndSignal);
    _promise.abandon();
    for (int fd : {_fds[0], _fds[1], _statusFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

Future<ShellRunOutcome> ShellProcess::run(const ShellRunOptions &options)
{
    auto *runner = new ShellProcess(options);
    Future<ShellRunOutcome> result = runner->_promise.future();
    runner->_start();
    return result;
}

void ShellProcess::_start()
{
    _shown =
        QStringLiteral("\n  Command: ") + _options.program + QLatin1Char(' ') + _options.arguments.join(QLatin1Char(' '));
    QString program = _options.program;
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }

    // Everything the keeper needs is made before the fork.
    std::vector<std::string> argStrings{QFile::encodeName(program).toStdString()};
    for (const QString &a : _options.arguments)
        argStrings.push_back(a.toLocal8Bit().toStdString());
    std::vector<std::string> envStrings;
    for (const QString &e : _options.environment.toStringList())
        envStrings.push_back(e.toLocal8Bit().toStdString());
    std::vector<char *> argv, envp;
    for (std::string &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string programPath = argStrings.front();
    const std::string directory = QFile::encodeName(_options.workingDirectory).toStdString();

    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto closeAll = [&] {
        for (int fd : {out[0], out[1], err[0], err[1], status[0], status[1], input}) {
            if (fd >= 0)
                ::close(fd);
        }
    };
    if (input < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
        const int e = errno;
        closeAll();
        _fail(QStringLiteral("ProcessException: ") + QString::fromLocal8Bit(std::strerror(e)) + _shown);
        _keeperEnded = true;
        _checkDone();
        return;
    }
    const KeeperSetup setup{programPath.c_str(),
                            argv.data(),
                            envp.data(),
                            directory.empty() ? nullptr : directory.c_str(),
                            input,
                            out[1],
                            err[1],
                            status[1],
                            ::getpid()};

    // The keeper starts with every signal blocked, so none arrives before it can take it.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        _keeperMain(setup);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    for (int fd : {out[1], err[1], status[1], input})
        ::close(fd);
    if (pid < 0) {
        for (int fd : {out[0], err[0], status[0]})
            ::close(fd);
        _fail(QStringLiteral("ProcessException: fork: ") + QString::fromLocal8Bit(std::strerror(forkError)) + _shown);
        _keeperEnded = true;
        _checkDone();
        return;
    }
    _keeper = pid;
    ProcessReaper::own(pid);
    _fds[standardOutput] = out[0];
    _fds[standardError] = err[0];
    _statusFd = status[0];
    for (int fd : {out[0], err[0], status[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (Stream s : {standardOutput, standardError}) {
        _notifiers[s] = new QSocketNotifier(_fds[s], QSocketNotifier::Read, this);
        connect(_notifiers[s], &QSocketNotifier::activated, this, [this, s] { _read(s); });
    }
    _statusNotifier = new QSocketNotifier(_statusFd, QSocketNotifier::Read, this);
    connect(_statusNotifier, &QSocketNotifier::activated, this, [this] { _readStatus(); });
    QTimer::singleShot(_clampMs(_options.timeoutMs), Qt::PreciseTimer, this, [this] { _onTimeout(); });
}

void ShellProcess::_read(Stream stream)
{
    if (_fds[stream] < 0)
        return;
    QByteArray bytes;
    const bool ended = _readAvailable(_fds[stream], bytes);
    if (!_failed && !bytes.isEmpty()) {
        try {
            QString text = _decoders[stream].feed(bytes);
            CapturedOutput &captured = stream == standardError ? _outcome.err : _outcome.out;
            // Once the stream is full, what follows is only counted: the filter never runs on it.
            if (stream == standardError && captured.text.size() < _options.outputCap)
                text = _noise.feed(text);
            captured.append(text, _options.outputCap);
            captured.replacedBytes = _decoders[stream].replaced();
        } catch (const std::exception &) {
            _tellKeeper(kEndSignal);
            _fail(std::current_exception());
        }
    }
    if (ended)
        _endStream(stream);
}

void ShellProcess::_endStream(Stream stream)
{
    delete _notifiers[stream];
    _notifiers[stream] = nullptr;
    ::close(_fds[stream]);
    _fds[stream] = -1;
    if (!_failed && !_promise.isSettled()) {
        try {
            const QString tail = _decoders[stream].finish();
            CapturedOutput &captured = stream == standardError ? _outcome.err : _outcome.out;
            const bool filter = stream == standardError && captured.text.size() < _options.outputCap;
            captured.append(filter ? _noise.feed(tail) + _noise.finish() : tail, _options.outputCap);
            captured.replacedBytes = _decoders[stream].replaced();
        } catch (const std::exception &) {
            _tellKeeper(kEndSignal);
            _fail(std::current_exception());
        }
    }
    _checkDone();
}

void ShellProcess::_readStatus()
{
    const bool keeperGone = _readAvailable(_statusFd, _statusBytes);
    while (_statusBytes.size() >= qsizetype(sizeof(KeeperRecord))) {
        KeeperRecord record;
        std::memcpy(&record, _statusBytes.constData(), sizeof record);
        _statusBytes.remove(0, sizeof record);
        if (record.kind == kStarted && record.value != 0 && !_failed && !_promise.isSettled()) {
            _fail(QStringLiteral("ProcessException: ") + QString::fromLocal8Bit(std::strerror(record.value)) + _shown);
        } else if (record.kind == kEnded) {
            _programEnded = true;
            const int s = record.value;
            _programExitCode = WIFSIGNALED(s) ? -WTERMSIG(s) : WEXITSTATUS(s);
        } else if (record.kind == kProgram || record.kind == kBelow) {
            if (record.kind == kProgram)
                _program = pid_t(record.value);
            _below.insert(pid_t(record.value));
        } else if (record.kind == kGone) {
            _below.erase(pid_t(record.value));
        }
    }
    if (keeperGone) {
        // The keeper has ended (its end of the pipe closed with it): collect it.
        delete _statusNotifier;
        _statusNotifier = nullptr;
        ::close(_statusFd);
        _statusFd = -1;
        int waitStatus = 0;
        while (::waitpid(_keeper, &waitStatus, 0) < 0 && errno == EINTR) {
        }
        _keeperEnded = true;
        // Killed from outside, or by us when it did not answer: what was below it came to us.
        if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0)
            ProcessReaper::endLeftovers(_below, _program);
    }
    _checkDone();
}

void ShellProcess::_onTimeout()
{
    if (_promise.isSettled() || _endSent)
        return;
    _outcome.timedOut = true;
    _outcome.exitCode = -1;
    _tellKeeper(SIGTERM);
    if (_options.terminateGraceMs < 0) {
        _tellKeeper(kEndSignal);
        _killSent = true;
        _settle();
        return;
    }
    QTimer::singleShot(_options.terminateGraceMs, Qt::PreciseTimer, this, [this] {
        _tellKeeper(kEndSignal);
        _killSent = true;
        if (_promise.isSettled())
            return;
        _checkDone();
        QTimer::singleShot(_options.drainMs, Qt::PreciseTimer, this, [this] {
            _endStuckKeeper();
            if (!_promise.isSettled())
                _settle();
        });
    });
}

void ShellProcess::_tellKeeper(int signal) const
{
    // Not collected before it has ended, so its id still names it.
    if (_keeper > 0 && !_keeperEnded) {
        ::kill(_keeper, signal);
        // A command may have stopped it.
        ::kill(_keeper, SIGCONT);
    }
}

void ShellProcess::_endStuckKeeper() const
{
    // Told to end everything and still there (stopped again and again): we end it and all below
    // it ourselves. Without the reaper the kill alone is left, and what was below goes to init.
    if (_keeper > 0 && !_keeperEnded) {
        ProcessReaper::endTree(_keeper);
        ::kill(_keeper, SIGKILL);
    }
}

void ShellProcess::_checkDone()
{
    const bool streamsEnded = _fds[standardOutput] < 0 && _fds[standardError] < 0;
    if (!_promise.isSettled()) {
        if (_outcome.timedOut) {
            // After a time limit the result waits for the kill step.
            if (_killSent && _keeperEnded && streamsEnded)
                _settle();
        } else if (_programEnded && streamsEnded) {
            // The command is over: whatever it left running ends now.
            if (!_endSent) {
                _endSent = true;
                _tellKeeper(kEndSignal);
                QTimer::singleShot(_options.drainMs, Qt::PreciseTimer, this, [this] {
                    _endStuckKeeper();
                    if (!_promise.isSettled()) {
                        _outcome.exitCode = _programExitCode;
                        _settle();
                    }
                });
            }
            if (_keeperEnded) {
                _outcome.exitCode = _programExitCode;
                _settle();
            }
        } else if (_keeperEnded && !_programEnded) {
            // The keeper went without word of the program (killed from outside).
            _fail(QStringLiteral("ProcessException: the process ended unexpectedly") + _shown);
        }
    }
    if (_promise.isSettled() && _keeperEnded)
        deleteLater();
}

void ShellProcess::_fail(const QString &text) { _fail(std::make_exception_ptr(ProcessError(text))); }

void ShellProcess::_fail(std::exception_ptr error)
{
    _failed = true;
    if (!_promise.isSettled())
        _promise.reject(std::move(error));
}

void ShellProcess::_settle()
{
    if (!_promise.isSettled())
        _promise.resolve(_outcome);
    _checkDone();
}
