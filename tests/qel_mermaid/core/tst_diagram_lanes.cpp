#include "test_main.h"

#include "core/diagram_lanes.h"

class TestDiagramLanes : public QObject {
    Q_OBJECT
private slots:
    void overlappingRunsMoveOut();
};

void TestDiagramLanes::overlappingRunsMoveOut()
{
    DiagramLanes lanes;
    QCOMPARE(lanes.take(100, 0, 50), 100.0);
    QCOMPARE(lanes.take(100, 40, 90), 112.0);   // overlaps the first
    QCOMPARE(lanes.take(100, 20, 45), 124.0);   // overlaps both: outside the farther one
    QCOMPARE(lanes.take(100, 200, 300), 100.0); // below them all
    QCOMPARE(lanes.take(150, 0, 300), 150.0);   // already clear of every lane
    QCOMPARE(lanes.take(90, 60, 55), 162.0);    // ends in either order: outside the lane at 150
}

SOLVANE_TEST_MAIN(TestDiagramLanes)
#include "tst_diagram_lanes.moc"
