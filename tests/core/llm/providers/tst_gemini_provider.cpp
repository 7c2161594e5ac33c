/*
 * Checks how GeminiProvider writes its requests and how it turns replies into text, toolCall, done
 * and error events. The end-to-end cases script a loopback HTTP server, start a chat and collect
 * its events in a StreamRecorder; others feed bytes straight to the reader from makeReplyReader(),
 * with no network. In the server cases one reply is queued for each expected request before the
 * chat starts, and waitForEnd() must return before events or recorded requests are compared. No
 * state passes from one test to the next: servers, providers and readers are made inside the test
 * that uses them.
 */
#include "test_main.h"

#include "llm/providers/provider_errors.h"
#include "llm/providers/http_stream_provider_p.h"
#include "llm/providers/gemini_provider.h"
#include "loopback_http_server.h"
#include "provider_test_support.h"
#include "wire_streams.h"
#include "stream_recorder.h"
#include "utils/input_limits.h"

#include <QRegularExpression>
#include <QSet>

using namespace testsupport;
using namespace testsupport::geminiwire;

namespace {

// Characters that would change the query if the key went out unescaped.
const QString kKey = QStringLiteral("AIza+test/key=&x 1%");
// Written out by hand rather than computed, so a wrong escape in the provider cannot cancel out in
// the comparison. Plus becomes %2B, slash %2F, equals %3D, ampersand %26, space %20 and percent
// %25.
const QByteArray kEncodedKey = "AIza%2Btest%2Fkey%3D%26x%201%25";

// The objects of a recording made with alt=sse, one "data: " line each.
QList<QByteArray> recordedObjects(const QString &fixture)
{
    QList<QByteArray> objects;
    // Splitting at LF and then trimming copes with recordings that have CRLF line ends. Blank
    // lines and other SSE fields fail the prefix test and drop out; mid(6) removes the six bytes
    // of "data: ".
    for (QByteArray line : readFixture(QStringLiteral("streams/") + fixture).split('\n')) {
        line = line.trimmed();
        if (line.startsWith("data: "))
            objects << line.mid(6);
    }
    return objects;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the
// table for the slot of the same name without the suffix, which then runs once for each row, so
// the two names must stay in step.
class TestGeminiProvider : public QObject {
    Q_OBJECT
private slots:
    void requestUrlHeadersAndBody();
    void recordedTextStream_data();
    void recordedTextStream();
    void recordedFunctionCall();
    void recordedThoughtSummariesAreNoAnswer();
    void readerAtEveryByte();
    void objectRules_data();
    void objectRules();
    void callsOfOneReplyGetTheirOwnIds();
    void errorObjectEndsTheStream_data();
    void errorObjectEndsTheStream();
    void replyWithoutObjectsIsAnError_data();
    void replyWithoutObjectsIsAnError();
    void keyNeverShown();
    void oversizedRepliesAreCut_data();
    void oversizedRepliesAreCut();
    void callsPastTheirLimitEndTheReply();

    void toolLoopTwoCyclesEndToEnd();
    void toolLoopWithoutUsage();

private:
    // Many tests call chat() on the temporary pointer returned here, which dies at the end of that
    // statement. The stream must therefore keep alive whatever it still needs from the provider.
    // Tests that look at the provider afterwards hold the pointer in a variable.
    std::shared_ptr<GeminiProvider> provider(const LoopbackHttpServer &server,
                                             std::optional<qint64> maxTokens = std::nullopt)
    {
        return std::make_shared<GeminiProvider>(loopbackConfig(
            server, ApiProvider::gemini, kKey, QStringLiteral("/v1beta"), QStringLiteral("gemini-test"), maxTokens));
    }
};

void TestGeminiProvider::requestUrlHeadersAndBody()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // One reply for each of the two chats below. The objects carry no usage, which is why the
    // first chat yields a "text" event and no "done".
    server.enqueue(ScriptedReply::json(200, "[" + textObject(QStringLiteral("ok")) + "]"));
    server.enqueue(ScriptedReply::json(200, "[" + textObject(QStringLiteral("ok")) + "]"));

    auto user = userWithPicture();
    // One message of each role, to show the mapping: the system text joins the prompt in
    // systemInstruction, assistant becomes "model", and tool becomes "user". The assistant message
    // is empty on purpose; it still gets its place in contents, with an empty text part.
    const ChatMessageList messages{makeMessage(MessageRole::system, QStringLiteral("rule")), user,
                                   makeMessage(MessageRole::assistant, QString()),
                                   makeMessage(MessageRole::tool, QStringLiteral("{\"success\":true}"))};
    StreamRecorder rec(provider(server)->chat(messages, QStringLiteral("SYS"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text"}));

    const RecordedRequest req = server.requests()[0];
    QCOMPARE(req.method, QByteArray("POST"));
    // The query holds the key and nothing else. Without alt=sse the service streams one JSON array
    // instead of SSE events, which is why the scripted replies are arrays.
    QCOMPARE(req.target, "/v1beta/models/gemini-test:streamGenerateContent?key=" + kEncodedKey);
    // Compared byte for byte, so the order of the keys counts as well. The prompt "SYS" and the
    // system message "rule" are joined by a newline, and no generationConfig appears because no
    // token limit was set.
    const QByteArray expected =
        "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Hi 你好\"},{\"inline_data\":{\"mime_type\":"
        "\"image/png\",\"data\":\"UE5H\"}}]},{\"role\":\"model\",\"parts\":[{\"text\":\"\"}]},{\"role\":\"user\","
        "\"parts\":[{\"text\":\"{\\\"success\\\":true}\"}]}],"
        "\"systemInstruction\":{\"parts\":[{\"text\":\"SYS\\nrule\"}]}}";
    QCOMPARE(req.body, expected);
    QCOMPARE(headerLines(req, {"Content-Type", "User-Agent"}),
             QStringList({"Content-Type: application/json", "User-Agent: RE-Rezar/1.0.0"}));
    // The key travels in the URL, so it must not be sent a second time in a header.
    QVERIFY(!req.hasHeader("Authorization") && !req.hasHeader("x-api-key"));

    // The same request with a limit: the 50 shows up as maxOutputTokens in a generationConfig that
    // the first body did not have.
    StreamRecorder limited(provider(server, 50)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(limited.waitForEnd());
    QCOMPARE(server.requests()[1].body,
             QByteArray("{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Hi\"}]}],\"systemInstruction\":"
                        "{\"parts\":[{\"text\":\"S\"}]},\"generationConfig\":{\"maxOutputTokens\":50}}"));
}

void TestGeminiProvider::recordedTextStream_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("variant");
    // Two layouts times six ways of delivery give 12 rows. The test expects identical events from
    // all of them, so neither whitespace between objects nor the transport may influence the
    // result.
    for (const char *layout : {"pretty", "lines"}) {
        for (const char *variant : {"plain", "cut7", "crlf97", "gzip", "close", "length"})
            QTest::addRow("%s, %s", layout, variant) << layout << variant;
    }
}

void TestGeminiProvider::recordedTextStream()
{
    QFETCH(QString, layout);
    QFETCH(QString, variant);
    // The recording was made as SSE, so its objects are taken out and wrapped again as a JSON
    // array, the form the provider asks for. The size check guards against a fixture that was
    // changed or read wrongly.
    const QList<QByteArray> objects = recordedObjects(QStringLiteral("gemini-text-3events.sse"));
    QCOMPARE(objects.size(), 3);
    const QByteArray body = layout == QLatin1String("lines") ? lineArray(objects) : prettyArray(objects);
    const ScriptedReply reply = replyVariant(ScriptedReply::json(200, body).withFraming(BodyFraming::chunked), variant);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // In a plain chat "done" does not mean the end of the stream: it follows each object that
    // reports usage, so three objects give three of them. Events 1 and 5 are the first and the
    // last; their output count goes from 0 to 10, which shows that the numbers are passed on as
    // they arrive.
    QCOMPARE(rec.kinds(), QStringList({"text", "done", "text", "done", "text", "done"}));
    QCOMPARE(rec.text(), QStringLiteral("The capital of Wyoming is **Cheyenne**.\n"));
    QCOMPARE(*rec.events[1].usage, (Usage{7, 0}));
    QCOMPARE(*rec.events[5].usage, (Usage{7, 10}));
}

void TestGeminiProvider::recordedFunctionCall()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Pieces of 40 bytes are smaller than the object, so the reader has to put the call together
    // from several chunks.
    server.enqueue(ScriptedReply::json(200, prettyArray(recordedObjects(QStringLiteral("gemini-function-call.sse"))))
                       .withFraming(BodyFraming::chunked)
                       .cutEvery(40));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "done"}));
    const ToolCallPtr call = rec.events[0].toolCall;
    // The provider makes the id itself: the prefix "gemini_" and at least 13 digits. A change of
    // this form has to be made here and in callsOfOneReplyGetTheirOwnIds().
    QVERIFY2(QRegularExpression(QStringLiteral("^gemini_\\d{13,}$")).match(call->id).hasMatch(), qPrintable(call->id));
    QCOMPARE(call->name, QStringLiteral("get_capital"));
    QCOMPARE(json::toCompact(call->arguments), QStringLiteral("{\"country\":\"France\"}"));
    QVERIFY(!call->isRunning && call->isSuccess);
    QCOMPARE(*rec.events[1].usage, (Usage{36, 5}));
}

