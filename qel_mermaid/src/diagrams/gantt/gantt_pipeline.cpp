/*
 * Wires the Gantt stages together; only the renderer is given the measurer.
 */
#include "diagrams/gantt/gantt_pipeline.h"

GanttPipeline::GanttPipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<GanttParser>(), std::make_unique<GanttLayout>(),
                      std::make_unique<GanttRenderer>(measurer))
{
}
