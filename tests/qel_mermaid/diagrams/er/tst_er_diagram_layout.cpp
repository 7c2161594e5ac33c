#include "test_main.h"

#include "diagrams/er/er_diagram_layout.h"
#include "diagrams/er/er_diagram_parser.h"
#include "diagrams/er/er_seams_p.h"

class TestErDiagramLayout : public QObject {
    Q_OBJECT
private slots:
    void oneEntityWithThreeAttributes();
    void widthsFollowTheWidestText();
    void chainsGoFromTopToBottom();
    void directionTurnsTheRows_data();
    void directionTurnsTheRows();
    void aCycleLeavesTheBottomLayerEmpty();
    void neighboursOrderTheLowerLayer();
    void borderPoints_data();
    void borderPoints();
    void selfRelationshipsLoopBesideTheEntity();
    void labelsAvoidTheBoxesALinePasses();
    void emptyModel();
    void relationshipsOfOnePairRunSideBySide();
};

namespace {

const FakeDiagramTextMeasurer fake;

ErDiagramLayoutModel layoutOf(const QString &body)
{
    return ErDiagramLayout(fake).layout(ErDiagramParser().parse(QStringLiteral("erDiagram\n") + body), {},
                                        QelMermaidTheme::light());
}

const LayoutErEntity &entity(const ErDiagramLayoutModel &l, const QString &name)
{
    for (const LayoutErEntity &e : l.entities)
        if (e.name == name)
            return e;
    qFatal("no entity %s", qPrintable(name));
}

} // namespace

void TestErDiagramLayout::oneEntityWithThreeAttributes()
{
    const ErDiagramLayoutModel l = layoutOf(QStringLiteral("E {\n int a\n int b\n int c\n}"));
    QCOMPARE(l.entities.size(), 1);
    const LayoutErEntity &e = l.entities.first();
    QCOMPARE(e.width, 140.0);
    QCOMPARE(e.height, 104.0);
    QCOMPARE(e.headerHeight, 32.0);
    QCOMPARE(e.bodyHeight, 72.0);
    QCOMPARE(e.rect().topLeft(), QPointF(40, 40));
    QCOMPARE(l.width, 220.0);
    QCOMPARE(l.height, 184.0);
    // Without attributes the body is 12 high.
    QCOMPARE(layoutOf(QStringLiteral("A ||--|| B")).entities.first().height, 44.0);
}

void TestErDiagramLayout::widthsFollowTheWidestText()
{
    // Fake measure: 7 per character in the 14-pixel title, 6 in the 12-pixel rows; 32 of room.
    const ErDiagramLayoutModel l = layoutOf(QStringLiteral("A {\n string email UK \"login name\"\n}\n"
                                                           "VERY_LONG_ENTITY_NAME_HERE {\n int id\n}"));
    QCOMPARE(ErDiagramLayoutSeam::attributeDisplayText(l.entities[0].attributes.first()),
             QStringLiteral("string email UK \"login name\""));
    QCOMPARE(entity(l, "A").width, 28 * 6.0 + 32);
    QCOMPARE(entity(l, "VERY_LONG_ENTITY_NAME_HERE").width, 26 * 7.0 + 32);
}

void TestErDiagramLayout::chainsGoFromTopToBottom()
{
    const ErDiagramLayoutModel l = layoutOf(QStringLiteral("CUSTOMER ||--o{ ORDER : places\n"
                                                           "ORDER ||--|{ LINE-ITEM : contains\nX {\n}"));
    const LayoutErEntity &c = entity(l, "CUSTOMER"), &o = entity(l, "ORDER"), &li = entity(l, "LINE-ITEM"),
                         &x = entity(l, "X");
    QVERIFY(c.y < o.y);
    QVERIFY(o.y < li.y);
    // The unrelated entity shares the bottom row, to the right; rows are 80 apart and boxes 40.
    QCOMPARE(x.y, li.y);
    QCOMPARE(x.rect().left() - li.rect().right(), 40.0);
    QCOMPARE(o.rect().top() - c.rect().bottom(), 80.0);
    QCOMPARE(li.rect().left(), 40.0);
    QCOMPARE(c.rect().top(), 40.0);
    // Position order: row by row, left to right.
    QStringList names;
    for (const LayoutErEntity &e : l.entities)
        names.append(e.name);
    QCOMPARE(names, (QStringList{"CUSTOMER", "ORDER", "LINE-ITEM", "X"}));

    // Straight down between boxes in one column; out through the bottom toward a box below left.
    QCOMPARE(l.edges[0].points, (QList<QPointF>{{c.x, c.rect().bottom()}, {o.x, o.rect().top()}}));
    QCOMPARE(l.edges[0].labelPosition, std::optional((l.edges[0].points[0] + l.edges[0].points[1]) / 2));
    QCOMPARE(l.edges[1].points[0].y(), o.rect().bottom());
    QCOMPARE(l.edges[1].points[1].y(), li.rect().top());
    QCOMPARE(l.width, x.rect().right() + 40);
    QCOMPARE(l.height, x.rect().bottom() + 40);
}

