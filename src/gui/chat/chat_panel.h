#pragma once

#include "models/chat_message.h"
#include "chat/message_bubble.h"

#include <QHash>
#include <qel_markdown/markdown_preview.h>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class ChatComposer;
class ChatProvider;
class MessageListView;
class QStackedWidget;
class SettingsProvider;
class WebSearchManager;

// The chat area of the home screen: the active mode's current conversation as a list of message
// bubbles above the composer, or the mode's empty state while the conversation has no messages.
// The list shows a window of the newest messages (30 at first, 30 more whenever the user scrolls
// near its top, at most once a frame) and follows the newest message while the user stays within
// 80 px of the bottom. Fold states of code blocks and the call cards' states are kept per message
// for the conversation shown.
class ChatPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWindowStep = 30;
    static constexpr int kFollowDistance = 80;
    static constexpr int kGrowDistance = 200;

    ChatPanel(ChatProvider *chat, std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch,
              QWidget *parent = nullptr);
    ~ChatPanel() override;

    ChatComposer *composer() const { return _composer; }
    MessageListView *messageList() const { return _list; }
    // The placeholder shown instead of the list (AskEmptyState or AgentEmptyState), or none.
    QWidget *emptyState() const;

    int renderStart() const { return _renderStart; }
    bool isAtBottom() const { return _isAtBottom; }
    // The per-message view state (tests and the bubbles).
    const ToolCallCardState *toolCardState(const QString &messageId) const;
    const ToolCallCardState *skillCardState(const QString &messageId) const;
    std::optional<MarkdownExpandedStates> expandedStates(const QString &messageId) const;

private:
    void _syncInitialState();
    void _onProviderChanged();
    void _applyWindow();
    void _releaseLeftConversation();
    void _finishRelease();
    void _trimHeap();
    void _jumpToBottomLater();
    void _onScroll();
    void _expandWindow();
    void _showEmptyState(bool show);
    QWidget *_makeRow(int index);
    bool _updateRow(QWidget *row, int index);
    int _estimateHeight(int index, int width) const;
    void _prepareCardStates(const ChatMessage &message);
    MessageBubbleOptions _optionsFor(const ChatMessage &message);
    // Hands the message's card states to its bubble, if it has one now.
    void _pushCardStates(const QString &messageId);
    MessageBubble *_bubbleFor(const QString &messageId) const;

    ChatProvider *_chat;
    std::shared_ptr<SettingsProvider> _settings;
    QPointer<WebSearchManager> _webSearch;
    QStackedWidget *_area;
    MessageListView *_list;
    QWidget *_emptyHost;
    QWidget *_empty = nullptr;
    bool _emptyIsAgent = false;
    ChatComposer *_composer;

    bool _isAtBottom = true;
    int _renderStart = 0;
    bool _isExpanding = false;
    bool _jumpPending = false;
    bool _releasePending = false;
    // The heap is trimmed once the user stays on a conversation, not on every switch.
    QTimer _trimLater;
    QHash<QString, ToolCallCardState> _toolCardStates;
    QHash<QString, ToolCallCardState> _skillCardStates;
    QHash<QString, MarkdownExpandedStates> _expandedStates;
    std::optional<QString> _shownConversationId;
    int _lastMessageCount = 0;
    // The messages of the window, oldest first, as of the last notification.
    ChatMessageList _window;
};
