/*
 * Follows a flowchart through the stages of its layout: node sizes, back edges, layers, the order
 * within a layer, and at last the placed nodes, frames, routes and labels. The early stages are
 * called one by one through FlowchartLayoutSeam, each fed with the result of the one before; the
 * rest is checked on the finished model that lay() returns. Expected numbers rest on a measurer
 * with fixed text sizes, apart from one test with real fonts. Where exact positions would say
 * little, the tests check rules instead: nothing overlaps, frames nest, labels stay clear. Two
 * searches are also compared with plain versions of themselves on random graphs.
 */
#include "core/diagram_layering.h"
#include "diagrams/flowchart/flowchart_seams_p.h"
#include "test_main.h"

#include "diagrams/flowchart/flowchart_layout.h"
#include "core/diagram_label_chip.h"
#include "diagrams/flowchart/flowchart_parser.h"

#include <QRandomGenerator>

#include <deque>
#include <functional>
#include <limits>

using Sizes = FlowchartLayout::Sizes;

// The tests share only the constant measurer below, so they can run in any order or alone.
class TestFlowchartLayout : public QObject {
    Q_OBJECT
private slots:
    void nodeSizes_data();
    void nodeSizes();
    void singleNode();
    void emptyModel();
    void backEdges_data();
    void backEdges();
    void layers_data();
    void layers();
    void barycentreSweepsUncross();
    void sweepsKeepTheOrderWithFewestCrossings();
    void subgraphsRunTheirOwnDirection();
    void barycentreKeepsTiesAndLonelyNodes();
    void directions_data();
    void directions();
    void childrenAreCentredUnderTheirParent();
    void subgraphFrames();
    void framesNestAndLabelsStayClear_data();
    void framesNestAndLabelsStayClear();
    void searchesEqualTheirRecursiveDefinitions();
    void longChainsKeepTheStack();
    void realFontsFitTheLabels();
    void longEdgeLabelsWrapClearOfTheNodes();
    void invisibleLinksPlaceTheirNodes();
    void crossbarsBetweenTwoRowsStayApart();
    void nearlyAlignedEndsJoinStraight();
};

namespace {

// Also the default of lay(), and used again to rebuild label chips: a chip matches the layout only
// when both use the same measurer.
const FakeDiagramTextMeasurer fake;

FlowchartModel parse(const QString &source) { return FlowchartParser().parse(source); }

// Parses and lays out with default constraints and the light theme. Pass another measurer to leave
// the fixed text sizes.
FlowchartLayoutModel lay(const QString &source, const DiagramTextMeasurer &measurer = fake)
{
    return FlowchartLayout(measurer).layout(parse(source), {}, QelMermaidTheme::light());
}

// Returns a reference into the model, so the model has to outlive it; the callers keep theirs in a
// local variable.
const LayoutNode &nodeOf(const FlowchartLayoutModel &l, const QString &id)
{
    for (const LayoutNode &n : l.nodes)
        if (n.id == id)
            return n;
    // qFatal() ends the program, so a wrong id stops the whole run here and no reference to
    // nothing is returned.
    qFatal("no node %s", qPrintable(id));
}

// "A | B C | D"
QString layersText(const FlowchartLayout::Layers &layers)
{
    // An empty layer joins to an empty text and shows as two bars with two spaces between them, as
    // in "D |  | C", so a gap is not lost in the comparison.
    QStringList out;
    for (const QStringList &layer : layers)
        out << layer.join(QLatin1Char(' '));
    return out.join(QStringLiteral(" | "));
}

// The keys are a set, whose order means nothing; sorting gives equal sets equal texts.
QString sortedKeys(const FlowchartLayout::BackEdges &keys)
{
    QStringList out(keys.begin(), keys.end());
    out.sort();
    return out.join(QLatin1Char(' '));
}

} // namespace

void TestFlowchartLayout::nodeSizes_data()
{
    // The fake measures 7 per character and 17.5 per line at size 14: w = 7n + 48, h = 41.5.
    QTest::addColumn<QString>("node");
    QTest::addColumn<QSizeF>("size");
    // 7 + 48 = 55 falls below the least width of 60, which takes its place.
    QTest::newRow("rectangle, one letter") << "A[A]" << QSizeF(60, 41.5);
    // Eleven characters: 7 * 11 + 48 = 125.
    QTest::newRow("rectangle, long") << "A[Hello world]" << QSizeF(125, 41.5);
    QTest::newRow("id as label") << "Start" << QSizeF(83, 41.5);
    // A blank label still gets a box of the least width and one line's height.
    QTest::newRow("empty label") << "A[ ]" << QSizeF(60, 41.5);
    // A circle takes the larger of width and height for both sides. The 55 shows that the least
    // width of 60 does not apply to it.
    QTest::newRow("circle is square") << "A((A))" << QSizeF(55, 55);
    QTest::newRow("wide circle") << "A((Hello))" << QSizeF(83, 83);
    // The factor 1.4 comes after the least width: 1.4 * 60 = 84, not 1.4 * 55 = 77.
    QTest::newRow("diamond, one letter") << "A{A}" << QSizeF(84, 1.4 * 41.5);
    QTest::newRow("hexagon, long") << "A{{Hello world}}" << QSizeF(1.4 * 125, 1.4 * 41.5);
    QTest::newRow("stadium") << "A([Go])" << QSizeF(62, 41.5);
    QTest::newRow("Chinese") << "A[开始]" << QSizeF(62, 41.5);
    QTest::newRow("asymmetric") << "A>flag]" << QSizeF(76, 41.5);
    // A line break the source wrote adds a line; the widest line sets the width.
    QTest::newRow("two lines") << "A[Hello<br>world]" << QSizeF(83, 59);
    QTest::newRow("three lines") << "A[a<br/>bb<br>c]" << QSizeF(62, 76.5);
    // A sentence wider than 200 is wrapped to it (28 characters a line), in at most eight lines.
    QTest::newRow("28 characters, one line") << "A[" + QString(28, u'x') + "]" << QSizeF(244, 41.5);
    QTest::newRow("29 characters, wrapped") << "A[" + QString(29, u'x') + "]" << QSizeF(244, 59);
    // The lines hold 28, 28 and 4 characters, so the height is 3 * 17.5 + 24 = 76.5.
    QTest::newRow("a sentence in three lines") << "A[" + QString(60, u'x') + "]" << QSizeF(244, 76.5);
    // 1000 characters would need 36 lines; the cap holds the height at 8 * 17.5 + 24 = 164.
    QTest::newRow("a page in eight lines") << "A[" + QString(1000, u'x') + "]" << QSizeF(244, 164);
    // The text is wrapped first and the box scaled afterwards, so the wrap width itself does not
    // grow by 1.4.
    QTest::newRow("wrapped diamond") << "A{" + QString(60, u'x') + "}" << QSizeF(1.4 * 244, 1.4 * 76.5);
}

