/*
 * Runs McpClient against live peers: small Node scripts and whole servers over stdio, and HTTP
 * servers through the streamable HTTP transport. The usual path is to build a transport, hand it
 * to a client, wait for initialize, make calls and wait for their futures while the event loop
 * turns. Scripts log the lines they receive, which lets a test compare the exact wire format, and
 * take their replies from environment variables, which lets table rows vary them. The later tests
 * cover time limits, closing, lost sessions and replies beyond the size or nesting limit.
 */
#include "test_main.h"

#include "llm/tool.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_client_p.h"
#include "mcp/mcp_exception.h"
#include "mcp_test_peers.h"

#include <QTemporaryDir>

#include <algorithm>

using namespace mcppeers;

namespace {

// A stdio transport running a script, started.
McpTransportPtr startScript(const Script &script, McpStringMap env = {})
{
    // Tells the script where to log; Script::receivedLines() gives back what it received. env is a
    // copy, so the caller's own variables, such as RESULT, are kept beside it.
    env.append({QStringLiteral("FAKE_LOG"), script.logPath});
    auto *t = new StdioMcpTransport(nodeProgram(), {script.path}, env);
    // Ownership passes to the shared pointer here. The plain pointer is used once more because
    // connect() is called on the stdio type.
    auto ptr = makeMcpTransportPtr(t);
    // The child is started before the client gets the transport, since the client's first request
    // needs a running peer.
    waitFor(t->connect());
    return ptr;
}

McpTransportPtr startServer(const QString &entry, const QStringList &args)
{
    // The entry script comes first and its arguments follow, as on a command line: node, entry,
    // "stdio".
    auto *t = new StdioMcpTransport(nodeProgram(), QStringList{entry} + args, {});
    auto ptr = makeMcpTransportPtr(t);
    waitFor(t->connect());
    return ptr;
}

// Waits for the future and turns its outcome into text, so one QCOMPARE tells apart a failure, a
// success and a future that never settled, and prints which it was.
template <class T> QString failureOf(const Future<T> &f)
{
    if (!waitFor(f))
        return QStringLiteral("<not settled>");
    return f.hasError() ? errorText(f.error()) : QStringLiteral("<no failure>");
}

// Answers the handshake; tools/call answers with $RESULT (a JSON text) under a numeric id.
const char *kCallResultScript = R"JS(
function onMessage(m) {
  if (handshake(m, [{ name: 't' }])) return;
  if (m.method === 'tools/call') send({ jsonrpc: '2.0', id: Number(m.id), result: JSON.parse(process.env.RESULT) });
}
)JS";

} // namespace

// Qt Test runs cleanup() after each test function and after each of its data rows.
class TestMcpClient : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void wireOfHandshakeListAndCall();
    void callResults_data();
    void callResults();
    void replies_data();
    void replies();
    void timeoutAndLateReply();
    void closeFailsWaitingRequests();
    void streamEndFailsWaitingRequests();
    void wrongToolListTypes_data();
    void wrongToolListTypes();

    void everythingOverStdio();
    void filesystemOverStdio();
    void everythingOverStreamableHttp();
    void serverRestartStartsANewSession();
    void sessionLostTwiceIsTheCallsError();
    void timedOutCallsFreeTheirConnections();
    void hostileRepliesAreErrorsOfTheirCall_data();
    void hostileRepliesAreErrorsOfTheirCall();
    void openEventStreamsDoNotHoldConnections();
};

void TestMcpClient::cleanup()
{
    // Transports and clients are deleted later; let that happen before the leak check.
    QTest::qWait(20);
}

