#include "test_main.h"

#include "llm/llm_client.h"
#include "llm/providers/provider_errors.h"
#include "llm/providers/http_stream_provider_p.h"
#include "llm/providers/anthropic_provider.h"
#include "loopback_http_server.h"
#include "provider_test_support.h"
#include "wire_streams.h"
#include "stream_recorder.h"
#include "utils/input_limits.h"

using namespace testsupport;
using namespace testsupport::anthropicwire;

namespace {

const QString kKey = QStringLiteral("sk-ant-test-key-123456");

} // namespace

class TestAnthropicProvider : public QObject {
    Q_OBJECT
private slots:
    void chatBodyAndHeaders();
    void recordedToolUseStream_data();
    void recordedToolUseStream();
    void recordedStreamAtEveryByte();
    void recordedErrorEventEndsTheStream();
    void contentTypeCheck_data();
    void contentTypeCheck();
    void oversizedRepliesAreCut_data();
    void oversizedRepliesAreCut();
    void usageRules_data();
    void usageRules();
    void lineAndBlockRules_data();
    void lineAndBlockRules();

    void toolLoopTwoCyclesEndToEnd();
    void toolLoopErrorEndsTheLoop();
    void toolLoopUsageSumStopsAtItsLargest();

private:
    std::shared_ptr<AnthropicProvider> provider(const LoopbackHttpServer &server)
    {
        const LLMConfig c = LLMClient::makeConfig(kKey, server.baseUrl() + QStringLiteral("/v1"),
                                                  QStringLiteral("claude-test"), ApiProvider::anthropic);
        return std::make_shared<AnthropicProvider>(c);
    }
};

void TestAnthropicProvider::chatBodyAndHeaders()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(messageStop()));

    auto user = userWithPicture(QStringLiteral("image/webp"));
    auto tool = makeMessage(MessageRole::tool, QStringLiteral("result"));
    tool->toolCallId = QStringLiteral("toolu_1");
    const ChatMessageList messages{makeMessage(MessageRole::system, QStringLiteral("first rule")),
                                   user,
                                   makeMessage(MessageRole::assistant, QStringLiteral("Hello")),
                                   tool,
                                   makeMessage(MessageRole::tool, QStringLiteral("r2")),
                                   makeMessage(MessageRole::system, QStringLiteral("second rule"))};
    LLMConfig c = provider(server)->config();
    c.maxTokens.reset(); // 4096 also when the config has none
    auto p = std::make_shared<AnthropicProvider>(c);
    StreamRecorder rec(p->chat(messages, QStringLiteral("SYS"), nullptr));
    QVERIFY(rec.waitForEnd());

    const RecordedRequest req = server.requests()[0];
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/v1/messages"));
    const QByteArray expected =
        "{\"model\":\"claude-test\",\"max_tokens\":4096,\"stream\":true,\"messages\":["
        "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"Hi 你好\"},{\"type\":\"image\",\"source\":"
        "{\"type\":\"base64\",\"media_type\":\"image/webp\",\"data\":\"UE5H\"}}]},"
        "{\"role\":\"assistant\",\"content\":\"Hello\"},"
        "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_1\",\"content\":\"result\"}]},"
        "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"\",\"content\":\"r2\"}]}],"
        "\"system\":[{\"type\":\"text\",\"text\":\"SYS\\nfirst rule\\nsecond rule\"}]}";
    QCOMPARE(req.body, expected);
    QCOMPARE(headerLines(req, {"Content-Type", "User-Agent", "Accept", "x-api-key", "anthropic-version"}),
             QStringList({"Content-Type: application/json", "User-Agent: RE-Rezar/1.0.0", "Accept: text/event-stream",
                          "x-api-key: " + kKey, "anthropic-version: 2023-06-01"}));
    QVERIFY(!req.hasHeader("Authorization"));
    QCOMPARE(rec.kinds(), QStringList({"done"}));
    QCOMPARE(*rec.events[0].usage, (Usage{0, 0}));
}

void TestAnthropicProvider::recordedToolUseStream_data() { addReplyVariants(); }

void TestAnthropicProvider::recordedToolUseStream()
{
    QFETCH(QString, variant);
    const ScriptedReply reply =
        replyVariant(ScriptedReply::sse(readFixture(QStringLiteral("streams/anthropic-tool-use.sse"))), variant);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // The ping is ignored; the tool use comes at message_stop, before its done.
    QCOMPARE(rec.kinds(), QStringList({"text", "text", "toolCall", "done"}));
    QCOMPARE(rec.text(), QStringLiteral("I'll check the current weather in Paris for you."));
    const ToolCallPtr call = rec.events[2].toolCall;
    QCOMPARE(call->id, QStringLiteral("toolu_01NRLabsLyVHZPKxbKvkfSMn"));
    QCOMPARE(call->name, QStringLiteral("get_weather"));
    QCOMPARE(json::toCompact(call->arguments), QStringLiteral("{\"location\":\"Paris\"}"));
    QVERIFY(!call->isRunning && call->isSuccess);
    QCOMPARE(*rec.events[3].usage, (Usage{377, 65}));
}

