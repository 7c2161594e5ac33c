#pragma once

#include "utils/json_utils.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;

namespace testsupport {

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server read it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query exactly as sent
    RawHeaders headers; // in the order sent
    QByteArray body;    // after undoing a chunked request body
    int connection = 0; // 1-based number of the connection that carried it
    // The client closed the connection before this request's reply was complete.
    bool clientLeftEarly = false;

    QByteArray path() const;                         // target without the query
    QByteArray header(const QByteArray &name) const; // first value, name case-insensitive
    bool hasHeader(const QByteArray &name) const;
    Json json() const; // the body as JSON (throws when it is not)
};

enum class BodyFraming { contentLength, chunked, closeDelimited };

struct ReplyPiece {
    QByteArray bytes;
    int delayMs = 0; // wait before this piece is written
};

// How to answer one request.
struct ScriptedReply {
    int status = 200;
    QByteArray reason; // "" = the usual phrase of the status
    RawHeaders headers;
    QList<ReplyPiece> pieces; // the body: one socket write per piece
    BodyFraming framing = BodyFraming::contentLength;
    // Compress the joined body with gzip ("Content-Encoding: gzip" is added); the compressed
    // bytes are cut into as many pieces as the body had, keeping their delays.
    bool gzip = false;
    int headDelayMs = 0;
    bool stallBeforeHead = false; // read the request, then never answer (the connection stays)
    // After the last piece neither end the body nor close (chunked and close-delimited bodies).
    bool keepOpen = false;
    bool closeAfter = false; // close the connection once the reply is written

    // An event stream (chunked), the body cut every `pieceSize` bytes (0: one piece).
    static ScriptedReply sse(const QByteArray &body, qsizetype pieceSize = 0, int delayMs = 0);
    static ScriptedReply json(int status, const QByteArray &body);
    static ScriptedReply text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");

    ScriptedReply &withHeader(const QByteArray &name, const QByteArray &value);
    ScriptedReply &withFraming(BodyFraming f);
    // Re-cut the whole body at these byte offsets; every piece after the first waits delayMs.
    ScriptedReply &cutAt(const QList<qsizetype> &offsets, int delayMs = 0);
    ScriptedReply &cutEvery(qsizetype pieceSize, int delayMs = 0);
    QByteArray body() const;
};

// A scripted HTTP/1.1 server on the loopback interface for tests: records every request and
// answers each with the next scripted reply (or the handler's), in arrival order. Keep-alive
// and pipelined requests are served in order on their connection.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &request)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>").
    QString baseUrl() const;

    // Queued replies are used first, in order; then the handler; without either: 500.
    void enqueue(const ScriptedReply &reply);
    void setHandler(Handler handler);

    QList<RecordedRequest> requests() const { return _requests; }
    int requestCount() const { return int(_requests.size()); }
    // Connections accepted, and of them those the client closed (not the server).
    int connectionCount() const { return _connectionCount; }
    int clientDisconnectCount() const { return _clientDisconnects; }
    int openConnectionCount() const;

    bool waitForRequests(int count, int timeoutMs = 5000);
    bool waitForClientDisconnects(int count, int timeoutMs = 5000);
    void closeAllConnections();

    static QByteArray gzip(const QByteArray &data);
    static QList<QByteArray> cut(const QByteArray &data, const QList<qsizetype> &offsets);

signals:
    void requestReceived(int index);
    void clientDisconnected(int connection);

private:
    class Connection;
    friend class Connection;

    void onNewConnection();
    ScriptedReply replyFor(const RecordedRequest &request);

    QTcpServer *_server = nullptr;
    QList<ScriptedReply> _queue;
    Handler _handler;
    QList<RecordedRequest> _requests;
    QList<Connection *> _connections;
    int _connectionCount = 0;
    int _clientDisconnects = 0;
};

} // namespace testsupport
