#pragma once

#include "model_test_util.h"
#include "scripted_file_dialogs.h"
#include "test_helpers.h"

#include "app_providers.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "utils/file_dialogs.h"

#include <QCursor>
#include <QDir>

#include <memory>

// Pieces the home screen tests share: scripted file dialogs, conversations written by the real
// conversation service, and the state objects over the test's data folder.
namespace hometest {

// The shared scripted dialogs, also noting the file name a save dialog suggests.
class ScriptedDialogs : public testsupport::ScriptedFileDialogs {
public:
    QString suggested;

    Future<std::optional<QString>> saveFile(const QString &t, const QString &name) override
    {
        suggested = name;
        return ScriptedFileDialogs::saveFile(t, name);
    }

    // Installs a fresh one as the application's dialogs.
    static ScriptedDialogs *install()
    {
        auto owned = std::make_unique<ScriptedDialogs>();
        ScriptedDialogs *d = owned.get();
        FileDialogs::setInstance(std::move(owned));
        return d;
    }
};

// The offscreen platform sends an enter event to every window shown under the pointer, the
// input-transparent tooltip windows included, so a tooltip shown under it flickers without
// end. Tests keep the pointer off the windows unless they move it themselves.
inline void parkCursor() { QCursor::setPos(-2000, -2000); }

inline QString conversationsDir(ConversationMode mode)
{
    return AppDirectories::getAppSupportDirectory() + QStringLiteral("/conversations/") + enumName(mode);
}

inline void clearConversations()
{
    QDir(AppDirectories::getAppSupportDirectory() + QStringLiteral("/conversations")).removeRecursively();
}

// A conversation of `messages` question-and-answer pairs, last updated at `updated`, written
// to the data folder.
inline ConversationPtr writeConversation(ConversationMode mode, const QString &title, const QDateTime &updated,
                                         int pairs = 1)
{
    auto c = std::make_shared<Conversation>(mode);
    c->title = title;
    c->createdAt = updated.addSecs(-60);
    c->updatedAt = updated;
    for (int i = 0; i < pairs; ++i) {
        c->messages.append(std::make_shared<ChatMessage>(MessageRole::user, title + QStringLiteral(" question")));
        c->messages.append(std::make_shared<ChatMessage>(MessageRole::assistant, title + QStringLiteral(" answer")));
    }
    testsupport::awaitFuture(ConversationService::instance().saveConversation(*c));
    return c;
}

inline QString fileOf(const ConversationPtr &c)
{
    return conversationsDir(c->mode) + QLatin1Char('/') + c->id + QStringLiteral(".json");
}

// The state objects as start-up makes them, over the test's data folder.
struct Providers {
    Providers()
    {
        settings = testsupport::awaitFuture(SettingsProvider::create());
        webSearch = new WebSearchManager;
        testsupport::awaitFuture(webSearch->load());
        mcp = new McpService;
        mcp->load();
        providers = std::make_unique<AppProviders>(settings, webSearch, mcp);
        webSearch->setParent(providers.get());
        mcp->setParent(providers.get());
    }
    ~Providers()
    {
        if (providers)
            providers->mcpService()->dispose();
    }
    ChatProvider *chat() const { return providers->chatProvider(); }

    std::shared_ptr<SettingsProvider> settings;
    WebSearchManager *webSearch = nullptr;
    McpService *mcp = nullptr;
    std::unique_ptr<AppProviders> providers;
};

} // namespace hometest