void TestErDiagramLayout::directionTurnsTheRows_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QPointF>("step"); // from CUSTOMER's centre towards ORDER's, as a sign per axis
    QTest::newRow("none") << QString() << QPointF(0, 1);
    QTest::newRow("TD") << QStringLiteral("direction TD") << QPointF(0, 1);
    QTest::newRow("BT") << QStringLiteral("direction BT") << QPointF(0, -1);
    QTest::newRow("LR") << QStringLiteral("direction LR") << QPointF(1, 0);
    QTest::newRow("RL") << QStringLiteral("direction RL") << QPointF(-1, 0);
}

void TestErDiagramLayout::directionTurnsTheRows()
{
    QFETCH(QString, direction);
    QFETCH(QPointF, step);
    const ErDiagramLayoutModel l =
        layoutOf(direction + QStringLiteral("\nCUSTOMER ||--o{ ORDER : \"places many orders\"\nORDER {\nint id PK\n}"));
    const LayoutErEntity &c = entity(l, QStringLiteral("CUSTOMER")), &o = entity(l, QStringLiteral("ORDER"));
    const QPointF d(o.x - c.x, o.y - c.y);
    QCOMPARE(QPointF(d.x() > 0 ? 1 : d.x() < 0 ? -1 : 0, d.y() > 0 ? 1 : d.y() < 0 ? -1 : 0), step);
    QVERIFY(o.height > c.height); // its own size, not turned
    const QList<QPointF> points = l.edges.first().points;
    QVERIFY(c.rect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(points.first()));
    QVERIFY(o.rect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(points.last()));
    if (step.y() == 0) {
        // The label's chip fits between the boxes.
        const double gap = std::abs(o.x - c.x) - (o.width + c.width) / 2;
        QVERIFY2(gap > fake.measure(QStringLiteral("places many orders"), QelMermaidTheme::light().labelTextStyle,
                                    DiagramTextMeasurer::unbounded, 1)
                           .width(),
                 qPrintable(QString::number(gap)));
    }
}

void TestErDiagramLayout::aCycleLeavesTheBottomLayerEmpty()
{
    const ErDiagramModel m = ErDiagramParser().parse(QStringLiteral("erDiagram\nA ||--o{ B\nB ||--o{ A"));
    QCOMPARE(ErDiagramLayoutSeam::assignLayers(m), (ErDiagramLayout::Layers{{"A"}, {"B"}, {}}));
    const ErDiagramLayoutModel l = ErDiagramLayout(fake).layout(m, {}, QelMermaidTheme::light());
    QVERIFY(entity(l, "A").y < entity(l, "B").y);
    // The empty row adds nothing to the extent.
    QCOMPARE(l.height, 40 + 44 + 80 + 44 + 40.0);
}

void TestErDiagramLayout::neighboursOrderTheLowerLayer()
{
    // X comes first (its height is stored first), but its neighbour B stands right of A.
    const ErDiagramModel m = ErDiagramParser().parse(QStringLiteral("erDiagram\nX {\n}\nA ||--o{ Y\nB ||--o{ X"));
    ErDiagramLayout::Layers layers = ErDiagramLayoutSeam::assignLayers(m);
    QCOMPARE(layers, (ErDiagramLayout::Layers{{"A", "B"}, {"X", "Y"}}));
    ErDiagramLayoutSeam::orderNodes(layers, m);
    QCOMPARE(layers, (ErDiagramLayout::Layers{{"A", "B"}, {"Y", "X"}}));
    const ErDiagramLayoutModel l = ErDiagramLayout(fake).layout(m, {}, QelMermaidTheme::light());
    QVERIFY(entity(l, "Y").x < entity(l, "X").x);
}

void TestErDiagramLayout::borderPoints_data()
{
    QTest::addColumn<QPointF>("target");
    QTest::addColumn<QPointF>("point");
    // A 100 by 50 box centred on the origin.
    QTest::newRow("straight down") << QPointF(0, 200) << QPointF(0, 25);
    QTest::newRow("straight left") << QPointF(-300, 0) << QPointF(-50, 0);
    QTest::newRow("diagonal meets the bottom") << QPointF(100, 100) << QPointF(25, 25);
    QTest::newRow("shallow meets the side") << QPointF(200, 20) << QPointF(50, 5);
    QTest::newRow("the centre itself") << QPointF(0, 0) << QPointF(0, 0);
}

void TestErDiagramLayout::borderPoints()
{
    QFETCH(QPointF, target);
    QFETCH(QPointF, point);
    QCOMPARE(ErDiagramLayoutSeam::borderPoint({0, 0}, {100, 50}, target), point);
}

