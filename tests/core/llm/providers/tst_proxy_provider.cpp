/*
 * Runs ProxyProvider, which speaks the Chat Completions protocol, against a scripted loopback
 * server and checks requests, events, limits, failures, stopping and the tool loop. A test queues
 * its replies, starts chat() or chatWithTools() and lets a StreamRecorder collect events until the
 * stream ends. Trouble with a reply shows up as an error event, while a request that cannot be
 * built is raised instead. Tests about stopping also check the connection on the server's side,
 * and those that look at the provider's current client keep the provider in a variable.
 */
#include "test_main.h"

#include "llm/providers/provider_errors.h"
#include "llm/providers/http_stream_provider_p.h"
#include "llm/providers/proxy_provider.h"
#include "utils/input_limits.h"
#include "llm/providers/tool_arguments.h"
#include "loopback_http_server.h"
#include "provider_test_support.h"
#include "wire_streams.h"
#include "stream_recorder.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

using namespace testsupport;
using namespace testsupport::chatwire;

// Makes the type known to Qt's meta-type system, so that floodsEndTheRequest_data() can put whole
// replies in a table column. It has to stand outside the anonymous namespace, because it
// specializes a Qt template.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

const QString kKey = QStringLiteral("sk-test-key-123456");

// Builds a new P-256 key and a certificate signed with that same key, valid for one hour from now.
// Being made on the spot, it is in no trust store, which is what untrustedCertificateFails()
// needs. Both objects go to Qt as PEM text.
std::pair<QSslCertificate, QSslKey> selfSignedCertificate()
{
    EVP_PKEY *pkey = EVP_EC_gen("prime256v1");
    X509 *x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, pkey);
    // This points into the certificate and is not freed separately. Setting the same name as
    // issuer below is what makes the certificate self-signed.
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    // Signing comes last, because the signature covers the fields as they are at this moment. A
    // field set afterwards would not match it.
    X509_sign(x, pkey, EVP_sha256());
    // Runs one OpenSSL write function into a memory buffer and returns the bytes. The buffer
    // belongs to the BIO, so it is copied into the QByteArray before the BIO is freed.
    auto pem = [](auto write) {
        BIO *bio = BIO_new(BIO_s_mem());
        write(bio);
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QByteArray out(data, n);
        BIO_free(bio);
        return out;
    };
    const QByteArray certPem = pem([&](BIO *b) { PEM_write_bio_X509(b, x); });
    const QByteArray keyPem =
        pem([&](BIO *b) { PEM_write_bio_PrivateKey(b, pkey, nullptr, nullptr, 0, nullptr, nullptr); });
    // Qt has its own copies in PEM form by now, so both OpenSSL objects can go. The certificate
    // holds its own reference to the public key, so the order of these two calls does not matter.
    X509_free(x);
    EVP_PKEY_free(pkey);
    return {QSslCertificate(certPem), QSslKey(keyPem, QSsl::Ec)};
}

} // namespace

class TestProxyProvider : public QObject {
    Q_OBJECT
private slots:
    void chatRequestBodyAndHeaders();
    void chatSendsMaxTokensOnlyWhenSet();
    void replaysRecordedTextStream_data();
    void replaysRecordedTextStream();
    void recordedToolCallStream();
    void parallelToolCallsByIndex();
    void nullFieldsMeanAbsent();
    void flushRules_data();
    void flushRules();
    void parseFailureLimit_data();
    void parseFailureLimit();
    void argumentDecoding_data();
    void argumentDecoding();
    void multiByteCharacterSplitAcrossWrites();
    void httpErrorStatuses_data();
    void httpErrorStatuses();
    void keysStayOutOfErrorTexts_data();
    void keysStayOutOfErrorTexts();
    void redirectIsNotFollowed();
    void floodsEndTheRequest_data();
    void floodsEndTheRequest();
    void malformedUtf8FailsTheRequest();
    void stalledHeadTimesOut();
    void stallAfterHeadWaitsUntilStopped_data();
    void stallAfterHeadWaitsUntilStopped();
    void stopFlagSeenOnNextChunk();
    void cancellingClosesTheConnectionSilently();
    void connectionRefused();
    void invalidUrlIsRaised();
    void keyThatWouldSplitTheRequestIsNotSent_data();
    void keyThatWouldSplitTheRequestIsNotSent();
    void untrustedCertificateFails();

    void toolLoopTwoCyclesEndToEnd();
    void toolLoopStopDuringHandler();
    void toolLoopStopAnnouncesNextCallThenStops();
    void toolLoopErrorEndsTheLoop();
    void toolLoopAssistantTurnWithoutText();

private:
    // The default time limit of two minutes is far beyond what a loopback reply takes, so only
    // tests that pass a short one can run into it. Tests that need another key or address build
    // their LLMConfig themselves.
    std::shared_ptr<ProxyProvider> provider(const LoopbackHttpServer &server, int timeoutMs = 120000,
                                            std::optional<qint64> maxTokens = std::nullopt)
    {
        LLMConfig c = loopbackConfig(server, ApiProvider::proxy, kKey, QStringLiteral("/v1"), QStringLiteral("gpt-test"),
                                     maxTokens);
        c.timeout = std::chrono::milliseconds(timeoutMs);
        return std::make_shared<ProxyProvider>(c);
    }
};

