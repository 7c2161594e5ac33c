/*
 * Runs two MCP transports against real peers: StdioMcpTransport starts Node scripts as child
 * processes, and StreamableHttpMcpTransport posts to a scripted HTTP server on the local machine.
 * Two helpers beneath the stdio transport, the PATH extension and the line splitter, are checked
 * directly from data tables. A typical test builds the peer, then the transport, then attaches a
 * collector before connecting or sending, so that early signals are not missed. It then waits for
 * the returned future and compares what the collector holds. Settling and delivery are separate
 * events, which is why many checks poll or wait briefly after the future is done.
 */
#include "test_main.h"

#include "mcp/mcp_transport.h"
#include "mcp/mcp_transport_p.h"
#include "mcp_test_peers.h"

#include <QSignalSpy>

using namespace mcppeers;

namespace {

// Collects what a transport delivers.
struct Collected {
    // The connections capture this, so a collector has to stay at the address where it was built;
    // copying or moving it would leave the signals filling the old object. Attach it before
    // connect() or send().
    explicit Collected(McpTransport *t)
    {
        QObject::connect(t, &McpTransport::messageReceived, t, [this](const Json &o) { messages.append(o); });
        QObject::connect(t, &McpTransport::messageError, t, [this](const QString &e) { errors.append(e); });
        // Id and reason are joined with one space, so a test can compare order, id and text in a
        // single list. A numeric id such as 7 is expected here as the text "7".
        QObject::connect(t, &McpTransport::messageRefused, t,
                         [this](const QString &id, const QString &why) { refused.append(id + QLatin1Char(' ') + why); });
        QObject::connect(t, &McpTransport::messagesClosed, t, [this] { ++closed; });
    }
    // Comparing serialized text checks content, count and order in one go, and a failing
    // comparison prints readable JSON.
    QStringList compact() const
    {
        QStringList out;
        for (const Json &m : messages)
            out << json::toCompact(m);
        return out;
    }
    QList<Json> messages;
    QStringList errors;
    QStringList refused; // "<request id> <why>"
    // A counter and not a flag, so that a test can also catch a second closing signal, as
    // childExitEndsTheStream does.
    int closed = 0;
};

QByteArray sseHead() { return ScriptedHttpServer::head("text/event-stream"); }

} // namespace

// Qt Test runs the private slots as test functions, and a slot whose name ends in _data supplies
// the rows for the slot of the same name without that ending. Renaming one of a pair without the
// other cuts the test off from its rows.
class TestMcpTransport : public QObject {
    Q_OBJECT
private slots:
    void augmentPath_data();
    void augmentPath();
    void lineSplitter_data();
    void lineSplitter();

    void stdoutLinesBecomeMessages();
    void environmentAndSearchPath();
    void stderrIsKeptAndCapped();
    void childThatCannotStart();
    void closeStopsEvenAStubbornChild();
    void childExitEndsTheStream();
    void closeEndsAServerBehindAWrapper();
    void sendWithoutChildDoesNothing();
    void oversizedAndDeepLinesAreErrorsOfTheirRequest();

    void eventStreams_data();
    void eventStreams();
    void plainBodies_data();
    void plainBodies();
    void headersAndSession();
    void headersThatWouldSplitTheRequest_data();
    void headersThatWouldSplitTheRequest();
    void refusedBodiesFailTheSend_data();
    void refusedBodiesFailTheSend();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();
    void answeredStreamIsNotWaitedFor();
    void networkFailuresFailTheSend();
    void closeAbortsExchangesInFlight();
};

void TestMcpTransport::augmentPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The order matters: directories that are missing from the input are appended in exactly this
    // sequence, after the parts the input already had.
    const QString extra = QStringLiteral("/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin");
    QTest::newRow("empty parts dropped") << "/usr/bin::/bin" << QStringLiteral("/usr/bin:/bin:") + extra;
    QTest::newRow("empty") << "" << extra;
    // /usr/local/bin keeps its first place and is not added again, so just the other three extra
    // directories follow /usr/bin.
    QTest::newRow("already there stays in place")
        << "/usr/local/bin:/usr/bin"
        << "/usr/local/bin:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/sbin";
    // The trailing slash makes this a different string from /usr/local/bin, so the entry does not
    // count as present and all four extras are appended.
    QTest::newRow("exact comparison") << "/usr/local/bin/" << QStringLiteral("/usr/local/bin/:") + extra;
}

void TestMcpTransport::augmentPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(StdioMcpTransportTestSeam::augmentPath(path), expected);
}

