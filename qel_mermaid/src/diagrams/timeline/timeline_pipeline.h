/*
 * Ties the timeline's parser, layout and renderer together as one pipeline type.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/timeline/timeline_layout.h"
#include "diagrams/timeline/timeline_model.h"
#include "diagrams/timeline/timeline_parser.h"
#include "diagrams/timeline/timeline_renderer.h"

class TimelinePipeline : public DiagramPipeline<TimelineModel, TimelineLayoutModel> {
public:
    /* The renderer keeps a reference to the measurer, so it must outlive the pipeline. */
    explicit TimelinePipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
