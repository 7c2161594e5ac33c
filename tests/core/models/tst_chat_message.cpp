/*
 * Pins down the stored JSON of chat messages, tool calls and conversations, along with what their
 * readers accept, default or reject. Writer tests compare whole strings, so a change in key order,
 * null handling or number format fails them. Reader tests feed in hand-written JSON and check
 * either the resulting fields or a JsonReadError. Round-trip tests join the two by writing,
 * reading and writing again, then comparing the texts.
 */
#include "test_main.h"

#include "models/conversation.h"
#include "utils/time_text.h"
#include "utils/unique_id.h"

#include <QRegularExpression>

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for its namesake, which then runs once per row.
class TestChatMessage : public QObject {
    Q_OBJECT
private slots:
    void uniqueIdsDifferAndHaveTheirParts();
    void messageStorageFormIsExact();
    void toolCallTimesAreWrittenOnlyWhenSet();
    void messageRoundTrip();
    void legacyInlineImageIsDecoded();
    void unreadableMessages_data();
    void unreadableMessages();
    void toolCallStartTimeLenient();
    void conversationJsonIsExact();
    void conversationDefaults();
    void contextTokensAndCounts();
};

// moc misreads raw strings that hold backslashes, so this golden text is spelled out.
static const char kStoredMessage[] = "{\n"
                                     "  \"id\": \"m1\",\n"
                                     "  \"role\": \"assistant\",\n"
                                     "  \"content\": \"你好 \\\"x\\\"\",\n"
                                     "  \"status\": \"done\",\n"
                                     "  \"timestamp\": \"2025-03-01T09:05:07.123\",\n"
                                     "  \"tool_call_id\": null,\n"
                                     "  \"tool_calls\": [],\n"
                                     "  \"images\": [\n"
                                     "    {\n"
                                     "      \"file\": null,\n"
                                     "      \"mime_type\": \"image/png\"\n"
                                     "    }\n"
                                     "  ],\n"
                                     "  \"input_tokens\": null,\n"
                                     "  \"output_tokens\": null,\n"
                                     "  \"error_type\": null,\n"
                                     "  \"error_message\": null\n"
                                     "}";

// A local time with no zone, which is stored without an offset. The 123 milliseconds are there so
// that a writer dropping the fraction is caught.
static QDateTime fixedTime() { return QDateTime(QDate(2025, 3, 1), QTime(9, 5, 7, 123)); }

void TestChatMessage::uniqueIdsDifferAndHaveTheirParts()
{
    // The two ids must be taken back to back: the last check expects the counter to differ by
    // exactly one, so another id generated in between would break it.
    const QString a = generateUniqueId();
    const QString b = generateUniqueId();
    QVERIFY(a != b);
    // The counter is the four digits at offset 13, leaving 13 digits before it and 5 after: 13 + 4
    // + 5 = 22.
    QCOMPARE(a.size(), 22);
    static const QRegularExpression digits(QStringLiteral("^\\d{22}$"));
    QVERIFY(digits.match(b).hasMatch());
    // Same millisecond or not, the counter part goes up by one.
    QCOMPARE(b.mid(13, 4).toInt(), a.mid(13, 4).toInt() + 1);
}

void TestChatMessage::messageStorageFormIsExact()
{
    ChatMessage m(MessageRole::assistant, QStringLiteral("你好 \"x\""));
    // The id and timestamp are set by hand because the expected text contains both literally.
    m.id = QStringLiteral("m1");
    m.timestamp = fixedTime();
    ImageAttachment img;
    // The image has bytes but no file name. The stored form writes "file": null and leaves the
    // bytes out, so image data held only in memory does not reach the JSON. The mime type was not
    // set, so image/png is the default.
    img.bytes = QByteArray("abc");
    m.images.append(img);
    QCOMPARE(json::toPretty(m.toStorageJson()), QString::fromUtf8(kStoredMessage));
}

void TestChatMessage::toolCallTimesAreWrittenOnlyWhenSet()
{
    ToolCall c;
    c.id = QStringLiteral("call_1");
    c.name = QStringLiteral("read_file");
    // The keys are not in alphabetical order and 2.0 sits beside 2, so the comparison shows that
    // arguments keep their key order and that a float is not turned into an integer.
    c.arguments = Json::parse(R"({"path":"a.txt","limit":2.0,"n":2})");
    QCOMPARE(
        json::toCompact(c.toStorageJson()),
        QString::fromUtf8(
            R"({"id":"call_1","name":"read_file","arguments":{"path":"a.txt","limit":2.0,"n":2},"result":null,"is_success":true})"));
    // The result is text that happens to be JSON. It is stored as an escaped string, not as a
    // nested object.
    c.result = QStringLiteral("{\"success\":true}");
    c.isSuccess = false;
    c.startedAt = fixedTime();
    // One millisecond later, so .123 becomes .124 and the two times cannot be swapped unnoticed.
    c.finishedAt = fixedTime().addMSecs(1);
    const QString full = QString::fromUtf8(
        R"({"id":"call_1","name":"read_file","arguments":{"path":"a.txt","limit":2.0,"n":2},"result":"{\"success\":true}","is_success":false,"started_at":"2025-03-01T09:05:07.123","finished_at":"2025-03-01T09:05:07.124"})");
    QCOMPARE(json::toCompact(c.toStorageJson()), full);
}

