/*
 * Reads ER source text line by line into an ErDiagramModel. Once the header has been seen, a line
 * is tried as title, direction, entity block, relationship in symbols, relationship in words and
 * lone entity; the first match wins and a line that fits none is passed over. The helpers write to
 * the model handed to them, and an entity has to exist in it before a label can be set on it.
 * Attribute lines are read only inside a block, where the inner loop moves the same line index as
 * the outer one. A source without a header or without a single statement ends in an exception
 * instead of an empty model.
 */
#include "diagrams/er/er_diagram_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_name_pattern.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>
#include <QSet>

namespace {

using P = DiagramTextPatterns;

// Filled by position in patterns(), and since the fields share one type, a swapped pair would
// still compile. Keep the order here and there the same.
struct ErPatterns {
    QRegularExpression header, title, blockStart, blockEnd, relation, wordRelation, entityAlone, attribute, nameFirst,
        constrained;
};

// A cardinality in words, as the syntax allows them beside its symbols. Longer forms first, so
// that "one or more" is not read as "one".
const std::pair<QStringView, Cardinality> kCardinalityWords[] = {
    {u"zero or one", Cardinality::zeroOrOne},
    {u"one or zero", Cardinality::zeroOrOne},
    {u"one or more", Cardinality::oneOrMore},
    {u"one or many", Cardinality::oneOrMore},
    {u"many(1)", Cardinality::oneOrMore},
    {u"1+", Cardinality::oneOrMore},
    {u"zero or more", Cardinality::zeroOrMore},
    {u"zero or many", Cardinality::zeroOrMore},
    {u"many(0)", Cardinality::zeroOrMore},
    {u"0+", Cardinality::zeroOrMore},
    {u"only one", Cardinality::exactlyOne},
    {u"one", Cardinality::exactlyOne},
    {u"1", Cardinality::exactlyOne},
};

// The words as one alternation, any letter case, any blanks between them.
QString cardinalityWords()
{
    // Each blank in the table becomes "one or more blanks", so "one or more" also matches when
    // several blanks part its words. Escaping keeps the brackets of "many(1)" and the plus of "1+"
    // literal.
    QStringList out;
    for (const auto &[words, cardinality] : kCardinalityWords) {
        QStringList pieces;
        for (const QStringView word : words.split(u' '))
            pieces.append(P::caseless(QRegularExpression::escape(word.toString())));
        out.append(pieces.join(P::space() + QStringLiteral("+")));
    }
    return out.join(QLatin1Char('|'));
}

// The grammar's patterns with JavaScript's "\s" and "."; names of any script.
const ErPatterns &patterns()
{
    // Built on the first call and shared from then on, so the expressions are not put together
    // again for each line.
    static const ErPatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        const QString name = QStringLiteral("([\\p{L}\\p{M}\\p{Nd}_-]+)");
        // A single "|" is accepted too. The two-character forms that begin with a bar still match:
        // for "|o--" the first alternative takes "|", finds no line after it, and the matcher goes
        // back to try "|o".
        const QString token = QStringLiteral("(\\|{1,2}|o\\||o\\{|\\}o|\\}\\||\\|o|\\|\\{)");
        // A label in brackets after an entity's name, quoted or not: ["Customer account"].
        const QString alias = QStringLiteral("(?:\\[") + s + QStringLiteral("*+(?:\"([^\"]*)\"|([^\\]\"]*))") + s +
                              QStringLiteral("*+\\])");
        // A type as schemas write it: a word of letters, digits, "_", "-", "~", "<", ">", "[]", with a
        // size or precision in brackets: VARCHAR(255), decimal(10, 2), string[].
        const QString type = QStringLiteral("([\\p{L}\\p{M}\\p{Nd}_~<>\\[\\].-]+(?:\\([^()\"\\n]*\\))?(?:\\[\\])?)");
        const QString attributeName = QStringLiteral("([\\p{L}\\p{M}\\p{Nd}_\\[\\]-]+)");
        const QString key = QStringLiteral("(?:") + P::caseless(u"PK") + QStringLiteral("|") + P::caseless(u"FK") +
                            QStringLiteral("|") + P::caseless(u"UK") + QStringLiteral(")");
        // Keys one after another, parted by commas or blanks: "PK, FK".
        const QString keys = QStringLiteral("(") + key + QStringLiteral("(?:(?:") + s + QStringLiteral("*+,") + s +
                             QStringLiteral("*+|") + s + QStringLiteral("++)") + key + QStringLiteral(")*+)");
        // The piece with its groups named: "(...)" becomes "(?<nameX...>...)" for each group X.
        const auto named = [](const QString &piece, QStringView prefix) {
            QString out;
            int group = 0;
            for (qsizetype i = 0; i < piece.size(); ++i) {
                out += piece[i];
                // Only plain capture groups get a name; an escaped bracket and "(?" are left
                // alone. With the prefix fromAlias the label piece yields fromAlias0 for the
                // quoted form and fromAlias1 for the bare one, which _nameEntity relies on. The
                // two ends of a relationship need different prefixes, as a name may occur once in
                // an expression. A bracket inside a character class would be taken for a group, so
                // pass no piece that has one.
                if (piece[i] == u'(' && (i == 0 || piece[i - 1] != u'\\') &&
                    (i + 1 >= piece.size() || piece[i + 1] != u'?'))
                    out += QStringLiteral("?<") + prefix.toString() + QString::number(group++) + QLatin1Char('>');
            }
            return out;
        };
        // Callers read groups by number or name, so a new group in a piece shifts them. In a block
        // start and a lone entity 1 is the name, 2 the quoted label and 3 the bare one. In the
        // attribute forms 3 holds the keys and 4 the comment or constraints, while 1 and 2 are
        // type and name, swapped in the name-first form. Both relationship forms use the same
        // group names, so one piece of code can read either.
        return ErPatterns{
            // ^\s*erDiagram\s*$  (any case)
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(u"erDiagram") + s +
                               QStringLiteral("*\\z")),
            // ^\s*title\s+(.+?)\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*title") + s + QStringLiteral("+(") + any +
                               QStringLiteral("+?)") + s + QStringLiteral("*\\z")),
            // ^\s*(name)\s*(\[alias\])?\s*\{\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + name + s + QStringLiteral("*+") + alias +
                               QStringLiteral("?") + s + QStringLiteral("*\\{") + s + QStringLiteral("*\\z")),
            // ^\s*\}\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*\\}") + s + QStringLiteral("*\\z")),
            // ^\s*(name)(\[alias\])?\s+(token)(--|\.\.)(token)\s+(name)(\[alias\])?(?:\s*:\s*(.+?))?\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + named(name, u"from") +
                               named(alias, u"fromAlias") + QStringLiteral("?") + s + QStringLiteral("*") +
                               named(token, u"fromToken") + QStringLiteral("(?<line>--|\\.\\.)") +
                               named(token, u"toToken") + s + QStringLiteral("*") + named(name, u"to") +
                               named(alias, u"toAlias") + QStringLiteral("?(?:") + s + QStringLiteral("*:") + s +
                               QStringLiteral("*(?<label>") + any + QStringLiteral("+?))?") + s + QStringLiteral("*\\z")),
            // The same with the cardinalities in words: "A one or more to zero or many B : label".
            QRegularExpression(
                QStringLiteral("^") + s + QStringLiteral("*") + named(name, u"from") + named(alias, u"fromAlias") +
                QStringLiteral("?") + s + QStringLiteral("+(?<fromToken0>") + cardinalityWords() + QStringLiteral(")") +
                s + QStringLiteral("+(?<line>") + P::caseless(u"to") + QStringLiteral("|") + P::caseless(u"optionally") +
                s + QStringLiteral("+") + P::caseless(u"to") + QStringLiteral(")") + s + QStringLiteral("+(?<toToken0>") +
                cardinalityWords() + QStringLiteral(")") + s + QStringLiteral("+") + named(name, u"to") +
                named(alias, u"toAlias") + QStringLiteral("?(?:") + s + QStringLiteral("*:") + s +
                QStringLiteral("*(?<label>") + any + QStringLiteral("+?))?") + s + QStringLiteral("*\\z")),
            // An entity named alone: ^\s*(name)(\[alias\])?\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + name + alias + QStringLiteral("?") + s +
                               QStringLiteral("*\\z")),
            // ^\s*(type)\s+(name)(?:\s+(keys))?(?:\s+"([^"]*)")?\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*+") + type + s + QStringLiteral("++") +
                               attributeName + QStringLiteral("(?:") + s + QStringLiteral("++") + keys +
                               QStringLiteral(")?(?:") + s + QStringLiteral("*+\"([^\"]*)\")?") + s +
                               QStringLiteral("*+\\z")),
            // The same with the name first: ^\s*(name)\s+(type)(?:\s+(keys))?(?:\s+"([^"]*)")?\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*+") + attributeName + s + QStringLiteral("++") +
                               type + QStringLiteral("(?:") + s + QStringLiteral("++") + keys + QStringLiteral(")?(?:") +
                               s + QStringLiteral("*+\"([^\"]*)\")?") + s + QStringLiteral("*+\\z")),
            // Constraints written after the name as SQL writes them, unquoted: "varchar email NOT NULL".
            // ^\s*(type)\s+(name)(?:\s+(keys))?\s+(?!")(.+?)\s*$
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*+") + type + s + QStringLiteral("++") +
                               attributeName + QStringLiteral("(?:") + s + QStringLiteral("++") + keys +
                               QStringLiteral(")?") + s + QStringLiteral("++(?!\")(") + any + QStringLiteral("+?)") + s +
                               QStringLiteral("*+\\z")),
        };
    }();
    return p;
}

