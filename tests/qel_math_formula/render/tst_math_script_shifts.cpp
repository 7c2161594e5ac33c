#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../formula_sheet.h"
#include "render/math_typesetter_p.h"

#include <qel_math_formula/math_fonts.h>

using namespace mathtest;

// Where scripts and limits go. Two rules are held side by side on real formulas:
//
// - fixed shifts of the em: a superscript top-aligned with its base and drawn 0.5 em higher, a
//   subscript bottom-aligned and 0.22 em lower, both scripts in one column shifted 0.18 em and
//   0.01 em up, and large operators raised by a constant inside reserved space;
// - the typesetter's rule from the fonts' metrics: a superscript's baseline at least 0.363 em up,
//   a subscript's at least 0.15 em down, the two kept 0.16 em apart, limits set clear of the
//   operator's ink.
//
// The first is implemented here only to draw its sheet and to measure it. Its shifts act on box
// edges, so they move with the base's face: an exponent on a digit stands 0.3 em higher than on a
// letter, and with both scripts the subscript falls 0.6 em. The sheets
// (build/screenshots/script_shifts_*.png) show it; the measurements below hold it as evidence, and hold
// the typesetter to its own rule.
class TestMathScriptShifts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void superscriptsStandAtOneHeight_data();
    void superscriptsStandAtOneHeight();
    void bothScriptsKeepTheirPlaces();
    void limitsStayNearTheirOperator();
    void sheet();
};

