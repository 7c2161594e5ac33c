/*
 * Checks the coordinates that the state diagram layout computes, with no widget involved. Each
 * test turns a short diagram text into a layout through lay(), picks states out of it and compares
 * their boxes, edge points, label chips and notes with numbers worked out by hand. Those numbers
 * hold because a fake measurer gives text a fixed size, so a change to a gap, margin or padding in
 * the layout shows up here as an exact difference. Where the exact place matters less, as with
 * long labels or other directions, the tests ask that things stay inside the drawing and off each
 * other.
 */
#include "test_main.h"

#include "core/diagram_label_chip.h"
#include "diagrams/state_diagram/state_layout.h"
#include "diagrams/state_diagram/state_parser.h"

using Points = QList<QPointF>;

class TestStateLayout : public QObject {
    Q_OBJECT
private slots:
    void singleState();
    void sizes_data();
    void sizes();
    void startAndEndRows();
    void sameRowJoinsFacingSides();
    void backEdgeRunsThroughTheGapsOnTheRight();
    void skippingEdgeGoesAroundTheRowsBetween();
    void selfTransitionLoopsOnTheRight();
    void selfLoopLabelsTakeRoomInTheirRow();
    void labelChipsInsideTheDrawing_data();
    void labelChipsInsideTheDrawing();
    void elbowAndLabelOnTheMiddleSegment();
    void barycentresOrderRows();
    void compositeColumn();
    void concurrentRegionsApartByLines();
    void notesInsideTheDrawing();
    void directionTurnsTheLayers_data();
    void directionTurnsTheLayers();
    void sidewaysCompositeIsARow();
    void emptyModel();
    void largeInputs();
};

namespace {

// The expected sizes count on 7 per character and 17.5 per line for state names, and on 6 and 15
// for descriptions and notes. It serves both the layout and chipOf(), so the two measure labels
// alike.
const FakeDiagramTextMeasurer fake;

// The header line is put in front here, so a body starts with its first statement or with a
// "direction" line.
StateDiagramLayoutModel lay(const QString &body)
{
    return StateDiagramLayout(fake).layout(StateDiagramParser().parse(QStringLiteral("stateDiagram-v2\n") + body), {},
                                           QelMermaidTheme::light());
}

// Searches the top level alone; a state inside a composite has to be taken from its parent's
// children. An unknown id aborts the whole run through qFatal. The result refers into the layout
// passed in, so that layout must be a named variable that outlives it, not a temporary.
const LayoutStateNode &node(const StateDiagramLayoutModel &l, const QString &id)
{
    for (const LayoutStateNode &n : l.nodes)
        if (n.id == id)
            return n;
    qFatal("no node");
}

// Lists the top-level ids in the order the layout keeps them, which the tests expect to be row by
// row and from left to right within a row.
QStringList order(const StateDiagramLayoutModel &l)
{
    QStringList ids;
    for (const LayoutStateNode &n : l.nodes)
        ids << n.id;
    return ids;
}

// A state's x and y are its centre, so its sides lie half a size away: a box 41.5 high centred at
// 60.75 has its top at 40.
double top(const LayoutStateNode &n) { return n.y - n.height / 2; }
double bottom(const LayoutStateNode &n) { return n.y + n.height / 2; }
double right(const LayoutStateNode &n) { return n.x + n.width / 2; }

// Needs an edge with both a label and a label position, as both are dereferenced unchecked. Theme
// and measurer match those in lay(), so the chip has the size that text has in the layout.
QRectF chipOf(const LayoutStateEdge &e)
{
    return DiagramLabelChip::place(*e.label, QelMermaidTheme::light().labelTextStyle, *e.labelPosition, fake).rect;
}

} // namespace

void TestStateLayout::singleState()
{
    const StateDiagramLayoutModel one = lay(QStringLiteral("[*] --> A"));
    const LayoutStateNode &a = node(one, QStringLiteral("A"));
    QCOMPARE(QSizeF(a.width, a.height), QSizeF(80, 41.5)); // 7 + 48 widened to 80; 17.5 + 24
    // A lone state shows the margin of 40 on all sides. "waiting" is 7 x 6 + 48 = 90 wide and the
    // box 41.5 + 15 + 4 = 60.5 high, so the drawing is 170 x 140.5.
    const StateDiagramLayoutModel alone = lay(QStringLiteral("A : waiting"));
    const LayoutStateNode &w = alone.nodes.first();
    QCOMPARE(w.rect().topLeft(), QPointF(40, 40));
    QCOMPARE(alone.width, w.width + 80);
    QCOMPARE(alone.height, w.height + 80);
}

