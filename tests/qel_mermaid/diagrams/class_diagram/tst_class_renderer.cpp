/*
 * Drives class diagram source through parser, layout and renderer with a fake text measurer, then
 * checks the finished drawing operation by operation. Most tests start from text through
 * layoutOf(); where exact coordinates matter they fill in a layout model by hand, as edgeOnly()
 * does. render() turns either kind into a drawing, whose path and text operations are then looked
 * up by index. The checks therefore depend on the drawing order: lines come first, then their
 * markers, then the class boxes with their dividers, and a label's chip last.
 */
#include "test_main.h"

#include "diagrams/class_diagram/class_pipeline.h"

#include <cmath>

using Points = QList<QPointF>;

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it fills the table whose rows the slot of the same name without the suffix then
// runs through one by one.
class TestClassRenderer : public QObject {
    Q_OBJECT
private slots:
    void emptyClassShowsHeaderAndDividers();
    void stereotypeGenericAndMemberStyles();
    void stereotypesOfTheirOwnAboveTheName_data();
    void stereotypesOfTheirOwnAboveTheName();
    void markersSitWhereTheArrowPutsThem_data();
    void markersSitWhereTheArrowPutsThem();
    void dashedTypes();
    void labelsAndCardinalities();
    void notesLookTheSameInBothThemes();
};

namespace {

// Layout and renderer measure with this one object, so boxes sized by the first fit the text
// placed by the second, and the expected sizes can be written as fixed numbers.
const FakeDiagramTextMeasurer fake;

// Callers pass only the statements, since the header line is put in front here. The layout is made
// with the light theme, which is also what render() uses unless told otherwise.
std::shared_ptr<const ClassDiagramLayoutModel> layoutOf(const QString &body)
{
    return std::make_shared<ClassDiagramLayoutModel>(ClassDiagramLayout(fake).layout(
        ClassDiagramParser().parse(QStringLiteral("classDiagram\n") + body), {}, QelMermaidTheme::light()));
}

DiagramDrawing render(const std::shared_ptr<const ClassDiagramLayoutModel> &l,
                      const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    return ClassDiagramRenderer(fake).render(l, theme);
}

// Lists every element of the path in drawing order, so p[0] is where the path starts. Closing a
// QPainterPath away from its start adds a line element back to it, so a closed shape can list its
// first point twice.
Points pointsOf(const QPainterPath &path)
{
    Points out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return out;
}

// An absolute tolerance, for points that come out of a cosine or a halved sum and so may differ in
// the last digits.
bool near(const QPointF &a, const QPointF &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-9; }

// Builds a layout with one edge and no class boxes, so whatever the renderer draws belongs to the
// line or its marker, and path indices start at the line itself.
std::shared_ptr<const ClassDiagramLayoutModel> edgeOnly(RelationType type, const Points &points, bool markerAtFrom)
{
    auto l = std::make_shared<ClassDiagramLayoutModel>();
    l->width = 200;
    l->height = 200;
    l->edges.append({QStringLiteral("A"), QStringLiteral("B"), type, std::nullopt, std::nullopt, std::nullopt,
                     markerAtFrom, points, std::nullopt});
    return l;
}

} // namespace

void TestClassRenderer::emptyClassShowsHeaderAndDividers()
{
    const auto l = layoutOf(QStringLiteral("class A"));
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // The box outline, the divider under the header and the divider under the empty attribute
    // part.
    QCOMPARE(paths.size(), size_t(3));
    const QRectF r = l->nodes.first().rect();
    QCOMPARE(paths[0]->path.boundingRect(), r);
    QCOMPARE(*paths[0]->fill, QColor(0xFFE8F5E9u));
    QCOMPARE(*paths[0]->stroke, (DiagramPen{QColor(0xFF4CAF50u), 1.5}));
    // The dividers span the full width of the box. The second lies 44 - 32 = 12 below the first,
    // which is the height left for a part without members. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    QCOMPARE(pointsOf(paths[1]->path), (Points{{r.left(), r.top() + 32}, {r.right(), r.top() + 32}}));
    QCOMPARE(pointsOf(paths[2]->path), (Points{{r.left(), r.top() + 44}, {r.right(), r.top() + 44}}));
    QCOMPARE(paths[2]->stroke->width, 0.8);
    const auto texts = d.textOps();
    QCOMPARE(texts.size(), size_t(1));
    QCOMPARE(texts[0]->text, QStringLiteral("A"));
    QCOMPARE(texts[0]->style.weight, 600);
    QVERIFY(!texts[0]->style.italic);
    // One 17.5-pixel line centred in the 32-pixel header.
    QCOMPARE(texts[0]->box.top(), r.top() + (32 - 17.5) / 2);
}

