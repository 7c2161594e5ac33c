/*
 * Runs the whole chat screen in a test window with its providers and checks the layout by width,
 * the drawer, the top bar, the dialogs opened from the sidebar and the choice of a working folder.
 * ScreenHost makes the screen the page of an overlay window and offers clicks, resizing and a wait
 * for the drawer. Tests that need a certain history write or clear it before they create
 * Providers. Folder dialogs are answered by ScriptedDialogs, so a test sets the answer before it
 * clicks. Tests that switch to agent mode go back to ask mode at the end, because others start
 * without choosing a mode.
 */
#include "home_test_util.h"
#include "look_later.h"
#include "screenshot.h"
#include "test_main.h"

#include "screens/chat_screen.h"
#include "chat/chat_history_panel.h"
#include "controls/plain_tool_tip.h"
#include "management/settings_dialog.h"
#include "management/web_search_manager_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>

using namespace hometest;
using namespace modeltest;
using testsupport::awaitFuture;

namespace {

// Hands a new ChatScreen to OverlayHost as its page and keeps a typed pointer to it. The cast in
// the constructor is valid because `page` is the screen passed in just above.
struct ScreenHost : widgettest::OverlayHost {
    ScreenHost(AppProviders *providers, int width, int height = 700)
        : OverlayHost(QSize(width, height), new ChatScreen(providers))
    {
        AppTheme::instance().applyPalette(overlay);
        screen = static_cast<ChatScreen *>(page);
        QCoreApplication::processEvents();
    }
    // Sets the window's and the screen's size together, then runs pending events so that the
    // layout for the new width is in place when the call returns.
    void resize(int width, int height = 700)
    {
        window->resize(width, height);
        screen->setGeometry(0, 0, width, height);
        QCoreApplication::processEvents();
    }
    QAbstractButton *button(const char *name) const
    {
        // Searches the top bar alone, so a button of the same name in a sidebar or the drawer
        // can't be picked up.
        return screen->topBar()->findChild<QAbstractButton *>(QLatin1String(name));
    }
    QLabel *workspaceLabel() const { return screen->findChild<QLabel *>(QStringLiteral("workspaceLabel")); }
    static void click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
    // The drawer's animation has ended in the given state.
    bool drawerSettled(bool open) const
    {
        // isDrawerOpen() changes when the move starts, so it isn't enough alone. Open also needs
        // the drawer visible at x = 0, fully slid in; closed needs it hidden. Gives false after 2
        // seconds.
        return QTest::qWaitFor(
            [&] {
                return screen->isDrawerOpen() == open &&
                       (open ? screen->drawer()->isVisible() && screen->drawer()->x() == 0
                             : !screen->drawer()->isVisible());
            },
            2000);
    }
    ChatScreen *screen = nullptr;
};

// A long history in both modes: today, yesterday and earlier.
void writeLongHistory()
{
    // Old conversations go first, because tests count the rows: exactly 15 in ask mode.
    clearConversations();
    // The clock is read once, so all dates are counted from the same day even if midnight passes
    // meanwhile.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    const QStringList titles{QStringLiteral("重构登录模块的错误处理"),
                             QStringLiteral("Explain the borrow checker \U0001F980"),
                             QStringLiteral("周报：第三季度项目进展总结与下季度计划安排"),
                             QStringLiteral("SQL window functions"),
                             QStringLiteral("翻译产品说明书"),
                             QStringLiteral("Draft a polite reminder email"),
                             QStringLiteral("正则表达式匹配邮箱"),
                             QStringLiteral("Plan a three-day trip to Kyoto"),
                             QStringLiteral("解释这段 Rust 代码"),
                             QStringLiteral("CSS grid vs flexbox"),
                             QStringLiteral("写一首关于秋天的诗"),
                             QStringLiteral("Benchmark results review"),
                             QStringLiteral("数据库索引优化建议"),
                             QStringLiteral("Kubernetes pod restarts"),
                             QStringLiteral("整理会议纪要")};
    for (int i = 0; i < titles.size(); ++i) {
        // Titles 0 to 2 fall on today, 3 to 5 on yesterday, and from 6 on each gets a day of its
        // own: 6 is 8 days back, 14 is 16 days back.
        const QDate day = i < 3 ? today : i < 6 ? today.addDays(-1) : today.addDays(-2 - i);
        // Each title is a minute earlier than the one before, from 00:30 down to 00:16 for the
        // last, so the order within a day is fixed. The message count cycles through 1, 2, 3, 4.
        writeConversation(ConversationMode::ask, titles[i], QDateTime(day, QTime(0, 30).addSecs(-60 * i)), 1 + i % 4);
    }
    // Six agent conversations with 2 to 7 messages: two today and four from five days ago. Their
    // times run from 00:10 to 00:05, so none slips past midnight.
    for (int i = 0; i < 6; ++i)
        writeConversation(ConversationMode::agent, QStringLiteral("Agent task ") + titles[i],
                          QDateTime(i < 2 ? today : today.addDays(-5), QTime(0, 10).addSecs(-60 * i)), 2 + i);
}

} // namespace

