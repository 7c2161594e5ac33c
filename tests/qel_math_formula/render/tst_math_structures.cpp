#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../math_sheet.h"
#include "../math_test_util.h"

#include <qel_math_formula/math_formula_layout.h>

using namespace mathtest;

// Geometry of fractions, roots, scripts, large operators, matrices, delimiters, decorations and arrows
// on the fake font, where every rule shows as an exact number.
class TestMathStructures : public QObject {
    Q_OBJECT
private slots:
    void fractions();
    void binomial();
    void roots();
    void scripts();
    void scriptsOnFunctionNames_data();
    void scriptsOnFunctionNames();
    void largeOperators();
    void substackAndTag();
    void matrices();
    void matrixRules();
    void delimiters();
    void decorations_data();
    void decorations();
    void accentGlyphs_data();
    void accentGlyphs();
    void extensibleArrows();
    void commonBaseline();
    void sizeFloor();
    void realCommandsLayout();
    void answerFormsLayout();
    void arrayColumnsAndRoom();
    void operatornameScripts_data();
    void operatornameScripts();
    void operatorNamesUpright_data();
    void operatorNamesUpright();
    void sheetGeometry_data();
    void sheetGeometry();
    void badInput();
};

namespace {

// A font whose italic face sits lower in its line than the upright one, as KaTeX_Math does beside
// KaTeX_Main: centring their boxes would put the letters off each other's baseline.
class FacedMetrics final : public MathFontMetrics {
public:
    MathTextMetrics measure(const QString &text, const MathTextStyle &style) const override
    {
        const double em = style.em();
        if (style.family == kMathMath)
            return {0.5 * em * text.size(), 0.7 * em, 0.3 * em, QRectF(), 0, {}};
        return {0.5 * em * text.size(), 0.9 * em, 0.2 * em, QRectF(), 0, {}};
    }
};

QRectF inkOf(const MathBox &box) { return box.inkOrBox(); }

const Leaf &leaf(const QList<Leaf> &leaves, const QString &text, int occurrence = 0)
{
    const Leaf *found = leafNamed(leaves, text, occurrence);
    if (!found)
        qFatal("no leaf %s", qPrintable(text));
    return *found;
}

} // namespace

void TestMathStructures::fractions()
{
    // At em 20 the parts are set at 16 and the rule is 0.086 em raised to 2 pixels.
    MathBoxPtr box = layOut(QStringLiteral("\\frac{a}{b}"), 20);
    QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("a|b"));
    QVERIFY(near(*leaves[0].style.fontSize, 16));
    QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    const QRectF rule = shapes[0].bounds;
    QVERIFY(near(rule.height(), 2));
    // The rule is the wider part plus 0.22 em on each side, inside 0.075 em of padding.
    QVERIFY(near(rule.width(), 8 + 2 * 4.4));
    QVERIFY(near(rule.left(), 1.5));
    QVERIFY(near(box->width, rule.width() + 3));
    // Numerator, 0.19 em, rule, 0.17 em, denominator, with 0.02 em above and below.
    QVERIFY(near(leaves[0].box.top(), 0.4));
    QVERIFY(near(rule.top(), 0.4 + 16 + 3.8));
    QVERIFY(near(leaves[1].box.top(), rule.bottom() + 3.4));
    QVERIFY(near(box->height, leaves[1].box.bottom() + 0.4));
    // Parts are centred over the rule; the rule's middle stands on the axis (0.3 em on this font).
    QVERIFY(near(leaves[0].box.center().x(), rule.center().x()));
    QVERIFY(near(box->baseline - rule.center().y(), 6));

    // At em 40 the rule is 0.086 em lowered to 3.2 pixels.
    box = layOut(QStringLiteral("\\frac{a}{b}"), 40);
    QVERIFY(near(shapesOf(*box)[0].bounds.height(), 3.2));

    // Beside a letter the fraction's rule is on the letter's middle, as a minus sign would be.
    box = layOut(QStringLiteral("x\\frac{1}{2}"), 10);
    leaves = leavesOf(*box);
    QVERIFY(near(shapesOf(*box)[0].bounds.center().y(), leaf(leaves, QStringLiteral("x")).box.center().y()));
}

void TestMathStructures::binomial()
{
    MathBoxPtr box = layOut(QStringLiteral("\\binom{n}{k}"), 10);
    const QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("(|n|k|)"));
    const Leaf &n = leaf(leaves, QStringLiteral("n"));
    const Leaf &k = leaf(leaves, QStringLiteral("k"));
    QVERIFY(near(*n.style.fontSize, 8.5));
    // n over k with 0.05 em twice between them, in parentheses that cover both.
    QVERIFY(near(k.box.top() - n.box.bottom(), 1));
    const Leaf &open = leaf(leaves, QStringLiteral("("));
    QVERIFY(open.box.height() >= k.box.bottom() - n.box.top());
    QVERIFY(open.box.right() <= n.box.left());
}

void TestMathStructures::roots()
{
    // At em 20: sign 16 pixels wide, stroke 1.6, the radicand padded 18 left, 5 above, 2 right.
    MathBoxPtr box = layOut(QStringLiteral("\\sqrt{x}"), 20);
    QList<Leaf> leaves = leavesOf(*box);
    QVERIFY(near(leaves[0].box.left(), 18));
    QVERIFY(near(leaves[0].box.top(), 5));
    QVERIFY(near(box->width, 18 + 10 + 2));
    QVERIFY(near(box->height, 25));
    QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QVERIFY(near(shapes[0].strokeWidth, 1.6));
    // From (0, 0.65 H) down to (0.35 w, H - 1), up to (w, t/2 + 1) and along the top to the right edge.
    QVERIFY(near(shapes[0].bounds.left(), 0));
    QVERIFY(near(shapes[0].bounds.right(), 30));
    QVERIFY(near(shapes[0].bounds.top(), 1.8));
    QVERIFY(near(shapes[0].bounds.bottom(), 24));
    QVERIFY(box->textBaseline);
    QVERIFY(near(box->baseline, 5 + 16));

    // \sqrt[3]{x}: the index at 0.5 em, before the sign, drawn 0.15 em right and 0.35 em up.
    box = layOut(QStringLiteral("\\sqrt[3]{x}"), 20);
    leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("3|x"));
    QVERIFY(near(*leaves[0].style.fontSize, 10));
    QVERIFY(near(leaves[0].box.left(), 3));
    QVERIFY(near(leaves[0].box.top(), (25 - 10) / 2.0 - 7));
    QVERIFY(near(leaves[1].box.left(), 5 + 18));

    // A raised script inside the root pushes the bar up instead of crossing it.
    box = layOut(QStringLiteral("\\sqrt{x^2}"), 20);
    shapes = shapesOf(*box);
    leaves = leavesOf(*box);
    QVERIFY(leaf(leaves, QStringLiteral("2")).box.top() >= shapes[0].bounds.top() + 0.8 + 2);
}

