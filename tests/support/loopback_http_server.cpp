/*
 * Answers HTTP/1.1 requests on a loopback port with scripted replies, inside the test's own event
 * loop. Each accepted socket gets a Connection that gathers bytes, cuts complete requests out of
 * them, appends these to the server's shared list and queues their indexes. One reply at a time is
 * picked by replyFor, turned into timed writes by plan and sent by run, which then starts the next
 * waiting request. Nothing moves unless the event loop runs, so a test has to spin it, as
 * waitForRequests does, and a scripted reply must be in place before its request's turn comes.
 */
#include "loopback_http_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <array>

namespace testsupport {

// --- recorded requests and scripted replies ---

QByteArray RecordedRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    // An empty result also fits a header sent without a value; hasHeader tells the two apart.
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Json RecordedRequest::json() const { return json::parse(body); }

ScriptedReply ScriptedReply::sse(const QByteArray &body, qsizetype pieceSize, int delayMs)
{
    ScriptedReply r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    r.framing = BodyFraming::chunked;
    r.pieces.append({body, 0});
    // A pieceSize of 0 must not reach cutEvery, whose loop would then never advance.
    if (pieceSize > 0)
        r.cutEvery(pieceSize, delayMs);
    return r;
}

ScriptedReply ScriptedReply::json(int status, const QByteArray &body) { return text(status, body, "application/json"); }

ScriptedReply ScriptedReply::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    ScriptedReply r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.pieces.append({body, 0});
    return r;
}

ScriptedReply &ScriptedReply::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

ScriptedReply &ScriptedReply::withFraming(BodyFraming f)
{
    framing = f;
    return *this;
}

QByteArray ScriptedReply::body() const
{
    QByteArray all;
    for (const ReplyPiece &p : pieces)
        all += p.bytes;
    return all;
}

// Works on the joined body, so earlier cuts and their delays are lost; body() has to run before
// pieces is cleared.
ScriptedReply &ScriptedReply::cutAt(const QList<qsizetype> &offsets, int delayMs)
{
    const QList<QByteArray> parts = LoopbackHttpServer::cut(body(), offsets);
    pieces.clear();
    for (qsizetype i = 0; i < parts.size(); ++i)
        pieces.append({parts[i], i == 0 ? 0 : delayMs});
    return *this;
}

ScriptedReply &ScriptedReply::cutEvery(qsizetype pieceSize, int delayMs)
{
    QList<qsizetype> offsets;
    const qsizetype total = body().size();
    // For 10 bytes and a pieceSize of 4 the offsets are 4 and 8, giving pieces of 4, 4 and 2
    // bytes.
    for (qsizetype at = pieceSize; at < total; at += pieceSize)
        offsets.append(at);
    return cutAt(offsets, delayMs);
}

QList<QByteArray> LoopbackHttpServer::cut(const QByteArray &data, const QList<qsizetype> &offsets)
{
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (qsizetype at : offsets) {
        // Clamping keeps the parts adjoining whatever the offsets: 10 bytes cut at 4, 2 and 20
        // give parts of 4, 0, 6 and 0 bytes, which still join to the input.
        at = qBound(from, at, data.size());
        parts.append(data.mid(from, at - from));
        from = at;
    }
    parts.append(data.mid(from));
    return parts;
}

// The checksum of the gzip trailer, taken one byte per step through a table that is built on the
// first call.
static quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ uchar(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray LoopbackHttpServer::gzip(const QByteArray &data)
{
    // qCompress gives a 4-byte length, then a zlib stream: 2 header bytes, raw deflate, Adler-32.
    const QByteArray z = qCompress(data, 9);
    const QByteArray deflate = z.mid(6, z.size() - 6 - 4);
    // The length is given because the literal holds zero bytes, at which a conversion from a C
    // string would stop.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    out += deflate;
    // The trailer describes the uncompressed input: its CRC-32, then its size modulo 2^32, both
    // lowest byte first.
    appendLe32(out, crc32(data));
    appendLe32(out, quint32(data.size()));
    return out;
}

static QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// --- one accepted connection ---

class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer *server, QTcpSocket *socket, int number)
        : QObject(server), _server(server), _socket(socket), _number(number)
    {
        // The socket came as a child of the QTcpServer; as a child of this object it is freed
        // together with it.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { onDisconnected(); });
    }

    void closeFromServer()
    {
        // Set before abort(), which can emit disconnected at once, so that onDisconnected does not
        // count this as the client leaving.
        _serverClosing = true;
        _socket->abort();
    }
    bool isOpen() const { return !_gone; }

