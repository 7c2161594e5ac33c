/*
 * Builds message bubbles from hand-made and recorded chat messages and checks the parts they show,
 * their geometry and pixels, their callbacks and their updates in place. A ChatMessage goes into
 * MessageBubbleOptions, BubbleHost gives the bubble the page's width and the height it asks for,
 * and the test reads the child views back. Before each test init() installs a scripted file dialog
 * and a recording launcher in process-wide slots, and cleanup() clears them, so the raw pointers
 * to them may be used only in between. Pictures and theme changes arrive through the event loop,
 * which is why those checks poll. The last tests compare grabbed pixels of a very tall answer.
 */
#include "test_main.h"
#include "widget_test_util.h"

#include "loopback_tls_server.h"
#include "screenshot.h"
#include "theme/app_theme.h"
#include "utils/desktop_launcher.h"
#include "utils/file_dialogs.h"
#include "utils/json_utils.h"
#include "chat/chat_markdown_theme.h"
#include "chat/image_preview_dialog.h"
#include "chat/message_bubble.h"
#include "chat/message_error_card.h"
#include "controls/morphing_dots_loading.h"
#include "controls/overlay.h"
#include "chat/skill_call_summary_card.h"
#include "controls/toast.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

using namespace testsupport;

namespace {

// Answers the save dialog like a user: a path, or a cancel.
class ScriptedDialogs : public FileDialogs {
public:
    // What the next save dialog returns: a path, or nullopt for a cancel, which is also the
    // default. A test sets it before it triggers the save.
    std::optional<QString> answer;
    QString title;
    QString suggested;
    // Tells a dialog that was opened and cancelled from one that was not opened at all, since both
    // leave no file and no toast.
    int asked = 0;

    // Folder and open dialogs answer with an empty optional, the same as a cancel; the tests here
    // script the save dialog alone.
    Future<std::optional<QString>> chooseFolder(const QString &) override
    {
        return Future<std::optional<QString>>::resolved({});
    }
    Future<std::optional<QString>> openFile(const QString &, const QStringList &) override
    {
        return Future<std::optional<QString>>::resolved({});
    }
    // The future is resolved before it is handed back, so the code waiting on it finishes inside
    // the triggering call. diagramImageSave depends on this: it checks files and toasts right
    // after save(png) without waiting.
    Future<std::optional<QString>> saveFile(const QString &t, const QString &name) override
    {
        ++asked;
        title = t;
        suggested = name;
        return Future<std::optional<QString>>::resolved(answer);
    }
};

ImageAttachment picture(QSize size, QColor color)
{
    ImageAttachment a;
    a.bytes = widgettest::pngBytes(size, color);
    return a;
}

// The id is simply the tool name, so two calls of the same tool in one message share an id.
// Without a result the call counts as pending, although `success` is true by default; a running
// call also needs isRunning set by the test.
ToolCall call(const QString &name, Json arguments, std::optional<QString> result = std::nullopt, bool success = true)
{
    ToolCall c;
    c.id = name;
    c.name = name;
    c.arguments = std::move(arguments);
    c.result = std::move(result);
    c.isSuccess = success;
    return c;
}

ChatMessage message(MessageRole role, const QString &content, MessageStatus status = MessageStatus::done)
{
    ChatMessage m(role, content);
    m.status = status;
    return m;
}

// `text` is the failure shown in the error card, `content` the part of the answer written before
// it. Keeping them apart lets a test have a card with or without a speech bubble.
ChatMessage errorMessage(std::optional<ErrorType> type, const QString &text, const QString &content = QString())
{
    ChatMessage m = message(MessageRole::assistant, content, MessageStatus::error);
    m.errorType = type;
    m.errorMessage = text;
    return m;
}

// Empty when no toast is up, so comparing with an empty string checks that nothing was announced.
QString toastText()
{
    QWidget *toast = Toast::current();
    return toast ? toast->property("message").toString() : QString();
}

// The messages of a recorded agent conversation (stored form), in order.
QList<ChatMessage> recordedConversation()
{
    const Json file = json::parse(readFixture(QStringLiteral("chat/agent_conversation.json")));
    QList<ChatMessage> out;
    for (const Json &m : file["messages"])
        out.append(ChatMessage::fromStorageJson(m));
    return out;
}

// A window with an overlay holding one bubble at the page's full width.
struct BubbleHost : widgettest::OverlayHost {
    // The page is the bubble's parent and owns it, so the host has no deletion to do and a test
    // may delete the bubble early.
    explicit BubbleHost(MessageBubbleOptions options, QSize size = QSize(900, 700)) : widgettest::OverlayHost(size)
    {
        bubble = new MessageBubble(std::move(options), page);
        fit();
        bubble->show();
        // A long answer builds what is near the screen once shown: its shown height.
        fit();
    }
    explicit BubbleHost(const ChatMessage &m, QSize size = QSize(900, 700))
        : BubbleHost(MessageBubbleOptions{.message = m}, size)
    {
    }
    // No layout manages the bubble here, so a test calls this again after a change that alters the
    // height; otherwise new parts may lie outside the widget and miss clicks. The page is resized
    // first because the bubble's width and height both derive from the page's width.
    void fit()
    {
        page->setGeometry(window->rect());
        bubble->setGeometry(0, 0, page->width(), bubble->heightForWidth(page->width()));
    }
    MessageBubble *bubble = nullptr;
};

} // namespace

class TestMessageBubble : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void partsByKind_data();
    void partsByKind();
    void sidesAndWidthLimit();
    void userTextIsSelectablePlainText();
    void streamingUpdatesInPlace();
    void copyButtonCopiesTheSource();
    void errorCards_data();
    void errorCards();
    void errorDetailsOpenAndAreCut();
    void cardsSortedBySkillRules();
    void cardsFollowStateAndCallbacks();
    void callsLeftOpenWhenTheAnswerEnds();
    void linksOpenOnlyWhenSafe_data();
    void linksOpenOnlyWhenSafe();
    void linkTapsGoThroughTheLauncher();
    void diagramImageSave();
    void picturesOpenThePreview();
    void answerImageTapOpensThePreview();
    void chatMarkdownTheme();
    void followsTheTheme();
    void recordedConversationShowsEveryMessage();
    void tallAnswerPaintsTheSameInBands();
    void releasedBubbleComesBackTheSame();
    void sheets();