void TestGeminiProvider::recordedThoughtSummariesAreNoAnswer()
{
    // Two objects of thought summaries, then the call: the summaries never reach the answer.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(
        ScriptedReply::json(200, prettyArray(recordedObjects(QStringLiteral("gemini-thinking-function-call.sse"))))
            .withFraming(BodyFraming::chunked)
            .cutEvery(64));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // The two summary objects still report usage, so each leaves a "done" without any text before
    // it. The call is therefore event 2 and the final usage event 3.
    QCOMPARE(rec.kinds(), QStringList({"done", "done", "toolCall", "done"}));
    QCOMPARE(rec.text(), QString());
    QCOMPARE(rec.events[2].toolCall->name, QStringLiteral("now"));
    QCOMPARE(json::toCompact(rec.events[2].toolCall->arguments), QStringLiteral("{}"));
    QCOMPARE(*rec.events[3].usage, (Usage{38, 6}));
}

void TestGeminiProvider::readerAtEveryByte()
{
    // Thought signatures ride along on the parts; braces and quotes inside strings are no boundaries.
    const QByteArray thought = "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a } ] { \\\" [ , \\\\\","
                               "\"thoughtSignature\":\"CiQB0e2Kb+x/sig==\"},{\"functionCall\":{\"name\":\"f\",\"args\":"
                               "{\"q\":\"}{\"}},\"thoughtSignature\":\"Cj0=\"}],\"role\":\"model\"}}],"
                               "\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":4,"
                               "\"thoughtsTokenCount\":9}}";
    // The order of the objects fixes the order of the expected events. Multi-byte text comes last,
    // so that the cuts below also fall inside UTF-8 sequences.
    const QList<QByteArray> objects = recordedObjects(QStringLiteral("gemini-text-3events.sse")) +
                                      recordedObjects(QStringLiteral("gemini-function-call.sse")) +
                                      QList<QByteArray>{thought, textObject(QStringLiteral("多字节 🙂"))};
    const QByteArray body = prettyArray(objects);
    // The body in one piece sets the reference, which is first checked against literal events; the
    // later runs need only equal it. "done:3/4" shows that the 9 thought tokens are not added to
    // the output count. A reader carries unfinished objects from one read to the next, so each run
    // gets a new one.
    const QStringList whole = readEvents(GeminiProvider::makeReplyReader(), {body}, {}, false);
    QCOMPARE(whole,
             QStringList({"text:The", "done:7/0", "text: capital of Wyoming", "done:7/0", "text: is **Cheyenne**.\n",
                          "done:7/10", "toolCall:get_capital {\"country\":\"France\"}", "done:36/5",
                          "text:a } ] { \" [ , \\", "toolCall:f {\"q\":\"}{\"}", "done:3/4", "text:多字节 🙂"}));
    // The hardest split: every escape, every string and every multi-byte character is cut apart.
    QCOMPARE(readEvents(GeminiProvider::makeReplyReader(), bytewise(body), {}, false), whole);
    // Two pieces, cut at 1, 24, 47 and so on. Here the reader meets the end of one object and the
    // start of others within a single read, which the run with single bytes cannot show.
    for (qsizetype at = 1; at < body.size(); at += 23)
        QCOMPARE(readEvents(GeminiProvider::makeReplyReader(), {body.first(at), body.sliced(at)}, {}, false), whole);
    QCOMPARE(readEvents(GeminiProvider::makeReplyReader(), {lineArray(objects, "\r\n")}, {}, false), whole);
}