void TestChatMessage::messageRoundTrip()
{
    ChatMessage m(MessageRole::assistant, QStringLiteral("answer"));
    m.timestamp = fixedTime();
    m.status = MessageStatus::error;
    m.errorType = ErrorType::serverError;
    m.errorMessage = QStringLiteral("HTTP 500: x");
    m.inputTokens = 1200;
    m.outputTokens = 30;
    m.toolCallId = QStringLiteral("t");
    ToolCall c;
    c.id = QStringLiteral("c");
    c.name = QStringLiteral("list_directory");
    c.arguments = Json::parse(R"({"path":"."})");
    c.startedAt = fixedTime();
    m.toolCalls.append(c);
    ImageAttachment img;
    img.file = QStringLiteral("x.png");
    img.mimeType = QStringLiteral("image/jpeg");
    m.images.append(img);
    const Json stored = m.toStorageJson();
    const ChatMessage back = ChatMessage::fromStorageJson(stored);
    // Comparing the rewritten JSON covers every stored field at once, but not fields that are
    // never written; the image bytes are checked separately below.
    QCOMPARE(json::toCompact(back.toStorageJson()), json::toCompact(stored));
    QCOMPARE(back.timestamp, fixedTime());
    // Reading a message keeps only the image's file name; the bytes stay unset.
    QVERIFY(!back.images[0].bytes);
}

void TestChatMessage::legacyInlineImageIsDecoded()
{
    // Role, status and content are left out on purpose, to show their defaults: user, done and
    // empty text. The base64 text aGk= decodes to the two bytes "hi".
    const Json o =
        Json::parse(R"({"timestamp":"2025-03-01T09:05:07","images":[{"base64":"aGk=","mime_type":"image/jpeg"}]})");
    const ChatMessage m = ChatMessage::fromStorageJson(o);
    QCOMPARE(m.role, MessageRole::user);
    QCOMPARE(m.status, MessageStatus::done);
    QCOMPARE(m.content, QString());
    QCOMPARE(m.images.size(), 1);
    QCOMPARE(*m.images[0].bytes, QByteArray("hi"));
    QCOMPARE(m.images[0].mimeType, QStringLiteral("image/jpeg"));
    QVERIFY(!m.images[0].file);
    QCOMPARE(m.images[0].toBase64(), QStringLiteral("aGk="));
    // An attachment without bytes gives an empty string.
    QCOMPARE(ImageAttachment().toBase64(), QString());
}

void TestChatMessage::unreadableMessages_data()
{
    QTest::addColumn<QString>("text");
    // Apart from the timestamp rows and the last one, each row carries a valid timestamp, so only
    // the named defect can cause the rejection.
    QTest::newRow("no timestamp") << R"({"role":"user"})";
    QTest::newRow("bad timestamp") << R"({"timestamp":"yesterday"})";
    QTest::newRow("unknown role") << R"({"timestamp":"2025-03-01T09:05:07","role":"robot"})";
    QTest::newRow("unknown status") << R"({"timestamp":"2025-03-01T09:05:07","status":"lost"})";
    QTest::newRow("unknown error type") << R"({"timestamp":"2025-03-01T09:05:07","error_type":"oops"})";
    QTest::newRow("content not text") << R"({"timestamp":"2025-03-01T09:05:07","content":5})";
    QTest::newRow("tokens not integer") << R"({"timestamp":"2025-03-01T09:05:07","input_tokens":1.5})";
    QTest::newRow("images not list") << R"({"timestamp":"2025-03-01T09:05:07","images":{}})";
    QTest::newRow("bad base64") << R"({"timestamp":"2025-03-01T09:05:07","images":[{"base64":"@@@"}]})";
    // A start time of the wrong JSON type is rejected, while a string that is not a time is
    // tolerated; see toolCallStartTimeLenient.
    QTest::newRow("tool call start number") << R"({"timestamp":"2025-03-01T09:05:07","tool_calls":[{"started_at":5}]})";
    QTest::newRow("tool call arguments list") << R"({"timestamp":"2025-03-01T09:05:07","tool_calls":[{"arguments":[]}]})";
    QTest::newRow("not an object") << R"([1])";
}

