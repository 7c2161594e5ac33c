// A bubble fed with the live messages of a real agent request: the chat controller talks to the
// loopback model service and runs real tools in a real workspace, and the bubble follows every
// notification, as the chat panel does.
#include "test_main.h"
#include "widget_test_util.h"

#include "await_future.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "theme/app_theme.h"
#include "chat/message_bubble.h"
#include "chat/skill_call_summary_card.h"
#include "wire_streams.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using namespace testsupport;

namespace {

// One Messages-protocol turn: optional text, then one tool call or the end with its counts.
ScriptedReply turn(const QString &text, const char *callId = nullptr, const char *callName = nullptr,
                   const Json &arguments = Json::object(), std::pair<int, int> usage = {0, 0})
{
    // The pair in usage counts only for a turn without a call. A tool turn sends 100 and 3
    // whatever the caller passes, so the closing turn's {321, 9} is the one pair that reaches the
    // stream.
    QByteArray body = anthropicwire::messageStart(callName ? 100 : usage.first, 1);
    if (!text.isEmpty())
        body += anthropicwire::textDelta(text);
    // callName alone decides whether there is a tool block, so a caller that sets it must give
    // callId too. The arguments travel as one compact JSON delta.
    if (callName)
        body += anthropicwire::toolStart(callId, callName) +
                anthropicwire::jsonDelta(json::toCompactBytes(arguments).constData()) + anthropicwire::blockStop();
    body += anthropicwire::messageDelta("{\"output_tokens\":" + QByteArray::number(callName ? 3 : usage.second) + "}") +
            anthropicwire::messageStop();
    return ScriptedReply::sse(body, 13);
}

// Creates the parent folders first, because QFile does not. The file is closed when it goes out of
// scope, so the bytes are on disk before a tool reads them. QVERIFY returns from this helper only,
// not from the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestMessageBubbleLive : public QObject {
    Q_OBJECT
private slots:
    void agentRequestFollowedLive();
};