void TestProxyProvider::chatRequestBodyAndHeaders()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(sseDone()));

    auto user = userWithPicture(QStringLiteral("image/jpeg"));
    auto assistant = makeMessage(MessageRole::assistant, QStringLiteral("Hello"));
    ToolCall earlier;
    earlier.id = QStringLiteral("old");
    earlier.name = QStringLiteral("read_file");
    // chat() leaves out the tool calls of earlier assistant turns; only the text "Hello" may
    // appear for this message in the body. The tool loop does send calls, but those of its own
    // cycles.
    assistant->toolCalls.append(earlier); // never sent
    auto tool = makeMessage(MessageRole::tool, QStringLiteral("result"));
    tool->toolCallId = QStringLiteral("call_1");
    // The list mixes the roles on purpose. A system message inside the conversation is sent in its
    // place here, after the system prompt that opens the list, whereas the Responses provider
    // drops it.
    const ChatMessageList messages{user, assistant, makeMessage(MessageRole::system, QStringLiteral("extra")), tool,
                                   makeMessage(MessageRole::tool, QStringLiteral("r2"))};

    auto p = provider(server);
    StreamRecorder rec(p->chat(messages, QStringLiteral("SYS"), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());

    QCOMPARE(server.requestCount(), 1);
    const RecordedRequest req = server.requests()[0];
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.target, QByteArray("/v1/chat/completions"));
    // Compared as bytes, so the order of the keys counts. The user turn with a picture has a list
    // as its content, the other turns have plain strings, and a tool message without an id gets an
    // empty "tool_call_id".
    const QByteArray expected = "{\"model\":\"gpt-test\",\"messages\":["
                                "{\"role\":\"system\",\"content\":\"SYS\"},"
                                "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"Hi 你好\"},"
                                "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/jpeg;base64,UE5H\"}}]},"
                                "{\"role\":\"assistant\",\"content\":\"Hello\"},"
                                "{\"role\":\"system\",\"content\":\"extra\"},"
                                "{\"role\":\"tool\",\"tool_call_id\":\"call_1\",\"content\":\"result\"},"
                                "{\"role\":\"tool\",\"tool_call_id\":\"\",\"content\":\"r2\"}],"
                                "\"stream\":true}";
    QCOMPARE(req.body, expected);

    QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(req.header("User-Agent"), QByteArray("RE-Rezar/1.0.0"));
    QCOMPARE(req.header("Authorization"), QByteArray("Bearer ") + kKey.toUtf8());
    QCOMPARE(
        headerLines(req, {"Content-Type", "User-Agent", "Authorization"}),
        QStringList({"Content-Type: application/json", "User-Agent: RE-Rezar/1.0.0", "Authorization: Bearer " + kKey}));
    // "[DONE]" alone: a done event with zero usage.
    QCOMPARE(rec.kinds(), QStringList({"done"}));
    QCOMPARE(*rec.events[0].usage, (Usage{0, 0}));
    // Once the stream has ended, the provider must have let go of its HTTP client.
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

void TestProxyProvider::chatSendsMaxTokensOnlyWhenSet()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(sseDone()));
    // The time limit is passed only to reach the third parameter. The limit of 77 tokens has to
    // appear as "max_tokens" at the end of the body; the test above shows the body without it.
    StreamRecorder rec(provider(server, 120000, 77)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    const QByteArray expected = "{\"model\":\"gpt-test\",\"messages\":[{\"role\":\"system\",\"content\":\"S\"},"
                                "{\"role\":\"user\",\"content\":\"Hi\"}],\"stream\":true,\"max_tokens\":77}";
    QCOMPARE(server.requests()[0].body, expected);
}

void TestProxyProvider::replaysRecordedTextStream_data() { addReplyVariants(); }

void TestProxyProvider::replaysRecordedTextStream()
{
    QFETCH(QString, variant);
    const ScriptedReply reply =
        replyVariant(ScriptedReply::sse(readFixture(QStringLiteral("streams/openai-chat-text.sse"))), variant);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    QCOMPARE(rec.errors(), QStringList());
    QCOMPARE(rec.text(), QStringLiteral("I'm unable to provide real-time weather updates. To get the current weather in "
                                        "San Francisco, I recommend checking a reliable weather website or a weather "
                                        "app."));
    // The first delta's "content": "" gives no event; no chunk is empty.
    for (const StreamEvent &e : rec.ofType(StreamEventType::text))
        QVERIFY(!e.text.isEmpty());
    QCOMPARE(rec.kinds().last(), QStringLiteral("done"));
    // There is exactly one done although the finish reason and the "[DONE]" line arrive
    // separately. It has to wait for the latter, or the usage that comes in between would be lost.
    QCOMPARE(rec.ofType(StreamEventType::done).size(), 1);
    QCOMPARE(*rec.events.last().usage, (Usage{14, 30})); // from the usage-only chunk after the finish
}

void TestProxyProvider::recordedToolCallStream()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(readFixture(QStringLiteral("streams/openai-chat-tool-call.sse")), 200, 2));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"rawFunctionCall", "toolCall", "done"}));
    // The raw call is put together from many deltas but has the shape the service expects back in
    // an assistant turn, with the arguments still a string.
    QCOMPARE(json::toCompact(rec.events[0].rawFunctionCall),
             QStringLiteral("{\"type\":\"function\",\"id\":\"call_4XzlGBLtUe9dy3GVNV4jhq7h\",\"function\":{\"name\":"
                            "\"get_weather\",\"arguments\":\"{\\\"city\\\":\\\"New York City\\\"}\"}}"));
    const ToolCallPtr call = rec.events[1].toolCall;
    QCOMPARE(call->id, QStringLiteral("call_4XzlGBLtUe9dy3GVNV4jhq7h"));
    QCOMPARE(call->name, QStringLiteral("get_weather"));
    QCOMPARE(json::toCompact(call->arguments), QStringLiteral("{\"city\":\"New York City\"}"));
    QVERIFY(!call->isRunning);
    QVERIFY(call->isSuccess);
    // The event announces a call that nobody has run yet, so the result and both times are unset.
    QVERIFY(!call->result && !call->startedAt && !call->finishedAt);
    QCOMPARE(*rec.events[2].usage, (Usage{44, 16}));
}

// Deltas of two calls arrive interleaved and are told apart by their index alone; the id and the
// name come only with the first chunk of each.
void TestProxyProvider::parallelToolCallsByIndex()
{
    // Index 0 collects an empty text, {"city": and "Paris"}, and index 1 collects {"tz" and
    // :"UTC"}. Joined in order of arrival without regard to the index, these pieces would not be
    // valid JSON.
    const QByteArray body = toolChunk(0, "call_a", "get_weather", "") + toolChunk(1, "call_b", "get_time", "{\"tz\"") +
                            toolChunk(0, nullptr, nullptr, "{\"city\":") + toolChunk(1, nullptr, nullptr, ":\"UTC\"}") +
                            toolChunk(0, nullptr, nullptr, "\"Paris\"}") + finishChunk("tool_calls") +
                            usageChunk(10, 20) + sseDone();
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // Each raw call is followed at once by its decoded call, so the pairs stay together and index
    // 0 comes first.
    QCOMPARE(rec.kinds(), QStringList({"rawFunctionCall", "toolCall", "rawFunctionCall", "toolCall", "done"}));
    QCOMPARE(rec.events[1].toolCall->name, QStringLiteral("get_weather"));
    QCOMPARE(json::toCompact(rec.events[1].toolCall->arguments), QStringLiteral("{\"city\":\"Paris\"}"));
    QCOMPARE(rec.events[3].toolCall->id, QStringLiteral("call_b"));
    QCOMPARE(json::toCompact(rec.events[3].toolCall->arguments), QStringLiteral("{\"tz\":\"UTC\"}"));
    QCOMPARE(*rec.events[4].usage, (Usage{10, 20}));
}

