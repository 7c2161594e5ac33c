/*
 * Checks where the Gantt renderer puts bars, labels, bands, axis and arrows, and how charts
 * written as source come through. The position tests build a layout model by hand, render it with
 * a text measurer of fixed widths and compare the recorded text and path operations with exact
 * numbers. The test of the occupied set needs no drawing and compares it with a plain search. The
 * later tests start from chart source, run a whole pipeline and read the layout model back from
 * the finished drawing. The one object the tests share is constant, so they can run in any order.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "core/diagram_painter.h"
#include "diagrams/gantt/gantt_pipeline.h"
#include "diagrams/gantt/gantt_seams_p.h"
#include "widget/diagram_router.h"

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

// Qt Test pairs slots by name: a slot ending in _data fills the table for the slot without that
// ending, which then runs once per row. Renaming one of a pair therefore means renaming both.
class TestGanttRenderer : public QObject {
    Q_OBJECT
private slots:
    void barLabelsInsideOrBeside_data();
    void barLabelsInsideOrBeside();
    void activeBarsShowWhiteInside();
    void critBarsKeepDarkTextInTheDarkTheme();
    void zeroLengthBarIsSixWide();
    void labelsNearTheRightEdgeGoLeft();
    void namesAreCutOnlyWhereNothingHoldsThem();
    void whenBothSidesAreTakenTheLabelOverlaps();
    void tickLabelsTakePartInTheCollisionTest();
    void milestones();
    void bandsAxisAndArrows();
    void occupiedSetMatchesTestingEveryRectangle();
    void realCharts_data();
    void realCharts();
    void namesWholeWhereThereIsRoom_data();
    void namesWholeWhereThereIsRoom();
    void badInput_data();
    void badInput();
};

namespace {

// Its widths depend on the character count and not on installed fonts, which is what lets the
// tests below compare label boxes exactly.
const FakeDiagramTextMeasurer fake;

// Stands in for the layout step: the caller supplies task positions and adds sections, ticks or
// edges to the result where a test needs them. The left edge of the chart is not set here, so the
// default of the model applies; bandsAxisAndArrows sees it as 106, where the axis line starts.
std::shared_ptr<GanttLayoutModel> chart(QList<GanttLayoutTask> tasks)
{
    auto l = std::make_shared<GanttLayoutModel>();
    l->width = 900;
    l->height = 400;
    l->chartRight = 796;
    l->axisY = 42;
    l->gridBottom = 380;
    l->tasks = std::move(tasks);
    return l;
}

// Here a and b are the left and right ends in pixels, and y is the middle of the row: a bar at y
// 200 is drawn from 190 to 210.
GanttLayoutTask bar(const QString &name, double a, double b, GanttTaskStatus status = GanttTaskStatus::normal,
                    double y = 200)
{
    // Filled in by position. The false is the milestone flag, which milestones() sets to true, and
    // y, a and b are neighbouring doubles, so a changed member order could still compile and move
    // every bar.
    return {name, std::nullopt, status, false, y, a, b, std::nullopt};
}

DiagramDrawing render(const std::shared_ptr<const GanttLayoutModel> &l,
                      const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    return GanttRenderer(fake).render(l, theme);
}

// Returns the first operation with exactly this text, or null if there is none, so each name
// looked up in one chart has to be unique there. The pointer refers into the drawing, which must
// outlive it.
const DiagramTextOp *textOf(const DiagramDrawing &d, const QString &text)
{
    for (const DiagramTextOp *op : d.textOps())
        if (op->text == text)
            return op;
    return nullptr;
}

// The bar (or diamond) of a task: the first filled shape that is no backdrop of a label.
const DiagramPathOp *shapeOf(const DiagramDrawing &d, double top)
{
    // Asking for both a fill and a stroke passes over label backdrops. The top is compared
    // exactly, which works because the expected values are whole numbers: 200 - 10 = 190 for a
    // bar, 200 - 8 = 192 for a diamond.
    for (const DiagramPathOp *op : d.pathOps())
        if (op->fill && op->stroke && op->path.boundingRect().top() == top)
            return op;
    return nullptr;
}

QString fixture(const QString &name)
{
    return QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/gantt/") + name));
}

} // namespace

// The two rows lie on either side of the switch. Inside, the label starts 6 after the left end of
// the bar, 200 + 6 = 206; beside, 6 after the right end, 200 + 55 + 6 = 261. Fitting is not enough
// to go inside: "Build" with 6 on each side needs 39.5, yet a bar of 55 sends it out.
void TestGanttRenderer::barLabelsInsideOrBeside_data()
{
    QTest::addColumn<double>("barWidth");
    QTest::addColumn<double>("labelLeft");
    QTest::newRow("56 wide: inside") << 56.0 << 206.0;
    QTest::newRow("55 wide: beside") << 55.0 << 261.0;
}

void TestGanttRenderer::barLabelsInsideOrBeside()
{
    QFETCH(double, barWidth);
    QFETCH(double, labelLeft);
    const DiagramDrawing d = render(chart({bar("Build", 200, 200 + barWidth)}));
    const DiagramTextOp *label = textOf(d, "Build");
    QVERIFY(label);
    // 11-pixel text: 5.5 per character, 13.75 high, centred on the row.
    QCOMPARE(label->box, QRectF(labelLeft, 200 - 13.75 / 2, 5 * 5.5, 13.75));
    QCOMPARE(label->style.fontSize, 11.0);
    QCOMPARE(label->style.weight, 500);
    const DiagramPathOp *shape = shapeOf(d, 190);
    QCOMPARE(shape->path.boundingRect(), QRectF(200, 190, barWidth, 20));
    QCOMPARE(shape->fill->alpha(), 66); // 0.26 of the stroke colour
    QCOMPARE(shape->stroke->width, 1.2);
}

void TestGanttRenderer::activeBarsShowWhiteInside()
{
    // The first bar is 200 wide and holds its label; the second is 20 wide, so its label lies on
    // the chart's background, where the theme's own text colour is wanted instead of white.
    const DiagramDrawing d = render(
        chart({bar("Inside", 100, 300, GanttTaskStatus::active), bar("Beside", 100, 120, GanttTaskStatus::active, 300)}));
    QCOMPARE(textOf(d, "Inside")->style.color, QColor(Qt::white));
    QCOMPARE(textOf(d, "Beside")->style.color, QelMermaidTheme::light().nodeTextStyle.color);
    const auto colours = GanttRenderer::barColours(GanttTaskStatus::active, QelMermaidTheme::light());
    QCOMPARE(colours.fill.alpha(), 184);
    QCOMPARE(colours.stroke.alpha(), 242);
    // Both colours of a critical bar are fully opaque, unlike the translucent ones of an active
    // bar, so the dark background does not show through the pink.
    QCOMPARE(GanttRenderer::barColours(GanttTaskStatus::crit, QelMermaidTheme::dark()).fill, QColor(0xFFFDECEAu));
    QCOMPARE(GanttRenderer::barColours(GanttTaskStatus::crit, QelMermaidTheme::dark()).stroke, QColor(0xFFE53935u));
}

void TestGanttRenderer::critBarsKeepDarkTextInTheDarkTheme()
{
    // Both bars are 200 wide, so both labels lie inside and the colours compared are those for
    // text on a fill.
    const DiagramDrawing d =
        render(chart({bar("Hotfix", 100, 300, GanttTaskStatus::crit), bar("Docs", 100, 300, GanttTaskStatus::done, 300)}),
               QelMermaidTheme::dark());
    // The light pink fill of a critical bar needs dark text; other bars keep the theme's.
    QCOMPARE(textOf(d, "Hotfix")->style.color, QColor(0xFF212121u));
    QCOMPARE(textOf(d, "Docs")->style.color, QelMermaidTheme::dark().nodeTextStyle.color);
}

void TestGanttRenderer::zeroLengthBarIsSixWide()
{
    const DiagramDrawing d = render(chart({bar("Now", 300, 300)}));
    QCOMPARE(shapeOf(d, 190)->path.boundingRect(), QRectF(300, 190, 6, 20));
    // The label beside it sits on a translucent backdrop of the theme's background.
    QColor backdrop = QelMermaidTheme::light().background;
    backdrop.setAlpha(217);
    // The backdrop is the last path because the task is the last thing drawn and its bar comes
    // before its label. It reaches 3 past the text on the left and right and 1 above and below.
    QCOMPARE(d.pathOps().back()->fill, std::optional(backdrop));
    QCOMPARE(d.pathOps().back()->path.boundingRect(), textOf(d, "Now")->box.adjusted(-3, -1, 3, 1));
}

void TestGanttRenderer::labelsNearTheRightEdgeGoLeft()
{
    // The ten characters take 55. On the right the label would run from 886 to 941, past the
    // chart's width of 900, so it ends 6 before the bar instead: 860 - 6 = 854.
    const DiagramDrawing d = render(chart({bar("Deployment", 860, 880)}));
    const DiagramTextOp *label = textOf(d, "Deployment");
    QVERIFY(label);
    QCOMPARE(label->box.right(), 854.0);
}

void TestGanttRenderer::namesAreCutOnlyWhereNothingHoldsThem()
{
    // 5.5 pixels a character at 11 pixels: each name's box is as wide as the whole name.
    const QString inBar = QStringLiteral("Build the release"), atEdge = QStringLiteral("Deployment of the new cluster");
    // The first name takes 17 * 5.5 = 93.5 and its bar is 80 wide, so it goes beside. The second
    // takes 159.5: from 766 it would end at 925.5, past 900, so it has to go left.
    auto l = chart({bar(inBar, 200, 280), bar(atEdge, 700, 760, GanttTaskStatus::normal, 300)});
    // Two sections whose names differ only at their ends, one row each.
    l->sections = {{QStringLiteral("Phase one: backend work"), 180, 178, 222},
                   {QStringLiteral("Phase one: frontend work"), 280, 278, 322},
                   {QStringLiteral("Infrastructures"), 380, 378, 422}};
    const DiagramDrawing d = render(l);
    // A bar too short for the name: beside it, on the right, whole.
    const DiagramTextOp *beside = textOf(d, inBar);
    QVERIFY(beside);
    QCOMPARE(beside->box, QRectF(286, 200 - 13.75 / 2, inBar.size() * 5.5, 13.75));
    // No room on the right: on the left, whole.
    const DiagramTextOp *left = textOf(d, atEdge);
    QVERIFY(left);
    QCOMPARE(left->box.right(), 694.0);
    QCOMPARE(left->box.width(), atEdge.size() * 5.5);
    // Section names wrap inside their column instead of being cut.
    for (const GanttLayoutSection &section : l->sections) {
        const DiagramTextOp *name = textOf(d, section.name);
        QVERIFY(name);
        QVERIFY(name->maxLines >= 2);
        // Laid out again with the width and line limit the operation carries, since a text
        // operation keeps the full name even when painting it would cut it.
        const DiagramTextBlock shown = fake.layout(name->text, name->style, name->box.width(), name->maxLines, true);
        QVERIFY2(!shown.truncated, qPrintable(section.name));
        QVERIFY(name->box.bottom() <= section.bottom);
    }
    // A word wider than the column is set smaller, so that it stays whole on one line.
    const DiagramTextOp *longWord = textOf(d, QStringLiteral("Infrastructures"));
    // At half the font size per character, the 15 characters take 90 at size 12 and 82.5 at 11,
    // both wider than the column of 78. At size 10 they take 75 and fit.
    QCOMPARE(longWord->style.fontSize, 10.0);
    QVERIFY(fake.measure(longWord->text, longWord->style).width() <= GanttRenderer::sectionWidth);
    // Names that can wrap between words keep the normal size; shrinking is for a single word that
    // is too wide.
    QCOMPARE(textOf(d, QStringLiteral("Phase one: backend work"))->style.fontSize, 12.0);
}

void TestGanttRenderer::whenBothSidesAreTakenTheLabelOverlaps()
{
    const auto l = chart({bar("Task", 400, 410)});
    // drawTasks is called directly so that the set can be filled beforehand. The rectangle covers
    // both places beside the bar: "Task" is 22 wide, so it would lie at 416 to 438 on the right or
    // 372 to 394 on the left.
    GanttRenderer::OccupiedSet occupied;
    occupied.add({300, 150, 600, 250});
    DiagramDrawing d;
    GanttRendererSeam::drawTasks(GanttRenderer(fake), d, *l, QelMermaidTheme::light(), occupied);
    // The right candidate fits, so it is painted over what lies there.
    QCOMPARE(textOf(d, "Task")->box.left(), 416.0);
    // One rectangle was there before and one was added for the task, so a label that overlaps is
    // still recorded and later labels can keep clear of it.
    QCOMPARE(occupied.size(), 2);
    // Near the right edge the right candidate does not fit: the left one is painted, overlapping.
    const auto edge = chart({bar("Task", 880, 890)});
    // A new set and a new drawing, so that nothing from the first call counts here. On the right
    // the label would run from 896 to 918, past 900; on the left it ends at 880 - 6 = 874.
    GanttRenderer::OccupiedSet full;
    full.add({0, 150, 900, 250});
    DiagramDrawing e;
    GanttRendererSeam::drawTasks(GanttRenderer(fake), e, *edge, QelMermaidTheme::light(), full);
    QCOMPARE(textOf(e, "Task")->box.right(), 874.0);
}

void TestGanttRenderer::tickLabelsTakePartInTheCollisionTest()
{
    // The bar's inside label would lie on the tick label under the axis.
    auto l = chart({bar("Inside", 200, 400, GanttTaskStatus::normal, 57)});
    l->ticks = {{QDate(2024, 1, 1).startOfDay(), QStringLiteral("2024-01-01"), 230}};
    const DiagramDrawing d = render(l);
    QCOMPARE(textOf(d, "2024-01-01")->box.top(), 50.0);
    // A short mark at the axis; the grid line starts below the label.
    const auto paths = d.pathOps();
    // Without sections there are no bands at the front of the list, which is why the tick's paths
    // are already at 1 and 2. Adding anything drawn earlier shifts these indices.
    QCOMPARE(paths[1]->path.boundingRect(), QRectF(230, 42, 0, 5));
    QCOMPARE(paths[2]->path.boundingRect(), QRectF(230, 50 + 13.75 + 2, 0, 380 - 65.75));
    QCOMPARE(textOf(d, "Inside")->box.left(), 406.0);
}

void TestGanttRenderer::milestones()
{
    // A milestone has equal start and end and is drawn 16 by 16 around that point. Its label keeps
    // 12 from the centre: 300 + 12 = 312. For the second one, 890 + 12 = 902 is already past the
    // width of 900.
    auto l = chart({{"Launch", std::nullopt, GanttTaskStatus::crit, true, 200, 300, 300, std::nullopt},
                    {"Edge", std::nullopt, GanttTaskStatus::normal, true, 300, 890, 890, std::nullopt}});
    const DiagramDrawing d = render(l);
    QCOMPARE(shapeOf(d, 192)->path.boundingRect(), QRectF(292, 192, 16, 16));
    QCOMPARE(textOf(d, "Launch")->box.left(), 312.0);
    // No room on the right: the label ends 12 left of the centre.
    QCOMPARE(textOf(d, "Edge")->box.right(), 878.0);
}

void TestGanttRenderer::bandsAxisAndArrows()
{
    auto l = chart({bar("A", 106, 200), bar("B", 300, 400, GanttTaskStatus::normal, 244)});
    l->sections = {{"One", 84, 76, 142}, {"Two", 150, 142, 186}, {"Three", 190, 186, 230}};
    // Each edge is a list of x values and a list of y values. The first leaves 2 after the end of
    // A, turns twice and stops 2 before B. The second ends with (20, 5) twice, which gives a head
    // no direction.
    l->edges = {{{202, 230, 230, 298}, {200, 200, 244, 244}}, {{10, 20, 20}, {5, 5, 5}}, {{1, 2}, {1}}};
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // Bands alternate darker and lighter, from 16 to chartRight - 12.
    QCOMPARE(paths[0]->path.boundingRect(), QRectF(16, 76, 768, 66));
    QCOMPARE(paths[0]->fill->alpha(), 46);
    QCOMPARE(paths[1]->fill->alpha(), 26);
    QCOMPARE(paths[2]->fill->alpha(), 46);
    // The axis line.
    QCOMPARE(paths[3]->path.boundingRect(), QRectF(106, 42, 690, 0));
    // The first edge with its head (6 long, 6.6 wide), the second without (its last points
    // coincide), the third skipped (lists of different lengths).
    QCOMPARE(paths[4]->path.elementCount(), 4);
    QCOMPARE(paths[4]->stroke->width, 1.1);
    const QRectF head = paths[5]->path.boundingRect();
    QVERIFY(std::abs(head.width() - 6) < 1e-9 && std::abs(head.height() - 6.6) < 1e-9);
    QVERIFY(paths[6]->stroke);
    // The index also proves what was left out: three bands, the axis line, two paths for the first
    // edge and one for the second make seven, so the third edge added none. It shows too that
    // arrows are drawn before bars and so lie under them.
    QCOMPARE(paths[7]->path.boundingRect(), QRectF(106, 190, 94, 20)); // the first bar
    // Section labels: 78 wide at left 20, one line with an ellipsis, weight 600.
    const DiagramTextOp *three = textOf(d, "Three");
    QCOMPARE(three->box.topLeft(), QPointF(20, 190));
    QCOMPARE(three->box.width(), 78.0);
    QVERIFY(three->ellipsis);
    QCOMPARE(three->style.weight, 600);
}

void TestGanttRenderer::occupiedSetMatchesTestingEveryRectangle()
{
    // A fixed seed repeats the same numbers on each run, so a mismatch can be reproduced.
    QRandomGenerator random(27);
    GanttRenderer::OccupiedSet set;
    QList<GanttRenderer::LabelRect> all;
    auto randomRect = [&] {
        // Tops run from -500 up to 2500, so the set is also tried with rectangles above zero.
        const double x = random.bounded(1000.0), y = random.bounded(3000.0) - 500;
        return GanttRenderer::LabelRect::fromLTWH(x, y, random.bounded(120.0), random.bounded(60.0));
    };
    for (int i = 0; i < 400; ++i) {
        const auto r = randomRect();
        set.add(r);
        all.append(r);
    }
    for (int i = 0; i < 4000; ++i) {
        const auto c = randomRect();
        // The plain search over all rectangles defines the right answer; the set has to agree both
        // when something is hit and when nothing is.
        const bool brute = std::any_of(all.cbegin(), all.cend(), [&](const auto &r) { return c.overlaps(r); });
        QCOMPARE(set.collidesWithAny(c), brute);
    }
    // Touching edges do not collide.
    GanttRenderer::OccupiedSet one;
    one.add({0, 0, 10, 44});
    QVERIFY(!one.collidesWithAny({10, 0, 20, 10}));
    QVERIFY(!one.collidesWithAny({0, 44, 10, 50}));
    QVERIFY(one.collidesWithAny({9.9, 43.9, 20, 50}));
}

// The counts catch a task or dependency lost while reading the source. There can be as many edges
// as tasks, as in the release plan with 9 and 9, because a task may wait for several others.
void TestGanttRenderer::realCharts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("edges");
    QTest::newRow("release plan") << "release.mmd" << 9 << 9;
    QTest::newRow("sprint in Chinese, bare ids") << "sprint.mmd" << 6 << 5;
    QTest::newRow("house build in weeks") << "construction.mmd" << 9 << 9;
    QTest::newRow("thesis with slash dates") << "thesis.mmd" << 5 << 4;
    QTest::newRow("on-call rota") << "oncall.mmd" << 6 << 0;
    QTest::newRow("migration with times") << "migration.mmd" << 6 << 5;
    QTest::newRow("website, bare ids") << "website.mmd" << 10 << 10;
    QTest::newRow("run sheet in hours") << "launch_day.mmd" << 8 << 2;
    QTest::newRow("edit in minutes and seconds") << "podcast.mmd" << 7 << 2;
    QTest::newRow("compact dates") << "compact_dates.mmd" << 5 << 2;
    QTest::newRow("Unix seconds") << "build_trace.mmd" << 7 << 7;
}

void TestGanttRenderer::realCharts()
{
    QFETCH(QString, file);
    QFETCH(int, tasks);
    QFETCH(int, edges);
    const QString source = fixture(file);
    const auto pipeline = DiagramRouter::detect(source);
    // Confirms that the router chose the Gantt pipeline, which the unchecked cast of the layout
    // model further down relies on.
    QVERIFY(dynamic_cast<GanttPipeline *>(pipeline.get()));
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        const auto drawing = pipeline->process(source, {900, DiagramConstraints::unbounded}, *theme);
        const auto &l = *static_cast<const GanttLayoutModel *>(drawing->layoutModel.get());
        QCOMPARE(l.tasks.size(), tasks);
        QCOMPARE(l.edges.size(), edges);
        for (const GanttLayoutTask &t : l.tasks) {
            // A bar must stay within the chart area and may not run backwards; equal ends are
            // allowed, as for a milestone.
            QVERIFY(t.startX >= l.chartLeft && t.endX <= l.chartRight);
            QVERIFY(t.endX >= t.startX);
        }
        QImage image(int(l.width), int(l.height), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // No pixel is compared: this step shows that each chart can be painted to the end in both
        // themes.
        DiagramPainter::paint(painter, *drawing);
    }
}

void TestGanttRenderer::namesWholeWhereThereIsRoom_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("width");
    const QString app = QStringLiteral(
        "gantt\n  title Mobile app release\n  dateFormat YYYY-MM-DD\n  axisFormat %b %d\n  section Design\n"
        "  Wireframes            :done, wf, 2024-03-01, 5d\n  Visual design review  :done, vd, after wf, 4d\n"
        "  section Development\n  Authentication flow   :active, auth, after vd, 8d\n"
        "  Offline sync engine   :sync, after vd, 12d\n  Push notifications    :push, after auth, 5d\n"
        "  section Release\n  Beta on TestFlight    :beta, after sync, 6d\n  Store submission      :milestone, after beta, 0d");
    const QString migration = QStringLiteral(
        "gantt\n  title Data platform migration\n  dateFormat YYYY-MM-DD HH:mm\n  axisFormat %d %H:%M\n"
        "  section Preparation and freeze\n  Freeze schema changes :freeze, 2024-05-10 15:00, 18h\n"
        "  Snapshot primary database :snap, after freeze, 6h\n  section Cut-over\n"
        "  Replay the write-ahead log :replay, after snap, 10h\n  Switch DNS :crit, dns, after replay, 1h\n"
        "  section Follow-up\n  Watch error rates :after dns, 12h");
    const QString thesis = QStringLiteral(
        "gantt\n  dateFormat YYYY-MM-DD\n  section Literature review\n  Read and annotate papers :a1, 2024-01-08, 30d\n"
        "  section Experiments\n  Build the test rig :a2, after a1, 20d\n  Run the measurements :a3, after a2, 25d\n"
        "  section Writing up the thesis\n  First draft :a4, after a3, 40d\n  Defence :milestone, after a4, 0d");
    // Each chart is tried at three widths, giving nine rows; the width is part of the row's name
    // so that a failure tells which one it was.
    for (const double width : {360.0, 700.0, 900.0}) {
        QTest::addRow("app release, %g", width) << app << width;
        QTest::addRow("migration starting mid-day, %g", width) << migration << width;
        QTest::addRow("thesis, %g", width) << thesis << width;
    }
}

void TestGanttRenderer::namesWholeWhereThereIsRoom()
{
    QFETCH(QString, source);
    QFETCH(double, width);
    const auto pipeline = DiagramRouter::detect(source);
    QVERIFY(pipeline);
    const auto drawing = pipeline->process(source, {width, DiagramConstraints::unbounded}, QelMermaidTheme::light());
    const auto &l = *static_cast<const GanttLayoutModel *>(drawing->layoutModel.get());
    QStringList names, ticks;
    for (const GanttLayoutTick &t : l.ticks)
        ticks << t.label;
    for (const GanttLayoutTask &t : l.tasks)
        names << t.name;
    for (const GanttLayoutSection &s : l.sections)
        names << s.name;
    // This test measures with the standard measurer instead of the fixed-width one, so that real
    // glyph widths decide whether a name is whole.
    const DiagramTextMeasurer &m = DiagramTextMeasurer::standard();
    int drawn = 0;
    for (const DiagramTextOp *op : drawing->textOps()) {
        // Tick labels stay inside the drawing, the last one too.
        if (ticks.contains(op->text) && op->style.fontSize == 11 && !names.contains(op->text))
            QVERIFY2(op->box.left() >= 0 && op->box.right() <= l.width, qPrintable(op->text));
        if (!names.contains(op->text))
            continue;
        ++drawn;
        // As the painter lays it out, with its hundredth of a pixel of slack: whole.
        QVERIFY2(!m.layout(op->text, op->style, op->box.width() + 0.01, op->maxLines, true).truncated,
                 qPrintable(op->text));
        QVERIFY2(op->box.left() >= 0 && op->box.right() <= l.width, qPrintable(op->text));
    }
    // One operation for each task and section. A name left out, or shortened before it was stored,
    // would make the count too small, which the checks inside the loop could not notice.
    QCOMPARE(drawn, names.size());
}

void TestGanttRenderer::badInput_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("fails");
    // Short lines, so that 5,000 of them stay within the longest source a view takes.
    QString many = QStringLiteral("gantt\nsection S\n0:2024-01-01,1d\n");
    for (int i = 1; i < 5000; ++i)
        many += QStringLiteral("%1:after %2,%3d\n").arg(i, 0, 36).arg(std::max(0, i - 1 - i % 3), 0, 36).arg(i % 3 + 1);
    QTest::newRow("5,000 tasks in a chain") << many << false;
    // Each after the next one down: settled from the bottom up, one retry each.
    QString upwards = QStringLiteral("gantt\n");
    for (int i = 0; i < 4999; ++i)
        upwards += QStringLiteral("%1:after %2,1d\n").arg(i, 0, 36).arg(i + 1, 0, 36);
    upwards += QStringLiteral("%1:2024-01-01,1d\n").arg(4999, 0, 36);
    QTest::newRow("5,000 tasks, each after the next") << upwards << false;
    QString cycles = QStringLiteral("gantt\nA :id:a, 2024-01-01, 1d\n");
    // Each task waits for the next one, for itself and for A, as in "T5 :id:t5, after t6 t5 a,
    // 1d". The last one names t200, which does not exist. The chart must still be drawn.
    for (int i = 0; i < 200; ++i)
        cycles += QStringLiteral("T%1 :id:t%1, after t%2 t%1 a, 1d\n").arg(i).arg(i + 1);
    QTest::newRow("after cycles") << cycles << false;
    QTest::newRow("a huge duration") << "gantt\nA :2024-01-01, 99999999d" << true;
    QTest::newRow("the last day of year 9999") << "gantt\nA :9999-12-31, 5d" << false;
    QTest::newRow("ISO dates far apart") << "gantt\ndateFormat x\nA :0001-01-01, 1d\nB :9999-01-01, 1d" << true;
    QTest::newRow("a zone in the date") << "gantt\ndateFormat x\nA :2024-01-01T23:30:00+14:00, 1d\nB :after A" << false;
    // Both milestones fall on the same moment, so the chart covers no time at all and its scale
    // has no length to divide by.
    QTest::newRow("only milestones") << "gantt\nM :milestone, 2024-01-01, 0d\nN :milestone, 2024-01-01, 0d" << false;
}

void TestGanttRenderer::badInput()
{
    QFETCH(QString, source);
    QFETCH(bool, fails);
    GanttPipeline pipeline(fake);
    // The widths go down to zero, where no room is left for the section column or the bars; the
    // height must still be finite and positive.
    for (double width : {900.0, 200.0, 0.0}) {
        try {
            const auto drawing =
                pipeline.process(source, {width, DiagramConstraints::unbounded}, QelMermaidTheme::dark());
            // Reached when nothing was thrown, so a row that should fail is caught here, and one
            // that should not is caught in the handler below.
            QVERIFY(!fails);
            QVERIFY(std::isfinite(drawing->height) && drawing->height > 0);
            // The pixels are not looked at, so the image is neither cleared nor sized to the
            // chart.
            QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            DiagramPainter::paint(painter, *drawing, fake);
        } catch (const DiagramFormatError &e) {
            QVERIFY2(fails, qPrintable(e.message()));
            // The span being too long is the one reason accepted for a failure; any other format
            // error fails the test even in rows that expect one.
            QCOMPARE(e.message(), GanttModel::spanTooLongMessage());
        }
    }
}

// The test class is declared in this source file, so the code moc generates for it has to be
// included after the class.
SOLVANE_TEST_MAIN(TestGanttRenderer)
#include "tst_gantt_renderer.moc"