// Compares whole lines of the wire, so key order, string ids and the absence of extra messages are
// all part of what is checked.
void TestMcpClient::wireOfHandshakeListAndCall()
{
    // Before answering initialize the server sends a notification and a request of its own
    // whose id nobody waits for: both are ignored and never answered.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {
  if (m.method === 'initialize') {
    send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info' } });
    send({ jsonrpc: '2.0', id: '7', method: 'ping' });
    send({ jsonrpc: '2.0', id: '99', result: {} });
  }
  if (handshake(m, [{ name: 'weather.now', description: 'd', inputSchema: { type: 'object' } }, { name: 'bare' }])) return;
  if (m.method === 'tools/call') send({ jsonrpc: '2.0', id: 3, result: { content: [{ type: 'text', text: JSON.stringify(m.params.arguments) }] } });
}
)JS"));
    McpClient client(startScript(script));
    const Future<Unit> init = client.initialize();
    QVERIFY(waitFor(init));
    QVERIFY(!init.hasError());
    const Future<QList<McpTool>> tools = client.listTools();
    QVERIFY(waitFor(tools));
    QVERIFY(!tools.hasError());
    QCOMPARE(tools.value().size(), 2);
    QCOMPARE(tools.value().at(0).name, QStringLiteral("weather.now"));
    // "bare" was sent without a schema; the client fills in an object schema with no properties.
    QCOMPARE(json::toCompact(tools.value().at(1).inputSchema), QStringLiteral("{\"type\":\"object\",\"properties\":{}}"));
    // The script sends the arguments back as text, so the result shows that they arrived
    // unchanged. Its reply has the number 3 as id although "3" was sent: a reply must be matched
    // by the id's value whatever its JSON type.
    const Future<QString> call = client.callTool(QStringLiteral("weather.now"), Json{{"city", "北京"}, {"n", 2}});
    QVERIFY(waitFor(call));
    QVERIFY(!call.hasError());
    // The result is a JSON text in which the tool's output is a string, hence the second level of
    // escaped quotes.
    QCOMPARE(call.value(), QStringLiteral("{\"success\":true,\"content\":\"{\\\"city\\\":\\\"北京\\\",\\\"n\\\":2}\"}"));

    const QList<QByteArray> lines = script.receivedLines();
    // Initialize, the initialized notification, the list and the call. An answer to the server's
    // ping would be a fifth line.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(
        lines.at(0),
        QByteArray("{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
                   "\"2024-11-05\",\"capabilities\":{},\"clientInfo\":{\"name\":\"solvane\",\"version\":\"1.0.0\"}}}"));
    // A notification has no id and uses up no number, so tools/list gets "2".
    QCOMPARE(lines.at(1), QByteArray("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}"));
    QCOMPARE(lines.at(2), QByteArray("{\"jsonrpc\":\"2.0\",\"id\":\"2\",\"method\":\"tools/list\",\"params\":{}}"));
    QCOMPARE(lines.at(3), QByteArray("{\"jsonrpc\":\"2.0\",\"id\":\"3\",\"method\":\"tools/call\",\"params\":{\"name\":"
                                     "\"weather.now\",\"arguments\":{\"city\":\"北京\",\"n\":2}}}"));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::callResults_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("expected"); // "!" + a failure text part when the call fails
    // A tool that reports its own error is still an answered call: the future succeeds and the
    // text says "success":false.
    QTest::newRow("tool error") << R"({"isError":true,"content":[{"type":"text","text":"boom"}]})"
                                << R"({"success":false,"content":"boom"})";
    // The image is skipped and the text parts are joined by line breaks. "a" and the part without
    // text, taken as empty, give "a\n".
    QTest::newRow("image left out, missing text counts as empty")
        << R"({"content":[{"type":"image","data":"AAAA","mimeType":"image/png"},{"type":"text","text":"a"},{"type":"text"}]})"
        << R"({"success":true,"content":"a\n"})";
    QTest::newRow("no content") << R"({})"
                                << R"({"success":true,"content":""})";
    // A field that is null is read as if it were absent.
    QTest::newRow("null fields") << R"({"isError":null,"content":null})"
                                 << R"({"success":true,"content":""})";
    // Parts that are skipped leave no separator behind, so the result is "b" and not "\nb".
    QTest::newRow("resource and non-object parts") << R"({"content":[{"type":"resource"},7,{"type":"text","text":"b"}]})"
                                                   << R"({"success":true,"content":"b"})";
    // Wrong types, unlike missing or null fields, make the call fail.
    QTest::newRow("content not a list") << R"({"content":"x"})"
                                        << "!content";
    QTest::newRow("isError text") << R"({"isError":"yes"})"
                                  << "!isError";
    QTest::newRow("text not a text") << R"({"content":[{"type":"text","text":5}]})"
                                     << "!text";
}