void TestMcpTransport::lineSplitter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines"); // the finished rest last, when there is one
    using L = QList<QByteArray>;
    QTest::newRow("lf") << L{"a\nb\n"} << L{"a", "b"};
    QTest::newRow("crlf") << L{"a\r\nb\r\n"} << L{"a", "b"};
    QTest::newRow("cr") << L{"a\rb\r"} << L{"a", "b"};
    // The CR already ends "a", so the LF that opens the next chunk must be taken as the second
    // half of that line end. Counted on its own it would add an empty line between "a" and "b".
    QTest::newRow("crlf split across chunks") << L{"a\r", "\nb\n"} << L{"a", "b"};
    // Here the second CR cannot belong to the first, so it ends an empty line of its own. The "b"
    // has no line end and comes out of finish().
    QTest::newRow("cr then cr") << L{"a\r", "\rb"} << L{"a", "", "b"};
    // Four characters make three line ends: LF, then CR LF, then a lone CR. The last CR leaves
    // nothing behind that finish() could return as a fourth line.
    QTest::newRow("empty lines") << L{"\n\r\n\r"} << L{"", "", ""};
    QTest::newRow("piece waits for its end") << L{"ab", "c", "d\nrest"} << L{"abcd", "rest"};
}

void TestMcpTransport::lineSplitter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    LineSplitter splitter(LineEnds::any);
    QList<QByteArray> out;
    for (const QByteArray &c : chunks)
        out += splitter.feed(c);
    // finish() yields a value only when unfinished text is left. Input that ends in a line end
    // must give none, or the "lf" row would compare a, b and an extra entry with a, b.
    if (auto rest = splitter.finish())
        out.append(*rest);
    QCOMPARE(out, lines);
}

void TestMcpTransport::stdoutLinesBecomeMessages()
{
    // Blank, non-object and non-JSON lines are dropped; an invalid UTF-8 line is an error
    // event; CRLF and a CR/LF pair split across writes end one line.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
process.stdout.write('   \n[1,2]\nhello\n{"a":1}\n{"b":2}\r');
setTimeout(() => {
  process.stdout.write('\n');
  process.stdout.write(Buffer.from([0xff, 0x7b, 0x7d, 0x0a]));
  process.stdout.write('{"c":3}\r\n{"last":true}');
  setTimeout(() => process.exit(0), 50);
}, 150);
)JS"));
    StdioMcpTransport transport(nodeProgram(), {script.path}, {});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    // Waiting for the closing signal first means the whole output has been handled, so the exact
    // comparisons below cannot run too early. The last object in the script has no line end and is
    // delivered because the output ends.
    QTRY_COMPARE_WITH_TIMEOUT(got.closed, 1, 10000);
    QCOMPARE(got.compact(), QStringList({QStringLiteral("{\"a\":1}"), QStringLiteral("{\"b\":2}"),
                                         QStringLiteral("{\"c\":3}"), QStringLiteral("{\"last\":true}")}));
    // The single error comes from the line with bytes FF 7B 7D. The blank line, the array and
    // "hello" are dropped without raising one.
    QCOMPARE(got.errors.size(), 1);
    QVERIFY(transport.isClosed() && transport.isDone());
}

void TestMcpTransport::environmentAndSearchPath()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) { send({ path: process.env.PATH, secret: process.env.MY_SECRET, echo: m }); }
)JS"));
    StdioMcpTransport transport(nodeProgram(), {script.path},
                                {{QStringLiteral("MY_SECRET"), QStringLiteral("s3cr3t")},
                                 {QStringLiteral("PATH"), QStringLiteral("/nowhere")},
                                 {QStringLiteral("FAKE_LOG"), script.logPath}});
    Collected got(&transport);
    const Future<Unit> started = transport.connect();
    QVERIFY(waitFor(started));
    QVERIFY(!started.hasError());
    QVERIFY(transport.processId() > 0);
    // The non-ASCII letter makes the round trip check UTF-8 in both directions: to the child's
    // stdin and back from its stdout.
    QVERIFY(!transport.send(Json{{"x", "é"}}).hasError());
    QTRY_COMPARE_WITH_TIMEOUT(got.messages.size(), 1, 10000);
    const Json &m = got.messages.first();
    // The configured PATH is replaced by the program's own, augmented.
    QCOMPARE(QString::fromStdString(m["path"].get<std::string>()),
             StdioMcpTransportTestSeam::augmentPath(qEnvironmentVariable("PATH")));
    QCOMPARE(m["secret"].get<std::string>(), std::string("s3cr3t"));
    QCOMPARE(json::toCompact(m["echo"]), QStringLiteral("{\"x\":\"é\"}"));
    // One compact line per message on the child's stdin.
    QCOMPARE(script.receivedLines(), QList<QByteArray>({QByteArray("{\"x\":\"é\"}")}));
    QVERIFY(waitFor(transport.close()));
}

