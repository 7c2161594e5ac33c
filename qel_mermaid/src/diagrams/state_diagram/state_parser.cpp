#include "diagrams/state_diagram/state_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>

#include <functional>

namespace {

using P = DiagramTextPatterns;

const QString startId = QStringLiteral("[*]_start");
const QString endId = QStringLiteral("[*]_end");
const QString pseudoId = QStringLiteral("[*]");

struct StatePatterns {
    QRegularExpression header, note, stereotype, alias, compositeStart, compositeEnd, transition, description, noteStart,
        noteEnd, declaration;
};

// The grammar's patterns with JavaScript's "\s", "." and "$" (lines are trimmed before they are
// tested, so a lazy text up to optional trailing white space runs to the end of the line).
const StatePatterns &patterns()
{
    static const StatePatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        const QString start = P::lineStart();
        const QString end = P::lineEnd();
        const QString rest = P::restOfLine();
        // N: one character of a name in any script (letters, marks and digits of every alphabet, "_").
        const QString name = QStringLiteral("(") + DiagramSourceText::nameCharClass() + QStringLiteral("++)");
        const QString endpoint =
            QStringLiteral("(\\[?\\*?\\]?") + DiagramSourceText::nameCharClass() + QStringLiteral("++|\\[\\*\\])");
        return StatePatterns{
            // ^\s*stateDiagram(?:-v2)?\s*$  (any case)
            QRegularExpression(start + P::caseless(u"stateDiagram") + QStringLiteral("(?:") + P::caseless(u"-v2") +
                               QStringLiteral(")?") + end),
            // ^\s*note\s+(right|left)\s+of\s+(N+)\s*:\s*(.+?)\s*$  (any case)
            QRegularExpression(start + P::caseless(u"note") + s + QStringLiteral("++(") + P::caseless(u"right") +
                               QLatin1Char('|') + P::caseless(u"left") + QLatin1Char(')') + s + QStringLiteral("++") +
                               P::caseless(u"of") + s + QStringLiteral("++") + name + s + QStringLiteral("*+:") + s +
                               QStringLiteral("*+") + rest),
            // ^\s*state\s+(N+)\s+<<(choice|fork|join)>>\s*$
            QRegularExpression(start + QStringLiteral("state") + s + QStringLiteral("++") + name + s +
                               QStringLiteral("++<<(choice|fork|join)>>") + end),
            // ^\s*state\s+"([^"]+)"\s+as\s+(N+)\s*$
            QRegularExpression(start + QStringLiteral("state") + s + QStringLiteral("++\"([^\"]+)\"") + s +
                               QStringLiteral("++as") + s + QStringLiteral("++") + name + end),
            // ^\s*state\s+(?:"([^"]+)"\s+as\s+)?(N+)\s*\{\s*$
            QRegularExpression(start + QStringLiteral("state") + s + QStringLiteral("++(?:\"([^\"]+)\"") + s +
                               QStringLiteral("++as") + s + QStringLiteral("++)?") + name + s + QStringLiteral("*+\\{") +
                               end),
            // ^\s*\}\s*$
            QRegularExpression(start + QStringLiteral("\\}") + end),
            // ^\s*(\[?\*?\]?N+|\[\*\])\s*-->\s*(\[?\*?\]?N+|\[\*\])(?:\s*:\s*(.+?))?\s*$
            QRegularExpression(start + endpoint + s + QStringLiteral("*+-->") + s + QStringLiteral("*+") + endpoint +
                               QStringLiteral("(?:") + s + QStringLiteral("*+:") + s + QStringLiteral("*+(") + any +
                               QStringLiteral("++))?\\z")),
            // ^\s*(N+)\s*:\s*(.+?)\s*$
            QRegularExpression(start + name + s + QStringLiteral("*+:") + s + QStringLiteral("*+") + rest),
            // A note over several lines: ^\s*note\s+(right|left)\s+of\s+(N+)\s*$ ... ^\s*end\s+note\s*$
            QRegularExpression(start + P::caseless(u"note") + s + QStringLiteral("++(") + P::caseless(u"right") +
                               QLatin1Char('|') + P::caseless(u"left") + QLatin1Char(')') + s + QStringLiteral("++") +
                               P::caseless(u"of") + s + QStringLiteral("++") + name + end),
            QRegularExpression(start + P::caseless(u"end") + s + QStringLiteral("++") + P::caseless(u"note") + end),
            // A state named alone, or after "state": ^\s*(?:state\s+)?(N+)\s*$
            QRegularExpression(start + QStringLiteral("(?:state") + s + QStringLiteral("++)?") + name + end),
        };
    }();
    return p;
}

// Written texts as shown: "<br>" breaks the line, entity codes are their characters.
QString shown(const QString &text) { return DiagramSourceText::shown(text); }

std::optional<QString> shownCapture(const QRegularExpressionMatch &match, int group)
{
    std::optional<QString> text = P::optionalCapture(match, group);
    if (text)
        *text = shown(*text);
    return text;
}

