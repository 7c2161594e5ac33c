// The message view: a 50 KB answer laid out and painted from scratch at 700 px, the same answer
// streamed in 20-character chunks into one live view (parse, reconcile, relayout and paint per chunk;
// median and p99, with the parse apart from the rest, at 5 KB and at 50 KB shown), and resizing the
// laid-out answer.
#include <qel_markdown/markdown_preview.h>

#include "parser/block_parser.h"
#include "widgets/markdown_preview_p.h"

#include "bench_timing.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using benchtiming::percentile;
using benchtiming::threadSeconds;

constexpr int kWidth = 700;
constexpr int kViewportHeight = 1000;

// A mixed answer: headings, paragraphs with links and one inline formula per section (40 in 50 KB),
// lists, a table every second section, quotes.
QString mixedAnswer(qsizetype size)
{
    static const char section[] = R"md(## Section %1: 概述 and overview

This paragraph explains **bold ideas**, *italic notes* and `inline_code()` with a [reference link](https://example.com/%1).
The relation $E_{%1} = m c^2 + \alpha_%1$ holds here; a second sentence continues the thought in plain words so
that the paragraph wraps over a few lines at the width of a chat message, as answers usually do.
中文说明：这一段用来检验中英文混排的换行，以及链接 [文档](https://example.com/doc/%1) 的显示效果。

- First point with `code`
- Second point with a longer text that wraps onto a second line in the message view
  - nested point with **bold**
- [x] a finished task
1. Step one
2. Step two

> A short quote with *emphasis* and a second sentence.

)md";
    static const char table[] = R"md(| Name | Value | Note |
|:-----|:-----:|-----:|
| alpha | 1 | first |
| beta | 2 | second |

)md";
    QString text;
    for (int n = 1; text.size() < size; ++n) {
        text += QString::fromUtf8(section).arg(n);
        if (n % 2 == 0)
            text += QString::fromUtf8(table);
    }
    text.truncate(size);
    return text;
}

void paintViewport(MarkdownPreview &preview, QImage &image, int top)
{
    QPainter painter(&image);
    preview.render(&painter, QPoint(0, -top), QRegion(0, top, kWidth, kViewportHeight));
}

// The machine the benchmarks run on is shared: the fastest of the repetitions is the figure least
// disturbed by other work.
double fastest(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// From scratch: a new view, its parse, build, layout at 700 px and the paint of the first screen.
void BM_LayoutAndPaint50KB(benchmark::State &state)
{
    const QString text = mixedAnswer(50 * 1024);
    QImage image(kWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto preview = std::make_unique<MarkdownPreview>(text, MarkdownTheme::light());
        preview->resize(kWidth, preview->heightForWidth(kWidth));
        paintViewport(*preview, image, 0);
        benchmark::DoNotOptimize(image.bits());
        // Tearing the view down is not part of showing it.
        state.PauseTiming();
        preview.reset();
        state.ResumeTiming();
    }
    MarkdownPreview preview(text, MarkdownTheme::light());
    state.counters["height_px"] = preview.heightForWidth(kWidth);
}
BENCHMARK(BM_LayoutAndPaint50KB)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

// Streaming: each chunk is appended, then the view parses, reconciles, lays out and paints the
// screen showing the end. Per-chunk figures (thread CPU time) near 5 KB and near 50 KB shown, the
// view's parse (of the blocks that may still change) apart from the rest; a full parse of the same
// text for comparison.
void BM_Stream50KBIn20CharChunks(benchmark::State &state)
{
    const QString text = mixedAnswer(50 * 1024);
    QImage image(kWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> all, chunk5, chunk50, parse5, parse50, full5, full50;
    for (auto _ : state) {
        MarkdownPreview preview(QString(), MarkdownTheme::light());
        preview.resize(kWidth, 100);
        MarkdownPreviewPrivate &d = *preview.d_func();
        const BlockParser parser;
        for (qsizetype at = 20; at <= text.size(); at += 20) {
            const QString shown = text.left(at);
            // What setData() and the next frame do, with the parse timed on its own.
            const double start = threadSeconds();
            d.data = shown;
            const MdBlockList blocks = d.parse();
            const double parsed = threadSeconds();
            d.reconcile(blocks);
            d.layoutTo(kWidth);
            const int height = int(std::ceil(d.root->height));
            if (height != preview.height())
                preview.resize(kWidth, height);
            paintViewport(preview, image, std::max(0, height - kViewportHeight));
            const double end = threadSeconds();
            all.push_back(end - start);
            const bool at5 = at > 4 * 1024 && at <= 6 * 1024;
            const bool at50 = at > 48 * 1024;
            if (at5 || at50) {
                const double p0 = threadSeconds();
                benchmark::DoNotOptimize(parser.parse(shown));
                (at5 ? full5 : full50).push_back(threadSeconds() - p0);
                (at5 ? chunk5 : chunk50).push_back(end - start);
                (at5 ? parse5 : parse50).push_back(parsed - start);
            }
        }
    }
    const auto ms = [](double s) { return s * 1000; };
    const auto rest = [](std::vector<double> chunks, const std::vector<double> &parses) {
        for (size_t i = 0; i < chunks.size(); ++i)
            chunks[i] -= parses[i];
        return percentile(chunks, 0.5);
    };
    state.counters["chunk_median_ms"] = ms(percentile(all, 0.5));
    state.counters["chunk_p99_ms"] = ms(percentile(all, 0.99));
    state.counters["at5KB_median_ms"] = ms(percentile(chunk5, 0.5));
    state.counters["at5KB_parse_ms"] = ms(percentile(parse5, 0.5));
    state.counters["at5KB_rest_ms"] = ms(rest(chunk5, parse5));
    state.counters["at5KB_fullparse_ms"] = ms(percentile(full5, 0.5));
    state.counters["at50KB_median_ms"] = ms(percentile(chunk50, 0.5));
    state.counters["at50KB_p99_ms"] = ms(percentile(chunk50, 0.99));
    state.counters["at50KB_parse_ms"] = ms(percentile(parse50, 0.5));
    state.counters["at50KB_rest_ms"] = ms(rest(chunk50, parse50));
    state.counters["at50KB_fullparse_ms"] = ms(percentile(full50, 0.5));
}
BENCHMARK(BM_Stream50KBIn20CharChunks)->Unit(benchmark::kSecond)->Iterations(1);

// Resizing: the laid-out answer is laid out again at another width (and the first screen painted).
void BM_Resize50KB(benchmark::State &state)
{
    const QString text = mixedAnswer(50 * 1024);
    QImage image(kWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    MarkdownPreview preview(text, MarkdownTheme::light());
    preview.resize(kWidth, preview.heightForWidth(kWidth));
    int step = 0;
    for (auto _ : state) {
        const int width = kWidth - 10 - (step++ % 10) * 10;
        preview.resize(width, preview.heightForWidth(width));
        paintViewport(preview, image, 0);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_Resize50KB)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
