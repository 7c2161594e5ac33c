// Code blocks: a 200-line C++ block highlighted for the first time (highlight.js in its worker,
// colours applied on the UI thread), the same once the worker let its engine go (made again for
// it), and built again with unchanged text (a cache hit), and how
// long the event loop stands still while a 10,000-line block is highlighted, and the UI thread's
// time per chunk while a 2,000-line block streams in, folded and unfolded.
#include "bench_timing.h"
#include "gui_bench_main.h"
#include "widgets/code_block.h"
#include "widgets/code_highlighter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include <benchmark/benchmark.h>

namespace {

QString cppBlock(int salt)
{
    QStringList lines;
    lines << QStringLiteral("// variant %1").arg(salt) << "#include <vector>"
          << "";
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

// The counter ui_cpu_ms: the UI thread's CPU time of it (the median), as against the worker's.
void _firstHighlight(benchmark::State &state, bool afterRelease)
{
    Context context;
    int salt = 0;
    std::vector<double> cpu;
    if (afterRelease) {
        // An engine to let go.
        CodeBlockWidget warm(MdBlockPtr(makeMd<MdCodeBlock>(cppBlock(0), QStringLiteral("cpp"))), context.get(), nullptr);
        waitHighlighted(warm);
    }
    for (auto _ : state) {
        if (afterRelease) {
            state.PauseTiming();
            CodeHighlighter::instance().clearCache();
            QElapsedTimer idle;
            idle.start();
            while (idle.elapsed() < CodeHighlighter::kEngineIdleMs + 500)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            state.ResumeTiming();
        }
        const double start = benchtiming::threadSeconds();
        CodeBlockWidget widget(MdBlockPtr(makeMd<MdCodeBlock>(cppBlock(++salt), QStringLiteral("cpp"))), context.get(),
                               nullptr);
        // Asleep until the result comes, so that only the UI thread's work counts.
        while (!widget.isHighlighted())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        cpu.push_back((benchtiming::threadSeconds() - start) * 1e3);
    }
    state.counters["ui_cpu_ms"] = benchtiming::percentile(cpu, 0.5);
}
void BM_CodeBlockFirstHighlight(benchmark::State &state) { _firstHighlight(state, false); }
BENCHMARK(BM_CodeBlockFirstHighlight)->Unit(benchmark::kMillisecond)->Iterations(20);
void BM_CodeBlockFirstHighlightAfterEngineRelease(benchmark::State &state) { _firstHighlight(state, true); }
BENCHMARK(BM_CodeBlockFirstHighlightAfterEngineRelease)->Unit(benchmark::kMillisecond)->Iterations(5);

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

// A 10,000-line block shown while its worker highlights it: the time is the whole highlight, the
// counter the longest the UI thread's event loop stood still meanwhile.
void BM_CodeBlockHugeHighlightWorstGap(benchmark::State &state)
{
    Context context;
    QStringList lines;
    for (int i = 0; i < 10000; ++i)
        lines << QStringLiteral("for (int i = 0; i < %1; ++i) { s += \"x\"; } // line").arg(i);
    const QString huge = lines.join(u'\n');
    int salt = 0;
    qint64 worst = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(600, 400);
        auto *widget = new CodeBlockWidget(
            MdBlockPtr(makeMd<MdCodeBlock>(huge + QStringLiteral("\n// %1").arg(++salt), QStringLiteral("cpp"))),
            context.get(), &window);
        widget->move(0, -40000);
        window.show();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        while (!widget->isHighlighted()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            worst = std::max(worst, clock.elapsed() - last);
            last = clock.elapsed();
        }
    }
    state.counters["worst_gap_ms"] = double(worst);
}
BENCHMARK(BM_CodeBlockHugeHighlightWorstGap)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 2,000-line block streamed in 200-character chunks, one every 4 ms (a frame's worth of a fast
// model), laid out and painted after each: the counters are the UI thread's CPU time per chunk
// (median, 99th percentile, the worst), that of the last fifth of the chunks against the first, and
// the share of the lines in the window that show their colours while the block streams, its end
// kept in the window as the chat keeps it.
void _streamLong(benchmark::State &state, bool folding)
{
    Context context;
    context.config.enableCodeFolding = folding;
    QStringList lines;
    for (int i = 0; lines.size() < 2000; ++i) {
        lines << QStringLiteral("    for (int i = 0; i < %1; ++i) { total += \"x\"[0] * i; } // step").arg(i)
              << QStringLiteral("\tstep_%1(a, b); // a tab first").arg(i);
    }
    int salt = 0;
    std::vector<double> cpu;
    double first = 0;
    double last = 0;
    qint64 coloured = 0; // of the lines shown after every tenth chunk, those that show colours
    qint64 shownLines = 0;
    for (auto _ : state) {
        const QString code = QStringLiteral("// run %1\n").arg(++salt) + lines.join(u'\n');
        QWidget window;
        window.resize(700, 900);
        auto *widget = new CodeBlockWidget(MdBlockPtr(makeMd<MdCodeBlock>(QString(), QStringLiteral("cpp"))),
                                           context.get(), &window);
        window.show();
        std::vector<double> run;
        for (qsizetype end = 200; end < code.size() + 200; end += 200) {
            const double start = benchtiming::threadSeconds();
            widget->updateBlock(MdBlockPtr(makeMd<MdCodeBlock>(code.left(end), QStringLiteral("cpp"))), context.get());
            widget->resize(680, widget->heightForWidth(680));
            // The chat follows the end of a streaming answer.
            widget->move(0, std::min(0, window.height() - widget->height()));
            window.repaint();
            // Asleep till the next chunk, so that only the work counts (results come meanwhile).
            QEventLoop frame;
            QTimer::singleShot(4, &frame, &QEventLoop::quit);
            frame.exec();
            run.push_back((benchtiming::threadSeconds() - start) * 1e3);
            if (run.size() % 10 == 0) {
                // The lines in the window, as painted.
                const CodeTextView *view = widget->codeView();
                const int top = view->viewport()->mapTo(&window, QPoint()).y();
                const int from = int(std::max(0.0, -top / view->lineStep()));
                const int to = int((window.height() - top) / view->lineStep());
                QTextBlock line = view->document()->findBlockByNumber(from);
                for (int n = from; n <= to && line.isValid(); ++n, line = line.next()) {
                    coloured += !line.layout()->formats().isEmpty();
                    ++shownLines;
                }
            }
        }
        while (!widget->isHighlighted())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        const size_t fifth = run.size() / 5;
        for (size_t i = 0; i < fifth; ++i) {
            first += run[i];
            last += run[run.size() - 1 - i];
        }
        cpu.insert(cpu.end(), run.begin(), run.end());
    }
    state.counters["ui_cpu_ms_median"] = benchtiming::percentile(cpu, 0.5);
    state.counters["ui_cpu_ms_p99"] = benchtiming::percentile(cpu, 0.99);
    state.counters["ui_cpu_ms_worst"] = benchtiming::percentile(cpu, 1);
    state.counters["last_to_first_fifth"] = first > 0 ? last / first : 0;
    state.counters["coloured_lines_pct"] = shownLines > 0 ? 100.0 * double(coloured) / double(shownLines) : 0;
}
void BM_CodeBlockStreamLongFolded(benchmark::State &state) { _streamLong(state, true); }
BENCHMARK(BM_CodeBlockStreamLongFolded)->Unit(benchmark::kMillisecond)->Iterations(2);
void BM_CodeBlockStreamLongUnfolded(benchmark::State &state) { _streamLong(state, false); }
BENCHMARK(BM_CodeBlockStreamLongUnfolded)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN("*.debug=false;qt.qml.compiler=false")