void TestProxyProvider::nullFieldsMeanAbsent()
{
    // What real services send: nulls for every field they have nothing for.
    QByteArray body;
    // 25 rounds are more than the 20 failures at which errors start to show, so counting these
    // chunks as unreadable would be seen below.
    for (int i = 0; i < 25; ++i) {
        body += "data: {\"id\":null,\"usage\":null,\"choices\":[{\"index\":0,\"delta\":{\"role\":null,\"content\":null,"
                "\"tool_calls\":null,\"refusal\":null},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    }
    // This chunk mixes real values with nulls: the call has a null index and null arguments, and
    // the usage has only its second number. It must still give the text, a call with an empty
    // argument object, and a usage of 0 and 3.
    body += "data: {\"choices\":[{\"delta\":{\"content\":\"ok\",\"tool_calls\":[{\"index\":null,\"id\":\"c\","
            "\"function\":{\"name\":\"f\",\"arguments\":null}}]},\"finish_reason\":null}],"
            "\"usage\":{\"prompt_tokens\":null,\"completion_tokens\":3}}\n\n";
    // A null delta and, in the next chunk, null choices are valid too. Neither may lose the call
    // or the usage collected before them.
    body += "data: {\"choices\":[{\"delta\":null,\"finish_reason\":\"tool_calls\"}]}\n\n";
    body += "data: {\"choices\":null}\n\n" + sseDone();
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.errors(), QStringList()); // 25 null-laden chunks are no parse failures
    QCOMPARE(rec.kinds(), QStringList({"text", "rawFunctionCall", "toolCall", "done"}));
    QCOMPARE(rec.events[2].toolCall->id, QStringLiteral("c"));
    QCOMPARE(json::toCompact(rec.events[2].toolCall->arguments), QStringLiteral("{}"));
    QCOMPARE(*rec.events[3].usage, (Usage{0, 3}));
}

// Each row shows when a collected call is reported and when the reply counts as complete. A finish
// reason of "stop" or "tool_calls" next to a delta reports the calls, and so does "[DONE]"; the
// done event comes with "[DONE]" only.
void TestProxyProvider::flushRules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("kinds");
    const QByteArray call = toolChunk(0, "c1", "f", "{}");
    QTest::newRow("stop flushes") << (call + finishChunk("stop")) << QStringList{"rawFunctionCall", "toolCall"};
    // "length" means the model ran out of tokens, so the call may be unfinished and is not
    // reported. The reply still had a finish reason, so there is no error either and the event
    // list stays empty.
    QTest::newRow("length does not") << (call + finishChunk("length")) << QStringList{};
    // Here the choice has no delta at all, and its finish reason does not report the call. The
    // next row adds "[DONE]", which does.
    QTest::newRow("finish without delta does not")
        << (call + "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n") << QStringList{};
    QTest::newRow("...then DONE does") << (call + "data: {\"choices\":[{\"finish_reason\":\"tool_calls\"}]}\n\n" +
                                           sseDone())
                                       << QStringList{"rawFunctionCall", "toolCall", "done"};
    // Without [DONE] or a finish reason the answer was cut: the request fails.
    QTest::newRow("no DONE, no done") << textChunk(QStringLiteral("a")) << QStringList{"text", "error"};
    // The finish reason has already reported the call, so "[DONE]" must add only the done event
    // and not the same call again.
    QTest::newRow("flushed once") << (call + finishChunk("tool_calls") + sseDone())
                                  << QStringList{"rawFunctionCall", "toolCall", "done"};
    // The last block ends with one newline and lacks the blank line that closes an event, so "b"
    // is never read. With neither a finish reason nor "[DONE]", the reply counts as cut off.
    QTest::newRow("unclosed last block dropped")
        << (textChunk(QStringLiteral("a")) + "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n")
        << QStringList{"text", "error"};
    // Two data lines of one event are joined into a single JSON text before parsing; neither line
    // is valid alone. The error comes from the missing end of the reply, not from the event.
    QTest::newRow("event and data lines")
        << QByteArray("event: delta\ndata: {\"choices\":[{\"delta\":\ndata: {\"content\":\"x\"}}]}\n\n")
        << QStringList{"text", "error"};
}

void TestProxyProvider::flushRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, kinds);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), kinds);
}

void TestProxyProvider::parseFailureLimit_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("errors");
    // Failures up to the 19th are passed over and each one from the 20th on reports. The expected
    // number is therefore failures minus 19: 20 gives 1, and 23 gives 4 for the 20th to the 23rd.
    QTest::newRow("19 pass silently") << 19 << 0;
    QTest::newRow("the 20th reports") << 20 << 1;
    QTest::newRow("and every later one") << 23 << 4;
}

void TestProxyProvider::parseFailureLimit()
{
    QFETCH(int, failures);
    QFETCH(int, errors);
    QByteArray body = textChunk(QStringLiteral("a"));
    // Besides broken JSON, these are well-formed texts of the wrong shape: a value that is not an
    // object, or a field of the wrong type. All of them add to the same count, and the loop goes
    // round the seven kinds until the number is reached.
    const QList<QByteArray> bad = {"data: {not json\n\n",
                                   "data: [1,2]\n\n",
                                   "data: \"text\"\n\n",
                                   "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n",
                                   "data: {\"choices\":{}}\n\n",
                                   "data: {\"choices\":[7]}\n\n",
                                   "data: {\"usage\":{\"prompt_tokens\":\"9\"}}\n\n"};
    for (int i = 0; i < failures; ++i)
        body += bad[i % bad.size()];
    body += textChunk(QStringLiteral("b")) + sseDone();
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // Builds a list of that many equal texts; with 0 it is empty, so the row with 19 failures
    // expects no error at all.
    QCOMPARE(rec.errors(), QStringList(errors, QStringLiteral("SSE 解析失败次数过多，请稍后重试")));
    QCOMPARE(rec.text(), QStringLiteral("ab")); // reading goes on after the error
    QCOMPARE(rec.kinds().last(), QStringLiteral("done"));
}

