#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../formula_sheet.h"

#include <qel_math_formula/math_fonts.h>

#include <cmath>

using namespace mathtest;

// Formulas as models write them, one table per rule: the glyphs each one draws, in order, on the real
// fonts, and where they stand against each other. The same table is drawn as a sheet in both themes
// (build/screenshots/real_formulas_*.png) to be looked at beside the sources.
class TestMathRealFormulas : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void symbolsAsWritten_data();
    void symbolsAsWritten();
    void wordsStayContiguous_data();
    void wordsStayContiguous();
    void bracedCommaOpensNoRoom();
    void typedBracketsKeepTheirSize();
    void relationRoomOutsideItsLabel();
    void barsHugWhatTheyEnclose();
    void coloursReadOnBothPages();
    void sheet();
};

namespace {

struct Row {
    const char *latex;
    const char *glyphs; // the text leaves in drawing order, joined by "|"
};

// Commands and forms of real answers that were drawn as typed text or failed.
const Row kCommands[] = {
    {"a \\equiv b \\pmod{n}", "a|≡|b|(|mod|n|)"},
    {"17 \\bmod 5 = 2", "17|mod|5|=|2"},
    {"P(A \\mid B) = \\frac{P(B \\mid A)\\,P(A)}{P(B)}", "P|(|A|∣|B|)|=|P|(|B|∣|A|)|P|(|A|)|P|(|B|)"},
    {"\\left\\{ x \\in \\mathbb{R} \\middle| x > 0 \\right\\}", "{|x|∈|R|∣|x|>|0|}"},
    {"x \\ne 0", "x|=|0"},
    {"f\\colon X \\to Y,\\; x \\mapsto f(x)", "f|:|X|→|Y|,|x|↦|f|(|x|)"},
    {"\\boxed{E = mc^2}", "E|=|m|c|2"},
    {"\\binom{n}{k} = {n! \\over k!\\,(n-k)!}", "(|n|k|)|=|n|!|k|!|(|n|−|k|)|!"},
    {"{n \\atop k}", "n|k"},
    {"\\frac12 + \\frac a b = \\sqrt2", "1|2|+|a|b|=|2"},
    {"\\mathrm{H_2SO_4}", "H|2|S|O|4"},
    {"\\operatorname{sec^{-1}} x", "s|e|c|−|1|x"},
    {"\\operatorname*{arg\\,max}_{\\theta} L(\\theta)", "a|r|g|m|a|x|θ|L|(|θ|)"},
    {"\\operatorname{Var}_X(Y)", "Var|X|(|Y|)"},
    {"\\begin{array}{|c|c|} \\hline x & y \\\\ \\hline 1 & 2 \\\\ \\hline \\end{array}", "x|y|1|2"},
    {"a_1, a_2, \\dotsc, a_n", "a|1|,|a|2|,|…|,|a|n"},
    {"a_1 + a_2 + \\dotsb + a_n", "a|1|+|a|2|+|⋯|+|a|n"},
    {"50\\% \\text{ of } \\$100 = \\$50", "50|%| of |$|100|=|$|50"},
    {"\\#S = 3", "#|S|=|3"},
    {"\\displaystyle\\sum_{k=1}^{n} k", "∑|n|k|=|1|k"},
    {"\\|v\\|_\\ell = \\ell^2, \\quad A^\\top", "∥|v|∥|ℓ|=|ℓ|2|,|A|⊤"},
    {"\\arg z = \\theta", "arg|z|=|θ"},
    {"\\texttt{np.mean}(x)", "np.mean|(|x|)"},
    {"x\\quad y\\qquad z\\enspace w\\ t\\:s", "x|y|z|w|t|s"},
    {"\\text{5\\,kg} \\cdot 9.8\\,\\mathrm{m/s^2}", "5|kg|⋅|9.8|m|/|s|2"},
    // Formulas inside text, words in bold, scripts before their base, bars by name, signs after relations.
    {"\\text{where $x_i$ is the input}", "where |x|i| is the input"},
    {"\\textbf{Step 1:}\\ x", "Step 1:|x"},
    {"\\text{Total: \\$5}", "Total: $5"},
    {"^{235}_{92}\\mathrm{U} \\to {}^{4}_{2}\\text{He}", "235|92|U|→|4|2|He"},
    {"\\mathrm{^{1}H}", "1|H"},
    {"\\Bigl\\lvert x \\Bigr\\rvert + \\left\\lVert v \\right\\rVert", "∣|x|∣|+|∥|v|∥"},
    {"n \\neq -1, \\; x \\to -\\infty", "n|=|−|1|,|x|→|−|∞"},
    {"\\$1{,}896.20", "$|1|,|896.20"},
    // Shorthands of the physics package and other packages' commands, as answers write them.
    {"\\abs{x} + \\norm{v}", "||x|||+|∥|v|∥"},
    {"\\dv{f}{x} = \\pdv[2]{u}{t}", "d|f|d|x|=|∂|2|u|∂|t|2"},
    {"\\expval{A}{\\psi}", "⟨|ψ|||A|||ψ|⟩"},
    {"a \\coloneqq b, \\; x \\eqqcolon y", "a|:|=|b|,|x|=|:|y"},
    {"X \\perp\\!\\!\\!\\perp Y", "X|⊥|⊥|Y"},
    {"\\sideset{}{'}\\sum_{n} a_n", "∑|′|n|a|n"},
    {"\\cancelto{0}{x}", "x|0"},
    {"\\deg p + \\lcm(a, b)", "deg|p|+|lcm|(|a|,|b|)"},
    {"x \\in \\R^n", "x|∈|R|n"},
    {"A \\xlongequal{k} B", "A|k|B"},
};

// Symbols as written: the slash, the star, the ring, the two epsilons, numbers digit for digit.
const Row kSymbols[] = {
    {"\\frac{dy}{dx} = dy/dx", "d|y|d|x|=|d|y|/|d|x"},
    {"a * b", "a|∗|b"},
    {"(f \\circ g)(x)", "(|f|∘|g|)|(|x|)"},
    {"\\angle A = 90^\\circ", "∠|A|=|90|∘"},
    {"\\epsilon > 0, \\varepsilon", "ϵ|>|0|,|ε"},
    {"p = 0.060", "p|=|0.060"},
    {"x = 3.", "x|=|3."},
    {"\\alpha = 0.05.", "α|=|0.05|."},
    {"\\sigma^2 = 1.50", "σ|2|=|1.50"},
};

// Words written without backslashes and one-letter calls inside them: no gap opens between letters.
const char *const kWords[] = {"log(x)", "kurtosis(X)", "sim(A,B)", "exp(x)", "softmax(z)", "max(a,b)"};

QString glyphsOf(const MathBox &box)
{
    QStringList texts;
    for (const Leaf &l : leavesOf(box))
        texts << l.text;
    return texts.join(QLatin1Char('|'));
}

void addRows(const Row *rows, size_t count)
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("glyphs");
    for (size_t i = 0; i < count; ++i)
        QTest::newRow(rows[i].latex) << QString::fromUtf8(rows[i].latex) << QString::fromUtf8(rows[i].glyphs);
}

