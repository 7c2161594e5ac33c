#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../math_sheet.h"

#include <qel_math_formula/formula_widget.h>
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_formula_layout.h>

#include <QImage>

using namespace mathtest;

// The typesetter on the real KaTeX fonts: where every glyph comes from, ink that reaches outside the
// layout box, and letters of different faces on one baseline.
class TestMathRealFonts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyGlyphComesFromAKatexFace();
    void inkIsNeverCutOff_data();
    void inkIsNeverCutOff();
    void italicLettersAndDigitsShareTheBaseline();
    void delimitersUseTheSizeFaces();
    void scriptsClearSlantedLetters_data();
    void scriptsClearSlantedLetters();
    void callsClearSlantedLetters();
    void accentsFollowTheSlant_data();
    void accentsFollowTheSlant();
    void sheetOnRealFonts();
};

namespace {

const KatexFontMetrics &real() { return KatexFontMetrics::instance(); }

bool isKatexFamily(const QString &family)
{
    return family.startsWith(QLatin1String("packages/qel_math_formula/KaTeX_"));
}

// Characters of text leaves that the leaf's own face does not draw.
QStringList glyphsOutsideKatex(const QString &latex)
{
    QStringList missing;
    const MathBoxPtr box = layOut(latex, 20, real());
    for (const Leaf &leaf : leavesOf(*box)) {
        for (qsizetype i = 0; i < leaf.text.size(); ++i) {
            char32_t c = leaf.text.at(i).unicode();
            if (leaf.text.at(i).isHighSurrogate() && i + 1 < leaf.text.size()) {
                c = QChar::surrogateToUcs4(leaf.text.at(i).unicode(), leaf.text.at(i + 1).unicode());
                ++i;
            }
            if (c == u' ')
                continue;
            if (!isKatexFamily(leaf.style.family) || !real().hasGlyph(c, leaf.style))
                missing << QStringLiteral("%1 U+%2 in %3 (from %4)")
                               .arg(QString::fromUcs4(&c, 1))
                               .arg(uint(c), 4, 16, QLatin1Char('0'))
                               .arg(leaf.style.family, latex);
        }
    }
    return missing;
}

} // namespace

void TestMathRealFonts::initTestCase() { registerMathFonts(); }

void TestMathRealFonts::everyGlyphComesFromAKatexFace()
{
    // Every symbol the parser can hand on, every delimiter, operator and font command over the
    // letters and digits: none may fall through to a system font.
    const char *commands[] = {
        "times", "div", "pm", "mp", "cdot", "ast", "star", "neq", "leq", "le", "geq", "ge", "ll", "gg", "approx", "equiv",
        "propto", "sim", "simeq", "cong", "parallel", "nparallel", "perp", "subset", "supset", "subseteq", "supseteq",
        "subsetneq", "supsetneq", "in", "notin", "ni", "cup", "cap", "setminus", "complement", "emptyset", "varnothing",
        "forall", "exists", "nexists", "neg", "lnot", "land", "wedge", "lor", "vee", "implies", "iff", "to", "rightarrow",
        "leftarrow", "leftrightarrow", "Rightarrow", "Leftarrow", "Leftrightarrow", "infty", "partial", "nabla", "hbar",
        "triangle", "angle", "measuredangle", "sphericalangle", "langle", "rangle", "lfloor", "rfloor", "lceil", "rceil",
        "odot", "oplus", "ominus", "otimes", "oslash", "circ", "degree", "prime", "dagger", "therefore", "because",
        "bullet", "diamond", "square", "Box", "blacksquare", "checkmark", "maltese", "dots", "ldots", "cdots", "vdots",
        "ddots", "|", "alpha", "beta", "gamma", "delta", "epsilon", "varepsilon", "zeta", "eta", "theta", "iota", "kappa",
        "lambda", "mu", "nu", "xi", "pi", "rho", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega", "vartheta",
        "varpi", "varrho", "varsigma", "varphi", "Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta",
        "Iota", "Kappa", "Lambda", "Mu", "Nu", "Xi", "Pi", "Rho", "Sigma", "Tau", "Upsilon", "Phi", "Chi", "Psi", "Omega",
        "sum", "prod", "int", "iint", "iiint", "oint", "oiint", "bigcup", "bigcap", "bigoplus", "bigotimes", "lim", "max",
        "min", "sup", "inf", "Re", "Im", "sin", "sinh", "arctan", "det", "Pr", "ker"};
    QStringList sources;
    for (const char *c : commands)
        sources << QLatin1Char('\\') + QLatin1String(c) + QStringLiteral(" x");
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    sources << letters + QStringLiteral("+-*/=<>,;:!?.'[]|");
    for (const char *font : {"mathbb", "mathcal", "mathfrak", "mathscr", "mathsf", "mathtt", "mathbf", "text"})
        sources << QLatin1Char('\\') + QLatin1String(font) + QLatin1Char('{') + letters + QLatin1Char('}');
    for (const char *d : {"(", ")", "[", "]", "\\{", "\\}", "|", "\\|", "\\langle", "\\rangle", "\\lfloor", "\\rfloor",
                          "\\lceil", "\\rceil"}) {
        for (const char *content : {"x", "\\frac{a}{b}", "\\begin{matrix}a\\\\b\\\\c\\\\d\\\\e\\\\f\\end{matrix}"})
            sources << QStringLiteral("\\left%1 %2 \\right.").arg(QLatin1String(d), QLatin1String(content));
        for (const char *size : {"big", "Big", "bigg", "Bigg"})
            sources << QStringLiteral("\\%1%2").arg(QLatin1String(size), QLatin1String(d));
    }
    sources << QStringLiteral("\\begin{vmatrix}a\\end{vmatrix}\\begin{Vmatrix}a\\end{Vmatrix}\\binom{n}{k}\\tag{1}");
    QStringList missing;
    for (const QString &source : sources)
        missing << glyphsOutsideKatex(source);
    missing.removeDuplicates();
    QCOMPARE(missing, QStringList());

    // The faces the table names but that lack a glyph hand it to another KaTeX face: → is in KaTeX_Main,
    // ℜ too; the letters stay where they are.
    const QList<Leaf> arrow = leavesOf(*layOut(QStringLiteral("a\\to b\\Re"), 20, real()));
    QCOMPARE(arrow[0].style.family, kMathMath);
    QCOMPARE(arrow[1].style.family, kMathMain);
    QVERIFY(!arrow[1].style.italic);
    QCOMPARE(arrow[3].style.family, kMathMain);
}

