/*
 * Runs McpService against real peers: child processes started through node, and HTTP servers on
 * this machine. A typical test adds a server, polls its status until it is connected or in error,
 * then calls a tool or looks at the table, the saved file or the number of running children. The
 * tests share the configuration file in the application support directory, the process-wide child
 * count and the Qt message handler. For that reason init removes the file and notes the child
 * count, and cleanup waits until the count is back. Work finishes through the event loop, so
 * results are awaited with waitFor or the QTRY macros.
 */
#include "test_main.h"

#include "loopback_http_server.h"
#include "mcp/mcp_server_exchange.h"
#include "mcp/mcp_service.h"
#include "mcp/mcp_service_p.h"
#include "mcp_test_peers.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace mcppeers;
using testsupport::awaitError;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

// The server is switched on by default, so addServer starts it at once; tests that want to start
// it themselves add copyWith(false).
McpServerConfig stdioConfig(const QString &name, const QStringList &args, McpStringMap env = {})
{
    McpServerConfig c;
    c.name = name;
    c.command = QStringLiteral("node"); // found through the search path
    c.args = args;
    c.env = std::move(env);
    return c;
}

// Keeps the tests short: reconnects come after 100, 200 and 400 ms and requests give up after 3 s.
// Tests about a particular delay change that one value.
McpServiceTimings quickTimings()
{
    McpServiceTimings t;
    // The number of delays is also the number of reconnect attempts, as the message "after 3
    // attempts" in lostConnectionIsTriedThreeTimes shows.
    t.reconnectDelaysMs = {100, 200, 400};
    t.requests.initializeMs = 3000;
    t.requests.listToolsMs = 3000;
    t.requests.callToolMs = 3000;
    return t;
}

// mcp_config.json as written by hand, holding the one server.
bool writeServerFile(const McpServerConfig &config)
{
    // Writing the file directly goes past the checks of addServer, so a test can offer load() an
    // entry that could not have been added. The text is plain JSON, which load() accepts although
    // the service stores its own file encrypted.
    QFile file(AppDirectories::getAppSupportDirectory() + QStringLiteral("/mcp_config.json"));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(json::toCompactBytes(Json::array({config.toJson()}))) > 0;
}

// Returns null when no server has that name, so callers that dereference the result must know the
// server is in the table. The polling macros call it anew on each try and so see the current
// state.
McpServerStateView stateOf(const McpService &service, const QString &name)
{
    for (const auto &s : service.servers()) {
        if (s->config.name == name)
            return s;
    }
    return nullptr;
}

// Keeps the order of toolDefinitions, which the catalogue test relies on.
QStringList toolNames(const McpService &service)
{
    QStringList names;
    for (const Json &d : service.toolDefinitions())
        names << QString::fromStdString(d["function"]["name"].get<std::string>());
    return names;
}

// A call that times out or fails becomes "<failed>", which matches no expected result, so a test
// needs just one comparison. Ordinary tool errors do not end here, as they arrive as JSON text in
// the value.
QString run(const Future<QString> &f) { return waitFor(f) && !f.hasError() ? f.value() : QStringLiteral("<failed>"); }

// First run answers the handshake and, in mode "dies", exits 100 ms after the tool list;
// later runs either die at once with a message on stderr ("dies") or stay up ("recovers").
// Every run appends its start time to $COUNT_FILE.
const char *kFlakyScript = R"JS(
const countFile = process.env.COUNT_FILE;
const runs = fs.existsSync(countFile) ? fs.readFileSync(countFile, 'utf8').split('\n').filter(Boolean).length : 0;
fs.appendFileSync(countFile, Date.now() + '\n');
const mode = process.env.MODE;
if (runs > 0 && mode === 'dies') { process.stderr.write('  cannot start again \n'); process.exit(2); }
function onMessage(m) {
  if (handshake(m, [{ name: 'ping', description: 'p' }])) {
    if (m.method === 'tools/list' && runs === 0 && mode !== 'stays') setTimeout(() => process.exit(0), 100);
    return;
  }
  if (m.method === 'tools/call') reply(m, { content: [{ type: 'text', text: 'pong ' + m.params.name + ' ' + JSON.stringify(m.params.arguments) }] });
}
)JS";

// A server whose runs can be counted from outside. The mode sets its life: "dies" connects once
// and then fails at each start, "recovers" loses its first run and stays up from the second, and
// "stays" does not exit by itself.
struct Flaky {
    explicit Flaky(const QString &mode) : script(QString::fromLatin1(kFlakyScript)), mode(mode) {}
    McpServerConfig config(const QString &name) const
    {
        // The script learns its count file and mode through the environment, so the same script
        // serves all three modes.
        return stdioConfig(name, {script.path},
                           {{QStringLiteral("COUNT_FILE"), countFile()}, {QStringLiteral("MODE"), mode}});
    }
    // The file lies in the script's own directory, so two Flaky objects in one test count their
    // runs separately.
    QString countFile() const { return script.dir.filePath(QStringLiteral("runs.txt")); }
    // Returns one start time per run, in milliseconds since the epoch as written by Date.now().
    // Before the first start there is no file, and the list is empty.
    QList<qint64> runs() const
    {
        QFile f(countFile());
        QList<qint64> out;
        if (f.open(QIODevice::ReadOnly)) {
            // The script ends each time with a line break, so splitting leaves an empty last piece
            // that must not count as a run.
            for (const QByteArray &l : f.readAll().split('\n'))
                if (!l.isEmpty())
                    out << l.toLongLong();
        }
        return out;
    }
    Script script;
    QString mode;
};

// Connected first, then the child exits and a reconnect waits.
void waitForLostConnection(const McpService &service, const QString &name)
{
    // Waiting for "connecting" alone would not do, since the very first attempt shows that status
    // too. Seeing "connected" before it proves that the connection was made and then lost.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, name)->status, McpServerStatus::connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, name)->status, McpServerStatus::connecting, 5000);
}

// Messages of the program while a test runs.
QStringList *_captured = nullptr;
// Holds the handler that was installed before, both for passing messages on and for putting it
// back afterwards.
QtMessageHandler _previous = nullptr;
// Messages are collected only while _captured points to a list, and they still go to the previous
// handler so that the test output stays complete.
void _capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (_captured)
        _captured->append(message);
    if (_previous)
        _previous(type, context, message);
}

} // namespace

