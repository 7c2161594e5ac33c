/*
 * Carries JSON messages between the client and an MCP server, either as lines over a child
 * process's stdin and stdout or as HTTP POSTs answered with plain JSON or an event stream. Both
 * ways put what they receive into one queue in the base class, which a zero-delay timer empties,
 * so a signal is not emitted inside the call that read the data. Closing queues a last event, and
 * nothing is accepted after it. A message too large or too deeply nested is not parsed into an
 * object; where its id can still be found, only that request is failed.
 */
#include "mcp/mcp_transport.h"

#include "mcp/mcp_exception.h"
#include "utils/process_reaper.h"
#include "utils/app_exception.h"
#include "utils/network_rules.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <stdexcept>

#include <unistd.h>

namespace {

// A message: the object, or (tooDeep) a JSON text that is refused; neither for anything else
// that is no JSON object, which is dropped without notice.
struct ReadMessage {
    std::optional<Json> object;
    bool tooDeep = false;
};

// Gives one of three results: the object, tooDeep alone, or neither for malformed text and for
// valid JSON such as 5 or [] that is no object.
ReadMessage _readMessage(QByteArrayView bytes)
{
    json::ParseFailure why = json::ParseFailure::malformed;
    std::optional<Json> value = json::tryParse(bytes, &why);
    if (!value)
        return {std::nullopt, why == json::ParseFailure::tooDeep};
    if (!value->is_object())
        return {};
    return {std::move(value), false};
}

// Looks for the "id" of the top-level object while building nothing, so that a message nested
// too deep or cut short can still name its request. Stops at the id or at the first error.
class IdScanner {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return _value(Json()); }
    bool boolean(bool) { return _value(Json()); }
    bool number_integer(number_integer_t v) { return _value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return _value(Json(v)); }
    bool number_float(number_float_t v, const string_t &) { return _value(Json(v)); }
    bool string(string_t &v) { return _value(Json(v)); }
    bool binary(binary_t &) { return _value(Json()); }
    bool start_object(std::size_t) { return _open(); }
    bool start_array(std::size_t) { return _open(); }
    bool end_object() { return --_depth, true; }
    bool end_array() { return --_depth, true; }
    bool key(string_t &k)
    {
        // Only a key directly inside the outermost object counts. In {"params":{"id":5},"id":7}
        // the first id is met at depth 2 and passed over, so the result is 7.
        _atId = _depth == 1 && k == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    std::optional<Json> id;

private:
    bool _open()
    {
        // An id that opens an object or array is no usable id. Without this reset, {"id":[3]}
        // would yield 3.
        _atId = false;
        ++_depth;
        return true;
    }
    bool _value(Json v)
    {
        if (!std::exchange(_atId, false))
            return true;
        if (v.is_string() || v.is_number())
            id = std::move(v);
        // Returning false ends the parse as soon as the id is known; a null or boolean id is
        // passed over and the scan goes on.
        return !id;
    }

    int _depth = 0;
    bool _atId = false;
};

// Where a message names its request: at its start (within the first members) or at its end.
constexpr qsizetype kIdAtStartBytes = 64 * 1024;
// Equals the tail that LineSplitter keeps of a cut line, as no more than that is there to search.
constexpr qsizetype kIdAtEndBytes = LineSplitter::kCutTailBytes;

std::optional<Json> _idAtStart(QByteArrayView text)
{
    // The cut usually ends the parse with an error, which does no harm: an id met before it has
    // already been stored.
    text.truncate(qMin(text.size(), kIdAtStartBytes));
    IdScanner scanner;
    const char *begin = text.data() ? text.data() : "";
    Json::sax_parse(begin, begin + text.size(), &scanner);
    return scanner.id;
}

// The last member of the top-level object, when it is the id (as the TypeScript SDK writes its
// replies: result first, id last).
std::optional<Json> _idAtEnd(QByteArrayView tail)
{
    // The pattern is anchored at the end and allows one closing brace after the id.
    // {"result":{},"id":7} gives 7, while a text ending in "id":7}} does not match, because that
    // id belongs to an inner object.
    static const QRegularExpression lastId(
        QStringLiteral(R"re("id"\s*:\s*("(?:[^"\\]|\\.)*"|-?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)\s*\}\s*$)re"));
    const QRegularExpressionMatch match = lastId.match(QString::fromUtf8(tail));
    if (!match.hasMatch())
        return std::nullopt;
    // Parsing the captured text resolves the escapes of a string id, so that idKey() gives the
    // same key as for the id that was sent.
    std::optional<Json> id = json::tryParse(match.captured(1).toUtf8());
    if (id && !id->is_string() && !id->is_number())
        return std::nullopt;
    return id;
}

// The reply to the request with this id (not a request of the server that reuses the number).
bool _isReplyTo(const Json &object, const QString &requestId)
{
    const auto id = object.find("id");
    if (id == object.end() || id->is_null() || McpTransport::idKey(*id) != requestId)
        return false;
    return !object.contains("method") && (object.contains("result") || object.contains("error"));
}

// No process of the group is left that we could signal.
bool _groupGone(qint64 group) { return group <= 0 || ::kill(-pid_t(group), 0) != 0; }

// Stops a child and its process group for good: stdin closed, SIGTERM to the group, SIGKILL
// after the grace period. The process object lives until the child and the rest of its group
// have ended (under the application, so shutdown still reaps it); no signal is sent after that.
Future<Unit> _stopProcess(QProcess *process, qint64 group)
{
    Promise<Unit> ended;
    // Cuts every earlier connection, so the transport, which may be in its destructor, hears no
    // more of this process. It has to come before check is connected below.
    QObject::disconnect(process, nullptr, nullptr, nullptr);
    process->setParent(QCoreApplication::instance());
    const auto check = [process, ended, group] {
        // The end of the child is not enough, since processes it started may still run in its
        // group. The settled test keeps finished and the poll from ending things twice.
        if (ended.isSettled() || process->state() != QProcess::NotRunning || !_groupGone(group))
            return;
        process->deleteLater();
        ended.resolve(Unit{});
    };
    QObject::connect(process, &QProcess::finished, process, check);
    // No signal tells when the rest of the group has gone, so it is asked for every 50 ms. The
    // timer belongs to the process object and ends with it.
    auto *poll = new QTimer(process);
    QObject::connect(poll, &QTimer::timeout, process, check);
    poll->start(50);
    QTimer::singleShot(StdioMcpTransport::kKillGraceMs, process, [process, group] {
        // A group of 0 must not reach kill(): -0 is 0, which addresses the application's own
        // process group.
        if (group > 0)
            ::kill(-pid_t(group), SIGKILL);
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    // A member that even SIGKILL does not end at once (stuck in the kernel) is not waited for.
    QTimer::singleShot(StdioMcpTransport::kKillGraceMs + 1000, process, [process, ended] {
        if (ended.isSettled() || process->state() != QProcess::NotRunning)
            return;
        process->deleteLater();
        ended.resolve(Unit{});
    });
    if (process->state() != QProcess::NotRunning)
        process->closeWriteChannel();
    if (group > 0)
        ::kill(-pid_t(group), SIGTERM);
    else
        process->terminate();
    // If the child has already ended and its group is empty, this settles the future at once
    // instead of at the next poll.
    check();
    return ended.future();
}

// Error texts of the HTTP layer never show the query (it may carry a key) or user info.
QString _safeNetworkError(QNetworkReply *reply, const QString &url)
{
    QString text = reply->errorString();
    const QUrl u(url);
    const QString safe = u.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    // The error text may spell the address in any of these ways, so each spelling is replaced by
    // the one without query, user info and fragment.
    const QStringList forms{url, u.toString(), u.toDisplayString(), QString::fromLatin1(u.toEncoded())};
    for (const QString &form : forms) {
        // An empty search text matches between all characters, and the replacement would be
        // inserted everywhere.
        if (!form.isEmpty())
            text.replace(form, safe);
    }
    return text;
}

// Qt derives these two ranges from the HTTP status, such as 203 for a 404 and 401 for a 500. The
// exchange itself worked then, and its body can be read; a refused connection (1) lies outside
// both.
bool _isHttpStatusError(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    return (e >= 201 && e <= 299) || (e >= 401 && e <= 499);
}

} // namespace

// ---------------------------------------------------------------- McpEventStream

QList<Json> McpEventStream::feed(const QByteArray &chunk)
{
    QList<Json> out;
    // A refusal is final: later chunks yield nothing. Objects completed earlier in the chunk that
    // caused it are still returned.
    if (!_refusal.isEmpty())
        return out;
    _blocks.append(chunk);
    const auto line = [&](QByteArrayView text) { _line(text, out); };
    while (_refusal.isEmpty() && _blocks.nextBlock(line))
        _line({}, out); // the blank line that ended the block
    // The event being read is all in the framer's pending text.
    if (_refusal.isEmpty() && _blocks.pending().size() > kMcpMaxMessageBytes)
        _refusal = McpTransport::tooLargeMessage();
    return out;
}

void McpEventStream::_line(QByteArrayView bytes, QList<Json> &out)
{
    if (!_refusal.isEmpty())
        return;
    const auto decoded = decodeUtf8(bytes, Utf8Bom::strip);
    if (!decoded) {
        // The bad line is skipped and the stream read on; send() looks at this flag when the
        // response has ended and fails then.
        _decodingError = true;
        return;
    }
    const QString &line = *decoded;
    if (line.startsWith(QLatin1String("event:"))) {
        _event = line.mid(6).trimmed();
    } else if (line.startsWith(QLatin1String("data:"))) {
        _data.append(line.mid(5).trimmed());
        _dataBytes += bytes.size();
        // The limit holds for the sum of an event's data lines, so many short lines cannot get
        // past it. The count includes the "data:" prefixes.
        if (_dataBytes > kMcpMaxMessageBytes) {
            _refusal = McpTransport::tooLargeMessage();
            _data.clear();
        }
    } else if (line.isEmpty() && !_data.isEmpty()) {
        if (_event == QLatin1String("message")) {
            // Several data lines form one payload, joined by line breaks. Events of another type
            // are dropped, but still reset the state below.
            ReadMessage message = _readMessage(_data.join(QLatin1Char('\n')).toUtf8());
            if (message.tooDeep)
                _refusal = McpTransport::tooDeepMessage();
            else if (message.object)
                out.append(std::move(*message.object));
        }
        _data.clear();
        _dataBytes = 0;
        _event = QStringLiteral("message");
    }
}

// ---------------------------------------------------------------- McpTransport

McpTransport::McpTransport(QObject *parent) : QObject(parent) {}

// A string id is keyed by its content and a number by its JSON text, so 7 and "7" share the key 7,
// and a server that returns the id as a string is still matched.
QString McpTransport::idKey(const Json &id)
{
    return id.is_string() ? json::text(id.get_ref<const std::string &>()) : json::text(id.dump());
}

QString McpTransport::tooLargeMessage()
{
    return QStringLiteral("服务器消息超过 %1 MB，已拒绝").arg(kMcpMaxMessageBytes / (1024 * 1024));
}

QString McpTransport::tooDeepMessage()
{
    return QStringLiteral("服务器消息的 JSON 嵌套超过 %1 层，已拒绝").arg(json::kMaxDepth);
}

// Looks for the id at the start, then at the end. With an id the refusal goes to that one request;
// without one it becomes a general error that names no request.
void McpTransport::_refuseMessage(QByteArrayView head, QByteArrayView tail, const QString &why)
{
    if (_closed)
        return;
    std::optional<Json> id = _idAtStart(head);
    // The tail may be shorter than the limit, and last() must not be asked for more bytes than
    // there are.
    if (!id)
        id = _idAtEnd(tail.last(qMin(tail.size(), kIdAtEndBytes)));
    if (!id) {
        _addError(why);
        return;
    }
    _queue.append({Event::refused, Json(), why, idKey(*id)});
    _schedule();
}

void McpTransport::_addMessage(Json object)
{
    if (_closed)
        return;
    _queue.append({Event::message, std::move(object), QString(), QString()});
    _schedule();
}

void McpTransport::_addError(const QString &error)
{
    if (_closed)
        return;
    _queue.append({Event::failure, Json(), error, QString()});
    _schedule();
}

// Works once; later calls do nothing. As _closed blocks further additions, done is the last event,
// and everything queued before it is still delivered first.
void McpTransport::_closeMessages()
{
    if (_closed)
        return;
    _closed = true;
    _queue.append({Event::done, Json(), QString(), QString()});
    _schedule();
}

void McpTransport::_schedule()
{
    if (_scheduled)
        return;
    _scheduled = true;
    // With this as the context object, the timer does not fire once the transport has been
    // destroyed.
    QTimer::singleShot(0, this, [this] { _deliver(); });
}

void McpTransport::_deliver()
{
    // Cleared before the signals, because a slot may add events. The running loop takes those too,
    // and the extra timer they start then finds an empty queue.
    _scheduled = false;
    while (!_queue.isEmpty()) {
        const Event event = _queue.takeFirst();
        switch (event.kind) {
        case Event::message:
            emit messageReceived(event.object);
            break;
        case Event::failure:
            emit messageError(event.errorText);
            break;
        case Event::refused:
            emit messageRefused(event.requestId, event.errorText);
            break;
        case Event::done:
            _done = true;
            emit messagesClosed();
            break;
        }
    }
}

// The last pointer may be dropped in a slot that the transport itself is calling. Deferred
// deletion keeps the object alive until that emission has returned.
McpTransportPtr makeMcpTransportPtr(McpTransport *transport)
{
    return McpTransportPtr(transport, [](McpTransport *t) { t->deleteLater(); });
}

// ---------------------------------------------------------------- StdioMcpTransport

StdioMcpTransport::StdioMcpTransport(QString command, QStringList args, McpStringMap env, QObject *parent)
    : McpTransport(parent), _command(std::move(command)), _args(std::move(args)), _env(std::move(env))
{
}

// Does not wait for the child: _stopProcess moves the process object to the application and
// finishes the work there.
StdioMcpTransport::~StdioMcpTransport()
{
    if (_process)
        _stopProcess(std::exchange(_process, nullptr), _group);
}

static std::exception_ptr _closedWhileStarting()
{
    return std::make_exception_ptr(std::runtime_error("ProcessException: closed while starting"));
}

// Extra directories go to the end, so those already listed win. "/usr/bin:/usr/local/bin" becomes
// "/usr/bin:/usr/local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/sbin". Empty entries
// are dropped; in a search path they would mean the current directory.
QString StdioMcpTransport::_augmentPath(const QString &path)
{
    QStringList parts = path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char *extra : {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
        const QString dir = QString::fromLatin1(extra);
        if (!parts.contains(dir))
            parts.append(dir);
    }
    return parts.join(QLatin1Char(':'));
}

qint64 StdioMcpTransport::processId() const { return _process ? _process->processId() : 0; }

Future<Unit> StdioMcpTransport::connect()
{
    // A closed transport cannot be started again; after a failed start, which clears _process,
    // another connect() is possible.
    if (_process || isClosed())
        return Future<Unit>::rejected(std::make_exception_ptr(std::runtime_error("ProcessException: already started")));
    const Promise<Unit> started;
    _started = started;
    _stderrBuffer.clear();
    _stderrDecoder.reset();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[key, value] : _env)
        environment.insert(key, value);
    const QString path = _augmentPath(qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("PATH"), path);

    // The child's search path decides which program runs, not ours.
    QString program = _command;
    // A command with a slash is a path and used as it is. A bare name that is not found stays
    // unchanged, and QProcess has to deal with it.
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program, path.split(QLatin1Char(':')));
        if (!found.isEmpty())
            program = found;
    }

