/*
 * Checks the drawing that FlowchartRenderer makes from a laid-out flowchart. Some tests hand it a
 * model with one edge or one node at known coordinates; others run flowchart source through
 * FlowchartParser and FlowchartLayout first. Either way the result is a DiagramDrawing, whose path
 * and text operations are compared with exact points, pens and colours. Many checks pick an
 * operation by its index, so the order of edge lines, heads, nodes, labels, chips and frames is
 * itself under test. The last test paints a drawing into an image and reads back pixels.
 */
#include "test_main.h"

#include "core/diagram_painter.h"
#include "diagrams/flowchart/flowchart_pipeline.h"

#include <QPainter>

#include <cmath>
#include <numbers>

using Points = QList<QPointF>;

// Qt Test runs each private slot as a test of its own, in the order declared here. A slot ending
// in _data is not a test: it supplies the rows for the slot of the same name without the suffix,
// which then runs once per row.
class TestFlowchartRenderer : public QObject {
    Q_OBJECT
private slots:
    void dottedEdgeDashesRunThroughBends();
    void thickEdgeWithoutArrow();
    void dashesAreBudgeted();
    void arrowIntoTheNodeBelow();
    void headsAtBothEnds();
    void circleCrossAndHiddenEnds();
    void labelsKeepTheirLineBreaks();
    void polygonShapes_data();
    void polygonShapes();
    void roundedShapes();
    void subroutineAndCylinder();
    void circleTakesTheShorterSide();
    void labelsChipsAndFramesInOrder();
    void longLabelsEndWithAnEllipsis();
    void wrappedLabelsShowWhole();
    void themeColours_data();
    void themeColours();
    void stylesStayLegibleInBothThemes();
    void paintsTheDrawing();
};

namespace {

// One measurer serves layout, rendering and painting, so a text has the same size in each. The
// exact sizes expected below, such as 18 x 15 for "yes", depend on it.
const FakeDiagramTextMeasurer fake;

// Builds a model whose only content is one edge with a given route. The ids A and B match no node:
// the renderer draws from the points alone, so each operation in the result belongs to the edge.
std::shared_ptr<const FlowchartLayoutModel> edgeOnly(const Points &points, EdgeLineStyle style, bool arrow)
{
    auto l = std::make_shared<FlowchartLayoutModel>();
    l->width = 100;
    l->height = 100;
    // The initialiser is positional, so its values must follow the field order of the edge struct.
    l->edges.append({QStringLiteral("A"), QStringLiteral("B"), std::nullopt, style, arrow, points, std::nullopt});
    return l;
}

// Builds a model with a single node centred on (150, 100). With the default size its box runs from
// (100, 75) to (200, 125), the numbers the shape tests expect.
std::shared_ptr<const FlowchartLayoutModel> nodeOnly(NodeShape shape, double w = 100, double h = 50)
{
    auto l = std::make_shared<FlowchartLayoutModel>();
    l->width = 300;
    l->height = 300;
    l->nodes.append({QStringLiteral("A"), QStringLiteral("A"), shape, 150, 100, w, h});
    return l;
}

// A model laid out with the dark theme must be given that theme here too; the default is the light
// one.
DiagramDrawing render(const std::shared_ptr<const FlowchartLayoutModel> &l,
                      const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    return FlowchartRenderer(fake).render(l, theme);
}

// Lists the raw path elements as points. For straight segments these are the corners, and a closed
// polygon repeats its first point at the end; a curve would add its control points, so curved
// shapes are compared by bounding box or as whole paths instead.
Points pointsOf(const QPainterPath &path)
{
    Points out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}

// Allows for the rounding of sine, cosine and curve arithmetic, where an exact match can't be
// expected.
bool near(const QPointF &a, const QPointF &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-9; }

} // namespace