void TestMcpTransport::stderrIsKeptAndCapped()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
process.stderr.write('first 中文\n');
process.stderr.write('x'.repeat(70000) + 'END');
setTimeout(() => send({ ready: true }), 200);
)JS"));
    StdioMcpTransport transport(nodeProgram(), {script.path}, {});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    // The ready message comes over stdout, a different pipe, so it does not prove that stderr has
    // been read to its end. That is why the next line polls for END separately.
    QTRY_COMPARE_WITH_TIMEOUT(got.messages.size(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(transport.lastStderr().endsWith(QStringLiteral("END")), 5000);
    // The script writes more than 70000 characters. A size of exactly kStderrLimit, END still at
    // the end and "first" gone show together that the oldest text is discarded and the newest
    // kept.
    QCOMPARE(transport.lastStderr().size(), StdioMcpTransport::kStderrLimit);
    QVERIFY(!transport.lastStderr().contains(QStringLiteral("first")));
    QVERIFY(waitFor(transport.close()));
}

void TestMcpTransport::childThatCannotStart()
{
    StdioMcpTransport transport(QStringLiteral("solvane-no-such-program-xyz"), {}, {});
    const Future<Unit> started = transport.connect();
    // waitFor only tells that the future settled; a failed one passes as well. Success or failure
    // therefore always needs its own hasError() check.
    QVERIFY(waitFor(started));
    QVERIFY(started.hasError());
    QVERIFY(errorText(started.error()).contains(QStringLiteral("solvane-no-such-program-xyz")));
    QCOMPARE(transport.processId(), qint64(0));
    QVERIFY(!transport.send(Json::object()).hasError()); // no child: nothing sent, no failure
    QVERIFY(waitFor(transport.close()));
}

void TestMcpTransport::closeStopsEvenAStubbornChild()
{
    // Ignores SIGTERM and the end of stdin: only the kill after the grace period ends it.
    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
process.on('SIGTERM', () => {});
rl.removeAllListeners('close');
setInterval(() => {}, 1000);
send({ up: true });
)JS"));
    // Compared with the count after closing, so children that were already running before this
    // test do not disturb the result.
    const int before = runningChildren();
    StdioMcpTransport transport(nodeProgram(), {script.path}, {});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    // The script sends this message after installing its SIGTERM handler. Closing earlier could
    // let the signal end the child at once, and the check for the minimum time would fail.
    QTRY_COMPARE_WITH_TIMEOUT(got.messages.size(), 1, 10000);
    const qint64 pid = transport.processId();
    QVERIFY(processRunning(pid));
    QElapsedTimer timer;
    timer.start();
    const Future<Unit> closed = transport.close();
    QVERIFY(waitFor(closed, 10000));
    // The lower bound shows that the child was given its grace period before the kill. The 100 ms
    // are tolerance for timers that fire slightly early.
    QVERIFY(timer.elapsed() >= StdioMcpTransport::kKillGraceMs - 100);
    QVERIFY(!processRunning(pid));
    QCOMPARE(runningChildren(), before);
    // Polled because the closing signal may be delivered after the future has settled.
    QTRY_COMPARE(got.closed, 1);
    QCOMPARE(transport.processId(), qint64(0));
}

// The configured command is often a wrapper (a shell, npx) that starts the real server as a
// child of its own; closing ends that child too.
void TestMcpTransport::closeEndsAServerBehindAWrapper()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
fs.writeFileSync(process.env.PID_FILE, String(process.pid));
setInterval(() => {}, 1000);
send({ up: true });
)JS"));
    const QString pidFile = script.dir.filePath(QStringLiteral("server.pid"));
    // With bash -c the first extra argument becomes $0 and the next $1, so this runs node with the
    // script path. The trailing "exit $?" matters: with a single command bash may replace itself
    // with node, and then there would be no wrapper process between the transport and the server.
    StdioMcpTransport transport(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$1\"; exit $?"), nodeProgram(), script.path},
        {{QStringLiteral("PID_FILE"), pidFile}});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    // The script writes its pid file synchronously before it sends this message, so once the
    // message is here the file can be read in full.
    QTRY_COMPARE_WITH_TIMEOUT(got.messages.size(), 1, 10000);
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const qint64 server = f.readAll().toLongLong();
    // Proves that the setup really has two processes: the pid the server wrote down differs from
    // the one the transport started.
    QVERIFY(server > 0 && server != transport.processId());
    QVERIFY(processRunning(server));
    QVERIFY(waitFor(transport.close(), 10000));
    // The server is the wrapper's child, not the transport's, so its end may become visible a
    // little after close() has settled.
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(server), 3000);
}

