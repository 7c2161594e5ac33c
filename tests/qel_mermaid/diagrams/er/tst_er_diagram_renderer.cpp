/*
 * Checks how entity-relationship diagrams are drawn, on two levels. Hand-built layouts with fixed
 * coordinates go straight to the renderer, and the path and text operations that come back are
 * compared by index, so the order in which shapes are emitted is part of what is tested. Fixture
 * files and generated sources run through the whole pipeline instead, where entity counts,
 * overlaps, bounds and sizes are checked. The hand-built cases and the generated sources use a
 * fake text measurer, so their expected numbers do not depend on installed fonts.
 */
#include "test_main.h"

#include "core/diagram_painter.h"
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/er/er_seams_p.h"
#include "widget/diagram_router.h"

#include <QDir>
#include <QImage>
#include <QPainter>

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table
// whose rows the slot of the same name reads with QFETCH.
class TestErDiagramRenderer : public QObject {
    Q_OBJECT
private slots:
    void solidLineWithBarsAndACrowsFoot();
    void markers_data();
    void markers();
    void dashedLinesHaveSolidMarkers();
    void entityWithoutAttributes();
    void attributeRows();
    void darkThemeRowsStayReadable();
    void linesLieUnderTheBoxes();
    void realDiagrams_data();
    void realDiagrams();
    void badInput_data();
    void badInput();
};

namespace {

// The text positions expected below rest on its fixed widths: "PK" at size 10 measures 10, and the
// four characters of "int " measure 24.
const FakeDiagramTextMeasurer fake;

std::shared_ptr<ErDiagramLayoutModel> canvas()
{
    auto l = std::make_shared<ErDiagramLayoutModel>();
    l->width = 400;
    l->height = 300;
    return l;
}

// The first point gets the marker for from, the last point the one for to. Label and label
// position start empty, so no chip is drawn unless a test sets both.
LayoutErEdge edge(Cardinality from, Cardinality to, ErLineStyle style = ErLineStyle::solid,
                  QList<QPointF> points = {{100, 100}, {300, 100}})
{
    return {{QStringLiteral("A"), QStringLiteral("B"), from, to, style, std::nullopt}, points, std::nullopt};
}

DiagramDrawing render(const std::shared_ptr<const ErDiagramLayoutModel> &l,
                      const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    return ErDiagramRenderer(fake).render(l, theme);
}

// Compares the four edges with an absolute tolerance, which also works for bars of zero width and
// absorbs rounding from the marker geometry.
bool near(const QRectF &a, const QRectF &b)
{
    return std::abs(a.left() - b.left()) < 1e-9 && std::abs(a.top() - b.top()) < 1e-9 &&
           std::abs(a.right() - b.right()) < 1e-9 && std::abs(a.bottom() - b.bottom()) < 1e-9;
}

QString fixture(const QString &name)
{
    return QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/er/") + name));
}

// Returns the first operation whose text matches exactly, or null. A trailing space counts: a type
// or name followed by another run is stored as "int " or "id ", while the last run of a row has
// none. The drawing must outlive the returned pointer.
const DiagramTextOp *textOf(const DiagramDrawing &d, const QString &text)
{
    for (const DiagramTextOp *op : d.textOps())
        if (op->text == text)
            return op;
    return nullptr;
}

} // namespace

void TestErDiagramRenderer::solidLineWithBarsAndACrowsFoot()
{
    auto l = canvas();
    l->edges.append(edge(Cardinality::exactlyOne, Cardinality::zeroOrMore));
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // The line, two bars, a circle and a foot. Stopping here on a wrong count keeps the indexing
    // below in range.
    QCOMPARE(paths.size(), size_t(5));
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(100, 100, 200, 0));
    QCOMPARE(paths[0]->stroke->color, QelMermaidTheme::light().lineColor);
    QCOMPARE(paths[0]->stroke->width, 1.5);
    // Two short bars across the line, 6 and 10 from the first border.
    QVERIFY(near(paths[1]->path.boundingRect(), QRectF(106, 92, 0, 16)));
    QVERIFY(near(paths[2]->path.boundingRect(), QRectF(110, 92, 0, 16)));
    // A hollow circle 6 from the second border, then the foot spreading 16 wide onto the border.
    QVERIFY(near(paths[3]->path.boundingRect(), QRectF(290, 96, 8, 8)));
    // Filling the circle with the background hides the line that runs beneath it, so it looks
    // hollow.
    QCOMPARE(paths[3]->fill, std::optional(QelMermaidTheme::light().background));
    QVERIFY(paths[3]->stroke);
    QVERIFY(near(paths[4]->path.boundingRect(), QRectF(286, 92, 14, 16)));
    QVERIFY(!paths[4]->fill);
}