// The id differs from row to row ("A" or "Start"), so it is read from the parsed model.
void TestFlowchartLayout::nodeSizes()
{
    QFETCH(QString, node);
    QFETCH(QSizeF, size);
    const FlowchartModel m = parse(QStringLiteral("graph TD\n") + node);
    const Sizes sizes = FlowchartLayoutSeam::measureNodes(FlowchartLayout(fake), m.nodes(), QelMermaidTheme::light());
    QCOMPARE(sizes.value(m.nodes()[0].id), size);
}

// The simplest case of the margins: 40 is left free on each side, so the centre is at 40 + 60 / 2
// = 70 and 40 + 41.5 / 2 = 60.75, and the drawing measures 60 + 80 by 41.5 + 80.
void TestFlowchartLayout::singleNode()
{
    const FlowchartLayoutModel l = lay(QStringLiteral("graph TD\nA"));
    QCOMPARE(l.nodes.size(), 1);
    const LayoutNode &a = l.nodes[0];
    QCOMPARE(a, (LayoutNode{QStringLiteral("A"), QStringLiteral("A"), NodeShape::rectangle, 70, 60.75, 60, 41.5}));
    QCOMPARE(a.rect(), QRectF(40, 40, 60, 41.5));
    QCOMPARE(l.width, 140.0);
    QCOMPARE(l.height, 121.5);
    QCOMPARE(l.direction, FlowDirection::topDown);
    QVERIFY(l.edges.isEmpty());
}

void TestFlowchartLayout::emptyModel()
{
    FlowchartModel m;
    m.direction = FlowDirection::leftRight;
    // An edge between names that are no nodes, so the model has an edge and still nothing to
    // place. The edge must not appear in the result.
    m.edges.append({QStringLiteral("A"), QStringLiteral("B"), std::nullopt});
    const FlowchartLayoutModel l = FlowchartLayout(fake).layout(m, {}, QelMermaidTheme::light());
    QCOMPARE(l.width, 0.0);
    QCOMPARE(l.height, 0.0);
    QVERIFY(l.nodes.isEmpty() && l.edges.isEmpty() && l.subgraphs.isEmpty());
    // The model asked for leftRight; with no nodes the result carries topDown all the same.
    QCOMPARE(l.direction, FlowDirection::topDown);
}

// A back edge leads to a node still open on the search path. The search follows nodes and edges in
// the order of the source, and that order decides which link of a cycle becomes the back edge.
void TestFlowchartLayout::backEdges_data()
{
    QTest::addColumn<QString>("statements");
    QTest::addColumn<QString>("back");
    QTest::newRow("cycle of three") << "A --> B --> C --> A"
                                    << "C->A";
    QTest::newRow("two nodes both ways") << "A --> B\nB --> A"
                                         << "B->A";
    QTest::newRow("self-loop") << "A --> A"
                               << "A->A";
    // D is reached twice, but its visit is over by the second time, so C --> D closes no cycle.
    QTest::newRow("diamond has none") << "A --> B\nA --> C\nB --> D\nC --> D"
                                      << "";
    // B is the first node named, so the search starts there and not at A, the only node without a
    // predecessor. It goes B, C and finds B still open.
    QTest::newRow("later root") << "B --> C\nA --> B\nC --> B"
                                << "C->B";
    // E --> A is no back edge: A was finished in the search before the one that starts at C.
    QTest::newRow("two cycles") << "A --> B --> A\nC --> D --> E --> C\nE --> A"
                                << "B->A E->C";
    QTest::newRow("cross edge into a finished node") << "A --> B\nA --> C\nC --> B"
                                                     << "";
    // Both edges have the same key, and the set keeps it once.
    QTest::newRow("parallel back edges") << "A --> B\nB --> A\nB --> A"
                                         << "B->A";
}

void TestFlowchartLayout::backEdges()
{
    QFETCH(QString, statements);
    QFETCH(QString, back);
    const FlowchartModel m = parse(QStringLiteral("graph TD\n") + statements);
    QCOMPARE(sortedKeys(FlowchartLayoutSeam::detectBackEdges(m)), back);
}

// In the expected text, bars part the layers and spaces the nodes in one. The order shown is the
// one before any sweep against crossings.
void TestFlowchartLayout::layers_data()
{
    QTest::addColumn<QString>("statements");
    QTest::addColumn<QString>("layers");
    QTest::newRow("cycle of three") << "A --> B --> C --> A"
                                    << "A | B | C";
    QTest::newRow("two nodes both ways") << "A --> B\nB --> A"
                                         << "A | B";
    // The direct edge would put C in layer 1, but the way through B is longer and moves it to 2.
    QTest::newRow("longest path wins") << "A --> C\nA --> B --> C"
                                       << "A | B | C";
    QTest::newRow("roots in node order") << "B --> C\nA"
                                         << "B A | C";
    // Z is found first, in layer 1, and moves to layer 2 when A is handled. It still stands before
    // W, because the order goes by when a node was first found and not by when it reached its
    // layer.
    QTest::newRow("discovery order within a layer") << "R --> Z\nR --> B\nR --> A\nA --> Z\nB --> W"
                                                    << "R | B A | Z W";
    QTest::newRow("self-loop only") << "A --> A"
                                    << "A";
    // A root whose successor lies further down stands just before it.
    QTest::newRow("late root") << "X --> Y\nY --> Z\nW --> Z"
                               << "X | W Y | Z";
    // A longer link ("--->") puts its target one layer further per extra stroke, leaving an
    // empty layer where nothing else lies.
    QTest::newRow("longer link") << "A --> B\nA -----> C\nB --> D"
                                 << "A | B | D |  | C";
    QTest::newRow("longer link with a label") << "A -- slow ---> B\nA --> C --> D"
                                              << "A | C | B D";
    // The longer link is the back edge here, and as it takes no part in the layering its extra
    // length has no effect.
    QTest::newRow("longer link back in a cycle") << "A --> B\nB ---> A"
                                                 << "A | B";
}

// The back edges have to be found first: without them a cycle has no first layer, and the longest
// path through it would have no end.
void TestFlowchartLayout::layers()
{
    QFETCH(QString, statements);
    QFETCH(QString, layers);
    const FlowchartModel m = parse(QStringLiteral("graph TD\n") + statements);
    QCOMPARE(layersText(FlowchartLayoutSeam::assignLayers(m, FlowchartLayoutSeam::detectBackEdges(m))), layers);
}

