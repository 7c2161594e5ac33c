/*
 * Lays formulas out with the metrics of the real KaTeX faces and checks the resulting geometry in
 * numbers. The usual path is a LaTeX string through layOut, then leavesOf, which yields text
 * leaves with a style, a box and a baseline, and then an index or leafNamed to pick the leaves to
 * compare. Advance boxes and drawn ink are kept apart: inkOf and accentInkOf move a leaf's
 * measured ink into formula coordinates, where y grows downwards. One test leaves this path and
 * counts dark pixels of a rendered widget instead. The fonts must be registered before any of it,
 * which initTestCase does.
 */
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
    // Qt Test pairs a data slot with its test by name, so the unrelated slot declared between
    // these two does no harm. Renaming one of a pair without the other would leave the test
    // without its rows.
    void writtenSpacesFollowTheOverhang_data();
    void integralLimitsFollowTheSlant();
    void writtenSpacesFollowTheOverhang();
    void accentsSitOnTheLetter_data();
    void accentsSitOnTheLetter();
    void accentWidths();
    void scriptsOfAccentedLetters_data();
    void scriptsOfAccentedLetters();
    void overlineOverTheInk();
    void sheetOnRealFonts();
};

namespace {

// Layout and measurement in the tests go through this one object. That is what lets positions be
// compared to within 1e-6: both sides of a comparison come from the same numbers.
const KatexFontMetrics &real() { return KatexFontMetrics::instance(); }

// Only the prefix is compared, so the text, letter and size faces pass alike. A system family
// fails, and so does an empty name.
bool isKatexFamily(const QString &family) { return family.startsWith(QLatin1String("packages/qel_math_formula/KaTeX_")); }

// Characters of text leaves that the leaf's own face does not draw.
QStringList glyphsOutsideKatex(const QString &latex)
{
    QStringList missing;
    const MathBoxPtr box = layOut(latex, 20, real());
    for (const Leaf &leaf : leavesOf(*box)) {
        // The index walks UTF-16 units, not characters, so a character beyond U+FFFF takes two
        // steps.
        for (qsizetype i = 0; i < leaf.text.size(); ++i) {
            char32_t c = leaf.text.at(i).unicode();
            // A double-struck A is stored as D835 DD38. The pair is joined to U+1D538 and the low
            // half is skipped, or it would be looked up as a character of its own. The bound on i
            // + 1 keeps a high surrogate at the very end from reading past the text.
            if (leaf.text.at(i).isHighSurrogate() && i + 1 < leaf.text.size()) {
                c = QChar::surrogateToUcs4(leaf.text.at(i).unicode(), leaf.text.at(i + 1).unicode());
                ++i;
            }
            // A space leaves no ink, so it does not matter which face it is set in.
            if (c == u' ')
                continue;
            // The family name alone proves little: when a face lacks a character, Qt quietly draws
            // it from another font. So the face must also report the glyph itself. The message
            // gives the code point in hex, padded to four digits, as in U+2192.
            if (!isKatexFamily(leaf.style.family) || !real().hasGlyph(c, leaf.style))
                missing << QStringLiteral("%1 U+%2 in %3 (from %4)")
                               .arg(QString::fromUcs4(&c, 1))
                               .arg(uint(c), 4, 16, QLatin1Char('0'))
                               .arg(leaf.style.family, latex);
        }
    }
    // An empty list means no character failed. A formula without text leaves gives the same
    // result, so a caller that needs to know whether the layout worked has to check that
    // separately.
    return missing;
}

} // namespace

// Qt Test runs this once, ahead of the first test. Qt substitutes another font for a family name
// it does not know, so the KaTeX families have to be registered before text in them is drawn.
void TestMathRealFonts::initTestCase() { registerMathFonts(); }

