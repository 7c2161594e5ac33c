#include "diagrams/er/er_diagram_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>

namespace {

using P = DiagramTextPatterns;

struct ErPatterns {
    QRegularExpression header, title, blockStart, blockEnd, relation, attribute;
};

// The grammar's patterns with JavaScript's "\s", "." and "\w" (ASCII only).
const ErPatterns &patterns()
{
    static const ErPatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        const QString name = QStringLiteral("([A-Za-z0-9_-]+)");
        const QString token = QStringLiteral("(\\|{1,2}|o\\||o\\{|\\}o|\\}\\||\\|o|\\|\\{)");
        return ErPatterns{
            // ^\s*erDiagram\s*$  (any case)
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(u"erDiagram") + s +
                               QStringLiteral("*\\z")),
            // ^\s*title\s+(.+?)\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*title") + s + QStringLiteral("+(") + any +
                               QStringLiteral("+?)") + s + QStringLiteral("*\\z")),
            // ^\s*([\w-]+)\s*\{\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + name + s + QStringLiteral("*\\{") + s +
                               QStringLiteral("*\\z")),
            // ^\s*\}\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*\\}") + s + QStringLiteral("*\\z")),
            // ^\s*([\w-]+)\s+(token)(--|\.\.)(token)\s+([\w-]+)(?:\s*:\s*(.+?))?\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + name + s + QStringLiteral("+") + token +
                               QStringLiteral("(--|\\.\\.)") + token + s + QStringLiteral("+") + name +
                               QStringLiteral("(?:") + s + QStringLiteral("*:") + s + QStringLiteral("*(") + any +
                               QStringLiteral("+?))?") + s + QStringLiteral("*\\z")),
            // ^\s*([\w~<>]+)\s+([\w-]+)(?:\s+(PK|FK|UK))?(?:\s+"([^"]*)")?\s*$  (any case)
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*([A-Za-z0-9_~<>]+)") + s + QStringLiteral("+") +
                               name + QStringLiteral("(?:") + s + QStringLiteral("+(") + P::caseless(u"PK") +
                               QStringLiteral("|") + P::caseless(u"FK") + QStringLiteral("|") + P::caseless(u"UK") +
                               QStringLiteral("))?(?:") + s + QStringLiteral("+\"([^\"]*)\")?") + s +
                               QStringLiteral("*\\z")),
        };
    }();
    return p;
}

// The line without its "%%" comment and without white space at either end.
QString prepared(const QString &line)
{
    const qsizetype comment = line.indexOf(QStringLiteral("%%"));
    return P::trimmed(comment < 0 ? line : line.left(comment));
}

} // namespace

std::optional<ErAttribute> ErDiagramParser::_parseAttribute(const QString &line)
{
    const QRegularExpressionMatch m = patterns().attribute.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    ErAttribute attribute{m.captured(1), m.captured(2), std::nullopt, std::nullopt};
    if (m.hasCaptured(3)) {
        const QString c = m.captured(3).toUpper();
        attribute.constraint = c == QLatin1String("PK")   ? AttributeConstraint::pk
                               : c == QLatin1String("FK") ? AttributeConstraint::fk
                                                          : AttributeConstraint::uk;
    }
    if (m.hasCaptured(4))
        attribute.comment = m.captured(4);
    return attribute;
}

Cardinality ErDiagramParser::_parseCardinality(QStringView token)
{
    if (token == u"||")
        return Cardinality::exactlyOne;
    if (token == u"o|" || token == u"|o")
        return Cardinality::zeroOrOne;
    if (token == u"}|" || token == u"|{")
        return Cardinality::oneOrMore;
    if (token == u"}o" || token == u"o{")
        return Cardinality::zeroOrMore;
    return Cardinality::exactlyOne;
}

void ErDiagramParser::_ensureEntity(ErDiagramModel &model, const QString &name)
{
    if (!model.entities.contains(name))
        model.entities.insert({name, name, {}});
}

ErDiagramModel ErDiagramParser::parse(const QString &source)
{
    const ErPatterns &p = patterns();
    const QStringList lines = source.split(QLatin1Char('\n'));
    ErDiagramModel model;
    bool header = false;
    bool statement = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = prepared(lines[i]);
        if (line.isEmpty())
            continue;
        if (!header) {
            header = p.header.match(line).hasMatch();
            continue;
        }
        if (p.title.match(line).hasMatch())
            continue;
        if (const QRegularExpressionMatch block = p.blockStart.match(line); block.hasMatch()) {
            const QString name = block.captured(1);
            QList<ErAttribute> attributes;
            // A block without its closing line takes in the rest of the source.
            while (++i < lines.size()) {
                const QString inner = prepared(lines[i]);
                if (p.blockEnd.match(inner).hasMatch())
                    break;
                if (inner.isEmpty())
                    continue;
                if (auto attribute = _parseAttribute(inner))
                    attributes.append(std::move(*attribute));
            }
            const ErEntity *known = model.entities.find(name);
            model.entities.insert({name, known ? known->label : name, attributes});
            statement = true;
            continue;
        }
        if (const QRegularExpressionMatch r = p.relation.match(line); r.hasMatch()) {
            ErRelationship relationship;
            relationship.from = r.captured(1);
            relationship.to = r.captured(5);
            _ensureEntity(model, relationship.from);
            _ensureEntity(model, relationship.to);
            relationship.fromCardinality = _parseCardinality(r.capturedView(2));
            relationship.toCardinality = _parseCardinality(r.capturedView(4));
            relationship.lineStyle = r.capturedView(3) == u".." ? ErLineStyle::dashed : ErLineStyle::solid;
            if (r.hasCaptured(6))
                relationship.label = P::trimmed(r.captured(6));
            model.relationships.append(relationship);
            statement = true;
        }
    }
    if (!header)
        throw DiagramFormatError(QStringLiteral("Missing erDiagram header"));
    if (!statement)
        throw DiagramFormatError(QStringLiteral("Empty ER diagram"));
    return model;
}