void TestMcpTransport::childExitEndsTheStream()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) { send({ bye: true }); process.exit(3); }
)JS"));
    StdioMcpTransport transport(nodeProgram(), {script.path}, {});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    transport.send(Json{{"hi", 1}});
    QTRY_COMPARE_WITH_TIMEOUT(got.closed, 1, 10000);
    QCOMPARE(got.compact(), QStringList({QStringLiteral("{\"bye\":true}")}));
    // A send to the dead child is not an error.
    QVERIFY(!transport.send(Json{{"again", 1}}).hasError());
    QVERIFY(waitFor(transport.close()));
    // The child's exit already closed the stream; the explicit close() afterwards must not signal
    // it a second time.
    QCOMPARE(got.closed, 1);
}

void TestMcpTransport::sendWithoutChildDoesNothing()
{
    // connect() is deliberately not called, so both send() and close() meet a transport that never
    // had a child. Neither may fail or hang.
    StdioMcpTransport transport(nodeProgram(), {}, {});
    QVERIFY(!transport.send(Json::object()).hasError());
    QVERIFY(waitFor(transport.close()));
}

// A line past the limit is never held and never read: it fails the request it names, found at
// its start or, for a cut line, at its end; without an id it is an error event. Lines after it
// read as usual.
void TestMcpTransport::oversizedAndDeepLinesAreErrorsOfTheirRequest()
{
    Script script(QStringLiteral(R"JS(
function onMessage(m) {}
const big = 'x'.repeat(9 * 1024 * 1024);
const deep = '['.repeat(600) + ']'.repeat(600);
process.stdout.write(`{"id":"a","result":{"t":"${big}"}}\n`);
process.stdout.write(`{"result":{"t":"${big}"},"jsonrpc":"2.0","id":7}\r\n`);
process.stdout.write(`{"result":"${big}"}\n`);
process.stdout.write(`{"jsonrpc":"2.0","id":"d","result":${deep}}\n`);
process.stdout.write(`{"result":${deep},"id":"e"}\n`);
process.stdout.write('{"ok":1}\n');
process.stdout.write(`{"result":"${big}","id":"f"}`, () => process.exit(0));
)JS"));
    StdioMcpTransport transport(nodeProgram(), {script.path}, {});
    Collected got(&transport);
    QVERIFY(waitFor(transport.connect()));
    // Four of the script's lines carry 9 MiB each, about 36 MiB in all, hence the longer timeout.
    QTRY_COMPARE_WITH_TIMEOUT(got.closed, 1, 20000);
    const QString tooLarge = QStringLiteral("服务器消息超过 8 MB，已拒绝");
    const QString tooDeep = QStringLiteral("服务器消息的 JSON 嵌套超过 512 层，已拒绝");
    // Line by line: "a" names its id before the large part, 7 after it, "d" and "e" do the same
    // around 600 nested arrays, and "f" is a large last line without a line end. The third line
    // has no id and so appears in errors instead.
    QCOMPARE(got.refused,
             QStringList({"a " + tooLarge, "7 " + tooLarge, "d " + tooDeep, "e " + tooDeep, "f " + tooLarge}));
    QCOMPARE(got.errors, QStringList{tooLarge});
    QCOMPARE(got.compact(), QStringList{QStringLiteral("{\"ok\":1}")});
}

void TestMcpTransport::eventStreams_data()
{
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QStringList>("expected");
    using L = QList<QByteArray>;
    QTest::newRow("ping event is no message") << L{"event: ping\ndata: {}\n\n"} << QStringList();
    QTest::newRow("data halves joined with a line feed")
        << L{"data: {\"a\":\ndata: 1}\n\n"} << QStringList{QStringLiteral("{\"a\":1}")};
    QTest::newRow("crlf") << L{"event: message\r\nid: 1\r\ndata: {\"x\":1}\r\n\r\n: c\r\ndata: {\"y\":2}\r\n\r\n"}
                          << QStringList{QStringLiteral("{\"x\":1}"), QStringLiteral("{\"y\":2}")};
    // The three reads split two line ends: CR|LF closes the data line, and the next CR|LF is the
    // blank line that completes the event. Only then does the second event begin.
    QTest::newRow("cr and lf of one line end in two reads")
        << L{"data: {\"x\":1}\r", "\n\r", "\ndata: {\"y\":2}\n\n"}
        << QStringList{QStringLiteral("{\"x\":1}"), QStringLiteral("{\"y\":2}")};
    // The name "ping" applies to its own event alone. The following event has no name and counts
    // as a message again.
    QTest::newRow("event name back to message after an event")
        << L{"event: ping\ndata: 1\n\ndata: {\"z\":0}\n\n"} << QStringList{QStringLiteral("{\"z\":0}")};
    QTest::newRow("not an object or not json dropped")
        << L{"data: [1]\n\ndata: nope\n\ndata: {\"k\":1}\n\n"} << QStringList{QStringLiteral("{\"k\":1}")};
    // The second event has its data line but no blank line before the body ends, so it was never
    // completed and is not delivered.
    QTest::newRow("unfinished event dropped")
        << L{"data: {\"a\":1}\n\ndata: {\"b\":2}\n"} << QStringList{QStringLiteral("{\"a\":1}")};
    // No message is expected: the blank lines after "event: x" find no data and so do nothing, not
    // even clear the name. The later data line still belongs to an event named x.
    QTest::newRow("empty line without data does nothing") << L{"\n\nevent: x\n\n\ndata: {}\n\n"} << QStringList();
}

void TestMcpTransport::eventStreams()
{
    QFETCH(QList<QByteArray>, body);
    QFETCH(QStringList, expected);
    ScriptedHttpServer server;
    // The reply is a list of pieces, head first and then the row's body pieces, which lets a row
    // decide where the stream is split.
    server.responder = [body](const ScriptedHttpServer::Request &) { return QList<QByteArray>{sseHead()} + body; };
    StreamableHttpMcpTransport transport(server.url(), {});
    Collected got(&transport);
    // This request has no id, so no event can count as its reply and end the exchange early. The
    // future settles when the body ends, after all events were read.
    const Future<Unit> sent = transport.send(Json{{"jsonrpc", "2.0"}});
    QVERIFY(waitFor(sent));
    QVERIFY(!sent.hasError());
    // Gives late deliveries a moment to arrive; without it, rows that expect few or no messages
    // could pass before an unwanted one shows up.
    QTest::qWait(20);
    QCOMPARE(got.compact(), expected);
    // The end of one response body ends that exchange only; the transport itself stays open.
    QCOMPARE(got.closed, 0);
}

void TestMcpTransport::plainBodies_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QList<QByteArray>>("body");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("fails");
    using L = QList<QByteArray>;
    const QByteArray jsonHead = ScriptedHttpServer::head("application/json");
    QTest::newRow("object") << jsonHead << L{"{\"id\":", "\"1\"}"} << QStringList{QStringLiteral("{\"id\":\"1\"}")}
                            << false;
    QTest::newRow("batch array delivers nothing") << jsonHead << L{"[{\"id\":\"1\"}]"} << QStringList() << false;
    QTest::newRow("blank") << jsonHead << L{"  \n"} << QStringList() << false;
    QTest::newRow("not json") << jsonHead << L{"hello"} << QStringList() << false;
    // An HTTP error status alone does not fail the send. A JSON object in the body is still
    // delivered, and the text body of the next row is just dropped.
    QTest::newRow("error status with object") << ScriptedHttpServer::head("application/json", 404) << L{"{\"error\":{}}"}
                                              << QStringList{QStringLiteral("{\"error\":{}}")} << false;
    QTest::newRow("error status with text")
        << ScriptedHttpServer::head("text/plain", 500) << L{"boom"} << QStringList() << false;
    QTest::newRow("invalid utf-8 fails") << jsonHead << L{"{\"a\":\"\xff\"}"} << QStringList() << true;
    // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate fails") << jsonHead << L{"{\"a\":\"\xed\xa0\x80\"}"} << QStringList() << true;
    // C0 AF spells "/" (0x2F) in two bytes where one is enough; UTF-8 forbids such longer forms,
    // so the body is invalid.
    QTest::newRow("overlong slash fails") << jsonHead << L{"{\"a\":\"\xc0\xaf\"}"} << QStringList() << true;
    // F0 9F 98 80 is U+1F600, cut in the middle. Checking each piece for valid UTF-8 by itself
    // would wrongly fail this row.
    QTest::newRow("four-byte character split") << jsonHead << L{"{\"a\":\"\xf0\x9f", "\x98\x80\"}"}
                                               << QStringList{QStringLiteral("{\"a\":\"\U0001F600\"}")} << false;
}

