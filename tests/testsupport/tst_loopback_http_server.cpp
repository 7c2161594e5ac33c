/*
 * Drives a scripted HTTP server over real loopback connections and checks both the bytes a client
 * gets and what the server records of each request. Every test makes its own server, calls
 * listen() before it uses the port or base URL, queues replies that go out in request order, then
 * compares the client's view with requests(). QNetworkAccessManager plays the ordinary client,
 * while a raw QTcpSocket is used where chunk borders, pipelining or half-sent requests matter. The
 * waits run the event loop, without which neither kind of client would see its data arrive.
 */
#include "test_main.h"

#include "loopback_http_server.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

using namespace testsupport;

class TestLoopbackHttpServer : public QObject {
    Q_OBJECT
private slots:
    void recordsRequestsAndAnswersInOrder();
    void bodyFramings_data();
    void bodyFramings();
    void chunkedWireFormatAndPieceDelays();
    void gzipBodyIsDecodedByTheClient();
    void stallBeforeHeadAndKeepOpen();
    void noticesTheClientLeaving();
    void keepAliveAndPipelinedRequests();
    void chunkedRequestBody();
    void handlerAndMissingReply();
    void listensOnIpv6Loopback();

private:
    // The reply belongs to `nam` until deleteLater() frees it, so it must not be used after the
    // manager is gone. Both headers are fixed here because recordsRequestsAndAnswersInOrder()
    // looks for them in the recorded request.
    QNetworkReply *post(QNetworkAccessManager &nam, const QString &url, const QByteArray &body)
    {
        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("X-Test", "one");
        return nam.post(request, body);
    }
    // Returns false only when the time runs out. A 404 or 500 also finishes a reply, so callers
    // that care must check the status themselves.
    static bool waitFinished(QNetworkReply *reply, int ms = 5000)
    {
        return QTest::qWaitFor([reply] { return reply->isFinished(); }, ms);
    }
    // Reads from a raw socket until `pred` holds or the time is up.
    static QByteArray readUntil(QTcpSocket &s, const std::function<bool(const QByteArray &)> &pred, int ms = 3000)
    {
        // `pred` sees everything gathered so far, so a pattern split over two reads is still
        // found. On a timeout the partial bytes come back without an error, and bytes that arrived
        // together with the match are returned too, so the next call won't see them.
        QByteArray all;
        QElapsedTimer t;
        t.start();
        while (!pred(all) && t.elapsed() < ms) {
            // qWait() runs the event loop, which is what lets the socket take in new bytes; a
            // plain sleep would leave bytesAvailable() at 0.
            if (s.bytesAvailable() == 0)
                QTest::qWait(5);
            all += s.readAll();
        }
        return all;
    }
};

