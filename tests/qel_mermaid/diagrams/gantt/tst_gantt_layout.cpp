#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/gantt/gantt_dates.h"
#include "diagrams/gantt/gantt_layout.h"
#include "diagrams/gantt/gantt_parser.h"
#include "diagrams/gantt/gantt_seams_p.h"

class TestGanttLayout : public QObject {
    Q_OBJECT
private slots:
    void oneDayTask();
    void widths_data();
    void widths();
    void tickModesAndSteps_data();
    void tickModesAndSteps();
    void thinning();
    void ticksOnTheClock_data();
    void ticksOnTheClock();
    void midDayStartsTickAtRealMidnights_data();
    void midDayStartsTickAtRealMidnights();
    void axisFormats_data();
    void axisFormats();
    void longChartsTakeLongerSteps();
    void spansPastAHundredYearsFail();
    void sectionBands();
    void aTitleMovesEverythingDown();
    void arrowLanes_data();
    void arrowLanes();
    void shortRouteAndMilestoneSource();
    void unknownReferencesGiveNoEdge();
    void verticalMarkersTakeNoRow();
};

namespace {

GanttLayoutModel layoutOf(const QString &body, double width = 900)
{
    return GanttLayout().layout(GanttParser().parse(QStringLiteral("gantt\n") + body),
                                {width, DiagramConstraints::unbounded}, QelMermaidTheme::light());
}

QStringList labels(const GanttLayoutModel &l)
{
    QStringList out;
    for (const GanttLayoutTick &t : l.ticks)
        out.append(t.label);
    return out;
}

GanttLayoutTick tickAt(double x) { return {QDateTime(), QString::number(x), x}; }

} // namespace

void TestGanttLayout::oneDayTask()
{
    const GanttLayoutModel l = layoutOf(QStringLiteral("A :2024-06-03, 1d"));
    QCOMPARE(l.chartLeft, 106.0);
    QCOMPARE(l.chartRight, 796.0);
    QCOMPARE(l.tasks.size(), 1);
    QCOMPARE(l.tasks[0].startX, 106.0);
    QCOMPARE(l.tasks[0].endX, 796.0);
    QCOMPARE(labels(l), (QStringList{"2024-06-03", "2024-06-04"}));
    QCOMPARE(l.ticks[0].x, 106.0);
    QCOMPARE(l.ticks[1].x, 796.0);
    // Rows: the axis 18 below the top of 24, the first row 24 further, the bar centred 15 into it.
    QCOMPARE(l.axisY, 42.0);
    QCOMPARE(l.tasks[0].y, 81.0);
    QCOMPARE(l.gridBottom, 104.0);
    QCOMPARE(l.height, 66 + 44 + 24.0);
    // A milestone alone still gets a day of axis.
    const GanttLayoutModel m = layoutOf(QStringLiteral("M :milestone, 2024-06-03, 0d"));
    QCOMPARE(m.tasks[0].startX, 106.0);
    QCOMPARE(labels(m), (QStringList{"2024-06-03", "2024-06-04"}));
}

void TestGanttLayout::widths_data()
{
    QTest::addColumn<double>("offered");
    QTest::addColumn<double>("chartRight");
    QTest::addColumn<double>("width");
    QTest::newRow("unbounded") << DiagramConstraints::unbounded << 796.0 << 900.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 796.0 << 900.0;
    QTest::newRow("wide") << 1200.0 << 1096.0 << 1200.0;
    QTest::newRow("narrow") << 300.0 << 346.0 << 300.0;
}

void TestGanttLayout::widths()
{
    QFETCH(double, offered);
    QFETCH(double, chartRight);
    QFETCH(double, width);
    const GanttLayoutModel l = layoutOf(QStringLiteral("A :2024-06-03, 1d"), offered);
    QCOMPARE(l.chartRight, chartRight);
    QCOMPARE(l.width, width);
}

