/*
 * Starts the complete application window inside the test process, drives it with mouse and key
 * events, and checks what reaches the screen, the settings and the stored conversations. A
 * loopback HTTP server plays the model: a slot queues scripted replies, sends a message and polls
 * until the chat has taken them in. The slots depend on their order. The first needs an untouched
 * data folder, endToEnd stores the model that the later chat slots rely on, and the start-up
 * failure comes last because it redirects the data folder. Slots that open a window close it again
 * before the next one starts its own.
 */
#include "animation_clock.h"
#include "look_later.h"
#include "home_test_util.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "test_main.h"
#include "wire_streams.h"

#include "my_app.h"
#include "platform/window_state_listener.h"
#include "screens/chat_screen.h"
#include "screens/model_screen.h"
#include "updater/update_manager.h"
#include "updater/update_manager_p.h"
#include "chat/chat_composer.h"
#include "chat/chat_history_panel.h"
#include "chat/chat_panel.h"
#include "chat/chat_selectors.h"
#include "chat/quick_input.h"
#include "management/model_editor_dialog.h"
#include "management/settings_dialog.h"
#include "controls/scale_page_transition.h"
#include "utils/config_crypto.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <csignal>
#include <sys/resource.h>

using namespace hometest;
using namespace modeltest;
using namespace testsupport;

