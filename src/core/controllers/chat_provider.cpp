/*
 * Keeps the ask and agent modes' conversations, sends the user's text to the model client and
 * writes the streamed answer into the conversation. A send runs through sendMessage, _send and
 * _onEvent to _endRequest, which saves the conversation and then settles the future the caller
 * holds. What belongs to one send lives in its Request, while _isProcessing, _stopController and
 * _runningRequest follow the newest one. Opening, creating or switching conversations first aborts
 * the running request, then saves the current conversation before replacing it. Continuations
 * check a QPointer to the provider, and _openTicket lets a later open win over an earlier one.
 */
#include "controllers/chat_provider.h"

#include "controllers/chat_prompt.h"
#include "controllers/conversation_export.h"
#include "controllers/settings_provider.h"
#include "controllers/skill_provider.h"
#include "mcp/mcp_service.h"
#include "services/token_estimator.h"
#include "web_search/web_search_manager.h"

#include <solvane_base/ecma_regex.h>

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>

namespace {

// A conversation bearing exactly this title counts as not yet named: _saveChat renames it from its
// first user message.
const QString kNewChatTitle = QStringLiteral("New Chat");
// Shown as the error message of an answer cut by a stop, by leaving its conversation or by the
// exit.
const QString kUserStopped = QStringLiteral("用户主动停止");

// Strict on purpose of type: {"success": true} counts, while a missing key, the number 1, the text
// "true" or a JSON array all read as failure.
bool resultSucceeded(const Json &result)
{
    if (!result.is_object())
        return false;
    const auto it = result.find("success");
    return it != result.end() && it->is_boolean() && it->get<bool>();
}

// An already settled future for early returns; Request::finished is something else, the promise of
// one send.
Future<Unit> finished() { return Future<Unit>::resolved(Unit{}); }

// Gathers the four values a client is built from, so that onSettingsChanged can compare them as
// one with those stored for the mode.
ModeConnection connectionFrom(const SettingsProvider &settings, ConversationMode m)
{
    if (m == ConversationMode::agent)
        return {settings.agentApiKey(), settings.agentBaseUrl(), settings.agentModelName(), settings.agentProvider()};
    return {settings.askApiKey(), settings.askBaseUrl(), settings.askModelName(), settings.askProvider()};
}

// Without settings there is no model: callers then create conversations without a model id and
// fall back to a fixed context limit.
std::optional<ModelConfig> chosenModel(const SettingsProvider *settings, ConversationMode m)
{
    if (!settings)
        return std::nullopt;
    return m == ConversationMode::agent ? settings->agentModel() : settings->askModel();
}

} // namespace

// One request's own state, so that a request still winding down never touches a newer one.
struct ChatProvider::Request {
    // Shared ownership lets the request finish writing and save the conversation it began in, even
    // after another one has become current.
    ConversationPtr conversation;
    // The mode at the time of the send. _endRequest saves under this one, since _mode may have
    // changed by then.
    ConversationMode mode = ConversationMode::ask;
    SendPath path = SendPath::askPlain;
    ChatMessagePtr assistant;
    // The tool names sent with this request; the tool call handler refuses a name that is not
    // among them.
    QStringList offeredNames;
    StopControllerPtr stop;
    // Kept apart from _llmClient, which _initService may replace while this request's stream is
    // still open.
    std::shared_ptr<LLMClient> client;
    std::shared_ptr<ToolService> tools;
    StreamSubscription subscription;
    // The offered tools as compact JSON, counted in the token estimates. It stays unset on the
    // askPlain path, which offers none.
    std::optional<QString> toolsJson;
    // Settled by _endRequest once the conversation's save has ended, and rejected if that save
    // fails.
    Promise<Unit> finished;
    // Set once by _endRequest; events, errors and further endings that arrive later return at
    // once.
    bool ended = false;
    bool left = false; // its conversation was left while it ran: the answer stays stopped
};

ChatProvider::ChatProvider(QObject *parent) : ChatProvider(ClientFactory(), parent) {}

// An empty factory falls back to LLMClient::create, so _initService can call _clientFactory
// without testing it.
ChatProvider::ChatProvider(ClientFactory clientFactory, QObject *parent)
    : QObject(parent), _conversationService(ConversationService::instance()),
      _clientFactory(clientFactory ? std::move(clientFactory)
                                   : [](const LLMConfig &config) { return LLMClient::create(config); })
{
}

ChatProvider::~ChatProvider()
{
    // The loop walks a copy because _endRequest removes entries from _openRequests, which would
    // upset the iteration if a cancel led there.
    const auto open = _openRequests;
    for (const auto &request : open)
        request->subscription.cancel();
}

// Returns an empty list when no conversation is open. The list is a copy, but its entries are
// shared pointers, so they show later changes to the messages.
ChatMessageList ChatProvider::messages() const
{
    const ConversationPtr current = currentConversation();
    return current ? current->messages : ChatMessageList();
}

void ChatProvider::addPendingImage(const ImageAttachment &image)
{
    // With the list full the image is dropped without a notification, as nothing has changed.
    if (_pendingImages.size() >= kMaxPendingImages)
        return;
    _pendingImages.append(image);
    _notify();
}

void ChatProvider::removePendingImage(int index)
{
    if (index < 0 || index >= _pendingImages.size())
        return;
    _pendingImages.removeAt(index);
    _notify();
}

// ---------------------------------------------------------------- wiring

