/*
 * Keeps the table of MCP servers, connects them, reconnects after a drop and offers their tools to
 * the language model. An attempt runs from connect through _attemptStart to _attemptSucceeded or
 * _attemptFailed, as callbacks on futures, and counts only while _connectingNames holds it;
 * disconnect and dispose overtake it by taking it out. _serverStates holds the records, while the
 * clients, watches, timers and retry counts are kept by server name. addServer, updateServer and
 * removeServer stop a running server before they change its record. changed() can run slots at
 * once, so state is checked again after it.
 */
#include "mcp/mcp_service.h"

#include "llm/tool.h"
#include "mcp/mcp_exception.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/private_files.h"
#include "utils/secret_text.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <stdexcept>

namespace {

// Counts the tries after a lost connection. The error text in _triggerReconnect spells out the
// number 3 and has to change with it.
constexpr int kMaxReconnectAttempts = 3;

Future<Unit> _resolved() { return Future<Unit>::resolved(Unit{}); }

// Each UTF-16 unit outside the kept set becomes one underscore, so "a.b c" gives a_b_c. The length
// stays the same and the result is pure ASCII, which the hash in _toolId relies on. Different
// names can come out equal.
QString _sanitizeIdPart(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool keep =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        out.append(keep ? c : QLatin1Char('_'));
    }
    return out;
}

} // namespace

// One try to connect, shared by its callbacks. Its address is its identity: _isCurrent compares
// pointers, so two attempts for the same name are told apart. done is resolved after a failure
// too; the reason is found in the server's record.
struct McpService::Attempt {
    QString name;
    Promise<Unit> done;
    McpTransportPtr transport;
    McpClientPtr client;
};

McpService::McpService(QObject *parent) : McpService(McpServiceTimings{}, parent) {}

McpService::McpService(McpServiceTimings timings, QObject *parent) : QObject(parent), _timings(std::move(timings)) {}

// An earlier call to dispose() does no harm: the second one returns at once.
McpService::~McpService() { dispose(); }

// ---------------------------------------------------------------- table

int McpService::_indexOf(const QString &name) const
{
    for (int i = 0; i < _serverStates.size(); ++i) {
        if (_serverStates.at(i)->config.name == name)
            return i;
    }
    return -1;
}

// The pointer keeps a record alive but not in the table, because _putRecord swaps in a new one.
// Callbacks therefore look the name up again and do not hold on to a record.
McpServerStatePtr McpService::_find(const QString &name) const
{
    const int i = _indexOf(name);
    return i < 0 ? nullptr : _serverStates.at(i);
}

// A record is replaced, not edited, so status, tools and errors start afresh. A negative position
// means search by name: a known name keeps its place in the list, a new one goes to the end.
void McpService::_putRecord(const McpServerConfig &config, int at)
{
    auto record = std::make_shared<McpServerState>(config);
    if (at < 0)
        at = _indexOf(config.name);
    if (at >= 0)
        _serverStates[at] = record;
    else
        _serverStates.append(record);
}

QList<McpServerStateView> McpService::servers() const
{
    return QList<McpServerStateView>(_serverStates.cbegin(), _serverStates.cend());
}

// Slots connected directly run inside this call and may call back into the service, so callers
// must not assume that the tables are unchanged afterwards.
void McpService::_notifySafe()
{
    if (!_disposed)
        emit changed();
}