private:
    struct Write {
        QByteArray bytes;
        int delayMs = 0;
    };

    void onReadyRead()
    {
        _in += _socket->readAll();
        // One read may bring several pipelined requests or only part of one, so requests are taken
        // until none is complete.
        while (parseOne()) {
        }
        startNext();
    }

    // Chunked request body from `pos`: the body and the bytes used, or -1 while incomplete.
    static qsizetype parseChunked(const QByteArray &in, qsizetype pos, QByteArray &body)
    {
        body.clear();
        // The result is a position counted from the start of `in`, not from `pos`. With
        // "4\r\nabcd\r\n0\r\n\r\n" and pos 0, the first size line moves pos to 3, the data and its
        // line end to 9, the zero size line to 12, and the empty line there gives 14.
        while (true) {
            const qsizetype lineEnd = in.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return -1;
            QByteArray sizeText = in.mid(pos, lineEnd - pos);
            if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
                sizeText.truncate(semi);
            bool ok = false;
            const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok)
                return -1;
            pos = lineEnd + 2;
            if (size == 0) {
                const qsizetype trailerEnd = in.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return -1;
                if (trailerEnd == pos)
                    return pos + 2;
                // Trailer fields follow the last chunk here, and the blank line after them ends
                // the request.
                const qsizetype end = in.indexOf("\r\n\r\n", pos);
                return end < 0 ? -1 : end + 4;
            }
            if (in.size() < pos + size + 2)
                return -1;
            body += in.mid(pos, size);
            pos += size + 2;
        }
    }

    // Takes one complete request off the front of _in, records it and queues its index. While
    // bytes are missing it returns false and leaves _in untouched, so the next read parses the
    // request again from its start.
    bool parseOne()
    {
        const qsizetype headEnd = _in.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = _in.left(headEnd).split('\n');
        RecordedRequest request;
        request.connection = _number;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append(qMakePair(line.left(colon).trimmed(), line.mid(colon + 1).trimmed()));
        }
        qsizetype consumed = headEnd + 4;
        // Chunked coding wins over Content-Length, as HTTP/1.1 demands; with neither header the
        // request has no body.
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            const qsizetype end = parseChunked(_in, consumed, request.body);
            if (end < 0)
                return false;
            consumed = end;
        } else if (request.hasHeader("Content-Length")) {
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (_in.size() < consumed + length)
                return false;
            request.body = _in.mid(consumed, length);
            consumed += length;
        }
        _in.remove(0, consumed);
        _server->_requests.append(request);
        // An index stays valid when the list grows and moves its elements, which a pointer or
        // reference would not.
        const int index = int(_server->_requests.size()) - 1;
        _waiting.append(index);
        // Comes before startNext picks a reply, so a directly connected slot can still enqueue the
        // one for this request.
        emit _server->requestReceived(index);
        return true;
    }

    void startNext()
    {
        // Requests that arrive during a reply stay in _waiting, so replies leave in the order of
        // the requests.
        if (_replying || _waiting.isEmpty() || _gone)
            return;
        _current = _waiting.takeFirst();
        // Stays set after a stalled or kept-open reply, which holds back later requests and lets
        // onDisconnected mark this one as left early.
        _replying = true;
        ScriptedReply reply = _server->replyFor(_server->_requests[_current]);
        if (reply.stallBeforeHead)
            return; // this connection answers nothing more
        run(plan(reply), 0, reply);
    }

    // Compresses first, so that the framing and the Content-Length describe the bytes that are
    // really sent.
    QList<Write> plan(ScriptedReply &reply)
    {
        QList<ReplyPiece> pieces = reply.pieces;
        RawHeaders headers = reply.headers;
        if (reply.gzip) {
            const QByteArray packed = gzip(reply.body());
            const qsizetype n = qMax<qsizetype>(1, pieces.size());
            QList<ReplyPiece> cutPieces;
            for (qsizetype i = 0; i < n; ++i) {
                // Neighbouring pieces share a bound, so no byte is lost or doubled: 10 packed
                // bytes over 3 pieces are cut at 0, 3, 6 and 10.
                const qsizetype from = packed.size() * i / n, to = packed.size() * (i + 1) / n;
                cutPieces.append({packed.mid(from, to - from), pieces.isEmpty() ? 0 : pieces[i].delayMs});
            }
            pieces = cutPieces;
            headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        }
        qsizetype total = 0;
        for (const ReplyPiece &p : pieces)
            total += p.bytes.size();

        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
        for (const auto &h : headers)
            head += h.first + ": " + h.second + "\r\n";
        switch (reply.framing) {
        case BodyFraming::contentLength:
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
            break;
        case BodyFraming::chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case BodyFraming::closeDelimited:
            head += "Connection: close\r\n";
            break;
        }
        if (reply.closeAfter && reply.framing != BodyFraming::closeDelimited)
            head += "Connection: close\r\n";
        head += "\r\n";

        QList<Write> writes;
        writes.append({head, reply.headDelayMs});
        for (const ReplyPiece &p : pieces) {
            if (reply.framing == BodyFraming::chunked) {
                if (p.bytes.isEmpty())
                    continue; // an empty chunk would end the body
                writes.append({QByteArray::number(p.bytes.size(), 16) + "\r\n" + p.bytes + "\r\n", p.delayMs});
            } else {
                writes.append({p.bytes, p.delayMs});
            }
        }
        // Without the zero chunk the client goes on waiting for more body, which is the point of
        // keepOpen.
        if (reply.framing == BodyFraming::chunked && !reply.keepOpen)
            writes.append({"0\r\n\r\n", 0});
        return writes;
    }

    // Writes from `index` on until a piece has a delay, then leaves the rest to a timer. The
    // timer's lambda holds copies, because this call has returned by the time it fires.
    void run(QList<Write> writes, qsizetype index, ScriptedReply reply)
    {
        while (index < writes.size()) {
            if (_gone)
                return;
            const int delay = writes[index].delayMs;
            if (delay > 0) {
                // Cleared so that the resumed call writes this piece instead of waiting for it
                // again.
                writes[index].delayMs = 0;
                QTimer::singleShot(delay, this, [this, writes, index, reply] { run(writes, index, reply); });
                return;
            }
            _socket->write(writes[index].bytes);
            // Hands the piece to the system now; left in Qt's buffer, it could go out joined with
            // the next one.
            _socket->flush();
            ++index;
        }
        if (reply.keepOpen)
            return; // the body never ends
        if (reply.framing == BodyFraming::closeDelimited || reply.closeAfter) {
            // Marks the coming disconnect as the server's own; disconnectFromHost still sends what
            // is buffered before it closes.
            _serverClosing = true;
            _socket->disconnectFromHost();
            return;
        }
        _replying = false;
        _current = -1;
        startNext();
    }

    void onDisconnected()
    {
        if (_gone)
            return;
        _gone = true;
        if (!_serverClosing) {
            ++_server->_clientDisconnects;
            if (_replying && _current >= 0)
                _server->_requests[_current].clientLeftEarly = true;
            emit _server->clientDisconnected(_number);
        }
        _server->_connections.removeAll(this);
        // This runs inside a signal of the socket, a child of this object, so the deletion has to
        // wait for the event loop.
        deleteLater();
    }

    LoopbackHttpServer *_server;
    QTcpSocket *_socket;
    int _number;
    QByteArray _in;
    QList<int> _waiting;
    int _current = -1;
    bool _replying = false;
    bool _serverClosing = false;
    bool _gone = false;
};

