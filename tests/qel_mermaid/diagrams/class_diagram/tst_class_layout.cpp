#include "test_main.h"

#include "diagrams/class_diagram/class_layout.h"
#include "diagrams/class_diagram/class_parser.h"
#include "diagrams/class_diagram/class_seams_p.h"

using Points = QList<QPointF>;

class TestClassLayout : public QObject {
    Q_OBJECT
private slots:
    void oneClass();
    void compartments_data();
    void compartments();
    void widthFromTexts();
    void relatedClassesStack();
    void unlikeEndsTakeTheirOwnPlaces();
    void directionTurnsTheLayers_data();
    void directionTurnsTheLayers();
    void bypassRunsRightOfEverything();
    void upwardRelationAndCycle();
    void selfRelationLoopsOnTheRight();
    void barycentresOrderTheLowerLayer();
    void namespacesFrameTheirClasses();
    void notes();
    void noteFallsBackBelowThenLeftInsideTheDrawing();
    void emptyModel();
    void largeInputs();
};

namespace {

const FakeDiagramTextMeasurer fake;

ClassDiagramLayoutModel lay(const QString &body)
{
    return ClassDiagramLayout(fake).layout(ClassDiagramParser().parse(QStringLiteral("classDiagram\n") + body), {},
                                           QelMermaidTheme::light());
}

const LayoutClassNode &node(const ClassDiagramLayoutModel &l, const QString &id)
{
    for (const LayoutClassNode &n : l.nodes)
        if (n.id == id)
            return n;
    qFatal("no node");
}

QStringList order(const ClassDiagramLayoutModel &l)
{
    QStringList ids;
    for (const LayoutClassNode &n : l.nodes)
        ids << n.id;
    return ids;
}

} // namespace

void TestClassLayout::oneClass()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral("class A"));
    QCOMPARE(l.nodes.size(), 1);
    const LayoutClassNode &a = l.nodes.first();
    QCOMPARE(a.width, 120.0);
    QCOMPARE(a.height, 56.0);
    QCOMPARE(QPointF(a.x, a.y), QPointF(40 + 60, 40 + 28));
    QCOMPARE(l.width, 200.0);
    QCOMPARE(l.height, 136.0);
}

void TestClassLayout::compartments_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<double>("header");
    QTest::addColumn<double>("fields");
    QTest::addColumn<double>("methods");
    QTest::newRow("empty body") << "class A {\n}" << 32.0 << 12.0 << 12.0;
    QTest::newRow("interface") << "class A {\n<<interface>>\n+run()\n}" << 48.0 << 12.0 << 32.0;
    QTest::newRow("two fields, one method") << "class A {\n+int a\n-int b\n+go()\n}" << 32.0 << 52.0 << 32.0;
}

void TestClassLayout::compartments()
{
    QFETCH(QString, body);
    QFETCH(double, header);
    QFETCH(double, fields);
    QFETCH(double, methods);
    const ClassDiagramLayoutModel l = lay(body);
    const LayoutClassNode &a = l.nodes.first();
    QCOMPARE(a.headerHeight, header);
    QCOMPARE(a.fieldsHeight, fields);
    QCOMPARE(a.methodsHeight, methods);
    QCOMPARE(a.height, header + fields + methods);
}

