/*
 * Reads the text of a class diagram, statement by statement, into a ClassDiagramModel. parse()
 * tries each line against a fixed sequence of tests, and the first that fits decides what the line
 * means; a line that fits none is passed over. Classes come into being at their first mention,
 * whether in a relation, a note, a stereotype or a declaration. Later lines change a class by
 * copying it out of the model, editing the copy and putting it back, which keeps its place in the
 * order. Namespace membership follows from which classes appeared while a namespace block was
 * open.
 */
#include "diagrams/class_diagram/class_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_name_pattern.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

using P = DiagramTextPatterns;

// patterns() fills these by position, so the fields and the initialisers there must stay in the
// same order.
struct ClassPatterns {
    QRegularExpression header, noteFor, note, annotation, blockStart, standalone, relation, relationReverse, inlineMember,
        blockEnd, inlineAnnotation;
};

// Joins the words into one capturing group, as in "(a|b)", so the caller can read which word
// matched; the group counts in the numbering of the pattern it is put into.
QString alternatives(std::initializer_list<QStringView> words, bool caseless)
{
    QString out = QStringLiteral("(");
    bool first = true;
    for (QStringView w : words) {
        if (!first)
            out += QLatin1Char('|');
        out += caseless ? P::caseless(w) : QRegularExpression::escape(w.toString());
        first = false;
    }
    return out + QLatin1Char(')');
}