void TestAnthropicProvider::recordedStreamAtEveryByte()
{
    const QByteArray body = readFixture(QStringLiteral("streams/anthropic-tool-use.sse")) + messageStart(1, 1) +
                            textDelta(QStringLiteral("多字节 🙂")) + messageStop();
    const QStringList whole = readEvents(AnthropicProvider::makeReplyReader(), {body});
    QCOMPARE(whole.size(), 6);
    QCOMPARE(whole[4], QStringLiteral("text:多字节 🙂"));
    QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), bytewise(body)), whole);
    for (qsizetype at = 1; at < body.size(); at += 41)
        QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), {body.first(at), body.sliced(at)}), whole);
}

void TestAnthropicProvider::recordedErrorEventEndsTheStream()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply reply = ScriptedReply::sse(messageStart(10, 1) + textDelta(QStringLiteral("part")) +
                                             readFixture(QStringLiteral("streams/anthropic-error-event.sse")) +
                                             textDelta(QStringLiteral("never")) + messageStop());
    reply.cutEvery(17);
    reply.keepOpen = true;
    server.enqueue(reply);
    auto p = provider(server);
    StreamRecorder rec(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // No done after the failure: the answer is not reported as finished.
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    QCOMPARE(rec.errors()[0], QStringLiteral("Overloaded"));
    QVERIFY(server.waitForClientDisconnects(1));
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));

    const QByteArray noMessage = "data: {\"type\":\"error\",\"error\":{\"type\":\"api_error\"}}\n\n";
    QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), {noMessage}), QStringList({"error:未知错误", "end"}));
    QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), {"data: {\"type\":\"error\"}\n"}),
             QStringList({"error:未知错误", "end"}));
}

void TestAnthropicProvider::contentTypeCheck_data()
{
    QTest::addColumn<QByteArray>("contentType"); // "-": no Content-Type header
    QTest::addColumn<QString>("expected");       // "" = read as events
    QTest::newRow("with a charset") << QByteArray("text/event-stream; charset=utf-8") << "";
    QTest::newRow("upper case") << QByteArray("Text/Event-Stream") << "";
    QTest::newRow("JSON")
        << QByteArray("application/json")
        << "期望 SSE(text/event-stream) 但收到: application/json, body: {\"type\":\"message\",\"content\":\"整体\"}";
    QTest::newRow("none") << QByteArray("-")
                          << "期望 SSE(text/event-stream) 但收到: , body: {\"type\":\"message\",\"content\":\"整体\"}";
}

void TestAnthropicProvider::contentTypeCheck()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QString, expected);
    const QByteArray jsonBody = "{\"type\":\"message\",\"content\":\"整体\"}";
    ScriptedReply reply;
    if (contentType != "-")
        reply.headers.append({"Content-Type", contentType});
    reply.framing = BodyFraming::chunked;
    reply.pieces.append({expected.isEmpty() ? textDelta(QStringLiteral("ok")) + messageStop() : jsonBody, 0});
    reply.cutEvery(4, 1); // the body is whole in the error, however it arrived
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    if (expected.isEmpty()) {
        QCOMPARE(rec.kinds(), QStringList({"text", "done"}));
    } else {
        QCOMPARE(rec.kinds(), QStringList({"error"}));
        QCOMPARE(rec.errors()[0], expected);
    }
}

// A line that never ends stops at the event limit; a reply of the wrong type shows the first
// 64 KB of its body.
void TestAnthropicProvider::oversizedRepliesAreCut_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("a line past 8 MB") << QByteArray("text/event-stream")
                                      << "data: {\"type\":\"" + QByteArray(9 << 20, 'l')
                                      << ProviderErrors::eventTooLarge();
    const QByteArray json = "{\"content\":\"" + QByteArray(100 << 10, 'j') + "\"}";
    QTest::newRow("a large reply of another type")
        << QByteArray("application/json") << json
        << QStringLiteral("期望 SSE(text/event-stream) 但收到: application/json, body: ") +
               QString::fromLatin1(json.first(inputlimits::kErrorBodyBytes)) + ProviderErrors::cutMark();
    QByteArray calls;
    for (int i = 0; i <= inputlimits::kReplyToolCalls; ++i)
        calls += toolStart(QByteArray::number(i).constData(), "read_file") + blockStop();
    QTest::newRow("tool calls past their limit")
        << QByteArray("text/event-stream") << calls + messageStop() << ProviderErrors::tooManyToolCalls();
}

