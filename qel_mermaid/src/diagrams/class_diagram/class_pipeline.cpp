/*
 * Builds the parser, layout and renderer for class diagrams and hands them to the base.
 */
#include "diagrams/class_diagram/class_pipeline.h"

ClassDiagramPipeline::ClassDiagramPipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<ClassDiagramParser>(), std::make_unique<ClassDiagramLayout>(measurer),
                      std::make_unique<ClassDiagramRenderer>(measurer))
{
}