// Only a JSON object, or no text at all, counts as arguments. An array and null are valid JSON but
// still give the marker, as does text cut off in the middle.
void TestProxyProvider::argumentDecoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // compact JSON; "<marker>" for the parse-failure marker
    QTest::newRow("empty") << ""
                           << "{}";
    QTest::newRow("object") << "{\"a\":[1,2],\"b\":\"你\"}"
                            << "{\"a\":[1,2],\"b\":\"你\"}";
    QTest::newRow("array") << "[1]"
                           << "<marker>";
    QTest::newRow("cut off") << "{\"path\":\"/tm"
                             << "<marker>";
    QTest::newRow("null") << "null"
                          << "<marker>";
    QTest::newRow("not JSON") << "hello"
                              << "<marker>";
}

void TestProxyProvider::argumentDecoding()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Calls the decoder directly, without a server, as the result depends on the text alone.
    const Json got = decodeToolArguments(text);
    if (expected != QLatin1String("<marker>")) {
        QCOMPARE(json::toCompact(got), expected);
        return;
    }
    // The marker is an ordinary object with exactly two fields, the reason first and then the
    // untouched text. Being an object, it can travel through the code that handles normal
    // arguments.
    QCOMPARE(got.size(), size_t(2));
    QVERIFY(!json::requireString(got, "_parse_error").isEmpty());
    QCOMPARE(json::requireString(got, "_raw_arguments"), text);
    QCOMPARE(QString::fromStdString(got.begin().key()), QStringLiteral("_parse_error"));
}

void TestProxyProvider::multiByteCharacterSplitAcrossWrites()
{
    const QByteArray body = textChunk(QStringLiteral("你好")) + textChunk(QStringLiteral("🙂世界")) + sseDone();
    // Cut inside 你, inside the emoji, and between "\n" and "\n" of a separator.
    const qsizetype inHan = body.indexOf("你") + 1;
    // Offsets are in bytes. The first character takes three bytes, so one past its start is inside
    // it; the emoji takes four, so two past its start is its middle. The separator searched for is
    // the first one, between the two events, so the cuts rise in the order given to cutAt().
    const qsizetype inEmoji = body.indexOf("🙂") + 2;
    const qsizetype inSeparator = body.indexOf("\n\n") + 1;
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(body).cutAt({inHan, inSeparator, inEmoji}, 30));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // Still one text event for each chunk of the service: a cut in the transport neither splits an
    // event nor adds one.
    QCOMPARE(rec.kinds(), QStringList({"text", "text", "done"}));
    QCOMPARE(rec.events[0].text, QStringLiteral("你好"));
    QCOMPARE(rec.events[1].text, QStringLiteral("🙂世界"));
}

void TestProxyProvider::httpErrorStatuses_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QByteArray recorded = readFixture(QStringLiteral("streams/openai-error-401.json"));
    QTest::newRow("401 recorded") << 401 << recorded << QStringLiteral("HTTP 401: ") + QString::fromUtf8(recorded);
    QTest::newRow("429 Chinese body") << 429 << QByteArray("{\"error\":\"请求过多\"}")
                                      << "HTTP 429: {\"error\":\"请求过多\"}";
    // Even another success status is an error, because only 200 is read as a stream.
    QTest::newRow("201 is not 200") << 201 << QByteArray("x") << "HTTP 201: x";
    QTest::newRow("key in the body is hidden") << 403 << ("bad key " + kKey.toUtf8()) << "HTTP 403: bad key ***";
    // A body that cannot be decoded is not shown in part. The decoding error takes the place of
    // the status, so "HTTP 500" does not appear.
    QTest::newRow("body not UTF-8") << 500 << QByteArray("\xff")
                                    << "请求失败: FormatException: Invalid UTF-8 byte (at offset 0)";
}

void TestProxyProvider::httpErrorStatuses()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::json(status, body));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.errors(), QStringList{expected});
    // The error is the only event; no done follows it.
    QCOMPARE(rec.events.size(), 1);
}

// What servers echo of the key: a short one where it stands as a word (a message, a header or
// query echo, a JSON value) and nowhere else; a long one also when the kept body ends inside it.
void TestProxyProvider::keysStayOutOfErrorTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    // The key "k1" is replaced where it stands alone and left where it is part of a longer word.
    // In the query row "key=k1" is hidden while "k10" stays, and "ke" is not cut out of "keep" or
    // "key". Replacing it everywhere would spoil the message.
    QTest::newRow("short key in the message")
        << "k1" << 401 << QByteArray(R"({"error":{"message":"Incorrect API key provided: k1"}})")
        << R"(HTTP 401: {"error":{"message":"Incorrect API key provided: ***"}})";
    QTest::newRow("short key in a header echo") << "k1" << 401 << QByteArray("Authorization: Bearer k1 (rejected)")
                                                << "HTTP 401: Authorization: Bearer *** (rejected)";
    QTest::newRow("short key in a URL echo") << "k1" << 400 << QByteArray("no route /v1/chat/completions?key=k1&x=k10")
                                             << "HTTP 400: no route /v1/chat/completions?key=***&x=k10";
    QTest::newRow("short key inside words stays")
        << "ke" << 404 << QByteArray("keep the key") << "HTTP 404: keep the key";
    // The filler is six bytes shorter than the kept length, so just the first six characters of
    // the key fall inside it. A search for the whole key in the cut text would miss them; the
    // result must show "***" in their place, followed by the cut mark.
    const qsizetype kept = qsizetype(inputlimits::kErrorBodyBytes);
    QTest::newRow("long key across the cut")
        << kKey << 500 << QByteArray(kept - 6, 'x') + kKey.toUtf8() + QByteArray(100, 'y')
        << QStringLiteral("HTTP 500: ") + QString(kept - 6, QLatin1Char('x')) + QStringLiteral("***") +
               ProviderErrors::cutMark();
}

