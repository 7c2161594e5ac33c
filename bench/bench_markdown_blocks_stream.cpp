// The message view with its controlled blocks: a 50 KB answer holding ten highlighted code blocks,
// three tables, formulas and a diagram, streamed in 20-character chunks into one live view as the
// chat does: setData, the frame's flush, then the events that arrived (the paint of the window,
// highlight results, the diagram's redraw). The view sits in a scrolled list that shows its end.
// Per-chunk UI-thread CPU time: median, p99 and the worst chunk; the events' share apart.
#include <qel_markdown/markdown_preview.h>

#include "bench_timing.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using benchtiming::percentile;
using benchtiming::threadSeconds;

constexpr int kWidth = 700;
constexpr int kViewportHeight = 1000;

QString answer(qsizetype size)
{
    static const char prose[] = R"md(## 第 %1 部分：实现说明

This part explains **the approach** with `inline_code()` and a [reference](https://example.com/%1), and the
relation $\sum_{i=1}^{%1} i = \frac{n(n+1)}{2}$ that the code relies on. 中文说明：下面的代码演示了具体做法。

)md";
    static const char code[] = R"md(```cpp
// step %1
#include <vector>
template <typename T>
T accumulate%1(const std::vector<T> &values)
{
    T sum{};
    for (const T &v : values)
        sum += v * %1; // weighted
    return sum;
}
```

)md";
    static const char python[] = R"md(```python
def step_%1(items):
    """Return the doubled items."""
    return [x * 2 for x in items if x > %1]
```

)md";
    static const char table[] = R"md(| 名称 | 数值 | 说明 |
|:-----|:----:|-----:|
| alpha | $x_%1$ | first |
| beta | 2 | **second** |
| gamma | 3 | `third` |

)md";
    static const char diagram[] = R"md(```mermaid
graph TD
  A[开始] --> B{检查输入}
  B -->|有效| C[处理]
  B -->|无效| D[报错]
  C --> E[结束]
  D --> E
```

)md";
    QString text;
    int codeBlocks = 0, tables = 0;
    bool diagramPlaced = false;
    for (int n = 1; text.size() < size; ++n) {
        text += QString::fromUtf8(prose).arg(n);
        if (codeBlocks < 10 && n % 2 == 1) {
            text += QString::fromUtf8(codeBlocks % 2 ? python : code).arg(n);
            ++codeBlocks;
        }
        if (tables < 3 && n % 7 == 3) {
            text += QString::fromUtf8(table).arg(n);
            ++tables;
        }
        if (!diagramPlaced && n == 6) {
            text += QString::fromUtf8(diagram);
            diagramPlaced = true;
        }
    }
    text.truncate(size);
    return text;
}

void BM_StreamAnswerWithBlocks(benchmark::State &state)
{
    const QString text = answer(50 * 1024);
    std::vector<double> chunks, events;
    for (auto _ : state) {
        // As in the chat: the view in a scrolled list whose window shows the end.
        QScrollArea list;
        list.setFrameShape(QFrame::NoFrame);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *preview = new MarkdownPreview(QString(), MarkdownTheme::light());
        list.setWidget(preview);
        list.resize(kWidth + list.verticalScrollBar()->sizeHint().width(), kViewportHeight);
        preview->resize(kWidth, 100);
        list.show();
        QCoreApplication::processEvents();
        for (qsizetype at = 20; at <= text.size() + 19; at += 20) {
            const double start = threadSeconds();
            preview->setData(text.left(at));
            preview->flush();
            const int height = preview->heightForWidth(kWidth);
            if (height != preview->height())
                preview->resize(kWidth, height);
            list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
            const double laidOut = threadSeconds();
            // The paint of the window, highlight results, the diagram's redraw.
            QCoreApplication::processEvents();
            const double end = threadSeconds();
            chunks.push_back(end - start);
            events.push_back(end - laidOut);
        }
        state.counters["height_px"] = preview->height();
    }
    const auto ms = [](double s) { return s * 1000; };
    state.counters["chunks"] = double(chunks.size());
    state.counters["chunk_median_ms"] = ms(percentile(chunks, 0.5));
    state.counters["chunk_p99_ms"] = ms(percentile(chunks, 0.99));
    state.counters["chunk_max_ms"] = ms(percentile(chunks, 1.0));
    state.counters["events_median_ms"] = ms(percentile(events, 0.5));
    state.counters["events_p99_ms"] = ms(percentile(events, 0.99));
}
BENCHMARK(BM_StreamAnswerWithBlocks)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