void TestMcpTransport::plainBodies()
{
    QFETCH(QByteArray, head);
    QFETCH(QList<QByteArray>, body);
    QFETCH(QStringList, expected);
    QFETCH(bool, fails);
    ScriptedHttpServer server;
    server.responder = [head, body](const ScriptedHttpServer::Request &) { return QList<QByteArray>{head} + body; };
    StreamableHttpMcpTransport transport(server.url(), {});
    Collected got(&transport);
    const Future<Unit> sent = transport.send(Json{{"a", 1}});
    QVERIFY(waitFor(sent));
    QCOMPARE(sent.hasError(), fails);
    QTest::qWait(20);
    QCOMPARE(got.compact(), expected);
}

void TestMcpTransport::headersAndSession()
{
    ScriptedHttpServer server;
    // The session id is handed out only in the reply to the first message, so its presence on the
    // second request shows that the transport remembered it.
    server.responder = [](const ScriptedHttpServer::Request &r) {
        if (r.body.contains("\"first\""))
            return QList<QByteArray>{ScriptedHttpServer::head("application/json", 200, "Mcp-Session-Id: sess-42\r\n"),
                                     "{}"};
        return QList<QByteArray>{ScriptedHttpServer::head("application/json"), "{}"};
    };
    StreamableHttpMcpTransport transport(server.url(), {{QStringLiteral("Accept"), QStringLiteral("application/json")},
                                                        {QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}});
    // The first send must have settled before the second starts, because the session id is known
    // only from the first reply.
    QVERIFY(waitFor(transport.send(Json{{"first", true}})));
    QVERIFY(waitFor(transport.send(Json{{"second", true}})));
    QTRY_COMPARE(server.requests.size(), 2);
    const auto &first = server.requests.at(0);
    QVERIFY(first.head.startsWith("POST /mcp HTTP/1.1"));
    QCOMPARE(first.body, QByteArray("{\"first\":true}"));
    QCOMPARE(first.headerValues("Content-Type"), QList<QByteArray>({"application/json"}));
    // A list with exactly one entry shows that the configured Accept replaces the default and is
    // not sent next to it.
    QCOMPARE(first.headerValues("Accept"), QList<QByteArray>({"application/json"}));
    QCOMPARE(first.headerValues("Authorization"), QList<QByteArray>({"Bearer tok"}));
    QVERIFY(first.headerValues("Mcp-Session-Id").isEmpty());
    QCOMPARE(server.requests.at(1).headerValues("Mcp-Session-Id"), QList<QByteArray>({"sess-42"}));

    // Without a configured Accept the default asks for both forms.
    StreamableHttpMcpTransport plain(server.url(), {});
    QVERIFY(waitFor(plain.send(Json::object())));
    QTRY_COMPARE(server.requests.size(), 3);
    QCOMPARE(server.requests.at(2).headerValues("Accept"), QList<QByteArray>({"application/json, text/event-stream"}));
}

