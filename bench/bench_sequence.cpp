// Sequence diagrams and timelines: parse and lay out with the real fonts (the cost of every
// layout pass of a diagram view), and the whole pipeline with the drawing.
#include "diagrams/sequence/sequence_pipeline.h"
#include "diagrams/timeline/timeline_pipeline.h"

#include "gui_bench_main.h"

namespace {

// n messages among eight participants, every arrow in turn, with notes, activations and
// blocks nested three deep every few dozen messages; labels in English and Chinese.
QString conversation(int messages)
{
    // The arrow and the sender both follow i % 8, so each participant keeps one arrow: U sends
    // "->>" and S5 sends "--x".
    static const char *const arrows[] = {"->>", "-->>", "->", "-->", "-x", "--x", "-)", "--)"};
    QString s = QStringLiteral("sequenceDiagram\ntitle Generated\nactor U as 用户\n");
    for (int p = 1; p < 8; ++p)
        s += QStringLiteral("participant S%1 as Service %1\n").arg(p);
    auto id = [](int n) { return n == 0 ? QStringLiteral("U") : QStringLiteral("S%1").arg(n); };
    for (int i = 0; i < messages; ++i) {
        // A group of 40 messages opens two blocks at its first message, starts the else branch at
        // its 21st and closes both after its last. The message count must therefore be a multiple
        // of 40, as 200 and 2000 are, or the last blocks stay open.
        if (i % 40 == 0)
            s += QStringLiteral("loop Batch %1\nalt ok\n").arg(i / 40);
        if (i % 40 == 20)
            s += QStringLiteral("else 重试 %1\n").arg(i);
        // No message goes back to its sender: that would need 2i + 1 to be a multiple of 8, and it
        // is odd. For i = 5 the sender is S5 and 16 % 8 = 0 makes U the receiver.
        const int from = i % 8, to = (i * 3 + 1) % 8;
        // The call with four strings fills %1 to %4 in one pass and leaves %5 for the message
        // number.
        s += QStringLiteral("%1%2%3: %4 %5\n")
                 .arg(id(from), QLatin1String(arrows[i % 8]), id(to),
                      i % 2 ? QStringLiteral("请求数据") : QStringLiteral("GET /api/items"))
                 .arg(i);
        if (i % 10 == 5)
            s += QStringLiteral("Note over %1,%2: checkpoint %3\n").arg(id(from), id(to)).arg(i);
        if (i % 16 == 3)
            s += QStringLiteral("activate %1\n").arg(id(to));
        if (i % 16 == 11)
            s += QStringLiteral("deactivate %1\n").arg(id(from));
        if (i % 40 == 39)
            s += QStringLiteral("end\nend\n");
    }
    return s;
}

// Writes a section for every four events and a year for every four sections. Event 20 opens "2001
// Q2": 20 / 16 = 1 year after 2000, and 20 / 4 % 4 + 1 = 2. With 50 events there are 13 sections,
// the last with two events.
QString history(int events)
{
    QString s = QStringLiteral("timeline\ntitle Generated history\n");
    for (int i = 0; i < events; ++i) {
        if (i % 4 == 0)
            s += QStringLiteral("section %1 Q%2\n").arg(2000 + i / 16).arg(i / 4 % 4 + 1);
        s += QStringLiteral("Month %1 : Release %1 with a longer description that wraps\n  第二行说明\n").arg(i);
    }
    return s;
}

void BM_SequenceParseAndLayout(benchmark::State &state)
{
    const QString source = conversation(int(state.range(0)));
    // The parser and the layout live through all iterations, so whatever they keep between calls
    // is part of what is measured.
    SequenceParser parser;
    SequenceLayout layout;
    // The font caches are filled once, as in a running application.
    layout.layout(parser.parse(source), {}, QelMermaidTheme::light());
    for (auto _ : state)
        benchmark::DoNotOptimize(layout.layout(parser.parse(source), {}, QelMermaidTheme::light()));
    // One more pass outside the timed loop, only to count what the label shows.
    const SequenceLayoutModel l = layout.layout(parser.parse(source), {}, QelMermaidTheme::light());
    state.SetLabel(QStringLiteral("%1 messages, %2 notes, %3 blocks, %4 KB")
                       .arg(l.messages.size())
                       .arg(l.notes.size())
                       .arg(l.blocks.size())
                       .arg(source.size() / 1024)
                       .toStdString());
}
BENCHMARK(BM_SequenceParseAndLayout)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SequencePipeline(benchmark::State &state)
{
    const QString source = conversation(int(state.range(0)));
    SequencePipeline pipeline;
    // The first run stays outside the timing. It takes the costs of a first call and gives the
    // size of the drawing for the label.
    const auto d = pipeline.process(source, {}, QelMermaidTheme::light());
    state.SetLabel(QStringLiteral("%1 ops, %2 x %3").arg(d->ops.size()).arg(d->width).arg(d->height).toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(pipeline.process(source, {}, QelMermaidTheme::light()));
}
BENCHMARK(BM_SequencePipeline)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The largest source the view accepts: a parse of the whole text.
void BM_SequenceParseAtTheCap(benchmark::State &state)
{
    QString source = QStringLiteral("sequenceDiagram\n");
    int i = 0;
    // The margin keeps the last line under the limit. A line takes 11 characters and the digits of
    // i, as "P0->>P3: m0" with its line break takes 12, and an int has at most 10 digits, so no
    // line is longer than 21.
    while (source.size() < DiagramPipelineBase::maxSourceLength - 32) {
        source += QStringLiteral("P%1->>P%2: m%3\n").arg(i % 10).arg((i + 3) % 10).arg(i);
        ++i;
    }
    SequenceParser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(source));
    state.SetLabel(QStringLiteral("%1 messages").arg(i).toStdString());
}
BENCHMARK(BM_SequenceParseAtTheCap)->Unit(benchmark::kMillisecond);

void BM_TimelinePipeline(benchmark::State &state)
{
    const QString source = history(int(state.range(0)));
    TimelinePipeline pipeline;
    // Untimed, so that first-call costs stay out of the loop. The 700 limits the layout in one
    // direction and the other is left open, so the drawing can grow with the number of events.
    pipeline.process(source, {700, DiagramConstraints::unbounded}, QelMermaidTheme::light());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            pipeline.process(source, {700, DiagramConstraints::unbounded}, QelMermaidTheme::light()));
}
BENCHMARK(BM_TimelinePipeline)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
SOLVANE_GUI_BENCHMARK_MAIN()
