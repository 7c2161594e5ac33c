// Formula layout and painting: a typical inline formula, a 10 x 10 matrix, a message of 60 mixed
// formulas laid out again, and how much of a mixed corpus typesets fully.
//
// "Relayout" benchmarks bypass the (source, style) layout cache: every iteration parses and typesets
// anew. Glyph metrics stay warm in the font layer, as they are in a running session. Benchmarks that
// go through the cache say "Cached" in their name.
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_formula_layout.h>

#include "render/math_box.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include "math_corpus.h"

#include <benchmark/benchmark.h>

namespace {

// About 30 tokens, with a fraction and scripts.
const QString kInline = QStringLiteral("\\frac{a^2+b^2}{2ab} + x_i^{n+1} = \\alpha_0");

MathTextStyle bodyStyle()
{
    MathTextStyle style;
    style.fontSize = 15;
    return style;
}

void paintOnce(const MathFormulaLayout &layout, QImage &image)
{
    QPainter painter(&image);
    layout.paint(painter, QPointF(2, 2));
}

void BM_InlineFormulaRelayoutAndPaint(benchmark::State &state)
{
    QImage image(800, 80, QImage::Format_ARGB32_Premultiplied);
    const MathTextStyle style = bodyStyle();
    paintOnce(layoutMathFormulaUncached(kInline, style), image);
    for (auto _ : state) {
        const MathFormulaLayout layout = layoutMathFormulaUncached(kInline, style);
        paintOnce(layout, image);
    }
}
BENCHMARK(BM_InlineFormulaRelayoutAndPaint)->Unit(benchmark::kMicrosecond);

// The path of a streamed answer that re-renders an unchanged formula: a cache hit, then painting.
void BM_InlineFormulaCachedPaint(benchmark::State &state)
{
    QImage image(800, 80, QImage::Format_ARGB32_Premultiplied);
    const MathTextStyle style = bodyStyle();
    layoutMathFormula(kInline, style);
    for (auto _ : state)
        paintOnce(layoutMathFormula(kInline, style), image);
}
BENCHMARK(BM_InlineFormulaCachedPaint)->Unit(benchmark::kMicrosecond);

void BM_Matrix10x10Relayout(benchmark::State &state)
{
    QStringList rows;
    for (int r = 0; r < 10; ++r) {
        QStringList cells;
        for (int c = 0; c < 10; ++c)
            cells << QStringLiteral("a_{%1%2}").arg(r).arg(c);
        rows << cells.join(QStringLiteral(" & "));
    }
    const QString matrix =
        QStringLiteral("\\begin{pmatrix}") + rows.join(QStringLiteral(" \\\\ ")) + QStringLiteral("\\end{pmatrix}");
    const MathTextStyle style = bodyStyle();
    for (auto _ : state)
        benchmark::DoNotOptimize(layoutMathFormulaUncached(matrix, style).size());
}
BENCHMARK(BM_Matrix10x10Relayout)->Unit(benchmark::kMicrosecond);

// A message of 60 mixed formulas (every twelfth of the corpus) laid out again, as after a theme or
// width change.
void BM_Relayout60MixedFormulas(benchmark::State &state)
{
    QStringList formulas;
    const QStringList &all = mathCorpus();
    for (qsizetype i = 0; formulas.size() < 60; i = (i + 12) % all.size())
        formulas << all.at(i);
    const MathTextStyle style = bodyStyle();
    for (const QString &f : formulas)
        layoutMathFormulaUncached(f, style);
    for (auto _ : state) {
        for (const QString &f : formulas)
            benchmark::DoNotOptimize(layoutMathFormulaUncached(f, style).size());
    }
}
BENCHMARK(BM_Relayout60MixedFormulas)->Unit(benchmark::kMillisecond);

bool hasUnknownCommand(const MathBox &box)
{
    if (box.kind == MathBox::Kind::text && box.text.startsWith(QLatin1Char('\\')))
        return true;
    for (const MathBox::Child &c : box.children)
        if (hasUnknownCommand(*c.box))
            return true;
    return false;
}

// The whole corpus laid out once per iteration; the counters give the share that typesets (the rest
// shows its source as the placeholder: no formula draws a fallback box) and the share that also has
// no command the renderer does not know (drawn as typed).
void BM_CorpusRelayout(benchmark::State &state)
{
    const QStringList &formulas = mathCorpus();
    const MathTextStyle style = bodyStyle();
    int typeset = 0;
    int known = 0;
    for (auto _ : state) {
        typeset = 0;
        known = 0;
        for (const QString &f : formulas) {
            const MathFormulaLayout layout = layoutMathFormulaUncached(f, style);
            if (layout.ok()) {
                ++typeset;
                known += hasUnknownCommand(*layout.box) ? 0 : 1;
            }
        }
    }
    const double count = double(formulas.size());
    state.counters["formulas"] = count;
    state.counters["typeset_share"] = typeset / count;
    state.counters["all_commands_known_share"] = known / count;
}
BENCHMARK(BM_CorpusRelayout)->Unit(benchmark::kMillisecond);

// What showing a formula costs: every formula of the corpus parsed, typeset and painted once per
// iteration (no layout cache); "mean_per_formula" is the figure held against the 40 µs target.
void BM_CorpusLayoutAndPaint(benchmark::State &state)
{
    const QStringList &formulas = mathCorpus();
    const MathTextStyle style = bodyStyle();
    QImage image(1600, 240, QImage::Format_ARGB32_Premultiplied);
    for (const QString &f : formulas)
        paintOnce(layoutMathFormulaUncached(f, style), image);
    for (auto _ : state) {
        for (const QString &f : formulas)
            paintOnce(layoutMathFormulaUncached(f, style), image);
    }
    const double count = double(formulas.size());
    state.counters["formulas"] = count;
    state.counters["mean_per_formula"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CorpusLayoutAndPaint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerMathFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
