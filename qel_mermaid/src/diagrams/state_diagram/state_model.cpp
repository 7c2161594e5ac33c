/*
 * Builds display text for the state model's values and keeps StateMap's ordered list and its hash
 * from id to list position in step; lookups go through the hash into the list, so a change to one
 * must be matched in the other.
 */
#include "diagrams/state_diagram/state_model.h"

QString stateTypeText(StateType value)
{
    // Indexed by the enum's value, so the order must match StateType.
    static const char *const names[] = {"simple", "start", "end", "composite", "choice", "fork", "join"};
    return QStringLiteral("StateType.") + QLatin1String(names[int(value)]);
}

QString stateNotePositionText(StateNotePosition value)
{
    return QStringLiteral("StateNotePosition.") +
           QLatin1String(value == StateNotePosition::leftOf ? "leftOf" : "rightOf");
}

QString StateTransition::toString() const
{
    return QStringLiteral("StateTransition(") + from + QStringLiteral(" -> ") + to + QStringLiteral(", ") +
           (label ? QLatin1Char('"') + *label + QLatin1Char('"') : QStringLiteral("null")) + QLatin1Char(')');
}

QString StateNode::toString() const
{
    return QStringLiteral("StateNode(") + id + QStringLiteral(": \"") + label + QStringLiteral("\", ") +
           stateTypeText(type) + QLatin1Char(')');
}

// The pointer leads into the list itself, so a later put or remove can leave it dangling.
const StateNode *StateMap::find(const QString &id) const
{
    const auto it = _index.constFind(id);
    return it == _index.constEnd() ? nullptr : &_states[*it];
}

void StateMap::put(const StateNode &node)
{
    const auto it = _index.constFind(node.id);
    if (it != _index.constEnd()) {
        _states[*it] = node;
        return;
    }
    // The size before the append is the new state's position: 0 for the first.
    _index.insert(node.id, _states.size());
    _states.append(node);
}

void StateMap::remove(const QString &id)
{
    const auto it = _index.constFind(id);
    if (it == _index.constEnd())
        return;
    // Copied out because the erase invalidates the iterator.
    const qsizetype at = *it;
    _states.removeAt(at);
    _index.erase(it);
    // Closes the gap in the positions: with A, B, C at 0, 1, 2, removing B takes C to 1.
    for (auto i = _index.begin(); i != _index.end(); ++i)
        if (*i > at)
            --*i;
}