void TestFlowchartLayout::barycentreSweepsUncross()
{
    // Z is found first, from R, but it hangs under A, the right one of the middle layer.
    const FlowchartModel m = parse(QStringLiteral("graph TD\nR --> Z\nR --> B\nR --> A\nA --> Z\nB --> W"));
    const auto back = FlowchartLayoutSeam::detectBackEdges(m);
    FlowchartLayout::Layers layers = FlowchartLayoutSeam::assignLayers(m, back);
    QCOMPARE(layersText(layers), QStringLiteral("R | B A | Z W"));
    // Works on the layers in place. The middle layer reads B, A, so W averages 0 from its parent B
    // and Z averages 1 from A, and the two change places.
    FlowchartLayoutSeam::orderNodes(layers, m, back);
    QCOMPARE(layersText(layers), QStringLiteral("R | B A | W Z"));
    // The placement follows the final order, layer by layer.
    const FlowchartLayoutModel l = lay(QStringLiteral("graph TD\nR --> Z\nR --> B\nR --> A\nA --> Z\nB --> W"));
    // The nodes come out layer by layer, not in the order in which the source names them.
    QStringList order;
    for (const LayoutNode &n : l.nodes)
        order << n.id;
    QCOMPARE(order, (QStringList{"R", "B", "A", "W", "Z"}));
    QVERIFY(nodeOf(l, QStringLiteral("W")).x < nodeOf(l, QStringLiteral("Z")).x);
}

void TestFlowchartLayout::sweepsKeepTheOrderWithFewestCrossings()
{
    // A network drawn as models draw it: the last upward sweep would pull W between P and Q
    // (its children average 0.5 while the leaves keep their places), crossing S1's edges with S3's.
    const FlowchartModel m =
        parse(QStringLiteral("graph TB\nC --- S1 & S3 & S2\nS1 --- P & Q\nS3 --- W & N\nS2 --- R & T\nW -.- F & L"));
    // The average alone cannot prevent this: P and Q have no children and stay at 0 and 1, so W at
    // 0.5 would land between them. The order kept therefore has to be chosen by its crossings and
    // not simply be the last one reached.
    const auto back = FlowchartLayoutSeam::detectBackEdges(m);
    FlowchartLayout::Layers layers = FlowchartLayoutSeam::assignLayers(m, back);
    FlowchartLayoutSeam::orderNodes(layers, m, back);
    // Each pair of leaves stands together under its own parent, in the parents' order S1, S3, S2,
    // so no two edges cross.
    QCOMPARE(layersText(layers), QStringLiteral("C | S1 S3 S2 | P Q W N R T | F L"));
}

void TestFlowchartLayout::subgraphsRunTheirOwnDirection()
{
    // Left to right, with a group that runs top down: its chain stands in a column, its edges
    // run down, and the edge out of it still runs to the right.
    const FlowchartLayoutModel l = lay(QStringLiteral(
        "flowchart LR\nsubgraph s [Steps]\ndirection TB\nA --> B --> C\nend\nC --> D\nsubgraph t\nE --> F\nend"));
    // The chart as a whole runs left to right, so equal x with growing y is what shows the group's
    // own direction; x would grow from A to C without it.
    const LayoutNode &a = nodeOf(l, QStringLiteral("A")), &b = nodeOf(l, QStringLiteral("B"));
    const LayoutNode &c = nodeOf(l, QStringLiteral("C")), &d = nodeOf(l, QStringLiteral("D"));
    QCOMPARE(a.x, b.x);
    QCOMPARE(b.x, c.x);
    QVERIFY(a.y < b.y && b.y < c.y);
    QVERIFY(d.x > c.x);
    const LayoutEdge &ab = l.edges[0];
    // Two points, from the middle of A's bottom to the middle of B's top, show that the route
    // follows the group's direction as well as the placement does.
    QCOMPARE(ab.points.size(), 2);
    QCOMPARE(ab.points.first(), QPointF(a.x, a.y + a.height / 2));
    QCOMPARE(ab.points.last(), QPointF(b.x, b.y - b.height / 2));
    // A group without a direction of its own runs as the chart does.
    QCOMPARE(nodeOf(l, QStringLiteral("E")).y, nodeOf(l, QStringLiteral("F")).y);
    QVERIFY(nodeOf(l, QStringLiteral("E")).x < nodeOf(l, QStringLiteral("F")).x);
}

void TestFlowchartLayout::barycentreKeepsTiesAndLonelyNodes()
{
    // Averages: P 1, Q 0 (listed twice), R none (keeps its place 2), S 1.
    QStringList layer{"P", "Q", "R", "S"};
    // "elsewhere" is not in the neighbouring layer and must not count: Q averages its two "a" at
    // 0, and R has nobody left to average.
    const QHash<QString, QStringList> neighbours{
        {"P", {"a", "c"}}, {"Q", {"a", "a", "elsewhere"}}, {"R", {"elsewhere"}}, {"S", {"b", "b"}}};
    diagramSortLayerByBarycentre(layer, {"a", "b", "c"}, neighbours);
    // P and S are level at 1 and keep their order, and R follows with its own place 2 as its
    // value.
    QCOMPARE(layer, (QStringList{"Q", "P", "S", "R"}));
    // More than 32 equal values still keep their order here.
    QStringList many;
    QHash<QString, QStringList> same;
    // All 50 have the average 0, so the result equals the input only if the sort is stable, which
    // std::sort does not promise.
    for (int i = 0; i < 50; ++i) {
        many << QStringLiteral("n%1").arg(i);
        same.insert(many.last(), {"a"});
    }
    QStringList sorted = many;
    diagramSortLayerByBarycentre(sorted, {"a"}, same);
    QCOMPARE(sorted, many);
}

// Down a column the centres lie 41.5 + 80 = 121.5 apart, along a row 60 + 80 = 140. BT and RL are
// TD and LR mirrored: the same size, with the two centres exchanged and the route running the
// other way.
void TestFlowchartLayout::directions_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QPointF>("a");
    QTest::addColumn<QPointF>("b");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QList<QPointF>>("route");
    QTest::newRow("TD") << "graph TD" << QPointF(70, 60.75) << QPointF(70, 182.25) << QSizeF(140, 243)
                        << QList<QPointF>{{70, 81.5}, {70, 161.5}};
    QTest::newRow("BT") << "graph BT" << QPointF(70, 182.25) << QPointF(70, 60.75) << QSizeF(140, 243)
                        << QList<QPointF>{{70, 161.5}, {70, 81.5}};
    QTest::newRow("LR") << "graph LR" << QPointF(70, 60.75) << QPointF(210, 60.75) << QSizeF(280, 121.5)
                        << QList<QPointF>{{100, 60.75}, {180, 60.75}};
    QTest::newRow("RL") << "graph RL" << QPointF(210, 60.75) << QPointF(70, 60.75) << QSizeF(280, 121.5)
                        << QList<QPointF>{{180, 60.75}, {100, 60.75}};
}

