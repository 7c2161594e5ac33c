/*
 * Turns the class model's values into text and looks classes up by id. Enum values pick their word
 * or symbol from arrays indexed by the enum's integer value. A member's text is built from
 * optional pieces, so a missing one leaves no stray blank. A diagram's classes sit in a list in
 * the order they were first stored, with a hash from id to list position beside it.
 */
#include "diagrams/class_diagram/class_model.h"

QString memberVisibilityText(MemberVisibility value)
{
    // The entries follow the order of the enumerators; a new enumerator needs its entry at the
    // same place, or the index runs past the array.
    static const char *const names[] = {"public", "private", "protected", "package"};
    return QStringLiteral("MemberVisibility.") + QLatin1String(names[int(value)]);
}

QString classEntityKindText(ClassEntityKind value)
{
    static const char *const names[] = {"classKind",   "abstractClass", "interfaceKind",
                                        "enumeration", "annotation",    "service"};
    return QStringLiteral("ClassEntityKind.") + QLatin1String(names[int(value)]);
}

QString relationTypeText(RelationType value)
{
    static const char *const names[] = {"inheritance", "composition", "aggregation", "association", "dependency",
                                        "realization", "link",        "dashedLink",  "lollipop"};
    return QStringLiteral("RelationType.") + QLatin1String(names[int(value)]);
}

QString memberVisibilitySymbol(MemberVisibility value)
{
    static const char16_t symbols[] = {u'+', u'-', u'#', u'~'};
    return QString(QChar(symbols[int(value)]));
}

// With marks and visibility, a private static method "count()" returning int gives "-$count()
// int"; a private field "total" of type int gives "-int total".
QString classMemberText(const ClassMember &member, bool withMarks, bool withVisibility)
{
    QString text = withVisibility ? memberVisibilitySymbol(member.visibility) : QString();
    if (withMarks && member.isStatic)
        text += QLatin1Char('$');
    if (withMarks && member.isAbstract)
        text += QLatin1Char('*');
    if (!member.isMethod && member.type)
        text += *member.type + QLatin1Char(' ');
    text += member.name;
    if (member.isMethod && member.type)
        text += QLatin1Char(' ') + *member.type;
    return text;
}

QString classStereotypeText(ClassEntityKind kind, const std::optional<QString> &stereotype)
{
    // Index 0 is classKind, which returns before the table is read, so the null is never
    // converted.
    static const char16_t *const names[] = {nullptr,        u"abstract",   u"interface",
                                            u"enumeration", u"annotation", u"service"};
    if (kind == ClassEntityKind::classKind)
        return stereotype ? QStringLiteral("«") + *stereotype + QStringLiteral("»") : QString();
    return QStringLiteral("«") + QString::fromUtf16(names[int(kind)]) + QStringLiteral("»");
}

QString ClassMember::toString() const { return QStringLiteral("ClassMember(") + name + QLatin1Char(')'); }

QList<ClassMember> ClassEntity::fields() const
{
    QList<ClassMember> out;
    for (const ClassMember &m : members)
        if (!m.isMethod)
            out.append(m);
    return out;
}

QList<ClassMember> ClassEntity::methods() const
{
    QList<ClassMember> out;
    for (const ClassMember &m : members)
        if (m.isMethod)
            out.append(m);
    return out;
}

QString ClassEntity::toString() const
{
    return QStringLiteral("ClassEntity(") + id + QStringLiteral(": \"") + label + QStringLiteral("\", ") +
           classEntityKindText(kind) + QLatin1Char(')');
}

QString ClassRelation::toString() const
{
    return QStringLiteral("ClassRelation(") + from + QStringLiteral(" -> ") + to + QStringLiteral(", ") +
           relationTypeText(type) + QLatin1Char(')');
}

// The pointer leads into the list itself, so use it only until the next putClass, which may move
// or overwrite the entity.
const ClassEntity *ClassDiagramModel::entity(const QString &id) const
{
    const auto it = _index.constFind(id);
    return it == _index.constEnd() ? nullptr : &_classes[*it];
}

void ClassDiagramModel::putClass(const ClassEntity &entity)
{
    const auto it = _index.constFind(entity.id);
    if (it != _index.constEnd()) {
        _classes[*it] = entity;
        return;
    }
    // Read before the append, the size is the position the new class is about to take.
    _index.insert(entity.id, _classes.size());
    _classes.append(entity);
}
