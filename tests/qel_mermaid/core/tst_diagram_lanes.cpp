#include "test_main.h"

#include "core/diagram_lanes.h"

class TestDiagramLanes : public QObject {
    Q_OBJECT
private slots:
    void overlappingRunsMoveOut();
    void chipsSlideAlongTheirSegment();
};

void TestDiagramLanes::overlappingRunsMoveOut()
{
    DiagramLanes lanes;
    QCOMPARE(lanes.take(100, 0, 50), 100.0);
    QCOMPARE(lanes.take(100, 40, 90), 112.0);  // overlaps the first
    QCOMPARE(lanes.take(100, 20, 45), 124.0);  // overlaps both: outside the farther one
    QCOMPARE(lanes.take(100, 200, 300), 100.0); // below them all
    QCOMPARE(lanes.take(150, 0, 300), 150.0);  // already clear of every lane
    QCOMPARE(lanes.take(90, 60, 55), 162.0);   // ends in either order: outside the lane at 150
}

void TestDiagramLanes::chipsSlideAlongTheirSegment()
{
    DiagramChipSpread spread;
    const QSizeF chip(40, 19);
    const QList<QPointF> vertical{{0, 0}, {0, 200}};
    QCOMPARE(spread.place({0, 100}, chip, vertical), QPointF(0, 100));
    // The same spot again: one chip height and 2 further down the line.
    QCOMPARE(spread.place({0, 100}, chip, vertical), QPointF(0, 121));
    // Then up, the nearer free place on the other side.
    QCOMPARE(spread.place({0, 100}, chip, vertical), QPointF(0, 79));
    // An anchor off its route, or with no room left on it, stays where it is.
    QCOMPARE(spread.place({0, 100}, chip, {{50, 0}, {50, 200}}), QPointF(0, 100));
    QCOMPARE(spread.place({0, 10}, chip, {{0, 0}, {0, 20}}), QPointF(0, 10));
}

SOLVANE_TEST_MAIN(TestDiagramLanes)
#include "tst_diagram_lanes.moc"