void TestFlowchartRenderer::dottedEdgeDashesRunThroughBends()
{
    // pathOps hands out pointers, so the drawing is kept in a named variable while they are read.
    const DiagramDrawing straight = render(edgeOnly({{0, 0}, {15, 0}}, EdgeLineStyle::dotted, false));
    auto paths = straight.pathOps();
    // Dashes are 6 long with gaps of 4, so a new one starts every 10. On a line of 15 the first
    // covers 0 to 6; the second starts at 10 and is cut at the end of the line, leaving 5.
    QCOMPARE(paths.size(), size_t(2));
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(0, 0, 6, 0));
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(10, 0, 5, 0));
    for (const DiagramPathOp *op : paths) {
        QVERIFY(!op->fill);
        // The parentheses around the braced value keep its commas from splitting the macro's
        // arguments.
        QCOMPARE(*op->stroke, (DiagramPen{QColor(0xFF757575u), 1.5, Qt::RoundCap, Qt::RoundJoin}));
    }
    // Through a bend at 5: the first dash turns the corner, the second starts 5 past it.
    const DiagramDrawing bent = render(edgeOnly({{0, 0}, {5, 0}, {5, 10}}, EdgeLineStyle::dotted, true));
    paths = bent.pathOps();
    QCOMPARE(paths.size(), size_t(3));
    // The dash length is measured along the route: 5 up to the corner and 1 below it. The gap then
    // runs from 6 to 10, so the next dash begins at (5, 5), and the end of the route at 15 cuts it
    // to 5.
    QCOMPARE(pointsOf(paths[0]->path), (Points{{0, 0}, {5, 0}, {5, 1}}));
    QCOMPARE(pointsOf(paths[1]->path), (Points{{5, 5}, {5, 10}}));
    // The head is filled in the line colour, pointing down at the last point.
    QVERIFY(paths[2]->fill && !paths[2]->stroke);
    // The first element of a head's path is its tip, which the later tests rely on as well.
    QCOMPARE(pointsOf(paths[2]->path).first(), QPointF(5, 10));
}

void TestFlowchartRenderer::thickEdgeWithoutArrow()
{
    // A thick line is not dashed, so the whole route stays one path with its bend as a joint.
    const DiagramDrawing d = render(edgeOnly({{0, 0}, {50, 0}, {50, 50}}, EdgeLineStyle::thick, false));
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(1));
    QCOMPARE(pointsOf(paths[0]->path), (Points{{0, 0}, {50, 0}, {50, 50}}));
    QCOMPARE(paths[0]->stroke->width, 3.0);
    QCOMPARE(paths[0]->stroke->cap, Qt::RoundCap);
    QCOMPARE(paths[0]->stroke->join, Qt::RoundJoin);
    // A route of fewer than two points draws nothing.
    QVERIFY(render(edgeOnly({{1, 1}}, EdgeLineStyle::solid, true)).ops.empty());
    QVERIFY(render(edgeOnly({}, EdgeLineStyle::solid, true)).ops.empty());
}

void TestFlowchartRenderer::dashesAreBudgeted()
{
    // Three dotted edges of 10,000 dashes each: the first two spend the drawing's 20,000 dashes,
    // the third is drawn as one solid line in the same pen.
    auto l = std::make_shared<FlowchartLayoutModel>();
    // The edges are vertical lines at x = 0, 100 and 200, so the x of a path tells which edge it
    // came from.
    l->width = 300;
    l->height = 100000;
    for (int i = 0; i < 3; ++i)
        l->edges.append({QStringLiteral("A"),
                         QStringLiteral("B"),
                         std::nullopt,
                         EdgeLineStyle::dotted,
                         false,
                         {{100.0 * i, 0}, {100.0 * i, 100000}},
                         std::nullopt});
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // One path per dash for the first two edges, plus one for the third. Without a limit shared by
    // the edges of a drawing there would be 30,000.
    QCOMPARE(paths.size(), size_t(2 * 10000 + 1));
    // Index 19999 is the last dash of the second edge: it starts at 9999 * 10 = 99990 and is a
    // full 6 long, so the budget is spent to the last dash before the fallback sets in.
    QCOMPARE(paths[19999]->path.boundingRect(), QRectF(100, 99990, 0, 6));
    QCOMPARE(pointsOf(paths.back()->path), (Points{{200, 0}, {200, 100000}}));
    QCOMPARE(*paths.back()->stroke, *paths.front()->stroke);
}

