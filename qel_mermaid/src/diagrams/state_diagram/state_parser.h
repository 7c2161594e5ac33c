#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/state_diagram/state_model.h"

#include <QStringList>

// Reads a state diagram line by line: transitions between states and the pseudo-state [*],
// choice, fork and join declarations, quoted labels, composite states in braces (a composite
// inside a composite is read as part of the outer one), descriptions and one-line notes. Titles
// and directions are read and dropped; every other line is ignored.
class StateDiagramParser : public DiagramParser<StateDiagramModel> {
public:
    StateDiagramModel parse(const QString &source) override;

    struct CompositeResult {
        StateNode node;
        qsizetype nextIndex = 0;
    };

private:
    // Reads a composite's lines from startIndex up to its closing line (or the end).
    static CompositeResult _parseComposite(const QStringList &lines, qsizetype startIndex, const QString &id,
                                           const QString &label);
    // [*] becomes a start state, an end state or both ([*]_start and [*]_end) in one scope.
    static void _resolveSpecialStates(StateMap &states, QList<StateTransition> &transitions);
    static void _ensureState(StateMap &states, const QString &id);
    struct NoteBlock {
        QString text;
        qsizetype nextIndex = 0;
    };
    // A note written over several lines, from its first line (the one naming the state).
    static NoteBlock _readNoteBlock(const QStringList &lines, qsizetype startIndex);
};