void ChatProvider::onSettingsChanged(const std::shared_ptr<SettingsProvider> &settings)
{
    _settingsProvider = settings;
    if (!settings)
        return;
    // The stored mode is taken just once, on the first non-null settings. From then on _mode
    // leads, and switchMode writes its changes back to the settings.
    if (!_modeInitialized) {
        _mode = settings->conversationMode();
        _modeInitialized = true;
    }
    bool activeChanged = false;
    for (const ConversationMode m : {ConversationMode::ask, ConversationMode::agent}) {
        ModeConnection fresh = connectionFrom(*settings, m);
        bool differs = _state(m).connection != fresh;
        // The agent's tool service works in the workspace folder: a new folder rebuilds it.
        if (m == ConversationMode::agent)
            differs = differs || _workspacePath != settings->workspacePath();
        // Only a change to the mode in use rebuilds the client now. In ask mode a new agent key is
        // merely stored, and switchMode builds the client from it later.
        if (m == _mode)
            activeChanged = differs;
        _state(m).connection = std::move(fresh);
    }
    // Updated after the loop, which needs the old folder to notice that it changed.
    _workspacePath = settings->workspacePath();

    if (const ConversationPtr current = currentConversation()) {
        if (const auto model = chosenModel(settings.get(), _mode)) {
            current->modelId = model->id();
            if (_mode == ConversationMode::agent && !_workspacePath.isEmpty())
                current->workspacePath = _workspacePath;
        }
    }
    if (activeChanged) {
        _initService();
        _refreshContextUsage();
    }
}

void ChatProvider::onWebSearchManagerChanged(WebSearchManager *manager)
{
    _webSearchManager = manager;
    // The existing tool service takes the new configuration in place, so the model client is not
    // rebuilt; a null manager clears the configuration.
    if (_toolService)
        _toolService->setWebSearchConfig(manager ? std::optional<WebSearchConfig>(manager->config()) : std::nullopt);
    _notify();
}

// Replaces the client and the tool service together, from the present mode's connection and the
// workspace folder. Open requests hold their own pointers to the old pair and go on with those, so
// this may be called while one is winding down.
void ChatProvider::_initService()
{
    const ModeConnection &connection = _state(_mode).connection;
    // Cleared before the attempt, so that a factory that throws leaves a null client with
    // _clientError set, not the client of the previous connection.
    _llmClient.reset();
    _clientError.clear();
    try {
        _llmClient = _clientFactory(
            LLMClient::makeConfig(connection.apiKey, connection.baseUrl, connection.modelName, connection.provider));
    } catch (...) {
        // Reported on the assistant message of the next send, which finds the client missing.
        _clientError = errorText(std::current_exception());
    }
    _toolService = std::make_shared<ToolService>(
        _workspacePath, _webSearchManager ? std::optional<WebSearchConfig>(_webSearchManager->config()) : std::nullopt);
    // The listener holds a QPointer because a request shares ownership of the tool service, which
    // may therefore outlive this provider.
    _toolService->setFileChangeListener([self = QPointer<ChatProvider>(this)](const QString &realPath) {
        if (self && self->_skillProvider)
            self->_skillProvider->noteChangedByTools(realPath);
    });
}

// ---------------------------------------------------------------- lifecycle

std::optional<QString> ChatProvider::_activeModelId() const
{
    const auto model = chosenModel(_settingsProvider.get(), _mode);
    if (!model)
        return std::nullopt;
    return model->id();
}

// The new conversation shows at once; the returned future tells of the save of the one left. The
// new one joins the list with its first save, since _saveChat skips a conversation without
// messages.
Future<Unit> ChatProvider::newChat()
{
    _abortIfProcessing();
    // Makes any loadChat still reading its file drop its result, so that it cannot replace the new
    // conversation.
    ++_openTicket;
    // Must come before _setCurrent, because it saves whatever is current at this moment.
    const Future<Unit> saved = _saveCurrentChat(_mode);
    _contextUsage = 0;
    _pendingImages.clear();
    std::optional<QString> folder;
    if (_mode == ConversationMode::agent && !_workspacePath.isEmpty())
        folder = _workspacePath;
    _setCurrent(std::make_shared<Conversation>(_mode, _activeModelId(), folder));
    _notify();
    return saved;
}

// Asking for the mode already in use does nothing, not even a save. Otherwise the mode changes in
// the continuation of the save, so _mode still names the old one until then.
Future<Unit> ChatProvider::switchMode(ConversationMode requested)
{
    if (requested == _mode)
        return finished();
    _abortIfProcessing();
    ++_openTicket;
    QPointer<ChatProvider> self(this);
    return _saveCurrentChat(_mode).flatMap<Unit>([self, requested](const Unit &) {
        if (!self)
            return finished();
        self->_mode = requested;
        if (self->_settingsProvider)
            self->_settingsProvider->setConversationMode(requested);
        self->_contextUsage = 0;
        self->_pendingImages.clear();
        // Runs after _mode is set, since the client is built from the connection of the mode in
        // _mode.
        self->_initService();
        // A mode visited before has its list in memory already: the stored future of the first
        // read is returned and no files are read again.
        return self->_loadHistoryForMode(requested).map<Unit>([self](const Unit &) {
            if (self)
                self->_notify();
            return Unit{};
        });
    });
}

