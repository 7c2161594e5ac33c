/*
 * Ties the pie stages together, from source text through PieModel and PieLayoutModel to the
 * finished drawing.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/pie/pie_layout.h"
#include "diagrams/pie/pie_model.h"
#include "diagrams/pie/pie_parser.h"
#include "diagrams/pie/pie_renderer.h"

class PiePipeline : public DiagramPipeline<PieModel, PieLayoutModel> {
public:
    explicit PiePipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
