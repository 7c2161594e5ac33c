#include "screenshot.h"
#include "test_main.h"

#include "diagrams/er/er_diagram_pipeline.h"
#include "widget/diagram_canvas.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>

class TestErDiagramView : public QObject {
    Q_OBJECT
private slots:
    void sheetOfErDiagrams();
};

namespace {

const char *const kFiles[] = {"shop.mmd", "blog.mmd", "hr.mmd", "library.mmd"};

const ErDiagramLayoutModel &layoutOf(const QelMermaidView &view)
{
    return *static_cast<const ErDiagramLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

// The four diagrams side by side at their natural widths, wrapped at 2400.
QWidget *sheet(const QelMermaidTheme &theme, QRgb background, QList<QelMermaidError> *errors,
               QList<QelMermaidView *> *views)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    page->setPalette(palette);
    const int sheetWidth = 2400, gap = 16;
    int x = gap, y = gap, rowHeight = 0, widest = 0;
    for (const char *file : kFiles) {
        const QString source = QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/er/") + file));
        ErDiagramPipeline pipeline;
        const int width = int(std::ceil(pipeline.process(source, {}, theme)->width));
        if (x > gap && x + width > sheetWidth) {
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        auto *view = new QelMermaidView(
            source, theme, [errors](const QelMermaidError &e) { errors->append(e); },
            [](const QelMermaidError &e) { return new QLabel(e.message); }, page);
        const int h = view->heightForWidth(width);
        view->setGeometry(x, y, width, h);
        views->append(view);
        rowHeight = std::max(rowHeight, h);
        x += width + gap;
        widest = std::max(widest, x);
    }
    page->resize(widest, y + rowHeight + gap);
    return page;
}

} // namespace

void TestErDiagramView::sheetOfErDiagrams()
{
    QList<QelMermaidError> errors;
    for (const auto &[theme, background, name] :
         {std::tuple{&QelMermaidTheme::light(), QRgb(0xFFF6F8FA), "light"},
          std::tuple{&QelMermaidTheme::dark(), QRgb(0xFF1E1E1E), "dark"}}) {
        QList<QelMermaidView *> views;
        std::unique_ptr<QWidget> page(sheet(*theme, background, &errors, &views));
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(errors.isEmpty());
        QVERIFY(QFile::exists(testsupport::saveScreenshot(
            page.get(), QStringLiteral("qel_mermaid_er_sheet_") + QString::fromUtf8(name))));
        // Every entity box shows the theme's fill just inside its top-left corner.
        const QImage image = page->grab().toImage();
        for (const QelMermaidView *view : views) {
            for (const LayoutErEntity &e : layoutOf(*view).entities) {
                const QPoint probe = view->repaintBoundary()->mapTo(
                    page.get(), QPoint(int(e.rect().left() + 4), int(e.rect().top() + 30)));
                QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), theme->nodeFill.rgb());
            }
        }
    }
}

SOLVANE_TEST_MAIN(TestErDiagramView)
#include "tst_er_diagram_view.moc"