void TestMathStructures::scripts()
{
    // x^2 at em 10: the script at 0.7 em, its baseline 0.363 em above the letter's.
    MathBoxPtr box = layOut(QStringLiteral("x^2"), 10);
    QList<Leaf> leaves = leavesOf(*box);
    const Leaf *x = &leaf(leaves, QStringLiteral("x"));
    const Leaf *two = &leaf(leaves, QStringLiteral("2"));
    QVERIFY(near(*two->style.fontSize, 7));
    QVERIFY(near(x->baseline - two->baseline, 3.63));
    QVERIFY(near(two->box.left(), 5 + 0.1));
    // The box takes the raised script in, so nothing above it runs into the script.
    QVERIFY(near(two->box.top(), 0));
    QVERIFY(near(box->baseline, x->baseline));
    QVERIFY(box->textBaseline);

    // x_i: dropped by 0.15 em at least, and far enough that the script's top clears 4/5 of the
    // x-height.
    box = layOut(QStringLiteral("x_i"), 10);
    leaves = leavesOf(*box);
    x = &leaf(leaves, QStringLiteral("x"));
    const Leaf *i = &leaf(leaves, QStringLiteral("i"));
    QVERIFY(near(i->baseline - x->baseline, 5.6 - 0.8 * 4.31));
    QVERIFY(near(box->height, i->box.bottom()));

    // Both: the scripts in one column after x, at least four rule widths (0.16 em) apart.
    box = layOut(QStringLiteral("x_i^2"), 10);
    leaves = leavesOf(*box);
    x = &leaf(leaves, QStringLiteral("x"));
    i = &leaf(leaves, QStringLiteral("i"));
    two = &leaf(leaves, QStringLiteral("2"));
    QVERIFY(near(i->box.left(), two->box.left()));
    QVERIFY(near(i->box.top() - two->box.bottom(), 1.6));
    QVERIFY(two->baseline < x->baseline - 3.63 + 1e-9);

    // Scripts on a taller construction hang from its top and bottom.
    box = layOut(QStringLiteral("{\\frac{a}{b}}^2"), 10);
    leaves = leavesOf(*box);
    QVERIFY(leaf(leaves, QStringLiteral("2")).box.top() < leaf(leaves, QStringLiteral("a")).box.top() + 3);

    // Brace labels: n centred 0.08 em above the over-brace, m 0.08 em below the under-brace.
    box = layOut(QStringLiteral("\\overbrace{a+b}^{n}"), 10);
    leaves = leavesOf(*box);
    const Leaf &n = leaf(leaves, QStringLiteral("n"));
    QVERIFY(near(n.box.center().x(), box->width / 2));
    QVERIFY(near(leaf(leaves, QStringLiteral("a")).box.top() - n.box.bottom(), 0.8 + 8));
    box = layOut(QStringLiteral("\\underbrace{a+b}_{m}"), 10);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("m")).box.top() - leaf(leaves, QStringLiteral("a")).box.bottom(), 8 + 0.8));
}

void TestMathStructures::scriptsOnFunctionNames_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("order");    // leaves left to right
    QTest::addColumn<QString>("scripted"); // the leaf the script belongs to
    QTest::newRow("power on the name") << "\\sin^2 x"
                                       << "sin|2|x"
                                       << "sin";
    QTest::newRow("base on the name") << "\\log_2 n"
                                      << "log|2|n"
                                      << "log";
    QTest::newRow("both on the name") << "\\log_2^3 n"
                                      << "log|3|2|n"
                                      << "log";
    QTest::newRow("power of the argument") << "\\sin x^2"
                                           << "sin|x|2"
                                           << "x";
    QTest::newRow("after the parentheses") << "\\sin(x)^2"
                                           << "sin|(|x|)|2"
                                           << ")";
}

void TestMathStructures::scriptsOnFunctionNames()
{
    QFETCH(QString, latex);
    QFETCH(QString, order);
    QFETCH(QString, scripted);
    const MathBoxPtr box = layOut(latex, 10);
    QList<Leaf> leaves = leavesOf(*box);
    std::sort(leaves.begin(), leaves.end(), [](const Leaf &a, const Leaf &b) { return a.box.left() < b.box.left(); });
    QCOMPARE(textsOf(leaves), order);
    const Leaf &owner = leaf(leaves, scripted);
    const Leaf &script =
        *std::find_if(leaves.begin(), leaves.end(), [](const Leaf &l) { return *l.style.fontSize < 10; });
    QVERIFY(near(script.box.left(), owner.box.right() + 0.1));
}

void TestMathStructures::largeOperators()
{
    // \sum_{i=1}^{n}: limits at 0.76 em, centred above and below the sign, clear of its ink.
    MathBoxPtr box = layOut(QStringLiteral("\\sum_{i=1}^{n}"), 10);
    QList<Leaf> leaves = leavesOf(*box);
    const Leaf *sum = &leaf(leaves, QStringLiteral("∑"));
    const Leaf *n = &leaf(leaves, QStringLiteral("n"));
    const Leaf *i = &leaf(leaves, QStringLiteral("i"));
    QVERIFY(near(*n->style.fontSize, 7.6));
    QVERIFY(near(n->box.center().x(), sum->box.center().x()));
    // The glyph's ink (on this font the em around its baseline) is what the limits clear.
    const double inkTop = sum->baseline - 0.8 * 14.7;
    const double inkBottom = sum->baseline + 0.2 * 14.7;
    QVERIFY(near(inkTop - n->box.bottom(), 1.11)); // at least 0.111 em of air
    QVERIFY(near(i->box.top() - inkBottom, 1.67)); // at least 0.167 em
    // The lower limit's relation is set close, as in a script.
    const Leaf &eq = leaf(leaves, QStringLiteral("="));
    QVERIFY(near(eq.box.left() - i->box.right(), 0.39 * 7.6 * 0.25));
    // The operator stays centred on the axis: its middle is 0.3 em above the box's baseline.
    QVERIFY(near(box->baseline - (inkTop + inkBottom) / 2, 3));
    QVERIFY(near(box->height, (n->box.height() + 1.11 + 14.7 + 1.67 + i->box.height()) + 2));

    // \lim_{x\to 0}: the limit goes below lim, centred on the word (not on its trailing gap).
    box = layOut(QStringLiteral("\\lim_{x\\to 0}"), 10);
    leaves = leavesOf(*box);
    const Leaf &lim = leaf(leaves, QStringLiteral("lim"));
    const Leaf &x = leaf(leaves, QStringLiteral("x"));
    QVERIFY(x.box.top() > lim.box.bottom());
    const Leaf &zero = leaf(leaves, QStringLiteral("0"));
    QVERIFY(near((x.box.left() + zero.box.right()) / 2, lim.box.center().x()));

    // \int_0^1: limits at 0.92 em at the side, the upper past the sign's lean.
    box = layOut(QStringLiteral("\\int_0^1"), 10);
    leaves = leavesOf(*box);
    const Leaf *integral = &leaf(leaves, QStringLiteral("∫"));
    const Leaf *one = &leaf(leaves, QStringLiteral("1"));
    const Leaf *low = &leaf(leaves, QStringLiteral("0"));
    QVERIFY(near(*one->style.fontSize, 9.2));
    QVERIFY(one->box.left() >= integral->box.right());
    QVERIFY(low->box.left() >= integral->box.right());
    QVERIFY(one->box.bottom() <= low->box.top());

    // \int\limits_0^1: stacked, the upper limit half the sign's lean right of its middle and the lower
    // half of it left; this face's sign does not lean, so both stand on its middle.
    box = layOut(QStringLiteral("\\int\\limits_{0}^{1}"), 10);
    leaves = leavesOf(*box);
    integral = &leaf(leaves, QStringLiteral("∫"));
    one = &leaf(leaves, QStringLiteral("1"));
    low = &leaf(leaves, QStringLiteral("0"));
    QVERIFY(near(*one->style.fontSize, 7.6));
    QVERIFY(one->box.bottom() < integral->box.top());
    QVERIFY(low->box.top() > integral->box.bottom());
    QVERIFY(near(one->box.center().x(), integral->box.center().x()));
    QVERIFY(near(low->box.center().x(), integral->box.center().x()));

    // \sum\nolimits_i: an ordinary subscript beside the sign.
    box = layOut(QStringLiteral("\\sum\\nolimits_i"), 10);
    leaves = leavesOf(*box);
    QVERIFY(leaf(leaves, QStringLiteral("i")).box.left() >= leaf(leaves, QStringLiteral("∑")).box.right());
}