void TestLoopbackHttpServer::recordsRequestsAndAnswersInOrder()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    QVERIFY(server.baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
    server.enqueue(ScriptedReply::json(201, "{\"a\":1}").withHeader("X-Reply", "first"));
    server.enqueue(ScriptedReply::text(404, "missing"));

    QNetworkAccessManager nam;
    QNetworkReply *r1 = post(nam, server.baseUrl() + QStringLiteral("/v1/chat?x=1"), "{\"q\":\"你好\"}");
    QVERIFY(waitFinished(r1));
    QCOMPARE(r1->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(r1->rawHeader("X-Reply"), QByteArray("first"));
    QCOMPARE(r1->readAll(), QByteArray("{\"a\":1}"));
    // Posted only after the first reply has finished, which fixes which request gets the 201 and
    // which the 404.
    QNetworkReply *r2 = post(nam, server.baseUrl() + QStringLiteral("/second"), "x");
    QVERIFY(waitFinished(r2));
    QCOMPARE(r2->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QCOMPARE(r2->readAll(), QByteArray("missing"));

    QCOMPARE(server.requestCount(), 2);
    const RecordedRequest first = server.requests()[0];
    QCOMPARE(first.method, QByteArray("POST"));
    QCOMPARE(first.target, QByteArray("/v1/chat?x=1"));
    // path() drops the query: "/v1/chat?x=1" gives "/v1/chat", while target keeps it.
    QCOMPARE(first.path(), QByteArray("/v1/chat"));
    // Sent as "X-Test" and asked for as "x-test": header lookup must ignore case.
    QCOMPARE(first.header("x-test"), QByteArray("one"));
    QCOMPARE(first.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(first.json()["q"].get<std::string>(), std::string("你好"));
    QCOMPARE(server.requests()[1].body, QByteArray("x"));
    r1->deleteLater();
    r2->deleteLater();
}

void TestLoopbackHttpServer::bodyFramings_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("content-length") << int(BodyFraming::contentLength);
    QTest::newRow("chunked") << int(BodyFraming::chunked);
    QTest::newRow("close-delimited") << int(BodyFraming::closeDelimited);
}

void TestLoopbackHttpServer::bodyFramings()
{
    QFETCH(int, framing);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    QByteArray body;
    // The lines add up to 6390 bytes, so cuts at every 777 bytes make nine pieces. The cuts follow
    // neither lines nor characters and can split the three UTF-8 bytes of the last character,
    // which is why the test joins raw bytes and compares them only at the end.
    for (int i = 0; i < 500; ++i)
        body += "line " + QByteArray::number(i) + " 字\n";
    server.enqueue(ScriptedReply::text(200, body).withFraming(BodyFraming(framing)).cutEvery(777, 1));
    QNetworkAccessManager nam;
    QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/f"), "{}");
    QByteArray got;
    connect(r, &QNetworkReply::readyRead, r, [&] { got += r->readAll(); });
    QVERIFY(waitFinished(r));
    // Picks up bytes still buffered at the finish, for which the lambda may not have run.
    got += r->readAll();
    // Matters most for the close-delimited row, where the closed connection is the normal end of
    // the body and must not be reported as an error.
    QCOMPARE(r->error(), QNetworkReply::NoError);
    QCOMPARE(got, body);
    r->deleteLater();
}

void TestLoopbackHttpServer::chunkedWireFormatAndPieceDelays()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply reply = ScriptedReply::sse("data: a\n\ndata: b\n\n");
    // Cuts the 18-byte body after "dat" and holds back the other 15 bytes for 300 ms.
    reply.cutAt({3}, 300);
    server.enqueue(reply);

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(2000));
    s.write("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    QElapsedTimer t;
    t.start();
    // The leading CRLF closes the head's blank line, so the match proves that the first chunk,
    // size 3, directly follows the head.
    const QByteArray early = readUntil(s, [](const QByteArray &a) { return a.contains("\r\n3\r\ndat\r\n"); });
    QVERIFY2(early.startsWith("HTTP/1.1 200 OK\r\n"), early.constData());
    QVERIFY(early.contains("Content-Type: text/event-stream\r\n"));
    QVERIFY(early.contains("Transfer-Encoding: chunked\r\n"));
    QVERIFY(!early.contains("a\n\n")); // the second piece waits for its delay
    const QByteArray rest = readUntil(s, [](const QByteArray &a) { return a.endsWith("0\r\n\r\n"); });
    // The limit lies below the 300 ms delay, which leaves room for timer rounding.
    QVERIFY(t.elapsed() >= 250);
    // Chunk sizes are hexadecimal: the 15 remaining bytes are announced as "f", and the chunk of
    // size 0 ends the body.
    QCOMPARE(rest, QByteArray("f\r\na: a\n\ndata: b\n\n\r\n0\r\n\r\n"));
}

void TestLoopbackHttpServer::gzipBodyIsDecodedByTheClient()
{
    QByteArray body;
    for (int i = 0; i < 2000; ++i)
        body += "data: {\"n\":" + QByteArray::number(i) + "}\n\n";
    const QByteArray packed = LoopbackHttpServer::gzip(body);
    // These two bytes open every gzip stream.
    QVERIFY(packed.startsWith("\x1f\x8b"));
    QVERIFY(packed.size() < body.size() / 4);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply reply = ScriptedReply::sse(body, 1000, 1);
    // Qt asks for gzip and unpacks it by itself as long as the request sets no Accept-Encoding
    // header. post() sets none, so `got` holds plain text.
    reply.gzip = true;
    server.enqueue(reply);
    QNetworkAccessManager nam;
    QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/gz"), "{}");
    QByteArray got;
    connect(r, &QNetworkReply::readyRead, r, [&] { got += r->readAll(); });
    QVERIFY(waitFinished(r));
    got += r->readAll();
    QCOMPARE(got.size(), body.size());
    QCOMPARE(got, body);
    r->deleteLater();
}

void TestLoopbackHttpServer::stallBeforeHeadAndKeepOpen()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply stall;
    stall.stallBeforeHead = true;
    server.enqueue(stall);
    ScriptedReply open = ScriptedReply::sse("data: x\n\n");
    open.keepOpen = true;
    server.enqueue(open);

    QNetworkAccessManager nam;
    QNetworkReply *stalled = post(nam, server.baseUrl() + QStringLiteral("/a"), "{}");
    // Waits until the server has the request, so that the silence checked below comes from the
    // stall and not from a request still on its way.
    QVERIFY(server.waitForRequests(1));
    QTest::qWait(300);
    QVERIFY(!stalled->isFinished());
    // The status attribute stays invalid until a response head arrives, so this shows that not
    // even the head was sent.
    QVERIFY(!stalled->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());

    QNetworkAccessManager nam2; // its own connection
    QNetworkReply *kept = post(nam2, server.baseUrl() + QStringLiteral("/b"), "{}");
    QByteArray got;
    connect(kept, &QNetworkReply::readyRead, kept, [&] { got += kept->readAll(); });
    // The whole body is here, yet the reply must stay unfinished, because keepOpen withholds the
    // end of the response.
    QVERIFY(QTest::qWaitFor([&] { return got == "data: x\n\n"; }, 3000));
    QTest::qWait(200);
    QVERIFY(!kept->isFinished());
    stalled->abort();
    kept->abort();
    stalled->deleteLater();
    kept->deleteLater();
}