namespace {

constexpr double kEm = 20;

const KatexFontMetrics &real() { return KatexFontMetrics::instance(); }

MathTextStyle styleAt(double em, bool dark = false)
{
    MathTextStyle s;
    s.fontSize = em;
    s.color = sheetInk(dark);
    return s;
}

// A formula, or a part of one set at `em` inside a formula at kEm (scripts and limits are spaced as
// such).
MathBoxPtr build(const QString &latex, double em, bool dark = false)
{
    MathNodePtr root = Parser().parse(latex);
    return MathTypesetterTestSeam::buildPart(MathTypesetter(root.get(), styleAt(kEm, dark)), root.get(),
                                             styleAt(em, dark));
}

// The math axis (the middle of "+") above the baseline.
double axisAt(double em)
{
    MathTextStyle main = styleAt(em);
    main.family = kMathMain;
    return -real().measure(QStringLiteral("+"), main).ink.center().y();
}

// ---- the rule by fixed shifts, for comparison ----

// Scripts beside a base: a superscript alone top-aligned and drawn 0.5 em up, a subscript alone
// bottom-aligned and drawn 0.22 em down, both in a left-aligned column 0.015 em after the base,
// drawn 0.18 em and 0.01 em up. Shifts move the drawing, not the box. The base keeps its baseline.
MathBoxPtr fixedShiftScripts(MathBoxPtr base, MathBoxPtr sup, MathBoxPtr sub, double em)
{
    const double baseline = base->baseline;
    if (sup && sub) {
        std::vector<MathBoxPtr> parts;
        parts.push_back(MathBox::shifted(std::move(sup), 0, -0.18 * em));
        parts.push_back(MathBox::shifted(std::move(sub), 0, -0.01 * em));
        MathBoxPtr column =
            MathBox::padded(MathBox::column(std::move(parts), MathBox::Align::start), 0.015 * em, 0, 0, 0);
        auto box = MathBox::frame(base->width + column->width, std::max(base->height, column->height), baseline);
        const double w = base->width;
        box->add(std::move(base), QPointF(0, 0));
        box->add(std::move(column), QPointF(w, 0));
        box->textBaseline = true;
        return box;
    }
    const bool raised = sup != nullptr;
    MathBoxPtr script = MathBox::padded(raised ? std::move(sup) : std::move(sub), 0.01 * em, 0, 0, 0);
    const double height = std::max(base->height, script->height);
    const double w = base->width;
    auto box = MathBox::frame(w + script->width, height, 0);
    box->textBaseline = true;
    if (raised) {
        box->baseline = baseline;
        box->add(std::move(base), QPointF(0, 0));
        box->add(MathBox::shifted(std::move(script), 0, -0.5 * em), QPointF(w, 0));
    } else {
        box->baseline = height - base->height + baseline;
        const double baseTop = height - base->height;
        const double scriptTop = height - script->height;
        box->add(std::move(base), QPointF(0, baseTop));
        box->add(MathBox::shifted(std::move(script), 0, 0.22 * em), QPointF(w, scriptTop));
    }
    return box;
}

enum class OperatorKind { side, stacked, product, other };

// A large operator with limits: the limits in a column with the operator, in space reserved above and
// below, the operator drawn raised; the constants by kind (side: an integral's limits at its side). A
// big glyph's box is centred on the axis as a centred row would place it; a word (lim) keeps its
// baseline.
MathBoxPtr fixedShiftLimits(const QString &glyph, OperatorKind kind, const QString &upperLatex, const QString &lowerLatex,
                            double em, bool dark)
{
    const bool word = glyph.size() > 1;
    struct Row {
        double size, raise, pad, above, below, upperPadBelow, lowerPadAboveWithUpper, lowerPadAbove;
    };
    const Row rows[] = {
        {0.92, 0.028, 0.4, 0.42, 0.26, 0, 0, 0},         // side
        {0.76, 0.05, 0.06, 0.36, 0.46, 0.02, 0.1, 0.14}, // stacked
        {0.76, 0.13, 0.06, 0.48, 0.76, 0.02, 0.1, 0.14}, // other, product
        {0.76, 0.11, 0.06, 0.48, 0.62, 0.02, 0.1, 0.14}, // other
    };
    const Row &r = rows[int(kind)];
    MathTextStyle op = styleAt(em, dark);
    op.family = word ? kMathMain : kMathSize2;
    if (!word) {
        op.fontSize = (glyph == QStringLiteral("∏") ? 1.5 : 1.47) * em;
        op.lineHeight = 0.98;
    }
    const MathTextMetrics m = real().measure(glyph, op);
    MathBoxPtr opBox = MathBox::text_(glyph, op, m.width, m.ascent, m.descent, m.ink);
    opBox->glyphs = m.glyphs;
    MathBoxPtr upper = upperLatex.isEmpty() ? nullptr : build(upperLatex, r.size * em, dark);
    MathBoxPtr lower = lowerLatex.isEmpty() ? nullptr : build(lowerLatex, r.size * em, dark);
    const double width = std::max({opBox->width, upper ? upper->width : 0.0, lower ? lower->width : 0.0});
    // Each limit placed in a slot as wide as the column.
    const auto place = [&](MathBoxPtr limit, bool isUpper) {
        double x = (width - limit->width) / 2;
        double dx = 0;
        double dy = 0;
        if (kind == OperatorKind::side) {
            x = (width - limit->width) / 2 + (isUpper ? 0.3 : 0.28) * em;
            dx = isUpper ? 0.85 * em : 0.44 * em;
            dy = isUpper ? -0.06 * em : -0.16 * em;
        } else if (kind == OperatorKind::stacked) {
            x = (isUpper ? 0.65 : 0.55) * (width - limit->width);
        } else if (!isUpper && kind == OperatorKind::product) {
            x = 0.08 * em;
            dy = 0.02 * em;
        } else if (!isUpper) {
            dy = -0.01 * em;
        }
        const double padBelow = isUpper ? r.upperPadBelow * em : 0;
        const double padAbove = isUpper ? 0 : (upper ? r.lowerPadAboveWithUpper : r.lowerPadAbove) * em;
        auto slot = MathBox::frame(width, padAbove + limit->height + padBelow, 0);
        slot->add(MathBox::shifted(std::move(limit), dx, dy), QPointF(x, padAbove));
        return slot;
    };
    MathBoxPtr upperSlot = upper ? place(std::move(upper), true) : nullptr;
    MathBoxPtr lowerSlot = lower ? place(std::move(lower), false) : nullptr;
    const double above = upperSlot ? r.above * em : 0;
    const double below = lowerSlot ? r.below * em : 0;
    const double height =
        above + (upperSlot ? upperSlot->height : 0) + opBox->height + (lowerSlot ? lowerSlot->height : 0) + below;
    auto box = MathBox::frame(width + 2 * r.pad * em, height, 0);
    box->textBaseline = true;
    const double opTop = (height - opBox->height) / 2;
    box->baseline = word ? opTop + opBox->baseline : opTop + opBox->height / 2 + axisAt(em);
    const double opWidth = opBox->width;
    box->add(MathBox::shifted(std::move(opBox), 0, -r.raise * em), QPointF(r.pad * em + (width - opWidth) / 2, opTop));
    if (upperSlot)
        box->add(std::move(upperSlot), QPointF(r.pad * em, 0));
    if (lowerSlot) {
        const double h = lowerSlot->height;
        box->add(std::move(lowerSlot), QPointF(r.pad * em, height - h));
    }
    return box;
}

// ---- measuring ----

struct Placed {
    QRectF ink;      // in the formula's coordinates
    double baseline; // absolute
};

// The text leaves with their ink and baseline, in drawing order.
void placeLeaves(const MathBox &box, QPointF at, QList<std::pair<QString, Placed>> &out)
{
    if (box.kind == MathBox::Kind::text)
        out.append({box.text, {box.inkOrBox().translated(at), at.y() + box.baseline}});
    for (const MathBox::Child &c : box.children)
        placeLeaves(*c.box, at + c.offset, out);
}

Placed leaf(const MathBox &box, const QString &text, int occurrence = 0)
{
    QList<std::pair<QString, Placed>> leaves;
    placeLeaves(box, QPointF(), leaves);
    for (const auto &[t, p] : leaves)
        if (t == text && occurrence-- == 0)
            return p;
    qFatal("no leaf %s", qPrintable(text));
}

// Base and scripts built by the typesetter, put together by the fixed shifts.
MathBoxPtr fixedShiftFormula(const QString &base, const QString &sup, const QString &sub, bool dark = false)
{
    return fixedShiftScripts(build(base, kEm, dark), sup.isEmpty() ? nullptr : build(sup, 0.7 * kEm, dark),
                             sub.isEmpty() ? nullptr : build(sub, 0.7 * kEm, dark), kEm);
}

QString scripted(const QString &base, const QString &sup, const QString &sub)
{
    QString latex = QLatin1Char('{') + base + QLatin1Char('}');
    if (!sub.isEmpty())
        latex += QStringLiteral("_{") + sub + QLatin1Char('}');
    if (!sup.isEmpty())
        latex += QStringLiteral("^{") + sup + QLatin1Char('}');
    return latex;
}

} // namespace

