/*
 * Checks formulas set in text by comparing two sources of evidence: the geometry the view reports
 * for its laid-out leaves, and the pixels of a grab. A View builds and settles a preview, its
 * private data gives leaf origins, baselines and line boxes, and inkBox finds what was really
 * drawn. Leaf geometry is relative to the leaf, so the tests add the leaf's origin before
 * comparing it with image rows. Data functions run the checks in a light and a dark theme, while
 * the last test builds a picture for a person to judge.
 */
#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>
#include <qel_math_formula/math_formula_layout.h>

#include "widgets/markdown_preview_p.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <memory>

// Formulas inside lines of text, looked at in grabs of both themes: set on the text's baseline,
// their ink whole and inside their own line, a line grown to hold a tall one, and list markers on
// their item's first baseline.

class TestInlineFormulas : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row that
    // one adds. A renamed slot needs its partner renamed too, or its QFETCH calls find no data.
    void inkIsWhole_data();
    void inkIsWhole();
    void baselineIsTheText_data();
    void baselineIsTheText();
    void largeOperatorsInASentenceAreSmall_data();
    void largeOperatorsInASentenceAreSmall();
    void tallFormulaGrowsItsLine_data();
    void tallFormulaGrowsItsLine();
    void listMarkersSitOnTheFirstBaseline_data();
    void listMarkersSitOnTheFirstBaseline();
    // It has no _data partner, so it runs once and covers both themes itself.
    void sheet();
};

namespace {

// The same colour fills the view and serves as the page in ink detection. The two must stay equal,
// or the background itself could count as ink.
QColor pageColor(bool dark) { return dark ? QColor(0xFF1E1F22) : QColor(Qt::white); }

MarkdownTheme themeFor(bool dark) { return dark ? MarkdownTheme::dark() : MarkdownTheme::light(); }

// A shown view of `text` on its theme's page colour, laid out at `width`.
struct View {
    // Font, palette and width are set before show and settlePreview, so the geometry the tests
    // read belongs to these settings. Inside the body `theme` means the parameter, which the
    // initialiser list has already copied to the member.
    View(const QString &text, bool dark, MarkdownTheme theme, int width = 600) : theme(theme), dark(dark)
    {
        preview = std::make_unique<MarkdownPreview>(text, theme);
        QFont font = preview->font();
        font.setPixelSize(14);
        preview->setFont(font);
        QPalette palette = preview->palette();
        palette.setColor(QPalette::Window, pageColor(dark));
        palette.setColor(QPalette::WindowText, dark ? QColor(0xFFE6E6E6) : QColor(0xFF1F1F1F));
        preview->setPalette(palette);
        preview->setAutoFillBackground(true);
        preview->resize(width, 100);
        preview->show();
        settlePreview(*preview);
    }
    View(const QString &text, bool dark) : View(text, dark, themeFor(dark)) {}

