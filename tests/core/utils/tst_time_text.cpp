/*
 * Checks that times are read and written consistently around Berlin's clock changes and at the
 * ends of the year range, first through the text functions alone and then through
 * ConversationService and its files. The zone is set while statics are initialised, before any
 * test runs, and all expected texts depend on it. Each row gives an input with its local and UTC
 * forms, which must in turn read back as the same moment. The last test loads and saves one
 * conversation twice to show that its times settle after the first reading.
 */
#include "test_main.h"

#include "test_helpers.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "utils/time_text.h"

#include <ctime>

using testsupport::awaitFuture;

// Every case reads and writes in Berlin time (a daylight-saving gap on 2025-03-30, 02:00 to
// 03:00, and a fold on 2025-10-26, 02:00 to 03:00), whatever the machine's zone. Set before any
// time is computed.
static const bool kInBerlin = [] {
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the new TZ, so it has to come after qputenv.
    tzset();
    return true;
}();

class TestTimeText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsAndWritesBack_data();
    void readsAndWritesBack();
    void conversationWithGapTimesSurvivesRestarts();
};

void TestTimeText::initTestCase() { QVERIFY(kInBerlin); }

void TestTimeText::readsAndWritesBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("local"); // "" when the text is refused
    QTest::addColumn<QString>("utc");

    // Berlin is one hour ahead of UTC in winter and two in summer; the rows below are worked out
    // from that.
    QTest::newRow("plain local") << "2025-01-15T10:00:00.000"
                                 << "2025-01-15T10:00:00.000"
                                 << "2025-01-15T09:00:00.000Z";
    QTest::newRow("before the gap") << "2025-03-30T01:59:59.999"
                                    << "2025-03-30T01:59:59.999"
                                    << "2025-03-30T00:59:59.999Z";
    // This local time does not exist. It is read with the offset from before the change: 02:00
    // less one hour is 01:00 UTC, which the summer clock shows as 03:00.
    QTest::newRow("gap start") << "2025-03-30T02:00:00.000"
                               << "2025-03-30T03:00:00.000"
                               << "2025-03-30T01:00:00.000Z";
    QTest::newRow("inside the gap") << "2025-03-30T02:30:00.000"
                                    << "2025-03-30T03:30:00.000"
                                    << "2025-03-30T01:30:00.000Z";
    QTest::newRow("gap end") << "2025-03-30T02:59:59.999"
                             << "2025-03-30T03:59:59.999"
                             << "2025-03-30T01:59:59.999Z";
    // The same moment as "gap start": two local texts share one UTC time, and 03:00 is the one
    // written back.
    QTest::newRow("after the gap") << "2025-03-30T03:00:00.000"
                                   << "2025-03-30T03:00:00.000"
                                   << "2025-03-30T01:00:00.000Z";
    // Seconds may be missing on input, but the writers add both seconds and milliseconds.
    QTest::newRow("gap, no seconds") << "2025-03-30T02:15"
                                     << "2025-03-30T03:15:00.000"
                                     << "2025-03-30T01:15:00.000Z";
    // 24:00 is accepted as midnight of the following day.
    QTest::newRow("24:00 before the gap day") << "2025-03-29T24:00:00"
                                              << "2025-03-30T00:00:00.000"
                                              << "2025-03-29T23:00:00.000Z";
    // 02:30 happens twice this night, at 00:30 UTC in summer time and at 01:30 UTC in winter time.
    // The later one is expected.
    QTest::newRow("fold") << "2025-10-26T02:30:00.000"
                          << "2025-10-26T02:30:00.000"
                          << "2025-10-26T01:30:00.000Z";
    QTest::newRow("utc into the gap hour") << "2025-03-30T01:30:00.000Z"
                                           << "2025-03-30T03:30:00.000"
                                           << "2025-03-30T01:30:00.000Z";
    // The two forms can differ in year length: local midnight in year 10000 is still 9999 in UTC.
    QTest::newRow("year 10000") << "10000-01-01T00:00:00.000"
                                << "10000-01-01T00:00:00.000"
                                << "9999-12-31T23:00:00.000Z";
    QTest::newRow("signed six-digit year") << "+010000-06-01T00:00:00Z"
                                           << "10000-06-01T02:00:00.000"
                                           << "10000-06-01T00:00:00.000Z";
    QTest::newRow("last writable local") << "999999-12-31T23:59:59.999"
                                         << "999999-12-31T23:59:59.999"
                                         << "999999-12-31T22:59:59.999Z";
    // Valid as UTC, but one hour later it is year 1000000 in Berlin. A time is refused when either
    // of its forms would not fit six digits.
    QTest::newRow("local would need seven digits") << "999999-12-31T23:30:00.000Z"
                                                   << ""
                                                   << "";
    // The mirror case: Berlin is ahead of UTC, so the UTC form would fall in year -1000000.
    QTest::newRow("utc would need seven digits") << "-999999-01-01T00:00:00.000"
                                                 << ""
                                                 << "";
    // QDate has no year 0; year 1 follows year -1.
    QTest::newRow("year 0") << "0000-01-01T00:00:00.000"
                            << ""
                            << "";
    QTest::newRow("seven digits") << "1000000-01-01T00:00:00.000"
                                  << ""
                                  << "";
    // 2025 is no leap year, and the date must be refused, not carried over to 1 March.
    QTest::newRow("29 February 2025") << "2025-02-29T00:00:00.000"
                                      << ""
                                      << "";
    QTest::newRow("hour 25") << "2025-01-01T25:00:00.000"
                             << ""
                             << "";
}