Future<Unit> ChatProvider::loadChat(const QString &id)
{
    _abortIfProcessing();
    QPointer<ChatProvider> self(this);
    const ConversationMode m = _mode;
    // The number of this open. If the ticket has moved on when the file has been read, a newer
    // action has taken over and the result is dropped.
    const quint64 asked = ++_openTicket;
    // Both files are read and written off the UI thread; the conversation shows as soon as it is
    // read, and the future still reports a failed save of the one left.
    const Future<Unit> saved = _saveCurrentChat(m);
    const Future<Unit> shown =
        _conversationService.loadConversation(id, m).flatMap<Unit>([self, m, asked](const ConversationPtr &conversation) {
            if (!self)
                return finished();
            // A later open, new chat or mode switch was asked while this one was read: that one shows.
            if (self->_openTicket != asked)
                return finished();
            // If nothing could be loaded, or the mode is no longer the one asked in, the
            // conversation on screen stays as it is.
            if (!conversation || self->_mode != m) {
                self->_notify();
                return finished();
            }
            // A request sent while the file was read belongs to the conversation being left.
            self->_abortIfProcessing();
            self->_setCurrent(conversation);
            // The list entry becomes the very object that is current. _setCurrent relies on that
            // later: it finds the entry to turn into a summary by pointer, not by id.
            for (auto &entry : self->_state(m).conversations) {
                if (entry->id == conversation->id)
                    entry = conversation;
            }
            Future<Unit> settingsDone = finished();
            const auto settings = self->_settingsProvider;
            if (settings) {
                const QString modelId = conversation->modelId.value_or(QString());
                const auto chosen = self->_activeModelId();
                // The conversation's model is taken over only if it differs from the chosen one
                // and is still among the enabled models; otherwise the present choice stays.
                bool modelChosen = false;
                if (!modelId.isEmpty() && modelId != chosen.value_or(QString())) {
                    for (const auto &model : settings->enabledModels()) {
                        if (model.id() == modelId) {
                            modelChosen = true;
                            break;
                        }
                    }
                }
                // Read before the model changes: that change reaches onSettingsChanged, which stamps
                // the current conversation with the present folder.
                const QString folder = conversation->workspacePath.value_or(QString());
                // Ask conversations and those without a stored folder leave the workspace folder
                // alone.
                const bool folderChanged =
                    m == ConversationMode::agent && !folder.isEmpty() && folder != self->_workspacePath;
                if (modelChosen)
                    settingsDone =
                        m == ConversationMode::agent ? settings->setAgentModel(modelId) : settings->setAskModel(modelId);
                if (folderChanged || modelChosen) {
                    // The model is set first, then the folder, and the client and tool service are
                    // rebuilt after both, so that they are made from the final settings.
                    settingsDone = settingsDone.flatMap<Unit>([self, settings, folder, folderChanged](const Unit &) {
                        if (!self)
                            return finished();
                        Future<Unit> step = folderChanged ? settings->setWorkspacePath(folder) : finished();
                        return step.map<Unit>([self](const Unit &) {
                            if (self)
                                self->_initService();
                            return Unit{};
                        });
                    });
                }
            }
            // The usage is worked out after the settings steps because its limit comes from the
            // chosen model.
            return settingsDone.map<Unit>([self](const Unit &) {
                if (self) {
                    self->_refreshContextUsage();
                    self->_notify();
                }
                return Unit{};
            });
        });
    return whenAll({saved, shown});
}

Future<Unit> ChatProvider::loadHistory() { return _loadHistoryForMode(_mode); }

Future<Unit> ChatProvider::_loadHistoryForMode(ConversationMode m)
{
    // The stored future makes repeated calls share one read, whether it is still running or done.
    if (_state(m).historyRead)
        return *_state(m).historyRead;
    // Set when the read is asked for, not when it has finished; the stored future tells when the
    // list is there.
    _state(m).historyLoaded = true;
    QPointer<ChatProvider> self(this);
    const Future<Unit> read =
        _conversationService.loadConversationList(m).map<Unit>([self, m](const QList<ConversationPtr> &list) {
            if (!self)
                return Unit{};
            // The list is read off the event loop: conversations opened, saved or deleted meanwhile
            // keep what they are now over what the files said.
            ModeState &state = self->_state(m);
            // Maps ids to the objects in memory. The current conversation goes in last, so it wins
            // over a list entry with the same id.
            QHash<QString, ConversationPtr> live;
            for (const ConversationPtr &c : state.conversations)
                live.insert(c->id, c);
            if (state.current)
                live.insert(state.current->id, state.current);
            QSet<QString> listed;
            listed.reserve(list.size());
            QList<ConversationPtr> merged;
            merged.reserve(list.size() + state.conversations.size());
            for (const ConversationPtr &c : list)
                listed.insert(c->id);
            // Conversations the files did not list yet go first, as _saveChat puts new ones in
            // front. With N and B in memory and A and B in the files, the result is N, A, B, where
            // B is the object from memory.
            for (const ConversationPtr &c : std::as_const(state.conversations)) {
                if (!listed.contains(c->id))
                    merged.append(c);
            }
            for (const ConversationPtr &c : list) {
                // The files may have been read before a deletion reached them, so an id deleted
                // meanwhile must not come back through the list.
                if (self->_deletedIds.contains(c->id))
                    continue;
                merged.append(live.value(c->id, c));
            }
            state.conversations = std::move(merged);
            self->_notify();
            return Unit{};
        });
    _state(m).historyRead = read;
    return read;
}