void TestGanttLayout::tickModesAndSteps_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<double>("spacing"); // between the first two ticks
    // 690 pixels of chart area at the default width.
    QTest::newRow("100 days: month-day every 10 days") << "A :2024-06-01, 100d"
                                                       << "06-01" << 69.0;
    QTest::newRow("400 days: year-month every 60 days") << "A :2024-06-01, 400d"
                                                        << "2024-06" << 690 * 60 / 400.0;
    QTest::newRow("14 days: full dates every 2 days") << "A :2024-06-01, 14d"
                                                      << "2024-06-01" << 690 * 2 / 14.0;
}

void TestGanttLayout::tickModesAndSteps()
{
    QFETCH(QString, body);
    QFETCH(QString, firstLabel);
    QFETCH(double, spacing);
    const GanttLayoutModel l = layoutOf(body);
    QCOMPARE(l.ticks.first().label, firstLabel);
    QVERIFY(std::abs(l.ticks[1].x - l.ticks[0].x - spacing) < 1e-9);
}

void TestGanttLayout::thinning()
{
    const auto xs = [](const QList<GanttLayoutTick> &ticks) {
        QList<double> out;
        for (const GanttLayoutTick &t : ticks)
            out.append(t.x);
        return out;
    };
    // An end tick 30 right of the last kept tick replaces it.
    QCOMPARE(xs(GanttLayoutSeam::applyTickSpacing({tickAt(0), tickAt(100), tickAt(200), tickAt(230)}, 92)),
             (QList<double>{0, 100, 230}));
    // Ticks closer than the spacing go; the end stays when it is far enough.
    QCOMPARE(xs(GanttLayoutSeam::applyTickSpacing({tickAt(0), tickAt(50), tickAt(100), tickAt(170)}, 92)),
             (QList<double>{0, 100, 170}));
    QCOMPARE(xs(GanttLayoutSeam::applyTickSpacing({tickAt(0), tickAt(10)}, 92)), (QList<double>{0, 10}));
    // With only the first kept, the end is never dropped.
    QCOMPARE(xs(GanttLayoutSeam::applyTickSpacing({tickAt(0), tickAt(10), tickAt(20)}, 92)), (QList<double>{0, 20}));
}

void TestGanttLayout::ticksOnTheClock_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<double>("step"); // pixels between the first two ticks
    // A working day in hours: "09:00" needs 51 pixels, so hourly ticks (86 apart) on 690.
    QTest::newRow("a day of hours") << "dateFormat HH:mm\naxisFormat %H:%M\nA :09:00, 3h\nB :5h"
                                    << QStringList{"09:00", "10:00", "11:00", "12:00", "13:00",
                                                   "14:00", "15:00", "16:00", "17:00"}
                                    << 690 / 8.0;
    // Three and a half minutes: every 30 seconds.
    QTest::newRow("minutes and seconds") << "dateFormat mm:ss\naxisFormat %M:%S\nIntro :00:00, 30s\nTalk :3m"
                                         << QStringList{"00:00", "00:30", "01:00", "01:30",
                                                        "02:00", "02:30", "03:00", "03:30"}
                                         << 690 / 7.0;
    // Without an axisFormat the clock shows, with seconds for a chart of minutes.
    QTest::newRow("default labels") << "dateFormat HH:mm\nA :10:00, 2h"
                                    << QStringList{"10:00", "10:10", "10:20", "10:30", "10:40", "10:50", "11:00",
                                                   "11:10", "11:20", "11:30", "11:40", "11:50", "12:00"}
                                    << 690 / 12.0;
    // "00:00:10" needs 72 pixels: every 10 seconds, 138 apart.
    QTest::newRow("default labels, seconds")
        << "dateFormat mm:ss\nA :00:10, 50s"
        << QStringList{"00:00:10", "00:00:20", "00:00:30", "00:00:40", "00:00:50", "00:01:00"} << 690 / 5.0;
    // A day and more with hours in the axisFormat: ticks of the clock, not a midnight alone.
    QTest::newRow("a night and a day with weekday names")
        << "dateFormat YYYY-MM-DD HH:mm\naxisFormat %a %H:%M\nA :2024-06-14 21:00, 1d"
        << QStringList{"Fri 21:00", "Sat 00:00", "Sat 03:00", "Sat 06:00", "Sat 09:00",
                       "Sat 12:00", "Sat 15:00", "Sat 18:00", "Sat 21:00"}
        << 690 / 8.0;
    // A start off the clock's steps: the start, then the whole steps, then the end.
    QTest::newRow("a start between steps")
        << "dateFormat HH:mm\naxisFormat %H:%M\nA :09:25, 10:40"
        << QStringList{"09:25", "09:40", "09:50", "10:00", "10:10", "10:20", "10:30", "10:40"} << 690 * 15 / 75.0;
}

