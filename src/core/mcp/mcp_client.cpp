/*
 * Matches JSON-RPC requests with the replies that a transport delivers as signals. A request
 * enters the pending table with its own timer, then goes out; a reply, a refusal, a send failure
 * or the timeout takes it out again by id and settles its promise. The transport closing or
 * close() empties the whole table at once. initialize() has to come first, since it connects the
 * signals that bring replies in. A lost session is renewed behind the waiting requests, which keep
 * their ids and timers.
 */
#include "mcp/mcp_client.h"

#include "llm/tool.h"
#include "mcp/mcp_exception.h"

#include <QPointer>
#include <QTimer>

McpClient::McpClient(McpTransportPtr transport, McpRequestTimeouts timeouts, QObject *parent)
    : QObject(parent), _transport(std::move(transport)), _timeouts(timeouts)
{
}

McpClient::~McpClient() { _unsubscribe(); }

McpClientPtr makeMcpClientPtr(McpTransportPtr transport, McpRequestTimeouts timeouts)
{
    // The last owner may let go inside one of the client's own callbacks, so deletion waits for
    // the event loop instead of happening under running code.
    return McpClientPtr(new McpClient(std::move(transport), timeouts), [](McpClient *c) { c->deleteLater(); });
}

// Whoever takes the entry settles the promise; a later timeout, reply or failure for the same id
// gets nullopt and does nothing. That is what keeps a promise from being settled twice.
std::optional<Promise<Json>> McpClient::_take(const QString &id)
{
    auto it = _pendingRequests.find(id);
    if (it == _pendingRequests.end())
        return std::nullopt;
    Pending pending = it.value();
    _pendingRequests.erase(it);
    pending.timer->stop();
    // This can run from the timer's own timeout signal, so the timer must not be deleted directly.
    pending.timer->deleteLater();
    return pending.promise;
}

Future<Json> McpClient::_request(const QString &method, const Json &params, int timeoutMs)
{
    // A request on a finished client fails at once instead of waiting for its time limit.
    if (_closed)
        return Future<Json>::rejected(std::make_exception_ptr(McpException(QStringLiteral("Client closed"))));
    if (_transport->isClosed())
        return Future<Json>::rejected(std::make_exception_ptr(McpTransportClosed()));

    const QString id = QString::number(++_requestCounter);
    Pending pending;
    pending.timer = new QTimer(this);
    pending.timer->setSingleShot(true);
    QObject::connect(pending.timer, &QTimer::timeout, this, [this, id, method] {
        if (auto promise = _take(id)) {
            _transport->abandon(id);
            promise->rejectWith(McpException(QStringLiteral("Request timeout: ") + method));
        }
    });
    // The entry is in the table before the send, because _onMessage and the failure handler in
    // _send ignore an id they do not find there.
    _pendingRequests.insert(id, pending);
    // The limit covers everything up to the reply, including a session renewal and the second
    // send. A tool call whose first send fails after 25 of its 30 seconds has 5 left for both.
    pending.timer->start(timeoutMs);

    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = json::utf8(id);
    message["method"] = json::utf8(method);
    message["params"] = params;

    const Future<Json> reply = pending.promise.future();
    _send(id, method, message, false);
    return reply;
}

