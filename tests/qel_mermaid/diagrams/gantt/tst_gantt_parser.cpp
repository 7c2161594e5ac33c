/*
 * Turns short Gantt texts into models and checks the tasks that come out: their names, times, ids,
 * tags and order, or the message of the error raised instead. Slots come in pairs: one ending in
 * _data fills a table, and Qt Test then runs its partner once per row, which fetches the columns
 * by name. Rows that give only a body go through parse, which puts the header line in front, while
 * error cases pass a whole source to failureOf, which turns the exception into text. Expected
 * times are local times, and an end is the moment a task stops, not its last day.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/gantt/gantt_parser.h"

// Both types travel through the test tables as QVariant values, which need a registered metatype.
Q_DECLARE_METATYPE(GanttTaskStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestGanttParser : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name, so a renamed test must take its _data slot along or it runs
    // without its rows.
    void timing_data();
    void timing();
    void colonsInNames_data();
    void colonsInNames();
    void droppedTasks_data();
    void droppedTasks();
    void linesAndStatements();
    void afterCyclesAndUnknownReferencesFallBack();
    void tasksWithoutAStartFollowTheTaskAbove();
    void durationsPastAHundredYearsFail();
    void failures();
    void unreadableDatesKeepTheirRow_data();
    void unreadableDatesKeepTheirRow();
    void verticalMarkers();
    void realPlans_data();
    void realPlans();
};

namespace {

// Local time, so the expected values hold only while the parser also reads dates in the local
// zone. startOfDay gives the first valid moment where a clock change skips midnight.
QDateTime day(int y, int m, int d) { return QDate(y, m, d).startOfDay(); }

// A time of day on the day a chart of times lies on.
QDateTime at(int h, int m, int s = 0) { return QDateTime(QDate(2000, 1, 1), QTime(h, m, s)); }

// Nothing is caught here, so this is only for bodies that must parse. Give the body without a
// header of its own.
GanttModel parse(const QString &body) { return GanttParser().parse(QStringLiteral("gantt\n") + body); }

// Takes the whole source, header included, so that tests can also leave the header out or misspell
// it. Only DiagramFormatError is turned into text; another exception type would pass through.
QString failureOf(const QString &source)
{
    try {
        GanttParser().parse(source);
    } catch (const DiagramFormatError &e) {
        return e.message();
    }
    // An empty result means the source parsed, so a comparison with an expected message then
    // fails.
    return QString();
}

} // namespace

void TestGanttParser::timing_data()
{
    // Each row must stream its values in this column order and with exactly these types, as Qt
    // Test checks the type of each value against its column.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<GanttTaskStatus>("status");
    QTest::addColumn<bool>("milestone");
    QTest::addColumn<std::optional<QString>>("id");
    using S = GanttTaskStatus;
    // A typed empty optional, because a bare std::nullopt would not match the type of the id
    // column.
    const std::optional<QString> none;
    auto id = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // The end is exclusive: three days from January 1 cover the 1st, 2nd and 3rd and stop at
    // midnight on the 4th.
    QTest::newRow("done, date and days") << "A :done, 2024-01-01, 3d" << day(2024, 1, 1) << day(2024, 1, 4) << S::done
                                         << false << none;
    // A written end date means the start of that day, so this task covers nine days, not ten.
    QTest::newRow("two dates") << "A :2024-01-01, 2024-01-10" << day(2024, 1, 1) << day(2024, 1, 10) << S::normal << false
                               << none;
    QTest::newRow("weeks") << "A :2024-01-01, 2w" << day(2024, 1, 1) << day(2024, 1, 15) << S::normal << false << none;
    // With the length first, the date after it is still the start: February 1 plus five days is
    // February 6.
    QTest::newRow("duration first") << "A :5d, 2024-02-01" << day(2024, 2, 1) << day(2024, 2, 6) << S::normal << false
                                    << none;
    // Without a start a task follows the task above it, wherever the others end.
    QTest::newRow("only a duration follows the task above")
        << "X :2024-01-01, 2d\nY :2023-12-01, 2d\nA :3d" << day(2023, 12, 3) << day(2023, 12, 6) << S::normal << false
        << none;
    // Ids written without "id:", by position: name : [tags,] [id,] start, end.
    QTest::newRow("bare id, date, days") << "A :a1, 2026-06-01, 21d" << day(2026, 6, 1) << day(2026, 6, 22) << S::normal
                                         << false << id("a1");
    // Tags come off before the id is looked for, so "des1" is the id. Of the two tags the later
    // one sets the status, which gives done and not crit.
    QTest::newRow("tags, bare id, date, date") << "A :crit, done, des1, 2014-01-06, 2014-01-08" << day(2014, 1, 6)
                                               << day(2014, 1, 8) << S::done << false << id("des1");
    QTest::newRow("after a bare id") << "X :a1, 2024-01-01, 21d\nA :after a1, 5d" << day(2024, 1, 22) << day(2024, 1, 27)
                                     << S::normal << false << none;
    // An item that is no tag, date, length or reference is taken as the id, here even with no date
    // in the line. The start is X's end, January 4, and a week more gives the 11th.
    QTest::newRow("bare id and after") << "X :a1, 2024-01-01, 3d\nA :a2, after a1, 1w" << day(2024, 1, 4)
                                       << day(2024, 1, 11) << S::normal << false << id("a2");
    // The id does not count as a start, so the task still follows X, from January 4.
    QTest::newRow("bare id and a length")
        << "X :2024-01-01, 3d\nA :b1, 2d" << day(2024, 1, 4) << day(2024, 1, 6) << S::normal << false << id("b1");
    QTest::newRow("milestone with a bare id")
        << "A :milestone, m1, 2024-05-01, 0d" << day(2024, 5, 1) << day(2024, 5, 1) << S::normal << true << id("m1");
    QTest::newRow("Chinese id") << "X :任务一, 2024-01-01, 2d\nA :after 任务一, 1d" << day(2024, 1, 3) << day(2024, 1, 4)
                                << S::normal << false << none;
    // Among several references the latest end counts: a ends on January 3 and b on the 6th, so the
    // task starts on the 6th.
    QTest::newRow("after two references") << "X :id:a, 2024-01-01, 2d\nY :id:b, 2024-01-01, 5d\nA :after a b, 1d"
                                          << day(2024, 1, 6) << day(2024, 1, 7) << S::normal << false << none;
    // "&" separates references with or without blanks around it. The unknown one is skipped and
    // does not spoil the rest, so b's end on January 6 still decides.
    QTest::newRow("after with & and an unknown reference")
        << "X :id:a, 2024-01-01, 2d\nY :id:b, 2024-01-01, 5d\nA :after a & nothing&b, 1d" << day(2024, 1, 6)
        << day(2024, 1, 7) << S::normal << false << none;
    // References can point down the chart, so times cannot be settled in one pass from top to
    // bottom. L runs four days from March 1, which puts the start on March 5.
    QTest::newRow("after a task further down") << "X :2024-01-01, 1d\nA :after late, 2d\nL :late, 2024-03-01, 4d"
                                               << day(2024, 3, 5) << day(2024, 3, 7) << S::normal << false << none;
    // The reference gives only the start; the written date is still the end, whatever the length
    // between them.
    QTest::newRow("after and an end date") << "X :x1, 2024-01-01, 2d\nA :after x1, 2024-01-10" << day(2024, 1, 3)
                                           << day(2024, 1, 10) << S::normal << false << none;
    // "until" ends a task where another starts, earlier or later in the chart.
    QTest::newRow("until a later task") << "A :a1, 2024-01-01, until m1\nM :milestone, m1, 2024-01-20, 0d"
                                        << day(2024, 1, 1) << day(2024, 1, 20) << S::normal << false << id("a1");
    QTest::newRow("after and until") << "X :x, 2024-01-01, 2d\nY :y, 2024-01-09, 1d\nA :after x, until y"
                                     << day(2024, 1, 3) << day(2024, 1, 9) << S::normal << false << none;
    // X has no id, so the reference must match its name, with blanks and letter case left out of
    // account. With neither end nor length given, the task lasts one day, January 3 to 4.
    QTest::newRow("compact reference") << "Write the docs :2024-01-01, 2d\nA :after writethedocs" << day(2024, 1, 3)
                                       << day(2024, 1, 4) << S::normal << false << none;
    // Blanks around an "id:" value are dropped, and references find ids whatever the letter case.
    QTest::newRow("id in other letter case") << "X :id:Alpha, 2024-01-01, 2d\nA :id: beta , after ALPHA, 1d"
                                             << day(2024, 1, 3) << day(2024, 1, 4) << S::normal << false << id("beta");
    // The 5d is read but has no effect: a milestone ends at the moment it starts.
    QTest::newRow("milestone ignores its duration")
        << "A :milestone, 2024-03-01, 5d" << day(2024, 3, 1) << day(2024, 3, 1) << S::normal << true << none;
    QTest::newRow("the last status wins")
        << "A :done, active, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2) << S::active << false << none;
    QTest::newRow("crit") << "A :CRIT, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2) << S::crit << false << none;
    QTest::newRow("critical") << "A :critical, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2) << S::crit << false
                              << none;
    // If the text after the %% were kept, a second length would be left in the line; with the cut,
    // 2d gives January 3.
    QTest::newRow("a comment cuts the line")
        << "A :2024-01-01, 2d %%, 10d" << day(2024, 1, 1) << day(2024, 1, 3) << S::normal << false << none;
    // The end is raised to the start, so a task never gets a negative length here; it stays on
    // January 10 with no extent.
    QTest::newRow("an end before the start")
        << "A :2024-01-10, 2024-01-01" << day(2024, 1, 10) << day(2024, 1, 10) << S::normal << false << none;
    // Lengths in hours, minutes, seconds, months and years, whole or not.
    QTest::newRow("hours") << "A :2024-01-01, 5h" << day(2024, 1, 1) << QDateTime(QDate(2024, 1, 1), QTime(5, 0))
                           << S::normal << false << none;
    // One and a half days are 36 hours, so the end falls at noon on January 2.
    QTest::newRow("a day and a half") << "A :2024-01-01, 1.5d" << day(2024, 1, 1)
                                      << QDateTime(QDate(2024, 1, 2), QTime(12, 0)) << S::normal << false << none;
    // Letter case matters in units: M is months, while the 90m further down is minutes. February
    // has no 31st, so the end stops at its last day, the 29th in 2024.
    QTest::newRow("months keep the day") << "A :2024-01-31, 1M" << day(2024, 1, 31) << day(2024, 2, 29) << S::normal
                                         << false << none;
    QTest::newRow("a year") << "A :2024-03-01, 1y" << day(2024, 3, 1) << day(2025, 3, 1) << S::normal << false << none;
    // Impossible days carry over as a calendar does.
    QTest::newRow("February 30") << "A :2024-02-30, 2d" << day(2024, 3, 1) << day(2024, 3, 3) << S::normal << false
                                 << none;
    QTest::newRow("February 29 of a common year")
        << "A :2023-02-29, 1d" << day(2023, 3, 1) << day(2023, 3, 2) << S::normal << false << none;
    // Day 0 is the day before the 1st, here February 29, and three days from there end on March 3.
    // The carried date must also be known as a date when it comes after the length.
    QTest::newRow("day 0 as a start after a duration")
        << "A :3d, 2024-03-00" << day(2024, 2, 29) << day(2024, 3, 3) << S::normal << false << none;
    // The date formats charts use.
    QTest::newRow("slash dates") << "dateFormat YYYY/MM/DD\nA :2024/01/05, 1d" << day(2024, 1, 5) << day(2024, 1, 6)
                                 << S::normal << false << none;
    // Runs of eight digits are dates under this format, and a1 before them is still taken as the
    // id.
    QTest::newRow("YYYYMMDD") << "dateFormat YYYYMMDD\nA :a1, 20240105, 20240112" << day(2024, 1, 5) << day(2024, 1, 12)
                              << S::normal << false << id("a1");
    QTest::newRow("DD.MM.YYYY") << "dateFormat DD.MM.YYYY\nA :05.01.2024, 1w" << day(2024, 1, 5) << day(2024, 1, 12)
                                << S::normal << false << none;
    // The expected values are built from the same epoch seconds, so the row holds in any time
    // zone. The two stamps lie 86400 seconds, one day, apart.
    QTest::newRow("Unix seconds") << "dateFormat X\nA :1704067200, 1704153600"
                                  << QDateTime::fromSecsSinceEpoch(1704067200)
                                  << QDateTime::fromSecsSinceEpoch(1704153600) << S::normal << false << none;
    // Lowercase x counts milliseconds, so the stamp is a thousand times the one above for the same
    // moment. The 90 minutes add 5400 seconds.
    QTest::newRow("Unix milliseconds") << "dateFormat x\nA :1704067200000, 90m"
                                       << QDateTime::fromSecsSinceEpoch(1704067200)
                                       << QDateTime::fromSecsSinceEpoch(1704067200 + 5400) << S::normal << false << none;
    QTest::newRow("times of day") << "dateFormat HH:mm\nA :standup, 09:30, 15m" << at(9, 30) << at(9, 45) << S::normal
                                  << false << id("standup");
    // X ends at 0:45, and the 30 seconds run on from there to 1:15, so lengths below a minute must
    // not be rounded.
    QTest::newRow("minutes and seconds") << "dateFormat mm:ss\nX :00:00, 45s\nA :30s" << at(0, 0, 45) << at(0, 1, 15)
                                         << S::normal << false << none;
    // The time has a colon of its own, yet the name must still end at the first one. 2:15 PM
    // becomes 14:15.
    QTest::newRow("12-hour clock") << "dateFormat h:mm A\nA :2:15 PM, 1h" << at(14, 15) << at(15, 15) << S::normal
                                   << false << none;
    QTest::newRow("month names") << "dateFormat D MMM YYYY\nA :5 Mar 2024, 2d" << day(2024, 3, 5) << day(2024, 3, 7)
                                 << S::normal << false << none;
    // The T in the format stands for itself, and adding a day keeps the time of day at 10:30.
    QTest::newRow("ISO date and time for another format")
        << "dateFormat YYYY-MM-DDTHH:mm\nA :2024-01-01T10:30, 1d" << QDateTime(QDate(2024, 1, 1), QTime(10, 30))
        << QDateTime(QDate(2024, 1, 2), QTime(10, 30)) << S::normal << false << none;
    // An ISO date is accepted beside the chart's own format, so a mismatch of this kind is not an
    // unreadable date.
    QTest::newRow("an ISO date the format does not fit")
        << "dateFormat YYYY/MM/DD\nA :2024-01-05, 1d" << day(2024, 1, 5) << day(2024, 1, 6) << S::normal << false << none;
    QTest::newRow("a leap day") << "A :2024-02-29, 1d" << day(2024, 2, 29) << day(2024, 3, 1) << S::normal << false
                                << none;
    QTest::newRow("times after the name's colon")
        << "dateFormat HH:mm\nA :09:00, 10:30" << at(9, 0) << at(10, 30) << S::normal << false << none;
    // Excluded days lengthen a task of days or weeks (2024-03-04 is a Monday); dates and hours stay.
    QTest::newRow("five days over a weekend end on Monday")
        << "excludes weekends\nA :2024-03-04, 5d" << day(2024, 3, 4) << day(2024, 3, 11) << S::normal << false << none;
    // X takes Monday to Thursday and ends on Friday, March 8. The next task uses that Friday,
    // passes over Saturday and Sunday, uses Monday and so ends at the start of Tuesday, March 12.
    QTest::newRow("after a task that ends past the weekend")
        << "excludes weekends\nX :x, 2024-03-04, 4d\nA :after x, 2d" << day(2024, 3, 8) << day(2024, 3, 12) << S::normal
        << false << none;
    // Seven counted days: March 4 to 8, then the 11th and 12th after the weekend, which ends the
    // task at the start of the 13th.
    QTest::newRow("a week is seven days and the weekends in it")
        << "excludes weekends\nA :2024-03-04, 1w" << day(2024, 3, 4) << day(2024, 3, 13) << S::normal << false << none;
    // One list mixes a date in the chart's format, a weekday name and an ISO date. March 5, 6 and
    // 7 drop out, so the two days are the 4th and the 8th, ending on the 9th. That Saturday is not
    // passed over, as weekends are not excluded here.
    QTest::newRow("a holiday and a weekday name")
        << "dateFormat DD.MM.YYYY\nexcludes 05.03.2024, wednesday, 2024-03-07\nA :04.03.2024, 2d" << day(2024, 3, 4)
        << day(2024, 3, 9) << S::normal << false << none;
    // The same seven days written as dates end on the 11th, where the length of one week above
    // runs on to the 13th.
    QTest::newRow("end dates are not moved") << "excludes weekends\nA :2024-03-04, 2024-03-11" << day(2024, 3, 4)
                                             << day(2024, 3, 11) << S::normal << false << none;
    // March 9 is a Saturday, so this also shows that a start on an excluded day stays where it was
    // written.
    QTest::newRow("hours are not moved") << "dateFormat YYYY-MM-DD HH:mm\nexcludes weekends\nA :2024-03-09 10:00, 2h"
                                         << QDateTime(QDate(2024, 3, 9), QTime(10, 0))
                                         << QDateTime(QDate(2024, 3, 9), QTime(12, 0)) << S::normal << false << none;
}

void TestGanttParser::timing()
{
    QFETCH(QString, body);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(GanttTaskStatus, status);
    QFETCH(bool, milestone);
    QFETCH(std::optional<QString>, id);
    const GanttModel m = parse(body);
    // The task under test is found by name, because the helper tasks X, Y, M and L stand before or
    // after it.
    const auto named =
        std::find_if(m.tasks.cbegin(), m.tasks.cend(), [](const GanttTask &t) { return t.name == QStringLiteral("A"); });
    // Must come before the dereference below: on failure QVERIFY returns from the test.
    QVERIFY(named != m.tasks.cend());
    const GanttTask &t = *named;
    QCOMPARE(t.start, start);
    QCOMPARE(t.end, end);
    QCOMPARE(int(t.status), int(status));
    QCOMPARE(t.isMilestone, milestone);
    QCOMPARE(t.id, id);
}

void TestGanttParser::colonsInNames_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QDateTime>("start");
    // The name runs to the first colon after which every item reads.
    QTest::newRow("phase and title") << "Phase 1: Design : a1, 2024-01-01, 5d"
                                     << "Phase 1: Design" << day(2024, 1, 1);
    QTest::newRow("a version") << "Release: v2 :milestone, m2, 2024-05-01, 0d"
                               << "Release: v2" << day(2024, 5, 1);
    // Cutting at the colon inside 10:30 would leave "30 : 2024-01-01" as an item, which does not
    // read, so the name runs on to the next colon.
    QTest::newRow("a time in the name") << "Meeting 10:30 : 2024-01-01, 1d"
                                        << "Meeting 10:30" << day(2024, 1, 1);
    // A lone length is enough for a colon to count. The start then comes from the task above,
    // which ends on January 1.
    QTest::newRow("only a length after it") << "Note: read this : 3d"
                                            << "Note: read this" << day(2024, 1, 1);
    // The first colon already works, since "id:r1" reads as one item. Trying later colons first
    // would give the name "Review :id".
    QTest::newRow("id: is an item, not a name") << "Review :id:r1, 2024-01-01, 2d"
                                                << "Review" << day(2024, 1, 1);
    // With no colon that fits, the line is still a task and not an error; it is cut at the first
    // colon and starts where the task above ends.
    QTest::newRow("nothing reads: the first colon") << "Plan: later : someday, soon"
                                                    << "Plan" << day(2024, 1, 1);
}

void TestGanttParser::colonsInNames()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QDateTime, start);
    // The task in front ends at the start of January 1, which gives rows without a readable date a
    // known start.
    const GanttModel m = parse(QStringLiteral("First :2023-12-31, 1d\n") + line);
    QCOMPARE(m.tasks.size(), 2);
    QCOMPARE(m.tasks[1].name, name);
    QCOMPARE(m.tasks[1].start, start);
}

void TestGanttParser::droppedTasks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("names");
    // No task above means no start to take over, so the task is left out quietly and the chart
    // goes on with B.
    QTest::newRow("first task without a start") << "A :3d\nB :2024-01-01, 1d" << QStringList{"B"};
    // Each waits for the other and neither has a task above to fall back on, so both go, while C
    // does not depend on them.
    QTest::newRow("references in a circle with nothing above")
        << "A :after B, 3d\nB :until A\nC :2024-01-01, 1d" << QStringList{"C"};
    // A day that does not exist carries over.
    QTest::newRow("impossible days stay")
        << "A :2024-01-01, 1d\nB :2024-02-30, 2d\nC :2023-02-29, 2024-12-32" << QStringList{"A", "B", "C"};
    // Lines lacking a name or any item give no task and raise no error.
    QTest::newRow("colon first or last, no name, no items")
        << ":2024-01-01, 1d\nA:\n   :x\nB : , ,\nC :2024-01-01, 1d" << QStringList{"C"};
}

void TestGanttParser::droppedTasks()
{
    QFETCH(QString, body);
    QFETCH(QStringList, names);
    QStringList got;
    // The loop may run over a member of the temporary model because tasks is a data member, which
    // keeps the whole model alive. With a function returning a reference this would not hold.
    for (const GanttTask &t : parse(body).tasks)
        got.append(t.name);
    QCOMPARE(got, names);
}

void TestGanttParser::linesAndStatements()
{
    // The header is found below another line, in capitals and with more words after it. Several of
    // the statements that follow contain colons, even inside the braces of accDescr, and would
    // turn into tasks if they were not recognised first.
    const GanttModel m = GanttParser().parse(QStringLiteral(
        "title Ignored\n  GANTT whatever\n  title  First  \n Title Release plan\n"
        "excludes weekends\naxisFormat %m-%d\ntickInterval 1week\ntodayMarker stroke-width:5px,stroke:#0f0\n"
        "accTitle: Plan for the release\naccDescr: What ships: and when\naccDescr {\nmore: words\n}\n"
        "A :2024-01-01, 1d\nsection  Build \nB :id:b, done, 2024-01-02, 1d\nC : after b , crit\nsection Ship\n"
        "click b href \"https://example.com/b\"\nD :milestone, after C\nClick here : 1d"));
    // The last title wins over "First", and the keyword is matched in any letter case.
    QCOMPARE(m.title, std::optional<QString>("Release plan"));
    QCOMPARE(m.axisFormat, std::optional<QString>("%m-%d"));
    // Statements with colons that hold no task make none; a task may still begin with such a word.
    QCOMPARE(m.tasks.size(), 5);
    // The word "click" alone does not make a statement: "click b href" gave no task above, while
    // this line has a colon with a readable length after it.
    QCOMPARE(m.tasks[4].name, QStringLiteral("Click here"));
    // Before the first section line the value is absent, not an empty string.
    QCOMPARE(m.tasks[0].section, std::optional<QString>());
    QCOMPARE(m.tasks[1].section, std::optional<QString>("Build"));
    QCOMPARE(m.tasks[2].dependencies, QStringList{"b"});
    // B ends on January 3, where C starts. C has no length and so takes one day, which puts D on
    // the 4th; D finds it by name, as C has no id.
    QCOMPARE(m.tasks[2].start, day(2024, 1, 3));
    QCOMPARE(int(m.tasks[2].status), int(GanttTaskStatus::crit));
    QCOMPARE(m.tasks[3].section, std::optional<QString>("Ship"));
    QCOMPARE(m.tasks[3].start, day(2024, 1, 4));
    QCOMPARE(m.tasks[3].end, m.tasks[3].start);
    QCOMPARE(toString(GanttTaskStatus::crit), QStringLiteral("GanttTaskStatus.crit"));
}

void TestGanttParser::afterCyclesAndUnknownReferencesFallBack()
{
    // References in a circle: the first task of the circle goes ahead without the ones it waits
    // for, and references that find nothing (or the task itself) leave the start to the task above.
    const GanttModel m = parse(QStringLiteral("X :id:x, 2024-01-01, 2d\n"
                                              "A :id:a, after b, 2d\nB :id:b, after a, 2d\nC :id:c, after c, 1d"));
    // No task is lost. X ends on January 3; A gives up waiting for b and runs from the 3rd to the
    // 5th, B follows a until the 7th, and C, which names only itself, starts there.
    QCOMPARE(m.tasks.size(), 4);
    QCOMPARE(m.tasks[1].start, day(2024, 1, 3));
    QCOMPARE(m.tasks[2].start, day(2024, 1, 5));
    QCOMPARE(m.tasks[3].start, day(2024, 1, 7));
    // Without X there is no task above to fall back on, so the circle leaves the chart empty. Only
    // the first line is compared, as the message goes on with the source.
    QCOMPARE(failureOf(QStringLiteral("gantt\nA :id:a, after b, 2d\nB :id:b, after a, 2d")).section('\n', 0, 0),
             QStringLiteral("No gantt tasks found in input:"));
}

void TestGanttParser::tasksWithoutAStartFollowTheTaskAbove()
{
    // Two tracks side by side: each runs on from its own previous task.
    const GanttModel m = parse(QStringLiteral("section Backend\nAPI :2024-01-01, 30d\nsection Frontend\n"
                                              "Mockups :2024-01-01, 5d\nScreens :10d\nPolish :until launch\n"
                                              "section Release\nLaunch :milestone, launch, 2024-02-05, 0d"));
    // Screens runs on from Mockups, which ends on January 6, and not from API, which ends on the
    // 31st.
    QCOMPARE(m.tasks[2].start, day(2024, 1, 6));
    QCOMPARE(m.tasks[2].end, day(2024, 1, 16));
    QCOMPARE(m.tasks[3].start, day(2024, 1, 16));
    // The end comes from a task in a later section, so "until" is not bound to its own section.
    QCOMPARE(m.tasks[3].end, day(2024, 2, 5));
    // A task above that is left out is passed over.
    const GanttModel skipped = parse(QStringLiteral("A :2024-01-01, 2d\nB :after A, until nothing, after x\n"
                                                    "C :after B"));
    // B starts at A's end on January 3. "until nothing" finds no task to end it, so it takes one
    // day and C starts on the 4th.
    QCOMPARE(skipped.tasks[1].start, day(2024, 1, 3));
    QCOMPARE(skipped.tasks[2].start, day(2024, 1, 4));
}

void TestGanttParser::durationsPastAHundredYearsFail()
{
    // The second value is too large for a 64-bit integer and must give the same error, not wrap
    // round to a small number. The last two are equal, as 5218 weeks are 36526 days, one day over
    // the limit.
    for (const char *duration : {"99999999d", "99999999999999999999999d", "36526d", "5218w"})
        QCOMPARE(failureOf(QStringLiteral("gantt\nA :2024-01-01, ") + QLatin1String(duration)),
                 QStringLiteral("Gantt chart spans more than 100 years"));
    // A milestone ignores its duration, and a span within 100 years stands.
    QCOMPARE(parse(QStringLiteral("M :milestone, 2024-01-01, 99999999d")).tasks.size(), 1);
    // Exactly at the limit: 100 years of 365 days and the 25 leap days from 2000 to 2096 make
    // 36525.
    QCOMPARE(parse(QStringLiteral("A :2000-01-01, 36525d")).tasks.first().end, day(2100, 1, 1));
}

void TestGanttParser::failures()
{
    const QString source = QStringLiteral("gantt\ntitle Nothing\nsection S\n");
    // The message repeats the source unchanged, line breaks included.
    QCOMPARE(failureOf(source), QStringLiteral("No gantt tasks found in input:\n") + source);
    const QString headless = QStringLiteral("A :2024-01-01, 1d");
    // A valid task line does not help when the header is missing.
    QCOMPARE(failureOf(headless), QStringLiteral("No gantt tasks found in input:\n") + headless);
    // The header must be the whole word; "ganttchart" only begins with it.
    QCOMPARE(failureOf(QStringLiteral("ganttchart\nA :2024-01-01, 1d")).section('\n', 0, 0),
             QStringLiteral("No gantt tasks found in input:"));
}

void TestGanttParser::unreadableDatesKeepTheirRow_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QDateTime>("at");
    // A task whose date cannot be read keeps its row with what was written, where the task above
    // ends, taking no time; the rest of the chart stands. A month past December does not carry
    // into the next year.
    QTest::newRow("a one-digit month") << "gantt\nX :2024-01-01, 1d\nA :2024-1-05, 1d"
                                       << "2024-1-05, 1d" << day(2024, 1, 2);
    // The start is readable here, yet it is given up as well: one bad item puts the row at X's
    // end, January 3, not on the 1st.
    QTest::newRow("month 13 as an end") << "gantt\n\nX :x, 2024-01-01, 2d\nA :2024-01-01, 2024-13-01"
                                        << "2024-01-01, 2024-13-01" << day(2024, 1, 3);
    // The text kept is all that follows the name, with the id in it.
    QTest::newRow("month 13 as a start") << "gantt\nX :2024-01-01, 1d\nA :a1, 2024-13-01, 3d"
                                         << "a1, 2024-13-01, 3d" << day(2024, 1, 2);
    QTest::newRow("year 0") << "gantt\nX :2024-01-01, 1d\nA :0000-01-01, 1d"
                            << "0000-01-01, 1d" << day(2024, 1, 2);
    // The id still works though the date failed: B refers to a and starts where the row was put,
    // January 2.
    QTest::newRow("another format than the chart's")
        << "gantt\ndateFormat YYYY-MM-DD\nX :2024-01-01, 1d\nA :a, 15/01/2024, 3d\nB :after a, 2d"
        << "a, 15/01/2024, 3d" << day(2024, 1, 2);
}

void TestGanttParser::unreadableDatesKeepTheirRow()
{
    QFETCH(QString, source);
    QFETCH(QString, written);
    QFETCH(QDateTime, at);
    const GanttModel m = GanttParser().parse(source);
    // Guards the indexed access below, since the row under test is the second task.
    QVERIFY(m.tasks.size() >= 2);
    const GanttTask &a = m.tasks[1];
    QCOMPARE(a.name, QStringLiteral("A"));
    QCOMPARE(a.unreadable, std::optional<QString>(written));
    QCOMPARE(a.start, at);
    QCOMPARE(a.end, at);
    QVERIFY(!m.tasks[0].unreadable);
    // What follows it still reads.
    for (qsizetype i = 2; i < m.tasks.size(); ++i) {
        // Runs only for the row that has a third task. The unreadable row takes no time, so what
        // comes after it starts at the same moment.
        QVERIFY(!m.tasks[i].unreadable);
        QCOMPARE(m.tasks[i].start, at);
    }
    // Alone, it leaves nothing to draw; first, it stands where the chart starts.
    QCOMPARE(failureOf(QStringLiteral("gantt\nA :") + written.section(u',', -2).trimmed()).isEmpty(), false);
    // With nothing above it, the row takes its place from the chart's earliest start, B's February
    // 1, so it can only be placed once the others are settled.
    const GanttModel first =
        GanttParser().parse(QStringLiteral("gantt\nA :") + written + QStringLiteral("\nB :2024-02-01, 1d"));
    QCOMPARE(first.tasks.size(), 2);
    QVERIFY(first.tasks[0].unreadable);
    QCOMPARE(first.tasks[0].start, day(2024, 2, 1));
}

void TestGanttParser::verticalMarkers()
{
    // "vert" marks a date; the tags, id and length around it read as for other tasks.
    const GanttModel m = parse(QStringLiteral("dateFormat YYYY-MM-DD\nA :a, 2025-03-17, 5d\n"
                                              "Code freeze : vert, freeze, 2025-03-21, 0d\nGo-live : vert, 2025-04-07\n"
                                              "B :after freeze, 2d"));
    QCOMPARE(m.tasks.size(), 4);
    QVERIFY(!m.tasks[0].isVertical);
    QVERIFY(m.tasks[1].isVertical);
    QCOMPARE(m.tasks[1].id, std::optional<QString>(QStringLiteral("freeze")));
    QCOMPARE(m.tasks[1].start, day(2025, 3, 21));
    QCOMPARE(m.tasks[1].end, day(2025, 3, 21));
    QVERIFY(m.tasks[2].isVertical);
    QCOMPARE(m.tasks[2].start, day(2025, 4, 7));
    // No length was given, and an ordinary task would take one day here; a marker ends where it
    // starts.
    QCOMPARE(m.tasks[2].end, day(2025, 4, 7));
    // A marker can be referred to like another task. B starts at the end of freeze, March 21, and
    // not after Go-live, which stands directly above it.
    QCOMPARE(m.tasks[3].start, day(2025, 3, 21));
}

void TestGanttParser::realPlans_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<QStringList>("checked"); // "name|start|end|id", dates as ISO 8601 without zone
    // Formats the stamps in the local zone, just as realPlans formats the parsed times, so the
    // rows in Unix seconds hold in any zone.
    const auto t = [](int secs) { return QDateTime::fromSecsSinceEpoch(secs).toString(Qt::ISODate); };
    // Weekends excluded: each lengthens a task over it by a day.
    QTest::newRow("bare ids and weeks") << "website.mmd" << 10
                                        << QStringList{
                                               "Stakeholder interviews|2026-06-01T00:00:00|2026-06-19T00:00:00|a1",
                                               "Wireframes|2026-07-03T00:00:00|2026-08-03T00:00:00|b1",
                                               "Design sign-off|2026-09-10T00:00:00|2026-09-10T00:00:00|m1",
                                               "QA and fixes|2026-10-29T00:00:00|2026-11-18T00:00:00|d1"};
    QTest::newRow("a run sheet in hours")
        << "launch_day.mmd" << 8
        << QStringList{"Final smoke test|2000-01-01T07:30:00|2000-01-01T08:15:00|f2",
                       "Watch dashboards|2000-01-01T08:45:00|2000-01-01T10:45:00|r2",
                       "Retro: what went well|2000-01-01T16:00:00|2000-01-01T17:00:00|s2"};
    // A bar at the end leaves the id field empty, which stands for a task without an id.
    QTest::newRow("an edit in minutes and seconds")
        << "podcast.mmd" << 7
        << QStringList{"Theme music|2000-01-01T00:00:45|2000-01-01T00:01:05|",
                       "Listener Q&A|2000-01-01T00:11:05|2000-01-01T00:14:05|",
                       "Credits|2000-01-01T00:15:05|2000-01-01T00:15:35|"};
    QTest::newRow("compact dates, until, February 30")
        << "compact_dates.mmd" << 5
        << QStringList{"Phase 1: reconcile accounts|2024-02-19T00:00:00|2024-02-27T00:00:00|rec",
                       "Phase 2: accruals|2024-02-27T00:00:00|2024-03-08T00:00:00|acc",
                       "Draft statements|2024-02-26T00:00:00|2024-03-01T00:00:00|st"};
    QTest::newRow("Unix seconds") << "build_trace.mmd" << 7
                                  << QStringList{"Clone|" + t(1717236000) + "|" + t(1717236040) + "|clone",
                                                 "Compile|" + t(1717236080) + "|" + t(1717236320) + "|cc",
                                                 "Upload report|" + t(1717236470) + "|" + t(1717236480) + "|"};
    QTest::newRow("Chinese names and bare ids") << "sprint.mmd" << 6
                                                << QStringList{"支付回调|2024-10-24T00:00:00|2024-10-28T00:00:00|a2",
                                                               "灰度发布|2024-10-30T00:00:00|2024-10-30T00:00:00|m1"};
}

void TestGanttParser::realPlans()
{
    QFETCH(QString, file);
    QFETCH(int, tasks);
    QFETCH(QStringList, checked);
    const GanttModel m =
        GanttParser().parse(QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/gantt/") + file)));
    QCOMPARE(m.tasks.size(), tasks);
    for (const QString &line : checked) {
        // split keeps empty parts, so a line ending in a bar still gives four fields and want[3]
        // exists. A name with a bar in it would shift the fields.
        const QStringList want = line.split(QLatin1Char('|'));
        const auto it =
            std::find_if(m.tasks.cbegin(), m.tasks.cend(), [&](const GanttTask &t) { return t.name == want[0]; });
        // Prints the missing name, as several tasks are checked per row, and returns before the
        // iterator is used.
        QVERIFY2(it != m.tasks.cend(), qPrintable(want[0]));
        QCOMPARE(it->start.toString(Qt::ISODate), want[1]);
        QCOMPARE(it->end.toString(Qt::ISODate), want[2]);
        // A missing id and an empty one look the same here; the timing test tells them apart.
        QCOMPARE(it->id.value_or(QString()), want[3]);
    }
}

// The class has Q_OBJECT but lives in a .cpp file, so its generated meta-object code must be
// included below. Qt Test finds the slots through it.
SOLVANE_TEST_MAIN(TestGanttParser)
#include "tst_gantt_parser.moc"
