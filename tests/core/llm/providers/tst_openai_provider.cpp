/*
 * Runs OpenAIProvider against a scripted loopback server and checks both directions of the
 * traffic: the exact JSON it posts to /v1/responses and the events it makes from the streamed
 * reply. Tests of pure decoding skip the server and feed bytes to a reader from makeReplyReader()
 * through readEvents(). Tests with a server queue their replies first, start chat() or
 * chatWithTools(), let a StreamRecorder collect the events until the stream ends, and only then
 * look at the recorded requests. The tool loop tests queue one reply for each request the loop is
 * expected to send.
 */
#include "test_main.h"

#include "llm/providers/http_stream_provider_p.h"
#include "llm/providers/openai_provider.h"
#include "services/tool_service.h"
#include "loopback_http_server.h"
#include "provider_test_support.h"
#include "wire_streams.h"
#include "stream_recorder.h"

#include <QTemporaryDir>

using namespace testsupport;
using namespace testsupport::responseswire;

namespace {

const QString kKey = QStringLiteral("sk-test-key-123456");

} // namespace

class TestOpenAIProvider : public QObject {
    Q_OBJECT
private slots:
    void chatBodies_data();
    void chatBodies();
    void recordedFunctionCallStream_data();
    void recordedFunctionCallStream();
    void recordedStreamAtEveryByte();
    void functionCallRules_data();
    void functionCallRules();
    void serviceFailuresEndTheStream_data();
    void serviceFailuresEndTheStream();
    void parseFailuresCountAsInChatCompletions();
    void httpErrorStatus();

    void toolLoopTwoCyclesEndToEnd();
    void toolLoopErrorEndsTheLoop();
    void deepToolArgumentsAreAFailedCall();

private:
    // Many tests call this inside the StreamRecorder expression and keep no pointer, so their
    // provider pointer is gone once that statement ends and the running stream has to keep what it
    // needs by itself. Tests that ask about the current client afterwards hold the pointer in a
    // local variable.
    std::shared_ptr<OpenAIProvider> provider(const LoopbackHttpServer &server,
                                             std::optional<qint64> maxTokens = std::nullopt)
    {
        return std::make_shared<OpenAIProvider>(loopbackConfig(server, ApiProvider::openai, kKey, QStringLiteral("/v1"),
                                                               QStringLiteral("gpt-test"), maxTokens));
    }
};

void TestOpenAIProvider::chatBodies_data()
{
    QTest::addColumn<QString>("messages");
    QTest::addColumn<qint64>("maxTokens"); // 0: none
    QTest::addColumn<QByteArray>("expected");
    // A lone user message without a picture is sent as a bare string in "input". Anything more
    // turns "input" into a list, as the next two rows show.
    QTest::newRow("one user message: plain text")
        << "user" << qint64(0)
        << QByteArray("{\"model\":\"gpt-test\",\"input\":\"Hi 你好\",\"stream\":true,\"instructions\":\"SYS\"}");
    QTest::newRow("one user message with a picture: a list")
        << "user+image" << qint64(0)
        << QByteArray("{\"model\":\"gpt-test\",\"input\":[{\"role\":\"user\",\"content\":[{\"type\":\"input_text\","
                      "\"text\":\"Hi 你好\"},{\"type\":\"input_image\",\"image_url\":\"data:image/jpeg;base64,UE5H\"}]}],"
                      "\"stream\":true,\"instructions\":\"SYS\"}");
    // The system message in the list is dropped, because the system prompt travels in
    // "instructions". A tool message without a call id still goes out, with an empty "call_id".
    QTest::newRow("several messages, system left out, max tokens")
        << "conversation" << qint64(300)
        << QByteArray("{\"model\":\"gpt-test\",\"input\":[{\"role\":\"user\",\"content\":\"Hi 你好\"},"
                      "{\"role\":\"assistant\",\"content\":\"Hello\"},"
                      "{\"type\":\"function_call_output\",\"call_id\":\"call_1\",\"output\":\"result\"},"
                      "{\"type\":\"function_call_output\",\"call_id\":\"\",\"output\":\"r2\"}],"
                      "\"stream\":true,\"instructions\":\"SYS\",\"max_output_tokens\":300}");
}

