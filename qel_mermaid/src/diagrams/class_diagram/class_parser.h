#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/class_diagram/class_model.h"

#include <QStringList>

// Reads a class diagram line by line: class lines and blocks with their members, stereotypes,
// relations with cardinalities and labels, and notes. Titles and directions are read and dropped;
// every other line that no pattern reads is ignored.
//
// Class names hold letters and digits of any script, "_", and "-" between them; a class may be
// given a label in brackets ("class Shop[\"Online shop\"]", also where a relation names it).
// Generic types written with tildes are stored as they are shown, with angle brackets.
class ClassDiagramParser : public DiagramParser<ClassDiagramModel> {
public:
    ClassDiagramModel parse(const QString &source) override;

private:
    friend struct ClassDiagramParserSeam;

    // One line of a class body; none for an empty text.
    static std::optional<ClassMember> _parseMember(const QString &text);
    static RelationType _parseRelationType(const QString &arrow);
    static ClassEntityKind _parseEntityKind(const QString &word);
    static QString _stripGeneric(const QString &name);
    // Generic types as shown: "List~T~" is "List<T>", nested ones too ("Map~K, List~V~~").
    static QString _genericText(const QString &text);
    // A note's text as shown: "\n" and "<br>" break the line.
    static QString _noteText(const QString &text);
    // A relation's label as shown: without the double quotes around it.
    static QString _labelText(const QString &label);
    static void _ensureClass(ClassDiagramModel &model, const QString &id);
    // Gives a known class the label written for it, when one was.
    static void _setLabel(ClassDiagramModel &model, const QString &id, const std::optional<QString> &label);
    static bool _tryParseRelation(ClassDiagramModel &model, const QString &line);
    // "<<…>>" alone: a stereotype, whatever it holds ("<<Provider~T~>>").
    static bool _isStereotype(const QString &line);
    // What such a line shows between the guillemets: "<<Provider~T~>>" is "Provider<T>".
    static QString _stereotypeText(const QString &line);
};
