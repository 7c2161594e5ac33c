#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/er/er_diagram_model.h"

// Reads the header, entity blocks with one attribute a line, and relationship lines of two
// entity names around a connector of two cardinality tokens.
class ErDiagramParser : public DiagramParser<ErDiagramModel> {
public:
    ErDiagramModel parse(const QString &source) override;

    static std::optional<ErAttribute> _parseAttribute(const QString &line);
    static Cardinality _parseCardinality(QStringView token);

private:
    static void _ensureEntity(ErDiagramModel &model, const QString &name);
};
