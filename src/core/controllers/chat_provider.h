#pragma once

#include "controllers/settings_provider.h"
#include "controllers/skill_provider.h"
#include "llm/event_stream.h"
#include "mcp/mcp_service.h"
#include "web_search/web_search_manager.h"
#include "llm/llm_client.h"
#include "llm/stop_controller.h"
#include "llm/tool.h"
#include "models/conversation.h"
#include "services/conversation_service.h"
#include "services/tool_service.h"
#include "utils/future.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The connection values a mode's model client is built from, copied from the settings.
struct ModeConnection {
    QString apiKey;
    QString baseUrl = QStringLiteral("https://api.openai.com/v1");
    QString modelName = QStringLiteral("gpt-4o");
    ApiProvider provider = ApiProvider::proxy;

    bool operator==(const ModeConnection &) const = default;
};

// What the chat keeps of one mode; the active mode's is the one shown.
struct ModeState {
    // Summaries read from the files, newest update first, plus conversations saved since.
    QList<ConversationPtr> conversations;
    ConversationPtr current;
    // The list has been asked of the files (it is read once).
    bool historyLoaded = false;
    // The read of the list; every caller waits for the same one.
    std::optional<Future<Unit>> historyRead;
    ModeConnection connection;
};

// The chat state object: the conversation lists and current conversation of each mode, the
// pending images, the model client and tool service of the active mode, the running request
// and the context gauge. Views read it through the accessors and connect to changed(),
// emitted after every change they show.
class ChatProvider : public QObject {
    Q_OBJECT
public:
    // An export: the file text and the suggested file name.
    using ExportFile = std::optional<std::pair<QString, QString>>;
    // Makes the model client for a mode's connection values; may throw (the next send then
    // reports the error on its answer).
    using ClientFactory = std::function<std::shared_ptr<LLMClient>(const LLMConfig &config)>;

    static constexpr int kMaxPendingImages = 5;

    explicit ChatProvider(QObject *parent = nullptr);
    // Tests hand in their own factory (a shorter timeout, another address, a stand-in adapter).
    explicit ChatProvider(ClientFactory clientFactory, QObject *parent = nullptr);
    ~ChatProvider() override;

    // --- state read by the views ---
    ConversationMode mode() const { return _mode; }
    const ModeState &modeState(ConversationMode m) const { return _modes[_index(m)]; }
    // The current conversation of the active mode.
    ConversationPtr currentConversation() const { return modeState(_mode).current; }
    // The live messages of the current conversation (an empty list without one).
    ChatMessageList messages() const;
    // Images for the next user message, at most kMaxPendingImages.
    QList<ImageAttachment> pendingImages() const { return _pendingImages; }
    bool isProcessing() const { return _isProcessing; }
    // Input tokens over the context size of the active mode's model; not capped at 1.
    double contextUsage() const { return _contextUsage; }
    // The copy of the settings' workspace folder.
    const QString &workspacePath() const { return _workspacePath; }
    SkillProvider *skillProvider() const { return _skillProvider; }
    WebSearchManager *webSearchManager() const { return _webSearchManager; }
    McpService *mcpService() const { return _mcpService; }

    void addPendingImage(const ImageAttachment &image);
    void removePendingImage(int index);

    // --- wiring ---
    void onSettingsChanged(const std::shared_ptr<SettingsProvider> &settings);
    void onWebSearchManagerChanged(WebSearchManager *manager);
    void setSkillProvider(SkillProvider *provider) { _skillProvider = provider; }
    void setMcpService(McpService *service) { _mcpService = service; }

    // --- lifecycle ---
    // The new conversation is current at once; the future says whether the one left was saved.
    Future<Unit> newChat();
    Future<Unit> switchMode(ConversationMode requested);
    Future<Unit> loadChat(const QString &id);
    Future<Unit> loadHistory();
    Future<Unit> deleteChats(const QStringList &ids);
    void dispose();
    // Before the process ends: every running answer ends with its text so far, and the open
    // requests' conversations and both modes' current conversations are written. Completes
    // when every write has ended.
    Future<Unit> saveForExit();

    // --- requests ---
    // Completes when the request has ended and its conversation was saved (at once when ignored).
    Future<Unit> sendMessage(const QString &text);
    void stopGeneration();

