/*
 * Exercises QelMermaidView as a shown widget: how it sizes and centres a diagram, when it scrolls,
 * what it reports for bad input, and when it lays out or repaints again. A test feeds source text
 * to the view, lets show or resize drive the layout, then reads the result back through the
 * canvas, its drawing and the pie layout model. A Recorder collects the reported errors and counts
 * the error widgets built, so it has to outlive the view that calls into it. The last two tests
 * compare real pixels instead of geometry.
 */
#include "screenshot.h"
#include "test_main.h"

#include "diagrams/pie/pie_layout_model.h"
#include "core/diagram_painter.h"
#include "widget/diagram_canvas.h"
#include "widget/diagram_canvas_seams_p.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

class TestQelMermaidView : public QObject {
    Q_OBJECT
private slots:
    void boundedSpaceCentresTheDiagram();
    void unboundedHeightKeepsTheNaturalHeight();
    void tooLittleHeightScrolls();
    // Qt Test pairs this with failures() by the _data suffix and runs failures() once for each row
    // added here.
    void failures_data();
    void failures();
    void errorViewFillsTheOfferedSpace();
    void passesAreCachedAndRepaintsFollowChanges();
    void recoversAfterAFailure();
    void scrolledViewShowsTheSameAsTheWholeDrawing();
    void sheetOfPieCharts();
};

