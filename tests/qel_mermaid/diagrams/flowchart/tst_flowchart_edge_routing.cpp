/*
 * Pins down the points an edge is drawn through and the place of its label. The first tests pass
 * hand-placed boxes to the routing functions behind FlowchartLayoutSeam, so each expected
 * coordinate follows from box centres, half sizes and fixed distances. The later ones send chart
 * source through the parser and the whole layout, with a measurer of fixed text sizes, so margins
 * and shifts come in as well. Qt Test calls a slot named X_data to fill a table before it runs X
 * once per row, and QFETCH reads the columns by name.
 */
#include "test_main.h"

#include "diagrams/flowchart/flowchart_layout.h"
#include "diagrams/flowchart/flowchart_parser.h"
#include "diagrams/flowchart/flowchart_seams_p.h"

using Points = QList<QPointF>;
// Lets a test table hold an optional point as a column; an empty one stands for an edge whose
// label gets no position.
Q_DECLARE_METATYPE(std::optional<QPointF>)

class TestFlowchartEdgeRouting : public QObject {
    Q_OBJECT
private slots:
    void connectionPoints_data();
    void connectionPoints();
    void routes_data();
    void routes();
    void parallelEdgesShareTheirMode();
    void edgesWithoutPositionsHaveNoRoute();
    void cyclesThroughTheWholeLayout_data();
    void cyclesThroughTheWholeLayout();
    void labelChipsCountWholeInTheExtent();
    void longEdgesTakeCorridors_data();
    void longEdgesTakeCorridors();
};

namespace {

// A node for a routing case: id, centre; every node is 60 x 40.
struct Place {
    const char *id;
    double x, y;
    // Routing compares the layers of an edge's two ends: from 0 to 1 is a step to the next row,
    // from 0 to 2 passes a row and takes the side route.
    int layer;
};

// The three maps share their keys: place() enters each id in all of them, as routeEdges() looks an
// edge's ends up by id.
struct Case {
    FlowchartLayout::Positions positions;
    FlowchartLayout::Sizes sizes;
    QHash<QString, int> layers;
};

Case place(std::initializer_list<Place> places)
{
    Case c;
    for (const Place &p : places) {
        const QString id = QString::fromUtf8(p.id);
        c.positions.insert(id, {p.x, p.y});
        c.sizes.insert(id, {60, 40});
        c.layers.insert(id, p.layer);
    }
    return c;
}

// A null label gives an edge without one, which is not the same as an empty text. The default "l"
// makes most cases check the label's position too. The edge is solid and has an arrow.
FlowEdge edge(const char *from, const char *to, const char *label = "l")
{
    return {QString::fromUtf8(from), QString::fromUtf8(to),
            label ? std::optional(QString::fromUtf8(label)) : std::nullopt, EdgeLineStyle::solid, true};
}

} // namespace

void TestFlowchartEdgeRouting::connectionPoints_data()
{
    QTest::addColumn<QPointF>("toward");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<QPointF>("point");
    // A 60 x 40 box centred on (100, 100).
    QTest::newRow("vertical, below") << QPointF(100, 200) << false << QPointF(100, 120);
    QTest::newRow("vertical, above") << QPointF(300, 20) << false << QPointF(100, 80);
    // The target is 1 below the centre, which still counts as level, so the point moves from the
    // bottom to the side: 100 + 60 / 2 = 130.
    QTest::newRow("vertical, level, right") << QPointF(300, 101) << false << QPointF(130, 100);
    QTest::newRow("vertical, level, left") << QPointF(0, 99.5) << false << QPointF(70, 100);
    // With no direction to go by, the tie has to fall to a fixed side, or the result would depend
    // on rounding.
    QTest::newRow("vertical, same centre counts as left") << QPointF(100, 100) << false << QPointF(70, 100);
    QTest::newRow("horizontal, right") << QPointF(200, 0) << true << QPointF(130, 100);
    QTest::newRow("horizontal, left") << QPointF(10, 300) << true << QPointF(70, 100);
    // The mirror of the level cases above: 1 across the flow counts as level, and the edge leaves
    // by the bottom, at 100 + 40 / 2 = 120.
    QTest::newRow("horizontal, level, below") << QPointF(101, 300) << true << QPointF(100, 120);
    QTest::newRow("horizontal, same centre counts as above") << QPointF(100, 100) << true << QPointF(100, 80);
}