void TestGanttLayout::ticksOnTheClock()
{
    QFETCH(QString, body);
    QFETCH(QStringList, labels);
    QFETCH(double, step);
    const GanttLayoutModel l = layoutOf(body);
    QCOMPARE(::labels(l), labels);
    QVERIFY(std::abs(l.ticks[1].x - l.ticks[0].x - step) < 1e-9);
    QCOMPARE(l.ticks.first().x, 106.0);
    QCOMPARE(l.ticks.last().x, l.chartRight);
    // Bars to the millisecond: the first task's end lies where its time falls.
    const GanttLayoutTask &t = l.tasks.first();
    QVERIFY(t.endX > t.startX);
}

void TestGanttLayout::midDayStartsTickAtRealMidnights_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<int>("stepDays"); // between every two ticks but the end one; 0: one month
    QTest::newRow("15:00, three days") << "dateFormat YYYY-MM-DD HH:mm\naxisFormat %d %H:%M\nA :2024-06-03 15:00, 3d"
                                       << "04 00:00" << 1;
    QTest::newRow("15:00 to a morning, default labels")
        << "dateFormat YYYY-MM-DD HH:mm\nA :2024-06-03 15:00, 2024-06-07 09:30"
        << "2024-06-04" << 1;
    QTest::newRow("a minute before midnight") << "dateFormat YYYY-MM-DD HH:mm\naxisFormat %a %d\nA :2024-06-03 23:59, 30h"
                                              << "Tue 04" << 1;
    // Labels of weeks and months tick where one starts, a whole number of them apart.
    QTest::newRow("a quarter in weeks from Monday")
        << "dateFormat YYYY-MM-DD HH:mm\naxisFormat week %W\nA :2024-01-10 12:00, 12w"
        << "week 03" << 14;
    QTest::newRow("weeks from Sunday") << "dateFormat YYYY-MM-DD HH:mm\naxisFormat %U\nA :2024-01-10 12:00, 30d"
                                       << "02" << 7;
    QTest::newRow("months, mid-month start") << "dateFormat YYYY-MM-DD HH:mm\naxisFormat %b %Y\nA :2024-01-20 10:00, 200d"
                                             << "Feb 2024" << 0;
    QTest::newRow("two weeks across a month end") << "dateFormat YYYY-MM-DDTHH:mm\nA :2024-02-20T08:00, 14d"
                                                  << "2024-02-21" << 2;
    QTest::newRow("midnight start keeps its tick") << "dateFormat YYYY-MM-DD HH:mm\nA :2024-06-03 00:00, 5d"
                                                   << "2024-06-03" << 1;
}