void TestProxyProvider::keysStayOutOfErrorTexts()
{
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(status, body));
    // Built here and not through provider(), since that one always uses the same key.
    const LLMConfig c =
        loopbackConfig(server, ApiProvider::proxy, key, QStringLiteral("/v1"), QStringLiteral("gpt-test"));
    StreamRecorder rec(std::make_shared<ProxyProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.errors(), QStringList{expected});
}

void TestProxyProvider::redirectIsNotFollowed()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::text(302, "moved").withHeader("Location", (server.baseUrl() + "/elsewhere").toUtf8()));
    // Waiting in case the redirect is followed: the second request would then succeed, and its
    // text would show among the events.
    server.enqueue(ScriptedReply::sse(textChunk(QStringLiteral("leaked")) + sseDone()));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("HTTP 302: moved")});
    // Leaves time for a late second request before the requests are counted.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(), 1); // the key went nowhere else
}

// A server that floods: the request ends at the limit with its own error, and the rest of the
// body is neither waited for nor held.
void TestProxyProvider::floodsEndTheRequest_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<int>("maxTextEvents"); // those that came whole before the limit
    QTest::addColumn<QString>("error");
    // The limit is taken from the production header, so the rows move with it when it changes.
    const qsizetype kept = qsizetype(inputlimits::kErrorBodyBytes);
    // 4 MiB of error text, of which only the first part up to the limit may be shown, followed by
    // the cut mark.
    const QByteArray ascii(4 << 20, 'e');
    QTest::newRow("error body cut") << ScriptedReply::text(500, ascii).cutEvery(256 << 10) << 0
                                    << QStringLiteral("HTTP 500: ") + QString(kept, QLatin1Char('e')) +
                                           ProviderErrors::cutMark();
    // 3-byte characters: the cut falls inside one, which is left out whole.
    const QByteArray han = QString(kept, QChar(0x4F60)).toUtf8();
    QTest::newRow("error body cut inside a character")
        << ScriptedReply::json(429, han) << 0
        << QStringLiteral("HTTP 429: ") + QString(kept / 3, QChar(0x4F60)) + ProviderErrors::cutMark();
    // Exactly as long as the limit allows, so nothing is cut and the cut mark must be missing.
    // This pins the limit as inclusive.
    const QByteArray atLimit(kept, 'k');
    QTest::newRow("error body at the limit is whole")
        << ScriptedReply::text(503, atLimit) << 0 << QStringLiteral("HTTP 503: ") + QString::fromLatin1(atLimit);
    // One event that never ends: a data line of 9 MB without its blank line.
    const QByteArray endless = "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(9 << 20, 'a');
    ScriptedReply oneEvent = ScriptedReply::sse(endless, 1 << 20);
    oneEvent.keepOpen = true;
    QTest::newRow("one event past its limit") << oneEvent << 0 << ProviderErrors::eventTooLarge();
    // A text event, then blocks of comments only (nothing to decode): the reply as a whole
    // passes its limit.
    const QByteArray comment = ": " + QByteArray(1 << 20, 'c') + "\n\n";
    QByteArray many = textChunk(QStringLiteral("first"));
    // Stops at the first size above the limit, so the reply exceeds it by at most one comment
    // block. Each block is complete, which keeps the limit for a single event out of play.
    while (many.size() <= inputlimits::kModelReplyBytes)
        many += comment;
    ScriptedReply flood = ScriptedReply::sse(many, comment.size());
    flood.keepOpen = true;
    QTest::newRow("reply past its limit") << flood << 1 << ProviderErrors::replyTooLarge();
    // More calls than a reply may hold: none of them is run.
    QByteArray calls;
    // Counting from 0 up to and including the limit gives one call too many. Each has its own
    // index, so they are separate calls and not pieces of one. No finish reason follows, so the
    // error must come from the count.
    for (int i = 0; i <= inputlimits::kReplyToolCalls; ++i)
        calls += toolChunk(i, "c", "read_file", "{}");
    ScriptedReply manyCalls = ScriptedReply::sse(calls);
    manyCalls.keepOpen = true;
    QTest::newRow("tool calls past their limit") << manyCalls << 0 << ProviderErrors::tooManyToolCalls();
}

void TestProxyProvider::floodsEndTheRequest()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(int, maxTextEvents);
    QFETCH(QString, error);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(reply);
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    // Far more than the default wait, as some rows send several megabytes.
    QVERIFY(rec.waitForEnd(60000));
    const QStringList kinds = rec.kinds();
    QCOMPARE(kinds.last(), QStringLiteral("error"));
    // An upper bound, not an exact number: the text before the flood may be reported, but the test
    // does not insist on it.
    QVERIFY(kinds.count(QStringLiteral("text")) <= maxTextEvents);
    // Apart from text, the error must be the only event. That rules out a done and, in the row
    // with too many calls, any tool call.
    QCOMPARE(kinds.size() - kinds.count(QStringLiteral("text")), 1);
    QCOMPARE(rec.errors(), QStringList{error});
    QVERIFY(server.waitForClientDisconnects(1)); // the rest was not waited for
}

void TestProxyProvider::malformedUtf8FailsTheRequest()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    const QByteArray good = textChunk(QStringLiteral("a"));
    // The three bytes are a surrogate written as UTF-8, which the encoding does not allow. The
    // JSON around them is well-formed, so only the decoding of the bytes can fail.
    const QByteArray bad = "data: {\"choices\":[{\"delta\":{\"content\":\"\xed\xa0\x80\"}}]}\n\n";
    // The cut lies between the two events, so the first is delivered before the malformed one
    // arrives. Unlike unreadable JSON, which is counted and skipped, malformed bytes end the
    // request at once, and "never" must not appear.
    server.enqueue(
        ScriptedReply::sse(good + bad + textChunk(QStringLiteral("never")) + sseDone()).cutAt({good.size()}, 50));
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    // The offset counts from the start of the whole reply, not of the event or the piece, so the
    // length of the good event is added. The byte after 0xED is the one that makes the sequence a
    // surrogate, so that is the one reported.
    const qsizetype at = good.size() + bad.indexOf('\xed') + 1; // the surrogate's second byte
    QCOMPARE(rec.errors()[0], QStringLiteral("请求失败: FormatException: Encoded surrogate (at offset %1)").arg(at));
}

