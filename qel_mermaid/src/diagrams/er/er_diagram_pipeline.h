/*
 * Ties the ER parser, layout and renderer together; the measurer must outlive the pipeline,
 * because the renderer keeps a reference.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/er/er_diagram_layout.h"
#include "diagrams/er/er_diagram_model.h"
#include "diagrams/er/er_diagram_parser.h"
#include "diagrams/er/er_diagram_renderer.h"

class ErDiagramPipeline : public DiagramPipeline<ErDiagramModel, ErDiagramLayoutModel> {
public:
    explicit ErDiagramPipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