namespace {

// Both callbacks capture this, so a Recorder is declared before the view or page that uses it and
// is therefore destroyed after it. Copying one after handing out its callbacks would leave them
// writing to the first object.
struct Recorder {
    QList<QelMermaidError> errors;
    int built = 0;
    QelMermaidView::ErrorCallback onError()
    {
        return [this](const QelMermaidError &e) { errors.append(e); };
    }
    QelMermaidView::ErrorBuilder builder()
    {
        return [this](const QelMermaidError &e) {
            ++built;
            auto *label = new QLabel(e.message);
            // Word wrap makes the label's height depend on its width, which
            // errorViewFillsTheOfferedSpace relies on when it compares heightForWidth(300).
            label->setWordWrap(true);
            return label;
        };
    }
};

// Five entries need two legend rows at width 400, so the layout is 24 taller than one with a
// single legend row: 348 instead of 324.
const QString kFive = QStringLiteral("pie\n\"a\": 1\n\"b\": 2\n\"c\": 3\n\"d\": 4\n\"e\": 5");

// The cast is unchecked, so the view must hold a successfully laid out pie; after a failure
// repaintBoundary() is null. The reference points into the current drawing's model and should be
// fetched again after a change that replaces the drawing.
const PieLayoutModel &pieOf(const QelMermaidView &view)
{
    return *static_cast<const PieLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

} // namespace

void TestQelMermaidView::boundedSpaceCentresTheDiagram()
{
    Recorder r;
    QelMermaidView view(QStringLiteral("pie\n\"a\": 1\n\"b\": 3"), QelMermaidTheme::light(), r.onError(), r.builder());
    // With a bounded height the view must fit the space it is given. The other mode, tested next,
    // lets the diagram decide its height.
    view.setHeightBounded(true);
    view.resize(500, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(r.errors.isEmpty());
    DiagramCanvas *canvas = view.repaintBoundary();
    QVERIFY(canvas && canvas->isVisible());
    // The pie takes the width and the offered height; radius min(452, 500 - 24 - 24 - 56, 220) / 2.
    const PieLayoutModel &l = pieOf(view);
    QCOMPARE(l.width, 500.0);
    QCOMPARE(l.radius, 110.0);
    // The single legend row gives 24 + 220 + 32 + 24 + 24 = 324, less than the 500 offered, so the
    // remaining 176 is split into 88 above and 88 below.
    QCOMPARE(canvas->size(), QSize(500, 324));
    // Centred vertically in the 500 offered.
    QCOMPARE(canvas->mapTo(&view, QPoint(0, 0)), QPoint(0, 88));
    QVERIFY(!view.errorView());
}

void TestQelMermaidView::unboundedHeightKeepsTheNaturalHeight()
{
    Recorder r;
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QelMermaidView(kFive, QelMermaidTheme::light(), r.onError(), r.builder());
    layout->addWidget(view);
    // The stretch takes the 552 left of the page's 900, so the view is not pulled taller than its
    // natural height.
    layout->addStretch();
    page.resize(400, 900);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The box layout consults heightForWidth only for widgets that announce it, so without this
    // the 348 below would not reach the view's size.
    QVERIFY(view->hasHeightForWidth());
    // 3 legend columns, 2 rows: radius 110 and height 24 + 220 + 32 + 48 + 24.
    QCOMPARE(view->heightForWidth(400), 348);
    QCOMPARE(view->size(), QSize(400, 348));
    QCOMPARE(pieOf(*view).radius, 110.0);
    QCOMPARE(view->repaintBoundary()->size(), QSize(400, 348));
    QVERIFY(r.errors.isEmpty());
}

void TestQelMermaidView::tooLittleHeightScrolls()
{
    Recorder r;
    QelMermaidView view(kFive, QelMermaidTheme::light(), r.onError(), r.builder());
    view.setHeightBounded(true);
    view.resize(400, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Margins and legend alone need 24 + 24 + 32 + 48 = 128, more than the 120 offered, yet the
    // radius stops at 40 instead of shrinking to nothing. The pie's 80 plus the two margins
    // already exceed 120, hence the scroll range checked below.
    QCOMPARE(pieOf(view).radius, 40.0);
    auto *scroll = view.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
}

void TestQelMermaidView::failures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    // The enum travels through the data table as an int, matching the int column, and failures()
    // turns it back into the enum.
    const int unsupported = int(QelMermaidErrorType::unsupportedDiagram);
    const int render = int(QelMermaidErrorType::renderFailed);
    QTest::newRow("no header") << "hello" << unsupported << "Unable to detect diagram type from input."
                               << "";
    // The comment line is skipped over but "my pie" is not, so the valid pie header further down
    // does not rescue the input.
    QTest::newRow("comment before text") << "%% note\nmy pie\npie\n\"a\": 1" << unsupported
                                         << "Unable to detect diagram type from input."
                                         << "";
    QTest::newRow("kind the engine does not draw")
        << "journey\ntitle x" << unsupported << "Unable to detect diagram type from input."
        << "";
    // The reason names what the engine met: nothing after the header, the first line it could
    // not read, a limit.
    QTest::newRow("pie without sections") << "pie title Nothing" << render
                                          << "Failed to render diagram: No pie sections found in input:\npie "
                                             "title Nothing"
                                          << "图表标题行之后没有内容";
    QTest::newRow("flowchart without nodes")
        << "graph TD" << render << "Failed to render diagram: No flowchart nodes found in input:\ngraph TD"
        << "图表标题行之后没有内容";
    QTest::newRow("flowchart with only unreadable lines") << "graph TD\n\nA->B" << render
                                                          << "Failed to render diagram: No flowchart nodes found in "
                                                             "input:\ngraph TD\n\nA->B"
                                                          << "第 3 行无法识别：A->B";
    QTest::newRow("CRLF line ends, the reason's number") << "sequenceDiagram\r\n\r\n  ???\r\n"
                                                         << render
                                                         << "Failed to render diagram: No sequence diagram statements "
                                                            "found in input:\nsequenceDiagram\n\n  ???\n"
                                                         << "第 3 行无法识别：???";
    QTest::newRow("bad number") << "pie\n\"a\": 1..2" << render << "Failed to render diagram: Invalid double\n1..2"
                                << "";
    // The pie itself is valid; the 200000 trailing spaces bring the source to 200011 characters,
    // so length alone causes the failure, and the spaces count towards it.
    QTest::newRow("too long") << QStringLiteral("pie\n\"a\": 1\n") + QString(200000, QLatin1Char(' ')) << render
                              << "Failed to render diagram: Diagram source is longer than 102400 characters"
                              << "图表源码超过 102400 个字符";
}

void TestQelMermaidView::failures()
{
    QFETCH(QString, source);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    Recorder r;
    QelMermaidView view(source, QelMermaidTheme::light(), r.onError(), r.builder());
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Only the first report is compared, because showing the view may lead to more than one layout
    // pass. The error widget is held to exactly one build below.
    QVERIFY(!r.errors.isEmpty());
    const QelMermaidError expected{QelMermaidErrorType(type), message, reason};
    QCOMPARE(r.errors.first().reason, reason);
    QCOMPARE(r.errors.first(), expected);
    QCOMPARE(view.currentError(), std::optional(expected));
    // Canvas and error view exclude each other: a failed view has no canvas, just as a successful
    // one has no error view.
    QVERIFY(!view.repaintBoundary());
    auto *label = qobject_cast<QLabel *>(view.errorView());
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), message);
    QCOMPARE(r.built, 1);
}

