/*
 * Runs pie sources through the whole pipeline and inspects the drawing that comes out: the order
 * of its operations, their colours, boxes and texts, and which percentages are left out. One
 * helper produces the drawing and another reaches the layout kept inside it, so painted positions
 * can be checked against the layout they came from. Wedges come first, then percentages, then the
 * legend, and many checks pick operations by their index in that order. The last test calls the
 * layout directly to give it a model with an empty title.
 */
#include "test_main.h"

#include "diagrams/pie/pie_pipeline.h"

class TestPieRenderer : public QObject {
    Q_OBJECT
private slots:
    void drawsSlicesThenPercentagesThenLegend();
    void titleIsCentredAcrossTheTop();
    void narrowSlicesShowNoPercentage();
    void neighbouringThinSlicesKeepTheWiderPercentage();
    void eleventhSliceReusesTheFirstColour();
    void zeroTotalPaintsNoSlices();
    void darkThemeColours();
    void emptyTitleCountsAsNone();
};

// Shared by the pipeline and by the tests that measure again themselves; the boxes agree only when
// both use the same measurer.
static const FakeDiagramTextMeasurer fake;

static std::shared_ptr<const DiagramDrawing> run(const QString &source, const QelMermaidTheme &theme, double width = 400)
{
    PiePipeline pipeline(fake);
    return pipeline.process(source, {width, DiagramConstraints::unbounded}, theme);
}

// The cast is not checked at run time, so this may only be given drawings made by the pie
// pipeline. The reference points into the drawing's layout, so the caller must hold on to the
// drawing while using it.
static const PieLayoutModel &layoutOf(const DiagramDrawing &d)
{
    return *static_cast<const PieLayoutModel *>(d.layoutModel.get());
}

void TestPieRenderer::drawsSlicesThenPercentagesThenLegend()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("pie\n\"a\": 1\n\"b\": 1\n\"c\": 2"), theme);
    const PieLayoutModel &l = layoutOf(*d);
    QCOMPARE(d->width, 400.0);
    QCOMPARE(d->height, l.height);
    QVERIFY(d->clipToBounds);
    // 3 wedges, 3 percentages, then a swatch and a text per legend entry.
    QCOMPARE(d->ops.size(), size_t(3 + 3 + 6));
    for (int i = 0; i < 3; ++i) {
        // get_if gives null when the operation is of another kind, so the check after it must come
        // before any use of the pointer.
        const auto *wedge = std::get_if<DiagramPathOp>(&d->ops[size_t(i)]);
        QVERIFY(wedge);
        QCOMPARE(*wedge->fill, theme.palette[i]);
        QCOMPARE(wedge->stroke->color, theme.background);
        QCOMPARE(wedge->stroke->width, 2.0);
        // Each wedge lies inside the pie's square.
        const QRectF square(l.centerX - l.radius, l.centerY - l.radius, 2 * l.radius, 2 * l.radius);
        // The small margin allows for rounding and for arcs being approximated by curves.
        QVERIFY(square.adjusted(-0.01, -0.01, 0.01, 0.01).contains(wedge->path.boundingRect()));
    }
    const QStringList percents{QStringLiteral("25.0%"), QStringLiteral("25.0%"), QStringLiteral("50.0%")};
    for (int i = 0; i < 3; ++i) {
        const auto *text = std::get_if<DiagramTextOp>(&d->ops[size_t(3 + i)]);
        QVERIFY(text);
        QCOMPARE(text->text, percents[i]);
        QCOMPARE(text->style.color.rgba(), 0xFFFFFFFFu);
        QCOMPARE(text->style.fontSize, 11.0);
        QCOMPARE(text->style.weight, 600);
        // The box is 40 wide around the label point, whatever the text's own width, and starts 8
        // above it. Its height is one line at size 11: 11 x 1.25 = 13.75.
        QCOMPARE(text->box, QRectF(l.arcs[i].labelX - 20, l.arcs[i].labelY - 8, 40, 13.75));
        QVERIFY(text->alignment & Qt::AlignHCenter);
    }
    // Legend rectangles count from the legend's own top, so they are moved down to 32 below the
    // pie. The legend is worked out again from the same arcs, width, style and measurer, since a
    // change in one of them could move its items.
    const double legendTop = l.centerY + l.radius + 32;
    const auto legend = PieLayout::legend(l.arcs, l.width, theme.labelTextStyle, fake);
    for (int i = 0; i < 3; ++i) {
        const auto *swatch = std::get_if<DiagramPathOp>(&d->ops[size_t(6 + 2 * i)]);
        const auto *text = std::get_if<DiagramTextOp>(&d->ops[size_t(7 + 2 * i)]);
        QVERIFY(swatch && text);
        QCOMPARE(*swatch->fill, theme.palette[i]);
        QVERIFY(!swatch->stroke);
        QCOMPARE(swatch->path.boundingRect(), legend.items[i].swatch.translated(0, legendTop));
        QCOMPARE(text->text, QStringLiteral("%1 (%2)").arg(QChar(u'a' + i)).arg(percents[i]));
        QCOMPARE(text->style, theme.labelTextStyle);
        QCOMPARE(text->box, legend.items[i].textBox.translated(0, legendTop));
    }
}