void TestMathStructures::substackAndTag()
{
    // Two lines at 0.85 em, 2 pixels apart, centred.
    MathBoxPtr box = layOut(QStringLiteral("\\substack{a\\\\bc}"), 10);
    QList<Leaf> leaves = leavesOf(*box);
    QVERIFY(near(*leaves[0].style.fontSize, 8.5));
    QVERIFY(near(leaves[1].box.top() - leaves[0].box.bottom(), 2));
    QVERIFY(near(leaves[0].box.center().x(), box->width / 2));
    QVERIFY(near(box->height, 2 * 8.5 + 4));

    // A tag: "(", the label and ")" as one upright text.
    box = layOut(QStringLiteral("x\\tag{1.2}"), 10);
    leaves = leavesOf(*box);
    QCOMPARE(leaves[1].text, QStringLiteral("(1.2)"));
    QCOMPARE(leaves[1].style.family, kMathMain);
    QVERIFY(!leaves[1].style.italic);
    // ... two quads clear of its equation.
    QVERIFY(near(leaves[1].box.left() - leaves[0].box.right(), 20));
}

void TestMathStructures::matrices()
{
    // pmatrix a b / c d at em 10: cells padded 0.3 em across and 0.15 em down, parentheses that
    // cover the grid, 0.1 em from it.
    MathBoxPtr box = layOut(QStringLiteral("\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}"), 10);
    QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("(|a|b|c|d|)"));
    const Leaf &open = leaf(leaves, QStringLiteral("("));
    const Leaf &a = leaf(leaves, QStringLiteral("a"));
    const Leaf &b = leaf(leaves, QStringLiteral("b"));
    const Leaf &c = leaf(leaves, QStringLiteral("c"));
    QVERIFY(near(b.box.left() - a.box.right(), 6));
    QVERIFY(near(c.box.top() - a.box.bottom(), 3));
    QVERIFY(near(open.box.top(), a.box.top() - 0.5) && near(open.box.bottom(), c.box.bottom() + 0.5));
    const double gridLeft = a.box.left() - 3;
    QVERIFY(gridLeft - 1 >= open.box.right() - 1e-9);

    // Narrower cells are centred in their column; rows shorter than the widest get empty cells, and
    // an empty cell keeps its place.
    box = layOut(QStringLiteral("\\begin{matrix} 10 & 2 \\\\ 3 & & 4 \\end{matrix}"), 10);
    leaves = leavesOf(*box);
    QVERIFY(
        near(leaf(leaves, QStringLiteral("3")).box.center().x(), leaf(leaves, QStringLiteral("10")).box.center().x()));
    QVERIFY(leaf(leaves, QStringLiteral("4")).box.left() > leaf(leaves, QStringLiteral("2")).box.right());
    QVERIFY(near(box->width, 3 * 6 + 10 + 5 + 5));

    // cases: the conditions line up in their column, 0.6 em after the values, with a brace on the
    // left only.
    box = layOut(QStringLiteral("\\begin{cases} x & x>0 \\\\ -xx & y \\end{cases}"), 10);
    leaves = leavesOf(*box);
    QCOMPARE(leaves.first().text, QStringLiteral("{"));
    QVERIFY(leafNamed(leaves, QStringLiteral("}")) == nullptr);
    const Leaf &cond1 = leaf(leaves, QStringLiteral("x"), 1);
    const Leaf &cond2 = leaf(leaves, QStringLiteral("y"));
    QVERIFY(near(cond1.box.left(), cond2.box.left()));
    QVERIFY(near(leaf(leaves, QStringLiteral("x")).box.left(), leaf(leaves, QStringLiteral("\u2212")).box.left()));

    // aligned: the rows meet at their "&": the column before it right-aligned, the one after left.
    box = layOut(QStringLiteral("\\begin{aligned} ab &= b+c \\\\ &= d \\\\ x &< y \\end{aligned}"), 10);
    leaves = leavesOf(*box);
    const Leaf &eq1 = leaf(leaves, QStringLiteral("="));
    const Leaf &eq2 = leaf(leaves, QStringLiteral("="), 1);
    QVERIFY(near(eq1.box.left(), eq2.box.left()));
    QVERIFY(near(leaf(leaves, QStringLiteral("<")).box.left(), eq1.box.left()));
    QVERIFY(near(leaf(leaves, QStringLiteral("x")).box.right(), leaf(leaves, QStringLiteral("b")).box.right()));
    // 0.35 em above and below every row.
    QVERIFY(near(eq2.box.top() - eq1.box.bottom(), 7));

    // gathered: rows centred.
    box = layOut(QStringLiteral("\\begin{gathered} a \\\\ bcd \\end{gathered}"), 10);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("a")).box.center().x(), leaf(leaves, QStringLiteral("c")).box.center().x()));
}

void TestMathStructures::matrixRules()
{
    // c|c with a dashed line after the first row: a solid rule on the right edge of column 0 from the
    // grid's top to its bottom, and dashes (3 on, 3 off) along the bottom of row 0.
    for (double em : {10.0, 20.0}) {
        const MathBoxPtr box =
            layOut(QStringLiteral("\\begin{array}{c|c} a & b \\\\ \\hdashline c & d \\end{array}"), em);
        const QList<Leaf> leaves = leavesOf(*box);
        const QList<Shape> shapes = shapesOf(*box);
        QCOMPARE(shapes.size(), 2);
        const double c = 0.3 * em;
        const QRectF solid = shapes[0].bounds;
        const QRectF dashed = shapes[1].bounds;
        QVERIFY(near(shapes[0].strokeWidth, 0.06 * em));
        // The rules follow the grid laid out now, whatever its size.
        QVERIFY(near(solid.left(), leaf(leaves, QStringLiteral("a")).box.right() + c));
        QVERIFY(near(solid.width(), 0));
        QVERIFY(near(solid.top(), 0));
        QVERIFY(near(solid.bottom(), box->height));
        QVERIFY(near(dashed.top(), leaf(leaves, QStringLiteral("a")).box.bottom() + c / 2));
        QVERIFY(near(dashed.left(), 0));
        QVERIFY(dashed.right() <= box->width + 1e-9 && dashed.right() > box->width - 3);
        const int dashes = int(std::ceil(box->width / 6));
        QCOMPARE(shapes[1].elements, 2 * dashes);
    }
    // A rule before the first column is drawn on the grid's left edge, one after the last on its right.
    const MathBoxPtr box = layOut(QStringLiteral("\\begin{array}{|c|} a \\end{array}"), 10);
    const QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QCOMPARE(shapes[0].elements, 4);
    QVERIFY(near(shapes[0].bounds.left(), 0.3));
    QVERIFY(near(shapes[0].bounds.right(), box->width));
    // Without rules the array is a plain grid without delimiters.
    const MathBoxPtr plain = layOut(QStringLiteral("\\begin{array}{cc} a & b \\end{array}"), 10);
    QVERIFY(shapesOf(*plain).isEmpty());
    QCOMPARE(textsOf(leavesOf(*plain)), QStringLiteral("a|b"));
}

