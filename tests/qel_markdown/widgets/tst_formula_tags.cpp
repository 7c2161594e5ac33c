/*
 * Renders formulas carrying a label in off-screen grabs and checks where the ink falls. A View
 * builds and settles one preview. inkColumns then reduces its grab to the columns that differ from
 * the page colour, and inkRuns groups those into separate blocks, so that equation and label can
 * be measured as pixels. The narrow case instead reads the scroll state of the laid-out formula
 * object, and the last test writes sheets to look at. Measurements hold only after settlePreview
 * has run for the current size.
 */
#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>

#include "widgets/markdown_preview_p.h"

#include <QVBoxLayout>

#include <memory>

// A display formula's \tag stands at the right margin of its line, the equation centred as without it;
// a line too narrow for both keeps the label after its equation and scrolls. Looked at in both themes.
class TestFormulaTags : public QObject {
    Q_OBJECT
private slots:
    void labelAtTheMargin_data();
    void labelAtTheMargin();
    void narrowLineKeepsTheLabelAfter();
    void sheet();
};

namespace {

// Serves both as the preview's background and as the reference for finding ink. If the two
// differed, the whole page could count as ink.
QColor pageColor(bool dark) { return dark ? QColor(0xFF1E1F22) : QColor(Qt::white); }

struct View {
    View(const QString &text, bool dark, int width)
    {
        preview = std::make_unique<MarkdownPreview>(text, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
        QPalette palette = preview->palette();
        palette.setColor(QPalette::Window, pageColor(dark));
        preview->setPalette(palette);
        // Makes the widget paint its Window colour itself, so the grab has the background that
        // inkColumns compares with.
        preview->setAutoFillBackground(true);
        preview->resize(width, 100);
        preview->show();
        settlePreview(*preview);
    }
    QImage grab() const { return preview->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    MarkdownPreviewPrivate &d() { return *preview->d_func(); }

    std::unique_ptr<MarkdownPreview> preview;
};

// The columns holding ink, left to right.
QList<int> inkColumns(const QImage &image, QColor page)
{
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y) {
            const QRgb p = image.pixel(x, y);
            // The three channel differences are summed and must exceed 90, which leaves out faint
            // antialiasing. On white, a grey of 225 gives 30 + 30 + 30 = 90 and is not ink, while
            // 224 gives 93 and is.
            if (std::abs(qRed(p) - page.red()) + std::abs(qGreen(p) - page.green()) + std::abs(qBlue(p) - page.blue()) >
                90) {
                columns << x;
                // One inked pixel settles the column, so each column is listed once and in
                // ascending order, as inkRuns needs.
                break;
            }
        }
    return columns;
}

// The runs of ink columns with at least `gap` empty columns between them.
QList<std::pair<int, int>> inkRuns(const QList<int> &columns, int gap)
{
    QList<std::pair<int, int>> runs;
    for (int x : columns) {
        // With a gap of 40, columns 100 and 141 have 40 empty ones between them and start a new
        // run; 100 and 140 stay in one.
        if (runs.isEmpty() || x - runs.last().second > gap)
            runs.append({x, x});
        else
            runs.last().second = x;
    }
    return runs;
}

} // namespace

void TestFormulaTags::labelAtTheMargin_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral(", dark") : QStringLiteral(", light");
        QTest::newRow(qPrintable(QStringLiteral("dollars") + theme)) << QStringLiteral("$$E = mc^2 \\tag{1}$$") << dark;
        QTest::newRow(qPrintable(QStringLiteral("brackets") + theme))
            << QStringLiteral("\\[\nF = ma \\tag{2.1}\n\\]") << dark;
    }
}

