#include "test_main.h"

#include "../formula_sheet.h"

#include <QFile>
#include <QPainterPathStroker>

using namespace mathtest;

// Glyphs that touch or overlap read as one another (PV, f(, x\sqrt{y}): over the corpus of real
// formulas, the share of formulas where the outlines of two drawn texts come closer than half a pixel
// at the chat's size stays small, and the formulas that showed it most never do.
class TestMathInk : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void clearOfEachOther_data();
    void clearOfEachOther();
    void roomBesideOperatorsAfterSlantedLetters_data();
    void roomBesideOperatorsAfterSlantedLetters();
    void corpusShareWithTouchingGlyphs();
    void sheet();
    void accentsAndNamesSheet();
};

namespace {

// Display formulas in the chat: 18 px text, set 1.21 times larger.
constexpr double kChatEm = 18 * 1.21;
constexpr double kClearance = 0.5;

struct Ink {
    QString text;
    QPainterPath outline; // in the formula's coordinates
};

void collectInk(const MathBox &box, QPointF at, QList<Ink> &out)
{
    if (box.kind == MathBox::Kind::text && !box.text.trimmed().isEmpty()) {
        QPainterPath path =
            box.outline.isEmpty() ? KatexFontMetrics::instance().outline(box.text, box.style) : box.outline;
        if (box.outline.isEmpty() && (box.scaleX != 1 || box.scaleY != 1))
            path = QTransform::fromScale(box.scaleX, box.scaleY).map(path);
        path.translate(at + QPointF(0, box.baseline));
        if (!path.isEmpty())
            out.append({box.text, path});
    }
    for (const MathBox::Child &child : box.children)
        collectInk(*child.box, at + child.offset, out);
}

QList<Ink> inkOf(const QString &latex)
{
    MathTextStyle style;
    style.fontSize = kChatEm;
    const MathNodePtr root = Parser().parse(latex);
    const MathBoxPtr box = MathTypesetter(root.get(), style).build();
    QList<Ink> inks;
    collectInk(*box, QPointF(0, 0), inks);
    return inks;
}

// The first pair of texts whose outlines come closer than the clearance, as "a|b"; empty when none.
QString touchingPair(const QString &latex)
{
    MathNodePtr root;
    try {
        root = Parser().parse(latex);
    } catch (const ParseException &) {
        return {};
    } catch (const NumberFormatException &) {
        return {};
    }
    MathTextStyle style;
    style.fontSize = kChatEm;
    const MathBoxPtr box = MathTypesetter(root.get(), style).build();
    QList<Ink> inks;
    collectInk(*box, QPointF(0, 0), inks);
    QPainterPathStroker stroker;
    stroker.setWidth(2 * kClearance);
    for (qsizetype i = 0; i < inks.size(); ++i) {
        const QRectF near = inks[i].outline.boundingRect().adjusted(-kClearance, -kClearance, kClearance, kClearance);
        QPainterPath grown;
        for (qsizetype j = i + 1; j < inks.size(); ++j) {
            if (!near.intersects(inks[j].outline.boundingRect()))
                continue;
            if (grown.isEmpty())
                grown = stroker.createStroke(inks[i].outline).united(inks[i].outline);
            if (grown.intersects(inks[j].outline))
                return inks[i].text + QLatin1Char('|') + inks[j].text;
        }
    }
    return {};
}

} // namespace

void TestMathInk::initTestCase() { registerMathFonts(); }

void TestMathInk::clearOfEachOther_data()
{
    QTest::addColumn<QString>("latex");
    // Slanted letters before upright material, brackets and roots, letters that lean into each other,
    // and accented letters with their scripts.
    for (const char *latex :
         {"f(x)", "T\\left(\\frac{n}{2}\\right)", "PV = nRT", "d\\mathbf{r}", "x\\sqrt{y}", "\\#V", "f'(x)",
          "\\hat{f}(x)", "\\hat{x}^2", "\\bar{x}_i", "\\vec{v}_i^2", "\\hat{\\beta}", "V_f^2", "\\Gamma(z)", "W(t)",
          "y[n]", "|f|", "\\tan^{-1}(x)", "\\log_b(xy)", "2\\sin^2 x", "\\beta\\log^2 x", "P(A \\mid B)", "\\frac{f}{g}",
          "x_i^2", "e^{-x^2}", "\\int f\\,dx", "\\sum_{k} a_k",
          // The correction of a letter before a space, of a slanted script and of a slanted sign.
          "-RT \\ln K", "k_B T \\ln Z", "M_X(t)", "g_{\\mu\\nu} dx^\\mu dx^\\nu", "b_k x[n-k]", "\\oint \\mathbf{E}"})
        QTest::newRow(latex) << QString::fromUtf8(latex);
}

void TestMathInk::clearOfEachOther()
{
    QFETCH(QString, latex);
    const QString pair = touchingPair(latex);
    QVERIFY2(pair.isEmpty(), qPrintable(pair));
}

void TestMathInk::roomBesideOperatorsAfterSlantedLetters_data()
{
    QTest::addColumn<QString>("latex");
    // A capital leaning into the operator's room: the room before the sign reads as wide as after it.
    for (const char *latex : {"V = a", "\\Delta U = a", "PV = n", "Y \\le a", "T + a", "F \\to a", "W - a"})
        QTest::newRow(latex) << QString::fromUtf8(latex);
}

void TestMathInk::roomBesideOperatorsAfterSlantedLetters()
{
    QFETCH(QString, latex);
    const QList<Ink> inks = inkOf(latex);
    QVERIFY(inks.size() >= 3);
    // The sign is the last but one text; the letter before it and the "a" or "n" after it.
    const QRectF before = inks.at(inks.size() - 3).outline.boundingRect();
    const QRectF sign = inks.at(inks.size() - 2).outline.boundingRect();
    const QRectF after = inks.at(inks.size() - 1).outline.boundingRect();
    const double left = sign.left() - before.right();
    const double right = after.left() - sign.right();
    QVERIFY2(left >= 0.75 * right, qPrintable(QStringLiteral("%1 before, %2 after").arg(left).arg(right)));
}