void TestClassLayout::widthFromTexts()
{
    // Header at 14 px weight 600: 7 per character; members at 12 px: 6 per character, with "$" and "*".
    const ClassDiagramLayoutModel l =
        lay(QStringLiteral("class VeryLongClassNameHere~T~\nclass B {\n+$*averyveryverylongname() int\n}"));
    QCOMPARE(node(l, QStringLiteral("VeryLongClassNameHere")).width, 7.0 * 24 + 32);
    QCOMPARE(node(l, QStringLiteral("B")).width,
             6.0 * double(QStringLiteral("+$*averyveryverylongname() int").size()) + 32);
    QCOMPARE(ClassDiagramLayoutSeam::memberText(*ClassDiagramParserSeam::parseMember(QStringLiteral("-$String name"))),
             QStringLiteral("-$String name"));
    // An enumeration's values carry no visibility symbol, and are measured without one.
    QCOMPARE(ClassDiagramLayoutSeam::memberText(*ClassDiagramParserSeam::parseMember(QStringLiteral("RED")),
                                                ClassEntityKind::enumeration),
             QStringLiteral("RED"));
    const ClassDiagramLayoutModel e = lay(QStringLiteral("class Colour {\n<<enumeration>>\nVERYLONGVALUENAME_ONE\n}"));
    QCOMPARE(node(e, QStringLiteral("Colour")).width, 6.0 * 21 + 32);
}

void TestClassLayout::relatedClassesStack()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral("A --> B : has\nA --> LongerClassNameXY"));
    QCOMPARE(order(l), (QStringList{"A", "B", "LongerClassNameXY"}));
    const LayoutClassNode &a = node(l, QStringLiteral("A"));
    const LayoutClassNode &b = node(l, QStringLiteral("B"));
    QCOMPARE(b.y - b.height / 2, a.y + a.height / 2 + 80);
    // B is left of A's centre line: an elbow at mid-height.
    const Points points = l.edges.first().points;
    const double mid = (a.y + a.height / 2 + b.y - b.height / 2) / 2;
    QCOMPARE(points, (Points{{a.x, a.y + a.height / 2}, {a.x, mid}, {b.x, mid}, {b.x, b.y - b.height / 2}}));
    // The label on the run across, clear of the markers at both ends.
    QCOMPARE(*l.edges.first().labelPosition, QPointF((a.x + b.x) / 2, mid));
    QVERIFY(!l.edges.last().labelPosition);

    // The run across lies halfway between the layers even when the source is shorter than its layer.
    const ClassDiagramLayoutModel mixed = lay(QStringLiteral("A --> X\nB --> X\nclass B {\n+int a\n+int b\n}\nA --> Y"));
    const LayoutClassNode &ma = node(mixed, QStringLiteral("A")), &mb = node(mixed, QStringLiteral("B")),
                          &mx = node(mixed, QStringLiteral("X"));
    QVERIFY(mb.height > ma.height && ma.y == mb.y);
    QCOMPARE(mixed.edges[0].points[1].y(), (mb.y + mb.height / 2 + mx.y - mx.height / 2) / 2);

    const ClassDiagramLayoutModel straight = lay(QStringLiteral("A --> B : has"));
    const LayoutClassNode &sa = straight.nodes[0], &sb = straight.nodes[1];
    QCOMPARE(straight.edges.first().points, (Points{{sa.x, sa.y + 28}, {sb.x, sb.y - 28}}));
    QCOMPARE(*straight.edges.first().labelPosition, QPointF(sa.x, (sa.y + 28 + sb.y - 28) / 2));
}

void TestClassLayout::unlikeEndsTakeTheirOwnPlaces()
{
    // A composition and an association with cardinalities meeting Book's top: 28 apart, in the
    // order of their other ends, so that "0..*" and "1" do not run together.
    const ClassDiagramLayoutModel l =
        lay(QStringLiteral("Library \"1\" *-- \"0..*\" Book : holds\nLoan \"*\" --> \"1\" Book : for"));
    const LayoutClassNode &book = node(l, QStringLiteral("Book")), &library = node(l, QStringLiteral("Library")),
                          &loan = node(l, QStringLiteral("Loan"));
    const QPointF holds = l.edges[0].points.last(), lent = l.edges[1].points.last();
    QCOMPARE(holds.y(), book.y - book.height / 2);
    QCOMPARE(lent.y(), holds.y());
    QCOMPARE(std::abs(lent.x() - holds.x()), 28.0);
    QCOMPARE(holds.x() < lent.x(), library.x < loan.x);
    QCOMPARE((holds.x() + lent.x()) / 2, book.x);
    // Like lines without cardinalities (subclasses under one base) still meet at its centre.
    const ClassDiagramLayoutModel tree = lay(QStringLiteral("Shape <|-- Circle\nShape <|-- Square"));
    const LayoutClassNode &shape = node(tree, QStringLiteral("Shape"));
    for (const LayoutClassEdge &e : tree.edges)
        QVERIFY(e.points.first().x() == shape.x || e.points.last().x() == shape.x);
}