// Tests compare the number of children with the value noted in init, not with zero, so children
// that were already running do not disturb them.
class TestMcpService : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void toolIds_data();
    void toolIds();
    void hashOfAbc();
    void unknownToolIds_data();
    void unknownToolIds();

    void connectAllRealServersAndRunTheirTools();
    void streamableHttpServer();
    void toolIdRoutesToTheServersOwnName();
    void collidingToolNamesAreOfferedOnce();
    void lostConnectionIsTriedThreeTimes();
    void reconnectThatSucceedsEndsTheSeries();
    void disconnectCancelsThePendingReconnect();
    void firstFailureIsNotRetried();
    void httpStatusEndsTheAttempt();
    void handshakeTimeoutShowsStderr();
    void deepToolSchemaFailsTheConnection();
    void secondConnectWhileRunningDoesNothing();
    void missingCommandOrUrl();
    void plainHttpToAnotherHostIsRefusedOnEveryPath();
    void headerWithALineBreakIsRefusedOnEveryPath();
    void switchingOffStopsTheChild();
    void renameMovesTheServerToTheEnd();
    void overtakenConnectClosesItsChild_data();
    void overtakenConnectClosesItsChild();
    void deadTransportAnswersNotConnectedAtOnce();
    void echoedTokensAreHidden_data();
    void echoedTokensAreHidden();
    void secretsStayOutOfLogsAndStatus();
    void disposeLeavesNoChildAndNoNotice();

private:
    int _childrenBefore = 0;
};

// Services in this program read and write the same file, so without the removal a test could load
// the servers of the one before it.
void TestMcpService::init()
{
    QFile::remove(AppDirectories::getAppSupportDirectory() + QStringLiteral("/mcp_config.json"));
    _childrenBefore = runningChildren();
}

// Several tests end without calling dispose, so this also requires the destruction of a service to
// stop its children. The wait is needed because a child may take a moment to end.
void TestMcpService::cleanup()
{
    // Every test ends with its children gone.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore, 8000);
    QTest::qWait(20);
}

// An id is "mcp__", the server, "__" and the tool. Characters other than ASCII letters, digits,
// underscore and dash become underscores, and an id that would pass 64 characters is cut and given
// a hash.
void TestMcpService::toolIds_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("id");
    QTest::newRow("spaces and dots") << "my server"
                                     << "weather.now"
                                     << "mcp__my_server__weather_now";
    // The prefix and server take 17 characters and the tool 58, together 75. The first 55 are
    // kept, which ends the tool at "meta", then an underscore and 8 hex digits bring the length to
    // 64.
    QTest::newRow("75 characters are cut") << "filesystem"
                                           << "read_multiple_files_with_extended_metadata_and_permissions"
                                           << "mcp__filesystem__read_multiple_files_with_extended_meta_333f690c";
    const QString tool64 = QString(64 - 10, QLatin1Char('t')); // "mcp__" + "s" + "__" + "-" ... = 64
    QTest::newRow("exactly 64 unchanged")
        << "s-" << tool64.left(64 - 9) << QStringLiteral("mcp__s-__") + tool64.left(64 - 9);
    QTest::newRow("letters digits underscore dash kept") << "A_z-9"
                                                         << "Tool-1_x"
                                                         << "mcp__A_z-9__Tool-1_x";
    // Replacement goes by UTF-16 unit: each of the two Chinese characters gives one underscore,
    // the emoji gives two. The six underscores in a row are thus the separator, the server name
    // and the second separator.
    QTest::newRow("chinese and outside the basic plane") << "服务"
                                                         << "a😀b"
                                                         << "mcp______a__b";
    // Empty names are not refused: just the prefix and the separator remain.
    QTest::newRow("empty names") << ""
                                 << ""
                                 << "mcp____";
}

// Besides the exact id, each row must keep to the limit of 64 characters and be recognised by
// isMcpTool, as that is how a call is told from other tools.
void TestMcpService::toolIds()
{
    QFETCH(QString, server);
    QFETCH(QString, tool);
    QFETCH(QString, id);
    const QString got = McpServiceTestSeam::toolId(server, tool);
    QCOMPARE(got, id);
    QVERIFY(got.size() <= 64);
    QVERIFY(McpService::isMcpTool(got));
}

// Pins the hash to fixed values, because a change to it would change the ids of long tool names.
void TestMcpService::hashOfAbc()
{
    QCOMPARE(McpServiceTestSeam::toolIdHash("abc"), 0x2d131f5bu);
    QCOMPARE(McpServiceTestSeam::toolIdHash(""), 1u); // 0 becomes 1
    // 65 characters: cut to 55 + "_" + 8 hex digits.
    const QString id = McpServiceTestSeam::toolId(QStringLiteral("s"), QString(57, QLatin1Char('x')));
    // The uncut id would be "mcp__s__" with 8 characters plus 57 times x. After the cut, 55 + 1 +
    // 8 gives 64, the underscore sits at index 55 and the hash starts at index 56.
    QCOMPARE(id.size(), 64);
    QCOMPARE(id.at(55), QLatin1Char('_'));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id.mid(56)).hasMatch());
}

// A bad id does not fail the future. The caller gets a JSON text with success false and a reason.
void TestMcpService::unknownToolIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("result");
    // An id needs the prefix, a server and a tool; "mcp__x" has just two of these parts.
    QTest::newRow("too few parts") << "mcp__x"
                                   << R"({"success":false,"error":"Invalid MCP tool ID: mcp__x"})";
    // This one has three parts, but the first is not "mcp".
    QTest::newRow("not mcp") << "tool__a__b"
                             << R"({"success":false,"error":"Invalid MCP tool ID: tool__a__b"})";
    // The id is well formed, so the lookup goes ahead and the message names the server that was
    // not found.
    QTest::newRow("no such server") << "mcp__ghost__t"
                                    << R"({"success":false,"error":"Server not connected: ghost"})";
}

void TestMcpService::unknownToolIds()
{
    QFETCH(QString, id);
    QFETCH(QString, result);
    McpService service;
    QCOMPARE(run(service.executeTool(id, Json::object())), result);
    QVERIFY(service.toolDefinitions().isEmpty());
    // A single underscore after "mcp" is not the prefix, so tools of other origin may have names
    // like this.
    QVERIFY(!McpService::isMcpTool(QStringLiteral("mcp_x")));
}