    // Has no parent, since it can outlive the transport; _stopProcess later gives it an owner.
    _process = new QProcess();
    _process->setProgram(program);
    _process->setArguments(_args);
    _process->setProcessEnvironment(environment);
    // Stdout carries the protocol, one message per line, so diagnostics from stderr must not be
    // mixed into it.
    _process->setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child before the program starts and makes it the leader of a new group, so that
    // one signal also reaches the processes it starts. Only async-signal-safe calls are allowed
    // here.
    _process->setChildProcessModifier([] { ::setpgid(0, 0); });

    QProcess *p = _process;
    // The end of output can be announced by the channel or by the exit; whichever comes first
    // closes the stream, and the other finds it closed.
    _stdoutSubscription = {
        QObject::connect(p, &QProcess::readyReadStandardOutput, this, &StdioMcpTransport::_onStdout),
        QObject::connect(p, &QProcess::readChannelFinished, this, &StdioMcpTransport::_onStdoutEnd),
        QObject::connect(p, &QProcess::finished, this, &StdioMcpTransport::_onStdoutEnd),
    };
    QObject::connect(p, &QProcess::readyReadStandardError, this, &StdioMcpTransport::_onStderr);
    QObject::connect(p, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit)
            _exitCode = code;
    });
    QObject::connect(p, &QProcess::started, this, [started] { started.resolve(Unit{}); });
    QObject::connect(p, &QProcess::errorOccurred, this, [this, p, started](QProcess::ProcessError error) {
        // Other errors, such as a crash, are left to the end of the output stream.
        if (error != QProcess::FailedToStart || started.isSettled())
            return;
        const QString why = p->errorString();
        if (_process == p) {
            _cancelStdoutSubscription();
            _process = nullptr;
        }
        // No child came into being, so the group is 0 and no group signal is sent.
        _stopProcess(p, 0);
        started.rejectWith(std::runtime_error(
            QStringLiteral("ProcessException: Failed to start \"%1\": %2").arg(_command, why).toStdString()));
    });
    p->start(QIODevice::ReadWrite);
    // Reads p and not _process, because a start that fails at once has already cleared _process,
    // while p lives until its deferred deletion. The child leads its group, so its process id is
    // also the group id.
    _group = p->processId();
    ProcessReaper::own(pid_t(_group));
    return started.future();
}

