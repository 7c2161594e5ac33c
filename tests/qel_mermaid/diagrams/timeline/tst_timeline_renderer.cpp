/*
 * Checks the drawing that the whole timeline pipeline produces from a source: the order of the
 * operations, their geometry, and their colours and styles in both themes. Expected positions are
 * mostly read from the layout model that the drawing carries with it, so these tests check that
 * the renderer follows the layout, whatever numbers the layout chose. The axis comes first, then
 * connectors and markers, then section pills and last the cards. Paths and texts are picked by
 * their index in that order.
 */
#include "test_main.h"

#include "diagrams/timeline/timeline_pipeline.h"

class TestTimelineRenderer : public QObject {
    Q_OBJECT
private slots:
    void axisConnectorsAndMarkersFirst();
    void outlinedMarkers();
    void singleEventShowsOnlyItsConnectorAndMarker();
    void titlePillsAndCards();
    void darkTheme();
};

namespace {

const FakeDiagramTextMeasurer fake;

// The result has to be kept in a local variable while its operations are in use, because the tests
// read them through pointers.
std::shared_ptr<const DiagramDrawing> run(const QString &body, const QelMermaidTheme &theme = QelMermaidTheme::light(),
                                          double width = 1000)
{
    TimelinePipeline pipeline(fake);
    return pipeline.process(QStringLiteral("timeline\n") + body, {width, DiagramConstraints::unbounded}, theme);
}

const TimelineLayoutModel &layoutOf(const DiagramDrawing &d)
{
    // The drawing holds the model, so the reference is good only as long as the drawing lives. The
    // cast is not checked at run time: the drawing must come from the timeline pipeline.
    return *static_cast<const TimelineLayoutModel *>(d.layoutModel.get());
}

// Lists every element of the path, which for a curve would include its control points. It is
// therefore used for straight lines only.
QList<QPointF> points(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out << QPointF(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

} // namespace

void TestTimelineRenderer::axisConnectorsAndMarkersFirst()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("style axiswidth=3\n2001 : a\n2002 : b"), theme);
    const TimelineLayoutModel &l = layoutOf(*d);
    QCOMPARE(d->width, 1000.0);
    QCOMPARE(d->height, l.height);
    QVERIFY(d->clipToBounds);
    const auto paths = d->pathOps();
    // The axis, then a connector and a marker per event, then the two cards.
    QCOMPARE(paths.size(), size_t(1 + 4 + 2));
    const double x = l.axisX;
    // The axis runs from the first marker to the last one and not over the full height of the
    // drawing.
    QCOMPARE(points(paths[0]->path), (QList<QPointF>{{x, l.events[0].markerY}, {x, l.events[1].markerY}}));
    QCOMPARE(paths[0]->stroke->color, theme.lineColor);
    QCOMPARE(paths[0]->stroke->width, 3.0);
    // A left card is reached at its right edge, a right card at its left edge.
    QCOMPARE(points(paths[1]->path), (QList<QPointF>{{x, l.events[0].markerY}, {472, l.events[0].markerY}}));
    // The style's axis width holds for the connectors too.
    QCOMPARE(paths[1]->stroke->width, 3.0);
    QCOMPARE(points(paths[3]->path), (QList<QPointF>{{x, l.events[1].markerY}, {528, l.events[1].markerY}}));
    for (const DiagramPathOp *marker : {paths[2], paths[4]}) {
        QCOMPARE(*marker->fill, theme.nodeStroke);
        QVERIFY(!marker->stroke);
        QCOMPARE(marker->path.boundingRect().size(), QSizeF(10, 10));
        QCOMPARE(marker->path.boundingRect().center().x(), x);
    }
    QCOMPARE(paths[2]->path.boundingRect().center().y(), l.events[0].markerY);
}

void TestTimelineRenderer::outlinedMarkers()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("style marker=outlined\n2001 : a\n2002 : b"), theme);
    const DiagramPathOp *marker = d->pathOps()[2];
    // The marker is filled with the background colour instead of being left empty, because the
    // axis and its connector are drawn earlier and would show through the ring.
    QCOMPARE(*marker->fill, theme.background);
    QCOMPARE(marker->stroke->color, theme.nodeStroke);
    QCOMPARE(marker->stroke->width, 2.0);
}

void TestTimelineRenderer::singleEventShowsOnlyItsConnectorAndMarker()
{
    const auto d = run(QStringLiteral("2001 : a"));
    const auto paths = d->pathOps();
    // Axis, connector, marker and card. The axis is emitted even when it starts and ends at the
    // same marker, so the indexes stay the same as with more events.
    QCOMPARE(paths.size(), size_t(4));
    // The axis has no length.
    QCOMPARE(paths[0]->path.boundingRect().height(), 0.0);
    QCOMPARE(paths[1]->path.boundingRect().width(), 28.0);
}

