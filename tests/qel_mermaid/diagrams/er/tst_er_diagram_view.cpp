/*
 * Shows several entity-relationship diagrams together on one page, once per theme, as real
 * widgets. The samples are turned into views by a shared sheet helper, the exposed page is saved
 * as a screenshot, and then pixels are read back at positions taken from each view's layout model.
 * This ties the layout coordinates to what is really painted on screen.
 */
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

// The cast is unchecked, so the view must already hold a drawing of an ER diagram. The reference
// is valid only as long as that drawing.
const ErDiagramLayoutModel &layoutOf(const QelMermaidView &view)
{
    return *static_cast<const ErDiagramLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

// A schema as SQL-minded documents write it: sized types, several keys, comments, labels.
const char *const kSqlSchema = R"(erDiagram
    USERS["User account"] ||--o{ ORDERS : "places"
    ORDERS ||--|{ ORDER_ITEMS : "contains"
    PRODUCTS ||--o{ ORDER_ITEMS : "appears in"
    USERS["User account"] {
        INT id PK "auto increment"
        VARCHAR(255) email UK "login"
        VARCHAR(100) full_name
        TIMESTAMP created_at
    }
    ORDERS {
        INT id PK
        INT user_id FK "references USERS"
        DECIMAL(10,2) total
    }
    ORDER_ITEMS {
        INT order_id PK, FK
        INT product_id PK, FK
        INT quantity
    }
    PRODUCTS {
        INT id PK
        string[] tags
        VARCHAR(64) sku UK
    })";

// The diagrams side by side at their natural widths, wrapped at 2400.
QWidget *sheet(const QelMermaidTheme &theme, QRgb background, QList<QelMermaidError> *errors,
               QList<QelMermaidView *> *views)
{
    QList<testsupport::DiagramSample> samples;
    for (const char *file : kFiles)
        samples.append({file, QString::fromUtf8(testsupport::readFixture(QStringLiteral("mermaid/er/") + file))});
    samples.append({"SQL schema", QString::fromUtf8(kSqlSchema)});
    return testsupport::diagramSheet(samples, theme, background, errors, views, {2400});
}

} // namespace

void TestErDiagramView::sheetOfErDiagrams()
{
    // Kept outside the loop, so errors from both themes collect here, while the views are listed
    // anew for each page.
    QList<QelMermaidError> errors;
    for (const auto &[theme, background, name] : {std::tuple{&QelMermaidTheme::light(), QRgb(0xFFF6F8FA), "light"},
                                                  std::tuple{&QelMermaidTheme::dark(), QRgb(0xFF1E1E1E), "dark"}}) {
        QList<QelMermaidView *> views;
        // The page owns its views, so the pointers in views must not be used after this iteration.
        std::unique_ptr<QWidget> page(sheet(*theme, background, &errors, &views));
        page->show();
        // The window must be exposed before the views are inspected and the page is grabbed.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        QVERIFY(errors.isEmpty());
        QVERIFY(QFile::exists(
            testsupport::saveScreenshot(page.get(), QStringLiteral("qel_mermaid_er_sheet_") + QString::fromUtf8(name))));
        // Every entity box shows the theme's fill just inside its top-left corner.
        const QImage image = page->grab().toImage();
        for (const QelMermaidView *view : views) {
            for (const LayoutErEntity &e : layoutOf(*view).entities) {
                // Layout coordinates are relative to the canvas inside the view, so they are
                // mapped to the page that was grabbed.
                const QPoint probe = view->repaintBoundary()->mapTo(
                    page.get(), QPoint(int(e.rect().left() + 4), int(e.rect().top() + 30)));
                // The grabbed image is in device pixels: at a ratio of 2, the page point (10, 20)
                // is read at (20, 40).
                QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), theme->nodeFill.rgb());
            }
        }
    }
}

SOLVANE_TEST_MAIN(TestErDiagramView)
#include "tst_er_diagram_view.moc"
