// Code blocks: a 200-line C++ block highlighted for the first time (highlight.js in its worker,
// colours applied on the UI thread) and built again with unchanged text (a cache hit).
#include "gui_bench_main.h"
#include "widgets/code_block.h"

#include <QApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

namespace {

QString cppBlock(int salt)
{
    QStringList lines;
    lines << QStringLiteral("// variant %1").arg(salt) << "#include <vector>" << "";
    for (int i = 0; lines.size() < 200; ++i)
        lines << QStringLiteral("int f%1(const std::vector<int> &v) { return v.empty() ? %1 : v[0] * 2; } // f").arg(i);
    return lines.join(u'\n');
}

struct Context {
    MarkdownTheme theme = MarkdownTheme::light();
    MarkdownConfig config{.enableCodeFolding = false};
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    MarkdownBlockContext get() { return {theme, config, style, nullptr, std::nullopt, {}}; }
};

void waitHighlighted(CodeBlockWidget &widget)
{
    while (!widget.isHighlighted())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void BM_CodeBlockFirstHighlight(benchmark::State &state)
{
    Context context;
    int salt = 0;
    for (auto _ : state) {
        CodeBlockWidget widget(MdBlockPtr(makeMd<MdCodeBlock>(cppBlock(++salt), QStringLiteral("cpp"))), context.get(),
                               nullptr);
        waitHighlighted(widget);
    }
}
BENCHMARK(BM_CodeBlockFirstHighlight)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CodeBlockRebuildCached(benchmark::State &state)
{
    Context context;
    const QString code = cppBlock(0);
    CodeBlockWidget warm(MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("cpp"))), context.get(), nullptr);
    waitHighlighted(warm);
    for (auto _ : state) {
        CodeBlockWidget widget(MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("cpp"))), context.get(), nullptr);
        benchmark::DoNotOptimize(widget.isHighlighted());
    }
}
BENCHMARK(BM_CodeBlockRebuildCached)->Unit(benchmark::kMicrosecond);

void BM_CodeBlockUpdateUnchanged(benchmark::State &state)
{
    Context context;
    const QString code = cppBlock(0);
    CodeBlockWidget widget(MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("cpp"))), context.get(), nullptr);
    waitHighlighted(widget);
    for (auto _ : state)
        widget.updateBlock(MdBlockPtr(makeMd<MdCodeBlock>(code, QStringLiteral("cpp"))), context.get());
}
BENCHMARK(BM_CodeBlockUpdateUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN("*.debug=false;qt.qml.compiler=false")
