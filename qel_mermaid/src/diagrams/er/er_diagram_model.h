#pragma once

#include "core/diagram_layering.h"
#include "core/diagram_model.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

enum class Cardinality { exactlyOne, zeroOrOne, oneOrMore, zeroOrMore };
enum class ErLineStyle { solid, dashed };
enum class AttributeConstraint { pk, fk, uk };

QString toString(Cardinality value);
QString toString(ErLineStyle value);
QString toString(AttributeConstraint value);
// "PK", "FK" or "UK".
QString constraintName(AttributeConstraint value);
// The names joined as written: "PK, FK".
QString constraintNames(const QList<AttributeConstraint> &values);

struct ErAttribute {
    QString type; // generics shown with angle brackets ("List<T>")
    QString name;
    QList<AttributeConstraint> constraints; // as written ("PK, FK"), each once
    std::optional<QString> comment;         // may be empty

    QString toString() const;
    bool operator==(const ErAttribute &other) const = default;
};

struct ErEntity {
    QString name;
    QString label; // the name, unless a label was written for it in brackets
    QList<ErAttribute> attributes;

    QString toString() const;
    bool operator==(const ErEntity &other) const = default;
};

struct ErRelationship {
    QString from;
    QString to;
    Cardinality fromCardinality = Cardinality::exactlyOne;
    Cardinality toCardinality = Cardinality::exactlyOne;
    ErLineStyle lineStyle = ErLineStyle::solid;
    std::optional<QString> label;

    QString toString() const;
    bool operator==(const ErRelationship &other) const = default;
};

// Entities by name in the order they first appeared; replacing one keeps its place.
class ErEntityMap {
public:
    bool contains(const QString &name) const { return _index.contains(name); }
    const ErEntity *find(const QString &name) const;
    void insert(const ErEntity &entity);
    const QList<ErEntity> &values() const { return _entities; }
    qsizetype size() const { return _entities.size(); }
    bool isEmpty() const { return _entities.isEmpty(); }

private:
    QList<ErEntity> _entities;
    QHash<QString, qsizetype> _index;
};

struct ErDiagramModel : DiagramModel {
    DiagramFlow flow = DiagramFlow::down; // the last "direction" line's
    ErEntityMap entities;
    QList<ErRelationship> relationships; // source order; both ends are always entities
};
