/*
 * Creates the parser, layout and renderer, handing the last two the same measurer.
 */
#include "diagrams/timeline/timeline_pipeline.h"

TimelinePipeline::TimelinePipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<TimelineParser>(), std::make_unique<TimelineLayout>(measurer),
                      std::make_unique<TimelineRenderer>(measurer))
{
}