void TestFlowchartRenderer::arrowIntoTheNodeBelow()
{
    // Here the real parser and layout supply the route, which ties the arrow tip to the box of the
    // node it points at.
    const std::shared_ptr<const FlowchartLayoutModel> l =
        std::make_shared<FlowchartLayoutModel>(FlowchartLayout(fake).layout(
            FlowchartParser().parse(QStringLiteral("graph TD\nA --> B")), {}, QelMermaidTheme::light()));
    const DiagramDrawing d = render(l);
    // The line, its head, then the two nodes over them.
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(4));
    // Three corners matter here: the tip, then the two at the back.
    const Points head = pointsOf(paths[1]->path);
    const QPointF tip(70, 161.5);
    QCOMPARE(head[0], tip);
    // The back corners lie 10 from the tip, turned 0.45 radians to either side of the line's
    // direction. That direction is pi / 2 because y grows downwards. The offset is about (4.35,
    // 9.00), which puts the corners near (65.65, 152.50) and (74.35, 152.50).
    QVERIFY(
        near(head[1], tip - 10 * QPointF(std::cos(std::numbers::pi / 2 - 0.45), std::sin(std::numbers::pi / 2 - 0.45))));
    QVERIFY(
        near(head[2], tip - 10 * QPointF(std::cos(std::numbers::pi / 2 + 0.45), std::sin(std::numbers::pi / 2 + 0.45))));
    QCOMPARE(head[1].y(), head[2].y());
    QVERIFY(head[1].y() < tip.y());
    QCOMPARE(*paths[1]->fill, QColor(0xFF757575u));
    // The tip lies exactly on B's top edge. Nodes are painted after the edges, so a tip any lower
    // would vanish under B's fill.
    QCOMPARE(tip.y(), l->nodes[1].rect().top());
    QCOMPARE(paths[3]->path.boundingRect(), l->nodes[1].rect());
}

// "o--o" puts a circle on each end, touching the node; "--x" a cross just off the node; "~~~"
// draws nothing at all.
void TestFlowchartRenderer::circleCrossAndHiddenEnds()
{
    // Runs source text through parser and layout with the light theme. The lambda needs no capture
    // because the measurer has namespace scope.
    const auto laidOut = [](const char *source) {
        return std::make_shared<const FlowchartLayoutModel>(FlowchartLayout(fake).layout(
            FlowchartParser().parse(QString::fromUtf8(source)), {}, QelMermaidTheme::light()));
    };
    const DiagramDrawing circles = render(laidOut("graph TD\nA o--o B"));
    auto paths = circles.pathOps();
    // The line, a circle at B, one at A, then the nodes.
    QCOMPARE(paths.size(), size_t(5));
    // The head at the end of the route comes before the one at its start, hence the pairing of
    // paths[1] with the last point and paths[2] with the first.
    const Points line = pointsOf(paths[0]->path);
    for (const auto &[op, end] : {std::pair{paths[1], line.last()}, std::pair{paths[2], line.first()}}) {
        const QRectF disc = op->path.boundingRect();
        // Width and height are passed as a point just to reuse the tolerance of near.
        QVERIFY(near(QPointF(disc.width(), disc.height()), QPointF(8, 8)));
        // The disc is filled with the background colour, which hides what lies under it and makes
        // it look hollow inside its outline.
        QVERIFY(op->fill && *op->fill == QelMermaidTheme::light().background && op->stroke);
        // The disc touches the end of the line with its rim, not its centre. At B that is the
        // bottom of the disc and at A the top, so the nearer of the two is measured.
        QVERIFY(std::abs(std::min(std::abs(disc.top() - end.y()), std::abs(disc.bottom() - end.y()))) < 0.01);
    }

    const DiagramDrawing cross = render(laidOut("graph LR\nA ==x B"));
    paths = cross.pathOps();
    // The line, the cross's two strokes, then the nodes.
    QCOMPARE(paths.size(), size_t(5));
    const QPointF tip = pointsOf(paths[0]->path).last();
    // The cross is two separate strokes, so their boxes are united before its place is checked.
    const QRectF strokes = paths[1]->path.boundingRect() | paths[2]->path.boundingRect();
    QVERIFY(!paths[1]->fill && paths[1]->stroke);
    // In a left-to-right chart the line arrives at B from the left. The cross has to stop short of
    // the tip, by less than 4, and reach both above and below it.
    QVERIFY(strokes.right() < tip.x() && strokes.right() > tip.x() - 4);
    QVERIFY(strokes.top() < tip.y() && strokes.bottom() > tip.y());

    const auto hidden = laidOut("graph TD\nA ~~~ B\nB --> C");
    // B lies below A, where the link puts it; only the nodes and the one visible edge are drawn.
    QVERIFY(hidden->nodes[1].y > hidden->nodes[0].y);
    // Two paths for the line and head of B --> C, and three for the nodes. The hidden link adds
    // none, though it still takes part in the layout.
    QCOMPARE(render(hidden).pathOps().size(), size_t(2 + 3));
}