void TestMcpTransport::headersThatWouldSplitTheRequest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("sent");
    QTest::newRow("CR LF adds a header") << "X-A"
                                         << "v\r\nX-Injected: 1" << false;
    QTest::newRow("LF alone") << "X-A"
                              << "v\nX-Injected: 1" << false;
    QTest::newRow("CR alone") << "X-A"
                              << "v\rX-Injected: 1" << false;
    // QStringLiteral keeps the full three characters. A plain string literal would be converted up
    // to its NUL and leave just "v", which is a valid value.
    QTest::newRow("NUL") << "X-A" << QStringLiteral("v\u0000w") << false;
    QTest::newRow("a second request") << "X-A"
                                      << "v\r\n\r\nGET /admin HTTP/1.1\r\nHost: x" << false;
    QTest::newRow("line break in the name") << "X-A\r\nX-Injected"
                                            << "1" << false;
    QTest::newRow("colon in the name") << "X-A: 1\r\nX-B"
                                       << "2" << false;
    // Tab is the control character that must pass, and the accented letter is expected on the wire
    // as its UTF-8 bytes.
    QTest::newRow("tab and UTF-8 pass") << "X-A"
                                        << "a\tb é" << true;
}

// A configured header value is sent as one header or not at all: never a header or a request
// the configuration does not show.
void TestMcpTransport::headersThatWouldSplitTheRequest()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, sent);
    ScriptedHttpServer server;
    server.responder = [](const ScriptedHttpServer::Request &) {
        return QList<QByteArray>{ScriptedHttpServer::head("application/json"), "{}"};
    };
    StreamableHttpMcpTransport transport(server.url(), {{name, value}});
    const Future<Unit> done = transport.send(Json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "ping"}});
    QVERIFY(waitFor(done));
    if (sent) {
        QVERIFY(!done.hasError());
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.at(0).headerValues(name.toUtf8()), QList<QByteArray>({value.toUtf8()}));
        return;
    }
    QVERIFY(done.hasError());
    // The message names the header but not its value, which may be a credential.
    QCOMPARE(errorText(done.error()), QStringLiteral("Exception: 请求头 %1 含有换行或控制字符，未发送").arg(name));
    // Leaves time for a request to reach the server, so that the empty list below means nothing
    // was sent and not merely that nothing has arrived yet.
    QTest::qWait(50);
    QVERIFY(server.requests.isEmpty());
}

