#include "diagrams/state_diagram/state_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>

namespace {

using P = DiagramTextPatterns;

const QString startId = QStringLiteral("[*]_start");
const QString endId = QStringLiteral("[*]_end");
const QString pseudoId = QStringLiteral("[*]");

struct StatePatterns {
    QRegularExpression header, note, stereotype, alias, compositeStart, compositeEnd, transition, description, noteStart,
        noteEnd;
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
        };
    }();
    return p;
}

// Written texts as shown: "<br>" breaks the line.
QString shown(const QString &text) { return DiagramSourceText::withLineBreaks(text); }

std::optional<QString> shownCapture(const QRegularExpressionMatch &match, int group)
{
    std::optional<QString> text = P::optionalCapture(match, group);
    if (text)
        *text = shown(*text);
    return text;
}

StateNode simpleState(const QString &id)
{
    return {id, id == pseudoId ? QString() : id, StateType::simple, std::nullopt, {}, {}};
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

void StateDiagramParser::_resolveSpecialStates(StateMap &states, QList<StateTransition> &transitions)
{
    const StateNode *pseudo = states.find(pseudoId);
    if (!pseudo)
        return;
    bool hasStart = false, hasEnd = false;
    for (const StateTransition &t : std::as_const(transitions)) {
        hasStart = hasStart || t.from == pseudoId;
        hasEnd = hasEnd || t.to == pseudoId;
    }
    if (hasStart && hasEnd) {
        states.remove(pseudoId);
        states.put({startId, QString(), StateType::start, std::nullopt, {}, {}});
        states.put({endId, QString(), StateType::end, std::nullopt, {}, {}});
        for (StateTransition &t : transitions) {
            if (t.from == pseudoId)
                t.from = startId;
            if (t.to == pseudoId)
                t.to = endId;
        }
    } else if (hasStart || hasEnd) {
        StateNode moved = *pseudo;
        moved.type = hasStart ? StateType::start : StateType::end;
        states.remove(pseudoId);
        states.put(moved);
    }
}

StateDiagramParser::CompositeResult StateDiagramParser::_parseComposite(const QStringList &lines, qsizetype startIndex,
                                                                        const QString &id, const QString &label)
{
    const StatePatterns &p = patterns();
    StateMap children;
    QList<StateTransition> transitions;
    int depth = 1;
    qsizetype i = startIndex;
    for (; i < lines.size() && depth > 0; ++i) {
        const QString &line = lines[i];
        if (p.noteStart.match(line).hasMatch()) {
            // Its lines are text, never states; a composite shows no notes.
            i = _readNoteBlock(lines, i).nextIndex - 1;
        } else if (p.compositeEnd.match(line).hasMatch()) {
            --depth;
        } else if (p.compositeStart.match(line).hasMatch()) {
            ++depth;
        } else if (const auto m = p.transition.match(line); m.hasMatch()) {
            _ensureState(children, m.captured(1));
            _ensureState(children, m.captured(2));
            transitions.append({m.captured(1), m.captured(2), shownCapture(m, 3)});
        } else if (const auto d = p.description.match(line); d.hasMatch()) {
            _ensureState(children, d.captured(1));
            StateNode child = *children.find(d.captured(1));
            child.description = shown(d.captured(2));
            children.put(child);
        }
    }
    _resolveSpecialStates(children, transitions);
    return {{id, label, StateType::composite, std::nullopt, children.values(), transitions}, i};
}

StateDiagramModel StateDiagramParser::parse(const QString &source)
{
    const StatePatterns &p = patterns();
    const QStringList lines = P::statementLines(source);
    StateDiagramModel model;
    for (qsizetype i = P::firstStatement(lines, p.header); i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (P::isTitleOrDirection(line))
            continue;
        if (const auto m = p.noteStart.match(line); m.hasMatch()) {
            const NoteBlock block = _readNoteBlock(lines, i);
            model.notes.append(
                {m.captured(1).toLower() == u"right" ? StateNotePosition::rightOf : StateNotePosition::leftOf,
                 m.captured(2), block.text});
            _ensureState(model.states, m.captured(2));
            i = block.nextIndex - 1;
        } else if (const auto m = p.note.match(line); m.hasMatch()) {
            const bool right = m.captured(1).toLower() == u"right";
            model.notes.append(
                {right ? StateNotePosition::rightOf : StateNotePosition::leftOf, m.captured(2), shown(m.captured(3))});
            _ensureState(model.states, m.captured(2));
        } else if (const auto m = p.stereotype.match(line); m.hasMatch()) {
            const QString kind = m.captured(2);
            const StateType type = kind == u"choice" ? StateType::choice
                                   : kind == u"fork" ? StateType::fork
                                                     : StateType::join;
            model.states.put({m.captured(1), m.captured(1), type, std::nullopt, {}, {}});
        } else if (const auto m = p.alias.match(line); m.hasMatch()) {
            model.states.put({m.captured(2), shown(m.captured(1)), StateType::simple, std::nullopt, {}, {}});
        } else if (const auto m = p.compositeStart.match(line); m.hasMatch()) {
            const QString id = m.captured(2);
            const CompositeResult result = _parseComposite(lines, i + 1, id, shownCapture(m, 1).value_or(id));
            model.states.put(result.node);
            i = result.nextIndex - 1;
        } else if (const auto m = p.transition.match(line); m.hasMatch()) {
            _ensureState(model.states, m.captured(1));
            _ensureState(model.states, m.captured(2));
            model.transitions.append({m.captured(1), m.captured(2), shownCapture(m, 3)});
        } else if (const auto m = p.description.match(line); m.hasMatch()) {
            _ensureState(model.states, m.captured(1));
            StateNode node = *model.states.find(m.captured(1));
            node.description = shown(m.captured(2));
            model.states.put(node);
        }
    }
    _resolveSpecialStates(model.states, model.transitions);
    if (model.states.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No state diagram states found in input:\n") + source,
                                              source);
    return model;
}