void TestOpenAIProvider::chatBodies()
{
    QFETCH(QString, messages);
    QFETCH(qint64, maxTokens);
    QFETCH(QByteArray, expected);
    // The first message is the same in each row apart from the picture; the "conversation" row
    // appends the assistant, system and two tool messages to it. The second tool message gets no
    // toolCallId on purpose, to reach the empty "call_id" in the expected body.
    ChatMessageList list{messages == QLatin1String("user+image")
                             ? userWithPicture(QStringLiteral("image/jpeg"))
                             : makeMessage(MessageRole::user, QStringLiteral("Hi 你好"))};
    if (messages == QLatin1String("conversation")) {
        auto tool = makeMessage(MessageRole::tool, QStringLiteral("result"));
        tool->toolCallId = QStringLiteral("call_1");
        list << makeMessage(MessageRole::assistant, QStringLiteral("Hello"))
             << makeMessage(MessageRole::system, QStringLiteral("never sent")) << tool
             << makeMessage(MessageRole::tool, QStringLiteral("r2"));
    }
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(completed(std::nullopt)));
    // The table cannot hold an absent number, so 0 stands for it and becomes nullopt here. A row
    // with 300 must show "max_output_tokens" in its body, and a row with 0 must not have the field
    // at all.
    StreamRecorder rec(provider(server, maxTokens ? std::optional<qint64>(maxTokens) : std::nullopt)
                           ->chat(list, QStringLiteral("SYS"), nullptr));
    QVERIFY(rec.waitForEnd());
    const RecordedRequest req = server.requests()[0];
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/v1/responses"));
    // Bodies are compared as bytes, not as parsed JSON, so the order of the keys is part of what
    // is checked. Adding or moving a field in the request means changing these strings too.
    QCOMPARE(req.body, expected);
    QCOMPARE(
        headerLines(req, {"Content-Type", "User-Agent", "Authorization"}),
        QStringList({"Content-Type: application/json", "User-Agent: RE-Rezar/1.0.0", "Authorization: Bearer " + kKey}));
    // "response.completed" without usage: done with 0 and 0.
    QCOMPARE(rec.kinds(), QStringList({"done"}));
    QCOMPARE(*rec.events[0].usage, (Usage{0, 0}));
}

void TestOpenAIProvider::recordedFunctionCallStream_data() { addReplyVariants(); }

void TestOpenAIProvider::recordedFunctionCallStream()
{
    // The column comes from addReplyVariants(), which the Chat Completions tests share. Each
    // variant must lead to exactly the same events, so the expectations below do not depend on it.
    QFETCH(QString, variant);
    const ScriptedReply reply = replyVariant(
        ScriptedReply::sse(readFixture(QStringLiteral("streams/openai-responses-function-call.sse"))), variant);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // The reasoning item is no call; the function call comes once, at output_item.done.
    QCOMPARE(rec.kinds(), QStringList({"rawFunctionCall", "toolCall", "done"}));
    const QString raw = QStringLiteral(
        "{\"type\":\"function_call\",\"id\":\"fc_68d9303fe7fc819ea999bda43617404203aa6e5a972b3b23\",\"call_id\":"
        "\"call_5dp5Uj0Loqn1YcyIpqSq6sLX\",\"name\":\"get_weather\",\"arguments\":\"{ \\\"location\\\": \\\"New York "
        "City, USA\\\" }\"}");
    // The raw item keeps the argument text exactly as the service streamed it, with the spaces
    // inside the braces. The decoded call below prints without them, which shows that it was
    // parsed and not copied.
    QCOMPARE(json::toCompact(rec.events[0].rawFunctionCall), raw);
    const ToolCallPtr call = rec.events[1].toolCall;
    QCOMPARE(call->id, QStringLiteral("call_5dp5Uj0Loqn1YcyIpqSq6sLX"));
    QCOMPARE(call->name, QStringLiteral("get_weather"));
    QCOMPARE(json::toCompact(call->arguments), QStringLiteral("{\"location\":\"New York City, USA\"}"));
    // A call that has only been announced is neither running nor failed: isSuccess starts out true
    // before any tool has run.
    QVERIFY(!call->isRunning && call->isSuccess);
    QCOMPARE(*rec.events[2].usage, (Usage{75, 155}));
}