void StdioMcpTransport::_onStdout()
{
    if (!_process)
        return;
    _stdoutLines.append(_process->readAllStandardOutput());
    _readLines();
}

void StdioMcpTransport::_readLines()
{
    while (const std::optional<QByteArrayView> line = _stdoutLines.nextLine()) {
        if (_stdoutLines.lastLineCut())
            _refuseMessage(*line, _stdoutLines.lastLineTail(), tooLargeMessage());
        else
            _handleLine(*line);
    }
}

void StdioMcpTransport::_onStderr()
{
    if (!_process)
        return;
    _stderrDecoder.decode(_process->readAllStandardError(), _stderrBuffer);
    if (_stderrBuffer.size() > kStderrLimit) {
        // Keeps the newest text. At 10 units over the limit, cut is 10; if unit 10 is the second
        // half of a surrogate pair, 11 are removed, so the buffer does not begin with half a
        // character.
        qsizetype cut = _stderrBuffer.size() - kStderrLimit;
        if (_stderrBuffer.at(cut).isLowSurrogate())
            ++cut;
        _stderrBuffer.remove(0, cut);
    }
}

void StdioMcpTransport::_onStdoutEnd()
{
    if (isClosed() || !_process)
        return;
    // Output may still be buffered when the end is announced. It has to be read before
    // _closeMessages(), after which messages are dropped.
    _onStdout();
    _onStderr();
    // A last line without its line break is still treated as a message.
    if (const std::optional<QByteArray> rest = _stdoutLines.finish()) {
        if (_stdoutLines.lastLineCut())
            _refuseMessage(*rest, _stdoutLines.lastLineTail(), tooLargeMessage());
        else
            _handleLine(*rest);
    }
    _cancelStdoutSubscription();
    _closeMessages();
}