// An exception_ptr does not show its type, so the error is rethrown and caught by class.
static bool _isSessionLost(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const McpSessionLost &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Only a failed send is handled here; after a successful one the entry stays in the table until
// _onMessage brings the reply. The callbacks hold a QPointer because the client may be gone when
// they run.
void McpClient::_send(const QString &id, const QString &method, const Json &message, bool again)
{
    QPointer<McpClient> self(this);
    // Taken at send time, so that a failure arriving later can be told apart from a loss of the
    // current session.
    const qint64 epoch = _sessionEpoch;
    _transport->send(message).then(nullptr, [self, id, method, message, again, epoch](std::exception_ptr error) {
        // A request that has already timed out or been failed needs neither an error nor a new
        // session.
        if (!self || !self->_pendingRequests.contains(id))
            return;
        // "initialize" is left out because the renewal itself sends it: it would wait for the very
        // renewal that depends on it. The again flag ends the retries after one resend.
        if (!again && method != QLatin1String("initialize") && _isSessionLost(error)) {
            self->_renewSession(epoch).then(
                [self, id, method, message](const Unit &) {
                    if (self && self->_pendingRequests.contains(id))
                        self->_send(id, method, message, true);
                },
                [self, id](std::exception_ptr renewError) {
                    if (!self)
                        return;
                    if (auto promise = self->_take(id))
                        promise->reject(renewError);
                });
            return;
        }
        if (auto promise = self->_take(id))
            promise->reject(error);
    });
}

Future<Unit> McpClient::_renewSession(qint64 epoch)
{
    // Say two requests go out in epoch 0 and both meet the lost session. The first failure renews
    // it and the epoch becomes 1; the second, arriving afterwards with 0, is resent without
    // another handshake.
    if (epoch < _sessionEpoch) // a new session was made after this request went out
        return Future<Unit>::resolved(Unit{});
    if (_renewal)
        return *_renewal;
    Promise<Unit> renewed;
    // Set before the handshake starts, so that other failures arriving meanwhile join this
    // renewal.
    _renewal = renewed.future();
    QPointer<McpClient> self(this);
    _handshake().then(
        [self, renewed](const Unit &) {
            if (self) {
                // The epoch and _renewal are updated before the promise resolves, so code that
                // continues from it already sees the new session. A failed renewal leaves the
                // epoch alone, and the next lost request can try again.
                ++self->_sessionEpoch;
                self->_renewal.reset();
            }
            renewed.resolve(Unit{});
        },
        [self, renewed](std::exception_ptr error) {
            if (self)
                self->_renewal.reset();
            renewed.reject(error);
        });
    return renewed.future();
}

void McpClient::_onMessage(const Json &object)
{
    const auto idIt = object.find("id");
    if (idIt == object.end() || idIt->is_null())
        return; // notifications; requests of the server are never answered
    const QString key = McpTransport::idKey(*idIt);
    // Also drops a reply that comes after its request has timed out.
    if (!_pendingRequests.contains(key))
        return;

    // A malformed reply completes nothing: the request ends by its time limit.
    const auto errorIt = object.find("error");
    const auto resultIt = object.find("result");
    if (errorIt != object.end()) {
        if (!errorIt->is_object())
            return;
        std::optional<QString> message;
        std::optional<qint64> code;
        // The fields are read before _take, so an unreadable error leaves the request in the
        // table.
        try {
            message = json::optString(*errorIt, "message");
            code = json::optInt(*errorIt, "code");
        } catch (const JsonReadError &) {
            return;
        }
        if (auto promise = _take(key))
            promise->rejectWith(McpException(message.value_or(QStringLiteral("Unknown error")), code));
        return;
    }
    if (resultIt != object.end() && !resultIt->is_null() && !resultIt->is_object())
        return;
    // A missing or null result still counts as success and gives an empty object, so callers can
    // look up fields without a null check.
    const Json result = (resultIt == object.end() || resultIt->is_null()) ? Json::object() : *resultIt;
    if (auto promise = _take(key))
        promise->resolve(result);
}

void McpClient::_failAll(const std::exception_ptr &error)
{
    // The table is emptied first, since a rejected caller may start a new request or close the
    // client, and that must not change the hash being walked. The timers are stopped before the
    // first rejection for the same reason.
    const auto pending = std::exchange(_pendingRequests, {});
    for (const Pending &p : pending) {
        p.timer->stop();
        p.timer->deleteLater();
    }
    for (const Pending &p : pending)
        p.promise.reject(error);
}

void McpClient::_onMessageRefused(const QString &requestId, const QString &why)
{
    if (auto promise = _take(requestId))
        promise->rejectWith(McpException(why));
}

// _closed stays false here; later requests are turned away by the isClosed() check in _request.
void McpClient::_onTransportClosed() { _failAll(std::make_exception_ptr(McpTransportClosed())); }

void McpClient::_unsubscribe()
{
    for (const auto &c : std::as_const(_messageSubscription))
        QObject::disconnect(c);
    _messageSubscription.clear();
}

Future<Unit> McpClient::initialize()
{
    // Without this a second initialize() would connect the signals twice and handle each message
    // twice.
    _unsubscribe();
    McpTransport *t = _transport.get();
    _messageSubscription = {
        QObject::connect(t, &McpTransport::messageReceived, this, &McpClient::_onMessage),
        QObject::connect(t, &McpTransport::messageRefused, this, &McpClient::_onMessageRefused),
        QObject::connect(t, &McpTransport::messagesClosed, this, &McpClient::_onTransportClosed),
    };

    return _handshake();
}

// Serves both the first connection and a renewal. The future resolves only after the "initialized"
// note has been sent, so no caller goes on before the server was told. The callbacks hold the
// transport, not the client, and so keep it alive until then.
Future<Unit> McpClient::_handshake()
{
    Json params = Json::object();
    params["protocolVersion"] = "2024-11-05";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "solvane"}, {"version", "1.0.0"}};

    Promise<Unit> done;
    McpTransportPtr transport = _transport;
    _request(QStringLiteral("initialize"), params, _timeouts.initializeMs)
        .then(
            [done, transport](const Json &) {
                const Json note{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
                transport->send(note).then([done](const Unit &) { done.resolve(Unit{}); },
                                           [done](std::exception_ptr e) { done.reject(e); });
            },
            [done](std::exception_ptr e) { done.reject(e); });
    return done.future();
}

