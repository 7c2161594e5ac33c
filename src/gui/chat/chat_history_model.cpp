/*
 * Turns a list of conversations into day-grouped rows and edits the rows already shown until they
 * match. sync compares its arguments with the sources, current id and date kept from the last run
 * and returns early when they agree. Otherwise it collects fresh sources, lets _rowsFrom build the
 * wanted rows and hands them to _apply, which matches old and new rows by key. rowsFor goes
 * through the same _rowsFrom without any kept state, so both ways group alike.
 */
#include "chat/chat_history_model.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// The label is part of the key, so the next sync finds a group's header again and keeps its row,
// changing only the count.
QString _headerKey(const QString &label) { return QChar(0x1f) + label; }

// Marks the longest run of rows that are already in target order (by their target positions):
// those stay, every other row moves once.
std::vector<char> _inOrder(const std::vector<int> &targets)
{
    // A longest increasing subsequence in O(n log n). For targets {2, 0, 1} row 0 opens a run, row
    // 1 replaces it as the lower end of length 1, and row 2 extends that to length 2: rows 1 and 2
    // stay, and only row 0 has to move.
    const int n = int(targets.size());
    std::vector<int> tailIndex; // tailIndex[k]: the row ending the best run of length k + 1
    std::vector<int> previous(n, -1);
    for (int i = 0; i < n; ++i) {
        // The targets of the rows in tailIndex rise from front to back, which is what makes the
        // binary search valid.
        const auto at = std::lower_bound(tailIndex.begin(), tailIndex.end(), targets[i],
                                         [&](int row, int target) { return targets[row] < target; });
        if (at != tailIndex.begin())
            previous[i] = *(at - 1);
        if (at == tailIndex.end())
            tailIndex.push_back(i);
        else
            *at = i;
    }
    std::vector<char> stays(n, 0);
    // The last tail ends the longest run; previous leads back through its members, and -1 ends the
    // walk, also when there are no rows.
    for (int i = tailIndex.empty() ? -1 : tailIndex.back(); i >= 0; i = previous[i])
        stays[i] = 1;
    return stays;
}

} // namespace

int ChatHistoryModel::groupOf(const QDate &day, const QDate &today)
{
    // Calendar dates, not 24-hour steps: the day after a daylight-saving change has 23 or 25 hours.
    return day == today ? 0 : day == today.addDays(-1) ? 1 : 2;
}

QString ChatHistoryModel::groupLabel(int group)
{
    switch (group) {
    case 0:
        return QStringLiteral("今天");
    case 1:
        return QStringLiteral("昨天");
    default:
        return QStringLiteral("更早");
    }
}

ChatHistoryModel::ChatHistoryModel(QObject *parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent is itself a row and has no children.
int ChatHistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant ChatHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows[index.row()];
    switch (role) {
    case kindRole:
        return int(row.kind);
    case conversationIdRole:
        return row.kind == Kind::conversation ? row.key : QString();
    case Qt::DisplayRole:
    case textRole:
        return row.text;
    case countRole:
        return row.count;
    case currentRole:
        return row.current;
    default:
        return {};
    }
}

int ChatHistoryModel::rowOf(const QString &conversationId) const
{
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows[i].kind == Kind::conversation && _rows[i].key == conversationId)
            return i;
    }
    return -1;
}

QStringList ChatHistoryModel::groupIds(int headerRow) const
{
    QStringList ids;
    if (headerRow < 0 || headerRow >= _rows.size() || _rows[headerRow].kind != Kind::header)
        return ids;
    // The next header ends the group, so this relies on a group's conversations directly following
    // their header.
    for (int i = headerRow + 1; i < _rows.size() && _rows[i].kind == Kind::conversation; ++i)
        ids.append(_rows[i].key);
    return ids;
}

QList<ChatHistoryModel::Row> ChatHistoryModel::rowsFor(const QList<ConversationPtr> &conversations,
                                                       const QString &currentId, const QDate &today)
{
    std::vector<Source> sources;
    sources.reserve(conversations.size());
    for (const ConversationPtr &c : conversations)
        sources.push_back(
            Source{c.get(), c->id, c->title, c->messageCount(), c->updatedAt, c->updatedAt.toLocalTime().date()});
    return _rowsFrom(sources, currentId, today);
}

QList<ChatHistoryModel::Row> ChatHistoryModel::_rowsFrom(const std::vector<Source> &sources, const QString &currentId,
                                                         const QDate &today)
{
    // These point into sources, which must stay untouched until the rows are built. Pushing in
    // list order keeps that order inside a group.
    std::vector<const Source *> groups[3];
    for (const Source &s : sources)
        groups[groupOf(s.day, today)].push_back(&s);
    QList<Row> rows;
    rows.reserve(qsizetype(sources.size()) + 3);
    for (int g = 0; g < 3; ++g) {
        if (groups[g].empty())
            continue;
        const QString label = groupLabel(g);
        rows.append(Row{Kind::header, _headerKey(label), label, int(groups[g].size()), false});
        for (const Source *s : groups[g])
            rows.append(Row{Kind::conversation, s->id, s->title, s->count, s->id == currentId});
    }
    return rows;
}

bool ChatHistoryModel::_unchanged(const QList<ConversationPtr> &conversations, const QString &currentId,
                                  const QDate &today) const
{
    // The date counts too: after midnight the same list needs other groups.
    if (today != _today || currentId != _currentId || size_t(conversations.size()) != _sources.size())
        return false;
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const Conversation *c = conversations[i].get();
        const Source &s = _sources[size_t(i)];
        // The stored pointer is only compared, not followed, so it need not point to a living
        // conversation. The fields are compared as well because a conversation edited in place
        // keeps its address.
        if (c != s.conversation || c->id != s.id || c->messageCount() != s.count || c->title != s.title ||
            c->updatedAt != s.updatedAt)
            return false;
    }
    return true;
}