    // Gives the tests the placed leaves and styles. References taken from it end with the View, so
    // keep the View in a named variable while using them.
    MarkdownPreviewPrivate &d() { return *preview->d_func(); }
    // Tests use layout coordinates directly as pixel positions in this image, which holds at a
    // device pixel ratio of 1.
    QImage grab() { return preview->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    // The style formulas are set in, as the view sets them: as running text sets them.
    MathTextStyle mathStyle()
    {
        // The theme's text style is merged over the default one, so a theme that sets its own font
        // size, for example, is followed by the reference drawing too.
        MathTextStyle style = d().styles->defaultStyle().merge(theme.textStyle).toMathStyle();
        style.compact = true;
        return style;
    }

    MarkdownTheme theme;
    bool dark;
    std::unique_ptr<MarkdownPreview> preview;
};

// Adds up the differences of the three colour channels and ignores alpha. On a white page a grey
// of 224 differs by 3 * 31 = 93 and is ink, while 225 gives 90 and is not, so faint antialiased
// edges drop out.
bool isInk(QRgb pixel, QRgb page)
{
    return std::abs(qRed(pixel) - qRed(page)) + std::abs(qGreen(pixel) - qGreen(page)) +
               std::abs(qBlue(pixel) - qBlue(page)) >
           90;
}

// The bounding box of the pixels in `region` that differ from the page.
QRect inkBox(const QImage &image, QRect region, QColor page)
{
    // Clipping keeps pixel() within the image when a caller's region reaches past it. If nothing
    // is left, the loops don't run and the result is an empty rectangle.
    region &= image.rect();
    QRect box;
    // QRect's bottom and right are the last row and column inside it, hence <= in both loops.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (isInk(image.pixel(x, y), page.rgb()))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The formula alone, painted by the formula library with room on every side.
QRect referenceInk(const QString &formula, const MathTextStyle &style, QColor page)
{
    const MathFormulaLayout math = layoutMathFormula(formula, style);
    // Painting at (100, 100) in an image 200 larger each way leaves about 100 pixels free on every
    // side. Strokes that reach outside the formula's reported size are therefore still measured.
    const QSize size = math.size().toSize() + QSize(200, 200);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(page);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    math.paint(painter, QPointF(100, 100));
    // Painting is finished before the pixels are read back.
    painter.end();
    return inkBox(image, image.rect(), page);
}

// Returns a reference into the view's own leaf, valid while that View lives.
const MdTextLeaf::Object &onlyFormula(View &view, int leaf = 0)
{
    const MdLeafEntry &entry = view.d().placed.leaves.at(size_t(leaf));
    if (entry.leaf->objects().size() != 1)
        qFatal("expected one formula in leaf %d", leaf);
    return entry.leaf->objects().front();
}

// Callers must first add the columns "formula" and "dark" in that order, since the values are
// streamed by position. Nine formulas make eighteen rows, named like "fraction, dark".
void addFormulaRows(const QList<std::pair<const char *, QString>> &rows)
{
    for (const bool dark : {false, true})
        for (const auto &[name, formula] : rows)
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), dark ? u"dark" : u"light")))
                << formula << dark;
}

} // namespace

void TestInlineFormulas::inkIsWhole_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("dark");
    addFormulaRows({
        {"slanted capital", QStringLiteral("P")},
        {"slanted capitals", QStringLiteral("TVW")},
        {"accents", QStringLiteral("\\hat{A} + \\tilde{N}")},
        {"arrow over", QStringLiteral("\\vec{W}")},
        {"f hooks both ways", QStringLiteral("f(x)")},
        {"integral with limits", QStringLiteral("\\int_0^1 x\\,dx")},
        {"sum with limits", QStringLiteral("\\sum_{i=1}^{n} x_i")},
        {"fraction", QStringLiteral("\\frac{a}{b}")},
        {"scripts", QStringLiteral("V^{2}_{k}")},
    });
}

// Whatever the formula library draws reaches the grab: nothing is cut at the formula's box, the
// line or the view's edge. The formula stands alone at the start of its paragraph.
void TestInlineFormulas::inkIsWhole()
{
    QFETCH(QString, formula);
    QFETCH(bool, dark);
    View view(u'$' + formula + u'$', dark);
    // The result is dropped on purpose: the call stops the run if the source did not become
    // exactly one formula object.
    onlyFormula(view);
    const QRect shown = inkBox(view.grab(), QRect(QPoint(0, 0), view.preview->size()), pageColor(dark));
    const QRect reference = referenceInk(formula, view.mathStyle(), pageColor(dark));
    // Without this, a formula that draws nothing in either picture would pass, as two empty boxes
    // have equal sizes.
    QVERIFY(!reference.isEmpty());
    // Sizes are compared, not positions, because the two pictures place the formula differently. A
    // cut stroke makes the shown box smaller; one pixel of slack allows for rounding at different
    // fractional positions.
    QVERIFY2(std::abs(shown.width() - reference.width()) <= 1 && std::abs(shown.height() - reference.height()) <= 1,
             qPrintable(QStringLiteral("ink %1x%2 shown, %3x%4 drawn")
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(reference.width())
                            .arg(reference.height())));
}