void TestFlowchartLayout::directions()
{
    QFETCH(QString, header);
    QFETCH(QPointF, a);
    QFETCH(QPointF, b);
    QFETCH(QSizeF, size);
    QFETCH(QList<QPointF>, route);
    const FlowchartLayoutModel l = lay(header + QStringLiteral("\nA --> B"));
    // The first layer comes first in the list whatever the direction; after the shift the
    // top-left content is at (40, 40).
    QCOMPARE(l.nodes[0].id, QStringLiteral("A"));
    QCOMPARE(QPointF(l.nodes[0].x, l.nodes[0].y), a);
    QCOMPARE(QPointF(l.nodes[1].x, l.nodes[1].y), b);
    QCOMPARE(QSizeF(l.width, l.height), size);
    QCOMPARE(l.edges[0].points, route);
    // Starts above any coordinate of this small drawing, so the first node replaces both values.
    double left = 1e9, top = 1e9;
    for (const LayoutNode &n : l.nodes) {
        left = std::min(left, n.rect().left());
        top = std::min(top, n.rect().top());
    }
    QCOMPARE(left, 40.0);
    QCOMPARE(top, 40.0);
}

// Siblings are 60 wide with 40 between them, so their centres step by 100: 70, 170, 270. The
// parent takes the middle one's x.
void TestFlowchartLayout::childrenAreCentredUnderTheirParent()
{
    const FlowchartLayoutModel l = lay(QStringLiteral("graph TD\nA --> B\nA --> C\nA --> D"));
    // The row of three is 3 x 60 + 2 x 40 = 260 wide; the parent is centred over it.
    QCOMPARE(QPointF(nodeOf(l, "A").x, nodeOf(l, "A").y), QPointF(170, 60.75));
    QCOMPARE(QPointF(nodeOf(l, "B").x, nodeOf(l, "B").y), QPointF(70, 182.25));
    QCOMPARE(QPointF(nodeOf(l, "C").x, nodeOf(l, "C").y), QPointF(170, 182.25));
    QCOMPARE(QPointF(nodeOf(l, "D").x, nodeOf(l, "D").y), QPointF(270, 182.25));
    QCOMPARE(QSizeF(l.width, l.height), QSizeF(340, 243));
    // Rows of different heights: a layer is as tall as its tallest node, the next starts 80 below.
    const FlowchartLayoutModel mixed = lay(QStringLiteral("graph TD\nA --> B{B}\nA --> C\nC --> D"));
    // The second row starts at 161.5. It is as tall as the diamond, 58.1, and the lower box C is
    // centred in it, at 161.5 + 29.05 = 190.55, level with B.
    const double row2 = 40 + 41.5 + 80;
    QCOMPARE(nodeOf(mixed, "B").y, row2 + 1.4 * 41.5 / 2);
    QCOMPARE(nodeOf(mixed, "C").y, row2 + 1.4 * 41.5 / 2);
    // D starts 80 below the bottom of the diamond and not of C, its own parent.
    QCOMPARE(nodeOf(mixed, "D").y, row2 + 1.4 * 41.5 + 80 + 41.5 / 2);
}

void TestFlowchartLayout::subgraphFrames()
{
    // The second subgraph's line reads no node, so it has no members and no frame.
    const FlowchartLayoutModel l =
        lay(QStringLiteral("graph TD\nsubgraph s [Group]\nA --> B\nend\nsubgraph t [Words only]\n-- foo bar\nend"));
    // A subgraph without a frame keeps its entry, with an empty rectangle, so layout and model can
    // be read with the same index.
    QCOMPARE(l.subgraphs.size(), 2);
    // A and B, 163 high together, 16 inside the frame on three sides and 36 below its top (room
    // for the title); the frame is the one thing at the top and sits at the margin.
    QCOMPARE(l.subgraphs[0], (LayoutSubgraph{QStringLiteral("Group"), QRectF(QPointF(40, 40), QPointF(132, 255))}));
    QCOMPARE(nodeOf(l, "A").rect().topLeft(), QPointF(56, 76));
    QCOMPARE(nodeOf(l, "B").rect().bottom(), 255 - 16.0);
    QCOMPARE(l.subgraphs[1], (LayoutSubgraph{QStringLiteral("Words only"), QRectF()}));
    // The margin of 40 is counted from the frame and not from the nodes: 132 + 40 and 255 + 40.
    QCOMPARE(QSizeF(l.width, l.height), QSizeF(172, 295));

    FlowchartModel m = parse(QStringLiteral("graph TD\nA"));
    // Built by hand, with members that the model has no nodes for. Names alone must not make a
    // frame.
    m.subgraphs.append({QStringLiteral("x"),
                        QStringLiteral("Ghosts"),
                        {QStringLiteral("nobody"), QStringLiteral("B")},
                        std::nullopt,
                        std::nullopt});
    const FlowchartLayoutModel ghosts = FlowchartLayout(fake).layout(m, {}, QelMermaidTheme::light());
    QCOMPARE(ghosts.subgraphs, (QList<LayoutSubgraph>{{QStringLiteral("Ghosts"), QRectF()}}));
}