Future<Unit> McpService::_saveAndNotify()
{
    // The future is settled on return, which lets callers test hasError() straight away and
    // connect only after a successful save.
    try {
        _save();
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    _notifySafe();
    return _resolved();
}

// ---------------------------------------------------------------- file

QString McpService::_file() const
{
    return AppDirectories::getAppSupportDirectory() + QStringLiteral("/mcp_config.json");
}

// Only fills the table; connecting is left to connectAll. _keepFileAside is set wherever the file
// holds something that did not reach the table, so that the next _save does not simply overwrite
// it.
void McpService::load()
{
    QString path;
    try {
        path = _file();
    } catch (...) {
        // The flag stays unset here because there is no known file to protect.
        return; // no data folder: nothing to read
    }
    if (!QFile::exists(path))
        return;
    QString text;
    try {
        text = PrivateFiles::readText(path);
    } catch (const FileError &) {
        _keepFileAside = true; // unreadable or no UTF-8
        return;
    }
    QString plain;
    try {
        plain = ConfigCrypto::decrypt(text);
    } catch (const AppException &) {
        plain = text; // written by hand or by an older version: plain JSON
    }
    const auto list = json::tryParse(plain.toUtf8());
    if (!list || !list->is_array()) {
        _keepFileAside = true;
        return;
    }
    // A bad entry is skipped, not the rest of the list; the file is kept before it is replaced.
    for (const Json &entry : *list) {
        try {
            // Goes in by name, so if a name occurs twice in the file the later entry takes the
            // place of the earlier one.
            _putRecord(McpServerConfig::fromJson(entry));
        } catch (const JsonReadError &e) {
            qDebug().noquote() << QStringLiteral("[MCP] Skipped an unreadable server entry: ") + e.text();
            _keepFileAside = true;
        }
    }
    _notifySafe();
}

void McpService::_save()
{
    const QString path = _file();
    Json list = Json::array();
    for (const auto &record : std::as_const(_serverStates))
        list.push_back(record->config.toJson());
    // The whole content is ready before the old file is touched, so a failure in encryption leaves
    // the file as it was.
    const QByteArray content = ConfigCrypto::encrypt(json::toPretty(list)).toUtf8();

    // An empty result means that the old file could not be kept. Throwing here stops the save
    // before the only copy of the unread entries is replaced.
    if (_keepFileAside && QFile::exists(path) && PrivateFiles::keepAside(path).isEmpty())
        throw std::runtime_error(QStringLiteral("FileSystemException: Cannot keep the unreadable file aside, path = '%1'")
                                     .arg(path)
                                     .toStdString());
    // Reached only when nothing had to be kept or keeping it worked; after the throw above the
    // flag is still set and the next save tries again.
    _keepFileAside = false;

    try {
        PrivateFiles::writeAtomically(path, content);
    } catch (const FileError &e) {
        throw FileError(QStringLiteral("FileSystemException: Cannot write file, path = '%1' (%2)").arg(path, e.reason()),
                        e);
    }
}

// ---------------------------------------------------------------- management

Future<Unit> McpService::addServer(const McpServerConfig &config)
{
    // Refused before anything is stopped or replaced, so a bad configuration leaves a running
    // server of the same name alone.
    if (const auto refused = config.refusal())
        return Future<Unit>::rejected(std::make_exception_ptr(AppException(*refused)));
    // A server replaced under its name must not keep its old client (and child) running.
    if (_indexOf(config.name) >= 0 && (_clients.contains(config.name) || _connectingNames.contains(config.name) ||
                                       _reconnectTimers.contains(config.name))) {
        Promise<Unit> done;
        QPointer<McpService> self(this);
        // disconnect clears the three tables tested above, so the second call normally takes the
        // direct path. If a slot of changed() has started a new connection meanwhile, that one is
        // stopped in turn.
        disconnect(config.name).then([self, config, done](const Unit &) {
            if (!self)
                return done.resolve(Unit{});
            self->addServer(config).then([done](const Unit &) { done.resolve(Unit{}); },
                                         [done](std::exception_ptr e) { done.reject(e); });
        });
        return done.future();
    }
    _putRecord(config);
    // The returned future tells only whether the configuration was saved. How the connection went
    // is seen in the record.
    Future<Unit> saved = _saveAndNotify();
    if (!saved.hasError() && config.enabled)
        connect(config.name);
    return saved;
}

Future<Unit> McpService::updateServer(const QString &oldName, const McpServerConfig &config)
{
    if (const auto refused = config.refusal())
        return Future<Unit>::rejected(std::make_exception_ptr(AppException(*refused)));
    Promise<Unit> done;
    QPointer<McpService> self(this);
    // Both names are stopped on a rename onto an existing server, because the new record replaces
    // that server's record as well.
    QList<Future<Unit>> stopping{disconnect(oldName)};
    if (config.name != oldName && _indexOf(config.name) >= 0)
        stopping.append(disconnect(config.name));
    // A failed stop does not keep the new record out.
    auto proceed = [self, oldName, config, done](const Unit &) {
        if (!self)
            return done.resolve(Unit{});
        // Positions are looked up only now, since the table may have changed while the servers
        // were stopping. An unchanged name keeps its row. On a rename the old row goes: in A, B,
        // C, renaming A to D gives B, C, D, and renaming A to C gives B and the new C.
        int at = -1;
        if (config.name == oldName) {
            at = self->_indexOf(oldName);
        } else {
            const int old = self->_indexOf(oldName);
            if (old >= 0)
                self->_serverStates.removeAt(old);
        }
        self->_putRecord(config, at);
        Future<Unit> saved = self->_saveAndNotify();
        if (!saved.hasError() && config.enabled)
            self->connect(config.name);
        saved.then([done](const Unit &) { done.resolve(Unit{}); }, [done](std::exception_ptr e) { done.reject(e); });
    };
    // proceed runs on either outcome, so done is settled even if a close fails.
    whenAll(stopping).then(proceed, [proceed](std::exception_ptr) { proceed(Unit{}); });
    return done.future();
}

Future<Unit> McpService::removeServer(const QString &name)
{
    Promise<Unit> done;
    QPointer<McpService> self(this);
    disconnect(name).then([self, name, done](const Unit &) {
        if (!self)
            return done.resolve(Unit{});
        // Searched after the stop, because an index taken before it could point at another server
        // by now.
        const int at = self->_indexOf(name);
        if (at >= 0)
            self->_serverStates.removeAt(at);
        self->_saveAndNotify().then([done](const Unit &) { done.resolve(Unit{}); },
                                    [done](std::exception_ptr e) { done.reject(e); });
    });
    return done.future();
}

Future<Unit> McpService::toggleEnabled(const QString &name)
{
    const int at = _indexOf(name);
    if (at < 0)
        return _resolved();
    // Copied out of the record, which _putRecord is about to replace.
    const McpServerConfig config = _serverStates.at(at)->config.copyWith(!_serverStates.at(at)->config.enabled);
    // The new record goes in before the connection is touched, so a reconnect timer that fires
    // later already sees the new flag.
    _putRecord(config, at);
    Future<Unit> saved = _saveAndNotify();
    if (saved.hasError())
        return saved;
    // Switching on returns as soon as the attempt has begun, switching off waits until the
    // connection is closed.
    if (config.enabled) {
        connect(name);
        return _resolved();
    }
    return disconnect(name);
}

void McpService::connectAll()
{
    // Names are collected first because connect can emit changed(), and a slot that alters
    // _serverStates would break a loop running over it.
    QStringList names;
    for (const auto &record : std::as_const(_serverStates)) {
        if (record->config.enabled)
            names.append(record->config.name);
    }
    for (const QString &name : names)
        connect(name);
}

// ---------------------------------------------------------------- connecting

McpTransportPtr McpService::_buildTransport(const McpServerConfig &config)
{
    // What is thrown here is caught in _attemptStart and becomes the error of the record. An empty
    // address or command is turned away like a missing one.
    if (config.type == McpTransportType::streamableHttp) {
        if (!config.url || config.url->isEmpty())
            throw AppException(QStringLiteral("No URL configured for server ") + config.name);
        // A server read from the file or kept from before is held to the rule too.
        if (const auto refused = config.refusal())
            throw AppException(*refused);
        return makeMcpTransportPtr(new StreamableHttpMcpTransport(*config.url, config.headers));
    }
    if (!config.command || config.command->isEmpty())
        throw AppException(QStringLiteral("No command configured for server ") + config.name);
    return makeMcpTransportPtr(new StdioMcpTransport(*config.command, config.args, config.env));
}

// Compares the attempt itself, not just its name: after a disconnect and a new connect the name is
// listed again, but for another attempt. A missing name gives a null pointer and so false.
bool McpService::_isCurrent(const Attempt &attempt) const
{
    return !_disposed && _connectingNames.value(attempt.name).get() == &attempt;
}

// Once there is a client, closing goes through it; before that a started transport is closed
// directly. An attempt overtaken by disconnect comes here again from _attemptFailed, so close()
// has to bear a second call.
Future<Unit> McpService::_closeAttempt(const Attempt &attempt)
{
    if (attempt.client)
        return attempt.client->close();
    if (attempt.transport)
        return attempt.transport->close();
    return _resolved();
}

Future<Unit> McpService::connect(const QString &name)
{
    // A second call for a name in progress resolves at once and does not wait for the running
    // attempt.
    if (_connectingNames.contains(name) || !_find(name))
        return _resolved();
    auto attempt = std::make_shared<Attempt>();
    attempt->name = name;
    // Registered before anything is closed or started, so that a repeated call is turned away from
    // here on.
    _connectingNames.insert(name, attempt);

    // Timer and watch go before the old client is closed, or its closing would be taken for a lost
    // connection. The retry count stays, because a reconnect comes through here as well.
    _cancelReconnectTimer(name);
    _cancelWatch(name);
    Future<Unit> closed = _resolved();
    if (McpClientPtr old = _clients.take(name))
        closed = old->close();

    QPointer<McpService> self(this);
    auto next = [self, attempt] {
        if (self)
            self->_attemptStart(attempt);
        else
            attempt->done.resolve(Unit{});
    };
    // An old client that fails to close does not hold up the new attempt.
    closed.then([next](const Unit &) { next(); }, [next](std::exception_ptr) { next(); });
    return attempt->done.future();
}

void McpService::_attemptStart(const AttemptPtr &attempt)
{
    const McpServerStatePtr record = _find(attempt->name);
    // The old client may have taken time to close, and in between the server can have been
    // disconnected or removed.
    if (!_isCurrent(*attempt) || !record)
        return _attemptFailed(attempt, nullptr);
    record->status = McpServerStatus::connecting;
    record->error.reset();
    record->httpStatus.reset();
    record->exitCode.reset();
    _notifySafe();
    // A slot of changed() may just have disconnected this server; without the second look a child
    // would be started for nothing.
    if (!_isCurrent(*attempt))
        return _attemptFailed(attempt, nullptr);
    qDebug().noquote() << QStringLiteral("[MCP] Connecting to ") + attempt->name;

    try {
        attempt->transport = _buildTransport(record->config);
    } catch (...) {
        return _attemptFailed(attempt, std::current_exception());
    }
    Future<Unit> started = _resolved();
    // Only a child process has to be started first. For HTTP the future is already resolved and
    // the client is built right away.
    if (auto *stdio = qobject_cast<StdioMcpTransport *>(attempt->transport.get()))
        started = stdio->connect();

    QPointer<McpService> self(this);
    // Shared by the three asynchronous steps below. If the service is gone, only the waiting
    // caller is released.
    auto fail = [self, attempt](std::exception_ptr e) {
        if (self)
            self->_attemptFailed(attempt, e);
        else
            attempt->done.resolve(Unit{});
    };
    const McpRequestTimeouts timeouts = _timings.requests;
    started.then(
        [self, attempt, fail, timeouts](const Unit &) {
            // A null error stands for an attempt that was overtaken, not for a failure:
            // _attemptFailed then closes it and leaves the record alone.
            if (!self || !self->_isCurrent(*attempt))
                return fail(nullptr);
            // Stored in the attempt before the handshake, so disconnect can close the client while
            // initialize is still waiting. The tools are asked for only after initialize, as the
            // protocol demands.
            attempt->client = makeMcpClientPtr(attempt->transport, timeouts);
            attempt->client->initialize().then(
                [self, attempt, fail](const Unit &) {
                    if (!self || !self->_isCurrent(*attempt))
                        return fail(nullptr);
                    attempt->client->listTools().then(
                        [self, attempt, fail](const QList<McpTool> &tools) {
                            if (self)
                                self->_attemptSucceeded(attempt, tools);
                            else
                                fail(nullptr);
                        },
                        fail);
                },
                fail);
        },
        fail);
}

void McpService::_attemptSucceeded(const AttemptPtr &attempt, const QList<McpTool> &tools)
{
    const McpServerStatePtr record = _find(attempt->name);
    // The last chance to be overtaken: a client stored after a disconnect would keep running with
    // nobody to close it.
    if (!_isCurrent(*attempt) || !record)
        return _attemptFailed(attempt, nullptr);
    _connectingNames.remove(attempt->name);
    record->tools = tools;
    record->status = McpServerStatus::connected;
    record->error.reset();
    _clients.insert(attempt->name, attempt->client);
    // A later drop starts again with the full number of tries.
    _reconnectAttempts.remove(attempt->name);
    // Comes after the client is stored, because _onTransportDropped ignores a transport that is
    // not the one in _clients.
    _watchTransport(attempt->name, attempt->transport);
    qDebug().noquote() << QStringLiteral("[MCP] Connected to %1 (%2 tools)").arg(attempt->name).arg(tools.size());
    // All tables are settled by now, so a slot may disconnect or run a tool at once.
    _notifySafe();
    attempt->done.resolve(Unit{});
}

void McpService::_attemptFailed(const AttemptPtr &attempt, std::exception_ptr error)
{
    // Asked before closing, so that nothing set off by the close can change the answer.
    const bool current = _isCurrent(*attempt);
    // A started child is stopped whatever happens next; an overtaken attempt changes nothing.
    const Future<Unit> closed = _closeAttempt(*attempt);
    if (!current) {
        // Only its own entry is removed; a newer attempt under the same name keeps its place.
        if (_connectingNames.value(attempt->name) == attempt)
            _connectingNames.remove(attempt->name);
        attempt->done.resolve(Unit{});
        return;
    }
    // Taken out before changed() is sent, or a connect called from a slot would be turned away as
    // already running.
    _connectingNames.remove(attempt->name);
    if (const McpServerStatePtr record = _find(attempt->name)) {
        const QString why = errorText(error);
        QString text = why;
        // For a child process its standard error is added below the message, since a program that
        // quits early often gives the reason there.
        if (auto *stdio = qobject_cast<StdioMcpTransport *>(attempt->transport.get())) {
            const QString stderrText = stdio->lastStderr().trimmed();
            if (!stderrText.isEmpty())
                text += QLatin1Char('\n') + stderrText;
        }
        // A server's message or its standard error may echo the token it was given.
        text = secrettext::redact(text, record->config.secrets());
        record->status = McpServerStatus::error;
        record->error = text;
        bool transportEnded = false;
        try {
            // Rethrown only to sort the error by its type. An HTTP status goes into the record, a
            // closed transport leads to the exit code below, and other errors add nothing to the
            // text.
            if (error)
                std::rethrow_exception(error);
        } catch (const McpHttpStatusError &e) {
            record->httpStatus = e.status();
        } catch (const McpTransportClosed &) {
            transportEnded = true;
        } catch (...) {
        }
        // A child that ended by itself: its exit code is known once its end has been seen
        // (at once when it has been already). A reconnect that follows shows instead.
        const bool retrying = _reconnectAttempts.contains(attempt->name) && record->config.enabled && !_disposed;
        if (auto *child = qobject_cast<StdioMcpTransport *>(attempt->transport.get()); transportEnded && !retrying) {
            if (child->exitCode()) {
                record->exitCode = child->exitCode();
            } else {
                QPointer<McpService> self(this);
                // A weak pointer, so that waiting for the close does not keep a replaced record
                // alive.
                const std::weak_ptr<McpServerState> weak = record;
                closed.then([self, weak, attempt, text](const Unit &) {
                    const auto r = weak.lock();
                    auto *ended = qobject_cast<StdioMcpTransport *>(attempt->transport.get());
                    // The code is filled in only if the record still shows this very failure; a
                    // newer attempt has changed the status or the text.
                    if (!self || !r || !ended || !ended->exitCode() || r->status != McpServerStatus::error ||
                        r->error != text)
                        return;
                    r->exitCode = ended->exitCode();
                    self->_notifySafe();
                });
            }
        }
        // The log gets the message without the child's standard error, with the secrets taken out
        // here as well.
        qDebug().noquote() << QStringLiteral("[MCP] Connection to %1 failed: %2")
                                  .arg(attempt->name, secrettext::redact(why, record->config.secrets()));
        // A retry count exists only in a series begun by a lost connection. A first connect that
        // fails has none and stays in the error state without further tries.
        if (_reconnectAttempts.contains(attempt->name) && record->config.enabled && !_disposed)
            _triggerReconnect(attempt->name);
    }
    _notifySafe();
    attempt->done.resolve(Unit{});
}

// ---------------------------------------------------------------- lost connections

void McpService::_watchTransport(const QString &name, const McpTransportPtr &transport)
{
    // The raw pointer serves only to recognise the transport: _onTransportDropped compares it and
    // never follows it, so a late call does no harm.
    McpTransport *t = transport.get();
    _transportWatches.insert(name, QObject::connect(t, &McpTransport::messagesClosed, this,
                                                    [this, name, t] { _onTransportDropped(name, t); }));
    // A transport that ended before the watch was set may send no further signal. The zero timer
    // reports it from the event loop, after _attemptSucceeded has finished.
    if (t->isDone())
        QTimer::singleShot(0, this, [this, name, t] { _onTransportDropped(name, t); });
}

void McpService::_cancelWatch(const QString &name)
{
    auto it = _transportWatches.find(name);
    if (it == _transportWatches.end())
        return;
    QObject::disconnect(it.value());
    _transportWatches.erase(it);
}

void McpService::_onTransportDropped(const QString &name, McpTransport *transport)
{
    // A queued call can arrive after a disconnect or a new connection. It counts only if the name
    // is still watched and its client still uses this same transport.
    const McpClientPtr client = _clients.value(name);
    if (!_transportWatches.contains(name) || !client || client->transport().get() != transport)
        return;
    // With the watch gone, a second report of the same drop is ignored and uses up no try.
    _cancelWatch(name);
    if (_disposed)
        return;
    qDebug().noquote() << QStringLiteral("[MCP] Connection to %1 lost").arg(name);
    const McpServerStatePtr record = _find(name);
    if (record && record->config.enabled)
        _triggerReconnect(name);
}

void McpService::_cancelReconnectTimer(const QString &name)
{
    if (QTimer *timer = _reconnectTimers.take(name)) {
        // Stopped first, because the object lives on until the event loop deletes it and must not
        // fire in between.
        timer->stop();
        timer->deleteLater();
    }
}

// Entered once for the drop and once for each retry that fails. With three tries allowed, calls 1
// to 3 set a timer and call 4 gives up.
void McpService::_triggerReconnect(const QString &name)
{
    const McpServerStatePtr record = _find(name);
    if (!record || !record->config.enabled || _disposed)
        return;
    const int n = _reconnectAttempts.value(name, 0) + 1;
    _reconnectAttempts.insert(name, n);
    if (n > kMaxReconnectAttempts) {
        // Forgetting the count ends the series, so a later connect by hand starts without old
        // failures.
        _reconnectAttempts.remove(name);
        record->status = McpServerStatus::error;
        record->error = QStringLiteral("Connection lost. Reconnect failed after 3 attempts.");
        _notifySafe();
        return;
    }
    // Shown as connecting during the wait too, and the details of the last failure are cleared.
    record->status = McpServerStatus::connecting;
    record->error.reset();
    record->httpStatus.reset();
    record->exitCode.reset();

    _cancelReconnectTimer(name);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, this, [this, name, timer] {
        // Removes only its own entry, and does so before connect, whose _cancelReconnectTimer then
        // finds nothing to stop.
        if (_reconnectTimers.value(name) == timer)
            _reconnectTimers.remove(name);
        timer->deleteLater();
        // Looked up afresh, because the server may have been removed or switched off during the
        // wait.
        const McpServerStatePtr current = _find(name);
        if (!_disposed && current && current->config.enabled)
            connect(name);
    });
    _reconnectTimers.insert(name, timer);
    // Where the list of delays has no entry, the wait doubles: 1000 << n gives 2000, 4000 and 8000
    // ms for tries 1, 2 and 3.
    timer->start(_timings.reconnectDelaysMs.value(n - 1, 1000 << n));
    _notifySafe();
}

