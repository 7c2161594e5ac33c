/*
 * Starts node servers as child processes and runs one scripted server inside the test process, for
 * MCP clients to talk to. The three process-backed HTTP servers share one path: start() picks a
 * loopback port, passes it in the PORT variable and reads the child's output until its listening
 * line appears, after which url() can be used. Their destructors ask the child to end and kill it
 * if it stays. ScriptedHttpServer answers from the test's own event loop, so that loop must keep
 * running, as it does in waitFor(). The /proc helpers show which processes are still alive.
 */
#pragma once

// Peers for the MCP tests: the real npm servers, small node scripts for faults no real server
// shows, and a scripted HTTP server on 127.0.0.1.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include <unistd.h>

namespace mcppeers {

// Gives an empty string when node is not on the PATH, so a caller can check for it before starting
// a server.
inline QString nodeProgram() { return QStandardPaths::findExecutable(QStringLiteral("node")); }

inline QString serverEntry(const QString &package)
{
    // SOLVANE_SOURCE_DIR must be a string literal, because it is joined to the path at compile
    // time.
    return QStringLiteral(SOLVANE_SOURCE_DIR "/node_modules/@modelcontextprotocol/") + package +
           QStringLiteral("/dist/index.js");
}
inline QString everythingEntry() { return serverEntry(QStringLiteral("server-everything")); }
inline QString filesystemEntry() { return serverEntry(QStringLiteral("server-filesystem")); }

// Reads lines from stdin, logs each to $FAKE_LOG and hands parsed messages to onMessage(m).
inline const char *kScriptPrelude = R"JS(
const fs = require('fs');
const send = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const reply = (m, result) => send({ jsonrpc: '2.0', id: m.id, result });
const handshake = (m, tools) => {
  if (m.method === 'initialize') { reply(m, { protocolVersion: '2024-11-05', capabilities: { tools: {} }, serverInfo: { name: 'fake', version: '1' } }); return true; }
  if (m.method === 'tools/list') { reply(m, { tools }); return true; }
  return false;
};
const rl = require('readline').createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (process.env.FAKE_LOG) fs.appendFileSync(process.env.FAKE_LOG, line + '\n');
  let m;
  try { m = JSON.parse(line); } catch (e) { return; }
  onMessage(m);
});
)JS";

// A node script in a temporary folder; body defines function onMessage(m) and may run more.
class Script {
public:
    // The prelude goes before the body, so the body can use send, reply and handshake. Nothing is
    // started here; the caller runs the script with node.
    explicit Script(const QString &body)
    {
        path = dir.filePath(QStringLiteral("fake_server.js"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(kScriptPrelude) + body.toUtf8());
        // This sets just the path. The script creates the log with its first line, and does so
        // only when the caller puts this path in FAKE_LOG.
        logPath = dir.filePath(QStringLiteral("received.log"));
    }
    // Deletes the script and the log when the Script goes away, so the object must outlive the
    // node process that uses them.
    QTemporaryDir dir;
    QString path;
    QString logPath;

    // Returns the lines as they came in, including those that are not valid JSON, since the script
    // logs before it parses.
    QList<QByteArray> receivedLines() const
    {
        QFile f(logPath);
        // A log that does not exist yet counts as nothing received.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // Each logged line ends in a newline, so "a\nb\n" splits into "a", "b" and an empty piece,
        // which is dropped. An empty log splits into one empty piece and so gives an empty list.
        QList<QByteArray> lines = f.readAll().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// Writes a file into a test folder and returns its path.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    // The path comes back even when the file could not be opened, so a failed write shows up
    // later, when the file is used.
    return path;
}

// The running direct children of this process (zombies are not running).
inline int runningChildren()
{
    int count = 0;
    const pid_t self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Process folders in /proc have numeric names; the other entries are passed over.
        bool ok = false;
        entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process can end between the listing and this open, and is then skipped.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // search is for the last closing one.
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // Steps over the parenthesis and the space after it. In "4242 (node) S 4100 4242" the
        // fields then begin with S, the state, and 4100, the parent's pid.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(0) != "Z" && fields.at(1).toInt() == self)
            ++count;
    }
    return count;
}

// Works for any pid, not just a child's. A zombie counts as not running, so the answer turns false
// once the process has exited, even if its parent has not collected it yet.
inline bool processRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) != "Z";
}