// The entries leave the list at once, while the files are deleted asynchronously. What to show
// next is decided after the deletions, when the user may have moved to another conversation or
// mode.
Future<Unit> ChatProvider::deleteChats(const QStringList &ids)
{
    const ConversationMode m = _mode;
    auto &list = _state(m).conversations;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const ConversationPtr &c) { return ids.contains(c->id); }),
               list.end());
    QList<Future<Unit>> deletions;
    for (const QString &id : ids) {
        // Entered before the deletion starts: _saveChat skips these ids, so a request still ending
        // cannot write a deleted conversation back.
        _deletedIds.insert(id);
        deletions.append(_conversationService.deleteConversation(id, m));
    }
    QPointer<ChatProvider> self(this);
    return whenAll(deletions).flatMap<Unit>([self, ids, m](const Unit &) {
        if (!self)
            return finished();
        const ConversationPtr current = self->_state(m).current;
        // The conversation on screen was not among those deleted, or the mode has changed, so just
        // the list needs showing again.
        if (self->_mode != m || !current || !ids.contains(current->id)) {
            self->_notify();
            return finished();
        }
        self->_abortIfProcessing();
        const auto &remaining = self->_state(m).conversations;
        if (remaining.isEmpty()) {
            // With no current conversation, newChat has nothing to save and simply opens an empty
            // one.
            self->_setCurrent(nullptr);
            self->newChat();
            return finished();
        }
        // Moves off the deleted conversation before the read starts, so the next one is already
        // current while its file is loaded.
        self->_setCurrent(remaining.first());
        return self->loadChat(remaining.first()->id);
    });
}

// Stops the work in progress without saving anything; saveForExit is the call that keeps the
// answers.
void ChatProvider::dispose()
{
    if (_llmClient)
        _llmClient->stop();
    if (_stopController)
        _stopController->stop();
    const auto open = _openRequests;
    for (const auto &request : open)
        request->subscription.cancel();
}

Future<Unit> ChatProvider::saveForExit()
{
    QList<Future<Unit>> writes;
    // The ids already saved through _endRequest, so that the loop over both modes below does not
    // write the same conversation twice.
    QSet<QString> written;
    const auto open = _openRequests;
    for (const auto &request : open) {
        request->left = true;
        // Cancelled before the client is stopped: a stream end delivered by the stop would
        // otherwise go to _endRequest and mark the cut answer as done.
        request->subscription.cancel();
        if (request->stop)
            request->stop->stop();
        if (request->client)
            request->client->stop();
        written.insert(request->conversation->id);
        writes.append(request->finished.future());
        // The answer was cut by the close: saved with what arrived, marked as a stop is.
        _markStopped(*request->assistant);
        // The true does not turn the answer into a finished one here: _markStopped has already
        // moved it off the streaming status, the one status _endRequest changes.
        _endRequest(request, true);
    }
    _isProcessing = false;
    for (const ConversationMode m : {ConversationMode::ask, ConversationMode::agent}) {
        const ConversationPtr current = _state(m).current;
        if (current && !written.contains(current->id))
            writes.append(_saveChat(current, m, false));
    }
    // Saves asked earlier (a conversation just left) complete too.
    writes.append(_conversationService.whenIdle());
    return whenAll(writes);
}

// Used when the user leaves a conversation. The request is not ended here: its stream still winds
// down, and _endRequest then saves what had arrived.
void ChatProvider::_abortIfProcessing()
{
    if (!_isProcessing)
        return;
    // Marked before stopping: closing the connection may deliver the stream's end at once. A cut
    // answer never reads as complete, however the user left it.
    if (const ConversationPtr current = currentConversation(); current && !current->messages.isEmpty())
        _markStopped(*current->messages.last());
    // The running request's answer is marked too, as it need not be the last message of the
    // current conversation.
    const RequestPtr running = _runningRequest;
    if (running) {
        // Tells _onEvent to end the request at the next event and _onException to leave the
        // message's status as it is. stopGeneration does not set this, since the user stays in the
        // conversation.
        running->left = true;
        _markStopped(*running->assistant);
    }
    _stopRunning(running);
    _isProcessing = false;
}

// Touches just an answer still streaming, so a finished or failed one keeps its status. The
// cancelled type set here is what _onEvent and _onException check before they change the status.
void ChatProvider::_markStopped(ChatMessage &message)
{
    if (message.status != MessageStatus::streaming)
        return;
    message.status = MessageStatus::error;
    message.errorType = ErrorType::cancelled;
    message.errorMessage = kUserStopped;
}

void ChatProvider::_stopRunning(const RequestPtr &running)
{
    if (_stopController)
        _stopController->stop();
    const auto client = _llmClient;
    if (client)
        client->stop();
    // _initService may have replaced _llmClient since the request began, so the request's own
    // client is stopped as well when it is a different one.
    if (running && running->client && running->client != client)
        running->client->stop();
}

void ChatProvider::_setCurrent(const ConversationPtr &conversation)
{
    ModeState &state = _state(_mode);
    // The list keeps a conversation left behind as a summary: its messages are read again when it
    // is opened, and a long one does not stay in memory meanwhile.
    if (const ConversationPtr left = state.current; left && left != conversation && !left->messages.isEmpty()) {
        for (ConversationPtr &entry : state.conversations) {
            if (entry == left) {
                // The summary is a copy, because a request still winding down may hold the full
                // conversation and has yet to save it. Clearing the messages in place would lose
                // them.
                auto summary = std::make_shared<Conversation>(*left);
                // Counted before the messages are cleared, so the list can still tell how many
                // there are.
                summary->storedMessageCount = left->messageCount();
                summary->messages.clear();
                entry = std::move(summary);
            }
        }
    }
    state.current = conversation;
}