void TestMathRealFonts::inkIsNeverCutOff_data()
{
    QTest::addColumn<QString>("latex");
    QTest::newRow("italic f") << "f";
    QTest::newRow("overhanging capitals") << "TVY";
    QTest::newRow("integral") << "\\int_0^1 f(x)\\,dx";
    QTest::newRow("big operator alone") << "\\sum";
    QTest::newRow("limits") << "\\sum_{i=1}^{n} x_i";
    QTest::newRow("brace tip") << "\\overbrace{a+b}";
    QTest::newRow("rule at the edge") << "\\begin{array}{c|} a \\end{array}";
}

void TestMathRealFonts::inkIsNeverCutOff()
{
    QFETCH(QString, latex);
    MathTextStyle style;
    style.fontSize = 15;
    const MathFormulaLayout layout = layoutMathFormula(latex, style);
    QVERIFY(layout.ok());
    // The view is as large as the ink with its margins: painting into it loses nothing compared with
    // painting into a much larger canvas.
    MathFormulaWidget view(latex, style, nullptr);
    const QSize natural = view.naturalSize();
    const QMarginsF margins = layout.inkMargins();
    QVERIFY(natural.width() >= layout.size().width() + margins.left() + margins.right());
    QVERIFY(natural.height() >= layout.size().height() + margins.top() + margins.bottom());
    const auto darkPixels = [&](QSize size) {
        view.resize(size);
        QImage shown(size, QImage::Format_ARGB32);
        shown.fill(Qt::white);
        view.render(&shown);
        int count = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                count += qGray(shown.pixel(x, y)) < 200 ? 1 : 0;
        return count;
    };
    // Given room to spare (the formula then sits 50 pixels lower, as it is centred down the view), the
    // view draws no more than at its natural size.
    const int inView = darkPixels(natural);
    const int everything = darkPixels(natural + QSize(100, 100));
    QVERIFY(everything > 0);
    QCOMPARE(inView, everything);
}