// The grammar's patterns with JavaScript's "\s", "." and "$" (lines are trimmed before they are
// tested, so a lazy text up to optional trailing white space runs to the end of the line).
const ClassPatterns &patterns()
{
    // Built once, at the first call, and shared by all later ones, so the expressions are not
    // compiled again for each line.
    static const ClassPatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        const QString start = P::lineStart();
        const QString end = P::lineEnd();
        const QString rest = P::restOfLine();
        const QString kinds = alternatives({u"interface", u"abstract", u"enumeration", u"service", u"annotation"}, true);
        // The body is lazy and would stop at the first closing tilde, but the rest of the pattern
        // must match too, which stretches it over the nested pair: "~List~T~~" captures "List~T~".
        const QString name = DiagramNamePattern::name(true);
        // A generic between tildes, one of its own nested inside ("~List~T~~").
        const QString generic = QStringLiteral("~((?:[^~]|~[^~\\s]*+~)*?)~");
        // The same shape without a capture, so that a generic on an operand does not shift the
        // group numbers of a relation.
        const QString genericOnly = QStringLiteral("~(?:[^~]|~[^~\\s]*+~)*?~");
        // A label in brackets: ["Online shop"].
        const QString label =
            QStringLiteral("(?:\\[") + s + QStringLiteral("*+\"([^\"]*)\"") + s + QStringLiteral("*+\\])");
        // Each operand adds two groups: the name with its generic, and the bracketed label.
        const QString operand = QStringLiteral("(") + name + QStringLiteral("(?:") + genericOnly + QStringLiteral(")?)") +
                                label + QStringLiteral("?");
        // The groups are 1 the left name, 2 its label, 3 its cardinality, 4 the arrow, 5 the right
        // cardinality, 6 the right name, 7 its label and 8 the text behind the colon.
        // _tryParseRelation reads them by these numbers, so a new capture in an operand or an
        // arrow list moves them.
        auto relation = [&](const QString &arrows) {
            return QRegularExpression(start + operand + QStringLiteral("(?:") + s + QStringLiteral("+\"([^\"]*)\")?") +
                                      s + QStringLiteral("*") + arrows + s + QStringLiteral("*(?:\"([^\"]*)\")?") + s +
                                      QStringLiteral("*") + operand + QStringLiteral("(?:") + s + QStringLiteral("*:") +
                                      s + QStringLiteral("*+(") + any + QStringLiteral("++))?\\z"));
        };
        // In the arrow lists a longer arrow stands before the shorter one it begins with, since
        // the first alternative that lets the whole line match wins: "A --oB" is read as "--o" to
        // B, not as "--" to "oB".
        return ClassPatterns{
            // ^\s*classDiagram(?:-v2)?\s*$  (any case)
            QRegularExpression(start + P::caseless(u"classDiagram") + QStringLiteral("(?:") + P::caseless(u"-v2") +
                               QStringLiteral(")?") + end),
            // ^\s*note\s+for\s+(name)\s+"([^"]+)"\s*$  (any case)
            QRegularExpression(start + P::caseless(u"note") + s + QStringLiteral("++") + P::caseless(u"for") + s +
                               QStringLiteral("++(") + name + QStringLiteral(")") + s + QStringLiteral("++\"([^\"]+)\"") +
                               end),
            // ^\s*note\s+"([^"]+)"\s*$  (any case)
            QRegularExpression(start + P::caseless(u"note") + s + QStringLiteral("++\"([^\"]+)\"") + end),
            // ^\s*<<\s*(interface|...)\s*>>\s+(\w+)\s*$  (any case)
            QRegularExpression(start + QStringLiteral("<<") + s + QStringLiteral("*+") + kinds + s +
                               QStringLiteral("*+>>") + s + QStringLiteral("++(") + name + QStringLiteral(")") + end),
            // ^\s*class\s+(name)(?:~(generic)~)?(?:\["label"\])?\s*\{\s*$
            QRegularExpression(start + QStringLiteral("class") + s + QStringLiteral("++(") + name +
                               QStringLiteral(")(?:") + generic + QStringLiteral(")?") + s + QStringLiteral("*+") +
                               label + QStringLiteral("?") + s + QStringLiteral("*+\\{") + end),
            // ^\s*class\s+(name)(?:~(generic)~)?(?:\["label"\])?\s*$
            QRegularExpression(start + QStringLiteral("class") + s + QStringLiteral("++(") + name +
                               QStringLiteral(")(?:") + generic + QStringLiteral(")?") + s + QStringLiteral("*+") +
                               label + QStringLiteral("?") + end),
            relation(QStringLiteral("(<\\|--\\|>|<\\|\\.\\.\\|>|<-->|<\\.\\.>|\\*--\\*|o--o|\\(\\)--|--\\(\\)|"
                                    "<\\|--|<\\|\\.\\.|\\*--|\\*\\.\\.|o--|o\\.\\.|-->|--\\*|--o|\\.\\.>|\\.\\.|--|<--|"
                                    "<\\.\\.)")),
            relation(QStringLiteral("(--\\|>|\\.\\.\\|>|--\\*|--o|-->|\\.\\.>|\\.\\.|--)")),
            // ^\s*(name)\s*:\s*(.+?)\s*$
            QRegularExpression(start + QStringLiteral("(") + name + QStringLiteral(")") + s + QStringLiteral("*+:") + s +
                               QStringLiteral("*+") + rest),
            // ^\s*\}\s*$
            QRegularExpression(start + QStringLiteral("\\}") + end),
            // ^\s*<<\s*(interface|...)\s*>>\s*$  (any case)
            QRegularExpression(start + QStringLiteral("<<") + s + QStringLiteral("*+") + kinds + s +
                               QStringLiteral("*+>>") + end),
        };
    }();
    return p;
}

// Removes a prefix (and the white space behind it) when the text starts with it.
bool takePrefix(QString &text, QChar prefix)
{
    if (!text.startsWith(prefix))
        return false;
    // Trimming after each mark lets the next one be found at the front: "- $ total" becomes "$
    // total" and then "total".
    text = P::trimmed(text.mid(1));
    return true;
}

} // namespace

// A class that exists is left as it is, so its first mention alone fixes its place in the list.
// The label starts out as the id.
void ClassDiagramParser::_ensureClass(ClassDiagramModel &model, const QString &id)
{
    if (!model.hasClass(id))
        model.putClass({id, id, ClassEntityKind::classKind, {}, std::nullopt, std::nullopt});
}

void ClassDiagramParser::_setLabel(ClassDiagramModel &model, const QString &id, const std::optional<QString> &label)
{
    // No label written means the one the class has stays.
    if (!label || !model.hasClass(id))
        return;
    // A copy, because the model hands out a const pointer and putClass is the way to store a
    // change.
    ClassEntity entity = *model.entity(id);
    // A label of nothing but blanks falls back to the id, so a class is not left without a name to
    // show.
    entity.label = P::trimmed(*label).isEmpty() ? id : DiagramSourceText::shown(P::trimmed(*label));
    model.putClass(entity);
}