void TestMathScriptShifts::initTestCase() { registerMathFonts(); }

void TestMathScriptShifts::superscriptsStandAtOneHeight_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("sup");
    QTest::addColumn<QString>("baseLeaf");
    QTest::addColumn<QString>("supLeaf");
    QTest::newRow("letter") << "x"
                            << "2"
                            << "x"
                            << "2";
    QTest::newRow("capital") << "V"
                             << "2"
                             << "V"
                             << "2";
    QTest::newRow("digit") << "2"
                           << "n"
                           << "2"
                           << "n";
    QTest::newRow("number") << "10"
                            << "-3"
                            << "10"
                            << "3";
    QTest::newRow("exponential") << "e"
                                 << "i\\pi"
                                 << "e"
                                 << "i";
}

void TestMathScriptShifts::superscriptsStandAtOneHeight()
{
    QFETCH(QString, base);
    QFETCH(QString, sup);
    QFETCH(QString, baseLeaf);
    QFETCH(QString, supLeaf);
    // The typesetter: a glyph's exponent stands 0.363 em up whatever the base's face.
    const MathBoxPtr ours = build(scripted(base, sup, {}), kEm);
    const double raise = (leaf(*ours, baseLeaf).baseline - leaf(*ours, supLeaf).baseline) / kEm;
    QVERIFY2(std::abs(raise - 0.363) < 0.005, qPrintable(QString::number(raise)));
    // The fixed shifts: measured from the top of the base's line box, the raise is 0.59 em on a letter
    // of KaTeX_Math and 0.9 em on a digit of KaTeX_Main (whose line box is taller): an exponent on
    // 2 or 10 floats clear of it.
    const MathBoxPtr fixed = fixedShiftFormula(base, sup, {});
    const QRectF baseInk = leaf(*fixed, baseLeaf).ink;
    const Placed script = leaf(*fixed, supLeaf);
    const double fixedRaise = (leaf(*fixed, baseLeaf).baseline - script.baseline) / kEm;
    const bool digitBase = base.front().isDigit();
    QVERIFY2(fixedRaise > (digitBase ? 0.75 : 0.55), qPrintable(QString::number(fixedRaise)));
    if (digitBase)
        QVERIFY2(script.ink.bottom() < baseInk.top(), "the exponent floats above its digit");
}