void TestMathInk::corpusShareWithTouchingGlyphs()
{
    QFile file(testsupport::fixturePath(QStringLiteral("math_formulas.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    int touching = 0;
    QStringList examples;
    for (const QString &line : lines) {
        const QString pair = touchingPair(line);
        if (pair.isEmpty())
            continue;
        ++touching;
        if (examples.size() < 40)
            examples << line + QStringLiteral("  [") + pair + QLatin1Char(']');
    }
    const double share = 100.0 * touching / lines.size();
    qInfo().noquote() << QStringLiteral("%1 of %2 formulas (%3 %) have touching glyphs")
                             .arg(touching)
                             .arg(lines.size())
                             .arg(share, 0, 'f', 1);
    if (qEnvironmentVariableIsSet("MATH_INK_LIST"))
        qInfo().noquote() << examples.join(QLatin1Char('\n'));
    QVERIFY2(share <= 2.0, qPrintable(examples.join(QLatin1Char('\n'))));
}

void TestMathInk::sheet()
{
    // What the grammar now reads, and what it keeps local, at the chat's size (to look at beside the
    // sources in build/debug/screenshots/formulas_as_print_*.png).
    const char *const formulas[] = {
        "\\begin{cases} 1 & x \\in [0,1) \\\\ z^* & \\text{otherwise} \\end{cases}",
        "\\begin{align*} f(x) &= (x+1)^2 \\\\ &= x^2 + 2x + 1 \\end{align*}",
        "a &= b + c \\\\ &= d",
        "x = +\\infty, \\quad -\\frac{\\pi}{2} < \\theta < +\\frac{\\pi}{2}",
        "\\frac{1,200}{4,000} = 0.3, \\quad \\mathrm{SO_4}^{2-}, \\quad {}^{14}\\mathrm{C}",
        "\\tan^{-1}(x) + \\sin^2 x + \\log_b(xy) + 2\\sin^2 x + \\beta\\log^2 x",
        "\\operatorname{E}[X] + \\limsup_{n\\to\\infty} a_n + a \\geqslant b \\stackrel{?}{=} c",
        "{\\bf v} + {\\rm d}x + \\textit{if} + a \\choose b + 7 \\mod 3 + A \\rightleftharpoons B",
        "f(x) + T\\left(\\frac{n}{2}\\right) + PV + d\\mathbf{r} + x\\sqrt{y} + \\#V",
        "\\foo{x} + \\frac{a} + (0,1] + \\ln",
        "\U0001D714 t + \U0001D465 + \U0001F600",
    };
    for (const bool dark : {false, true}) {
        FormulaSheet page(dark, {QString()}, 430);
        for (const char *latex : formulas) {
            const QString source = QString::fromUtf8(latex);
            page.addRow(source, {sheetBox(source, dark, kChatEm)});
        }
        QVERIFY(!page.save(QStringLiteral("formulas_as_print")).isEmpty());
    }
}

void TestMathInk::accentsAndNamesSheet()
{
    // Accents over lower-case letters, capitals and slanted letters, with scripts beside them, and
    // operator names after numbers and letters (build/debug/screenshots/accents_and_names_*.png).
    const char *const formulas[] = {
        "\\hat{x}\\;\\hat{a}\\;\\hat{A}\\;\\hat{f}\\;\\hat{\\theta}\\;\\hat{T}\\;\\hat{\\beta}",
        "\\tilde{x}\\;\\tilde{n}\\;\\tilde{N}\\;\\bar{x}\\;\\bar{X}\\;\\bar{z}\\;\\bar{\\mathrm{d}}",
        "\\vec{v}\\;\\vec{F}\\;\\vec{r}\\;\\dot{x}\\;\\ddot{y}\\;\\dddot{x}\\;\\dot{\\theta}",
        "\\acute{e}\\;\\grave{a}\\;\\breve{u}\\;\\check{s}\\;\\hat{\\mathbf{r}}\\;\\check{C}",
        "\\widehat{x}\\;\\widehat{xyz}\\;\\widetilde{abc}\\;\\widehat{ABCDEF}\\;\\widetilde{f(x)+g(x)}",
        "\\overline{x}\\;\\overline{AB}\\;\\overline{z_1 z_2}\\;\\bar{x}\\;\\underline{u}",
        "\\hat{x}^2 + \\bar{x}_i + \\hat{f}'(x) + \\vec{v}_i^2 + \\tilde{A}^2 + \\dot{x}_0",
        "\\hat{\\beta} = (X^T X)^{-1} X^T y, \\quad \\bar{x} = \\frac{1}{n}\\sum_{i=1}^n x_i",
        "\\operatorname{E}[X] + \\operatorname{P}(A) + \\operatorname{Var}(X) + \\operatorname{d}x",
        "2\\sin^2 x + \\beta\\log^2 x + 3\\cos\\theta + a\\exp(x) + 2\\operatorname{E}[X]",
        "k_B T \\ln Z + b_1 + \\lambda_1 + \\sigma_x^2 + \\max_i a_i",
    };
    for (const bool dark : {false, true}) {
        FormulaSheet page(dark, {QString()}, 430);
        for (const char *latex : formulas) {
            const QString source = QString::fromUtf8(latex);
            page.addRow(source, {sheetBox(source, dark, kChatEm)});
        }
        QVERIFY(!page.save(QStringLiteral("accents_and_names")).isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestMathInk)
#include "tst_math_ink.moc"
