#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/class_diagram/class_model.h"

#include <QStringList>

// Reads a class diagram line by line: class lines and blocks with their members, stereotypes,
// relations with cardinalities and labels, and notes. Titles and directions are read and dropped;
// every other line that no pattern reads is ignored.
class ClassDiagramParser : public DiagramParser<ClassDiagramModel> {
public:
    ClassDiagramModel parse(const QString &source) override;

    // One line of a class body; none for an empty text.
    static std::optional<ClassMember> _parseMember(const QString &text);
    static RelationType _parseRelationType(const QString &arrow);
    static ClassEntityKind _parseEntityKind(const QString &word);
    static QString _stripGeneric(const QString &name);

private:
    static void _ensureClass(ClassDiagramModel &model, const QString &id);
    static bool _tryParseRelation(ClassDiagramModel &model, const QString &line);
};
