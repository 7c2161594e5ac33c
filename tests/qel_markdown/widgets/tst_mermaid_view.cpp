/*
 * Drives the Mermaid diagram widget with real clicks and source updates, then checks its labels,
 * modes, exported bytes and redraw counts. Most tests hold a single widget in its own window
 * through the Block fixture, which supplies the theme, config and text style that a preview would
 * otherwise pass in; the placement and screenshot tests go through a whole MarkdownPreview
 * instead. No layout manages a lone widget, so a test that changes its content calls relayout()
 * before it relies on sizes. Export tests put their callback into the fixture's config after the
 * widget exists, and so depend on the widget seeing that later change.
 */
#include "screenshot.h"
#include "test_main.h"

#include <qel_markdown/markdown_preview.h>
#include <qel_mermaid/qel_mermaid_view.h>

#include "widgets/code_block.h"
#include "widgets/markdown_preview_p.h"
#include "widgets/mermaid_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImageReader>
#include <QVBoxLayout>

// The diagram block: placed for "mermaid" fences only, the theme by the background, the error
// content, the two modes and their buttons, copying, the PNG export and its caps, redraws while
// the source streams in, and the look.

class TestMermaidView : public QObject {
    Q_OBJECT
private slots:
    void placedForMermaidFencesOnly();
    void themeFollowsTheBackground_data();
    void themeFollowsTheBackground();
    void failuresShowTheKindAndTheSource_data();
    void failuresShowTheKindAndTheSource();
    void modesAndCopy();
    void exportIsThreeTimesTheDiagram();
    void exportRatioStaysWithinTheCaps_data();
    void exportRatioStaysWithinTheCaps();
    void tooLargeExportShowsAMessage();
    void streamingRedrawsAtMostEvery250ms();
    void hugeSourcesShowTheErrorWithTheSource();
    void sheets();
};

namespace {

// UTF-8 bytes with Chinese labels, so the byte length differs from the QString length. Tests that
// compare or cut the text convert it with QString::fromUtf8 first.
const char kFlowchart[] = "graph TD\n  A[开始] --> B{判断}\n  B -->|是| C[处理]\n  B -->|否| D[结束]";

// One diagram widget, shown as its own window, together with the objects its context is made from.
// A test keeps the Block alive for as long as it uses the widget, and may change config between
// steps.
struct Block {
    explicit Block(const QString &code, MarkdownTheme theme = MarkdownTheme::light(), int width = 560)
        : theme(std::move(theme))
    {
        // this->theme is needed here: the parameter of the same name has already been moved from,
        // so comparing it would test an emptied object. The text colour is white only for exactly
        // the stock dark theme; a light theme with a dark code background keeps black.
        style.color = this->theme == MarkdownTheme::dark() ? QColor(Qt::white) : QColor(Qt::black);
        widget = std::make_unique<MermaidBlockWidget>(node(code), context(), nullptr);
        widget->resize(width, widget->heightForWidth(width));
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    }
    // Static, so the placement test can build a mermaid node without making a widget.
    static MdBlockPtr node(const QString &code)
    {
        return MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("mermaid")));
    }
    // Built afresh from the members on each call, so an update carries whatever theme, config and
    // style hold at that moment.
    MarkdownBlockContext context() { return {theme, config, style, nullptr, std::nullopt, {}}; }
    // updateBlock returns whether the widget accepts the node; false would mean that a different
    // widget has to be made for it. The fixture's nodes are all mermaid fences, so a refusal is a
    // test failure.
    void update(const QString &code) { QVERIFY(widget->updateBlock(node(code), context())); }
    // Does the work of a parent layout: keeps the width and takes the height that the current
    // content asks for. Needed after a mode switch or a new source, since the old height belongs
    // to the earlier content.
    void relayout() { widget->resize(widget->width(), widget->heightForWidth(widget->width())); }
    QWidget *canvas() const
    {
        // Finds the drawing surface by its meta-object class name, so its type need not be
        // declared here. The result is null if the diagram view has no such child, which callers
        // check or rely on.
        for (QWidget *child : widget->diagramView()->findChildren<QWidget *>())
            if (child->inherits("DiagramCanvas"))
                return child;
        return nullptr;
    }

    MarkdownTheme theme;
    MarkdownConfig config;
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    // Declared last, so it is destroyed first, while the theme, config and style handed to it
    // through the context still exist.
    std::unique_ptr<MermaidBlockWidget> widget;
};

} // namespace