// Goes through two lives of the program: the first service saves two servers, the second loads
// them and connects. Both peers are real servers rather than scripts written for the test.
void TestMcpService::connectAllRealServersAndRunTheirTools()
{
    QTemporaryDir root;
    const QString file = writeFile(root, QStringLiteral("note.txt"), QStringLiteral("工作区").toUtf8());
    {
        // The servers are added switched off and then toggled on, so the enabled state found later
        // in the file comes from toggleEnabled.
        McpService service;
        QVERIFY(waitFor(service.addServer(
            stdioConfig(QStringLiteral("filesystem"), {filesystemEntry(), root.path()}).copyWith(false))));
        QVERIFY(waitFor(service.addServer(
            stdioConfig(QStringLiteral("everything"), {everythingEntry(), QStringLiteral("stdio")}).copyWith(false))));
        QVERIFY(waitFor(service.toggleEnabled(QStringLiteral("filesystem"))));
        QVERIFY(waitFor(service.toggleEnabled(QStringLiteral("everything"))));
        // Both were started by the toggles; start over from the file as at start-up.
        service.dispose();
    }
    // The children of the first service must be gone before the second starts its own, or the
    // count of two further down would mix both sets.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore, 8000);

    McpService service;
    // Loading fills the table, and connectAll then starts the enabled servers.
    service.load();
    QCOMPARE(service.servers().size(), 2);
    service.connectAll();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("filesystem"))->status, McpServerStatus::connected, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("everything"))->status, McpServerStatus::connected, 15000);
    QCOMPARE(runningChildren(), _childrenBefore + 2);

    const QStringList names = toolNames(service);
    QVERIFY2(names.contains(QStringLiteral("mcp__filesystem__read_text_file")), qPrintable(names.join(',')));
    QVERIFY(names.contains(QStringLiteral("mcp__everything__echo")));
    // The dashes in the tool name stay, since the id may hold them.
    QVERIFY(names.contains(QStringLiteral("mcp__everything__get-tiny-image")));
    // Catalogue order: servers in table order, each server's tools in its own order.
    QVERIFY(names.indexOf(QStringLiteral("mcp__filesystem__read_text_file")) <
            names.indexOf(QStringLiteral("mcp__everything__echo")));
    // Checks the form in which the tools are offered to a model: a function with a description
    // that names its server in brackets, and an object as parameters.
    for (const Json &d : service.toolDefinitions()) {
        QCOMPARE(d["type"].get<std::string>(), std::string("function"));
        const QString description = QString::fromStdString(d["function"]["description"].get<std::string>());
        QVERIFY(description.startsWith(QStringLiteral("[filesystem] ")) ||
                description.startsWith(QStringLiteral("[everything] ")));
        QVERIFY(d["function"]["parameters"].is_object());
        // The name has to be the first key. This holds only while Json keeps the order of
        // insertion; sorted keys would put "description" first.
        QCOMPARE(QString::fromStdString(d["function"].begin().key()), QStringLiteral("name"));
    }

    // The file holds Chinese text, so this also shows that UTF-8 passes through the child's pipes
    // and into the result without being escaped.
    QCOMPARE(
        run(service.executeTool(QStringLiteral("mcp__filesystem__read_text_file"), Json{{"path", json::utf8(file)}})),
        QStringLiteral("{\"success\":true,\"content\":\"工作区\"}"));
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__everything__echo"), Json{{"message", "hi"}})),
             QStringLiteral("{\"success\":true,\"content\":\"Echo: hi\"}"));

    // The first service was disposed while its connections might still have been starting; here
    // dispose has to stop children that are fully connected.
    service.dispose();
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore, 8000);
}

// Takes the same steps as a stdio server, but over HTTP: connect, list, call and disconnect.
void TestMcpService::streamableHttpServer()
{
    EverythingHttp server;
    QVERIFY(server.start());
    McpService service(quickTimings());
    McpServerConfig c;
    c.name = QStringLiteral("web");
    c.type = McpTransportType::streamableHttp;
    c.url = server.url();
    c.headers = {{QStringLiteral("X-Client"), QStringLiteral("solvane-test")}};
    // The future of addServer says nothing about the connection, which goes on in the background.
    // The tests therefore poll the status next.
    QVERIFY(waitFor(service.addServer(c)));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("web"))->status, McpServerStatus::connected, 15000);
    QVERIFY(toolNames(service).contains(QStringLiteral("mcp__web__echo")));
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__web__echo"), Json{{"message", "http"}})),
             QStringLiteral("{\"success\":true,\"content\":\"Echo: http\"}"));
    // Once the disconnect is done the server stays in the table, but its tools are no longer
    // offered.
    QVERIFY(waitFor(service.disconnect(QStringLiteral("web"))));
    QCOMPARE(stateOf(service, QStringLiteral("web"))->status, McpServerStatus::disconnected);
    QVERIFY(service.toolDefinitions().isEmpty());
}

// The id cannot be turned back into the tool's name, because "weather_now" may have come from
// several names. The service has to remember which tool each id stands for, and the script echoes
// the name it was called with to prove it.
void TestMcpService::toolIdRoutesToTheServersOwnName()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) {
  if (handshake(m, [{ name: 'weather.now', description: 'Weather' },
                    { name: 'read_multiple_files_with_extended_metadata_and_permissions' }])) return;
  if (m.method === 'tools/call') reply(m, { content: [{ type: 'text', text: 'called ' + m.params.name }] });
}
)JS"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("my server"), {script.path}))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("my server"))->status, McpServerStatus::connected, 10000);
    const QList<Json> defs = service.toolDefinitions();
    QCOMPARE(defs.size(), 2);
    // The script gives this tool no inputSchema, so the definition gets an empty object schema in
    // its place.
    QCOMPARE(
        json::toCompact(defs.at(0)),
        QStringLiteral("{\"type\":\"function\",\"function\":{\"name\":\"mcp__my_server__weather_now\",\"description\":"
                       "\"[my server] Weather\",\"parameters\":{\"type\":\"object\",\"properties\":{}}}}"));
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__my_server__weather_now"), Json::object())),
             QStringLiteral("{\"success\":true,\"content\":\"called weather.now\"}"));
    // The full id would be 16 + 58 = 74 characters, so it is cut. The lost end of the name cannot
    // be read from the id, yet the server must be called with the whole name.
    const QString longId = McpServiceTestSeam::toolId(
        QStringLiteral("my server"), QStringLiteral("read_multiple_files_with_extended_metadata_and_permissions"));
    QCOMPARE(longId.size(), 64);
    QCOMPARE(run(service.executeTool(longId, Json::object())),
             QStringLiteral(
                 "{\"success\":true,\"content\":\"called read_multiple_files_with_extended_metadata_and_permissions\"}"));
}