private:
    ScriptedDialogs *_dialogs = nullptr;
    RecordingLauncher *_launcher = nullptr;
};

// Qt Test runs none of the test functions when initTestCase fails, so a missing icon font or icon
// name is reported here once.
void TestMessageBubble::initTestCase() { QCOMPARE(AppIcon::material(QStringLiteral("wifi_off")).isNull(), false); }

void TestMessageBubble::init()
{
    AppTheme::instance().setMode(ThemeMode::light);
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // The raw pointer is taken before the move, since the unique_ptr is null afterwards. The same
    // order applies to the launcher below.
    _dialogs = dialogs.get();
    FileDialogs::setInstance(std::move(dialogs));
    auto launcher = std::make_unique<RecordingLauncher>();
    _launcher = launcher.get();
    DesktopLauncher::setInstance(std::move(launcher));
}

void TestMessageBubble::cleanup()
{
    // The toast outlives the host that caused it as far as toastText() is concerned; left up, it
    // could break a later test that expects an empty text.
    Toast::hide();
    FileDialogs::setInstance(nullptr);
    DesktopLauncher::setInstance(nullptr);
}

namespace {

// One message with the parts its bubble must have. The rows are filled by position, so the five
// flags must keep their order: user text, answer, copy, dots, error. An empty `tokens` means that
// no counts are shown.
struct KindSample {
    const char *name;
    ChatMessage message;
    bool userText, answer, copy, dots, error;
    QString tokens;
};

QList<KindSample> kindSamples()
{
    QList<KindSample> out;
    out.append({"user text", message(MessageRole::user, "你好"), true, false, false, false, false, {}});
    // Pictures without text must not produce an empty speech bubble, so all five flags are false
    // while imageRect(0) is valid.
    ChatMessage pictures = message(MessageRole::user, QString());
    pictures.images = {picture({40, 30}, Qt::red)};
    out.append({"user pictures only", pictures, false, false, false, false, false, {}});
    ChatMessage userTokens = message(MessageRole::user, "x");
    userTokens.inputTokens = 3;
    userTokens.outputTokens = 4;
    out.append({"user never shows tokens", userTokens, true, false, false, false, false, {}});
    out.append({"streaming, empty",
                message(MessageRole::assistant, QString(), MessageStatus::streaming),
                false,
                false,
                false,
                true,
                false,
                {}});
    // Text and dots together: while the answer streams the dots stay below what has been written,
    // and the copy button is there already.
    out.append({"streaming text",
                message(MessageRole::assistant, "部分", MessageStatus::streaming),
                false,
                true,
                true,
                true,
                false,
                {}});
    ChatMessage answered = message(MessageRole::assistant, "答案");
    answered.inputTokens = 1200;
    answered.outputTokens = 34;
    out.append(
        {"answered with counts", answered, false, true, true, false, false, QStringLiteral("输入 1200 · 输出 34")});
    // The token line needs both counts. With 1200 in and no output count nothing is shown, where
    // the sample above gives both numbers.
    ChatMessage oneCount = message(MessageRole::assistant, "答案");
    oneCount.inputTokens = 1200;
    out.append({"one count shows none", oneCount, false, true, true, false, false, {}});
    out.append({"failed with text keeps copy",
                errorMessage(ErrorType::network, "boom", "partial"),
                false,
                true,
                true,
                false,
                true,
                {}});
    out.append(
        {"failed without text", errorMessage(ErrorType::apiError, "HTTP 401"), false, false, false, false, true, {}});
    out.append({"stopped with text",
                errorMessage(ErrorType::cancelled, "用户主动停止", "part"),
                false,
                true,
                true,
                false,
                true,
                {}});
    out.append({"system message at the left", message(MessageRole::system, "sys"), false, true, true, false, false, {}});
    return out;
}

} // namespace

// The table carries an index and not the sample. partsByKind() builds the list again, and as its
// order is fixed, the index finds the same sample there.
void TestMessageBubble::partsByKind_data()
{
    QTest::addColumn<int>("index");
    const QList<KindSample> samples = kindSamples();
    for (int i = 0; i < samples.size(); ++i)
        QTest::newRow(samples[i].name) << i;
}