void TestFlowchartEdgeRouting::connectionPoints()
{
    QFETCH(QPointF, toward);
    QFETCH(bool, horizontal);
    QFETCH(QPointF, point);
    QCOMPARE(FlowchartLayoutSeam::connectionPoint({100, 100}, {60, 40}, toward, horizontal), point);
}

// The boxes are 60 x 40, so a node centred at y 100 ends at 120 and one centred at 250 starts at
// 230. A straight edge has its label 0.33 of the way along: 120 + 0.33 * 110 = 156.3.
void TestFlowchartEdgeRouting::routes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<Points>("points");
    QTest::addColumn<std::optional<QPointF>>("label");
    // Each row routes the last edge of its case (see routes()).
    QTest::newRow("straight down") << "straight" << false << Points{{100, 120}, {100, 230}}
                                   << std::optional(QPointF(100, 120 + 0.33 * 110));
    // The crossbar lies halfway between the boxes, (120 + 230) / 2 = 175. The label stands 8 right
    // of the crossbar's middle: (100 + 200) / 2 + 8 = 158.
    QTest::newRow("down and right") << "offset" << false << Points{{100, 120}, {100, 175}, {200, 175}, {200, 230}}
                                    << std::optional(QPointF(158, 175));
    // Ends a few pixels apart meet on the source's line: no edge is drawn slightly aslant.
    QTest::newRow("almost straight runs upright")
        << "slant" << false << Points{{100, 120}, {100, 230}} << std::optional(QPointF(100, 120 + 0.33 * 110));
    // The same two nodes with the axes swapped: out at x 130, in at 170, the turn halfway at 150.
    // The label again stands 8 to the right, at the middle height (100 + 250) / 2 = 175.
    QTest::newRow("right and down, horizontal")
        << "offset" << true << Points{{130, 100}, {150, 100}, {150, 250}, {170, 250}} << std::optional(QPointF(158, 175));
    // A fan-out turns at a fixed 25 past the source, 120 + 25 = 145, and not halfway, so that its
    // edges share one crossbar. Each label sits on its own branch, 8 right of it and halfway down:
    // (145 + 230) / 2 = 187.5.
    QTest::newRow("fan-out to the left") << "fanLeft" << false << Points{{200, 120}, {200, 145}, {100, 145}, {100, 230}}
                                         << std::optional(QPointF(108, 187.5));
    // The crossbar has no length here, yet the point at 145 stays in the route, so a fan-out edge
    // straight ahead has three points and not two.
    QTest::newRow("fan-out straight below")
        << "fanMiddle" << false << Points{{200, 120}, {200, 145}, {200, 230}} << std::optional(QPointF(208, 187.5));
    // The target's centre is at 202. The line stays on the source's x of 200, while the label is
    // still measured from the target: 202 + 8 = 210.
    QTest::newRow("fan-out within two pixels")
        << "fanNear" << false << Points{{200, 120}, {200, 145}, {200, 230}} << std::optional(QPointF(210, 187.5));
    // The turn is at 130 + 25 = 155. The label stands 12 above the branch, 100 - 12 = 88, halfway
    // between 155 and the target's left side at 220.
    QTest::newRow("fan-out, horizontal") << "fanH" << true << Points{{130, 200}, {155, 200}, {155, 100}, {220, 100}}
                                         << std::optional(QPointF(187.5, 88));
    // The route steps 15 out of the source, runs 40 left of the leftmost box (70 - 40 = 30) and
    // turns back 15 before the target (380 - 15 = 365). The label lies 8 further out, halfway
    // down.
    QTest::newRow("side route") << "side" << false
                                << Points{{100, 120}, {100, 135}, {30, 135}, {30, 365}, {150, 365}, {150, 380}}
                                << std::optional(QPointF(22, 250));
    // The same distances turned: 15 out, 40 above the highest box (80 - 40 = 40), 15 before the
    // target, and the label 8 above the line.
    QTest::newRow("side route, horizontal")
        << "sideH" << true << Points{{130, 100}, {145, 100}, {145, 40}, {355, 40}, {355, 150}, {370, 150}}
        << std::optional(QPointF(250, 32));
    // Back edges loop round everything between their ends, out of and into the sides no forward
    // edge uses: right in a column, bottom in a row.
    QTest::newRow("back edge from below") << "backUp" << false << Points{{130, 400}, {160, 400}, {160, 100}, {130, 100}}
                                          << std::optional(QPointF(160, 250));
    // A self-loop is a small one on the right, its label below it.
    QTest::newRow("self-loop") << "loop" << false << Points{{130, 110}, {145, 110}, {145, 90}, {130, 90}}
                               << std::optional(QPointF(145, 110 + 10 + 2));
    // The loop runs 30 below the lower of the two bottoms. Here that is the source's: 150 + 20 +
    // 30 = 200.
    QTest::newRow("back edge, horizontal, from lower")
        << "backLower" << true << Points{{400, 170}, {400, 200}, {100, 200}, {100, 120}}
        << std::optional(QPointF(250, 200));
    // Now the target's bottom is the lower one, 100 + 20 + 30 = 150. Measured from the source's
    // bottom at 70, the line would run at 100, through the target.
    QTest::newRow("back edge, horizontal, from higher")
        << "backHigher" << true << Points{{400, 70}, {400, 150}, {100, 150}, {100, 120}}
        << std::optional(QPointF(250, 150));
    QTest::newRow("unlabelled") << "unlabelled" << false << Points{{100, 120}, {100, 230}} << std::optional<QPointF>();
}