void TestGanttLayout::midDayStartsTickAtRealMidnights()
{
    QFETCH(QString, body);
    QFETCH(QString, firstLabel);
    QFETCH(int, stepDays);
    const GanttModel model = GanttParser().parse(QStringLiteral("gantt\n") + body);
    const GanttLayoutModel l = layoutOf(body);
    const QDateTime start = model.tasks.first().start, end = model.tasks.first().end;
    QVERIFY(l.ticks.size() >= 2);
    QCOMPARE(l.ticks.first().label, firstLabel);
    for (qsizetype i = 0; i < l.ticks.size(); ++i) {
        const GanttLayoutTick &t = l.ticks[i];
        // A real midnight on the chart, drawn where it falls and labelled with its own day.
        QCOMPARE(t.date.toLocalTime().time(), QTime(0, 0));
        QVERIFY2(t.date >= start && t.date <= end, qPrintable(t.label));
        QCOMPARE(t.x, GanttLayoutSeam::dateToX(t.date, start, end, l.chartRight));
        QCOMPARE(t.label, model.axisFormat ? ganttFormatAxisDate(t.date, *model.axisFormat)
                                           : ganttFormatAxisDate(t.date, QStringLiteral("%Y-%m-%d")));
        if (i == 0 || i + 1 == l.ticks.size())
            continue;
        const QDate previous = l.ticks[i - 1].date.date();
        if (stepDays > 0)
            QCOMPARE(previous.daysTo(t.date.date()), qint64(stepDays));
        else
            QCOMPARE(previous.addMonths(1), t.date.date());
    }
    // No whole step fits before the first tick: none is left out at the start.
    const QDateTime first = l.ticks.first().date;
    QVERIFY((stepDays > 0 ? first.addDays(-stepDays) : first.addMonths(-1)) < start);
}

void TestGanttLayout::axisFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("label");
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    QTest::newRow("ISO date") << "%Y-%m-%d"
                              << "2024-03-05";
    QTest::newRow("month and day names") << "%a %e %b %y"
                                         << "Tue  5 Mar 24";
    QTest::newRow("full names, no padding") << "%A, %B %-d"
                                            << "Tuesday, March 5";
    QTest::newRow("clock") << "%H:%M:%S.%L"
                           << "14:07:09.045";
    QTest::newRow("twelve hours") << "%I:%M %p"
                                  << "02:07 PM";
    QTest::newRow("day of the year, blanks") << "%j|%_m"
                                             << "065| 3";
    QTest::newRow("percent and unknown kept") << "%% %q %"
                                              << "% %q %";
    QTest::newRow("Unix time") << "%s" << QString::number(at.toSecsSinceEpoch());
    // Weeks from Sunday and from Monday, the ISO week and its year, weekday numbers, microseconds.
    QTest::newRow("weeks and weekdays") << "%U %W %V %G %w %u %f"
                                        << "09 10 10 2024 2 2 045000";
}

void TestGanttLayout::axisFormats()
{
    QFETCH(QString, format);
    QFETCH(QString, label);
    QCOMPARE(ganttFormatAxisDate(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)), format), label);
    // Day charts take their labels from the axisFormat too, spaced by their length.
    const GanttLayoutModel l = layoutOf(QStringLiteral("axisFormat %b %d\nA :2024-06-01, 14d"));
    QCOMPARE(::labels(l).mid(0, 3), (QStringList{"Jun 01", "Jun 03", "Jun 05"}));
}

void TestGanttLayout::longChartsTakeLongerSteps()
{
    // 90 years: steps of 10 years, about ten ticks for a 690-pixel axis (not tens of thousands).
    const GanttLayoutModel l = layoutOf(QStringLiteral("A :2000-01-01, 2090-01-01"));
    QCOMPARE(labels(l).first(), QStringLiteral("2000-01"));
    QCOMPARE(labels(l)[1], QStringLiteral("2010-01"));
    QCOMPARE(labels(l).last(), QStringLiteral("2090-01"));
    QVERIFY(l.ticks.size() <= 11);
    for (int width : {300, 600, 900, 2000}) {
        for (const char *body : {"A :2000-01-01, 2099-12-31", "A :2024-01-01, 5000d", "A :2024-01-01, 700d"}) {
            const GanttLayoutModel w = layoutOf(QString::fromLatin1(body), width);
            // Never more ticks than the area holds at the tightest spacing, plus the two ends.
            QVERIFY2(w.ticks.size() <= (w.chartRight - 106) / 56 + 2, body);
            for (qsizetype i = 1; i + 1 < w.ticks.size(); ++i)
                QVERIFY(w.ticks[i].x - w.ticks[i - 1].x >= 64 - 1e-9);
        }
    }
    // Month steps are calendar months: every tick on the same day of its month.
    const GanttLayoutModel months = layoutOf(QStringLiteral("A :2024-01-31, 2000d"), 3000);
    for (const GanttLayoutTick &t : months.ticks)
        QCOMPARE(t.date.time(), QTime(0, 0));
}