void TestClassRenderer::stereotypeGenericAndMemberStyles()
{
    // The tildes become angle brackets, and the $ and * after the visibility sign are taken out of
    // the text and show as underline and italic instead.
    const DiagramDrawing d =
        render(layoutOf(QStringLiteral("class Shape~T~ {\n<<abstract>>\n-String name\n+$*create() Shape\n}")));
    QStringList texts;
    for (const DiagramTextOp *t : d.textOps())
        texts << t->text;
    QCOMPARE(texts, (QStringList{QStringLiteral("«abstract»"), QStringLiteral("Shape<T>"), QStringLiteral("-String name"),
                                 QStringLiteral("+create() Shape")}));
    const auto ops = d.textOps();
    QVERIFY(ops[0]->style.italic);
    QCOMPARE(ops[0]->style.fontSize, 12.0);
    QVERIFY(ops[1]->style.italic); // abstract classes only
    QVERIFY(!ops[2]->style.italic && !ops[2]->style.underline);
    QVERIFY(ops[3]->style.italic && ops[3]->style.underline);
    // A member keeps to one row of 20 pixels: text that is too long is cut with an ellipsis rather
    // than wrapped onto the next member's row.
    QCOMPARE(ops[3]->maxLines, 1);
    QVERIFY(ops[3]->ellipsis);
    QCOMPARE(ops[3]->box.height(), 20.0);
}

void TestClassRenderer::stereotypesOfTheirOwnAboveTheName_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("texts"); // every text of the one class, top to bottom
    QTest::newRow("in the block, with a generic") << "class Store~K~ {\n<<Provider~T~>>\n+get(K key) T\n}"
                                                  << QStringList{"«Provider<T>»", "Store<K>", "+get(K key) T"};
    // A tilde both opens and closes, so the nesting has to be worked out: Repository~, Map~ and
    // List~ open three levels, and the run of three after V closes them all.
    QTest::newRow("before the name, nested generics")
        << "<<Repository~Map~K, List~V~~~>> Users" << QStringList{"«Repository<Map<K, List<V>>>»", "Users"};
    // The blanks inside the marks are dropped. Here the stereotype is the longest text, so it
    // alone must decide how wide the class becomes.
    QTest::newRow("plain word, wider than the name and members")
        << "class Id {\n<< ValueObjectWithALongName >>\n-UUID v\n}"
        << QStringList{"«ValueObjectWithALongName»", "Id", "-UUID v"};
    // Bare words in the block count as members and are drawn as written, with no sign added.
    QTest::newRow("enumeration values without a visibility sign")
        << "class Colour {\n<<enumeration>>\nRED\nGREEN\n}" << QStringList{"«enumeration»", "Colour", "RED", "GREEN"};
}

void TestClassRenderer::stereotypesOfTheirOwnAboveTheName()
{
    QFETCH(QString, body);
    QFETCH(QStringList, texts);
    const auto l = layoutOf(body);
    QCOMPARE(l->nodes.size(), 1);
    const LayoutClassNode &n = l->nodes.first();
    // The header has one fixed height once a stereotype is present, however long or nested its
    // text is.
    QCOMPARE(n.headerHeight, ClassDiagramLayout::stereotypeHeaderHeight);
    const DiagramDrawing d = render(l);
    QStringList drawn;
    // Lies above any box the layout places, so the first text passes the comparison below.
    double lastTop = -1;
    for (const DiagramTextOp *t : d.textOps()) {
        drawn << t->text;
        QVERIFY(t->box.top() > lastTop);
        lastTop = t->box.top();
        // Drawn whole: the box holds the measured text, inside the class.
        QVERIFY2(fake.measure(t->text, t->style).width() <= t->box.width(), qPrintable(t->text));
        QVERIFY(n.rect().contains(t->box));
    }
    QCOMPARE(drawn, texts);
    const auto ops = d.textOps();
    QVERIFY(ops[0]->style.italic);
    // The stereotype must end before the name starts, and the name must end inside the header, so
    // neither runs into the other or over the first divider.
    QVERIFY(ops[1]->box.top() >= ops[0]->box.bottom());
    QVERIFY(ops[1]->box.bottom() <= n.rect().top() + n.headerHeight);
}