// Cuts at the first tilde, "List~T~" to "List", so that a relation's operand finds the class
// declared under the bare name.
QString ClassDiagramParser::_stripGeneric(const QString &name)
{
    const qsizetype tilde = name.indexOf(QLatin1Char('~'));
    return tilde < 0 ? name : name.left(tilde);
}

QString ClassDiagramParser::_genericText(const QString &text) { return DiagramNamePattern::genericText(text); }

// The replacement edits a copy and turns the two characters backslash and n into one line break
// before the text goes through the general conversion.
QString ClassDiagramParser::_noteText(const QString &text)
{
    // Notes write their line breaks as "\n" or "<br>".
    return DiagramSourceText::shown(QString(text).replace(QLatin1String("\\n"), QLatin1String("\n")));
}

QString ClassDiagramParser::_labelText(const QString &label)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (label.size() >= 2 && label.front() == u'"' && label.back() == u'"')
        return DiagramSourceText::shown(P::trimmed(label.mid(1, label.size() - 2)));
    return DiagramSourceText::shown(label);
}

// Both directions of an arrow share a type; which end carries the marker is worked out from the
// arrow's text in _tryParseRelation. Each arrow that the two relation patterns accept has an entry
// here, so one added to a pattern needs one too, or it turns into an association.
RelationType ClassDiagramParser::_parseRelationType(const QString &arrow)
{
    using R = RelationType;
    static const QHash<QString, RelationType> types{
        {QStringLiteral("<|--"), R::inheritance},
        {QStringLiteral("--|>"), R::inheritance},
        {QStringLiteral("<|--|>"), R::inheritance},
        {QStringLiteral("<|.."), R::realization},
        {QStringLiteral("..|>"), R::realization},
        {QStringLiteral("<|..|>"), R::realization},
        {QStringLiteral("*--"), R::composition},
        {QStringLiteral("--*"), R::composition},
        {QStringLiteral("*.."), R::composition},
        {QStringLiteral("*--*"), R::composition},
        {QStringLiteral("o--"), R::aggregation},
        {QStringLiteral("--o"), R::aggregation},
        {QStringLiteral("o.."), R::aggregation},
        {QStringLiteral("o--o"), R::aggregation},
        {QStringLiteral("-->"), R::association},
        {QStringLiteral("<--"), R::association},
        {QStringLiteral("<-->"), R::association},
        {QStringLiteral("..>"), R::dependency},
        {QStringLiteral("<.."), R::dependency},
        {QStringLiteral("<..>"), R::dependency},
        {QStringLiteral("--"), R::link},
        {QStringLiteral(".."), R::dashedLink},
        {QStringLiteral("()--"), R::lollipop},
        {QStringLiteral("--()"), R::lollipop},
    };
    return types.value(arrow, R::association);
}

ClassEntityKind ClassDiagramParser::_parseEntityKind(const QString &word)
{
    // The patterns accept the kinds in any case, so "Interface" has to be folded before it is
    // compared.
    const QString w = word.toLower();
    if (w == u"interface")
        return ClassEntityKind::interfaceKind;
    if (w == u"abstract")
        return ClassEntityKind::abstractClass;
    if (w == u"enumeration")
        return ClassEntityKind::enumeration;
    if (w == u"service")
        return ClassEntityKind::service;
    if (w == u"annotation")
        return ClassEntityKind::annotation;
    return ClassEntityKind::classKind;
}