void TestLoopbackHttpServer::noticesTheClientLeaving()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The first event, "data: 1" with its two line feeds, is 9 bytes long, so the cut falls
    // exactly between the events and leaves a pause of 2000 ms in which to abort.
    ScriptedReply slow = ScriptedReply::sse("data: 1\n\ndata: 2\n\n").cutAt({9}, 2000);
    server.enqueue(slow);
    server.enqueue(ScriptedReply::text(200, "done"));

    {
        QNetworkAccessManager nam;
        QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/s"), "{}");
        QByteArray got;
        connect(r, &QNetworkReply::readyRead, r, [&] { got += r->readAll(); });
        QVERIFY(QTest::qWaitFor([&] { return got == "data: 1\n\n"; }, 3000));
        // Aborting within the pause means that the second event is still unsent, which makes the
        // client's leaving early.
        r->abort();
        QVERIFY(server.waitForClientDisconnects(1));
        QVERIFY(server.requests()[0].clientLeftEarly);
        r->deleteLater();
    }
    {
        // This manager keeps its connection alive after the reply; its destruction at the closing
        // brace is what disconnects the client.
        QNetworkAccessManager nam;
        QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/t"), "{}");
        QVERIFY(waitFinished(r));
        r->deleteLater();
    } // a completed reply, then the client goes: noticed, but not early
    // The count runs over the server's whole life, so 2 includes the abort above.
    QVERIFY(server.waitForClientDisconnects(2));
    QVERIFY(!server.requests()[1].clientLeftEarly);
    QCOMPARE(server.openConnectionCount(), 0);
}

void TestLoopbackHttpServer::keepAliveAndPipelinedRequests()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The first reply is held up after "o" for 100 ms. The second request is already waiting by
    // then, so its answer must not overtake or interrupt the first.
    server.enqueue(ScriptedReply::text(200, "one").cutAt({1}, 100));
    server.enqueue(ScriptedReply::text(200, "two"));

    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(2000));
    // Both requests go out in one write with nothing between "abc" and the next "POST"; only
    // Content-Length: 3 tells the server where the first body ends.
    s.write(
        "POST /1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    const QByteArray all = readUntil(s, [](const QByteArray &a) { return a.endsWith("two"); });
    QCOMPARE(all.count("HTTP/1.1 200 OK"), 2);
    QVERIFY(all.indexOf("one") < all.indexOf("two"));
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requests()[0].body, QByteArray("abc"));
    QCOMPARE(server.requests()[1].target, QByteArray("/2"));
    // Connection numbers start at 1, so the second request came over the same connection as the
    // first.
    QCOMPARE(server.requests()[1].connection, 1);
}

void TestLoopbackHttpServer::chunkedRequestBody()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(200, "ok"));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(s.waitForConnected(2000));
    // Sends one whole chunk but no closing chunk, so the body is still open.
    s.write("POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n");
    QTest::qWait(50);
    QCOMPARE(server.requestCount(), 0); // incomplete yet
    // The text after the semicolon is a chunk extension and must not reach the body. Chunks of 4
    // and 5 bytes join to the 9 bytes of "Wikipedia", and the zero chunk completes the request.
    s.write("5;ext=1\r\npedia\r\n0\r\n\r\n");
    QVERIFY(server.waitForRequests(1));
    QCOMPARE(server.requests()[0].body, QByteArray("Wikipedia"));
}

void TestLoopbackHttpServer::handlerAndMissingReply()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    QNetworkAccessManager nam;
    // With nothing queued and no handler set, the server answers 500 instead of leaving the client
    // to wait.
    QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/none"), "{}");
    QVERIFY(waitFinished(r));
    QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    r->deleteLater();

    // With the queue empty, the handler builds the reply from the recorded request, so the answer
    // can depend on its body.
    server.setHandler([](const RecordedRequest &req) { return ScriptedReply::text(200, "echo " + req.body); });
    QNetworkReply *r2 = post(nam, server.baseUrl() + QStringLiteral("/h"), "hi");
    QVERIFY(waitFinished(r2));
    QCOMPARE(r2->readAll(), QByteArray("echo hi"));
    r2->deleteLater();
}

void TestLoopbackHttpServer::listensOnIpv6Loopback()
{
    LoopbackHttpServer server;
    // A machine without IPv6 makes listen() fail, which skips the test rather than failing it.
    if (!server.listen(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    // A URL needs brackets around an IPv6 address to tell its colons from the one before the port.
    QVERIFY(server.baseUrl().startsWith(QStringLiteral("http://[::1]:")));
    server.enqueue(ScriptedReply::text(200, "six"));
    QNetworkAccessManager nam;
    QNetworkReply *r = post(nam, server.baseUrl() + QStringLiteral("/6"), "{}");
    QVERIFY(waitFinished(r));
    QCOMPARE(r->readAll(), QByteArray("six"));
    r->deleteLater();
}

SOLVANE_TEST_MAIN(TestLoopbackHttpServer)
#include "tst_loopback_http_server.moc"