void TestMathRealFonts::everyGlyphComesFromAKatexFace()
{
    // Every symbol the parser can hand on, every delimiter, operator and font command over the
    // letters and digits: none may fall through to a system font.
    const char *commands[] = {"times",
                              "div",
                              "pm",
                              "mp",
                              "cdot",
                              "ast",
                              "star",
                              "neq",
                              "leq",
                              "le",
                              "geq",
                              "ge",
                              "ll",
                              "gg",
                              "approx",
                              "equiv",
                              "propto",
                              "sim",
                              "simeq",
                              "cong",
                              "parallel",
                              "nparallel",
                              "perp",
                              "subset",
                              "supset",
                              "subseteq",
                              "supseteq",
                              "subsetneq",
                              "supsetneq",
                              "in",
                              "notin",
                              "ni",
                              "cup",
                              "cap",
                              "setminus",
                              "complement",
                              "emptyset",
                              "varnothing",
                              "forall",
                              "exists",
                              "nexists",
                              "neg",
                              "lnot",
                              "land",
                              "wedge",
                              "lor",
                              "vee",
                              "implies",
                              "iff",
                              "to",
                              "rightarrow",
                              "leftarrow",
                              "leftrightarrow",
                              "Rightarrow",
                              "Leftarrow",
                              "Leftrightarrow",
                              "infty",
                              "partial",
                              "nabla",
                              "hbar",
                              "triangle",
                              "angle",
                              "measuredangle",
                              "sphericalangle",
                              "langle",
                              "rangle",
                              "lfloor",
                              "rfloor",
                              "lceil",
                              "rceil",
                              "odot",
                              "oplus",
                              "ominus",
                              "otimes",
                              "oslash",
                              "circ",
                              "degree",
                              "prime",
                              "dagger",
                              "therefore",
                              "because",
                              "bullet",
                              "diamond",
                              "square",
                              "Box",
                              "blacksquare",
                              "checkmark",
                              "maltese",
                              "lt",
                              "gt",
                              "triangleq",
                              "vDash",
                              "dashv",
                              "multimap",
                              "rightsquigarrow",
                              "twoheadrightarrow",
                              "twoheadleftarrow",
                              "upharpoonright",
                              "Updownarrow",
                              "circlearrowleft",
                              "circlearrowright",
                              "curvearrowright",
                              "curvearrowleft",
                              "varpropto",
                              "lll",
                              "ggg",
                              "dotplus",
                              "ltimes",
                              "rtimes",
                              "intercal",
                              "circledast",
                              "boxplus",
                              "boxtimes",
                              "barwedge",
                              "veebar",
                              "curlyvee",
                              "curlywedge",
                              "leftthreetimes",
                              "rightthreetimes",
                              "divideontimes",
                              "centerdot",
                              "hslash",
                              "eth",
                              "mho",
                              "beth",
                              "surd",
                              "hdots",
                              "dotsm",
                              "intop",
                              "S",
                              "P",
                              "pounds",
                              "yen",
                              "textdegree",
                              "dots",
                              "ldots",
                              "cdots",
                              "vdots",
                              "ddots",
                              "|",
                              "alpha",
                              "beta",
                              "gamma",
                              "delta",
                              "epsilon",
                              "varepsilon",
                              "zeta",
                              "eta",
                              "theta",
                              "iota",
                              "kappa",
                              "lambda",
                              "mu",
                              "nu",
                              "xi",
                              "pi",
                              "rho",
                              "sigma",
                              "tau",
                              "upsilon",
                              "phi",
                              "chi",
                              "psi",
                              "omega",
                              "vartheta",
                              "varpi",
                              "varrho",
                              "varsigma",
                              "varphi",
                              "Alpha",
                              "Beta",
                              "Gamma",
                              "Delta",
                              "Epsilon",
                              "Zeta",
                              "Eta",
                              "Theta",
                              "Iota",
                              "Kappa",
                              "Lambda",
                              "Mu",
                              "Nu",
                              "Xi",
                              "Pi",
                              "Rho",
                              "Sigma",
                              "Tau",
                              "Upsilon",
                              "Phi",
                              "Chi",
                              "Psi",
                              "Omega",
                              "sum",
                              "prod",
                              "int",
                              "iint",
                              "iiint",
                              "oint",
                              "oiint",
                              "bigcup",
                              "bigcap",
                              "bigoplus",
                              "bigotimes",
                              "lim",
                              "max",
                              "min",
                              "sup",
                              "inf",
                              "Re",
                              "Im",
                              "sin",
                              "sinh",
                              "arctan",
                              "det",
                              "Pr",
                              "ker"};
    // The sources are gathered first and laid out in one loop at the end, so adding a case only
    // takes another string here.
    QStringList sources;
    // Each name becomes a small formula such as "\times x". The space ends the command name, which
    // would otherwise run on as "\timesx", and the x gives operators something to act on.
    for (const char *c : commands)
        sources << QLatin1Char('\\') + QLatin1String(c) + QStringLiteral(" x");
    // The order matters: the 52 letters come first, so left(52) further down keeps them and drops
    // the ten digits.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    // Here the same letters go without a font command, to cover the faces the typesetter picks by
    // itself, along with punctuation and the signs that can be typed directly.
    sources << letters + QStringLiteral("+-*/=<>,;:!?.'[]|");
    // Double-struck digits (\mathbb{1}) are in no KaTeX face: a system face draws them.
    for (const char *font :
         {"mathbb", "mathcal", "mathfrak", "mathscr", "mathsf", "mathtt", "mathbf", "boldsymbol", "text"})
        sources << QLatin1Char('\\') + QLatin1String(font) + QLatin1Char('{') +
                       (qstrcmp(font, "mathbb") == 0 ? letters.left(52) : letters) + QLatin1Char('}');
    // Fourteen delimiters, each tried over three contents and in four fixed sizes, make 98
    // sources.
    for (const char *d : {"(", ")", "[", "]", "\\{", "\\}", "|", "\\|", "\\langle", "\\rangle", "\\lfloor", "\\rfloor",
                          "\\lceil", "\\rceil"}) {
        // The contents grow from one letter over a fraction to a matrix of six rows, so each
        // delimiter is asked for at small, medium and large heights. "\right." closes with an
        // invisible delimiter, which leaves the left one as the only one under test. The space
        // after it keeps "\langle" and "x" from joining into one name.
        for (const char *content : {"x", "\\frac{a}{b}", "\\begin{matrix}a\\\\b\\\\c\\\\d\\\\e\\\\f\\end{matrix}"})
            sources << QStringLiteral("\\left%1 %2 \\right.").arg(QLatin1String(d), QLatin1String(content));
        // The fixed sizes need no content: the pattern gives "\big(" or "\Bigg\langle" and the
        // delimiter stands alone.
        for (const char *size : {"big", "Big", "bigg", "Bigg"})
            sources << QStringLiteral("\\%1%2").arg(QLatin1String(size), QLatin1String(d));
    }
    // These constructs bring their own bars and parentheses, without any \left or \right in the
    // source.
    sources << QStringLiteral("\\begin{vmatrix}a\\end{vmatrix}\\begin{Vmatrix}a\\end{Vmatrix}\\binom{n}{k}\\tag{1}");
    // QVERIFY2 leaves the function at the first failure. Collecting the misses of all sources
    // before the check puts every missing glyph into one message.
    QStringList missing;
    for (const QString &source : sources)
        missing << glyphsOutsideKatex(source);
    // The family and the source are part of each entry, so this only merges repeats of a character
    // within one formula. The same glyph missing from two formulas stays listed twice.
    missing.removeDuplicates();
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));

    // The faces the table names but that lack a glyph hand it to another KaTeX face: → is in KaTeX_Main,
    // ℜ too; the letters stay where they are.
    const QList<Leaf> arrow = leavesOf(*layOut(QStringLiteral("a\\to b\\Re"), 20, real()));
    QCOMPARE(arrow[0].style.family, kMathMath);
    QCOMPARE(arrow[1].style.family, kMathMain);
    // The change of face has to drop the slant too, or the upright face would be asked for in
    // italics.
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
    // The column rule is the last thing on the right, with no text after it that would widen the
    // box.
    QTest::newRow("rule at the edge") << "\\begin{array}{c|} a \\end{array}";
}