void TestOpenAIProvider::recordedStreamAtEveryByte()
{
    // The recording already ends in a done event. The text and the second completed event appended
    // here show that the reader goes on after it, and they put multi-byte characters in the way of
    // the cuts below.
    const QByteArray body = readFixture(QStringLiteral("streams/openai-responses-function-call.sse")) +
                            textDelta(QStringLiteral("多字节 🙂")) + completed(std::pair{1, 2});
    const QStringList whole = readEvents(OpenAIProvider::makeReplyReader(), {body});
    // The recording gives three events (raw call, tool call, done) and the appended part two
    // (text, done), so the text stands at index 3.
    QCOMPARE(whole.size(), 5);
    QCOMPARE(whole[3], QStringLiteral("text:多字节 🙂"));
    // Each run needs a new reader, because a reader carries its unfinished event and its collected
    // calls from one piece to the next. One-byte pieces split every multi-byte character and every
    // line end.
    QCOMPARE(readEvents(OpenAIProvider::makeReplyReader(), bytewise(body)), whole);
    // Two-piece cuts are sampled at 1, 158, 315 and so on, since each cut reads the whole body
    // again. The byte-by-byte run above already stops at every position.
    for (qsizetype at = 1; at < body.size(); at += 157)
        QCOMPARE(readEvents(OpenAIProvider::makeReplyReader(), {body.first(at), body.sliced(at)}), whole);
}

void TestOpenAIProvider::functionCallRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    // The deltas win over the arguments in output_item.done: the text "ignored" there leaves no
    // trace. The three pieces {"ci, ty": and "Paris"} are joined before anything is parsed, as
    // none of them is JSON alone.
    QTest::newRow("arguments joined in order, decoded at output_item.done")
        << (callAdded("fc_1", "call_1", "get_weather") + argsDelta("fc_1", "{\"ci") + argsDelta("fc_1", "ty\":") +
            argsDelta("fc_1", "\"Paris\"}") + callDone("fc_1", "call_1", "get_weather", "ignored") +
            completed(std::pair{3, 4}))
        << QStringList{"raw:{\"type\":\"function_call\",\"id\":\"fc_1\",\"call_id\":\"call_1\",\"name\":\"get_weather\","
                       "\"arguments\":\"{\\\"city\\\":\\\"Paris\\\"}\"}",
                       "toolCall:call_1 get_weather {\"city\":\"Paris\"}", "done:3/4"};
    // Calls still open at response.completed are reported in the order they were added, fc_1
    // before fc_2. The second never got an argument delta, so its raw text stays empty while the
    // decoded arguments become an empty object.
    QTest::newRow("output_item.done never came: flushed at completed, before done")
        << (textDelta(QStringLiteral("a")) + callAdded("fc_1", "call_1", "f") + argsDelta("fc_1", "{}") +
            callAdded("fc_2", "call_2", "g") + completed(std::pair{1, 1}))
        << QStringList{"text:a",
                       "raw:{\"type\":\"function_call\",\"id\":\"fc_1\",\"call_id\":\"call_1\",\"name\":\"f\","
                       "\"arguments\":\"{}\"}",
                       "toolCall:call_1 f {}",
                       "raw:{\"type\":\"function_call\",\"id\":\"fc_2\",\"call_id\":\"call_2\",\"name\":\"g\","
                       "\"arguments\":\"\"}",
                       "toolCall:call_2 g {}",
                       "done:1/1"};
    // Deltas are collected under their item id even when no output_item.added announced it. The
    // call id and name can then come from output_item.done, but the arguments are still those of
    // the deltas, not the "{}" sent with it.
    QTest::newRow("output_item.added missed: call id and name from output_item.done")
        << (argsDelta("fc_9", "{\"x\":1}") + callDone("fc_9", "call_9", "h", "{}") + completed(std::pair{0, 0}))
        << QStringList{"raw:{\"type\":\"function_call\",\"id\":\"fc_9\",\"call_id\":\"call_9\",\"name\":\"h\","
                       "\"arguments\":\"{\\\"x\\\":1}\"}",
                       "toolCall:call_9 h {\"x\":1}", "done:0/0"};
    // In this API only response.completed makes a done event. A "[DONE]" line, which ends a Chat
    // Completions stream, gives neither a done nor a parse error here.
    QTest::newRow("no done without response.completed; [DONE] ignored")
        << (textDelta(QStringLiteral("a")) + QByteArray("data: [DONE]\n\n")) << QStringList{"text:a"};
    // A message item, a function call with an empty id and a lone arguments.done must not open a
    // call. If one did, the flush at response.completed would report it in front of the done
    // event. response.incomplete makes no done of its own.
    QTest::newRow("other item types and events are ignored")
        << (QByteArray(
                "data: {\"type\":\"response.created\",\"response\":{}}\n\n"
                "data: {\"type\":\"response.output_item.added\",\"item\":{\"id\":\"msg_1\",\"type\":\"message\"}}\n\n"
                "data: {\"type\":\"response.output_item.added\",\"item\":{\"id\":\"\",\"type\":\"function_call\"}}\n\n"
                "data: {\"type\":\"response.function_call_arguments.done\",\"item_id\":\"x\",\"arguments\":\"{}\"}\n\n"
                "data: {\"type\":\"response.incomplete\"}\n\n") +
            completed(std::nullopt))
        << QStringList{"done:0/0"};
}