void TestMermaidView::placedForMermaidFencesOnly()
{
    MarkdownPreview preview("```mermaid\ngraph TD\n  A --> B\n```\n\n```Mermaid\ngraph TD\n```\n",
                            MarkdownTheme::light());
    preview.resize(500, preview.heightForWidth(500));
    preview.show();
    // The child widgets are looked up right after this, so pending building has to be finished
    // first.
    preview.flush();
    const auto blocks = preview.findChildren<MarkdownBlockWidget *>();
    QCOMPARE(blocks.size(), 2);
    auto *diagram = qobject_cast<MermaidBlockWidget *>(blocks[0]);
    QVERIFY(diagram);
    // The code is the fence's content without the newline before the closing fence.
    QCOMPARE(diagram->code(), QStringLiteral("graph TD\n  A --> B"));
    QVERIFY(qobject_cast<CodeBlockWidget *>(blocks[1])); // a capital M is an ordinary code block
    // A block that is no longer a diagram is made anew as a code block, and back.
    const MarkdownTextStyle style;
    MarkdownConfig config;
    const MarkdownTheme theme;
    const MarkdownBlockContext context{theme, config, style, nullptr, std::nullopt, {}};
    QVERIFY(!diagram->updateBlock(MdBlockPtr(makeMd<MdCodeBlock>(QStringLiteral("x"), QStringLiteral("c"))), context));
    QVERIFY(!qobject_cast<CodeBlockWidget *>(blocks[1])->updateBlock(Block::node("pie"), context));
}

void TestMermaidView::themeFollowsTheBackground_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("dark");
    QTest::newRow("1E1E1E") << QColor::fromRgba(0xFF1E1E1E) << true;
    QTest::newRow("282C34") << QColor::fromRgba(0xFF282C34) << true;
    // This row and the next bracket the switch point: grey 0x80 (128) still counts as dark, grey
    // 0x9E (158) already as light.
    QTest::newRow("808080") << QColor::fromRgba(0xFF808080) << true;
    QTest::newRow("9E9E9E") << QColor::fromRgba(0xFF9E9E9E) << false;
    QTest::newRow("F6F8FA") << QColor::fromRgba(0xFFF6F8FA) << false;
    QTest::newRow("F5F5F5") << QColor::fromRgba(0xFFF5F5F5) << false;
}

void TestMermaidView::themeFollowsTheBackground()
{
    QFETCH(QColor, background);
    QFETCH(bool, dark);
    // Compares addresses, so mapTheme has to return one of the two shared theme objects and not an
    // equal copy. The check on the widget below compares by value.
    QCOMPARE(&MermaidBlockWidget::mapTheme(background), dark ? &QelMermaidTheme::dark() : &QelMermaidTheme::light());
    Block block(kFlowchart, MarkdownTheme::light().copyWith({.codeBlockBackground = background}));
    QCOMPARE(block.widget->diagramView()->theme(), dark ? QelMermaidTheme::dark() : QelMermaidTheme::light());
}