void TestGeminiProvider::objectRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("text and functionCall in one part: text first")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"t\",\"functionCall\":{\"name\":\"f\","
                      "\"args\":{\"a\":1}}}]}}]}]")
        << QStringList{"text:t", "toolCall:f {\"a\":1}"};
    QTest::newRow("thought parts are skipped, answer parts kept")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"**Planning**\",\"thought\":true},"
                      "{\"text\":\"Answer\"},{\"text\":\" too\",\"thought\":false}]}}]}]")
        << QStringList{"text:Answer", "text: too"};
    // The string "true" and the number 1 are not JSON booleans, so both parts count as answer
    // text. Treating them as true would swallow parts of the answer.
    QTest::newRow("only a boolean marks a thought")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\",\"thought\":\"true\"},"
                      "{\"text\":\"b\",\"thought\":1}]}}]}]")
        << QStringList{"text:a", "text:b"};
    // The thought flag silences the text of its part and nothing more. Skipping the whole part
    // would lose the call.
    QTest::newRow("a call in a thought part is still a call")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"t\",\"thought\":true,"
                      "\"functionCall\":{\"name\":\"f\"}}]}}]}]")
        << QStringList{"toolCall:f {}"};
    QTest::newRow("function call without args: empty map")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\"}}]}}]}]")
        << QStringList{"toolCall:f {}"};
    // A "done" needs a candidate as well as usageMetadata. This row has an empty candidates list
    // and the next has none at all; neither gives an event.
    QTest::newRow("usage with empty candidates: no done")
        << QByteArray("[{\"candidates\":[],\"usageMetadata\":{\"promptTokenCount\":5}}]") << QStringList{};
    QTest::newRow("usage without candidates: no done")
        << QByteArray("[{\"usageMetadata\":{\"promptTokenCount\":5}}]") << QStringList{};
    // The counterpart: a candidate is there, so even an empty usageMetadata gives "done", with 0
    // for both missing counts.
    QTest::newRow("null and empty text give nothing; counts default to 0")
        << QByteArray("[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":null},{\"text\":\"\"}]}}],"
                      "\"usageMetadata\":{}}]")
        << QStringList{"done:0/0"};
    // Three faults ahead of a good object: candidates of the wrong type, text that is a number,
    // and invalid JSON. The braces of the broken object still balance, so the reader finds its end
    // and goes on with the next one.
    QTest::newRow("ill-typed and undecodable objects are skipped silently")
        << ("[{\"candidates\":{}},{\"candidates\":[{\"content\":{\"parts\":[{\"text\":5}]}}]},{broken: 1},\n" +
            textObject(QStringLiteral("ok")) + "]")
        << QStringList{"text:ok"};
    // The closing brace never comes, so the second object is not handed on. The text that arrived
    // before it stays valid, and no error event is made here.
    QTest::newRow("an unfinished last object is dropped")
        << ("[" + textObject(QStringLiteral("a")) + ",\n{\"candidates\":[{\"content\"") << QStringList{"text:a"};
}

