#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../formula_sheet.h"

#include <qel_math_formula/math_formula_layout.h>

using namespace mathtest;

// \displaystyle, \textstyle and the script styles set the rest of their group; inline formulas are set
// as running text; smallmatrix at script size; \tag labels apart from their equation for a host that
// sets them at its margin. On the fake font, where sizes and places show as exact numbers.
class TestMathStyles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sizes_data();
    void sizes();
    void limits_data();
    void limits();
    void runningText();
    void smallMatrix();
    void tagsApart_data();
    void tagsApart();
    void tagsInLine();
    void sheet();
};

namespace {

const Leaf &leaf(const QList<Leaf> &leaves, const QString &text, int occurrence = 0)
{
    const Leaf *found = leafNamed(leaves, text, occurrence);
    if (!found)
        qFatal("no leaf %s", qPrintable(text));
    return *found;
}

MathBoxPtr layOutIn(const QString &latex, const MathTextStyle &style)
{
    MathNodePtr root = Parser().parse(latex);
    return MathTypesetter(root.get(), style, fakeMetrics()).build();
}

} // namespace

void TestMathStyles::initTestCase() { registerMathFonts(); }

void TestMathStyles::sizes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<double>("size");
    // At em 10: a \frac's parts at 8, \dfrac's at 10, \tfrac's at 7.
    QTest::newRow("frac") << "\\frac{a}{b}"
                          << "a" << 8.0;
    QTest::newRow("displaystyle frac") << "\\displaystyle \\frac{a}{b}"
                                       << "a" << 10.0;
    QTest::newRow("textstyle frac") << "\\textstyle \\frac{a}{b}"
                                    << "b" << 7.0;
    QTest::newRow("displaystyle reaches the rest of its group") << "x + \\displaystyle y = \\frac{a}{b}"
                                                                << "a" << 10.0;
    QTest::newRow("and not past it") << "{\\displaystyle y} = \\frac{a}{b}"
                                     << "a" << 8.0;
    QTest::newRow("nor past its cell") << "\\begin{matrix} \\displaystyle c & \\frac{a}{b} \\end{matrix}"
                                       << "a" << 8.0;
    QTest::newRow("displaystyle numerator is full size") << "\\frac{\\displaystyle a}{b}"
                                                         << "a" << 10.0;
    QTest::newRow("displaystyle exponent is full size") << "x^{\\displaystyle a}"
                                                        << "a" << 10.0;
    QTest::newRow("fraction in a textstyle fraction shrinks again") << "\\textstyle\\frac{\\frac{a}{b}}{c}"
                                                                    << "a" << 4.9;
    QTest::newRow("dfrac whatever the style") << "\\textstyle \\dfrac{a}{b}"
                                              << "a" << 10.0;
    QTest::newRow("scriptstyle") << "\\scriptstyle a"
                                 << "a" << 7.0;
    QTest::newRow("scriptscriptstyle") << "\\scriptscriptstyle a"
                                       << "a" << 5.0;
    QTest::newRow("scriptstyle in a fraction") << "\\frac{\\scriptstyle a}{b}"
                                               << "a" << 7.0;
    QTest::newRow("binom") << "\\binom{a}{b}"
                           << "a" << 8.5;
    QTest::newRow("displaystyle binom") << "\\displaystyle\\binom{a}{b}"
                                        << "a" << 10.0;
    QTest::newRow("textstyle binom") << "\\textstyle\\binom{a}{b}"
                                     << "a" << 7.0;
    QTest::newRow("dbinom whatever the style") << "\\textstyle\\dbinom{a}{b}"
                                               << "a" << 10.0;
    QTest::newRow("tbinom whatever the style") << "\\displaystyle\\tbinom{a}{b}"
                                               << "b" << 7.0;
    QTest::newRow("in a left right pair") << "\\left( \\displaystyle \\frac{a}{b} \\right)"
                                          << "a" << 10.0;
}