// Takes the marks off the front in a fixed order: at most one visibility mark, then "$", then "*".
// What remains is a method if it holds an opening bracket anywhere, else a field. A blank line
// yields no member.
std::optional<ClassMember> ClassDiagramParser::_parseMember(const QString &input)
{
    QString text = P::trimmed(input);
    if (text.isEmpty())
        return std::nullopt;
    ClassMember member;
    if (takePrefix(text, u'+'))
        member.visibility = MemberVisibility::public_;
    else if (takePrefix(text, u'-'))
        member.visibility = MemberVisibility::private_;
    else if (takePrefix(text, u'#'))
        member.visibility = MemberVisibility::protected_;
    else if (takePrefix(text, u'~'))
        member.visibility = MemberVisibility::package;
    member.isStatic = takePrefix(text, u'$');
    member.isAbstract = takePrefix(text, u'*');

    if (text.contains(QLatin1Char('('))) {
        member.isMethod = true;
        // The last closing bracket ends the parameter list, so brackets within it stay in the
        // name: "run(f(x)) int" gives the name "run(f(x))" and the type "int".
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        // With no closing bracket, or with nothing behind it, the whole text is the name and the
        // type stays unset.
        if (close < 0 || close == text.size() - 1) {
            member.name = _genericText(text);
        } else {
            member.name = _genericText(P::trimmed(text.left(close + 1)));
            QString type = P::trimmed(text.mid(close + 1));
            // "count()$ int", "save(T entity)* void": the marks after the brackets.
            while (!type.isEmpty() && (type.front() == u'$' || type.front() == u'*')) {
                (type.front() == u'$' ? member.isStatic : member.isAbstract) = true;
                type = P::trimmed(type.mid(1));
            }
            // Behind "count()$" nothing is left once the mark is taken, and the type must then
            // stay unset rather than become an empty string.
            if (!type.isEmpty())
                member.type = _genericText(type);
        }
        return member;
    }
    // "Logger instance$": a field's mark at its end.
    while (text.size() > 1 && (text.back() == u'$' || text.back() == u'*')) {
        (text.back() == u'$' ? member.isStatic : member.isAbstract) = true;
        text = P::trimmed(text.chopped(1));
    }
    // Splits at runs of white space, so several blanks in a row make no empty parts. "Map~String,
    // int~ cache" gives three parts; the first has one tilde, an odd number, so it takes in "int~"
    // and two parts remain.
    QStringList parts;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && P::isSpace(text[i]))
            ++i;
        const qsizetype begin = i;
        while (i < text.size() && !P::isSpace(text[i]))
            ++i;
        if (i > begin)
            parts.append(text.mid(begin, i - begin));
    }
    // A generic type may hold blanks ("Map~String, int~"): it runs on until its tildes pair up.
    while (parts.size() > 2 && parts.first().count(u'~') % 2 == 1)
        parts.first() += QLatin1Char(' ') + parts.takeAt(1);
    // The joining stops at two parts, which leaves one for the name even if the tildes do not pair
    // up. A single word is a name without a type; with more, the first part is the type and the
    // others, joined by blanks, are the name.
    if (parts.size() < 2) {
        member.name = _genericText(text);
    } else {
        member.type = _genericText(parts.takeFirst());
        member.name = _genericText(parts.join(QLatin1Char(' ')));
    }
    return member;
}

bool ClassDiagramParser::_isStereotype(const QString &line)
{
    const QString t = P::trimmed(line);
    // More than four characters means there is something between the brackets: "<<>>" alone does
    // not count.
    return t.size() > 4 && t.startsWith(QLatin1String("<<")) && t.endsWith(QLatin1String(">>")) &&
           !t.mid(2, t.size() - 4).contains(QLatin1String(">>"));
}

// Expects a line that _isStereotype accepts, since it cuts two characters off each end without
// looking at them.
QString ClassDiagramParser::_stereotypeText(const QString &line)
{
    const QString t = P::trimmed(line);
    return _genericText(P::trimmed(t.mid(2, t.size() - 4)));
}