void TestInlineFormulas::baselineIsTheText_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("dark");
    addFormulaRows({
        {"italic capital", QStringLiteral("H")},
        {"upright capitals", QStringLiteral("\\mathrm{HM}")},
        {"italic capitals", QStringLiteral("MN")},
        {"fraction", QStringLiteral("\\frac{a}{b}")},
        {"root", QStringLiteral("\\sqrt{2}")},
        {"tall fraction", QStringLiteral("\\frac{\\sum_{i=1}^{n} x_i}{n}")},
    });
}

// The formula's baseline is the line's: in the grab, capitals of the text and of a formula made
// of capitals end on the same row; for every formula, the baseline it reports stands on the
// text's.
void TestInlineFormulas::baselineIsTheText()
{
    QFETCH(QString, formula);
    QFETCH(bool, dark);
    View view(QStringLiteral("HH $") + formula + QStringLiteral("$ HH"), dark);
    const MdLeafEntry &entry = view.d().placed.leaves.at(0);
    const MdTextLeaf::Object &object = onlyFormula(view);
    // Sums three offsets: the leaf in the view, the formula's box in the leaf, and the baseline in
    // the box. With 0, 5 and 12 the formula's baseline is at 17.
    const double formulaBaseline = entry.origin.y() + object.topLeft.y() + object.box->baseline();
    // The paragraph is short enough for one line at width 600, so the leaf's first baseline is
    // also that of the formula's line.
    const double textBaseline = entry.origin.y() + entry.leaf->firstBaseline();
    QVERIFY2(std::abs(formulaBaseline - textBaseline) <= 1,
             qPrintable(QStringLiteral("formula %1, text %2").arg(formulaBaseline).arg(textBaseline)));

    // True for "H", "MN" and "\mathrm{HM}", whose letters end on the baseline. A fraction or a
    // root has ink below or above it that says nothing about the baseline, so those rows stop
    // after the check of reported numbers.
    const bool flatBottoms = !formula.contains(u'\\') || formula.startsWith(QStringLiteral("\\mathrm"));
    if (!flatBottoms)
        return;
    const QImage image = view.grab();
    const QRectF box = entry.leaf->objectRect(object).translated(entry.origin);
    // Covers the "HH" before the formula and stops two pixels short of its box, so that the
    // formula's edge pixels don't count as text. A box starting at 30.6 gives columns 0 to 27.
    const QRect text = inkBox(image, QRect(0, 0, int(box.left()) - 2, image.height()), pageColor(dark));
    const QRect math = inkBox(image, box.toAlignedRect(), pageColor(dark));
    QVERIFY(!text.isEmpty() && !math.isEmpty());
    QVERIFY2(
        std::abs(text.bottom() - math.bottom()) <= 1,
        qPrintable(QStringLiteral("text ink ends on row %1, formula ink on %2").arg(text.bottom()).arg(math.bottom())));
}

void TestInlineFormulas::largeOperatorsInASentenceAreSmall_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("dark");
    addFormulaRows({
        {"sum", QStringLiteral("\\sum_{i=1}^{n} x_i")},
        {"product", QStringLiteral("\\prod_{k=1}^{n} k")},
        {"limit", QStringLiteral("\\lim_{x \\to 0} f(x)")},
        {"integral", QStringLiteral("\\int_0^1 f(x)\\,dx")},
        {"union", QStringLiteral("\\bigcup_{i \\in I} A_i")},
    });
}

