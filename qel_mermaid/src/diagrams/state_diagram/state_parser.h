#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/state_diagram/state_model.h"

#include <QStringList>

// Reads a state diagram line by line: transitions between states and the pseudo-state [*],
// choice, fork and join declarations, quoted labels, composite states in braces (nested, their
// concurrent regions parted by "--" lines, each with its own [*]), descriptions, states named
// alone, notes and the direction of each scope. Titles and style classes (":::name") are read and
// dropped; every other line is ignored.
class StateDiagramParser : public DiagramParser<StateDiagramModel> {
public:
    StateDiagramModel parse(const QString &source) override;

private:
    struct Scope {
        StateMap states;
        QList<StateTransition> transitions;
        QList<StateNote> notes;       // of this scope and every composite inside it
        QHash<QString, int> regionOf; // the region a state was first named in, when not the first
        DiagramFlow flow = DiagramFlow::down;
    };
    // Reads the statements of one scope from `start`: the whole source at depth 0, a composite's
    // lines up to its closing brace (or the end) deeper. Returns the index of the closing line.
    static qsizetype _readScope(const QStringList &lines, qsizetype start, Scope &scope, int depth);
    // [*] (with a region's suffix, "[*]#1") becomes a start state, an end state or both
    // ([*]_start and [*]_end) in one scope.
    static void _resolveSpecialStates(StateMap &states, QList<StateTransition> &transitions,
                                      const QString &suffix = QString());
    static void _ensureState(StateMap &states, const QString &id);
    // Top-level references to states made inside composites meet the composite instead.
    static void _joinInnerStates(Scope &scope);
    struct NoteBlock {
        QString text;
        qsizetype nextIndex = 0;
    };
    // A note written over several lines, from its first line (the one naming the state).
    static NoteBlock _readNoteBlock(const QStringList &lines, qsizetype startIndex);
};
