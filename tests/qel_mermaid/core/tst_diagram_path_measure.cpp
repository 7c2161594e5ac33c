/*
 * Checks the cutting of a path into dashes and the measuring of its contours. The table of lengths
 * covers the plain arithmetic, and the later slots apply the same numbers to bent, broken, empty
 * and curved paths and lastly to strokes in a drawing. Most cases use a dash of 6 and a gap of 4,
 * so a new dash begins every 10 units of length. polyline() builds the straight input, and
 * points() flattens a result so that it can be compared as a list.
 */
#include "test_main.h"

#include "core/diagram_drawing.h"
#include "core/diagram_path_measure.h"

#include <cmath>
#include <numbers>

using Intervals = QList<std::pair<double, double>>;
// QFETCH and addColumn need the type registered. The alias is needed too, since the comma inside
// std::pair would split the macro's argument.
Q_DECLARE_METATYPE(Intervals)

class TestDiagramPathMeasure : public QObject {
    Q_OBJECT
private slots:
    void dashIntervals_data();
    void dashIntervals();
    void dashesRunThroughBends();
    void patternRestartsOnEveryContour();
    void emptyPathsGiveNoDashes();
    void curvesAreMeasuredByArcLength();
    void dashesOfACurveStayOnIt();
    void addDashedStrokeMakesOneStrokePerDash();
};

static QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

// Drops the element types, so a curve would show its control points here. Use it on straight
// paths.
static QList<QPointF> points(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}

void TestDiagramPathMeasure::dashIntervals_data()
{
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("dash");
    QTest::addColumn<double>("gap");
    QTest::addColumn<Intervals>("expected");
    // Dashes start at 0 and 10; the second would reach 16 and is cut at the length, 15.
    QTest::newRow("edge of 15") << 15.0 << 6.0 << 4.0 << Intervals{{0, 6}, {10, 15}};
    QTest::newRow("exactly one dash") << 6.0 << 6.0 << 4.0 << Intervals{{0, 6}};
    QTest::newRow("shorter than a dash") << 4.5 << 6.0 << 4.0 << Intervals{{0, 4.5}};
    QTest::newRow("ends inside a gap") << 18.0 << 6.0 << 4.0 << Intervals{{0, 6}, {10, 16}};
    // The next dash would start at 20, exactly where the length ends, so no empty interval is
    // expected.
    QTest::newRow("ends at a gap's end") << 20.0 << 6.0 << 4.0 << Intervals{{0, 6}, {10, 16}};
    QTest::newRow("lifeline 5 3") << 12.0 << 5.0 << 3.0 << Intervals{{0, 5}, {8, 12}};
    QTest::newRow("zero length") << 0.0 << 6.0 << 4.0 << Intervals{};
    QTest::newRow("no dash length draws solid") << 7.0 << 0.0 << 4.0 << Intervals{{0, 7}};
    // Touching dashes stay separate intervals and are not merged into one.
    QTest::newRow("no gap") << 10.0 << 6.0 << 0.0 << Intervals{{0, 6}, {6, 10}};
    // Stepping by 10 would never reach the end, so the expected answer is no dashes.
    QTest::newRow("infinite length") << qInf() << 6.0 << 4.0 << Intervals{};
}

void TestDiagramPathMeasure::dashIntervals()
{
    QFETCH(double, length);
    QFETCH(double, dash);
    QFETCH(double, gap);
    QFETCH(Intervals, expected);
    QCOMPARE(diagramDashIntervals(length, dash, gap), expected);
}

void TestDiagramPathMeasure::dashesRunThroughBends()
{
    // 5 across, then 10 down: the first dash turns the corner.
    const QList<QPainterPath> dashes = diagramDashes(polyline({{0, 0}, {5, 0}, {5, 10}}), 6, 4);
    QCOMPARE(dashes.size(), 2);
    QCOMPARE(points(dashes[0]), (QList<QPointF>{{0, 0}, {5, 0}, {5, 1}}));
    // The second dash starts at distance 10, which is 5 across and 5 down, and stops at the path's
    // end after 5 units instead of 6.
    QCOMPARE(points(dashes[1]), (QList<QPointF>{{5, 5}, {5, 10}}));

    const DiagramPathMeasure measure(polyline({{0, 0}, {5, 0}, {5, 10}}));
    QCOMPARE(measure.contourCount(), 1);
    QCOMPARE(measure.length(0), 15.0);
    QCOMPARE(measure.pointAt(0, 7), QPointF(5, 2));
    // A distance past the end is held at the last point.
    QCOMPARE(measure.pointAt(0, 99), QPointF(5, 10));
}