void TestMathScriptShifts::bothScriptsKeepTheirPlaces()
{
    // x_i^2: the typesetter keeps the exponent as high as alone and the index near its usual drop.
    const MathBoxPtr ours = build(QStringLiteral("x_i^2"), kEm);
    const double base = leaf(*ours, QStringLiteral("x")).baseline;
    const double up = (base - leaf(*ours, QStringLiteral("2")).baseline) / kEm;
    const double down = (leaf(*ours, QStringLiteral("i")).baseline - base) / kEm;
    QVERIFY2(up >= 0.363 - 1e-6 && up < 0.45, qPrintable(QString::number(up)));
    QVERIFY2(down >= 0.247 - 1e-6 && down < 0.3, qPrintable(QString::number(down)));
    // The column of fixed shifts puts the exponent lower than alone (0.27 em) and drops the index
    // 0.6 em, under the line below.
    const MathBoxPtr fixed = fixedShiftFormula(QStringLiteral("x"), QStringLiteral("2"), QStringLiteral("i"));
    const double fixedBase = leaf(*fixed, QStringLiteral("x")).baseline;
    const double fixedUp = (fixedBase - leaf(*fixed, QStringLiteral("2")).baseline) / kEm;
    const double fixedDown = (leaf(*fixed, QStringLiteral("i")).baseline - fixedBase) / kEm;
    QVERIFY2(fixedUp < 0.3, qPrintable(QString::number(fixedUp)));
    QVERIFY2(fixedDown > 0.55, qPrintable(QString::number(fixedDown)));
}

void TestMathScriptShifts::limitsStayNearTheirOperator()
{
    // The typesetter: limits 0.1 to 0.3 em clear of the sum's ink, the sum's middle on the axis, lim on
    // the line's baseline.
    const MathBoxPtr ours = build(QStringLiteral("a+\\sum_{i=1}^{n}"), kEm);
    const QRectF sum = leaf(*ours, QStringLiteral("∑")).ink;
    const double baseline = leaf(*ours, QStringLiteral("a")).baseline;
    const double oursAbove = (sum.top() - leaf(*ours, QStringLiteral("n")).ink.bottom()) / kEm;
    const double oursBelow = (leaf(*ours, QStringLiteral("i")).ink.top() - sum.bottom()) / kEm;
    QVERIFY2(oursAbove > 0.1 && oursAbove < 0.25, qPrintable(QString::number(oursAbove)));
    QVERIFY2(oursBelow > 0.1 && oursBelow < 0.3, qPrintable(QString::number(oursBelow)));
    QVERIFY(std::abs(baseline - sum.center().y() - axisAt(kEm)) < 0.02 * kEm);
    const MathBoxPtr lim = build(QStringLiteral("a+\\lim_{x\\to 0}"), kEm);
    QVERIFY(std::abs(leaf(*lim, QStringLiteral("lim")).baseline - leaf(*lim, QStringLiteral("a")).baseline) < 1e-6);

    // The raises draw the operator off its place: the sum's middle 0.3 em above the axis and lim off
    // the baseline of the letters beside it.
    const auto beside = [](MathBoxPtr limited) {
        std::vector<MathBoxPtr> items;
        items.push_back(build(QStringLiteral("a+{}"), kEm));
        items.push_back(std::move(limited));
        return MathBox::row(std::move(items));
    };
    const MathBoxPtr fixedSum = beside(fixedShiftLimits(QStringLiteral("∑"), OperatorKind::other, QStringLiteral("n"),
                                                        QStringLiteral("i=1"), kEm, false));
    const double offAxis = (leaf(*fixedSum, QStringLiteral("a")).baseline - axisAt(kEm) -
                            leaf(*fixedSum, QStringLiteral("∑")).ink.center().y()) /
                           kEm;
    QVERIFY2(offAxis > 0.25, qPrintable(QString::number(offAxis)));
    const MathBoxPtr fixedLim =
        beside(fixedShiftLimits(QStringLiteral("lim"), OperatorKind::other, {}, QStringLiteral("x\\to 0"), kEm, false));
    const double lifted =
        (leaf(*fixedLim, QStringLiteral("a")).baseline - leaf(*fixedLim, QStringLiteral("lim")).baseline) / kEm;
    QVERIFY2(std::abs(lifted - 0.11) < 1e-6, qPrintable(QString::number(lifted)));
}