// The line without its "%%" comment and without white space at either end.
QString prepared(const QString &line)
{
    // Cuts at the first "%%" wherever it stands in the line, also between quotes.
    const qsizetype comment = line.indexOf(QStringLiteral("%%"));
    return P::trimmed(comment < 0 ? line : line.left(comment));
}

// Whether a word reads as a column type rather than a name: a size or brackets, or a type name
// that schemas use.
bool looksLikeType(const QString &word)
{
    // These marks settle it without the list, so "varchar(255)" and "string[]" need no entry of
    // their own.
    if (word.contains(u'(') || word.contains(u'<') || word.contains(u'~') || word.endsWith(QLatin1String("[]")))
        return true;
    // Looked up in lower case, so entries must be written that way; "VARCHAR" is then found as
    // "varchar".
    static const QSet<QString> names{
        QStringLiteral("int"),     QStringLiteral("integer"), QStringLiteral("bigint"),    QStringLiteral("smallint"),
        QStringLiteral("tinyint"), QStringLiteral("serial"),  QStringLiteral("bigserial"), QStringLiteral("float"),
        QStringLiteral("double"),  QStringLiteral("decimal"), QStringLiteral("numeric"),   QStringLiteral("real"),
        QStringLiteral("money"),   QStringLiteral("number"),  QStringLiteral("bool"),      QStringLiteral("boolean"),
        QStringLiteral("char"),    QStringLiteral("varchar"), QStringLiteral("nvarchar"),  QStringLiteral("text"),
        QStringLiteral("string"),  QStringLiteral("date"),    QStringLiteral("datetime"),  QStringLiteral("timestamp"),
        QStringLiteral("time"),    QStringLiteral("uuid"),    QStringLiteral("json"),      QStringLiteral("jsonb"),
        QStringLiteral("blob"),    QStringLiteral("binary"),  QStringLiteral("enum"),      QStringLiteral("long"),
    };
    return names.contains(word.toLower());
}

} // namespace