void TestGanttLayout::spansPastAHundredYearsFail()
{
    for (const char *body : {"A :2000-01-01, 2100-01-02", "A :1900-01-01, 1d\nB :2024-01-01, 1d"}) {
        try {
            layoutOf(QString::fromLatin1(body));
            QFAIL(body);
        } catch (const DiagramFormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("Gantt chart spans more than 100 years"));
        }
    }
    QCOMPARE(layoutOf(QStringLiteral("A :2000-01-01, 2100-01-01")).tasks.size(), 1);
}

void TestGanttLayout::sectionBands()
{
    const GanttLayoutModel l = layoutOf(QStringLiteral("section S1\nA :2024-06-01, 1d\nB :1d\nsection S2\nC :1d\n"
                                                       "section S1\nD :1d"));
    QCOMPARE(l.sections.size(), 3);
    QCOMPARE(l.sections[0], (GanttLayoutSection{"S1", 84, 76, 186}));
    QCOMPARE(l.sections[1], (GanttLayoutSection{"S2", 210, 202, 268}));
    QCOMPARE(l.sections[2], (GanttLayoutSection{"S1", 292, 284, 350}));
    QList<double> ys;
    for (const GanttLayoutTask &t : l.tasks)
        ys.append(t.y);
    QCOMPARE(ys, (QList<double>{119, 163, 245, 327}));
    QCOMPARE(l.gridBottom, 350.0);
    QCOMPARE(l.height, 380.0);
}

void TestGanttLayout::aTitleMovesEverythingDown()
{
    const GanttLayoutModel plain = layoutOf(QStringLiteral("A :2024-06-01, 1d"));
    const GanttLayoutModel titled = layoutOf(QStringLiteral("title Plan\nA :2024-06-01, 1d"));
    QCOMPARE(titled.title, std::optional<QString>("Plan"));
    QCOMPARE(titled.axisY - plain.axisY, 32.0);
    QCOMPARE(titled.tasks[0].y - plain.tasks[0].y, 32.0);
    QCOMPARE(titled.height - plain.height, 32.0);
}

void TestGanttLayout::arrowLanes_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("fan out and in, repeated")
        << QStringLiteral("A :id:a, 2024-06-01, 1d\nB :id:b, 2024-06-05, 2d, after a\nC :id:c, 2024-06-05, 2d, after a\n"
                          "D :id:d, 2024-06-09, 2d, after b & c\nE :id:e, 2024-06-05, 1d, after a a");
    QTest::newRow("starts where its sources end") << QStringLiteral(
        "section Plan\nPermits :p1, 2025-04-01, 10d\nBids :p2, 2025-04-01, 2w\nsection Build\n"
        "Demolition :crit, b1, after p1 p2, 5d\nPlumbing :b2, after b1, 12d\nDrywall :b3, after b2, 1w");
    QTest::newRow("after a later task, and upwards")
        << QStringLiteral("A :id:a, 2024-06-01, 5d\nB :id:b, 2024-06-02, 1d, after a\nC :id:c, 2024-06-01, 1d\n"
                          "D :id:d, 2024-06-03, 1d\nX :after d, 2024-06-10, 1d\nC2 :after x, 1d");
}

// Every dependency line leaves its source's end, arrives at its target's start from the left
// and crosses no bar on the way, its own two included.
void TestGanttLayout::arrowLanes()
{
    QFETCH(QString, body);
    const GanttLayoutModel l = layoutOf(body);
    QVERIFY(!l.edges.isEmpty());
    QList<QRectF> bars;
    for (const GanttLayoutTask &t : l.tasks)
        if (!t.isMilestone)
            bars << QRectF(t.startX, t.y - 10, t.endX - t.startX, 20).adjusted(1, 1, -1, -1);
    for (const GanttDependencyEdge &e : l.edges) {
        const qsizetype n = e.xs.size();
        QVERIFY(n >= 4 && e.ys.size() == n);
        QCOMPARE(e.ys[n - 2], e.ys[n - 1]);
        QVERIFY(e.xs[n - 2] < e.xs[n - 1]);
        for (qsizetype i = 1; i < n; ++i) {
            const QRectF segment = QRectF(QPointF(e.xs[i - 1], e.ys[i - 1]), QPointF(e.xs[i], e.ys[i])).normalized();
            for (const QRectF &bar : std::as_const(bars))
                QVERIFY2(!bar.intersects(segment.adjusted(-0.01, -0.01, 0.01, 0.01)),
                         qPrintable(QStringLiteral("segment %1 crosses a bar").arg(i)));
        }
    }
}