// Each row's result is put into the script's environment and comes back as the result of
// tools/call, so the row decides what the client has to read.
void TestMcpClient::callResults()
{
    QFETCH(QString, result);
    QFETCH(QString, expected);
    Script script(QString::fromLatin1(kCallResultScript));
    McpClient client(startScript(script, {{QStringLiteral("RESULT"), result}}));
    QVERIFY(waitFor(client.initialize()));
    const Future<QString> call = client.callTool(QStringLiteral("t"), Json::object());
    QVERIFY(waitFor(call));
    if (expected.startsWith(QLatin1Char('!'))) {
        QVERIFY(call.hasError());
        // Only the name of the offending field has to appear in the failure; the rest of the
        // wording is left open.
        QVERIFY2(errorText(call.error()).contains(expected.mid(1)), qPrintable(errorText(call.error())));
    } else {
        QVERIFY(!call.hasError());
        QCOMPARE(call.value(), expected);
    }
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::replies_data()
{
    QTest::addColumn<QString>("reply");    // "ID" stands for the request's id text, NUM for its number
    QTest::addColumn<QString>("expected"); // the result, or "!" + the failure
    // The failure text holds the server's code and message. Where there is no code it shows "?",
    // as in the next row.
    QTest::newRow("error reply") << R"({"jsonrpc":"2.0","id":"ID","error":{"code":-32601,"message":"Method not found"}})"
                                 << "!McpException(-32601): Method not found";
    QTest::newRow("error without message") << R"({"id":"ID","error":{}})"
                                           << "!McpException(?): Unknown error";
    // An answer without a result, or with null, counts as an empty object.
    QTest::newRow("numeric id, result absent") << R"({"id":NUM})"
                                               << "{}";
    QTest::newRow("result null") << R"({"id":"ID","result":null})"
                                 << "{}";
    QTest::newRow("result object") << R"({"id":"ID","result":{"k":[1]}})"
                                   << R"({"k":[1]})";
    // A reply whose id matches no request is ignored, so the waiting request runs into its time
    // limit.
    QTest::newRow("other id") << R"({"id":"x","result":{}})"
                              << "!McpException(?): Request timeout: m";
    // A reply of the wrong shape is dropped although its id fits, so the request goes on waiting
    // and ends like one that was never answered.
    QTest::newRow("error not an object ends by time limit") << R"({"id":"ID","error":"bad"})"
                                                            << "!McpException(?): Request timeout: m";
    QTest::newRow("result not an object ends by time limit") << R"({"id":"ID","result":[1]})"
                                                             << "!McpException(?): Request timeout: m";
}

void TestMcpClient::replies()
{
    QFETCH(QString, reply);
    QFETCH(QString, expected);
    // The search pattern includes the quotes around ID because JSON.stringify supplies them again.
    // Initialize takes id "1", so the request for "m" has "2" and the NUM row becomes {"id":2}.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {
  if (m.method !== 'm') return handshake(m, []);
  process.stdout.write(process.env.REPLY.replace('"ID"', JSON.stringify(m.id)).replace('NUM', Number(m.id)) + '\n');
}
)JS"));
    McpClient client(startScript(script, {{QStringLiteral("REPLY"), reply}}));
    QVERIFY(waitFor(client.initialize()));
    // The seam sends a method of the test's choice with a limit of its own; 400 ms keeps the rows
    // that end by time limit short.
    const Future<Json> r = McpClientTestSeam::request(client, QStringLiteral("m"), Json::object(), 400);
    QVERIFY(waitFor(r));
    if (expected.startsWith(QLatin1Char('!'))) {
        QVERIFY(r.hasError());
        QCOMPARE(errorText(r.error()), expected.mid(1));
    } else {
        QVERIFY(!r.hasError());
        QCOMPARE(json::toCompact(r.value()), expected);
    }
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::timeoutAndLateReply()
{
    // Never answers initialize; answers "slow" after 500 ms and "fast" at once.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {
  if (m.method === 'slow') setTimeout(() => reply(m, { which: 'slow' }), 500);
  if (m.method === 'fast') reply(m, { which: 'fast' });
}
)JS"));
    McpRequestTimeouts timeouts;
    // Lowers the limit for initialize alone; the two later requests are given theirs directly.
    timeouts.initializeMs = 300;
    McpClient client(startScript(script), timeouts);
    QElapsedTimer timer;
    timer.start();
    const Future<Unit> init = client.initialize();
    QCOMPARE(failureOf(init), QStringLiteral("McpException(?): Request timeout: initialize"));
    // Shows that the failure came from waiting and not at once. The bound is below 300 ms because
    // timers may fire a little early.
    QVERIFY(timer.elapsed() >= 250);

    // The limit of 200 ms passes well before the answer, which the script sends after 500 ms.
    const Future<Json> slow = McpClientTestSeam::request(client, QStringLiteral("slow"), Json::object(), 200);
    QCOMPARE(failureOf(slow), QStringLiteral("McpException(?): Request timeout: slow"));
    // About 200 ms went by before this wait, so it lasts until some 650 ms after the request and
    // the answer at 500 ms falls within it.
    QTest::qWait(450); // the late reply of "2" arrives now and is ignored
    const Future<Json> fast = McpClientTestSeam::request(client, QStringLiteral("fast"), Json::object(), 2000);
    QVERIFY(waitFor(fast));
    QVERIFY(!fast.hasError());
    // The late answer must not settle this request in place of its own, and a timeout must leave
    // the client usable.
    QCOMPARE(json::toCompact(fast.value()), QStringLiteral("{\"which\":\"fast\"}"));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::closeFailsWaitingRequests()
{
    // Only initialize is answered, so later requests stay open until something else settles them.
    Script script(QStringLiteral("function onMessage(m) { if (m.method === 'initialize') handshake(m, []); }"));
    auto transport = startScript(script);
    McpClient client(transport);
    QVERIFY(waitFor(client.initialize()));
    const Future<Json> a = McpClientTestSeam::request(client, QStringLiteral("a"), Json::object());
    const Future<Json> b = McpClientTestSeam::request(client, QStringLiteral("b"), Json::object());
    QTest::qWait(50);
    // Both are still open after 50 ms, so it is the close that fails them below.
    QVERIFY(!a.isSettled() && !b.isSettled());
    // A listener that closes again from inside the close gets the same wait for the child.
    Future<Unit> inner;
    // The callback runs while close() is failing the requests, so this second close() begins
    // before the first has returned.
    a.then(nullptr, [&](std::exception_ptr) { inner = client.close(); });
    const Future<Unit> closed = client.close();
    // Waiting requests fail within close() itself, while the future it returns stays open until
    // the child process has ended.
    QVERIFY(a.isSettled() && b.isSettled());
    QVERIFY(!closed.isSettled() && !inner.isSettled()); // the child has not ended yet
    QCOMPARE(failureOf(a), QStringLiteral("McpException(?): Client closed"));
    QCOMPARE(failureOf(b), QStringLiteral("McpException(?): Client closed"));
    QVERIFY(waitFor(closed));
    // The inner close waited for the same child, so it is settled by the time the outer one is.
    QVERIFY(inner.isSettled());
    // The cast is valid because startScript() creates a StdioMcpTransport. Once the close has
    // settled no process id is left.
    QVERIFY(!static_cast<StdioMcpTransport *>(transport.get())->processId());
    QTRY_VERIFY(transport->isDone()); // the end of the stream came later and changed nothing
    // The first failure stands: the later end of the stream must not replace it with "Transport
    // closed unexpectedly".
    QCOMPARE(failureOf(a), QStringLiteral("McpException(?): Client closed"));
    // A request on a closed client fails at once.
    QCOMPARE(failureOf(McpClientTestSeam::request(client, QStringLiteral("c"), Json::object())),
             QStringLiteral("McpException(?): Client closed"));
}