void TestGeminiProvider::objectRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, events);
    QCOMPARE(readEvents(GeminiProvider::makeReplyReader(), {body}, {}, false), events);
}

void TestGeminiProvider::callsOfOneReplyGetTheirOwnIds()
{
    QStringList ids;
    auto reader = GeminiProvider::makeReplyReader();
    // The callback reads toolCall without a check, so the body may hold nothing but calls; a text
    // or usage object would bring an event without one. The ids list is declared before the reader
    // and so outlives the callback that refers to it.
    reader->setOutput([&](StreamEvent e) {
        ids << e.toolCall->id;
        return true;
    });
    // All three calls arrive in one read and are built back to back, so an id taken from the clock
    // alone could repeat.
    reader->read("[" + callObject("a", "{}") + "," + callObject("b", "{}") + "," + callObject("c", "{}") + "]");
    QCOMPARE(ids.size(), 3);
    // A set drops duplicates, so size 3 means that all three ids differ.
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    for (const QString &id : ids)
        QVERIFY(id.startsWith(QStringLiteral("gemini_")));
}

void TestGeminiProvider::errorObjectEndsTheStream_data()
{
    QTest::addColumn<QByteArray>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("with a message")
        << QByteArray("{\n  \"error\": {\n    \"code\": 503,\n    \"message\": \"The model is overloaded. Please try "
                      "again later.\",\n    \"status\": \"UNAVAILABLE\"\n  }\n}")
        << "The model is overloaded. Please try again later.";
    // Without a message in the error object, a fixed text takes its place, so the user never gets
    // an empty error.
    QTest::newRow("without one") << QByteArray("{\"error\":{\"code\":500}}") << "未知错误";
    // There is no "error" key in this one. The depth alone, far past the 512 levels named in the
    // message, ends the stream, whereas an object with broken syntax would be skipped.
    QTest::newRow("an object nested 100000 levels")
        << QByteArray("{\"candidates\":" + QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}') + "}")
        << "响应的 JSON 嵌套超过 512 层，已拒绝";
}