void TestClassRenderer::markersSitWhereTheArrowPutsThem_data()
{
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<QString>("marker"); // "closed", "open", "filled diamond", "hollow diamond", ""
    // Tells at which end the first marker is expected. Rows with markers at both ends say true,
    // because the marker at A is drawn before the one at B.
    QTest::addColumn<bool>("atUpperClass");
    QTest::newRow("A <|-- B: triangle at A") << "<|--"
                                             << "closed" << true;
    QTest::newRow("A --|> B: triangle at B") << "--|>"
                                             << "closed" << false;
    QTest::newRow("A ..|> B: triangle at B") << "..|>"
                                             << "closed" << false;
    QTest::newRow("A *-- B: diamond at A") << "*--"
                                           << "filled diamond" << true;
    QTest::newRow("A --* B: diamond at B") << "--*"
                                           << "filled diamond" << false;
    QTest::newRow("A o-- B: hollow diamond at A") << "o--"
                                                  << "hollow diamond" << true;
    QTest::newRow("A --o B: hollow diamond at B") << "--o"
                                                  << "hollow diamond" << false;
    QTest::newRow("A <.. B: head at A") << "<.."
                                        << "open" << true;
    QTest::newRow("A --> B: head at B") << "-->"
                                        << "open" << false;
    // Without a marker the last column has no effect, since the test returns once it has counted
    // none.
    QTest::newRow("A -- B: nothing") << "--"
                                     << "" << false;
    QTest::newRow("A ()-- B: circle at A") << "()--"
                                           << "circle" << true;
    QTest::newRow("A --() B: circle at B") << "--()"
                                           << "circle" << false;
    QTest::newRow("A <--> B: heads at both") << "<-->"
                                             << "open" << true;
    QTest::newRow("A <|--|> B: triangles at both") << "<|--|>"
                                                   << "closed" << true;
    QTest::newRow("A *--* B: diamonds at both") << "*--*"
                                                << "filled diamond" << true;
}