void TestMcpTransport::refusedBodiesFailTheSend_data()
{
    QTest::addColumn<QList<QByteArray>>("reply");
    QTest::addColumn<QString>("failure");
    using L = QList<QByteArray>;
    // The filler alone has exactly the limit's length. The JSON around it, 20 bytes before and 2
    // after in the plain body, is what takes the message over.
    const QByteArray big(kMcpMaxMessageBytes, 'x');
    // At 200000 bytes this stays far below the size limit, so only the nesting rule can refuse it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const QString tooLarge = QStringLiteral("McpException(?): 服务器消息超过 8 MB，已拒绝");
    const QString tooDeep = QStringLiteral("McpException(?): 服务器消息的 JSON 嵌套超过 512 层，已拒绝");
    const QByteArray jsonHead = ScriptedHttpServer::head("application/json");
    QTest::newRow("plain body too large") << L{jsonHead, "{\"id\":\"1\",\"result\":\"" + big, "\"}"} << tooLarge;
    QTest::newRow("event too large") << L{sseHead(), "data: {\"id\":\"1\",\"result\":\"" + big, "\"}\n\n"} << tooLarge;
    QTest::newRow("plain body too deep") << L{jsonHead, "{\"id\":\"1\",\"result\":" + deep + "}"} << tooDeep;
    QTest::newRow("event too deep") << L{sseHead(), "data: {\"id\":\"1\",\"result\":" + deep + "}\n\n"} << tooDeep;
}

void TestMcpTransport::refusedBodiesFailTheSend()
{
    QFETCH(QList<QByteArray>, reply);
    QFETCH(QString, failure);
    ScriptedHttpServer server;
    server.responder = [reply](const ScriptedHttpServer::Request &) { return reply; };
    StreamableHttpMcpTransport transport(server.url(), {});
    Collected got(&transport);
    const Future<Unit> sent = transport.send(Json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "tools/call"}});
    QVERIFY(waitFor(sent));
    QVERIFY(sent.hasError());
    // Over HTTP the refusal is expected as the failure of the send that caused the reply, where
    // the stdio test looks for it in messageRefused.
    QCOMPARE(errorText(sent.error()), failure);
    QCoreApplication::processEvents(); // anything read would be delivered by now
    QVERIFY(got.messages.isEmpty());
    QVERIFY(got.errors.isEmpty());
}

// A redirect fails the send: the headers (a key among them) never reach the place it names.
void TestMcpTransport::redirectIsNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("307 keeps the body") << 307;
    QTest::newRow("308 keeps the body") << 308;
    QTest::newRow("302") << 302;
}

void TestMcpTransport::redirectIsNotFollowed()
{
    QFETCH(int, status);
    ScriptedHttpServer elsewhere;
    // The target answers with a valid reply to id "1". If the redirect were followed, the send
    // would succeed and a message would arrive, so the checks below would notice.
    elsewhere.responder = [](const ScriptedHttpServer::Request &) {
        return QList<QByteArray>{ScriptedHttpServer::head("application/json"),
                                 "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{}}"};
    };
    ScriptedHttpServer server;
    const QByteArray location = "Location: " + elsewhere.url().toUtf8() + "\r\n";
    server.responder = [status, location](const ScriptedHttpServer::Request &) {
        return QList<QByteArray>{ScriptedHttpServer::head("text/plain", status, location), "moved"};
    };
    StreamableHttpMcpTransport transport(server.url(), {{QStringLiteral("Authorization"), QStringLiteral("Bearer K3Y")}});
    Collected got(&transport);
    const Future<Unit> sent = transport.send(Json{{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "tools/list"}});
    QVERIFY(waitFor(sent));
    QVERIFY(sent.hasError());
    QVERIFY2(errorText(sent.error()).contains(QString::number(status)), qPrintable(errorText(sent.error())));
    QTest::qWait(100);
    // One request at the first server and none at the second: the redirect is neither retried nor
    // followed.
    QCOMPARE(server.requests.size(), 1);
    QVERIFY(elsewhere.requests.isEmpty());
    QVERIFY(got.messages.isEmpty());
}