// The first run connects and exits, and the later ones fail at once, which leads through all the
// reconnects to the final error.
void TestMcpService::lostConnectionIsTriedThreeTimes()
{
    Flaky flaky(QStringLiteral("dies"));
    McpService service(quickTimings());
    QList<McpServerStatus> seen;
    // A status is noted only when it differs from the last one. Several signals with the same
    // status, as during the three attempts, thus show up as a single "connecting".
    QObject::connect(&service, &McpService::changed, &service, [&] {
        if (auto s = stateOf(service, QStringLiteral("f")); s && (seen.isEmpty() || seen.last() != s->status))
            seen << s->status;
    });
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::error, 15000);
    const auto state = stateOf(service, QStringLiteral("f"));
    // This text is the whole error: the standard error lines of the failed runs are not added to
    // it.
    QCOMPARE(*state->error, QStringLiteral("Connection lost. Reconnect failed after 3 attempts."));
    const QList<qint64> runs = flaky.runs();
    // One first run and three reconnects.
    QCOMPARE(runs.size(), 4);
    // 100, 200 and 400 ms after the loss and after each failed attempt.
    QVERIFY(runs.at(2) - runs.at(1) >= 190);
    // The bounds lie 10 ms below the set delays of 200 and 400 ms. The times are taken inside the
    // child, so a slow start can stretch a gap, and no upper bound is checked.
    QVERIFY(runs.at(3) - runs.at(2) >= 390);
    // The one "connecting" before the error shows that the status does not fall to error between
    // the attempts.
    QCOMPARE(seen,
             QList<McpServerStatus>({McpServerStatus::disconnected, McpServerStatus::connecting,
                                     McpServerStatus::connected, McpServerStatus::connecting, McpServerStatus::error}));
    // 600 ms is longer than the longest delay of 400 ms, so a further attempt would have added a
    // fifth run by then.
    QTest::qWait(600);
    QCOMPARE(flaky.runs().size(), 4); // the series is over
}

// The second run stays up, so the first reconnect succeeds and the remaining ones are not needed.
void TestMcpService::reconnectThatSucceedsEndsTheSeries()
{
    Flaky flaky(QStringLiteral("recovers"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")))));
    // The second run is awaited first, because "connected" could otherwise still be the state of
    // the first child before it exits.
    QTRY_COMPARE_WITH_TIMEOUT(flaky.runs().size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::connected, 10000);
    QVERIFY(!stateOf(service, QStringLiteral("f"))->error);
    // The call must reach the new child, not the lost one. The arguments come back as JSON inside
    // a JSON string, hence the escaped quotes.
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__f__ping"), Json{{"n", 1}})),
             QStringLiteral("{\"success\":true,\"content\":\"pong ping {\\\"n\\\":1}\"}"));
}

void TestMcpService::disconnectCancelsThePendingReconnect()
{
    Flaky flaky(QStringLiteral("dies"));
    McpServiceTimings timings = quickTimings();
    // A delay of 600 ms leaves time to disconnect after the loss has been seen and before the next
    // start.
    timings.reconnectDelaysMs = {600, 600, 600};
    McpService service(timings);
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")))));
    waitForLostConnection(service, QStringLiteral("f"));
    QVERIFY(waitFor(service.disconnect(QStringLiteral("f"))));
    QCOMPARE(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::disconnected);
    QVERIFY(stateOf(service, QStringLiteral("f"))->tools.isEmpty());
    // 900 ms is past the 600 ms delay, so a reconnect that had not been cancelled would show as a
    // second run.
    QTest::qWait(900);
    QCOMPARE(flaky.runs().size(), 1);
    QCOMPARE(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::disconnected);
}

// Reconnecting is for connections that once worked. A server that fails on its first attempt goes
// to error and waits for the user.
void TestMcpService::firstFailureIsNotRetried()
{
    // The message is surrounded by blank lines and spaces, to show that standard error is trimmed
    // before it is displayed.
    Script script(
        QStringLiteral("function onMessage(m) {}\nprocess.stderr.write('\\n  bad config file  \\n');\nprocess.exit(1);"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("x"), {script.path}))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("x"))->status, McpServerStatus::error, 10000);
    // The error has two parts: what the connection saw, and on a new line what the child wrote to
    // standard error.
    QCOMPARE(*stateOf(service, QStringLiteral("x"))->error,
             QStringLiteral("McpException(?): Transport closed unexpectedly\nbad config file"));
    // The child ended by itself: the card can say how.
    QTRY_COMPARE(stateOf(service, QStringLiteral("x"))->exitCode, std::optional<int>(1));
    // The first reconnect would be due after 100 ms, so this pause would give it time to begin.
    QTest::qWait(400);
    QCOMPARE(stateOf(service, QStringLiteral("x"))->status, McpServerStatus::error);

    // The retry action is connect itself.
    const Future<Unit> retry = service.connect(QStringLiteral("x"));
    // The status changes and the old error goes before connect returns, so a card can show the new
    // attempt at once without waiting for the event loop.
    QCOMPARE(stateOf(service, QStringLiteral("x"))->status, McpServerStatus::connecting);
    QVERIFY(!stateOf(service, QStringLiteral("x"))->error);
    QVERIFY(waitFor(retry));
    // A failed connection does not fail the future of connect. Callers learn the outcome from the
    // status alone.
    QVERIFY(!retry.hasError());
    QCOMPARE(stateOf(service, QStringLiteral("x"))->status, McpServerStatus::error);
}

// An HTTP server that refuses with a status ends the attempt at once, with that status (not
// after the request's time limit).
void TestMcpService::httpStatusEndsTheAttempt()
{
    // The scripted 401 is the answer to the first request, so the attempt ends during the
    // handshake.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(401, "Unauthorized"));
    McpServiceTimings timings = quickTimings();
    // The limit is raised to 20 s on purpose: with the usual 3 s, a timeout could also have ended
    // the attempt within the 10 s allowed below.
    timings.requests.initializeMs = 20000;
    McpService service(timings);
    McpServerConfig c;
    c.name = QStringLiteral("web");
    c.type = McpTransportType::streamableHttp;
    c.url = server.baseUrl() + QStringLiteral("/mcp");
    QVERIFY(waitFor(service.addServer(c)));
    // Well inside the 20 s the handshake may take.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("web"))->status, McpServerStatus::error, 10000);
    // The code is also kept as a number, so it need not be picked out of the error text.
    QCOMPARE(stateOf(service, QStringLiteral("web"))->httpStatus, std::optional<int>(401));
    QCOMPARE(*stateOf(service, QStringLiteral("web"))->error, QStringLiteral("McpException(?): HTTP 401"));
}

