// The message bubble on the UI thread: a 50 KB answer streamed into one bubble in 20-character
// chunks (set, relayout and paint of the screen showing the end, per chunk: median and p99), and a
// bubble with 60 tool calls updated as each call finishes (per update, the card open).
#include "gui_bench_main.h"
#include "theme/app_theme.h"
#include "chat/message_bubble.h"
#include "chat/tool_call_summary_card.h"

#include <QApplication>
#include <QImage>
#include <QEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

namespace {

constexpr int kWidth = 900;
constexpr int kViewportHeight = 1000;

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::floor(p * double(values.size() - 1) + 0.5)))];
}

// Headings, paragraphs with links and inline code, lists, a table every second section, quotes
// and a code block every third.
QString answer(qsizetype size)
{
    static const char section[] = R"md(## 第 %1 节：overview

This paragraph explains **bold ideas**, *italic notes* and `inline_code()` with a [reference link](https://example.com/%1).
A second sentence continues the thought in plain words so that the paragraph wraps over a few lines.
中文说明：这一段用来检验中英文混排的换行，以及链接 [文档](https://example.com/doc/%1) 的显示效果。

- First point with `code`
- Second point with a longer text that wraps onto a second line in the message view
1. Step one
2. Step two

> A short quote with *emphasis*.

)md";
    static const char table[] = "| Name | Value |\n|:-----|-----:|\n| alpha | 1 |\n| beta | 2 |\n\n";
    static const char code[] = "```cpp\nint main() {\n    return 0;\n}\n```\n\n";
    QString text;
    for (int n = 1; text.size() < size; ++n) {
        text += QString::fromUtf8(section).arg(n);
        if (n % 2 == 0)
            text += QString::fromUtf8(table);
        if (n % 3 == 0)
            text += QString::fromUtf8(code);
    }
    return text.left(size);
}

// What the list does for a shown bubble in a frame: its height for the width, the geometry, then
// the paint of the part on screen.
void frame(MessageBubble &bubble, QImage &image, bool showEnd)
{
    const int height = bubble.heightForWidth(kWidth);
    if (height != bubble.height())
        bubble.resize(kWidth, height);
    image.fill(Qt::white);
    const int top = showEnd ? std::max(0, height - kViewportHeight) : 0;
    bubble.render(&image, QPoint(), QRegion(0, top, kWidth, kViewportHeight));
}

void BM_StreamAnswerIntoBubble(benchmark::State &state)
{
    const QString text = answer(50 * 1024);
    QImage image(kWidth, kViewportHeight, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> all, at50;
    for (auto _ : state) {
        ChatMessage m(MessageRole::assistant, QString());
        m.status = MessageStatus::streaming;
        for (int i = 0; i < 6; ++i) {
            ToolCall c;
            c.name = QStringLiteral("read_file");
            c.arguments = Json{{"path", "src/file.cpp"}};
            c.result = QStringLiteral("{}");
            m.toolCalls.append(c);
        }
        MessageBubble bubble(MessageBubbleOptions{.message = m});
        bubble.resize(kWidth, 100);
        bubble.show();
        for (qsizetype at = 20; at <= text.size(); at += 20) {
            m.content = text.left(at);
            const double start = threadSeconds();
            bubble.setMessage(m);
            bubble.markdownView()->flush();
            frame(bubble, image, true);
            const double elapsed = threadSeconds() - start;
            all.push_back(elapsed);
            if (at > 48 * 1024)
                at50.push_back(elapsed);
        }
    }
    state.counters["chunk_median_ms"] = percentile(all, 0.5) * 1000;
    state.counters["chunk_p99_ms"] = percentile(all, 0.99) * 1000;
    state.counters["at50KB_median_ms"] = percentile(at50, 0.5) * 1000;
}
BENCHMARK(BM_StreamAnswerIntoBubble)->Unit(benchmark::kSecond)->Iterations(1);

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Shown in a window 1000 px high, as in the list: each update is set, then the posted layout and
// paint requests run, so only what changed is painted.
void BM_SixtyCallsFinishing(benchmark::State &state)
{
    std::vector<double> updates, sets;
    PaintCounter cardPaints;
    for (auto _ : state) {
        ChatMessage m(MessageRole::assistant, QStringLiteral("正在处理这些文件。"));
        m.status = MessageStatus::streaming;
        for (int i = 0; i < 60; ++i) {
            ToolCall c;
            c.name = i % 3 == 0 ? QStringLiteral("run_command") : QStringLiteral("read_file");
            c.arguments = Json{{"path", QStringLiteral("src/f%1.cpp").arg(i).toStdString()}, {"command", "make -j4"}};
            c.isRunning = true;
            m.toolCalls.append(c);
        }
        QWidget window;
        window.resize(kWidth, kViewportHeight);
        auto *bubble = new MessageBubble(
            MessageBubbleOptions{.message = m, .toolCardState = ToolCallCardState{true, std::nullopt}}, &window);
        bubble->setGeometry(0, 0, kWidth, bubble->heightForWidth(kWidth));
        window.show();
        QCoreApplication::processEvents();
        bubble->toolCard()->installEventFilter(&cardPaints);
        for (int i = 0; i < 60; ++i) {
            m.toolCalls[i].isRunning = false;
            m.toolCalls[i].result = QStringLiteral("{\"success\":true}");
            const double start = threadSeconds();
            bubble->setMessage(m);
            (void)bubble->heightForWidth(kWidth);
            const double set = threadSeconds();
            QCoreApplication::sendPostedEvents();
            updates.push_back(threadSeconds() - start);
            sets.push_back(set - start);
        }
    }
    state.counters["update_median_ms"] = percentile(updates, 0.5) * 1000;
    state.counters["update_max_ms"] = percentile(updates, 1.0) * 1000;
    // The update without the paint: the new calls given to the card, the height measured again.
    state.counters["set_median_ms"] = percentile(sets, 0.5) * 1000;
    state.counters["card_paints_per_update"] = double(cardPaints.paints) / double(updates.size());
}
BENCHMARK(BM_SixtyCallsFinishing)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN()
