/*
 * Checks LLMClient from the outside: the config it makes for each provider, the HTTP request that
 * the matching adapter sends, and tool conversations over several requests. A LoopbackHttpServer
 * hands out queued replies in order and keeps the requests it received, so replies must be
 * enqueued before the call that uses them. StreamRecorder collects the events on the client's
 * side. Comparing both ends shows what went over the wire and what the caller got to see.
 */
#include "test_main.h"

#include "llm/llm_client.h"
#include "loopback_http_server.h"
#include "stream_recorder.h"

#include <QTimer>

using namespace testsupport;

class TestLLMClient : public QObject {
    Q_OBJECT
private slots:
    void configPerProtocol_data();
    void configPerProtocol();
    void adapterPerProtocol_data();
    void adapterPerProtocol();
    void toolConversationThroughTheFacade();
    void stopWithoutARequestSpoilsNoLaterOne();
    void toolJsonKeyOrder();
};

void TestLLMClient::configPerProtocol_data()
{
    // The enum goes through the table as an int and is cast back to ApiProvider in the test.
    QTest::addColumn<int>("provider");
    QTest::addColumn<qint64>("maxTokens"); // -1: none
    QTest::newRow("proxy") << int(ApiProvider::proxy) << qint64(-1);
    QTest::newRow("openai") << int(ApiProvider::openai) << qint64(-1);
    // The one provider here that gets a token limit by default; adapterPerProtocol finds the same
    // 4096 as max_tokens in the request body.
    QTest::newRow("anthropic") << int(ApiProvider::anthropic) << qint64(4096);
    QTest::newRow("gemini") << int(ApiProvider::gemini) << qint64(-1);
}

void TestLLMClient::configPerProtocol()
{
    QFETCH(int, provider);
    QFETCH(qint64, maxTokens);
    const LLMConfig c = LLMClient::makeConfig(QStringLiteral("k"), QStringLiteral("http://h/v1/"), QStringLiteral("m"),
                                              ApiProvider(provider));
    QCOMPARE(int(c.provider), provider);
    QCOMPARE(c.apiKey, QStringLiteral("k"));
    QCOMPARE(c.baseUrl, QStringLiteral("http://h/v1/")); // as entered
    QCOMPARE(c.model, QStringLiteral("m"));
    // An absent limit becomes -1, the value the rows use for none.
    QCOMPARE(c.maxTokens.value_or(-1), maxTokens);
    QCOMPARE(c.timeout, std::chrono::milliseconds(120000));
}

void TestLLMClient::adapterPerProtocol_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QByteArray>("target");
    // Only the start of the body is compared, byte for byte, so the order of the first keys is
    // fixed by these rows too.
    QTest::addColumn<QByteArray>("bodyStart");
    QTest::newRow("proxy: Chat Completions")
        << int(ApiProvider::proxy) << QByteArray("/v1/chat/completions") << QByteArray("{\"model\":\"m\",\"messages\":");
    QTest::newRow("openai: Responses") << int(ApiProvider::openai) << QByteArray("/v1/responses")
                                       << QByteArray("{\"model\":\"m\",\"input\":\"hi\",");
    QTest::newRow("anthropic: Messages") << int(ApiProvider::anthropic) << QByteArray("/v1/messages")
                                         << QByteArray("{\"model\":\"m\",\"max_tokens\":4096,");
    // Here the model and the key travel in the URL, so the body starts with the contents instead
    // of the model.
    QTest::newRow("gemini") << int(ApiProvider::gemini)
                            << QByteArray("/v1/models/m:streamGenerateContent?key=key-12345678")
                            << QByteArray("{\"contents\":");
}

void TestLLMClient::adapterPerProtocol()
{
    QFETCH(int, provider);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, bodyStart);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // An empty event stream is enough, since the test looks at the request; the client's stream
    // must still come to its end.
    server.enqueue(ScriptedReply::sse(""));
    // The base URL already holds "/v1" and the adapter adds the rest, for example
    // "/chat/completions" to give the target of the proxy row.
    auto client = LLMClient::create(QStringLiteral("key-12345678"), server.baseUrl() + QStringLiteral("/v1"),
                                    QStringLiteral("m"), ApiProvider(provider));
    QCOMPARE(int(client->config().provider), provider);
    StreamRecorder rec(client->chat({makeMessage(MessageRole::user, QStringLiteral("hi"))}, QStringLiteral("S"),
                                    std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests()[0].target, target);
    // On a mismatch the whole body that was sent is printed.
    QVERIFY2(server.requests()[0].body.startsWith(bodyStart), server.requests()[0].body.constData());
}