// Dots, diamonds and bars are expected at fixed sizes with no part for text; the other rows spell
// out the sum of text and padding that gives the box.
void TestStateLayout::sizes_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("start") << "[*] --> A"
                           << "[*]" << QSizeF(24, 24);
    QTest::newRow("choice") << "state C <<choice>>"
                            << "C" << QSizeF(40, 40);
    QTest::newRow("fork") << "state F <<fork>>"
                          << "F" << QSizeF(120, 8);
    QTest::newRow("join") << "state J <<join>>"
                          << "J" << QSizeF(120, 8);
    // The least width of 80 gives way once the text plus 48 exceeds it: four characters make 76
    // and stay at 80, these thirteen make 139.
    QTest::newRow("long label") << "LongStateName --> B"
                                << "LongStateName" << QSizeF(7 * 13 + 48, 41.5);
    // The description (12 px: 6 per character, 15 high) widens and heightens the box.
    QTest::newRow("description") << "A : a rather long description"
                                 << "A" << QSizeF(6 * 25 + 48, 41.5 + 15 + 4);
    // Two children of 80 x 41.5: (41.5 + 40) x 2 + 28 + 40.
    QTest::newRow("composite") << "state Box {\nW --> X\n}"
                               << "Box" << QSizeF(120, 2 * 81.5 + 68);
    // A label of two lines ("<br>") is two lines high; a composite's title stays on one line.
    QTest::newRow("two lines") << "state \"Waiting<br/>for you\" as W"
                               << "W" << QSizeF(7 * 7 + 48, 2 * 17.5 + 24);
    // Three characters need 18 + 48 = 66, so the width stays at 80, while the second line still
    // adds its 15 to the height.
    QTest::newRow("description of two lines") << "A : one<br>two"
                                              << "A" << QSizeF(80, 41.5 + 30 + 4);
    // The height of 231 is 28 for the title, 20 above the children, 41.5 + 40 for each of the two,
    // and 20 below: the gap after the last child counts as well. A second title line would show up
    // as extra height.
    QTest::newRow("composite title on one line") << "state \"Very<br>busy\" as Box {\nW --> X\n}"
                                                 << "Box" << QSizeF(120, 2 * 81.5 + 68);
}

void TestStateLayout::sizes()
{
    QFETCH(QString, body);
    QFETCH(QString, id);
    QFETCH(QSizeF, size);
    const StateDiagramLayoutModel l = lay(body);
    // The id must name a top-level state, because node() does not look inside composites.
    const LayoutStateNode &n = node(l, id);
    QCOMPARE(QSizeF(n.width, n.height), size);
}

void TestStateLayout::startAndEndRows()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral("[*] --> A\nA --> [*]"));
    // With both dots in the same scope their ids carry "_start" and "_end". A start dot on its own
    // keeps the plain id "[*]", which is what sizes_data and selfLoopLabelsTakeRoomInTheirRow look
    // up.
    QCOMPARE(order(l), (QStringList{"[*]_start", "A", "[*]_end"}));
    const LayoutStateNode &s = l.nodes[0], &a = l.nodes[1], &e = l.nodes[2];
    // Rows are 80 apart from bottom to top, not from centre to centre. With the dot's top at 40
    // its bottom is at 64, A runs from 144 to 185.5 and the end dot starts at 265.5.
    QCOMPARE(top(a), bottom(s) + 80);
    QCOMPARE(top(e), bottom(a) + 80);
    // States in one column share their centre line, so a transition to the next row needs no
    // elbow, just its two end points.
    QCOMPARE(l.edges[0].points, (Points{{s.x, bottom(s)}, {a.x, top(a)}}));
    QCOMPARE(l.edges[1].points, (Points{{a.x, bottom(a)}, {e.x, top(e)}}));
}

void TestStateLayout::sameRowJoinsFacingSides()
{
    // The cycle has no root, so its states stay in the first row beside R.
    const StateDiagramLayoutModel l = lay(QStringLiteral("R : alone\nC --> D\nD --> C"));
    QCOMPARE(order(l), (QStringList{"R", "C", "D"}));
    const LayoutStateNode &c = node(l, QStringLiteral("C")), &d = node(l, QStringLiteral("D"));
    // Neighbours in a row are 50 apart. Both transitions use the same two points, C's right side
    // and D's left, in opposite order, so they lie on one line.
    QCOMPARE(d.x - d.width / 2, right(c) + 50);
    QCOMPARE(l.edges[0].points, (Points{{right(c), c.y}, {d.x - d.width / 2, d.y}}));
    QCOMPARE(l.edges[1].points, (Points{{d.x - d.width / 2, d.y}, {right(c), c.y}}));
}

