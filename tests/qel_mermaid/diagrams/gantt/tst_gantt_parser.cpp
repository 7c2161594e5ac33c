#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/gantt/gantt_parser.h"

Q_DECLARE_METATYPE(GanttTaskStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestGanttParser : public QObject {
    Q_OBJECT
private slots:
    void timing_data();
    void timing();
    void droppedTasks_data();
    void droppedTasks();
    void linesAndStatements();
    void afterCyclesAndUnknownReferencesFallBack();
    void fallbackIgnoresTasksReplacedUnderTheirName();
    void durationsPastAHundredYearsFail();
    void failures();
};

namespace {

QDateTime day(int y, int m, int d) { return QDate(y, m, d).startOfDay(); }

GanttModel parse(const QString &body) { return GanttParser().parse(QStringLiteral("gantt\n") + body); }

QString failureOf(const QString &source)
{
    try {
        GanttParser().parse(source);
    } catch (const DiagramFormatError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

void TestGanttParser::timing_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<GanttTaskStatus>("status");
    QTest::addColumn<bool>("milestone");
    QTest::addColumn<std::optional<QString>>("id");
    using S = GanttTaskStatus;
    const std::optional<QString> none;
    QTest::newRow("done, date and days") << "A :done, 2024-01-01, 3d" << day(2024, 1, 1) << day(2024, 1, 4) << S::done
                                         << false << none;
    QTest::newRow("two dates") << "A :2024-01-01, 2024-01-10" << day(2024, 1, 1) << day(2024, 1, 10) << S::normal
                               << false << none;
    QTest::newRow("weeks") << "A :2024-01-01, 2w" << day(2024, 1, 1) << day(2024, 1, 15) << S::normal << false << none;
    QTest::newRow("duration first") << "A :5d, 2024-02-01" << day(2024, 2, 1) << day(2024, 2, 6) << S::normal << false
                                    << none;
    QTest::newRow("only a duration after earlier tasks")
        << "X :2024-01-01, 2d\nY :2023-12-01, 2d\nA :3d" << day(2024, 1, 3) << day(2024, 1, 6) << S::normal << false
        << none;
    QTest::newRow("bare id word") << "A :a1, 2024-01-01, 5d" << day(2024, 1, 1) << day(2024, 1, 2) << S::normal << false
                                  << none;
    QTest::newRow("after two references")
        << "X :id:a, 2024-01-01, 2d\nY :id:b, 2024-01-01, 5d\nA :after a b, 1d" << day(2024, 1, 6) << day(2024, 1, 7)
        << S::normal << false << none;
    QTest::newRow("after with & and an unknown reference")
        << "X :id:a, 2024-01-01, 2d\nY :id:b, 2024-01-01, 5d\nA :after a & nothing&b, 1d" << day(2024, 1, 6)
        << day(2024, 1, 7) << S::normal << false << none;
    QTest::newRow("compact reference") << "Write the docs :2024-01-01, 2d\nA :after writethedocs" << day(2024, 1, 3)
                                       << day(2024, 1, 4) << S::normal << false << none;
    QTest::newRow("id in other letter case") << "X :id:Alpha, 2024-01-01, 2d\nA :id: beta , after ALPHA, 1d"
                                             << day(2024, 1, 3) << day(2024, 1, 4) << S::normal << false
                                             << std::optional<QString>("beta");
    QTest::newRow("milestone ignores its duration") << "A :milestone, 2024-03-01, 5d" << day(2024, 3, 1)
                                                    << day(2024, 3, 1) << S::normal << true << none;
    QTest::newRow("the last status wins") << "A :done, active, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2)
                                          << S::active << false << none;
    QTest::newRow("crit") << "A :CRIT, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2) << S::crit << false
                          << none;
    QTest::newRow("critical") << "A :critical, 2024-01-01, 1d" << day(2024, 1, 1) << day(2024, 1, 2) << S::crit
                              << false << none;
    QTest::newRow("a comment cuts the line") << "A :2024-01-01, 2d %%, 10d" << day(2024, 1, 1) << day(2024, 1, 3)
                                             << S::normal << false << none;
    QTest::newRow("slash dates") << "dateFormat YYYY/MM/DD\nA :2024/01/05, 1d" << day(2024, 1, 5) << day(2024, 1, 6)
                                 << S::normal << false << none;
    QTest::newRow("an end before the start") << "A :2024-01-10, 2024-01-01" << day(2024, 1, 10) << day(2024, 1, 10)
                                             << S::normal << false << none;
    QTest::newRow("hours are no duration") << "A :2024-01-01, 5h" << day(2024, 1, 1) << day(2024, 1, 2) << S::normal
                                           << false << none;
    QTest::newRow("a one-digit month is no date") << "X :2024-01-01, 1d\nA :2024-1-05, 1d" << day(2024, 1, 2)
                                                  << day(2024, 1, 3) << S::normal << false << none;
    QTest::newRow("ISO date and time for another format")
        << "dateFormat YYYY-MM-DDTHH:mm\nA :2024-01-01T10:30, 1d" << QDateTime(QDate(2024, 1, 1), QTime(10, 30))
        << QDateTime(QDate(2024, 1, 2), QTime(10, 30)) << S::normal << false << none;
    QTest::newRow("a leap day") << "A :2024-02-29, 1d" << day(2024, 2, 29) << day(2024, 3, 1) << S::normal << false
                                << none;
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
    const GanttTask &t = m.tasks.last();
    QCOMPARE(t.name, QStringLiteral("A"));
    QCOMPARE(t.start, start);
    QCOMPARE(t.end, end);
    QCOMPARE(int(t.status), int(status));
    QCOMPARE(t.isMilestone, milestone);
    QCOMPARE(t.id, id);
}

void TestGanttParser::droppedTasks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("first task without a start") << "A :3d\nB :2024-01-01, 1d" << QStringList{"B"};
    // Days that do not exist are refused, not carried into the next month.
    QTest::newRow("February 30") << "A :2024-01-01, 1d\nB :2024-02-30, 2d" << QStringList{"A"};
    QTest::newRow("February 29 of a common year") << "A :2024-01-01, 1d\nB :2023-02-29, 2d" << QStringList{"A"};
    QTest::newRow("month 13 as an end") << "A :2024-01-01, 1d\nB :2024-01-01, 2024-13-01" << QStringList{"A"};
    QTest::newRow("day 0 as a start after a duration") << "A :2024-01-01, 1d\nB :3d, 2024-03-00" << QStringList{"A"};
    QTest::newRow("year 0") << "A :2024-01-01, 1d\nB :0000-01-01, 1d" << QStringList{"A"};
    QTest::newRow("invalid ISO date") << "dateFormat YYYY-MM-DDTHH:mm\nA :2024-01-01, 1d\nB :2024-02-30T10:00, 1d"
                                      << QStringList{"A"};
    QTest::newRow("dash dates under the slash format") << "dateFormat YYYY/MM/DD\nA :2024-01-05, 1d\nB :2024/01/05, 1d"
                                                       << QStringList{"B"};
    QTest::newRow("colon first or last, no name, no items")
        << ":2024-01-01, 1d\nA:\n   :x\nB : , ,\nC :2024-01-01, 1d" << QStringList{"C"};
}

void TestGanttParser::droppedTasks()
{
    QFETCH(QString, body);
    QFETCH(QStringList, names);
    QStringList got;
    for (const GanttTask &t : parse(body).tasks)
        got.append(t.name);
    QCOMPARE(got, names);
}

void TestGanttParser::linesAndStatements()
{
    const GanttModel m = GanttParser().parse(QStringLiteral(
        "title Ignored\n  GANTT whatever\n  title  First  \n Title Release plan\n"
        "excludes weekends\naxisFormat %m-%d\n"
        "A :2024-01-01, 1d\nsection  Build \nB :id:b, done, 2024-01-02, 1d\nC : after b , crit\nsection Ship\n"
        "D :milestone, after C"));
    QCOMPARE(m.title, std::optional<QString>("Release plan"));
    QCOMPARE(m.tasks.size(), 4);
    QCOMPARE(m.tasks[0].section, std::optional<QString>());
    QCOMPARE(m.tasks[1].section, std::optional<QString>("Build"));
    QCOMPARE(m.tasks[2].dependencies, QStringList{"b"});
    QCOMPARE(m.tasks[2].start, day(2024, 1, 3));
    QCOMPARE(int(m.tasks[2].status), int(GanttTaskStatus::crit));
    QCOMPARE(m.tasks[3].section, std::optional<QString>("Ship"));
    QCOMPARE(m.tasks[3].start, day(2024, 1, 4));
    QCOMPARE(m.tasks[3].end, m.tasks[3].start);
    QCOMPARE(toString(GanttTaskStatus::crit), QStringLiteral("GanttTaskStatus.crit"));
}

void TestGanttParser::afterCyclesAndUnknownReferencesFallBack()
{
    // A task can only name tasks of earlier lines: a cycle cannot close, and references that
    // find nothing leave the start to the tasks before.
    const GanttModel m = parse(QStringLiteral("X :id:x, 2024-01-01, 2d\n"
                                              "A :id:a, after b, 2d\nB :id:b, after a, 2d\nC :id:c, after c, 1d"));
    QCOMPARE(m.tasks.size(), 4);
    QCOMPARE(m.tasks[1].start, day(2024, 1, 3));
    QCOMPARE(m.tasks[2].start, day(2024, 1, 5));
    QCOMPARE(m.tasks[3].start, day(2024, 1, 7));
    QCOMPARE(failureOf(QStringLiteral("gantt\nA :id:a, after b, 2d\nB :id:b, after a, 2d")).section('\n', 0, 0),
             QStringLiteral("No gantt tasks found in input:"));
}

void TestGanttParser::fallbackIgnoresTasksReplacedUnderTheirName()
{
    QCOMPARE(parse(QStringLiteral("A :2024-01-01, 10d\nA :2024-01-01, 1d\nB :1d")).tasks.last().start,
             day(2024, 1, 2));
    // With an id the first A stays in the id index and still counts.
    QCOMPARE(parse(QStringLiteral("A :id:a1, 2024-01-01, 10d\nA :2024-01-01, 1d\nB :1d")).tasks.last().start,
             day(2024, 1, 11));
}

void TestGanttParser::durationsPastAHundredYearsFail()
{
    for (const char *duration : {"99999999d", "99999999999999999999999d", "36526d", "5218w"})
        QCOMPARE(failureOf(QStringLiteral("gantt\nA :2024-01-01, ") + QLatin1String(duration)),
                 QStringLiteral("Gantt chart spans more than 100 years"));
    // A milestone ignores its duration, and a span within 100 years stands.
    QCOMPARE(parse(QStringLiteral("M :milestone, 2024-01-01, 99999999d")).tasks.size(), 1);
    QCOMPARE(parse(QStringLiteral("A :2000-01-01, 36525d")).tasks.first().end, day(2100, 1, 1));
}

void TestGanttParser::failures()
{
    const QString source = QStringLiteral("gantt\ntitle Nothing\nsection S\n");
    QCOMPARE(failureOf(source), QStringLiteral("No gantt tasks found in input:\n") + source);
    const QString headless = QStringLiteral("A :2024-01-01, 1d");
    QCOMPARE(failureOf(headless), QStringLiteral("No gantt tasks found in input:\n") + headless);
    QCOMPARE(failureOf(QStringLiteral("ganttchart\nA :2024-01-01, 1d")).section('\n', 0, 0),
             QStringLiteral("No gantt tasks found in input:"));
}

SOLVANE_TEST_MAIN(TestGanttParser)
#include "tst_gantt_parser.moc"