void TestMermaidView::failuresShowTheKindAndTheSource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("color");
    const QColor light = QColor::fromRgba(0xFFF5F5F5), dark = QColor::fromRgba(0xFF282C34);
    QTest::newRow("unknown header") << "hello world"
                                    << "暂不支持该图表类型" << light << QColor::fromRgba(0xFFD32F2F);
    // The engine's reason follows the kind: nothing after the header, the first line not read.
    QTest::newRow("flowchart without nodes")
        << "graph TD"
        << "图表渲染失败：图表标题行之后没有内容" << light << QColor::fromRgba(0xFFD32F2F);
    QTest::newRow("first line not read") << "sequenceDiagram\n%% note\n???"
                                         << "图表渲染失败：第 3 行无法识别：???" << light << QColor::fromRgba(0xFFD32F2F);
    // The markdown theme stays the light one with just its code background replaced, so the
    // lighter red shows that the error colour follows the background and not the theme.
    QTest::newRow("on a dark background") << "hello"
                                          << "暂不支持该图表类型" << dark << QColor::fromRgba(0xFFE57373);
}

void TestMermaidView::failuresShowTheKindAndTheSource()
{
    QFETCH(QString, source);
    QFETCH(QString, text);
    QFETCH(QColor, background);
    QFETCH(QColor, color);
    QByteArrayList saved;
    Block block(source, MarkdownTheme::light().copyWith({.codeBlockBackground = background}));
    block.config.onMermaidImageSave = [&](const QByteArray &png) { saved << png; };
    block.relayout();
    MermaidErrorContent *error = block.widget->errorContent();
    QVERIFY(error);
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), text);
    QCOMPARE(error->color(), color);
    QCOMPARE(error->sourceView()->toPlainText(), source);
    // The source grows: the error content shows the new source.
    block.update(source + "\nmore");
    // Polled, because the diagram side may take up a new source only after the redraw interval.
    QTRY_COMPARE(block.widget->errorContent()->sourceView()->toPlainText(), source + "\nmore");
    // The toolbar stays; its export does nothing.
    QCOMPARE(block.widget->secondButton()->label(), QStringLiteral("导出图片"));
    block.widget->secondButton()->click();
    QVERIFY(saved.isEmpty());
    QVERIFY(block.widget->message().isEmpty());
}

void TestMermaidView::modesAndCopy()
{
    Block block(kFlowchart);
    MermaidBlockWidget &w = *block.widget;
    // The two buttons change their job with the mode. Over the diagram, the first opens the source
    // and the second exports; over the source, the first copies and the second returns to the
    // diagram.
    QCOMPARE(w.firstButton()->label(), QStringLiteral("源码"));
    QCOMPARE(w.firstButton()->icon(), MermaidToolbarButton::Icon::code);
    QCOMPARE(w.secondButton()->label(), QStringLiteral("导出图片"));
    QCOMPARE(w.secondButton()->icon(), MermaidToolbarButton::Icon::picture);
    QVERIFY(w.diagramView()->isVisible());
    QVERIFY(w.diagramView()->repaintBoundary());

    QTest::mouseClick(w.firstButton(), Qt::LeftButton);
    QVERIFY(w.showsSource());
    QVERIFY(w.sourceView()->isVisible());
    QVERIFY(!w.diagramView()->isVisible());
    QCOMPARE(w.sourceView()->toPlainText(), QString::fromUtf8(kFlowchart));
    QCOMPARE(w.firstButton()->label(), QStringLiteral("复制"));
    QCOMPARE(w.secondButton()->label(), QStringLiteral("渲染图"));
    QCOMPARE(w.secondButton()->icon(), MermaidToolbarButton::Icon::barChart);
    block.relayout();
    // The source view is as tall as its text, so nothing in it has to be scrolled.
    QCOMPARE(w.sourceView()->height(), w.sourceView()->contentHeight(w.sourceView()->width()));

    // Two copies within 2 s: the mark lasts until 2 s after the first. A check 2.3 s after the
    // first tap, due before the second tap's 2 s are up, finds the mark already gone; timers fire
    // in the order they are due however late a loaded machine runs them.
    QApplication::clipboard()->clear();
    QTest::mouseClick(w.firstButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8(kFlowchart));
    QVERIFY(w.copied());
    QCOMPARE(w.firstButton()->label(), QStringLiteral("已复制"));
    QCOMPARE(w.firstButton()->icon(), MermaidToolbarButton::Icon::check);
    QCOMPARE(w.firstButton()->color(), QColor::fromRgba(0xFF4CAF50));
    // Empty until the timer has fired, which keeps "not checked yet" apart from "checked, and the
    // mark was gone".
    std::optional<bool> copiedAtCheck;
    // With the first tap at 0 ms and the second at about 600 ms, the mark ends at 2000 ms. Had the
    // second tap restarted the 2 s, it would last until about 2600 ms and this check at 2300 ms
    // would read true. Using w as the context cancels the timer if the test returns early, so the
    // lambda can't write to a local that is gone.
    QTimer::singleShot(2300, &w, [&] { copiedAtCheck = w.copied(); });
    QTest::qWait(600); // the user copies again a little later
    QTest::mouseClick(w.firstButton(), Qt::LeftButton);
    QVERIFY(w.copied());
    QTRY_VERIFY_WITH_TIMEOUT(copiedAtCheck.has_value(), 10000);
    QCOMPARE(*copiedAtCheck, false);
    QCOMPARE(w.firstButton()->label(), QStringLiteral("复制"));

    // A switch clears the mark.
    QTest::mouseClick(w.firstButton(), Qt::LeftButton);
    QVERIFY(w.copied());
    QTest::mouseClick(w.secondButton(), Qt::LeftButton);
    QVERIFY(!w.showsSource());
    // Back in source mode well before the 2 s are up, so the plain label can come only from the
    // switch and not from the mark running out.
    QTest::mouseClick(w.firstButton(), Qt::LeftButton);
    QCOMPARE(w.firstButton()->label(), QStringLiteral("复制"));
}