// Tries type first, then name first, then type and name followed by unquoted constraints, and
// returns nothing if none fits. The order matters, because the last form takes almost any text
// after the name.
std::optional<ErAttribute> ErDiagramParser::_parseAttribute(const QString &line)
{
    // "type name" as the grammar writes it, or "name type" as many schemas do.
    QRegularExpressionMatch m = patterns().attribute.match(line);
    bool nameFirst = false;
    if (!m.hasMatch()) {
        // Reached by "email varchar(255)": an attribute name cannot hold round brackets, so the
        // type-first form fails and this one matches.
        m = patterns().nameFirst.match(line);
        nameFirst = true;
    } else if (looksLikeType(m.captured(2)) && !looksLikeType(m.captured(1))) {
        // "id int" fits the type-first form with "id" as type. As only the second word looks like
        // a type, the two are swapped. When both do, as in "date timestamp", the written order
        // stands: type "date", name "timestamp".
        nameFirst = true;
    }
    bool constrained = false;
    if (!m.hasMatch()) {
        m = patterns().constrained.match(line);
        nameFirst = false;
        constrained = true;
    }
    if (!m.hasMatch())
        return std::nullopt;
    const QString type = m.captured(nameFirst ? 2 : 1), name = m.captured(nameFirst ? 1 : 2);
    ErAttribute attribute{DiagramNamePattern::genericText(type), name, {}, std::nullopt};
    // The keys' text holds only keys, commas and blanks.
    const QString keys = m.captured(3).toUpper();
    // Looks at neighbouring letters: "PK, FK" gives pk at index 0 and fk at index 4, and the pairs
    // between them are passed over. A repeated key is added once, and without keys the text is
    // empty and the loop does not run.
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        if (keys[i + 1] != u'K' || (keys[i] != u'P' && keys[i] != u'F' && keys[i] != u'U'))
            continue;
        const AttributeConstraint c = keys[i] == u'P'   ? AttributeConstraint::pk
                                      : keys[i] == u'F' ? AttributeConstraint::fk
                                                        : AttributeConstraint::uk;
        if (!attribute.constraints.contains(c))
            attribute.constraints.append(c);
    }
    if (constrained) {
        // The constraints and any quoted comment after them, without the quotes.
        attribute.comment = DiagramSourceText::shown(P::trimmed(m.captured(4).remove(u'"')));
    } else if (m.hasCaptured(4)) {
        // Testing for the capture rather than for text keeps a written but empty comment ("")
        // apart from no comment at all.
        attribute.comment = DiagramSourceText::shown(m.captured(4));
    }
    return attribute;
}