// Leaves whose text starts with a backslash: a command shown as typed.
bool showsSource(const MathBox &box)
{
    for (const Leaf &l : leavesOf(box))
        if (l.text.startsWith(QLatin1Char('\\')))
            return true;
    return false;
}

} // namespace

void TestMathRealFormulas::initTestCase() { registerMathFonts(); }

void TestMathRealFormulas::commands_data() { addRows(kCommands, std::size(kCommands)); }

void TestMathRealFormulas::commands()
{
    QFETCH(QString, latex);
    QFETCH(QString, glyphs);
    const MathBoxPtr box = layOut(latex, 20, KatexFontMetrics::instance());
    QCOMPARE(glyphsOf(*box), glyphs);
    QVERIFY(!showsSource(*box));
}

void TestMathRealFormulas::symbolsAsWritten_data() { addRows(kSymbols, std::size(kSymbols)); }

void TestMathRealFormulas::symbolsAsWritten()
{
    QFETCH(QString, latex);
    QFETCH(QString, glyphs);
    const MathBoxPtr box = layOut(latex, 20, KatexFontMetrics::instance());
    QCOMPARE(glyphsOf(*box), glyphs);
}

void TestMathRealFormulas::wordsStayContiguous_data()
{
    QTest::addColumn<QString>("latex");
    for (const char *word : kWords)
        QTest::newRow(word) << QString::fromUtf8(word);
}

void TestMathRealFormulas::wordsStayContiguous()
{
    QFETCH(QString, latex);
    const QList<Leaf> leaves = leavesOf(*layOut(latex, 20, KatexFontMetrics::instance()));
    // Each letter of the word starts where the one before it ends, or no further than a slanted
    // letter's correction or a leaning glyph's (a quarter em at most), never a function's gap.
    for (qsizetype i = 1; i < leaves.size() && leaves[i].text != QLatin1String("("); ++i) {
        const double gap = leaves[i].box.left() - leaves[i - 1].box.right();
        QVERIFY2(gap >= -1e-6 && gap <= 0.25 * 20, qPrintable(leaves[i - 1].text + QLatin1Char(' ') + leaves[i].text));
    }
}

void TestMathRealFormulas::bracedCommaOpensNoRoom()
{
    // A thousands separator written {,} sits between the digits; a list's comma keeps its room after it.
    const auto roomAfterComma = [](const char *latex) {
        const QList<Leaf> leaves = leavesOf(*layOut(QString::fromUtf8(latex), 20, KatexFontMetrics::instance()));
        for (qsizetype i = 0; i + 1 < leaves.size(); ++i)
            if (leaves[i].text == QLatin1String(","))
                return leaves[i + 1].box.left() - leaves[i].box.right();
        return -1.0;
    };
    QCOMPARE(roomAfterComma("1{,}000"), 0.0);
    QVERIFY(roomAfterComma("1,000") > 0.15 * 20);
}