// The row's name picks the graph, and the edge under test is the last in the list; the edges
// before it only set the scene, such as a fan-out. A new row needs a branch here, since a name
// that matches none leaves the list empty and last() needs an element.
void TestFlowchartEdgeRouting::routes()
{
    QFETCH(QString, name);
    QFETCH(bool, horizontal);
    QFETCH(Points, points);
    QFETCH(std::optional<QPointF>, label);
    Case c;
    QList<FlowEdge> edges;
    FlowchartLayout::BackEdges back;
    if (name == QLatin1String("straight") || name == QLatin1String("unlabelled")) {
        c = place({{"A", 100, 100, 0}, {"B", 100, 250, 1}});
        edges = {edge("A", "B", name == QLatin1String("straight") ? "l" : nullptr)};
    } else if (name == QLatin1String("offset")) {
        c = place({{"A", 100, 100, 0}, {"B", 200, 250, 1}});
        edges = {edge("A", "B")};
    } else if (name == QLatin1String("slant")) {
        c = place({{"A", 100, 100, 0}, {"B", 104, 250, 1}});
        edges = {edge("A", "B")};
    } else if (name.startsWith(QLatin1String("fan")) && name != QLatin1String("fanH")) {
        c = place({{"A", 200, 100, 0},
                   {"B", 100, 250, 1},
                   {"C", name == QLatin1String("fanNear") ? 202.0 : 200.0, 250, 1},
                   {"D", 300, 250, 1}});
        // The three edges into layer 1 make the fan-out. Their order changes with the name just to
        // bring the wanted edge to the end: B for fanLeft, C for the other two.
        edges = {edge("A", "D"), edge("A", name == QLatin1String("fanLeft") ? "C" : "B"),
                 edge("A", name == QLatin1String("fanLeft") ? "B" : "C")};
    } else if (name == QLatin1String("fanH")) {
        c = place({{"A", 100, 200, 0}, {"B", 250, 100, 1}, {"C", 250, 200, 1}});
        edges = {edge("A", "C"), edge("A", "B")};
    } else if (name == QLatin1String("side")) {
        c = place({{"A", 100, 100, 0}, {"B", 100, 250, 1}, {"C", 150, 400, 2}});
        // The edge from A to C passes the layer of B, which is what sends it round the side.
        edges = {edge("A", "B"), edge("A", "C")};
    } else if (name == QLatin1String("sideH")) {
        c = place({{"A", 100, 100, 0}, {"B", 250, 100, 1}, {"C", 400, 150, 2}});
        edges = {edge("A", "B"), edge("A", "C")};
    } else if (name == QLatin1String("backUp")) {
        c = place({{"A", 100, 100, 0}, {"C", 100, 400, 2}});
        edges = {edge("C", "A")};
        // Back edges are handed in as "from->to" keys, the same form detectBackEdges() returns.
        back.insert(QStringLiteral("C->A"));
    } else if (name == QLatin1String("loop")) {
        c = place({{"A", 100, 100, 0}});
        edges = {edge("A", "A")};
        back.insert(QStringLiteral("A->A"));
    } else if (name == QLatin1String("backLower") || name == QLatin1String("backHigher")) {
        // C's bottom is at 170 or at 70, below or above A's bottom at 120, so both outcomes of the
        // comparison are covered.
        c = place({{"A", 100, 100, 0}, {"C", 400, name == QLatin1String("backLower") ? 150.0 : 50.0, 2}});
        edges = {edge("C", "A")};
        back.insert(QStringLiteral("C->A"));
    }
    const QList<LayoutEdge> routed =
        FlowchartLayoutSeam::routeEdges(edges, c.positions, c.sizes, horizontal, back, c.layers);
    // A failed QCOMPARE leaves the function, so last() is reached only when there is one route per
    // edge.
    QCOMPARE(routed.size(), edges.size());
    const LayoutEdge &last = routed.last();
    QCOMPARE(last.points, points);
    // Presence is compared first; after it, an expected label also means that labelPosition can be
    // dereferenced.
    QCOMPARE(last.labelPosition.has_value(), label.has_value());
    if (label)
        QCOMPARE(*last.labelPosition, *label);
    QCOMPARE(last.from, edges.last().from);
    QCOMPARE(last.label, edges.last().label);
}