void TestStateLayout::backEdgeRunsThroughTheGapsOnTheRight()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral("A --> B\nB --> A"));
    const LayoutStateNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("B"));
    // Here too each state has an incoming transition, but with no other state to take the first
    // row A goes there and B drops to the second.
    QVERIFY(a.y < b.y);
    // Out of B's top a quarter right of its centre, into A's bottom three eighths right: clear of A -> B.
    const double x = std::max(right(a), right(b)) + 30, bx = b.x + 20, ax = a.x + 30;
    // Boxes are 80 wide, so a quarter is 20 and three eighths 30. With A's corner at (40, 40) the
    // centres are at x = 80 and the lane at 120 + 30 = 150; the path is (100, 161.5), (100,
    // 141.5), (150, 141.5), (150, 101.5), (110, 101.5), (110, 81.5). Each turn keeps 20 from the
    // box it leaves or enters.
    QCOMPARE(l.edges[1].points, (Points{{bx, top(b)},
                                        {bx, top(b) - 20},
                                        {x, top(b) - 20},
                                        {x, bottom(a) + 20},
                                        {ax, bottom(a) + 20},
                                        {ax, bottom(a)}}));
    // The lane counts towards the drawing's size: the right margin of 40 starts at the lane, not
    // at the boxes.
    QCOMPARE(l.width, x + 40);
}

void TestStateLayout::skippingEdgeGoesAroundTheRowsBetween()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral("A --> WideMiddleState\nWideMiddleState --> C\nA --> C : skip"));
    const LayoutStateNode &a = node(l, QStringLiteral("A")), &m = node(l, QStringLiteral("WideMiddleState")),
                          &c = node(l, QStringLiteral("C"));
    // The lane keeps 30 clear of the state it passes, not of its own ends. WideMiddleState is 15 x
    // 7 + 48 = 153 wide, so the lane runs 76.5 + 30 = 106.5 right of its centre. As with a back
    // edge, the path leaves a quarter right of the centre and enters three eighths right.
    const double x = right(m) + 30, ax = a.x + 20, cx = c.x + 30;
    const Points expected{{ax, bottom(a)},  {ax, bottom(a) + 20}, {x, bottom(a) + 20},
                          {x, top(c) - 20}, {cx, top(c) - 20},    {cx, top(c)}};
    QCOMPARE(l.edges[2].points, expected);
    // The label beside the lane, centred on its middle, off the state it passes.
    const QRectF chip = chipOf(l.edges[2]);
    QCOMPARE(chip.left(), x + 6);
    QCOMPARE(chip.center().y(), (bottom(a) + top(c)) / 2);
    QVERIFY(!chip.intersects(m.rect()));
}

void TestStateLayout::selfTransitionLoopsOnTheRight()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral("A --> A : again"));
    const LayoutStateNode &a = l.nodes.first();
    // The loop leaves and returns a quarter of the height above and below the centre: 41.5 / 4 =
    // 10.375 each way, so it is 20.75 high and reaches 30 out from the box.
    const double q = a.height / 4, x = right(a) + 30;
    QCOMPARE(l.edges.first().points, (Points{{right(a), a.y - q}, {x, a.y - q}, {x, a.y + q}, {right(a), a.y + q}}));
    // The label beside the loop, centred on it, clear of the state's own text.
    const QRectF chip = chipOf(l.edges.first());
    QCOMPARE(chip.left(), x + 6);
    QCOMPARE(chip.center().y(), a.y);
    QVERIFY(!chip.intersects(a.rect()));
    QVERIFY(QRectF(0, 0, l.width, l.height).contains(chip));
}