// Listening on port 0 lets the system choose a free port. The probe closes on return, which frees
// the number for the server to bind; nothing reserves it in between, so use it straight away.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// server-everything in its streamable HTTP mode, bound to 127.0.0.1 only (its own listen call
// takes every interface, so a preload pins the host).
class EverythingHttp {
public:
    bool start()
    {
        const QString preload = dir.filePath(QStringLiteral("loopback.mjs"));
        QFile f(preload);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("import net from 'node:net';\n"
                "const listen = net.Server.prototype.listen;\n"
                "net.Server.prototype.listen = function (...args) {\n"
                "  if (typeof args[0] === 'number' || typeof args[0] === 'string') {\n"
                "    const cb = args.find((a) => typeof a === 'function');\n"
                "    return listen.call(this, { port: Number(args[0]), host: '127.0.0.1' }, cb);\n"
                "  }\n"
                "  return listen.apply(this, args);\n"
                "};\n");
        // Node loads this file at startup, so the buffered text must be written out before the
        // process starts.
        f.close();
        port = freeLoopbackPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(port));
        process.setProcessEnvironment(env);
        // With the channels merged, the listening line is found whether the server prints it to
        // stdout or stderr.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(nodeProgram(),
                      {QStringLiteral("--import"), preload, everythingEntry(), QStringLiteral("streamableHttp")});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        // Up to 200 waits of 100 ms, about 20 seconds for a silent server. The output is gathered
        // in one buffer because the line may arrive in parts.
        for (int i = 0; i < 200 && !out.contains("listening on port"); ++i) {
            process.waitForReadyRead(100);
            out += process.readAll();
        }
        return out.contains("listening on port");
    }
    ~EverythingHttp()
    {
        if (process.state() != QProcess::NotRunning) {
            // Gives the server 5 seconds to end by itself before it is killed. The last wait lets
            // QProcess collect the killed child before it is destroyed.
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(2000);
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
};

// tests/support/mcp_session_server.mjs: the SDK's streamable HTTP server with one session per
// client on 127.0.0.1. restart() ends it and starts it again on the same port, so every
// session it gave out is gone. Its log lines are "POST <method> <session id or ->".
class SessionServer {
public:
    explicit SessionServer(int slowMs = 20000) : _slowMs(slowMs) {}
    ~SessionServer() { stop(); }

    bool start()
    {
        // The port is chosen once and then kept, so restart() brings the server back at the same
        // URL.
        if (!port)
            port = freeLoopbackPort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PORT"), QString::number(port));
        env.insert(QStringLiteral("SLOW_MS"), QString::number(_slowMs));
        process.setProcessEnvironment(env);
        // The child's stderr goes to the test's own stderr, so log holds stdout lines only.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(nodeProgram(), {QStringLiteral(SOLVANE_SOURCE_DIR "/tests/support/mcp_session_server.mjs")});
        if (!process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 200; ++i) {
            process.waitForReadyRead(100);
            _read();
            if (log.contains(QStringLiteral("listening on %1").arg(port)))
                return true;
        }
        return false;
    }
    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
        // Collects what the server printed while it was shutting down.
        _read();
    }
    bool restart()
    {
        stop();
        // The old run's listening line names the same port. If it stayed in the log, start() would
        // take it for the new server's and return too early.
        log.clear();
        return start();
    }
    // The log lines so far.
    QStringList lines()
    {
        // Takes in what has arrived so far without waiting for more, so a test that expects a line
        // has to poll.
        _read();
        return log;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

    QProcess process;
    quint16 port = 0;
    QStringList log;

private:
    void _read()
    {
        // A line may arrive in parts, so the tail without a newline is kept for the next read.
        // After "one\ntw", "one" goes to the log and "tw" stays in _partial.
        _partial += process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = _partial.indexOf('\n')) >= 0) {
            log << QString::fromUtf8(_partial.left(nl));
            _partial.remove(0, nl + 1);
        }
    }
    int _slowMs;
    QByteArray _partial;
};

