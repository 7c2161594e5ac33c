/*
 * Builds the parser, layout and renderer of state diagrams, and gives the last two the same text
 * measurer.
 */
#include "diagrams/state_diagram/state_pipeline.h"

StateDiagramPipeline::StateDiagramPipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<StateDiagramParser>(), std::make_unique<StateDiagramLayout>(measurer),
                      std::make_unique<StateDiagramRenderer>(measurer))
{
}