void TestStateLayout::selfLoopLabelsTakeRoomInTheirRow()
{
    // Red and Green share a row; Red's loop label pushes Green right, so that nothing covers it.
    const StateDiagramLayoutModel l =
        lay(QStringLiteral("[*] --> Red\n[*] --> Green\nRed --> Red : blink at night\nRed --> Red : twice"));
    const LayoutStateNode &red = node(l, QStringLiteral("Red")), &green = node(l, QStringLiteral("Green"));
    QCOMPARE(red.y, green.y);
    // Edges keep the order of the transitions in the text, so the two loops come after the two
    // transitions from the start dot.
    const QRectF first = chipOf(l.edges[2]), second = chipOf(l.edges[3]);
    QVERIFY(first.right() < green.rect().left());
    QVERIFY(!first.intersects(second));
    // The second slides down its loop's side to the nearest free place, one step of 6 at a time.
    QVERIFY(second.top() >= first.bottom() && second.top() < first.bottom() + 6);
    QVERIFY(second.right() < green.rect().left());
    // The row stays centred over the start dot's row.
    const LayoutStateNode &start = node(l, QStringLiteral("[*]"));
    // The span from Red's left side to Green's right is what gets centred, with the room for the
    // labels between them counted in.
    QCOMPARE((red.rect().left() + green.rect().right()) / 2, start.x);
}

void TestStateLayout::labelChipsInsideTheDrawing_data()
{
    QTest::addColumn<QString>("body");
    // At 57 characters against boxes of 80, the chip sticks out well beyond the states, so a
    // drawing sized by its boxes alone would cut it off.
    const QString longLabel = QStringLiteral("a label much wider than either of the two states it joins");
    QTest::newRow("long label on a straight edge") << "A --> B : " + longLabel;
    QTest::newRow("long label on a back edge") << "A --> B\nB --> A : " + longLabel;
    QTest::newRow("long label beside a loop") << "A --> B\nB --> B : " + longLabel;
    QTest::newRow("long label on the first of a row") << "[*] --> A\n[*] --> B\nA --> C : " + longLabel;
    QTest::newRow("inner label in a composite")
        << "state Box {\nW --> X : " + longLabel + "\nX --> X : " + longLabel + "\n}";
    QTest::newRow("labels of two lines") << "A --> B : first<br/>second<br/>third\nB --> B : one<br>two";
    // The rows from here on lay the layers side by side, where a label's width falls along the
    // direction of the layers and not across it.
    const QString lr = QStringLiteral("direction LR\n");
    QTest::newRow("LR long label on a straight edge") << lr + "A --> B : " + longLabel;
    QTest::newRow("LR long label on a back edge") << lr + "A --> B\nB --> A : " + longLabel;
    QTest::newRow("LR long label below a loop") << lr + "A --> B\nB --> B : " + longLabel;
    QTest::newRow("LR skipping edge") << lr + "A --> B\nB --> C\nA --> C : " + longLabel;
    QTest::newRow("LR fan of labelled elbows") << lr + "A --> B : one\nA --> C : two\nA --> D : three";
    QTest::newRow("LR row inside a composite") << "state Box {\ndirection LR\nW --> X : " + longLabel +
                                                      "\nX --> X : " + longLabel + "\nW --> Y\nY --> W : back\n}";
    // The composite's direction differs from the one around it, so the inner labels must still fit
    // after both have been applied.
    QTest::newRow("RL row inside a composite, BT outside")
        << "direction BT\n[*] --> Box\nstate Box {\ndirection RL\nW --> X : go\nX --> Y : on\nY --> W : " + longLabel +
               "\n}";
}

void TestStateLayout::labelChipsInsideTheDrawing()
{
    QFETCH(QString, body);
    const StateDiagramLayoutModel l = lay(body);
    const QRectF drawing(0, 0, l.width, l.height);
    // Inner transitions are kept by their composite, not by the model, so they are gathered with
    // the outer ones to go through the same checks.
    QList<LayoutStateEdge> edges = l.edges;
    for (const LayoutStateNode &n : l.nodes) {
        edges += n.edges;
        QVERIFY(drawing.contains(n.rect()));
    }
    for (const LayoutStateEdge &e : edges) {
        if (!e.label)
            continue;
        // The margin check below allows 1e-9, since sums of fractional sizes may miss 40 by a
        // rounding error.
        const QRectF chip = chipOf(e);
        QVERIFY2(drawing.contains(chip), qPrintable(*e.label));
        // Inside the margin on the right and at the bottom, as the boxes are.
        QVERIFY(chip.right() <= l.width - 40 + 1e-9 && chip.bottom() <= l.height - 40 + 1e-9);
    }
    // A loop's label inside a composite stays inside its box; an inner label covers no state.
    for (const LayoutStateNode &n : l.nodes)
        for (const LayoutStateEdge &e : n.edges) {
            // chipOf() needs a label, and this check does not ask for one first: each loop inside
            // a composite in the data rows has a label, and a new row must keep to that.
            if (e.from == e.to)
                QVERIFY(n.rect().contains(chipOf(e)));
            if (e.label)
                for (const LayoutStateNode &c : n.children)
                    QVERIFY2(!chipOf(e).intersects(c.rect()), qPrintable(*e.label + QLatin1String(" over ") + c.id));
        }
}