void TestMathStructures::delimiters()
{
    // \big( at em 20 is a 24-pixel "(" that hugs what follows it; \Bigg( is 60 pixels.
    MathBoxPtr box = layOut(QStringLiteral("\\big("), 20);
    QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(leaves.size(), 1);
    QVERIFY(near(inkOf(*box).height(), 24));
    QVERIFY(near(box->width, leaves[0].box.right()));
    box = layOut(QStringLiteral("\\Bigg("), 20);
    QVERIFY(near(inkOf(*box).height(), 60));
    // Fixed sizes sit centred on the axis.
    QVERIFY(near(box->baseline - inkOf(*box).center().y(), 6));

    // \left( \frac{a}{b} \right): the glyphs cover the fraction on both sides of its rule, each in a
    // box at least 0.45 em wide that grows with the widened glyph.
    box = layOut(QStringLiteral("\\left( \\frac{a}{b} \\right)"), 10);
    leaves = leavesOf(*box);
    const Leaf &open = leaf(leaves, QStringLiteral("("));
    const Leaf &a = leaf(leaves, QStringLiteral("a"));
    const Leaf &b = leaf(leaves, QStringLiteral("b"));
    QVERIFY(open.box.top() <= a.box.top() && open.box.bottom() >= b.box.bottom());
    const double sy = open.box.height() / 10; // the fake glyph is 1 em tall
    QVERIFY(sy > 1);
    const double glyphWidth = 5 * (1 + (sy - 1) * 0.4);
    QVERIFY(near(open.box.width(), glyphWidth));
    QVERIFY(a.box.left() >= open.box.right() + 1 - 1e-9);
    QVERIFY(near(box->width, 2 * std::max(4.5, glyphWidth) + 2 + box->children[1].box->width - 2));

    // \left. x \right| has the right delimiter only; content lower than the glyph keeps it at its own
    // size.
    box = layOut(QStringLiteral("\\left. \\substack{x} \\right|"), 10);
    leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("x||"));
    QVERIFY(near(leaves[1].box.height(), 10));

    // Plain round brackets are stretched delimiters too.
    box = layOut(QStringLiteral("(\\frac{1}{2})"), 10);
    leaves = leavesOf(*box);
    QVERIFY(leaf(leaves, QStringLiteral("(")).box.height() > 20);

    // Content no taller than the text's own bracket keeps it, and the brackets hug it as print sets
    // (x): three glyphs side by side.
    for (const char *source : {"(x)", "\\left( x \\right)", "[x]"}) {
        box = layOut(QString::fromLatin1(source), 10);
        QVERIFY2(near(box->width, 15), source);
        QVERIFY(near(leavesOf(*box).front().box.height(), 10));
    }
}

void TestMathStructures::decorations_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<double>("above"); // padding over the content
    QTest::addColumn<double>("below");
    QTest::addColumn<QRectF>("bounds"); // of the painted path, in the padded box; W = 10 (x at em 20)
    QTest::addColumn<double>("stroke");
    const double t = 1.2;
    QTest::newRow("underline") << "\\underline{x}" << 6.0 << 2.0 << QRectF(0, 28 - t / 2 - 1, 10, 0) << t;
    QTest::newRow("overrightarrow") << "\\overrightarrow{x}" << 6.0 << 2.0 << QRectF(0, 0, 10, 6) << t;
    QTest::newRow("overleftarrow") << "\\overleftarrow{x}" << 6.0 << 2.0 << QRectF(0, 0, 10, 6) << t;
    QTest::newRow("underrightarrow") << "\\underrightarrow{x}" << 6.0 << 2.0 << QRectF(0, 22, 10, 6) << t;
    QTest::newRow("overbrace") << "\\overbrace{x}" << 8.0 << 2.0 << QRectF(0, -2, 10, 10) << t;
    QTest::newRow("underbrace") << "\\underbrace{x}" << 2.0 << 8.0 << QRectF(0, 22, 10, 10) << t;
}

void TestMathStructures::decorations()
{
    QFETCH(QString, latex);
    QFETCH(double, above);
    QFETCH(double, below);
    QFETCH(QRectF, bounds);
    QFETCH(double, stroke);
    const MathBoxPtr box = layOut(latex, 20);
    const QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("x"));
    QVERIFY(near(leaves[0].box.top(), above));
    QVERIFY(near(box->height, above + 20 + below));
    QVERIFY(near(box->width, 10));
    // The content keeps its baseline, so decorated letters sit on the line with their neighbours.
    QVERIFY(near(box->baseline, above + 16));
    QVERIFY(box->textBaseline);
    const QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QVERIFY(near(shapes[0].strokeWidth, stroke));
    QVERIFY2(near(shapes[0].bounds.left(), bounds.left(), 1e-6) && near(shapes[0].bounds.top(), bounds.top(), 1e-6) &&
                 near(shapes[0].bounds.width(), bounds.width(), 1e-6) &&
                 near(shapes[0].bounds.height(), bounds.height(), 1e-6),
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(shapes[0].bounds.left())
                            .arg(shapes[0].bounds.top())
                            .arg(shapes[0].bounds.width())
                            .arg(shapes[0].bounds.height())));
}

void TestMathStructures::accentGlyphs_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("texts");
    QTest::newRow("hat") << "\\hat{x}" << QStringLiteral("x|\u02C6");
    QTest::newRow("widehat") << "\\widehat{x}" << QStringLiteral("x|\u02C6");
    QTest::newRow("check") << "\\check{x}" << QStringLiteral("x|\u02C7");
    QTest::newRow("bar") << "\\bar{x}" << QStringLiteral("x|\u02C9");
    QTest::newRow("acute") << "\\acute{x}" << QStringLiteral("x|\u02CA");
    QTest::newRow("grave") << "\\grave{x}" << QStringLiteral("x|\u02CB");
    QTest::newRow("breve") << "\\breve{x}" << QStringLiteral("x|\u02D8");
    QTest::newRow("dot") << "\\dot{x}" << QStringLiteral("x|\u02D9");
    QTest::newRow("ddot") << "\\ddot{x}" << QStringLiteral("x|\u00A8");
    QTest::newRow("dddot") << "\\dddot{x}" << QStringLiteral("x|\u02D9|\u02D9|\u02D9");
    QTest::newRow("tilde") << "\\tilde{x}" << QStringLiteral("x|\u02DC");
    QTest::newRow("widetilde") << "\\widetilde{x}" << QStringLiteral("x|\u02DC");
    QTest::newRow("vec") << "\\vec{x}" << QStringLiteral("x|\u20D7");
}