void TestMathRealFonts::inkIsNeverCutOff()
{
    QFETCH(QString, latex);
    MathTextStyle style;
    style.fontSize = 15;
    // The layout and the widget get the same source and style, so the margins read from one apply
    // to the other.
    const MathFormulaLayout layout = layoutMathFormula(latex, style);
    // A formula that failed to lay out would have no meaningful size or margins to compare.
    QVERIFY(layout.ok());
    // The view is as large as the ink with its margins: painting into it loses nothing compared with
    // painting into a much larger canvas.
    MathFormulaWidget view(latex, style, nullptr);
    const QSize natural = view.naturalSize();
    const QMarginsF margins = layout.inkMargins();
    // A widget's size is in whole pixels while the layout's is fractional, so the check asks for
    // at least the sum and not for equality.
    QVERIFY(natural.width() >= layout.size().width() + margins.left() + margins.right());
    QVERIFY(natural.height() >= layout.size().height() + margins.top() + margins.bottom());
    // The view is resized before it is rendered, so that it places the formula for the size being
    // tested. The widget never has to be shown for this.
    const auto darkPixels = [&](QSize size) {
        view.resize(size);
        QImage shown(size, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels; without the fill, leftovers could be counted as
        // ink.
        shown.fill(Qt::white);
        view.render(&shown);
        int count = 0;
        // A pixel counts when its grey value is below 200 of 255. Strokes and their darker edges
        // count, while the faintest antialiased fringe is left out.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                count += qGray(shown.pixel(x, y)) < 200 ? 1 : 0;
        return count;
    };
    // Given room to spare (the formula then sits 50 pixels lower, as it is centred down the view), the
    // view draws no more than at its natural size.
    const int inView = darkPixels(natural);
    // The spare 100 pixels are an even number, so centring moves the formula by a whole 50. An odd
    // number could put it on half a pixel, where antialiasing spreads strokes differently and the
    // exact comparison below could fail.
    const int everything = darkPixels(natural + QSize(100, 100));
    // Two blank images would compare equal as well, so there has to be some ink first.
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
    // Copying the style keeps the size equal, so only the face and the slant differ between the
    // two measurements.
    MathTextStyle math = main;
    math.family = kMathMath;
    math.italic = true;
    const MathTextMetrics m1 = real().measure(QStringLiteral("2"), main);
    const MathTextMetrics m2 = real().measure(QStringLiteral("x"), math);
    // The baseline lies at the ascent below the box's top, and the middle at half the height. With
    // ascent 12 and descent 4 the difference is 8 - 12 = -4; with 10 and 4 it is 7 - 10 = -3.
    // Centred boxes would then set these two baselines 1 pixel apart.
    const double centredApart =
        std::abs((m1.ascent + m1.descent) / 2 - m1.ascent - ((m2.ascent + m2.descent) / 2 - m2.ascent));
    // This guards the test itself. If both faces had the same proportions, centring would also
    // line up the baselines and the loop below would prove nothing.
    QVERIFY2(centredApart > 1, qPrintable(QString::number(centredApart)));
    // The pairs stand in a plain row, an equation, next to a root, under an accent, beside a
    // script and in matrix cells, since each of these builds its boxes in its own way. In "x_1 2"
    // the digit compared is the 2 on the line, not the subscript.
    for (const char *latex :
         {"2x", "x+2=y", "\\sqrt{x}+2", "2\\hat{x}", "x_1 2", "\\begin{pmatrix}x & 2\\end{pmatrix}"}) {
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
        // The size must still be the text's own 20. A small parenthesis scaled up to the same
        // height would also have a thicker stroke.
        QVERIFY(near(*leaves[0].style.fontSize, 20));
        QVERIFY(near(box->inkOrBox().height(), heights[i] * 20, 1e-6));
    }
    // A stretched one covers its content: parentheses around a fraction reach past both parts.
    const MathBoxPtr box = layOut(QStringLiteral("\\left(\\frac{a}{b}\\right)"), 20, real());
    const QList<Leaf> leaves = leavesOf(*box);
    // Which larger face is chosen is left open here; it just must not be the text face.
    QVERIFY(leaves[0].style.family != kMathMain);
    // Child 0 is the left parenthesis and child 1 the fraction. Each child's ink is relative to
    // the child itself, so both are moved by their offsets before their tops and bottoms can be
    // compared.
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
    // Measured ink is relative to the start of the text on its baseline. Ink starting at (1, -14),
    // in a leaf whose box begins at 30 with its baseline at 50, starts at (31, 36) in the formula.
    // The leaf's own style is used, so smaller scripts are measured at their own size.
    return real().measure(leaf.text, leaf.style).ink.translated(leaf.box.left(), leaf.baseline);
}

} // namespace

