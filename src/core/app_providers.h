#pragma once

#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "controllers/skill_provider.h"
#include "mcp/mcp_service.h"
#include "web_search/web_search_manager.h"

#include <QObject>

#include <memory>

// The five shared state objects the views read. The settings, the web search manager and the
// MCP service are made at start-up and handed in; the skill and chat state objects are made on
// first use and re-wired on every notification of the objects they depend on.
class AppProviders : public QObject {
    Q_OBJECT
public:
    AppProviders(std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch, McpService *mcp,
                 QObject *parent = nullptr);
    ~AppProviders() override;

    SettingsProvider *settings() const { return _settings.get(); }
    const std::shared_ptr<SettingsProvider> &settingsPtr() const { return _settings; }
    WebSearchManager *webSearchManager() const { return _webSearch; }
    McpService *mcpService() const { return _mcp; }
    SkillProvider *skillProvider();
    ChatProvider *chatProvider();

    // Tests hand in a chat state object of their own making (another client factory); it is
    // wired like the one made on first use and owned from now on.
    void setChatProvider(ChatProvider *chat);

private:
    void _wireChat();

    std::shared_ptr<SettingsProvider> _settings;
    WebSearchManager *_webSearch;
    McpService *_mcp;
    SkillProvider *_skills = nullptr;
    ChatProvider *_chat = nullptr;
};
