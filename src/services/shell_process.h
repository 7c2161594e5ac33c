#pragma once

#include "utils/future.h"
#include "utils/utf8_stream_decoder.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

// Incremental strict UTF-8: chunks may split a character; anything malformed throws.
class StrictUtf8Stream {
public:
    QString feed(const QByteArray &chunk);
    // Throws when the stream ended inside a character.
    void finish();

private:
    Utf8StreamDecoder _decoder;
};

// What one output stream kept: at most the cap, in UTF-16 characters.
struct CapturedOutput {
    QString text;
    qint64 total = 0;
    bool truncated = false;

    void append(const QString &chunk, qsizetype cap);
};

struct ShellRunOptions {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    qint64 timeoutMs = 60000;   // 0 or less passes at once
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

// One child process, started without a shell of our own, in a session (and process group) of
// its own with standard input at /dev/null, so a command cannot wait for input and the time
// limit reaches everything it started. Output that is not UTF-8 fails the run and ends the group.
class ShellProcess : public QObject {
    Q_OBJECT
public:
    // Rejects with the failure's text when the program does not start or its output does not
    // decode; resolves otherwise (a time limit that passed included).
    static Future<ShellRunOutcome> run(const ShellRunOptions &options);

private:
    explicit ShellProcess(const ShellRunOptions &options);
    void _start();
    void _read(bool standardError);
    void _onFinished(int code, int status);
    void _onTimeout();
    void _signalGroup(int signal) const;
    void _fail(const QString &text);
    void _settle();
    void _cleanupWhenDone();

    ShellRunOptions _options;
    Promise<ShellRunOutcome> _promise;
    ShellRunOutcome _outcome;
    QProcess *_process = nullptr;
    qint64 _pid = 0;
    StrictUtf8Stream _outDecoder;
    StrictUtf8Stream _errDecoder;
    bool _finished = false;
    bool _failed = false;
    bool _killSent = false;
};