void TestFlowchartRenderer::headsAtBothEnds()
{
    const std::shared_ptr<const FlowchartLayoutModel> l =
        std::make_shared<FlowchartLayoutModel>(FlowchartLayout(fake).layout(
            FlowchartParser().parse(QStringLiteral("graph TD\nA <--> B")), {}, QelMermaidTheme::light()));
    QVERIFY(l->edges[0].hasArrowStart);
    const DiagramDrawing d = render(l);
    // The line, the head at B, the head at A, then the two nodes.
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(5));
    const Points line = pointsOf(paths[0]->path);
    // Both heads start at the ends of the line itself, so line and heads meet without a gap.
    QCOMPARE(pointsOf(paths[1]->path).first(), line.last());
    QCOMPARE(pointsOf(paths[2]->path).first(), line.first());
    QCOMPARE(line.first().y(), l->nodes[0].rect().bottom());
    QVERIFY(paths[2]->fill && !paths[2]->stroke);
    // Its tip points up, into A.
    QVERIFY(pointsOf(paths[2]->path)[1].y() > line.first().y());
}

void TestFlowchartRenderer::labelsKeepTheirLineBreaks()
{
    const std::shared_ptr<const FlowchartLayoutModel> l =
        std::make_shared<FlowchartLayoutModel>(FlowchartLayout(fake).layout(
            FlowchartParser().parse(QStringLiteral("graph TD\nA[a<br>b<br>c]")), {}, QelMermaidTheme::light()));
    const DiagramDrawing d = render(l);
    // The chart has a single node and no edge label, so the first text operation is the node's
    // label.
    const DiagramTextOp *label = d.textOps()[0];
    QCOMPARE(label->text, QStringLiteral("a\nb\nc"));
    // The line limit grows with the label: three explicit breaks' worth of lines need 3, where a
    // short label gets 2. At 17.5 per line the box must be at least 52.5 high.
    QCOMPARE(label->maxLines, 3);
    QVERIFY(label->box.height() >= 3 * 17.5);
}

void TestFlowchartRenderer::polygonShapes_data()
{
    // A 100 x 50 box centred on (150, 100): l 100, t 75, r 200, b 125; slant 15, notch 12.
    QTest::addColumn<int>("shape");
    // The shape travels as an int and is cast back to NodeShape in polygonShapes. Corners are
    // listed in the order the renderer draws them, starting at the top left or, for the diamond,
    // at the top.
    QTest::addColumn<Points>("corners");
    QTest::newRow("diamond") << int(NodeShape::diamond) << Points{{150, 75}, {200, 100}, {150, 125}, {100, 100}};
    // The slant of 15 moves a corner inwards from the side: 100 + 15 = 115 and 200 - 15 = 185.
    QTest::newRow("hexagon") << int(NodeShape::hexagon)
                             << Points{{115, 75}, {185, 75}, {200, 100}, {185, 125}, {115, 125}, {100, 100}};
    QTest::newRow("parallelogram") << int(NodeShape::parallelogram)
                                   << Points{{115, 75}, {200, 75}, {185, 125}, {100, 125}};
    QTest::newRow("parallelogramAlt") << int(NodeShape::parallelogramAlt)
                                      << Points{{100, 75}, {185, 75}, {200, 125}, {115, 125}};
    QTest::newRow("trapezoid") << int(NodeShape::trapezoid) << Points{{115, 75}, {185, 75}, {200, 125}, {100, 125}};
    QTest::newRow("trapezoidAlt") << int(NodeShape::trapezoidAlt) << Points{{100, 75}, {200, 75}, {185, 125}, {115, 125}};
    // The notch of 12 puts the left corners at 112, while the point reaches out to the full left
    // edge at 100.
    QTest::newRow("asymmetric") << int(NodeShape::asymmetric)
                                << Points{{112, 75}, {200, 75}, {200, 125}, {112, 125}, {100, 100}};
}