// The title is the first text drawn. Its box spans the full width so that centring works without
// measuring, and is one line of 16 x 1.25 = 20 high. The pie then starts at 56 instead of 24.
void TestPieRenderer::titleIsCentredAcrossTheTop()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("pie title Pets\n\"a\": 1"), theme);
    const auto texts = d->textOps();
    QCOMPARE(texts[0]->text, QStringLiteral("Pets"));
    QCOMPARE(texts[0]->box, QRectF(0, 8, 400, 20));
    QCOMPARE(texts[0]->style, theme.nodeTextStyle.withSize(16).withWeight(600));
    QCOMPARE(texts[0]->alignment, Qt::AlignHCenter | Qt::AlignTop);
    QCOMPARE(layoutOf(*d).centerY, 56 + layoutOf(*d).radius);
}

void TestPieRenderer::narrowSlicesShowNoPercentage()
{
    // 1 of 42 sweeps about 0.1496 radians: no text inside, but a legend entry.
    const auto d = run(QStringLiteral("pie\n\"big\": 41\n\"small\": 1"), QelMermaidTheme::light());
    QStringList texts;
    for (const DiagramTextOp *t : d->textOps())
        texts << t->text;
    QCOMPARE(texts,
             (QStringList{QStringLiteral("97.6%"), QStringLiteral("big (97.6%)"), QStringLiteral("small (2.4%)")}));
    // Just above the limit the percentage shows.
    const auto wider = run(QStringLiteral("pie\n\"big\": 40\n\"small\": 1"), QelMermaidTheme::light());
    QCOMPARE(wider->textOps().size(), size_t(4));
}

void TestPieRenderer::neighbouringThinSlicesKeepTheWiderPercentage()
{
    // Hours per language, as answers list them: the last slices are thin and side by side.
    const auto d = run(QStringLiteral("pie\n\"a\": 120\n\"b\": 95\n\"c\": 40\n\"d\": 35\n\"e\": 30\n\"f\": 22\n"
                                      "\"g\": 12\n\"h\": 9\n\"i\": 6\n\"j\": 3\n\"k\": 2\n\"l\": 1"),
                       QelMermaidTheme::light());
    QList<QRectF> inked;
    QStringList shown;
    for (const DiagramTextOp *t : d->textOps()) {
        // Only legend texts contain a bracket, which tells them from the percentages on the
        // slices.
        if (t->text.contains(u'('))
            continue; // legend
        const QSizeF size = fake.measure(t->text, t->style);
        // The text's box is 40 wide, more than the text needs, so comparing boxes would report
        // overlaps nobody sees. The measured width, centred in the box, gives the area really
        // covered.
        inked.append(QRectF(t->box.center().x() - size.width() / 2, t->box.top(), size.width(), size.height()));
        shown << t->text;
    }
    for (qsizetype a = 0; a < inked.size(); ++a)
        for (qsizetype b = a + 1; b < inked.size(); ++b)
            QVERIFY2(!inked[a].intersects(inked[b]), qPrintable(shown[a] + QStringLiteral(" over ") + shown[b]));
    // The wide slices keep theirs; 3.2% would cover 5.9% beside it, 2.4% lies clear of both.
    QCOMPARE(shown, (QStringList{"32.0%", "25.3%", "10.7%", "9.3%", "8.0%", "5.9%", "2.4%"}));
}