void TestAnthropicProvider::oversizedRepliesAreCut()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(200, body, contentType).cutEvery(1 << 20));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd(30000));
    QCOMPARE(rec.kinds(), QStringList({"error"}));
    QCOMPARE(rec.errors()[0], error);
}

void TestAnthropicProvider::usageRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("done");
    QTest::newRow("input from message_start, a later one ignored; largest output")
        << (messageStart(30, 4) + messageDelta("{\"input_tokens\":99,\"output_tokens\":12}") +
            messageDelta("{\"output_tokens\":7}") + messageStop())
        << "done:30/12";
    QTest::newRow("message_start without usage: message_delta sets input")
        << (sseEvent("message_start", "{\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}") +
            messageDelta("{\"input_tokens\":21,\"output_tokens\":5}") + messageStop())
        << "done:21/5";
    QTest::newRow("message_start without input_tokens still closes the input")
        << (sseEvent("message_start", "{\"type\":\"message_start\",\"message\":{\"usage\":{\"output_tokens\":1}}}") +
            messageDelta("{\"input_tokens\":21}") + messageStop())
        << "done:0/1";
    QTest::newRow("message_stop's own usage and its message's usage count")
        << (messageDelta("{\"output_tokens\":3}") +
            sseEvent("message_stop", "{\"type\":\"message_stop\",\"usage\":{\"output_tokens\":8},"
                                     "\"message\":{\"usage\":{\"input_tokens\":2,\"output_tokens\":9}}}"))
        << "done:2/9";
}

void TestAnthropicProvider::usageRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, done);
    QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), {body}), QStringList{done});
}

void TestAnthropicProvider::lineAndBlockRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("data without its space is ignored")
        << (QByteArray("data:{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n") +
            textDelta(QStringLiteral("y")))
        << QStringList{"text:y"};
    QTest::newRow("undecodable and ill-typed lines are skipped silently")
        << (QByteArray("data: {broken\ndata: [1]\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":"
                       "\"text_delta\",\"text\":5}}\n") +
            textDelta(QStringLiteral("ok")))
        << QStringList{"text:ok"};
    QTest::newRow("two tool uses in start order, before done")
        << (toolStart("t1", "a") + jsonDelta("{\"n\":") + jsonDelta("1}") + blockStop() + toolStart("t2", "b") +
            jsonDelta("{}") + blockStop() + messageStop())
        << QStringList{"toolCall:t1 a {\"n\":1}", "toolCall:t2 b {}", "done:0/0"};
    QTest::newRow("pieces stopping before the last brace get one")
        << (toolStart("t1", "a") + jsonDelta("{\"path\":\"/tmp\"") + blockStop() + messageStop())
        << QStringList{"toolCall:t1 a {\"path\":\"/tmp\"}", "done:0/0"};
    QTest::newRow("a non-empty start input is the start of the text")
        << (toolStart("t1", "a", "{\"k\":1}") + blockStop() + messageStop())
        << QStringList{"toolCall:t1 a {\"k\":1}", "done:0/0"};
    QTest::newRow("pieces after the block stopped go nowhere")
        << (toolStart("t1", "a") + blockStop() + jsonDelta("{\"lost\":1}") + messageStop())
        << QStringList{"toolCall:t1 a {}", "done:0/0"};
    QTest::newRow("reading goes on after message_stop")
        << (messageStop() + textDelta(QStringLiteral("more")) + messageStop())
        << QStringList{"done:0/0", "text:more", "done:0/0"};
    QTest::newRow("a line nested 100000 levels ends the reply")
        << (textDelta(QStringLiteral("a")) +
            "data: {\"type\":\"content_block_delta\",\"delta\":" + QByteArray("{\"a\":").repeated(100000) + "1" +
            QByteArray(100000, '}') + "}\n" + textDelta(QStringLiteral("never")))
        << QStringList{"text:a", "error:响应的 JSON 嵌套超过 512 层，已拒绝", "end"};
    QTest::newRow("an unfinished last line is dropped")
        << (textDelta(QStringLiteral("a")) + "data: {\"type\":\"message_stop\"}") << QStringList{"text:a"};
}

void TestAnthropicProvider::lineAndBlockRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QCOMPARE(readEvents(AnthropicProvider::makeReplyReader(), {body}), events);
}

