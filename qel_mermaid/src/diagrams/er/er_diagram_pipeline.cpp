/*
 * Hands the same measurer to layout and renderer, so both measure text alike.
 */
#include "diagrams/er/er_diagram_pipeline.h"

ErDiagramPipeline::ErDiagramPipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<ErDiagramParser>(), std::make_unique<ErDiagramLayout>(measurer),
                      std::make_unique<ErDiagramRenderer>(measurer))
{
}