// Leaves the model untouched and returns false when the line is no relation, so parse() can go on
// to its next test. For `A "1" *--* "many" B : owns` it stores a composition from A to B with
// cardinalities "1" and "many", the label "owns", and both markerAtFrom and bothEnds set.
bool ClassDiagramParser::_tryParseRelation(ClassDiagramModel &model, const QString &line)
{
    const ClassPatterns &p = patterns();
    // The first pattern has no "--|>" and "..|>"; those two are found by the second.
    QRegularExpressionMatch m = p.relation.match(line);
    if (!m.hasMatch())
        m = p.relationReverse.match(line);
    if (!m.hasMatch())
        return false;
    const QString arrow = m.captured(4);
    ClassRelation relation;
    relation.from = _stripGeneric(m.captured(1));
    relation.to = _stripGeneric(m.captured(6));
    relation.type = _parseRelationType(arrow);
    if (const auto label = P::optionalCapture(m, 8))
        relation.label = _labelText(*label);
    relation.fromCardinality = P::optionalCapture(m, 3);
    relation.toCardinality = P::optionalCapture(m, 5);
    // "<|--", "*--", "o..", "<.." and the like carry their marker on the left.
    relation.markerAtFrom = arrow.startsWith(QLatin1Char('<')) || arrow.startsWith(QLatin1Char('*')) ||
                            arrow.startsWith(QLatin1Char('o')) || arrow.startsWith(QLatin1Char('('));
    // A marker written at both ends: "<-->", "<|--|>", "*--*", "o--o".
    relation.bothEnds =
        arrow.size() > 3 && relation.markerAtFrom && !arrow.startsWith(QLatin1Char('(')) &&
        (arrow.endsWith(QLatin1Char('>')) || arrow.endsWith(QLatin1Char('*')) || arrow.endsWith(QLatin1Char('o')));
    // Left before right, so that new classes are listed in the order written. Both must exist
    // before the labels are set, as _setLabel does nothing for an unknown id.
    _ensureClass(model, relation.from);
    _ensureClass(model, relation.to);
    _setLabel(model, relation.from, P::optionalCapture(m, 2));
    _setLabel(model, relation.to, P::optionalCapture(m, 7));
    model.relations.append(relation);
    return true;
}