void TestMathRealFonts::italicLettersAndDigitsShareTheBaseline()
{
    // At 16 px centring the boxes of KaTeX_Math and KaTeX_Main would put the italic letters more than a
    // pixel above the digits; the row sets them on one baseline instead.
    MathTextStyle main;
    main.family = kMathMain;
    main.fontSize = 16;
    MathTextStyle math = main;
    math.family = kMathMath;
    math.italic = true;
    const MathTextMetrics m1 = real().measure(QStringLiteral("2"), main);
    const MathTextMetrics m2 = real().measure(QStringLiteral("x"), math);
    const double centredApart = std::abs((m1.ascent + m1.descent) / 2 - m1.ascent - ((m2.ascent + m2.descent) / 2 - m2.ascent));
    QVERIFY2(centredApart > 1, qPrintable(QString::number(centredApart)));
    for (const char *latex : {"2x", "x+2=y", "\\sqrt{x}+2", "2\\hat{x}", "x_1 2", "\\begin{pmatrix}x & 2\\end{pmatrix}"}) {
        const QList<Leaf> leaves = leavesOf(*layOut(QLatin1String(latex), 16, real()));
        const Leaf *x = leafNamed(leaves, QStringLiteral("x"));
        const Leaf *two = leafNamed(leaves, QStringLiteral("2"));
        QVERIFY(x && two);
        QVERIFY2(near(x->baseline, two->baseline, 1e-6), latex);
    }
}

void TestMathRealFonts::delimitersUseTheSizeFaces()
{
    // The fixed sizes are the Size faces' own glyphs, at the text's size: thin strokes, 1.2 to 3 em.
    const char *sizes[] = {"\\big(", "\\Big(", "\\bigg(", "\\Bigg("};
    const QString faces[] = {kMathSize1, kMathSize2, kMathSize3, kMathSize4};
    const double heights[] = {1.2, 1.8, 2.4, 3.0};
    for (int i = 0; i < 4; ++i) {
        const MathBoxPtr box = layOut(QLatin1String(sizes[i]), 20, real());
        const QList<Leaf> leaves = leavesOf(*box);
        QCOMPARE(leaves[0].style.family, faces[i]);
        QVERIFY(near(*leaves[0].style.fontSize, 20));
        QVERIFY(near(box->inkOrBox().height(), heights[i] * 20, 1e-6));
    }
    // A stretched one covers its content: parentheses around a fraction reach past both parts.
    const MathBoxPtr box = layOut(QStringLiteral("\\left(\\frac{a}{b}\\right)"), 20, real());
    const QList<Leaf> leaves = leavesOf(*box);
    QVERIFY(leaves[0].style.family != kMathMain);
    const QRectF parts = box->children[1].box->ink.translated(box->children[1].offset);
    const QRectF paren = box->children[0].box->ink.translated(box->children[0].offset);
    QVERIFY(paren.top() <= parts.top() && paren.bottom() >= parts.bottom());
    // Round brackets around a letter keep the text's own glyph.
    const QList<Leaf> plain = leavesOf(*layOut(QStringLiteral("(x)"), 20, real()));
    QCOMPARE(plain[0].style.family, kMathMain);
}

namespace {

// A leaf's ink in the formula's coordinates.
QRectF inkOf(const Leaf &leaf)
{
    return real().measure(leaf.text, leaf.style).ink.translated(leaf.box.left(), leaf.baseline);
}

} // namespace

void TestMathRealFonts::scriptsClearSlantedLetters_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sup");
    QTest::addColumn<QString>("sub"); // empty: none
    QTest::newRow("V^2") << "V^2" << "V" << "2" << "";
    QTest::newRow("f prime") << "f'" << "f" << QStringLiteral("\u2032") << "";
    QTest::newRow("z^2") << "z^2" << "z" << "2" << "";
    QTest::newRow("f^2") << "f^2" << "f" << "2" << "";
    QTest::newRow("T^n") << "T^n" << "T" << "n" << "";
    QTest::newRow("P^c") << "P^{c}" << "P" << "c" << "";
    QTest::newRow("Y_n^{-m}") << "Y_n^{-m}" << "Y" << QStringLiteral("\u2212") << "n";
    QTest::newRow("x_i^2") << "x_i^2" << "x" << "2" << "i";
    QTest::newRow("upright Gamma") << "\\Gamma^2" << QStringLiteral("Γ") << "2" << "";
}