// Compares the existence of each part with the sample's flags, then checks that visible direct
// children end inside the bubble. QRect::bottom() is the last row inside, so in a bubble 100 high
// a child that ends flush has bottom 99, and the strict comparison is right.
void TestMessageBubble::partsByKind()
{
    QFETCH(int, index);
    const KindSample s = kindSamples().at(index);
    BubbleHost host(s.message);
    QVERIFY(host.exposed);
    MessageBubble *b = host.bubble;
    QCOMPARE(b->userTextView() != nullptr, s.userText);
    QCOMPARE(b->markdownView() != nullptr, s.answer);
    QCOMPARE(b->copyButton() != nullptr, s.copy);
    QCOMPARE(b->loadingDots() != nullptr, s.dots);
    QCOMPARE(b->errorCard() != nullptr, s.error);
    QCOMPARE(b->tokenText(), s.tokens);
    // The speech bubble stands behind text of either side, so its rectangle is empty exactly when
    // the sample has neither user text nor an answer.
    QCOMPARE(b->speechBubbleRect().isEmpty(), !s.userText && !s.answer);
    QVERIFY(!b->toolCard() && !b->skillCard());
    if (s.dots)
        QTRY_VERIFY(b->loadingDots()->isRunning());
    // Every part lies inside the bubble's height.
    for (QWidget *child : b->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            QVERIFY2(child->geometry().bottom() < b->heightForWidth(b->width()), qPrintable(child->objectName()));
    QCOMPARE(b->imageRect(0).isValid(), !s.message.images.isEmpty());
}

void TestMessageBubble::sidesAndWidthLimit()
{
    // 400 letters without a space have to be broken inside the word and are long enough to reach
    // the width limit.
    BubbleHost user(message(MessageRole::user, QString(400, QLatin1Char('w'))), QSize(1000, 700));
    QVERIFY(user.exposed);
    // QRect::right() is left + width - 1, so a part flush with the right side of a 1000 wide
    // bubble has right 999.
    QCOMPARE(user.bubble->avatarRect().right(), user.bubble->width() - 1);
    QCOMPARE(user.bubble->speechBubbleRect().right(), user.bubble->width() - 1 - MessageBubble::kAvatarSize - 10);
    // The limit is 72% of the page, 720 of 1000. The lower bound of 700 leaves room for a line
    // that cannot be filled to the last pixel by whole letters.
    QVERIFY(user.bubble->speechBubbleRect().width() <= 720);
    QVERIFY(user.bubble->speechBubbleRect().width() >= 700);
    BubbleHost answer(message(MessageRole::assistant, QStringLiteral("short")), QSize(1000, 700));
    QCOMPARE(answer.bubble->avatarRect().left(), 0);
    QCOMPARE(answer.bubble->speechBubbleRect().left(), MessageBubble::kAvatarSize + 10);
    // An answer takes the full limit even for one word, unlike a user text, which shrinks to fit
    // its content.
    QCOMPARE(answer.bubble->speechBubbleRect().width(), 720);
    // Narrowing the window narrows the bubble at once, also when the bubble's own width holds.
    const int tall = answer.bubble->heightForWidth(1000);
    answer.window->resize(600, 700);
    // 72% of the new 600 is 432. The test does not call fit(), so the bubble itself stays 1000
    // wide and the limit has to come from its surroundings.
    QTRY_COMPARE(answer.bubble->speechBubbleRect().width(), 432);
    QCOMPARE(answer.bubble->width(), 1000);
    QVERIFY(answer.bubble->heightForWidth(1000) >= tall);
    // A short user text gets a short bubble.
    BubbleHost shortUser(message(MessageRole::user, QStringLiteral("hi")));
    QVERIFY(shortUser.bubble->speechBubbleRect().width() < 100);
}

void TestMessageBubble::userTextIsSelectablePlainText()
{
    BubbleHost host(message(MessageRole::user, widgettest::markupLookingText()));
    QLabel *label = host.bubble->userTextView();
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // With Qt's automatic text format a label could take such a message for rich text and render
    // it. Plain text shows the characters as the user typed them.
    QCOMPARE(label->text(), widgettest::markupLookingText());
    QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The standard selection menu of a selectable label.
    QCOMPARE(label->contextMenuPolicy(), Qt::DefaultContextMenu);
    QTest::mouseDClick(label, Qt::LeftButton, {}, QPoint(10, label->height() / 2));
    QVERIFY(label->hasSelectedText());
}

void TestMessageBubble::streamingUpdatesInPlace()
{
    ChatMessage m = message(MessageRole::assistant, QString(), MessageStatus::streaming);
    BubbleHost host(m);
    QVERIFY(!host.bubble->markdownView());
    QString text;
    MarkdownPreview *view = nullptr;
    int lastHeight = host.bubble->heightForWidth(900);
    // Forty growing updates of one message, as a stream delivers them. The first one creates the
    // view and later ones must reuse it, since a new view for each piece would lose its state and
    // flicker.
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("第 %1 段，流式写入的文字。\n\n").arg(i);
        m.content = text;
        host.bubble->setMessage(m);
        if (!view)
            view = host.bubble->markdownView();
        QCOMPARE(host.bubble->markdownView(), view); // the same view throughout
        QVERIFY(host.bubble->loadingDots());
        const int h = host.bubble->heightForWidth(900);
        // Text is only appended, so the height must not shrink between updates; a drop would make
        // the conversation jump while it is being read.
        QVERIFY(h >= lastHeight);
        lastHeight = h;
    }
    QCOMPARE(view->data(), text);
    // Finishing takes the dots away but keeps the same view with its text.
    m.status = MessageStatus::done;
    host.bubble->setMessage(m);
    QVERIFY(!host.bubble->loadingDots());
    QCOMPARE(host.bubble->markdownView(), view);
    // The list hosting the bubble hears about the new height.
    host.fit();
    QCOMPARE(host.bubble->height(), host.bubble->heightForWidth(host.bubble->width()));
    QVERIFY(host.bubble->speechBubbleRect().bottom() < host.bubble->height());
}

void TestMessageBubble::copyButtonCopiesTheSource()
{
    const QString source = QStringLiteral("# 标题\n\n**粗体** 与 `code`\n");
    BubbleHost host(message(MessageRole::assistant, source));
    QVERIFY(host.exposed);
    QTest::mouseClick(host.bubble->copyButton(), Qt::LeftButton);
    // The clipboard gets the Markdown as written, with its marks and final newline, and not the
    // rendered text.
    QCOMPARE(QGuiApplication::clipboard()->text(), source);
    QCOMPARE(toastText(), QStringLiteral("已复制到剪贴板"));
    // The feedback is the toast; the button's own label does not change.
    QCOMPARE(host.bubble->copyButton()->text(), QStringLiteral("复制"));
}

void TestMessageBubble::errorCards_data()
{
    // The error type travels as an int, so that a missing type can be given as -1. errorCards()
    // turns it back into an empty optional.
    QTest::addColumn<int>("type"); // -1: none
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("details");
    QTest::newRow("network") << int(ErrorType::network) << "网络错误"
                             << "请检查网络连接是否正常，或稍后重试" << true;
    QTest::newRow("server") << int(ErrorType::serverError) << "服务器错误"
                            << "API 服务暂时不可用，请稍后重试" << true;
    QTest::newRow("api") << int(ErrorType::apiError) << "API 错误"
                         << "请检查 API 密钥、模型配置或账户余额" << true;
    QTest::newRow("unknown") << int(ErrorType::unknown) << "请求失败"
                             << "发生未知错误，请重试" << true;
    QTest::newRow("none") << -1 << "请求失败"
                          << "发生未知错误，请重试" << true;
    QTest::newRow("stopped, message kept back") << int(ErrorType::cancelled) << "已停止"
                                                << "" << false;
}