void TestAnthropicProvider::toolLoopTwoCyclesEndToEnd()
{
    const QByteArray cycle1 =
        messageStart(100, 1) + textDelta(QStringLiteral("Let ")) + textDelta(QStringLiteral("me ")) +
        textDelta(QStringLiteral("check.")) + toolStart("toolu_1", "get_weather") + jsonDelta("") +
        jsonDelta("{\"city\":") + jsonDelta("\"Paris\"}") + blockStop() + toolStart("toolu_2", "get_weather") +
        jsonDelta("{\"city\":\"Oslo\"}") + blockStop() + messageDelta("{\"output_tokens\":40}") + messageStop();
    const QByteArray cycle2 = messageStart(200, 1) + textDelta(QStringLiteral("Sunny.")) +
                              messageDelta("{\"output_tokens\":7}") + messageStop();
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(cycle1).cutEvery(29));
    server.enqueue(ScriptedReply::sse(cycle2));

    auto p = provider(server);
    RecordingHandler handler;
    auto tool = makeMessage(MessageRole::tool, QStringLiteral("old result"));
    tool->toolCallId = QStringLiteral("toolu_0");
    const ChatMessageList messages{makeMessage(MessageRole::system, QStringLiteral("dropped in the loop")),
                                   makeMessage(MessageRole::user, QStringLiteral("Hello")), tool,
                                   makeMessage(MessageRole::user, QStringLiteral("Weather?"))};
    StreamRecorder rec(p->chatWithTools(messages, {weatherTool()}, handler.handler(), QStringLiteral("SYS"),
                                        std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    QCOMPARE(rec.kinds(), QStringList({"text", "text", "text", "toolCall", "toolCall", "text", "done"}));
    QCOMPARE(rec.text(), QStringLiteral("Let me check.Sunny."));
    QCOMPARE(*rec.events.last().usage, (Usage{300, 47})); // both cycles summed
    QCOMPARE(handler.calls.size(), 2);
    QVERIFY(handler.calls[1] == rec.events[4].toolCall);

    QCOMPARE(server.requestCount(), 2);
    const QByteArray head = "{\"model\":\"claude-test\",\"max_tokens\":4096,\"stream\":true,\"messages\":[";
    const QByteArray tail = "],\"system\":[{\"type\":\"text\",\"text\":\"SYS\"}],\"tools\":[{\"name\":\"get_weather\","
                            "\"description\":\"Weather\",\"input_schema\":{\"type\":\"object\",\"properties\":{\"city\":"
                            "{\"type\":\"string\"}}}}]}";
    // A tool message of the caller goes out as assistant text in the loop.
    const QByteArray history = "{\"role\":\"user\",\"content\":\"Hello\"},{\"role\":\"assistant\",\"content\":\"old "
                               "result\"},{\"role\":\"user\",\"content\":\"Weather?\"}";
    QCOMPARE(server.requests()[0].body, head + history + tail);
    const QByteArray result = "\"content\":\"{\\\"success\\\":true,\\\"for\\\":\\\"get_weather\\\"}\"";
    const QByteArray second =
        head + history +
        ",{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"Let \"},{\"type\":\"text\",\"text\":\"me "
        "\"},{\"type\":\"text\",\"text\":\"check.\"},{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"get_weather\","
        "\"input\":{\"city\":\"Paris\"}},{\"type\":\"tool_use\",\"id\":\"toolu_2\",\"name\":\"get_weather\",\"input\":"
        "{\"city\":\"Oslo\"}}]},"
        "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_1\"," +
        result + "}]},{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_2\"," + result +
        "}]}" + tail;
    QCOMPARE(server.requests()[1].body, second);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

// Counts a service gives are summed over the cycles; counts no service sends end at the largest.
void TestAnthropicProvider::toolLoopUsageSumStopsAtItsLargest()
{
    const QByteArray huge = "{\"input_tokens\":9223372036854775807,\"output_tokens\":9223372036854775000}";
    const QByteArray start =
        sseEvent("message_start", "{\"type\":\"message_start\",\"message\":{\"usage\":" + huge + "}}");
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(start + toolStart("toolu_1", "get_weather") + blockStop() + messageStop()));
    server.enqueue(ScriptedReply::sse(start + textDelta(QStringLiteral("ok")) + messageStop()));
    RecordingHandler handler;
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {weatherTool()}, handler.handler(),
                                                       QStringLiteral("S"), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds().last(), QStringLiteral("done"));
    const qint64 most = std::numeric_limits<qint64>::max();
    QCOMPARE(*rec.events.last().usage, (Usage{most, most}));
}

void TestAnthropicProvider::toolLoopErrorEndsTheLoop()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(toolStart("t1", "get_weather") + blockStop() + messageStop()));
    server.enqueue(ScriptedReply::text(200, "<html>proxy login</html>", "text/html"));
    RecordingHandler handler;
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {}, handler.handler(), QStringLiteral("S"),
                                                       std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "error"})); // no done after an error
    QCOMPARE(rec.errors()[0],
             QStringLiteral("期望 SSE(text/event-stream) 但收到: text/html, body: <html>proxy login</html>"));
    QVERIFY(server.requests()[0].body.endsWith(",\"tools\":[]}")); // sent even when empty
}

SOLVANE_TEST_MAIN(TestAnthropicProvider)
#include "tst_anthropic_provider.moc"