void TestClassLayout::directionTurnsTheLayers_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QPointF>("step"); // from A's centre towards B's, as a sign per axis
    QTest::newRow("none") << QString() << QPointF(0, 1);
    QTest::newRow("TB") << QStringLiteral("direction TB\n") << QPointF(0, 1);
    QTest::newRow("BT") << QStringLiteral("direction BT\n") << QPointF(0, -1);
    QTest::newRow("LR") << QStringLiteral("direction LR\n") << QPointF(1, 0);
    QTest::newRow("RL, lower case, after the relations") << QStringLiteral("direction rl") << QPointF(-1, 0);
}

// A class's box keeps its own size whichever way the layers run; the line leaves and enters the
// sides that face each other, with the label and both cardinalities between the boxes.
void TestClassLayout::directionTurnsTheLayers()
{
    QFETCH(QString, direction);
    QFETCH(QPointF, step);
    const QString relation = QStringLiteral("A \"1\" --> \"many\" B : a rather long label\nclass B {\n+int x\n}\n");
    const ClassDiagramLayoutModel l = lay(direction.endsWith(u'\n') ? direction + relation : relation + direction);
    const ClassDiagramLayoutModel down = lay(relation);
    const LayoutClassNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("B"));
    QCOMPARE(QSizeF(b.width, b.height), QSizeF(node(down, "B").width, node(down, "B").height));
    const QPointF d = QPointF(b.x - a.x, b.y - a.y);
    QCOMPARE(QPointF(d.x() > 0 ? 1 : d.x() < 0 ? -1 : 0, d.y() > 0 ? 1 : d.y() < 0 ? -1 : 0), step);
    const Points points = l.edges.first().points;
    QVERIFY(a.rect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(points.first()));
    QVERIFY(b.rect().adjusted(-0.5, -0.5, 0.5, 0.5).contains(points.last()));
    if (step.y() == 0) {
        const double gap = step.x() > 0 ? b.rect().left() - a.rect().right() : a.rect().left() - b.rect().right();
        const double label = fake.measure(QStringLiteral("a rather long label"), QelMermaidTheme::light().labelTextStyle,
                                          DiagramTextMeasurer::unbounded, 1)
                                 .width();
        QVERIFY2(gap > label + 2 * 20, qPrintable(QString::number(gap)));
    }
    QVERIFY(l.width > 0 && l.height > 0);
    for (const LayoutClassNode &n : l.nodes)
        QVERIFY(n.rect().left() >= 0 && n.rect().top() >= 0 && n.rect().right() <= l.width &&
                n.rect().bottom() <= l.height);
}

void TestClassLayout::bypassRunsRightOfEverything()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral("A --> B\nB --> C\nA --> C : skip"));
    const LayoutClassNode &a = node(l, QStringLiteral("A")), &c = node(l, QStringLiteral("C"));
    const double r = 40 + 120 + 24;
    QCOMPARE(l.edges[2].points, (Points{{160, a.y}, {r, a.y}, {r, c.y}, {160, c.y}}));
    QCOMPARE(*l.edges[2].labelPosition, QPointF(r + 8, (a.y + c.y) / 2));
    QCOMPARE(l.width, r + 40);

    // Two bypasses meeting A on one side (an inheritance and a composition, as models write an
    // entity base): each its own place on A's side, 12 apart, its own lane, so neither marker
    // hides the other.
    const ClassDiagramLayoutModel two =
        lay(QStringLiteral("A --> B\nB --> C\nB --> D\nB --> E\nA <|-- D\nA \"1\" *-- \"*\" E\nA ..> C"));
    const LayoutClassNode &base = node(two, QStringLiteral("A"));
    QList<QPointF> atA;
    for (const LayoutClassEdge &e : two.edges)
        if (e.from == QLatin1String("A") && e.points.first().x() == base.x + base.width / 2)
            atA << e.points.first();
    QCOMPARE(atA.size(), 2);
    QCOMPARE(std::abs(atA[0].y() - atA[1].y()), 12.0);
    QCOMPARE(atA[0].x(), atA[1].x());
}

