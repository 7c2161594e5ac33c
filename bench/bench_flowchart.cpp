// Flowcharts: parse and lay out with the real fonts (the cost of every layout pass of a diagram
// view), the pipeline up to its drawing operations, the same with those operations painted into
// an image, scrolling a large chart in a diagram view, and sources built to make a naive matcher
// or layering go quadratic.
#include "core/diagram_painter.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "widget/diagram_canvas.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include "gui_bench_main.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace {

// n nodes, about 1.5 n edges: a spanning tree from earlier to later nodes, then forward extras,
// a few edges back up, labels on every seventh edge and every shape in turn.
QString chart(int nodes)
{
    static const char *const opens[] = {"[", "(", "([", "[[", "[(", "((", "{", "{{", "[/", "[\\", "[/", "[\\", ">"};
    static const char *const closes[] = {"]", ")", "])", "]]", ")]", "))", "}", "}}", "/]", "\\]", "\\]", "/]", "]"};
    QString s = QStringLiteral("graph TD\n");
    for (int i = 0; i < nodes; ++i)
        s += QStringLiteral("n%1%2Step %1%3\n")
                 .arg(i)
                 .arg(QLatin1String(opens[i % 13]))
                 .arg(QLatin1String(closes[i % 13]));
    quint32 seed = 12345;
    auto next = [&seed](int bound) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(bound));
    };
    int edges = 0;
    auto edge = [&](int from, int to) {
        const char *arrow = edges % 7 == 0 ? " -->|yes| " : (edges % 5 == 0 ? " -.-> " : " --> ");
        s += QStringLiteral("n%1%2n%3\n").arg(from).arg(QLatin1String(arrow)).arg(to);
        ++edges;
    };
    for (int i = 1; i < nodes; ++i)
        edge(std::max(0, i - 1 - next(6)), i);
    while (edges < nodes * 3 / 2) {
        const int a = next(nodes), b = next(nodes);
        if (a == b)
            continue;
        // One edge in twenty goes back up.
        if (edges % 20 == 0)
            edge(std::max(a, b), std::min(a, b));
        else
            edge(std::min(a, b), std::max(a, b));
    }
    return s;
}

// Warm fonts: the font caches are filled before timing, as in a running application.
void BM_ParseAndLayoutWarmFonts(benchmark::State &state)
{
    const QString source = chart(int(state.range(0)));
    FlowchartParser parser;
    FlowchartLayout layout;
    layout.layout(parser.parse(source), {}, QelMermaidTheme::light());
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.layout(parser.parse(source), {}, QelMermaidTheme::light()));
    state.SetLabel(QStringLiteral("%1 nodes, %2 edges")
                       .arg(parser.parse(source).nodes().size())
                       .arg(parser.parse(source).edges.size())
                       .toStdString());
}
BENCHMARK(BM_ParseAndLayoutWarmFonts)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// Parse, layout and renderer: the drawing operations, nothing painted.
void BM_PipelineToDrawOps(benchmark::State &state)
{
    const QString source = chart(int(state.range(0)));
    FlowchartPipeline pipeline;
    const auto d = pipeline.process(source, {}, QelMermaidTheme::light());
    state.SetLabel(QStringLiteral("%1 ops, %2 x %3").arg(d->ops.size()).arg(d->width).arg(d->height).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
}
BENCHMARK(BM_PipelineToDrawOps)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same with every operation painted into an image of the drawing's size (no text cache kept
// between iterations, as on a diagram's first paint).
void BM_PipelineAndFirstPaint(benchmark::State &state)
{
    const QString source = chart(int(state.range(0)));
    FlowchartPipeline pipeline;
    const auto first = pipeline.process(source, {}, QelMermaidTheme::light());
    QImage image(qMax(1, int(std::ceil(first->width))), qMax(1, int(std::ceil(first->height))),
                 QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const auto d = pipeline.process(source, {}, QelMermaidTheme::light());
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        DiagramPainter::paint(painter, *d);
    }
    state.SetLabel(QStringLiteral("%1 x %2 px").arg(image.width()).arg(image.height()).toStdString());
}
BENCHMARK(BM_PipelineAndFirstPaint)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// A chart in a 1000 x 700 diagram view, scrolled down and across in steps of 90 pixels (a wheel
// notch and a bit), each step painted at once: the time of one step's paint, the layout already
// made. Large charts used to paint all of themselves on every step.
void BM_ScrollStepPaintInViewport1000x700(benchmark::State &state)
{
    const QString source = chart(int(state.range(0)));
    QelMermaidView view(
        source, QelMermaidTheme::light(), [](const QelMermaidError &) {},
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    view.setHeightBounded(true);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();
    auto *scroll = view.findChild<QScrollArea *>();
    QScrollBar *down = scroll->verticalScrollBar();
    QScrollBar *across = scroll->horizontalScrollBar();
    view.repaint();
    int step = 0;
    for (auto _ : state) {
        ++step;
        down->setValue((step * 90) % (down->maximum() + 1));
        across->setValue((step * 37) % (across->maximum() + 1));
        view.repaint();
    }
    const DiagramDrawing &d = *view.repaintBoundary()->drawing();
    state.SetLabel(QStringLiteral("%1 ops, %2 x %3 px").arg(d.ops.size()).arg(d.width).arg(d.height).toStdString());
}
BENCHMARK(BM_ScrollStepPaintInViewport1000x700)->Arg(100)->Arg(800)->Unit(benchmark::kMillisecond);

// One long line whose every node form first looks like two shapes that never close, and whose
// every edge first looks like the labelled arrow that never comes.
QString hostileLine(int length)
{
    QString s = QStringLiteral("graph LR\nA0");
    for (int i = 1; s.size() < length; ++i)
        s += QStringLiteral(" -- x ---A%1[/x]").arg(i);
    return s;
}

void BM_ParseHostileLine(benchmark::State &state)
{
    const QString source = hostileLine(int(state.range(0)));
    FlowchartParser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(source));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseHostileLine)
    ->RangeMultiplier(2)
    ->Range(12 << 10, 96 << 10)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The largest source the view accepts, as one chain of 10,000-odd nodes closed into a cycle.
void BM_LongChainAtTheCap(benchmark::State &state)
{
    QString source = QStringLiteral("graph TD\n");
    int i = 0;
    while (source.size() < DiagramPipelineBase::maxSourceLength - 32) {
        source += QStringLiteral("N%1-->N%2\n").arg(i).arg(i + 1);
        ++i;
    }
    source += QStringLiteral("N%1-->N0\n").arg(i);
    FlowchartPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
    state.SetLabel(QStringLiteral("%1 nodes").arg(i + 1).toStdString());
}
BENCHMARK(BM_LongChainAtTheCap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN()
