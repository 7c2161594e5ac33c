/*
 * Hands the base pipeline its parser, layout and renderer, the latter two sharing one measurer.
 */
#include "diagrams/flowchart/flowchart_pipeline.h"

FlowchartPipeline::FlowchartPipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<FlowchartParser>(), std::make_unique<FlowchartLayout>(measurer),
                      std::make_unique<FlowchartRenderer>(measurer))
{
}
