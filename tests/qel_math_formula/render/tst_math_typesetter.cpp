#include "test_main.h"

#include "parser/parser.h"
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_formula_layout.h>
#include "render/math_typesetter.h"

#include <QFontDatabase>
#include <QFontInfo>

// Geometry of the typesetter on a fake font whose every character is 0.5 em wide, 0.8 em above and
// 0.2 em below the baseline, so each rule shows as an exact number.
class FakeMetrics final : public MathFontMetrics {
public:
    MathTextMetrics measure(const QString &text, const MathTextStyle &style) const override
    {
        return {0.5 * style.em() * text.size(), 0.8 * style.em(), 0.2 * style.em(), QRectF(), 0, {}};
    }
};

class TestMathTypesetter : public QObject {
    Q_OBJECT
private slots:
    void operatorsAndPaddings();
    void operatorsAndPaddings_data();
    void implicitMultiplicationGaps_data();
    void implicitMultiplicationGaps();
    void symbolClasses_data();
    void symbolClasses();
    void largeOperatorsAndLineHeights();
    void numbers_data();
    void numbers();
    void functions();
    void spaces_data();
    void spaces();
    void negativeSpacePullsLeft();
    void fontCommandsAndInheritance();
    void unaryMinusAndGroups();
    void everyKindDispatches();
    void longSumIsLaidOutWithoutRecursion();
    void realFontsAreRegistered();
    void formulaLayoutCachesAndCatches();
};

namespace {

constexpr double kEm = 10.0;
const FakeMetrics fake;

MathTextStyle baseStyle()
{
    MathTextStyle s;
    s.fontSize = kEm;
    return s;
}

MathBoxPtr lay(const QString &latex, const MathTextStyle &style = baseStyle())
{
    MathNodePtr root = Parser().parse(latex);
    return MathTypesetter(root.get(), style, fake).build();
}

// The text leaves left to right with their absolute x positions.
struct Leaf {
    QString text;
    double x;
    double width;
    MathTextStyle style;
};

void collect(const MathBox &box, double x, QList<Leaf> &out)
{
    if (box.kind == MathBox::Kind::text)
        out.append({box.text, x, box.width, box.style});
    for (const MathBox::Child &c : box.children)
        collect(*c.box, x + c.offset.x(), out);
}

QList<Leaf> leaves(const MathBox &box)
{
    QList<Leaf> out;
    collect(box, 0, out);
    return out;
}

QString texts(const QList<Leaf> &ls)
{
    QStringList t;
    for (const Leaf &l : ls)
        t << l.text;
    return t.join(QLatin1Char('|'));
}

bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

// A node made by hand, for what the parser never makes (a nameless function, an unknown space).
MathBoxPtr layNode(const MathNodePtr &node) { return MathTypesetter(node.get(), baseStyle(), fake).build(); }

// A function of this name is drawn as a variable, not as its name in an upright word.
bool drawnAsVariable(const QString &name)
{
    QString word;
    bool upright = true;
    for (const Leaf &l : leaves(*layNode(makeNode<FunctionNode>(name, makeNode<GroupNode>(), true)))) {
        if (l.text == QLatin1String("("))
            break;
        word += l.text;
        upright = upright && l.style.family == kMathMain && !l.style.italic;
    }
    return !(upright && word == name);
}

} // namespace

void TestMathTypesetter::operatorsAndPaddings_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("pad");
    QTest::newRow("plus") << "a+b"
                          << "+" << 0.28;
    QTest::newRow("minus") << "a-b" << QStringLiteral("\u2212") << 0.28;
    // A star is the asterisk operator, a slash stays a slash set close (dy/dx, not dy ÷ dx).
    QTest::newRow("star") << "a*b" << QStringLiteral("\u2217") << 0.22;
    QTest::newRow("slash") << "a/b" << QStringLiteral("/") << 0.0;
    QTest::newRow("equals") << "a=b"
                            << "=" << 0.39;
    QTest::newRow("less") << "a<b"
                          << "<" << 0.39;
    QTest::newRow("greater") << "a>b"
                             << ">" << 0.39;
}

