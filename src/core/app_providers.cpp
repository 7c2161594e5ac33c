/*
 * Makes the skill and chat state objects on first request and keeps the chat wired to what it
 * depends on. A chat is installed only through setChatProvider(), which chatProvider() calls with
 * a new one. After that, a change notice from the settings, skills, web search or MCP service runs
 * _wireChat() again.
 */
#include "app_providers.h"

AppProviders::AppProviders(std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch, McpService *mcp,
                           QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _webSearch(webSearch), _mcp(mcp)
{
}

AppProviders::~AppProviders() = default;

SkillProvider *AppProviders::skillProvider()
{
    if (_skills)
        return _skills;
    _skills = new SkillProvider(this);
    const auto follow = [this] {
        if (_settings)
            _skills->updateWorkspacePath(_settings->workspacePath());
    };
    // Applies the current workspace path at once; the connection below covers later changes only.
    follow();
    if (_settings)
        connect(_settings.get(), &SettingsProvider::changed, _skills, follow);
    return _skills;
}

ChatProvider *AppProviders::chatProvider()
{
    if (!_chat)
        setChatProvider(new ChatProvider(this));
    return _chat;
}

void AppProviders::setChatProvider(ChatProvider *chat)
{
    // The first chat stays: a later one is neither wired nor owned.
    if (_chat || !chat)
        return;
    _chat = chat;
    _chat->setParent(this);
    // Made before the chat is wired: its settings listener then runs first on every notice.
    SkillProvider *skills = skillProvider();
    _wireChat();
    const auto rewire = [this] { _wireChat(); };
    if (_settings)
        connect(_settings.get(), &SettingsProvider::changed, _chat, rewire);
    connect(skills, &SkillProvider::changed, _chat, rewire);
    if (_webSearch)
        connect(_webSearch, &WebSearchManager::changed, _chat, rewire);
    if (_mcp)
        connect(_mcp, &McpService::changed, _chat, rewire);
}

void AppProviders::_wireChat()
{
    _chat->onSettingsChanged(_settings);
    _chat->setSkillProvider(_skills);
    _chat->onWebSearchManagerChanged(_webSearch);
    _chat->setMcpService(_mcp);
}