void TestMessageBubble::errorCards()
{
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, hint);
    QFETCH(bool, details);
    const std::optional<ErrorType> t = type < 0 ? std::nullopt : std::optional<ErrorType>(ErrorType(type));
    // The same text is used for each row, so a difference in title, hint or details button can
    // come from the type alone. For a stopped answer this text is held back.
    BubbleHost host(errorMessage(t, QStringLiteral("用户主动停止 or HTTP 500")));
    QWidget *card = host.bubble->errorCard();
    QVERIFY(card);
    QCOMPARE(MessageErrorCard::errorTitle(t), title);
    QCOMPARE(MessageErrorCard::errorHint(t), hint);
    auto *hintLabel = card->findChild<QLabel *>(QStringLiteral("errorHint"));
    QCOMPARE(hintLabel->isVisible(), !hint.isEmpty());
    if (!hint.isEmpty())
        QCOMPARE(hintLabel->text(), hint);
    QCOMPARE(card->findChild<QPushButton *>(QStringLiteral("errorDetailsToggle"))->isVisible(), details);
    // The stopped card is neutral, every other one red.
    const QImage look = widgettest::paintOnly(card);
    // Takes the middle of the top row, where the card's border is. Red must exceed blue by more
    // than 40 to count as a red border, which leaves the exact shade free.
    const QColor edge = look.pixelColor(card->width() / 2, 0);
    const bool reddish = edge.red() > edge.blue() + 40;
    QCOMPARE(reddish, type != int(ErrorType::cancelled));
}

void TestMessageBubble::errorDetailsOpenAndAreCut()
{
    // With no error text there is nothing to open, so the button is hidden though the type alone
    // would allow it.
    BubbleHost empty(errorMessage(ErrorType::network, QString()));
    QVERIFY(!empty.bubble->errorCard()->findChild<QPushButton *>(QStringLiteral("errorDetailsToggle"))->isVisible());

    // 300 x 1024 letters make 307200 characters. The box must show fewer than that, starting with
    // the beginning of the text and carrying a note that it is too long.
    const QString huge = QStringLiteral("HTTP 500: ") + QString(300 * 1024, QLatin1Char('e'));
    BubbleHost host(errorMessage(ErrorType::serverError, huge));
    QVERIFY(host.exposed);
    QWidget *card = host.bubble->errorCard();
    auto *toggle = card->findChild<QPushButton *>(QStringLiteral("errorDetailsToggle"));
    QCOMPARE(toggle->text(), QStringLiteral("查看详情"));
    // The text box does not exist until the first click, so a closed card does not pay for a long
    // error text.
    QVERIFY(!card->findChild<QPlainTextEdit *>(QStringLiteral("errorDetails")));
    const int closed = host.bubble->heightForWidth(900);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto *details = card->findChild<QPlainTextEdit *>(QStringLiteral("errorDetails"));
    QVERIFY(details);
    QVERIFY(details->toPlainText().startsWith(QStringLiteral("HTTP 500: eee")));
    QVERIFY(details->toPlainText().size() < huge.size());
    QVERIFY(details->toPlainText().contains(QStringLiteral("内容过长")));
    QVERIFY(details->font().family().contains(QStringLiteral("Mono"), Qt::CaseInsensitive));
    // The card grows after the click has returned, so the new height is polled for; the next check
    // then caps the growth at 300 pixels.
    QTRY_VERIFY(host.bubble->heightForWidth(900) > closed);
    QVERIFY(host.bubble->heightForWidth(900) < closed + 300); // scrolls in its box, not laid out whole
    // The flag stays while the same message updates, and a second tap closes.
    host.bubble->setMessage(host.bubble->message());
    QVERIFY(card->findChild<QPlainTextEdit *>(QStringLiteral("errorDetails")));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(!card->findChild<QPlainTextEdit *>(QStringLiteral("errorDetails")));
}

void TestMessageBubble::cardsSortedBySkillRules()
{
    // Reading a skill's SKILL.md is left out of both cards, so a message with just that call has
    // no card at all.
    ChatMessage onlyManual = message(MessageRole::assistant, "ok");
    onlyManual.toolCalls = {call("read_file", {{"path", "/h/.solvane/skills/pdf/SKILL.md"}}, "{}")};
    BubbleHost none(onlyManual);
    QVERIFY(!none.bubble->toolCard() && !none.bubble->skillCard());

    ChatMessage both = message(MessageRole::assistant, "done");
    // Six calls are split three ways. The SKILL.md read is hidden; the script run and ref.md
    // inside the skill folder go to the skill card (2); a.txt, the web search and ls go to the
    // tool card (3) in their original order, which makes web_search index 1.
    both.toolCalls = {call("read_file", {{"path", "/h/.solvane/skills/pdf/SKILL.md"}}, "{}"),
                      call("run_command", {{"command", "python /h/.solvane/skills/pdf/x.py"}}, "{}"),
                      call("read_file", {{"path", "a.txt"}}, "{}"),
                      call("read_file", {{"path", "/h/.solvane/skills/pdf/ref.md"}}, "{}"),
                      call("web_search", {{"query", "q"}}, "{}"),
                      call("run_command", {{"command", "ls"}}, "{}")};
    BubbleHost host(both);
    QVERIFY(host.bubble->skillCard() && host.bubble->toolCard());
    QCOMPARE(host.bubble->skillCard()->options().calls.size(), 2);
    QCOMPARE(host.bubble->toolCard()->options().calls.size(), 3);
    QCOMPARE(host.bubble->toolCard()->options().calls[1].name, QStringLiteral("web_search"));
    // From top to bottom the order is skill card, tool card, speech bubble. The cards share the
    // 72% limit, so at 900 wide a card has at most 648 pixels.
    QVERIFY(host.bubble->skillCard()->geometry().bottom() < host.bubble->toolCard()->geometry().top());
    QVERIFY(host.bubble->toolCard()->geometry().bottom() < host.bubble->speechBubbleRect().top());
    QVERIFY(host.bubble->toolCard()->width() <= int(900 * 0.72));

    // A user message never shows cards.
    ChatMessage user = message(MessageRole::user, "hi");
    user.toolCalls = both.toolCalls;
    BubbleHost userHost(user);
    QVERIFY(!userHost.bubble->toolCard() && !userHost.bubble->skillCard());
}