// The symbols come in mirrored pairs, "}o" left of the line and "o{" right of it, so one method
// serves both ends. Anything else is compared with the table of words.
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
    // Brings the words to the table's spelling, so that "One  OR  More" compares equal to "one or
    // more".
    const QString words = token.toString()
                              .toLower()
                              .split(QRegularExpression(P::space() + QStringLiteral("+")), Qt::SkipEmptyParts)
                              .join(QLatin1Char(' '));
    for (const auto &[text, cardinality] : kCardinalityWords)
        if (words == text)
            return cardinality;
    // A single "|" ends up here, as the token pattern allows it but neither the symbols nor the
    // words list it.
    return Cardinality::exactlyOne;
}

// Sets the label an entity was given within a relationship. The entity must already be in the
// model; if it is not, or the label is missing or blank, nothing changes.
void ErDiagramParser::_nameEntity(ErDiagramModel &model, const QString &name, const QRegularExpressionMatch &match,
                                  QStringView aliasGroup)
{
    std::optional<QString> alias;
    // Group 0 is the quoted label and group 1 the bare one; at most one of them takes part in a
    // match.
    for (const int i : {0, 1}) {
        const QString group = aliasGroup.toString() + QString::number(i);
        if (!alias && match.hasCaptured(group))
            alias = P::trimmed(match.captured(group));
    }
    const ErEntity *known = model.entities.find(name);
    if (!alias || alias->isEmpty() || !known)
        return;
    // The map hands out a const pointer, so a copy is changed and put back under the same name.
    // That keeps the attributes and the entity's place.
    ErEntity entity = *known;
    entity.label = DiagramSourceText::shown(*alias);
    model.entities.insert(entity);
}

