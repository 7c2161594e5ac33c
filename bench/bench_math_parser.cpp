// Lexing plus parsing of formulas as chat answers write them, and of hostile inputs.
#include "parser/parser.h"

#include "math_corpus.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>

namespace {

// True when the formula parsed; false for a clean failure.
bool parseOnce(const QString &formula)
{
    try {
        MathNodePtr root = Parser().parse(formula);
        benchmark::DoNotOptimize(root.get());
        return true;
    } catch (const ParseException &) {
    } catch (const NumberFormatException &) {
    }
    return false;
}

void BM_CorpusLexAndParse(benchmark::State &state)
{
    const QStringList &formulas = mathCorpus();
    int parsed = 0;
    for (auto _ : state) {
        parsed = 0;
        for (const QString &formula : formulas)
            parsed += parseOnce(formula) ? 1 : 0;
    }
    const double count = double(formulas.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * formulas.size());
    state.counters["formulas"] = count;
    state.counters["parsed_share"] = parsed / count;
    // Average time per formula (seconds, shown with an SI prefix: "2.2u" is 2.2 microseconds).
    state.counters["time_per_formula"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CorpusLexAndParse)->Unit(benchmark::kMillisecond);

void runHostile(benchmark::State &state, const QString &source)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseOnce(source));
    state.counters["parsed"] = parseOnce(source) ? 1 : 0;
}

void BM_UnclosedBrackets(benchmark::State &state) { runHostile(state, QString(30, QLatin1Char('[')) + QLatin1Char('x')); }
BENCHMARK(BM_UnclosedBrackets)->Unit(benchmark::kMillisecond);

void BM_NestedBraces(benchmark::State &state)
{
    runHostile(state, QString(5000, QLatin1Char('{')) + QLatin1Char('x') + QString(5000, QLatin1Char('}')));
}
BENCHMARK(BM_NestedBraces)->Unit(benchmark::kMillisecond);

void BM_LongSum(benchmark::State &state) { runHostile(state, QStringLiteral("x_i+").repeated(49999) + QLatin1Char('x')); }
BENCHMARK(BM_LongSum)->Unit(benchmark::kMillisecond);

void BM_HundredKilobyteFormula(benchmark::State &state)
{
    // Formulas of the corpus that parse on their own, summed up to 100 KB.
    QStringList pieces;
    for (const QString &formula : mathCorpus()) {
        const QString piece = QLatin1Char('{') + formula + QLatin1Char('}');
        if (parseOnce(piece))
            pieces << piece;
    }
    QString source;
    for (int i = 0; source.size() < 100 * 1024; i = (i + 1) % pieces.size())
        source += pieces.at(i) + QStringLiteral(" + ");
    source += QLatin1Char('1');
    runHostile(state, source);
}
BENCHMARK(BM_HundredKilobyteFormula)->Unit(benchmark::kMillisecond);

// Many unclosed brackets, each around groups that do close: the closed groups are parsed again
// after every fallback, but each failed bracket is tried only once.
void BM_BracketsAroundClosedGroups(benchmark::State &state)
{
    runHostile(state, QStringLiteral("[").repeated(200) + QStringLiteral("[\\frac{a}{b}]").repeated(500));
}
BENCHMARK(BM_BracketsAroundClosedGroups)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // An application, so the corpus can be found next to the program wherever it is started from.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