// In a sentence a large operator is set as TeX sets `$…$`: small, its limits beside, its line
// lower than the same formula in display style; `\limits` still puts them over and under.
void TestInlineFormulas::largeOperatorsInASentenceAreSmall()
{
    QFETCH(QString, formula);
    QFETCH(bool, dark);
    // Builds a new view per source and returns the height by value, so nothing refers to the view
    // after it is destroyed.
    const auto formulaHeight = [dark](const QString &source) {
        View view(QStringLiteral("Take $") + source + QStringLiteral("$ here."), dark);
        return onlyFormula(view).box->size().height();
    };
    const double inSentence = formulaHeight(formula);
    const double displayed = formulaHeight(QStringLiteral("\\displaystyle ") + formula);
    // The margin of 4 pixels asks for a clear difference in size, which rounding alone would not
    // give.
    QVERIFY2(inSentence + 4 < displayed,
             qPrintable(QStringLiteral("%1 in a sentence, %2 displayed").arg(inSentence).arg(displayed)));
    if (formula.startsWith(QStringLiteral("\\sum"))) {
        // Works on a copy because QString::replace changes the string it is called on. The source
        // becomes "\sum\limits_{i=1}^{n} x_i", still without \displaystyle, so the extra height
        // comes from the moved limits.
        const QString over = QString(formula).replace(QStringLiteral("\\sum"), QStringLiteral("\\sum\\limits"));
        QVERIFY(formulaHeight(over) > inSentence + 4);
    }
}

void TestInlineFormulas::tallFormulaGrowsItsLine_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("dark");
    addFormulaRows({
        {"fraction of sums", QStringLiteral("\\frac{\\sum_{i=1}^{n} x_i^{2}}{\\sqrt{n-1}}")},
        {"integral in display style", QStringLiteral("\\displaystyle\\int_{0}^{\\infty} e^{-x^2}\\,dx")},
        {"stacked accents", QStringLiteral("\\hat{\\hat{\\bar{A}}}")},
        {"matrix", QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}")},
    });
}

// A tall formula between two lines of text: its line grows, the formula's ink (blue, the text
// colour) stays inside it and the bold lines around (red) stay outside it.
void TestInlineFormulas::tallFormulaGrowsItsLine()
{
    QFETCH(QString, formula);
    QFETCH(bool, dark);
    const MarkdownTheme theme = themeFor(dark).copyWith({
        .textStyle = MarkdownTextStyle{.fontSize = 16, .color = QColor(Qt::blue), .height = 1.6},
        .boldStyle = MarkdownTextStyle{.fontWeight = 700, .color = QColor(Qt::red)},
    });
    // Two spaces before a newline are a hard break in Markdown, so this is one paragraph of three
    // lines and the formula is in leaf 0. The neighbours have descenders above the formula and
    // accented capitals below it, the shapes that reach closest to its line.
    View view(QStringLiteral("**gjpqy above ÅÉ**  \nx $") + formula + QStringLiteral("$ y  \n**ÅÉÎ below gjp**"), dark,
              theme);
    const MdLeafEntry &entry = view.d().placed.leaves.at(0);
    const MdTextLeaf::Object &object = onlyFormula(view);
    const double lineTop = entry.origin.y() + object.lineTop;
    const double lineBottom = lineTop + object.lineHeight;
    // An ordinary line is 16 * 1.6 = 25.6 high, so the formula's line has to exceed 29.6 to count
    // as grown.
    QVERIFY2(object.lineHeight > 16 * 1.6 + 4, qPrintable(QString::number(object.lineHeight)));

    const QImage image = view.grab();
    int blue = 0, red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Skips the page and weakly coloured edge pixels. It also drops greys, whose hue Qt
            // reports as -1 and which the test for red below would otherwise accept.
            if (c.hsvSaturation() < 90 || c.value() < 60)
                continue;
            const int hue = c.hsvHue();
            // Rows that the line covers in part count as inside. A line from 25.6 to 65.6 takes
            // rows 25 to 65, which is lenient for the blue ink and strict for the red.
            const bool inside = y >= std::floor(lineTop) && y < std::ceil(lineBottom);
            if (hue >= 220 && hue <= 260) {
                ++blue;
                QVERIFY2(
                    inside,
                    qPrintable(
                        QStringLiteral("formula line ink at row %1, line %2..%3").arg(y).arg(lineTop).arg(lineBottom)));
            } else if (hue <= 10 || hue >= 350) {
                ++red;
                QVERIFY2(!inside, qPrintable(QStringLiteral("ink of a line around at row %1, formula line %2..%3")
                                                 .arg(y)
                                                 .arg(lineTop)
                                                 .arg(lineBottom)));
            }
        }
    // The loop passes trivially when it meets no coloured pixels, so enough of both colours must
    // have been seen.
    QVERIFY(blue > 50 && red > 50);
}