void TestMermaidView::exportIsThreeTimesTheDiagram()
{
    const QColor background = QColor::fromRgba(0xFFF6F8FA);
    Block block(kFlowchart, MarkdownTheme::light().copyWith({.codeBlockBackground = background}));
    QByteArrayList saved;
    block.config.onMermaidImageSave = [&](const QByteArray &png) { saved << png; };
    QWidget *canvas = block.canvas();
    QVERIFY(canvas);
    const QSize logical = canvas->size();
    QVERIFY(logical.width() > 50 && logical.height() > 50);
    QTest::mouseClick(block.widget->secondButton(), Qt::LeftButton);
    QCOMPARE(saved.size(), 1);
    // The eight-byte signature that starts every PNG file.
    QCOMPARE(saved[0].left(8), QByteArray("\x89PNG\r\n\x1a\n"));
    const QImage image = QImage::fromData(saved[0], "PNG");
    QCOMPARE(image.size(), logical * 3);
    // Opposite corners carry the code background, so the export is filled to its edges and not
    // left transparent.
    QCOMPARE(image.pixelColor(1, 1), background);
    QCOMPARE(image.pixelColor(image.width() - 2, image.height() - 2), background);
    // Something is drawn in the middle.
    int ink = 0;
    // Steps of 3 image pixels are one logical pixel at the threefold scale. The middle row has to
    // cross more than ten samples that differ from the background.
    for (int x = 0; x < image.width(); x += 3)
        if (image.pixelColor(x, image.height() / 2) != background)
            ++ink;
    QVERIFY(ink > 10);
    // Without the callback nothing more happens.
    block.config.onMermaidImageSave = {};
    QTest::mouseClick(block.widget->secondButton(), Qt::LeftButton);
    QVERIFY(block.widget->message().isEmpty());
}