Future<QList<McpTool>> McpClient::listTools()
{
    return _request(QStringLiteral("tools/list"), Json::object(), _timeouts.listToolsMs)
        .map<QList<McpTool>>([](const Json &result) {
            QList<McpTool> tools;
            if (const Json *list = json::optArray(result, "tools")) {
                for (const Json &entry : *list)
                    tools.append(McpTool::fromJson(entry));
            }
            return tools;
        });
}

// A tool that reports isError still resolves, with "success" false in the text. Parts other than
// text are skipped and the rest joined by newlines: text "a", an image and text "b" give "a\nb".
Future<QString> McpClient::callTool(const QString &name, const Json &arguments)
{
    Json params = Json::object();
    params["name"] = json::utf8(name);
    params["arguments"] = arguments;
    return _request(QStringLiteral("tools/call"), params, _timeouts.callToolMs).map<QString>([](const Json &result) {
        const bool isError = json::optBool(result, "isError").value_or(false);
        CappedToolText text;
        bool first = true;
        if (const Json *content = json::optArray(result, "content")) {
            for (const Json &part : *content) {
                if (!part.is_object())
                    continue;
                const auto type = part.find("type");
                if (type == part.end() || *type != "text")
                    continue;
                const std::string *partText = json::optStringUtf8(part, "text");
                // exchange returns the old flag, so the first text part gets no newline. A part
                // without its text still adds the separator.
                if (!std::exchange(first, false))
                    text.append("\n");
                if (partText)
                    text.append(*partText);
            }
        }
        Json out = Json::object();
        out["success"] = !isError;
        text.addTo(out, "content");
        return json::toCompact(out);
    });
}

Future<Unit> McpClient::close()
{
    // A repeated call shares the first one's future and does not close the transport again.
    if (_closed)
        return _transportClosed.future();
    _unsubscribe();
    // Set before the waiting requests fail, so a request made in response to such a failure is
    // rejected at once.
    _closed = true;
    _failAll(std::make_exception_ptr(McpException(QStringLiteral("Client closed"))));
    // The callbacks hold a copy of the promise instead of the client, so callers get their answer
    // even if the client is deleted first.
    const Promise<Unit> closed = _transportClosed;
    _transport->close().then([closed](const Unit &) { closed.resolve(Unit{}); },
                             [closed](std::exception_ptr e) { closed.reject(e); });
    return closed.future();
}
