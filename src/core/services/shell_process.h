#pragma once

#include "utils/future.h"

#include <solvane_base/utf8_decoder.h>

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <set>

#include <sys/types.h>

class QSocketNotifier;

// Incremental strict UTF-8: chunks may split a character; anything malformed throws a format
// AppException.
class ReplacingUtf8Stream {
public:
    // The text of the characters completed so far; a malformed byte becomes U+FFFD, so one bad
    // byte never costs the model the whole output.
    QString feed(const QByteArray &chunk);
    // What an unfinished character at the end becomes (U+FFFD), or "".
    QString finish();
    // Whether any byte was replaced.
    bool replaced() const { return _replaced; }

private:
    Utf8StreamDecoder _decoder{Utf8Bom::keep, Utf8Malformed::replace};
    Utf8StreamDecoder _check; // the strict reading, only to tell that a byte was replaced
    bool _replaced = false;
};

// What one output stream kept: at most the cap, in UTF-16 characters.
struct CapturedOutput {
    QString text;
    qint64 total = 0;
    bool truncated = false;
    bool replacedBytes = false; // malformed UTF-8 became U+FFFD

    void append(const QString &chunk, qsizetype cap);
};

// An interactive shell without a terminal first complains that it cannot use job control
// ("bash: cannot set terminal process group (…)", "bash: no job control in this shell"), and later
// reports the jobs a command starts ("[1] 16663") and its failing terminal calls at a time-out.
// Those lines are no output of the command and are dropped, the complaints only before the first
// other line; everything else passes.
class ShellNoiseFilter {
public:
    // Past this many characters without a line feed, a line is no complaint of the shell's.
    static constexpr qsizetype kLongestNoiseLine = 1024;

    QString feed(const QString &text);
    // What was held back at the end of the stream.
    QString finish();

private:
    bool _isNoise(QStringView line, bool partial) const;

    QString _pending;      // the start of a line that may still turn out to be noise
    bool _leading = true;  // no line of the command's has passed yet
    bool _midLine = false; // part of the current line has passed: the rest passes too
};

struct ShellRunOptions {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    qint64 timeoutMs = 60000;    // 0 or less passes at once
    int terminateGraceMs = 2000; // SIGTERM, then SIGKILL after this; negative: SIGKILL at once, settle at once
    int drainMs = 1000;          // after SIGKILL, how long the end of the output is awaited
    qsizetype outputCap = 102400;
};

struct ShellRunOutcome {
    int exitCode = 0; // -signal for a process ended by a signal; -1 when timed out
    bool timedOut = false;
    CapturedOutput out;
    CapturedOutput err;
};

// One command, run so that it leaves nothing behind. A small keeper process of our own (a fork
// that never runs other code) is made a child subreaper and starts the program, in a session of
// its own with standard input at /dev/null. Whatever the program starts stays below the keeper,
// also when it leaves the session or its parent ends, so the keeper can find and end all of it:
// when the program has ended and both output streams are closed, at the time limit, and when
// this process goes away. The run ends when the keeper has ended, after everything below it.
// Should the command kill or stop the keeper, ProcessReaper ends what it leaves: the processes the
// keeper named to us, and the program's session.
// Output that is not UTF-8 fails the run and ends everything at once.
class ShellProcess : public QObject {
    Q_OBJECT
public:
    // Rejects with the failure's text when the program does not start or its output does not
    // decode; resolves otherwise (a time limit that passed included).
    static Future<ShellRunOutcome> run(const ShellRunOptions &options);
    ~ShellProcess() override;

private:
    enum Stream { standardOutput, standardError };

    explicit ShellProcess(const ShellRunOptions &options);
    void _start();
    void _read(Stream stream);
    void _endStream(Stream stream);
    void _readStatus();
    void _onTimeout();
    void _tellKeeper(int signal) const;
    void _endStuckKeeper() const;
    void _checkDone();
    // A failure of the process itself ("ProcessException: ...").
    void _fail(const QString &text);
    void _fail(std::exception_ptr error);
    void _settle();

    ShellRunOptions _options;
    QString _shown; // the command line, for failure texts
    Promise<ShellRunOutcome> _promise;
    ShellRunOutcome _outcome;
    pid_t _keeper = 0;
    pid_t _program = 0;     // its pid is the session of everything it starts
    std::set<pid_t> _below; // named by the keeper and not collected by it yet
    int _fds[2] = {-1, -1};
    QSocketNotifier *_notifiers[2] = {nullptr, nullptr};
    ReplacingUtf8Stream _decoders[2];
    ShellNoiseFilter _noise;
    int _statusFd = -1;
    QSocketNotifier *_statusNotifier = nullptr;
    QByteArray _statusBytes;
    bool _programEnded = false;
    int _programExitCode = 0;
    bool _keeperEnded = false;
    bool _endSent = false;
    bool _killSent = false;
    bool _failed = false;
};