// A server may keep a reply's event stream open after the reply; the exchange ends with the reply.
void TestMcpTransport::answeredStreamIsNotWaitedFor()
{
    ScriptedHttpServer server;
    server.responder = [](const ScriptedHttpServer::Request &) {
        // The first event carries id "5" too, but has a method and no result, so it is not the
        // reply and must not end the exchange. The second event does. The 2000 comment lines after
        // it keep the stream going.
        QList<QByteArray> chunks{sseHead(),
                                 "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"id\":\"5\"}\n\n",
                                 "data: {\"jsonrpc\":\"2.0\",\"id\":\"5\",\"result\":{}}\n\n"};
        for (int i = 0; i < 2000; ++i)
            chunks << ": still here\n";
        return chunks;
    };
    StreamableHttpMcpTransport transport(server.url(), {});
    Collected got(&transport);
    const Future<Unit> sent = transport.send(Json{{"jsonrpc", "2.0"}, {"id", "5"}, {"method", "ping"}});
    QTRY_VERIFY(sent.isSettled());
    QVERIFY(!sent.hasError());
    // Both events are delivered, the one before the reply as well as the reply itself.
    QTRY_COMPARE(got.messages.size(), 2);
    QCOMPARE(got.compact().last(), QStringLiteral("{\"jsonrpc\":\"2.0\",\"id\":\"5\",\"result\":{}}"));
}

void TestMcpTransport::networkFailuresFailTheSend()
{
    // With nothing listening on this port the connection is refused, which gives a network failure
    // without leaving the machine.
    const quint16 port = freeLoopbackPort();
    StreamableHttpMcpTransport refused(QStringLiteral("http://127.0.0.1:%1/mcp?api_key=K3Y").arg(port), {});
    const Future<Unit> a = refused.send(Json::object());
    QVERIFY(waitFor(a));
    QVERIFY(a.hasError());
    // The URL carries a key in its query, and error texts may end up in logs or on screen, so the
    // key must not appear in them.
    QVERIFY(!errorText(a.error()).contains(QStringLiteral("K3Y")));

    // Unusable addresses are reported through the returned future, like a network failure, and not
    // by the constructor.
    for (const QString &url : {QStringLiteral("not a url"), QStringLiteral("ftp://127.0.0.1/x"), QString()}) {
        StreamableHttpMcpTransport bad(url, {});
        const Future<Unit> b = bad.send(Json::object());
        QVERIFY(waitFor(b));
        QVERIFY2(b.hasError(), qPrintable(url));
    }
}

void TestMcpTransport::closeAbortsExchangesInFlight()
{
    ScriptedHttpServer server;
    server.responder = [](const ScriptedHttpServer::Request &) {
        // Comment lines never form an event, so the exchange has no reply and remains open while
        // they trickle in.
        QList<QByteArray> slow{sseHead()};
        for (int i = 0; i < 100; ++i)
            slow << ": waiting\n";
        return slow;
    };
    StreamableHttpMcpTransport transport(server.url(), {});
    Collected got(&transport);
    const Future<Unit> sent = transport.send(Json::object());
    // close() has to hit a running exchange. The request must first have reached the server, and
    // the check two lines on confirms that the send is still pending.
    QTRY_COMPARE(server.requests.size(), 1);
    QTest::qWait(100);
    QVERIFY(!sent.isSettled());
    QVERIFY(waitFor(transport.close()));
    // Checked without waiting: by the time close() settles, the pending send must already have
    // failed.
    QVERIFY(sent.isSettled() && sent.hasError());
    QTRY_COMPARE(got.closed, 1);
    // After close() an HTTP send fails at once, whereas the stdio transport quietly ignores a send
    // without a child.
    QVERIFY(transport.send(Json::object()).hasError());
}

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc file has to be
// included after it; otherwise its meta-object code would be missing at link time.
SOLVANE_TEST_MAIN(TestMcpTransport)
#include "tst_mcp_transport.moc"