void TestFlowchartEdgeRouting::parallelEdgesShareTheirMode()
{
    // Two edges A -> B form a fan-out into one layer: both take the T-shaped route.
    Case c = place({{"A", 100, 100, 0}, {"B", 150, 250, 1}});
    // Thick and without an arrow, so that the checks below can tell whether each route keeps the
    // style of its own edge.
    const FlowEdge thick{QStringLiteral("A"), QStringLiteral("B"), std::nullopt, EdgeLineStyle::thick, false};
    const QList<LayoutEdge> routed =
        FlowchartLayoutSeam::routeEdges({edge("A", "B", nullptr), thick}, c.positions, c.sizes, false, {}, c.layers);
    // The crossbar at 120 + 25 = 145 is the sign of a fan-out; a lone edge would turn halfway, at
    // 175.
    const Points tshape{{100, 120}, {100, 145}, {150, 145}, {150, 230}};
    QCOMPARE(routed[0].points, tshape);
    QCOMPARE(routed[1].points, tshape);
    QCOMPARE(routed[1].lineStyle, EdgeLineStyle::thick);
    QVERIFY(!routed[1].hasArrow);
    // A back edge does not count towards its source's fan-out.
    const QList<LayoutEdge> withBack =
        FlowchartLayoutSeam::routeEdges({edge("A", "B", nullptr), edge("A", "A", nullptr)}, c.positions, c.sizes, false,
                                        {QStringLiteral("A->A")}, c.layers);
    // Only one forward edge leaves A here, so its crossbar is back at (120 + 230) / 2 = 175.
    // Counting the self-loop would put it at 145.
    QCOMPARE(withBack[0].points, (Points{{100, 120}, {100, 175}, {150, 175}, {150, 230}}));
}

// An edge with an unknown end, on either side, still gets an entry in the result, with its label
// but with no points and no label position. The routed list thus keeps the same indices as the
// edges passed in.
void TestFlowchartEdgeRouting::edgesWithoutPositionsHaveNoRoute()
{
    Case c = place({{"A", 100, 100, 0}});
    const QList<LayoutEdge> routed = FlowchartLayoutSeam::routeEdges({edge("A", "ghost"), edge("ghost", "A")},
                                                                     c.positions, c.sizes, false, {}, c.layers);
    QCOMPARE(routed.size(), 2);
    for (const LayoutEdge &e : routed) {
        QVERIFY(e.points.isEmpty());
        QVERIFY(!e.labelPosition);
        QCOMPARE(e.label, std::optional(QStringLiteral("l")));
    }
}