void TestMathRealFonts::scriptsClearSlantedLetters_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sup");
    QTest::addColumn<QString>("sub"); // empty: none
    QTest::newRow("V^2") << "V^2"
                         << "V"
                         << "2"
                         << "";
    // The apostrophe typed in the source comes out as the prime sign U+2032, so that is the text
    // to look for.
    QTest::newRow("f prime") << "f'"
                             << "f" << QStringLiteral("\u2032") << "";
    QTest::newRow("z^2") << "z^2"
                         << "z"
                         << "2"
                         << "";
    QTest::newRow("f^2") << "f^2"
                         << "f"
                         << "2"
                         << "";
    QTest::newRow("T^n") << "T^n"
                         << "T"
                         << "n"
                         << "";
    QTest::newRow("P^c") << "P^{c}"
                         << "P"
                         << "c"
                         << "";
    // The superscript has two leaves. The minus is the first, so it shows where the superscript
    // begins. It is the typographic minus U+2212, not the hyphen of the source.
    QTest::newRow("Y_n^{-m}") << "Y_n^{-m}"
                              << "Y" << QStringLiteral("\u2212") << "n";
    QTest::newRow("x_i^2") << "x_i^2"
                           << "x"
                           << "2"
                           << "i";
    // An upright base is the counterpart to the slanted ones: its overhang may be zero, and the
    // same placing rule must still hold.
    QTest::newRow("upright Gamma") << "\\Gamma^2" << QStringLiteral("Γ") << "2"
                                   << "";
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
    // The box position is not enough here, because a script's own ink may begin to the left of its
    // box.
    QVERIFY(inkOf(*s).left() > baseInk.right());
    // A slanted base must overhang by more than 0.4 pixels. Without that the row would pass even
    // if the correction were never applied.
    if (base != QStringLiteral("Γ"))
        QVERIFY2(italic > 0.02 * em, qPrintable(QString::number(italic)));
    if (sub.isEmpty())
        return;
    // The subscript tucks under the overhang: it starts at the advance.
    const Leaf *i = leafNamed(leaves, sub);
    // With the numbers above, the subscript starts at 12.2, while the superscript starts at 14.7.
    // Both get the same small gap, but only the superscript is moved by the overhang.
    QVERIFY(i);
    QVERIFY(near(i->box.left(), b->box.right() + 0.01 * em, 1e-6));
}

