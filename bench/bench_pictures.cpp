// Eight 8000 × 8000 PNG pictures as data URIs in an answer of about 2 MB, shown in a live view
// at 700 px. The time is that from making the view to the end of its first frame; counters: the
// longest the UI thread spent on one event after that frame until every picture had arrived or
// been refused (the stall the user sees, the worst of all runs; target under 16 ms), the fastest
// first frame, both also as the UI thread's own CPU time (what is left of them on a machine other
// work shares), the time until the pictures were in, how many were shown and refused, the parse of
// the text alone, and the process's resident memory before and its peak after.
#include <qel_markdown/markdown_preview.h>

#include "parser/block_parser.h"
#include "widgets/image_view.h"
#include "widgets/markdown_preview_p.h"

#include "bench_timing.h"
#include "gui_bench_main.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// The longest top-level event of the UI thread since the last reset.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Events of other threads (the pictures worker's jobs) hold nobody up.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (_depth++ > 0 || !measuring) {
            const bool done = QApplication::notify(receiver, event);
            --_depth;
            return done;
        }
        QElapsedTimer clock;
        clock.start();
        const double cpu = benchtiming::threadSeconds();
        const bool done = QApplication::notify(receiver, event);
        longestNs = std::max(longestNs, clock.nsecsElapsed());
        longestCpuSeconds = std::max(longestCpuSeconds, benchtiming::threadSeconds() - cpu);
        --_depth;
        return done;
    }

    static TimingApplication *instance() { return static_cast<TimingApplication *>(qApp); }

    bool measuring = false;
    qint64 longestNs = 0;
    double longestCpuSeconds = 0; // this thread's own time: others' work on a shared machine left out

private:
    int _depth = 0;
};

// Linux's resident memory figures of this process, in MB ("VmRSS" now, "VmHWM" the peak).
double memoryMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

// The peak is counted again from here.
void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

const QString &answer()
{
    static const QString text = [] {
        const QList<QColor> colors{Qt::red,     Qt::green,  Qt::blue, Qt::cyan,
                                   Qt::magenta, Qt::yellow, Qt::gray, Qt::darkRed};
        QString out = QStringLiteral("# 八张图\n\n下面是八张 8000 × 8000 的图片，每张之前有一段说明文字。\n\n");
        for (int i = 0; i < colors.size(); ++i) {
            QImage image(8000, 8000, QImage::Format_RGB888);
            image.fill(colors[i]);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG", 0);
            out += QStringLiteral("第 %1 张图的说明。\n\n![图%1](data:image/png;base64,%2)\n\n")
                       .arg(i + 1)
                       .arg(QString::fromLatin1(png.toBase64()));
        }
        out += QStringLiteral("图后的结论。\n");
        return out;
    }();
    return text;
}

class ProbedPreview : public MarkdownPreview {
public:
    using MarkdownPreview::MarkdownPreview;
    QElapsedTimer *clock = nullptr;
    qint64 firstFrameNs = -1;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        MarkdownPreview::paintEvent(event);
        if (firstFrameNs < 0 && clock)
            firstFrameNs = clock->nsecsElapsed();
    }
};

QList<ImageBox *> boxesOf(MarkdownPreview &preview)
{
    QList<ImageBox *> out;
    for (const MdLeafEntry &entry : preview.d_func()->placed.leaves)
        for (const MdTextLeaf::Object &object : entry.leaf->objects())
            if (auto *box = dynamic_cast<ImageBox *>(object.box.get()))
                out << box;
    return out;
}

void BM_EightLargePicturesFirstFrameAndStall(benchmark::State &state)
{
    const QString &text = answer();
    TimingApplication *app = TimingApplication::instance();
    double fastestMs = 1e9, firstFrameCpuMs = 1e9, stallCpuMs = 0, stallMs = 0, arrivedMs = 0, rssBefore = 0,
           peakAfter = 0, shown = 0, refused = 0, textMb = 0;
    // The part of the first frame that is the parse of the text alone.
    QElapsedTimer parseClock;
    parseClock.start();
    benchmark::DoNotOptimize(BlockParser().parse(text));
    const double parseMs = double(parseClock.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        resetPeakMemory();
        rssBefore = memoryMb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = benchtiming::threadSeconds();
        ProbedPreview preview(text, MarkdownTheme::light());
        preview.clock = &clock;
        preview.resize(700, 800);
        preview.show();
        while (preview.firstFrameNs < 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(preview.firstFrameNs) * 1e-9);
        fastestMs = std::min(fastestMs, double(preview.firstFrameNs) / 1e6);
        firstFrameCpuMs = std::min(firstFrameCpuMs, (benchtiming::threadSeconds() - cpuStart) * 1e3);
        app->longestNs = 0;
        app->longestCpuSeconds = 0;
        app->measuring = true;
        // Until every picture has arrived or was refused; the view paints when one arrives.
        const auto settled = [&] {
            const QList<ImageBox *> boxes = boxesOf(preview);
            return boxes.size() == 8 && std::all_of(boxes.begin(), boxes.end(), [](ImageBox *b) {
                       return b->state() == ImageBox::State::loaded || b->state() == ImageBox::State::failed;
                   });
        };
        while (!settled())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        arrivedMs = double(clock.nsecsElapsed()) / 1e6;
        app->measuring = false;
        stallMs = std::max(stallMs, double(app->longestNs) / 1e6);
        stallCpuMs = std::max(stallCpuMs, app->longestCpuSeconds * 1e3);
        peakAfter = memoryMb("VmHWM:");
        shown = refused = 0;
        for (ImageBox *box : boxesOf(preview))
            (box->state() == ImageBox::State::loaded ? shown : refused) += 1;
        textMb = double(text.size()) / (1024.0 * 1024.0);
    }
    // The machine is shared: the fastest first frame is the one least disturbed by other work.
    state.counters["first_frame_fastest_ms"] = fastestMs;
    state.counters["first_frame_cpu_ms"] = firstFrameCpuMs;
    state.counters["longest_event_ms"] = stallMs;
    state.counters["longest_event_cpu_ms"] = stallCpuMs;
    state.counters["all_arrived_ms"] = arrivedMs;
    state.counters["shown"] = shown;
    state.counters["refused"] = refused;
    state.counters["rss_before_MB"] = rssBefore;
    state.counters["peak_after_MB"] = peakAfter;
    state.counters["answer_MB"] = textMb;
    state.counters["parse_ms"] = parseMs;
}
BENCHMARK(BM_EightLargePicturesFirstFrameAndStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runOffscreenBenchmarks<TimingApplication>(argc, argv, "*.debug=false;qt.qml.compiler=false");
}