void TestMessageBubble::cardsFollowStateAndCallbacks()
{
    ChatMessage m = message(MessageRole::assistant, QString(), MessageStatus::streaming);
    // The manual read has no row in the card, yet while it is pending the card stays open. The one
    // visible call is already finished, so this shows that the whole message decides and not just
    // the listed calls.
    ToolCall manual = call("read_file", {{"path", "/h/.solvane/skills/a/SKILL.md"}});
    manual.isRunning = true;
    m.toolCalls = {call("read_file", {{"path", "a"}}, "{}"), manual};
    BubbleHost host(m);
    // Without a state, open while any call (the hidden manual load included) is pending.
    QVERIFY(host.bubble->toolCard()->options().isExpanded);
    m.toolCalls[1].isRunning = false;
    m.toolCalls[1].result = QStringLiteral("{}");
    host.bubble->setMessage(m);
    QVERIFY(!host.bubble->toolCard()->options().isExpanded);

    // With the panel's state and callbacks.
    ToolCallCardState state{.isExpanded = false, .selectedIndex = std::nullopt};
    int toggles = 0;
    QList<int> selected;
    // In the message this call is at index 2, but the manual load before it is hidden, so in the
    // card it is row 1. The index reported and selected below is the card's own.
    m.toolCalls.append(call("write_file", {{"path", "b"}}, "{\"error\":\"denied\"}", false));
    // Given a state and callbacks, the card only reports taps. The test plays the owner: it
    // changes its `state` and hands it back through setToolCardState().
    BubbleHost panel(MessageBubbleOptions{
        .message = m,
        .toolCardState = state,
        .onToolCardToggle = [&] { ++toggles; },
        .onToolCardSelect = [&](std::optional<int> i) { selected.append(i.value_or(-1)); },
    });
    QVERIFY(panel.exposed);
    ToolCallSummaryCard *card = panel.bubble->toolCard();
    QVERIFY(!card->options().isExpanded);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->headerRect().center());
    QCOMPARE(toggles, 1);
    QVERIFY(!card->options().isExpanded); // the panel decides
    state.isExpanded = true;
    panel.bubble->setToolCardState(state);
    QVERIFY(card->options().isExpanded);
    // The opened card is taller than the height set before, so the bubble is fitted again before a
    // row is clicked; otherwise the row could lie outside the widget.
    panel.fit();
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rowRect(1).center());
    QCOMPARE(selected, QList<int>({1}));
    state.selectedIndex = 1;
    panel.bubble->setToolCardState(state);
    QVERIFY(card->resultBox());
    QCOMPARE(panel.bubble->toolCard(), card); // updated in place
    // Without callbacks a tap does nothing.
    BubbleHost bare(m);
    // Opened by hand so that a header tap has something to act on. There is no comparison after
    // it: the test passes when the tap with empty callbacks does not crash.
    bare.bubble->toolCard()->setExpanded(true);
    QTest::mouseClick(bare.bubble->toolCard(), Qt::LeftButton, {}, bare.bubble->toolCard()->headerRect().center());
}

void TestMessageBubble::callsLeftOpenWhenTheAnswerEnds()
{
    ChatMessage m = message(MessageRole::assistant, QString(), MessageStatus::streaming);
    // One finished and one running call, so the spinner shows at first. After the stop neither the
    // running flag nor a result is left on the second call.
    ToolCall running = call("run_command", {{"command", "sleep 100"}});
    running.isRunning = true;
    m.toolCalls = {call("read_file", {{"path", "a"}}, "{}"), running};
    BubbleHost host(m);
    QVERIFY(host.bubble->toolCard()->showsHeaderSpinner());
    // Stopped: the running flag is not stored, the result never came.
    m.status = MessageStatus::error;
    m.errorType = ErrorType::cancelled;
    m.errorMessage = QStringLiteral("用户主动停止");
    m.toolCalls[1].isRunning = false;
    host.bubble->setMessage(m);
    ToolCallSummaryCard *card = host.bubble->toolCard();
    QVERIFY(!card->showsHeaderSpinner());
    // Neither running nor answered, the call is marked unfinished instead of spinning on. The
    // title counts finished calls against the total, here 1 of 2.
    QCOMPARE(card->markFor(1), CallSummaryCard::Mark::unfinished);
    QCOMPARE(card->titleText(), QStringLiteral("执行未完成 (1/2)"));
}

void TestMessageBubble::linksOpenOnlyWhenSafe_data()
{
    // The accepted rows use http, https or mailto, with the scheme in any letter case. The refused
    // ones cover other schemes and malformed forms of the accepted ones, such as a web link
    // without a host or a mail link with two at signs.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://example.com/a?b=1#c" << true;
    QTest::newRow("http upper-case scheme") << "HTTP://example.com" << true;
    QTest::newRow("mailto") << "mailto:someone@example.com" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "vscode://open?file=/x" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("no host") << "https:///path" << false;
    QTest::newRow("relative") << "/relative/path" << false;
    QTest::newRow("space not allowed strictly") << "https://exa mple.com" << false;
    QTest::newRow("mailto without address") << "mailto:" << false;
    QTest::newRow("mailto two at signs") << "mailto:a@b@c.com" << false;
    QTest::newRow("mailto with host part") << "mailto://evil.com/x@y" << false;
    QTest::newRow("empty") << "" << false;
}

void TestMessageBubble::linksOpenOnlyWhenSafe()
{
    QFETCH(QString, target);
    QFETCH(bool, opens);
    // openableLink() gives back an empty URL for a refused target, so emptiness is the whole
    // verdict.
    QCOMPARE(!DesktopLauncher::openableLink(target).isEmpty(), opens);
}

void TestMessageBubble::linkTapsGoThroughTheLauncher()
{
    BubbleHost host(
        message(MessageRole::assistant, QStringLiteral("[site](https://example.com/x) [bad](javascript:alert(1))")));
    QVERIFY(host.exposed);
    // The handlers are called directly instead of clicking on the rendered text, so the test does
    // not depend on where a link is drawn. This is a reference into the view and ends with it.
    const MarkdownConfig &config = host.bubble->markdownView()->config();
    QVERIFY(config.onLinkTap && config.onMermaidImageSave && config.onImageTap);
    QVERIFY(config.enableCodeFolding);
    QCOMPARE(config.codeFoldLineLimit, 15);
    QCOMPARE(config.imageMaxHeight, 400);
    config.onLinkTap(QStringLiteral("https://example.com/x"));
    QCOMPARE(_launcher->openedUrls, QList<QUrl>({QUrl(QStringLiteral("https://example.com/x"))}));
    config.onLinkTap(QStringLiteral("javascript:alert(1)"));
    // The refused link leaves the count at 1 and tells the user by a toast.
    QCOMPARE(_launcher->openedUrls.size(), 1);
    QCOMPARE(toastText(), QStringLiteral("此链接无法打开"));
    // A tap after the bubble is gone does nothing.
    const auto tap = config.onLinkTap;
    // `tap` was copied before this line because `config` goes away with the bubble. The copied
    // handler may still be called later, for instance from a pending event, so it must notice that
    // its bubble is gone.
    delete host.bubble;
    tap(QStringLiteral("https://example.com/y"));
    QCOMPARE(_launcher->openedUrls.size(), 1);
}

