/*
 * Runs Gantt charts through the real view widget in shown windows, where the renderer tests stop
 * at the drawing. One test checks the width taken and the way an error reaches the caller. The
 * others build sheets of charts and save them as pictures; the first of these also checks that
 * tick and task labels do not overlap. A drawing is read after the window has been exposed and the
 * error list found empty.
 */
#include "diagram_sheet.h"
#include "test_main.h"

#include "diagrams/gantt/gantt_pipeline.h"
#include "widget/diagram_canvas.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>

class TestGanttView : public QObject {
    Q_OBJECT
private slots:
    void fillsTheOfferedWidth();
    void sheetOfGanttCharts();
    void sheetsOfAxesStartingMidDay();
};

namespace {

const char *const kFiles[] = {"release.mmd",    "sprint.mmd",  "construction.mmd",  "migration.mmd",  "website.mmd",
                              "launch_day.mmd", "podcast.mmd", "compact_dates.mmd", "build_trace.mmd"};

// Dereferences what the view holds without a check, so call it once the view has rendered without
// an error. The reference points into the view and must not outlive it.
const DiagramDrawing &drawingOf(const QelMermaidView &view) { return *view.repaintBoundary()->drawing(); }

// The charts two by two, each 900 wide.
QWidget *sheet(const QelMermaidTheme &theme, QRgb background, QList<QelMermaidError> *errors,
               QList<QelMermaidView *> *views)
{
    // The file name serves as the title of each sample. The errors and views lists belong to the
    // caller and are filled for it.
    QList<testsupport::DiagramSample> samples;
    for (const char *file : kFiles)
        samples.append({file, QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/gantt/") + file))});
    return testsupport::diagramSheet(samples, theme, background, errors, views, {0, 900, 2});
}

} // namespace

void TestGanttView::fillsTheOfferedWidth()
{
    // Declared before the views because their callbacks hold a reference to it: locals are
    // destroyed in reverse order, so the list outlives both views.
    QList<QelMermaidError> errors;
    QelMermaidView view(
        QStringLiteral("gantt\nA :2024-06-01, 3d"), QelMermaidTheme::light(),
        [&](const QelMermaidError &e) { errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    view.resize(640, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(errors.isEmpty());
    QCOMPARE(drawingOf(view).width, 640.0);
    // A span past a hundred years is reported through the view's error path.
    QelMermaidView tooLong(
        QStringLiteral("gantt\nA :1900-01-01, 1d\nB :2024-01-01, 1d"), QelMermaidTheme::light(),
        [&](const QelMermaidError &e) { errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    tooLong.resize(640, 300);
    tooLong.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tooLong));
    // The list was empty after the first view, so whatever it holds now comes from the second. It
    // is checked before last(), which needs a list with at least one entry.
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.last().type, QelMermaidErrorType::renderFailed);
    QVERIFY(errors.last().message.contains(QStringLiteral("Gantt chart spans more than 100 years")));
}

void TestGanttView::sheetOfGanttCharts()
{
    QList<QelMermaidError> errors;
    for (const auto &[theme, background, name] : {std::tuple{&QelMermaidTheme::light(), QRgb(0xFFF6F8FA), "light"},
                                                  std::tuple{&QelMermaidTheme::dark(), QRgb(0xFF1E1E1E), "dark"}}) {
        // The list is new for each theme, as is the page, so the loop below never meets a view
        // from the sheet before.
        QList<QelMermaidView *> views;
        std::unique_ptr<QWidget> page(sheet(*theme, background, &errors, &views));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(errors.isEmpty());
        QVERIFY(QFile::exists(testsupport::saveScreenshot(page.get(), QStringLiteral("qel_mermaid_gantt_sheet_") +
                                                                          QString::fromUtf8(name))));
        // Tick and task labels of these charts all find a free place.
        for (const QelMermaidView *view : views) {
            const DiagramDrawing &d = drawingOf(*view);
            const auto &l = *static_cast<const GanttLayoutModel *>(d.layoutModel.get());
            QList<QRectF> boxes;
            QStringList sections; // a long word of a section name may be set at 11 too
            for (const GanttLayoutSection &s : l.sections)
                sections.append(s.name);
            // Tick and task labels are recognised by their size of 11. A section name can have
            // that size too and is told apart by its text together with its left edge at 20, so a
            // task that shares a section's name still counts.
            for (const DiagramTextOp *op : d.textOps())
                if (op->style.fontSize == 11 && !(sections.contains(op->text) && op->box.left() == 20))
                    boxes.append(op->box);
            // Guards the filter above: with a label missing or a foreign text included, the test
            // for overlaps would prove little.
            QCOMPARE(boxes.size(), l.ticks.size() + l.tasks.size());
            // Each pair is compared once. Boxes that merely touch do not intersect for QRectF, so
            // they pass. The message gives the first text of the drawing, which helps to find the
            // chart but does not name the two labels.
            for (qsizetype i = 0; i < boxes.size(); ++i)
                for (qsizetype j = i + 1; j < boxes.size(); ++j)
                    QVERIFY2(!boxes[i].intersects(boxes[j]), qPrintable(d.textOps()[0]->text));
        }
    }
}

void TestGanttView::sheetsOfAxesStartingMidDay()
{
    // The first tasks start at 15:00, 12:00 and 08:00, so no chart begins on a day boundary. The
    // first runs from 3 June 15:00 through 4 June 11:00 and 5 June 11:00 to 5 June 17:00, touching
    // three dates in barely two days. The last sets no axisFormat and so shows the default labels.
    const QList<testsupport::DiagramSample> samples{
        {"15:00, three days",
         QStringLiteral("gantt\n  dateFormat YYYY-MM-DD HH:mm\n  axisFormat %a %d\n  section Cut-over\n"
                        "  Freeze writes :a, 2024-06-03 15:00, 20h\n  Copy the data :b, after a, 1d\n"
                        "  Switch traffic :crit, after b, 6h")},
        {"a quarter in weeks",
         QStringLiteral(
             "gantt\n  dateFormat YYYY-MM-DD HH:mm\n  axisFormat week %W\n  section Build\n"
             "  Prototype :p, 2024-01-10 12:00, 3w\n  Beta :after p, 6w\n  section Ship\n  Launch :milestone, 2024-03-20 09:00, 0d")},
        {"default labels, mid-morning start",
         QStringLiteral("gantt\n  dateFormat YYYY-MM-DDTHH:mm\n  Conference setup :s, 2024-02-20T08:00, 2d\n"
                        "  Talks :t, after s, 3d\n  Teardown :after t, 10h")},
    };
    // Checks that the sheets could be saved; how the axes look is left to whoever opens the
    // pictures.
    QVERIFY(testsupport::saveDiagramSheets(samples, QStringLiteral("qel_mermaid_gantt_axes")));
}

SOLVANE_TEST_MAIN(TestGanttView)
#include "tst_gantt_view.moc"