void TestQelMermaidView::errorViewFillsTheOfferedSpace()
{
    Recorder r;
    QelMermaidView view(QStringLiteral("nope"), QelMermaidTheme::light(), r.onError(), r.builder());
    view.resize(300, 200);
    view.show();
    // Unbounded height: the full width and the error view's own height.
    QWidget *error = view.errorView();
    // There is no wait for exposure here: the error view must already exist and be sized once
    // show() returns.
    QVERIFY(error);
    QCOMPARE(error->width(), 300);
    QCOMPARE(error->height(), error->heightForWidth(300));
    QCOMPARE(view.heightForWidth(300), error->heightForWidth(300));
    view.setHeightBounded(true);
    // The change of mode has to take effect at once, with no event loop run in between. The view
    // is asked for its error widget again, so the check does not depend on the old one being kept.
    QCOMPARE(view.errorView()->geometry(), QRect(0, 0, 300, 200));
    // A header failure is reported once per build, however often Qt asks.
    QCOMPARE(r.errors.size(), 1);
}

void TestQelMermaidView::passesAreCachedAndRepaintsFollowChanges()
{
    Recorder r;
    QelMermaidView view(QStringLiteral("pie\n\"a\": 1"), QelMermaidTheme::light(), r.onError(), r.builder());
    view.resize(400, 300);
    view.show();
    DiagramCanvas *canvas = view.repaintBoundary();
    // This drawing is the reference for the rest of the test: an equal value later means the
    // cached pass was reused, a different one means a new layout.
    const auto first = canvas->drawing();
    QVERIFY(first);
    // Showing the view may already have requested repaints, so later counts are compared with this
    // baseline instead of with fixed numbers.
    const int repaints = DiagramCanvasSeam::repaintRequests(*canvas);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(view.heightForWidth(400), int(std::ceil(first->height)));
    // Only the height changes, from 300 to 310. With an unbounded height the layout depends on the
    // width, so neither a new drawing nor a repaint request is due.
    view.resize(400, 310);
    QCOMPARE(canvas->drawing(), first);
    QCOMPARE(DiagramCanvasSeam::repaintRequests(*canvas), repaints);

    // Going from 400 to 380 wide invalidates the layout, and the new drawing costs exactly one
    // repaint request.
    view.resize(380, 310);
    QVERIFY(canvas->drawing() != first);
    QCOMPARE(DiagramCanvasSeam::repaintRequests(*canvas), repaints + 1);

    // A theme is part of the drawing, so changing it replaces the drawing although the size is the
    // same, again for one request.
    view.setTheme(QelMermaidTheme::dark());
    QCOMPARE(canvas->drawing()->theme, QelMermaidTheme::dark());
    QCOMPARE(DiagramCanvasSeam::repaintRequests(*canvas), repaints + 2);

    // A failing pipeline is reported once per pass, not once per question.
    Recorder f;
    QelMermaidView failing(QStringLiteral("pie"), QelMermaidTheme::light(), f.onError(), f.builder());
    failing.resize(300, 100);
    failing.show();
    // The number of reports from showing is left open; what matters is that the five size
    // questions below add none to it.
    const int reported = int(f.errors.size());
    for (int i = 0; i < 5; ++i)
        failing.heightForWidth(300);
    QCOMPARE(int(f.errors.size()), reported);
    QCOMPARE(f.built, 1);
}