ClassDiagramModel ClassDiagramParser::parse(const QString &source)
{
    const ClassPatterns &p = patterns();
    // A body written on its own line ("class Empty { }") is read as one written over lines.
    const QStringList lines = P::blocksOpened(P::statementLines(source), QStringLiteral("class"));
    ClassDiagramModel model;
    // The namespace whose block is open, and the classes there were before the current line.
    std::optional<qsizetype> openNamespace;
    qsizetype known = 0;
    // New classes are appended and changed ones stay in place, so whatever lies beyond `known` was
    // added by the current line. The count advances outside a namespace too; otherwise a namespace
    // opened later would claim those earlier classes.
    const auto noteNamespace = [&] {
        for (; known < model.classes().size(); ++known)
            if (openNamespace)
                model.namespaces[*openNamespace].ids.append(model.classes()[known].id);
    };
    // noteNamespace stands in the loop's step so that it also runs after a `continue`, as relation
    // lines use it.
    for (qsizetype i = P::firstStatement(lines, p.header); i < lines.size(); noteNamespace(), ++i) {
        const QString &line = lines[i];
        // "namespace Shop {" … "}": one level, as the grammar has it.
        if (line.startsWith(QLatin1String("namespace")) && line.endsWith(u'{') && line.size() > 10 &&
            P::isSpace(line[9])) {
            // Drops the keyword with its blank (10 characters) and the brace at the end:
            // "namespace Shop {" has 16, so 5 are taken, "Shop ", and trimmed.
            const QString name = P::trimmed(line.mid(10, line.size() - 11));
            if (!name.isEmpty() && !name.contains(u'{')) {
                // An index rather than a pointer, since the list may move as it grows. A namespace
                // opened while another is open takes its place.
                openNamespace = model.namespaces.size();
                model.namespaces.append({name, {}});
                continue;
            }
        }
        // A class block consumes its own closing brace further down, so one that arrives here ends
        // the namespace.
        if (openNamespace && p.blockEnd.match(line).hasMatch()) {
            openNamespace.reset();
            continue;
        }
        if (const auto word = P::directionWord(line)) {
            // An unknown direction word keeps the flow set so far.
            model.flow = diagramFlowOf(*word).value_or(model.flow);
            continue;
        }
        if (P::isTitleOrDirection(line))
            continue;
        if (const auto m = p.noteFor.match(line); m.hasMatch()) {
            model.notes.append({m.captured(1), _noteText(m.captured(2))});
            // A note may name a class that no other line mentions; the class is then created.
            _ensureClass(model, m.captured(1));
        } else if (const auto m = p.note.match(line); m.hasMatch()) {
            model.notes.append({std::nullopt, _noteText(m.captured(1))});
        } else if (const auto m = p.annotation.match(line); m.hasMatch()) {
            // The known kinds have to be tested before the general stereotype branch, which would
            // accept "<<interface>> A" as well and store the word as plain text.
            _ensureClass(model, m.captured(2));
            ClassEntity entity = *model.entity(m.captured(2));
            entity.kind = _parseEntityKind(m.captured(1));
            // Kind and own stereotype exclude each other here: setting one clears the other.
            entity.stereotype.reset();
            model.putClass(entity);
        } else if (_isStereotype(line.section(QLatin1String(">>"), 0, 0) + QLatin1String(">>"))) {
            // "<<Provider~T~>> Store": a stereotype of its own for the class.
            const QString rest = P::trimmed(line.section(QLatin1String(">>"), 1));
            // Without a single plain name behind the brackets nothing is stored, yet the line is
            // used up and no later test sees it.
            if (!rest.isEmpty() && std::all_of(rest.cbegin(), rest.cend(),
                                               [](QChar c) { return DiagramNamePattern::isNameChar(c) || c == u'-'; })) {
                _ensureClass(model, rest);
                ClassEntity entity = *model.entity(rest);
                entity.kind = ClassEntityKind::classKind;
                entity.stereotype = _stereotypeText(line.section(QLatin1String(">>"), 0, 0) + QLatin1String(">>"));
                model.putClass(entity);
            }
        } else if (const auto m = p.blockStart.match(line); m.hasMatch()) {
            const QString id = m.captured(1);
            // The pointer stays good until putClass below, because the loop over the body collects
            // into local variables and leaves the model alone.
            const ClassEntity *old = model.entity(id);
            // The last stereotype written wins, a known kind or one of its own.
            ClassEntityKind kind = old ? old->kind : ClassEntityKind::classKind;
            std::optional<QString> stereotype = old ? old->stereotype : std::nullopt;
            QList<ClassMember> members;
            // Moves the outer loop's index along, so the body's lines are not read again as
            // statements. It stops on the closing brace, which the outer step then passes, or at
            // the end of the text when there is none.
            for (++i; i < lines.size() && !p.blockEnd.match(lines[i]).hasMatch(); ++i) {
                if (const auto a = p.inlineAnnotation.match(lines[i]); a.hasMatch()) {
                    kind = _parseEntityKind(a.captured(1));
                    stereotype.reset();
                } else if (_isStereotype(lines[i])) {
                    kind = ClassEntityKind::classKind;
                    stereotype = _stereotypeText(lines[i]);
                } else if (auto member = _parseMember(lines[i])) {
                    members.append(*member);
                }
            }
            std::optional<QString> generic;
            if (const auto g = P::optionalCapture(m, 2))
                generic = _genericText(*g);
            // Members and generic come from this block alone and replace those held before, while
            // label, kind and stereotype carry over unless the block sets them.
            model.putClass({id, old ? old->label : id, kind, members, generic, stereotype});
            _setLabel(model, id, P::optionalCapture(m, 3));
        } else if (const auto m = p.standalone.match(line); m.hasMatch()) {
            _ensureClass(model, m.captured(1));
            // A bare "class A" for a known class changes nothing; only a generic or a label
            // written here is put in, and its members stay.
            if (const auto generic = P::optionalCapture(m, 2)) {
                ClassEntity entity = *model.entity(m.captured(1));
                entity.generic = _genericText(*generic);
                model.putClass(entity);
            }
            _setLabel(model, m.captured(1), P::optionalCapture(m, 3));
        } else if (_tryParseRelation(model, line)) {
            continue;
        } else if (const auto m = p.inlineMember.match(line); m.hasMatch()) {
            if (auto member = _parseMember(m.captured(2))) {
                _ensureClass(model, m.captured(1));
                ClassEntity entity = *model.entity(m.captured(1));
                // Members written one per line, as in "A : +run()", add up in the order they
                // appear.
                entity.members.append(*member);
                model.putClass(entity);
            }
        }
    }
    // Must wait until the loop is over, because openNamespace is a position in this list. A block
    // that only mentions classes known earlier ends up empty and is dropped too.
    model.namespaces.removeIf([](const ClassNamespace &n) { return n.ids.isEmpty(); });
    // Free notes create no class, so a diagram made of nothing else is refused as well.
    if (model.classes().isEmpty() && model.relations.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("Empty or invalid class diagram"), source);
    return model;
}
