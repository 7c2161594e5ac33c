#pragma once

#include "models/conversation.h"

#include <QAbstractListModel>
#include <QDate>
#include <QList>
#include <QString>

#include <vector>

// The rows of the history list: for each day group ("今天", "昨天", "更早", empty ones left out)
// a header, then the group's conversations in list order. `sync` brings the rows to a new state
// of the conversation list by inserting, moving, removing and changing rows, so the view keeps
// its scroll position and lays out only what changed; an unchanged list costs one pass over it.
class ChatHistoryModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { header, conversation };
    enum Role {
        kindRole = Qt::UserRole + 1,
        // A conversation's id; "" for a header.
        conversationIdRole,
        // A conversation's title, or a header's label.
        textRole,
        // A conversation's message count, or the number of conversations of a header's group.
        countRole,
        // The conversation is the current one of the active mode.
        currentRole,
    };

    struct Row {
        Kind kind = Kind::conversation;
        // The conversation id, or the group label for a header (the two never meet: keys of
        // headers start with a control character).
        QString key;
        QString text;
        int count = 0;
        bool current = false;

        bool operator==(const Row &) const = default;
    };

    // 0 for "今天", 1 for "昨天" (the previous calendar date), 2 for "更早".
    static int groupOf(const QDate &day, const QDate &today);
    static QString groupLabel(int group);
    // The rows a list shows, built from nothing (what a full rebuild would show).
    static QList<Row> rowsFor(const QList<ConversationPtr> &conversations, const QString &currentId, const QDate &today);

    explicit ChatHistoryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Brings the rows to this list, current conversation and date. False when nothing changed.
    bool sync(const QList<ConversationPtr> &conversations, const QString &currentId, const QDate &today);
    const QList<Row> &rows() const { return _rows; }
    // The row of a conversation, or -1.
    int rowOf(const QString &conversationId) const;
    // The ids of the conversations under the header at `headerRow`.
    QStringList groupIds(int headerRow) const;

private:
    // What a row of the list was made from, to tell cheaply whether the list changed.
    struct Source {
        const Conversation *conversation = nullptr;
        QString id;
        QString title;
        int count = 0;
        QDateTime updatedAt;
        QDate day;
    };

    static QList<Row> _rowsFrom(const std::vector<Source> &sources, const QString &currentId, const QDate &today);
    bool _unchanged(const QList<ConversationPtr> &conversations, const QString &currentId, const QDate &today) const;
    void _apply(const QList<Row> &target);

    QList<Row> _rows;
    std::vector<Source> _sources;
    QString _currentId;
    QDate _today;
};