void TestQelMermaidView::recoversAfterAFailure()
{
    Recorder r;
    QelMermaidView view(QStringLiteral("pie"), QelMermaidTheme::light(), r.onError(), r.builder());
    view.resize(300, 200);
    view.show();
    QVERIFY(view.errorView());
    // A QPointer turns null when its widget is destroyed, so the check further down can read
    // visibility without touching a dead object.
    QPointer<QWidget> oldError = view.errorView();
    view.setSource(QStringLiteral("pie\n\"a\": 1"));
    QVERIFY(view.repaintBoundary());
    QVERIFY(!view.currentError());
    QVERIFY(!view.errorView());
    // Right after setSource the old error widget must be hidden but still exist, since no event
    // loop has run that could carry out a deferred delete.
    QVERIFY(oldError && !oldError->isVisible());
    view.setSource(QStringLiteral("journey\ntitle x"));
    QCOMPARE(view.currentError()->type, QelMermaidErrorType::unsupportedDiagram);
    // One build for "pie" and one for "journey"; the good source in between builds none.
    QCOMPARE(r.built, 2);
}

// Lays out the sample charts three to a row and returns a page without a parent, which the caller
// must delete; the views are its children. The error callbacks keep the `errors` pointer, so the
// list must outlive the page.
static QWidget *sheet(const QelMermaidTheme &theme, QRgb background, QList<QelMermaidError> *errors)
{
    const QStringList sources{
        QStringLiteral("pie title Pets adopted\n\"Dogs\": 386\n\"Cats\": 85"),
        QStringLiteral("pie title Five parts\n\"Rent\": 1200\n\"Food\": 450\n\"Travel\": 300\n\"Books\": 120\n"
                       "\"Other\": 80"),
        QStringLiteral("pie title 一年十二个月\n\"一月\": 31\n\"二月\": 28\n\"三月\": 31\n\"四月\": 30\n\"五月\": 31\n"
                       "\"六月\": 30\n\"七月\": 31\n\"八月\": 31\n\"九月\": 30\n\"十月\": 31\n\"十一月\": 30\n"
                       "\"十二月\": 31"),
        QStringLiteral("pie title Long labels\n\"A label that is far too long to fit beside the others in one row\": 3\n"
                       "\"另一个非常非常长的图例标签，用来检查换行是否正确\": 2\n\"Short\": 1"),
        QStringLiteral("pie title Zero total\n\"Nothing\": 0\n\"Also nothing\": 0"),
        QStringLiteral("pie\n\"Almost all\": 97\n\"Sliver\": 2\n\"Crumb\": 1"),
        QStringLiteral("pie showData title Pets adopted (showData)\n\"Dogs\": 386\n\"Cats\": 85.5\n\"Rats\": 15"),
    };
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    palette.setColor(QPalette::WindowText, theme.nodeTextStyle.color);
    page->setPalette(palette);
    const int cell = 360, gap = 16;
    int x = gap, y = gap, rowHeight = 0, column = 0;
    for (const QString &source : sources) {
        auto *view = new QelMermaidView(
            source, theme, [errors](const QelMermaidError &e) { errors->append(e); },
            [](const QelMermaidError &e) { return new QLabel(e.message); }, page);
        // Asked before the page is shown, so the view must be able to answer from the width alone.
        // Cells share a width of 360 but each keeps its natural height.
        const int h = view->heightForWidth(cell);
        view->setGeometry(x, y, cell, h);
        rowHeight = std::max(rowHeight, h);
        x += cell + gap;
        // Columns start at 16, 392 and 768. After the third the next row begins below the tallest
        // view of this one, so uneven heights do not overlap.
        if (++column == 3) {
            column = 0;
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
    }
    // The width is 3 * 360 + 4 * 16 = 1144. A full last row has already added its bottom gap to y,
    // so the gap is added only after a partly filled one, as with these seven charts.
    page->resize(3 * cell + 4 * gap, y + rowHeight + (column ? gap : 0));
    return page;
}

// A tall chart paints only the part its scroll view shows; what shows is what the whole drawing
// has at that place.
void TestQelMermaidView::scrolledViewShowsTheSameAsTheWholeDrawing()
{
    QString source = QStringLiteral("graph TD\n");
    for (int i = 0; i < 40; ++i)
        source += QStringLiteral("n%1[Step %1] -.->|next| n%2\nn%1 --> n%3\n").arg(i).arg(i + 1).arg(i + 3);
    Recorder r;
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    // The page is white because the reference image is filled with white; any other background
    // would make the pixels differ around the shapes.
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    page.resize(300, 240);
    auto *view = new QelMermaidView(source, QelMermaidTheme::light(), r.onError(), r.builder(), &page);
    view->setHeightBounded(true);
    view->resize(300, 240);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(r.errors.isEmpty());
    DiagramCanvas *canvas = view->repaintBoundary();
    // The viewport is at most 240 high, so more than 3000 leaves a scroll range above 2760 and the
    // position 2611 below is not clamped.
    QVERIFY(canvas->height() > 3000);
    // The whole drawing, painted without regard to what shows.
    QImage whole(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::white);
    {
        QPainter painter(&whole);
        DiagramPainter::paint(painter, *canvas->drawing());
    }
    auto *scroll = view->findChild<QScrollArea *>();
    QWidget *viewport = scroll->viewport();
    for (const int at : {1500, 2611, scroll->verticalScrollBar()->maximum()}) {
        scroll->verticalScrollBar()->setValue(at);
        scroll->horizontalScrollBar()->setValue(37);
        const QImage shown = page.grab(QRect(viewport->mapTo(&page, QPoint(0, 0)), viewport->size())).toImage();
        // The comparison pairs widget coordinates with image pixels one to one, which holds only
        // at a ratio of 1.
        QCOMPARE(shown.devicePixelRatio(), 1.0);
        // Scrolling moves the canvas to a negative position in the viewport, so negating it gives
        // the drawing's point at the viewport's top left: at scroll value 1500 the canvas lies at
        // y -1500 and origin.y() is 1500. Reading the real position also covers a horizontal value
        // that was clamped below 37.
        const QPoint origin = -canvas->mapTo(viewport, QPoint(0, 0));
        int differing = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixel(x, y) != whole.pixel(x + origin.x(), y + origin.y()))
                    ++differing;
        QCOMPARE(differing, 0);
    }
}