void TestProxyProvider::stalledHeadTimesOut()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply stall;
    // The server takes the request and sends nothing, not even a status line, so only the
    // provider's own time limit can end the wait.
    stall.stallBeforeHead = true;
    server.enqueue(stall);
    QElapsedTimer t;
    t.start();
    StreamRecorder rec(provider(server, 300)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    // The lower bound sits a little under the 300 ms limit to allow for timer inaccuracy. The
    // upper one shows that the configured limit was used and not the default of two minutes.
    QVERIFY(t.elapsed() >= 280);
    QVERIFY(t.elapsed() < 3000);
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("请求超时")});
    QVERIFY(server.waitForClientDisconnects(1)); // the connection was dropped
}

// The stop flag decides only the wording. With the flag set, the end is reported as a stop by the
// user; without it, the same cancelled request is reported as a failed one.
void TestProxyProvider::stallAfterHeadWaitsUntilStopped_data()
{
    QTest::addColumn<bool>("setFlag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("stop flag and client stop") << true << QStringLiteral("已停止");
    QTest::newRow("client stop alone") << false << QStringLiteral("请求失败: Operation canceled");
}

void TestProxyProvider::stallAfterHeadWaitsUntilStopped()
{
    QFETCH(bool, setFlag);
    QFETCH(QString, expected);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    ScriptedReply reply = ScriptedReply::sse(textChunk(QStringLiteral("first")));
    reply.keepOpen = true;
    server.enqueue(reply);
    // The time limit of 300 ms covers the wait for the head of the reply. The server sends that at
    // once and then falls silent, and the wait of 700 ms below must not end the stream.
    auto p = provider(server, 300);
    auto stop = std::make_shared<StopController>();
    StreamRecorder rec(p->chat(oneUserMessage(), QStringLiteral("S"), stop));
    QVERIFY(rec.waitForEvents(1));
    QTest::qWait(700); // well past the head's time limit: no limit while the body streams
    QVERIFY(!rec.ended);
    QVERIFY(HttpStreamProviderTestSeam::hasCurrentClient(*p));
    // The flag has to be set before the provider is stopped, because stopping ends the stream
    // within the call and the text of the error is chosen then.
    if (setFlag)
        stop->stop();
    p->stop();
    // No event loop runs between the stop and this check, so the error was delivered inside stop()
    // itself.
    QVERIFY(rec.ended); // at once, not at the next chunk
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    QCOMPARE(rec.errors()[0], expected);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
    QVERIFY(server.waitForClientDisconnects(1));
    p->stop(); // nothing running: nothing happens
}

// Only the flag is set and the provider is not told. The flag is looked at when more data arrives,
// so the stream ends with the next chunk, and the text in that chunk is no longer reported.
void TestProxyProvider::stopFlagSeenOnNextChunk()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The cut falls exactly between the two events. Had both come in one piece, the second might
    // have been read before the flag was looked at.
    ScriptedReply reply = ScriptedReply::sse(textChunk(QStringLiteral("a")) + textChunk(QStringLiteral("b")))
                              .cutAt({textChunk(QStringLiteral("a")).size()}, 150);
    reply.keepOpen = true;
    server.enqueue(reply);
    auto stop = std::make_shared<StopController>();
    StreamRecorder rec(provider(server)->chat(oneUserMessage(), QStringLiteral("S"), stop),
                       [&](StreamRecorder &, const StreamEvent &e) {
                           // Runs while the first text event is being delivered, so the flag is
                           // certain to be set before the second chunk is read.
                           if (e.type == StreamEventType::text)
                               stop->stop();
                       });
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    QCOMPARE(rec.errors()[0], QStringLiteral("已停止"));
    QVERIFY(server.waitForClientDisconnects(1));
    QVERIFY(server.requests()[0].clientLeftEarly);
}

// Cancelling means that the receiver has lost interest, so it gets neither an error nor an end.
// That differs from stopping, which is reported. The connection must still be closed at once.
void TestProxyProvider::cancellingClosesTheConnectionSilently()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(textChunk(QStringLiteral("a")) + textChunk(QStringLiteral("b")) + sseDone())
                       .cutAt({textChunk(QStringLiteral("a")).size()}, 1500));
    auto p = provider(server);
    // The recorder arrives as an argument, since the callback cannot count on the variable being
    // ready while it is still being constructed.
    StreamRecorder rec(p->chat(oneUserMessage(), QStringLiteral("S"), nullptr),
                       [](StreamRecorder &r, const StreamEvent &) { r.cancel(); });
    QVERIFY(rec.waitForEvents(1));
    QElapsedTimer t;
    t.start();
    QVERIFY(server.waitForClientDisconnects(1, 1000));
    QVERIFY(t.elapsed() < 1000);
    QVERIFY(server.requests()[0].clientLeftEarly);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
    QTest::qWait(100);
    // The one event is the text that led to the cancelling. The pause before this check gives a
    // late event time to show up.
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(!rec.ended);
}

void TestProxyProvider::connectionRefused()
{
    // The port is borrowed from a server that is destroyed at the end of the block. Nothing
    // listens on it afterwards, so the system refuses the connection.
    quint16 port = 0;
    {
        LoopbackHttpServer gone;
        QVERIFY(gone.listen());
        port = gone.port();
    }
    LLMConfig c;
    c.apiKey = kKey;
    c.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    c.model = QStringLiteral("m");
    StreamRecorder rec(std::make_shared<ProxyProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("请求失败: Connection refused")});
}