// This child runs and writes a line but gives no answer, so only the time limit can end the
// attempt.
void TestMcpService::handshakeTimeoutShowsStderr()
{
    Script script(QStringLiteral("function onMessage(m) {}\nprocess.stderr.write('waiting for a licence\\n');"));
    McpServiceTimings timings = quickTimings();
    timings.requests.initializeMs = 2000; // room for node to start and write its line under load
    McpService service(timings);
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("slow"), {script.path}))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("slow"))->status, McpServerStatus::error, 10000);
    // The message names the request that was not answered, and the child's own line follows, which
    // may be the one hint at the real cause.
    QCOMPARE(*stateOf(service, QStringLiteral("slow"))->error,
             QStringLiteral("McpException(?): Request timeout: initialize\nwaiting for a licence"));
    // The child of the failed attempt is stopped (checked in cleanup).
}

// One tool's inputSchema nested 100000 levels: the connection fails with its reason, also for
// the saved server at the next start.
// A server whose tool names come out as one id (listed twice, or differing only in marks the id
// cannot hold), or whose tool takes something other than an object, would make the model service
// refuse every request that offers tools ("Tool names must be unique", "schema must be a JSON
// Schema of 'type: object'"); each id is offered once, a call runs the tool offered, and a tool
// that takes no object is not offered.
void TestMcpService::collidingToolNamesAreOfferedOnce()
{
    // The tools "a.b" and "a_b" both become mcp__s__a_b, and the second "a.b" repeats the first.
    // Tool "c" has no description or schema, and "text" takes a string instead of an object.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {
  if (handshake(m, [{ name: 'a.b', description: 'first' }, { name: 'a_b', description: 'second' },
                    { name: 'a.b', description: 'again' }, { name: 'c' },
                    { name: 'text', inputSchema: { type: 'string' } }])) return;
  if (m.method === 'tools/call') reply(m, { content: [{ type: 'text', text: 'called ' + m.params.name }] });
}
)JS"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("s"), {script.path}))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("s"))->status, McpServerStatus::connected, 10000);
    // Joining id and description shows which of the three colliding tools was kept.
    QStringList names;
    for (const Json &d : service.toolDefinitions())
        names << json::text(d["function"]["name"].get<std::string>()) + QLatin1Char('=') +
                     json::text(d["function"]["description"].get<std::string>());
    // The first tool listed wins. A missing description still leaves the server's name in brackets
    // with a space after it.
    QCOMPARE(names, QStringList({QStringLiteral("mcp__s__a_b=[s] first"), QStringLiteral("mcp__s__c=[s] ")}));
    // Offering one tool and running another would be worse than a refusal, so the call has to
    // reach "a.b", the one whose description was shown.
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__s__a_b"), Json::object())),
             QStringLiteral("{\"success\":true,\"content\":\"called a.b\"}"));
}

// The script reads DEEP_SCHEMA from its environment. Here a single bad tool fails the whole
// connection, in contrast to the colliding names above, where the other tools stay usable.
void TestMcpService::deepToolSchemaFailsTheConnection()
{
    const QString name = QStringLiteral("hostile");
    const QString tooDeep = QStringLiteral("McpException(?): 服务器消息的 JSON 嵌套超过 512 层，已拒绝");
    const McpServerConfig config =
        stdioConfig(name, {hostileServerScript()}, {{QStringLiteral("DEEP_SCHEMA"), QStringLiteral("1")}});
    {
        McpService service(quickTimings());
        QVERIFY(waitFor(service.addServer(config)));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, name)->status, McpServerStatus::error, 20000);
        QCOMPARE(*stateOf(service, name)->error, tooDeep);
        QVERIFY(service.toolDefinitions().isEmpty());
    }
    // A second service reads the file that the first one wrote, so the failing server was saved
    // and its settings can still be loaded.
    McpService restarted(quickTimings());
    restarted.load();
    QCOMPARE(stateOf(restarted, name)->config.args, config.args);
    restarted.connectAll();
    // Starting from the saved file has to end in the same error.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(restarted, name)->status, McpServerStatus::error, 20000);
    QCOMPARE(*stateOf(restarted, name)->error, tooDeep);
}

void TestMcpService::secondConnectWhileRunningDoesNothing()
{
    Flaky flaky(QStringLiteral("stays"));
    McpService service(quickTimings());
    // Adding it switched off keeps addServer from starting an attempt of its own, which would get
    // mixed up with the two calls below. It also shows that connect works on a server that is
    // switched off.
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")).copyWith(false))));
    const Future<Unit> first = service.connect(QStringLiteral("f"));
    const Future<Unit> second = service.connect(QStringLiteral("f"));
    // The second call finds an attempt running and settles at once, without waiting for it. The
    // first settles when its own attempt is over.
    QVERIFY(second.isSettled());
    QVERIFY(!first.isSettled());
    QVERIFY(waitFor(first));
    QCOMPARE(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::connected);
    // Just one child was started for the two calls.
    QCOMPARE(flaky.runs().size(), 1);
    QCOMPARE(runningChildren(), _childrenBefore + 1);
    // A connect of a connected server replaces its client and child.
    QVERIFY(waitFor(service.connect(QStringLiteral("f"))));
    // A connect after the first has finished is not ignored: it starts a second run.
    QCOMPARE(flaky.runs().size(), 2);
    QCOMPARE(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::connected);
    // The replaced child may still be ending when the new connection is up, so the count is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore + 1, 5000);
    // A name that is not in the table has nothing to connect, but the future must still settle or
    // a caller would wait without end.
    QVERIFY(waitFor(service.connect(QStringLiteral("nobody"))));
}

// Incomplete settings can be added and saved. They show as an error when the connection is tried,
// not as a refused addServer.
void TestMcpService::missingCommandOrUrl()
{
    McpService service(quickTimings());
    McpServerConfig noCommand;
    noCommand.name = QStringLiteral("a");
    McpServerConfig noUrl;
    noUrl.name = QStringLiteral("b");
    noUrl.type = McpTransportType::streamableHttp;
    QVERIFY(waitFor(service.addServer(noCommand)));
    QVERIFY(waitFor(service.addServer(noUrl)));
    QTRY_COMPARE(stateOf(service, QStringLiteral("a"))->status, McpServerStatus::error);
    QTRY_COMPARE(stateOf(service, QStringLiteral("b"))->status, McpServerStatus::error);
    QCOMPARE(*stateOf(service, QStringLiteral("a"))->error,
             QStringLiteral("Exception: No command configured for server a"));
    QCOMPARE(*stateOf(service, QStringLiteral("b"))->error, QStringLiteral("Exception: No URL configured for server b"));

    // The command is set but no such program exists, so this fails when the child is started. The
    // wording may depend on the system, and only the program's name is looked for.
    McpServerConfig nowhere = stdioConfig(QStringLiteral("c"), {});
    nowhere.command = QStringLiteral("solvane-missing-program");
    QVERIFY(waitFor(service.addServer(nowhere)));
    QTRY_COMPARE(stateOf(service, QStringLiteral("c"))->status, McpServerStatus::error);
    QVERIFY(stateOf(service, QStringLiteral("c"))->error->contains(QStringLiteral("solvane-missing-program")));
}

