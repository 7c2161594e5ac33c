// Lay out and paint a typical inline formula (~30 tokens), and re-lay a message of 60 formulas.
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_formula_layout.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

static const QString kFormula = QStringLiteral("\\alpha x^2 + \\beta x + \\gamma = \\sum_{i} a_i b_i - \\log y + \\sin \\theta \\cdot 3.5");

static void paintOnce(const MathFormulaLayout &layout, QImage &image)
{
    QPainter painter(&image);
    layout.paint(painter, QPointF(2, 2));
}

// Warm: the (source, style) cache answers, then the box is painted.
static void BM_InlineFormulaWarm(benchmark::State &state)
{
    QImage image(800, 80, QImage::Format_ARGB32_Premultiplied);
    MathTextStyle style;
    style.fontSize = 15;
    layoutMathFormula(kFormula, style);
    for (auto _ : state) {
        const MathFormulaLayout layout = layoutMathFormula(kFormula, style);
        paintOnce(layout, image);
    }
}
BENCHMARK(BM_InlineFormulaWarm)->Unit(benchmark::kMicrosecond);

// Cold: a source the cache has not seen (fonts already loaded), laid out and painted.
static void BM_InlineFormulaUncached(benchmark::State &state)
{
    QImage image(800, 80, QImage::Format_ARGB32_Premultiplied);
    MathTextStyle style;
    style.fontSize = 15;
    layoutMathFormula(kFormula, style);
    int n = 0;
    for (auto _ : state) {
        const MathFormulaLayout layout = layoutMathFormula(kFormula + QStringLiteral(" + %1").arg(++n), style);
        paintOnce(layout, image);
    }
}
BENCHMARK(BM_InlineFormulaUncached)->Unit(benchmark::kMicrosecond);

// A message re-laid out after an edit: 60 formulas, the cache warm for all of them.
static void BM_MessageOf60Formulas(benchmark::State &state)
{
    MathTextStyle style;
    style.fontSize = 15;
    QList<QString> formulas;
    for (int i = 0; i < 60; ++i)
        formulas.append(kFormula + QStringLiteral(" + %1").arg(i));
    for (const QString &f : formulas)
        layoutMathFormula(f, style);
    for (auto _ : state) {
        for (const QString &f : formulas)
            benchmark::DoNotOptimize(layoutMathFormula(f, style).size());
    }
}
BENCHMARK(BM_MessageOf60Formulas)->Unit(benchmark::kMicrosecond);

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
