/*
 * Turns the ER model's enums and records into text and keeps the entities that the diagram is
 * built from. The entity list holds the order and the hash maps a name to its position there, and
 * insert updates both. Nothing removes an entry, so stored positions stay right.
 */
#include "diagrams/er/er_diagram_model.h"

QString toString(Cardinality value)
{
    // Indexed by the enum's numeric value, so the texts must keep the order in which Cardinality
    // is declared.
    static const char *const names[] = {"exactlyOne", "zeroOrOne", "oneOrMore", "zeroOrMore"};
    return QStringLiteral("Cardinality.") + QLatin1String(names[int(value)]);
}

QString toString(ErLineStyle value)
{
    return QStringLiteral("ErLineStyle.") +
           (value == ErLineStyle::solid ? QStringLiteral("solid") : QStringLiteral("dashed"));
}

QString toString(AttributeConstraint value)
{
    static const char *const names[] = {"pk", "fk", "uk"};
    return QStringLiteral("AttributeConstraint.") + QLatin1String(names[int(value)]);
}

QString constraintName(AttributeConstraint value)
{
    static const char *const names[] = {"PK", "FK", "UK"};
    return QLatin1String(names[int(value)]);
}

QString constraintNames(const QList<AttributeConstraint> &values)
{
    QStringList names;
    for (const AttributeConstraint value : values)
        names.append(constraintName(value));
    return names.join(QStringLiteral(", "));
}

QString ErAttribute::toString() const
{
    return QStringLiteral("ErAttribute(") + type + QLatin1Char(' ') + name + QLatin1Char(')');
}

QString ErEntity::toString() const { return QStringLiteral("ErEntity(") + name + QLatin1Char(')'); }

QString ErRelationship::toString() const
{
    return QStringLiteral("ErRelationship(") + from + QStringLiteral(" -> ") + to + QLatin1Char(')');
}

const ErEntity *ErEntityMap::find(const QString &name) const
{
    const auto it = _index.constFind(name);
    // Points into the list, so a later insert may leave it dangling; copy what is needed first.
    return it == _index.constEnd() ? nullptr : &_entities[*it];
}

void ErEntityMap::insert(const ErEntity &entity)
{
    const auto it = _index.constFind(entity.name);
    if (it != _index.constEnd()) {
        _entities[*it] = entity;
        return;
    }
    _index.insert(entity.name, _entities.size());
    _entities.append(entity);
}
