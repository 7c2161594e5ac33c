#pragma once

#include "models/conversation.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class ChatProvider;
class QScrollArea;
class QVBoxLayout;

// The sidebar's list of the active mode's conversations, grouped by the calendar day of their
// last update, the current one highlighted. A click opens a conversation; a right click or a
// long press opens the menu of a row (export in ask mode, delete) or of a group (delete all).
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

    // The rows and group headers on screen now (for tests and the screen's look).
    QList<QWidget *> rows() const;
    QList<QWidget *> groupHeaders() const;
    QWidget *rowFor(const QString &conversationId) const;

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
    // The texts a rebuild would show; nothing is rebuilt while they stay the same.
    QString _signature() const;
    void _scheduleRebuild();
    void _rebuild();
    void _restyle();
    void _deleteConversations(const QStringList &ids);

    QPointer<ChatProvider> _chat;
    std::function<void()> _onSelected;
    QScrollArea *_scroll;
    QWidget *_empty;
    QWidget *_content = nullptr;
    QList<DateGroup> _groups;
    QString _shown;
    QTimer _rebuildTimer;
};