void TestFlowchartRenderer::polygonShapes()
{
    QFETCH(int, shape);
    QFETCH(Points, corners);
    const DiagramDrawing d = render(nodeOnly(NodeShape(shape)));
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(1));
    // The rows leave out the closing point, but a closed path ends where it began, so the first
    // corner is added again.
    Points closed = corners;
    closed.append(corners.first());
    QCOMPARE(pointsOf(paths[0]->path), closed);
    QCOMPARE(*paths[0]->fill, QColor(0xFFE8F5E9u));
    // Cap and join are left at the pen's defaults; the round ones belong to edges.
    QCOMPARE(*paths[0]->stroke, (DiagramPen{QColor(0xFF4CAF50u), 1.5}));
}

void TestFlowchartRenderer::roundedShapes()
{
    // Rectangles round their corners by 6; rounded and stadium nodes by half their height.
    const QRectF r(100, 75, 100, 50);
    // Builds the same path Qt would for a given radius, so that the curves are compared element by
    // element and not just by their box, which is the same for any radius.
    auto expected = [&](double radius) {
        QPainterPath p;
        p.addRoundedRect(r, radius, radius);
        return p;
    };
    QCOMPARE(render(nodeOnly(NodeShape::rectangle)).pathOps()[0]->path, expected(6));
    QCOMPARE(render(nodeOnly(NodeShape::rounded)).pathOps()[0]->path, expected(25));
    QCOMPARE(render(nodeOnly(NodeShape::stadium)).pathOps()[0]->path, expected(25));
    // Shows that the comparison does tell a radius of 6 from one of 25.
    QVERIFY(!(render(nodeOnly(NodeShape::rectangle)).pathOps()[0]->path == expected(25)));
}

void TestFlowchartRenderer::subroutineAndCylinder()
{
    const auto sub = render(nodeOnly(NodeShape::subroutine));
    auto paths = sub.pathOps();
    QCOMPARE(paths.size(), size_t(3));
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(100, 75, 100, 50));
    // The two inner bars stand 8 in from the sides, at 108 and 192, and run the full height of the
    // box.
    QCOMPARE(pointsOf(paths[1]->path), (Points{{108, 75}, {108, 125}}));
    QCOMPARE(pointsOf(paths[2]->path), (Points{{192, 75}, {192, 125}}));
    QVERIFY(!paths[1]->fill && paths[1]->stroke->width == 1.5);

    // Cap height 7.5: the body filled only, both ellipses filled and outlined, two side lines.
    const auto cyl = render(nodeOnly(NodeShape::cylinder));
    paths = cyl.pathOps();
    QCOMPARE(paths.size(), size_t(5));
    // The body reaches from the centre of the upper ellipse to that of the lower one, each half a
    // cap, 3.75, inside the box: 75 + 3.75 = 78.75 and 125 - 3.75 = 121.25.
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(QPointF(100, 78.75), QPointF(200, 121.25)));
    // An outline on the body would draw straight lines across both ellipses, so the sides are
    // stroked separately as paths[3] and paths[4].
    QVERIFY(paths[0]->fill && !paths[0]->stroke);
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(QPointF(100, 75), QPointF(200, 82.5)));
    QCOMPARE(paths[2]->path.boundingRect(), QRectF(QPointF(100, 117.5), QPointF(200, 125)));
    QVERIFY(paths[1]->fill && paths[1]->stroke && paths[2]->fill && paths[2]->stroke);
    QCOMPARE(pointsOf(paths[3]->path), (Points{{100, 78.75}, {100, 121.25}}));
    QCOMPARE(pointsOf(paths[4]->path), (Points{{200, 78.75}, {200, 121.25}}));
}

void TestFlowchartRenderer::circleTakesTheShorterSide()
{
    const DiagramDrawing d = render(nodeOnly(NodeShape::circle, 80, 60));
    const auto paths = d.pathOps();
    // The diameter is the smaller of 80 and 60, and the circle stays centred on (150, 100): 150 -
    // 30 = 120 and 100 - 30 = 70.
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(120, 70, 60, 60));
}