void TestLLMClient::toolConversationThroughTheFacade()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // One model cycle in chunks: text, a complete call of "ls" with id "c1", the finish reason and
    // the closing [DONE].
    const QByteArray cycle = "data: {\"choices\":[{\"delta\":{\"content\":\"Looking.\"}}]}\n\n"
                             "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\",\"function\":"
                             "{\"name\":\"ls\",\"arguments\":\"{}\"}}]}}]}\n\n"
                             "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
                             "data: [DONE]\n\n";
    server.enqueue(ScriptedReply::sse(cycle));
    server.enqueue(
        ScriptedReply::sse("data: {\"choices\":[{\"delta\":{\"content\":\"Two files.\"}}]}\n\ndata: [DONE]\n\n"));
    server.enqueue(ScriptedReply::sse(cycle));
    // Must stay unused. If the loop went on after the stop, this reply would be fetched and its
    // text "never" would show up.
    server.enqueue(ScriptedReply::sse("data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\ndata: [DONE]\n\n"));

    auto client = LLMClient::create(QStringLiteral("local"), server.baseUrl(), QStringLiteral("m"), ApiProvider::proxy);
    const Tool ls{QStringLiteral("ls"), QStringLiteral("List"), Json::object()};
    ToolCallHandler handler = [](const ToolCallPtr &call) {
        Promise<ToolResult> p;
        // The lambda holds a copy of the promise that settles the same future. The 10 ms delay
        // makes the loop wait for the tool instead of finding a finished result.
        QTimer::singleShot(10, [p, call] { p.resolve(ToolResult{call->id, QStringLiteral("{\"success\":true}")}); });
        return p.future();
    };

    // Text, a tool call, its result in the next request, the final text.
    StreamRecorder done(client->chatWithTools({makeMessage(MessageRole::user, QStringLiteral("files?"))}, {ls}, handler,
                                              QStringLiteral("SYS"), std::make_shared<StopController>()));
    QVERIFY(done.waitForEnd());
    QCOMPARE(done.text(), QStringLiteral("Looking.Two files."));
    QCOMPARE(server.requestCount(), 2);
    // The last message of the second request is the tool's answer, tied by "c1" to the call the
    // model made.
    const Json sent = server.requests()[1].json()["messages"];
    QCOMPARE(json::toCompact(sent.back()), QStringLiteral("{\"role\":\"tool\",\"tool_call_id\":\"c1\",\"content\":"
                                                          "\"{\\\"success\\\":true}\"}"));

    // The user stops while the tool runs: "已停止", and the server hears nothing more.
    auto stop = std::make_shared<StopController>();
    // Stops both the shared controller and the client while the loop is asking for the tool, then
    // still returns a future that succeeds 10 ms later. That late result must not start another
    // cycle.
    ToolCallHandler stopping = [&](const ToolCallPtr &call) {
        stop->stop();
        client->stop();
        return handler(call);
    };
    StreamRecorder stopped(client->chatWithTools({makeMessage(MessageRole::user, QStringLiteral("again"))}, {ls},
                                                 stopping, QStringLiteral("SYS"), stop));
    QVERIFY(stopped.waitForEnd());
    // The call had been announced before the stop, so it is followed by a single error event and
    // no text.
    QCOMPARE(stopped.kinds(), QStringList({"text", "toolCall", "error"}));
    QCOMPARE(stopped.errors()[0], QStringLiteral("已停止"));
    // Far longer than the tool's 10 ms, so a mistaken further request would have reached the
    // server by now.
    QTest::qWait(200);
    // Two requests of the first conversation and one of the stopped one.
    QCOMPARE(server.requestCount(), 3);
}

void TestLLMClient::stopWithoutARequestSpoilsNoLaterOne()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse("data: {\"choices\":[{\"delta\":{\"content\":\"Hello.\"}}]}\n\ndata: [DONE]\n\n"));
    auto client = LLMClient::create(QStringLiteral("local"), server.baseUrl(), QStringLiteral("m"), ApiProvider::proxy);
    // Stops with nothing running: nothing is sent, and nothing is left to stop the next request.
    client->stop();
    client->stop();
    QCOMPARE(server.requestCount(), 0);
    StreamRecorder rec(client->chat({makeMessage(MessageRole::user, QStringLiteral("hi"))}, QStringLiteral("S"),
                                    std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    // A stop kept from before would appear here as an error event.
    QCOMPARE(rec.errors(), QStringList());
    QCOMPARE(rec.text(), QStringLiteral("Hello."));
    QCOMPARE(server.requestCount(), 1);
}

void TestLLMClient::toolJsonKeyOrder()
{
    Tool t{QStringLiteral("read_file"), QStringLiteral("Read"), Json::parse(R"({"type":"object"})")};
    // The text is compared as it stands, so the order name, description, parameters is fixed;
    // sorted keys would put the description first.
    QCOMPARE(json::toCompact(t.toJson()),
             QStringLiteral("{\"name\":\"read_file\",\"description\":\"Read\",\"parameters\":{\"type\":\"object\"}}"));
}

SOLVANE_TEST_MAIN(TestLLMClient)
#include "tst_llm_client.moc"