// Each row is a chart with its own difficulty for frames or labels. The expected text lists inner
// subgraphs before the ones around them, as the model does.
void TestFlowchartLayout::framesNestAndLabelsStayClear_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("frames"); // "title<parent title" of every drawn frame, in model order
    QTest::addRow("services, left to right")
        << "flowchart LR\n  subgraph client [\"Browser\"]\n    ui[Web UI] -->|HTTPS| gw\n  end\n"
           "  subgraph \"Backend services\"\n    gw[API gateway] -->|auth| auth[Auth service]\n"
           "    gw -->|orders| orders[Order service]\n    subgraph data [\"Data layer\"]\n      db[(Postgres)]\n"
           "      cache[(Redis)]\n    end\n    orders -->|read/write| db\n    orders -->|cache| cache\n"
           "    auth -->|sessions| cache\n  end\n  orders -.->|events| queue>Queue]"
        << "Browser; Data layer<Backend services; Backend services";
    // c1 is first named outside any subgraph and belongs to "three" all the same. Three of the
    // edges name a subgraph as an end, so they meet a frame and not a node.
    QTest::addRow("siblings with edges across and a node between them")
        << "flowchart TB\n    c1-->a2\n    subgraph one\n    a1-->a2\n    end\n    subgraph two\n    b1-->b2\n    end\n"
           "    subgraph three\n    c1-->c2\n    end\n    one --> two\n    three --> two\n    two --> c2"
        << "one; two; three";
    QTest::addRow("edges to a subgraph and out of a nested one")
        << "graph TD\nsubgraph TOP\nsubgraph B1\ni1 --> f1\nend\nsubgraph B2\ni2 --> f2\nend\nend\n"
           "A --> TOP --> B\nB1 --> B2"
        << "B1<TOP; B2<TOP; TOP";
    // "one" is linked to itself and to its own member a, and b to "one", so frames serve as ends
    // in loops and from within.
    QTest::addRow("subgraphs in a cycle, to themselves and to what they hold")
        << "graph LR\nsubgraph one\na --> a2\nend\nsubgraph two\nb\nend\none --> two\ntwo -->|back| one\n"
           "one --> one\none --> a\nb --> one"
        << "one; two";
    QTest::addRow("three deep, top down")
        << "graph TD\nsubgraph cloud [Cloud]\nsubgraph region [eu-west-1]\nsubgraph az [Zone a]\n"
           "web1[web-1] --> db1[(primary)]\nend\nsubgraph az2 [Zone b]\nweb2[web-2] --> db2[(replica)]\nend\n"
           "db1 -. replication .-> db2\nend\nlb{{Load balancer}} --> web1\nlb --> web2\nend\n"
           "user((User)) -->|HTTPS| lb"
        << "Zone a<eu-west-1; Zone b<eu-west-1; eu-west-1<Cloud; Cloud";
    QTest::addRow("many labels from one decision")
        << "graph TD\nS{Status?} -->|pending review| A[Queue]\nS -->|approved by owner| B[Merge]\n"
           "S -->|changes requested| C[Edit]\nS -->|closed without merge| D[Archive]\nC -->|pushed again| S\n"
           "A -->|picked up| B\nsubgraph done [Finished]\nB\nD\nend"
        << "Finished";
    // The frame has to grow past its single node, or the title would stick out of it.
    QTest::addRow("a title wider than what it holds")
        << "graph LR\nsubgraph s1 [\"Everything that happens before the order is paid\"]\nx[Cart]\nend\nx --> y[Pay]"
        << "Everything that happens before the order is paid";
    // No subgraphs, hence no frames expected; this row tests the label chips.
    QTest::addRow("long labels between two columns")
        << "flowchart LR\nA[Client] -->|sends a signed request with its token| B[Server]\n"
           "B -->|answers with the resource or an error| A\nB -->|logs the call| C[(Audit)]"
        << "";
}

// Checks rules in place of coordinates: which frames are drawn, what each one holds, where the
// label chips lie, and where edges meet frames. Each rule is tried on all pairs in the chart, so a
// new row needs only its source and its frame list.
void TestFlowchartLayout::framesNestAndLabelsStayClear()
{
    QFETCH(QString, source);
    QFETCH(QString, frames);
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const FlowchartModel m = parse(source);
    FlowchartLayout layout(fake);
    const FlowchartLayoutModel l = layout.layout(m, {}, theme);

    QStringList drawn;
    // The same index reads the model's subgraph and the laid-out one. An empty rectangle means no
    // frame, and such a subgraph is left out here and in the checks below.
    for (qsizetype i = 0; i < m.subgraphs.size(); ++i)
        if (l.subgraphs[i].rect != QRectF())
            drawn << m.subgraphs[i].title + (m.subgraphs[i].parent
                                                 ? QLatin1Char('<') + m.subgraphs[*m.subgraphs[i].parent].title
                                                 : QString());
    QCOMPARE(drawn.join(QStringLiteral("; ")), frames);

    // What each frame holds: its own nodes and, through its inner frames, theirs.
    const auto inside = [&](qsizetype frame, qsizetype other) {
        // Walks from the inner frame up through its parents, and also answers yes for a frame and
        // itself, so a node directly in a frame counts as inside it.
        for (std::optional<qsizetype> p = other; p; p = m.subgraphs[*p].parent)
            if (*p == frame)
                return true;
        return false;
    };
    // Maps a node to the subgraph that lists it. If several list it, the last one is kept.
    QHash<QString, qsizetype> home;
    for (qsizetype i = 0; i < m.subgraphs.size(); ++i)
        for (const QString &id : m.subgraphs[i].nodeIds)
            home.insert(id, i);
    for (qsizetype i = 0; i < m.subgraphs.size(); ++i) {
        const QRectF frame = l.subgraphs[i].rect;
        if (frame == QRectF())
            continue;
        QVERIFY(QRectF(0, 0, l.width, l.height).contains(frame));
        QVERIFY2(frame.contains(FlowchartLayoutSeam::titleRect(layout, frame, m.subgraphs[i].title, theme)),
                 qPrintable(m.subgraphs[i].title));
        for (const LayoutNode &n : l.nodes) {
            // contains() comes first because home[...] on an unknown id would insert it with index
            // 0 and so make it a member of the first subgraph.
            const bool member = home.contains(n.id) && inside(i, home[n.id]);
            if (member)
                QVERIFY2(frame.contains(n.rect()), qPrintable(n.id + QStringLiteral(" out of ") + m.subgraphs[i].title));
            else
                QVERIFY2(!frame.intersects(n.rect()), qPrintable(n.id + QStringLiteral(" in ") + m.subgraphs[i].title));
        }
        for (qsizetype j = 0; j < m.subgraphs.size(); ++j) {
            const QRectF other = l.subgraphs[j].rect;
            if (j == i || other == QRectF())
                continue;
            // Of two frames one holds the other or they stay apart. Where j holds i nothing is
            // checked now, as the outer loop meets that pair again with the roles exchanged.
            if (inside(i, j))
                QVERIFY(frame.contains(other));
            else if (!inside(j, i))
                QVERIFY2(!frame.intersects(other),
                         qPrintable(m.subgraphs[i].title + QStringLiteral(" meets ") + m.subgraphs[j].title));
        }
    }

    // Label chips: clear of each other, of every node, and of every frame's border and title.
    QList<QRectF> chips;
    // The model stores only a label's text and centre; the chip's rectangle is computed anew with
    // the theme's label style. Edges without a label or without a position have no chip.
    for (const LayoutEdge &e : l.edges)
        if (e.label && e.labelPosition)
            chips.append(DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, fake).rect);
    for (qsizetype a = 0; a < chips.size(); ++a) {
        QVERIFY(QRectF(0, 0, l.width, l.height).contains(chips[a]));
        // Starts past a, so each pair is compared once and no chip with itself.
        for (qsizetype b = a + 1; b < chips.size(); ++b)
            QVERIFY2(!chips[a].intersects(chips[b]), qPrintable(QStringLiteral("labels %1 and %2").arg(a).arg(b)));
        for (const LayoutNode &n : l.nodes)
            QVERIFY2(!chips[a].intersects(n.rect()), qPrintable(QStringLiteral("label %1 on ").arg(a) + n.id));
        for (qsizetype i = 0; i < m.subgraphs.size(); ++i) {
            const QRectF frame = l.subgraphs[i].rect;
            // A chip wholly outside the frame is fine. One that touches it has to lie inside, at
            // least 1 clear of the border, and off the title.
            if (frame == QRectF() || !frame.intersects(chips[a]))
                continue;
            QVERIFY2(frame.adjusted(1, 1, -1, -1).contains(chips[a]) &&
                         !FlowchartLayoutSeam::titleRect(layout, frame, m.subgraphs[i].title, theme).intersects(chips[a]),
                     qPrintable(QStringLiteral("label %1 across ").arg(a) + m.subgraphs[i].title));
        }
    }

    // An edge that names a subgraph runs from or to the border of its frame.
    const auto onBorder = [](const QRectF &r, const QPointF &p) {
        // A point is on the border when it lies within 1 of one side's line and also within that
        // side's length; without the second part, a point far along the extended line would pass.
        const bool across = p.x() >= r.left() - 1 && p.x() <= r.right() + 1;
        const bool down = p.y() >= r.top() - 1 && p.y() <= r.bottom() + 1;
        return (across && (std::abs(p.y() - r.top()) <= 1 || std::abs(p.y() - r.bottom()) <= 1)) ||
               (down && (std::abs(p.x() - r.left()) <= 1 || std::abs(p.x() - r.right()) <= 1));
    };
    for (const LayoutEdge &e : l.edges) {
        for (qsizetype i = 0; i < m.subgraphs.size(); ++i) {
            // If a node has the same id as the subgraph, an edge with that name is taken as going
            // to the node, so the frame's border says nothing about it.
            if (m.hasNode(m.subgraphs[i].id))
                continue;
            const QString &id = m.subgraphs[i].id;
            // Also guards first() and last() below, which need a route with points.
            QVERIFY2(e.points.size() >= 2, qPrintable(e.from + QStringLiteral(" -> ") + e.to));
            if (e.from == id)
                QVERIFY2(onBorder(l.subgraphs[i].rect, e.points.first()), qPrintable(e.from + QStringLiteral(" leaves")));
            if (e.to == id)
                QVERIFY2(onBorder(l.subgraphs[i].rect, e.points.last()), qPrintable(e.to + QStringLiteral(" reached")));
        }
    }
}