void TestOpenAIProvider::functionCallRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QCOMPARE(readEvents(OpenAIProvider::makeReplyReader(), {body}), events);
}

// Each row holds one failure event and the text the user must see for it. The message may stand at
// the top level, in a nested "error", or in "response.error"; where none is given, a fixed text
// takes its place and a bare code such as 5 is not shown.
void TestOpenAIProvider::serviceFailuresEndTheStream_data()
{
    QTest::addColumn<QByteArray>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("error event") << QByteArray("event: error\ndata: {\"type\":\"error\",\"code\":\"ERR_SOMETHING\","
                                               "\"message\":\"Something went wrong\",\"param\":null,"
                                               "\"sequence_number\":3}\n\n")
                                 << "Something went wrong";
    QTest::newRow("error event, nested error object")
        << QByteArray("data: {\"type\":\"error\",\"error\":{\"type\":\"server_error\",\"message\":\"busy\"}}\n\n")
        << "busy";
    QTest::newRow("error event without message") << QByteArray("data: {\"type\":\"error\",\"code\":5}\n\n") << "未知错误";
    QTest::newRow("response.failed")
        << QByteArray("event: response.failed\ndata: {\"type\":\"response.failed\",\"response\":{\"id\":\"resp_1\","
                      "\"status\":\"failed\",\"error\":{\"code\":\"server_error\",\"message\":\"The model failed to "
                      "generate a response.\"}}}\n\n")
        << "The model failed to generate a response.";
    QTest::newRow("response.failed without error")
        << QByteArray("data: {\"type\":\"response.failed\",\"response\":{\"error\":null}}\n\n") << "未知错误";
    // Too deep nesting is refused at the first such event with a message of its own. It is not
    // counted like other unreadable events, of which nineteen pass without a word.
    QTest::newRow("an event nested 100000 levels")
        << QByteArray("data: {\"type\":\"response.output_text.delta\",\"delta\":" +
                      QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}') + "}\n\n")
        << "响应的 JSON 嵌套超过 512 层，已拒绝";
}