namespace {

// Only joins the path and does not look at the disk. The folder is asked for on every call, so the
// result follows AppDirectories if its folder changes.
QString dataFile(const QString &name) { return AppDirectories::getAppSupportDirectory() + QLatin1Char('/') + name; }

// Blocks until the start-up future has a result, then up to 5 s for the window to become visible
// and after that for its exposure. A window that stays hidden gives just a warning, and a failed
// start hands back null, so callers check the pointer before they use it.
MyApp *start()
{
    MyApp *app = awaitFuture(startApplication());
    // Shown once the event loop runs, not before.
    if (app && (!QTest::qWaitFor([app] { return app->isVisible(); }, 5000) || !QTest::qWaitForWindowExposed(app)))
        qWarning("window not shown");
    return app;
}

// Closes the window the way the user does and waits until it is gone.
bool closeAndWait(MyApp *app)
{
    // QPointer turns null when the object is destroyed, so success means that the window was
    // deleted and not merely hidden. After that the caller's own pointer, and everything it
    // fetched from the window, must not be used.
    QPointer<MyApp> watched(app);
    app->close();
    return QTest::qWaitFor([&] { return watched.isNull(); }, 4000);
}

// Builds a complete stream for a plain reply: text, usage, the stop reason and the end marker, in
// that order. Replies that call a tool or break off halfway are put together by hand in their
// slots.
QByteArray answer(const QString &text)
{
    return chatwire::textChunk(text) + chatwire::usageChunk(12, 3) + chatwire::finishChunk("stop") + chatwire::sseDone();
}

// The id of the listed conversation with this title once its row is laid out on screen, or "".
QString row(ChatHistoryPanel *panel, const QString &title)
{
    // The position in the title list is used to index the id list, so both must run in parallel.
    // With two rows of the same title the first one wins, and a title that is not listed gives -1
    // and ends as an empty id.
    const int at = int(panel->rowTitles().indexOf(title));
    const QString id = at < 0 ? QString() : panel->rowIds().at(at);
    // A row without a rectangle counts as not found. Callers that poll this function therefore
    // wait for the layout too, and clickRow() gets a point that it can hit.
    return id.isEmpty() || panel->rowRect(id).isEmpty() ? QString() : id;
}

// Expects an id that row() has just returned. The rectangle is in the coordinates of the list's
// viewport, so the event goes to the viewport and not to the panel around it.
void clickRow(ChatHistoryPanel *panel, const QString &id)
{
    QTest::mouseClick(panel->listViewport(), Qt::LeftButton, {}, panel->rowRect(id).center());
}

// The widget must exist, because its rectangle is read to find the centre.
void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Types like a user (Chinese characters too), then presses Enter.
void typeAndSend(QWidget *field, const QString &text)
{
    field->setFocus();
    // Each character travels as the text of an event with no real key code, which is how 你 can be
    // typed without an input method. The loop goes by QChar, so a character outside the basic
    // plane would arrive as two events.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

// QtTest runs the slots on one object in the order of their declaration. What a slot writes to the
// data folder is there for the next one, so moving a slot can take away the model or the
// conversations that another expects.
class TestMyApp : public QObject {
    Q_OBJECT

    ScriptedDialogs *_dialogs = nullptr;
    // Listens once for the whole run, so the address saved with the model in endToEnd still leads
    // here in the later slots. The test object is its parent and deletes it.
    LoopbackHttpServer *_server = nullptr;
    // Serves as the agent's workspace in endToEnd and is removed from disk together with the test
    // object.
    QTemporaryDir _workspace;

private slots:
    void initTestCase()
    {
        // Stands in for the system's dialogs from here on; endToEnd sets its answer before it
        // presses the folder button.
        _dialogs = ScriptedDialogs::install();
        _server = new LoopbackHttpServer(this);
        QVERIFY(_server->listen());
        // One hour, in milliseconds: longer than the slots take, so the delayed update check does
        // not start in the middle of one.
        UpdateManagerTestSeam::setDelayMs(3600 * 1000);
        parkCursor();
        // The words "alpha line" are looked for later, in the request that carries the tool's
        // result and in the reloaded conversation.
        writeFile(_workspace.filePath(QStringLiteral("notes.txt")), "alpha line\nbeta line\n");
    }

    void firstStartWindowAndPages()
    {
        // Holds only if no earlier slot has started the application, since the first start creates
        // this file.
        QVERIFY(!QFile::exists(dataFile(QStringLiteral("app_config.dat"))));
        MyApp *app = start();
        QVERIFY(app);
        // The first start writes the settings files once the window is up.
        for (const char *name : {"app_config.dat", "quick_inputs.json"})
            QTRY_VERIFY2(QFile::exists(dataFile(QLatin1String(name))), name);
        QVERIFY(app->isVisible());
        QCOMPARE(app->windowTitle(), QStringLiteral("Solvane"));
        QCOMPARE(app->size(), QSize(1000, 700));
        QCOMPARE(app->minimumSize(), QSize(480, 600));
        QCOMPARE(app->palette().color(QPalette::Window), QColor(Qt::white));
        // The cast brings both sides to the same pointer type, which QCOMPARE needs, and adjusts
        // the address should the base class not sit at the start of the object.
        QCOMPARE(navigatorKey(), static_cast<PageNavigator *>(app));
        QCOMPARE(app->navigator()->currentWidget(), app->chatScreen());
        QVERIFY(WindowStateListener::of(app));
        QVERIFY(!WindowStateListener::of(app)->isMaximized());

        // The theme follows the settings.
        awaitFuture(app->providers()->settings()->setThemeMode(ThemeMode::dark));
        QVERIFY(AppTheme::instance().isDark());
        QCOMPARE(TitleBar::requestedBrightness(), std::optional<Brightness>(Brightness::dark));
        awaitFuture(app->providers()->settings()->setThemeMode(ThemeMode::light));
        QVERIFY(!AppTheme::instance().isDark());

        // Each entry pushes its page with the transition; the page's back button pops it.
        const auto pushAndBack = [app](const QString &entry, const char *pageClass) {
            // Has to exist before the click that starts the transition. It holds the animation
            // still, so the halfway picture does not depend on the speed of the machine.
            auto clock = std::make_unique<ManualAnimationClock>();
            click(app->chatScreen()->wideSidebar()->entry(entry));
            // The chat screen stays underneath and the new page lies on top, which makes two.
            QCOMPARE(app->navigator()->count(), 2);
            QWidget *page = app->navigator()->currentWidget();
            QVERIFY(page->inherits(pageClass));
            QVERIFY(app->navigator()->findChild<ScalePageTransition *>());
            clock->step(ScalePageTransition::kDurationMs / 2);
            saveScreenshot(app, QStringLiteral("my_app_push_midway_") + QLatin1String(pageClass));
            QVERIFY(app->navigator()->findChild<ScalePageTransition *>());
            // Without the manual clock the transition has to run out by itself, so its end is
            // polled for.
            clock.reset();
            QTRY_VERIFY(!app->navigator()->findChild<ScalePageTransition *>());
            click(page->findChild<QToolButton *>(QStringLiteral("backButton")));
            QCOMPARE(app->navigator()->count(), 1);
            QCOMPARE(app->navigator()->currentWidget(), app->chatScreen());
            QVERIFY(app->navigator()->findChild<ScalePageTransition *>()); // the way back plays too
            QTRY_VERIFY(!app->navigator()->findChild<ScalePageTransition *>());
        };
        // The class is given as a string for QObject::inherits(), which compares meta-object
        // names. A page passed here needs Q_OBJECT and a tool button named backButton.
        pushAndBack(QStringLiteral("模型管理"), "ModelScreen");
        pushAndBack(QStringLiteral("Skills 管理"), "SkillScreen");
        pushAndBack(QStringLiteral("MCP 服务"), "McpScreen");
        QVERIFY(closeAndWait(app));
        // The global pointer must not outlive its window, because the next slot starts another one
        // in the same process.
        QVERIFY(!navigatorKey());
    }

    void transitionFrames()
    {
        // No window is needed here: frameAt() maps a progress from 0 to 1 to the look of both
        // pages. At 0 the arriving page is transparent and at 90 % of its size, while the page
        // below is still untouched.
        const auto start = ScalePageTransition::frameAt(0);
        QCOMPARE(start.aboveOpacity, 0.0);
        QCOMPARE(start.aboveScale, 0.9);
        QCOMPARE(start.belowOpacity, 1.0);
        QCOMPARE(start.belowScale, 1.0);
        const auto end = ScalePageTransition::frameAt(1);
        QCOMPARE(end.aboveOpacity, 1.0);
        QCOMPARE(end.aboveScale, 1.0);
        // The end values of the lower page get an absolute tolerance of 1e-9, which is wider than
        // the relative one QCOMPARE applies to doubles.
        QVERIFY(qAbs(end.belowOpacity - 0.9) < 1e-9);
        QVERIFY(qAbs(end.belowScale - 1.01) < 1e-9);
        // Ease-out: well past half the fade at a quarter of the time; the cover dims slowly at first.
        const auto quarter = ScalePageTransition::frameAt(0.25);
        // A linear fade would stand at 0.25 here, so 0.35 can only be passed by a curve that
        // starts fast.
        QVERIFY(quarter.aboveOpacity > 0.35);
        // Dimming evenly from 1.0 to 0.9 would have reached 0.975 by now. Staying above 0.99 shows
        // that the lower page lags behind the clock.
        QVERIFY(quarter.belowOpacity > 0.99);
        // The bound is 0.95, half of the way from 0.9 to 1.0; even growth would give 0.925 at this
        // point.
        QVERIFY(quarter.aboveScale > 0.9 + 0.1 * 0.5);
    }

    // The main road: a model added on the model screen, an answer in ask mode, a tool call in
    // agent mode, and both conversations found again after a restart.
    void endToEnd()
    {
        MyApp *app = start();
        QVERIFY(app);
        SettingsProvider *settings = app->providers()->settings();
        ChatProvider *chat = app->providers()->chatProvider();

        click(app->chatScreen()->wideSidebar()->entry(QStringLiteral("模型管理")));
        auto *models = qobject_cast<ModelScreen *>(app->navigator()->currentWidget());
        QVERIFY(models);
        // The add button is pressed only after the transition has gone, so the click meets the
        // settled page.
        QTRY_VERIFY(!app->navigator()->findChild<ScalePageTransition *>());
        click(models->findChild<QToolButton *>(QStringLiteral("addButton")));
        ModelEditorDialog *editor = nullptr;
        // The macro evaluates its expression again on each try, so the assignment inside it leaves
        // the dialog in the variable on the try that succeeds.
        QTRY_VERIFY((editor = app->findChild<ModelEditorDialog *>()) != nullptr);
        // The provider options share one object name and are told apart by their "provider"
        // property.
        for (QWidget *option : editor->findChildren<QWidget *>(QStringLiteral("providerOption")))
            if (option->property("provider").toString() == QStringLiteral("proxy"))
                click(option);
        typeInto(editor->findChild<QLineEdit *>(QStringLiteral("nameField")), QStringLiteral("Loopback"));
        typeInto(editor->findChild<QLineEdit *>(QStringLiteral("baseUrlField")),
                 _server->baseUrl() + QStringLiteral("/v1"));
        typeInto(editor->findChild<QLineEdit *>(QStringLiteral("modelField")), QStringLiteral("gpt-test"));
        click(editor->findChild<QPushButton *>(QStringLiteral("saveButton")));
        // Polled, since the model need not be in the settings the moment the click returns. The
        // count of one also relies on no earlier slot having added a model.
        QTRY_COMPARE(settings->models().size(), 1);
        QCOMPARE(settings->models().first().baseUrl(), _server->baseUrl() + QStringLiteral("/v1"));
        // Adding a model does not choose it; the chat panel's selector does, here the settings.
        const QString modelId = settings->models().first().id();
        awaitFuture(settings->setAskModel(modelId));
        awaitFuture(settings->setAgentModel(modelId));
        QVERIFY(settings->hasAskModel());
        click(models->findChild<QToolButton *>(QStringLiteral("backButton")));
        QCOMPARE(app->navigator()->currentWidget(), app->chatScreen());

        // Ask mode, typed into the composer and sent with Enter.
        auto *panel = qobject_cast<ChatPanel *>(app->chatScreen()->chatPanel());
        QVERIFY(panel);
        QCOMPARE(chat->mode(), ConversationMode::ask);
        // Queued before the message is sent, so the request finds its reply waiting.
        _server->enqueue(ScriptedReply::sse(answer(QStringLiteral("你好，我在。")), 9));
        typeAndSend(panel->composer()->textEdit(), QStringLiteral("你好"));
        // The question and its answer make two messages. The answer is in the list while it is
        // still being filled, which is why its status is waited for separately before the text is
        // compared.
        QTRY_COMPARE(chat->messages().size(), 2);
        QTRY_COMPARE(chat->messages().last()->status, MessageStatus::done);
        QCOMPARE(chat->messages().last()->content, QStringLiteral("你好，我在。"));
        ChatHistoryPanel *history = app->chatScreen()->wideSidebar()->history();
        // The row is searched under the text of the first message, so this also checks that the
        // conversation takes its title from there.
        QTRY_VERIFY(!row(history, QStringLiteral("你好")).isEmpty());
        saveScreenshot(app, QStringLiteral("my_app_ask_after_run"));

        // Agent mode through the mode menu, with a real workspace: the model reads a file.
        click(panel->composer()->modeChip());
        QVERIFY(clickMenuItem(Overlay::of(app), QStringLiteral("Agent")));
        QTRY_COMPARE(chat->mode(), ConversationMode::agent);
        // Must be set before the click, because the scripted dialog answers the folder question
        // with it.
        _dialogs->answer = _workspace.path();
        click(app->chatScreen()->topBar()->findChild<QAbstractButton *>(QStringLiteral("folderButton")));
        QTRY_COMPARE(settings->workspacePath(), _workspace.path());
        Json args = Json::object();
        args["path"] = "notes.txt";
        // One user message uses up two replies. The first ends with "tool_calls", on which the
        // chat runs read_file and asks again with the result; the second ends with "stop" and
        // closes the round.
        _server->enqueue(
            ScriptedReply::sse(chatwire::textChunk(QStringLiteral("Reading. ")) +
                                   chatwire::toolChunk(0, "c1", "read_file", json::toCompactBytes(args).constData()) +
                                   chatwire::finishChunk("tool_calls") + chatwire::sseDone(),
                               13));
        _server->enqueue(ScriptedReply::sse(answer(QStringLiteral("It says alpha.")), 7));
        // Counted from here because the ask conversation has already sent requests to the same
        // server.
        const int before = _server->requestCount();
        typeAndSend(panel->composer()->textEdit(), QStringLiteral("What is in notes.txt?"));
        QTRY_COMPARE(_server->requestCount(), before + 2);
        // The arrival of the second request does not mean that its answer has been read, so the
        // end of processing is waited for as well.
        QTRY_VERIFY(!chat->isProcessing());
        // The file's text can only be in the request body if the tool has really read the
        // workspace.
        QVERIFY(_server->requests().last().body.contains("alpha line"));
        const ChatMessagePtr reply = chat->messages().last();
        // The text before the tool call and the text after it end up in one message: "Reading. "
        // followed by "It says alpha.".
        QCOMPARE(reply->content, QStringLiteral("Reading. It says alpha."));
        QCOMPARE(reply->toolCalls.size(), 1);
        QVERIFY(reply->toolCalls[0].isSuccess);
        // Kept as a string because the conversation is looked up again after the window and its
        // providers are gone.
        const QString agentId = chat->currentConversation()->id;
        QTRY_VERIFY(!row(history, QStringLiteral("What is in notes.txt?")).isEmpty());
        saveScreenshot(app, QStringLiteral("my_app_agent_after_run"));
        QVERIFY(closeAndWait(app));

        // A new start over the same data folder: the agent mode is back, with its history.
        app = start();
        QVERIFY(app);
        // The pointers from the first window are dead, so the provider and the history panel are
        // fetched anew.
        chat = app->providers()->chatProvider();
        QCOMPARE(chat->mode(), ConversationMode::agent);
        history = app->chatScreen()->wideSidebar()->history();
        QString agentRow;
        QTRY_VERIFY(!(agentRow = row(history, QStringLiteral("What is in notes.txt?"))).isEmpty());
        clickRow(history, agentRow);
        QTRY_VERIFY(chat->currentConversation() && chat->currentConversation()->id == agentId);
        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(chat->messages().last()->toolCalls.size(), 1);
        // The output of the tool is stored with its call, so the history can show it without
        // running the tool again.
        QVERIFY(chat->messages().last()->toolCalls[0].result->contains("alpha line"));
        // The ask conversation is searched for only after the switch to its mode, and its row is
        // polled for because the list may fill later.
        awaitFuture(chat->switchMode(ConversationMode::ask));
        QTRY_VERIFY(!row(history, QStringLiteral("你好")).isEmpty());
        clickRow(history, row(history, QStringLiteral("你好")));
        QTRY_COMPARE(chat->messages().size(), 2);
        QCOMPARE(chat->messages().last()->content, QStringLiteral("你好，我在。"));
        QVERIFY(closeAndWait(app));
    }

    // One close ends the process, with a dialog open over the window and another window up (a file
    // picker, a message box) that would otherwise keep the application running.
    void oneCloseEndsTheProcess()
    {
        MyApp *app = start();
        QVERIFY(app);
        QVERIFY(showSettingsDialog(app->chatScreen(), app->providers()->settings()));
        // As a visible top-level window this one keeps Qt's rule of quitting with the last window
        // from ending the loop. The close of the main window has to do that itself.
        QWidget other;
        other.setWindowTitle(QStringLiteral("another window"));
        other.show();
        // The application's own loop, as main() runs it: it must end by the close alone.
        QTimer::singleShot(MyApp::kCloseWaitMs + 3000, qApp, [] { QCoreApplication::exit(2); });
        // Runs the close from inside the loop. A request to quit that is made before exec() has
        // started would have no effect.
        QTimer::singleShot(0, app, [app] { app->close(); });
        // The fallback timer leaves with 2, so a close that does not end the loop fails this
        // comparison instead of hanging the run.
        QCOMPARE(QApplication::exec(), 0);
        QTRY_VERIFY(!QApplication::topLevelWidgets().contains(app));
    }

    // Closing while an answer streams keeps what has arrived, marked as stopped: it reads as cut.
    void closeMidStreamSaves()
    {
        MyApp *app = start();
        QVERIFY(app);
        ChatProvider *chat = app->providers()->chatProvider();
        // The model comes from endToEnd; without it there is nothing to send the message to.
        QVERIFY(app->providers()->settings()->hasAskModel());
        chat->newChat();
        // There is no finish chunk and no end marker, and the connection stays open. The answer is
        // therefore still running when the window closes.
        auto reply = ScriptedReply::sse(chatwire::textChunk(QStringLiteral("The first half")));
        reply.keepOpen = true;
        _server->enqueue(reply);
        // The result is not waited for, because the reply is held open; the partial text is polled
        // for instead.
        chat->sendMessage(QStringLiteral("tell me a long story"));
        QTRY_COMPARE(chat->messages().last()->content, QStringLiteral("The first half"));
        QVERIFY(chat->isProcessing());
        const QString id = chat->currentConversation()->id;
        // The close ends by its wait at the latest: a look due after the wait's timer sees it done.
        QPointer<MyApp> closing(app);
        // The window may already be deleted when the look falls due. The guarded pointer turns
        // that case into "done" instead of reading freed memory.
        LookLater afterTheWait(MyApp::kCloseWaitMs + 500, [closing] { return !closing || closing->isClosingDone(); });
        QVERIFY(closeAndWait(app));
        // A window that closes before the look is due leaves looked() false and passes. If the
        // look did take place, it must have found the closing finished.
        QVERIFY(!afterTheWait.looked() || afterTheWait.held());
        const ConversationPtr saved =
            awaitFuture(ConversationService::instance().loadConversation(id, ConversationMode::ask));
        QVERIFY(saved);
        QCOMPARE(saved->messages.size(), 2);
        QCOMPARE(saved->messages.last()->content, QStringLiteral("The first half"));
        // A stopped answer is stored with the error status, and the error type sets it apart from
        // a failed request.
        QCOMPARE(saved->messages.last()->status, MessageStatus::error);
        QCOMPARE(saved->messages.last()->errorType, std::optional<ErrorType>(ErrorType::cancelled));
        QCOMPARE(saved->messages.last()->errorMessage, std::optional<QString>(QStringLiteral("用户主动停止")));
        QCOMPARE(saved->title, QStringLiteral("tell me a long story"));
        // Lets go of the connection that keepOpen has held, so it does not linger into the next
        // slots.
        _server->closeAllConnections();
    }

    // A server that never answers is still connecting when the first frame is up.
    void firstFrameDoesNotWaitForMcp()
    {
        {
            // A service of its own writes the entry and is gone before the window starts, so the
            // application finds the server in its stored configuration.
            McpService setup;
            McpServerConfig silent;
            silent.name = QStringLiteral("silent");
            // The program sleep starts without trouble but never speaks the protocol, which keeps
            // the connection pending for up to 30 s.
            silent.command = QStringLiteral("sleep");
            silent.args = {QStringLiteral("30")};
            awaitFuture(setup.addServer(silent));
            setup.dispose();
        }
        MyApp *app = start();
        QVERIFY(app);
        QVERIFY(app->isVisible());
        McpService *mcp = app->providers()->mcpService();
        QCOMPARE(mcp->servers().size(), 1);
        // Polled, since the connection may begin only after the window is up.
        QTRY_COMPARE(mcp->servers().first()->status, McpServerStatus::connecting);
        QVERIFY(closeAndWait(app));
        // Takes the entry out again so that later starts do not find it. This happens after the
        // close, when the window's own service is no longer at work on the same list.
        McpService cleanup;
        cleanup.load();
        awaitFuture(cleanup.removeServer(QStringLiteral("silent")));
        cleanup.dispose();
    }

    // The built program starts over an empty data folder and writes its first files; the key
    // that sealed them is kept, after the first frame, where the next start finds it.
    void executableStarts()
    {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../solvane");
        if (!QFileInfo(program).isExecutable())
            QSKIP("the solvane executable is not built next to the tests");
        // Declared before the process so that it is destroyed after it: the folder outlasts the
        // program that writes to it.
        QTemporaryDir home;
        QProcess process;
        // The child inherits the environment, but its home and all XDG folders point into the
        // temporary one. It finds no earlier settings and leaves the user's own files alone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted(5000));
        const QDir folder(home.filePath(QStringLiteral("data/Solvane")));
        QTRY_VERIFY_WITH_TIMEOUT(folder.exists(QStringLiteral("app_config.dat")), 20000);
        // Either file proves that the key was kept. With the in_store marker alone there is no key
        // to read from the folder, and the decryption below is left out.
        QTRY_VERIFY_WITH_TIMEOUT(
            folder.exists(QStringLiteral("config.key")) || folder.exists(QStringLiteral("config.key.in_store")), 20000);
        if (folder.exists(QStringLiteral("config.key"))) {
            const QByteArray key = readFile(folder.filePath(QStringLiteral("config.key")));
            const QString sealed = QString::fromLatin1(readFile(folder.filePath(QStringLiteral("app_config.dat"))));
            // Finding a known word in the decrypted text shows that the stored key belongs to the
            // stored settings.
            QVERIFY(ConfigCrypto::decryptWithKey(sealed, key).contains(QStringLiteral("install")));
        }
        QTest::qWait(500);
        QCOMPARE(process.state(), QProcess::Running); // still up with its window
        // Asks for a normal end with SIGTERM. The process must be gone within 10 s; its exit code
        // is not looked at.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }

    // A close that cannot write the open conversation (files may grow to a few bytes only, as on
    // a full disk) keeps the window and says so; the next close, with room again, saves and ends.
    void closeOnAFullDiskKeepsTheWindow()
    {
        MyApp *app = start();
        QVERIFY(app);
        ChatProvider *chat = app->providers()->chatProvider();
        QVERIFY(app->providers()->settings()->hasAskModel());
        chat->newChat();
        _server->enqueue(ScriptedReply::sse(answer(QStringLiteral("An answer worth keeping.")), 9));
        // Waited for, so the first version of the answer is on disk before writing is restricted.
        awaitFuture(chat->sendMessage(QStringLiteral("keep this")));
        const QString id = chat->currentConversation()->id;
        // Changed in memory only. The close now has something to save, and the two wordings tell
        // later which version the file holds.
        chat->currentConversation()->messages.last()->content = QStringLiteral("An answer edited after its save.");

        rlimit room{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &room), 0);
        // Writing past the size limit raises SIGXFSZ, which by default kills the process. When the
        // signal is ignored the write fails with an error that the application can report. This
        // has to come before the limit is lowered.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit drops to 16 bytes. The hard limit keeps its value, because a process
        // without privileges can raise the soft limit again but not the hard one.
        const rlimit full{16, room.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &full), 0);
        app->close();
        QTRY_VERIFY(toastText().startsWith(QStringLiteral("保存失败：磁盘空间不足")));
        // Lifted before the screenshot, which needs far more than 16 bytes.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &room), 0);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY2(toastText().endsWith(QStringLiteral("再次关闭窗口时会重试，仍未能保存则直接退出。")),
                 qPrintable(toastText()));
        saveScreenshot(app, QStringLiteral("my_app_close_on_a_full_disk"));
        QTest::qWait(MyApp::kCloseWaitMs + 300); // the close's wait is over, and the window stays
        QVERIFY(app->isVisible());
        QVERIFY(!app->isClosingDone());
        // The failed write must leave the earlier file whole: the old wording is still readable,
        // neither cut short nor replaced.
        const ConversationPtr before =
            awaitFuture(ConversationService::instance().loadConversation(id, ConversationMode::ask));
        QVERIFY(before);
        QCOMPARE(before->messages.last()->content, QStringLiteral("An answer worth keeping."));

        // This second close of the same window is the retry that the toast has announced, now with
        // room to write.
        QVERIFY(closeAndWait(app));
        const ConversationPtr after =
            awaitFuture(ConversationService::instance().loadConversation(id, ConversationMode::ask));
        QVERIFY(after);
        QCOMPARE(after->messages.last()->content, QStringLiteral("An answer edited after its save."));
    }