void TestErDiagramLayout::selfRelationshipsLoopBesideTheEntity()
{
    const ErDiagramLayoutModel l = layoutOf(QStringLiteral("A ||--o{ A : follows\nA |o--o| A\nB }o--o{ B\nC ||--|| D"));
    const LayoutErEntity &a = entity(l, "A"), &b = entity(l, "B");
    // Related to itself only, each entity has height 1 and stands in the top row.
    QCOMPARE(a.y, b.y);
    const double right = a.rect().right();
    QCOMPARE(l.edges[0].points,
             (QList<QPointF>{{right, a.y - 16}, {right + 30, a.y - 16}, {right + 30, a.y + 16}, {right, a.y + 16}}));
    // A second loop of the same entity reaches 16 further.
    QCOMPARE(l.edges[1].points[1].x(), right + 46);
    QCOMPARE(l.edges[2].points[1].x(), b.rect().right() + 30);
    // The label (6 per character, 12 of padding) stands 6 right of the outermost loop, and the
    // neighbour leaves room for the loops and the label.
    const double chipWidth = 7 * 6 + 12;
    QCOMPARE(l.edges[0].labelPosition->x(), right + 46 + 6 + chipWidth / 2);
    QCOMPARE(b.rect().left() - right, 40 + 30 + 16 + 6 + chipWidth);
    // Loops are no hidden lines under the box: every point is on or beside its right side.
    for (int i = 0; i < 3; ++i)
        for (const QPointF &p : l.edges[i].points)
            QVERIFY(p.x() >= (i < 2 ? right : b.rect().right()));
    // An entity with a labelled loop at the right end widens the drawing to hold the label.
    const ErDiagramLayoutModel alone = layoutOf(QStringLiteral("A ||--o{ A : follows"));
    QCOMPARE(alone.width, 40 + 140 + 30 + 6 + chipWidth + 40);
}

void TestErDiagramLayout::labelsAvoidTheBoxesALinePasses()
{
    // A to C would run straight down through B in the middle row: it goes around B instead,
    // along the axes, and its label stays off every box.
    const ErDiagramLayoutModel l = layoutOf(QStringLiteral("A ||--o{ B : ab\nB ||--o{ C : bc\nA ||--o{ C : skips"));
    const LayoutErEntity &b = entity(l, "B");
    const LayoutErEdge &skip = l.edges[2];
    QVERIFY(skip.points.size() > 2);
    for (qsizetype k = 1; k < skip.points.size(); ++k) {
        const QRectF run = QRectF(skip.points[k - 1], skip.points[k]).normalized().adjusted(-0.1, -0.1, 0.1, 0.1);
        QVERIFY(run.width() < 0.5 || run.height() < 0.5);
        QVERIFY(!run.intersects(b.rect().adjusted(1, 1, -1, -1)));
    }
    const QPointF p = *skip.labelPosition;
    const QRectF chip(p.x() - (5 * 6 + 12) / 2.0, p.y() - 10, 5 * 6 + 12, 15 + 4);
    for (const LayoutErEntity &e : l.entities)
        QVERIFY(!chip.intersects(e.rect()));
    // A label whose middle is free stays in the middle.
    QCOMPARE(*l.edges[0].labelPosition, (l.edges[0].points[0] + l.edges[0].points[1]) / 2);
}

void TestErDiagramLayout::emptyModel()
{
    const ErDiagramLayoutModel l = ErDiagramLayout(fake).layout(ErDiagramModel(), {}, QelMermaidTheme::light());
    QCOMPARE(l.width, 0.0);
    QCOMPARE(l.height, 0.0);
    QVERIFY(l.entities.isEmpty());
    QVERIFY(l.edges.isEmpty());
}

// Two relationships between one pair, written either way round, are two lines a pair spread
// apart, each with its own ends; a third pair keeps its straight line.
void TestErDiagramLayout::relationshipsOfOnePairRunSideBySide()
{
    const ErDiagramLayoutModel l =
        layoutOf(QStringLiteral("DEPT ||--|{ EMP : employs\nEMP |o--|| DEPT : heads\nEMP }|--|{ PROJECT : works"));
    QCOMPARE(l.edges.size(), 3);
    const QList<QPointF> &a = l.edges[0].points, &b = l.edges[1].points;
    QCOMPARE(a.size(), 2);
    QCOMPARE(b.size(), 2);
    // The second runs the other way: its first point is at EMP.
    QCOMPARE(QLineF(a.first(), b.last()).length(), ErDiagramLayout::pairSpread);
    QCOMPARE(QLineF(a.last(), b.first()).length(), ErDiagramLayout::pairSpread);
    QCOMPARE(l.edges[2].points.first().x(), l.edges[2].points.last().x());
}

SOLVANE_TEST_MAIN(TestErDiagramLayout)
#include "tst_er_diagram_layout.moc"