class TestChatScreen : public QObject {
    Q_OBJECT

    ScriptedDialogs *_dialogs = nullptr;
    // Holds the two project folders; the directory is removed when the test object is destroyed.
    QTemporaryDir _folders;

private slots:
    void initTestCase()
    {
        // Installed before any screen exists, so a click on the folder button gets the scripted
        // answer and no real dialog opens.
        _dialogs = ScriptedDialogs::install();
        QVERIFY(QDir(_folders.path()).mkpath(QStringLiteral("project-alpha")));
        QVERIFY(QDir(_folders.path()).mkpath(QStringLiteral("project-beta")));
    }
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
        parkCursor();
        // Without an answer the folder dialog counts as cancelled, so an answer left by one test
        // can't change the folder in the next.
        _dialogs->answer.reset();
    }

    // 800 and 801 sit on either side of the switch: up to 800 pixels the screen is narrow, from
    // 801 it is wide.
    void layoutByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("480") << 480 << false;
        QTest::newRow("800") << 800 << false;
        QTest::newRow("801") << 801 << true;
        QTest::newRow("1600") << 1600 << true;
    }
    void layoutByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, wide);
        Providers p;
        ScreenHost host(p.providers.get(), width);
        QVERIFY(host.exposed);
        QCOMPARE(host.screen->isWide(), wide);
        QCOMPARE(host.screen->wideSidebar()->isVisible(), wide);
        QAbstractButton *sidebarButton = host.button("sidebarButton");
        QCOMPARE(sidebarButton->isVisible(), !wide);
        if (!wide)
            QCOMPARE(sidebarButton->property("tip").toString(), QStringLiteral("打开侧边栏"));
        QCOMPARE(host.screen->topBar()->height(), ChatScreen::kTopBarHeight);
        // In the wide layout the chat starts one pixel beyond the sidebar's width; in the narrow
        // one it starts at 0.
        const int left = wide ? ChatScreen::kSidebarWidth + 1 : 0;
        // The chat panel must fill what the sidebar and top bar leave. At 480 that is x = 0 and
        // width 480; the 700 is ScreenHost's default height.
        QCOMPARE(host.screen->chatPanel()->geometry(),
                 QRect(left, ChatScreen::kTopBarHeight, width - left, 700 - ChatScreen::kTopBarHeight));
        if (wide)
            QCOMPARE(host.screen->wideSidebar()->width(), ChatScreen::kSidebarWidth);
    }

    void wideSidebarHidesAndComesBack()
    {
        Providers p;
        ScreenHost host(p.providers.get(), 1000);
        // Hides the sidebar from its own header. The top bar then offers the button to bring it
        // back, with a tip that differs from the one in the narrow layout.
        ScreenHost::click(host.screen->wideSidebar()->headerButton());
        QVERIFY(!host.screen->wideSidebar()->isVisible());
        QAbstractButton *show = host.button("sidebarButton");
        QVERIFY(show->isVisible());
        QCOMPARE(show->property("tip").toString(), QStringLiteral("显示侧边栏"));
        QCOMPARE(host.screen->chatPanel()->x(), 0);
        // The choice survives a trip through the narrow layout.
        host.resize(600);
        host.resize(1000);
        QVERIFY(!host.screen->wideSidebar()->isVisible());
        // The button found before the resizing is used again, so it must be the same object
        // throughout and not be rebuilt with the layout.
        ScreenHost::click(show);
        QVERIFY(host.screen->wideSidebar()->isVisible());
        QVERIFY(!show->isVisible());
    }

    // Takes one screen through the ways the drawer opens and closes: buttons, swipe, scrim,
    // picking a conversation and widening the window. Each step waits for the slide to end, since
    // the next one clicks where things come to rest.
    void drawerOpensClosesAndSelects()
    {
        writeLongHistory();
        Providers p;
        ScreenHost host(p.providers.get(), 480);
        QVERIFY(!host.screen->isDrawerOpen());
        // The drawer's sidebar is built when the drawer first shows, and then works as built.
        QVERIFY(!host.screen->findChild<ChatSidebar *>(QStringLiteral("drawerSidebar")));
        ScreenHost::click(host.button("sidebarButton"));
        QVERIFY(host.drawerSettled(true));
        auto *drawer = host.screen->findChild<ChatSidebar *>(QStringLiteral("drawerSidebar"));
        QVERIFY(drawer && drawer->isVisible());
        QCOMPARE(host.screen->drawerSidebar(), drawer);
        QCOMPARE(drawer->modeName(), QStringLiteral("问答"));
        QCOMPARE(drawer->headerButton()->property("tip").toString(), QStringLiteral("关闭"));
        ScreenHost::click(drawer->headerButton());
        QVERIFY(host.drawerSettled(false));

        // A swipe from the left edge opens it; a press on the scrim closes it.
        QWidget *edge = host.screen->findChild<QWidget *>(QStringLiteral("drawerEdge"));
        QVERIFY(edge && edge->isVisible());
        // The swipe starts 5 pixels from the edge and travels 200 to the right.
        QTest::mousePress(edge, Qt::LeftButton, {}, QPoint(5, 100));
        // The move is built by hand so that it carries the held left button; without that it would
        // be a plain hover and no drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(205, 100), edge->mapToGlobal(QPointF(205, 100)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(edge, &move);
        QTest::mouseRelease(edge, Qt::LeftButton, {}, QPoint(205, 100));
        QVERIFY(host.drawerSettled(true));
        QWidget *scrim = host.screen->findChild<QWidget *>(QStringLiteral("drawerScrim"));
        // Clicks 20 pixels from the scrim's right edge, well away from the drawer, which lies on
        // the left.
        QTest::mouseClick(scrim, Qt::LeftButton, {}, QPoint(scrim->width() - 20, 300));
        QVERIFY(host.drawerSettled(false));

        // A conversation picked in the drawer opens, then the drawer closes.
        ScreenHost::click(host.button("sidebarButton"));
        QVERIFY(host.drawerSettled(true));
        ChatHistoryPanel *history = drawer->history();
        // The list fills some time after the drawer opens. 15 is the number of ask conversations;
        // the six agent ones must not be among them.
        QTRY_VERIFY(history->rowIds().size() == 15);
        const QString id = history->rowIds().at(4);
        // A row has no rectangle until the list is laid out, and a click at the centre of an empty
        // one would miss it.
        QTRY_VERIFY(!history->rowRect(id).isEmpty());
        QTest::mouseClick(history->listViewport(), Qt::LeftButton, {}, history->rowRect(id).center());
        QVERIFY(host.drawerSettled(false));
        QCOMPARE(p.chat()->currentConversation()->id, id);

        // Widening the window with the drawer open closes it after the frame.
        ScreenHost::click(host.button("sidebarButton"));
        QVERIFY(host.drawerSettled(true));
        // Goes from 480 to 1200 with the drawer open: the wide sidebar takes over and the drawer
        // must not stay on top of it.
        host.resize(1200);
        QVERIFY(host.drawerSettled(false));
        QVERIFY(host.screen->wideSidebar()->isVisible());
    }

    // A tip shown, or about to be, over the top bar goes when the drawer slides over it.
    void noTipLeftWhenTheDrawerOpens()
    {
        Providers p;
        // Agent mode, because the workspace label is empty in ask mode and the second tip belongs
        // to that label.
        awaitFuture(p.chat()->switchMode(ConversationMode::agent));
        ScreenHost host(p.providers.get(), 480);
        QAbstractButton *newChat = host.button("newChatButton");
        // Enter events are sent directly, so both widgets count as hovered at once, which a single
        // real pointer couldn't do.
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(newChat, &enter);
        auto *shown = newChat->findChild<PlainToolTip *>();
        // The button's tip shows at once while the label's waits. The drawer therefore meets one
        // visible tip and one still pending.
        QVERIFY(shown && shown->bubble() && shown->bubble()->isVisible());
        QCoreApplication::sendEvent(host.workspaceLabel(), &enter); // its tip comes after a rest
        host.screen->openDrawer();
        QVERIFY(host.drawerSettled(true));
        // Longer than the label's rest of half a second, so a pending tip that wasn't cancelled
        // would have appeared by now.
        QTest::qWait(700);
        for (PlainToolTip *tip : host.screen->findChildren<PlainToolTip *>())
            QVERIFY(!tip->bubble() || !tip->bubble()->isVisible());
        host.screen->closeDrawer();
        QVERIFY(host.drawerSettled(false));
        // topBarByMode() expects to begin in ask mode and doesn't switch to it first.
        awaitFuture(p.chat()->switchMode(ConversationMode::ask));
    }

    void webSearchAndSettingsDialogs()
    {
        Providers p;
        ScreenHost host(p.providers.get(), 480);
        // Finds an open dialog and skips closed ones, since a closed dialog can remain a child of
        // the overlay until it is deleted.
        const auto dialog = [&] {
            for (auto *d : host.overlay->findChildren<WebSearchManagerDialog *>())
                if (d->isOpen())
                    return d;
            // The cast gives both returns the same type, which a lambda without a declared return
            // type needs.
            return static_cast<WebSearchManagerDialog *>(nullptr);
        };
        ChatSidebar *drawer = host.screen->drawerSidebar();
        ScreenHost::click(host.button("sidebarButton"));
        QVERIFY(host.drawerSettled(true));
        // From the drawer: the drawer goes first, the dialog comes after the next frame.
        ScreenHost::click(drawer->entry(QStringLiteral("网络搜索管理")));
        // Checked straight after the click, before events run: the drawer already counts as closed
        // and no dialog exists yet. The waits that follow then let the dialog appear and the slide
        // finish.
        QVERIFY(!host.screen->isDrawerOpen());
        QVERIFY(!dialog());
        QTRY_VERIFY(dialog());
        QVERIFY(host.drawerSettled(false));
        dialog()->close();
        QTRY_VERIFY(!dialog());
        // From the wide sidebar it opens at once.
        host.resize(1000);
        ScreenHost::click(host.screen->wideSidebar()->entry(QStringLiteral("网络搜索管理")));
        // No wait here, unlike from the drawer: with nothing to slide away, the dialog must be
        // open when the click returns.
        QVERIFY(dialog());
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_web_search_dialog"));
        dialog()->close();

        ScreenHost::click(host.screen->wideSidebar()->settingsButton());
        QTRY_VERIFY(host.overlay->findChild<SettingsDialog *>());
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_settings_dialog"));
    }

    // Follows the folder button and workspace label from ask mode to agent mode, first without and
    // then with a folder, and back again.
    void topBarByMode()
    {
        clearConversations();
        Providers p;
        // An empty path clears a folder that another test may have set.
        awaitFuture(p.settings->setWorkspacePath(QString()));
        ScreenHost host(p.providers.get(), 1000);
        QLabel *label = host.workspaceLabel();
        QAbstractButton *folder = host.button("folderButton");
        QVERIFY(!folder->isVisible());
        QVERIFY(label->text().isEmpty());
        QCOMPARE(host.button("newChatButton")->property("tip").toString(), QStringLiteral("新建会话"));

        awaitFuture(p.chat()->switchMode(ConversationMode::agent));
        QTRY_VERIFY(folder->isVisible());
        QCOMPARE(folder->property("tip").toString(), QStringLiteral("选择工作目录"));
        QCOMPARE(host.screen->wideSidebar()->modeName(), QStringLiteral("智能体"));
        QCOMPARE(label->property("fullText").toString(), QStringLiteral("     "));
        auto *tip = label->findChild<PlainToolTip *>();
        QVERIFY(tip);
        // The real pointer goes there too, so the sent Enter event and the pointer's position
        // agree.
        QTest::mouseMove(label, label->rect().center());
        // Not at once: after a rest of half a second, so not yet when a look at 400 ms comes.
        testsupport::LookLater beforeTheRest(400, [tip] { return !tip->bubble(); });
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(label, &enter);
        // Nothing may show at once. LookLater looks again at 400 ms, before the half second is
        // over, and the wait below sees the tip arrive.
        QVERIFY(!tip->bubble());
        QTRY_VERIFY(tip->bubble());
        // Both parts count: the look at 400 ms must have taken place, and there must have been no
        // tip at that moment. A look that never ran would prove nothing.
        QVERIFY(beforeTheRest.looked() && beforeTheRest.held());
        QCOMPARE(tip->bubble()->property("text").toString(), QStringLiteral("未设置工作目录"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(label, &leave);

        const QString alpha = _folders.filePath(QStringLiteral("project-alpha"));
        awaitFuture(p.settings->setWorkspacePath(alpha));
        // The label shows the folder's last part only, so a path ending in /project-alpha reads
        // "project-alpha". At 1000 pixels the shown text equals the full text, so nothing is cut
        // off.
        QTRY_COMPARE(label->property("fullText").toString(), QStringLiteral("project-alpha"));
        QCOMPARE(label->text(), QStringLiteral("project-alpha"));
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_agent_1000_light"));

        awaitFuture(p.chat()->switchMode(ConversationMode::ask));
        QTRY_VERIFY(!folder->isVisible());
        QVERIFY(label->text().isEmpty());
    }

    // Changes the folder with an empty chat, with a used one, to the same folder and with a
    // cancelled dialog. The comparisons of ConversationPtr ask whether it is the same object, not
    // whether the contents are equal.
    void workspaceChoice()
    {
        clearConversations();
        Providers p;
        const QString alpha = _folders.filePath(QStringLiteral("project-alpha"));
        const QString beta = _folders.filePath(QStringLiteral("project-beta"));
        awaitFuture(p.settings->setWorkspacePath(alpha));
        // A chosen model: only then does a settings change stamp the current conversation.
        if (p.settings->models().isEmpty())
            awaitFuture(p.settings->addModel(ModelConfig(QStringLiteral("m-here"), QStringLiteral("Here"),
                                                         QStringLiteral("http://127.0.0.1:9/v1"), QString(),
                                                         QStringLiteral("gpt-test"))));
        awaitFuture(p.settings->setAgentModel(p.settings->models().first().id()));
        ScreenHost host(p.providers.get(), 1000);
        awaitFuture(p.chat()->switchMode(ConversationMode::agent));
        p.chat()->newChat();

        // An empty conversation stays; only the folder changes.
        const ConversationPtr empty = p.chat()->currentConversation();
        // Set before the click, because the dialog is answered from here as soon as the button
        // asks for a folder.
        _dialogs->answer = beta;
        ScreenHost::click(host.button("folderButton"));
        QTRY_COMPARE(p.settings->workspacePath(), beta);
        QCOMPARE(p.chat()->currentConversation(), empty);
        QCOMPARE(_dialogs->title, QStringLiteral("选择工作目录"));

        // With messages: a new chat first, then the folder; the old one keeps its own folder.
        const ConversationPtr worked = p.chat()->currentConversation();
        // The messages are added directly to the conversation, so it counts as used without a
        // request to the model's address.
        worked->messages.append(std::make_shared<ChatMessage>(MessageRole::user, QStringLiteral("list files")));
        worked->messages.append(std::make_shared<ChatMessage>(MessageRole::assistant, QStringLiteral("done")));
        _dialogs->answer = alpha;
        ScreenHost::click(host.button("folderButton"));
        QTRY_COMPARE(p.settings->workspacePath(), alpha);
        QVERIFY(p.chat()->currentConversation() != worked);
        // The old conversation must keep beta although the setting is now alpha, so that its
        // messages stay tied to the folder they were about.
        QCOMPARE(worked->workspacePath, std::optional<QString>(beta));
        QCOMPARE(p.chat()->currentConversation()->workspacePath, std::optional<QString>(alpha));
        // Read back through the service, to check that the folder is also right in the saved
        // conversation and not just in the object held here.
        const ConversationPtr saved =
            awaitFuture(ConversationService::instance().loadConversation(worked->id, ConversationMode::agent));
        QVERIFY(saved);
        QCOMPARE(saved->workspacePath, std::optional<QString>(beta));

        // The same folder again, or a cancelled dialog: nothing happens.
        const ConversationPtr now = p.chat()->currentConversation();
        // With a message in it, this conversation would be replaced if the click were taken for a
        // change of folder, so an unchanged pointer proves that nothing happened.
        now->messages.append(std::make_shared<ChatMessage>(MessageRole::user, QStringLiteral("hi")));
        // The scripted answer is still alpha, the folder already in force.
        ScreenHost::click(host.button("folderButton"));
        _dialogs->answer.reset();
        ScreenHost::click(host.button("folderButton"));
        // A wrong reaction could come late, so events run for a moment before the check.
        QTest::qWait(20);
        QCOMPARE(p.chat()->currentConversation(), now);
        now->messages.clear();
        awaitFuture(p.chat()->switchMode(ConversationMode::ask));
    }

    void newChatButton()
    {
        writeLongHistory();
        Providers p;
        ScreenHost host(p.providers.get(), 1000);
        // The history is read asynchronously; first() on an empty list would be invalid.
        QTRY_VERIFY(!host.screen->wideSidebar()->history()->rowIds().isEmpty());
        awaitFuture(p.chat()->loadChat(host.screen->wideSidebar()->history()->rowIds().first()));
        QVERIFY(!p.chat()->messages().isEmpty());
        ScreenHost::click(host.button("newChatButton"));
        QVERIFY(p.chat()->messages().isEmpty());
    }

    // Takes pictures at three widths plus the open drawer, for two modes and two themes: 4 × 2 × 2
    // = 16 in all.
    void sheets()
    {
        writeLongHistory();
        Providers p;
        awaitFuture(p.settings->setWorkspacePath(_folders.filePath(QStringLiteral("project-alpha"))));
        for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
            AppTheme::instance().setMode(theme);
            // The theme change is animated; without the wait, pictures would catch colours
            // halfway.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString t = theme == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (const ConversationMode mode : {ConversationMode::ask, ConversationMode::agent}) {
                awaitFuture(p.chat()->switchMode(mode));
                const QString m = mode == ConversationMode::agent ? QStringLiteral("agent") : QStringLiteral("ask");
                // A new screen for each mode and theme starts wide and is then narrowed step by
                // step, so the narrower pictures show the same loaded chat.
                ScreenHost host(p.providers.get(), 1600);
                QTRY_VERIFY(!host.screen->wideSidebar()->history()->rowIds().isEmpty());
                // Loads the second row. Both modes have more than one conversation, six in agent
                // mode and 15 in ask mode, so the index is valid once the list has filled.
                awaitFuture(p.chat()->loadChat(host.screen->wideSidebar()->history()->rowIds().at(1)));
                QTest::qWait(40);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_%1_1600_%2").arg(m, t));
                host.resize(1000);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_%1_1000_%2").arg(m, t));
                host.resize(480);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_%1_480_%2").arg(m, t));
                ScreenHost::click(host.button("sidebarButton"));
                QVERIFY(host.drawerSettled(true));
                QTest::qWait(30);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("home_%1_480_drawer_%2").arg(m, t));
            }
        }
        // Mode and theme go back to the values the other tests start from.
        awaitFuture(p.chat()->switchMode(ConversationMode::ask));
        AppTheme::instance().setMode(ThemeMode::light);
    }
};

SOLVANE_TEST_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