void TestClassLayout::upwardRelationAndCycle()
{
    // A has depth 2, B depth 1; the bottom layer stays empty and takes no room.
    const ClassDiagramLayoutModel l = lay(QStringLiteral("A --> B\nB --> A"));
    const LayoutClassNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("B"));
    QVERIFY(a.y < b.y);
    // The two arrows run side by side, 28 apart, each with its own head.
    QCOMPARE(l.edges[0].points, (Points{{a.x - 14, a.y + 28}, {b.x - 14, b.y - 28}}));
    QCOMPARE(l.edges[1].points, (Points{{b.x + 14, b.y - 28}, {a.x + 14, a.y + 28}}));
    QCOMPARE(l.height, b.y + 28 + 40);
}

void TestClassLayout::selfRelationLoopsOnTheRight()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral("Node --> Node : next"));
    const LayoutClassNode &n = l.nodes.first();
    const double right = n.x + 60;
    QCOMPARE(l.edges.first().points,
             (Points{{right, n.y - 14}, {right + 24, n.y - 14}, {right + 24, n.y + 14}, {right, n.y + 14}}));
    QCOMPARE(*l.edges.first().labelPosition, QPointF(right + 32, n.y));
    QCOMPARE(l.width, right + 24 + 40);
}

void TestClassLayout::barycentresOrderTheLowerLayer()
{
    // The second layer is met in the order Y, X; the sweeps put each under its parent.
    const ClassDiagramLayoutModel l = lay(QStringLiteral("class Y\nclass X\nclass P\nclass Q\nQ --> Y\nP --> X"));
    QCOMPARE(order(l), (QStringList{"P", "Q", "X", "Y"}));
    QVERIFY(node(l, QStringLiteral("X")).x < node(l, QStringLiteral("Y")).x);
}

// A namespace's frame holds its classes with its name in a band above them and no other class:
// each namespace stands in a column of its own through the layers.
void TestClassLayout::namespacesFrameTheirClasses()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral(
        "namespace Shop {\nclass Cart\nclass Item {\n+int qty\n}\n}\nnamespace Pay {\nclass Card\nCard --> Bank\n}\n"
        "namespace Empty {\n}\nCart --> Item"));
    QCOMPARE(l.namespaces.size(), 2);
    QCOMPARE(l.namespaces[0].name, QStringLiteral("Shop"));
    QCOMPARE(l.namespaces[1].name, QStringLiteral("Pay"));
    for (const LayoutClassNamespace &space : l.namespaces) {
        const QStringList members = space.name == u"Shop" ? QStringList{"Cart", "Item"} : QStringList{"Card", "Bank"};
        for (const LayoutClassNode &n : l.nodes) {
            if (members.contains(n.id))
                QVERIFY(space.rect.adjusted(0, ClassDiagramLayout::namespaceBand, 0, 0).contains(n.rect()));
            else
                QVERIFY2(!space.rect.intersects(n.rect()), qPrintable(space.name + QLatin1Char(' ') + n.id));
        }
        QVERIFY(QRectF(0, 0, l.width, l.height).contains(space.rect));
    }
    QVERIFY(!l.namespaces[0].rect.intersects(l.namespaces[1].rect));

    // A and C lie above and below B, and D beside C: B and D stand beside N's column, not in it.
    const ClassDiagramLayoutModel split =
        lay(QStringLiteral("namespace N {\nclass A\nclass C\n}\nA --> B\nB --> C\nB --> D\nA --> D"));
    QCOMPARE(split.nodes.size(), 4);
    QCOMPARE(split.namespaces.size(), 1);
    for (const LayoutClassNode &n : split.nodes)
        QCOMPARE(split.namespaces[0].rect.intersects(n.rect()), n.id == u"A" || n.id == u"C");
    QVERIFY(node(split, QStringLiteral("A")).y < node(split, QStringLiteral("B")).y);
    QVERIFY(node(split, QStringLiteral("B")).y < node(split, QStringLiteral("C")).y);
}