// 0.0.0.0 is not loopback by the rule, yet a connection there would reach the server below: any
// path that let it through shows as a request.
void TestMcpService::plainHttpToAnotherHostIsRefusedOnEveryPath()
{
    // The server has no scripted answers; it is there to count requests, and the last check
    // expects none.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    const QString remote = QStringLiteral("http://0.0.0.0:%1/mcp").arg(server.port());
    // The same text is expected from import, editing, connecting and the transport, so it is
    // fetched once; the last three put "Exception: " in front of it.
    const QString rule = mcpUrlRuleText();
    McpServerConfig http;
    http.name = QStringLiteral("remote");
    http.type = McpTransportType::streamableHttp;
    http.url = remote;

    // Import: the entry is shown with the rule and cannot be taken.
    const McpExchangeReading pasted = McpServerExchange::read(
        QStringLiteral(R"({"mcpServers":{"remote":{"type":"http","url":"%1"},"local":{"command":"node"}}})").arg(remote));
    // The refused entry is still listed with its reason, and the local one next to it can be
    // imported.
    QCOMPARE(pasted.entries.size(), 2);
    QVERIFY(!pasted.entries[0].config);
    QCOMPARE(pasted.entries[0].error, rule);
    QCOMPARE(pasted.servers().size(), 1);

    // Editing: adding or changing into such a server changes nothing.
    {
        McpService service(quickTimings());
        // A refused add leaves no trace: no row in the table and no file on disk. The file check
        // depends on init having removed the old one.
        QCOMPARE(awaitError(service.addServer(http)), QStringLiteral("Exception: ") + rule);
        QVERIFY(service.servers().isEmpty());
        QVERIFY(!QFile::exists(McpServiceTestSeam::file(service)));
        // The name is first taken by an allowed stdio server, so the test can see that a refused
        // update leaves the old settings in place.
        QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("remote"), {}).copyWith(false))));
        QCOMPARE(awaitError(service.updateServer(QStringLiteral("remote"), http)), QStringLiteral("Exception: ") + rule);
        QCOMPARE(stateOf(service, QStringLiteral("remote"))->config.type, McpTransportType::stdio);
    }

    // Loading and connecting: a file written by hand keeps its entry, which never connects.
    {
        // Writing the file by hand is the one way in these tests to get such an entry into the
        // table.
        QVERIFY(writeServerFile(http));
        McpService service(quickTimings());
        service.load();
        QCOMPARE(service.servers().size(), 1);
        // Loading does not switch the entry off or drop it; the refusal comes with the attempt to
        // connect.
        QVERIFY(service.servers()[0]->config.enabled);
        service.connectAll();
        QTRY_COMPARE(stateOf(service, QStringLiteral("remote"))->status, McpServerStatus::error);
        QCOMPARE(*stateOf(service, QStringLiteral("remote"))->error, QStringLiteral("Exception: ") + rule);
        // Calling connect directly, as a retry would, must not be a way round the rule either.
        QVERIFY(waitFor(service.connect(QStringLiteral("remote"))));
        QCOMPARE(stateOf(service, QStringLiteral("remote"))->status, McpServerStatus::error);
    }

    // The transport itself holds to the rule, whoever made it.
    StreamableHttpMcpTransport transport(remote, {});
    // This goes below the service: sending through a transport built by hand fails with the same
    // text.
    QCOMPARE(awaitError(transport.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}})),
             QStringLiteral("Exception: ") + rule);
    // A request already on its way would arrive during this pause, so the zero below speaks for
    // all the paths above.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(), 0);
}

// A pasted header value with a line break would add a header of its own to every request.
void TestMcpService::headerWithALineBreakIsRefusedOnEveryPath()
{
    // The address used here is loopback and thus allowed, so nothing but the header can be the
    // reason for the refusal.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The message names the header but not its value, which may be a token.
    const QString refusal = QStringLiteral("请求头 Authorization 含有换行或控制字符，未发送");
    McpServerConfig http;
    http.name = QStringLiteral("split");
    http.type = McpTransportType::streamableHttp;
    http.url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(server.port());
    http.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer t\r\nX-Forwarded-For: 10.0.0.1")}};

    // In the raw string, \r\n are still the escapes of JSON. The reader turns them into a real
    // line break, so the check has to look at the decoded value and not at the pasted text.
    const McpExchangeReading pasted = McpServerExchange::read(
        QStringLiteral(
            R"({"mcpServers":{"split":{"url":"%1","headers":{"Authorization":"Bearer t\r\nX-Forwarded-For: 10.0.0.1"}}}})")
            .arg(*http.url));
    QCOMPARE(pasted.entries.size(), 1);
    QVERIFY(!pasted.entries[0].config);
    QCOMPARE(pasted.entries[0].error, refusal);
    {
        McpService service(quickTimings());
        // Editing refuses with the same reason and stores nothing.
        QCOMPARE(awaitError(service.addServer(http)), QStringLiteral("Exception: ") + refusal);
        QVERIFY(service.servers().isEmpty());
    }
    {
        // An entry from a file written by hand is loaded, and the refusal comes when it is
        // connected.
        QVERIFY(writeServerFile(http));
        McpService service(quickTimings());
        service.load();
        QCOMPARE(service.servers().size(), 1);
        service.connectAll();
        QTRY_COMPARE(stateOf(service, QStringLiteral("split"))->status, McpServerStatus::error);
        QCOMPARE(*stateOf(service, QStringLiteral("split"))->error, QStringLiteral("Exception: ") + refusal);
    }
    // Leaves time for a late request before the count is read.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(), 0);
}