// --- the server ---

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    connect(_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    _server->close();
    // Done while the members still exist: child objects are deleted only in ~QObject, too late for
    // onDisconnected to use _connections.
    closeAllConnections();
}

// Port 0 lets the system pick a free port, so port() and baseUrl() are of use only after this
// succeeds.
bool LoopbackHttpServer::listen(const QHostAddress &address) { return _server->listen(address, 0); }

quint16 LoopbackHttpServer::port() const { return _server->serverPort(); }

QString LoopbackHttpServer::baseUrl() const
{
    const QHostAddress a = _server->serverAddress();
    const QString host =
        a.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + a.toString() + QLatin1Char(']') : a.toString();
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

void LoopbackHttpServer::enqueue(const ScriptedReply &reply) { _queue.append(reply); }

void LoopbackHttpServer::setHandler(Handler handler) { _handler = std::move(handler); }

ScriptedReply LoopbackHttpServer::replyFor(const RecordedRequest &request)
{
    if (!_queue.isEmpty())
        return _queue.takeFirst();
    if (_handler)
        return _handler(request);
    return ScriptedReply::text(500, "no scripted reply");
}

int LoopbackHttpServer::openConnectionCount() const
{
    int n = 0;
    for (const Connection *c : _connections)
        n += c->isOpen() ? 1 : 0;
    return n;
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection())
        _connections.append(new Connection(this, socket, ++_connectionCount));
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs)
{
    // qWaitFor runs the event loop meanwhile, without which this server could not read or answer.
    return QTest::qWaitFor([&] { return requestCount() >= count; }, timeoutMs);
}

bool LoopbackHttpServer::waitForClientDisconnects(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return _clientDisconnects >= count; }, timeoutMs);
}

void LoopbackHttpServer::closeAllConnections()
{
    // A copy, because closing a connection removes it from _connections during the loop.
    const auto connections = _connections;
    for (Connection *c : connections)
        c->closeFromServer();
}

} // namespace testsupport
