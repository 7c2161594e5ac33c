/*
 * Checks that JSON and time texts come back unchanged after a write and a read, and that what
 * cannot be read is refused in the form callers rely on: a JsonReadError from json::parse, an
 * empty optional with a ParseFailure from json::tryParse. The tests share no state. A test with a
 * _data twin runs once for each row of that twin and fetches the columns by name. The nesting rows
 * get their texts from nested(), which keeps them valid JSON, so that depth is what decides.
 */
#include "test_main.h"

#include "utils/json_utils.h"
#include "utils/time_text.h"

class TestJsonUtils : public QObject {
    Q_OBJECT
private slots:
    void writers();
    void textKeepsALeadingFeff();
    void checkedReaders();
    void nestingLimit_data();
    void nestingLimit();
    void timeTexts_data();
    void timeTexts();
    void timeFormats();
};

void TestJsonUtils::writers()
{
    // Key b stands before a, and 2.0 beside 2, so the comparison fails if the writer sorts keys,
    // turns a double into an integer or escapes text outside ASCII.
    const Json v = Json::parse(R"({"b":2.0,"a":2,"t":"中文 ☃","n":null,"l":[1,{"x":true}]})");
    QCOMPARE(json::toCompact(v), QString::fromUtf8(R"({"b":2.0,"a":2,"t":"中文 ☃","n":null,"l":[1,{"x":true}]})"));
    QCOMPARE(json::toPretty(Json::parse(R"({"a":[1],"e":{}})")),
             QStringLiteral("{\n  \"a\": [\n    1\n  ],\n  \"e\": {}\n}"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::parse(QStringLiteral("{")));
    QVERIFY(!json::tryParse("nope"));
    // A malformed text keeps the parser's own message.
    json::ParseFailure why = json::ParseFailure::tooDeep;
    // The variable starts at the other value, so the next comparison proves that tryParse wrote to
    // it.
    QVERIFY(!json::tryParse("[1,]", &why));
    QCOMPARE(why, json::ParseFailure::malformed);
    try {
        json::parse(QByteArray("[1,]"));
        QFAIL("no failure");
    } catch (const JsonReadError &e) {
        // Only the start is compared, because the rest of the library's message describes the
        // position and the token it met.
        QVERIFY2(e.text().startsWith(QStringLiteral("FormatException: [json.exception.parse_error.101]")),
                 qPrintable(e.text()));
    }
}

// A string value that starts with U+FEFF reads back with it (a stored message, a streamed chunk).
void TestJsonUtils::textKeepsALeadingFeff()
{
    // QString::fromUtf8 takes a leading U+FEFF for a byte order mark and drops it, so a plain
    // conversion would turn the first value into "a".
    for (const QString &value : {QStringLiteral("\ufeffa"), QStringLiteral("\ufeff\ufeff"), QStringLiteral("a\ufeff"),
                                 QStringLiteral("\ufeff")}) {
        const Json parsed = json::parse(json::toCompact(Json(json::utf8(value))));
        QCOMPARE(json::text(parsed.get<std::string>()), value);
    }
    QCOMPARE(json::text(std::string()), QString());
}

void TestJsonUtils::checkedReaders()
{
    // One object serves every case: a field of the right type is returned, a null or missing one
    // gives an empty optional, and one of another type throws.
    const Json o = Json::parse(R"({"s":"x","n":null,"i":3,"d":3.5,"b":false,"o":{},"a":[]})");
    QCOMPARE(*json::optString(o, "s"), QStringLiteral("x"));
    QVERIFY(!json::optString(o, "n"));
    QVERIFY(!json::optString(o, "missing"));
    QCOMPARE(*json::optInt(o, "i"), 3);
    // An integer counts as a number and reads as 3.0, but the reverse fails: optInt refuses 3.5
    // below and does not round it.
    QCOMPARE(*json::optNumber(o, "i"), 3.0);
    // The inner * matters: an optional that holds false is itself true.
    QVERIFY(!*json::optBool(o, "b"));
    QVERIFY(json::optObject(o, "o"));
    QVERIFY(json::optArray(o, "a"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optString(o, "i"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optInt(o, "d"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optBool(o, "s"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optObject(o, "a"));
    // The same null gave optString an empty optional above; for a required field it is an error.
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::requireString(o, "n"));
}

namespace {

// Returns a text with exactly that many levels: nested(2, '[', ']') is [[]] and nested(2, '{',
// '}') is {"a":{"a":1}}. An object needs a value at its core, since {"a":} is malformed, so 1 is
// put there when no inner text is given.
QByteArray nested(int levels, char open, char close, const QByteArray &inner = {})
{
    QByteArray text(levels, open);
    if (open == '{') {
        text.clear();
        for (int i = 0; i < levels; ++i)
            text += "{\"a\":";
        text += inner.isEmpty() ? QByteArray("1") : inner;
    } else {
        text += inner;
    }
    text += QByteArray(levels, close);
    return text;
}

} // namespace

void TestJsonUtils::nestingLimit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("readable");
    QTest::newRow("arrays at the limit") << nested(json::kMaxDepth, '[', ']') << true;
    QTest::newRow("objects at the limit") << nested(json::kMaxDepth, '{', '}') << true;
    QTest::newRow("arrays one past") << nested(json::kMaxDepth + 1, '[', ']') << false;
    QTest::newRow("objects one past") << nested(json::kMaxDepth + 1, '{', '}') << false;
    QTest::newRow("100000 arrays") << nested(100000, '[', ']') << false;
    QTest::newRow("100000 objects") << nested(100000, '{', '}') << false;
    QTest::newRow("100000 open, never closed") << QByteArray(100000, '[') << false;
    // Depth counts the levels of one path, not all of them.
    QByteArray wide = "[";
    // The outer bracket adds one level to branches of kMaxDepth - 1, so each path is exactly at
    // the limit, while the text opens 1 + 20 * 511 = 10221 arrays in all.
    for (int i = 0; i < 20; ++i)
        wide += nested(json::kMaxDepth - 1, '[', ']') + ',';
    // Each branch leaves a comma behind it, and the 1 gives the last comma a value to precede.
    wide += "1]";
    QTest::newRow("many branches at the limit") << wide << true;
}

void TestJsonUtils::nestingLimit()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, readable);
    json::ParseFailure why = json::ParseFailure::malformed;
    const std::optional<Json> value = json::tryParse(text, &why);
    QCOMPARE(value.has_value(), readable);
    if (readable) {
        // What was read can be copied, compared and written back (each recurses once per level).
        const Json copy = *value;
        QVERIFY(copy == *value);
        // Byte equality holds because these texts contain no spaces, as in the compact form.
        QCOMPARE(json::toCompactBytes(copy), text);
        QCOMPARE(json::parse(json::toPrettyBytes(copy)), *value);
        return;
    }
    QCOMPARE(why, json::ParseFailure::tooDeep); // also when the text would not have closed
    try {
        json::parse(text);
        QFAIL("no failure");
    } catch (const JsonReadError &e) {
        QCOMPARE(e.text(), QStringLiteral("FormatException: JSON nested deeper than 512 levels"));
    }
    // A smaller limit for values stored further down.
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::parse(nested(json::kMaxDepth - 4, '[', ']'), json::kMaxDepth - 5));
}