void TestMathStructures::accentGlyphs()
{
    // On the fake font x is 0.8 em tall, 0.369 em over x-height: the accent, set for a letter of
    // x-height, is raised by that much and centred over the letter, and the box takes it in.
    QFETCH(QString, latex);
    QFETCH(QString, texts);
    const MathBoxPtr box = layOut(latex, 20);
    const QList<Leaf> leaves = leavesOf(*box);
    QCOMPARE(textsOf(leaves), texts);
    QCOMPARE(leaves[1].style.family, kMathMain);
    QVERIFY(!leaves[1].style.italic);
    const double raise = (0.8 - 0.431) * 20;
    QVERIFY(near(leaves[0].baseline - leaves[1].baseline, raise));
    QVERIFY(near(box->height, leaves[0].baseline + 4 - leaves[1].box.top()));
    QVERIFY(near(box->width, 10));
    QVERIFY(box->textBaseline);
    QVERIFY(near(box->baseline, leaves[0].baseline));
    if (leaves.size() == 2)
        QVERIFY(near(leaves[1].box.center().x(), 5));
    else
        QVERIFY(near((leaves[1].box.left() + leaves[3].box.right()) / 2, 5));
    // A script beside the accented letter stands where it stands beside the letter.
    const QList<Leaf> scripted = leavesOf(*layOut(latex + QStringLiteral("^2"), 20));
    const QList<Leaf> plain = leavesOf(*layOut(QStringLiteral("x^2"), 20));
    QVERIFY(near(scripted.last().baseline - scripted[0].baseline, plain.last().baseline - plain[0].baseline));
    QVERIFY(near(scripted.last().box.left(), plain.last().box.left()));
}

void TestMathStructures::extensibleArrows()
{
    // \xrightarrow{f} at em 20: the label at 13 pixels, an arrow 60 by 8 with a 1.2-pixel stroke and a
    // head 2.8 pixels long.
    MathBoxPtr box = layOut(QStringLiteral("\\xrightarrow{f}"), 20);
    QList<Leaf> leaves = leavesOf(*box);
    QList<Shape> shapes = shapesOf(*box);
    QVERIFY(near(*leaves[0].style.fontSize, 13));
    QCOMPARE(shapes.size(), 1);
    QVERIFY(near(shapes[0].strokeWidth, 1.2));
    const double room = 0.39 * 20;
    QVERIFY(near(shapes[0].bounds.left(), room));
    QVERIFY(near(shapes[0].bounds.width(), 60));
    QVERIFY(near(shapes[0].bounds.height(), 2 * 2.8));
    QVERIFY(near(shapes[0].bounds.center().y(), leaves[0].box.bottom() + 1 + 4));
    // The arrow stands apart like a relation, its shaft on the axis.
    QVERIFY(near(box->width, 60 + 2 * room));
    QVERIFY(near(box->baseline - shapes[0].bounds.center().y(), 6));
    // At em 40 the stroke stops at 2 pixels.
    QVERIFY(near(shapesOf(*layOut(QStringLiteral("\\xrightarrow{f}"), 40))[0].strokeWidth, 2));

    // \xleftarrow[g]{f}: f above, g below, the head at the left.
    box = layOut(QStringLiteral("\\xleftarrow[g]{f}"), 20);
    leaves = leavesOf(*box);
    shapes = shapesOf(*box);
    QCOMPARE(textsOf(leaves), QStringLiteral("f|g"));
    QVERIFY(leaves[0].box.bottom() < shapes[0].bounds.top());
    QVERIFY(leaves[1].box.top() > shapes[0].bounds.bottom());

    // A label wider than the arrow makes it longer, 0.3 em past the label on each side.
    box = layOut(QStringLiteral("\\xrightarrow{abcdefghij}"), 20);
    leaves = leavesOf(*box);
    shapes = shapesOf(*box);
    QVERIFY(near(shapes[0].bounds.width(), leaves.last().box.right() - leaves.first().box.left() + 12));
}

void TestMathStructures::commonBaseline()
{
    // Letters of the italic face and digits of the upright one, each centred on its own box, would
    // stand at different heights; in a row they share one baseline.
    const FacedMetrics faced;
    for (const char *latex :
         {"x2", "x+1=y", "2\\hat{x}", "\\sqrt{x}+1", "a_1 2", "\\begin{matrix} x & 2 \\end{matrix}"}) {
        const MathBoxPtr box = layOut(QLatin1String(latex), 10, faced);
        const QList<Leaf> leaves = leavesOf(*box);
        for (const Leaf &l : leaves)
            if (near(*l.style.fontSize, 10) && l.text != QStringLiteral("\u02C6")) // the hat stands above
                QVERIFY2(near(l.baseline, leaves[0].baseline), latex);
    }
    // The row is as tall as the union of what stands above and below the shared baseline.
    const MathBoxPtr box = layOut(QStringLiteral("x2"), 10, faced);
    QVERIFY(near(box->height, 9 + 3));
    QVERIFY(near(box->baseline, 9));
}

void TestMathStructures::sizeFloor()
{
    // Nested fractions and scripts shrink, but never below 40 % of the formula's size.
    QString fractions = QStringLiteral("x");
    QString scripts = QStringLiteral("x");
    for (int i = 0; i < 12; ++i) {
        fractions = QStringLiteral("\\frac{1}{%1}").arg(fractions);
        scripts = QStringLiteral("x^{%1}").arg(scripts);
    }
    for (const QString &latex : {fractions, scripts}) {
        const QList<Leaf> leaves = leavesOf(*layOut(latex, 20));
        double smallest = 20;
        for (const Leaf &l : leaves)
            smallest = std::min(smallest, *l.style.fontSize);
        QVERIFY(near(smallest, 8));
    }
    const QList<Leaf> two = leavesOf(*layOut(QStringLiteral("x^{x^{x}}"), 20));
    QVERIFY(near(*two[2].style.fontSize, 9.8));
}