void TestChatMessage::unreadableMessages()
{
    QFETCH(QString, text);
    // Every row is well-formed JSON, so the exception has to come from reading the message and not
    // from parsing the text.
    QVERIFY_THROWS_EXCEPTION(JsonReadError, ChatMessage::fromStorageJson(json::parse(text)));
}

void TestChatMessage::toolCallStartTimeLenient()
{
    // An unparsable time string just leaves startedAt unset, and the rest of the call is still
    // read. Missing arguments become an empty object, not null.
    const ToolCall c = ToolCall::fromStorageJson(Json::parse(R"({"started_at":"not a time","is_success":false})"));
    QVERIFY(!c.startedAt);
    QVERIFY(!c.isSuccess);
    QCOMPARE(c.id, QString());
    QVERIFY(c.arguments.is_object() && c.arguments.empty());
}

void TestChatMessage::conversationJsonIsExact()
{
    Conversation c(ConversationMode::agent, QStringLiteral("model-1"), QStringLiteral("/w"));
    c.id = QStringLiteral("c1");
    c.title = QStringLiteral("标题");
    c.createdAt = fixedTime();
    c.updatedAt = fixedTime().addSecs(60);
    // Deliberately wrong: one message is loaded, and the JSON must say "message_count":1, not 9.
    c.storedMessageCount = 9;
    auto m = makeMessage(MessageRole::user, QStringLiteral("hi"));
    m->id = QStringLiteral("m1");
    m->timestamp = fixedTime();
    c.messages = {m};
    QCOMPARE(
        json::toCompact(c.toJson()),
        QString::fromUtf8(
            R"({"id":"c1","title":"标题","mode":"agent","created_at":"2025-03-01T09:05:07.123","updated_at":"2025-03-01T09:06:07.123","message_count":1,"messages":[{"id":"m1","role":"user","content":"hi","status":"done","timestamp":"2025-03-01T09:05:07.123","tool_call_id":null,"tool_calls":[],"images":[],"input_tokens":null,"output_tokens":null,"error_type":null,"error_message":null}],"model_id":"model-1","workspace_path":"/w"})"));
    const Conversation back = Conversation::fromJson(c.toJson());
    QCOMPARE(json::toCompact(back.toJson()), json::toCompact(c.toJson()));
}

void TestChatMessage::conversationDefaults()
{
    const Conversation c = Conversation::fromJson(Json::parse(
        R"({"created_at":"2025-03-01T09:05:07Z","updated_at":"2025-03-01T10:00:00+02:00","message_count":6})"));
    QCOMPARE(c.mode, ConversationMode::ask);
    QCOMPARE(c.title, QStringLiteral("New Chat"));
    QCOMPARE(c.messageCount(), 0); // the stored count is not read back here
    QCOMPARE(c.createdAt.toUTC(), QDateTime(QDate(2025, 3, 1), QTime(9, 5, 7), Qt::UTC));
    // The offset is honoured: 10:00 at +02:00 is 08:00 UTC.
    QCOMPARE(c.updatedAt.toUTC(), QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0), Qt::UTC));
    QVERIFY(!c.modelId);
    // Title and mode have defaults, but a missing created_at is an error.
    QVERIFY_THROWS_EXCEPTION(JsonReadError,
                             Conversation::fromJson(Json::parse(R"({"updated_at":"2025-03-01T09:05:07"})")));
    QVERIFY_THROWS_EXCEPTION(
        JsonReadError,
        Conversation::fromJson(Json::parse(R"({"mode":"chat","created_at":"2025-03-01","updated_at":"2025-03-01"})")));
}

void TestChatMessage::contextTokensAndCounts()
{
    Conversation c(ConversationMode::ask);
    QVERIFY(!c.currentContextTokens());
    auto a1 = makeMessage(MessageRole::assistant, QString());
    a1->inputTokens = 1200;
    // The newest assistant message has no token count, so the lookup must pass over it and the
    // user message to reach the 1200 on the first one.
    c.messages = {a1, makeMessage(MessageRole::user, QString()), makeMessage(MessageRole::assistant, QString())};
    QCOMPARE(*c.currentContextTokens(), 1200);
    c.messages.clear();
    c.storedMessageCount = 6;
    // With no messages loaded, the stored count stands in for the real one.
    QCOMPARE(c.messageCount(), 6);
    for (int i = 0; i < 8; ++i)
        c.messages.append(makeMessage(MessageRole::user, QString()));
    // Eight loaded messages now outweigh the stored 6.
    QCOMPARE(c.messageCount(), 8);
    c.storedMessageCount = 99;
    // Writing uses the number of loaded messages even when the stored count is larger, here 8 and
    // not 99.
    QCOMPARE(c.toJson()["message_count"].get<int>(), 8);
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class.
SOLVANE_TEST_MAIN(TestChatMessage)
#include "tst_chat_message.moc"