void TestMathRealFonts::callsClearSlantedLetters()
{
    // f(x), P(A), V(t): the parenthesis's ink stands clear of the letter's overhang.
    for (const char *latex : {"f(x)", "P(A)", "V(t)", "\\Gamma(z)"}) {
        // Index 0 is the function's name, the last leaf is the closing parenthesis and the one
        // before it ends the argument. For f(x) these are 0, 3 and 2.
        const QList<Leaf> leaves = leavesOf(*layOut(QLatin1String(latex), 20, real()));
        const QRectF name = inkOf(leaves[0]);
        const Leaf *paren = leafNamed(leaves, QStringLiteral("("));
        QVERIFY(paren);
        // The parenthesis may be moved right to clear the letter, but it must not be pulled back
        // over the letter's advance.
        QVERIFY2(paren->box.left() >= leaves[0].box.right() - 1e-6, latex);
        // At least half a pixel has to stay free between the inks, since strokes that merely do
        // not overlap would still look joined.
        QVERIFY2(inkOf(*paren).left() >= name.right() + 0.5, latex);
        // The argument's last letter clears the closing parenthesis the same way.
        const Leaf &last = leaves[leaves.size() - 2];
        QVERIFY2(inkOf(leaves.back()).left() >= inkOf(last).right() + 0.5, latex);
    }
}

void TestMathRealFonts::writtenSpacesFollowTheOverhang_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<double>("space"); // in em
    // At 20 pixels per em the thin space of a sixth comes to 3.33 pixels, the thick one of 5/18 to
    // 5.56 and the quad to the full 20.
    QTest::newRow("P thin norm") << QStringLiteral("D(P\\,\\|\\,Q)") << QStringLiteral("P") << QStringLiteral("\u2225")
                                 << 1.0 / 6;
    QTest::newRow("f thin d") << QStringLiteral("\\int f\\,dx") << QStringLiteral("f") << QStringLiteral("d") << 1.0 / 6;
    QTest::newRow("V thick W") << QStringLiteral("V\\;W") << QStringLiteral("V") << QStringLiteral("W") << 5.0 / 18;
    QTest::newRow("T quad x") << QStringLiteral("T\\quad x") << QStringLiteral("T") << QStringLiteral("x") << 1.0;
}

// A space written after a slanted letter opens its whole width past the letter's overhang, as print
// puts the italic correction before it: the ink on either side stands at least that far apart.
void TestMathRealFonts::writtenSpacesFollowTheOverhang()
{
    QFETCH(QString, latex);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(double, space);
    const double em = 20;
    const QList<Leaf> leaves = leavesOf(*layOut(latex, em, real()));
    const Leaf *a = leafNamed(leaves, before);
    const Leaf *b = leafNamed(leaves, after);
    QVERIFY(a && b);
    // The distance is taken from ink to ink. Between advance boxes the space would look complete
    // even where the slanted letter leans into it.
    const double gap = inkOf(*b).left() - inkOf(*a).right();
    // This is a lower limit because side bearings and the spacing of operators can add to the gap.
    // The half pixel allows for a right-hand letter whose ink begins slightly before its box: a
    // thin space may show as little as 2.83 pixels.
    QVERIFY2(gap >= space * em - 0.5, qPrintable(QStringLiteral("ink %1 apart").arg(gap)));
}

