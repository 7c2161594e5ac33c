#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/er/er_diagram_model.h"

#include <QRegularExpressionMatch>

// Reads the header, entity blocks with one attribute a line, and relationship lines of two
// entity names around a connector of two cardinality tokens. Names hold letters and digits of
// any script, "_" and "-"; a label in brackets may follow a name (CUSTOMER["Customer account"]).
// Attributes are a type (with a size: VARCHAR(255)), a name, keys ("PK, FK") and a comment.
class ErDiagramParser : public DiagramParser<ErDiagramModel> {
public:
    ErDiagramModel parse(const QString &source) override;

private:
    friend struct ErDiagramParserSeam;

    static std::optional<ErAttribute> _parseAttribute(const QString &line);
    static Cardinality _parseCardinality(QStringView token);
    static void _ensureEntity(ErDiagramModel &model, const QString &name);
    // Gives a known entity the label its alias group (quoted or not) wrote for it, if any.
    static void _nameEntity(ErDiagramModel &model, const QString &name, const QRegularExpressionMatch &match,
                            QStringView aliasGroup);
};