// Cuts by UTF-16 units without splitting a surrogate pair. With a limit of 30 and a pair at
// positions 29 and 30, the cut moves back and keeps 29 units. Reading at(end) is in range because
// the text is longer than the limit here.
QString ChatProvider::_cutText(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    int end = limit;
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

// A text of 30 units is kept whole; one of 31 becomes its first 30 followed by three dots.
QString ChatProvider::_titleFrom(const QString &content)
{
    return content.size() > 30 ? _cutText(content, 30) + QStringLiteral("...") : content;
}

// Puts the conversation in the mode's list and starts writing its file. Null, empty and deleted
// conversations give a settled future and no write, so callers need not check first.
Future<Unit> ChatProvider::_saveChat(const ConversationPtr &conversation, ConversationMode m, bool updateTimestamp)
{
    if (!conversation || conversation->messages.isEmpty() || _deletedIds.contains(conversation->id))
        return finished();
    if (conversation->title == kNewChatTitle) {
        for (const auto &message : conversation->messages) {
            if (message->role == MessageRole::user) {
                conversation->title = _titleFrom(message->content);
                break;
            }
        }
    }
    // True at the end of a request; saves made on leaving or exit pass false, so that merely
    // opening a conversation does not make it look newly updated.
    if (updateTimestamp)
        conversation->updatedAt = QDateTime::currentDateTime();
    // Matched by id, as the entry may be a summary or another object for the same conversation;
    // the object passed in takes its place. A conversation not listed yet goes to the front.
    auto &list = _state(m).conversations;
    bool replaced = false;
    for (auto &entry : list) {
        if (entry->id == conversation->id) {
            entry = conversation;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.prepend(conversation);
    return _conversationService.saveConversation(*conversation);
}

Future<Unit> ChatProvider::_saveCurrentChat(ConversationMode m) { return _saveChat(_state(m).current, m, false); }

int ChatProvider::_estimateTokens(const ChatMessageList &messages, const std::optional<QString> &toolsJson) const
{
    return estimateInputTokens(enumName(modeState(_mode).connection.provider), messages, _systemPrompt(), toolsJson);
}

// Prefers the token count stored with the conversation and estimates only when there is none. The
// estimate waits for the event loop, so opening the conversation is not held up by it, and the
// usage reads 0 until then.
void ChatProvider::_refreshContextUsage()
{
    const ConversationPtr current = currentConversation();
    if (!current || current->messages.isEmpty()) {
        _contextUsage = 0;
        return;
    }
    if (const auto tokens = current->currentContextTokens()) {
        _checkContextUsage(*tokens);
        return;
    }
    _contextUsage = 0;
    const QString id = current->id;
    QTimer::singleShot(0, this, [this, id] {
        // Looked up again by id, because another conversation may have been opened before the
        // timer fired.
        const ConversationPtr now = currentConversation();
        if (!now || now->id != id)
            return;
        _checkContextUsage(_estimateTokens(now->messages, std::nullopt));
        _notify();
    });
}

void ChatProvider::_checkContextUsage(qint64 tokens)
{
    // The limit when no model is chosen. With it, 32000 tokens give a usage of 0.25, logged as
    // 25.0%.
    qint64 limit = 128000;
    if (const auto model = chosenModel(_settingsProvider.get(), _mode))
        limit = model->effectiveMaxContextTokens();
    _contextUsage = double(tokens) / double(limit);
    qDebug().noquote() << QStringLiteral("[TokenTracker] mode=%1, currentTokens=%2, maxTokens=%3, usage=%4%")
                              .arg(enumName(_mode))
                              .arg(tokens)
                              .arg(limit)
                              .arg(_contextUsage * 100, 0, 'f', 1);
}

// ---------------------------------------------------------------- requests

QString ChatProvider::_systemPrompt() const
{
    return ChatPrompt::systemText(_mode, _skillProvider ? _skillProvider->skillCatalogText() : QString());
}

// Reads the "function" object of each definition. Missing parts give empty texts or default
// parameters instead of an error, so the result has one tool per definition, in the same order.
QList<Tool> ChatProvider::_convertToolDefs(const QList<Json> &definitions)
{
    QList<Tool> tools;
    for (const Json &definition : definitions) {
        const Json *found = json::optObject(definition, "function");
        const Json function = found ? *found : Json::object();
        Tool tool;
        tool.name = json::optString(function, "name").value_or(QString());
        tool.description = json::optString(function, "description").value_or(QString());
        if (const Json *parameters = json::optObject(function, "parameters"))
            tool.parameters = *parameters;
        tools.append(tool);
    }
    return tools;
}

// The first group that matches wins, so the order counts: "503: connection reset" is a network
// error because of its words, although it holds a server status. The word boundaries keep a longer
// number such as 15000 from matching 500.
ErrorType ChatProvider::_classifyError(const QString &text)
{
    const QString lower = text.toLower();
    const auto containsAny = [&lower](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (lower.contains(QString::fromUtf8(word)))
                return true;
        }
        return false;
    };
    static const QRegularExpression serverStatus = EcmaRegex::compile(QStringLiteral("\\b(500|502|503|504)\\b"));
    static const QRegularExpression apiStatus = EcmaRegex::compile(QStringLiteral("\\b(400|401|403|404|429)\\b"));
    if (containsAny({"timeout", "超时", "timed out", "socketexception", "network", "connection", "failed host lookup",
                     "no address associated", "connection refused", "connection reset", "connection closed",
                     "no route to host"}))
        return ErrorType::network;
    if (serverStatus.match(lower).hasMatch() ||
        containsAny({"server error", "service unavailable", "bad gateway", "gateway timeout"}))
        return ErrorType::serverError;
    if (apiStatus.match(lower).hasMatch() ||
        containsAny({"insufficient", "quota", "invalid", "unauthorized", "forbidden", "api key", "api_key",
                     "model not found", "model_not_found", "rate limit", "billing"}))
        return ErrorType::apiError;
    return ErrorType::unknown;
}

// Images alone are enough to send. With nothing to send, or while an answer is running, the call
// returns a settled future and changes nothing.
Future<Unit> ChatProvider::sendMessage(const QString &text)
{
    if ((text.trimmed().isEmpty() && _pendingImages.isEmpty()) || _isProcessing)
        return finished();
    if (!currentConversation()) {
        std::optional<QString> folder;
        if (_mode == ConversationMode::agent && !_workspacePath.isEmpty())
            folder = _workspacePath;
        _contextUsage = 0;
        _setCurrent(std::make_shared<Conversation>(_mode, _activeModelId(), folder));
    }
    // Tries again if the last attempt to build the client failed; should it fail once more, _send
    // reports _clientError on the assistant message.
    if (!_llmClient)
        _initService();
    if (_mode == ConversationMode::agent) {
        if (!_toolService)
            _initService();
        return _send(text, SendPath::withTools);
    }
    // Ask mode offers tools for web search alone; with that switched off the request goes out
    // without any.
    if (_webSearchManager && _webSearchManager->config().enabled()) {
        if (!_toolService)
            _initService();
        return _send(text, SendPath::askWithWebSearch);
    }
    return _send(text, SendPath::askPlain);
}

bool ChatProvider::_isCurrent(const Request &request) const
{
    const ConversationPtr current = currentConversation();
    return current && current->id == request.conversation->id;
}

// Tells whether this is still the newest request. An older one that ends late must not clear the
// state of its successor.
bool ChatProvider::_isRunning(const Request &request) const
{
    return _runningRequest.get() == &request && _stopController == request.stop;
}

Future<Unit> ChatProvider::_send(const QString &text, SendPath path)
{
    // A client serves one request at a time: a stopped one still winding down keeps its own.
    for (const auto &open : _openRequests) {
        if (open->client && open->client == _llmClient) {
            _initService();
            break;
        }
    }
    auto request = std::make_shared<Request>();
    _openRequests.append(request);
    request->conversation = currentConversation();
    request->mode = _mode;
    request->path = path;
    // Taken after the loop above, which may have just replaced both the client and the tool
    // service.
    request->client = _llmClient;
    request->tools = _toolService;

    auto user = std::make_shared<ChatMessage>(MessageRole::user, text.trimmed());
    user->images = _pendingImages;
    request->conversation->messages.append(user);
    _pendingImages.clear();
    request->assistant = std::make_shared<ChatMessage>(MessageRole::assistant, QString());
    // Set before the history is built, which keeps this still empty answer out of what the model
    // gets.
    request->assistant->status = MessageStatus::streaming;
    request->conversation->messages.append(request->assistant);

    QList<Tool> tools;
    std::exception_ptr buildError;
    try {
        QList<Json> definitions;
        const bool webSearchOn = _webSearchManager && _webSearchManager->config().enabled();
        if (path == SendPath::withTools) {
            definitions = ToolService::toolDefinitions();
            if (_mcpService)
                definitions += _mcpService->toolDefinitions();
            if (webSearchOn)
                definitions.append(ToolService::webSearchToolDefinition());
        } else if (path == SendPath::askWithWebSearch) {
            definitions.append(ToolService::webSearchToolDefinition());
        }
        tools = _convertToolDefs(definitions);
        if (path != SendPath::askPlain) {
            Json array = Json::array();
            for (const Tool &tool : tools) {
                array.push_back(tool.toJson());
                request->offeredNames.append(tool.name);
            }
            request->toolsJson = json::toCompact(array);
        }
        if (path == SendPath::withTools) {
            qDebug().noquote() << QStringLiteral("[ChatProvider] webSearch=%1, provider=%2")
                                      .arg(_webSearchManager
                                               ? (webSearchOn ? QStringLiteral("true") : QStringLiteral("false"))
                                               : QStringLiteral("null"),
                                           _webSearchManager ? enumName(_webSearchManager->config().activeProvider())
                                                             : QStringLiteral("null"));
            qDebug().noquote() << QStringLiteral("[ChatProvider] tools: ") +
                                      request->offeredNames.join(QStringLiteral(", "));
        }
    } catch (...) {
        // Reported on the assistant message once the request state is in place.
        buildError = std::current_exception();
        // A failure halfway must not leave part of the tools on offer.
        tools.clear();
        request->offeredNames.clear();
    }

    _isProcessing = true;
    // A fresh controller for each send, so stopping one request cannot stop another; _isRunning
    // also compares it to recognise the newest.
    request->stop = std::make_shared<StopController>();
    _stopController = request->stop;
    _runningRequest = request;

    // Leaves out the last message, the empty answer just appended, since the estimate is for the
    // input.
    ChatMessageList estimated = request->conversation->messages;
    estimated.removeLast();
    _checkContextUsage(_estimateTokens(estimated, request->toolsJson));
    _notify();

    ChatMessageList history;
    // Failed and stopped answers are left out while the questions before them stay. A question,
    // its stopped answer and a new question are sent as the two questions.
    for (const auto &message : request->conversation->messages) {
        if (message->status == MessageStatus::done || message->role == MessageRole::user)
            history.append(message);
    }

    QPointer<ChatProvider> self(this);
    try {
        // Raised again here so that a failure to build the tools takes the same way as a missing
        // client: through _onException to the assistant message.
        if (buildError)
            std::rethrow_exception(buildError);
        if (!request->client)
            throw AppException(_clientError.isEmpty() ? QStringLiteral("model client is not available") : _clientError);
        const QString prompt = _systemPrompt();
        EventStream stream =
            path == SendPath::askPlain
                ? request->client->chat(history, prompt, request->stop)
                : request->client->chatWithTools(history, tools, _makeToolCallHandler(request), prompt, request->stop);
        // The request owns the subscription, and the subscription's callbacks would own the
        // request: a weak pointer avoids that cycle. _openRequests keeps the request alive until
        // it ends.
        std::weak_ptr<Request> weak = request;
        request->subscription = stream.listen(
            [self, weak](const StreamEvent &event) {
                const auto r = weak.lock();
                if (self && r)
                    self->_onEvent(r, event);
            },
            [self, weak](std::exception_ptr raised) {
                const auto r = weak.lock();
                if (!self || !r)
                    return;
                // A null exception means that the stream ended normally.
                if (raised)
                    self->_onException(r, errorText(raised));
                else
                    self->_endRequest(r, true);
            });
    } catch (...) {
        // errorText of an AppException carries the "Exception: " prefix; the message shows it as raised.
        _onException(request, errorText(std::current_exception()));
    }
    // A failed answer is reported on the message, not through this future, which is rejected only
    // when the save fails.
    return request->finished.future();
}

void ChatProvider::_onEvent(const RequestPtr &request, const StreamEvent &event)
{
    if (request->ended)
        return;
    // The user has moved on: the answer takes no more text, and what had arrived is saved with the
    // conversation it belongs to.
    if (request->left || !_isCurrent(*request)) {
        request->subscription.cancel();
        _endRequest(request, true);
        return;
    }
    ChatMessage &assistant = *request->assistant;
    switch (event.type) {
    case StreamEventType::text:
        assistant.content += event.text;
        _notify();
        break;
    // Nothing to do here, because the tool call handler records the calls on the message while it
    // runs them.
    case StreamEventType::toolCall:
    case StreamEventType::rawFunctionCall:
        break;
    // Completes the message but not the request, which ends when the stream itself does. A stopped
    // answer keeps its cancelled mark even if this event still arrives.
    case StreamEventType::done: {
        if (assistant.errorType == ErrorType::cancelled)
            break;
        assistant.status = MessageStatus::done;
        std::optional<qint64> reported;
        if (event.usage) {
            assistant.inputTokens = event.usage->inputTokens;
            assistant.outputTokens = event.usage->outputTokens;
            reported = event.usage->inputTokens;
        }
        // A missing or zero count is replaced by a local estimate, which by now includes the
        // answer's own text.
        if (reported && *reported > 0)
            _checkContextUsage(*reported);
        else
            _checkContextUsage(_estimateTokens(request->conversation->messages, request->toolsJson));
        if (request->path == SendPath::withTools)
            qDebug().noquote() << QStringLiteral("[TokenTracker] source=%1, precise=%2")
                                      .arg(reported && *reported > 0 ? QStringLiteral("API精确值")
                                                                     : QStringLiteral("本地估算"),
                                           reported ? QString::number(*reported) : QStringLiteral("null"));
        break;
    }
    case StreamEventType::error:
        if (assistant.errorType == ErrorType::cancelled)
            break;
        assistant.status = MessageStatus::error;
        assistant.errorType = _classifyError(event.message);
        assistant.errorMessage = event.message;
        break;
    }
}

// Takes failures raised by the stream and those caught while _send sets it up. An answer the user
// stopped keeps its cancelled mark, as the error is often just the result of the stop.
void ChatProvider::_onException(const RequestPtr &request, const QString &text)
{
    if (request->ended)
        return;
    request->subscription.cancel();
    ChatMessage &assistant = *request->assistant;
    // A message left streaming (its conversation was left meanwhile) still ends in the error.
    if (assistant.errorType != ErrorType::cancelled && !request->left &&
        (_isCurrent(*request) || assistant.status == MessageStatus::streaming)) {
        assistant.status = MessageStatus::error;
        assistant.errorType = _classifyError(text);
        assistant.errorMessage = text;
    }
    _endRequest(request, false);
}

// The single way out for a request: it settles the message's status, frees the provider for the
// next send if this was the newest request, and saves. normalEnd turns an answer still streaming
// into a finished one.
void ChatProvider::_endRequest(const RequestPtr &request, bool normalEnd)
{
    if (request->ended)
        return;
    request->ended = true;
    // The argument may refer to a pointer that is dropped below, in _runningRequest for one; this
    // copy keeps the request alive to the end of the method.
    const RequestPtr keep = request;
    _openRequests.removeAll(request);
    if (normalEnd && request->assistant->status == MessageStatus::streaming)
        request->assistant->status = MessageStatus::done;
    if (_isRunning(*request)) {
        // If the conversation was left, _abortIfProcessing has already cleared the flag.
        if (_isCurrent(*request))
            _isProcessing = false;
        _runningRequest.reset();
    }
    // The callbacks below hold just the promise, so the request need not stay alive while the file
    // is written.
    const Promise<Unit> done = request->finished;
    const Future<Unit> saved = _saveChat(request->conversation, request->mode, true);
    // The request's end shows at once; the file is written on a worker meanwhile.
    _notify();
    saved.then([done](const Unit &) { done.resolve(Unit{}); }, [done](std::exception_ptr e) { done.reject(e); });
}

// Makes the function the client calls for each tool the model wants. Failures come back as a
// result text, not as an exception, so the model can read them and go on.
ToolCallHandler ChatProvider::_makeToolCallHandler(const RequestPtr &request)
{
    QPointer<ChatProvider> self(this);
    std::weak_ptr<Request> weak = request;
    return [self, weak](const ToolCallPtr &call) -> Future<ToolResult> {
        // With the provider or the request gone, the call is still answered, so nothing waits on
        // it forever.
        const auto request = weak.lock();
        if (!self || !request || !call)
            return Future<ToolResult>::resolved(
                ToolResult{call ? call->id : QString(), toolFailureText(QStringLiteral("cancelled"))});
        call->startedAt = QDateTime::currentDateTime();
        call->isRunning = true;
        // Only this handler writes the message's list: one entry per call, at the call's place.
        const qsizetype slot = request->assistant->toolCalls.size();
        // The message holds a copy of the call, so later changes to the call show only when finish
        // writes it back to its slot.
        request->assistant->toolCalls.append(*call);
        if (self->_isCurrent(*request))
            self->_notify();

        Promise<ToolResult> out;
        // Ends the call on each path below: it records the outcome, updates the message's copy and
        // settles the future. The future is resolved after a stop as well, though the call then
        // keeps no result.
        const auto finish = [self, weak, call, out, slot](const QString &result, bool success) {
            call->isRunning = false;
            const auto r = weak.lock();
            // A result that comes after the stop never reaches the model: the call stays unfinished.
            if (!r || !isStopped(r->stop)) {
                call->result = result;
                call->isSuccess = success;
                call->finishedAt = QDateTime::currentDateTime();
            }
            if (r) {
                r->assistant->toolCalls[slot] = *call;
                if (self && self->_isCurrent(*r))
                    self->_notify();
            }
            out.resolve(ToolResult{call->id, result});
        };
        // The model may ask for a tool it was not offered; this check keeps the call from reaching
        // either service.
        if (!request->offeredNames.contains(call->name)) {
            finish(toolFailureText(QStringLiteral("Unknown tool: ") + call->name), false);
            return out.future();
        }
        try {
            Future<QString> running;
            // A tool with an MCP name goes to the tool service when there is no MCP service.
            if (McpService::isMcpTool(call->name) && self->_mcpService)
                running = self->_mcpService->executeTool(call->name, call->arguments);
            else if (request->tools)
                running = request->tools->executeTool(call->name, call->arguments);
            else
                throw AppException(QStringLiteral("tool service is not available"));
            running.then(
                [finish](const QString &result) {
                    // The model gets valid JSON unchanged, even when it reports a failure:
                    // {"success": false} is passed on and just marks the call as failed. Other
                    // text is wrapped in a failure result.
                    if (const std::optional<Json> parsed = json::tryParse(result.toUtf8()))
                        finish(result, resultSucceeded(*parsed));
                    else
                        finish(toolFailureText(QStringLiteral("tool result is not JSON: ") + result), false);
                },
                [finish](std::exception_ptr e) { finish(toolFailureText(errorText(e)), false); });
        } catch (...) {
            finish(toolFailureText(errorText(std::current_exception())), false);
        }
        return out.future();
    };
}

// Stops the answer while the user stays in the conversation. Sending is possible again at once;
// the stopped request ends and saves when its stream closes, and _send gives a new request another
// client if the old one is still in use.
void ChatProvider::stopGeneration()
{
    if (!_isProcessing)
        return;
    if (const ConversationPtr current = currentConversation(); current && !current->messages.isEmpty())
        _markStopped(*current->messages.last());
    _stopRunning(_runningRequest);
    _isProcessing = false;
    _notify();
}

// ---------------------------------------------------------------- export

Future<ChatProvider::ExportFile> ChatProvider::buildExportMarkdown(const QString &id)
{
    // Reads the stored file instead of the conversation in memory, so the export holds what was
    // last saved. The id is looked up in the present mode, and an unknown one gives no file.
    return _conversationService.loadConversation(id, _mode).map<ExportFile>([](const ConversationPtr &c) -> ExportFile {
        if (!c)
            return std::nullopt;
        return std::make_pair(ConversationExport::markdownText(*c),
                              ConversationExport::sanitizeFileName(c->title) + QStringLiteral(".md"));
    });
}

Future<ChatProvider::ExportFile> ChatProvider::buildExportJson(const QString &id)
{
    // Works like the Markdown export but writes the conversation's own JSON form, indented for
    // reading.
    return _conversationService.loadConversation(id, _mode).map<ExportFile>([](const ConversationPtr &c) -> ExportFile {
        if (!c)
            return std::nullopt;
        return std::make_pair(json::toPretty(c->toJson()),
                              ConversationExport::sanitizeFileName(c->title) + QStringLiteral(".json"));
    });
}
