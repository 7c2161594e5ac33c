/*
 * Gives layout and renderer the same measurer, so both size text alike.
 */
#include "diagrams/pie/pie_pipeline.h"

PiePipeline::PiePipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<PieParser>(), std::make_unique<PieLayout>(measurer),
                      std::make_unique<PieRenderer>(measurer))
{
}