void TestStateLayout::elbowAndLabelOnTheMiddleSegment()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral("A --> B : one\nA --> C : two"));
    const LayoutStateNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("B")),
                          &c = node(l, QStringLiteral("C"));
    // The run across lies halfway down the gap: in a gap of 80 it is 40 below A, and a label
    // centred on the last leg is 60 below A.
    const double mid = (bottom(a) + top(b)) / 2;
    // The path goes down, across and down. Both transitions share the first leg and start their
    // run from the same point, so the last leg is the part that belongs to one target alone.
    QCOMPARE(l.edges[0].points, (Points{{a.x, bottom(a)}, {a.x, mid}, {b.x, mid}, {b.x, top(b)}}));
    // The two labels stand on their own last legs, not both on the shared run across.
    QCOMPARE(*l.edges[0].labelPosition, QPointF(b.x, (mid + top(b)) / 2));
    QCOMPARE(*l.edges[1].labelPosition, QPointF(c.x, (mid + top(c)) / 2));

    // The run across lies halfway between the rows even when the target is shorter than its row.
    const StateDiagramLayoutModel mixed = lay(QStringLiteral("A --> B\nA --> C\nC : a description"));
    const LayoutStateNode &ma = node(mixed, QStringLiteral("A")), &mb = node(mixed, QStringLiteral("B")),
                          &mc = node(mixed, QStringLiteral("C"));
    // C's description makes it 60.5 high against 41.5 for B. Centred on one line, B starts 9.5
    // lower than C, so a run worked out from B's own top would not lie halfway between the rows.
    QVERIFY(top(mb) > top(mc));
    QCOMPARE(mixed.edges[0].points[1].y(), (bottom(ma) + top(mc)) / 2);
}

void TestStateLayout::barycentresOrderRows()
{
    // Each state of the second row stands under its source.
    const StateDiagramLayoutModel l = lay(QStringLiteral("A --> Y\nB --> X"));
    // Y comes before X because its source A stands left of B; the other order would make the two
    // transitions cross.
    QCOMPARE(order(l), (QStringList{"A", "B", "Y", "X"}));
    QVERIFY(node(l, QStringLiteral("Y")).x < node(l, QStringLiteral("X")).x);
}

void TestStateLayout::compositeColumn()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral(
        "[*] --> Busy\nstate Busy {\n[*] --> Work\nWork --> Check : done\nCheck --> Work : again\nCheck --> [*]\n}"));
    // The composite holds its own children and edges; the outer layout has the start dot, Busy and
    // the transition between them.
    const LayoutStateNode &busy = node(l, QStringLiteral("Busy"));
    QStringList column;
    for (const LayoutStateNode &c : busy.children)
        column << c.id;
    // The column follows the transitions: the start dot first.
    QCOMPARE(column, (QStringList{"[*]_start", "Work", "Check", "[*]_end"}));
    double widest = 0;
    for (const LayoutStateNode &c : busy.children) {
        QVERIFY(busy.rect().contains(c.rect()));
        QCOMPARE(c.x, busy.x);
        widest = std::max(widest, c.width);
    }
    // The box leaves at least 20 on either side of its widest child, which is where the lane for
    // transitions back up the column runs.
    QVERIFY(busy.width >= widest + 40);
    // The title takes 28, followed by 20 of padding.
    QCOMPARE(top(busy.children.first()), top(busy) + 28 + 20);
    // Inside a composite the states are 40 apart, half the gap between top-level rows.
    QCOMPARE(top(busy.children[1]), bottom(busy.children[0]) + 40);
    QCOMPARE(busy.edges.size(), 4);
    const LayoutStateNode &work = busy.children[1], &check = busy.children[2];
    QCOMPARE(busy.edges[1].points, (Points{{work.x, bottom(work)}, {check.x, top(check)}}));
    QCOMPARE(*busy.edges[1].labelPosition, QPointF(work.x, (bottom(work) + top(check)) / 2));
    // Back up the column: along the right, inside the box.
    const double x = busy.x + widest / 2 + 10;
    // "Check" is 5 x 7 + 48 = 83 wide and sets the widest child, so the lane is 41.5 + 10 = 51.5
    // right of the centre line, while the box reaches at least 61.5. The path joins the middles of
    // the right sides, clear of the straight line down the column.
    QCOMPARE(busy.edges[2].points, (Points{{right(check), check.y}, {x, check.y}, {x, work.y}, {right(work), work.y}}));
    QVERIFY(x < right(busy));
}

