/*
 * Runs one child process to a single result: an outcome with exit code and capped text, or a
 * rejection. Process signals and timers drive it from the event loop. Output passes through a
 * strict decoder into the capture, while the child's end and the time limit compete to settle the
 * promise. A runner deletes itself once the promise is settled and the child has ended or failed
 * to start, so it may outlive its answer.
 */
#include "services/shell_process.h"

#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <limits>
#include <stdexcept>

#include <sys/types.h>
#include <unistd.h>

namespace {

class ProcessError : public std::runtime_error {
public:
    explicit ProcessError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// QTimer takes an int while the limit has 64 bits: -5 becomes 0, and larger values stop at the int
// maximum.
int _clampMs(qint64 ms) { return int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())); }

} // namespace

QString StrictUtf8Stream::feed(const QByteArray &chunk)
{
    QString text;
    if (!_decoder.decode(chunk, text))
        throw ProcessError(QStringLiteral("FormatException: Invalid UTF-8 in the output"));
    return text;
}

void StrictUtf8Stream::finish()
{
    if (!_decoder.finish())
        throw ProcessError(QStringLiteral("FormatException: Unfinished UTF-8 octet sequence at the end of the output"));
}

void CapturedOutput::append(const QString &chunk, qsizetype cap)
{
    // The total counts dropped text too. With a cap of 10 and 8 characters held, a chunk of 5 adds
    // 2, sets truncated and brings the total to 13.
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

ShellProcess::ShellProcess(const ShellRunOptions &options) : _options(options) {}

Future<ShellRunOutcome> ShellProcess::run(const ShellRunOptions &options)
{
    auto *runner = new ShellProcess(options);
    // Taken before the start, because a start that fails may settle the promise straight away.
    Future<ShellRunOutcome> result = runner->_promise.future();
    runner->_start();
    return result;
}

void ShellProcess::_start()
{
    _process = new QProcess(this);
    _process->setProgram(_options.program);
    _process->setArguments(_options.arguments);
    _process->setWorkingDirectory(_options.workingDirectory);
    _process->setProcessEnvironment(_options.environment);
    _process->setStandardInputFile(QProcess::nullDevice());
    // A session of its own: no controlling terminal to take over, and one group to signal.
    _process->setChildProcessModifier([] { ::setsid(); });

    connect(_process, &QProcess::readyReadStandardOutput, this, [this] { _read(false); });
    connect(_process, &QProcess::readyReadStandardError, this, [this] { _read(true); });
    connect(_process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { _onFinished(code, int(status)); });
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        _finished = true; // nothing runs that could finish later
        _fail(QStringLiteral("ProcessException: ") + _process->errorString() + QStringLiteral("\n  Command: ")
              + _options.program + QLatin1Char(' ') + _options.arguments.join(QLatin1Char(' ')));
    });
    // Kept here because QProcess reports 0 once the child has ended, while its group may still
    // have to be signalled.
    connect(_process, &QProcess::started, this, [this] { _pid = _process->processId(); });

    QTimer::singleShot(_clampMs(_options.timeoutMs), Qt::PreciseTimer, this, [this] { _onTimeout(); });
    _process->start();
}

void ShellProcess::_read(bool standardError)
{
    // After a failure the promise is rejected already, so later output is left alone.
    if (_failed)
        return;
    const QByteArray bytes = standardError ? _process->readAllStandardError() : _process->readAllStandardOutput();
    if (bytes.isEmpty())
        return;
    try {
        StrictUtf8Stream &decoder = standardError ? _errDecoder : _outDecoder;
        CapturedOutput &captured = standardError ? _outcome.err : _outcome.out;
        captured.append(decoder.feed(bytes), _options.outputCap);
    } catch (const std::exception &e) {
        _signalGroup(SIGKILL);
        _fail(QString::fromUtf8(e.what()));
    }
}

void ShellProcess::_onFinished(int code, int status)
{
    // The last output is read before _finished is set. If it fails to decode, _fail rejects but
    // cannot delete yet; the branch below then does the cleanup.
    _read(false);
    _read(true);
    _finished = true;
    if (_failed || _promise.isSettled()) {
        _cleanupWhenDone();
        return;
    }
    try {
        _outDecoder.finish();
        _errDecoder.finish();
    } catch (const std::exception &e) {
        _signalGroup(SIGKILL);
        _fail(QString::fromUtf8(e.what()));
        return;
    }
    // After a time limit the group still gets its SIGKILL before the result is given.
    if (_outcome.timedOut) {
        // When the child ends within the grace period, the timer in _onTimeout settles instead,
        // after its SIGKILL to the group.
        if (_killSent)
            _settle();
        return;
    }
    // For a crash the code is the signal number, so a child ended by SIGKILL gives -9.
    _outcome.exitCode = status == QProcess::CrashExit ? -code : code;
    _settle();
}

void ShellProcess::_onTimeout()
{
    if (_finished || _promise.isSettled())
        return;
    _outcome.timedOut = true;
    _outcome.exitCode = -1;
    _signalGroup(SIGTERM);
    if (_options.terminateGraceMs < 0) {
        _signalGroup(SIGKILL);
        _settle();
        return;
    }
    QTimer::singleShot(_options.terminateGraceMs, Qt::PreciseTimer, this, [this] {
        _signalGroup(SIGKILL);
        _killSent = true;
        if (_promise.isSettled())
            return;
        if (_finished) {
            _settle();
            return;
        }
        // The child's end normally settles first through _onFinished; this timer bounds the wait
        // if that end is not reported in time.
        QTimer::singleShot(_options.drainMs, Qt::PreciseTimer, this, [this] {
            if (!_promise.isSettled())
                _settle();
        });
    });
}

void ShellProcess::_signalGroup(int signal) const
{
    // A negative id addresses the whole group, whose id equals the child's pid after setsid. While
    // _pid is 0 nothing is sent, since kill with 0 would signal the application's own group.
    if (_pid > 0)
        ::kill(pid_t(-_pid), signal); // a group that is gone already is no failure
}

void ShellProcess::_fail(const QString &text)
{
    _failed = true;
    _promise.rejectWith(ProcessError(text));
    _cleanupWhenDone();
}

void ShellProcess::_settle()
{
    _promise.resolve(_outcome);
    _cleanupWhenDone();
}

void ShellProcess::_cleanupWhenDone()
{
    // The QProcess must not be destroyed while its child runs (its destructor would block).
    if (_finished && _promise.isSettled())
        deleteLater();
}