bool ChatHistoryModel::sync(const QList<ConversationPtr> &conversations, const QString &currentId, const QDate &today)
{
    if (_unchanged(conversations, currentId, today))
        return false;
    // The day of an update time takes a time zone lookup: keep the days of unchanged times.
    QHash<QString, size_t> previous;
    std::vector<Source> sources;
    sources.reserve(conversations.size());
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        const ConversationPtr &c = conversations[i];
        const Source *old = nullptr;
        // While the order holds, the old source sits at the same index. The hash is filled only at
        // the first mismatch, for example when a new conversation has come in at the front.
        if (size_t(i) < _sources.size() && _sources[size_t(i)].id == c->id) {
            old = &_sources[size_t(i)];
        } else {
            if (previous.isEmpty()) {
                previous.reserve(qsizetype(_sources.size()));
                for (size_t k = 0; k < _sources.size(); ++k)
                    previous.insert(_sources[k].id, k);
            }
            const auto at = previous.constFind(c->id);
            if (at != previous.cend())
                old = &_sources[*at];
        }
        const QDate day = old && old->updatedAt == c->updatedAt ? old->day : c->updatedAt.toLocalTime().date();
        sources.push_back(Source{c.get(), c->id, c->title, c->messageCount(), c->updatedAt, day});
    }
    const QList<Row> target = _rowsFrom(sources, currentId, today);
    // Replaced only after the loop, because old points into _sources. The new state is stored
    // before _apply emits anything, so a slot that calls sync with the same arguments gets false
    // at once.
    _sources = std::move(sources);
    _currentId = currentId;
    _today = today;
    _apply(target);
    return true;
}

void ChatHistoryModel::_apply(const QList<Row> &target)
{
    // Rows are matched by key alone, so the keys of the target have to be distinct.
    QHash<QString, int> targetIndex;
    targetIndex.reserve(target.size());
    for (int i = 0; i < target.size(); ++i)
        targetIndex.insert(target[i].key, i);

    // Rows that are gone, in runs from the end.
    for (int i = int(_rows.size()) - 1; i >= 0;) {
        if (targetIndex.contains(_rows[i].key)) {
            --i;
            continue;
        }
        int first = i;
        while (first > 0 && !targetIndex.contains(_rows[first - 1].key))
            --first;
        // Working from the end leaves the lower row numbers valid. With rows H, a, b, c and a
        // target without a and b, i stops at 2, first goes down to 1, rows 1 to 2 go in one step,
        // and the scan resumes at 0.
        beginRemoveRows({}, first, i);
        _rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first - 1;
    }

    // targets and stays run parallel to _rows: a move or insert below has to be repeated in both.
    std::vector<int> targets;
    targets.reserve(_rows.size());
    for (const Row &row : std::as_const(_rows))
        targets.push_back(targetIndex.value(row.key));
    std::vector<char> stays = _inOrder(targets);
    // The keys of the rows kept; a target row whose key is not among them is inserted.
    QSet<QString> kept;
    kept.reserve(_rows.size());
    for (const Row &row : std::as_const(_rows))
        kept.insert(row.key);

    const auto changed = [this](int row) {
        const QModelIndex at = index(row);
        emit dataChanged(at, at);
    };
    // Rows before i already equal the target. A pass either settles row i or moves a row and looks
    // at the same i again.
    int i = 0;
    while (i < target.size()) {
        if (i < _rows.size() && _rows[i].key == target[i].key) {
            if (!(_rows[i] == target[i])) {
                _rows[i] = target[i];
                changed(i);
            }
            ++i;
            continue;
        }
        if (i < _rows.size() && !stays[size_t(i)]) {
            // This row moves down: past the rows that come before it in the target.
            const int mine = targets[size_t(i)];
            int before = i + 1;
            while (before < _rows.size() && targets[size_t(before)] < mine)
                ++before;
            stays[size_t(i)] = 1;
            if (before > i + 1) {
                // The model's destination is the row to land in front of, counted before the move,
                // while QList::move takes the final index. With targets {2, 0, 1} and i = 0,
                // before becomes 3 and the row ends at index 2.
                beginMoveRows({}, i, i, {}, before);
                _rows.move(i, before - 1);
                std::rotate(targets.begin() + i, targets.begin() + i + 1, targets.begin() + before);
                std::rotate(stays.begin() + i, stays.begin() + i + 1, stays.begin() + before);
                endMoveRows();
            }
            continue;
        }
        // The target's row is further down (it moves up here) or new.
        int from = -1;
        // Searching from i + 1 is enough, since the rows before i are settled and row i has
        // another key.
        for (int k = i + 1; k < _rows.size(); ++k) {
            if (_rows[k].key == target[i].key) {
                from = k;
                break;
            }
        }
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, i);
            _rows.move(from, i);
            std::rotate(targets.begin() + i, targets.begin() + from, targets.begin() + from + 1);
            std::rotate(stays.begin() + i, stays.begin() + from, stays.begin() + from + 1);
            stays[size_t(i)] = 1;
            endMoveRows();
            continue; // compared (and its data brought over) on the next pass
        }
        // The key is not in the rows, so it is new; new neighbours in the target join it in one
        // insert signal.
        int end = i;
        while (end < target.size() && !kept.contains(target[end].key))
            ++end;
        beginInsertRows({}, i, end - 1);
        for (int k = i; k < end; ++k) {
            _rows.insert(k, target[k]);
            // A new row already sits at its target position, so its target is its own index.
            targets.insert(targets.begin() + k, k);
            stays.insert(stays.begin() + k, 1);
        }
        endInsertRows();
        i = end;
    }
    Q_ASSERT(_rows == target);
}
