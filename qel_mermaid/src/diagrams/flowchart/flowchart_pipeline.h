/*
 * Binds the flowchart's model and layout model to the generic diagram pipeline; callers may omit
 * the measurer and get the standard one.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/flowchart/flowchart_layout.h"
#include "diagrams/flowchart/flowchart_model.h"
#include "diagrams/flowchart/flowchart_parser.h"
#include "diagrams/flowchart/flowchart_renderer.h"

class FlowchartPipeline : public DiagramPipeline<FlowchartModel, FlowchartLayoutModel> {
public:
    explicit FlowchartPipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