void TestOpenAIProvider::serviceFailuresEndTheStream()
{
    QFETCH(QByteArray, failure);
    QFETCH(QString, message);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // What follows the failure must not turn it into a finished answer.
    ScriptedReply reply = ScriptedReply::sse(textDelta(QStringLiteral("partial")) + failure +
                                             textDelta(QStringLiteral("never")) + completed(std::pair{1, 1}));
    // The server does not close the connection, so the stream can only end because the provider
    // ends it. Otherwise a normal close by the server would hide a provider that waits for it.
    reply.keepOpen = true;
    server.enqueue(reply);
    // Held in a variable so that the provider can still be asked for its current client after the
    // stream has ended.
    auto p = provider(server);
    StreamRecorder rec(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    QCOMPARE(rec.errors()[0], message);
    QVERIFY(server.waitForClientDisconnects(1)); // ended at once, not when the server closes
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

// Events that cannot be read do not end the reply, unlike the failures the service itself reports.
// From the 20th on, each one gives an error event and reading continues.
void TestOpenAIProvider::parseFailuresCountAsInChatCompletions()
{
    QByteArray body = textDelta(QStringLiteral("a"));
    // Even rounds send a delta of the wrong type and odd rounds send broken JSON, and both add to
    // one count. Of the 21 failures the 20th and the 21st report, hence two errors between "a" and
    // "b".
    for (int i = 0; i < 21; ++i)
        body += i % 2 ? QByteArray("data: {broken\n\n")
                      : QByteArray("data: {\"type\":\"response.output_text.delta\",\"delta\":7}\n\n");
    body += textDelta(QStringLiteral("b")) + completed(std::pair{1, 2});
    const QString tooMany = QStringLiteral("error:SSE 解析失败次数过多，请稍后重试");
    QCOMPARE(readEvents(OpenAIProvider::makeReplyReader(), {body}),
             QStringList({"text:a", tooMany, tooMany, "text:b", "done:1/2"}));
}

void TestOpenAIProvider::httpErrorStatus()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = readFixture(QStringLiteral("streams/openai-error-401.json"));
    server.enqueue(ScriptedReply::json(401, body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // The body is appended as it came, without picking the message out of its JSON.
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("HTTP 401: ") + QString::fromUtf8(body)});
}

void TestOpenAIProvider::toolLoopTwoCyclesEndToEnd()
{
    // Both calls are finished with empty arguments in output_item.done, so the cities must come
    // from the deltas. The reply carries text and two calls, which the loop has to run before it
    // sends the second request.
    const QByteArray cycle1 = textDelta(QStringLiteral("Let me check.")) + callAdded("fc_1", "call_1", "get_weather") +
                              argsDelta("fc_1", "{\"city\":") + argsDelta("fc_1", "\"Paris\"}") +
                              callDone("fc_1", "call_1", "get_weather", "") + callAdded("fc_2", "call_2", "get_weather") +
                              argsDelta("fc_2", "{\"city\":\"Oslo\"}") + callDone("fc_2", "call_2", "get_weather", "") +
                              completed(std::pair{5, 6});
    const QByteArray cycle2 = textDelta(QStringLiteral("Sunny.")) + completed(std::pair{7, 8});
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(cycle1).cutEvery(33));
    server.enqueue(ScriptedReply::sse(cycle2));

    auto p = provider(server, 500);
    // Records the calls it is given and answers each one; its answers come back as the "output"
    // texts in the second request body.
    RecordingHandler handler;
    auto earlier = makeMessage(MessageRole::assistant, QStringLiteral("Earlier answer"));
    const ChatMessageList messages{makeMessage(MessageRole::user, QStringLiteral("Hello")), earlier,
                                   makeMessage(MessageRole::system, QStringLiteral("not sent")),
                                   makeMessage(MessageRole::user, QStringLiteral("Weather?"))};
    StreamRecorder rec(p->chatWithTools(messages, {weatherTool()}, handler.handler(), QStringLiteral("SYS"),
                                        std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // Raw function calls are not passed on here either, although chat() reports them. The loop
    // keeps them for itself and sends them back as input items.
    QCOMPARE(rec.kinds(), QStringList({"text", "toolCall", "toolCall", "text"})); // no done with tools
    QCOMPARE(rec.text(), QStringLiteral("Let me check.Sunny."));
    QCOMPARE(handler.calls.size(), 2);
    // Pointer equality: the handler works on the object that the event announced, so whoever holds
    // the event sees what changes on the call.
    QVERIFY(handler.calls[0] == rec.events[1].toolCall);
    QCOMPARE(json::toCompact(handler.calls[1]->arguments), QStringLiteral("{\"city\":\"Oslo\"}"));

    QCOMPARE(server.requestCount(), 2);
    // The part both requests share. In the loop "input" comes last, while chat() puts it right
    // after the model. The instructions, the token limit and the tools are repeated with every
    // request.
    const QByteArray head = "{\"model\":\"gpt-test\",\"stream\":true,\"instructions\":\"SYS\",\"max_output_tokens\":500,"
                            "\"tools\":[{\"type\":\"function\",\"name\":\"get_weather\",\"description\":\"Weather\","
                            "\"parameters\":{\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\"}}}}],";
    const QByteArray items = "{\"role\":\"user\",\"content\":\"Hello\"},{\"role\":\"assistant\",\"content\":\"Earlier "
                             "answer\"},{\"role\":\"user\",\"content\":\"Weather?\"}";
    QCOMPARE(server.requests()[0].body, head + "\"input\":[" + items + "]}");
    // The second request repeats the whole history, then adds both calls, then both outputs, each
    // output tied to its call by "call_id". The text streamed in the first cycle is not among the
    // added items.
    const QByteArray second =
        head + "\"input\":[" + items +
        ",{\"type\":\"function_call\",\"id\":\"fc_1\",\"call_id\":\"call_1\",\"name\":\"get_weather\",\"arguments\":"
        "\"{\\\"city\\\":\\\"Paris\\\"}\"},"
        "{\"type\":\"function_call\",\"id\":\"fc_2\",\"call_id\":\"call_2\",\"name\":\"get_weather\",\"arguments\":"
        "\"{\\\"city\\\":\\\"Oslo\\\"}\"},"
        "{\"type\":\"function_call_output\",\"call_id\":\"call_1\",\"output\":\"{\\\"success\\\":true,\\\"for\\\":"
        "\\\"get_weather\\\"}\"},"
        "{\"type\":\"function_call_output\",\"call_id\":\"call_2\",\"output\":\"{\\\"success\\\":true,\\\"for\\\":"
        "\\\"get_weather\\\"}\"}]}";
    QCOMPARE(server.requests()[1].body, second);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

// A failure in a later cycle must end the whole loop. The first reply leads to one tool call, the
// second breaks off after "half", and the error becomes the last event, with no third request.
void TestOpenAIProvider::toolLoopErrorEndsTheLoop()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(callAdded("fc_1", "call_1", "get_weather") + argsDelta("fc_1", "{}") +
                                      callDone("fc_1", "call_1", "get_weather", "{}") + completed(std::pair{1, 1})));
    server.enqueue(ScriptedReply::sse(textDelta(QStringLiteral("half")) +
                                      "data: {\"type\":\"response.failed\",\"response\":{\"error\":{\"message\":"
                                      "\"quota exceeded\"}}}\n\n"));
    RecordingHandler handler;
    // A single user message still goes out as a list of items in the loop.
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {}, handler.handler(), std::nullopt,
                                                       std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "text", "error"}));
    QCOMPARE(rec.errors()[0], QStringLiteral("quota exceeded"));
    QCOMPARE(server.requestCount(), 2);
    // An empty tool list is sent as "[]" and not left out. Without a system prompt there is no
    // "instructions" key at all.
    QCOMPARE(server.requests()[0].body,
             QByteArray("{\"model\":\"gpt-test\",\"stream\":true,\"tools\":[],\"input\":[{\"role\":\"user\","
                        "\"content\":\"Hi\"}]}"));
}