// tests/support/mcp_hostile_server.mjs: a server that answers with replies nested too deep, too
// large or merely long, over stdio or over streamable HTTP with event streams it never ends.
inline QString hostileServerScript()
{
    return QStringLiteral(SOLVANE_SOURCE_DIR "/tests/support/mcp_hostile_server.mjs");
}

// Runs the hostile script as a child process for the HTTP tests. Each start() takes a new port, so
// read url() after it, not before.
class HostileHttpServer {
public:
    ~HostileHttpServer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
    bool start(const QMap<QString, QString> &env = {})
    {
        port = freeLoopbackPort();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PORT"), QString::number(port));
        // The caller's variables go in last and so override inherited ones. Leave PORT out of
        // them, because url() uses the port chosen above.
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(nodeProgram(), {hostileServerScript()});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        for (int i = 0; i < 200 && !out.contains("listening on"); ++i) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        return out.contains("listening on");
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

    QProcess process;
    quint16 port = 0;
};

// A one-request-per-connection HTTP server on 127.0.0.1. The responder gives the reply as
// chunks, written 40 ms apart, and the connection is closed after the last one.
class ScriptedHttpServer : public QObject {
public:
    struct Request {
        QByteArray head;
        QByteArray body;
        // Returns one value for each matching line, in order, so a test can see a repeated header.
        // Names compare without regard to case, and trimming removes the carriage return that
        // splitting at "\n" leaves behind.
        QList<QByteArray> headerValues(const QByteArray &name) const
        {
            QList<QByteArray> out;
            for (const QByteArray &line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                    out.append(line.mid(colon + 1).trimmed());
            }
            return out;
        }
    };
    using Responder = std::function<QList<QByteArray>(const Request &)>;

    ScriptedHttpServer()
    {
        // The server listens from construction on, so url() is valid at once. Connections are
        // served from the event loop, which leaves time to set the responder first.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection())
                _serve(socket);
        });
    }
    QString url(const QString &path = QStringLiteral("/mcp")) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()) + path;
    }

    // Head of a reply; the body follows in the chunks after it.
    static QByteArray head(const QByteArray &contentType, int status = 200, const QByteArray &extra = {})
    {
        // `extra` must hold whole header lines, each ending in CRLF, because the blank line that
        // closes the head follows it directly. No length is announced, so the close marks the end
        // of the body.
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType +
               "\r\nConnection: close\r\n" + extra + "\r\n";
    }

    QTcpServer server;
    QList<Request> requests;
    Responder responder;

private:
    void _serve(QTcpSocket *socket)
    {
        // Shared with the lambda so that the bytes survive from one readyRead to the next; a
        // request may need several.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            request.head = buffer->left(end);
            const QList<QByteArray> lengths = request.headerValues("Content-Length");
            const int length = lengths.isEmpty() ? 0 : lengths.first().toInt();
            // The 4 is the length of the blank-line separator. With `end` at 120 and a
            // Content-Length of 30, this waits until 154 bytes are there.
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            // Recorded before the responder runs, so the responder finds the current request last
            // in the list.
            requests.append(request);
            // Later bytes on this connection are ignored, which keeps it to one request.
            QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            const QList<QByteArray> chunks = responder ? responder(request) : QList<QByteArray>{};
            for (int i = 0; i < chunks.size(); ++i) {
                const QByteArray chunk = chunks.at(i);
                const bool last = i == chunks.size() - 1;
                // Three chunks go out at 0, 40 and 80 ms. The socket is the timer's context, so
                // chunks still due when it is deleted are dropped.
                QTimer::singleShot(40 * i, socket, [socket, chunk, last] {
                    socket->write(chunk);
                    socket->flush();
                    if (last)
                        socket->disconnectFromHost();
                });
            }
            // With no responder, or an empty list from it, the client sees the connection close
            // without a reply.
            if (chunks.isEmpty())
                socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// Waits for a future to settle, pumping the event loop.
template <class F> bool waitFor(const F &future, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    // qWait() runs the event loop between checks, which the scripted server needs in order to
    // answer.
    while (!future.isSettled() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return future.isSettled();
}

} // namespace mcppeers