// \int\limits stacks its limits as print slants them: the upper one over the sign's middle, the lower
// one left of it under its foot, both over the sign's ink; in display and running text alike.
void TestMathRealFonts::integralLimitsFollowTheSlant()
{
    // Both modes are run because running text uses a smaller sign with less lean, and the limits
    // have to follow that one too.
    for (const bool compact : {false, true}) {
        for (const char *latex : {"\\int\\limits_a^b", "\\iint\\limits_a^b", "\\oint\\limits_a^b"}) {
            MathTextStyle style;
            style.fontSize = 20;
            style.compact = compact;
            // The parser and typesetter are called directly so that the compact flag can be set in
            // the style. The typesetter receives a plain pointer to the tree, so root has to stay
            // alive until build has returned.
            const MathNodePtr root = Parser().parse(QLatin1String(latex));
            const QList<Leaf> leaves = leavesOf(*MathTypesetter(root.get(), style, real()).build());
            // The sign comes before its limits in the leaf order, so it is the front leaf.
            const Leaf *sign = &leaves.front();
            const Leaf *lower = leafNamed(leaves, QStringLiteral("a"));
            const Leaf *upper = leafNamed(leaves, QStringLiteral("b"));
            QVERIFY(sign && lower && upper);
            const QRectF ink = inkOf(*sign);
            const double up = upper->box.center().x();
            const double down = lower->box.center().x();
            const QString where = QStringLiteral("%1: sign %2..%3, upper %4, lower %5")
                                      .arg(QLatin1String(latex))
                                      .arg(ink.left())
                                      .arg(ink.right())
                                      .arg(up)
                                      .arg(down);
            // All four conditions work on the centres of the limits. The upper one is more than a
            // pixel to the right of the lower one but still left of the ink's right edge. The
            // lower one lies between the ink's left edge and its middle.
            QVERIFY2(up > down + 1 && up < ink.right() && down > ink.left() && down < ink.center().x(),
                     qPrintable(where));
            // A display's sign leans further than the small one of running text.
            if (!compact)
                QVERIFY2(up > down + 0.3 * 20, qPrintable(where));
        }
    }
}

namespace {

// The glyphs accents are drawn with.
const QString kAccentGlyphs = QStringLiteral("\u02C6\u02C7\u02C9\u02CA\u02CB\u02D8\u02D9\u02DC\u00A8\u20D7");

// An accent leaf's ink, stretched across as its box is.
QRectF accentInkOf(const Leaf &leaf)
{
    const MathTextMetrics m = real().measure(leaf.text, leaf.style);
    // A glyph 10 wide in a box of 25 is stretched by 2.5, so ink from 1 with width 8 becomes ink
    // from 2.5 with width 20. Only the horizontal values are scaled. A glyph without an advance
    // gives no ratio and is left at its natural width.
    const double sx = m.width > 0 ? leaf.box.width() / m.width : 1;
    return QRectF(leaf.box.left() + m.ink.left() * sx, leaf.baseline + m.ink.top(), m.ink.width() * sx, m.ink.height());
}

} // namespace

void TestMathRealFonts::accentsSitOnTheLetter_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<bool>("slanted"); // one slanted letter: the accent follows its skew
    // The LaTeX source doubles as the row's name, so a failing row shows its formula in the test
    // output.
    for (const char *latex : {"\\hat{x}",   "\\hat f",      "\\bar{z}",     "\\tilde{a}",    "\\tilde{n}", "\\vec{v}",
                              "\\dot{x}",   "\\ddot{y}",    "\\dddot{x}",   "\\check{s}",    "\\breve{u}", "\\acute{e}",
                              "\\grave{a}", "\\hat\\theta", "\\hat{A}",     "\\bar{X}",      "\\tilde{N}", "\\dot{A}",
                              "\\vec{F}",   "\\hat{T}",     "\\widehat{x}", "\\widetilde{a}"})
        QTest::newRow(latex) << QString::fromUtf8(latex) << true;
    // These hold an upright letter or several letters, where no single skew applies and the accent
    // is centred instead.
    for (const char *latex : {"\\hat{\\Gamma}", "\\hat{xy}", "\\bar{\\mathrm{d}}", "\\widehat{ABC}", "\\widetilde{xyz}"})
        QTest::newRow(latex) << QString::fromUtf8(latex) << false;
}