void TestMcpClient::streamEndFailsWaitingRequests()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) { if (handshake(m, [])) return; if (m.method === 'die') process.exit(1); }
)JS"));
    McpClient client(startScript(script));
    QVERIFY(waitFor(client.initialize()));
    // The script never answers "other". It is sent before "die" to show that the end of the child
    // fails every waiting request and not just the one that caused it.
    const Future<Json> waiting = McpClientTestSeam::request(client, QStringLiteral("other"), Json::object());
    const Future<Json> dying = McpClientTestSeam::request(client, QStringLiteral("die"), Json::object());
    QCOMPARE(failureOf(waiting), QStringLiteral("McpException(?): Transport closed unexpectedly"));
    QCOMPARE(failureOf(dying), QStringLiteral("McpException(?): Transport closed unexpectedly"));
    // Nothing can answer any more: fail at once rather than by the time limit.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(failureOf(client.listTools()), QStringLiteral("McpException(?): Transport closed unexpectedly"));
    QVERIFY(timer.elapsed() < 1000);
    // Closing must also settle when the child is already gone.
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::wrongToolListTypes_data()
{
    QTest::addColumn<QString>("tools");
    // Each row is wrong at a different depth: the list, an entry, a required field of an entry, an
    // optional field of an entry. One bad entry makes the whole list fail.
    QTest::newRow("tools not a list") << R"({"a":1})";
    QTest::newRow("entry not an object") << R"(["t"])";
    QTest::newRow("entry without name") << R"([{"description":"d"}])";
    QTest::newRow("schema not an object") << R"([{"name":"t","inputSchema":[]}])";
}