void TestMathStyles::sizes()
{
    QFETCH(QString, source);
    QFETCH(QString, letter);
    QFETCH(double, size);
    const QList<Leaf> leaves = leavesOf(*layOut(source, 10));
    const Leaf &l = leaf(leaves, letter);
    QVERIFY2(near(*l.style.fontSize, size, 1e-6), qPrintable(QString::number(*l.style.fontSize)));
}

void TestMathStyles::limits_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("runningText");
    QTest::addColumn<bool>("stacked");
    QTest::newRow("display formula") << "\\sum_{i}^{n} x" << false << true;
    QTest::newRow("inline formula") << "\\sum_{i}^{n} x" << true << false;
    QTest::newRow("inline lim") << "\\lim_{i} x" << true << false;
    QTest::newRow("inline displaystyle") << "\\displaystyle\\sum_{i}^{n} x" << true << true;
    QTest::newRow("textstyle") << "\\textstyle\\sum_{i}^{n} x" << false << false;
    QTest::newRow("limits still stacks inline") << "\\sum\\limits_{i}^{n} x" << true << true;
    QTest::newRow("in a fraction") << "\\frac{\\sum_{i}^{n} x}{2}" << false << false;
    QTest::newRow("displaystyle in a fraction") << "\\frac{\\displaystyle\\sum_{i}^{n} x}{2}" << false << true;
    QTest::newRow("scriptstyle") << "\\scriptstyle\\sum_{i}^{n} x" << false << false;
    QTest::newRow("in an exponent") << "e^{\\sum_{i}^{n} x}" << false << false;
}

// Limits stacked: the lower limit under the sign (its middle within the sign's width); beside: right of it.
void TestMathStyles::limits()
{
    QFETCH(QString, source);
    QFETCH(bool, runningText);
    QFETCH(bool, stacked);
    MathTextStyle style = styleAt(10);
    style.compact = runningText;
    const QList<Leaf> leaves = leavesOf(*layOutIn(source, style));
    const Leaf &sign =
        leafNamed(leaves, QStringLiteral("∑")) ? leaf(leaves, QStringLiteral("∑")) : leaf(leaves, QStringLiteral("lim"));
    const Leaf &lower = leaf(leaves, QStringLiteral("i"));
    QCOMPARE(lower.box.left() < sign.box.right(), stacked);
    QCOMPARE(lower.box.top() >= sign.box.bottom() - 1e-9, stacked);
    // A sign set as running text sets is the size of what follows it (\limits stacks a small one); a
    // display's is larger.
    if (sign.text == QStringLiteral("∑") && !source.contains(QStringLiteral("\\limits")))
        QCOMPARE(*sign.style.fontSize > 1.2 * *leaf(leaves, QStringLiteral("x")).style.fontSize, stacked);
}

void TestMathStyles::runningText()
{
    // Inline: the sum's sign at the text's size with its limits beside, so the line does not grow
    // by them; \displaystyle asks for the display's form.
    MathTextStyle inlineStyle = styleAt(10);
    inlineStyle.compact = true;
    const MathBoxPtr inlineSum = layOutIn(QStringLiteral("\\sum_{i=1}^{n} x_i"), inlineStyle);
    const MathBoxPtr displaySum = layOut(QStringLiteral("\\sum_{i=1}^{n} x_i"), 10);
    const MathBoxPtr asked = layOutIn(QStringLiteral("\\displaystyle\\sum_{i=1}^{n} x_i"), inlineStyle);
    QVERIFY(inlineSum->inkOrBox().height() < displaySum->inkOrBox().height() * 0.8);
    QVERIFY(near(asked->inkOrBox().height(), displaySum->inkOrBox().height()));
    QVERIFY(near(asked->width, displaySum->width));

    // The layout cache tells the two apart.
    MathTextStyle base;
    base.fontSize = 14;
    const MathFormulaLayout display = layoutMathFormula(QStringLiteral("\\sum_{i=1}^{n} x_i"), base);
    base.compact = true;
    const MathFormulaLayout inlineLayout = layoutMathFormula(QStringLiteral("\\sum_{i=1}^{n} x_i"), base);
    QVERIFY(inlineLayout.size().height() < display.size().height());
}