namespace {

// The back-edge search as a plain recursive visit.
FlowchartLayout::BackEdges recursiveBackEdges(const FlowchartModel &m)
{
    // Edges with an end that is no node are dropped here, so the visit below meets known nodes
    // only.
    QHash<QString, QStringList> successors;
    for (const FlowEdge &e : m.edges)
        if (m.hasNode(e.from) && m.hasNode(e.to))
            successors[e.from].append(e.to);
    // Two sets tell three states apart: not yet visited, open on the current path, and, in neither
    // set, finished. An edge to a finished node is not a back edge.
    QSet<QString> unvisited, onStack;
    for (const FlowNode &n : m.nodes())
        unvisited.insert(n.id);
    FlowchartLayout::BackEdges back;
    // A lambda cannot name itself, so it calls itself through the std::function that holds it.
    std::function<void(const QString &)> visit = [&](const QString &n) {
        unvisited.remove(n);
        onStack.insert(n);
        for (const QString &s : successors.value(n)) {
            // The node was put on the stack before its successors are read, so a self-loop finds
            // itself there and counts as a back edge.
            if (onStack.contains(s))
                back.insert(flowEdgeKey(n, s));
            else if (unvisited.contains(s))
                visit(s);
        }
        // Leaves the path only after all its successors; any earlier, and a cycle through a later
        // successor would go unnoticed.
        onStack.remove(n);
    };
    // Starts in the model's node order, also inside cycles that no root leads to. Another order
    // could break a cycle at another edge.
    for (const FlowNode &n : m.nodes())
        if (unvisited.contains(n.id))
            visit(n.id);
    return back;
}

// The layering as a first-in-first-out relaxation of the longest path from the roots, the roots
// then as late as their successors allow.
FlowchartLayout::Layers relaxedLayers(const FlowchartModel &m, const FlowchartLayout::BackEdges &back)
{
    // Counts each edge as one layer, so it compares with assignLayers() only for graphs without
    // longer links, such as randomGraph() builds.
    QHash<QString, QStringList> successors;
    QHash<QString, int> predecessors;
    for (const FlowEdge &e : m.edges) {
        // Leaving out the back edges makes the graph free of cycles. The loop below relies on
        // that, since around a cycle the numbers would rise for ever.
        if (!m.hasNode(e.from) || !m.hasNode(e.to) || back.contains(e.key()))
            continue;
        successors[e.from].append(e.to);
        ++predecessors[e.to];
    }
    QHash<QString, int> number;
    // Remembers when each node got its first number; that order, and not the final one, sets the
    // places within a layer.
    QStringList firstNumbered;
    std::deque<QString> queue;
    for (const FlowNode &n : m.nodes()) {
        if (predecessors.value(n.id) == 0) {
            number.insert(n.id, 0);
            firstNumbered << n.id;
            queue.push_back(n.id);
        }
    }
    while (!queue.empty()) {
        const QString n = queue.front();
        queue.pop_front();
        const int level = number.value(n);
        for (const QString &s : successors.value(n)) {
            // A node is queued again when a longer way to it turns up, so that its successors rise
            // as well. With A --> C and A --> B --> C, C first gets 1, then 2 once B is handled.
            if (!number.contains(s) || number.value(s) < level + 1) {
                if (!number.contains(s))
                    firstNumbered << s;
                number.insert(s, level + 1);
                queue.push_back(s);
            }
        }
    }
    // Then each root with successors moves down to just before the nearest of them.
    for (const FlowNode &n : m.nodes()) {
        // Only roots that lead somewhere move: a lonely node stays in layer 0, and any other node
        // is held by its predecessors. As no root is another's successor, the order of these moves
        // does not matter.
        if (predecessors.value(n.id) != 0 || successors.value(n.id).isEmpty())
            continue;
        // Successors lie at 1 or deeper, so the result is at least 0. With one successor in layer
        // 2 and one in layer 4, the root moves to 1.
        int nearest = std::numeric_limits<int>::max();
        for (const QString &s : successors.value(n.id))
            nearest = std::min(nearest, number.value(s) - 1);
        number.insert(n.id, nearest);
    }
    // Without any nodes the top stays at -1, and -1 + 1 gives a list of no layers.
    int top = -1;
    for (int v : std::as_const(number))
        top = std::max(top, v);
    FlowchartLayout::Layers layers(top + 1);
    for (const QString &id : std::as_const(firstNumbered))
        layers[number.value(id)].append(id);
    layers.removeIf([](const QStringList &layer) { return layer.isEmpty(); });
    return layers;
}

// Makes small graphs full of special cases: repeated edges, self-loops, cycles and parts without a
// link, from 1 to 12 draws of a node and fewer than three edges per draw.
FlowchartModel randomGraph(QRandomGenerator &random)
{
    FlowchartModel m;
    const int nodes = 1 + int(random.bounded(12));
    // Ids come from a range twice as large as the number of draws, so the same id can come up more
    // than once.
    for (int i = 0; i < nodes; ++i)
        m.putNode({QStringLiteral("n%1").arg(random.bounded(nodes * 2)), QString(), NodeShape::rectangle});
    // Read back from the model, so that edge ends are picked from the nodes it really holds. At
    // least one was put in, so the list is not empty.
    const QList<FlowNode> all = m.nodes();
    const int edges = int(random.bounded(nodes * 3));
    for (int i = 0; i < edges; ++i) {
        // Now and then an end that is no node.
        const QString from = random.bounded(20) ? all[random.bounded(int(all.size()))].id : QStringLiteral("ghost");
        const QString to = all[random.bounded(int(all.size()))].id;
        m.edges.append({from, to, std::nullopt});
    }
    return m;
}

} // namespace