void TestFormulaTags::labelAtTheMargin()
{
    QFETCH(QString, text);
    QFETCH(bool, dark);
    View view(text, dark, 600);
    const QList<int> columns = inkColumns(view.grab(), pageColor(dark));
    // The gap has to be wider than the spaces inside the equation, or the equation itself would
    // split into several runs.
    const QList<std::pair<int, int>> runs = inkRuns(columns, 40);
    // The equation and, far from it, the label ending at the line's right edge.
    QCOMPARE(runs.size(), 2);
    const MdLeafEntry &entry = view.d().placed.leaves.at(0);
    const MdTextLeaf::Object &object = entry.leaf->objects().front();
    // The object's rectangle is relative to its leaf, so the leaf's origin is added to compare it
    // with grabbed columns. That comparison takes one image pixel per widget unit.
    const QRectF line = entry.leaf->objectRect(object).translated(entry.origin);
    // Ink in the line's last column already differs by 1, because right() is the left edge plus
    // the width.
    QVERIFY2(std::abs(runs.last().second - line.right()) <= 4,
             qPrintable(QStringLiteral("label ends at %1, line at %2").arg(runs.last().second).arg(line.right())));
    // The equation centred in the line, as the same display without its label is.
    View bare(text.section(QStringLiteral("\\tag"), 0, 0) + (text.startsWith(u'$') ? "$$" : "\n\\]"), dark, 600);
    // The bare text is cut at the tag and closed again: "$$E = mc^2 \tag{1}$$" becomes "$$E = mc^2
    // $$".
    const QList<int> bareColumns = inkColumns(bare.grab(), pageColor(dark));
    QVERIFY(!bareColumns.isEmpty());
    QVERIFY2(std::abs(runs.first().first - bareColumns.first()) <= 2,
             qPrintable(QStringLiteral("equation at %1, alone at %2").arg(runs.first().first).arg(bareColumns.first())));
    // The pointer is tested first; a scroll that exists but is inactive means equation and label
    // fit the line.
    QVERIFY(object.box->horizontalScroll() && !object.box->horizontalScroll()->active());
}

void TestFormulaTags::narrowLineKeepsTheLabelAfter()
{
    // Too narrow to hold both apart: the formula scrolls with its label two quads after the equation.
    View view(QStringLiteral("$$a + b + c + d + e + f + g + h = x \\tag{12}$$"), false, 200);
    const MdLeafEntry &entry = view.d().placed.leaves.at(0);
    const MdTextLeaf::Object &object = entry.leaf->objects().front();
    QVERIFY(object.box->horizontalScroll() && object.box->horizontalScroll()->active());
    // Wide again: the label at the margin, nothing to scroll.
    view.preview->resize(900, view.preview->height());
    settlePreview(*view.preview);
    // Looked up again after the resize, since a new layout may replace the leaves that the earlier
    // references point into.
    const MdLeafEntry &wide = view.d().placed.leaves.at(0);
    QVERIFY(!wide.leaf->objects().front().box->horizontalScroll()->active());
}

// Checks only that each screenshot was saved; the placement is left to the eye.
void TestFormulaTags::sheet()
{
    const QString text =
        QStringLiteral("The energy of a body at rest:\n\n$$E = mc^2 \\tag{1}$$\n\nand Newton's second law\n\n"
                       "$$\\begin{align} F &= ma \\tag{2} \\\\ p &= mv \\tag{3} \\end{align}$$\n\n"
                       "A starred label: $$\\int_0^1 x\\,dx = \\frac{1}{2} \\tag*{(A)}$$\n\n"
                       "Inline $x = 1 \\tag{4}$ keeps its label beside it.\n\n"
                       "$$\\frac{\\partial u}{\\partial t} = \\alpha \\left( \\frac{\\partial^2 u}{\\partial x^2} + "
                       "\\frac{\\partial^2 u}{\\partial y^2} \\right) \\tag{5}$$\n");
    for (const bool dark : {false, true}) {
        QWidget page;
        paintSheetPage(page, dark);
        auto *column = new QVBoxLayout(&page);
        // The same text at two widths puts roomy and cramped lines on one sheet. The page is each
        // preview's parent and deletes it.
        for (const int width : {640, 330}) {
            auto *preview = new MarkdownPreview(text, dark ? MarkdownTheme::dark() : MarkdownTheme::light(), {},
                                                std::nullopt, {}, &page);
            preview->setFixedWidth(width);
            column->addWidget(preview);
        }
        page.resize(660, 100);
        page.show();
        for (MarkdownPreview *preview : page.findChildren<MarkdownPreview *>()) {
            settlePreview(*preview);
            // Pins the settled height, so that adjustSize below sizes the page from it.
            preview->setFixedHeight(preview->height());
        }
        page.adjustSize();
        QVERIFY(!testsupport::saveScreenshot(&page, dark ? "formula_tags_dark" : "formula_tags_light").isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestFormulaTags)
#include "tst_formula_tags.moc"