// The ratio is 3 unless a cap forces it lower, and an export that would not fit even at 1:1 is
// refused.
void TestMermaidView::exportRatioStaysWithinTheCaps_data()
{
    QTest::addColumn<QSizeF>("logical");
    QTest::addColumn<double>("ratio"); // 0: refused
    QTest::newRow("small") << QSizeF(300, 200) << 3.0;
    // Limited by the side: 10000 × 1.6384 = 16384 pixels wide, while 3 would give 30000.
    QTest::newRow("wide") << QSizeF(10000, 100) << 1.6384;
    // Limited by the area: at 3 the sides would be 12288, within the side cap, but the image would
    // have about 151 million pixels. At 2 it is 8192 × 8192 = 67108864.
    QTest::newRow("many pixels") << QSizeF(4096, 4096) << 2.0;
    QTest::newRow("wider than the cap at 1:1") << QSizeF(20000, 100) << 0.0;
    // Each side is below 16384, but 9000 × 9000 = 81 million pixels is over the area cap before
    // any scaling.
    QTest::newRow("more pixels than the cap at 1:1") << QSizeF(9000, 9000) << 0.0;
    QTest::newRow("empty") << QSizeF(0, 100) << 0.0;
}

void TestMermaidView::exportRatioStaysWithinTheCaps()
{
    QFETCH(QSizeF, logical);
    QFETCH(double, ratio);
    const std::optional<double> got = MermaidBlockWidget::exportRatio(logical);
    if (ratio == 0) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QVERIFY(qAbs(*got - ratio) < 1e-9);
    // Checking the width is enough for the side cap, as no accepted row is taller than it is wide.
    // The small allowances here and below absorb floating-point rounding.
    QVERIFY(logical.width() * *got <= MermaidBlockWidget::kExportMaxSide + 1e-6);
    QVERIFY(logical.width() * logical.height() * *got * *got <= double(MermaidBlockWidget::kExportMaxPixels) + 1);
}

