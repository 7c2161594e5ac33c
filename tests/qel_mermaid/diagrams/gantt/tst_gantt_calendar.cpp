#include "test_main.h"

#include "diagrams/gantt/gantt_layout.h"
#include "diagrams/gantt/gantt_parser.h"

#include <ctime>

// Calendar days across daylight-saving changes, in a process whose local time is Berlin's.
class TestGanttCalendar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void durationsAreCalendarDays();
    void ticksStayOnMidnightAcrossTheChange_data();
    void ticksStayOnMidnightAcrossTheChange();
};

void TestGanttCalendar::initTestCase()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // The October change: 25 hours from the 27th to the 28th.
    QCOMPARE(QDate(2024, 10, 27).startOfDay().secsTo(QDate(2024, 10, 28).startOfDay()), 25 * 3600);
}

void TestGanttCalendar::durationsAreCalendarDays()
{
    const GanttModel m =
        GanttParser().parse(QStringLiteral("gantt\nA :id:a, 2024-10-25, 10d\nB :after a, 1w\nC :2024-03-30, 2d"));
    QCOMPARE(m.tasks[0].end, QDate(2024, 11, 4).startOfDay());
    QCOMPARE(m.tasks[1].end, QDate(2024, 11, 11).startOfDay());
    QCOMPARE(m.tasks[2].end, QDate(2024, 4, 1).startOfDay());
}

void TestGanttCalendar::ticksStayOnMidnightAcrossTheChange_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<double>("width");
    QTest::newRow("October, daily ticks") << "A :2024-10-24, 7d" << 1800.0;
    QTest::newRow("October, two-day ticks") << "A :2024-10-20, 14d" << 900.0;
    QTest::newRow("March, weekly ticks") << "A :2024-03-01, 60d" << 900.0;
    QTest::newRow("a year") << "A :2024-01-01, 366d" << 900.0;
}

void TestGanttCalendar::ticksStayOnMidnightAcrossTheChange()
{
    QFETCH(QString, body);
    QFETCH(double, width);
    const GanttLayoutModel l = GanttLayout().layout(GanttParser().parse(QStringLiteral("gantt\n") + body),
                                                    {width, DiagramConstraints::unbounded}, QelMermaidTheme::light());
    QVERIFY(l.ticks.size() >= 3);
    for (const GanttLayoutTick &t : l.ticks) {
        QCOMPARE(t.date.time(), QTime(0, 0));
        // The label names the tick's own calendar day, never the evening before.
        const QString format = t.label.size() == 10  ? QStringLiteral("yyyy-MM-dd")
                               : t.label.size() == 5 ? QStringLiteral("MM-dd")
                                                     : QStringLiteral("yyyy-MM");
        QCOMPARE(t.label, t.date.date().toString(format));
    }
    // Consecutive ticks (but the end one) lie a whole number of calendar days apart, all alike.
    if (l.ticks.size() > 3) {
        const qint64 step = l.ticks[0].date.date().daysTo(l.ticks[1].date.date());
        for (qsizetype i = 2; i + 1 < l.ticks.size(); ++i)
            QVERIFY(std::abs(l.ticks[i - 1].date.date().daysTo(l.ticks[i].date.date()) - step) <= 3);
    }
}

SOLVANE_TEST_MAIN(TestGanttCalendar)
#include "tst_gantt_calendar.moc"
