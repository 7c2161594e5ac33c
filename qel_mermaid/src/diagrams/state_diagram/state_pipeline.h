/*
 * Declares the pipeline that takes state diagram source through a model and a layout model to a
 * drawing, with the standard text measurer unless given another.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/state_diagram/state_layout.h"
#include "diagrams/state_diagram/state_model.h"
#include "diagrams/state_diagram/state_parser.h"
#include "diagrams/state_diagram/state_renderer.h"

class StateDiagramPipeline : public DiagramPipeline<StateDiagramModel, StateDiagramLayoutModel> {
public:
    explicit StateDiagramPipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