void TestInlineFormulas::listMarkersSitOnTheFirstBaseline_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dark");
    // Content texts here must not end in a full stop, because the test takes a leaf that does for
    // a list number.
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral(", dark") : QStringLiteral(", light");
        QTest::newRow(qPrintable(QStringLiteral("number before a fraction") + theme))
            << QStringLiteral("1. $\\frac{\\sum_{i=1}^{n} x_i}{n}$ is the mean\n2. next") << dark;
        QTest::newRow(qPrintable(QStringLiteral("bullet before a sum") + theme))
            << QStringLiteral("- $\\sum_{k=0}^{\\infty} \\frac{x^k}{k!}$ converges") << dark;
        QTest::newRow(qPrintable(QStringLiteral("plain bullet") + theme)) << QStringLiteral("- a plain item") << dark;
        QTest::newRow(qPrintable(QStringLiteral("number in a nested list") + theme))
            << QStringLiteral("- outer\n  1. $\\int_0^1 f(x)\\,dx$ inner") << dark;
    }
}

// The number or bullet of an item stands on the baseline of the item's first line, however tall
// that line is; a task's box sits on the line's middle.
void TestInlineFormulas::listMarkersSitOnTheFirstBaseline()
{
    QFETCH(QString, text);
    QFETCH(bool, dark);
    View view(text, dark);
    const auto &leaves = view.d().placed.leaves;
    // The marker's leaf comes before the content's; check each pair whose marker is short.
    int pairs = 0;
    // Written as i + 1 < size because size() - 1 would wrap around to a huge unsigned number for
    // an empty list.
    for (size_t i = 0; i + 1 < leaves.size(); ++i) {
        const QString marker = leaves[i].leaf->plainText();
        // Leaves other than a bullet or a text ending in a full stop are passed over. In the
        // nested case both the outer bullet and the inner "1." qualify.
        if (marker != QStringLiteral("\u2022") && !marker.endsWith(u'.'))
            continue;
        const MdLeafEntry &content = leaves[i + 1];
        const double markerBaseline = leaves[i].origin.y() + leaves[i].leaf->firstBaseline();
        const double contentBaseline = content.origin.y() + content.leaf->firstBaseline();
        QVERIFY2(
            std::abs(markerBaseline - contentBaseline) <= 0.5,
            qPrintable(QStringLiteral("%1: marker %2, text %3").arg(marker).arg(markerBaseline).arg(contentBaseline)));
        // A marker moved to meet the baseline must not start above the top of the view.
        QVERIFY(leaves[i].origin.y() >= 0);
        ++pairs;
    }
    // Guards against a pass in which no marker was recognised and nothing was compared.
    QVERIFY(pairs >= 1);

    // The task's box, by its ink left of the text.
    View task(QStringLiteral("- [ ] $\\frac{\\sum_{i=1}^{n} x_i}{n}$ to do"), dark);
    // A task's box is not text, so leaf 0 is already the content and the box has to be found by
    // its pixels.
    const MdLeafEntry &content = task.d().placed.leaves.at(0);
    const QRect box =
        inkBox(task.grab(), QRect(0, 0, int(content.origin.x()) - 1, task.preview->height()), pageColor(dark));
    QVERIFY(!box.isEmpty());
    const double lineMiddle = content.origin.y() + content.leaf->firstLineHeight() / 2;
    // Half a pixel is added because row y covers y to y + 1. Ink on rows 10 to 22 has centre row
    // 16 and its middle at 16.5. With an even number of rows center() rounds down, which the
    // tolerance covers.
    QVERIFY2(std::abs(box.center().y() + 0.5 - lineMiddle) <= 1.5,
             qPrintable(QStringLiteral("box middle %1, line middle %2").arg(box.center().y()).arg(lineMiddle)));
}