void TestProxyProvider::invalidUrlIsRaised()
{
    LLMConfig c;
    c.apiKey = kKey;
    // The space in the host name makes the address invalid, so no request can be built from it.
    c.baseUrl = QStringLiteral("http://exa mple.com/v1");
    c.model = QStringLiteral("m");
    StreamRecorder rec(std::make_shared<ProxyProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    // The stream has ended without any waiting: the address is checked before anything goes out.
    // The failure is raised and not sent as an error event, which is why the event list is empty.
    QVERIFY(rec.ended);
    QVERIFY(rec.raised);
    QVERIFY(rec.events.isEmpty());
    QCOMPARE(errorText(rec.raised), QStringLiteral("FormatException: Invalid URL: http://exa mple.com/v1"));
}

// Control characters in a key would end the header line early and let the rest be read as another
// header or another request. Each such row must lead to no request at all, while the plain key
// shows that the check lets ordinary keys through.
void TestProxyProvider::keyThatWouldSplitTheRequestIsNotSent_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("sent");
    QTest::newRow("CR LF adds a header") << kKey + "\r\nX-Injected: 1" << false;
    QTest::newRow("LF alone") << kKey + "\nX-Injected: 1" << false;
    QTest::newRow("a second request") << kKey + "\r\n\r\nGET /admin HTTP/1.1" << false;
    QTest::newRow("NUL") << kKey + QChar(0) + "x" << false;
    QTest::newRow("plain key") << kKey << true;
}

// A key pasted or imported with a line break goes out as one header or not at all, and the
// refusal never shows the key.
void TestProxyProvider::keyThatWouldSplitTheRequestIsNotSent()
{
    QFETCH(QString, key);
    QFETCH(bool, sent);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Queued for the refused rows too, so a request that got through would be answered like any
    // other and counted.
    server.enqueue(ScriptedReply::sse(sseDone()));
    LLMConfig c = loopbackConfig(server, ApiProvider::proxy, key, QStringLiteral("/v1"), QStringLiteral("gpt-test"));
    StreamRecorder rec(std::make_shared<ProxyProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd());
    if (sent) {
        QVERIFY(!rec.raised);
        QCOMPARE(server.requestCount(), 1);
        return;
    }
    QVERIFY(rec.raised);
    // The text names the header and nothing else. As the whole message is compared, no part of the
    // key can be in it.
    QCOMPARE(errorText(rec.raised), QStringLiteral("FormatException: 请求头 Authorization 含有换行或控制字符，未发送"));
    QTest::qWait(50);
    // Checked on the server's side and after a short pause, since the raised error alone does not
    // prove that nothing was sent.
    QCOMPARE(server.requestCount(), 0);
}

void TestProxyProvider::untrustedCertificateFails()
{
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    const auto [cert, key] = selfSignedCertificate();
    QVERIFY(!cert.isNull() && !key.isNull());
    QSslServer tls;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(cert);
    conf.setPrivateKey(key);
    tls.setSslConfiguration(conf);
    QByteArray received;
    // Collects whatever the client sends once a connection is up. These sockets give decrypted
    // data, so the handshake does not count; any byte here would be part of an HTTP request.
    connect(&tls, &QSslServer::pendingConnectionAvailable, &tls, [&] {
        while (QTcpSocket *s = tls.nextPendingConnection())
            connect(s, &QTcpSocket::readyRead, s, [s, &received] { received += s->readAll(); });
    });
    QVERIFY(tls.listen(QHostAddress::LocalHost));

    LLMConfig c;
    c.apiKey = kKey;
    c.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(tls.serverPort());
    c.model = QStringLiteral("m");
    StreamRecorder rec(std::make_shared<ProxyProvider>(c)->chat(oneUserMessage(), QStringLiteral("S"), nullptr));
    QVERIFY(rec.waitForEnd(10000));
    QCOMPARE(rec.errors().size(), 1);
    // Only the start of the message is compared, because the details after it come from the TLS
    // library. On a mismatch the full text is printed.
    QVERIFY2(rec.errors()[0].startsWith(QStringLiteral("请求失败: SSL handshake failed")), qPrintable(rec.errors()[0]));
    QVERIFY(!rec.errors()[0].contains(kKey));
    QVERIFY(received.isEmpty()); // no request, so no key, went over the wire
}

void TestProxyProvider::toolLoopTwoCyclesEndToEnd()
{
    // The text comes in two pieces and the arguments in three, so the second request shows whether
    // the loop joined both before sending them back. The finish reason and "[DONE]" both follow,
    // but the call may run only once.
    const QByteArray cycle1 = textChunk(QStringLiteral("Let me ")) + textChunk(QStringLiteral("check.")) +
                              toolChunk(0, "call_1", "get_weather", "") + toolChunk(0, nullptr, nullptr, "{\"city\":") +
                              toolChunk(0, nullptr, nullptr, "\"Paris\"}") + finishChunk("tool_calls") +
                              usageChunk(5, 6) + sseDone();
    const QByteArray cycle2 = textChunk(QStringLiteral("Sunny.")) + finishChunk("stop") + sseDone();
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(cycle1, 40, 2));
    server.enqueue(ScriptedReply::sse(cycle2));

    auto p = provider(server);
    RecordingHandler handler;
    StreamRecorder rec(p->chatWithTools(oneUserMessage(QStringLiteral("Weather?")), {weatherTool()}, handler.handler(),
                                        QStringLiteral("SYS"), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QVERIFY(!rec.raised);
    // The raw call is held back as well, although chat() reports it; here it goes into the next
    // request instead.
    QCOMPARE(rec.kinds(), QStringList({"text", "text", "toolCall", "text"})); // no done with tools
    QCOMPARE(rec.text(), QStringLiteral("Let me check.Sunny."));
    QCOMPARE(handler.calls.size(), 1);
    QVERIFY(handler.calls[0] == rec.events[2].toolCall); // the very object that was announced
    QCOMPARE(json::toCompact(handler.calls[0]->arguments), QStringLiteral("{\"city\":\"Paris\"}"));

    QCOMPARE(server.requestCount(), 2);
    // Both requests carry the same tool list. In this protocol the description is wrapped in a
    // "function" object, unlike in the Responses format, where its fields stand directly in the
    // tool.
    const QByteArray tools = "\"tools\":[{\"type\":\"function\",\"function\":{\"name\":\"get_weather\",\"description\":"
                             "\"Weather\",\"parameters\":{\"type\":\"object\",\"properties\":{\"city\":{\"type\":"
                             "\"string\"}}}}}]";
    const QByteArray first = "{\"model\":\"gpt-test\",\"stream\":true," + tools +
                             ",\"messages\":[{\"role\":\"system\",\"content\":\"SYS\"},{\"role\":\"user\",\"content\":"
                             "\"Weather?\"}]}";
    QCOMPARE(server.requests()[0].body, first);
    // The second request repeats the first conversation and adds two messages: the assistant turn
    // with its joined text and the call, then the tool's answer under the same id. The service
    // rejects a tool message that does not follow such a turn, so their order matters.
    const QByteArray second =
        "{\"model\":\"gpt-test\",\"stream\":true," + tools +
        ",\"messages\":[{\"role\":\"system\",\"content\":\"SYS\"},{\"role\":\"user\",\"content\":\"Weather?\"},"
        "{\"role\":\"assistant\",\"content\":\"Let me check.\",\"tool_calls\":[{\"type\":\"function\",\"id\":\"call_1\","
        "\"function\":{\"name\":\"get_weather\",\"arguments\":\"{\\\"city\\\":\\\"Paris\\\"}\"}}]},"
        "{\"role\":\"tool\",\"tool_call_id\":\"call_1\",\"content\":\"{\\\"success\\\":true,\\\"for\\\":\\\"get_weather\\\"}\"}]}";
    QCOMPARE(server.requests()[1].body, second);
    QVERIFY(!HttpStreamProviderTestSeam::hasCurrentClient(*p));
}

void TestProxyProvider::toolLoopStopDuringHandler()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.enqueue(ScriptedReply::sse(toolChunk(0, "c1", "get_weather", "{}") + finishChunk("tool_calls") + sseDone()));
    // Must stay unused. It is queued so that a second request would get an answer and its text
    // would show among the events.
    server.enqueue(ScriptedReply::sse(textChunk(QStringLiteral("must not be asked")) + sseDone()));
    auto p = provider(server);
    auto stop = std::make_shared<StopController>();
    RecordingHandler handler;
    // The stop comes from inside the handler, when the first reply has been read and the tool is
    // at work. The loop must let the handler finish, report the stop and send no further request.
    handler.onCall = [&](const ToolCallPtr &) {
        // What the chat engine's stop does while a tool runs.
        stop->stop();
        p->stop();
    };
    StreamRecorder rec(p->chatWithTools(oneUserMessage(), {weatherTool()}, handler.handler(), QStringLiteral("S"), stop));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "error"}));
    QCOMPARE(rec.errors()[0], QStringLiteral("已停止"));
    QCOMPARE(handler.calls.size(), 1); // the running tool finished first
    // Gives the loop time to send a second request, if it were going to, before the requests are
    // counted.
    QTest::qWait(200);
    QCOMPARE(server.requestCount(), 1);
}