void TestTimeText::readsAndWritesBack()
{
    QFETCH(QString, text);
    QFETCH(QString, local);
    QFETCH(QString, utc);
    const auto time = parseTime(text);
    // An empty local column is what marks a row as refused.
    QCOMPARE(bool(time), !local.isEmpty());
    if (!time)
        return;
    QVERIFY(time->isValid());
    QCOMPARE(formatLocalTime(*time), local);
    QCOMPARE(formatUtcTime(*time), utc);
    // What the writers make is read back as the same time.
    QCOMPARE(parseTime(local), time->toLocalTime());
    // QDateTime compares moments, not zones. In the "fold" row this means that reading the local
    // text again must choose the same one of the two 02:30s.
    QCOMPARE(parseTime(utc), time->toUTC());
}

void TestTimeText::conversationWithGapTimesSurvivesRestarts()
{
    // Written in another zone: every time lies in the gap here.
    const QString folder = AppDirectories::getAppSupportDirectory() + QStringLiteral("/conversations/ask");
    // The file is put in place before the service is asked for anything. Its four times, 02:10,
    // 02:20, 02:21 and 02:30, are all inside the gap.
    testsupport::writeFile(folder + QStringLiteral("/7.json"),
                           "{\"id\":\"7\",\"title\":\"t\",\"mode\":\"ask\",\"created_at\":\"2025-03-30T02:10:00.000\","
                           "\"updated_at\":\"2025-03-30T02:30:00.000\",\"messages\":[{\"id\":\"m\",\"role\":\"user\","
                           "\"content\":\"hi\",\"timestamp\":\"2025-03-30T02:20:00.000\",\"tool_calls\":[{\"id\":\"c\","
                           "\"name\":\"n\",\"started_at\":\"2025-03-30T02:21:00.000\"}]}]}");
    ConversationService &service = ConversationService::instance();
    // The second round starts from what the first one saved. Each time must move by one hour once:
    // 02:30 becomes 03:30 and stays there, and does not go on to 04:30.
    for (int start = 0; start < 2; ++start) {
        const auto list = awaitFuture(service.loadConversationList(ConversationMode::ask));
        QCOMPARE(list.size(), 1);
        QCOMPARE(formatLocalTime(list[0]->updatedAt), QStringLiteral("2025-03-30T03:30:00.000"));
        ConversationPtr conversation = awaitFuture(service.loadConversation(QStringLiteral("7"), ConversationMode::ask));
        QVERIFY(conversation);
        QCOMPARE(formatLocalTime(conversation->createdAt), QStringLiteral("2025-03-30T03:10:00.000"));
        QCOMPARE(formatLocalTime(conversation->messages[0]->timestamp), QStringLiteral("2025-03-30T03:20:00.000"));
        QCOMPARE(formatLocalTime(*conversation->messages[0]->toolCalls[0].startedAt),
                 QStringLiteral("2025-03-30T03:21:00.000"));
        // Waiting here lets the save finish before the next round loads, and before the file is
        // read after the loop.
        awaitFuture(service.saveConversation(*conversation));
    }
    const QByteArray saved = testsupport::readFile(folder + QStringLiteral("/7.json"));
    // The space after the colon is not in the text written above, so a match also shows that the
    // service rewrote the file. Saving keeps updated_at and does not set it to the present.
    QVERIFY(saved.contains("\"updated_at\": \"2025-03-30T03:30:00.000\""));
}

SOLVANE_TEST_MAIN(TestTimeText)
#include "tst_time_text.moc"