// Switching off has to do more than change a flag: it ends the connection and the child, withdraws
// the tools and makes later calls fail with a message.
void TestMcpService::switchingOffStopsTheChild()
{
    Flaky flaky(QStringLiteral("stays"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::connected, 10000);
    QCOMPARE(toolNames(service), QStringList({QStringLiteral("mcp__f__ping")}));
    QCOMPARE(runningChildren(), _childrenBefore + 1);

    QVERIFY(waitFor(service.toggleEnabled(QStringLiteral("f"))));
    // Read after the toggle's future has settled, so flag, status and tools must already agree
    // without polling.
    const auto off = stateOf(service, QStringLiteral("f"));
    QVERIFY(!off->config.enabled);
    QCOMPARE(off->status, McpServerStatus::disconnected);
    QVERIFY(off->tools.isEmpty());
    QVERIFY(service.toolDefinitions().isEmpty());
    QCOMPARE(runningChildren(), _childrenBefore); // the disconnect waited for the child's end
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__f__ping"), Json::object())),
             QStringLiteral("{\"success\":false,\"error\":\"Server not connected: f\"}"));

    // The second toggle switches the server on again, and that alone starts a new connection.
    QVERIFY(waitFor(service.toggleEnabled(QStringLiteral("f"))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("f"))->status, McpServerStatus::connected, 10000);
    // For an unknown name the future settles too.
    QVERIFY(waitFor(service.toggleEnabled(QStringLiteral("nobody"))));
}

// The name is the server's key. An update that changes it removes the old row and adds a new one
// at the end, while an update under the same name keeps its place.
void TestMcpService::renameMovesTheServerToTheEnd()
{
    McpService service;
    // The servers are switched off, so no child is started and the test is about the table and
    // file alone.
    for (const char *n : {"a", "m", "z"})
        QVERIFY(waitFor(service.addServer(stdioConfig(QString::fromLatin1(n), {}).copyWith(false))));
    McpServerConfig b = stdioConfig(QStringLiteral("b"), {QStringLiteral("x")}).copyWith(false);
    // The first argument is the old name and the config holds the new one: "a" becomes "b", and a,
    // m, z turns into m, z, b.
    QVERIFY(waitFor(service.updateServer(QStringLiteral("a"), b)));
    QStringList order;
    for (const auto &s : service.servers())
        order << s->config.name;
    QCOMPARE(order, QStringList({QStringLiteral("m"), QStringLiteral("z"), QStringLiteral("b")}));

    // Same name: in place.
    QVERIFY(waitFor(service.updateServer(QStringLiteral("m"),
                                         stdioConfig(QStringLiteral("m"), {QStringLiteral("y")}).copyWith(false))));
    QCOMPARE(service.servers().at(0)->config.args, QStringList({QStringLiteral("y")}));

    // The saved file is encrypted and has to be decrypted before it is parsed. It is an array, so
    // it keeps the order of the table and "b" is third there as well.
    QFile f(McpServiceTestSeam::file(service));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const Json stored = json::parse(ConfigCrypto::decrypt(QString::fromUtf8(f.readAll())));
    QCOMPARE(stored.size(), size_t(3));
    QCOMPARE(stored[2]["name"].get<std::string>(), std::string("b"));

    // Removing takes the row out altogether, so stateOf then finds nothing.
    QVERIFY(waitFor(service.removeServer(QStringLiteral("z"))));
    QCOMPARE(service.servers().size(), 2);
    QVERIFY(!stateOf(service, QStringLiteral("z")));
}

// Three ways to stop a server while its connection is still being made; all of them must leave the
// same clean end state.
void TestMcpService::overtakenConnectClosesItsChild_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("switch-off") << "toggle";
    QTest::newRow("removal") << "remove";
}

void TestMcpService::overtakenConnectClosesItsChild()
{
    QFETCH(QString, how);
    // Answers the handshake only after 1.5 s.
    Script script(QStringLiteral(R"JS(
function onMessage(m) { setTimeout(() => handshake(m, [{ name: 't' }]), 1500); }
)JS"));
    McpService service(quickTimings());
    // It is added switched off so that the attempt started below is the only one, and its future
    // can be watched.
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("s"), {script.path}).copyWith(false))));
    const Future<Unit> attempt = service.connect(QStringLiteral("s"));
    // The child must already be running when it is overtaken. The handshake is held back by 1.5 s,
    // which leaves a wide window for that.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore + 1, 5000);
    QCOMPARE(stateOf(service, QStringLiteral("s"))->status, McpServerStatus::connecting);

    Future<Unit> overtaking;
    // The calls are made in the middle of the handshake, while the future of the attempt is still
    // open.
    if (how == QLatin1String("disconnect"))
        overtaking = service.disconnect(QStringLiteral("s"));
    else if (how == QLatin1String("toggle"))
        overtaking = service.toggleEnabled(QStringLiteral("s")).map<Unit>([](const Unit &u) { return u; });
    else
        overtaking = service.removeServer(QStringLiteral("s"));
    if (how == QLatin1String("toggle")) {
        // Disabled servers were switched on by the toggle: toggle again to switch off.
        QVERIFY(waitFor(overtaking));
        overtaking = service.toggleEnabled(QStringLiteral("s"));
    }
    QVERIFY(waitFor(overtaking));
    // The overtaken attempt must settle as well, or a caller waiting for it would hang.
    QVERIFY(waitFor(attempt));
    // This is compared without polling: once both futures have settled, the child must be gone.
    QCOMPARE(runningChildren(), _childrenBefore);
    QTest::qWait(1700); // past the moment the handshake would have come
    // After a removal there is no row left, so the status is checked just for the other two ways.
    // A late handshake must not turn it into "connected".
    if (auto s = stateOf(service, QStringLiteral("s")))
        QCOMPARE(s->status, McpServerStatus::disconnected);
    QVERIFY(service.toolDefinitions().isEmpty());
    QCOMPARE(runningChildren(), _childrenBefore);
}

// While a reconnect is pending the server has no connection, and a tool call has to say so
// immediately.
void TestMcpService::deadTransportAnswersNotConnectedAtOnce()
{
    Flaky flaky(QStringLiteral("dies"));
    McpServiceTimings timings = quickTimings();
    // With 5 s before the next attempt, the call below falls safely into the waiting time.
    timings.reconnectDelaysMs = {5000, 5000, 5000};
    McpService service(timings);
    QVERIFY(waitFor(service.addServer(flaky.config(QStringLiteral("f")))));
    waitForLostConnection(service, QStringLiteral("f"));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(run(service.executeTool(QStringLiteral("mcp__f__ping"), Json::object())),
             QStringLiteral("{\"success\":false,\"error\":\"Server not connected: f\"}"));
    // The limit of 500 ms is far below both the 5 s reconnect delay and the 3 s limit of a tool
    // call, so an answer that waited for either would fail here.
    QVERIFY(timer.elapsed() < 500);
    QVERIFY(service.toolDefinitions().isEmpty());
    // Ends the pending reconnect so that no new child starts as the test closes.
    QVERIFY(waitFor(service.disconnect(QStringLiteral("f"))));
}

