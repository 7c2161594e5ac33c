/*
 * Reads pie source line by line; input without sections throws.
 */
#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/pie/pie_model.h"

class PieParser : public DiagramParser<PieModel> {
public:
    PieModel parse(const QString &source) override;
};