void TestGeminiProvider::errorObjectEndsTheStream()
{
    QFETCH(QByteArray, error);
    QFETCH(QString, message);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The error object sits between two good ones. What came before it must still be delivered,
    // while the text "never" after it must not show up.
    ScriptedReply reply =
        ScriptedReply::json(200, "[" + textObject(QStringLiteral("partial"), std::pair{1, 1}) + ",\n" + error + ",\n" +
                                     textObject(QStringLiteral("never"), std::pair{2, 2}) + "]")
            .withFraming(BodyFraming::chunked);
    // The server does not close the connection, so the stream can end only because the provider
    // stops reading. The wait for the disconnect below proves that it hangs up itself.
    reply.keepOpen = true;
    server.enqueue(reply);
    auto p = provider(server);
    StreamRecorder rec(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "done", "error"}));
    QCOMPARE(rec.errors()[0], message);
    QVERIFY(server.waitForClientDisconnects(1));
    // Asked after the disconnect: the provider must have let go of its HTTP client, or a finished
    // request would still look like the running one.
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

void TestGeminiProvider::replyWithoutObjectsIsAnError_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    // Valid JSON, but still an error: with no object in it the user would otherwise see an empty
    // answer and no reason for it.
    QTest::newRow("an empty array") << QByteArray("[\n]");
    // The braces of the style rule look like an object to the reader but cannot be decoded, so
    // they do not count as a readable one.
    QTest::newRow("HTML with braces") << QByteArray("<html><style>p{color:red}</style>登录</html>");
    // In objectRules() broken objects are skipped silently because a good one follows. Here none
    // does, so the reply as a whole is reported as an error.
    QTest::newRow("undecodable objects only") << QByteArray("[{\"candidates\": [}\n,{oops}]");
}

void TestGeminiProvider::replyWithoutObjectsIsAnError()
{
    QFETCH(QByteArray, body);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(200, body, "text/html").cutEvery(5, 1));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"error"}));
    // The body follows the message unchanged, although it arrived in small pieces and some of its
    // braces were taken for objects. For the empty row the message simply ends after "body: ".
    QCOMPARE(rec.errors()[0], QStringLiteral("响应中没有可读的 JSON 对象, body: ") + QString::fromUtf8(body));
}