void TestFlowchartRenderer::labelsChipsAndFramesInOrder()
{
    // The first group holds both nodes; the second has a line of text but no node, to show that it
    // leaves no trace in the drawing.
    const QString source = QStringLiteral("graph TD\nsubgraph g [Group]\nA[Start] -->|yes| B\nend\n"
                                          "subgraph empty [Nobody]\n-- x\nend");
    const auto l = std::make_shared<const FlowchartLayoutModel>(
        FlowchartLayout(fake).layout(FlowchartParser().parse(source), {}, QelMermaidTheme::light()));
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const DiagramDrawing d = render(l, theme);
    QCOMPARE(d.width, l->width);
    QCOMPARE(d.height, l->height);
    QVERIFY(!d.clipToBounds);

    // edge, head, node A, node B, label A, label B, chip, chip text, frame fill, frame border, title.
    QCOMPARE(d.ops.size(), size_t(11));
    // get_if gives null when the operation is of another kind, so the check that follows also
    // confirms the order.
    const auto *labelA = std::get_if<DiagramTextOp>(&d.ops[4]);
    QVERIFY(labelA);
    QCOMPARE(labelA->text, QStringLiteral("Start"));
    // The label box is the node's box less 8 on the left and right; longLabelsEndWithAnEllipsis
    // counts on the same inset.
    QCOMPARE(labelA->box, l->nodes[0].rect().adjusted(8, 0, -8, 0));
    QCOMPARE(labelA->alignment, Qt::AlignCenter);
    QCOMPARE(labelA->maxLines, 2);
    QVERIFY(labelA->ellipsis);
    QCOMPARE(labelA->style, theme.nodeTextStyle);

    // The chip: "yes" is 18 x 15 in the label style (size 12), padded 6 and 2.
    const QPointF anchor = *l->edges[0].labelPosition;
    const auto *chip = std::get_if<DiagramPathOp>(&d.ops[6]);
    QVERIFY(chip);
    // rgb() leaves out the alpha, so opacity is checked apart from the colour. 217 of 255 is about
    // 85 %, which lets a line under the chip show faintly.
    QCOMPARE(chip->fill->alpha(), 217);
    QCOMPARE(chip->fill->rgb(), theme.background.rgb());
    // 18 + 2 * 6 = 30 wide and 15 + 2 * 2 = 19 high. The box starts 15 left of the anchor and 10
    // above it, so it reaches 9 below.
    QCOMPARE(chip->path.boundingRect(), QRectF(anchor.x() - 15, anchor.y() - 10, 30, 19));
    const auto *chipText = std::get_if<DiagramTextOp>(&d.ops[7]);
    QCOMPARE(chipText->text, QStringLiteral("yes"));
    QCOMPARE(chipText->style, theme.labelTextStyle);

    // The frame of "Group"; "Nobody" has no node member and no frame.
    const QRectF frame = l->subgraphs[0].rect;
    // Subgraphs keep their place in the model even without a frame; the renderer has to pass over
    // the null rectangle.
    QCOMPARE(l->subgraphs[1].rect, QRectF());
    const auto *fill = std::get_if<DiagramPathOp>(&d.ops[8]);
    const auto *border = std::get_if<DiagramPathOp>(&d.ops[9]);
    QCOMPARE(fill->path.boundingRect(), frame);
    // The frame is painted after the nodes and lies over them, so its tint must stay very faint:
    // 10 of 255 is about 4 %.
    QCOMPARE(fill->fill->alpha(), 10);
    QCOMPARE(fill->fill->rgb(), theme.lineColor.rgb());
    QVERIFY(!border->fill);
    QCOMPARE(border->stroke->width, 1.0);
    QCOMPARE(border->stroke->color.alpha(), 102);
    // A stroke of width 1 spreads half to each side of its path. Moving the path in by 0.5 keeps
    // the whole border inside the frame.
    QCOMPARE(border->path.boundingRect(), frame.adjusted(0.5, 0.5, -0.5, -0.5));
    const auto *title = std::get_if<DiagramTextOp>(&d.ops[10]);
    QCOMPARE(title->text, QStringLiteral("Group"));
    QCOMPARE(title->style, theme.labelTextStyle.withWeight(600));
    // The title box is as large as its text, 30 x 15, and sits 8 in and 4 down from the frame's
    // corner.
    QCOMPARE(title->box, QRectF(frame.left() + 8, frame.top() + 4, 30, 15));
}