StateNode simpleState(const QString &id)
{
    // "[*]" and a region's "[*]#1" have no label.
    return {id, id.startsWith(pseudoId) ? QString() : id, StateType::simple, std::nullopt, {}, {}, {}};
}

} // namespace

StateDiagramParser::NoteBlock StateDiagramParser::_readNoteBlock(const QStringList &lines, qsizetype startIndex)
{
    // The lines up to "end note", or to the end of the source when it is never written.
    QStringList text;
    qsizetype i = startIndex + 1;
    for (; i < lines.size(); ++i) {
        if (patterns().noteEnd.match(lines[i]).hasMatch())
            return {shown(text.join(QLatin1Char('\n'))), i + 1};
        text.append(lines[i]);
    }
    return {shown(text.join(QLatin1Char('\n'))), i};
}

void StateDiagramParser::_ensureState(StateMap &states, const QString &id)
{
    if (!states.contains(id))
        states.put(simpleState(id));
}

void StateDiagramParser::_resolveSpecialStates(StateMap &states, QList<StateTransition> &transitions,
                                               const QString &suffix)
{
    const QString pseudo = pseudoId + suffix;
    const StateNode *found = states.find(pseudo);
    if (!found)
        return;
    bool hasStart = false, hasEnd = false;
    for (const StateTransition &t : std::as_const(transitions)) {
        hasStart = hasStart || t.from == pseudo;
        hasEnd = hasEnd || t.to == pseudo;
    }
    if (hasStart && hasEnd) {
        states.remove(pseudo);
        states.put({startId + suffix, QString(), StateType::start, std::nullopt, {}, {}, {}});
        states.put({endId + suffix, QString(), StateType::end, std::nullopt, {}, {}, {}});
        for (StateTransition &t : transitions) {
            if (t.from == pseudo)
                t.from = startId + suffix;
            if (t.to == pseudo)
                t.to = endId + suffix;
        }
    } else if (hasStart || hasEnd) {
        StateNode moved = *found;
        moved.type = hasStart ? StateType::start : StateType::end;
        states.remove(pseudo);
        states.put(moved);
    }
}

qsizetype StateDiagramParser::_readScope(const QStringList &lines, qsizetype start, Scope &scope, int depth)
{
    const StatePatterns &p = patterns();
    // Concurrent regions ("--" lines) each have their own [*]: a region after the first names it
    // "[*]#1", "[*]#2" until the pseudo-states are resolved.
    int region = 0;
    auto endpoint = [&](const QString &id) {
        return id == pseudoId && region > 0 ? pseudoId + QStringLiteral("#") + QString::number(region) : id;
    };
    // States are added at the end of the map: those past `named` are new since the last line.
    qsizetype named = 0;
    auto noteRegions = [&] {
        for (; named < scope.states.size(); ++named)
            if (region > 0)
                scope.regionOf.insert(scope.states.values()[named].id, region);
    };
    qsizetype i = start;
    for (; i < lines.size(); noteRegions(), ++i) {
        // A class on a state ("Done:::good") styles it; the state is read without it.
        static const QRegularExpression styleClass(
            QStringLiteral("(?<=[\\p{L}\\p{M}\\p{N}_\\]]):::[\\p{L}\\p{M}\\p{N}_-]+"));
        const QString line =
            lines[i].contains(QLatin1String(":::")) ? P::trimmed(QString(lines[i]).remove(styleClass)) : lines[i];
        if (const auto word = P::directionWord(line)) {
            scope.flow = diagramFlowOf(*word).value_or(scope.flow);
            continue;
        }
        if (P::isTitleOrDirection(line))
            continue;
        if (depth > 0 && p.compositeEnd.match(line).hasMatch())
            break;
        if (depth > 0 && line == QLatin1String("--")) {
            noteRegions();
            ++region;
            continue;
        }
        if (const auto m = p.noteStart.match(line); m.hasMatch()) {
            const NoteBlock block = _readNoteBlock(lines, i);
            scope.notes.append(
                {m.captured(1).toLower() == u"right" ? StateNotePosition::rightOf : StateNotePosition::leftOf,
                 m.captured(2), block.text});
            _ensureState(scope.states, m.captured(2));
            i = block.nextIndex - 1;
        } else if (const auto m = p.note.match(line); m.hasMatch()) {
            const bool right = m.captured(1).toLower() == u"right";
            scope.notes.append({right ? StateNotePosition::rightOf : StateNotePosition::leftOf, m.captured(2),
                                shown(m.captured(3).replace(QLatin1String("\\n"), QLatin1String("\n")))});
            _ensureState(scope.states, m.captured(2));
        } else if (const auto m = p.stereotype.match(line); m.hasMatch()) {
            const QString kind = m.captured(2);
            const StateType type = kind == u"choice" ? StateType::choice
                                   : kind == u"fork" ? StateType::fork
                                                     : StateType::join;
            scope.states.put({m.captured(1), m.captured(1), type, std::nullopt, {}, {}, {}});
        } else if (const auto m = p.alias.match(line); m.hasMatch()) {
            const StateNode *known = scope.states.find(m.captured(2));
            StateNode node = known ? *known : simpleState(m.captured(2));
            node.label = shown(m.captured(1));
            scope.states.put(node);
        } else if (const auto m = p.compositeStart.match(line); m.hasMatch()) {
            if (depth + 1 >= DiagramPipelineBase::maxNestingDepth)
                throw DiagramFormatError::nestedTooDeep(DiagramPipelineBase::maxNestingDepth);
            const QString id = m.captured(2);
            Scope inner;
            i = _readScope(lines, i + 1, inner, depth + 1);
            // A note on a state inside stands beside the outermost composite, where there is room.
            for (StateNote &note : inner.notes)
                note.stateId = id;
            scope.notes += inner.notes;
            const StateNode *known = scope.states.find(id);
            const QString label = shownCapture(m, 1).value_or(known ? known->label : id);
            scope.states.put({id, label, StateType::composite, known ? known->description : std::nullopt,
                              inner.states.values(), inner.transitions, inner.regionOf, inner.flow});
        } else if (const auto m = p.transition.match(line); m.hasMatch()) {
            const QString from = endpoint(m.captured(1)), to = endpoint(m.captured(2));
            _ensureState(scope.states, from);
            _ensureState(scope.states, to);
            scope.transitions.append({from, to, shownCapture(m, 3)});
        } else if (const auto d = p.description.match(line); d.hasMatch()) {
            _ensureState(scope.states, d.captured(1));
            StateNode node = *scope.states.find(d.captured(1));
            // Each description line of a state adds a line to what it shows.
            const QString text = shown(d.captured(2));
            node.description = node.description ? *node.description + QLatin1Char('\n') + text : text;
            scope.states.put(node);
        } else if (const auto d = p.declaration.match(line); d.hasMatch()) {
            _ensureState(scope.states, d.captured(1));
        }
    }
    noteRegions();
    _resolveSpecialStates(scope.states, scope.transitions);
    for (int r = 1; r <= region; ++r) {
        const QString suffix = QStringLiteral("#") + QString::number(r);
        _resolveSpecialStates(scope.states, scope.transitions, suffix);
        // A region's start and end states carry its number.
        for (const QString &id : {startId + suffix, endId + suffix, pseudoId + suffix})
            if (scope.states.contains(id))
                scope.regionOf.insert(id, r);
    }
    return i;
}