void TestProxyProvider::toolLoopStopAnnouncesNextCallThenStops()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // One reply with two calls, so that a stop during the first leaves one still to run.
    server.enqueue(ScriptedReply::sse(toolChunk(0, "c1", "a", "{}") + toolChunk(1, "c2", "b", "{}") +
                                      finishChunk("tool_calls") + sseDone()));
    auto stop = std::make_shared<StopController>();
    RecordingHandler handler;
    handler.onCall = [&](const ToolCallPtr &) { stop->stop(); };
    StreamRecorder rec(
        provider(server)->chatWithTools(oneUserMessage(), {weatherTool()}, handler.handler(), QStringLiteral("S"), stop));
    QVERIFY(rec.waitForEnd());
    // The second call is announced and then not run: the loop looks at the flag between the event
    // and the handler. A receiver must therefore expect a tool call event that never gets a
    // result.
    QCOMPARE(rec.kinds(), QStringList({"toolCall", "toolCall", "error"}));
    QCOMPARE(rec.events[1].toolCall->id, QStringLiteral("c2"));
    QCOMPARE(handler.calls.size(), 1);
    QCOMPARE(server.requestCount(), 1);
}

void TestProxyProvider::toolLoopErrorEndsTheLoop()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    QByteArray bad;
    // Twenty is the smallest number of failures that reports an error. Outside the loop, chat()
    // would go on reading after it, as parseFailureLimit() shows.
    for (int i = 0; i < 20; ++i)
        bad += "data: {oops\n\n";
    // The parse-failure error ends the loop although the reply goes on.
    server.enqueue(ScriptedReply::sse(textChunk(QStringLiteral("a")) + bad + toolChunk(0, "c1", "f", "{}") +
                                      finishChunk("tool_calls") + sseDone()));
    RecordingHandler handler;
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {}, handler.handler(), QStringLiteral("S"),
                                                       std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
    QCOMPARE(rec.errors()[0], QStringLiteral("SSE 解析失败次数过多，请稍后重试"));
    // The call came after the error in the same reply, so it must not run.
    QVERIFY(handler.calls.isEmpty());
    // An empty tool list is still sent.
    QVERIFY(server.requests()[0].body.contains("\"tools\":[]"));
}

void TestProxyProvider::toolLoopAssistantTurnWithoutText()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The arguments are valid JSON but not an object, and there is no text before the call. The
    // second reply is nothing but "[DONE]", which ends the loop without any event.
    server.enqueue(ScriptedReply::sse(toolChunk(0, "c1", "get_weather", "[1]") + finishChunk("tool_calls") + sseDone()));
    server.enqueue(ScriptedReply::sse(sseDone()));
    RecordingHandler handler;
    StreamRecorder rec(provider(server)->chatWithTools(oneUserMessage(), {weatherTool()}, handler.handler(),
                                                       QStringLiteral("S"), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"toolCall"}));
    // Undecodable arguments reach the handler as the marker, not as a failure of the stream.
    QCOMPARE(json::requireString(handler.calls[0]->arguments, "_raw_arguments"), QStringLiteral("[1]"));
    const Json messages = server.requests()[1].json()["messages"];
    // The system prompt is at index 0 and the user's message at 1, so the turn the loop added is
    // at 2.
    const Json turn = messages[2];
    // Without text the turn has no "content" key at all. The arguments go back as the model wrote
    // them, "[1]", and not as the marker the handler was given.
    QCOMPARE(json::toCompact(turn), QStringLiteral("{\"role\":\"assistant\",\"tool_calls\":[{\"type\":\"function\","
                                                   "\"id\":\"c1\",\"function\":{\"name\":\"get_weather\",\"arguments\":"
                                                   "\"[1]\"}}]}"));
}

SOLVANE_TEST_MAIN(TestProxyProvider)
#include "tst_proxy_provider.moc"