void TestFlowchartRenderer::longLabelsEndWithAnEllipsis()
{
    // A box made too narrow for its label: two lines, the second cut with an ellipsis.
    auto l = std::make_shared<FlowchartLayoutModel>();
    // Built by hand because the real layout would size the box to the label. The width is the 8 of
    // padding on each side plus 70, room for ten characters.
    l->width = l->height = 200;
    l->nodes.append(
        {QStringLiteral("A"), QStringLiteral("abcdefghijklmnopqrstuvwxyz"), NodeShape::rectangle, 100, 100, 16 + 70, 60});
    const DiagramDrawing d = render(l);
    const DiagramTextOp *label = d.textOps()[0];
    // The operation only carries the text and its limits, so the text is laid out again here to
    // see the lines. The extra 0.01 keeps rounding from breaking a line that fits exactly.
    const DiagramTextBlock block =
        fake.layout(label->text, label->style, label->box.width() + 0.01, label->maxLines, label->ellipsis);
    QCOMPARE(block.lines.size(), 2);
    QCOMPARE(block.lines[0].text, QStringLiteral("abcdefghij"));
    // The ellipsis takes the place of a tenth character, so the line still fits into 70.
    QCOMPARE(block.lines[1].text, QStringLiteral("klmnopqrs") + QChar(0x2026));
}

void TestFlowchartRenderer::wrappedLabelsShowWhole()
{
    // The layout wraps a sentence to its width; the renderer shows every line of it.
    const QString sentence = QStringLiteral("Send the matching article link and mark the ticket as pending");
    // The model is filled directly, so the sentence reaches the layout without passing through the
    // parser.
    FlowchartModel m;
    m.putNode({QStringLiteral("A"), sentence, NodeShape::rectangle});
    const auto l =
        std::make_shared<const FlowchartLayoutModel>(FlowchartLayout(fake).layout(m, {}, QelMermaidTheme::light()));
    // The layout records how many lines it wrapped the label into, and the renderer has to take
    // that as its limit. With the usual limit of 2 the third line would be lost.
    QCOMPARE(l->nodes[0].labelLines, 3);
    const DiagramDrawing d = render(l);
    const DiagramTextOp *label = d.textOps()[0];
    QCOMPARE(label->maxLines, 3);
    const DiagramTextBlock block =
        fake.layout(label->text, label->style, label->box.width() + 0.01, label->maxLines, label->ellipsis);
    // Checks that layout and renderer agree on the width: a narrower label box would need a fourth
    // line and cut the text.
    QVERIFY(!block.truncated);
    QCOMPARE(block.lines.size(), 3);
}

void TestFlowchartRenderer::themeColours_data()
{
    // The remaining columns hold plain QRgb values, which are compared with rgba() and so include
    // the alpha.
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<QRgb>("stroke");
    QTest::addColumn<QRgb>("line");
    QTest::newRow("light") << false << QRgb(0xFFE8F5E9) << QRgb(0xFF4CAF50) << QRgb(0xFF757575);
    QTest::newRow("dark") << true << QRgb(0xFF1B5E20) << QRgb(0xFF66BB6A) << QRgb(0xFFBDBDBD);
}

void TestFlowchartRenderer::themeColours()
{
    QFETCH(bool, dark);
    QFETCH(QRgb, fill);
    QFETCH(QRgb, stroke);
    QFETCH(QRgb, line);
    const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
    const auto l = std::make_shared<const FlowchartLayoutModel>(
        FlowchartLayout(fake).layout(FlowchartParser().parse(QStringLiteral("graph LR\nA --> B")), {}, theme));
    const DiagramDrawing d = render(l, theme);
    const auto paths = d.pathOps();
    // The paths are the line, its head and node A, in that order. Line and head share one colour.
    QCOMPARE(paths[0]->stroke->color.rgba(), line);
    QCOMPARE(paths[1]->fill->rgba(), line);
    QCOMPARE(paths[2]->fill->rgba(), fill);
    QCOMPARE(paths[2]->stroke->color.rgba(), stroke);
    QCOMPARE(d.textOps()[0]->style.color, theme.nodeTextStyle.color);
}