void TestMathTypesetter::operatorsAndPaddings()
{
    QFETCH(QString, latex);
    QFETCH(QString, shown);
    QFETCH(double, pad);
    const MathBoxPtr box = lay(latex);
    const QList<Leaf> ls = leaves(*box);
    QCOMPARE(ls.size(), 3);
    QCOMPARE(ls[1].text, shown);
    QCOMPARE(ls[1].style.family, kMathMain);
    QVERIFY(!ls[1].style.italic);
    QVERIFY(ls[0].style.italic);
    QCOMPARE(ls[0].style.family, kMathMath);
    QVERIFY(near(ls[1].x, 5 + pad * kEm));
    QVERIFY(near(ls[2].x, 10 + 2 * pad * kEm));
    QVERIFY(near(box->width, 15 + 2 * pad * kEm));
    QVERIFY(near(box->height, 10));
    QVERIFY(near(box->baseline, 8));
}

void TestMathTypesetter::implicitMultiplicationGaps_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<double>("width"); // whole row, in em
    QTest::newRow("2x no gap") << "2x" << 1.0;
    QTest::newRow("script before fraction") << "x^2\\frac{1}{2}" << -1.0;
    QTest::newRow("number before function") << "2\\sin x" << 0.5 + 0.22 + 1.5 + 0.22 + 0.5;
    // Relations written as commands are symbols set apart like "=".
    QTest::newRow("relation command as symbol") << "a\\le b" << 1.5 + 2 * 0.39;
    // A sign after a relation or first in its list is a prefix, without a binary operator's room.
    QTest::newRow("sign after a relation") << "x=\\pm 1" << 2.0 + 2 * 0.39;
    QTest::newRow("sign after a relation command") << "a\\le\\mp b" << 2.0 + 2 * 0.39;
    QTest::newRow("sign first") << "\\pm 1" << 1.0;
    QTest::newRow("sign between terms") << "a\\pm b" << 1.5 + 2 * 0.2;
    // A one-letter call inside a word written without a backslash opens no gap: log(, kurtosis(X),
    // sim(A,B) read as written.
    QTest::newRow("log without backslash") << "log(x)" << 3.0;
    QTest::newRow("kurtosis") << "kurtosis(X)" << 5.5;
    QTest::newRow("sim") << "sim(A,B)" << 4.0 + 0.16667;
    QTest::newRow("number before a call") << "2f(x)" << 2.5;
    // A large operator keeps a thin space before what it applies to.
    QTest::newRow("sum then letter") << "\\sum x" << 1.47 * 0.5 + 0.11 + 0.167 + 0.5;
    QTest::newRow("integral then call") << "\\int f(x)" << 1.47 * 0.5 + 0.11 + 0.167 + 2.0;
    // And one before it after a letter or a word, not after a relation.
    QTest::newRow("letter then sum") << "x\\sum" << 0.5 + 0.167 + 1.47 * 0.5 + 0.11;
    QTest::newRow("word then sum") << "\\arg\\max\\sum" << 3.0 + 0.22 + 0.167 + 1.47 * 0.5 + 0.11;
    QTest::newRow("relation then sum") << "=\\sum" << 0.5 + 2 * 0.39 + 1.47 * 0.5 + 0.11;
}

void TestMathTypesetter::implicitMultiplicationGaps()
{
    QFETCH(QString, latex);
    QFETCH(double, width);
    const MathBoxPtr box = lay(latex);
    if (width >= 0) {
        QVERIFY2(near(box->width, width * kEm), qPrintable(QString::number(box->width)));
        return;
    }
    // x^2 and the fraction are fallback boxes for now: the gap between them is what counts.
    QCOMPARE(box->children.size(), size_t(3));
    QVERIFY(near(box->children[1].box->width, 0.12 * kEm));
}