void TestTimelineRenderer::titlePillsAndCards()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("title Roadmap\nsection Q1\n2024-01 : Alpha\n  private beta\n"
                                      "section Q2\n2024-04 : Beta"),
                       theme);
    const TimelineLayoutModel &l = layoutOf(*d);
    QStringList texts;
    for (const DiagramTextOp *t : d->textOps())
        texts << t->text;
    // Title and pills come before the cards, and a card gives its period and then its text. The
    // indented line belongs to Alpha, so it adds a line to that text and no operation of its own.
    QCOMPARE(texts, (QStringList{QStringLiteral("Roadmap"), QStringLiteral("Q1"), QStringLiteral("Q2"),
                                 QStringLiteral("2024-01"), QStringLiteral("Alpha\nprivate beta"),
                                 QStringLiteral("2024-04"), QStringLiteral("Beta")}));
    const auto ops = d->textOps();
    QCOMPARE(ops[0]->box, QRectF(16, 12, 1000 - 32, 20));
    QCOMPARE(ops[0]->style, theme.nodeTextStyle.withSize(16).withWeight(600));
    QCOMPARE(ops[0]->alignment, Qt::AlignHCenter | Qt::AlignTop);
    // The padding that the layout added around the section name, 10 at the sides and 4 above and
    // below, is taken off again.
    QCOMPARE(ops[1]->box, l.sections[0].pill.adjusted(10, 4, -10, -4));
    QCOMPARE(ops[1]->style, theme.labelTextStyle.withWeight(600));
    const LayoutTimelineEvent &e = l.events[0];
    QCOMPARE(ops[3]->box, QRectF(e.x + 12, e.y + 10, e.width - 24, 17.5));
    QCOMPARE(ops[3]->style, theme.nodeTextStyle.withWeight(600));
    QCOMPARE(ops[3]->maxLines, 3); // a long period wraps on a narrow card before it is cut
    QVERIFY(ops[3]->ellipsis);
    // The text starts below the period's line of 17.5 and a gap of 6. Its two lines of 15 make the
    // height of 30.
    QCOMPARE(ops[4]->box, QRectF(e.x + 12, e.y + 10 + 17.5 + 6, e.width - 24, 30));
    QCOMPARE(ops[4]->style, theme.labelTextStyle);
    QCOMPARE(ops[4]->maxLines, 0);

    const auto paths = d->pathOps();
    // The axis, 2 connectors and markers, 2 pills, 2 cards.
    QCOMPARE(paths.size(), size_t(1 + 4 + 2 + 2));
    const DiagramPathOp *pill = paths[5];
    QCOMPARE(pill->path.boundingRect(), l.sections[0].pill);
    QCOMPARE(*pill->fill, theme.background);
    QCOMPARE(pill->stroke->color.alpha(), 128);
    // The border is the node colour at half strength. rgb() leaves the alpha out, so the colour
    // can be compared apart from it.
    QCOMPARE(pill->stroke->color.rgb(), theme.nodeStroke.rgb());
    QCOMPARE(pill->stroke->width, 1.0);
    const DiagramPathOp *card = paths[7];
    QCOMPARE(card->path.boundingRect(), QRectF(e.x, e.y, e.width, e.height));
    QCOMPARE(*card->fill, theme.nodeFill);
    QCOMPARE(card->stroke->color, theme.nodeStroke);
    QCOMPARE(card->stroke->width, 1.5);
}

void TestTimelineRenderer::darkTheme()
{
    const auto d = run(QStringLiteral("2001 : a"), QelMermaidTheme::dark());
    const auto paths = d->pathOps();
    // The values are read as alpha, red, green, blue, so these checks also require full opacity.
    // With a single event the paths are axis, connector, marker and card, and the texts are the
    // period and then the event.
    QCOMPARE(paths[0]->stroke->color.rgba(), 0xFFBDBDBDu);
    QCOMPARE(paths[2]->fill->rgba(), 0xFF66BB6Au);
    QCOMPARE(paths[3]->fill->rgba(), 0xFF1B5E20u);
    QCOMPARE(d->textOps()[0]->style.color.rgba(), 0xFFE0E0E0u);
    QCOMPARE(d->textOps()[1]->style.color.rgba(), 0xFFBDBDBDu);
}

SOLVANE_TEST_MAIN(TestTimelineRenderer)
#include "tst_timeline_renderer.moc"
