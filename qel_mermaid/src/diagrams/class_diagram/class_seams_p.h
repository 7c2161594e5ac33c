#pragma once

#include "diagrams/class_diagram/class_layout.h"
#include "diagrams/class_diagram/class_parser.h"

// Tests check member lines, arrows and generic texts one by one through these: a whole diagram
// would hide which reading went wrong.
struct ClassDiagramParserSeam {
    static std::optional<ClassMember> parseMember(const QString &text) { return ClassDiagramParser::_parseMember(text); }
    static RelationType parseRelationType(const QString &arrow) { return ClassDiagramParser::_parseRelationType(arrow); }
    static QString genericText(const QString &text) { return ClassDiagramParser::_genericText(text); }
};

struct ClassDiagramLayoutSeam {
    static QString memberText(const ClassMember &member, ClassEntityKind kind = ClassEntityKind::classKind)
    {
        return ClassDiagramLayout::_memberText(member, kind);
    }
};

// Text forms of the model that only tests read (the product shows none of them).
QString memberVisibilityText(MemberVisibility value);