// Each region ("--") keeps its stretch of the column, with a line across the box between two;
// a labelled transition back up the column keeps its chip inside the box.
void TestStateLayout::concurrentRegionsApartByLines()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral(
        "[*] --> Active\nstate Active {\n[*] --> NumOff\nNumOff --> NumOn : press\nNumOn --> NumOff : press again\n--\n"
        "[*] --> CapsOff\nCapsOff --> CapsOn\n--\nScroll\n}\nActive --> [*]"));
    const LayoutStateNode &active = node(l, QStringLiteral("Active"));
    // Three regions give two lines; none is drawn above the first region or below the last.
    QCOMPARE(active.regionLines.size(), 2);
    // The explicit return type matters: without it the lambda would return a copy of the child.
    // The reference stays good as long as the layout does.
    auto child = [&](const QString &id) -> const LayoutStateNode & {
        for (const LayoutStateNode &c : active.children)
            if (c.id == id)
                return c;
        qFatal("no child");
    };
    // Both lines are held against the last state of the region above and the first of the one
    // below, so a line that cuts through a box fails.
    QVERIFY(bottom(child(QStringLiteral("NumOn"))) < active.regionLines[0]);
    QVERIFY(active.regionLines[0] < top(child(QStringLiteral("CapsOff"))));
    QVERIFY(bottom(child(QStringLiteral("CapsOn"))) < active.regionLines[1]);
    QVERIFY(active.regionLines[1] < top(child(QStringLiteral("Scroll"))));
    for (const double y : active.regionLines)
        QVERIFY(y > top(active) && y < bottom(active));
    for (const LayoutStateNode &c : active.children)
        QVERIFY(active.rect().contains(c.rect()));
    for (const LayoutStateEdge &e : active.edges)
        if (e.label)
            QVERIFY2(active.rect().contains(chipOf(e)), qPrintable(*e.label));

    // Without "--", states that no transition joins stay apart but draw no line.
    const StateDiagramLayoutModel apart = lay(QStringLiteral("state Box {\nA --> B\nC\n}"));
    QVERIFY(node(apart, QStringLiteral("Box")).regionLines.isEmpty());
}

void TestStateLayout::notesInsideTheDrawing()
{
    const StateDiagramLayoutModel l = lay(QStringLiteral(
        "A --> B\nnote right of B : short\nnote left of A : this note is long enough to wrap over three lines and more"));
    QCOMPARE(l.notes.size(), 2);
    const LayoutStateNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("B"));
    // A note's x and y are its top left corner, unlike a state's, which are its centre.
    const LayoutStateNote &r = l.notes[0], &left = l.notes[1];
    // "short": 30 + 16 wide, one 15-pixel line + 16 high, centred on B's centre line.
    QCOMPARE(QRectF(r.x, r.y, r.width, r.height), QRectF(right(b) + 20, b.y - 15.5, 46, 31));
    // At most 104 of text per line (17 characters), three lines.
    QCOMPARE(left.width, 17 * 6 + 16.0);
    QCOMPARE(left.height, 3 * 15.0 + 16);
    QCOMPARE(left.x + left.width, a.x - a.width / 2 - 20);
    // The drawing holds the left note: the shift puts it on the margin.
    QCOMPARE(left.x, 40.0);
    QCOMPARE(l.width, r.x + r.width + 40);

    const StateDiagramLayoutModel dropped =
        lay(QStringLiteral("state Box {\nInner --> Other\n}\nnote right of Inner : x"));
    QCOMPARE(dropped.notes.size(), 1); // the note's own line made a top-level Inner
}

void TestStateLayout::directionTurnsTheLayers_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QPointF>("along"); // where B lies from A
    // Unit vectors in screen coordinates, where y grows downwards: "BT" therefore points to -1.
    // The row without a direction must come out the same as "TB".
    QTest::newRow("none") << QString() << QPointF(0, 1);
    QTest::newRow("TB") << QStringLiteral("TB") << QPointF(0, 1);
    QTest::newRow("LR") << QStringLiteral("LR") << QPointF(1, 0);
    QTest::newRow("RL") << QStringLiteral("RL") << QPointF(-1, 0);
    QTest::newRow("BT") << QStringLiteral("BT") << QPointF(0, -1);
}

