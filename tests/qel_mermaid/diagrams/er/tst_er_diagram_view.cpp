#include "diagram_sheet.h"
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
    QList<testsupport::DiagramSample> samples;
    for (const char *file : kFiles)
        samples.append({file, QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/er/") + file))});
    return testsupport::diagramSheet(samples, theme, background, errors, views, {2400});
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
