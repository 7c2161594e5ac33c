#pragma once

#include "core/diagram_layering.h"
#include "core/diagram_model.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class MemberVisibility { public_, private_, protected_, package };
enum class ClassEntityKind { classKind, abstractClass, interfaceKind, enumeration, annotation, service };
// lollipop: "()--", an interface offered as a small circle on its line.
enum class RelationType {
    inheritance,
    composition,
    aggregation,
    association,
    dependency,
    realization,
    link,
    dashedLink,
    lollipop
};

// "MemberVisibility.public", "ClassEntityKind.interfaceKind", "RelationType.link".
QString classEntityKindText(ClassEntityKind value);
QString relationTypeText(RelationType value);
// "+", "-", "#", "~".
QString memberVisibilitySymbol(MemberVisibility value);

struct ClassMember;
// The visibility symbol, with marks "$" when static and "*" when abstract, then a field's type
// and a blank, the name, and a blank and a method's return type.
// An enumeration's values carry no visibility symbol.
QString classMemberText(const ClassMember &member, bool withMarks, bool withVisibility = true);
// The line above a class's name: its kind ("«interface»"), else a stereotype of its own
// ("«Provider<T>»"), else nothing.
QString classStereotypeText(ClassEntityKind kind, const std::optional<QString> &stereotype);

struct ClassMember {
    QString name; // a method's name includes its parameter list
    std::optional<QString> type;
    MemberVisibility visibility = MemberVisibility::public_;
    bool isStatic = false;
    bool isAbstract = false;
    bool isMethod = false;

    QString toString() const; // ClassMember(getName())
    bool operator==(const ClassMember &other) const = default;
};

struct ClassEntity {
    QString id;
    QString label; // the id, unless a label was written for it in brackets
    ClassEntityKind kind = ClassEntityKind::classKind;
    QList<ClassMember> members;
    std::optional<QString> generic;
    // A stereotype outside the known kinds, its generics as shown ("Provider<T>").
    std::optional<QString> stereotype;

    QList<ClassMember> fields() const;
    QList<ClassMember> methods() const;
    QString toString() const; // ClassEntity(A: "A", ClassEntityKind.classKind)
    bool operator==(const ClassEntity &other) const = default;
};

struct ClassRelation {
    QString from; // the left operand
    QString to;   // the right operand
    RelationType type = RelationType::association;
    std::optional<QString> label;
    std::optional<QString> fromCardinality;
    std::optional<QString> toCardinality;
    // The arrow's marker (head or diamond) is written beside the left class, as in A <|-- B.
    bool markerAtFrom = false;
    bool bothEnds = false; // "<-->", "<|--|>", "*--*": the marker at each end

    QString toString() const; // ClassRelation(A -> B, RelationType.inheritance)
    bool operator==(const ClassRelation &other) const = default;
};

struct ClassNote {
    std::optional<QString> forClass; // none for a free note
    QString text;
    bool operator==(const ClassNote &other) const = default;
};

// A "namespace" block and the classes named first inside it.
struct ClassNamespace {
    QString name;
    QStringList ids;
    bool operator==(const ClassNamespace &other) const = default;
};

struct ClassDiagramModel : DiagramModel {
    QList<ClassNamespace> namespaces;
    DiagramFlow flow = DiagramFlow::down; // the last "direction" line's
    QList<ClassRelation> relations;
    QList<ClassNote> notes;

    // Every class, in the order its id was first met; an ordered map from id to class.
    const QList<ClassEntity> &classes() const { return _classes; }
    const ClassEntity *entity(const QString &id) const;
    bool hasClass(const QString &id) const { return _index.contains(id); }
    // Adds the class, or replaces the one with its id where that one stands.
    void putClass(const ClassEntity &entity);

private:
    QList<ClassEntity> _classes;
    QHash<QString, qsizetype> _index;
};
