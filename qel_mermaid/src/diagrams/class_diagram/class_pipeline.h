/*
 * Binds the class diagram's model and layout types to the generic pipeline.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/class_diagram/class_layout.h"
#include "diagrams/class_diagram/class_model.h"
#include "diagrams/class_diagram/class_parser.h"
#include "diagrams/class_diagram/class_renderer.h"

class ClassDiagramPipeline : public DiagramPipeline<ClassDiagramModel, ClassDiagramLayoutModel> {
public:
    /* The renderer keeps only a reference to the measurer, so one passed in must outlive the
       pipeline. */
    explicit ClassDiagramPipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