void TestMathScriptShifts::sheet()
{
    struct Scripted {
        const char *base, *sup, *sub;
    };
    const Scripted scripts[] = {
        {"x", "2", ""},     {"V", "2", ""},    {"f", "\\prime", ""},  {"2", "n", ""},     {"10", "-3", ""},
        {"e", "i\\pi", ""}, {"a", "", "n"},    {"x", "", "i"},        {"H", "", "2"},     {"x", "2", "i"},
        {"Y", "-m", "n"},   {"a", "n+1", "k"}, {"\\sigma", "2", "X"}, {"T", "\\top", ""},
    };
    struct Limited {
        const char *glyph;
        OperatorKind kind;
        const char *upper, *lower, *latex;
    };
    const Limited limits[] = {
        {"∑", OperatorKind::other, "n", "i=1", "\\sum_{i=1}^{n}"},
        {"∏", OperatorKind::product, "n", "k=1", "\\prod_{k=1}^{n}"},
        {"∫", OperatorKind::side, "1", "0", "\\int_0^1"},
        {"∫", OperatorKind::stacked, "b", "a", "\\int\\limits_a^b"},
        {"⋃", OperatorKind::other, "\\infty", "n=1", "\\bigcup_{n=1}^{\\infty}"},
        {"lim", OperatorKind::other, "", "x\\to 0", "\\lim_{x\\to 0}"},
        {"max", OperatorKind::other, "", "x\\in S", "\\max_{x\\in S}"},
    };
    for (const bool dark : {false, true}) {
        FormulaSheet page(dark, {QStringLiteral("fixed shifts of the em"), QStringLiteral("font metrics (used)")});
        for (const Scripted &s : scripts) {
            const QString base = QString::fromUtf8(s.base);
            const QString sup = QString::fromUtf8(s.sup);
            const QString sub = QString::fromUtf8(s.sub);
            const QString latex = scripted(base, sup, sub);
            std::vector<MathBoxPtr> fixed;
            fixed.push_back(build(QStringLiteral("a+{}"), kEm, dark));
            fixed.push_back(fixedShiftFormula(base, sup, sub, dark));
            fixed.push_back(build(QStringLiteral("{}+b"), kEm, dark));
            const QString line = QStringLiteral("a+") + latex + QStringLiteral("+b");
            page.addRow(line, {SharedBox(MathBox::row(std::move(fixed))), sheetBox(line, dark)});
        }
        // Limits between neighbours, to show where the operator stands on the line.
        for (const Limited &l : limits) {
            std::vector<MathBoxPtr> fixed;
            fixed.push_back(build(QStringLiteral("a+{}"), kEm, dark));
            fixed.push_back(fixedShiftLimits(QString::fromUtf8(l.glyph), l.kind, QString::fromUtf8(l.upper),
                                             QString::fromUtf8(l.lower), kEm, dark));
            fixed.push_back(build(QStringLiteral("f(x)"), kEm, dark));
            const QString latex = QStringLiteral("a+") + QString::fromUtf8(l.latex) + QStringLiteral(" f(x)");
            page.addRow(latex, {SharedBox(MathBox::row(std::move(fixed))), sheetBox(latex, dark)});
        }
        QVERIFY(!page.save(QStringLiteral("script_shifts")).isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestMathScriptShifts)
#include "tst_math_script_shifts.moc"