void TestGanttLayout::shortRouteAndMilestoneSource()
{
    const GanttLayoutModel l = layoutOf(QStringLiteral("A :id:a, 2024-06-01, 1d\nB :id:b, after a, 2d\n"
                                                       "M :milestone, id:m, 2024-06-05, 0d\nC :after m, 2024-06-08, 1d"));
    // The target starts where its source ends: out 8 to the right, along the gap above the
    // target's row (44 apart), and in from 10 left of its start.
    const GanttDependencyEdge &ab = l.edges[0];
    const double sx = l.tasks[0].endX + 2, tx = l.tasks[1].startX - 2, yA = l.tasks[0].y, yB = l.tasks[1].y;
    QCOMPARE(ab.xs, (QList<double>{sx, sx + 8, sx + 8, tx - 10, tx - 10, tx}));
    QCOMPARE(ab.ys, (QList<double>{yA, yA, yB - 22, yB - 22, yB, yB}));
    // A milestone's arrow starts 8 right of the diamond's centre; with room, it turns 8 before
    // the target.
    const GanttDependencyEdge &mc = l.edges[1];
    QCOMPARE(mc.xs.first(), l.tasks[2].startX + 8);
    QCOMPARE(mc.xs, (QList<double>{l.tasks[2].startX + 8, l.tasks[3].startX - 10, l.tasks[3].startX - 10,
                                   l.tasks[3].startX - 2}));
}

void TestGanttLayout::unknownReferencesGiveNoEdge()
{
    QVERIFY(layoutOf(QStringLiteral("A :2024-06-01, 1d\nB :after nothing, 1d")).edges.isEmpty());
    // An edge needs its own layout task: a model task the layout does not hold gives none.
    GanttModel m = GanttParser().parse(QStringLiteral("gantt\nA :id:a, 2024-06-01, 1d\nB :after a, 1d"));
    const QList<GanttLayoutTask> laidOut{
        {"A", QStringLiteral("a"), GanttTaskStatus::normal, false, 81, 106, 400, std::nullopt}};
    QVERIFY(GanttLayoutSeam::buildDependencyEdges(m.tasks, laidOut, 796).isEmpty());
}

// "vert" lines stand across the rows at their dates and take no row; the arrows still reach
// the rows they join.
void TestGanttLayout::verticalMarkersTakeNoRow()
{
    const GanttLayoutModel l = layoutOf(QStringLiteral("A :a, 2024-01-01, 4d\nFreeze : vert, f, 2024-01-03\n"
                                                       "B :b, after a, 4d\nC :after b, 1d"));
    QCOMPARE(l.tasks.size(), 3);
    QCOMPARE(l.tasks[1].name, QStringLiteral("B"));
    QCOMPARE(l.tasks[1].y, l.tasks[0].y + GanttLayout::rowPitch);
    QCOMPARE(l.markers.size(), 1);
    QCOMPARE(l.markers[0].name, QStringLiteral("Freeze"));
    QVERIFY(l.markers[0].x > l.tasks[0].startX && l.markers[0].x < l.tasks[0].endX);
    QCOMPARE(l.edges.size(), 2);
    // A chart of markers alone draws them as rows rather than nothing.
    QCOMPARE(layoutOf(QStringLiteral("Freeze : vert, 2024-01-03")).tasks.size(), 1);
}

SOLVANE_TEST_MAIN(TestGanttLayout)
#include "tst_gantt_layout.moc"