void TestClassRenderer::markersSitWhereTheArrowPutsThem()
{
    QFETCH(QString, arrow);
    QFETCH(QString, marker);
    QFETCH(bool, atUpperClass);
    // A is above B (from above to), so the line runs down from A's bottom to B's top.
    const auto l = layoutOf(QStringLiteral("A ") + arrow + QStringLiteral(" B"));
    const Points line = l->edges.first().points;
    // A straight line of two points is what lets the directions further down be purely vertical.
    QCOMPARE(line.size(), 2);
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // A dotted line is drawn as one path per dash, and their number depends on its length. Each
    // dotted row has a single marker, so the dashes are what remains after that marker and the six
    // box paths; a solid line is one path.
    const qsizetype lineOps = arrow.contains(QLatin1Char('.')) ? paths.size() - 1 - 6 : 1;
    // For <|--|> there are nine paths: nine less one line and six box paths leaves two markers.
    const qsizetype markers = qsizetype(paths.size()) - lineOps - 6; // two boxes with two dividers each
    const bool both = QStringList{"<-->", "<|--|>", "*--*"}.contains(arrow);
    QCOMPARE(markers, marker.isEmpty() ? 0 : both ? 2 : 1);
    if (marker.isEmpty())
        return;
    // The markers follow directly after the paths of the line, so the first one has the index
    // lineOps.
    const DiagramPathOp &m = *paths[size_t(lineOps)];
    const Points p = pointsOf(m.path);
    const QPointF tip = atUpperClass ? line.first() : line.last();
    // The y axis points down, so leaving A along the line means +y and leaving B means -y.
    const QPointF inward = atUpperClass ? QPointF(0, 1) : QPointF(0, -1); // from the tip along the line
    const QelMermaidTheme &t = QelMermaidTheme::light();
    if (both) {
        // The second marker mirrors the first at the other end.
        const Points q = pointsOf(paths[size_t(lineOps) + 1]->path);
        // Starting at the line's other end with the same number of points means the second marker
        // is the same shape, placed at B.
        QCOMPARE(q[0], line.last());
        QCOMPARE(q.size(), p.size());
    }
    if (marker == u"circle") {
        // An open circle of radius 6 touching the class's box.
        QCOMPARE(m.path.boundingRect().size(), QSizeF(12, 12));
        // With the centre one radius along the line, the edge of the circle just reaches the tip,
        // where the line meets the box.
        QVERIFY(near(m.path.boundingRect().center(), tip + 6 * inward));
        QCOMPARE(*m.fill, t.background);
        QCOMPARE(m.stroke->color, t.lineColor);
    } else if (marker.endsWith(QStringLiteral("diamond"))) {
        QCOMPARE(p[0], tip);
        // The points run around the diamond from the tip: p[2] is the far corner, 20 along the
        // line, and p[1] and p[3] are the side corners, 12 apart.
        QVERIFY(near(p[2], tip + 20 * inward));
        QCOMPARE(std::abs(p[1].x() - p[3].x()), 12.0);
        QCOMPARE(*m.fill, marker.startsWith(QStringLiteral("filled")) ? t.lineColor : t.background);
        QCOMPARE(m.stroke->color, t.lineColor);
    } else {
        QCOMPARE(p[0], tip);
        // The two back corners of a head lie this far from the tip, each turned away from the line
        // by the spread in radians.
        const double length = marker == u"closed" ? 12 : 10;
        const double spread = marker == u"closed" ? 0.4 : 0.45;
        // The midpoint of the back corners lies on the line at length times cos(spread): about
        // 11.05 for a closed head and 9.0 for an open one.
        QVERIFY(near((p[1] + p[2]) / 2, tip + length * std::cos(spread) * inward));
        // A closed head is filled with the background, which hides the line beneath it, and needs
        // an outline to be seen. An open one is solid in the line's colour and has none.
        if (marker == u"closed") {
            QCOMPARE(*m.fill, t.background);
            QVERIFY(m.stroke);
        } else {
            QCOMPARE(*m.fill, t.lineColor);
            QVERIFY(!m.stroke);
        }
    }
}

void TestClassRenderer::dashedTypes()
{
    // Shorter than a dash: one dash over the whole length.
    const DiagramDrawing shortLink = render(edgeOnly(RelationType::dashedLink, {{0, 0}, {0, 5}}, false));
    QCOMPARE(shortLink.pathOps().size(), size_t(1));
    QCOMPARE(pointsOf(shortLink.pathOps()[0]->path), (Points{{0, 0}, {0, 5}}));
    // The second dash starts at 10 and is cut off where the line ends, at 15, instead of running
    // past it.
    const DiagramDrawing dependency = render(edgeOnly(RelationType::dependency, {{0, 0}, {0, 15}}, false));
    const auto paths = dependency.pathOps();
    QCOMPARE(paths.size(), size_t(3)); // two dashes and the head
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(0, 10, 0, 5));
    // The same length drawn solid stays one path, and a plain link adds no head.
    const DiagramDrawing link = render(edgeOnly(RelationType::link, {{0, 0}, {0, 15}}, false));
    QCOMPARE(link.pathOps().size(), size_t(1));
    // One point makes no line, so nothing at all is drawn, not even an empty path.
    QVERIFY(render(edgeOnly(RelationType::link, {{0, 0}}, false)).ops.empty());
}