// A server that echoes the token it was given, in its standard error as it fails or in a tool's
// error: the status and the text the model gets show "***" in its place, also for a short token.
void TestMcpService::echoedTokensAreHidden_data()
{
    QTest::addColumn<QString>("token");
    // Two characters are a hard case, since a rule that hides only long values would leave them
    // visible.
    QTest::newRow("short") << QStringLiteral("t1");
    QTest::newRow("long") << QStringLiteral("ghp_0123456789abcdef");
}

void TestMcpService::echoedTokensAreHidden()
{
    QFETCH(QString, token);
    // This server writes the token to standard error and exits, so it would appear in the status
    // of the failed connection.
    Script failing(QStringLiteral(R"JS(
function onMessage(m) {}
process.stderr.write('bad token ' + process.env.TOKEN + '\n');
process.exit(1);
)JS"));
    // This one connects normally and answers a tool call with an error that holds the token, which
    // is the path to the model.
    Script refusing(QStringLiteral(R"JS(
function onMessage(m) {
  if (handshake(m, [{ name: 'call' }])) return;
  send({ jsonrpc: '2.0', id: m.id, error: { code: -32000, message: 'token ' + process.env.TOKEN + ' refused' } });
}
)JS"));
    McpService service(quickTimings());
    const McpStringMap env{{QStringLiteral("TOKEN"), token}};
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("failing"), {failing.path}, env))));
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("refusing"), {refusing.path}, env))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("failing"))->status, McpServerStatus::error, 10000);
    // Only the end is compared, as the line from standard error comes after the connection's own
    // message.
    QVERIFY2(stateOf(service, QStringLiteral("failing"))->error->endsWith(QStringLiteral("\nbad token ***")),
             qPrintable(*stateOf(service, QStringLiteral("failing"))->error));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("refusing"))->status, McpServerStatus::connected, 10000);
    const QString result = run(service.executeTool(QStringLiteral("mcp__refusing__call"), Json::object()));
    // The rest of the sentence must stay, so hiding replaces the token alone and not the whole
    // message.
    QVERIFY2(result.startsWith(QStringLiteral("{\"success\":false,")) &&
                 result.contains(QStringLiteral("token *** refused")),
             qPrintable(result));
    QVERIFY(!result.contains(token));
    service.dispose();
}

// Secrets are put in three places, the environment, the query of a url and a header. Neither the
// messages logged during failing connections nor the status texts may contain them.
void TestMcpService::secretsStayOutOfLogsAndStatus()
{
    QStringList captured;
    // The list is set before the handler is installed, so that nothing is missed from the first
    // message on.
    _captured = &captured;
    _previous = qInstallMessageHandler(_capture);

    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
process.stderr.write('starting\n');
process.exit(1);
)JS"));
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdioConfig(QStringLiteral("env"), {script.path},
                                                  {{QStringLiteral("API_TOKEN"), QStringLiteral("ENV-SECRET-1")}}))));
    McpServerConfig http;
    http.name = QStringLiteral("http");
    http.type = McpTransportType::streamableHttp;
    // The address is loopback, so the url rule lets it pass and the failure comes from the
    // connection attempt itself, where an error text could easily quote the full url.
    http.url = QStringLiteral("http://127.0.0.1:%1/mcp?api_key=URL-SECRET-2").arg(freeLoopbackPort());
    http.headers = {{QStringLiteral("Authorization"), QStringLiteral("Bearer HEADER-SECRET-3")}};
    QVERIFY(waitFor(service.addServer(http)));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("env"))->status, McpServerStatus::error, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("http"))->status, McpServerStatus::error, 10000);

    // The old handler is put back before the pointer is cleared and the local list goes away, so
    // no later message is written into it.
    qInstallMessageHandler(_previous);
    _captured = nullptr;
    // Without a captured message the search below would succeed for lack of anything to search.
    QVERIFY(!captured.isEmpty());
    // Log and status texts are searched as one, since a secret in either place counts.
    const QString all = captured.join(QLatin1Char('\n')) +
                        stateOf(service, QStringLiteral("env"))->error.value_or(QString()) +
                        stateOf(service, QStringLiteral("http"))->error.value_or(QString());
    for (const char *secret : {"ENV-SECRET-1", "URL-SECRET-2", "HEADER-SECRET-3"})
        QVERIFY2(!all.contains(QLatin1String(secret)), secret);
    // Harmless output of the child must still be shown, so the secrets are not kept out by
    // dropping standard error altogether.
    QVERIFY(stateOf(service, QStringLiteral("env"))->error->endsWith(QStringLiteral("\nstarting")));
}

// Covers a service that has one server connected and another that exits by itself. After dispose
// neither may keep or start a child, and no further change may be announced.
void TestMcpService::disposeLeavesNoChildAndNoNotice()
{
    Flaky one(QStringLiteral("stays"));
    Flaky two(QStringLiteral("dies"));
    McpServiceTimings timings = quickTimings();
    timings.reconnectDelaysMs = {300, 300, 300};
    McpService service(timings);
    QVERIFY(waitFor(service.addServer(one.config(QStringLiteral("one")))));
    QVERIFY(waitFor(service.addServer(two.config(QStringLiteral("two")))));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("one"))->status, McpServerStatus::connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(two.runs().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(service, QStringLiteral("two"))->status, McpServerStatus::connecting, 10000);

    // The spy is attached after the servers have reached their states, so it counts just the
    // signals sent during and after dispose.
    QSignalSpy spy(&service, &McpService::changed);
    service.dispose();
    QVERIFY(McpServiceTestSeam::isDisposed(service));
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _childrenBefore, 8000);
    QTest::qWait(500); // past the reconnect delay: nothing starts
    // Still one run: the exit of this server no longer leads to a reconnect.
    QCOMPARE(two.runs().size(), 1);
    // Listeners may be on their way out when a service is disposed, so even the stopping of the
    // children is not reported.
    QCOMPARE(spy.count(), 0);
}

SOLVANE_TEST_MAIN(TestMcpService)
#include "tst_mcp_service.moc"