void TestFlowchartLayout::searchesEqualTheirRecursiveDefinitions()
{
    // The fixed seed gives the same 3000 graphs on each run, so a failing round can be repeated.
    QRandomGenerator random(4242);
    for (int round = 0; round < 3000; ++round) {
        const FlowchartModel m = randomGraph(random);
        const auto back = FlowchartLayoutSeam::detectBackEdges(m);
        QCOMPARE(sortedKeys(back), sortedKeys(recursiveBackEdges(m)));
        // Both layerings get the same back edges, so a difference here comes from the layering and
        // not from the search before it.
        QCOMPARE(layersText(FlowchartLayoutSeam::assignLayers(m, back)), layersText(relaxedLayers(m, back)));
    }
}

void TestFlowchartLayout::longChainsKeepTheStack()
{
    // A chain of 10,000 nodes closed into a cycle: the search goes 10,000 deep.
    QString source = QStringLiteral("graph TD\n");
    // The last link names N10000, so there are 10,001 nodes. A search that calls itself for each
    // node would need as many nested calls, which can exhaust the stack.
    for (int i = 0; i < 10000; ++i)
        source += QStringLiteral("N%1 --> N%2\n").arg(i).arg(i + 1);
    source += QStringLiteral("N10000 --> N0\n");
    const FlowchartLayoutModel l = lay(source);
    QCOMPARE(l.nodes.size(), 10001);
    QCOMPARE(l.nodes.last().id, QStringLiteral("N10000"));
    // Every layer is 41.5 tall and 80 apart; the widest node ("N10000", 90) sets the column, and
    // the back edge runs 30 right of it.
    QCOMPARE(l.nodes.last().y - l.nodes.first().y, 10000 * 121.5);
    QCOMPARE(l.edges.last().points.size(), 4);
    // "N10000" is 6 * 7 + 48 = 90 wide. Point 2 is the far corner of the back edge, at 40 + 90 +
    // 30 = 160.
    QCOMPARE(l.edges.last().points[2].x(), 40 + 90 + 30.0);
    QCOMPARE(l.width, 40 + 90 + 30 + 40.0);
}

// Real glyph widths differ between machines, so nothing is compared with fixed coordinates: the
// test asks that labels fit, boxes stay apart and edges end on their targets.
void TestFlowchartLayout::realFontsFitTheLabels()
{
    const DiagramTextMeasurer &real = DiagramTextMeasurer::standard();
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const FlowchartLayoutModel l =
        lay(QStringLiteral("graph LR\nA[开始] --> B{是否继续？}\nB -->|是| C((结束))\nB -- 否 --> D[[Subroutine call]]"),
            real);
    QCOMPARE(l.nodes.size(), 4);
    for (const LayoutNode &n : l.nodes) {
        // The label fits on one line in the box the renderer gives it.
        const DiagramTextBlock block = real.layout(n.label, theme.nodeTextStyle, n.width - 16 + 0.01, 2, true);
        QCOMPARE(block.lines.size(), 1);
        QVERIFY(!block.truncated);
        // The box leaves 24 for padding beside the text's height; the tiny allowance takes up
        // rounding.
        QVERIFY2(n.height >= block.size.height() + 24 - 1e-9, qPrintable(n.id));
        for (const LayoutNode &other : l.nodes)
            if (&other != &n)
                QVERIFY(!n.rect().intersects(other.rect()));
    }
    QCOMPARE(nodeOf(l, "C").width, nodeOf(l, "C").height);
    // The diamond's least width, 1.4 * 60 = 84, holds with real fonts too.
    QVERIFY(nodeOf(l, "B").width >= 84);
    // Every edge ends on its target's box.
    for (const LayoutEdge &e : l.edges) {
        const QRectF target = nodeOf(l, e.to).rect();
        const QPointF tip = e.points.last();
        // The end has to lie on the line of one of the four sides. qFuzzyCompare() does not work
        // near zero, but the margin of 40 keeps these coordinates well above it.
        const bool onSide = (qFuzzyCompare(tip.x(), target.left()) || qFuzzyCompare(tip.x(), target.right()) ||
                             qFuzzyCompare(tip.y(), target.top()) || qFuzzyCompare(tip.y(), target.bottom()));
        QVERIFY2(onSide, qPrintable(e.from + e.to));
    }
}

