#pragma once

#include "mcp/mcp_client.h"
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_transport.h"
#include "utils/future.h"
#include "utils/json_utils.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QTimer;

// The waits of the service. The product uses the defaults; tests shorten them.
struct McpServiceTimings {
    // Reconnect attempt n (1 to 3) after a lost connection waits reconnectDelaysMs[n - 1].
    QList<int> reconnectDelaysMs{2000, 4000, 8000};
    McpRequestTimeouts requests;
};

// The observable MCP state object: the configured servers with their records, clients,
// transports and child processes; connecting, reconnecting, the tool catalogue offered to the
// model and tool execution. Emits changed() after its changes (never after dispose()).
class McpService : public QObject {
    Q_OBJECT
public:
    explicit McpService(QObject *parent = nullptr);
    explicit McpService(McpServiceTimings timings, QObject *parent = nullptr);
    ~McpService() override;

    // Management screen. The records are shared and change in place.
    QList<McpServerStateView> servers() const;
    // The write operations fail when mcp_config.json cannot be written; add and update also fail
    // for a server whose address the rule refuses (McpServerConfig::refusal), changing nothing.
    Future<Unit> addServer(const McpServerConfig &config);
    Future<Unit> updateServer(const QString &oldName, const McpServerConfig &config);
    Future<Unit> removeServer(const QString &name);
    Future<Unit> toggleEnabled(const QString &name);
    // One connection attempt; completes when it has ended, never fails.
    Future<Unit> connect(const QString &name);
    Future<Unit> disconnect(const QString &name);

    // Start-up: reads mcp_config.json (never fails, never connects); then connects every
    // enabled server in the background.
    void load();
    void connectAll();

    // Chat engine: function-format definitions of the connected servers' tools.
    QList<Json> toolDefinitions() const;
    static bool isMcpTool(const QString &name);
    // The tool-result JSON text; never fails.
    Future<QString> executeTool(const QString &toolId, const Json &arguments);

    // End of life: closes every client without waiting; afterwards nothing notifies.
    void dispose();

signals:
    void changed();

private:
    friend class McpServiceTestSeam; // mcp_service_p.h

    bool isDisposed() const { return _disposed; }

    static QString _toolId(const QString &serverName, const QString &toolName);
    // The 30-bit one-at-a-time hash of the cut tool ids (0 becomes 1).
    static quint32 _toolIdHash(const QByteArray &ascii);
    // The path of mcp_config.json in the data folder.
    QString _file() const;
    // Throws when the file cannot be written.
    void _save();
    struct Attempt;
    using AttemptPtr = std::shared_ptr<Attempt>;

    int _indexOf(const QString &name) const;
    McpServerStatePtr _find(const QString &name) const;
    void _putRecord(const McpServerConfig &config, int at = -1);
    void _notifySafe();
    Future<Unit> _saveAndNotify();
    McpTransportPtr _buildTransport(const McpServerConfig &config);
    void _triggerReconnect(const QString &name);
    void _cancelReconnectTimer(const QString &name);
    void _cancelWatch(const QString &name);
    void _watchTransport(const QString &name, const McpTransportPtr &transport);
    void _onTransportDropped(const QString &name, McpTransport *transport);

    bool _isCurrent(const Attempt &attempt) const;
    void _attemptStart(const AttemptPtr &attempt);
    void _attemptSucceeded(const AttemptPtr &attempt, const QList<McpTool> &tools);
    void _attemptFailed(const AttemptPtr &attempt, std::exception_ptr error);
    static Future<Unit> _closeAttempt(const Attempt &attempt);

    McpServiceTimings _timings;
    QList<McpServerStatePtr> _serverStates;
    QHash<QString, McpClientPtr> _clients;
    // The attempt of each server whose connect is running; a disconnect or an edit drops it.
    QHash<QString, AttemptPtr> _connectingNames;
    QHash<QString, QMetaObject::Connection> _transportWatches;
    QHash<QString, QTimer *> _reconnectTimers;
    QHash<QString, int> _reconnectAttempts;
    bool _disposed = false;
    // The file on disk holds something this process could not read: keep it before overwriting.
    bool _keepFileAside = false;
    quint64 _nextAttempt = 0;
};
