/*
 * Builds the sequence diagram's parser, layout and renderer, with one text measurer behind the
 * latter two.
 */
#include "diagrams/sequence/sequence_pipeline.h"

SequencePipeline::SequencePipeline(const DiagramTextMeasurer &measurer)
    : DiagramPipeline(std::make_unique<SequenceParser>(), std::make_unique<SequenceLayout>(measurer),
                      std::make_unique<SequenceRenderer>(measurer))
{
}