void TestMathTypesetter::symbolClasses_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<double>("left"); // padding, em
    QTest::addColumn<double>("right");
    QTest::newRow("alpha") << "\\alpha" << QStringLiteral("α") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("Gamma") << "\\Gamma" << QStringLiteral("Γ") << kMathMain << false << 0.0 << 0.0;
    // No KaTeX face has the capitals that look Latin: they are set as the Latin letters.
    QTest::newRow("Alpha") << "\\Alpha" << QStringLiteral("A") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("epsilon") << "\\epsilon" << QStringLiteral("\u03F5") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("varepsilon") << "\\varepsilon" << QStringLiteral("ε") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("phi") << "\\phi" << QStringLiteral("\u03D5") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("varphi") << "\\varphi" << QStringLiteral("\u03C6") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("Omega") << "\\Omega" << QStringLiteral("Ω") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("Sigma") << "\\Sigma" << QStringLiteral("Σ") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("zeta") << "\\zeta" << QStringLiteral("ζ") << kMathMath << true << 0.0 << 0.0;
    // The middle dot is drawn as the dot operator, which KaTeX_Main has.
    QTest::newRow("cdot") << "\\cdot" << QStringLiteral("\u22C5") << kMathMain << false << 0.2 << 0.2;
    // A binary operator in print (a \bullet b), with the operators' room.
    QTest::newRow("bullet") << "\\bullet" << QStringLiteral("\u2219") << kMathMain << false << 0.2 << 0.2;
    QTest::newRow("double bar") << "\\|" << QStringLiteral("\u2225") << kMathMath << true << 0.0 << 0.0;
    QTest::newRow("pm") << "\\pm" << QStringLiteral("±") << kMathMain << false << 0.2 << 0.2;
    QTest::newRow("circ is the ring operator")
        << "\\circ" << QStringLiteral("\u2218") << kMathMain << false << 0.2 << 0.2;
    QTest::newRow("mid") << "\\mid" << QStringLiteral("\u2223") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("mapsto") << "\\mapsto" << QStringLiteral("\u21A6") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("ne") << "\\ne" << QStringLiteral("=") << kMathMain << false << 0.39 << 0.39;
    QTest::newRow("colon") << "\\colon" << QStringLiteral(":") << kMathMain << false << 0.111 << 0.333;
    QTest::newRow("ell") << "\\ell" << QStringLiteral("\u2113") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("top") << "\\top" << QStringLiteral("\u22A4") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("percent") << "\\%" << QStringLiteral("%") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("dollar") << "\\$" << QStringLiteral("$") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("hash") << "\\#" << QStringLiteral("#") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("dotsb") << "\\dotsb" << QStringLiteral("\u22EF") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("cup") << "\\cup" << QStringLiteral("∪") << kMathMain << false << 0.2 << 0.2;
    // Relations get the room of "=" (the fake font has every glyph, so class 9 stays in KaTeX_Math).
    QTest::newRow("le") << "\\le" << QStringLiteral("≤") << kMathMain << false << 0.39 << 0.39;
    QTest::newRow("neq") << "\\neq" << QStringLiteral("=") << kMathMain << false << 0.39 << 0.39;
    QTest::newRow("to") << "\\to" << QStringLiteral("→") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("in") << "\\in" << QStringLiteral("∈") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("notin") << "\\notin" << QStringLiteral("∈") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("approx") << "\\approx" << QStringLiteral("≈") << kMathMath << true << 0.39 << 0.39;
    QTest::newRow("infty") << "\\infty" << QStringLiteral("∞") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("Re") << "\\Re" << QStringLiteral("ℜ") << kMathAms << false << 0.0 << 0.0;
    QTest::newRow("unknown, as typed") << "\\foo" << QStringLiteral("\\foo") << kMathMain << false << 0.0 << 0.0;
    QTest::newRow("latin") << "x"
                           << "x" << kMathMath << true << 0.0 << 0.0;
}

void TestMathTypesetter::symbolClasses()
{
    QFETCH(QString, latex);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(bool, italic);
    QFETCH(double, left);
    QFETCH(double, right);
    const MathBoxPtr box = lay(latex);
    const QList<Leaf> ls = leaves(*box);
    QCOMPARE(ls.size(), 1);
    QCOMPARE(ls[0].text, text);
    QCOMPARE(ls[0].style.family, family);
    QCOMPARE(ls[0].style.italic, italic);
    QVERIFY(near(ls[0].x, left * kEm));
    QVERIFY(near(box->width, ls[0].width + (left + right) * kEm));
}

void TestMathTypesetter::largeOperatorsAndLineHeights()
{
    for (const char *src : {"\\sum", "\\prod"}) {
        const MathBoxPtr box = lay(QLatin1String(src));
        const QList<Leaf> ls = leaves(*box);
        QCOMPARE(ls.size(), 1);
        const double size = QLatin1String(src) == QLatin1String("\\prod") ? 1.5 * kEm : 1.47 * kEm;
        QCOMPARE(ls[0].style.family, kMathSize2);
        QVERIFY(near(*ls[0].style.fontSize, size));
        QVERIFY(near(*ls[0].style.lineHeight, 0.98));
        QVERIFY(near(ls[0].x, 0.055 * kEm));
        QVERIFY(near(box->width, 0.5 * size + 0.11 * kEm));
        // The box is the glyph's ink (here its whole em), centred on the axis.
        QVERIFY(near(box->height, size));
        QVERIFY(near(box->baseline, size / 2 + 0.3 * kEm));
    }
    // ℜ: 1.02 em, line height 1.0
    const MathBoxPtr re = lay(QStringLiteral("\\Im"));
    QVERIFY(near(re->height, 1.02 * kEm));
    QVERIFY(near(re->baseline, 0.8 * 1.02 * kEm));
    // The comma: 0.16667 em on its right only.
    const MathBoxPtr comma = lay(QStringLiteral("a,b"));
    const QList<Leaf> ls = leaves(*comma);
    QCOMPARE(texts(ls), QStringLiteral("a|,|b"));
    QVERIFY(near(ls[2].x, 10 + 0.16667 * kEm));
}