void TestQelMermaidView::sheetOfPieCharts()
{
    // Declared before both pages, so it is destroyed after them and their callbacks never point to
    // a dead list.
    QList<QelMermaidError> errors;
    std::unique_ptr<QWidget> light(sheet(QelMermaidTheme::light(), 0xFFF6F8FA, &errors));
    std::unique_ptr<QWidget> dark(sheet(QelMermaidTheme::dark(), 0xFF1E1E1E, &errors));
    light->show();
    dark->show();
    QVERIFY(QTest::qWaitForWindowExposed(light.get()));
    QVERIFY(QTest::qWaitForWindowExposed(dark.get()));
    QVERIFY(errors.isEmpty());
    const QString lightPath = testsupport::saveScreenshot(light.get(), QStringLiteral("qel_mermaid_pie_sheet_light"));
    const QString darkPath = testsupport::saveScreenshot(dark.get(), QStringLiteral("qel_mermaid_pie_sheet_dark"));
    QVERIFY(QFile::exists(lightPath));
    QVERIFY(QFile::exists(darkPath));
    // The first chart's first slice is drawn in the first palette colour, above and right of its centre.
    const QImage image = light->grab().toImage();
    // The views are direct children in creation order, so this finds the first source in sheet(),
    // the Dogs and Cats pie.
    const auto *first = light->findChild<QelMermaidView *>();
    const PieLayoutModel &l = pieOf(*first);
    // The centre is in canvas coordinates and is mapped to the page that was grabbed. The offset
    // of 20 right and 40 up lies about 45 pixels from the centre, away from the slice's outer
    // edge.
    const QPoint probe = first->repaintBoundary()->mapTo(light.get(), QPoint(int(l.centerX) + 20, int(l.centerY) - 40));
    // The grabbed image is in device pixels, so the probe is scaled by the ratio before the
    // lookup.
    QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), QelMermaidTheme::light().palette[0].rgb());
}

SOLVANE_TEST_MAIN(TestQelMermaidView)
#include "tst_qel_mermaid_view.moc"