void TestPieRenderer::eleventhSliceReusesTheFirstColour()
{
    QString source = QStringLiteral("pie\n");
    for (int i = 0; i < 11; ++i)
        source += QStringLiteral("\"s%1\": 1\n").arg(i);
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(source, theme);
    const auto paths = d->pathOps();
    // 11 wedges then 11 swatches.
    QCOMPARE(paths.size(), size_t(22));
    // The palette repeats after ten colours, so index 10 gets colour 0 again. The swatches start
    // at 11, which makes 21 the swatch of the same section; the two must agree for the legend to
    // be readable.
    QCOMPARE(*paths[10]->fill, theme.palette[0]);
    QCOMPARE(*paths[9]->fill, theme.palette[9]);
    QCOMPARE(*paths[21]->fill, theme.palette[0]);
}

void TestPieRenderer::zeroTotalPaintsNoSlices()
{
    const auto d = run(QStringLiteral("pie\n\"a\": 0\n\"b\": 0"), QelMermaidTheme::light());
    const auto paths = d->pathOps();
    QCOMPARE(paths.size(), size_t(2)); // the two legend swatches only
    // Wedges have an outline and swatches have none, so this shows that the two paths left are
    // swatches.
    for (const DiagramPathOp *p : paths)
        QVERIFY(!p->stroke);
    QStringList texts;
    for (const DiagramTextOp *t : d->textOps())
        texts << t->text;
    QCOMPARE(texts, (QStringList{QStringLiteral("a (0.0%)"), QStringLiteral("b (0.0%)")}));
}

// The colours are written out as alpha, red, green and blue rather than taken from the theme, so a
// change to the dark theme itself is noticed. The first text is the title and the last a legend
// entry, and they use different greys.
void TestPieRenderer::darkThemeColours()
{
    const QelMermaidTheme &theme = QelMermaidTheme::dark();
    const auto d = run(QStringLiteral("pie title Dark\n\"a\": 1\n\"b\": 2"), theme);
    const auto paths = d->pathOps();
    QCOMPARE(paths[0]->fill->rgba(), 0xFF66BB6Au);
    QCOMPARE(paths[1]->fill->rgba(), 0xFF42A5F5u);
    QCOMPARE(paths[0]->stroke->color.rgba(), 0xFF121212u);
    QCOMPARE(d->textOps()[0]->style.color.rgba(), 0xFFE0E0E0u);
    QCOMPARE(d->textOps().back()->style.color.rgba(), 0xFFBDBDBDu);
}

void TestPieRenderer::emptyTitleCountsAsNone()
{
    PieModel m;
    // The optional is set but holds an empty string, which is not the same as no title. The layout
    // must still start the pie at 24 and not reserve the 56 of a titled chart.
    m.title = QString();
    m.sections.append({QStringLiteral("a"), 1});
    const PieLayoutModel l = PieLayout(fake).layout(m, {400, DiagramConstraints::unbounded}, QelMermaidTheme::light());
    QCOMPARE(l.centerY, 24 + l.radius);
}

SOLVANE_TEST_MAIN(TestPieRenderer)
#include "tst_pie_renderer.moc"
