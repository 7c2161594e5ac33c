// Class and state diagrams: parse and lay out with the real fonts (the cost of every layout pass
// of a diagram view), at the sizes documentation diagrams reach and at the statement cap.
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

struct App {
    App()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_class_state";
        static char *argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    QGuiApplication *app;
};

quint32 seed = 12345;
int nextInt(int bound)
{
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % quint32(bound));
}

// n classes with three members each (every tenth one a block with a stereotype), then relations
// of every arrow from earlier to later classes, a label on every fifth, cardinalities on every
// seventh, one in twenty back up.
QString classes(int n, int relations)
{
    static const char *const arrows[] = {"<|--", "*--", "o--", "-->", "..>", "..|>", "--", "..", "--*", "--o"};
    seed = 12345;
    QString s = QStringLiteral("classDiagram\n");
    for (int i = 0; i < n; ++i) {
        if (i % 10 == 0)
            s += QStringLiteral("class C%1 {\n<<interface>>\n+String name\n-int count\n+run(int times) bool\n}\n").arg(i);
        else
            s += QStringLiteral("C%1 : +String name%1\nC%1 : -List~int~ items\nC%1 : +update(x)$ void\n").arg(i);
    }
    for (int r = 0; r < relations; ++r) {
        int a = nextInt(n), b = nextInt(n);
        if (a == b)
            b = (b + 1) % n;
        if ((r % 20 == 0) != (a > b))
            std::swap(a, b);
        QString line = QStringLiteral("C%1 %2 C%3").arg(a).arg(QLatin1String(arrows[r % 10])).arg(b);
        if (r % 7 == 0)
            line = QStringLiteral("C%1 \"1\" %2 \"*\" C%3").arg(a).arg(QLatin1String(arrows[r % 10])).arg(b);
        if (r % 5 == 0)
            line += QStringLiteral(" : uses");
        s += line + QLatin1Char('\n');
    }
    return s;
}

// n states in a loose chain with branches, composites every 25, transitions labelled every fourth.
QString states(int n, int transitions)
{
    seed = 54321;
    QString s = QStringLiteral("stateDiagram-v2\n[*] --> S0\n");
    for (int i = 0; i < n; i += 25)
        s += QStringLiteral("state S%1 {\n[*] --> Inner%1\nInner%1 --> Done%1 : ok\nDone%1 --> [*]\n}\n").arg(i);
    for (int t = 0; t < transitions; ++t) {
        const int a = t < n - 1 ? t : nextInt(n);
        const int b = t < n - 1 ? t + 1 : nextInt(n);
        s += QStringLiteral("S%1 --> S%2%3\n").arg(a).arg(b).arg(t % 4 == 0 ? QStringLiteral(" : step") : QString());
    }
    return s + QStringLiteral("S%1 --> [*]\n").arg(n - 1);
}

template <typename Parser, typename Layout> void parseAndLayout(benchmark::State &state, const QString &source)
{
    Parser parser;
    Layout layout;
    layout.layout(parser.parse(source), {}, QelMermaidTheme::light());
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.layout(parser.parse(source), {}, QelMermaidTheme::light()));
}

// The target: 200 classes and 300 relations under 20 ms.
void BM_ClassParseAndLayout(benchmark::State &state)
{
    const QString source = classes(int(state.range(0)), int(state.range(1)));
    parseAndLayout<ClassDiagramParser, ClassDiagramLayout>(state, source);
    state.SetLabel(QStringLiteral("%1 classes, %2 relations").arg(state.range(0)).arg(state.range(1)).toStdString());
}
BENCHMARK(BM_ClassParseAndLayout)->Args({200, 300})->Args({50, 60})->Unit(benchmark::kMillisecond);

// At the statement cap: 500 classes named only by 2,000 relations.
void BM_ClassAtTheCap(benchmark::State &state)
{
    QString source = QStringLiteral("classDiagram\n");
    for (int i = 0; i < 2000; ++i)
        source += QStringLiteral("C%1 --> C%2\n").arg(i % 500).arg((i * 37 + 11) % 500);
    ClassDiagramPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
}
BENCHMARK(BM_ClassAtTheCap)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StateParseAndLayout(benchmark::State &state)
{
    const QString source = states(int(state.range(0)), int(state.range(1)));
    parseAndLayout<StateDiagramParser, StateDiagramLayout>(state, source);
    state.SetLabel(QStringLiteral("%1 states, %2 transitions").arg(state.range(0)).arg(state.range(1)).toStdString());
}
BENCHMARK(BM_StateParseAndLayout)->Args({200, 300})->Args({1000, 1000})->Unit(benchmark::kMillisecond);

// Parse, layout and renderer of a 2,000-state chain closed into a cycle.
void BM_StateChainPipeline(benchmark::State &state)
{
    QString source = QStringLiteral("stateDiagram-v2\n");
    for (int i = 0; i < 1999; ++i)
        source += QStringLiteral("S%1 --> S%2\n").arg(i).arg(i + 1);
    source += QStringLiteral("S1999 --> S0\n");
    StateDiagramPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
}
BENCHMARK(BM_StateChainPipeline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    App app;
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