void TestErDiagramRenderer::markers_data()
{
    // The enum travels through the table as an int and is cast back in markers().
    QTest::addColumn<int>("cardinality");
    // Bounding boxes in the order the shapes are drawn. For "zero or one" the bar sits at 106 and
    // the circle, of radius 4, is centred at 112, giving 108 to 116.
    QTest::addColumn<QList<QRectF>>("shapes");
    // At the first point (100, 100) of a line running right.
    QTest::newRow("exactly one") << int(Cardinality::exactlyOne) << QList<QRectF>{{106, 92, 0, 16}, {110, 92, 0, 16}};
    QTest::newRow("zero or one") << int(Cardinality::zeroOrOne) << QList<QRectF>{{106, 92, 0, 16}, {108, 96, 8, 8}};
    QTest::newRow("one or more") << int(Cardinality::oneOrMore) << QList<QRectF>{{106, 92, 0, 16}, {100, 92, 14, 16}};
    QTest::newRow("zero or more") << int(Cardinality::zeroOrMore) << QList<QRectF>{{102, 96, 8, 8}, {100, 92, 14, 16}};
}

void TestErDiagramRenderer::markers()
{
    QFETCH(int, cardinality);
    QFETCH(QList<QRectF>, shapes);
    DiagramDrawing d;
    // Calling the marker function directly leaves the line itself out of the drawing, so index 0
    // is already the first marker shape. The first point is the border end and the second gives
    // the direction.
    ErDiagramRendererSeam::drawCardinalityMarker(d, {100, 100}, {300, 100}, Cardinality(cardinality),
                                                 QelMermaidTheme::light());
    const auto paths = d.pathOps();
    QCOMPARE(qsizetype(paths.size()), shapes.size());
    for (qsizetype i = 0; i < shapes.size(); ++i)
        QVERIFY2(near(paths[size_t(i)]->path.boundingRect(), shapes[i]), qPrintable(QString::number(i)));
}

void TestErDiagramRenderer::dashedLinesHaveSolidMarkers()
{
    auto l = canvas();
    // The length of 15 makes the last dash a partial one: 0 to 6 is drawn, 6 to 10 is a gap, and
    // the dash starting at 10 stops at 15 instead of 16.
    l->edges.append(edge(Cardinality::exactlyOne, Cardinality::exactlyOne, ErLineStyle::dashed, {{0, 0}, {15, 0}}));
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // Dashes of 6 with gaps of 4, then four whole bars.
    QCOMPARE(paths.size(), size_t(6));
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(0, 0, 6, 0));
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(10, 0, 5, 0));
    // A bar keeping its full height of 16 in one path shows that the dash pattern was not applied
    // to it.
    for (size_t i = 2; i < 6; ++i)
        QCOMPARE(paths[i]->path.boundingRect().height(), 16.0);
}

void TestErDiagramRenderer::entityWithoutAttributes()
{
    auto l = canvas();
    // The box is given by its centre and size, so its top-left is (200 - 70, 100 - 22) = (130,
    // 78). The last two numbers split the height: 32 for the header and 12 for the rest, which is
    // the padding left when there are no rows.
    l->entities.append({{200, 100, 140, 44}, "SHOP", "SHOP", {}, 32, 12});
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(1)); // the box, no header rule
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(130, 78, 140, 44));
    QCOMPARE(paths[0]->fill, std::optional(QelMermaidTheme::light().nodeFill));
    QCOMPARE(paths[0]->stroke->color, QelMermaidTheme::light().nodeStroke);
    const auto texts = d.textOps();
    QCOMPARE(texts.size(), size_t(1));
    // The name is centred in the 32 high header, not in the whole 44 high box.
    QCOMPARE(texts[0]->box, QRectF(130, 78, 140, 32));
    QCOMPARE(texts[0]->style.weight, 600);
    QCOMPARE(texts[0]->alignment, Qt::AlignCenter);
    QVERIFY(texts[0]->ellipsis);
}