void TestClassRenderer::labelsAndCardinalities()
{
    const auto l = layoutOf(QStringLiteral("A \"1\" --> \"many\" B : owns\nA --> C"));
    const DiagramDrawing d = render(l);
    const auto texts = d.textOps();
    QStringList shown;
    for (const DiagramTextOp *t : texts)
        shown << t->text;
    // Class names are drawn first, then the edge label, then the cardinalities, so the indices 4
    // and 5 below are "1" and "many".
    QCOMPARE(shown, (QStringList{"A", "B", "C", "owns", "1", "many"}));
    const LayoutClassEdge &e = l->edges.first();
    // The line runs downwards, so the text at its start hangs just below A's box and the one at
    // its end stands 14 above B's, both 4 to the right of the line.
    QCOMPARE(texts[4]->box.topLeft(), e.points.first() + QPointF(4, 2));
    QCOMPARE(texts[5]->box.topLeft(), e.points.last() + QPointF(4, -14));
    QCOMPARE(texts[5]->style.fontSize, 10.0);
    // Beside a diamond the text stands further out, off the diamond.
    const auto composed = layoutOf(QStringLiteral("A \"1\" *-- \"2\" B"));
    const DiagramDrawing composedDrawing = render(composed);
    const auto composedTexts = composedDrawing.textOps();
    // Only the end with the diamond moves out to 8; the plain end keeps its distance of 4.
    QCOMPARE(composedTexts[2]->box.topLeft(), composed->edges.first().points.first() + QPointF(8, 2));
    QCOMPARE(composedTexts[3]->box.topLeft(), composed->edges.first().points.last() + QPointF(4, -14));
    // The chip behind the label: background at alpha 217, top 10 above the anchor.
    const auto paths = d.pathOps();
    // The chip is the last path, painted after the lines and boxes so that it covers the line
    // beneath the label.
    const DiagramPathOp &chip = *paths.back();
    QCOMPARE(chip.fill->alpha(), 217);
    QCOMPARE(chip.path.boundingRect().top(), e.labelPosition->y() - 10);
    QCOMPARE(chip.path.boundingRect().center().x(), e.labelPosition->x());

    // Two lines into one point: the second text steps along the side, off the first.
    auto twice = std::make_shared<ClassDiagramLayoutModel>();
    twice->width = twice->height = 200;
    // Both edges get identical points, so their texts would land on exactly the same spot if the
    // renderer did not part them.
    for (const char *from : {"A", "C"})
        twice->edges.append({QString::fromLatin1(from), QStringLiteral("B"), RelationType::association, std::nullopt,
                             std::nullopt, QStringLiteral("*"), false, Points{{50, 0}, {50, 100}}, std::nullopt});
    const DiagramDrawing twiceDrawing = render(twice);
    const auto stacked = twiceDrawing.textOps();
    QCOMPARE(stacked.size(), size_t(2));
    QVERIFY(!stacked[0]->box.intersects(stacked[1]->box));
    // Equal tops together with boxes that do not overlap mean the shift was purely sideways.
    QCOMPARE(stacked[1]->box.top(), stacked[0]->box.top());
}

void TestClassRenderer::notesLookTheSameInBothThemes()
{
    auto l = std::make_shared<ClassDiagramLayoutModel>();
    l->width = 300;
    l->height = 300;
    l->notes.append({QStringLiteral("a long note that wraps over many lines of its narrow box"), 10, 10, 60, 200});
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        const DiagramDrawing d = render(l, *theme);
        const auto paths = d.pathOps();
        QCOMPARE(paths.size(), size_t(1));
        QCOMPARE(*paths[0]->fill, QColor(0xFFFFF9C4u));
        QCOMPARE(*paths[0]->stroke, (DiagramPen{QColor(0xFFFBC02Du), 1}));
        const auto texts = d.textOps();
        QCOMPARE(texts[0]->style.color, QColor(0xFF212121u));
        // The text is inset by 8 on every side: 10 + 8 = 18, 60 - 16 = 44 and 200 - 16 = 184.
        QCOMPARE(texts[0]->box, QRectF(18, 18, 44, 184));
        QCOMPARE(texts[0]->maxLines, 4);
        QVERIFY(texts[0]->ellipsis);
        // Lays the text out again within the same limits, to show that it really needs more than
        // four lines at this width and ends in an ellipsis.
        const DiagramTextBlock block = fake.layout(texts[0]->text, texts[0]->style, 44, 4, true);
        QCOMPARE(block.lines.size(), 4);
        QVERIFY(block.lines.last().text.endsWith(QChar(0x2026)));
    }
}

// The class with Q_OBJECT is declared in a .cpp, so the code moc generates for it has to be
// included at the end, after the declaration.
SOLVANE_TEST_MAIN(TestClassRenderer)
#include "tst_class_renderer.moc"