void TestMcpClient::wrongToolListTypes()
{
    QFETCH(QString, tools);
    // The script passes the row's JSON to handshake() as the tool list, so initialize succeeds and
    // the fault shows up only in listTools().
    Script script(QStringLiteral("function onMessage(m) { handshake(m, JSON.parse(process.env.TOOLS)); }"));
    McpClient client(startScript(script, {{QStringLiteral("TOOLS"), tools}}));
    QVERIFY(waitFor(client.initialize()));
    const Future<QList<McpTool>> list = client.listTools();
    QVERIFY(waitFor(list));
    QVERIFY(list.hasError());
    // Rethrown because the exception type is what matters here: a reading error, not an
    // McpException from the server or the transport.
    QVERIFY_THROWS_EXCEPTION(JsonReadError, std::rethrow_exception(list.error()));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::everythingOverStdio()
{
    // The argument makes the server speak over stdin and stdout.
    McpClient client(startServer(everythingEntry(), {QStringLiteral("stdio")}));
    QVERIFY(waitFor(client.initialize()));
    const Future<QList<McpTool>> tools = client.listTools();
    QVERIFY(waitFor(tools));
    QVERIFY(!tools.hasError());
    QStringList names;
    for (const McpTool &t : tools.value())
        names << t.name;
    // Both tools are called below; if one is missing the names found are printed.
    QVERIFY2(names.contains(QStringLiteral("echo")) && names.contains(QStringLiteral("get-tiny-image")),
             qPrintable(names.join(',')));

    // The server now logs unasked every few seconds; replies still find their requests.
    const Future<QString> logging = client.callTool(QStringLiteral("toggle-simulated-logging"), Json::object());
    QVERIFY(waitFor(logging));
    QVERIFY(!logging.hasError());

    const Future<QString> echo = client.callTool(QStringLiteral("echo"), Json{{"message", "你好"}});
    QVERIFY(waitFor(echo));
    QCOMPARE(echo.value(), QStringLiteral("{\"success\":true,\"content\":\"Echo: 你好\"}"));
    // The required message is left out. The server answers with a result marked as an error, so
    // the call succeeds as a future and carries "success":false; only the start of the server's
    // wording is compared.
    const Future<QString> bad = client.callTool(QStringLiteral("echo"), Json::object());
    QVERIFY(waitFor(bad));
    QVERIFY2(bad.value().startsWith(QStringLiteral("{\"success\":false,\"content\":\"MCP error -32602")),
             qPrintable(bad.value()));
    const Future<QString> image = client.callTool(QStringLiteral("get-tiny-image"), Json::object());
    QVERIFY(waitFor(image));
    // The result mixes text and an image. The image is left out and the two texts are joined by a
    // line break.
    QCOMPARE(
        image.value(),
        QStringLiteral(
            "{\"success\":true,\"content\":\"Here's the image you requested:\\nThe image above is the MCP logo.\"}"));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::filesystemOverStdio()
{
    QTemporaryDir root;
    const QString file = writeFile(root, QStringLiteral("a.txt"), "hello\n");
    // The temporary directory is passed as the directory the server may read, which is what makes
    // the second path below forbidden.
    McpClient client(startServer(filesystemEntry(), {root.path()}));
    QVERIFY(waitFor(client.initialize()));
    const Future<QList<McpTool>> tools = client.listTools();
    QVERIFY(waitFor(tools));
    QVERIFY(!tools.hasError() && !tools.value().isEmpty());
    // Json strings hold UTF-8, so the QString path is converted first.
    const Future<QString> read = client.callTool(QStringLiteral("read_text_file"), Json{{"path", json::utf8(file)}});
    QVERIFY(waitFor(read));
    QCOMPARE(read.value(), QStringLiteral("{\"success\":true,\"content\":\"hello\\n\"}"));
    // A path outside the root. The refusal comes back as a tool result with "success":false and
    // not as a failed future.
    const Future<QString> denied = client.callTool(QStringLiteral("read_text_file"), Json{{"path", "/etc/hostname"}});
    QVERIFY(waitFor(denied));
    QVERIFY2(denied.value().startsWith(QStringLiteral("{\"success\":false,\"content\":\"Access denied")),
             qPrintable(denied.value()));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::everythingOverStreamableHttp()
{
    EverythingHttp server;
    QVERIFY(server.start());
    // There is no connect step as with stdio; initialize is the first exchange with the server.
    auto transport = makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {}));
    McpClient client(transport);
    const Future<Unit> init = client.initialize();
    QVERIFY(waitFor(init));
    // Comparing the text instead of hasError() prints the server's reason when the handshake
    // fails.
    QCOMPARE(failureOf(init), QStringLiteral("<no failure>"));
    // Refused without the session id the server handed out at initialize.
    const Future<QList<McpTool>> tools = client.listTools();
    QVERIFY(waitFor(tools));
    QCOMPARE(failureOf(tools), QStringLiteral("<no failure>"));
    QVERIFY(!tools.value().isEmpty());
    const Future<QString> echo = client.callTool(QStringLiteral("echo"), Json{{"message", "over http"}});
    QVERIFY(waitFor(echo));
    QCOMPARE(echo.value(), QStringLiteral("{\"success\":true,\"content\":\"Echo: over http\"}"));
    const Future<QString> sum = client.callTool(QStringLiteral("get-sum"), Json{{"a", 2}, {"b", 3}});
    QVERIFY(waitFor(sum));
    // 2 + 3 = 5. The sentence around the sum is the server's own and is not fixed here.
    QVERIFY2(sum.value().contains(QLatin1Char('5')), qPrintable(sum.value()));
    QVERIFY(waitFor(client.close()));
    // Closing the client also closes the transport, even though the test still holds a reference
    // to it.
    QVERIFY(transport->isClosed());
}

// After a restart the server answers the old session with 404: the client makes a new session
// once (even for calls that fail together) and the calls go through at once.
void TestMcpClient::serverRestartStartsANewSession()
{
    SessionServer server;
    QVERIFY(server.start());
    McpClient client(makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {})));
    QVERIFY(waitFor(client.initialize()));
    // One call before the restart shows that the first session works, so the later refusals come
    // from the restart.
    const Future<QString> before = client.callTool(QStringLiteral("echo"), Json{{"text", "one"}});
    QVERIFY(waitFor(before));
    QCOMPARE(before.value(), QStringLiteral("{\"success\":true,\"content\":\"echo: one\"}"));

    QVERIFY(server.restart());
    QElapsedTimer clock;
    clock.start();
    // The calls are made without waiting in between, so all three go out with the old session id
    // and are refused. They have to share one new handshake.
    QList<Future<QString>> calls;
    for (const char *text : {"two", "three", "four"})
        calls << client.callTool(QStringLiteral("echo"), Json{{"text", text}});
    for (const Future<QString> &call : calls) {
        QVERIFY(waitFor(call));
        QCOMPARE(failureOf(call), QStringLiteral("<no failure>"));
    }
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(calls[0].value(), QStringLiteral("{\"success\":true,\"content\":\"echo: two\"}"));
    QCOMPARE(calls[2].value(), QStringLiteral("{\"success\":true,\"content\":\"echo: four\"}"));
    const QStringList log = server.lines();
    // The log read here covers the time since the restart, so neither the first handshake nor the
    // call "one" is counted. The "-" stands for a request without a session id.
    QCOMPARE(log.filter(QStringLiteral("POST initialize -")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("POST notifications/initialized ")).size(), 1);
    QCOMPARE(log.filter(QStringLiteral("POST tools/call ")).size(), 6); // three refused, three answered
    QVERIFY(waitFor(client.close()));
}