void TestErDiagramRenderer::attributeRows()
{
    auto l = canvas();
    // The first attribute has every part a row can show: badge, type, name and comment. The second
    // has neither badge nor comment, and its 44 characters cannot fit between the inner edges.
    const QList<ErAttribute> attributes{{"int", "id", {AttributeConstraint::pk}, QStringLiteral("key")},
                                        {"string", "a_very_long_attribute_name_that_does_not_fit", {}, {}}};
    // The part below the header is 52 high: two rows of 20 plus the same 12 of padding as an empty
    // entity. The box spans 100 to 300 across and starts at 150 - 42 = 108.
    l->entities.append({{200, 150, 200, 84}, "E", "E", attributes, 32, 52});
    const DiagramDrawing d = render(l);
    // The header rule across the box at top + 32, half as strong as the outline.
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(2));
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(100, 140, 200, 0));
    QCOMPARE(paths[1]->stroke->color.alpha(), 128);

    const DiagramTextOp *badge = textOf(d, "PK");
    const DiagramTextOp *type = textOf(d, "int ");
    const DiagramTextOp *name = textOf(d, "id ");
    // textOf() gives null for a missing run, so this has to pass before the pointers are used.
    QVERIFY(badge && type && name);
    QCOMPARE(badge->style.color, QColor(0xFF1565C0u));
    QCOMPARE(badge->style.fontSize, 10.0);
    QCOMPARE(badge->style.weight, 600);
    QCOMPARE(type->style.color, QColor(0xFF6A1B9Au));
    QCOMPARE(name->style, QelMermaidTheme::light().labelTextStyle);
    // Rows of 20 from 4 below the header; 8 in from the sides; 4 after the badge.
    QCOMPARE(badge->box, QRectF(108, 144, 10, 20));
    // Badge left 108, plus its width of 10, plus the gap of 4. The name then starts 24 further on,
    // at 146, because the space inside "int " is the only separator.
    QCOMPARE(type->box.left(), 122.0);
    QCOMPARE(name->box.topLeft(), QPointF(146, 144));
    // The comment follows the name, in the type's colour and italic, and may be cut at the edge.
    const DiagramTextOp *comment = textOf(d, "key");
    QVERIFY(comment);
    QCOMPARE(comment->box.left(), name->box.right());
    QCOMPARE(comment->box.right(), 292.0);
    QVERIFY(comment->style.italic);
    QCOMPARE(comment->style.color, QColor(0xFF6A1B9Au));
    QVERIFY(comment->ellipsis);
    // The long name is cut at the inner right edge.
    const DiagramTextOp *longName = textOf(d, attributes[1].name);
    QVERIFY(longName);
    QCOMPARE(longName->box.right(), 292.0);
    QCOMPARE(longName->box.top(), 164.0);
    QCOMPARE(longName->maxLines, 1);
    QVERIFY(longName->ellipsis);
    // Only checks that painting cut and italic runs completes; no pixel is compared. The painter
    // gets the same measurer that the renderer used.
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    DiagramPainter::paint(painter, d, fake);
}

void TestErDiagramRenderer::darkThemeRowsStayReadable()
{
    auto l = canvas();
    l->entities.append({{200, 150, 200, 64}, "E", "E", {{"int", "id", {AttributeConstraint::fk}, {}}}, 32, 32});
    const DiagramDrawing d = render(l, QelMermaidTheme::dark());
    const QColor fill = QelMermaidTheme::dark().nodeFill;
    for (const QString &text : {QStringLiteral("FK"), QStringLiteral("int ")}) {
        const QColor c = textOf(d, text)->style.color;
        // The difference is signed, so the text must be lighter than the fill by more than 0.4 on
        // a scale of 0 to 1; an equally strong but darker colour fails.
        QVERIFY2(c.lightnessF() - fill.lightnessF() > 0.4, qPrintable(text));
    }
}

void TestErDiagramRenderer::linesLieUnderTheBoxes()
{
    auto l = canvas();
    l->entities.append({{100, 100, 140, 44}, "A", "A", {}, 32, 12});
    l->entities.append({{300, 100, 140, 44}, "B", "B", {}, 32, 12});
    // The boxes span 30 to 170 and 230 to 370, so the line fills exactly the gap between their
    // facing borders.
    LayoutErEdge e = edge(Cardinality::exactlyOne, Cardinality::oneOrMore, ErLineStyle::solid, {{170, 100}, {230, 100}});
    e.label = QStringLiteral("has");
    e.labelPosition = QPointF(200, 100);
    l->edges.append(e);
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(1 + 2 + 2 + 2 + 1)); // line, markers, boxes, chip
    // Index 5 is the first box, after the line at 0 and the markers at 1 to 4. Neither box adds a
    // header rule, since both lack attributes.
    QCOMPARE(paths[5]->fill, std::optional(QelMermaidTheme::light().nodeFill));
    // The chip: on the background at alpha 217, its top 10 above the midpoint.
    QColor chip = QelMermaidTheme::light().background;
    chip.setAlpha(217);
    QCOMPARE(paths[7]->fill, std::optional(chip));
    QCOMPARE(paths[7]->path.boundingRect().top(), 90.0);
    QCOMPARE(paths[7]->path.boundingRect().center().x(), 200.0);
    // The label comes after the entity names, as its chip comes after the boxes.
    QCOMPARE(d.textOps().back()->text, QStringLiteral("has"));
}