void StateDiagramParser::_joinInnerStates(Scope &scope)
{
    // The composite at the top that holds each state named inside one, at any depth.
    QHash<QString, QString> ownerOf;
    const std::function<void(const QList<StateNode> &, const QString &)> collect = [&](const QList<StateNode> &states,
                                                                                       const QString &owner) {
        for (const StateNode &s : states) {
            if (!s.id.startsWith(pseudoId))
                ownerOf.insert(s.id, owner);
            collect(s.children, owner);
        }
    };
    for (const StateNode &s : scope.states.values())
        if (s.type == StateType::composite)
            collect(s.children, s.id);
    if (ownerOf.isEmpty())
        return;
    // A bare state at the top that a transition or a note names after it was made inside a
    // composite ("Failed --> Idle" below "state Processing { … Failed }") is that inner state:
    // its lines meet the composite rather than a second box of the same name.
    QHash<QString, QString> joined;
    for (const StateNode &s : scope.states.values())
        if (s.type == StateType::simple && s.label == s.id && !s.description && ownerOf.contains(s.id))
            joined.insert(s.id, ownerOf.value(s.id));
    for (auto it = joined.cbegin(); it != joined.cend(); ++it)
        scope.states.remove(it.key());
    // One between a composite and a state inside it would only loop on the composite: left out.
    QList<StateTransition> kept;
    for (StateTransition t : std::as_const(scope.transitions)) {
        const bool moved = joined.contains(t.from) || joined.contains(t.to);
        t.from = joined.value(t.from, t.from);
        t.to = joined.value(t.to, t.to);
        if (!moved || t.from != t.to)
            kept.append(t);
    }
    scope.transitions = kept;
    for (StateNote &note : scope.notes)
        note.stateId = joined.value(note.stateId, note.stateId);
}

StateDiagramModel StateDiagramParser::parse(const QString &source)
{
    // A composite written on one line ("state Empty {}") is read as one written over lines.
    const QStringList lines = P::blocksOpened(P::statementLines(source), QStringLiteral("state"));
    Scope scope;
    _readScope(lines, P::firstStatement(lines, patterns().header), scope, 0);
    if (scope.states.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No state diagram states found in input:\n") + source,
                                              source);
    _joinInnerStates(scope);
    StateDiagramModel model;
    model.states = scope.states;
    model.transitions = scope.transitions;
    model.notes = scope.notes;
    model.flow = scope.flow;
    return model;
}
