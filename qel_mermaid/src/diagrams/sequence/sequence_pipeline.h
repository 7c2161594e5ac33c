/*
 * Ties the sequence parser, layout and renderer into one DiagramPipeline; the measurer defaults to
 * the standard one and reaches layout and renderer.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/sequence/sequence_layout.h"
#include "diagrams/sequence/sequence_model.h"
#include "diagrams/sequence/sequence_parser.h"
#include "diagrams/sequence/sequence_renderer.h"

class SequencePipeline : public DiagramPipeline<SequenceModel, SequenceLayoutModel> {
public:
    explicit SequencePipeline(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());
};