// Checks that a lost session is renewed once per call. If the new session is refused as well, the
// server's error goes to the caller instead of a third attempt.
void TestMcpClient::sessionLostTwiceIsTheCallsError()
{
    // Every session is forgotten as soon as it is used for a call.
    ScriptedHttpServer server;
    // Numbers the sessions, so the names "s1" and "s2" in the log below tell which handshake each
    // request belongs to.
    int sessions = 0;
    // The responder gives a list of byte arrays: the response head and, where there is one, the
    // body.
    server.responder = [&sessions](const ScriptedHttpServer::Request &r) -> QList<QByteArray> {
        const Json body = json::parse(r.body);
        if (body["method"] == "initialize") {
            const QByteArray session = "s" + QByteArray::number(++sessions);
            return {ScriptedHttpServer::head("application/json", 200, "Mcp-Session-Id: " + session + "\r\n"),
                    R"({"jsonrpc":"2.0","id":")" + QByteArray::fromStdString(body["id"].get<std::string>()) +
                        R"(","result":{}})"};
        }
        // A message without an id is a notification, accepted with 202 and no body.
        if (!body.contains("id"))
            return {ScriptedHttpServer::head("application/json", 202)};
        // Whatever else has an id, here the tool call, is refused with 404 whichever session it
        // names. The error's id is null, so it cannot be matched to the call by id.
        return {ScriptedHttpServer::head("application/json", 404),
                R"({"jsonrpc":"2.0","error":{"code":-32001,"message":"Session not found"},"id":null})"};
    };
    McpClient client(makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {})));
    QVERIFY(waitFor(client.initialize()));
    QElapsedTimer clock;
    clock.start();
    const Future<QString> call = client.callTool(QStringLiteral("t"), Json::object());
    // The code and message come from the body of the 404, not from the HTTP status.
    QCOMPARE(failureOf(call), QStringLiteral("McpException(-32001): Session not found"));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(sessions, 2);
    // Method and session id of each request in order of arrival, with "-" where the header is
    // absent.
    QStringList sent;
    for (const auto &r : std::as_const(server.requests))
        sent << json::text(json::parse(r.body)["method"].get<std::string>()) + QLatin1Char(' ') +
                    QString::fromLatin1(r.headerValues("Mcp-Session-Id").value(0, "-"));
    // The call is refused in s1, a new handshake without a session id gives s2, and the repeated
    // call is refused there. Nothing follows.
    QCOMPARE(sent, QStringList({"initialize -", "notifications/initialized s1", "tools/call s1", "initialize -",
                                "notifications/initialized s2", "tools/call s2"}));
    QVERIFY(waitFor(client.close()));
}