// "direction" turns the layers; boxes keep their own size (bars stand upright sideways), a
// transition joins the facing sides and the notes and chips stay clear of the states.
void TestStateLayout::directionTurnsTheLayers()
{
    QFETCH(QString, direction);
    QFETCH(QPointF, along);
    const QString head = direction.isEmpty() ? QString() : QStringLiteral("direction ") + direction + u'\n';
    const StateDiagramLayoutModel l = lay(head + QStringLiteral("A --> WideStateB : a long label here\nWideStateB --> F\n"
                                                                "state F <<fork>>\nnote right of A : a note\n"
                                                                "WideStateB --> WideStateB : again"));
    const LayoutStateNode &a = node(l, QStringLiteral("A")), &b = node(l, QStringLiteral("WideStateB")),
                          &f = node(l, QStringLiteral("F"));
    const QPointF d = QPointF(b.x, b.y) - QPointF(a.x, a.y);
    // Multiplying by the unit vector tests the sign along the layers only; the component across
    // them becomes 0 and passes.
    QVERIFY(d.x() * along.x() >= 0 && d.y() * along.y() >= 0);
    // Half of both sizes added up is the distance at which the boxes would touch, so more than
    // that leaves a gap between the layers.
    QVERIFY(std::abs(along.x()) > 0 ? std::abs(d.x()) > (a.width + b.width) / 2
                                    : std::abs(d.y()) > (a.height + b.height) / 2);
    // WideStateB is 10 x 7 + 48 = 118 by 41.5 whichever way the layers run; a layout that just
    // swapped x and y would turn it on end.
    QVERIFY(b.width > b.height);
    const bool sideways = along.y() == 0;
    // The bar is the exception: it lies flat at 120 x 8 between rows and stands upright between
    // columns.
    QCOMPARE(f.width < f.height, sideways);
    const LayoutStateEdge &ab = l.edges[0];
    QCOMPARE(ab.points.size(), 2);
    // Out of the side facing B, into B's side facing A.
    const QPointF out = ab.points.first() - QPointF(a.x, a.y), in = ab.points.last() - QPointF(b.x, b.y);
    // Doubling the offset from the centre gives the full size on the axis of the layers and 0 on
    // the other. For "LR" the line leaves A at (40, 0) from its centre, A being 80 wide, and
    // enters B at (-59, 0).
    QCOMPARE(out.x() * 2, along.x() * a.width);
    QCOMPARE(out.y() * 2, along.y() * a.height);
    QCOMPARE(in.x() * 2, -along.x() * b.width);
    QCOMPARE(in.y() * 2, -along.y() * b.height);
    const QRectF drawing(0, 0, l.width, l.height);
    // Collected first, because the chips and the note below are each held against the full set of
    // boxes.
    QList<QRectF> boxes;
    for (const LayoutStateNode &n : l.nodes) {
        QVERIFY(drawing.contains(n.rect()));
        boxes << n.rect();
    }
    const QRectF note(l.notes[0].x, l.notes[0].y, l.notes[0].width, l.notes[0].height);
    QVERIFY(drawing.contains(note));
    // Takes in the loop's label on WideStateB as well as the one between the states; each must
    // also keep off the note beside A.
    for (const LayoutStateEdge &e : l.edges)
        if (e.label) {
            const QRectF chip = chipOf(e);
            QVERIFY2(drawing.contains(chip), qPrintable(*e.label));
            QVERIFY2(!chip.intersects(note), qPrintable(*e.label));
            for (const QRectF &box : std::as_const(boxes))
                QVERIFY2(!chip.intersects(box), qPrintable(*e.label));
        }
    for (const QRectF &box : std::as_const(boxes))
        QVERIFY(!note.intersects(box));
}