void TestMathStyles::smallMatrix()
{
    // Cells at 0.7 of the size, padded 0.3 of their own em, the grid centred on the line's axis.
    MathBoxPtr box = layOut(QStringLiteral("\\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix}"), 10);
    QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("a|b|c|d"));
    for (const Leaf &l : leaves)
        QVERIFY(near(*l.style.fontSize, 7));
    QVERIFY(near(leaf(leaves, "b").box.left() - leaf(leaves, "a").box.right(), 2 * 0.3 * 7));
    const MathBoxPtr full = layOut(QStringLiteral("\\begin{matrix} a & b \\\\ c & d \\end{matrix}"), 10);
    QVERIFY(near(box->height, full->height * 0.7));
    QVERIFY(near(box->height / 2 - box->baseline, full->height / 2 - full->baseline));

    // The parenthesised kinds bring their delimiters, as pmatrix does.
    box = layOut(QStringLiteral("\\begin{psmallmatrix} a \\end{psmallmatrix}"), 10);
    leaves = leavesOf(*box);
    QCOMPARE(leaves.first().text, QStringLiteral("("));
    QCOMPARE(leaves.last().text, QStringLiteral(")"));
    QVERIFY(near(*leaf(leaves, "a").style.fontSize, 7));
}

void TestMathStyles::tagsApart_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("one") << "E = mc^2 \\tag{1}" << QStringList{"(1)"};
    QTest::newRow("starred") << "E = mc^2 \\tag*{A}" << QStringList{"A"};
    QTest::newRow("first") << "\\tag{2.1} x = y" << QStringList{"(2.1)"};
    QTest::newRow("one a line") << "\\begin{align} a &= b \\tag{1} \\\\ c &= \\frac{d}{e} \\tag{2} \\end{align}"
                                << QStringList{"(1)", "(2)"};
    QTest::newRow("notag") << "\\begin{align} a &= b \\notag \\\\ c &= d \\tag{3} \\end{align}" << QStringList{"(3)"};
    QTest::newRow("none") << "E = mc^2 \\label{eq:e}" << QStringList{};
}

// Each label apart, on the baseline of its line; the equation without them is narrower and as tall,
// its lines where the formula with its labels has them.
void TestMathStyles::tagsApart()
{
    QFETCH(QString, source);
    QFETCH(QStringList, labels);
    MathNodePtr root = Parser().parse(source);
    const MathTypesetter typesetter(root.get(), styleAt(10), fakeMetrics());
    MathTypesetter::Tagged tagged = typesetter.buildTagged();
    const MathBoxPtr whole = typesetter.build();
    QCOMPARE(qsizetype(tagged.labels.size()), labels.size());
    if (labels.isEmpty()) {
        QVERIFY(near(tagged.equation->width, whole->width));
        return;
    }
    QVERIFY(tagged.equation->width < whole->width);
    QVERIFY(near(tagged.equation->height, whole->height));
    const QList<Leaf> wholeLeaves = leavesOf(*whole);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const MathTypesetter::Tagged::Label &label = tagged.labels[size_t(i)];
        const QList<Leaf> leaves = leavesOf(*label.box);
        QCOMPARE(leaves.size(), 1);
        QCOMPARE(leaves[0].text, labels[i]);
        // Where the formula set inline has the label's baseline.
        QVERIFY2(near(label.baseline, leaf(wholeLeaves, labels[i]).baseline),
                 qPrintable(QStringLiteral("%1 at %2").arg(label.baseline).arg(leaf(wholeLeaves, labels[i]).baseline)));
    }
    for (const Leaf &l : leavesOf(*tagged.equation))
        QVERIFY(!labels.contains(l.text));
}

