#include "home_test_util.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "test_main.h"
#include "wire_streams.h"

#include "chat/chat_history_model.h"
#include "chat/chat_history_panel.h"
#include "controls/view_style.h"
#include "services/conversation_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

#include <ctime>

using namespace hometest;
using namespace modeltest;
using testsupport::awaitFuture;

namespace {

// A plain local time; it is Berlin time only because main sets the zone.
QDateTime berlin(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }

// The history panel in a 280 x 640 sidebar-sized window over the window's overlay.
struct PanelHost : widgettest::OverlayHost {
    PanelHost(ChatProvider *chat, std::function<void()> onSelected = {})
        : OverlayHost(QSize(280, 640), new ChatHistoryPanel(chat, std::move(onSelected)))
    {
        // The overlay and the window each get the theme's palette, and the window fills its own
        // background, so the screenshots show the panel on the theme's colours.
        AppTheme::instance().applyPalette(overlay);
        window->setAutoFillBackground(true);
        AppTheme::instance().applyPalette(window.get());
        // page is the widget handed to the base constructor above, so its type is known here.
        panel = static_cast<ChatHistoryPanel *>(page);
    }
    QStringList headerTexts() const { return panel->headerTexts(); }
    QStringList rowTitles() const { return panel->rowTitles(); }
    int rowCount() const { return int(panel->rowIds().size()); }
    // The rectangle is empty until the row is listed and laid out, so this waits for it. On a
    // timeout the macro returns from this helper only: the test is marked as failed, but its next
    // lines still run.
    void click(const QString &id) const
    {
        QTRY_VERIFY(!panel->rowRect(id).isEmpty());
        QTest::mouseClick(panel->listViewport(), Qt::LeftButton, {}, panel->rowRect(id).center());
    }
    void rightClickRow(const QString &id) const
    {
        QTRY_VERIFY(!panel->rowRect(id).isEmpty());
        QTest::mouseClick(panel->listViewport(), Qt::RightButton, {}, panel->rowRect(id).center());
    }
    // group counts the headers shown, from the top: 0 is today's only while a conversation of
    // today exists.
    void rightClickHeader(int group) const
    {
        QTRY_VERIFY(!panel->headerRect(group).isEmpty());
        QTest::mouseClick(panel->listViewport(), Qt::RightButton, {}, panel->headerRect(group).center());
    }
    // Hidden dialogs are passed over, since one that was closed can still be a child of the
    // overlay. Null means that no question is on the screen.
    QWidget *confirmDialog() const
    {
        for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("confirmDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    ChatHistoryPanel *panel = nullptr;
};

} // namespace

class TestChatHistoryPanel : public QObject {
    Q_OBJECT

    ScriptedDialogs *_dialogs = nullptr;
    // Shared by the tests and owned by this object. A reply that is held open stays so until the
    // test closes its connections.
    testsupport::LoopbackHttpServer *_server = nullptr;

    // Today (two), yesterday evening (one) and a week ago (one), newest first.
    QList<ConversationPtr> writeFour()
    {
        // Files of earlier tests would add rows and spoil the counts.
        clearConversations();
        const QDateTime now = QDateTime::currentDateTime();
        const QDate today = now.date();
        QList<ConversationPtr> written;
        // The first minutes of the day keep both in today's group at whatever hour the test runs.
        // Tests use the places in the returned list: 0 and 1 are today's, 2 is yesterday's, 3 is
        // the older one.
        written << writeConversation(ConversationMode::ask, QStringLiteral("Today late"), QDateTime(today, QTime(0, 2)),
                                     2);
        written << writeConversation(ConversationMode::ask, QStringLiteral("Today early"), QDateTime(today, QTime(0, 1)));
        written << writeConversation(ConversationMode::ask, QStringLiteral("Yesterday evening"),
                                     QDateTime(today.addDays(-1), QTime(21, 30)));
        written << writeConversation(ConversationMode::ask,
                                     QStringLiteral("A week ago, with a title long enough to be cut"),
                                     QDateTime(today.addDays(-7), QTime(9, 0)), 3);
        return written;
    }

private slots:
    void initTestCase()
    {
        _dialogs = ScriptedDialogs::install();
        _server = new testsupport::LoopbackHttpServer(this);
        QVERIFY(_server->listen());
    }
    // Runs before each test and each row of its data. A test may end with the dark theme, a toast
    // on the screen or a dialog answer set, and the tests count dialog calls from zero.
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
        parkCursor();
        _dialogs->answer.reset();
        _dialogs->calls = 0;
    }