void TestMessageBubble::diagramImageSave()
{
    QTemporaryDir dir;
    BubbleHost host(message(MessageRole::assistant, QStringLiteral("```mermaid\ngraph TD\nA-->B\n```\n")));
    // A copy of the handler, called below once for each outcome: cancelled, overwritten, suffix
    // added and failed.
    const auto save = host.bubble->markdownView()->config().onMermaidImageSave;
    const QByteArray png = widgettest::pngBytes({8, 8}, Qt::blue);

    _dialogs->answer = std::nullopt; // cancelled: nothing more
    save(png);
    QCOMPARE(_dialogs->asked, 1);
    QCOMPARE(_dialogs->title, QStringLiteral("保存 Mermaid 图片"));
    QVERIFY(QRegularExpression(QStringLiteral("^mermaid_\\d{13}\\.png$")).match(_dialogs->suggested).hasMatch());
    QCOMPARE(toastText(), QString());

    const QString path = dir.filePath(QStringLiteral("d.png"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // If the file were overwritten without being cut to its new length, the end of this longer
    // text would remain and the comparison with the picture's bytes would fail.
    old.write("old content, longer than the picture is going to be ......................................");
    old.close();
    _dialogs->answer = path;
    save(png);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), png);
    QCOMPARE(toastText(), QStringLiteral("图片已保存"));

    // A name typed without a suffix gets .png added, so the file can be recognised as a picture.
    _dialogs->answer = dir.filePath(QStringLiteral("chosen-without-type"));
    save(png);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("chosen-without-type.png"))));

    // The parent folder does not exist, so the write has to fail and the failure must reach the
    // user.
    _dialogs->answer = dir.filePath(QStringLiteral("missing/folder/x.png"));
    save(png);
    QVERIFY(toastText().startsWith(QStringLiteral("图片保存失败")));
    // The two files are d.png and chosen-without-type.png. Hidden files are listed as well, so a
    // leftover from the failed save would be counted.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 2); // no temporary left behind
}

void TestMessageBubble::picturesOpenThePreview()
{
    ChatMessage m = message(MessageRole::user, QStringLiteral("看图"));
    ImageAttachment broken; // neither bytes nor path
    m.images = {picture({400, 200}, Qt::red), picture({60, 90}, Qt::green), broken};
    BubbleHost host(m);
    QVERIFY(host.exposed);
    // 400 x 200 is limited by its width: factor 0.5 gives 200 x 100. The 60 x 90 picture fits
    // already and is not enlarged.
    QCOMPARE(host.bubble->imageRect(0).size(), QSize(200, 100)); // scaled into 200 x 200
    QCOMPARE(host.bubble->imageRect(1).size(), QSize(60, 90));   // small ones keep their size
    QCOMPARE(host.bubble->imageRect(2).size(), QSize(96, 96));   // the broken-image box
    // The sizes come from the headers at once; the pictures follow from the pictures worker.
    QTRY_COMPARE(widgettest::paintOnly(host.bubble).pixelColor(host.bubble->imageRect(0).center()), QColor(Qt::red));
    QTRY_COMPARE(widgettest::paintOnly(host.bubble).pixelColor(host.bubble->imageRect(1).center()), QColor(Qt::green));
    // The pictures stand at the user's side, above the text.
    QCOMPARE(host.bubble->imageRect(2).right(), host.bubble->speechBubbleRect().right());
    QVERIFY(host.bubble->imageRect(0).bottom() < host.bubble->speechBubbleRect().top());
    // A click on the second picture opens the preview at index 1 with the message's whole list,
    // the broken one included, so the indexes in the bubble and the preview agree.
    QTest::mouseClick(host.bubble, Qt::LeftButton, {}, host.bubble->imageRect(1).center());
    auto previews = host.overlay->findChildren<ImagePreviewDialog *>();
    QCOMPARE(previews.size(), 1);
    QCOMPARE(previews[0]->currentIndex(), 1);
    QCOMPARE(previews[0]->totalCount(), 3);
    QVERIFY(previews[0]->isBroken(2));
    QCOMPARE(previews[0]->geometry(), host.overlay->rect());
}

void TestMessageBubble::answerImageTapOpensThePreview()
{
    BubbleHost host(message(MessageRole::assistant, QStringLiteral("图")));
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(Qt::yellow);
    // The handler takes encoded bytes and not a QImage, so the picture is written as PNG into
    // memory first.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    host.bubble->markdownView()->config().onImageTap(png);
    auto previews = host.overlay->findChildren<ImagePreviewDialog *>();
    QCOMPARE(previews.size(), 1);
    QCOMPARE(previews[0]->totalCount(), 1);
    QVERIFY(!previews[0]->isBroken(0));
    QTRY_VERIFY(!previews[0]->isDecoding(0));
    // Smaller than the screen, so it is decoded at its own size. The check also shows that the
    // bytes passed through unchanged in content.
    QCOMPARE(previews[0]->image(0).size(), QSize(30, 20));
}

void TestMessageBubble::chatMarkdownTheme()
{
    const ColorScheme &light = AppTheme::schemeFor(Brightness::light);
    const MarkdownTheme l = ChatMarkdownTheme::forScheme(light, false);
    QCOMPARE(l.textStyle.fontSize, std::optional<double>(15));
    QCOMPARE(l.textStyle.color, std::optional<QColor>(light.onSurface));
    QCOMPARE(l.h1Style.fontSize, std::optional<double>(24));
    QCOMPARE(l.h6Style.fontSize, std::optional<double>(14));
    // fromRgba() reads the value as alpha, red, green, blue. 0xFF in front is opaque, while 0x8A
    // in the list marker colour below is 138 of 255, about 54% black.
    QCOMPARE(l.codeBlockBackground, QColor::fromRgba(0xFFF6F8FA));
    QCOMPARE(l.codeBlockRadius, 10.0);
    QCOMPARE(l.blockquotePadding, (MarkdownInsets{10, 10, 10, 0}));
    QCOMPARE(l.tableCellPadding, MarkdownInsets::symmetric(12, 9));
    QCOMPARE(l.orderedListMarkerColor, QColor::fromRgba(0x8A000000));
    QCOMPARE(l.paragraphSpacing, 12.0);
    QCOMPARE(l.headingSpacing, 16.0);
    // Styles the chat does not set itself must equal those of the base theme. The dark half checks
    // the same for the code block style.
    QCOMPARE(l.strikethroughStyle, MarkdownTheme::light().strikethroughStyle);
    const ColorScheme &dark = AppTheme::schemeFor(Brightness::dark);
    const MarkdownTheme d = ChatMarkdownTheme::forScheme(dark, true);
    QCOMPARE(d.codeBlockBackground, QColor::fromRgba(0xFF1E1E1E));
    QCOMPARE(d.tableHeaderBackground, dark.surfaceContainerHigh);
    // 0xB3 is 179 of 255, about 70% white; the quote border uses 0x1F, about 12%.
    QCOMPARE(d.unorderedListMarkerColor, QColor::fromRgba(0xB3FFFFFF));
    QCOMPARE(d.blockquoteBorderColor, QColor::fromRgba(0x1FFFFFFF));
    QCOMPARE(d.codeBlockStyle, MarkdownTheme::dark().codeBlockStyle);
}