void TestErDiagramRenderer::realDiagrams_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("entities");
    QTest::addColumn<int>("relationships");
    QTest::newRow("shop") << "shop.mmd" << 7 << 7;
    QTest::newRow("blog with Chinese comments") << "blog.mmd" << 4 << 5;
    QTest::newRow("library") << "library.mmd" << 6 << 5;
    QTest::newRow("hr with a self-relationship") << "hr.mmd" << 4 << 5;
    QTest::newRow("minimal") << "minimal.mmd" << 4 << 3;
    QTest::newRow("saas") << "saas.mmd" << 7 << 6;
}

void TestErDiagramRenderer::realDiagrams()
{
    QFETCH(QString, file);
    QFETCH(int, entities);
    QFETCH(int, relationships);
    const QString source = fixture(file);
    const auto pipeline = DiagramRouter::detect(source);
    // Proves that the router chose the ER pipeline from the source text alone, which the unchecked
    // cast of the layout model below relies on.
    QVERIFY(dynamic_cast<ErDiagramPipeline *>(pipeline.get()));
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        // The width is limited to 800 and the height is left open. The router's pipeline is used
        // as it comes, without the fake measurer.
        const auto drawing = pipeline->process(source, {800, DiagramConstraints::unbounded}, *theme);
        const auto &l = *static_cast<const ErDiagramLayoutModel *>(drawing->layoutModel.get());
        QCOMPARE(l.entities.size(), entities);
        QCOMPARE(l.edges.size(), relationships);
        // Visits each pair once. Boxes that merely share an edge do not count as intersecting for
        // QRectF.
        for (qsizetype i = 0; i < l.entities.size(); ++i)
            for (qsizetype j = i + 1; j < l.entities.size(); ++j)
                QVERIFY(!l.entities[i].rect().intersects(l.entities[j].rect()));
        for (const LayoutErEdge &e : l.edges)
            for (const QPointF &p : e.points)
                QVERIFY(QRectF(0, 0, l.width, l.height).contains(p));
        QImage image(int(l.width), int(l.height), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DiagramPainter::paint(painter, *drawing);
    }
}

void TestErDiagramRenderer::badInput_data()
{
    QTest::addColumn<QString>("source");
    QString chain = QStringLiteral("erDiagram\n");
    // Creates E0 to E299 with two relationships per step. The first step links E0 to E1 and E1 to
    // E37; when i is a multiple of 25 the cross link is a self-relationship, as 25 * 37 = 925
    // leaves 25.
    for (int i = 1; i < 300; ++i)
        chain += QStringLiteral("E%1 ||--o{ E%2 : next\nE%2 }o..o{ E%3\n").arg(i - 1).arg(i).arg((i * 37) % 300);
    QTest::newRow("300 entities in a chain with cross links") << chain;
    QString wide = QStringLiteral("erDiagram\n");
    // With no relationships at all, the layout gets no hint of how to arrange the entities.
    for (int i = 0; i < 300; ++i)
        wide += QStringLiteral("T%1 {\n  int id PK\n  string name \"%1\"\n}\n").arg(i);
    QTest::newRow("300 unrelated entities") << wide;
    QString loops = QStringLiteral("erDiagram\n");
    for (int i = 0; i < 200; ++i)
        loops += QStringLiteral("SELF ||--o{ SELF : r%1\n").arg(i);
    QTest::newRow("200 loops of one entity") << loops;
    // The source ends inside the attribute block, after 5000 identical rows.
    QTest::newRow("an unclosed block") << QStringLiteral("erDiagram\nA {\n") + QStringLiteral("int x\n").repeated(5000);
}

void TestErDiagramRenderer::badInput()
{
    QFETCH(QString, source);
    ErDiagramPipeline pipeline(fake);
    const auto drawing = pipeline.process(source, {}, QelMermaidTheme::light());
    QVERIFY(drawing->width > 0 && drawing->height > 0);
    // Infinity would pass the check for positive sizes above, so it is ruled out separately.
    QVERIFY(std::isfinite(drawing->width) && std::isfinite(drawing->height));
}

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file.
SOLVANE_TEST_MAIN(TestErDiagramRenderer)
#include "tst_er_diagram_renderer.moc"
