/*
 * Builds the app's shared objects over real storage and checks how they are joined: the skill and
 * chat objects come into being at the first request, take their starting values from the settings,
 * and follow later changes. Each test makes a Made, changes a setting or the web search
 * configuration through it, and looks at the chat or the skills for the result. The tests write to
 * the same stored settings, so those that switch the mode or add a model put that back at the end.
 */
#include "test_helpers.h"
#include "test_main.h"

#include "app_providers.h"
#include "controllers/chat_provider_p.h"

#include <QTemporaryDir>

using testsupport::awaitFuture;

// The wiring of the shared state objects, with the real objects over the test's data folder.
class TestAppProviders : public QObject {
    Q_OBJECT

    struct Made {
        Made()
        {
            settings = awaitFuture(SettingsProvider::create());
            webSearch = new WebSearchManager;
            awaitFuture(webSearch->load());
            mcp = new McpService;
            mcp->load();
            providers = std::make_unique<AppProviders>(settings, webSearch, mcp);
            // From here the Qt parent deletes both raw pointers. providers is declared last and so
            // destroyed first, which takes webSearch and mcp with it while settings is still held.
            webSearch->setParent(providers.get());
            mcp->setParent(providers.get());
        }
        std::shared_ptr<SettingsProvider> settings;
        WebSearchManager *webSearch;
        McpService *mcp;
        std::unique_ptr<AppProviders> providers;
    };

    // Two different folders, so that moving from one to the other is a real change of path.
    QTemporaryDir _one;
    QTemporaryDir _two;

private slots:
    void derivedObjectsAreMadeOnFirstUse()
    {
        Made m;
        awaitFuture(m.settings->setWorkspacePath(_one.path()));
        QVERIFY(!m.providers->findChild<SkillProvider *>());
        QVERIFY(!m.providers->findChild<ChatProvider *>());
        SkillProvider *skills = m.providers->skillProvider();
        QCOMPARE(skills->workspacePath(), _one.path());
        QCOMPARE(m.providers->skillProvider(), skills); // made once
        ChatProvider *chat = m.providers->chatProvider();
        QCOMPARE(m.providers->chatProvider(), chat);
        QCOMPARE(ChatProviderTestSeam::settingsProvider(*chat), m.settings);
        QCOMPARE(chat->skillProvider(), skills);
        QCOMPARE(chat->webSearchManager(), m.webSearch);
        QCOMPARE(chat->mcpService(), m.mcp);
        QCOMPARE(chat->workspacePath(), _one.path());
    }

    void modeComesFromTheStoredSettings()
    {
        {
            // The inner block destroys this Made before the next is built, so agent can reach the
            // second one only through storage.
            Made m;
            awaitFuture(m.settings->setConversationMode(ConversationMode::agent));
        }
        Made m;
        QCOMPARE(m.providers->chatProvider()->mode(), ConversationMode::agent);
        QVERIFY(ChatProviderTestSeam::modeInitialized(*m.providers->chatProvider()));
        awaitFuture(m.settings->setConversationMode(ConversationMode::ask));
    }

    // A new folder reaches the skills (which reload for it) and the chat controller.
    void workspaceChangeReachesBoth()
    {
        Made m;
        awaitFuture(m.settings->setWorkspacePath(_one.path()));
        // Both objects must exist before the second path is set; made afterwards, they would
        // simply start with it and prove nothing about the change reaching them.
        ChatProvider *chat = m.providers->chatProvider();
        SkillProvider *skills = m.providers->skillProvider();
        QSignalSpy reloaded(skills, &SkillProvider::changed);
        awaitFuture(m.settings->setWorkspacePath(_two.path()));
        QCOMPARE(skills->workspacePath(), _two.path());
        QCOMPARE(chat->workspacePath(), _two.path());
        QVERIFY(reloaded.wait(5000));
    }

    // A saved web search configuration reaches the chat's tool service with no settings change.
    void webSearchChangeReachesChat()
    {
        Made m;
        awaitFuture(m.settings->setConversationMode(ConversationMode::agent));
        // A local model (nothing is sent to it) makes the chat build its tool service.
        awaitFuture(m.settings->addModel(ModelConfig(QStringLiteral("m-here"), QStringLiteral("Here"),
                                                     QStringLiteral("http://127.0.0.1:9/v1"), QString(),
                                                     QStringLiteral("gpt-test"))));
        // Reads the saved mode and model afresh, so its chat is created with both already in
        // place.
        Made fresh;
        ChatProvider *chat = fresh.providers->chatProvider();
        QVERIFY(ChatProviderTestSeam::toolService(*chat));
        const WebSearchConfig config = fresh.webSearch->config().copyWith(std::nullopt, std::nullopt, std::nullopt, 7);
        QSignalSpy settingsNotices(fresh.settings.get(), &SettingsProvider::changed);
        awaitFuture(fresh.webSearch->save(config));
        // Zero notices from the settings show that the 7 came to the chat by another path.
        QCOMPARE(settingsNotices.count(), 0);
        QVERIFY(ChatProviderTestSeam::toolService(*chat)->webSearchConfig());
        QCOMPARE(ChatProviderTestSeam::toolService(*chat)->webSearchConfig()->resultLimit(), 7);
        awaitFuture(fresh.settings->setConversationMode(ConversationMode::ask));
        awaitFuture(fresh.settings->deleteModel(QStringLiteral("m-here")));
    }
};

SOLVANE_TEST_MAIN(TestAppProviders)
#include "tst_app_providers.moc"