    // --- export ---
    Future<ExportFile> buildExportMarkdown(const QString &id);
    Future<ExportFile> buildExportJson(const QString &id);

signals:
    void changed();

private:
    friend class ConversationExport;   // cuts a file name as a title is cut
    friend class ChatProviderTestSeam; // chat_provider_p.h

    // The mode has been taken from the settings (once, at the first settings handed over).
    bool modeInitialized() const { return _modeInitialized; }
    // The active mode's model client and tool service; none until first built.
    std::shared_ptr<const LLMClient> llmClient() const { return _llmClient; }
    std::shared_ptr<const ToolService> toolService() const { return _toolService; }
    std::shared_ptr<SettingsProvider> settingsProvider() const { return _settingsProvider; }

    // The texts the operations are built from (pure).
    // The system prompt of the active mode (ChatPrompt), with the skill catalogue in agent mode.
    QString _systemPrompt() const;
    static QList<Tool> _convertToolDefs(const QList<Json> &definitions);
    static ErrorType _classifyError(const QString &text);
    // The first `limit` UTF-16 units, one fewer when the cut would split a surrogate pair.
    static QString _cutText(const QString &text, int limit);
    static QString _titleFrom(const QString &content);

    struct Request;
    using RequestPtr = std::shared_ptr<Request>;
    enum class SendPath { askPlain, askWithWebSearch, withTools };

    static constexpr std::size_t _index(ConversationMode m) { return m == ConversationMode::agent ? 1 : 0; }
    ModeState &_state(ConversationMode m) { return _modes[_index(m)]; }
    void _notify() { emit changed(); }
    void _initService();
    void _setCurrent(const ConversationPtr &conversation);
    Future<Unit> _saveChat(const ConversationPtr &conversation, ConversationMode m, bool updateTimestamp = true);
    Future<Unit> _saveCurrentChat(ConversationMode m);
    void _abortIfProcessing();
    Future<Unit> _loadHistoryForMode(ConversationMode m);
    void _refreshContextUsage();
    void _checkContextUsage(qint64 tokens);
    Future<Unit> _send(const QString &text, SendPath path);
    bool _isCurrent(const Request &request) const;
    bool _isRunning(const Request &request) const;
    void _onEvent(const RequestPtr &request, const StreamEvent &event);
    void _onException(const RequestPtr &request, const QString &text);
    void _endRequest(const RequestPtr &request, bool normalEnd);
    // A streaming answer ends as the user's stop leaves it: error, cancelled, "用户主动停止".
    static void _markStopped(ChatMessage &message);
    // Sets the stop flag and closes the connection of the running request.
    void _stopRunning(const RequestPtr &running);
    ToolCallHandler _makeToolCallHandler(const RequestPtr &request);
    std::optional<QString> _activeModelId() const;
    int _estimateTokens(const ChatMessageList &messages, const std::optional<QString> &toolsJson) const;

    ConversationService &_conversationService;
    ClientFactory _clientFactory;
    ConversationMode _mode = ConversationMode::ask;
    bool _modeInitialized = false;
    std::array<ModeState, 2> _modes;
    std::shared_ptr<LLMClient> _llmClient;
    // The text of the last client build failure (the client is then missing).
    QString _clientError;
    std::shared_ptr<ToolService> _toolService;
    // The stop flag of the running or last request.
    StopControllerPtr _stopController;
    QPointer<WebSearchManager> _webSearchManager;
    QPointer<McpService> _mcpService;
    QString _workspacePath;
    std::shared_ptr<SettingsProvider> _settingsProvider;
    QPointer<SkillProvider> _skillProvider;
    bool _isProcessing = false;
    double _contextUsage = 0.0;
    QList<ImageAttachment> _pendingImages;
    RequestPtr _runningRequest;
    // Every request that has not ended yet, the stopped ones still winding down included.
    QList<RequestPtr> _openRequests;
    // Conversations deleted while a request of theirs may still end (never written again).
    QSet<QString> _deletedIds;
    // Counts the opens, new chats and mode switches asked: a conversation read for an older one
    // is not shown.
    quint64 _openTicket = 0;
};