void TestMessageBubble::followsTheTheme()
{
    BubbleHost host(message(MessageRole::assistant, QStringLiteral("```\ncode\n```\n")));
    QCOMPARE(host.bubble->markdownView()->theme().codeBlockBackground, QColor::fromRgba(0xFFF6F8FA));
    AppTheme::instance().setMode(ThemeMode::dark);
    // The change of theme is animated, so the final colours are compared after it has ended.
    // init() sets the light theme again for the next test.
    QTRY_VERIFY(!AppTheme::instance().isAnimating());
    QCOMPARE(host.bubble->markdownView()->theme().codeBlockBackground, QColor::fromRgba(0xFF1E1E1E));
    QCOMPARE(host.bubble->markdownView()->theme().textStyle.color,
             std::optional<QColor>(AppTheme::schemeFor(Brightness::dark).onSurface));
}

void TestMessageBubble::recordedConversationShowsEveryMessage()
{
    const QList<ChatMessage> messages = recordedConversation();
    // With an empty or very short recording the loops below would pass without checking much.
    QVERIFY(messages.size() >= 4);
    // Here the page comes first and is filled by a layout, then handed to the host, because
    // several bubbles share it. BubbleHost would hold just one.
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    QList<MessageBubble *> bubbles;
    for (const ChatMessage &m : messages) {
        bubbles.append(new MessageBubble(MessageBubbleOptions{.message = m}));
        column->addWidget(bubbles.last());
    }
    widgettest::OverlayHost host(QSize(900, 2400), page);
    QVERIFY(host.exposed);
    for (MessageBubble *b : bubbles) {
        // The layout may give a bubble more height than it asks for but not less, apart from one
        // pixel of tolerance.
        QVERIFY(b->height() >= b->heightForWidth(b->width()) - 1);
        if (b->message().role == MessageRole::assistant && b->message().hasToolCalls()) {
            // Stored calls never run: no spinner; cards whose calls all finished are closed.
            const bool allDone = callcard::allDone(b->message().toolCalls);
            // Both cards are cast to their common base so that one list can hold them. Either can
            // be null when the message has no calls of that kind.
            for (CallSummaryCard *card :
                 {static_cast<CallSummaryCard *>(b->toolCard()), static_cast<CallSummaryCard *>(b->skillCard())})
                if (card) {
                    // A card is open exactly when some call of the message has not finished, the
                    // rule cardsFollowStateAndCallbacks checks on a hand-made message.
                    QCOMPARE(card->options().isExpanded, !allDone);
                    QVERIFY(!card->showsHeaderSpinner());
                }
        }
    }
    // The conversation has a tool card with a failed call and a skill card.
    const auto withCards =
        std::find_if(bubbles.begin(), bubbles.end(), [](MessageBubble *b) { return b->toolCard() && b->skillCard(); });
    QVERIFY(withCards != bubbles.end());
    const QList<ToolCall> &calls = (*withCards)->toolCard()->options().calls;
    // Makes sure the recording still contains a failed call, so that the fixture goes on covering
    // that look.
    QVERIFY(std::any_of(calls.begin(), calls.end(), [](const ToolCall &c) { return !c.isSuccess; }));
}