void TestMessageBubbleLive::agentRequestFollowedLive()
{
    AppTheme::instance().setMode(ThemeMode::light);
    QTemporaryDir workspace;
    QVERIFY(workspace.isValid());
    writeFile(workspace.filePath(QStringLiteral("notes.txt")), "alpha line\n");
    writeFile(workspace.filePath(QStringLiteral(".solvane/skills/demo/SKILL.md")),
              "---\nname: demo\ndescription: Says hello.\n---\nRun run.sh.\n");
    // The sleep holds the command open for a moment, so the running state can be seen by the
    // change handler below.
    writeFile(workspace.filePath(QStringLiteral(".solvane/skills/demo/run.sh")), "sleep 0.3; echo hello-from-skill\n");

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Each step is awaited before the next: the model must exist before its id m-live can be
    // chosen as the agent model, and the controller gets the settings only once they are complete.
    auto settings = awaitFuture(SettingsProvider::create());
    awaitFuture(settings->addModel(ModelConfig(QStringLiteral("m-live"), QStringLiteral("Live"),
                                               server.baseUrl() + QStringLiteral("/v1"), QStringLiteral("sk-test-123456"),
                                               QStringLiteral("claude-test"), true, ApiProvider::anthropic)));
    awaitFuture(settings->setAgentModel(QStringLiteral("m-live")));
    awaitFuture(settings->setWorkspacePath(workspace.path()));
    awaitFuture(settings->setConversationMode(ConversationMode::agent));
    ChatProvider chat;
    chat.onSettingsChanged(settings);
    chat.newChat();

    Json read = Json::object();
    read["path"] = "notes.txt";
    Json manual = Json::object();
    manual["path"] = ".solvane/skills/demo/SKILL.md";
    Json script = Json::object();
    script["command"] = "sh .solvane/skills/demo/run.sh";
    // An absolute path outside the temporary workspace, chosen so that the write tool refuses it
    // and the tool card gets a failed call.
    Json outside = Json::object();
    outside["path"] = "/etc/solvane-test-denied.txt";
    outside["content"] = "x";
    // One sendMessage uses up all five replies in order: c1 to c4 each ask for a tool, and the
    // fifth has no call and so ends the request.
    server.enqueue(turn(QStringLiteral("先看看文件。"), "c1", "read_file", read));
    server.enqueue(turn(QString(), "c2", "read_file", manual));
    server.enqueue(turn(QString(), "c3", "run_command", script));
    server.enqueue(turn(QString(), "c4", "write_file", outside));
    server.enqueue(
        turn(QStringLiteral("完成：`notes.txt` 已读取，技能已运行。"), nullptr, nullptr, Json::object(), {321, 9}));

    widgettest::OverlayHost host(QSize(900, 700));
    QVERIFY(host.exposed);
    MessageBubble *bubble = nullptr;
    bool sawRunningSkill = false, sawToolSpinner = false, sawOpenWhilePending = false;
    int updates = 0;
    // Connected before sending so that no early state is missed. The running states are gone by
    // the end of the request, so each flag is set once seen and never cleared.
    connect(&chat, &ChatProvider::changed, this, [&] {
        const ChatMessageList messages = chat.messages();
        if (messages.isEmpty() || messages.last()->role != MessageRole::assistant)
            return;
        const ChatMessage &m = *messages.last();
        // The first assistant notification builds the bubble and later ones update that same
        // widget, so its cards must change state in place.
        if (!bubble) {
            bubble = new MessageBubble(MessageBubbleOptions{.message = m}, host.page);
            bubble->show();
        } else {
            bubble->setMessage(m);
        }
        ++updates;
        // The height is worked out again at every update, since the content grows while the width
        // stays at 900.
        bubble->setGeometry(0, 0, 900, bubble->heightForWidth(900));
        // A card may not exist yet at this point, hence the null check before its state is read.
        if (bubble->skillCard() && bubble->skillCard()->showsHeaderSpinner() &&
            bubble->skillCard()->markFor(0) == CallSummaryCard::Mark::running)
            sawRunningSkill = true;
        if (bubble->toolCard() && bubble->toolCard()->showsHeaderSpinner())
            sawToolSpinner = true;
        if (bubble->toolCard() && bubble->toolCard()->options().isExpanded)
            sawOpenWhilePending = true;
    });

    awaitFuture(chat.sendMessage(QStringLiteral("读一下 notes.txt 然后运行 demo 技能")), 60000);
    QVERIFY(bubble);
    // Five replies are queued, so more than five updates means at least one reply was shown in
    // stages.
    QVERIFY(updates > 5);
    QVERIFY(sawRunningSkill);
    QVERIFY(sawToolSpinner);
    QVERIFY(sawOpenWhilePending);

    const ChatMessage &m = bubble->message();
    QCOMPARE(m.status, MessageStatus::done);
    // All four calls stay in the message, though the cards show only three: one skill call and two
    // tool calls.
    QCOMPARE(m.toolCalls.size(), 4);
    // The manual read is on no card; the script is the one skill call; the read and the refused
    // write are on the tool card.
    QCOMPARE(bubble->skillCard()->options().calls.size(), 1);
    QCOMPARE(SkillCallSummaryCard::actionLabelFor(bubble->skillCard()->options().calls[0]),
             QStringLiteral("执行技能脚本"));
    QVERIFY(bubble->skillCard()->options().calls[0].result->contains(QStringLiteral("hello-from-skill")));
    QVERIFY(bubble->skillCard()->titleText().startsWith(QStringLiteral("已执行 1 项技能操作 · ")));
    ToolCallSummaryCard *tools = bubble->toolCard();
    QCOMPARE(tools->options().calls.size(), 2);
    QVERIFY(tools->titleText().startsWith(QStringLiteral("已执行 2 步操作 · ")));
    QVERIFY(!tools->showsHeaderSpinner());
    // Indexes count within the card, not the message: 0 is the read c1 and 1 is the refused write
    // c4.
    QCOMPARE(tools->markFor(0), CallSummaryCard::Mark::success);
    QCOMPARE(tools->markFor(1), CallSummaryCard::Mark::failure);
    QVERIFY(!tools->options().isExpanded); // no panel state: closed once everything is done
    QVERIFY(!bubble->loadingDots());
    // The first and last turns' texts are joined with nothing between them; the three turns in the
    // middle carry no text.
    QCOMPARE(bubble->markdownView()->data(), QStringLiteral("先看看文件。完成：`notes.txt` 已读取，技能已运行。"));
    QVERIFY(bubble->tokenText().startsWith(QStringLiteral("输入 ")));
    // The refused write opens its box with the tool's error.
    tools->setExpanded(true);
    tools->setSelectedIndex(1);
    QVERIFY(tools->resultBox());
    QVERIFY(tools->resultBox()->toPlainText().contains(QStringLiteral("\"success\": false")));
    // The error text shows what the tool reported; this checks that the disk was left untouched as
    // well.
    QVERIFY(!QFile::exists(QStringLiteral("/etc/solvane-test-denied.txt")));
    // The opened result box changes the height the bubble needs, so it is sized again before the
    // screenshot.
    bubble->setGeometry(0, 0, 900, bubble->heightForWidth(900));
    saveScreenshot(host.window.get(), QStringLiteral("message_bubble_live"));
}

SOLVANE_TEST_MAIN(TestMessageBubbleLive)
#include "tst_message_bubble_live.moc"