// A composite with its own "direction LR" puts its states side by side, each labelled
// neighbour far enough off for its chip; loops and detours run below the row, inside the box.
void TestStateLayout::sidewaysCompositeIsARow()
{
    const StateDiagramLayoutModel l =
        lay(QStringLiteral("[*] --> Busy\nstate Busy {\ndirection LR\n[*] --> Work\nWork --> Check : a long label\n"
                           "Check --> Work : again\nCheck --> Check : retry\nCheck --> [*]\n}"));
    const LayoutStateNode &busy = node(l, QStringLiteral("Busy"));
    QStringList row;
    for (const LayoutStateNode &c : busy.children)
        row << c.id;
    QCOMPARE(row, (QStringList{"[*]_start", "Work", "Check", "[*]_end"}));
    // The row shares one centre line, so states of different heights are centred on it rather than
    // lined up at the top. The first has no left neighbour to measure from.
    for (qsizetype k = 0; k < busy.children.size(); ++k) {
        const LayoutStateNode &c = busy.children[k];
        QVERIFY(busy.rect().contains(c.rect()));
        QCOMPARE(c.y, busy.children.first().y);
        if (k > 0)
            QVERIFY(c.x - c.width / 2 >= right(busy.children[k - 1]) + 40);
    }
    const LayoutStateNode &work = busy.children[1], &check = busy.children[2];
    QCOMPARE(busy.edges[1].points, (Points{{right(work), work.y}, {check.x - check.width / 2, check.y}}));
    // The gap grows with the label: 40 is the least, and the chip of "a long label" has to fit
    // between the two boxes.
    QVERIFY(check.x - check.width / 2 - right(work) >= chipOf(busy.edges[1]).width());
    // Edges 2 and 3 are the way back to Work and the loop on Check. Both go down, across and up
    // again in four points, with the run across below the row and the label under that run.
    for (const qsizetype k : {2, 3}) {
        const LayoutStateEdge &e = busy.edges[k];
        QCOMPARE(e.points.size(), 4);
        QVERIFY(e.points[1].y() > bottom(work));
        QCOMPARE(e.points[1].y(), e.points[2].y());
        QVERIFY(busy.rect().contains(chipOf(e)));
        QVERIFY(chipOf(e).top() > e.points[1].y());
    }
}

void TestStateLayout::emptyModel()
{
    // An empty model, handed over without the parser, gives a size of 0 x 0: the margins of 40 are
    // not added when there is nothing to surround.
    const StateDiagramLayoutModel l = StateDiagramLayout(fake).layout(StateDiagramModel(), {}, QelMermaidTheme::light());
    QCOMPARE(l.width, 0.0);
    QCOMPARE(l.height, 0.0);
    QVERIFY(l.nodes.isEmpty() && l.edges.isEmpty() && l.notes.isEmpty());
}

void TestStateLayout::largeInputs()
{
    QString chain = QStringLiteral("[*] --> S0\n");
    for (int i = 0; i < 1000; ++i)
        chain += QStringLiteral("S%1 --> S%2\n").arg(i).arg(i + 1);
    // The loop closes a cycle over all 1001 states, and its way back passes every row between its
    // ends.
    chain += QStringLiteral("S1000 --> S0 : loop\nS1000 --> [*]\n");
    // Dense forward edges, farthest first: states are reached again and again by longer paths.
    QString dense;
    // Each state points to as many as 29 later ones, cut off at D59, which makes 1305 transitions.
    // D29 is first reached from D0 in one step and then by ever longer paths, up to 29 steps.
    for (int i = 0; i < 60; ++i)
        for (int j = std::min(59, i + 29); j > i; --j)
            dense += QStringLiteral("D%1 --> D%2\n").arg(i).arg(j);
    QString nested;
    // These 30 blocks are opened one inside the other and none is closed before the text ends, so
    // a drawing has to come out of unclosed composites as well.
    for (int i = 0; i < 30; ++i)
        nested += QStringLiteral("state N%1 {\n").arg(i);
    // Every neighbouring pair is joined both ways, which gives 200 short cycles that share their
    // states.
    for (int i = 0; i < 200; ++i)
        nested += QStringLiteral("I%1 --> I%2\nI%2 --> I%1\n").arg(i).arg(i + 1);
    for (const QString &body : {chain, dense, nested}) {
        const StateDiagramLayoutModel l = lay(body);
        QVERIFY(l.width > 0 && l.height > 0);
    }
    const StateDiagramLayoutModel l = lay(chain);
    // S0 to S1000 are 1001 states; the start and end dots make 1003.
    QCOMPARE(l.nodes.size(), 1003);
    // One row per state puts S1000 a thousand rows below S0, each 41.5 + 80 = 121.5, or 121500 in
    // all. The transition back to S0 must not pull either of them out of its row.
    QCOMPARE(node(l, QStringLiteral("S1000")).y - node(l, QStringLiteral("S0")).y, 1000 * (41.5 + 80));
}

SOLVANE_TEST_MAIN(TestStateLayout)
#include "tst_state_layout.moc"