// The first node is centred at 40 + 30 = 70 and 40 + 20.75 = 60.75. Layers lie 80 apart, so
// centres step by 121.5 down a column and by 140 along a row. The drawing's size counts the loop:
// in TD the width is 40 + 60 + 30 + 40 = 170, in LR the height is 40 + 41.5 + 30 + 40 = 151.5.
void TestFlowchartEdgeRouting::cyclesThroughTheWholeLayout_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<Points>("back");
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QSizeF>("size");
    // A, B, C are 60 x 41.5 (fake measurer), at their margins. TD: the back edge C -> A leaves C's
    // right side and runs 30 right of the column into A's right side, inside the drawing's margin.
    QTest::newRow("TD") << "graph TD" << Points{{100, 303.75}, {130, 303.75}, {130, 60.75}, {100, 60.75}}
                        << QPointF(70, 60.75) << QSizeF(170, 364.5);
    // LR: the route leaves C's bottom and runs 30 below the row into A's bottom.
    QTest::newRow("LR") << "graph LR" << Points{{350, 81.5}, {350, 111.5}, {70, 111.5}, {70, 81.5}} << QPointF(70, 60.75)
                        << QSizeF(420, 151.5);
    // BT: C is at the top, above A: the same loop on the right, downwards.
    QTest::newRow("BT") << "graph BT" << Points{{100, 60.75}, {130, 60.75}, {130, 303.75}, {100, 303.75}}
                        << QPointF(70, 303.75) << QSizeF(170, 364.5);
}

void TestFlowchartEdgeRouting::cyclesThroughTheWholeLayout()
{
    QFETCH(QString, header);
    QFETCH(Points, back);
    QFETCH(QPointF, a);
    QFETCH(QSizeF, size);
    static const FakeDiagramTextMeasurer fake;
    const FlowchartLayoutModel l = FlowchartLayout(fake).layout(
        FlowchartParser().parse(header + QStringLiteral("\nA --> B --> C --> A")), {}, QelMermaidTheme::light());
    QCOMPARE(l.edges.size(), 3);
    // Edges keep the order of the source, so index 2 is C --> A, the link that closes the cycle.
    QCOMPARE(l.edges[2].points, back);
    QCOMPARE(QPointF(l.nodes[0].x, l.nodes[0].y), a);
    QCOMPARE(QSizeF(l.width, l.height), size);
}

void TestFlowchartEdgeRouting::labelChipsCountWholeInTheExtent()
{
    static const FakeDiagramTextMeasurer fake;
    // The label of a straight edge sits a third of the way down; its chip (24 characters of 6,
    // padded 6 either side: 156 wide) reaches 8 left of the drawing, which moves 48 right.
    const FlowchartLayoutModel l = FlowchartLayout(fake).layout(
        FlowchartParser().parse(QStringLiteral("graph TD\nA -->|a very long label indeed| B")), {},
        QelMermaidTheme::light());
    // The chip's half width is 78, so its left end is at 118 - 78 = 40, just on the margin.
    QCOMPARE(*l.edges[0].labelPosition, QPointF(70 + 48, 81.5 + 0.33 * 80));
    QCOMPARE(l.nodes[0].rect().left(), 40 + 48.0);
    // The chip is wider than the nodes and alone sets the width.
    QCOMPARE(l.width, 40 + 156 + 40.0);
    // A side route's label lies 48 left of the nodes and its chip 18 more: the drawing moves
    // right to keep 40 free.
    const FlowchartLayoutModel side = FlowchartLayout(fake).layout(
        FlowchartParser().parse(QStringLiteral("graph TD\nA --> B --> C\nA -->|skip| C")), {}, QelMermaidTheme::light());
    // "skip" takes 4 * 6 + 12 = 36, half of which is 18 to the left of the label's centre.
    QCOMPARE(side.edges[2].labelPosition->x(), 40 + 18.0);
    QCOMPARE(side.nodes[0].rect().left(), 40 + 18 + 48.0);
    // Point 2 is the first on the long side line. It lies 8 right of the label's centre and 40
    // left of the nodes, at 66 against 106.
    QCOMPARE(side.edges[2].points[2].x(), 40 + 18 + 8.0);
    QCOMPARE(side.width, 40 + 18 + 48 + 60 + 40.0);
}

namespace {

// Two parallel segments read as one where, each widened by 2 pixels across, they overlap along
// more than a few pixels.
bool onOneLine(const QPointF &p, const QPointF &q, const QPointF &r, const QPointF &t)
{
    // Half a pixel of slack takes a nearly level segment as level. A level and an upright segment
    // give false, so edges may cross each other freely.
    const bool level = std::abs(p.y() - q.y()) < 0.5;
    if (level != (std::abs(r.y() - t.y()) < 0.5))
        return false;
    const QPointF widen = level ? QPointF(0, 2) : QPointF(2, 0);
    // normalized() is needed because a segment may run right to left or upwards. For example,
    // level segments at y 100 and 103 widen to 98..102 and 101..105 and so overlap in height; with
    // x from 0 to 50 and from 40 to 90 they share 10, more than 4, and count as one line.
    const QRectF both = QRectF(p - widen, q + widen).normalized().intersected(QRectF(r - widen, t + widen).normalized());
    return !both.isEmpty() && (level ? both.width() : both.height()) > 4;
}

} // namespace