void TestJsonUtils::timeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Compared only when the text is valid, so its value in the refused rows has no effect.
    QTest::addColumn<bool>("utc");
    QTest::newRow("local ms") << "2025-03-01T09:05:07.123" << true << false;
    QTest::newRow("local no fraction") << "2025-03-01T09:05:07" << true << false;
    QTest::newRow("utc") << "2025-03-01T09:05:07.123Z" << true << true;
    // A time with an offset is expected as UTC, not as a time that keeps +08:00.
    QTest::newRow("offset") << "2025-03-01T09:05:07+08:00" << true << true;
    QTest::newRow("micro") << "2025-03-01T09:05:07.123456" << true << false;
    QTest::newRow("date only") << "2025-03-01" << true << false;
    QTest::newRow("space") << "2025-03-01 09:05:07" << true << false;
    QTest::newRow("garbage") << "yesterday" << false << false;
    QTest::newRow("bad month") << "2025-13-01T00:00:00" << false << false;
    // In Perl-style patterns a plain $ also matches before one final newline, so this row demands
    // a match to the very end.
    QTest::newRow("trailing newline") << "2025-03-01T09:05:07\n" << false << false;
}

void TestJsonUtils::timeTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, utc);
    const auto t = parseTime(text);
    QCOMPARE(bool(t), valid);
    if (t)
        QCOMPARE(t->timeSpec() == Qt::UTC, utc);
}

void TestJsonUtils::timeFormats()
{
    const QDateTime local(QDate(2025, 3, 1), QTime(9, 5, 7, 123));
    QCOMPARE(formatLocalTime(local), QStringLiteral("2025-03-01T09:05:07.123"));
    // Zero milliseconds must still be written, as .000.
    const QDateTime utc(QDate(2025, 3, 1), QTime(9, 5, 7, 0), Qt::UTC);
    QCOMPARE(formatUtcTime(utc), QStringLiteral("2025-03-01T09:05:07.000Z"));
    QCOMPARE(*parseTime(QStringLiteral("2025-03-01T09:05:07.000Z")), utc);
    QCOMPARE(*parseTime(formatLocalTime(local)), local);
}

SOLVANE_TEST_MAIN(TestJsonUtils)
#include "tst_json_utils.moc"