// Qt keeps at most six connections per server: a call that timed out must give its own back.
void TestMcpClient::timedOutCallsFreeTheirConnections()
{
    SessionServer server(20000);
    QVERIFY(server.start());
    McpRequestTimeouts timeouts;
    // The limit applies to every tool call of this client, so the fast call at the end must also
    // be answered within 500 ms.
    timeouts.callToolMs = 500;
    McpClient client(makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {})), timeouts);
    QVERIFY(waitFor(client.initialize()));
    QList<Future<QString>> slow;
    // Eight calls are more than the six connections, so all of them would be taken if a timed-out
    // call kept its own.
    for (int i = 0; i < 8; ++i)
        slow << client.callTool(QStringLiteral("slow"), Json::object());
    for (const Future<QString> &call : slow)
        QCOMPARE(failureOf(call), QStringLiteral("McpException(?): Request timeout: tools/call"));
    const Future<QString> fast = client.callTool(QStringLiteral("echo"), Json{{"text", "fast"}});
    QCOMPARE(failureOf(fast), QStringLiteral("<no failure>"));
    // The answer proves that a connection was free again: with all six still held, this call would
    // have waited for one until its own limit.
    QCOMPARE(fast.value(), QStringLiteral("{\"success\":true,\"content\":\"echo: fast\"}"));
    QVERIFY(waitFor(client.close()));
}

void TestMcpClient::hostileRepliesAreErrorsOfTheirCall_data()
{
    QTest::addColumn<bool>("http");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("failure"); // empty: the call answers
    // Compared in full, so the wording and both limits, 512 levels and 8 MB, are fixed by these
    // rows.
    const QString tooDeep = QStringLiteral("McpException(?): 服务器消息的 JSON 嵌套超过 512 层，已拒绝");
    const QString tooLarge = QStringLiteral("McpException(?): 服务器消息超过 8 MB，已拒绝");
    // Two transports with three replies each give six rows. Both transports have to fail with the
    // same text.
    for (const bool http : {false, true}) {
        const char *via = http ? "http" : "stdio";
        QTest::addRow("%s: result nested 100000 levels", via) << http << "deep" << tooDeep;
        QTest::addRow("%s: 24 MB reply line", via) << http << "huge" << tooLarge;
        QTest::addRow("%s: long text is cut", via) << http << "big" << QString();
    }
}

