// A diagram block over a source past the diagram engine's length limit (110 KB of flowchart):
// from the new block to its error content with the whole source laid out, and the switch to the
// source view and back.
#include "gui_bench_main.h"
#include "widgets/mermaid_view.h"

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

QString hugeFlowchart()
{
    QString huge = QStringLiteral("graph TD\n");
    for (int i = 0; huge.size() < 110 * 1024; ++i)
        huge += QStringLiteral("  N%1[节点 %1] --> N%2\n").arg(i).arg(i + 1);
    return huge;
}

struct Context {
    MarkdownTheme theme = MarkdownTheme::light();
    MarkdownConfig config;
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    MarkdownBlockContext get() { return {theme, config, style, nullptr, std::nullopt, {}}; }
};

MdBlockPtr node(const QString &code) { return MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("mermaid"))); }

void BM_MermaidHugeSourceToErrorContent(benchmark::State &state)
{
    Context context;
    const QString huge = hugeFlowchart();
    for (auto _ : state) {
        MermaidBlockWidget widget(node(huge), context.get(), nullptr);
        widget.resize(560, widget.heightForWidth(560));
        widget.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(widget.errorContent());
    }
}
BENCHMARK(BM_MermaidHugeSourceToErrorContent)->Unit(benchmark::kMillisecond)->Iterations(5);

// To the source view and back, each laid out.
void BM_MermaidHugeSourceToggleSource(benchmark::State &state)
{
    Context context;
    const QString huge = hugeFlowchart();
    MermaidBlockWidget widget(node(huge), context.get(), nullptr);
    widget.resize(560, widget.heightForWidth(560));
    widget.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        widget.firstButton()->click();
        widget.resize(560, widget.heightForWidth(560));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(widget.showsSource());
        widget.secondButton()->click();
        widget.resize(560, widget.heightForWidth(560));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_MermaidHugeSourceToggleSource)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN()