void TestClassLayout::notes()
{
    const ClassDiagramLayoutModel l = lay(QStringLiteral("class A\nnote \"free\"\nnote for A \"mine\""));
    QCOMPARE(l.notes.size(), 2);
    const LayoutClassNote &free = l.notes[0], &mine = l.notes[1];
    // 130 wide (the minimum), one 15-pixel line plus 16.
    QCOMPARE(QSizeF(free.width, free.height), QSizeF(130, 31));
    // The free note stands left of the class, inside the drawing's margin.
    QCOMPARE(QPointF(free.x, free.y), QPointF(40, 40));
    const LayoutClassNode &a = l.nodes.first();
    QCOMPARE(a.x - 60, 40 + 130 + 20.0);
    QCOMPARE(QPointF(mine.x, mine.y), QPointF(a.x + 60 + 20, a.y - 15.5));
    QCOMPARE(l.width, mine.x + 130 + 40);
}

void TestClassLayout::noteFallsBackBelowThenLeftInsideTheDrawing()
{
    // B is beside A and taller than it: the right place hits B, the one below A reaches into B too.
    const QString base = QStringLiteral("class A\nclass B {\n+int a\n+int b\n}\n");
    const ClassDiagramLayoutModel left =
        lay(base + QStringLiteral("note for A \"a note long enough to reach under the class beside it\""));
    const LayoutClassNode &a = node(left, QStringLiteral("A"));
    const LayoutClassNote &n = left.notes.first();
    QCOMPARE(n.x + n.width, a.x - 60 - 20);
    QCOMPARE(n.x, 40.0);
    QCOMPARE(n.y, a.y - n.height / 2);

    const ClassDiagramLayoutModel below = lay(base + QStringLiteral("note for A \"short\""));
    const LayoutClassNode &ba = node(below, QStringLiteral("A"));
    QCOMPARE(below.notes.first().y, ba.y + 28 + 10);
    QCOMPARE(below.notes.first().x, ba.x - 65);
    QCOMPARE(below.height, below.notes.first().y + 31 + 40);
}

void TestClassLayout::emptyModel()
{
    const ClassDiagramLayoutModel l = ClassDiagramLayout(fake).layout(ClassDiagramModel(), {}, QelMermaidTheme::light());
    QCOMPARE(l.width, 0.0);
    QCOMPARE(l.height, 0.0);
    QVERIFY(l.nodes.isEmpty() && l.edges.isEmpty() && l.notes.isEmpty());
}

void TestClassLayout::largeInputs()
{
    // 500 classes with 2,000 relations (cycles among them), then a 2,000-long chain: the layer
    // search keeps its own stack.
    QString many;
    for (int i = 0; i < 2000; ++i)
        many += QStringLiteral("C%1 --> C%2\n").arg(i % 500).arg((i * 37 + 11) % 500);
    QString chain;
    for (int i = 0; i < 2000; ++i)
        chain += QStringLiteral("K%1 <|-- K%2\n").arg(i).arg(i + 1);
    for (const QString &body : {many, chain}) {
        const ClassDiagramLayoutModel l = lay(body);
        QVERIFY(l.width > 0 && l.height > 0);
        QCOMPARE(l.edges.size(), 2000);
    }
}

SOLVANE_TEST_MAIN(TestClassLayout)
#include "tst_class_layout.moc"