void TestMermaidView::tooLargeExportShowsAMessage()
{
    for (const bool dark : {false, true}) {
        Block block(kFlowchart, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
        QByteArrayList saved;
        block.config.onMermaidImageSave = [&](const QByteArray &png) { saved << png; };
        // A drawing far beyond the caps (as a huge diagram would be): nothing is allocated.
        block.canvas()->setFixedSize(20000, 9000);
        QTest::mouseClick(block.widget->secondButton(), Qt::LeftButton);
        QVERIFY(saved.isEmpty());
        QCOMPARE(block.widget->message(), QStringLiteral("导出失败: 图片过大"));
        // Taken before the wait below, while the message is still on screen.
        testsupport::saveScreenshot(block.widget.get(),
                                    dark ? "mermaid_export_failed_dark" : "mermaid_export_failed_light");
        // The message clears by itself; one pass is enough to check that, so the dark one does not
        // wait.
        if (!dark)
            QTRY_VERIFY_WITH_TIMEOUT(block.widget->message().isEmpty(), 3000);
    }
}

void TestMermaidView::streamingRedrawsAtMostEvery250ms()
{
    const QString full = QString::fromUtf8(kFlowchart) + "\n  C --> E[收尾]\n  D --> E";
    // The first 12 characters are the header and "  A", already a diagram with one node. Later
    // cuts often end inside a label or an arrow, as streamed text does.
    Block block(full.left(12));
    const int before = block.widget->diagramUpdates();
    QElapsedTimer clock;
    clock.start();
    for (qsizetype n = 13; n <= full.size(); ++n) {
        block.update(full.left(n));
        QCOMPARE(block.widget->sourceView()->toPlainText(), full.left(n)); // the source shows at once
        QTest::qWait(10);
    }
    // The same text again changes nothing.
    block.update(full);
    const int updates = block.widget->diagramUpdates() - before;
    const qint64 elapsed = clock.elapsed();
    // The text grows from 12 to 84 characters, 72 steps of at least 10 ms, so about 720 ms or
    // more. At 250 ms per redraw that allows 720 / 250 + 2 = 4 updates; the 2 leaves room for one
    // at either end of the span. A slower machine raises the bound with the elapsed time.
    QVERIFY2(updates <= elapsed / MermaidBlockWidget::kRedrawIntervalMs + 2,
             qPrintable(QStringLiteral("%1 updates in %2 ms").arg(updates).arg(elapsed)));
    QVERIFY(updates >= 2);
    // The last source reaches the diagram once the interval has passed.
    QTRY_COMPARE(block.widget->diagramView()->source(), full);
    const int settled = block.widget->diagramUpdates();
    // Longer than one interval, so a redraw still queued would show up in the count. The relayout
    // that follows must not cause one either.
    QTest::qWait(300);
    block.relayout();
    QCOMPARE(block.widget->diagramUpdates(), settled);
}

void TestMermaidView::hugeSourcesShowTheErrorWithTheSource()
{
    // Past the engine's length limit: the error content with the whole source. How fast is
    // measured in bench_mermaid_block.
    QString huge = QStringLiteral("graph TD\n");
    // Stops at 112640 characters or just above, clear of the 102400 named in the expected message.
    for (int i = 0; huge.size() < 110 * 1024; ++i)
        huge += QStringLiteral("  N%1[节点 %1] --> N%2\n").arg(i).arg(i + 1);
    Block block(huge);
    block.relayout();
    QVERIFY(block.widget->errorContent());
    QCOMPARE(block.widget->errorContent()->text(), QStringLiteral("图表渲染失败：图表源码超过 102400 个字符"));
    QCOMPARE(block.widget->errorContent()->sourceView()->toPlainText(), huge);
    // The source mode has to work although no diagram could be drawn, and show the text uncut.
    QTest::mouseClick(block.widget->firstButton(), Qt::LeftButton);
    block.relayout();
    QVERIFY(block.widget->showsSource());
    QCOMPARE(block.widget->sourceView()->toPlainText(), huge);
}

void TestMermaidView::sheets()
{
    for (const bool dark : {false, true}) {
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        QWidget page;
        page.setAutoFillBackground(true);
        page.setPalette(QPalette(dark ? QColor(0x20, 0x22, 0x28) : QColor(Qt::white)));
        auto *column = new QVBoxLayout(&page);
        // Three blocks in order: a flowchart, a sequence diagram and one that fails. The preview
        // is a local declared after page, so it is destroyed first and leaves its parent; in the
        // other order page would delete an object on the stack.
        MarkdownPreview preview(QStringLiteral("流程如下：\n\n```mermaid\n%1\n```\n\n```mermaid\nsequenceDiagram\n  "
                                               "Alice->>Bob: 你好\n  Bob-->>Alice: 收到\n```\n\n```mermaid\nhello "
                                               "world\n```\n")
                                    .arg(QString::fromUtf8(kFlowchart)),
                                theme);
        QPalette palette = preview.palette();
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        preview.setPalette(palette);
        column->addWidget(&preview);
        column->addStretch(1);
        // A provisional size: the width has to be set and the blocks built before the layout can
        // tell the height that the page is then cut to.
        page.resize(600, 1200);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        preview.flush();
        page.resize(600, column->sizeHint().height() + 20);
        QCoreApplication::processEvents();
        testsupport::saveScreenshot(&page, dark ? "mermaid_blocks_dark" : "mermaid_blocks_light");

        auto blocks = preview.findChildren<MermaidBlockWidget *>();
        QCOMPARE(blocks.size(), 3);
        // The first click opens the source and the second one copies it, so the sheet shows the
        // copied mark. The sequence diagram is opened without copying, and the failed block keeps
        // its error content.
        QTest::mouseClick(blocks[0]->firstButton(), Qt::LeftButton);
        QTest::mouseClick(blocks[0]->firstButton(), Qt::LeftButton); // copied
        QTest::mouseClick(blocks[1]->firstButton(), Qt::LeftButton);
        // Waits for the layout to shrink the block from its diagram to the few lines of source; a
        // screenshot before that would catch the old height.
        QTRY_VERIFY(blocks[0]->height() < 200);
        QCoreApplication::processEvents();
        testsupport::saveScreenshot(&page, dark ? "mermaid_source_dark" : "mermaid_source_light");
    }
}

SOLVANE_TEST_MAIN(TestMermaidView)
#include "tst_mermaid_view.moc"