void TestMathTypesetter::numbers_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<QString>("shown");
    // As written, digit for digit.
    QTest::newRow("3.50") << "3.50"
                          << "3.50";
    QTest::newRow("10") << "10"
                        << "10";
    QTest::newRow("2.0") << "2.0"
                         << "2.0";
    QTest::newRow("007") << "007"
                         << "007";
    QTest::newRow("0.060") << "0.060"
                           << "0.060";
    QTest::newRow("trailing period") << "3."
                                     << "3.";
    QTest::newRow("0.125") << "0.125"
                           << "0.125";
}

void TestMathTypesetter::numbers()
{
    QFETCH(QString, latex);
    QFETCH(QString, shown);
    const QList<Leaf> ls = leaves(*lay(latex));
    QCOMPARE(ls.size(), 1);
    QCOMPARE(ls[0].text, shown);
    QCOMPARE(ls[0].style.family, kMathMain);
    QVERIFY(!ls[0].style.italic);
}

void TestMathTypesetter::functions()
{
    // f(x): italic f, upright parentheses in KaTeX_Main.
    QList<Leaf> ls = leaves(*lay(QStringLiteral("f(x)")));
    QCOMPARE(texts(ls), QStringLiteral("f|(|x|)"));
    QVERIFY(ls[0].style.italic);
    QCOMPARE(ls[1].style.family, kMathMain);
    QVERIFY(!ls[1].style.italic);
    QVERIFY(!ls[3].style.italic);

    ls = leaves(*lay(QStringLiteral("\\sin(x)")));
    QCOMPARE(texts(ls), QStringLiteral("sin|(|x|)"));
    QCOMPARE(ls[0].style.family, kMathMain);
    QVERIFY(!ls[0].style.italic);
    QVERIFY(near(ls[1].x, 15));

    // \sin x: a 0.22 em gap.
    const MathBoxPtr sinx = lay(QStringLiteral("\\sin x"));
    ls = leaves(*sinx);
    QCOMPARE(texts(ls), QStringLiteral("sin|x"));
    QVERIFY(near(ls[1].x, 15 + 2.2));
    QVERIFY(ls[1].style.italic);

    // A bare name takes its room from what follows it: none at the end, none before a bracket.
    QVERIFY(near(lay(QStringLiteral("\\lim"))->width, 15));
    QVERIFY(near(lay(QStringLiteral("\\max(a)"))->width, 15 + 5 + 5 + 5));
    QVERIFY(near(lay(QStringLiteral("\\operatorname{Var} X"))->width, 15 + 2.2 + 5));

    QVERIFY(drawnAsVariable(QStringLiteral("f")));
    QVERIFY(drawnAsVariable(QStringLiteral("\\alpha")));
    QVERIFY(!drawnAsVariable(QStringLiteral("sin")));
    QVERIFY(!drawnAsVariable(QString()));
}

void TestMathTypesetter::spaces_data()
{
    QTest::addColumn<QString>("latex");
    QTest::addColumn<double>("gap");
    QTest::newRow("quad") << "a\\quad b" << 1.0;
    QTest::newRow("qquad") << "a\\qquad b" << 2.0;
    QTest::newRow("thin") << "a\\,b" << 0.167;
    QTest::newRow("medium") << "a\\;b" << 0.222;
    QTest::newRow("negative") << "a\\!b" << -0.167;
    QTest::newRow("en") << "a\\enspace b" << 0.5;
    QTest::newRow("control space") << "a\\ b" << 0.333;
    QTest::newRow("colon space") << "a\\:b" << 0.222;
    QTest::newRow("thick") << "a\\thickspace b" << 0.278;
    QTest::newRow("negative medium") << "a\\negmedspace b" << -0.222;
    QTest::newRow("negative thick") << "a\\negthickspace b" << -0.278;
    QTest::newRow("thin inside text") << "\\text{a\\,b}" << 0.167;
}

