#pragma once

#include "mcp/mcp_tool.h"
#include "mcp/mcp_transport.h"
#include "utils/future.h"
#include "utils/json_utils.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

// Time limits of the requests, counted from the start of the send.
struct McpRequestTimeouts {
    int initializeMs = 10000;
    int listToolsMs = 10000;
    int callToolMs = 30000;
};

// JSON-RPC 2.0 with one server over one transport: handshake, tool list, tool calls.
class McpClient : public QObject {
    Q_OBJECT
public:
    explicit McpClient(McpTransportPtr transport, McpRequestTimeouts timeouts = {}, QObject *parent = nullptr);
    ~McpClient() override;

    // Subscribes to the transport, sends "initialize" and then "notifications/initialized".
    Future<Unit> initialize();
    Future<QList<McpTool>> listTools();
    // The tool-result JSON text: {"success": !isError, "content": the text parts}.
    Future<QString> callTool(const QString &name, const Json &arguments);
    // Fails every waiting request with "Client closed" and closes the transport.
    Future<Unit> close();

    const McpTransportPtr &transport() const { return _transport; }

private:
    friend class McpClientTestSeam; // mcp_client_p.h

    // The result object of the reply.
    Future<Json> _request(const QString &method, const Json &params, int timeoutMs = 30000);

    struct Pending {
        Promise<Json> promise;
        QTimer *timer = nullptr;
    };

    // Sends a request that waits in the table; a request that meets a lost session is sent
    // once more in a new one.
    void _send(const QString &id, const QString &method, const Json &message, bool again);
    // "initialize" and "notifications/initialized".
    Future<Unit> _handshake();
    // A new session for requests sent in session `epoch`; one handshake for all of them.
    Future<Unit> _renewSession(qint64 epoch);
    void _onMessage(const Json &object);
    void _onMessageRefused(const QString &requestId, const QString &why);
    void _onTransportClosed();
    void _failAll(const std::exception_ptr &error);
    void _unsubscribe();
    // Removes a waiting request and its timer; nullopt when it no longer waits.
    std::optional<Promise<Json>> _take(const QString &id);

    McpTransportPtr _transport;
    McpRequestTimeouts _timeouts;
    QHash<QString, Pending> _pendingRequests;
    qint64 _requestCounter = 0;
    QList<QMetaObject::Connection> _messageSubscription;
    bool _closed = false;
    // Settles when the transport has closed; a close from inside close() gets the same one.
    Promise<Unit> _transportClosed;
    // Counts the sessions made after a lost one; the handshake that is making one.
    qint64 _sessionEpoch = 0;
    std::optional<Future<Unit>> _renewal;
};

using McpClientPtr = std::shared_ptr<McpClient>;
McpClientPtr makeMcpClientPtr(McpTransportPtr transport, McpRequestTimeouts timeouts = {});
