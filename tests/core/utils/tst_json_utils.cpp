#include "test_main.h"

#include "utils/json_utils.h"
#include "utils/time_text.h"

class TestJsonUtils : public QObject {
    Q_OBJECT
private slots:
    void writers();
    void textKeepsALeadingFeff();
    void checkedReaders();
    void timeTexts_data();
    void timeTexts();
    void timeFormats();
};

void TestJsonUtils::writers()
{
    const Json v = Json::parse(R"({"b":2.0,"a":2,"t":"中文 ☃","n":null,"l":[1,{"x":true}]})");
    QCOMPARE(json::toCompact(v), QString::fromUtf8(R"({"b":2.0,"a":2,"t":"中文 ☃","n":null,"l":[1,{"x":true}]})"));
    QCOMPARE(json::toPretty(Json::parse(R"({"a":[1],"e":{}})")), QStringLiteral("{\n  \"a\": [\n    1\n  ],\n  \"e\": {}\n}"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::parse(QStringLiteral("{")));
    QVERIFY(!json::tryParse("nope"));
}

// A string value that starts with U+FEFF reads back with it (a stored message, a streamed chunk).
void TestJsonUtils::textKeepsALeadingFeff()
{
    for (const QString &value : {QStringLiteral("\ufeffa"), QStringLiteral("\ufeff\ufeff"), QStringLiteral("a\ufeff"),
                                 QStringLiteral("\ufeff")}) {
        const Json parsed = json::parse(json::toCompact(Json(json::utf8(value))));
        QCOMPARE(json::text(parsed.get<std::string>()), value);
    }
    QCOMPARE(json::text(std::string()), QString());
}

void TestJsonUtils::checkedReaders()
{
    const Json o = Json::parse(R"({"s":"x","n":null,"i":3,"d":3.5,"b":false,"o":{},"a":[]})");
    QCOMPARE(*json::optString(o, "s"), QStringLiteral("x"));
    QVERIFY(!json::optString(o, "n"));
    QVERIFY(!json::optString(o, "missing"));
    QCOMPARE(*json::optInt(o, "i"), 3);
    QCOMPARE(*json::optNumber(o, "i"), 3.0);
    QVERIFY(!*json::optBool(o, "b"));
    QVERIFY(json::optObject(o, "o"));
    QVERIFY(json::optArray(o, "a"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optString(o, "i"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optInt(o, "d"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optBool(o, "s"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::optObject(o, "a"));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, json::requireString(o, "n"));
}

void TestJsonUtils::timeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("utc");
    QTest::newRow("local ms") << "2025-03-01T09:05:07.123" << true << false;
    QTest::newRow("local no fraction") << "2025-03-01T09:05:07" << true << false;
    QTest::newRow("utc") << "2025-03-01T09:05:07.123Z" << true << true;
    QTest::newRow("offset") << "2025-03-01T09:05:07+08:00" << true << true;
    QTest::newRow("micro") << "2025-03-01T09:05:07.123456" << true << false;
    QTest::newRow("date only") << "2025-03-01" << true << false;
    QTest::newRow("space") << "2025-03-01 09:05:07" << true << false;
    QTest::newRow("garbage") << "yesterday" << false << false;
    QTest::newRow("bad month") << "2025-13-01T00:00:00" << false << false;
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
    const QDateTime utc(QDate(2025, 3, 1), QTime(9, 5, 7, 0), Qt::UTC);
    QCOMPARE(formatUtcTime(utc), QStringLiteral("2025-03-01T09:05:07.000Z"));
    QCOMPARE(*parseTime(QStringLiteral("2025-03-01T09:05:07.000Z")), utc);
    QCOMPARE(*parseTime(formatLocalTime(local)), local);
}

SOLVANE_TEST_MAIN(TestJsonUtils)
#include "tst_json_utils.moc"