    // Grouping goes by calendar date, not by hours passed. The rows stand close to midnight or to
    // a clock change, where the two ways give different groups.
    void groupByDate_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("updated");
        QTest::addColumn<QString>("group");
        const auto row = [](const char *name, QDateTime now, QDateTime updated, const char *group) {
            QTest::newRow(name) << now << updated << QString::fromUtf8(group);
        };
        row("today at midnight", berlin(2026, 6, 10, 9, 0), berlin(2026, 6, 10, 0, 0), "今天");
        row("yesterday evening", berlin(2026, 6, 10, 9, 0), berlin(2026, 6, 9, 22, 30), "昨天");
        // 24 hours and 5 minutes ago, but still the date before.
        row("yesterday at midnight", berlin(2026, 6, 10, 0, 5), berlin(2026, 6, 9, 0, 0), "昨天");
        row("two days ago late", berlin(2026, 6, 10, 9, 0), berlin(2026, 6, 8, 23, 59), "更早");
        row("later today", berlin(2026, 6, 10, 9, 0), berlin(2026, 6, 10, 23, 0), "今天");
        // Only the date of now and the one before it have groups of their own, so a date ahead
        // falls into the last group.
        row("tomorrow", berlin(2026, 6, 10, 9, 0), berlin(2026, 6, 11, 8, 0), "更早");
        row("new year", berlin(2027, 1, 1, 8, 0), berlin(2026, 12, 31, 23, 0), "昨天");
        // The day after the clocks go forward has 23 hours: 24 hours before its midnight is
        // the evening before yesterday.
        row("after spring forward", berlin(2026, 3, 30, 8, 0), berlin(2026, 3, 29, 0, 30), "昨天");
        // Only eleven and a half hours have passed, since the clocks skipped one in between.
        row("on spring forward day", berlin(2026, 3, 29, 12, 0), berlin(2026, 3, 28, 23, 30), "昨天");
        // The day after they go back has 25 hours.
        row("after fall back", berlin(2026, 10, 26, 8, 0), berlin(2026, 10, 25, 0, 30), "昨天");
        // 23:30 on the 24th is 25 and a half hours before the midnight that begins the 26th, just
        // past the long day, so it is two dates back.
        row("after fall back, two days", berlin(2026, 10, 26, 8, 0), berlin(2026, 10, 24, 23, 30), "更早");
        // A time stored in UTC is judged by its local date.
        row("utc just after local midnight", berlin(2026, 6, 10, 9, 0),
            QDateTime(QDate(2026, 6, 9), QTime(22, 30), Qt::UTC), "今天");
    }
    void groupByDate()
    {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, updated);
        QFETCH(QString, group);
        // The expected groups hold in this zone only. In the UTC row, 22:30 on 9 June is 00:30 on
        // 10 June in Berlin, which makes it today.
        QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Berlin"));
        auto c = std::make_shared<Conversation>(ConversationMode::ask);
        c->updatedAt = updated;
        // Groups without conversations are left out, so one conversation gives exactly one group.
        const auto groups = ChatHistoryPanel::groupByDate({c}, now);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].label, group);
    }

    void groupsKeepListOrder()
    {
        const QDateTime now = berlin(2026, 6, 10, 12, 0);
        QList<ConversationPtr> list;
        // Not sorted by time: entry 3 is newer than entry 1 but has to stay behind it, as grouping
        // only splits the list and never sorts it.
        const QDateTime times[] = {berlin(2026, 6, 1, 0, 0), berlin(2026, 6, 10, 8, 0), berlin(2026, 6, 9, 8, 0),
                                   berlin(2026, 6, 10, 9, 0), berlin(2026, 5, 1, 0, 0)};
        for (int i = 0; i < 5; ++i) {
            list << std::make_shared<Conversation>(ConversationMode::ask);
            list.last()->title = QString::number(i);
            list.last()->updatedAt = times[i];
        }
        const auto groups = ChatHistoryPanel::groupByDate(list, now);
        QCOMPARE(groups.size(), 3);
        const auto titles = [](const ChatHistoryPanel::DateGroup &g) {
            QStringList t;
            for (const auto &c : g.conversations)
                t << c->title;
            return t.join(',');
        };
        QCOMPARE(groups[0].label, QStringLiteral("今天"));
        QCOMPARE(titles(groups[0]), QStringLiteral("1,3"));
        QCOMPARE(titles(groups[1]), QStringLiteral("2"));
        QCOMPARE(titles(groups[2]), QStringLiteral("0,4"));
        // No conversation of today: no "今天" group at all.
        QCOMPARE(ChatHistoryPanel::groupByDate({list[2]}, now).first().label, QStringLiteral("昨天"));
        QVERIFY(ChatHistoryPanel::groupByDate({}, now).isEmpty());
    }

    void showsGroupsAndOpensOnClick()
    {
        const auto written = writeFour();
        Providers p;
        int selected = 0;
        PanelHost host(p.chat(), [&selected] { ++selected; });
        QVERIFY(host.exposed);
        // The rows appear once the provider has read the files, so the count is polled.
        QTRY_COMPARE(host.rowCount(), 4);
        QCOMPARE(host.headerTexts(),
                 (QStringList{QStringLiteral("今天  (2)"), QStringLiteral("昨天  (1)"), QStringLiteral("更早  (1)")}));
        QCOMPARE(host.rowTitles().first(), QStringLiteral("Today late"));
        // A new chat without messages is neither listed nor highlighted.
        p.chat()->newChat();
        // Gives a wrong highlight time to appear; the check below would otherwise pass before any
        // update had reached the panel.
        QTest::qWait(40);
        for (const QString &id : host.panel->rowIds())
            QVERIFY(!host.panel->isCurrentRow(id));

        // The click runs onSelected and makes the conversation current; its highlight is polled,
        // as it may follow a little later.
        host.click(written[2]->id);
        QTRY_COMPARE(selected, 1);
        QCOMPARE(p.chat()->currentConversation()->id, written[2]->id);
        QCOMPARE(p.chat()->messages().size(), 2);
        QTRY_VERIFY(host.panel->isCurrentRow(written[2]->id));
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_panel_light"));
        AppTheme::instance().setMode(ThemeMode::dark);
        // A picture taken during the change of theme would show colours between the two.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_panel_dark"));

        // A long press opens the row's menu as a right click does.
        const QPoint other = host.panel->rowRect(written[0]->id).center();
        // Pressed without a release: the wait below runs the event loop until the hold counts as a
        // long press.
        QTest::mousePress(host.panel->listViewport(), Qt::LeftButton, {}, other);
        QTRY_VERIFY(menuItem(host.overlay, QStringLiteral("删除会话")));
        // Released only after the menu is up. Taken as a click, it would open written[0].
        QTest::mouseRelease(host.panel->listViewport(), Qt::LeftButton, {}, other);
        QCOMPARE(p.chat()->currentConversation()->id, written[2]->id); // the release did not open it
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_item_menu_dark"));
    }

    // A finished answer on an old conversation moves its row into today's group; the list is
    // not rebuilt: no reset, the scroll position stays.
    void answerMovesOneRow()
    {
        clearConversations();
        const QDate today = QDate::currentDate();
        QList<ConversationPtr> written;
        // Dated 3 to 62 days back, so all of them start in the oldest group; number 40 is 43 days
        // old.
        for (int i = 0; i < 60; ++i)
            written << writeConversation(ConversationMode::ask, QStringLiteral("Old %1").arg(i),
                                         QDateTime(today.addDays(-3 - i), QTime(12, 0)));
        Providers p;
        // The model's address is the loopback server, so sendMessage gets the reply queued below.
        awaitFuture(p.settings->addModel(ModelConfig(QStringLiteral("m-loop"), QStringLiteral("Loop"),
                                                     _server->baseUrl() + QStringLiteral("/v1"), QString(),
                                                     QStringLiteral("gpt-test"))));
        awaitFuture(p.settings->setAskModel(QStringLiteral("m-loop")));
        PanelHost host(p.chat());
        QTRY_COMPARE(host.rowCount(), 60);
        awaitFuture(p.chat()->loadChat(written[40]->id));
        QTRY_VERIFY(host.panel->isCurrentRow(written[40]->id));
        // The viewport's parent is the scroll area itself, which owns the scroll bar.
        auto *list = qobject_cast<QAbstractScrollArea *>(host.panel->listViewport()->parentWidget());
        QVERIFY(list);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
        const int scrolled = list->verticalScrollBar()->value();
        // With a list too short to scroll, the check of the position at the end would prove
        // nothing.
        QVERIFY(scrolled > 0);
        // Connected after the list is filled and the conversation opened, so they count only what
        // the answer causes.
        QSignalSpy resets(host.panel->model(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(host.panel->model(), &QAbstractItemModel::rowsMoved);
        QSignalSpy removals(host.panel->model(), &QAbstractItemModel::rowsRemoved);

        // A whole stream: one piece of text, the finish reason and the end mark. The answer has to
        // finish for the future below to complete.
        _server->enqueue(testsupport::ScriptedReply::sse(testsupport::chatwire::textChunk(QStringLiteral("Sure.")) +
                                                         testsupport::chatwire::finishChunk("stop") +
                                                         testsupport::chatwire::sseDone()));
        awaitFuture(p.chat()->sendMessage(QStringLiteral("once more")));
        QTRY_COMPARE(host.headerTexts(), (QStringList{QStringLiteral("今天  (1)"), QStringLiteral("更早  (59)")}));
        QCOMPARE(host.panel->rowIds().first(), written[40]->id);
        QCOMPARE(host.rowTitles().first(), QStringLiteral("Old 40"));
        QVERIFY(host.panel->isCurrentRow(written[40]->id));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removals.count(), 0);
        // The row itself is the one move. The header for today is new and comes as an insertion,
        // which none of the spies counts.
        QCOMPARE(moves.count(), 1);
        // The position holds although a header and a row now stand at the top of the list.
        QCOMPARE(list->verticalScrollBar()->value(), scrolled);
        // The operations have to end where a full rebuild from the provider's own list does.
        QCOMPARE(host.panel->model()->rows(),
                 ChatHistoryModel::rowsFor(p.chat()->modeState(ConversationMode::ask).conversations, written[40]->id,
                                           QDate::currentDate()));
        list->verticalScrollBar()->setValue(0);
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_panel_after_answer"));
    }

    void emptyList()
    {
        clearConversations();
        Providers p;
        PanelHost host(p.chat());
        QVERIFY(host.exposed);
        // findChild also finds hidden widgets, so the widget is looked up at once and its
        // visibility polled afterwards.
        QWidget *empty = host.panel->findChild<QWidget *>(QStringLiteral("historyEmpty"));
        QVERIFY(empty);
        QTRY_VERIFY(empty->isVisible());
        QVERIFY(host.panel->rowIds().isEmpty());
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_empty"));
    }

    // The empty text shows whole, its glyphs' tops included, in both themes: its ink is as tall
    // as the same text drawn without any bound.
    void emptyTextIsWhole_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void emptyTextIsWhole()
    {
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        // Ink is told from background by colour, so the colours have to be settled first.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        clearConversations();
        Providers p;
        PanelHost host(p.chat());
        QWidget *empty = host.panel->findChild<QWidget *>(QStringLiteral("historyEmpty"));
        QVERIFY(empty);
        QTRY_VERIFY(empty->isVisible()); // once the list has been read
        const QString text = QStringLiteral("暂无聊天记录");
        const QFont font = viewstyle::font(13);
        // Rows of ink of a picture, from `fromRow` on.
        const auto inkRows = [](const QImage &image, int fromRow) {
            // The bottom left pixel stands for the background, so the same count works on light
            // and dark pictures.
            const QColor background = image.pixelColor(0, image.height() - 1);
            int top = -1, bottom = -1;
            for (int y = fromRow; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (!widgettest::nearColor(image.pixelColor(x, y), background, 60)) {
                        // top is set once and bottom moves on with each inked row, so gaps inside
                        // a glyph count too: ink from row 50 to row 62 gives 13. One differing
                        // pixel is enough for a row.
                        top = top < 0 ? y : top;
                        bottom = y;
                        break;
                    }
            return top < 0 ? 0 : bottom - top + 1;
        };
        // With the baseline at 70 of 120 rows there is ample room above and below, so nothing of
        // the reference is cut.
        QImage free(400, 120, QImage::Format_RGB32);
        free.fill(Qt::white);
        {
            // Kept in a block of its own so that painting has ended before the image is read.
            QPainter painter(&free);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(20, 70), text);
        }
        const int whole = inkRows(free, 0);
        // Without this, two pictures without any ink would count as equal.
        QVERIFY(whole > 8);
        const QImage shown = empty->grab().toImage().convertToFormat(QImage::Format_RGB32);
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_empty_") + (dark ? "dark" : "light"));
        // Below the icon: the text alone.
        const int textArea = (empty->height() - (40 + 12 + QFontMetrics(font).height())) / 2 + 42;
        // The block of 40 + 12 + font height is centred in the widget. With a height of 600 and a
        // font height of 18 it begins at (600 - 70) / 2 = 265, and the scan at 265 + 42 = 307, ten
        // rows above the text line, so ink that rises over the line is still counted. A cut glyph
        // would make the shown ink shorter than the reference.
        QCOMPARE(inkRows(shown, textArea), whole);
        AppTheme::instance().setMode(ThemeMode::light);
    }

    void clickOnCurrentKeepsRunningAnswer()
    {
        const auto written = writeFour();
        Providers p;
        awaitFuture(p.settings->addModel(ModelConfig(QStringLiteral("m-loop"), QStringLiteral("Loop"),
                                                     _server->baseUrl() + QStringLiteral("/v1"), QString(),
                                                     QStringLiteral("gpt-test"))));
        awaitFuture(p.settings->setAskModel(QStringLiteral("m-loop")));
        int selected = 0;
        PanelHost host(p.chat(), [&selected] { ++selected; });
        QTRY_COMPARE(host.rowCount(), 4);
        // Makes written[1] the current conversation, so that the later click on it is a click on
        // the open one.
        host.click(written[1]->id);
        QTRY_COMPARE(selected, 1);

        // An answer that streams its first words and then waits.
        auto reply = testsupport::ScriptedReply::sse(testsupport::chatwire::textChunk(QStringLiteral("Partial ")));
        // The connection is held after the first words, so the answer stays unfinished. Chunked
        // framing states no length, so the client cannot take those words for the whole body.
        reply.keepOpen = true;
        reply.framing = testsupport::BodyFraming::chunked;
        _server->enqueue(reply);
        // The future is not awaited, since this answer does not finish by itself.
        p.chat()->sendMessage(QStringLiteral("go on"));
        QTRY_COMPARE(p.chat()->messages().last()->content, QStringLiteral("Partial "));
        QVERIFY(p.chat()->isProcessing());

        // onSelected runs again, as the user did choose a row, but the conversation must not be
        // loaded anew, which would end the answer.
        host.click(written[1]->id);
        QTRY_COMPARE(selected, 2);
        // Leaves time for a wrong stop to show.
        QTest::qWait(30);
        QVERIFY(p.chat()->isProcessing());
        QCOMPARE(p.chat()->messages().last()->status, MessageStatus::streaming);

        // Another conversation does stop it, as a stop does; the answer keeps its text.
        const ChatMessagePtr answer = p.chat()->messages().last();
        // The message was kept in answer before this click, because messages() lists the newly
        // opened conversation afterwards.
        host.click(written[0]->id);
        QTRY_COMPARE(selected, 3);
        QVERIFY(!p.chat()->isProcessing());
        // A stopped answer ends as an error of type cancelled, not as a finished one.
        QCOMPARE(answer->status, MessageStatus::error);
        QCOMPARE(answer->errorType, std::optional<ErrorType>(ErrorType::cancelled));
        QCOMPARE(answer->content, QStringLiteral("Partial "));
        // Ends the connection that the reply kept open.
        _server->closeAllConnections();
    }

    void itemMenuByMode()
    {
        writeFour();
        // Belongs to the other mode, so the count of four below must not include it.
        const ConversationPtr agentOne =
            writeConversation(ConversationMode::agent, QStringLiteral("Agent work"), QDateTime::currentDateTime());
        Providers p;
        PanelHost host(p.chat());
        QTRY_COMPARE(host.rowCount(), 4);
        host.rightClickRow(host.panel->rowIds().first());
        QTRY_VERIFY(menuItem(host.overlay, QStringLiteral("导出")));
        QVERIFY(menuItem(host.overlay, QStringLiteral("删除会话")));
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_item_menu_light"));
        host.window->resize(281, 640); // a change of the window's size closes the menu
        QTRY_VERIFY(!menuItem(host.overlay, QStringLiteral("导出")));

        awaitFuture(p.chat()->switchMode(ConversationMode::agent));
        QTRY_COMPARE(host.rowTitles(), QStringList{QStringLiteral("Agent work")});
        host.rightClickRow(host.panel->rowIds().first());
        QTRY_VERIFY(menuItem(host.overlay, QStringLiteral("删除会话")));
        // Export is offered for ask conversations only. The wait for the delete entry above shows
        // that the menu is open, so a missing entry here is really missing.
        QVERIFY(!menuItem(host.overlay, QStringLiteral("导出")));
        // Deleting one asks nothing.
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("删除会话")));
        QTRY_VERIFY(host.panel->rowIds().isEmpty());
        QVERIFY(!QFile::exists(fileOf(agentOne)));
        QVERIFY(!host.confirmDialog());
        // The other tests expect ask mode without switching to it.
        awaitFuture(p.chat()->switchMode(ConversationMode::ask));
    }

    void groupDeleteAsksFirst()
    {
        const auto written = writeFour();
        Providers p;
        PanelHost host(p.chat());
        QTRY_COMPARE(host.rowCount(), 4);
        // The current conversation is put inside the group to be deleted, for the check at the
        // end.
        awaitFuture(p.chat()->loadChat(written[1]->id));

        host.rightClickHeader(0);
        // The label names the group and its size, so this text also checks the count of 2.
        const QString label = QStringLiteral("删除\"今天\"的所有会话 (2个)");
        QVERIFY(clickMenuItem(host.overlay, label));
        QTRY_VERIFY(host.confirmDialog());
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("history_group_confirm"));
        // Cancelled: nothing is gone.
        QTest::mouseClick(host.confirmDialog()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!host.confirmDialog());
        // The row count alone would not show a file deleted behind an unchanged list.
        QVERIFY(QFile::exists(fileOf(written[0])));
        QCOMPARE(host.rowCount(), 4);

        host.rightClickHeader(0);
        QVERIFY(clickMenuItem(host.overlay, label));
        QTRY_VERIFY(host.confirmDialog());
        QTest::mouseClick(host.confirmDialog()->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        // The deletion runs after the dialog is answered, so the rows are polled before the files
        // are checked.
        QTRY_COMPARE(host.rowCount(), 2);
        QVERIFY(!QFile::exists(fileOf(written[0])));
        QVERIFY(!QFile::exists(fileOf(written[1])));
        // The current conversation was in the group: the first one left is opened.
        QTRY_COMPARE(p.chat()->currentConversation()->id, written[2]->id);
        QCOMPARE(host.headerTexts(), (QStringList{QStringLiteral("昨天  (1)"), QStringLiteral("更早  (1)")}));
    }

    void failedDeleteShowsToast()
    {
        const auto written = writeFour();
        Providers p;
        PanelHost host(p.chat());
        QTRY_COMPARE(host.rowCount(), 4);
        // The file's place is taken by a folder that cannot be removed as a file.
        QFile::remove(fileOf(written[3]));
        // The file had to go first, as mkpath cannot make a folder where a file stands. The row is
        // still listed, because the panel read the list before; the folder inside keeps the path
        // from being empty.
        QVERIFY(QDir().mkpath(fileOf(written[3]) + QStringLiteral("/blocker")));
        host.rightClickRow(written[3]->id);
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("删除会话")));
        // Only the beginning is compared, since the reason after it depends on the system.
        QTRY_VERIFY(toastText().startsWith(QStringLiteral("删除失败: ")));
        // Clears the path again, so that no folder stands in for a conversation file in later
        // tests.
        QDir(fileOf(written[3])).removeRecursively();
    }

    void exportWritesWholeFile()
    {
        const auto written = writeFour();
        Providers p;
        PanelHost host(p.chat());
        QTRY_COMPARE(host.rowCount(), 4);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("chat.json"));
        // Filled with far more bytes than a short conversation needs, so any rest of the old
        // content would spoil the comparison below.
        testsupport::writeFile(target, QByteArray(100000, 'x')); // replaced, not overwritten in place
        // The path the scripted dialog returns when the panel asks where to save.
        _dialogs->answer = target;

        host.rightClickRow(written[2]->id);
        QWidget *exportItem = nullptr;
        QTRY_VERIFY((exportItem = menuItem(host.overlay, QStringLiteral("导出"))) != nullptr);
        QTest::mouseMove(exportItem, exportItem->rect().center()); // the submenu opens on a rest
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("导出为 JSON")));
        QTRY_COMPARE(_dialogs->calls, 1);
        QCOMPARE(_dialogs->title, QStringLiteral("导出会话"));
        QVERIFY(_dialogs->suggested.endsWith(QStringLiteral(".json")));
        // The provider's own export text is the reference; first holds the content.
        const auto expected = awaitFuture(p.chat()->buildExportJson(written[2]->id));
        QVERIFY(expected);
        QTRY_COMPARE(QString::fromUtf8(testsupport::readFile(target)), expected->first);
        QVERIFY(QJsonDocument::fromJson(testsupport::readFile(target)).isObject());
        // Hidden files are listed as well, so a temporary file left beside the target would be
        // noticed.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chat.json")});

        // Markdown through the same road; a cancelled dialog writes nothing.
        _dialogs->answer.reset();
        // The second argument picks the format: false gives Markdown, true JSON. Called directly,
        // without the menu.
        host.panel->exportConversation(written[2]->id, false);
        QTRY_COMPARE(_dialogs->calls, 2);
        QVERIFY(_dialogs->suggested.endsWith(QStringLiteral(".md")));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("chat.json")});

        // A folder that does not exist: the user hears of it, nothing is left behind.
        _dialogs->answer = out.filePath(QStringLiteral("missing/chat.md"));
        // This is the third dialog call, the number the last check below relies on.
        host.panel->exportConversation(written[2]->id, false);
        QTRY_VERIFY(toastText().startsWith(QStringLiteral("导出失败: ")));
        QVERIFY(!QFile::exists(out.filePath(QStringLiteral("missing"))));

        // A conversation whose file is gone exports nothing and asks nothing.
        Toast::hide();
        QFile::remove(fileOf(written[3]));
        host.panel->exportConversation(written[3]->id, true);
        // Nothing visible marks the end of this export, so the service is awaited and pending
        // events are delivered before checking that nothing happened.
        awaitFuture(ConversationService::instance().whenIdle());
        QCoreApplication::processEvents();
        // Still 3: the missing file was noticed before any dialog opened.
        QCOMPARE(_dialogs->calls, 3);
        QCOMPARE(toastText(), QString());
    }
};

// Written out instead of using the shared test macro, because the zone has to be set before the
// environment and the application are prepared.
int main(int argc, char **argv)
{
    // The calendar table is written for this zone; set before anything reads the local time.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the new TZ value for its local time functions.
    tzset();
    testsupport::prepareEnvironment();
    QApplication app(argc, argv);
    testsupport::initApp();
    TestChatHistoryPanel tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_chat_history_panel.moc"