Future<Unit> McpService::disconnect(const QString &name)
{
    // Timer, watch and count go first, so nothing can start the server again while it is closing.
    _cancelReconnectTimer(name);
    _cancelWatch(name);
    _reconnectAttempts.remove(name);
    QList<Future<Unit>> closing;
    // A running attempt is overtaken: its client and child are closed now, not stored later.
    if (AttemptPtr attempt = _connectingNames.take(name))
        closing.append(_closeAttempt(*attempt));
    // Taken out of the table before it is closed, so executeTool no longer finds it.
    if (McpClientPtr client = _clients.take(name))
        closing.append(client->close());

    Promise<Unit> done;
    QPointer<McpService> self(this);
    // A close that fails still leaves the server disconnected.
    auto closed = [self, name, done](const Unit &) {
        if (self) {
            // Searched only now, because toggleEnabled and others may have put in a new record
            // since.
            if (const McpServerStatePtr record = self->_find(name)) {
                record->status = McpServerStatus::disconnected;
                record->tools.clear();
            }
            self->_notifySafe();
        }
        done.resolve(Unit{});
    };
    whenAll(closing).then(closed, [closed](std::exception_ptr) { closed(Unit{}); });
    return done.future();
}

void McpService::dispose()
{
    if (_disposed)
        return;
    // Set before anything is closed: from here _isCurrent is false and _notifySafe is silent, so
    // callbacks of the closing attempts and clients change no record.
    _disposed = true;
    for (QTimer *timer : std::as_const(_reconnectTimers)) {
        timer->stop();
        timer->deleteLater();
    }
    _reconnectTimers.clear();
    for (const auto &watch : std::as_const(_transportWatches))
        QObject::disconnect(watch);
    _transportWatches.clear();
    // The tables are emptied before the loops, which run over their own copies, so a callback from
    // close() cannot disturb them. The closes are started, not waited for.
    const auto attempts = std::exchange(_connectingNames, {});
    for (const AttemptPtr &attempt : attempts)
        _closeAttempt(*attempt);
    const auto clients = std::exchange(_clients, {});
    for (const McpClientPtr &client : clients)
        client->close();
    _reconnectAttempts.clear();
}