void TestMathRealFormulas::typedBracketsKeepTheirSize()
{
    // Brackets typed without \left keep the text's size around a line with accents and scripts, as print
    // sets (y - \hat{f})^2; a display fraction, or \left, grows them.
    const auto openHeight = [](const char *latex) {
        const QList<Leaf> leaves = leavesOf(*layOut(QString::fromUtf8(latex), 20, KatexFontMetrics::instance()));
        const Leaf *open = leafNamed(leaves, QStringLiteral("("));
        return open ? open->box.height() : -1.0;
    };
    const double plain = openHeight("(x)");
    QVERIFY(plain > 0);
    for (const char *latex : {"(y - \\hat{f})", "(\\bar{X}_n - \\mu)", "(\\mathbf{x}^{(k)})", "(X^\\top X)"})
        QVERIFY2(near(openHeight(latex), plain, 1e-6), latex);
    QVERIFY(openHeight("(\\dfrac{a}{b})") > 1.5 * plain);
    QVERIFY(openHeight("\\left(\\frac{a}{b}\\right)") > 1.2 * plain);
}

void TestMathRealFormulas::relationRoomOutsideItsLabel()
{
    // X \overset{\text{i.i.d.}}{\sim} Y: the relation's room stands outside its wide label.
    const QList<Leaf> leaves =
        leavesOf(*layOut(QStringLiteral("X \\overset{\\text{i.i.d.}}{\\sim} Y"), 20, KatexFontMetrics::instance()));
    const Leaf *x = leafNamed(leaves, QStringLiteral("X"));
    const Leaf *label = leafNamed(leaves, QStringLiteral("i.i.d."));
    const Leaf *y = leafNamed(leaves, QStringLiteral("Y"));
    QVERIFY(x && label && y);
    QVERIFY(label->box.left() - x->box.right() > 0.2 * 20);
    QVERIFY(y->box.left() - label->box.right() > 0.2 * 20);
}

void TestMathRealFormulas::barsHugWhatTheyEnclose()
{
    // | a b | of a determinant and \left| x \right| sit close to their content, as print sets them.
    for (const char *latex : {"\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}", "\\left| \\frac{a}{n} \\right|"}) {
        const QList<Leaf> leaves = leavesOf(*layOut(QString::fromUtf8(latex), 20, KatexFontMetrics::instance()));
        const Leaf *bar = &leaves.front();
        const Leaf *a = leafNamed(leaves, QStringLiteral("a"));
        QVERIFY(a);
        QVERIFY2(a->box.left() - bar->box.right() < 0.45 * 20, latex);
    }
}

void TestMathRealFormulas::coloursReadOnBothPages()
{
    // \color{blue} on the dark page is lightened until it reads; on the light page it stays as named.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    for (const char *name : {"blue", "purple", "navy", "#0000FF"}) {
        const QString latex = QStringLiteral("\\color{%1}{x}").arg(QLatin1String(name));
        const QList<Leaf> dark = leavesOf(*sheetBox(latex, true));
        const QList<Leaf> light = leavesOf(*sheetBox(latex, false));
        QVERIFY2(luminance(dark.front().style.color) >= 0.2, name);
        QCOMPARE(light.front().style.color, QColor::fromString(QLatin1String(name)));
        QVERIFY(dark.front().style.color.hue() == light.front().style.color.hue());
    }
    // Yellow on the white page is darkened the same way.
    QVERIFY(luminance(leavesOf(*sheetBox(QStringLiteral("\\color{yellow}{x}"), false)).front().style.color) <= 0.3);
}

void TestMathRealFormulas::sheet()
{
    for (const bool dark : {false, true}) {
        FormulaSheet page(dark, {QString()}, 470);
        for (const Row &row : kCommands)
            page.addRow(QString::fromUtf8(row.latex), {sheetBox(QString::fromUtf8(row.latex), dark)});
        for (const Row &row : kSymbols)
            page.addRow(QString::fromUtf8(row.latex), {sheetBox(QString::fromUtf8(row.latex), dark)});
        for (const char *word : kWords)
            page.addRow(QString::fromUtf8(word), {sheetBox(QString::fromUtf8(word), dark)});
        for (const char *slanted :
             {"V^2 + Y_n^{-m} + f'(x) + z^2", "f^2(x) + T^n + P^{c}",
              "\\hat{x} + \\bar{z} + \\dot{x} + \\tilde{a} + \\vec{v} + \\hat{\\theta}",
              "\\hat{f} + \\bar{A} + \\ddot{y}", "\\operatorname{Var}_x(Y) + \\lim_{n\\to\\infty} a_n"})
            page.addRow(QString::fromUtf8(slanted), {sheetBox(QString::fromUtf8(slanted), dark)});
        QVERIFY(!page.save(QStringLiteral("real_formulas")).isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestMathRealFormulas)
#include "tst_math_real_formulas.moc"