// A sheet to look at: answers with inline formulas in both themes, wide and narrow.
void TestInlineFormulas::sheet()
{
    const QString crafted = QStringLiteral(
        "Let $P$ be a point and $\\hat{A}$ its image; then $f(x) = \\frac{1}{\\sqrt{2\\pi}} e^{-x^2/2}$ is the "
        "density, and $\\int_0^1 x\\,dx = \\frac{1}{2}$ holds. A tall one $\\frac{\\sum_{i=1}^{n} x_i^{2}}{n-1}$ sits "
        "in the middle of a line of text that wraps across the width, with $\\vec{W}$, $\\tilde{N}$ and $V^{2}_{k}$.\n\n"
        "1. $\\frac{a}{b}$ first item starts with a fraction\n"
        "2. second item: $\\sum_{k=0}^{\\infty} \\frac{x^k}{k!} = e^x$\n"
        "- [ ] $\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1$ to check\n"
        "- plain bullet with $TVW$ capitals\n\n"
        "| a | b |\n|---|---|\n| $x^2$ | $\\frac{1}{2}$ |\n");
    const QString answer = QString::fromUtf8(testsupport::readFixture(QStringLiteral("answers/en_eigenvalues.md")));
    const QString text = crafted + QStringLiteral("\n\n---\n\n") + answer;

    QWidget page;
    page.setAutoFillBackground(true);
    // The layout makes the cells children of the page, and each preview is a child of its cell.
    // The page on the stack therefore frees them all, and `previews` merely borrows its pointers.
    auto *grid = new QGridLayout(&page);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(8);
    const int widths[] = {720, 360};
    int row = 0;
    std::vector<MarkdownPreview *> previews;
    // Widths become grid rows and themes become columns, light on the left, giving four previews
    // of the same text.
    for (const int width : widths) {
        int column = 0;
        for (const bool dark : {false, true}) {
            auto *cell = new QWidget;
            cell->setAutoFillBackground(true);
            QPalette palette = cell->palette();
            palette.setColor(QPalette::Window, pageColor(dark));
            palette.setColor(QPalette::WindowText, dark ? QColor(0xFFE6E6E6) : QColor(0xFF1F1F1F));
            cell->setPalette(palette);
            auto *preview = new MarkdownPreview(text, themeFor(dark), {}, std::nullopt, {}, cell);
            QFont font = preview->font();
            font.setPixelSize(14);
            preview->setFont(font);
            // The 12 pixel offset matches the 24 added to the cell's size, leaving an equal margin
            // on all sides: a 720 wide preview sits in a 744 wide cell. The height of 100 is
            // provisional.
            preview->setGeometry(12, 12, width, 100);
            previews.push_back(preview);
            grid->addWidget(cell, row, column++, Qt::AlignLeft | Qt::AlignTop);
            cell->setFixedWidth(width + 24);
        }
        ++row;
    }
    page.show();
    for (MarkdownPreview *preview : previews) {
        // Each preview is flushed before its height is asked for, and the cell is fixed to that
        // height afterwards, since no layout inside the cell would make it follow its child.
        preview->flush();
        preview->resize(preview->width(), preview->heightForWidth(preview->width()));
        preview->parentWidget()->setFixedHeight(preview->height() + 24);
    }
    // The page can take its final size once all cells have theirs. Events are then processed and
    // the previews settled before the screenshot, so that it shows the finished layout.
    page.adjustSize();
    QCoreApplication::processEvents();
    for (MarkdownPreview *preview : previews)
        settlePreview(*preview);
    const QString path = testsupport::saveScreenshot(&page, QStringLiteral("markdown_inline_formulas"));
    // Checks just that a picture was saved; how it looks is left to the reader of the logged path.
    QVERIFY(!path.isEmpty());
    qInfo("sheet: %s", qPrintable(path));
}

// The class is declared in a .cpp file, so the moc include below must stay, or the meta-object
// code that Q_OBJECT declares would have no definition.
SOLVANE_TEST_MAIN(TestInlineFormulas)
#include "tst_inline_formulas.moc"
