// Entity-relationship diagrams and Gantt charts: parse and lay out (the cost of every layout pass
// of a diagram view), the pipeline up to its drawing operations, and sources at the size cap.
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/gantt/gantt_pipeline.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace {

// n tasks in sections of 20, each after one or two of the tasks before it, every ninth a
// milestone and every status in turn, as a release plan grows.
QString plan(int tasks)
{
    static const char *const statuses[] = {"", "done, ", "active, ", "crit, "};
    QString s = QStringLiteral("gantt\n    title Release plan\n    dateFormat YYYY-MM-DD\n");
    for (int i = 0; i < tasks; ++i) {
        if (i % 20 == 0)
            s += QStringLiteral("    section Phase %1\n").arg(i / 20 + 1);
        const QString status = QLatin1String(statuses[i % 4]);
        if (i == 0)
            s += QStringLiteral("    Kick-off :%1id:t0, 2024-01-08, 3d\n").arg(status);
        else if (i % 9 == 0)
            s += QStringLiteral("    Gate %1 :milestone, id:t%1, after t%2, 0d\n").arg(i).arg(i - 1);
        else if (i % 3 == 0)
            s += QStringLiteral("    Task %1 :%2id:t%1, after t%3 t%4, %5d\n")
                     .arg(i)
                     .arg(status)
                     .arg(i - 1)
                     .arg(std::max(0, i - 5))
                     .arg(i % 4 + 1);
        else
            s += QStringLiteral("    Task %1 :%2id:t%1, after t%3, %4d\n").arg(i).arg(status).arg(i - 1).arg(i % 5 + 1);
    }
    return s;
}

// n entities with three attributes each, related to one or two entities before them.
QString schema(int entities)
{
    QString s = QStringLiteral("erDiagram\n");
    for (int i = 0; i < entities; ++i) {
        s += QStringLiteral("    E%1 {\n        bigint id PK\n        bigint parent_id FK\n        string name \"name\"\n"
                            "    }\n")
                 .arg(i);
        if (i > 0)
            s += QStringLiteral("    E%1 ||--o{ E%2 : has\n").arg((i - 1) / 3).arg(i);
        if (i > 4 && i % 4 == 0)
            s += QStringLiteral("    E%1 }o..o{ E%2\n").arg(i - 5).arg(i);
    }
    return s;
}

struct App {
    App()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_er_gantt";
        static char *argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    QGuiApplication *app;
};

void BM_GanttParseAndLayout(benchmark::State &state)
{
    const QString source = plan(int(state.range(0)));
    GanttParser parser;
    GanttLayout layout;
    const DiagramConstraints width{900, DiagramConstraints::unbounded};
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.layout(parser.parse(source), width, QelMermaidTheme::light()));
    const GanttModel m = parser.parse(source);
    state.SetLabel(QStringLiteral("%1 tasks, %2 edges")
                       .arg(m.tasks.size())
                       .arg(layout.layout(m, width, QelMermaidTheme::light()).edges.size())
                       .toStdString());
}
BENCHMARK(BM_GanttParseAndLayout)->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// With the renderer: the labels are measured with the real fonts and placed against each other.
void BM_GanttPipelineToDrawOps(benchmark::State &state)
{
    const QString source = plan(int(state.range(0)));
    GanttPipeline pipeline;
    const auto d = pipeline.process(source, {900, DiagramConstraints::unbounded}, QelMermaidTheme::light());
    state.SetLabel(QStringLiteral("%1 ops").arg(d->ops.size()).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pipeline.process(source, {900, DiagramConstraints::unbounded}, QelMermaidTheme::light()));
}
BENCHMARK(BM_GanttPipelineToDrawOps)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ErParseAndLayoutWarmFonts(benchmark::State &state)
{
    const QString source = schema(int(state.range(0)));
    ErDiagramParser parser;
    ErDiagramLayout layout;
    layout.layout(parser.parse(source), {}, QelMermaidTheme::light());
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.layout(parser.parse(source), {}, QelMermaidTheme::light()));
    state.SetLabel(QStringLiteral("%1 entities").arg(state.range(0)).toStdString());
}
BENCHMARK(BM_ErParseAndLayoutWarmFonts)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_ErPipelineToDrawOps(benchmark::State &state)
{
    const QString source = schema(int(state.range(0)));
    ErDiagramPipeline pipeline;
    const auto d = pipeline.process(source, {}, QelMermaidTheme::light());
    state.SetLabel(QStringLiteral("%1 ops").arg(d->ops.size()).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
}
BENCHMARK(BM_ErPipelineToDrawOps)->Arg(300)->Unit(benchmark::kMillisecond);

// The largest source a view takes: about 5,000 one-line tasks, each after the one before.
void BM_GanttAtTheCap(benchmark::State &state)
{
    QString source = QStringLiteral("gantt\n0:2024-01-01,1d\n");
    int i = 1;
    while (source.size() < DiagramPipelineBase::maxSourceLength - 32) {
        source += QStringLiteral("%1:after %2,1d\n").arg(i, 0, 36).arg(i - 1, 0, 36);
        ++i;
    }
    GanttPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pipeline.process(source, {900, DiagramConstraints::unbounded}, QelMermaidTheme::light()));
    state.SetLabel(QStringLiteral("%1 tasks").arg(i).toStdString());
}
BENCHMARK(BM_GanttAtTheCap)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same size, each task after the next one down: every task waits until the one below settles.
void BM_GanttParseReferencesFurtherDown(benchmark::State &state)
{
    QString source = QStringLiteral("gantt\n");
    const int tasks = int(state.range(0));
    for (int i = 0; i + 1 < tasks; ++i)
        source += QStringLiteral("%1:after %2,1d\n").arg(i, 0, 36).arg(i + 1, 0, 36);
    source += QStringLiteral("%1:2024-01-01,1d\n").arg(tasks - 1, 0, 36);
    GanttParser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(source));
}
BENCHMARK(BM_GanttParseReferencesFurtherDown)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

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