// A chart's own colours are drawn, and its labels stay legible in either theme: a dark fill
// without a text colour keeps the dark theme's light text and takes white in the light one, a
// pale fill takes dark text in the dark theme, a text colour that hardly shows is replaced, a link colour
// that would vanish on the background keeps the theme's.
void TestFlowchartRenderer::stylesStayLegibleInBothThemes()
{
    // The links are numbered from 0 in the order written, so linkStyle 0 is A --> B and linkStyle
    // 1 is B --> C. D has no style and shows that the theme still applies to the rest.
    const QString source = QStringLiteral(
        "graph TD\nA[Dark] --> B[Pale] --> C[Given] --> D[Plain]\nstyle A fill:#1a1a2e,stroke:#e94560,stroke-width:3px\n"
        "style B fill:#fffde7,stroke-dasharray:4\nstyle C fill:#0d47a1,color:#fff\nlinkStyle 0 stroke:#ffffff\n"
        "linkStyle 1 stroke:#000,stroke-width:2px");
    for (const bool dark : {false, true}) {
        const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
        const auto l = std::make_shared<const FlowchartLayoutModel>(
            FlowchartLayout(fake).layout(FlowchartParser().parse(source), {}, theme));
        const DiagramDrawing d = render(l, theme);
        // The four labels differ, so the text can serve as the key and the check does not depend
        // on their order.
        QHash<QString, QColor> textColour;
        for (const DiagramTextOp *op : d.textOps())
            textColour.insert(op->text, op->style.color);
        QCOMPARE(textColour.value("Dark"), dark ? theme.nodeTextStyle.color : QColor(Qt::white));
        QCOMPARE(textColour.value("Pale"), dark ? QColor(0xFF1F2328u) : theme.nodeTextStyle.color);
        QCOMPARE(textColour.value("Given"), QColor(Qt::white));
        QCOMPARE(textColour.value("Plain"), theme.nodeTextStyle.color);
        // The node shapes: fill and outline as styled, B's outline dashed.
        QList<const DiagramPathOp *> shapes;
        // Only node shapes have both a fill and an outline here: edge lines are just stroked and
        // heads just filled. That leaves the four nodes in the order A to D.
        for (const DiagramPathOp *op : d.pathOps())
            if (op->fill && op->stroke)
                shapes.append(op);
        QCOMPARE(shapes.size(), 4);
        QCOMPARE(*shapes[0]->fill, QColor(0xFF1A1A2Eu));
        QCOMPARE(shapes[0]->stroke->color, QColor(0xFFE94560u));
        QCOMPARE(shapes[0]->stroke->width, 3.0);
        QVERIFY(shapes[1]->stroke->dash > 0 && shapes[1]->stroke->gap > 0);
        QCOMPARE(*shapes[3]->fill, theme.nodeFill);
        // The first edge's line: white shows on the dark background only; black the other way.
        const auto lines = d.pathOps();
        // The list runs line, head, line, head, so index 0 is the first edge's line and index 2
        // the second's.
        QCOMPARE(lines[0]->stroke->color, dark ? QColor(Qt::white) : theme.lineColor);
        QCOMPARE(lines[2]->stroke->color, dark ? theme.lineColor : QColor(Qt::black));
        // The width of 2 is kept in both themes, even in the dark one, where the black colour is
        // replaced.
        QCOMPARE(lines[2]->stroke->width, 2.0);
    }
}

void TestFlowchartRenderer::paintsTheDrawing()
{
    // Through the real painter: the node is filled, the edge drawn, nothing behind the drawing.
    FlowchartPipeline pipeline(fake);
    const auto d = pipeline.process(QStringLiteral("graph TD\nA --> B"), {}, QelMermaidTheme::light());
    QImage image(int(d->width), int(d->height), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Clearing it makes the last check meaningful: a pixel
    // that nothing paints stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DiagramPainter::paint(painter, *d, fake);
    // Painting has to be finished before the pixels are read.
    painter.end();
    // A point inside node A but beside its label, where the plain fill shows.
    QCOMPARE(image.pixelColor(45, 45).rgba(), 0xFFE8F5E9u);
    // A point on the vertical edge between the two nodes. Smoothing may make it partly
    // transparent, so the check asks for more than half opacity and equal red and green, as in the
    // grey line colour.
    const QColor edge = image.pixelColor(70, 120);
    QVERIFY(edge.alpha() > 128);
    QCOMPARE(edge.red(), edge.green());
    // The margin stays transparent because the drawing does not paint a background of its own.
    QCOMPARE(image.pixelColor(5, 5).alpha(), 0);
}

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it is included
// below, where the class is already complete.
SOLVANE_TEST_MAIN(TestFlowchartRenderer)
#include "tst_flowchart_renderer.moc"