void TestDiagramPathMeasure::patternRestartsOnEveryContour()
{
    // Each contour is 8 long. A pattern carried over would enter the second one inside a gap and
    // start its dash at x = 2 instead of 0.
    QPainterPath path = polyline({{0, 0}, {8, 0}});
    path.moveTo(0, 20);
    path.lineTo(8, 20);
    const QList<QPainterPath> dashes = diagramDashes(path, 6, 4);
    QCOMPARE(dashes.size(), 2);
    QCOMPARE(points(dashes[0]), (QList<QPointF>{{0, 0}, {6, 0}}));
    QCOMPARE(points(dashes[1]), (QList<QPointF>{{0, 20}, {6, 20}}));
}

void TestDiagramPathMeasure::emptyPathsGiveNoDashes()
{
    QVERIFY(diagramDashes(QPainterPath(), 6, 4).isEmpty());
    QVERIFY(diagramDashes(polyline({{3, 3}, {3, 3}}), 6, 4).isEmpty());
    QPainterPath lone;
    lone.moveTo(1, 1);
    // A move with nothing drawn after it does not count as a contour.
    QCOMPARE(DiagramPathMeasure(lone).contourCount(), 0);
    // Non-finite coordinates measure as nothing rather than as an endless contour.
    QPainterPath odd;
    odd.moveTo(qInf(), 0);
    odd.lineTo(0, 0);
    QVERIFY(diagramDashes(odd, 6, 4).size() <= 1);
}

void TestDiagramPathMeasure::curvesAreMeasuredByArcLength()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(50, 50), 10, 10);
    const DiagramPathMeasure c(circle);
    QCOMPARE(c.contourCount(), 1);
    // The circumference is about 62.83. The tolerance is there because QPainterPath builds an
    // ellipse from cubic curves, which only come close to a circle.
    QVERIFY2(std::abs(c.length(0) - 2 * std::numbers::pi * 10) < 0.05, qPrintable(QString::number(c.length(0), 'g', 10)));

    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 100, 50), 6, 6);
    // Each rounded corner takes 6 off two sides, and the four quarter arcs add up to one circle:
    // 300 - 48 + 37.70 = 289.70.
    const double perimeter = 2 * (100 + 50) - 8 * 6 + 2 * std::numbers::pi * 6;
    QVERIFY(std::abs(DiagramPathMeasure(rounded).length(0) - perimeter) < 0.01);

    // A quadratic curve is kept as a curve and measured along it, not along its control points.
    QPainterPath quad;
    quad.moveTo(0, 0);
    quad.quadTo(50, 50, 100, 0);
    const double len = DiagramPathMeasure(quad).length(0);
    // The arc must be longer than its chord, 100, and shorter than the way through the control
    // point, about 141.42.
    QVERIFY(len > 100 && len < 2 * std::hypot(50.0, 50.0));
}

void TestDiagramPathMeasure::dashesOfACurveStayOnIt()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(50, 50), 20, 20);
    const double length = DiagramPathMeasure(circle).length(0);
    const QList<QPainterPath> dashes = diagramDashes(circle, 6, 4);
    // A dash starts every 10 units: a length of about 125.66 gives 13 dashes, the last starting at
    // 120.
    QCOMPARE(dashes.size(), int(std::ceil(length / 10)));
    for (const QPainterPath &dash : dashes) {
        // Each dash is a piece of the circle about 6 long.
        const double dashLength = DiagramPathMeasure(dash).length(0);
        // Only an upper limit, because the last dash is cut to about 5.66.
        QVERIFY2(dashLength <= 6.01, qPrintable(QString::number(dashLength)));
        for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const QPointF p = dash.pointAtPercent(t);
            QVERIFY(std::abs(std::hypot(p.x() - 50, p.y() - 50) - 20) < 0.02);
        }
    }
    QVERIFY(std::abs(DiagramPathMeasure(dashes.first()).length(0) - 6) < 0.01);
}

void TestDiagramPathMeasure::addDashedStrokeMakesOneStrokePerDash()
{
    DiagramDrawing drawing;
    const DiagramPen pen{QColor(0xFF757575u), 1.5, Qt::RoundCap, Qt::RoundJoin};
    drawing.addDashedStroke(polyline({{0, 0}, {15, 0}}), pen);
    const auto ops = drawing.pathOps();
    QCOMPARE(ops.size(), size_t(2));
    for (const DiagramPathOp *op : ops) {
        // A dash is an open line, so it must carry a stroke and no fill.
        QVERIFY(!op->fill);
        QCOMPARE(*op->stroke, pen);
    }
    QCOMPARE(points(ops[1]->path), (QList<QPointF>{{10, 0}, {15, 0}}));
}

SOLVANE_TEST_MAIN(TestDiagramPathMeasure)
#include "tst_diagram_path_measure.moc"
