#pragma once

#include "mcp/mcp_server_config.h"
#include "utils/future.h"
#include "utils/json_utils.h"

#include <solvane_base/line_splitter.h>
#include <solvane_base/sse_framer.h>
#include <solvane_base/utf8_decoder.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QProcess;

// The largest message a server may send (a line on stdio, an event or a body over HTTP). A longer
// one is not held: it is an error of its request. Room for pictures in a tool result, far below
// what would hold the event loop for long.
inline constexpr qsizetype kMcpMaxMessageBytes = 8 * 1024 * 1024;

// The event-stream body of one HTTP reply: yields the JSON objects of its "message" events.
// Lines end at LF, CRLF or CR; each line is strict UTF-8 on its own (a byte order mark at its
// start dropped); "event:" names the event, "data:" lines (trimmed) are joined with "\n".
class McpEventStream {
public:
    QList<Json> feed(const QByteArray &chunk);
    // True once a line was not valid UTF-8.
    bool hasDecodingError() const { return _decodingError; }
    // Why the stream cannot be read on (an event over kMcpMaxMessageBytes or nested too deep);
    // empty while it can.
    QString refusal() const { return _refusal; }

private:
    void _line(QByteArrayView bytes, QList<Json> &out);

    SseFramer _blocks{LineEnds::any};
    QString _event = QStringLiteral("message");
    QStringList _data;
    qsizetype _dataBytes = 0;
    bool _decodingError = false;
    QString _refusal;
};

// Carries JSON-RPC messages to and from one server. The messages stream is delivered
// asynchronously (from the event loop, in order) so that a listener may close the transport.
class McpTransport : public QObject {
    Q_OBJECT
public:
    explicit McpTransport(QObject *parent = nullptr);

    // Completes when handed over (stdio) or when the whole reply was read (HTTP).
    virtual Future<Unit> send(const Json &message) = 0;
    // Ends the transport and its messages stream.
    virtual Future<Unit> close() = 0;
    // Nobody waits for the reply to the request with this id any more (its time limit passed):
    // an exchange still open for it is ended.
    virtual void abandon(const QString &requestId) { Q_UNUSED(requestId); }

    // No message is added any more (the stream was closed; its end may still be on its way).
    bool isClosed() const { return _closed; }
    // The end of the stream has reached the listeners.
    bool isDone() const { return _done; }

    // The key of a message id: a string as it is, a number in its JSON form (2 gives "2").
    static QString idKey(const Json &id);
    // The texts of a message that is refused.
    static QString tooLargeMessage();
    static QString tooDeepMessage();

signals:
    void messageReceived(const Json &object);
    void messageError(const QString &error);
    // A message for the request with this id could not be read (too large, nested too deep).
    void messageRefused(const QString &requestId, const QString &why);
    void messagesClosed();

protected:
    void _addMessage(Json object);
    void _addError(const QString &error);
    // A message that is not read: an error of its request when its id can be found (among the
    // first members of `head`, or as the last member at the end of `tail`), else an error event.
    void _refuseMessage(QByteArrayView head, QByteArrayView tail, const QString &why);
    void _closeMessages();

private:
    struct Event {
        enum Kind { message, failure, refused, done } kind;
        Json object;
        QString errorText;
        QString requestId;
    };
    void _schedule();
    void _deliver();

    QList<Event> _queue;
    bool _closed = false;
    bool _done = false;
    bool _scheduled = false;
};

// Transports are QObjects that may be dropped from inside their own signals: delete later.
using McpTransportPtr = std::shared_ptr<McpTransport>;
McpTransportPtr makeMcpTransportPtr(McpTransport *transport);

// The server as a child process (no shell), one JSON message per line on stdin/stdout.
class StdioMcpTransport : public McpTransport {
    Q_OBJECT
public:
    StdioMcpTransport(QString command, QStringList args, McpStringMap env, QObject *parent = nullptr);
    ~StdioMcpTransport() override;

    // Starts the child; fails when it cannot be started.
    Future<Unit> connect();
    Future<Unit> send(const Json &message) override;
    // Closes stdin, sends SIGTERM to the child's process group and SIGKILL after a grace
    // period; completes when the child and everything else of its group have ended.
    Future<Unit> close() override;

    // Everything the child wrote to standard error since connect (the last 64 KB).
    QString lastStderr() const { return _stderrBuffer; }
    // The child's process id, 0 when there is none.
    qint64 processId() const;
    // The code the child exited with, once it has exited (not when a signal ended it).
    std::optional<int> exitCode() const { return _exitCode; }

    static constexpr int kStderrLimit = 64 * 1024;
    static constexpr int kKillGraceMs = 2000;

private:
    friend class StdioMcpTransportTestSeam; // mcp_transport_p.h

    static QString _augmentPath(const QString &path);

    void _onStdout();
    void _onStderr();
    void _onStdoutEnd();
    void _readLines();
    void _handleLine(QByteArrayView line);
    void _cancelStdoutSubscription();

    QString _command;
    QStringList _args;
    McpStringMap _env;
    QProcess *_process = nullptr;
    // The child leads a process group of its own, so a wrapper (a shell, npx) and the server
    // it starts end together.
    qint64 _group = 0;
    // Pending while the child starts; a close meanwhile fails it.
    Promise<Unit> _started;
    // The end of the child stopped by close(), for every later close too.
    Future<Unit> _ended = Future<Unit>::resolved(Unit{});
    QList<QMetaObject::Connection> _stdoutSubscription;
    LineSplitter _stdoutLines{LineEnds::any, kMcpMaxMessageBytes};
    // Standard error is only shown: malformed bytes are replaced rather than fail the server.
    Utf8StreamDecoder _stderrDecoder{Utf8Bom::strip, Utf8Malformed::replace};
    QString _stderrBuffer;
    std::optional<int> _exitCode;
};

// One HTTP POST per message; the reply body is JSON or an event stream.
class StreamableHttpMcpTransport : public McpTransport {
    Q_OBJECT
public:
    StreamableHttpMcpTransport(QString url, McpStringMap headers, QObject *parent = nullptr);
    ~StreamableHttpMcpTransport() override;

    // Fails with McpSessionLost when the server answers 404 to a request that carried the
    // session id; the session is then forgotten, so the next request starts a new one.
    Future<Unit> send(const Json &message) override;
    // Aborts the exchanges in flight.
    Future<Unit> close() override;
    // Aborts the exchange of that request, which frees its connection (Qt keeps at most six
    // per server, and later requests would wait behind ones nobody waits for).
    void abandon(const QString &requestId) override;

private:
    QString _url;
    McpStringMap _headers;
    QNetworkAccessManager *_httpClient;
    // Streamable-HTTP servers with sessions refuse every request after initialize without it.
    QByteArray _sessionId;
    QSet<QNetworkReply *> _inFlight;
    QHash<QString, QNetworkReply *> _byRequestId;
    bool _httpClosed = false;
};