void TestMathRealFonts::accentsSitOnTheLetter()
{
    QFETCH(QString, latex);
    QFETCH(bool, slanted);
    const double em = 20;
    const QList<Leaf> leaves = leavesOf(*layOut(latex, em, real()));
    // Uniting a null QRectF with another gives the other one, so these start empty without drawing
    // in the point (0, 0). They also stay null if nothing is added, which the check after the loop
    // relies on.
    QRectF content;
    QRectF contentInk;
    QRectF accentInk;
    for (const Leaf &l : leaves) {
        // An accent is told from the content by its glyph alone. An accent made of several leaves
        // is united into one rectangle.
        if (kAccentGlyphs.contains(l.text)) {
            accentInk |= accentInkOf(l);
        } else {
            content |= l.box;
            contentInk |= inkOf(l);
        }
    }
    QVERIFY(!accentInk.isNull() && !contentInk.isNull());
    // Near the letter's top, lower-case or capital, and never on it: about a tenth of an em apart.
    const double gap = contentInk.top() - accentInk.bottom();
    QVERIFY2(gap > 0.04 * em && gap < 0.2 * em, qPrintable(QString::number(gap / em)));
    if (!slanted) {
        // Over the middle of the content: of its ink, or of an upright letter's advance.
        const double offset = accentInk.center().x() - contentInk.center().x();
        QVERIFY2(std::abs(offset) < 0.03 * em, qPrintable(QString::number(offset)));
        return;
    }
    // Here the advance boxes give the middle, not the ink as above, because the skew is counted
    // from the middle of the advance.
    const double offset = accentInk.center().x() - content.center().x();
    // Right of the advance's middle by the letter's skew, over the letter's ink.
    const double skew = real().measure(leaves[0].text, leaves[0].style).skew;
    // The range from 0.4 to 6 pixels keeps the next check meaningful: with a skew of zero, plain
    // centring would satisfy it too.
    QVERIFY2(skew > 0.02 * em && skew < 0.3 * em, qPrintable(QString::number(skew)));
    QVERIFY(near(offset, skew, 1e-6));
    QVERIFY(accentInk.center().x() > contentInk.left() && accentInk.center().x() < contentInk.right());
}

void TestMathRealFonts::accentWidths()
{
    const double em = 20;
    // Only the accent's leaves are united, so the width does not depend on the letters under it.
    const auto accentWidth = [em](const char *latex) {
        QRectF ink;
        for (const Leaf &l : leavesOf(*layOut(QLatin1String(latex), em, real())))
            if (kAccentGlyphs.contains(l.text))
                ink |= accentInkOf(l);
        return ink.width();
    };
    const auto contentWidth = [em](const char *latex) {
        return layOut(QLatin1String(latex), em, real())->inkOrBox().width();
    };
    // The narrow accents keep their glyph over any content; the wide ones grow with it.
    QVERIFY(near(accentWidth("\\hat{xyz}"), accentWidth("\\hat{x}"), 1e-6));
    QVERIFY(near(accentWidth("\\tilde{xyz}"), accentWidth("\\tilde{x}"), 1e-6));
    QVERIFY(accentWidth("\\widehat{xyz}") > 1.5 * accentWidth("\\hat{x}"));
    QVERIFY(accentWidth("\\widetilde{xyz}") > 1.5 * accentWidth("\\tilde{x}"));
    // Growing has a limit as well: over three letters the hat must not be wider than the letters
    // themselves.
    QVERIFY(accentWidth("\\widehat{xyz}") <= contentWidth("xyz") + 1e-6);
    // Past the widest glyph the hat is stretched over the whole content.
    const MathBoxPtr wide = layOut(QStringLiteral("\\widehat{abcdefghijkl}"), em, real());
    const QRectF letters = layOut(QStringLiteral("abcdefghijkl"), em, real())->inkOrBox();
    QVERIFY2(near(wide->inkOrBox().width(), letters.width(), 0.5),
             qPrintable(QStringLiteral("%1 %2").arg(wide->inkOrBox().width()).arg(letters.width())));
}