// Across a line: the equation centred, the label flush right; moved left when centring would run into
// the label; the whole formula centred when the line cannot hold both apart.
void TestMathStyles::tagsInLine()
{
    MathTextStyle style;
    style.fontSize = 14;
    style.color = Qt::black;
    const MathFormulaLayout layout = layoutMathFormula(QStringLiteral("x = 1 \\tag{1}"), style);
    QVERIFY(layout.hasTags());
    const double em = mathFormulaStyle(style).em();
    const double equation = layout.equation->width;
    const double label = layout.tags.front().box->width;
    QVERIFY(near(layout.taggedLineWidth(), equation + em + label));
    QVERIFY(layout.box->width > layout.taggedLineWidth());

    const auto inkColumns = [&](double lineWidth) {
        QImage image(int(lineWidth) + 20, int(layout.size().height()) + 20, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.paintInLine(painter, QPointF(10, 10), lineWidth);
        painter.end();
        QList<int> columns;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qGray(image.pixel(x, y)) < 128) {
                    columns << x;
                    break;
                }
        return columns;
    };
    // Wide: the label's ink ends at the line's right edge, the equation's middle is the line's.
    const QList<int> wide = inkColumns(400);
    QVERIFY(!wide.isEmpty());
    QVERIFY2(std::abs(wide.last() - 410) <= 3, qPrintable(QString::number(wide.last())));
    QVERIFY2(std::abs(wide.first() - (10 + (400 - equation) / 2)) <= 3, qPrintable(QString::number(wide.first())));
    // Just wide enough: the equation from the left edge, the label at the right.
    const QList<int> tight = inkColumns(std::ceil(layout.taggedLineWidth()) + 1);
    QVERIFY2(tight.first() <= 13, qPrintable(QString::number(tight.first())));
    QVERIFY(std::abs(tight.last() - (11 + int(std::ceil(layout.taggedLineWidth())))) <= 3);
}

void TestMathStyles::sheet()
{
    const QStringList rows = {
        QStringLiteral("\\frac{1}{2} + \\sum_{i=1}^{n} \\frac{a_i}{b_i}"),
        QStringLiteral("\\displaystyle \\frac{1}{2} + \\sum_{i=1}^{n} \\frac{a_i}{b_i}"),
        QStringLiteral("\\textstyle \\frac{1}{2} + \\sum_{i=1}^{n} \\frac{a_i}{b_i}"),
        QStringLiteral("\\frac{\\displaystyle \\int_0^1 f(x)\\,dx}{\\displaystyle \\sum_{k=1}^{n} w_k}"),
        QStringLiteral("x^{\\scriptstyle n} \\quad {\\scriptscriptstyle tiny} \\quad \\binom{n}{k} \\quad "
                       "\\displaystyle\\binom{n}{k}"),
        QStringLiteral("A = \\left(\\begin{smallmatrix} a & b \\\\ c & d \\end{smallmatrix}\\right), \\quad "
                       "\\begin{bsmallmatrix} 1 & 0 \\\\ 0 & 1 \\end{bsmallmatrix}"),
    };
    for (const bool dark : {false, true}) {
        FormulaSheet page(dark, {QStringLiteral("display"), QStringLiteral("inline")}, 420);
        for (const QString &row : rows) {
            MathTextStyle inlineStyle;
            inlineStyle.fontSize = 18 * 1.21;
            inlineStyle.color = sheetInk(dark);
            inlineStyle.compact = true;
            MathNodePtr root = Parser().parse(row);
            page.addRow(row, {sheetBox(row, dark, 18 * 1.21), MathTypesetter(root.get(), inlineStyle).build()});
        }
        QVERIFY(!page.save(QStringLiteral("math_styles")).isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestMathStyles)
#include "tst_math_styles.moc"
