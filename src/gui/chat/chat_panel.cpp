#include "chat/chat_panel.h"

#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "utils/background_work.h"
#include "utils/json_utils.h"
#include "theme/app_theme.h"
#include "chat/chat_composer.h"
#include "chat/chat_empty_states.h"
#include "chat/message_list_view.h"
#include "chat/quick_input.h"
#include "controls/view_style.h"

#include <qel_markdown/markdown_preview.h>
#include <solvane_base/resident_pages.h>

#include <QDataStream>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// How long the user stays on a conversation before the heap is trimmed.
constexpr int kTrimDelayMs = 3000;

bool _anyRunning(const ChatMessage &message)
{
    return std::any_of(message.toolCalls.begin(), message.toolCalls.end(), [](const ToolCall &c) { return c.isRunning; });
}

// What of a message its bubble shows but its text, condensed: equal signatures and texts need no
// update. The text is compared, not hashed: a streamed one would be hashed whole per chunk.
QByteArray _signature(const ChatMessage &m)
{
    QByteArray s;
    QDataStream out(&s, QIODevice::WriteOnly);
    out << m.content.size() << int(m.status) << m.images.size() << m.inputTokens.value_or(-1)
        << m.outputTokens.value_or(-1) << int(m.errorType.value_or(ErrorType::unknown))
        << m.errorMessage.value_or(QString());
    for (const ToolCall &c : m.toolCalls)
        out << c.id << c.isRunning << c.isSuccess << c.result.has_value() << quint64(qHash(c.result.value_or(QString())))
            << json::toCompactBytes(c.arguments);
    return s;
}

} // namespace