void TestMathRealFonts::scriptsOfAccentedLetters_data()
{
    QTest::addColumn<QString>("accented");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("script");
    QTest::newRow("hat x squared") << "\\hat{x}^2"
                                   << "x^2"
                                   << "2";
    QTest::newRow("bar x sub i") << "\\bar{x}_i"
                                 << "x_i"
                                 << "i";
    QTest::newRow("hat f prime") << "\\hat{f}'"
                                 << "f'" << QStringLiteral("\u2032");
    QTest::newRow("tilde A squared") << "\\tilde{A}^2"
                                     << "A^2"
                                     << "2";
    // With both scripts present the superscript is the one compared, as it is the one that could
    // collide with the accent.
    QTest::newRow("vec v sub and sup") << "\\vec{v}_i^2"
                                       << "v_i^2"
                                       << "2";
}

void TestMathRealFonts::scriptsOfAccentedLetters()
{
    // A script after an accented letter stands where it stands after the bare letter, beside it and not
    // over the accent.
    QFETCH(QString, accented);
    QFETCH(QString, plain);
    QFETCH(QString, script);
    const double em = 20;
    const MathBoxPtr withAccent = layOut(accented, em, real());
    const MathBoxPtr without = layOut(plain, em, real());
    const QList<Leaf> a = leavesOf(*withAccent);
    const QList<Leaf> b = leavesOf(*without);
    const Leaf *sa = leafNamed(a, script);
    const Leaf *sb = leafNamed(b, script);
    QVERIFY(sa && sb);
    // Positions are taken relative to the letter, which is leaf 0 in both formulas, because an
    // accent may move the whole row. If the baselines are 18 and 11 without the accent and 24 and
    // 17 with it, the script is raised by 7 in both.
    QVERIFY(near(sa->box.left() - a[0].box.left(), sb->box.left() - b[0].box.left(), 1e-6));
    QVERIFY2(near(sa->baseline - a[0].baseline, sb->baseline - b[0].baseline, 1e-6),
             qPrintable(QStringLiteral("%1 %2").arg(sa->baseline - a[0].baseline).arg(sb->baseline - b[0].baseline)));
}

void TestMathRealFonts::overlineOverTheInk()
{
    // The rule stands three rule widths over the content's ink, lower-case or capital.
    const double em = 20;
    for (const char *latex : {"\\overline{x}", "\\overline{AB}", "\\overline{z_1}"}) {
        const MathBoxPtr box = layOut(QLatin1String(latex), em, real());
        // The rule is a shape and not a text leaf, so this union holds the content's ink alone and
        // its top can serve as the reference.
        QRectF ink;
        for (const Leaf &l : leavesOf(*box))
            ink |= inkOf(l);
        const QList<Shape> shapes = shapesOf(*box);
        QCOMPARE(shapes.size(), 1);
        const double t = 0.06 * em;
        // At 20 pixels t is 1.2. If the ink's top is at 10, the line half of t below the shape's
        // top has to lie at 7.6, so the shape itself starts at 7.
        QVERIFY2(near(ink.top() - (shapes[0].bounds.top() + t / 2), 0.12 * em, 1e-6), latex);
        // The rule runs over the full advance width of the box, even where the ink under it is
        // narrower.
        QVERIFY(near(shapes[0].bounds.width(), box->width));
    }
}

void TestMathRealFonts::sheetOnRealFonts()
{
    MathTextStyle style;
    style.fontSize = 15;
    for (const char *source : mathsheet::kFormulas) {
        const QString latex = QString::fromUtf8(source);
        // Going past the cache makes each formula really be laid out here, whatever earlier tests
        // have asked for.
        const MathFormulaLayout layout = layoutMathFormulaUncached(latex, style);
        QVERIFY2(layout.ok(), source);
        QVERIFY2(layout.size().width() > 0 && layout.size().height() > 0, source);
        // An infinite size would pass the check for being above zero, and the ink is kept apart
        // from the size, so it is tested for itself.
        QVERIFY(std::isfinite(layout.box->ink.width()) && std::isfinite(layout.box->ink.height()));
        // This lays the formula out a second time through the helper, at size 20. Comparing with
        // an empty list makes the output show the glyphs that were missed.
        QCOMPARE(glyphsOutsideKatex(latex), QStringList());
    }
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the generated moc
// code has to be included below its definition; without it the program would not link.
SOLVANE_TEST_MAIN(TestMathRealFonts)
#include "tst_math_real_fonts.moc"
