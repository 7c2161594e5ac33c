#pragma once

#include "core/diagram_layering.h"
#include "core/diagram_model.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// The order is fixed: the painter picks shapes by it.
enum class StateType { simple, start, end, composite, choice, fork, join };
enum class StateNotePosition { leftOf, rightOf };

// "StateType.simple", "StateNotePosition.rightOf".
QString stateTypeText(StateType value);

struct StateTransition {
    QString from;
    QString to;
    std::optional<QString> label;

    QString toString() const; // StateTransition(A -> B, "go"); no label shows null
    bool operator==(const StateTransition &other) const = default;
};

struct StateNode {
    QString id;    // as written; the pseudo-states are "[*]", "[*]_start" and "[*]_end"
    QString label; // the id unless a quoted label was declared; empty for the pseudo-states
    StateType type = StateType::simple;
    std::optional<QString> description;
    QList<StateNode> children;          // a composite's states, in order of first appearance
    QList<StateTransition> transitions; // a composite's own transitions
    // A composite's concurrent regions ("--"): the region of each state after the first one.
    QHash<QString, int> regionOf;
    DiagramFlow flow = DiagramFlow::down; // a composite's own "direction" line's

    QString toString() const; // StateNode(A: "A", StateType.simple)
    bool operator==(const StateNode &other) const = default;
};

struct StateNote {
    StateNotePosition position = StateNotePosition::rightOf;
    QString stateId;
    QString text;
    bool operator==(const StateNote &other) const = default;
};

// One scope's states: an ordered map from id to state. A replaced entry keeps its place; a
// removed and re-added one moves to the end.
class StateMap {
public:
    const QList<StateNode> &values() const { return _states; }
    const StateNode *find(const QString &id) const;
    bool contains(const QString &id) const { return _index.contains(id); }
    void put(const StateNode &node);
    void remove(const QString &id);
    bool isEmpty() const { return _states.isEmpty(); }
    qsizetype size() const { return _states.size(); }

private:
    QList<StateNode> _states;
    QHash<QString, qsizetype> _index;
};

struct StateDiagramModel : DiagramModel {
    StateMap states;
    QList<StateTransition> transitions; // the top level's, in source order
    QList<StateNote> notes;
    DiagramFlow flow = DiagramFlow::down; // the top level's "direction" line's
};
