/*
 * Declares the Gantt chain of parser, layout and renderer as one type, which uses the standard
 * measurer by default.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/gantt/gantt_layout.h"
#include "diagrams/gantt/gantt_model.h"
#include "diagrams/gantt/gantt_parser.h"
#include "diagrams/gantt/gantt_renderer.h"

class GanttPipeline : public DiagramPipeline<GanttModel, GanttLayoutModel> {
public:
    explicit GanttPipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