void TestMessageBubble::sheets()
{
    // Renders the same set of messages once in each theme and saves a picture of each for viewing.
    // Apart from the window being exposed and the theme having settled, nothing is asserted.
    for (const bool dark : {false, true}) {
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        QList<MessageBubbleOptions> all;
        ChatMessage user = message(MessageRole::user, QStringLiteral("请看这两张图，并说明区别。"));
        user.images = {picture({320, 200}, QColor(0x42, 0x85, 0xF4)), picture({120, 160}, QColor(0xEA, 0x43, 0x35))};
        all.append({.message = user});
        ChatMessage streaming =
            message(MessageRole::assistant, QStringLiteral("正在思考，第一部分的回答……"), MessageStatus::streaming);
        all.append({.message = streaming});
        ChatMessage answered =
            message(MessageRole::assistant,
                    QStringLiteral("## 结果\n\n| 项 | 值 |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n"
                                   "```python\nprint('hi')\n```\n\n公式 $E=mc^2$，见 [文档](https://example.com)。"));
        answered.inputTokens = 1532;
        answered.outputTokens = 286;
        all.append({.message = answered});
        all.append({.message = errorMessage(ErrorType::network, QStringLiteral("Connection refused"))});
        all.append({.message = errorMessage(ErrorType::cancelled, QStringLiteral("用户主动停止"),
                                            QStringLiteral("已写出的部分"))});
        ChatMessage tools = message(MessageRole::assistant, QStringLiteral("文件已读取。"));
        auto t0 = QDateTime::currentDateTime();
        tools.toolCalls = {
            call("read_file", {{"path", "src/main.cpp"}}, "{}"),
            call("run_command", {{"command", "ls -la"}, {"working_directory", "/tmp"}}, "{\"exitCode\":0}"),
            call("write_file", {{"path", "/etc/hosts"}}, "{\"success\":false,\"error\":\"Permission denied\"}", false),
            call("mcp__files__read", {{"path", "x"}}, "{}")};
        for (int i = 0; i < tools.toolCalls.size(); ++i) {
            // Start and end are offsets from one moment, so each call lasts 250 ms in any run,
            // whatever the clock says.
            tools.toolCalls[i].startedAt = t0.addMSecs(i * 300);
            tools.toolCalls[i].finishedAt = t0.addMSecs(i * 300 + 250);
        }
        // The same message twice: open with index 2 selected, which is the failed write, and then
        // closed with nothing selected.
        all.append({.message = tools, .toolCardState = ToolCallCardState{true, 2}});
        all.append({.message = tools, .toolCardState = ToolCallCardState{false, std::nullopt}});
        ChatMessage skills = message(MessageRole::assistant, QString(), MessageStatus::streaming);
        ToolCall script = call("run_command", {{"command", "python ~/.solvane/skills/pdf/fill.py in.pdf"}});
        script.isRunning = true;
        // Gives a skill card with a running script and a tool card with a finished call, while the
        // SKILL.md read stays hidden.
        skills.toolCalls = {call("read_file", {{"path", "/h/.solvane/skills/pdf/SKILL.md"}}, "{}"),
                            call("read_file", {{"path", "/h/.solvane/skills/pdf/reference.md"}}, "{}"), script,
                            call("list_directory", {{"path", "."}}, "{}")};
        all.append({.message = skills});
        ChatMessage diagram =
            message(MessageRole::assistant,
                    QStringLiteral("流程如下：\n\n```mermaid\ngraph LR\nA[开始] --> B{检查}\nB -->|通过| C[完成]\n```\n\n"
                                   "> 引用：$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$\n"));
        diagram.toolCalls = {call("run_command", {{"command", "sh .solvane/skills/a/x.sh"}}, "{}")};
        diagram.toolCalls[0].startedAt = t0;
        diagram.toolCalls[0].finishedAt = t0.addMSecs(1234);
        all.append({.message = diagram});
        all.append(
            {.message = message(MessageRole::user,
                                QStringLiteral("一段较长的用户消息，用来检查换行：") + QString(6, QChar(0x6587)) +
                                    QStringLiteral(" and some English words that wrap across lines in the bubble."))});

        auto *page = new QWidget;
        page->setAutoFillBackground(true);
        AppTheme::instance().applyPalette(page);
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        for (const MessageBubbleOptions &o : all)
            column->addWidget(new MessageBubble(o));
        // Takes up the space left in the 2900 high window, which would otherwise be spread over
        // the bubbles.
        column->addStretch();
        widgettest::OverlayHost host(QSize(820, 2900), page);
        QVERIFY(host.exposed);
        // Lets the event loop run for a moment, so that work finishing after the window is shown,
        // such as picture decoding, has a chance to get into the screenshot.
        QTest::qWait(50);
        saveScreenshot(host.window.get(),
                       dark ? QStringLiteral("message_bubbles_dark") : QStringLiteral("message_bubbles_light"));
    }
}

namespace {

// Real answers joined into one tall one: paragraphs, lists, code, tables and formulas.
QString tallAnswer()
{
    // The blank line between the fixtures keeps the last block of one answer from running into the
    // first block of the next.
    return QString::fromUtf8(readFixture(QStringLiteral("answers/en_kubernetes_guide.md")) + "\n\n" +
                             readFixture(QStringLiteral("answers/zh_integrals.md")) + "\n\n" +
                             readFixture(QStringLiteral("answers/en_sql_window_functions.md")));
}

// The default rectangle with size -1 is the one QWidget::grab() uses for the whole widget.
// Converting to one format lets two grabs be compared as images.
QImage grabbed(QWidget *widget, const QRect &rect = QRect(QPoint(0, 0), QSize(-1, -1)))
{
    return widget->grab(rect).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Painting only the exposed band of a tall answer gives the pixels the whole bubble has there,
// at the top, across blocks and at the end.
void TestMessageBubble::tallAnswerPaintsTheSameInBands()
{
    BubbleHost host(message(MessageRole::assistant, tallAnswer()));
    MessageBubble *bubble = host.bubble;
    // Guards the test itself: a short answer would fit on the screen and painting in bands would
    // prove little.
    QVERIFY(bubble->height() > 5000);
    const QImage full = grabbed(bubble);
    testsupport::saveScreenshot(bubble, QStringLiteral("bubble_tall_answer"));
    const int band = 240;
    // For a height of 6000 the bands start at 0, 2007, 2887 and 5760. The uneven offsets make it
    // likely that a band cuts through a block instead of starting at its edge.
    for (int top : {0, bubble->height() / 3 + 7, bubble->height() / 2 - 113, bubble->height() - band}) {
        const QRect rect(0, top, bubble->width(), band);
        QCOMPARE(grabbed(bubble, rect), full.copy(rect));
    }
}

// A bubble set aside (hidden, its laid-out text and decoded pictures dropped) keeps its height and
// shows the same pixels when shown again.
void TestMessageBubble::releasedBubbleComesBackTheSame()
{
    ChatMessage m = message(MessageRole::assistant, tallAnswer());
    m.images = {picture(QSize(320, 180), QColor(200, 40, 40)), picture(QSize(90, 90), QColor(30, 90, 200))};
    BubbleHost host(m);
    MessageBubble *bubble = host.bubble;
    const int width = bubble->width();
    // Height and pixels are recorded before the release and serve as the reference for both rounds
    // below.
    const int height = bubble->heightForWidth(width);
    const QImage before = grabbed(bubble);

    bubble->hide();
    bubble->releaseCaches();
    // The height has to be known without the dropped layout, while the bubble is still hidden. If
    // it changed, everything below it in a conversation would shift.
    QCOMPARE(bubble->heightForWidth(width), height);
    QCOMPARE(bubble->markdownView()->heightForWidth(bubble->markdownView()->width()), bubble->markdownView()->height());
    bubble->show();
    QCOMPARE(bubble->height(), height);
    QCOMPARE(grabbed(bubble), before);
    // Released twice in a row (hidden again before it was painted) changes nothing either.
    bubble->hide();
    bubble->releaseCaches();
    // At this point the first release has already dropped the caches and nothing has painted
    // since, so the second call must cope with having nothing to drop.
    bubble->releaseCaches();
    bubble->show();
    QCOMPARE(grabbed(bubble), before);
}

SOLVANE_TEST_MAIN(TestMessageBubble)
#include "tst_message_bubble.moc"