// Leaves a known entity alone, so that naming it again in a relationship does not wipe its
// attributes or label. A new one is labelled with its own name.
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
        // Whatever stands before the header is dropped. The header line itself is skipped as well,
        // or it would be read as an entity called erDiagram.
        if (!header) {
            header = p.header.match(line).hasMatch();
            continue;
        }
        // The title's text is not stored, and neither a title nor a direction counts as a
        // statement: a header followed by these alone still ends in the second exception below.
        if (p.title.match(line).hasMatch())
            continue;
        if (const auto word = P::directionWord(line)) {
            // A later direction replaces an earlier one, and a word that yields no flow leaves the
            // current one in place.
            model.flow = diagramFlowOf(*word).value_or(model.flow);
            continue;
        }
        if (const QRegularExpressionMatch block = p.blockStart.match(line); block.hasMatch()) {
            const QString name = block.captured(1);
            std::optional<QString> alias = P::optionalCapture(block, 2);
            if (!alias)
                alias = P::optionalCapture(block, 3);
            // On the closing line the inner loop stops with the index still on it, and the outer
            // loop's step then moves past it. Lines in between that give no attribute are dropped.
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
            // A second block for the same entity replaces its attributes, but its label stays
            // unless the block brings a new one. After c["Customer"], the block "c {" keeps
            // "Customer".
            const ErEntity *known = model.entities.find(name);
            QString label = known ? known->label : name;
            if (alias && !P::trimmed(*alias).isEmpty())
                label = DiagramSourceText::shown(P::trimmed(*alias));
            model.entities.insert({name, label, attributes});
            statement = true;
            continue;
        }
        QRegularExpressionMatch r = p.relation.match(line);
        if (!r.hasMatch())
            r = p.wordRelation.match(line);
        if (r.hasMatch()) {
            ErRelationship relationship;
            relationship.from = r.captured(u"from0");
            relationship.to = r.captured(u"to0");
            // Both ends must be entities before they are labelled, since _nameEntity passes over
            // unknown names. Taking the from end first also puts new entities in reading order.
            _ensureEntity(model, relationship.from);
            _ensureEntity(model, relationship.to);
            _nameEntity(model, relationship.from, r, u"fromAlias");
            _nameEntity(model, relationship.to, r, u"toAlias");
            relationship.fromCardinality = _parseCardinality(r.capturedView(u"fromToken0"));
            relationship.toCardinality = _parseCardinality(r.capturedView(u"toToken0"));
            // ".." and "optionally to": a relationship that is not identifying.
            const QStringView connector = r.capturedView(u"line");
            // "--" and "to" have two characters and mean solid; "optionally to" is longer and so
            // becomes dashed like "..".
            relationship.lineStyle =
                connector == u".." || connector.size() > 2 ? ErLineStyle::dashed : ErLineStyle::solid;
            if (r.hasCaptured(u"label")) {
                // Quotes around a label are the syntax's, not the label's.
                QString label = P::trimmed(r.captured(u"label"));
                // The length test comes first because a lone quote is both front and back of its
                // text; it is kept as the label.
                if (label.size() >= 2 && label.front() == u'"' && label.back() == u'"')
                    label = P::trimmed(label.mid(1, label.size() - 2));
                relationship.label = DiagramSourceText::shown(label);
            }
            model.relationships.append(relationship);
            statement = true;
        } else if (const QRegularExpressionMatch alone = p.entityAlone.match(line); alone.hasMatch()) {
            // "CUSTOMER" or "c[\"Customer\"]" on its own line: an entity without attributes.
            const QString name = alone.captured(1);
            // Makes sure that the find below returns an entity, which is why its result is used
            // without a null test.
            _ensureEntity(model, name);
            std::optional<QString> alias = P::optionalCapture(alone, 2);
            if (!alias)
                alias = P::optionalCapture(alone, 3);
            if (alias && !P::trimmed(*alias).isEmpty()) {
                ErEntity entity = *model.entities.find(name);
                entity.label = DiagramSourceText::shown(P::trimmed(*alias));
                model.entities.insert(entity);
            }
            statement = true;
        }
    }
    // The header is tested first, so an empty source is reported as lacking it rather than as an
    // empty diagram.
    if (!header)
        throw DiagramFormatError(QStringLiteral("Missing erDiagram header"));
    if (!statement)
        throw DiagramFormatError::nothingRead(QStringLiteral("Empty ER diagram"), source);
    return model;
}
