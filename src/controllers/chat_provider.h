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

#include <memory>
#include <optional>
#include <utility>


// The chat state object: the conversation lists and current conversation of each mode, the
// pending images, the model client and tool service of the active mode, the running request
// and the context gauge. Views connect to notified(), emitted after every change they show.
class ChatProvider : public QObject {
    Q_OBJECT
public:
    // An export: the file text and the suggested file name.
    using ExportFile = std::optional<std::pair<QString, QString>>;

    explicit ChatProvider(QObject *parent = nullptr);
    ~ChatProvider() override;

    // --- state read by the views ---
    ConversationMode mode = ConversationMode::ask;
    bool modeInitialized = false;
    QList<ConversationPtr> askConversations;
    QList<ConversationPtr> agentConversations;
    ConversationPtr currentAskConversation;
    ConversationPtr currentAgentConversation;
    bool askHistoryLoaded = false;
    bool agentHistoryLoaded = false;
    ConversationService &conversationService;
    std::shared_ptr<LLMClient> llmClient;
    std::shared_ptr<ToolService> toolService;
    StopControllerPtr stopController;
    QString streamingText;
    QList<ToolCallPtr> currentToolCalls;
    QPointer<WebSearchManager> webSearchManager;
    QPointer<McpService> mcpService;
    QString askApiKey;
    QString askBaseUrl;
    QString askModelName;
    ApiProvider askProvider;
    QString agentApiKey;
    QString agentBaseUrl;
    QString agentModelName;
    ApiProvider agentProvider;
    QString workspacePath;
    std::shared_ptr<SettingsProvider> settingsProvider;
    QPointer<SkillProvider> skillProvider;
    bool isProcessing = false;
    double contextUsage = 0.0;
    // Images for the next user message (at most kMaxPendingImages); the composer's drop appends here too.
    QList<ImageAttachment> pendingImageList;

    static constexpr int kMaxPendingImages = 5;

    ConversationPtr currentConversation() const;
    QList<ConversationPtr> &conversationsOf(ConversationMode m);
    ConversationPtr &currentOf(ConversationMode m);

    // The live messages of the current conversation (an empty list without one).
    ChatMessageList messages() const;
    QList<ImageAttachment> pendingImages() const { return pendingImageList; }
    void addPendingImage(const ImageAttachment &image);
    void removePendingImage(int index);

    // --- wiring ---
    void onSettingsChanged(const std::shared_ptr<SettingsProvider> &settings);
    void onWebSearchManagerChanged(WebSearchManager *manager);
    void setSkillProvider(SkillProvider *provider) { skillProvider = provider; }
    void setMcpService(McpService *service) { mcpService = service; }

    // --- lifecycle ---
    void newChat();
    Future<Unit> switchMode(ConversationMode requested);
    Future<Unit> loadChat(const QString &id);
    Future<Unit> loadHistory();
    Future<Unit> deleteChat(const QString &id);
    Future<Unit> deleteChats(const QStringList &ids);
    void dispose();

    // --- requests ---
    // Completes when the request has ended and its conversation was saved (at once when ignored).
    Future<Unit> sendMessage(const QString &text);
    void stopGeneration();

    // --- export ---
    Future<ExportFile> buildExportMarkdown(const QString &id);
    Future<ExportFile> buildExportJson(const QString &id);
    static QString _sanitizeFileName(const QString &title);
    static QString _formatDateTime(const QDateTime &time);
    static QString _markdownText(const Conversation &conversation);

    // --- internals (public for their tests) ---
    QString _systemPrompt() const;
    static QString _todayStr();
    static QString _agentPromptText();
    static QList<Tool> _convertToolDefs(const QList<Json> &definitions);
    static ErrorType _classifyError(const QString &text);
    // The first `limit` UTF-16 units, one fewer when the cut would split a surrogate pair.
    static QString _cutText(const QString &text, int limit);
    static QString _titleFrom(const QString &content);
    void _initService();
    void _setCurrent(const ConversationPtr &conversation);
    Future<Unit> _saveChat(const ConversationPtr &conversation, ConversationMode m, bool updateTimestamp = true);
    Future<Unit> _saveCurrentChat(ConversationMode m);
    void _abortIfProcessing();
    Future<Unit> _loadHistoryForMode(ConversationMode m);
    void _refreshContextUsage();
    void _checkContextUsage(qint64 tokens);
    // The text of the last client build failure (the client is then missing).
    QString _clientError;

signals:
    void notified();

private:
    struct Request;
    using RequestPtr = std::shared_ptr<Request>;
    enum class SendPath { askPlain, askWithWebSearch, withTools };

    void _notify() { emit notified(); }
    Future<Unit> _send(const QString &text, SendPath path);
    bool _isCurrent(const Request &request) const;
    bool _isRunning(const Request &request) const;
    void _onEvent(const RequestPtr &request, const StreamEvent &event);
    void _onException(const RequestPtr &request, const QString &text);
    void _endRequest(const RequestPtr &request, bool normalEnd);
    // Sets the stop flag and closes the connection of the running request.
    void _stopRunning(const RequestPtr &running);
    ToolCallHandler _makeToolCallHandler(const RequestPtr &request);
    std::optional<QString> _activeModelId() const;
    int _estimateTokens(const ChatMessageList &messages, const std::optional<QString> &toolsJson) const;

    RequestPtr _runningRequest;
    // Every request that has not ended yet, the stopped ones still winding down included.
    QList<RequestPtr> _openRequests;
    // Conversations deleted while a request of theirs may still end (never written again).
    QSet<QString> _deletedIds;
};