void TestMathRealFonts::scriptsClearSlantedLetters()
{
    QFETCH(QString, latex);
    QFETCH(QString, base);
    QFETCH(QString, sup);
    QFETCH(QString, sub);
    const double em = 20;
    const QList<Leaf> leaves = leavesOf(*layOut(latex, em, real()));
    const Leaf *b = leafNamed(leaves, base);
    const Leaf *s = leafNamed(leaves, sup);
    QVERIFY(b && s);
    const QRectF baseInk = inkOf(*b);
    // The superscript starts past the base's overhang (its italic correction) and its ink clears the
    // base's.
    const double italic = std::max(0.0, baseInk.right() - b->box.right());
    QVERIFY2(near(s->box.left(), b->box.right() + italic + 0.01 * em, 1e-6), qPrintable(QString::number(s->box.left())));
    QVERIFY(s->box.left() >= baseInk.right() - 1e-6);
    QVERIFY(inkOf(*s).left() > baseInk.right());
    if (base != QStringLiteral("Γ"))
        QVERIFY2(italic > 0.02 * em, qPrintable(QString::number(italic)));
    if (sub.isEmpty())
        return;
    // The subscript tucks under the overhang: it starts at the advance.
    const Leaf *i = leafNamed(leaves, sub);
    QVERIFY(i);
    QVERIFY(near(i->box.left(), b->box.right() + 0.01 * em, 1e-6));
}

void TestMathRealFonts::callsClearSlantedLetters()
{
    // f(x), P(A), V(t): the parenthesis's ink stands clear of the letter's overhang.
    for (const char *latex : {"f(x)", "P(A)", "V(t)", "\\Gamma(z)"}) {
        const QList<Leaf> leaves = leavesOf(*layOut(QLatin1String(latex), 20, real()));
        const QRectF name = inkOf(leaves[0]);
        const Leaf *paren = leafNamed(leaves, QStringLiteral("("));
        QVERIFY(paren);
        QVERIFY2(paren->box.left() >= leaves[0].box.right() - 1e-6, latex);
        QVERIFY2(inkOf(*paren).left() >= name.right() + 0.5, latex);
        // The argument's last letter clears the closing parenthesis the same way.
        const Leaf &last = leaves[leaves.size() - 2];
        QVERIFY2(inkOf(leaves.back()).left() >= inkOf(last).right() + 0.5, latex);
    }
}

void TestMathRealFonts::accentsFollowTheSlant_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<bool>("shifted");
    QTest::newRow("hat x") << "\\hat{x}" << true;
    QTest::newRow("hat f") << "\\hat f" << true;
    QTest::newRow("bar z") << "\\bar{z}" << true;
    QTest::newRow("dot A") << "\\dot{A}" << true;
    QTest::newRow("tilde a") << "\\tilde{a}" << true;
    QTest::newRow("vec v") << "\\vec{v}" << true;
    QTest::newRow("hat theta") << "\\hat\\theta" << true;
    QTest::newRow("upright Gamma") << "\\hat{\\Gamma}" << false;
    QTest::newRow("two letters") << "\\hat{xy}" << false;
    QTest::newRow("overline is no accent") << "\\overline{x}" << false;
}

void TestMathRealFonts::accentsFollowTheSlant()
{
    QFETCH(QString, latex);
    QFETCH(bool, shifted);
    const double em = 20;
    const MathBoxPtr box = layOut(latex, em, real());
    const QList<Leaf> leaves = leavesOf(*box);
    const QList<Shape> shapes = shapesOf(*box);
    QCOMPARE(shapes.size(), 1);
    QRectF content;
    for (const Leaf &l : leaves)
        content |= l.box;
    const double offset = shapes[0].bounds.center().x() - content.center().x();
    if (!shifted) {
        QVERIFY2(std::abs(offset) < 1e-6, qPrintable(QString::number(offset)));
        return;
    }
    // Right of the advance's middle by the letter's skew, and over the letter's ink.
    const double skew = real().measure(leaves[0].text, leaves[0].style).skew;
    QVERIFY2(skew > 0.02 * em && skew < 0.3 * em, qPrintable(QString::number(skew)));
    QVERIFY(near(offset, skew, 1e-6));
    const QRectF ink = inkOf(leaves[0]);
    QVERIFY(shapes[0].bounds.center().x() > ink.left() && shapes[0].bounds.center().x() < ink.right());
}

void TestMathRealFonts::sheetOnRealFonts()
{
    MathTextStyle style;
    style.fontSize = 15;
    for (const char *source : mathsheet::kFormulas) {
        const QString latex = QString::fromUtf8(source);
        const MathFormulaLayout layout = layoutMathFormulaUncached(latex, style);
        QVERIFY2(layout.ok(), source);
        QVERIFY2(layout.size().width() > 0 && layout.size().height() > 0, source);
        QVERIFY(std::isfinite(layout.inkRect().width()) && std::isfinite(layout.inkRect().height()));
        QCOMPARE(glyphsOutsideKatex(latex), QStringList());
    }
}

SOLVANE_TEST_MAIN(TestMathRealFonts)
#include "tst_math_real_fonts.moc"