void TestMathStructures::realCommandsLayout()
{
    // {n \atop k}: n over k without a rule.
    MathBoxPtr box = layOut(QStringLiteral("{n \\atop k}"), 20);
    QList<Leaf> leaves = leavesOf(*box);
    QVERIFY(shapesOf(*box).isEmpty());
    QVERIFY(leaf(leaves, QStringLiteral("k")).box.top() > leaf(leaves, QStringLiteral("n")).box.bottom());
    QVERIFY(near(leaf(leaves, QStringLiteral("k")).box.center().x(), leaf(leaves, QStringLiteral("n")).box.center().x()));
    // {1 \over 2} is \frac{1}{2}.
    QCOMPARE(layOut(QStringLiteral("{1 \\over 2}"), 20)->width, layOut(QStringLiteral("\\frac{1}{2}"), 20)->width);

    // \boxed{x}: a frame 0.3 em clear of its content, the content on its baseline.
    box = layOut(QStringLiteral("\\boxed{x}"), 20);
    leaves = leavesOf(*box);
    QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    const QRectF frame = shapes[0].bounds;
    const QRectF x = leaf(leaves, QStringLiteral("x")).box;
    // 0.3 em from the frame's inner edge: 6 pixels, and half of the 1-pixel stroke to its middle.
    QVERIFY(near(x.left() - frame.left(), 6.5) && near(frame.right() - x.right(), 6.5));
    QVERIFY(near(x.top() - frame.top(), 6.5) && near(frame.bottom() - x.bottom(), 6.5));
    QVERIFY(near(box->baseline, leaf(leaves, QStringLiteral("x")).baseline));

    // \middle| is as tall as the \left ... \right around it; outside a pair it keeps the text's size.
    box = layOut(QStringLiteral("\\left( \\frac{a}{b} \\middle| c \\right)"), 20);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("|")).box.height(), leaf(leaves, QStringLiteral("(")).box.height(), 1e-6));
    QVERIFY(leaf(leaves, QStringLiteral("|")).box.height() > 30);
    box = layOut(QStringLiteral("\\left\\{ x \\middle| \\left( \\frac{a}{b} \\right) \\right\\}"), 20);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("|")).box.height(), leaf(leaves, QStringLiteral("{")).box.height(), 1e-6));

    // \hline: solid rules along the row edges, the first above the first row.
    box = layOut(QStringLiteral("\\begin{array}{c} \\hline a \\\\ \\hline b \\\\ \\hline \\end{array}"), 10);
    leaves = leavesOf(*box);
    shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QCOMPARE(shapes[0].elements, 6);
    QVERIFY(near(shapes[0].bounds.top(), 0.3));
    QVERIFY(leaf(leaves, QStringLiteral("a")).box.top() >= 1.5 - 1e-9);
    QVERIFY(near(shapes[0].bounds.bottom(), box->height));
    QVERIFY(near(shapes[0].bounds.width(), box->width));

    // \operatorname{Var}(X): the bracket right after the name, as \sin(x) has it; \operatorname{Var} X keeps
    // the gap.
    leaves = leavesOf(*layOut(QStringLiteral("\\operatorname{Var}(X)"), 20));
    QVERIFY(near(leaf(leaves, QStringLiteral("(")).box.left(), leaf(leaves, QStringLiteral("Var")).box.right()));
    leaves = leavesOf(*layOut(QStringLiteral("\\operatorname{Var}_x(X)"), 20));
    QVERIFY(near(leaf(leaves, QStringLiteral("(")).box.left(), leaf(leaves, QStringLiteral("x")).box.right(), 1e-6));
    leaves = leavesOf(*layOut(QStringLiteral("\\operatorname{Var} X"), 20));
    QVERIFY(near(leaf(leaves, QStringLiteral("X")).box.left(), leaf(leaves, QStringLiteral("Var")).box.right() + 4.4));

    // \mathrm with markup sets its letters upright; \texttt its text in the typewriter face.
    leaves = leavesOf(*layOut(QStringLiteral("\\mathrm{H_2O}"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("H|2|O"));
    for (const Leaf &l : leaves) {
        QCOMPARE(l.style.family, kMathMain);
        QVERIFY(!l.style.italic);
    }
    QVERIFY(near(*leaf(leaves, QStringLiteral("2")).style.fontSize, 14));
    QVERIFY(near(leaf(leaves, QStringLiteral("O")).baseline, leaf(leaves, QStringLiteral("H")).baseline));
    leaves = leavesOf(*layOut(QStringLiteral("\\texttt{int} x"), 20));
    QCOMPARE(leaf(leaves, QStringLiteral("int")).style.family, kMathTypewriter);
    QVERIFY(leaf(leaves, QStringLiteral("x")).style.italic);

    // \bmod and \pmod: "mod" upright, 5 mu either side of \bmod, a quad before "(mod".
    leaves = leavesOf(*layOut(QStringLiteral("a\\bmod n"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("a|mod|n"));
    QVERIFY(near(leaf(leaves, QStringLiteral("mod")).box.left(), 10 + 0.278 * 20));
    QVERIFY(!leaf(leaves, QStringLiteral("mod")).style.italic);
    leaves = leavesOf(*layOut(QStringLiteral("a\\pmod{n}"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("a|(|mod|n|)"));
    QVERIFY(leaf(leaves, QStringLiteral("(")).box.left() >= 10 + 20 - 1e-9);
}

void TestMathStructures::answerFormsLayout()
{
    // \color{red}{x}: x in red, what follows in the text's colour; black keeps the text's colour, which
    // each theme can show.
    QList<Leaf> leaves = leavesOf(*layOut(QStringLiteral("\\color{red}{x}+y"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("x|+|y"));
    QCOMPARE(leaf(leaves, QStringLiteral("x")).style.color, QColor(Qt::red));
    QVERIFY(!leaf(leaves, QStringLiteral("y")).style.color.isValid());
    leaves = leavesOf(*layOut(QStringLiteral("{\\color{blue} a b} c"), 20));
    QCOMPARE(leaf(leaves, QStringLiteral("b")).style.color, QColor(Qt::blue));
    QVERIFY(!leaf(leaves, QStringLiteral("c")).style.color.isValid());
    leaves = leavesOf(*layOut(QStringLiteral("\\textcolor{black}{x}"), 20));
    QVERIFY(!leaf(leaves, QStringLiteral("x")).style.color.isValid());
    // \colorbox: a faint fill behind its text, 0.3 em clear of it.
    MathBoxPtr box = layOut(QStringLiteral("\\colorbox{yellow}{ab}"), 20);
    QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QVERIFY(near(shapes[0].bounds.width(), 20 + 2 * 6));
    QVERIFY(!box->shapesInFront);

    // \cancel strikes up across the content's ink, \bcancel down, \xcancel both; the content keeps its
    // place.
    box = layOut(QStringLiteral("\\cancel{x}"), 20);
    shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QCOMPARE(shapes[0].elements, 2);
    QVERIFY(shapes[0].bounds.left() < 0 && shapes[0].bounds.right() > 10);
    QVERIFY(near(box->width, 10));
    QCOMPARE(shapesOf(*layOut(QStringLiteral("\\xcancel{x}"), 20))[0].elements, 4);
    // \sout: level, through the letters' middle.
    shapes = shapesOf(*layOut(QStringLiteral("\\sout{ab}"), 20));
    QVERIFY(near(shapes[0].bounds.height(), 0));

    // \phantom takes the room of its content and draws nothing; \hphantom only its width, \vphantom
    // only its height.
    const double xy = layOut(QStringLiteral("xy"), 20)->width;
    box = layOut(QStringLiteral("\\phantom{x}y"), 20);
    QCOMPARE(textsOf(leavesOf(*box)), QStringLiteral("y"));
    QVERIFY(near(box->width, xy));
    box = layOut(QStringLiteral("\\vphantom{\\frac{a}{b}}y"), 20);
    QVERIFY(near(box->width, 10));
    QVERIFY(box->height > 30);

    // Written widths: \hspace{1em} is 20 pixels at 20, \mkern18mu the same, \kern-0.5em pulls back; a
    // tie is the space of "\ ".
    const auto gap = [](const QString &latex) {
        const QList<Leaf> l = leavesOf(*layOut(latex, 20));
        return l.last().box.left() - l.first().box.right();
    };
    QVERIFY(near(gap(QStringLiteral("a\\hspace{1em}b")), 20));
    QVERIFY(near(gap(QStringLiteral("a\\mkern18mu b")), 20));
    QVERIFY(near(gap(QStringLiteral("a\\kern-0.25em b")), -5));
    QVERIFY(near(gap(QStringLiteral("a~b")), gap(QStringLiteral("a\\ b"))));
    QVERIFY(gap(QStringLiteral("a~b")) > 4);

    // \mathop{...} and \coprod take their limits below, as \sum does.
    for (const auto &[op, name] :
         {std::pair{"\\mathop{\\mathrm{argmax}}_{\\theta}", "argmax"}, std::pair{"\\coprod_{\\theta}", "∐"}}) {
        leaves = leavesOf(*layOut(QString::fromUtf8(op), 20));
        QVERIFY2(leaf(leaves, QStringLiteral("θ")).box.top() >= leaf(leaves, QString::fromUtf8(name)).box.bottom() - 1e-9,
                 op);
    }

    // A sign between two function words has the same room on both sides (\cos b \pm \sin a).
    leaves = leavesOf(*layOut(QStringLiteral("\\sin a \\cos b \\pm \\sin a"), 20));
    const Leaf &pm = leaf(leaves, QStringLiteral("±"));
    QVERIFY(near(pm.box.left() - leaf(leaves, QStringLiteral("b")).box.right(),
                 leaf(leaves, QStringLiteral("sin"), 1).box.left() - pm.box.right(), 1e-6));

    // \mathbb{1}: the indicator's double-struck one.
    QCOMPARE(textsOf(leavesOf(*layOut(QStringLiteral("\\mathbb{1}_A"), 20))), QStringLiteral("𝟙|A"));

    // \ket{0}: a bar and an angle close around the digit, as |0⟩ is printed.
    leaves = leavesOf(*layOut(QStringLiteral("\\ket{0}"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("||0|⟩"));
    QVERIFY(near(leaf(leaves, QStringLiteral("0")).box.left(), leaf(leaves, QStringLiteral("|")).box.right()));

    // An extensible double harpoon: two shafts, each with one barb.
    shapes = shapesOf(*layOut(QStringLiteral("A \\xrightleftharpoons{k} B"), 20));
    QCOMPARE(shapes.size(), 1);
    QCOMPARE(shapes[0].elements, 8);

    // \ce{2H2 + O2 -> 2H2O}: upright elements, indices as subscripts, an arrow.
    leaves = leavesOf(*layOut(QStringLiteral("\\ce{2H2 + O2 -> 2H2O}"), 20));
    QCOMPARE(textsOf(leaves), QStringLiteral("2|H|2|+|O|2|⟶|2|H|2|O"));
    QVERIFY(!leaf(leaves, QStringLiteral("H")).style.italic);
    QVERIFY(leaf(leaves, QStringLiteral("2"), 1).style.fontSize < leaf(leaves, QStringLiteral("2")).style.fontSize);
    leaves = leavesOf(*layOut(QStringLiteral("\\ce{SO4^2-}"), 20));
    QVERIFY(leaf(leaves, QStringLiteral("2"), 0).baseline < leaf(leaves, QStringLiteral("S")).baseline);
}

void TestMathStructures::arrayColumnsAndRoom()
{
    // \dfrac sets its parts at the formula's size and \cfrac keeps it down the chain; \frac at 0.8 of it,
    // \tfrac at 0.7.
    const auto partSize = [](const char *latex, const char *part) {
        return *leaf(leavesOf(*layOut(QString::fromLatin1(latex), 20)), QString::fromLatin1(part)).style.fontSize;
    };
    QVERIFY(near(partSize("\\dfrac{a}{b}", "a"), 20));
    QVERIFY(near(partSize("\\frac{a}{b}", "a"), 16));
    QVERIFY(near(partSize("\\tfrac{a}{b}", "a"), 14));
    QVERIFY(near(partSize("\\cfrac{1}{a+\\cfrac{1}{b}}", "b"), 20));
    // A sum in a fraction's part is set as in running text: its limits beside it, not over and under.
    QList<Leaf> leaves = leavesOf(*layOut(QStringLiteral("\\frac{\\sum_{i}^{n} x}{n}"), 20));
    QVERIFY(leaf(leaves, QStringLiteral("i")).box.left() >= leaf(leaves, QStringLiteral("∑")).box.right() - 1e-9);
    leaves = leavesOf(*layOut(QStringLiteral("\\dfrac{\\sum_{i}^{n} x}{n}"), 20));
    QVERIFY(leaf(leaves, QStringLiteral("i")).box.top() >= leaf(leaves, QStringLiteral("∑")).box.bottom() - 1e-9);

    // {lr}: the first column's cells start together, the second's end together.
    MathBoxPtr box = layOut(QStringLiteral("\\begin{array}{lr} 1 & 2 \\\\ 33 & 44 \\end{array}"), 20);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("1")).box.left(), leaf(leaves, QStringLiteral("33")).box.left()));
    QVERIFY(near(leaf(leaves, QStringLiteral("2")).box.right(), leaf(leaves, QStringLiteral("44")).box.right()));
    // {c}: centred, as before.
    leaves = leavesOf(*layOut(QStringLiteral("\\begin{array}{c} 1 \\\\ 33 \\end{array}"), 20));
    QVERIFY(
        near(leaf(leaves, QStringLiteral("1")).box.center().x(), leaf(leaves, QStringLiteral("33")).box.center().x()));

    // \\[10pt]: a tenth of an em per point more between the lines, in aligned, gathered and array rows.
    for (const char *environment : {"aligned", "gathered", "array}{c"}) {
        const QString open = QStringLiteral("\\begin{%1}").arg(QLatin1String(environment));
        const QString close =
            QStringLiteral("\\end{%1}").arg(QString::fromLatin1(environment).section(QLatin1Char('}'), 0, 0));
        const auto distance = [&](const QString &breakText) {
            const QList<Leaf> l =
                leavesOf(*layOut(open + QStringLiteral(" a ") + breakText + QStringLiteral(" b ") + close, 20));
            return leaf(l, QStringLiteral("b")).baseline - leaf(l, QStringLiteral("a")).baseline;
        };
        QVERIFY2(near(distance(QStringLiteral("\\\\[10pt]")) - distance(QStringLiteral("\\\\")), 20, 1e-6), environment);
    }

    // rcases: the brace on the right.
    leaves = leavesOf(*layOut(QStringLiteral("\\begin{rcases} a \\\\ b \\end{rcases}"), 20));
    QVERIFY(leaf(leaves, QStringLiteral("}")).box.left() > leaf(leaves, QStringLiteral("a")).box.right());

    // multline: the first line at the left, the last at the right.
    box = layOut(QStringLiteral("\\begin{multline} a \\\\ 22 \\\\ c \\end{multline}"), 20);
    leaves = leavesOf(*box);
    QVERIFY(near(leaf(leaves, QStringLiteral("a")).box.left(), 0));
    QVERIFY(near(leaf(leaves, QStringLiteral("c")).box.right(), box->width));
    QVERIFY(near(leaf(leaves, QStringLiteral("22")).box.center().x(), box->width / 2));
}

void TestMathStructures::operatornameScripts_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("limits");
    // A name of the user's keeps its scripts beside it; the starred form and lim take them below.
    QTest::newRow("operatorname") << "\\operatorname{Var}_x"
                                  << "Var" << false;
    QTest::newRow("operatorname power") << "\\operatorname{sgn}^2"
                                        << "sgn" << false;
    QTest::newRow("starred") << "\\operatorname*{argmax}_x"
                             << "argmax" << true;
    QTest::newRow("lim") << "\\lim_x"
                         << "lim" << true;
    QTest::newRow("sup") << "\\sup_x"
                         << "sup" << true;
}

void TestMathStructures::operatornameScripts()
{
    QFETCH(QString, latex);
    QFETCH(QString, name);
    QFETCH(bool, limits);
    const QList<Leaf> leaves = leavesOf(*layOut(latex, 20));
    const Leaf &word = leaf(leaves, name);
    const Leaf &script = leaves.back();
    QVERIFY(!word.style.italic);
    if (limits) {
        QVERIFY(script.box.top() > word.box.bottom() - 1e-9);
        QVERIFY(near(script.box.center().x(), word.box.center().x(), 1e-6));
    } else {
        QVERIFY(script.box.left() >= word.box.right() - 1e-9);
    }
}

void TestMathStructures::operatorNamesUpright_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("before"); // the leaf before the name, empty: none
    // Names of one letter are words too; a word after a number or a letter stands a thin space apart.
    QTest::newRow("E") << "\\operatorname{E}[X]"
                       << "E"
                       << "";
    QTest::newRow("P") << "\\operatorname{P}(A)"
                       << "P"
                       << "";
    QTest::newRow("d") << "\\operatorname{d}x"
                       << "d"
                       << "";
    QTest::newRow("E scripted") << "\\operatorname{E}_x[f]"
                                << "E"
                                << "";
    QTest::newRow("number E") << "2\\operatorname{E}[X]"
                              << "E"
                              << "2";
    QTest::newRow("letter E") << "c\\operatorname{E}(X)"
                              << "E"
                              << "c";
    QTest::newRow("number sin squared") << "2\\sin^2 x"
                                        << "sin"
                                        << "2";
    QTest::newRow("letter log squared") << "\\beta\\log^2 x"
                                        << "log" << QStringLiteral("β");
    QTest::newRow("letter exp") << "a\\exp(x)"
                                << "exp"
                                << "a";
    QTest::newRow("number cos") << "3\\cos\\theta"
                                << "cos"
                                << "3";
}

void TestMathStructures::operatorNamesUpright()
{
    QFETCH(QString, latex);
    QFETCH(QString, name);
    QFETCH(QString, before);
    const QList<Leaf> leaves = leavesOf(*layOut(latex, 20));
    const Leaf &word = leaf(leaves, name);
    QCOMPARE(word.style.family, kMathMain);
    QVERIFY(!word.style.italic);
    if (!before.isEmpty())
        QVERIFY2(near(word.box.left() - leaf(leaves, before).box.right(), 0.22 * 20),
                 qPrintable(QString::number(word.box.left() - leaf(leaves, before).box.right())));
    // A bracket follows the name closely, alone or after a number.
    const qsizetype at = std::distance(
        leaves.begin(), std::find_if(leaves.begin(), leaves.end(), [&](const Leaf &l) { return l.text == name; }));
    if (at + 1 < leaves.size() &&
        (leaves[at + 1].text == QLatin1String("[") || leaves[at + 1].text == QLatin1String("(")))
        QVERIFY2(near(leaves[at + 1].box.left(), word.box.right(), 1e-6),
                 qPrintable(QString::number(leaves[at + 1].box.left() - word.box.right())));
}

namespace {

// Width, height and baseline of each formula of the sheet at em 10 on the fake font, and its ink.
struct SheetRow {
    double width, height, baseline, inkLeft, inkTop, inkRight, inkBottom;
};

const SheetRow kSheetGeometry[] = {
#include "math_sheet_geometry.inc"
};

static_assert(sizeof(kSheetGeometry) / sizeof(kSheetGeometry[0]) == mathsheet::kCount);

} // namespace

void TestMathStructures::sheetGeometry_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < mathsheet::kCount; ++i)
        QTest::newRow(mathsheet::kFormulas[i]) << QString::fromUtf8(mathsheet::kFormulas[i]) << int(i);
}

void TestMathStructures::sheetGeometry()
{
    QFETCH(QString, latex);
    QFETCH(int, row);
    const MathBoxPtr box = layOut(latex, 10);
    const SheetRow &e = kSheetGeometry[row];
    const QRectF ink = box->ink;
    const QString got = QStringLiteral("{%1, %2, %3, %4, %5, %6, %7},")
                            .arg(box->width, 0, 'f', 4)
                            .arg(box->height, 0, 'f', 4)
                            .arg(box->baseline, 0, 'f', 4)
                            .arg(ink.left(), 0, 'f', 4)
                            .arg(ink.top(), 0, 'f', 4)
                            .arg(ink.right(), 0, 'f', 4)
                            .arg(ink.bottom(), 0, 'f', 4);
    const double tolerance = 1e-3;
    QVERIFY2(near(box->width, e.width, tolerance) && near(box->height, e.height, tolerance) &&
                 near(box->baseline, e.baseline, tolerance) && near(ink.left(), e.inkLeft, tolerance) &&
                 near(ink.top(), e.inkTop, tolerance) && near(ink.right(), e.inkRight, tolerance) &&
                 near(ink.bottom(), e.inkBottom, tolerance),
             qPrintable(got));
}

void TestMathStructures::badInput()
{
    MathTextStyle style;
    style.fontSize = 15;
    // 100-deep fractions and scripts lay out, at the size floor, within the parser's depth limit.
    QString fractions = QStringLiteral("x");
    QString scripts = QStringLiteral("x");
    for (int i = 0; i < 100; ++i) {
        fractions = QStringLiteral("\\frac{1}{%1}").arg(fractions);
        scripts = QStringLiteral("x^{%1}").arg(scripts);
    }
    for (const QString &latex : {fractions, scripts}) {
        const MathFormulaLayout layout = layoutMathFormulaUncached(latex, style);
        QVERIFY2(layout.ok(), qPrintable(layout.error));
        QVERIFY(layout.size().width() > 0 && std::isfinite(layout.size().height()));
    }
    // A 200 x 200 matrix.
    QStringList rows;
    for (int r = 0; r < 200; ++r) {
        QStringList cells;
        for (int c = 0; c < 200; ++c)
            cells << QString::number((r * c) % 97);
        rows << cells.join(QLatin1Char('&'));
    }
    const MathFormulaLayout matrix = layoutMathFormulaUncached(
        QStringLiteral("\\begin{pmatrix}") + rows.join(QStringLiteral("\\\\")) + QStringLiteral("\\end{pmatrix}"), style);
    QVERIFY(matrix.ok());
    QVERIFY(matrix.size().height() > 200 * 15);
    // \left( a thousand times fails cleanly at the depth limit.
    const MathFormulaLayout lefts =
        layoutMathFormulaUncached(QStringLiteral("\\left(").repeated(1000) + QLatin1Char('x'), style);
    QVERIFY(!lefts.ok());
    QVERIFY2(lefts.error.contains(QStringLiteral("Formula nested too deeply")), qPrintable(lefts.error));
    // A 100 KB formula of mixed pieces.
    QString big;
    for (size_t i = 0; big.size() < 100 * 1024; i = (i + 1) % mathsheet::kCount)
        big += QLatin1Char('{') + QString::fromUtf8(mathsheet::kFormulas[i]).remove(QStringLiteral("\\tag{1}")) +
               QStringLiteral("}+");
    big += QLatin1Char('1');
    const MathFormulaLayout huge = layoutMathFormulaUncached(big, style);
    QVERIFY2(huge.ok(), qPrintable(huge.error.left(200)));
    QVERIFY(huge.size().width() > 100000);
}

SOLVANE_TEST_MAIN(TestMathStructures)
#include "tst_math_structures.moc"
