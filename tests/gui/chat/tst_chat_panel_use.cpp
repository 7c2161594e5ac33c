#include "test_main.h"

#include "await_future.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "services/conversation_service.h"
#include "theme/app_theme.h"
#include "widget_test_util.h"
#include "chat/chat_composer.h"
#include "chat/chat_panel.h"
#include "chat/chat_selectors.h"
#include "chat/message_bubble.h"
#include "chat/message_list_view.h"
#include "chat/quick_input.h"

#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTextLayout>

using namespace testsupport;

// The chat panel as it is used: menus over a streaming list, a request that fails at once,
// sending while reading above the bottom, the chosen model after a restart.
namespace {

ChatMessagePtr message(MessageRole role, const QString &text)
{
    auto m = makeMessage(role, text);
    m->status = MessageStatus::done;
    return m;
}

QByteArray sseAnswer(const QStringList &pieces)
{
    QByteArray body;
    for (const QString &p : pieces) {
        Json delta = Json::object();
        delta["content"] = p.toStdString();
        Json chunk = {{"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}};
        body += "data: " + json::toCompactBytes(chunk) + "\n\n";
    }
    return body + "data: [DONE]\n\n";
}

// What the window shows of a widget now: the backing store, not a fresh paint.
QImage onScreen(QWidget *widget)
{
    QWidget *window = widget->window();
    const QImage all = window->screen()->grabWindow(window->winId()).toImage();
    return all.copy(QRect(widget->mapTo(window, QPoint()), widget->size())).convertToFormat(QImage::Format_RGB32);
}

QImage painted(QWidget *widget)
{
    QWidget *window = widget->window();
    return window->grab(QRect(widget->mapTo(window, QPoint()), widget->size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestChatPanelUse : public QObject {
    Q_OBJECT

    LoopbackHttpServer *_server = nullptr;
    std::shared_ptr<SettingsProvider> _settings;

    struct Rig {
        std::unique_ptr<ChatProvider> chat;
        std::unique_ptr<widgettest::OverlayHost> host;
        ChatPanel *panel = nullptr;
        ComposerTextEdit *field() const { return panel->composer()->textEdit(); }
        MessageListView *list() const { return panel->messageList(); }
    };

    std::unique_ptr<Rig> makeRig(std::shared_ptr<SettingsProvider> settings = {}, QSize size = QSize(900, 700))
    {
        if (!settings)
            settings = _settings;
        auto rig = std::make_unique<Rig>();
        rig->chat = std::make_unique<ChatProvider>();
        awaitFuture(settings->setConversationMode(ConversationMode::ask));
        rig->chat->onSettingsChanged(settings);
        ChatProvider *p = rig->chat.get();
        connect(settings.get(), &SettingsProvider::changed, p, [p, settings] { p->onSettingsChanged(settings); });
        rig->panel = new ChatPanel(p, settings, nullptr);
        rig->host = std::make_unique<widgettest::OverlayHost>(size, rig->panel);
        AppTheme::instance().applyPalette(rig->host->window.get());
        rig->host->window->setAutoFillBackground(true);
        return rig;
    }

    // A saved conversation of `pairs` questions and answers of `lines` lines each, opened.
    void openConversation(Rig &rig, int pairs, int lines)
    {
        Conversation conversation(ConversationMode::ask);
        for (int i = 0; i < pairs; ++i) {
            QStringList body;
            for (int l = 0; l < lines; ++l)
                body << QStringLiteral("answer %1, line %2").arg(i).arg(l);
            conversation.messages.append(message(MessageRole::user, QStringLiteral("question %1").arg(i)));
            conversation.messages.append(message(MessageRole::assistant, body.join(QStringLiteral("\n\n"))));
        }
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig.chat->loadChat(conversation.id));
        rig.list()->layoutNow();
        QTRY_COMPARE(rig.list()->distanceFromBottom(), 0);
    }

    void send(Rig &rig, const QString &text)
    {
        rig.field()->setFocus();
        QTest::keyClicks(rig.field(), text);
        QTest::keyClick(rig.field(), Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        _settings = awaitFuture(SettingsProvider::create());
        _server = new LoopbackHttpServer(this);
        QVERIFY(_server->listen());
        const QString url = _server->baseUrl() + QStringLiteral("/v1");
        awaitFuture(
            _settings->addModel(ModelConfig(QStringLiteral("m-local"), QStringLiteral("Local GPT"), url, QString(),
                                            QStringLiteral("gpt-test"), true, ApiProvider::proxy, 100000)));
        awaitFuture(_settings->addModel(ModelConfig(QStringLiteral("m-off"), QStringLiteral("Switched Off"), url,
                                                    QString(), QStringLiteral("gpt-off"), false)));
        awaitFuture(_settings->setAskModel(QStringLiteral("m-local")));
    }

    void cleanup()
    {
        awaitFuture(_settings->setAskModel(QStringLiteral("m-local")));
        QTest::qWait(20);
    }

    // A menu open on an earlier answer while a long answer streams: the list drops that row (and
    // its view, and the menu) once it is far above the viewport; nothing crashes and the answer
    // streams to its end.
    void menuOnAnAnswerTheListDrops()
    {
        auto rig = makeRig();
        openConversation(*rig, 3, 2);
        QStringList pieces;
        // Long enough that the earlier answer ends up far above and is deleted, not kept aside.
        for (int i = 0; i < 120; ++i)
            pieces << QStringLiteral("streamed part %1\n\nits second paragraph\n\nand a third\n\nstreamed line %1\n\n")
                          .arg(i);
        _server->enqueue(ScriptedReply::sse(sseAnswer(pieces), 120, 15));
        const QString earlier = rig->chat->messages().last()->id;
        send(*rig, QStringLiteral("a long one please"));
        QTRY_VERIFY(rig->chat->messages().last()->content.size() > 40);
        auto *bubble = qobject_cast<MessageBubble *>(rig->list()->rowAt(int(rig->list()->keys().indexOf(earlier))));
        QVERIFY(bubble && bubble->markdownView());
        QPointer<MarkdownPreview> view = bubble->markdownView();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), view->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view, &event);
        QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu && menu->isVisible());
        QVERIFY(rig->chat->isProcessing());
        QTRY_VERIFY_WITH_TIMEOUT(view.isNull(), 15000);
        QVERIFY(menu.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(!rig->chat->isProcessing(), 15000);
        QVERIFY(rig->chat->messages().last()->content.endsWith(QStringLiteral("streamed line 119\n\n")));
        QCOMPARE(rig->chat->messages().last()->status, MessageStatus::done);
    }

    // A request that fails at once turns the stop button back into the send arrow on screen.
    void sendButtonAfterAnInstantFailure()
    {
        auto rig = makeRig();
        SendButton *button = rig->panel->composer()->sendButton();
        QTRY_COMPARE(onScreen(button), painted(button));
        const QImage arrow = painted(button);
        _server->enqueue(ScriptedReply::json(401, R"({"error":{"message":"bad key"}})"));
        send(*rig, QStringLiteral("hello"));
        QTRY_VERIFY(!rig->chat->isProcessing());
        QCOMPARE(rig->chat->messages().last()->status, MessageStatus::error);
        QVERIFY(!button->isStopMode());
        // The icon may still be easing back from the stop square.
        QTRY_COMPARE(painted(button), arrow);
        QTRY_COMPARE(onScreen(button), arrow);
    }

    // Sending while reading an older part brings the question just sent into view, and the
    // answer is followed from there.
    void sendingWhileScrolledUpShowsTheQuestion()
    {
        auto rig = makeRig();
        openConversation(*rig, 15, 4);
        MessageListView *list = rig->list();
        list->scrollTo(list->scrollOffset() - 900);
        QTRY_VERIFY(!rig->panel->isAtBottom());
        _server->enqueue(
            ScriptedReply::sse(sseAnswer({QStringLiteral("first part. "), QStringLiteral("second part.")}), 60, 20));
        send(*rig, QStringLiteral("my new question"));
        QTRY_VERIFY(rig->chat->messages().size() >= 32);
        const QString question = rig->chat->messages()[30]->id;
        QCOMPARE(rig->chat->messages()[30]->content, QStringLiteral("my new question"));
        QTRY_VERIFY(!rig->chat->isProcessing());
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        QVERIFY(rig->panel->isAtBottom());
        QWidget *row = list->rowAt(int(list->keys().indexOf(question)));
        QVERIFY(row && row->isVisible());
        QVERIFY(QRect(QPoint(), list->viewport()->size()).intersects(row->geometry()));
    }

    // Emoji come in colour from the colour face wherever text is drawn: the user's text, the
    // answer's text and code, a diagram's label, a formula's text, the composer.
    void emojiInColour_data()
    {
        QTest::addColumn<QString>("where");
        for (const char *where : {"user text", "answer", "code", "diagram", "formula", "composer"})
            QTest::newRow(where) << QString::fromLatin1(where);
    }
    void emojiInColour()
    {
        QFETCH(QString, where);
        // The application's font as start-up sets it: diagrams take their face from it.
        const QFont before = QApplication::font();
        QApplication::setFont(AppTheme::withColorEmoji(before));
        const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
        const QString smile = QStringLiteral("\U0001F60A");
        const QString answer = where == "answer" ? QStringLiteral("Hello %1 there").arg(smile)
                               : where == "code" ? QStringLiteral("```\nprint(\"%1\")\n```\n").arg(smile)
                               : where == "diagram"
                                   ? QStringLiteral("```mermaid\ngraph LR\n  A[%1 start] --> B[end]\n```\n").arg(smile)
                               : where == "formula" ? QStringLiteral("$$\\text{%1}$$").arg(smile)
                                                    : QStringLiteral("plain");
        auto rig = makeRig({}, QSize(900, 900));
        Conversation conversation(ConversationMode::ask);
        conversation.messages.append(
            message(MessageRole::user, where == "user text" ? QStringLiteral("hi %1").arg(smile) : QStringLiteral("hi")));
        conversation.messages.append(message(MessageRole::assistant, answer));
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig->chat->loadChat(conversation.id));
        rig->list()->layoutNow();
        QWidget *area = nullptr;
        if (where == "composer") {
            rig->field()->setPlainText(smile);
            area = rig->field()->viewport();
        } else {
            auto *user = qobject_cast<MessageBubble *>(rig->list()->rowAt(0));
            auto *reply = qobject_cast<MessageBubble *>(rig->list()->rowAt(1));
            QVERIFY(user && reply);
            area = where == "user text" ? static_cast<QWidget *>(user->userTextView()) : reply->markdownView();
        }
        QVERIFY(area && area->isVisible());
        const auto yellow = [area] {
            const QImage image = painted(area);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.hsvSaturation() > 120 && c.value() > 150 && c.hsvHue() >= 30 && c.hsvHue() <= 60)
                        ++count;
                }
            return count;
        };
        // Diagrams and formulas are drawn once their layout is done.
        QTRY_VERIFY2(yellow() >= 20, qPrintable(QStringLiteral("%1 yellow pixels").arg(yellow())));
        saveScreenshot(rig->host->window.get(), QStringLiteral("chat_panel_use_emoji_") + where);
    }

    // The UI font draws emoji from the colour face: a first face with outline emoji of its own
    // (DejaVu Sans here) is preceded by the face the default font draws Han text with, so
    // Chinese text keeps its glyphs and Latin words their spaces in that face.
    void emojiFaceComesAfterTheText()
    {
        QFont plain = QApplication::font();
        plain.setFamilies({plain.families().value(0, plain.family())});
        plain.setPixelSize(14);
        const QFont font = AppTheme::font(14);
        const QStringList families = font.families();
        QVERIFY(families.contains(AppTheme::kColorEmojiFamily));
        const QString face = QFontInfo(font).family();
        QCOMPARE(families.first(), face);
        QFont alone = font;
        alone.setFamilies({face});
        QVERIFY(!QRawFont::fromFont(alone).supportsCharacter(char32_t(0x1F60A)));
        const auto faceOf = [](const QFont &f, const QString &text) {
            QTextLayout layout(text, f);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            QStringList faces;
            for (const QGlyphRun &run : layout.glyphRuns())
                faces << run.rawFont().familyName();
            return faces;
        };
        const QString chinese = QStringLiteral("暂无聊天记录");
        QCOMPARE(faceOf(font, chinese), faceOf(plain, chinese));
        QCOMPARE(faceOf(font, QStringLiteral("\U0001F60A")), QStringList{AppTheme::kColorEmojiFamily});
        const QString words = QStringLiteral("show me a long cell");
        QCOMPARE(QFontMetricsF(font).horizontalAdvance(words), QFontMetricsF(alone).horizontalAdvance(words));
    }

    // After a restart the composer offers no disabled and no deleted model as the chosen one:
    // the chip says none is chosen and a send is refused.
    void chosenModelAfterARestart_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("disabled model") << "m-off";
        QTest::newRow("deleted model") << "m-gone";
        QTest::newRow("none, the first disabled") << "";
    }
    void chosenModelAfterARestart()
    {
        QFETCH(QString, chosen);
        {
            auto before = awaitFuture(SettingsProvider::create());
            if (chosen.isEmpty()) {
                // A list whose first model is switched off, none chosen.
                const QList<ModelConfig> models = before->models();
                for (const ModelConfig &m : models)
                    awaitFuture(before->deleteModel(m.id()));
                for (const ModelConfig &m : {models[1], models[0]})
                    awaitFuture(before->addModel(m));
            }
            awaitFuture(before->setAskModel(chosen));
        }
        auto restarted = awaitFuture(SettingsProvider::create());
        auto rig = makeRig(restarted);
        auto *chip = rig->panel->composer()->modelChip();
        QCOMPARE(chip->chipText(), QStringLiteral("未选择模型"));
        rig->field()->setPlainText(QStringLiteral("hi"));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QCOMPARE(rig->chat->messages().size(), 0);
        // Choosing the enabled model shows it.
        awaitFuture(restarted->setAskModel(QStringLiteral("m-local")));
        QCOMPARE(chip->chipText(), QStringLiteral("Local GPT"));
        saveScreenshot(rig->host->window.get(),
                       QStringLiteral("chat_panel_use_model_") + (chosen.isEmpty() ? "first" : chosen));
    }
};

SOLVANE_TEST_MAIN(TestChatPanelUse)
#include "tst_chat_panel_use.moc"