// A sentence on an edge is broken into lines as a node's label is, and the layers move apart so
// that its chip touches neither end.
void TestFlowchartLayout::longEdgeLabelsWrapClearOfTheNodes()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const QString sentence = QStringLiteral("the request is checked against the schema and the permissions of the user");
    // The forms cover a label between bars, one within the link, and a dotted link with a short
    // label. The last has no %1, so its source stays as it is.
    for (const char *form : {"graph TD\nA -->|%1| B", "graph LR\nA -- %1 --> B", "graph TD\nA -.->|short| B"}) {
        const QString source = QString::fromUtf8(form).arg(sentence);
        const FlowchartLayoutModel l = lay(source);
        const LayoutEdge &e = l.edges[0];
        QVERIFY(e.label && e.labelPosition);
        // The layout stores the wrapped label, with its line breaks in the text itself, so
        // splitting gives the lines as they are drawn.
        const QStringList lines = e.label->split(u'\n');
        // The fake measurer breaks anywhere, so the words are compared without the spaces.
        const auto letters = [](QString text) { return text.remove(u' ').remove(u'\n'); };
        // The word "short" appears in the third form only, not in the sentence, so it tells which
        // label to expect. Comparing letters shows that wrapping lost none of the text.
        QCOMPARE(letters(*e.label), letters(source.contains(u"short") ? QStringLiteral("short") : sentence));
        for (const QString &line : lines)
            QVERIFY2(fake.measure(line, theme.labelTextStyle).width() <= FlowchartLayout::labelWrapWidth,
                     qPrintable(line));
        // The chip is rebuilt from the wrapped text, so its height counts all the lines; the gap
        // between the layers has to leave room for it.
        const QRectF chip = DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition, fake).rect;
        for (const LayoutNode &n : l.nodes)
            QVERIFY2(!chip.intersects(n.rect()), qPrintable(source));
    }
    // Two breaks mean three lines or more. Without this check, a label cut down to one line could
    // satisfy the width test above.
    QVERIFY(lay("graph TD\nA -->|" + sentence + "| B").edges[0].label->count(u'\n') >= 2);
}

// "~~~" draws nothing but places its target a layer on, as an edge would.
void TestFlowchartLayout::invisibleLinksPlaceTheirNodes()
{
    // B and C are joined by the invisible link alone, so C can only stand right of B if that link
    // counts in the layering.
    const FlowchartLayoutModel l = lay(QStringLiteral("graph LR\nA --> B\nB ~~~ C\nC --> D"));
    QVERIFY(nodeOf(l, "C").x > nodeOf(l, "B").x);
    QVERIFY(nodeOf(l, "D").x > nodeOf(l, "C").x);
    QCOMPARE(l.edges.size(), 3);
    // The link keeps its entry at index 1, marked invisible and without points, so the list still
    // lines up with the source.
    QVERIFY(l.edges[1].invisible && l.edges[1].points.isEmpty());
    QVERIFY(!l.edges[0].invisible && l.edges[0].points.size() >= 2);
}

// Bent routes from different sources to different targets between the same two rows each take
// a crossbar of their own, so that one can follow them; routes into one target share theirs.
void TestFlowchartLayout::crossbarsBetweenTwoRowsStayApart()
{
    const FlowchartLayoutModel l =
        lay(QStringLiteral("graph TD\nA[a long first source] --> D\nB[second] --> C[a much wider target]\nA ~~~ B"));
    // A route with one jog has four points, and the middle two share the crossbar's y. Straight
    // routes have two points and are passed over.
    QList<double> bars;
    for (const LayoutEdge &e : l.edges)
        if (!e.invisible && e.points.size() == 4)
            bars.append(e.points[1].y());
    QCOMPARE(bars.size(), 2);
    QVERIFY(std::abs(bars[0] - bars[1]) >= 4);

    const FlowchartLayoutModel merged = lay(QStringLiteral("graph TD\nA[left one] --> C\nB[right one] --> C"));
    // Each source is off to one side of C, so both routes bend. Their crossbars have to be equal
    // to the last bit, as they are to be drawn as one line.
    QCOMPARE(merged.edges[0].points.size(), 4);
    QCOMPARE(merged.edges[0].points[1].y(), merged.edges[1].points[1].y());

    // Sources of different heights in one row still meet on one crossbar.
    const FlowchartLayoutModel tall =
        lay(QStringLiteral("graph TD\nX[one] --> T[target]\nY[two<br>lines] --> T\nZ{three} --> T"));
    // The boxes are 41.5, 59 and 58.1 tall, so their bottoms differ, and a crossbar measured from
    // each source's own bottom would give several levels. A source right above the target has a
    // straight route and adds none.
    QSet<double> levels;
    for (const LayoutEdge &e : tall.edges)
        if (e.points.size() == 4)
            levels.insert(e.points[1].y());
    QCOMPARE(levels.size(), 1);

    // Two fan-ins side by side, their crossbars apart: each keeps one crossbar, in every direction.
    for (const char *header : {"graph TD", "graph BT", "graph LR"}) {
        const FlowchartLayoutModel tree =
            lay(QString::fromLatin1(header) + QStringLiteral("\nL1 --> A\nL2 --> A\nL3 --> B\nL4 --> B\nL5 --> B"));
        // In a left to right chart the crossbar stands upright, so its x is compared instead of
        // its y.
        const bool across = tree.direction == FlowDirection::leftRight;
        for (const QString &target : {QStringLiteral("A"), QStringLiteral("B")}) {
            QSet<double> bars;
            for (const LayoutEdge &e : tree.edges)
                if (e.to == target && e.points.size() == 4)
                    bars.insert(across ? e.points[1].x() : e.points[1].y());
            // Exactly one value also rules out the case without any bent route, in which the set
            // would be empty.
            QVERIFY2(bars.size() == 1, header);
        }
    }
}

// Ends a few pixels apart across the direction are joined by one straight line, no jog: into
// the target's middle where another route comes into it too, else halfway.
void TestFlowchartLayout::nearlyAlignedEndsJoinStraight()
{
    // "Open group" sits a little off the middle of its row, between two roots of other widths.
    const FlowchartLayoutModel l =
        lay(QStringLiteral("graph TD\nS[Start] --> C[Load class] --> A[Apply style] --> O[Open group] --> E[End]\n"
                           "G[Graph data] --> E\nD[Default case] --> E"));
    // The distance between the two centres across the direction of flow, which is what the choice
    // between a straight line and a jog goes by.
    const double off = nodeOf(l, QStringLiteral("O")).x - nodeOf(l, QStringLiteral("A")).x;
    // Makes sure the chart still shows the case in question: under the lower limit the ends would
    // count as aligned anyway, over the upper one a jog would be right. If box widths or gaps
    // change, this fails first and the source needs new labels.
    QVERIFY(std::abs(off) > FlowchartLayout::straightTolerance && std::abs(off) < FlowchartLayout::alignTolerance);
    for (const LayoutEdge &e : l.edges) {
        if (e.from == QStringLiteral("A") || e.from == QStringLiteral("O"))
            QCOMPARE(e.points.size(), 2);
        // Two points alone could still be a slanted line; the same x at both ends makes it
        // upright.
        if (e.points.size() == 2)
            QCOMPARE(e.points[0].x(), e.points[1].x());
        // Three routes come into E, so each has to end at its middle, including the one from O
        // that is straightened. Meeting halfway would leave that one beside the others.
        if (e.to == QStringLiteral("E"))
            QCOMPARE(e.points.last().x(), nodeOf(l, QStringLiteral("E")).x);
    }
}

SOLVANE_TEST_MAIN(TestFlowchartLayout)
#include "tst_flowchart_layout.moc"