void TestMathTypesetter::spaces()
{
    QFETCH(QString, latex);
    QFETCH(double, gap);
    const QList<Leaf> ls = leaves(*lay(latex));
    QCOMPARE(texts(ls), QStringLiteral("a|b"));
    QVERIFY2(near(ls[1].x, 5 + gap * kEm), qPrintable(QString::number(ls[1].x)));
    QVERIFY(near(layNode(makeNode<SpaceNode>(QStringLiteral("thick")))->width, 0.278 * kEm));
    QVERIFY(near(layNode(makeNode<SpaceNode>(QStringLiteral("other")))->width, 0.5 * kEm));
}

void TestMathTypesetter::negativeSpacePullsLeft()
{
    const QList<Leaf> plain = leaves(*lay(QStringLiteral("ab")));
    const QList<Leaf> pulled = leaves(*lay(QStringLiteral("a\\!b")));
    QVERIFY(near(plain[1].x - pulled[1].x, 0.167 * kEm));
    // A space has no height; an empty group takes no space at all.
    const MathBoxPtr q = lay(QStringLiteral("\\quad"));
    QVERIFY(near(q->height, 0));
    QVERIFY(near(lay(QStringLiteral("{}"))->width, 0));
    QVERIFY(near(lay(QStringLiteral("a{}b"))->width, 10));
}

void TestMathTypesetter::fontCommandsAndInheritance()
{
    QList<Leaf> ls = leaves(*lay(QStringLiteral("\\mathbf{x}")));
    QCOMPARE(ls[0].style.family, kMathMain);
    QCOMPARE(ls[0].style.weight, 700);
    QVERIFY(!ls[0].style.italic);

    // \boldsymbol and \bm keep letters in the math italic, in bold; digits and signs go upright.
    for (const char *bold : {"\\boldsymbol{x+2}", "\\bm{x+2}"}) {
        ls = leaves(*lay(QLatin1String(bold)));
        QCOMPARE(texts(ls), QStringLiteral("x|+|2"));
        QCOMPARE(ls[0].style.family, kMathMath);
        QVERIFY(ls[0].style.italic);
        QCOMPARE(ls[0].style.weight, 700);
        QCOMPARE(ls[2].style.family, kMathMain);
        QVERIFY(!ls[2].style.italic);
        QCOMPARE(ls[2].style.weight, 700);
    }

    ls = leaves(*lay(QStringLiteral("\\mathbb{R}")));
    QCOMPARE(ls[0].style.family, kMathAms);
    QVERIFY(!ls[0].style.italic);

    ls = leaves(*lay(QStringLiteral("\\mathbb{\\alpha}")));
    QCOMPARE(ls[0].style.family, kMathMath);
    QVERIFY(ls[0].style.italic);

    const struct {
        const char *src;
        QString family;
    } families[] = {{"\\mathcal{L}", kMathCaligraphic},
                    {"\\mathfrak{g}", kMathFraktur},
                    {"\\mathscr{F}", kMathScript},
                    {"\\mathsf{A}", kMathSansSerif},
                    {"\\mathtt{x}", kMathTypewriter}};
    for (const auto &f : families) {
        ls = leaves(*lay(QLatin1String(f.src)));
        QCOMPARE(ls[0].style.family, f.family);
        QVERIFY(!ls[0].style.italic);
    }

    // Numbers take the family; operators and text keep KaTeX_Main; the innermost command decides.
    ls = leaves(*lay(QStringLiteral("\\mathsf{x+2}")));
    QCOMPARE(texts(ls), QStringLiteral("x|+|2"));
    QCOMPARE(ls[0].style.family, kMathSansSerif);
    QCOMPARE(ls[1].style.family, kMathMain);
    QCOMPARE(ls[2].style.family, kMathSansSerif);
    ls = leaves(*lay(QStringLiteral("\\mathbf{\\mathbb{R}}")));
    QCOMPARE(ls[0].style.family, kMathAms);
    QCOMPARE(ls[0].style.weight, 700);
    ls = leaves(*lay(QStringLiteral("\\mathbb{\\mathbf{R}}")));
    QCOMPARE(ls[0].style.family, kMathMain);

    // Text is upright KaTeX_Main and keeps the inherited weight.
    ls = leaves(*lay(QStringLiteral("\\mathbf{\\text{if }2}")));
    QVERIFY(ls[0].text.startsWith(QStringLiteral("if")));
    QCOMPARE(ls[0].style.family, kMathMain);
    QCOMPARE(ls[0].style.weight, 700);
    QCOMPARE(ls[1].style.weight, 700);
}