// An object that never closes ends at the event limit; a body without objects shows its first
// 64 KB in the error.
void TestGeminiProvider::oversizedRepliesAreCut_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    // 9 << 20 is 9437184 bytes inside a string that never closes, one megabyte past the limit.
    // Without the limit the reader would go on buffering until the server stopped sending.
    QTest::newRow("an object past 8 MB") << "[{\"candidates\":\"" + QByteArray(9 << 20, 'c')
                                         << ProviderErrors::eventTooLarge();
    // 100 << 10 is 102400 bytes, so with 65536 shown the last 36864 give way to the cut mark. The
    // page is plain ASCII, so the cut cannot split a character and fromLatin1() gives the same
    // text as UTF-8 would.
    const QByteArray page(100 << 10, 'h');
    QTest::newRow("a large body without objects")
        << page
        << QStringLiteral("响应中没有可读的 JSON 对象, body: ") +
               QString::fromLatin1(page.first(inputlimits::kErrorBodyBytes)) + ProviderErrors::cutMark();
}

void TestGeminiProvider::oversizedRepliesAreCut()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(200, body, "application/json").cutEvery(1 << 20));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd(30000));
    QCOMPARE(rec.kinds(), QStringList({"error"}));
    QCOMPARE(rec.errors()[0], error);
}

void TestGeminiProvider::callsPastTheirLimitEndTheReply()
{
    QByteArray body = "[";
    // The loop includes its upper bound, so it writes six calls more than the limit. Each adds a
    // trailing comma, which the text object after the loop needs in front of it.
    for (int i = 0; i <= inputlimits::kReplyToolCalls + 5; ++i)
        body += callObject("read_file", "{}") + ",";
    body += textObject(QStringLiteral("never")) + "]";
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(200, body, "application/json"));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd(30000));
    // Calls up to the limit are delivered, and the next one ends the reply with a single error.
    // The surplus calls give no further errors, and the text at the end is never reached.
    QCOMPARE(rec.kinds().count(QStringLiteral("toolCall")), inputlimits::kReplyToolCalls);
    QCOMPARE(rec.kinds().count(QStringLiteral("text")), 0);
    QCOMPARE(rec.kinds().last(), QStringLiteral("error"));
    QCOMPARE(rec.errors(), QStringList{ProviderErrors::tooManyToolCalls()});
}

