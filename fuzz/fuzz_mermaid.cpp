// Arbitrary text through the diagram router and the pie, flowchart, sequence and timeline
// pipelines: parse, lay out, render and paint must never crash or hang, whatever the input.
#include "core/diagram_painter.h"
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "diagrams/gantt/gantt_pipeline.h"
#include "diagrams/pie/pie_pipeline.h"
#include "diagrams/sequence/sequence_pipeline.h"
#include "diagrams/timeline/timeline_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"
#include "widget/diagram_router.h"

#include "offscreen_app.h"

#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

void paintSmall(const DiagramDrawing &drawing, const DiagramTextMeasurer &measurer)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DiagramPainter::paint(painter, drawing, measurer);
}

void run(DiagramPipelineBase &pipeline, const QString &source, const DiagramConstraints &constraints,
         const QelMermaidTheme &theme, const DiagramTextMeasurer &measurer)
{
    try {
        const auto drawing = pipeline.process(source, constraints, theme);
        if (drawing)
            paintSmall(*drawing, measurer);
    } catch (const std::exception &) {
        // Format errors are the expected outcome for most inputs.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char name[] = "fuzz_mermaid";
    startOffscreenApp(name);
    // Fill the font caches once, so that they do not look like leaks of the first input.
    DiagramTextStyle style;
    DiagramTextMeasurer::standard().measure(QStringLiteral("warm up 预热 …"), style, 40, 2);
    PiePipeline warm;
    run(warm, QStringLiteral("pie title T\n\"a\": 1\n\"b\": 2"), {300, DiagramConstraints::unbounded},
        QelMermaidTheme::light(), DiagramTextMeasurer::standard());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QelMermaidTheme &theme = (size % 2) ? QelMermaidTheme::dark() : QelMermaidTheme::light();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DiagramConstraints spaces[] = {
        {DiagramConstraints::unbounded, DiagramConstraints::unbounded},
        {400, DiagramConstraints::unbounded},
        {100, 300},
        {0, 0},
        {nan, nan},
    };

    (void)DiagramRouter::detectKind(source);
    (void)DiagramRouter::detectTypeName(source);
    if (auto pipeline = DiagramRouter::detect(source))
        run(*pipeline, source, spaces[size % 5], theme, DiagramTextMeasurer::standard());

    // The pie grammar needs no header, so every input is also a pie source; the exact fake keeps it quick.
    static const FakeDiagramTextMeasurer fake;
    PiePipeline pie(fake);
    for (const DiagramConstraints &c : spaces)
        run(pie, source, c, theme, fake);

    // Behind a flowchart header every line is a statement; the first byte picks the direction.
    static const char *const headers[] = {"graph TD\n", "graph BT\n", "flowchart LR\n", "flowchart RL\n"};
    FlowchartPipeline flowchart(fake);
    run(flowchart, QString::fromLatin1(headers[size ? data[0] % 4 : 0]) + source, spaces[size % 5], theme, fake);

    // The sequence grammar reads every line with or without its header; the timeline needs one.
    SequencePipeline sequence(fake);
    run(sequence, source, spaces[size % 5], theme, fake);
    TimelinePipeline timeline(fake);
    run(timeline, QStringLiteral("timeline\n") + source, spaces[(size + 1) % 5], theme, fake);
    {
        ErDiagramPipeline er(fake);
        run(er, QStringLiteral("erDiagram\n") + source, spaces[size % 5], theme, fake);
    }
    {
        GanttPipeline gantt(fake);
        run(gantt, QStringLiteral("gantt\n") + source, spaces[(size + 1) % 5], theme, fake);
    }
    ClassDiagramPipeline classes(fake);
    run(classes, QStringLiteral("classDiagram\n") + source, spaces[size % 5], theme, fake);
    StateDiagramPipeline states(fake);
    run(states, QStringLiteral("stateDiagram-v2\n") + source, spaces[size % 5], theme, fake);
    return 0;
}