void StdioMcpTransport::_handleLine(QByteArrayView line)
{
    // A line with invalid bytes costs only itself: it is reported as an error, and the following
    // lines are read as usual.
    if (!isValidUtf8(line)) {
        _addError(AppException::textOf(QStringLiteral("Invalid UTF-8 byte"), ErrorKind::format));
        return;
    }
    // A blank line is no JSON object either.
    ReadMessage message = _readMessage(line);
    if (message.tooDeep)
        _refuseMessage(line, line, tooDeepMessage());
    else if (message.object)
        _addMessage(std::move(*message.object));
}

void StdioMcpTransport::_cancelStdoutSubscription()
{
    for (const auto &c : std::as_const(_stdoutSubscription))
        QObject::disconnect(c);
    _stdoutSubscription.clear();
}

// Writes one line per message: JSON escapes line breaks inside strings, so the added one is the
// only one. The future resolves without waiting for the child to read, so it says nothing about
// delivery.
Future<Unit> StdioMcpTransport::send(const Json &message)
{
    // A child that has gone is not an error here: the request ends by its time limit or
    // by the end of the stream.
    if (_process && _process->state() == QProcess::Running)
        _process->write(json::toCompactBytes(message) + '\n');
    return Future<Unit>::resolved(Unit{});
}