void TestFlowchartEdgeRouting::longEdgesTakeCorridors_data()
{
    QTest::addColumn<QString>("source");
    // A ladder of questions, each answer a step lower and all into one record at the bottom.
    const QString ladder =
        QStringLiteral("S --> A{a?}\nA -->|Yes| GA[Grade A]\nA -->|No| B{b?}\nB -->|Yes| GB[Grade B]\nB -->|No| C{c?}\n"
                       "C -->|Yes| GC[Grade C]\nC -->|No| D{d?}\nD -->|Yes| GD[Grade D]\nD -->|No| GF[Grade F]\n"
                       "GA & GB & GC & GD & GF --> R[Record]");
    // GA lands in layer 2 and R in layer 6, so that edge has to pass three layers of other nodes.
    // The same chart runs in three directions, to try upright and level corridors.
    QTest::newRow("TD ladder") << QStringLiteral("graph TD\n") + ladder;
    QTest::newRow("LR ladder") << QStringLiteral("graph LR\n") + ladder;
    QTest::newRow("BT ladder") << QStringLiteral("graph BT\n") + ladder;
    // Detours round the side of one chain over overlapping stretches, and skips of many layers.
    QTest::newRow("request checks") << QString::fromUtf8(
        testsupport::readFixture(QStringLiteral("mermaid_models/flowchart_answer_long_forward_edges.mmd")));
}

// A forward edge over several layers runs clear of what lies between, on no other edge's line:
// a corridor, not a weave through the rows.
void TestFlowchartEdgeRouting::longEdgesTakeCorridors()
{
    QFETCH(QString, source);
    static const FakeDiagramTextMeasurer fake;
    const FlowchartLayoutModel l =
        FlowchartLayout(fake).layout(FlowchartParser().parse(source), DiagramConstraints{}, QelMermaidTheme::light());
    for (const LayoutEdge &a : l.edges) {
        // Six points are enough for the fullest route here: out, aside, along, back and in. More
        // would mean a weave.
        QVERIFY2(a.points.size() <= 6, qPrintable(a.from + QLatin1String(" --> ") + a.to));
        for (qsizetype k = 0; k + 1 < a.points.size(); ++k) {
            for (const LayoutNode &n : l.nodes)
                if (n.id != a.from && n.id != a.to) {
                    // Shrinking the box by 2 lets a line touch or graze a border and still pass.
                    const QRectF inside = n.rect().adjusted(2, 2, -2, -2);
                    // A straight segment makes a rectangle without width or height, and
                    // QRectF::intersects() is false for such a one; the 0.1 gives it an area.
                    QVERIFY2(!inside.intersects(
                                 QRectF(a.points[k], a.points[k + 1]).normalized().adjusted(-0.1, -0.1, 0.1, 0.1)),
                             qPrintable(a.from + QLatin1String(" --> ") + a.to + QLatin1String(" through ") + n.id));
                }
            for (const LayoutEdge &b : l.edges) {
                // Edges with a common node may run on one line near it, as the branches of a
                // fan-out do, so those pairs are left out.
                if (&a == &b || a.from == b.from || a.to == b.to || a.from == b.to || a.to == b.from)
                    continue;
                for (qsizetype m = 0; m + 1 < b.points.size(); ++m)
                    QVERIFY2(!onOneLine(a.points[k], a.points[k + 1], b.points[m], b.points[m + 1]),
                             qPrintable(a.from + QLatin1String(" --> ") + a.to + QLatin1String(" on ") + b.from +
                                        QLatin1String(" --> ") + b.to));
            }
        }
    }
}

// The test class with Q_OBJECT is declared in a .cpp, so the generated .moc has to be included
// after it; Qt Test finds the slots through that meta-object.
SOLVANE_TEST_MAIN(TestFlowchartEdgeRouting)
#include "tst_flowchart_edge_routing.moc"