ChatPanel::ChatPanel(ChatProvider *chat, std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch,
                     QWidget *parent)
    : QWidget(parent), _chat(chat), _settings(std::move(settings)), _webSearch(webSearch)
{
    setObjectName(QStringLiteral("chatPanel"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    _area = new QStackedWidget;
    _list = new MessageListView;
    _list->setObjectName(QStringLiteral("messageList"));
    // Rows keep the composer's side margins, so avatars never touch the window's edge.
    _list->setPadding(16, 16, 16);
    _list->setFollowDistance(kFollowDistance);
    _list->setRowFactory([this](int index) { return _makeRow(index); },
                         [this](QWidget *row, int index) { return _updateRow(row, index); });
    _list->setHeightEstimate([this](int index, int width) { return _estimateHeight(index, width); });
    _list->setRowRelease([](QWidget *row) { static_cast<MessageBubble *>(row)->releaseCaches(); });
    _trimLater.setSingleShot(true);
    _trimLater.setInterval(kTrimDelayMs);
    connect(&_trimLater, &QTimer::timeout, this, &ChatPanel::_trimHeap);
    // Answers build what comes near the screen: the list keeps what they show still meanwhile.
    _list->setRowShift([](QWidget *row) { return static_cast<MessageBubble *>(row)->takeContentShift(); });
    // The sheet goes on the bar alone: on the list it would style every row, and setting it again
    // on a theme switch would give each row back the palette it had before the switch.
    _list->verticalScrollBar()->setStyleSheet(viewstyle::scrollBarSheet(AppTheme::instance().colors()));
    connect(&AppTheme::instance(), &AppTheme::changed, _list, [this] {
        if (!AppTheme::instance().isAnimating())
            _list->verticalScrollBar()->setStyleSheet(viewstyle::scrollBarSheet(AppTheme::instance().colors()));
    });
    connect(_list, &MessageListView::scrolled, this, &ChatPanel::_onScroll);
    connect(_list, &MessageListView::discardedRowsDeleted, this, &ChatPanel::_finishRelease);
    _area->addWidget(_list);
    _emptyHost = new QWidget;
    auto *emptyLayout = new QVBoxLayout(_emptyHost);
    emptyLayout->setContentsMargins(0, 0, 0, 0);
    _area->addWidget(_emptyHost);
    root->addWidget(_area, 1);

    auto *composerRow = new QVBoxLayout;
    composerRow->setContentsMargins(16, 0, 16, 14);
    _composer = new ChatComposer(_chat, _settings, webSearch);
    composerRow->addWidget(_composer);
    root->addLayout(composerRow);

    connect(_chat, &ChatProvider::changed, this, &ChatPanel::_onProviderChanged);
    _syncInitialState();
}

ChatPanel::~ChatPanel()
{
    disconnect(_chat, nullptr, this, nullptr);
    _composer->hideQuickInput();
}

QWidget *ChatPanel::emptyState() const { return _area->currentWidget() == _emptyHost ? _empty : nullptr; }

const ToolCallCardState *ChatPanel::toolCardState(const QString &messageId) const
{
    const auto it = _toolCardStates.find(messageId);
    return it == _toolCardStates.end() ? nullptr : &*it;
}

const ToolCallCardState *ChatPanel::skillCardState(const QString &messageId) const
{
    const auto it = _skillCardStates.find(messageId);
    return it == _skillCardStates.end() ? nullptr : &*it;
}

std::optional<MarkdownExpandedStates> ChatPanel::expandedStates(const QString &messageId) const
{
    const auto it = _expandedStates.find(messageId);
    if (it == _expandedStates.end())
        return std::nullopt;
    return *it;
}

static std::optional<QString> _currentId(const ChatProvider *chat)
{
    const ConversationPtr current = chat->currentConversation();
    return current ? std::optional<QString>(current->id) : std::nullopt;
}

void ChatPanel::_syncInitialState()
{
    const int n = int(_chat->messages().size());
    _shownConversationId = _currentId(_chat);
    _lastMessageCount = n;
    _renderStart = std::max(0, n - kWindowStep);
    _isExpanding = false;
    _isAtBottom = true;
    _applyWindow();
    _jumpToBottomLater();
}

void ChatPanel::_onProviderChanged()
{
    const std::optional<QString> id = _currentId(_chat);
    const int n = int(_chat->messages().size());
    if (id != _shownConversationId) {
        _shownConversationId = id;
        _lastMessageCount = n;
        _isAtBottom = true;
        _isExpanding = false;
        _renderStart = std::max(0, n - kWindowStep);
        _toolCardStates.clear();
        _skillCardStates.clear();
        _expandedStates.clear();
        // Rows of the old conversation carry its state: make them anew.
        _list->setItems({});
        _releaseLeftConversation();
        _list->scrollToBottom();
        _applyWindow();
        _jumpToBottomLater();
        return;
    }
    // A question the user just sent is brought into view wherever they were reading; the answer
    // is followed from there.
    bool sent = false;
    if (n > _lastMessageCount) {
        const ChatMessageList all = _chat->messages();
        for (qsizetype i = std::max(0, _lastMessageCount); i < all.size() && !sent; ++i)
            sent = all[i]->role == MessageRole::user;
    }
    if (sent)
        _isAtBottom = true;
    if ((_chat->isProcessing() || n > _lastMessageCount) && _isAtBottom)
        _jumpToBottomLater();
    if (n < _renderStart)
        _renderStart = 0;
    _lastMessageCount = n;
    _applyWindow();
    if (sent)
        _list->scrollToBottom();
    _list->refreshRows();
}

void ChatPanel::_releaseLeftConversation()
{
    // Once the old rows are deleted (a few per turn, after the new ones are shown), what was kept
    // to show the old texts again goes with them.
    _releasePending = true;
    if (!_list->hasDiscardedRows())
        QTimer::singleShot(0, this, &ChatPanel::_finishRelease);
}

void ChatPanel::_finishRelease()
{
    if (!std::exchange(_releasePending, false))
        return;
    MarkdownPreview::releaseSharedCaches();
    // Pages given back now would be taken back at once by the next conversation shown, on the UI
    // thread: the trim waits until switching stops.
    _trimLater.start();
}

void ChatPanel::_trimHeap()
{
    // The pages read of the font files (most of them the Chinese faces' outlines) are clean copies
    // of the files: they go back to the page cache and are read again for the next new glyph.
    // On this thread, which opens and closes the faces, so that no mapping changes meanwhile.
    residentpages::release(residentpages::isFontFile);
#ifdef __GLIBC__
    // glibc keeps the freed pages unless asked to give them back, which takes 80 ms and more of
    // CPU over a large heap: on a worker, one at a time.
    static bool trimming = false;
    if (trimming)
        return;
    trimming = true;
    inBackground<Unit>([] {
        malloc_trim(0);
        return Unit{};
    }).then([](const Unit &) { trimming = false; }, [](std::exception_ptr) { trimming = false; });
#endif
}

void ChatPanel::_applyWindow()
{
    const ChatMessageList all = _chat->messages();
    _window = all.mid(std::min<qsizetype>(_renderStart, all.size()));
    _showEmptyState(all.isEmpty());
    QStringList keys;
    keys.reserve(_window.size());
    for (const ChatMessagePtr &m : std::as_const(_window))
        keys.append(m->id);
    _list->setItems(keys);
}

void ChatPanel::_jumpToBottomLater()
{
    // After the new rows are laid out; skipped when the panel is gone by then. A burst of
    // notifications makes one jump, and the list, once at the bottom, follows by itself.
    if (_jumpPending)
        return;
    _jumpPending = true;
    QTimer::singleShot(0, this, [this] {
        _jumpPending = false;
        if (!_isAtBottom)
            return;
        _list->scrollToBottom();
        _isAtBottom = true;
    });
}

void ChatPanel::_onScroll()
{
    if (_list->count() == 0)
        return;
    _isAtBottom = _list->distanceFromBottom() <= kFollowDistance;
    if (!_isExpanding && _renderStart > 0 && _list->distanceFromTop() <= kGrowDistance)
        _expandWindow();
}

void ChatPanel::_expandWindow()
{
    _isExpanding = true;
    _renderStart = std::max(0, _renderStart - kWindowStep);
    _applyWindow();
    // One growth per frame; a view still near the top then (it reached it meanwhile) grows again.
    QTimer::singleShot(16, this, [this] {
        _isExpanding = false;
        _onScroll();
    });
}

void ChatPanel::_showEmptyState(bool show)
{
    const bool agent = _chat->mode() == ConversationMode::agent;
    if (!show) {
        _area->setCurrentWidget(_list);
        return;
    }
    if (!_empty || _emptyIsAgent != agent) {
        delete _empty;
        _empty = agent ? static_cast<QWidget *>(new AgentEmptyState(_settings)) : new AskEmptyState;
        _emptyIsAgent = agent;
        _emptyHost->layout()->addWidget(_empty);
    }
    _area->setCurrentWidget(_emptyHost);
}

void ChatPanel::_prepareCardStates(const ChatMessage &message)
{
    if (!message.hasToolCalls())
        return;
    // A message first shown while a call runs shows its cards open.
    const bool running = _anyRunning(message);
    if (!_toolCardStates.contains(message.id))
        _toolCardStates.insert(message.id, ToolCallCardState{running, std::nullopt});
    if (!_skillCardStates.contains(message.id))
        _skillCardStates.insert(message.id, ToolCallCardState{running, std::nullopt});
}

MessageBubbleOptions ChatPanel::_optionsFor(const ChatMessage &message)
{
    _prepareCardStates(message);
    MessageBubbleOptions options;
    options.message = message;
    const QString id = message.id;
    if (message.hasToolCalls()) {
        options.toolCardState = _toolCardStates.value(id);
        options.skillCardState = _skillCardStates.value(id);
        options.onToolCardToggle = [this, id] {
            _toolCardStates[id].isExpanded = !_toolCardStates[id].isExpanded;
            _pushCardStates(id);
        };
        options.onToolCardSelect = [this, id](std::optional<int> index) {
            _toolCardStates[id].selectedIndex = index;
            _pushCardStates(id);
        };
        options.onSkillCardToggle = [this, id] {
            _skillCardStates[id].isExpanded = !_skillCardStates[id].isExpanded;
            _pushCardStates(id);
        };
        options.onSkillCardSelect = [this, id](std::optional<int> index) {
            _skillCardStates[id].selectedIndex = index;
            _pushCardStates(id);
        };
    }
    if (_expandedStates.contains(id))
        options.expandedStates = _expandedStates.value(id);
    options.onExpandedChanged = [this, id](int ordinal, bool expanded) { _expandedStates[id][ordinal] = expanded; };
    return options;
}

MessageBubble *ChatPanel::_bubbleFor(const QString &messageId) const
{
    return qobject_cast<MessageBubble *>(_list->rowAt(int(_list->keys().indexOf(messageId))));
}

void ChatPanel::_pushCardStates(const QString &messageId)
{
    // After the tap that asked: the card being tapped is rebuilt by the bubble.
    QTimer::singleShot(0, this, [this, messageId] {
        if (MessageBubble *bubble = _bubbleFor(messageId)) {
            bubble->setToolCardState(_toolCardStates.value(messageId));
            bubble->setSkillCardState(_skillCardStates.value(messageId));
            _list->remeasureRows();
        }
    });
}

QWidget *ChatPanel::_makeRow(int index)
{
    const ChatMessage &message = *_window[index];
    auto *bubble = new MessageBubble(_optionsFor(message));
    bubble->setProperty("signature", _signature(message));
    return bubble;
}

bool ChatPanel::_updateRow(QWidget *row, int index)
{
    const ChatMessage &message = *_window[index];
    // Most rows show a finished message: only one whose content moved is set again.
    const QByteArray signature = _signature(message);
    auto *bubble = static_cast<MessageBubble *>(row);
    if (row->property("signature").toByteArray() == signature && bubble->options().message.content == message.content)
        return false;
    row->setProperty("signature", signature);
    const bool hadCards = bubble->options().toolCardState.has_value();
    bubble->setMessage(message);
    if (message.hasToolCalls() && !hadCards) {
        // The first call of a streaming answer: the cards get their states and callbacks.
        MessageBubbleOptions options = _optionsFor(message);
        bubble->setCallbacks(options.onToolCardToggle, options.onToolCardSelect, options.onSkillCardToggle,
                             options.onSkillCardSelect, options.onExpandedChanged);
        bubble->setToolCardState(options.toolCardState);
        bubble->setSkillCardState(options.skillCardState);
    }
    return true;
}

int ChatPanel::_estimateHeight(int index, int width) const
{
    if (index < 0 || index >= _window.size())
        return 80;
    const ChatMessage &m = *_window[index];
    const int perLine = std::max(8, int(width * 0.72) / 8);
    const int lines = int(m.content.size() / perLine) + int(m.content.count(QLatin1Char('\n'))) + 1;
    return 48 + lines * 22 + int(m.images.size()) * 130 + (m.hasToolCalls() ? 56 : 0);
}