// Whatever a server answers, the call ends with an error of its own or a result within the
// cap, and the next call is answered.
void TestMcpClient::hostileRepliesAreErrorsOfTheirCall()
{
    QFETCH(bool, http);
    QFETCH(QString, tool);
    QFETCH(QString, failure);
    // Three times the message limit: as much a line past it as 100 MB, and quick to write.
    const QString name = QStringLiteral("HUGE_BYTES");
    // With a limit of 8 MB this makes the 24 MB that the row names. The size goes to the server
    // through its environment, whichever transport is used.
    const QString hugeBytes = QString::number(3 * kMcpMaxMessageBytes);
    // Declared for both cases but started only for HTTP; the stdio case runs its own child
    // process.
    HostileHttpServer server;
    McpTransportPtr transport;
    if (http) {
        QVERIFY(server.start({{name, hugeBytes}}));
        transport = makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {}));
    } else {
        auto *stdio = new StdioMcpTransport(nodeProgram(), {hostileServerScript()}, {{name, hugeBytes}});
        transport = makeMcpTransportPtr(stdio);
        // The stdio transport has to be connected before the client uses it; the HTTP branch has
        // no such step.
        QVERIFY(waitFor(stdio->connect()));
    }
    McpClient client(transport);
    QCOMPARE(failureOf(client.initialize()), QStringLiteral("<no failure>"));
    const Future<QString> call = client.callTool(tool, Json::object());
    if (!failure.isEmpty()) {
        QCOMPARE(failureOf(call), failure);
    } else {
        QCOMPARE(failureOf(call), QStringLiteral("<no failure>"));
        Json result = json::parse(call.value());
        // The text is cut to exactly kToolOutputCap bytes. The server fills it with the letter b,
        // so the kept part can be built here and compared whole.
        QCOMPARE(result["content"].get<std::string>(), std::string(kToolOutputCap, 'b'));
        // Removing the long text leaves an object short enough to compare as it stands. The total
        // of 300000 is the size before the cut, so a reader of the result can tell how much is
        // gone.
        result.erase("content");
        QCOMPARE(json::toCompact(result),
                 QStringLiteral("{\"success\":true,\"content_truncated\":true,\"content_total_bytes\":300000}"));
    }
    // Goes through the same client and transport: one refused reply must not close the connection
    // or leave remains that get read as the next answer.
    const Future<QString> next = client.callTool(QStringLiteral("echo"), Json{{"text", "after"}});
    QCOMPARE(failureOf(next), QStringLiteral("<no failure>"));
    QCOMPARE(next.value(), QStringLiteral("{\"success\":true,\"content\":\"echo: after\"}"));
    QVERIFY(waitFor(client.close()));
}

// The server answers every POST with an event stream that it never ends. Qt opens at most six
// connections per server: replies whose streams stayed open would hold them all.
void TestMcpClient::openEventStreamsDoNotHoldConnections()
{
    HostileHttpServer server;
    QVERIFY(server.start());
    McpClient client(makeMcpTransportPtr(new StreamableHttpMcpTransport(server.url(), {})));
    QCOMPARE(failureOf(client.initialize()), QStringLiteral("<no failure>"));
    QCOMPARE(failureOf(client.listTools()), QStringLiteral("<no failure>"));
    QList<Future<QString>> calls;
    // Ten calls against six connections: if finished replies kept their streams open, the later
    // calls would find no connection left.
    for (int i = 0; i < 10; ++i)
        calls << client.callTool(QStringLiteral("echo"), Json{{"text", std::to_string(i)}});
    // Polled by the QTRY macro below, which runs the event loop between checks, so all ten calls
    // proceed side by side.
    const auto allSettled = [&calls] {
        return std::all_of(calls.begin(), calls.end(), [](const Future<QString> &c) { return c.isSettled(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allSettled(), 120000);
    // The index is part of the expected text, so each answer must have reached the call that asked
    // for it.
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(failureOf(calls.at(i)), QStringLiteral("<no failure>"));
        QCOMPARE(calls.at(i).value(), QStringLiteral("{\"success\":true,\"content\":\"echo: %1\"}").arg(i));
    }
    // The server still has not ended its streams, so the close must not wait for them to finish.
    QVERIFY(waitFor(client.close()));
}

// The test class is declared in this .cpp, so the generated moc code is included after it, where
// the class is known.
SOLVANE_TEST_MAIN(TestMcpClient)
#include "tst_mcp_client.moc"