void TestGeminiProvider::keyNeverShown()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Services echo the request URL in their error bodies.
    server.enqueue(ScriptedReply::json(400, "{\"error\":{\"message\":\"bad request for ?key=" + kEncodedKey + " (" +
                                                kKey.toUtf8() + ")\"}}"));
    // This time the status is 200 and the key stands in an error object within the stream. That
    // message takes another way to the user than the body of a failed request, so it is checked
    // separately.
    server.enqueue(ScriptedReply::json(200, "[{\"error\":{\"message\":\"API key " + kKey.toUtf8() + " expired\"}}]"));
    auto p = provider(server);
    StreamRecorder status(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(status.waitForEnd());
    QCOMPARE(status.errors(),
             QStringList{QStringLiteral("HTTP 400: {\"error\":{\"message\":\"bad request for ?key=*** (***)\"}}")});
    StreamRecorder inStream(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(inStream.waitForEnd());
    QCOMPARE(inStream.errors(), QStringList{QStringLiteral("API key *** expired")});

    LLMConfig c = p->config();
    // The space in the host name makes the URL invalid, so the chat fails before any request is
    // sent.
    c.baseUrl = QStringLiteral("http://exa mple.com/v1beta");
    StreamRecorder invalid(std::make_shared<GeminiProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    // There is no waitForEnd() here: the stream must already have ended when the recorder is
    // built. The failure is raised as an exception instead of an "error" event, and its text shows
    // the base URL without the key query.
    QVERIFY(invalid.ended && invalid.raised);
    QCOMPARE(errorText(invalid.raised), QStringLiteral("FormatException: Invalid URL: http://exa mple.com/v1beta"));
}

void TestGeminiProvider::toolLoopTwoCyclesEndToEnd()
{
    // The usage of this cycle comes on an object with empty text, after both calls, so it adds no
    // text event of its own.
    const QByteArray cycle1 =
        "[" + textObject(QStringLiteral("Checking.")) + ",\n" + callObject("get_weather", "{\"city\":\"Paris\"}") +
        ",\n" + callObject("get_weather", "{\"city\":\"Oslo\"}") + ",\n" + textObject(QString(), std::pair{10, 2}) + "]";
    const QByteArray cycle2 = prettyArray(
        {textObject(QStringLiteral("Sunny."), std::pair{15, 1}), textObject(QStringLiteral(" Cold."), std::pair{20, 3})});
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::json(200, cycle1).withFraming(BodyFraming::chunked).cutEvery(19));
    // The tool results go out in a second request, and this is its reply. It holds no calls, which
    // ends the loop.
    server.enqueue(ScriptedReply::json(200, cycle2));

    auto p = provider(server);
    RecordingHandler handler;
    const ChatMessageList messages{makeMessage(MessageRole::user, QStringLiteral("Weather?"))};
    StreamRecorder rec(p->chatWithTools(messages, {weatherTool()}, handler.handler(), QStringLiteral("SYS"),
                                        std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // Unlike a plain chat, the tool loop holds back the usage of the single objects and gives one
    // "done" at the very end. Three objects report usage here, yet one event follows.
    QCOMPARE(rec.kinds(), QStringList({"text", "toolCall", "toolCall", "text", "text", "done"}));
    QCOMPARE(rec.text(), QStringLiteral("Checking.Sunny. Cold."));
    QCOMPARE(*rec.events.last().usage, (Usage{20, 3})); // the last usage of the last cycle, not a sum
    QCOMPARE(handler.calls.size(), 2);
    // The handler gets the calls that the stream has shown, in the same order. Both have the same
    // name, so only the ids tell them apart.
    QVERIFY(handler.calls[0] == rec.events[1].toolCall);
    QVERIFY(handler.calls[0]->id != handler.calls[1]->id);
    QCOMPARE(messages.size(), 1); // the caller's list is not changed

    QCOMPARE(server.requestCount(), 2);
    // Both requests must end in the same bytes: the prompt and the tools are sent again in the
    // second cycle, or the model could not ask for another call.
    const QByteArray tail = "\"systemInstruction\":{\"parts\":[{\"text\":\"SYS\"}]},\"tools\":[{\"functionDeclarations\":"
                            "[{\"name\":\"get_weather\",\"description\":\"Weather\",\"parameters\":{\"type\":\"object\","
                            "\"properties\":{\"city\":{\"type\":\"string\"}}}}]}]}";
    QCOMPARE(server.requests()[0].body,
             "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Weather?\"}]}]," + tail);
    // Each result is a user message of its own; the model's turn is not sent back.
    const QByteArray result = "{\"role\":\"user\",\"parts\":[{\"text\":\"{\\\"success\\\":true,\\\"for\\\":"
                              "\\\"get_weather\\\"}\"}]}";
    // The two results are identical because the handler's answer names the tool and not the city.
    // The text "Checking." does not appear anywhere in this body.
    QCOMPARE(server.requests()[1].body, "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"Weather?\"}]}," +
                                            result + "," + result + "]," + tail);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

void TestGeminiProvider::toolLoopWithoutUsage()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Neither reply reports usage, and the word "done" in the next one is answer text, not the
    // event.
    server.enqueue(ScriptedReply::json(200, "[" + callObject("f", "{}") + "]"));
    server.enqueue(ScriptedReply::json(200, "[" + textObject(QStringLiteral("done")) + "]"));
    RecordingHandler handler;
    // No tools offered: no "tools" key at all.
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {}, handler.handler(), QStringLiteral("S"),
                                                       std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    // The loop closes with "done" even without any usage, and the event then carries none instead
    // of zeros. A plain chat gives no "done" at all in that case.
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "text", "done"}));
    QVERIFY(!rec.events.last().usage);
    QVERIFY(!server.requests()[0].json().contains("tools"));
}

// The Q_OBJECT class is defined in a .cpp file, so the moc output has to be included below it;
// without that include its meta-object code would be missing at link time.
SOLVANE_TEST_MAIN(TestGeminiProvider)
#include "tst_gemini_provider.moc"