// ---------------------------------------------------------------- tools

quint32 McpService::_toolIdHash(const QByteArray &ascii)
{
    // The well-known one-at-a-time hash in wrapping 32-bit arithmetic. Each step and its order
    // shape the ids, so the same long name gives the same id in each run. The result is cut to 30
    // bits, which fit in eight hex digits, and zero becomes 1.
    quint32 h = 0;
    for (const char c : ascii) {
        // Read as unsigned, so the result does not depend on whether char is signed.
        h += quint8(c);
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    h &= 0x3FFFFFFFu;
    return h == 0 ? 1 : h;
}

QString McpService::_toolId(const QString &serverName, const QString &toolName)
{
    // Server "my files" and tool "read.txt" give mcp__my_files__read_txt.
    const QString id =
        QStringLiteral("mcp__") + _sanitizeIdPart(serverName) + QStringLiteral("__") + _sanitizeIdPart(toolName);
    if (id.size() <= 64)
        return id;
    // 55 characters, an underscore and eight padded hex digits make exactly 64. The hash covers
    // the full id, so long names that share their first 55 characters still normally differ.
    return id.left(55) + QLatin1Char('_') + QStringLiteral("%1").arg(_toolIdHash(id.toLatin1()), 8, 16, QLatin1Char('0'));
}

// The prefix must stay the same as the one _toolId puts in front.
bool McpService::isMcpTool(const QString &name) { return name.startsWith(QLatin1String("mcp__")); }

QList<Json> McpService::toolDefinitions() const
{
    QList<Json> definitions;
    // Each of these would make the model service refuse every request that offers tools: names
    // that come out the same ("a.b" and "a_b", a name listed twice; the first one is offered, as
    // executeTool runs the first) and arguments that are not an object ({"type": "string"}).
    QSet<QString> offered;
    for (const auto &record : _serverStates) {
        // Records can still hold tools while a reconnect is pending; those are not offered.
        if (record->status != McpServerStatus::connected)
            continue;
        for (const McpTool &tool : record->tools) {
            const QString id = _toolId(record->config.name, tool.name);
            const auto type = tool.inputSchema.find("type");
            // A schema without a type passes, as does one whose type is not a string, such as a
            // list of types.
            if (offered.contains(id) || (type != tool.inputSchema.end() && type->is_string() && *type != "object"))
                continue;
            offered.insert(id);
            Json function = Json::object();
            function["name"] = json::utf8(id);
            // The server's real name goes in front, so the model can tell apart tools of the same
            // name from two servers.
            function["description"] =
                json::utf8(QLatin1Char('[') + record->config.name + QStringLiteral("] ") + tool.description);
            function["parameters"] = tool.inputSchema;
            definitions.append(Json{{"type", "function"}, {"function", function}});
        }
    }
    return definitions;
}

// Replacing characters and shortening cannot be undone, so the id is not taken apart: the id of
// each known tool is built again and compared. The servers are walked in the same order as in
// toolDefinitions.
Future<QString> McpService::executeTool(const QString &toolId, const Json &arguments)
{
    for (const auto &record : std::as_const(_serverStates)) {
        const McpClientPtr client = _clients.value(record->config.name);
        // A transport that has ended cannot answer: "not connected" now, not a time-out later.
        if (!client || client->transport()->isClosed())
            continue;
        for (const McpTool &tool : std::as_const(record->tools)) {
            if (_toolId(record->config.name, tool.name) != toolId)
                continue;
            Promise<QString> result;
            // The server gets its own name for the tool, not the id. A failure resolves the future
            // with a text too, so the caller always has an answer to pass on.
            client->callTool(tool.name, arguments)
                .then([result](const QString &text) { result.resolve(text); },
                      [result, secrets = record->config.secrets()](std::exception_ptr e) {
                          result.resolve(toolFailureText(secrettext::redact(errorText(e), secrets)));
                      });
            return result.future();
        }
    }
    // No usable tool matched, and the id is split only to word the message: mcp__files__read gives
    // three parts, and the second names the server in its changed spelling.
    const QStringList parts = toolId.split(QStringLiteral("__"));
    if (parts.size() < 3 || parts.at(0) != QLatin1String("mcp"))
        return Future<QString>::resolved(toolFailureText(QStringLiteral("Invalid MCP tool ID: ") + toolId));
    return Future<QString>::resolved(toolFailureText(QStringLiteral("Server not connected: ") + parts.at(1)));
}
