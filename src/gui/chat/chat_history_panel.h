#pragma once

#include "models/conversation.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class ChatHistoryModel;
class ChatProvider;
class HistoryListView;
class QAbstractItemView;

// The sidebar's list of the active mode's conversations, grouped by the calendar day of their
// last update, the current one highlighted. A click opens a conversation; a right click or a
// long press opens the menu of a row (export in ask mode, delete) or of a group (delete all).
// The rows live in a model of their own that follows the chat's notifications row by row.
class ChatHistoryPanel : public QWidget {
    Q_OBJECT
public:
    struct DateGroup {
        QString label;
        QList<ConversationPtr> conversations;
    };

    // `onSelected` runs after a conversation was opened from the list.
    explicit ChatHistoryPanel(ChatProvider *chat, std::function<void()> onSelected = {}, QWidget *parent = nullptr);

    // "今天", "昨天" (the previous calendar date) and "更早", empty groups left out, each in list
    // order; days are local dates of the update times.
    static QList<DateGroup> groupByDate(const QList<ConversationPtr> &conversations, const QDateTime &now);

    // What the list shows now (for tests and the screen's look): conversation ids, titles and
    // the group headers' texts ("今天  (3)"), each in list order.
    QStringList rowIds() const;
    QStringList rowTitles() const;
    QStringList headerTexts() const;
    // Whether the row of this conversation is highlighted as the current one.
    bool isCurrentRow(const QString &conversationId) const;
    // Where a row or a group header is, in the coordinates of listViewport(); empty when absent.
    QRect rowRect(const QString &conversationId) const;
    QRect headerRect(int groupIndex) const;
    QWidget *listViewport() const;
    ChatHistoryModel *model() const { return _model; }

    // Brings the rows to the chat's list now (the panel does it by itself once a frame after a
    // notification while it is shown).
    void sync();

    // The menus, opened at a global position.
    void showItemMenu(const QString &conversationId, QPoint globalPosition);
    void showGroupMenu(int groupIndex, QPoint globalPosition);
    // A click on a row.
    void openConversation(const QString &conversationId);
    // Export one conversation ("json" or "markdown") through the save dialog.
    void exportConversation(const QString &conversationId, bool asJson);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _scheduleSync();
    void _restyle();
    void _deleteConversations(const QStringList &ids);
    // The header row of a group, or -1.
    int _headerRow(int groupIndex) const;

    QPointer<ChatProvider> _chat;
    std::function<void()> _onSelected;
    ChatHistoryModel *_model;
    HistoryListView *_list;
    QWidget *_empty;
    QTimer _syncTimer;
};
