// The message view: a 50 KB answer laid out and painted from scratch at 700 px, the same answer
// streamed in 20-character chunks into one live view (parse, reconcile, relayout and paint per chunk;
// median and p99, with the parse apart from the rest, at 5 KB and at 50 KB shown), and resizing the
// laid-out answer.
#include <qel_markdown/markdown_preview.h>

#include "parser/block_parser.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

namespace {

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

double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void paintViewport(MarkdownPreview &preview, QImage &image, int top)
{
    QPainter painter(&image);
    preview.render(&painter, QPoint(0, -top), QRegion(0, top, kWidth, kViewportHeight));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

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
BENCHMARK(BM_LayoutAndPaint50KB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Streaming: each chunk is appended, then the view parses, reconciles, lays out and paints the
// screen showing the end. Per-chunk figures (thread CPU time) near 5 KB and near 50 KB shown, with
// the parse of the same text timed apart.
void BM_Stream50KBIn20CharChunks(benchmark::State &state)
{
    const QString text = mixedAnswer(50 * 1024);
    QImage image(kWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> all, near5, near50, parse5, parse50;
    for (auto _ : state) {
        MarkdownPreview preview(QString(), MarkdownTheme::light());
        preview.resize(kWidth, 100);
        const BlockParser parser;
        for (qsizetype at = 20; at <= text.size(); at += 20) {
            const QString shown = text.left(at);
            const double start = threadSeconds();
            preview.setData(shown);
            preview.flush();
            const int height = preview.heightForWidth(kWidth);
            if (height != preview.height())
                preview.resize(kWidth, height);
            paintViewport(preview, image, std::max(0, height - kViewportHeight));
            const double chunk = threadSeconds() - start;
            all.push_back(chunk);
            const bool at5 = at > 4 * 1024 && at <= 6 * 1024;
            const bool at50 = at > 48 * 1024;
            if (at5 || at50) {
                const double p0 = threadSeconds();
                benchmark::DoNotOptimize(parser.parse(shown));
                const double parse = threadSeconds() - p0;
                (at5 ? near5 : near50).push_back(chunk);
                (at5 ? parse5 : parse50).push_back(parse);
            }
        }
    }
    const auto ms = [](double s) { return s * 1000; };
    state.counters["chunk_median_ms"] = ms(percentile(all, 0.5));
    state.counters["chunk_p99_ms"] = ms(percentile(all, 0.99));
    state.counters["at5KB_median_ms"] = ms(percentile(near5, 0.5));
    state.counters["at5KB_parse_ms"] = ms(percentile(parse5, 0.5));
    state.counters["at5KB_rest_ms"] = ms(percentile(near5, 0.5) - percentile(parse5, 0.5));
    state.counters["at50KB_median_ms"] = ms(percentile(near50, 0.5));
    state.counters["at50KB_p99_ms"] = ms(percentile(near50, 0.99));
    state.counters["at50KB_parse_ms"] = ms(percentile(parse50, 0.5));
    state.counters["at50KB_rest_ms"] = ms(percentile(near50, 0.5) - percentile(parse50, 0.5));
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
BENCHMARK(BM_Resize50KB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