void TestMathTypesetter::unaryMinusAndGroups()
{
    QList<Leaf> ls = leaves(*lay(QStringLiteral("-x")));
    QCOMPARE(texts(ls), QStringLiteral("\u2212|x"));
    QVERIFY(near(ls[1].x, 5));
    // Before a fraction, 0.1 em.
    const MathBoxPtr box = lay(QStringLiteral("-\\frac{1}{2}"));
    QCOMPARE(box->children.size(), size_t(3));
    QVERIFY(near(box->children[1].box->width, 0.1 * kEm));
    // The big ∑ is centred on the axis, which on this font is the middle of a letter's box.
    const MathBoxPtr sum = lay(QStringLiteral("\\sum x"));
    const double h = 1.47 * kEm;
    QVERIFY(near(sum->height, h));
    QVERIFY(near(sum->children.back().offset.y(), (h - kEm) / 2));
}

void TestMathTypesetter::everyKindDispatches()
{
    // An unknown kind never comes from the parser; a null child is an empty box.
    QVERIFY(near(MathTypesetter(nullptr, baseStyle(), fake).build()->width, 0));
}

void TestMathTypesetter::longSumIsLaidOutWithoutRecursion()
{
    QString src = QStringLiteral("1");
    for (int i = 0; i < 50000; ++i)
        src += QStringLiteral("+x");
    const MathBoxPtr box = lay(src);
    QCOMPARE(box->children.size(), size_t(100001));
    QVERIFY(std::abs(box->width - (50001 * 5 + 50000 * (5 + 2 * 2.8))) < 1e-3);
}

void TestMathTypesetter::realFontsAreRegistered()
{
    registerMathFonts();
    const QStringList families = QFontDatabase::families();
    for (const char *f :
         {"KaTeX_Main", "KaTeX_Math", "KaTeX_AMS", "KaTeX_Caligraphic", "KaTeX_Fraktur", "KaTeX_Script",
          "KaTeX_SansSerif", "KaTeX_Typewriter", "KaTeX_Size1", "KaTeX_Size2", "KaTeX_Size3", "KaTeX_Size4"})
        QVERIFY2(families.contains(QLatin1String(f)), f);
    MathTextStyle s;
    s.family = kMathMath;
    s.italic = true;
    QCOMPARE(QFontInfo(mathReferenceFont(s)).family(), QStringLiteral("KaTeX_Math"));

    // Measured at a reference size and scaled: widths grow in proportion, so no whole-pixel rounding.
    s.fontSize = 16.94;
    const double w1 = KatexFontMetrics::instance().measure(QStringLiteral("xyz"), s).width;
    s.fontSize = 2 * 16.94;
    const double w2 = KatexFontMetrics::instance().measure(QStringLiteral("xyz"), s).width;
    QVERIFY(w1 > 0);
    QVERIFY(std::abs(w2 - 2 * w1) < 1e-6);
}

void TestMathTypesetter::formulaLayoutCachesAndCatches()
{
    MathTextStyle text;
    text.fontSize = 15;
    QVERIFY(near(*mathFormulaStyle(text).fontSize, 18.15));
    QVERIFY(near(*mathFormulaStyle(MathTextStyle()).fontSize, 16.94));

    const MathFormulaLayout a = layoutMathFormula(QStringLiteral("a+b"), text);
    const MathFormulaLayout b = layoutMathFormula(QStringLiteral("a+b"), text);
    QVERIFY(a.ok());
    QCOMPARE(a.box.get(), b.box.get());
    text.fontSize = 16;
    QVERIFY(layoutMathFormula(QStringLiteral("a+b"), text).box.get() != a.box.get());

    const MathFormulaLayout bad = layoutMathFormula(QStringLiteral("\\frac{1}{"), text);
    QVERIFY(!bad.ok());
    QVERIFY2(bad.error.startsWith(QStringLiteral("ParseException: ")), qPrintable(bad.error));
    QVERIFY(bad.error.contains(QStringLiteral(" at position ")));
    const MathFormulaLayout number = layoutMathFormula(QStringLiteral("1.2.3}"), text);
    QVERIFY(!number.ok());
    QVERIFY(number.error.startsWith(QStringLiteral("NumberFormatException: ")));

    const MathFormulaLayout empty = layoutMathFormula(QStringLiteral("  "), text);
    QVERIFY(empty.ok());
    QCOMPARE(empty.size(), QSizeF(0, 0));
}

SOLVANE_TEST_MAIN(TestMathTypesetter)
#include "tst_math_typesetter.moc"