// Arguments nested 100000 levels reach the tool service as arguments it cannot read, and it says
// so to the model instead of walking them.
void TestOpenAIProvider::deepToolArgumentsAreAFailedCall()
{
    // The nesting sits inside the argument string, where it is plain text to the parser of the
    // event. The event itself stays shallow and passes; only decoding the arguments meets the
    // 100000 levels.
    const QByteArray deep = "{\"path\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(callAdded("fc_1", "call_1", "read_file") + argsDelta("fc_1", deep.constData()) +
                                      callDone("fc_1", "call_1", "read_file", "") + completed(std::pair{1, 1})));
    server.enqueue(ScriptedReply::sse(textDelta(QStringLiteral("ok")) + completed(std::pair{1, 1})));
    // The folder, the service and the result list are declared before the recorder, so they are
    // destroyed after it. The handler holds references to them and may be called as long as the
    // stream lives.
    QTemporaryDir workspace;
    ToolService tools(workspace.path());
    QStringList results;
    const ToolCallHandler handler = [&](const ToolCallPtr &call) {
        // The tool's text is stored for the checks below and also returned under the id of the
        // call, which is how the loop can tie the result to the call in its next request.
        return tools.executeTool(call->name, call->arguments).map<ToolResult>([&results, call](const QString &text) {
            results << text;
            return ToolResult{call->id, text};
        });
    };
    StreamRecorder rec(
        provider(server)->chatWithTools(oneUserMessage(), {}, handler, std::nullopt, std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    // The loop goes on to its second reply: to the stream, arguments that cannot be read are a
    // tool result like any other, not an error event.
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "text"}));
    QCOMPARE(results.size(), 1);
    const Json result = json::parse(results.first());
    QCOMPARE(result["error"].get<std::string>(),
             std::string("Failed to parse tool arguments: FormatException: JSON nested deeper than 507 levels"));
    // The model gets its argument text back whole, all 200000 brackets and the object around them.
    QCOMPARE(result["raw_arguments"].get<std::string>(), deep.toStdString());
}

// Q_OBJECT stands in a .cpp file, so the code moc generates for the class has to be included here,
// below the class definition.
SOLVANE_TEST_MAIN(TestOpenAIProvider)
#include "tst_openai_provider.moc"