Future<Unit> StdioMcpTransport::close()
{
    _cancelStdoutSubscription();
    // _stopProcess cuts the signals that would settle a connect() still in progress, so its future
    // is rejected here first.
    _started.reject(_closedWhileStarting());
    if (_process) {
        // Takes the last diagnostics while the process is still ours.
        _onStderr();
        // Emptying _process makes a second close() skip the stop and return the same future.
        _ended = _stopProcess(std::exchange(_process, nullptr), _group);
        _group = 0;
    }
    _closeMessages();
    return _ended;
}

// ---------------------------------------------------------------- StreamableHttpMcpTransport

StreamableHttpMcpTransport::StreamableHttpMcpTransport(QString url, McpStringMap headers, QObject *parent)
    : McpTransport(parent), _url(std::move(url)), _headers(std::move(headers)),
      _httpClient(new QNetworkAccessManager(this))
{
    // A POST is not re-sent elsewhere with its headers.
    _httpClient->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// The network manager is a child of this object and goes only after this body and the members. Its
// replies are cut off first, since their handlers use those members.
StreamableHttpMcpTransport::~StreamableHttpMcpTransport()
{
    for (QNetworkReply *reply : std::as_const(_inFlight))
        QObject::disconnect(reply, nullptr, this, nullptr);
}

// Checks the address and headers before anything is sent. Messages are queued while the body
// arrives; the future settles when the reply finishes, which an abort brings forward.
Future<Unit> StreamableHttpMcpTransport::send(const Json &message)
{
    Promise<Unit> sent;
    if (_httpClosed) {
        sent.rejectWith(std::runtime_error("HttpException: HTTP client is closed"));
        return sent.future();
    }
    const QUrl url(_url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        sent.rejectWith(std::runtime_error("Invalid URL: no http or https address with a host"));
        return sent.future();
    }
    // Plain HTTP only to this machine, however the address got here.
    if (!isAllowedMcpUrl(_url)) {
        sent.rejectWith(AppException(mcpUrlRuleText()));
        return sent.future();
    }

    for (const auto &[name, value] : _headers) {
        if (!isSendableHeader(name.toUtf8(), value.toUtf8())) {
            sent.rejectWith(AppException(unsendableHeaderText(name)));
            return sent.future();
        }
    }

    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json, text/event-stream");
    if (!_sessionId.isEmpty())
        request.setRawHeader("Mcp-Session-Id", _sessionId);
    // Set last, so a configured header replaces one of the same name from above.
    for (const auto &[name, value] : _headers)
        request.setRawHeader(name.toUtf8(), value.toUtf8());

    QNetworkReply *reply = _httpClient->post(request, json::toCompactBytes(message));
    _inFlight.insert(reply);
    // Another reply may change _sessionId while this request is under way; a 404 must be judged by
    // the session it was sent with.
    const QByteArray sentSession = _sessionId;
    QString requestId;
    // A notification has no id, so requestId stays empty and abandon() cannot reach it.
    if (const auto id = message.find("id"); id != message.end() && !id->is_null()) {
        requestId = idKey(*id);
        _byRequestId.insert(requestId, reply);
    }

    struct Body {
        std::optional<bool> eventStream;
        McpEventStream sse;
        QByteArray plain;
        // The reply to the request has come: an event stream the server keeps open is not
        // waited for (it would hold one of the few connections per server for good).
        bool answered = false;
        QString refusal; // why the body is not read on
    };
    auto body = std::make_shared<Body>();

    auto readSome = [this, reply, body, requestId] {
        if (body->answered || !body->refusal.isEmpty())
            return;
        // The type is decided once, at the first read. The search is for a part of the header,
        // which may go on with a charset.
        if (!body->eventStream) {
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().toLower();
            body->eventStream = type.contains(QLatin1String("text/event-stream"));
        }
        const QByteArray chunk = reply->readAll();
        if (*body->eventStream) {
            for (Json &object : body->sse.feed(chunk)) {
                // Must come before the move below, which empties the object. Other messages sent
                // ahead of the reply are passed on as well.
                body->answered = body->answered || (!requestId.isEmpty() && _isReplyTo(object, requestId));
                _addMessage(std::move(object));
            }
            // Once the reply is in hand, a refusal of something later in the same chunk no longer
            // matters.
            if (!body->answered)
                body->refusal = body->sse.refusal();
        } else if (body->plain.size() + chunk.size() > kMcpMaxMessageBytes) {
            body->refusal = tooLargeMessage();
            body->plain.clear();
        } else {
            body->plain.append(chunk);
        }
        // abort() raises finished, whose handler looks at answered and refusal before the network
        // error, so this cancel is not reported as a failure.
        if ((body->answered || !body->refusal.isEmpty()) && reply->isRunning())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QByteArray session = reply->rawHeader("Mcp-Session-Id");
        if (!session.isEmpty())
            _sessionId = session;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, this, readSome);
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, body, sent, readSome, sentSession, requestId] {
        _inFlight.remove(reply);
        // A later request with the same id may have taken over the entry, which must then stay.
        if (!requestId.isEmpty() && _byRequestId.value(requestId) == reply)
            _byRequestId.remove(requestId);
        reply->deleteLater();
        if (body->answered) {
            sent.resolve(Unit{});
            return;
        }
        if (!body->refusal.isEmpty()) {
            sent.rejectWith(McpException(body->refusal));
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a session in the request, a 404 is an ordinary error status and is handled
        // further down.
        if (status.toInt() == 404 && !sentSession.isEmpty()) {
            // The server has forgotten the session (it restarted, or ended it).
            if (_sessionId == sentSession)
                _sessionId.clear();
            std::optional<QString> message;
            std::optional<qint64> code;
            // Part of the body may already have been moved to plain by readyRead, so both pieces
            // are joined. If code has a wrong type, the message read before it is kept.
            if (const auto error = json::tryParse(body->plain + reply->readAll()); error && error->is_object()) {
                if (const auto it = error->find("error"); it != error->end() && it->is_object()) {
                    try {
                        message = json::optString(*it, "message");
                        code = json::optInt(*it, "code");
                    } catch (const JsonReadError &) {
                    }
                }
            }
            sent.rejectWith(McpSessionLost(message.value_or(QStringLiteral("Session not found")), code));
            return;
        }
        const bool gotReply = status.isValid();
        // An error status without the protocol's reply would leave the request to its time
        // limit; the status is the answer.
        const int statusCode = status.toInt();
        // A redirect is not followed (the headers may hold a key): it fails as its status.
        if (gotReply && statusCode >= 300 && statusCode < 400) {
            sent.rejectWith(McpHttpStatusError(statusCode));
            return;
        }
        // Only requests with an id fail by their status here; a notification answered with 500
        // still resolves.
        const auto failedStatus = [&] { return statusCode >= 400 && !requestId.isEmpty(); };
        // Catches exchanges that broke off. A connection lost after a 200 gives the network error
        // text, one lost after a 500 gives the status.
        if (reply->error() != QNetworkReply::NoError && !(gotReply && _isHttpStatusError(reply->error()))) {
            if (gotReply && statusCode >= 400)
                sent.rejectWith(McpHttpStatusError(statusCode));
            else
                sent.rejectWith(std::runtime_error(_safeNetworkError(reply, _url).toStdString()));
            return;
        }
        // Takes what is left, and settles eventStream even for an empty body, as it is
        // dereferenced next.
        readSome();
        if (!body->refusal.isEmpty()) {
            sent.rejectWith(McpException(body->refusal));
            return;
        }
        if (*body->eventStream) {
            // An event without its closing empty line is dropped.
            if (body->sse.hasDecodingError()) {
                sent.rejectWith(AppException(QStringLiteral("Invalid UTF-8 byte"), ErrorKind::format));
                return;
            }
        } else {
            if (!isValidUtf8(body->plain)) {
                sent.rejectWith(AppException(QStringLiteral("Invalid UTF-8 byte"), ErrorKind::format));
                return;
            }
            ReadMessage reading = _readMessage(body->plain);
            if (reading.tooDeep) {
                sent.rejectWith(McpException(tooDeepMessage()));
                return;
            }
            // A 400 whose body is the JSON reply to this request is passed on, so the caller sees
            // the server's own error. A 500 with an HTML page fails as its status.
            if (failedStatus() && !(reading.object && _isReplyTo(*reading.object, requestId))) {
                sent.rejectWith(McpHttpStatusError(statusCode));
                return;
            }
            if (reading.object)
                _addMessage(std::move(*reading.object));
        }
        if (*body->eventStream && failedStatus() && !body->answered) {
            sent.rejectWith(McpHttpStatusError(statusCode));
            return;
        }
        // Also reached when no reply came, for example with an empty 202; resolving means the
        // exchange ended, not that the request was answered.
        sent.resolve(Unit{});
    });
    return sent.future();
}

void StreamableHttpMcpTransport::abandon(const QString &requestId)
{
    // take() removes the entry before abort() raises finished, whose handler looks into the same
    // map. An unknown id does nothing.
    if (QNetworkReply *reply = _byRequestId.take(requestId))
        reply->abort();
}

Future<Unit> StreamableHttpMcpTransport::close()
{
    // Set before the aborts, so a send() made in reaction to one of them is rejected.
    _httpClosed = true;
    // Iterates over a copy, because each abort() runs the handler that removes its reply from
    // _inFlight.
    const auto replies = _inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
    _closeMessages();
    return Future<Unit>::resolved(Unit{});
}