    // Last: a data folder that cannot be made fails the start with a message, not silently.
    void startupFailureShowsMessage()
    {
        QTemporaryDir broken;
        // A plain file takes the name of the data folder, so creating the folder fails. Unlike
        // missing permissions, this also works when the tests run as root.
        writeFile(broken.filePath(QStringLiteral("Solvane")), "a file where the folder should be");
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // The variable has to change before the cache is cleared, so that the next lookup works
        // the folder out from the new value. The end of the slot restores both in the same order.
        qputenv("XDG_DATA_HOME", broken.path().toUtf8());
        AppDirectories::resetCache();
        MyApp *app = awaitFuture(startApplication());
        QVERIFY(!app);
        QMessageBox *box = nullptr;
        // The box may be the active modal widget or, where the platform activates no window, just
        // a visible top-level one. Both branches leave it in the same variable.
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) != nullptr || [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((box = qobject_cast<QMessageBox *>(w)) && w->isVisible())
                    return true;
            return false;
        }());
        QCOMPARE(box->objectName(), QStringLiteral("startupError"));
        QVERIFY2(box->text().startsWith(QStringLiteral("启动失败: ")), qPrintable(box->text()));
        // The prefix alone would not tell the user anything, so some reason has to follow it.
        QVERIFY(box->text().size() > QStringLiteral("启动失败: ").size());
        saveScreenshot(box, QStringLiteral("my_app_startup_error"));
        box->hide();
        box->deleteLater();
        qputenv("XDG_DATA_HOME", previous);
        AppDirectories::resetCache();
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the generated moc code is included after it.
SOLVANE_TEST_MAIN(TestMyApp)
#include "tst_my_app.moc"
