/*
 * Drives a real ChatPanel in a shown window with simulated keys, clicks, drops and input-method
 * events, and checks what the widgets, the chat provider and the settings hold afterwards. The
 * settings, the loopback HTTP server, the web search manager and two temporary folders are made
 * once and shared by the tests, while makeRig() builds a new provider, panel and window for each
 * use. A test that needs an answer queues a scripted reply on the server before it sends; others
 * append messages to the conversation and emit the provider's change signal themselves. Much of
 * the work happens in later event loop turns, so results are polled with QTRY macros. cleanup()
 * puts back part of the shared state, and a test that changes more has to restore it before it
 * returns.
 */
#include "test_main.h"
#include "animation_clock.h"

#include "await_future.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "services/conversation_service.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "web_search/web_search_manager.h"
#include "web_search/web_search_store_p.h"
#include "widget_test_util.h"
#include "chat/chat_composer.h"
#include "chat/chat_empty_states.h"
#include "chat/chat_panel.h"
#include "chat/chat_selectors.h"
#include "chat/context_circular_indicator.h"
#include "chat/message_bubble.h"
#include "chat/message_list_view.h"
#include "chat/picture_attachment.h"
#include "chat/quick_input.h"
#include "controls/toast.h"

#include <qel_markdown/markdown_preview.h>
#include <solvane_base/resident_pages.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>

using namespace testsupport;

namespace {

// Reduces quick inputs to their ids, so that two lists compare by identity and order and a failing
// QCOMPARE prints something readable.
QStringList idsOf(const QList<QuickInput> &inputs)
{
    QStringList ids;
    for (const QuickInput &i : inputs)
        ids << i.id();
    return ids;
}

// A sheet of the window once pending layouts and shows have run.
void sheet(QWidget *window, const QString &name)
{
    // qWait keeps the event loop turning, which a plain sleep would not: posted layout, show and
    // paint events are delivered before the picture is taken.
    QTest::qWait(60);
    saveScreenshot(window, name);
}

// Gives an empty string both when there is no toast and when the last one is hidden, so comparing
// with QString() means "nothing is shown". The text is read as a dynamic property by name; a name
// that does not exist would read as empty too, so it has to match the one the toast uses.
QString toastText()
{
    QWidget *toast = Toast::current();
    return toast && toast->isVisible() ? toast->property("message").toString() : QString();
}

// Encodes a one-colour picture in memory. Despite the name, `kind` picks the format, and PNG is
// just the default. The pixel format matters for big pictures: at one bit per pixel 10000 x 6000
// takes about 7.5 MB before encoding, where RGB32 would take 240 MB.
QByteArray pngBytes(int w, int h, QImage::Format format = QImage::Format_RGB32, const char *kind = "png")
{
    QImage image(w, h, format);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, kind);
    writer.write(image);
    return bytes;
}

// Writes a file under the folder and returns its full path. The name may contain subfolders, but
// they have to exist already because opening a file does not create them. A file of the same name
// is overwritten. QFile flushes and closes as it goes out of scope, so the caller gets the path of
// a complete file.
QString writeTemp(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Drops local files on a widget as the desktop would.
void dropFiles(QWidget *target, const QStringList &paths, const QList<QUrl> &extra = {})
{
    // The drag events below hold a bare pointer to the mime data and do not own it. sendEvent()
    // returns after the handler has run, so the data can be deleted at the end of this function,
    // as long as the target copies what it needs while it handles the drop.
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    // Addresses that are not local files go in as they are, after the files. This is how a web
    // address reaches the drop handler in the "remote ignored" row.
    urls << extra;
    mime->setUrls(urls);
    const QPoint at = target->rect().center();
    // Enter comes before drop, as in a real drag, since a target may set up its drag state on
    // entering. The drop is sent whatever the target answered to the enter, so a refused drag
    // still tests the drop handler.
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    delete mime;
}

// The picker answers with a prepared path (or cancels) and remembers what it was asked.
class PickerAnswers : public FileDialogs {
public:
    // Empty stands for a cancelled dialog. It is read when openFile() is called, so a test can
    // change it between two clicks.
    std::optional<QString> answer;
    QStringList extensions;
    Future<std::optional<QString>> chooseFolder(const QString &) override
    {
        return Future<std::optional<QString>>::resolved({});
    }
    Future<std::optional<QString>> openFile(const QString &, const QStringList &ext) override
    {
        // Keeps the filter of the latest question only. The future returned is already resolved,
        // so the caller does not wait for a dialog.
        extensions = ext;
        return Future<std::optional<QString>>::resolved(answer);
    }
    Future<std::optional<QString>> saveFile(const QString &, const QString &) override
    {
        return Future<std::optional<QString>>::resolved({});
    }
};

// Counts the paint events a widget receives while it lives.
class PaintCounter : public QObject {
public:
    // The counter belongs to the caller and has to outlive this object. Nothing needs removing by
    // hand: Qt drops an event filter when the filtering object is destroyed. For a text field the
    // watched widget has to be the viewport, because a scroll area paints its content there.
    PaintCounter(QWidget *watched, int *count) : _count(count) { watched->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++*_count;
        // False lets the event go on to the widget; true would swallow the paint that is being
        // counted.
        return false;
    }

private:
    int *_count;
};

// Sums what a widget and its descendants paint, in the widget's coordinates.
class PaintedArea : public QObject {
public:
    // Filters the whole application rather than one widget, because each child gets a paint event
    // of its own and children made later have to be counted as well. The destructor takes the
    // filter off again.
    explicit PaintedArea(QWidget *watched) : _watched(watched) { qApp->installEventFilter(this); }
    ~PaintedArea() override { qApp->removeEventFilter(this); }
    // The area painted since the last call, each pixel once.
    qint64 take()
    {
        // Exchanging the region for an empty one reads it and starts the next measurement in one
        // step. The rectangles of a QRegion do not overlap, so their sum counts a pixel once: two
        // 10 x 10 paints that share a 5 x 10 strip give 150, not 200. The 64-bit product keeps
        // large areas from overflowing.
        qint64 area = 0;
        for (const QRect &r : std::exchange(_region, QRegion()))
            area += qint64(r.width()) * r.height();
        return area;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // The filter also sees events of objects that are not widgets; for those the cast gives
        // null and they are passed over. A paint region comes in the coordinates of the widget
        // painted, so it is moved by that widget's place inside the watched one before it is
        // merged. A child at (10, 20) painting its top-left 5 x 5 pixels counts as the square at
        // (10, 20).
        auto *widget = qobject_cast<QWidget *>(object);
        if (event->type() == QEvent::Paint && widget && (widget == _watched || _watched->isAncestorOf(widget)))
            _region += static_cast<QPaintEvent *>(event)->region().translated(widget->mapTo(_watched, QPoint()));
        return false;
    }

private:
    QWidget *_watched;
    QRegion _region;
};

// What the screen shows of a widget (the window's painted pixels), as RGB32.
QImage onScreen(QWidget *widget)
{
    // Reads the pixels the window already has, where QWidget::grab() would paint the widget
    // afresh. Comparing the two shows stale or missing repaints. The widget's rectangle is used
    // directly as image pixels, which holds at a device pixel ratio of 1. Both sides of a
    // comparison are converted to RGB32 so that a difference in pixel format does not count as a
    // difference in content.
    QWidget *window = widget->window();
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    return shown.copy(QRect(widget->mapTo(window, QPoint()), widget->size())).convertToFormat(QImage::Format_RGB32);
}

ChatMessagePtr message(MessageRole role, const QString &text)
{
    auto m = makeMessage(role, text);
    m->status = MessageStatus::done;
    return m;
}

// Builds the body of a streamed chat answer: one "data:" event per piece, closed by the blank line
// that ends a server-sent event. Nothing in here delays anything; the pace is set where the body
// is wrapped into a ScriptedReply. There is no "[DONE]" at the end either: callers append it when
// the answer should finish, and leave it off to keep the answer running.
QByteArray slowAnswer(const QStringList &pieces)
{
    QByteArray body;
    for (const QString &p : pieces) {
        Json delta = Json::object();
        delta["content"] = p.toStdString();
        Json chunk = {{"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}};
        body += "data: " + json::toCompactBytes(chunk) + "\n\n";
    }
    return body;
}

// Whether every message on screen has its bubble there: made for that message, showing its text,
// placed at the item's top and as tall as the item. Empty when so, else what is wrong.
QString rowsOnScreenProblem(MessageListView *list, const ChatMessageList &shown)
{
    // The list may hold just the tail of the conversation, so item numbers are shifted against
    // message numbers. With 100 messages and 30 items, item 0 is message 70.
    const int first = int(shown.size()) - list->count();
    const int viewTop = list->scrollOffset();
    const int viewBottom = viewTop + list->viewport()->height();
    int onScreen = 0;
    for (int i = 0; i < list->count(); ++i) {
        const int top = list->itemTop(i);
        // An item that merely touches an edge of the view has no visible pixel and is skipped: one
        // ending exactly at the view's top is off screen.
        if (top + list->itemHeight(i) <= viewTop || top >= viewBottom)
            continue;
        ++onScreen;
        const ChatMessage &m = *shown[first + i];
        auto *bubble = qobject_cast<MessageBubble *>(list->rowAt(i));
        if (!bubble || !bubble->isVisible())
            return QStringLiteral("no row for item %1 on screen at offset %2").arg(i).arg(viewTop);
        // The id is compared before the text, so a bubble left over from another message is
        // reported as that and not as a wrong text.
        if (bubble->message().id != m.id)
            return QStringLiteral("item %1 shows another message").arg(i);
        const QString text =
            m.role == MessageRole::user ? bubble->userTextView()->text() : bubble->markdownView()->data();
        if (text != m.content)
            return QStringLiteral("item %1 shows another text").arg(i);
        // Item positions count from the top of the content, while a bubble's y counts from the top
        // of the viewport. An item at 1200 with the list scrolled to 1000 has to have its bubble
        // at 200. The heights must agree too, or the next row would overlap or leave a gap.
        if (bubble->y() != top - viewTop || bubble->height() != list->itemHeight(i))
            return QStringLiteral("item %1 at %2 (%3 px), expected %4 (%5 px)")
                .arg(i)
                .arg(bubble->y())
                .arg(bubble->height())
                .arg(top - viewTop)
                .arg(list->itemHeight(i));
    }
    // Finding no row at all is a problem of its own. Without this, an empty list or a scroll
    // position past the items would pass because nothing was compared.
    return onScreen > 0 ? QString() : QStringLiteral("nothing on screen");
}

// Items within a viewport's height of the screen that have no row yet (they come in slices).
int unbuiltNearRows(MessageListView *list)
{
    // The range looked at is three viewports high: the visible one and one on either side. At
    // offset 1000 with a 600 px viewport it runs from 400 to 2200. The condition adds 1 for an
    // item that touches this range and has no row, else 0, so a result of 0 means the slices have
    // caught up.
    const int vh = list->viewport()->height();
    int unbuilt = 0;
    for (int i = 0; i < list->count(); ++i) {
        const int top = list->itemTop(i);
        unbuilt += top + list->itemHeight(i) > list->scrollOffset() - vh && top < list->scrollOffset() + 2 * vh &&
                   !list->rowAt(i);
    }
    return unbuilt;
}

} // namespace

// The members live as long as the test object, so settings, models and saved conversations carry
// over from one test to the next. Tests therefore compare the server's request count with a value
// taken just before, and restore what cleanup() does not.
class TestChatPanel : public QObject {
    Q_OBJECT

    LoopbackHttpServer *_server = nullptr;
    std::shared_ptr<SettingsProvider> _settings;
    std::unique_ptr<WebSearchManager> _webSearch;
    // The valid workspace that cleanup() returns to after each test, so agent mode can send unless
    // a test sets something else.
    QTemporaryDir _workspace;
    // Holds the pictures, project folders and other files that tests write. It is not emptied
    // between tests, and a name used again overwrites the earlier file.
    QTemporaryDir _files;

    // A live panel in a shown window wired to a real chat controller and the settings.
    struct Rig {
        // The order of the members matters: they are destroyed from last to first, so the host
        // with its window goes before the provider that the panel was built on.
        std::unique_ptr<ChatProvider> chat;
        std::unique_ptr<widgettest::OverlayHost> host;
        // A plain pointer for convenience; makeRig() hands the panel to the host.
        ChatPanel *panel = nullptr;
        ChatComposer *composer() const { return panel->composer(); }
        ComposerTextEdit *field() const { return panel->composer()->textEdit(); }
    };

    // Builds the chain from settings to provider to panel to window. The shared settings and web
    // search manager are passed in, while provider, panel and window are new, so an open
    // conversation or pending pictures do not reach the next test through them.
    std::unique_ptr<Rig> makeRig(ConversationMode mode, QSize size = QSize(1000, 760))
    {
        auto rig = std::make_unique<Rig>();
        rig->chat = std::make_unique<ChatProvider>();
        // The mode is stored before the provider gets the settings for the first time, so the
        // provider starts in it and the panel is built with the matching empty state.
        awaitFuture(_settings->setConversationMode(mode));
        rig->chat->onSettingsChanged(_settings);
        rig->chat->onWebSearchManagerChanged(_webSearch.get());
        ChatProvider *p = rig->chat.get();
        // The provider is the context object of the connection, so Qt drops the connection when
        // the provider goes. The settings outlive each rig, and without the context a later change
        // would call into a deleted provider. The lambda holds its own copy of the shared pointer.
        connect(_settings.get(), &SettingsProvider::changed, p, [p, s = _settings] { p->onSettingsChanged(s); });
        rig->panel = new ChatPanel(p, _settings, _webSearch.get());
        rig->host = std::make_unique<widgettest::OverlayHost>(size, rig->panel);
        // The home screen's page background.
        AppTheme::instance().applyPalette(rig->host->window.get());
        rig->host->window->setAutoFillBackground(true);
        return rig;
    }

    // A saved conversation of `count` messages (every answer `lines` lines long), opened.
    QString openConversation(Rig &rig, int count, int lines = 3)
    {
        // Even numbers are one-line questions and odd numbers are answers of `lines` lines, so an
        // even count ends with an answer. The conversation is saved and then loaded by id, which
        // takes the panel through the same path as opening one from the history. The id is
        // returned so that a test can come back to it.
        Conversation conversation(rig.chat->mode());
        for (int i = 0; i < count; ++i) {
            QStringList body;
            for (int l = 0; l < (i % 2 ? lines : 1); ++l)
                body << QStringLiteral("message %1 line %2").arg(i).arg(l);
            conversation.messages.append(message(i % 2 ? MessageRole::assistant : MessageRole::user, body.join('\n')));
        }
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig.chat->loadChat(conversation.id));
        // Gives the list a few event loop turns to lay out what was loaded; tests that need the
        // exact bottom still poll for it.
        QTest::qWait(30);
        return conversation.id;
    }

    void useAskModel(const QString &id) { awaitFuture(_settings->setAskModel(id)); }

private slots:
    // Runs once, before the first test. The server has to be listening before its address is put
    // into the model entries, because baseUrl() is read here and stored with them.
    void initTestCase()
    {
        QVERIFY(_workspace.isValid() && _files.isValid());
        _settings = awaitFuture(SettingsProvider::create());
        _server = new LoopbackHttpServer(this);
        QVERIFY(_server->listen());
        const QString url = _server->baseUrl() + QStringLiteral("/v1");
        // The entries below cover the cases the tests need: one that can send without a key, one
        // that lacks a needed key, one with a key, and one that is switched off. The model menu
        // test expects the enabled ones by name and in this order, so a model added here changes
        // its list as well as the thirty counted in the long menu.
        awaitFuture(
            _settings->addModel(ModelConfig(QStringLiteral("m-local"), QStringLiteral("Local GPT"), url, QString(),
                                            QStringLiteral("gpt-test"), true, ApiProvider::proxy, 1000)));
        // Its empty key is what the "remote without key" row relies on: the send has to be refused
        // before a request is made.
        awaitFuture(_settings->addModel(ModelConfig(QStringLiteral("m-remote"), QStringLiteral("Remote Claude"),
                                                    QStringLiteral("https://api.remote.test/v1"), QString(),
                                                    QStringLiteral("claude-x"), true)));
        awaitFuture(_settings->addModel(ModelConfig(QStringLiteral("m-plain"), QStringLiteral("Plain"), url,
                                                    QStringLiteral("sk-1"), QStringLiteral("my-local-model"), true)));
        // The last argument switches it off. It may not appear in the model menu, and choosing it
        // by id has to count as having no model.
        awaitFuture(_settings->addModel(ModelConfig(QStringLiteral("m-off"), QStringLiteral("Off"), url, QString(),
                                                    QStringLiteral("gpt-off"), false)));
        useAskModel(QStringLiteral("m-local"));
        awaitFuture(_settings->setAgentModel(QStringLiteral("m-local")));
        awaitFuture(_settings->setWorkspacePath(_workspace.path()));
        _webSearch = std::make_unique<WebSearchManager>();
        awaitFuture(_webSearch->load());
    }

    // Qt Test runs this after each test function and data row, also after a failed one. The toast
    // is hidden because it is reached through a global and would be read by the next test. The ask
    // model and the workspace are restored; the agent model, the theme, the list of models and the
    // quick inputs are left to the tests that change them. Widgets waiting for deleteLater() are
    // deleted here so that they do not live on into the next test.
    void cleanup()
    {
        Toast::hide();
        useAskModel(QStringLiteral("m-local"));
        awaitFuture(_settings->setWorkspacePath(_workspace.path()));
        flushDeferredDeletes();
    }

    // ---- empty states ----

    void emptyStatesFollowTheMode()
    {
        auto rig = makeRig(ConversationMode::ask);
        QVERIFY(qobject_cast<AskEmptyState *>(rig->panel->emptyState()));
        QCOMPARE(rig->field()->placeholderText(), QStringLiteral("请输入问题… (Enter 发送, Shift+Enter 换行)"));
        // The field paints the new hint: Qt repaints it by itself only when a hint appears or goes.
        QTest::qWait(50);
        // Counting starts after the wait above, so the paints of the first show are not taken for
        // the repaint that the mode switch has to cause.
        int paints = 0;
        PaintCounter counter(rig->field()->viewport(), &paints);
        awaitFuture(rig->chat->switchMode(ConversationMode::agent));
        auto *agent = qobject_cast<AgentEmptyState *>(rig->panel->emptyState());
        QVERIFY(agent);
        QCOMPARE(rig->field()->placeholderText(), QStringLiteral("描述任务目标… (Enter 发送, Shift+Enter 换行)"));
        QTRY_VERIFY(paints > 0);
        // With a workspace the hint row is hidden; without one it shows, but not while dragging.
        auto *hint = agent->findChild<QWidget *>(QStringLiteral("hint"));
        // Both sides of the hint are checked on the same widget: it is there from the start and is
        // hidden or shown as the workspace changes, without the empty state being built again.
        QVERIFY(hint->isHidden());
        awaitFuture(_settings->setWorkspacePath(QString()));
        QVERIFY(!hint->isHidden());
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(_workspace.path())});
        // Enter and leave are sent one by one here, not through dropFiles(), because the state
        // between them is what is tested. The mime data has to stay alive until the enter event is
        // no longer used, so it is deleted at the end.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(agent, &enter);
        QVERIFY(agent->isDragging());
        QVERIFY(hint->isHidden());
        QCOMPARE(agent->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("拖放以设置工作区"));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(agent, &leave);
        QVERIFY(!agent->isDragging());
        QCOMPARE(agent->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("开始使用智能体"));
        delete mime;
    }

    void agentDropSetsTheWorkspace_data()
    {
        // The expected workspace is a keyword and not a path, because the temporary folder is not
        // known when the table is built. The test turns "folder" into the project folder, "parent"
        // into the folder of the dropped file, and "" into the workspace set beforehand.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedWorkspace"); // "" = unchanged
        QTest::addColumn<QString>("expectedToast");
        QTest::newRow("folder") << "folder"
                                << "folder"
                                << "";
        QTest::newRow("file gives its folder") << "file"
                                               << "parent"
                                               << "已将文件所在文件夹设为工作区：";
        QTest::newRow("several: first only") << "several"
                                             << "folder"
                                             << "";
        QTest::newRow("root refused") << "root"
                                      << ""
                                      << "不能将根目录或主目录设为工作区：";
        QTest::newRow("home refused") << "home"
                                      << ""
                                      << "不能将根目录或主目录设为工作区：";
        QTest::newRow("missing ignored") << "missing"
                                         << ""
                                         << "";
        QTest::newRow("remote ignored") << "remote"
                                        << ""
                                        << "";
    }
    void agentDropSetsTheWorkspace()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedWorkspace);
        QFETCH(QString, expectedToast);
        // A path that none of the rows drops, so an accepted drop changes it visibly and a refused
        // one can be recognised by it being unchanged.
        awaitFuture(_settings->setWorkspacePath(QStringLiteral("/nowhere/before")));
        auto rig = makeRig(ConversationMode::agent);
        auto *agent = qobject_cast<AgentEmptyState *>(rig->panel->emptyState());
        QVERIFY(agent);
        // The final check compares paths as strings. The temporary folder may be reached through a
        // symbolic link, so its canonical form is taken here to give one spelling for the same
        // folder.
        const QString folder = QDir(_files.path()).canonicalPath() + QStringLiteral("/project");
        QDir().mkpath(folder + QStringLiteral("/src"));
        // Relies on the mkpath() above: writeTemp() does not create the "src" folder.
        const QString file = writeTemp(_files, QStringLiteral("project/src/main.c"), "int main;");
        if (kind == "folder")
            dropFiles(agent, {folder});
        else if (kind == "file")
            dropFiles(agent, {file});
        else if (kind == "several")
            dropFiles(agent, {folder, file});
        else if (kind == "root")
            dropFiles(agent, {QStringLiteral("/")});
        else if (kind == "home")
            dropFiles(agent, {QDir::homePath()});
        else if (kind == "missing")
            dropFiles(agent, {folder + QStringLiteral("/gone")});
        else
            dropFiles(agent, {}, {QUrl(QStringLiteral("https://example.com/folder"))});
        // Storing the workspace is asynchronous. The rows that expect no change need the wait too,
        // since a late change would otherwise go unnoticed.
        QTest::qWait(20);
        const QString expected = expectedWorkspace == "folder"   ? folder
                                 : expectedWorkspace == "parent" ? folder + QStringLiteral("/src")
                                                                 : QStringLiteral("/nowhere/before");
        QCOMPARE(_settings->workspacePath(), expected);
        if (expectedToast.isEmpty())
            QCOMPARE(toastText(), QString());
        else
            QVERIFY2(toastText().startsWith(expectedToast), qPrintable(toastText()));
        // The toast has to name the folder that was chosen, not the file that was dropped, written
        // with the platform's own separators.
        if (kind == "file")
            QVERIFY(toastText().endsWith(QDir::toNativeSeparators(folder + QStringLiteral("/src"))));
    }

    // ---- send checks ----

    void sendChecks_data()
    {
        // Mode 0 is ask and 1 is agent. In the workspace column "none" clears the path and
        // "deleted" removes the folder behind it; an empty cell keeps the valid temporary
        // workspace.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no model") << 0 << ""
                                  << ""
                                  << "请先选择模型";
        QTest::newRow("disabled model") << 0 << "m-off"
                                        << ""
                                        << "请先选择模型";
        QTest::newRow("remote without key") << 0 << "m-remote"
                                            << ""
                                            << "请先为当前模型填写 API Key";
        QTest::newRow("agent without workspace") << 1 << "m-local"
                                                 << "none"
                                                 << "请先选择工作目录";
        QTest::newRow("agent workspace deleted") << 1 << "m-local"
                                                 << "deleted"
                                                 << "当前工作目录已不存在，请重新选择";
    }
    void sendChecks()
    {
        // Each row breaks one condition for sending and expects the same outcome: a toast that
        // says which one, the typed text still in the field, no request and no running answer.
        QFETCH(int, mode);
        QFETCH(QString, model);
        QFETCH(QString, workspace);
        QFETCH(QString, toast);
        const bool agent = mode == 1;
        auto rig = makeRig(agent ? ConversationMode::agent : ConversationMode::ask);
        // Ask and agent mode have separate model choices, so the row's model goes to the one that
        // the mode under test reads.
        if (agent)
            awaitFuture(_settings->setAgentModel(model));
        else
            useAskModel(model);
        if (workspace == "none")
            awaitFuture(_settings->setWorkspacePath(QString()));
        if (workspace == "deleted") {
            // The order is the point: the folder exists when it is stored and disappears
            // afterwards. The send therefore has to look at the disk again and cannot rely on the
            // path having been good when it was set.
            const QString gone = _files.filePath(QStringLiteral("was-here"));
            QDir().mkpath(gone);
            awaitFuture(_settings->setWorkspacePath(gone));
            QDir(gone).removeRecursively();
        }
        // The server is shared by the tests, so its count is not zero here; what matters is that
        // it does not grow.
        const int before = _server->requestCount();
        QTest::keyClicks(rig->field(), QStringLiteral("hello"));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QCOMPARE(toastText(), toast);
        QCOMPARE(rig->field()->toPlainText(), QStringLiteral("hello")); // the text stays
        QCOMPARE(_server->requestCount(), before);
        QVERIFY(!rig->chat->isProcessing());
        // cleanup() restores the ask model and the workspace but not the agent model, so that one
        // is put back here.
        awaitFuture(_settings->setAgentModel(QStringLiteral("m-local")));
    }

    void enterOnEmptyFieldDoesNothing()
    {
        auto rig = makeRig(ConversationMode::ask);
        // Taken while the field is empty, as the height of one line to compare with once it has
        // grown.
        const int oneLine = rig->field()->height();
        QTest::keyClicks(rig->field(), QStringLiteral("  "));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QCOMPARE(toastText(), QString());
        QCOMPARE(rig->chat->messages().size(), 0);
        // Shift+Enter and the keypad's Enter break the line.
        QTest::keyClick(rig->field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(rig->field(), Qt::Key_Enter, Qt::KeypadModifier);
        // The two blanks are still there, so the first Return neither sent nor cleared them, and
        // the two later keys added one line break each.
        QCOMPARE(rig->field()->toPlainText(), QStringLiteral("  \n\n"));
        QCOMPARE(rig->chat->messages().size(), 0);
        // The field grows with its lines, up to six.
        QTest::keyClicks(rig->field(), QStringLiteral("a"));
        QVERIFY(rig->field()->height() > oneLine);
        // Measured with three lines in the field: two breaks, then the "a".
        const int six = rig->field()->sizeHint().height();
        // Five more breaks make eight lines, which is past the limit of six.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(rig->field(), Qt::Key_Return, Qt::ShiftModifier);
        // The hint equals the larger of the two values exactly when it is not below the earlier
        // one, so this says that more lines did not shrink the field.
        QCOMPARE(rig->field()->sizeHint().height(), std::max(six, rig->field()->sizeHint().height()));
        // The cap itself: six line heights and up to 20 px for the space around the text. With a
        // line spacing of 18 px the hint may be 128 px at most, although the eight lines alone
        // would need 144.
        QVERIFY(rig->field()->sizeHint().height() <= 6 * rig->field()->fontMetrics().lineSpacing() + 20);
    }

    // An Enter that commits an input-method composition only commits.
    void enterEndingACompositionDoesNotSend()
    {
        auto rig = makeRig(ConversationMode::ask);
        rig->field()->setFocus();
        // A preedit text without a commit string opens a composition: the letters are shown in the
        // field but are not yet part of its text.
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QCoreApplication::sendEvent(rig->field(), &preedit);
        QVERIFY(rig->field()->isComposing());
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QCOMPARE(rig->chat->messages().size(), 0);
        QInputMethodEvent commit;
        // The commit event has no preedit text, so it ends the composition and puts the character
        // into the document in one step.
        commit.setCommitString(QStringLiteral("你"));
        QCoreApplication::sendEvent(rig->field(), &commit);
        QTest::keyClick(rig->field(), Qt::Key_Return); // the same Enter, delivered after the commit
        QCOMPARE(rig->chat->messages().size(), 0);
        QCOMPARE(rig->field()->toPlainText(), QStringLiteral("你"));
        // The Return above and the one below are the same key press for the field; what sets them
        // apart is that the event loop has run in between. After this wait the commit is over and
        // Return means send again.
        QTest::qWait(10);
        _server->enqueue(ScriptedReply::sse(slowAnswer({QStringLiteral("好")}) + "data: [DONE]\n\n"));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        // Two messages are the question and the answer started for it. The test then waits for the
        // end of the stream, so that no answer is running while the rig is torn down.
        QTRY_COMPARE(rig->chat->messages().size(), 2);
        QTRY_VERIFY(!rig->chat->isProcessing());
    }

    // ---- sending, streaming, stopping ----

    void sendStreamsTheAnswerIntoTheList()
    {
        auto rig = makeRig(ConversationMode::ask);
        const QByteArray fixture = readFixture(QStringLiteral("streams/openai-chat-text.sse"));
        // Queued before the key press, so the reply is there when the request arrives.
        _server->enqueue(ScriptedReply::sse(fixture, 160, 8));
        QTest::keyClicks(rig->field(), QStringLiteral("What is the weather?"));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QCOMPARE(rig->field()->toPlainText(), QString());
        // The stop button marks a running answer, and the four checks that follow hold only during
        // that time: the field and the picture button are locked, and the empty state is gone.
        QTRY_VERIFY(rig->composer()->sendButton()->isStopMode());
        QVERIFY(!rig->field()->isEnabled());
        QVERIFY(!rig->composer()->addPictureButton()->isEnabled());
        QVERIFY(rig->panel->emptyState() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!rig->chat->isProcessing(), 10000);
        QVERIFY(!rig->composer()->sendButton()->isStopMode());
        QVERIFY(rig->field()->isEnabled());
        // Qt takes the focus from a widget that is disabled, so the field has to be given it back
        // after the answer for the user to go on typing.
        QTRY_VERIFY(rig->field()->hasFocus());
        QCOMPARE(rig->panel->messageList()->count(), 2);
        QVERIFY(
            rig->chat->messages().last()->content.startsWith(QStringLiteral("I'm unable to provide real-time weather")));
        // Polled because the last text can still change the row's height after the provider has
        // stopped processing.
        QTRY_COMPARE(rig->panel->messageList()->distanceFromBottom(), 0);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_streamed"));
    }

    // A row is set again when its message's text changes, also to another text of the same length.
    void rowTakesAnEditOfTheSameLength()
    {
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 2);
        const ChatMessagePtr answer = rig->chat->messages().last();
        QString edited = answer->content;
        // Swaps one character, so neither length, id nor message pointer changes and only a
        // comparison of the text itself can notice the edit. Taking Y when the text already starts
        // with X makes sure that it really differs.
        edited[0] = edited[0] == u'X' ? u'Y' : u'X';
        answer->content = edited;
        // The text was changed behind the provider's back, so its signal is emitted by hand to
        // make the panel look at the messages again.
        emit rig->chat->changed();
        QWidget *row = rig->panel->messageList()->rowAt(1);
        QVERIFY(row);
        auto *view = row->findChild<MarkdownPreview *>(QStringLiteral("answer"));
        QVERIFY(view);
        QTRY_COMPARE(view->data(), edited);
    }

    // A double click on send sends once and never stops the answer it sent; a later click stops.
    void doubleClickOnSendDoesNotStop()
    {
        // The same button sends and stops, so the second half of a double click lands on what is
        // by then a stop button.
        auto rig = makeRig(ConversationMode::ask);
        ScriptedReply open =
            ScriptedReply::sse(slowAnswer({QStringLiteral("part one "), QStringLiteral("part two ")}), 0);
        // The body has no "[DONE]" and the connection stays open, so the answer cannot end by
        // itself. If it is no longer processing, a click has stopped it.
        open.keepOpen = true;
        _server->enqueue(open);
        const int before = _server->requestCount();
        QTest::keyClicks(rig->field(), QStringLiteral("go"));
        QTest::mouseDClick(rig->composer()->sendButton(), Qt::LeftButton);
        QTest::mouseClick(rig->composer()->sendButton(), Qt::LeftButton); // within the double-click time
        QVERIFY(_server->waitForRequests(before + 1));
        QTRY_COMPARE(rig->chat->messages().last()->content, QStringLiteral("part one part two "));
        // Both pieces have arrived and the answer still runs after three quick clicks, with one
        // request made: the extra clicks neither stopped it nor sent again.
        QVERIFY(rig->chat->isProcessing());
        QCOMPARE(_server->requestCount(), before + 1);
        // Past the double-click interval the next click counts as a new decision, and this one has
        // to stop the answer.
        QTest::qWait(QApplication::doubleClickInterval() + 20);
        QTest::mouseClick(rig->composer()->sendButton(), Qt::LeftButton);
        QTRY_VERIFY(!rig->chat->isProcessing());
        // A stopped answer is marked with the error status, not as done, though the text received
        // so far was complete.
        QCOMPARE(rig->chat->messages().last()->status, MessageStatus::error);
        QVERIFY(!rig->composer()->sendButton()->isStopMode());
    }

    // ---- render window and scrolling ----

    void renderWindowGrowsNearTheTop()
    {
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 100);
        MessageListView *list = rig->panel->messageList();
        // Of 100 messages the newest 30 are rendered at first, so the window starts at message 70.
        QCOMPARE(rig->panel->renderStart(), 70);
        QCOMPARE(list->count(), 30);
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        QVERIFY(rig->panel->isAtBottom());
        QList<int> starts;
        // The upper limit on steps ends the loop with a failed comparison, instead of hanging, if
        // the window does not grow.
        for (int step = 0; step < 8 && rig->panel->renderStart() > 0; ++step) {
            list->scrollTo(0);
            // Read straight after the scroll, so the window has to grow within scrollTo() itself.
            // It goes 70, 40, 10 and then 0, because just 10 messages are left for the last step.
            // The following wait would show a window that keeps growing without the user
            // scrolling: growth from 40 to 10 during it would make the list {40, 0}.
            starts << rig->panel->renderStart();
            QTest::qWait(40);
        }
        QCOMPARE(starts, (QList<int>{40, 10, 0}));
        QCOMPARE(list->count(), 100);
        list->scrollTo(0);
        QTest::qWait(40);
        QCOMPARE(rig->panel->renderStart(), 0);
        // The oldest message is at the top.
        QCOMPARE(list->keys().first(), rig->chat->messages().first()->id);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_top"));
    }

    void shortConversationRendersWhole()
    {
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 20, 1);
        // Twenty messages are fewer than the thirty rendered at first, so the window starts at the
        // first message and scrolling to the top has nothing to add.
        QCOMPARE(rig->panel->renderStart(), 0);
        QCOMPARE(rig->panel->messageList()->count(), 20);
        rig->panel->messageList()->scrollTo(0);
        QTest::qWait(30);
        QCOMPARE(rig->panel->renderStart(), 0);
        // A new chat resets to the empty state and forgets the old conversation.
        rig->chat->newChat();
        QVERIFY(qobject_cast<AskEmptyState *>(rig->panel->emptyState()));
        QCOMPARE(rig->panel->messageList()->count(), 0);
    }

    // Once the user stays on a new chat, the pages read of the font files go back to the page
    // cache; what is on screen is drawn the same, and the next text reads them again.
    void leavingHandsBackFontPages()
    {
#ifndef Q_OS_LINUX
        QSKIP("Linux only");
#else
        auto rig = makeRig(ConversationMode::ask);
        Conversation conversation(rig->chat->mode());
        conversation.messages.append(message(MessageRole::user, QStringLiteral("用中文解释一下缓存")));
        conversation.messages.append(
            message(MessageRole::assistant, QStringLiteral("**缓存**把读过的数据留在近处，下次读取就不必再走远路。\n\n"
                                                           "- 页缓存：文件读过的页\n- 字形缓存：画过的字")));
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig->chat->loadChat(conversation.id));
        // grab() paints the window into an image whose content is not needed: the painting makes
        // Qt read the glyphs, and with them pages of the font files.
        rig->host->window->grab();
        const auto fontPages = [] { return residentpages::resident(residentpages::isFontFile); };
        // The level after a conversation was drawn. It has to be above zero, or the later check
        // against a quarter of it could not show anything.
        const qint64 read = fontPages();
        QVERIFY(read > 0);
        rig->chat->newChat();
        QWidget *empty = rig->panel->emptyState();
        QVERIFY(empty);
        // Taken before the pages go, to compare with a second grab afterwards: giving the memory
        // back must not change a pixel.
        const QImage shown = empty->grab().toImage();
        // What the panel draws once they went (its caret, a hover) may read a few again.
        QTRY_VERIFY_WITH_TIMEOUT(fontPages() < read / 4, 10000);
        QCOMPARE(empty->grab().toImage(), shown);
        // Opening the same conversation again draws its text anew, so font pages have to come back
        // into memory.
        awaitFuture(rig->chat->loadChat(conversation.id));
        rig->host->window->grab();
        QVERIFY(fontPages() > 0);
#endif
    }

    // While the user reads above the bottom, new text never moves the list; at the bottom it
    // follows the answer.
    void readingAboveTheBottomStaysStill()
    {
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 40, 6);
        MessageListView *list = rig->panel->messageList();
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        QStringList pieces;
        // Sixty lines that arrive slowly give the test time to scroll away and to measure while
        // the answer is still growing.
        for (int i = 0; i < 60; ++i)
            pieces << QStringLiteral("word %1 and more words to wrap the line\n").arg(i);
        _server->enqueue(ScriptedReply::sse(slowAnswer(pieces) + "data: [DONE]\n\n", 400, 25));
        QTest::keyClicks(rig->field(), QStringLiteral("long please"));
        QTest::keyClick(rig->field(), Qt::Key_Return);
        // Waits until the answer has some length, so that the next check shows the list following
        // text that has really arrived, not resting at the old bottom.
        QTRY_VERIFY(rig->chat->messages().last()->content.size() > 200);
        QTRY_COMPARE(list->distanceFromBottom(), 0); // following
        // Scrolling up by 500 px leaves the bottom, which has to end the following. The answer
        // goes on in the meantime.
        list->scrollTo(list->scrollOffset() - 500);
        QVERIFY(!rig->panel->isAtBottom());
        // (The rows above come in later slices, their measured heights moving the offset, not the view.)
        QTRY_COMPARE(unbuiltNearRows(list), 0);
        const int offset = list->scrollOffset();
        // With 40 loaded messages plus the new question and its answer there are 42, so this is
        // message 38: a finished one above the two new ones. Its place in the list is looked up by
        // id because item numbers can differ from message numbers.
        const QString read = rig->chat->messages()[rig->chat->messages().size() - 4]->id;
        const int index = int(list->keys().indexOf(read));
        QVERIFY(list->rowAt(index));
        const int y = list->rowAt(index)->y();
        const qsizetype length = rig->chat->messages().last()->content.size();
        // Another 200 characters have to arrive after the positions were noted; otherwise "nothing
        // moved" could just mean that nothing had come in.
        QTRY_VERIFY(rig->chat->messages().last()->content.size() > length + 200);
        QTest::qWait(40);
        QCOMPARE(list->scrollOffset(), offset);
        QCOMPARE(list->rowAt(index)->y(), y);
        QTRY_VERIFY_WITH_TIMEOUT(!rig->chat->isProcessing(), 10000);
        QCOMPARE(list->scrollOffset(), offset);
        // The view was 500 px above the bottom and has not moved, so the text added since then can
        // only have made the distance larger.
        QVERIFY(list->distanceFromBottom() > 500);
    }

    // A streaming answer repaints only what changed: following it, the new lines and what scrolled
    // into view; read from above, nothing. After every chunk the screen shows what a fresh paint of
    // the same state shows.
    // Bubbles repaint only what they gain when they grow; a window made narrower or wider must
    // still show every row as a fresh paint does (text wrapped again, edges moved).
    void resizedWindowShowsWhatAFreshPaintShows_data()
    {
        // The rig's window is 1000 px wide at first, so one row makes the text wrap into more
        // lines and the other into fewer.
        QTest::addColumn<int>("width");
        QTest::newRow("narrower") << 820;
        QTest::newRow("wider") << 1200;
    }
    void resizedWindowShowsWhatAFreshPaintShows()
    {
        QFETCH(int, width);
        // Holds animations still, so that two pictures taken one after the other can differ
        // through missing repaints and not through a moving part.
        ManualAnimationClock clock;
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 20, 6);
        // The messages are appended to the open conversation directly, and the signal below tells
        // the panel; neither server nor storage is involved.
        auto &messages = rig->chat->currentConversation()->messages;
        messages.append(makeMessage(MessageRole::user, QStringLiteral("a question long enough to wrap again when "
                                                                      "the window is made narrower than it was")));
        messages.append(makeMessage(MessageRole::assistant,
                                    QString::fromUtf8(readFixture(QStringLiteral("answers/en_bayes_theorem.md")))));
        emit rig->chat->changed();
        QTest::qWait(200);
        rig->host->window->resize(width, rig->host->window->height());
        // The panel is given the window's new rectangle explicitly, so the test does not depend on
        // the host passing the resize on.
        rig->panel->setGeometry(rig->host->window->rect());
        QTest::qWait(300);
        QWidget *viewport = rig->panel->messageList()->viewport();
        // The viewport is 8 px narrower than the window, so 820 gives 812 and 1200 gives 1192.
        // This shows that the new width has reached the list before any pixels are compared.
        QCOMPARE(viewport->width(), width - 8);
        QVERIFY(onScreen(viewport) == viewport->grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    void streamedAnswerRepaintsOnlyWhatChanged_data()
    {
        QTest::addColumn<int>("readAbove"); // pixels the user scrolled up from the bottom
        QTest::newRow("following the bottom") << 0;
        QTest::newRow("scrolled up reading") << 300;
    }
    void streamedAnswerRepaintsOnlyWhatChanged()
    {
        QFETCH(int, readAbove);
        ManualAnimationClock clock; // the streaming dots hold still
        auto rig = makeRig(ConversationMode::ask);
        openConversation(*rig, 20, 6);
        MessageListView *list = rig->panel->messageList();
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        const QString text = QString::fromUtf8(readFixture(QStringLiteral("answers/en_bayes_theorem.md")));
        // An empty answer marked as streaming stands in for a running request. With no server
        // involved, the test decides when each piece arrives and can measure its paints one by
        // one.
        ChatMessagePtr answer = makeMessage(MessageRole::assistant, QString());
        answer->status = MessageStatus::streaming;
        rig->chat->currentConversation()->messages.append(answer);
        qsizetype at = 0;
        // Adds the next 24 characters per round and reports each change as the provider would.
        // `at` lives outside the lambda, so calls continue where the last one ended: 12 rounds
        // bring the answer to 288 characters, and the 30 measured ones below to 1008.
        const auto stream = [&](int chunks) {
            for (int n = 0; n < chunks; ++n, at += 24) {
                answer->content += QStringView(text).mid(at, 24);
                emit rig->chat->changed();
                QTest::qWait(50); // the list's and the answer's frames, then the paint
            }
        };
        stream(12);
        if (readAbove > 0) {
            list->scrollTo(list->scrollOffset() - readAbove);
            QTest::qWait(50);
            QVERIFY(!list->isFollowingBottom());
        }
        QWidget *viewport = list->viewport();
        const qint64 whole = qint64(viewport->width()) * viewport->height();
        // Created after the first chunks and the scroll, so their paints are not counted. The
        // composer has a counter of its own because it lies outside the list's viewport.
        PaintedArea painted(viewport);
        PaintedArea composerPainted(rig->composer());
        for (int n = 0; n < 30; ++n) {
            const QImage before = onScreen(viewport);
            const int offset = list->scrollOffset();
            stream(1);
            // Read before the comparison below, whose grabs paint the whole view and would drown
            // the area of this chunk.
            const qint64 area = painted.take();
            // On a loaded machine the chunk's frame may come after the wait: what the screen
            // shows must still settle on what a fresh paint shows.
            QImage shown = onScreen(viewport);
            QTRY_VERIFY2_WITH_TIMEOUT((shown = onScreen(viewport)) ==
                                          viewport->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                      qPrintable(QStringLiteral("chunk %1").arg(n)), 5000);
            painted.take(); // (a grab paints the view whole, off the screen)
            // Nothing the composer shows changed (its field's blinking cursor aside).
            QVERIFY2(composerPainted.take() < 1000, qPrintable(QStringLiteral("chunk %1").arg(n)));
            // Someone reading above has to see neither movement nor a changed pixel, and less than
            // 2 % of the view may be painted. Following the bottom, less than a third may be. For
            // a view of 992 x 600 px, which is 595200 px, the limits are 11904 and 198400.
            if (readAbove > 0) {
                QCOMPARE(list->scrollOffset(), offset);
                QVERIFY2(shown == before, qPrintable(QStringLiteral("chunk %1").arg(n)));
                QVERIFY2(area < whole / 50, qPrintable(QStringLiteral("chunk %1 painted %2 px").arg(n).arg(area)));
            } else {
                QCOMPARE(list->distanceFromBottom(), 0);
                QVERIFY2(area < whole / 3,
                         qPrintable(QStringLiteral("chunk %1 painted %2 of %3 px").arg(n).arg(area).arg(whole)));
            }
        }
        QVERIFY(list->scrollOffset() > 0);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_streaming_%1").arg(readAbove > 0 ? "read" : "follow"));
    }

    // Long conversations of real answers: whatever is scrolled to has its bubbles built and placed
    // at once, the rows near it follow, and switching back and forth opens each at its bottom with
    // none of the other's rows left.
    void longConversationsShowWhatIsScrolledTo()
    {
        QStringList answers;
        for (const QString &name : QDir(fixturePath(QStringLiteral("answers"))).entryList({QStringLiteral("*.md")}))
            answers << QString::fromUtf8(readFixture(QStringLiteral("answers/") + name));
        // Makes sure that the fixtures were found. With an empty list the modulo below would
        // divide by zero.
        QVERIFY(answers.size() > 10);
        QStringList ids;
        for (int c = 0; c < 2; ++c) {
            Conversation conversation(ConversationMode::ask);
            // Questions and answers alternate, and the second conversation starts seven answers
            // further on, wrapping around at the end. With 12 answers its first one is number 7
            // and its sixth is (5 + 7) % 12 = 0. The two conversations thus show different texts
            // at the same places, and a row left over from the other one is noticed.
            for (int i = 0; i < 120; ++i)
                conversation.messages.append(
                    i % 2 ? message(MessageRole::assistant, answers[(i / 2 + c * 7) % answers.size()])
                          : message(MessageRole::user, QStringLiteral("question %1 of %2").arg(i).arg(c)));
            awaitFuture(ConversationService::instance().saveConversation(conversation));
            ids << conversation.id;
        }
        auto rig = makeRig(ConversationMode::ask);
        MessageListView *list = rig->panel->messageList();
        // Opens a conversation and checks it twice: right after a forced layout, when the visible
        // rows have to be there already, and again once the rows near the view have been built.
        const auto atBottomOf = [&](const QString &id) {
            awaitFuture(rig->chat->loadChat(id));
            list->layoutNow();
            QCOMPARE(list->distanceFromBottom(), 0);
            QCOMPARE(rowsOnScreenProblem(list, rig->chat->messages()), QString());
            // The rows a viewport above arrive in later slices; the view stays at the bottom meanwhile.
            QTRY_COMPARE(unbuiltNearRows(list), 0);
            QCOMPARE(list->distanceFromBottom(), 0);
            QCOMPARE(rowsOnScreenProblem(list, rig->chat->messages()), QString());
            // Bubbles that do not belong to the conversation shown may still exist, for instance
            // kept for reuse, but they have to be hidden.
            for (MessageBubble *bubble : list->viewport()->findChildren<MessageBubble *>())
                QVERIFY2(list->keys().contains(bubble->message().id) || !bubble->isVisible(),
                         "a row of the conversation left is shown");
        };
        atBottomOf(ids[0]);
        // A failed check inside the lambda returns from the lambda and not from the test, so the
        // result has to be asked for here.
        if (QTest::currentTestFailed())
            return;
        // Up to the first message, a wheel turn or a page at a time: every step shows its rows.
        int steps = 0;
        // Both conditions are needed: when the list reaches the top and older messages are added,
        // the offset is above zero again, and the end is reached when there are no older messages
        // left either. The limit of 2000 ends a list that does not get there, and the checks after
        // the loop then fail.
        while ((list->scrollOffset() > 0 || rig->panel->renderStart() > 0) && steps < 2000) {
            // Small and large steps take turns: 120 px, where most rows stay on screen, and a full
            // viewport, where they are all new.
            const int delta = steps % 2 ? list->viewport()->height() : 120;
            list->scrollTo(list->scrollOffset() - delta);
            // Checked before the event loop runs again, so scrollTo() itself has to have the rows
            // in place. The longer wait on every tenth step lets slices of nearby rows be built in
            // between; the other steps merely deliver pending events.
            const QString problem = rowsOnScreenProblem(list, rig->chat->messages());
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QTest::qWait(steps % 10 == 0 ? 30 : 0);
            ++steps;
        }
        QCOMPARE(rig->panel->renderStart(), 0);
        QCOMPARE(list->scrollOffset(), 0);
        // The first message keeps a 16 px margin to the top of the list.
        QCOMPARE(list->rowAt(0)->y(), 16);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_long_top"));
        // Halfway down in one jump.
        list->scrollTo(list->contentHeight() / 2);
        QCOMPARE(rowsOnScreenProblem(list, rig->chat->messages()), QString());
        // Three rounds of switching put both conversations through being replaced and opened
        // again. The loop stops at the first failed round, for the reason given above.
        for (int round = 0; round < 3 && !QTest::currentTestFailed(); ++round) {
            atBottomOf(ids[1]);
            atBottomOf(ids[0]);
        }
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_long_bottom"));
    }

    // Looking at it: the newest answer of a conversation, every fixture answer joined into one,
    // scrolled up a screen at a time (its blocks built as they come near), and another
    // conversation switched to, in both themes; each step shows its rows where they stand.
    void longAnswerSheets_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void longAnswerSheets()
    {
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        // The colours fade from one theme to the other. A sheet taken during the fade would show
        // colours between the two.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QString joined;
        for (const QString &name : QDir(fixturePath(QStringLiteral("answers"))).entryList({QStringLiteral("*.md")}))
            joined += QString::fromUtf8(readFixture(QStringLiteral("answers/") + name)) + QStringLiteral("\n\n");
        Conversation conversation(ConversationMode::ask);
        conversation.messages.append(message(MessageRole::user, QStringLiteral("everything at once")));
        conversation.messages.append(message(MessageRole::assistant, joined));
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        auto rig = makeRig(ConversationMode::ask);
        MessageListView *list = rig->panel->messageList();
        // Opened first so that there is something to switch to at the end; its id is kept for
        // that.
        const QString other = openConversation(*rig, 12, 4);
        awaitFuture(rig->chat->loadChat(conversation.id));
        list->layoutNow();
        QCOMPARE(list->distanceFromBottom(), 0);
        // Six views, from the bottom upwards by one viewport each. The layout is forced after the
        // scroll, so the rows are checked and pictured at their final places.
        for (int screen = 0; screen < 6; ++screen) {
            QCOMPARE(rowsOnScreenProblem(list, rig->chat->messages()), QString());
            sheet(rig->host->window.get(), QStringLiteral("chat_long_answer_up%1_%2").arg(screen).arg(theme));
            list->scrollTo(list->scrollOffset() - list->viewport()->height());
            list->layoutNow();
        }
        awaitFuture(rig->chat->loadChat(other));
        list->layoutNow();
        QCOMPARE(list->distanceFromBottom(), 0);
        QCOMPARE(rowsOnScreenProblem(list, rig->chat->messages()), QString());
        sheet(rig->host->window.get(), QStringLiteral("chat_long_answer_switched_") + theme);
        // The theme belongs to the application and not to the rig, so it is set back for the tests
        // that follow.
        AppTheme::instance().setMode(ThemeMode::light);
    }

    // ---- pictures ----

    void pictureDrops()
    {
        auto rig = makeRig(ConversationMode::ask);
        // The extension is in capitals on purpose: the drop has to accept it whatever its case.
        // The next file is the opposite, a picture's name with plain text inside.
        const QString png = writeTemp(_files, QStringLiteral("shot.PNG"), pngBytes(40, 30));
        const QString fake = writeTemp(_files, QStringLiteral("notes.png"), "just some text, not a picture");
        const QString text = writeTemp(_files, QStringLiteral("notes.txt"), "text");
        const QString bmp = writeTemp(_files, QStringLiteral("old.bmp"), pngBytes(20, 10, QImage::Format_RGB32, "bmp"));
        const QString wide =
            writeTemp(_files, QStringLiteral("wide.jpg"), pngBytes(4096, 1024, QImage::Format_RGB32, "jpeg"));
        // 60 megapixels, small on disk.
        const QString huge = writeTemp(_files, QStringLiteral("huge.png"), pngBytes(10000, 6000, QImage::Format_Mono));

        // A file that does not claim to be a picture is passed over without a toast, while the
        // false PNG below gets one.
        dropFiles(rig->composer(), {text});
        QCOMPARE(rig->chat->pendingImages().size(), 0);
        QCOMPARE(toastText(), QString());

        // Files are read on the pictures worker: they arrive a little later.
        dropFiles(rig->composer(), {png});
        QTRY_COMPARE(rig->chat->pendingImages().size(), 1);
        QCOMPARE(rig->chat->pendingImages()[0].mimeType, QStringLiteral("image/png"));
        QCOMPARE(rig->chat->pendingImages()[0].width, 40);
        QVERIFY(rig->composer()->pictureStrip()->isVisible());

        dropFiles(rig->composer(), {fake});
        QTRY_VERIFY2(toastText().startsWith(QStringLiteral("不是可识别的图片")), qPrintable(toastText()));
        QCOMPARE(rig->chat->pendingImages().size(), 1);

        // 10000 x 6000 is 60 million pixels, above the limit of 40 million that the toast names,
        // and the picture dropped earlier has to stay.
        dropFiles(rig->composer(), {huge});
        QTRY_VERIFY2(toastText().startsWith(QStringLiteral("图片超过 4000 万像素")), qPrintable(toastText()));
        QCOMPARE(rig->chat->pendingImages().size(), 1);

        // The two go through different conversions. The BMP is encoded again as PNG at its own
        // size. The JPEG stays a JPEG but is halved, from 4096 x 1024 to 2048 x 512, which keeps
        // its proportions. They arrive in the order of the drop, behind the picture already there.
        dropFiles(rig->composer(), {bmp, wide});
        QTRY_COMPARE(rig->chat->pendingImages().size(), 3);
        const ImageAttachment reencoded = rig->chat->pendingImages()[1];
        QCOMPARE(reencoded.mimeType, QStringLiteral("image/png"));
        QVERIFY(reencoded.bytes->startsWith("\x89PNG"));
        const ImageAttachment scaled = rig->chat->pendingImages()[2];
        QCOMPARE(scaled.mimeType, QStringLiteral("image/jpeg"));
        QCOMPARE(scaled.width, 2048);
        QCOMPARE(scaled.height, 512);
        // Decodes the stored bytes, so that the scaling is checked on the picture itself and not
        // just on the width and height noted beside it.
        QCOMPARE(QImage::fromData(*scaled.bytes).size(), QSize(2048, 512));

        // Three more would make six: none is added.
        Toast::hide();
        dropFiles(rig->composer(), {png, png, png});
        QCOMPARE(toastText(), QStringLiteral("最多只能添加 5 张图片"));
        QCOMPARE(rig->chat->pendingImages().size(), 3);
        // Two more reach exactly five and are accepted. The test does not wait for them, so that
        // the click below comes while they are still being read.
        dropFiles(rig->composer(), {png, png});
        // Pictures still being read count: a click meanwhile adds none.
        Toast::hide();
        QTest::mouseClick(rig->composer()->addPictureButton(), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("最多只能添加 5 张图片"));
        QTRY_COMPARE(rig->chat->pendingImages().size(), 5);
        Toast::hide();
        QTest::mouseClick(rig->composer()->addPictureButton(), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("最多只能添加 5 张图片"));
        // The thumbnails come from the pictures worker into their tiles.
        QWidget *firstTile = rig->composer()->pictureStrip()->findChild<QWidget *>(QStringLiteral("pendingPicture"));
        // The tile shows something else until its thumbnail arrives, so one pixel is polled. An
        // exact comparison of the colour is possible because this picture is a PNG, which stores
        // it without loss.
        QTRY_COMPARE(firstTile->grab().toImage().pixelColor(32, 40), QColor(Qt::darkCyan));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_pictures"));

        // The close button of a thumbnail removes that picture.
        auto thumbs = rig->composer()->pictureStrip()->findChildren<QWidget *>(QStringLiteral("pendingPicture"));
        QCOMPARE(thumbs.size(), 5);
        // The second tile is the converted BMP. Once it is gone, the scaled JPEG moves up to index
        // 1, which the width of 2048 confirms.
        QTest::mouseClick(thumbs[1]->findChild<QAbstractButton *>(QStringLiteral("removePicture")), Qt::LeftButton);
        QTRY_COMPARE(rig->chat->pendingImages().size(), 4);
        QCOMPARE(rig->chat->pendingImages()[1].width, 2048);

        // A picture and no text sends.
        _server->enqueue(ScriptedReply::sse(slowAnswer({QStringLiteral("a cyan square")}) + "data: [DONE]\n\n"));
        // A blank and a line break leave a text that is empty once trimmed. Without pictures such
        // a text is not sent, as enterOnEmptyFieldDoesNothing() checks; with the four pending
        // pictures it has to be.
        QTest::keyClicks(rig->field(), QStringLiteral(" "));
        QTest::keyClick(rig->field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(rig->field(), Qt::Key_Return);
        QTRY_COMPARE(rig->chat->messages().size(), 2);
        QCOMPARE(rig->chat->messages().first()->content, QString()); // the controller trims
        QCOMPARE(rig->chat->messages().first()->images.size(), 4);
        QTRY_VERIFY(!rig->chat->isProcessing());
        QVERIFY(rig->composer()->pictureStrip()->isHidden());
    }

    void addPictureThroughThePicker()
    {
        auto rig = makeRig(ConversationMode::ask);
        auto owned = std::make_unique<PickerAnswers>();
        // The plain pointer stays usable after the ownership moves to FileDialogs, until another
        // instance is set. The test uses it to change the answer between clicks.
        PickerAnswers *picker = owned.get();
        FileDialogs::setInstance(std::move(owned));
        QTest::mouseClick(rig->composer()->addPictureButton(), Qt::LeftButton); // cancelled
        QCOMPARE(rig->chat->pendingImages().size(), 0);
        // The click came as far as asking for a file, so the unchanged picture list above is the
        // result of the cancel and not of a dead button.
        QVERIFY(picker->extensions.contains(QStringLiteral("webp")));
        picker->answer = writeTemp(_files, QStringLiteral("picked.jpg"), pngBytes(30, 20, QImage::Format_RGB32, "jpeg"));
        QTest::mouseClick(rig->composer()->addPictureButton(), Qt::LeftButton);
        QTRY_COMPARE(rig->chat->pendingImages().size(), 1);
        QCOMPARE(rig->chat->pendingImages()[0].mimeType, QStringLiteral("image/jpeg"));
        QCOMPARE(rig->chat->pendingImages()[0].path, picker->answer);
        picker->answer = writeTemp(_files, QStringLiteral("fake.jpg"), "no picture here");
        QTest::mouseClick(rig->composer()->addPictureButton(), Qt::LeftButton);
        QTRY_VERIFY(toastText().startsWith(QStringLiteral("不是可识别的图片")));
        QCOMPARE(rig->chat->pendingImages().size(), 1);
        // Takes the prepared picker out again, so that later tests do not get its answers.
        // `picker` must not be used after this.
        FileDialogs::setInstance(nullptr);
    }

    void pictureBytesChecks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("error");
        // The smallest GIF: one transparent pixel.
        const QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
        QTest::newRow("gif passes") << gif << "image/gif"
                                    << "";
        // The length is passed explicitly because the data contains zero bytes; without it the
        // constructor would stop at the first one.
        QTest::newRow("webp by its header")
            << QByteArray(
                   "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00",
                   34)
            << "image/webp"
            << "";
        // The test passes the same ".png" path for each row, so the type found here can only have
        // come from the bytes.
        QTest::newRow("jpeg named png") << pngBytes(8, 8, QImage::Format_RGB32, "jpeg") << "image/jpeg"
                                        << "";
        QTest::newRow("empty") << QByteArray() << ""
                               << "不是可识别的图片";
        // One byte above the limit. These bytes are no picture either, so getting the size message
        // shows that the size is checked before the content.
        QTest::newRow("over 20 MB") << QByteArray(pictures::kMaxBytes + 1, 'x') << ""
                                    << "图片超过 20 MB";
    }
    void pictureBytesChecks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, mime);
        QFETCH(QString, error);
        const pictures::Result r = pictures::fromBytes(bytes, QStringLiteral("/tmp/p.png"));
        if (error.isEmpty()) {
            QVERIFY(r.attachment);
            QCOMPARE(r.attachment->mimeType, mime);
            // An accepted picture keeps its bytes exactly as they were given; these formats are
            // not encoded again.
            QCOMPARE(r.attachment->bytes, bytes);
        } else {
            QVERIFY(!r.attachment);
            QVERIFY2(r.error.startsWith(error), qPrintable(r.error));
        }
    }

    // ---- model, mode and web search ----

    void modelMenu()
    {
        auto rig = makeRig(ConversationMode::agent);
        SelectorChip *chip = rig->composer()->modelChip();
        QCOMPARE(chip->chipText(), QStringLiteral("Local GPT"));
        // The position is that of the menu's top-left corner, so the menu opens upwards: its top
        // is 109 px above the chip for three rows and 293 px above it for nine.
        QCOMPARE(rig->composer()->modelMenuPosition(3).y(), chip->mapToGlobal(QPoint(0, 0)).y() - 109);
        QCOMPARE(rig->composer()->modelMenuPosition(9).y(), chip->mapToGlobal(QPoint(0, 0)).y() - 293);
        QTest::mouseClick(chip, Qt::LeftButton);
        QWidget *level = nullptr;
        // The menu appears some time after the click, so the search is repeated and its result
        // assigned inside the polled condition.
        QTRY_VERIFY((level = rig->host->overlay->findChild<QWidget *>(QStringLiteral("contextMenuLevel"))));
        QStringList labels;
        QWidget *remote = nullptr;
        // Collects the labels in the order found and remembers the row to click. "Off" has to be
        // missing, since its model is disabled.
        for (QWidget *row : level->findChildren<QWidget *>(QStringLiteral("contextMenuItem"))) {
            labels << row->property("label").toString();
            if (row->property("label").toString() == QStringLiteral("Remote Claude"))
                remote = row;
        }
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("Local GPT"), QStringLiteral("Remote Claude"), QStringLiteral("Plain")}));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_model_menu"));
        QTest::mouseClick(remote, Qt::LeftButton);
        // The rig is in agent mode, so the choice has to go to the agent's model and leave the one
        // for ask mode alone.
        QTRY_COMPARE(_settings->activeAgentModelId(), QStringLiteral("m-remote"));
        QCOMPARE(_settings->activeAskModelId(), QStringLiteral("m-local"));
        QTRY_COMPARE(chip->chipText(), QStringLiteral("Remote Claude"));
        // An id that belongs to no model, as after deleting the chosen one: the chip then says
        // that no model is selected.
        awaitFuture(_settings->setAgentModel(QStringLiteral("nothing")));
        QCOMPARE(chip->chipText(), QStringLiteral("未选择模型"));
        awaitFuture(_settings->setAgentModel(QStringLiteral("m-local")));
    }

    // Thirty models: the menu opens upwards from the chip and keeps 5 px inside the window.
    void modelMenuWithThirtyModels()
    {
        const QStringList families{QStringLiteral("gpt-4o"),        QStringLiteral("claude-3"),
                                   QStringLiteral("deepseek-chat"), QStringLiteral("gemini-pro"),
                                   QStringLiteral("qwen-max"),      QStringLiteral("local-model")};
        // 27 models with the three enabled ones from initTestCase() make 30. The six model names
        // are used in turn, with the number appended to keep them distinct.
        for (int i = 0; i < 27; ++i)
            awaitFuture(_settings->addModel(ModelConfig(
                QStringLiteral("extra-%1").arg(i), QStringLiteral("Model %1").arg(i),
                QStringLiteral("http://127.0.0.1:9/v1"), QString(), families[i % families.size()] + QString::number(i))));
        for (bool dark : {false, true}) {
            AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            auto rig = makeRig(ConversationMode::ask);
            QTest::mouseClick(rig->composer()->modelChip(), Qt::LeftButton);
            QWidget *level = nullptr;
            QTRY_VERIFY((level = rig->host->overlay->findChild<QWidget *>(QStringLiteral("contextMenuLevel"))));
            QCOMPARE(level->findChildren<QWidget *>(QStringLiteral("contextMenuItem")).size(), 30);
            // Checks both ends, since a menu this long could run out at either. In a window 760 px
            // high its bottom may be at 755 at most.
            QVERIFY(level->geometry().top() >= 5);
            QVERIFY(level->geometry().bottom() <= rig->host->window->height() - 5);
            sheet(rig->host->window.get(), QStringLiteral("chat_panel_model_menu_30_%1").arg(dark ? "dark" : "light"));
        }
        AppTheme::instance().setMode(ThemeMode::light);
        // The models are stored in the shared settings; left there, they would show up in the
        // lists that other tests compare.
        for (int i = 0; i < 27; ++i)
            awaitFuture(_settings->deleteModel(QStringLiteral("extra-%1").arg(i)));
    }

    void modelMenuWithoutModels()
    {
        auto rig = makeRig(ConversationMode::ask);
        // Every model off for a moment.
        const QList<ModelConfig> models = _settings->models();
        for (const ModelConfig &m : models)
            awaitFuture(_settings->updateModel(m.id(), m.copyWith(false)));
        QTest::mouseClick(rig->composer()->modelChip(), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("无可用模型，请在模型管理页面进行设置。"));
        QVERIFY(!rig->host->overlay->findChild<QWidget *>(QStringLiteral("contextMenuLevel")));
        for (const ModelConfig &m : models)
            awaitFuture(_settings->updateModel(m.id(), m));
    }

    void modeMenuSwitchesMode()
    {
        auto rig = makeRig(ConversationMode::ask);
        QCOMPARE(rig->composer()->modeChip()->chipText(), QStringLiteral("Ask"));
        QTest::mouseClick(rig->composer()->modeChip(), Qt::LeftButton);
        QWidget *agent = nullptr;
        // The menu is built after the click, so the row is searched for anew on each poll. Rows
        // that are not visible are passed over because a click on them would do nothing.
        QTRY_VERIFY(([&] {
            for (QWidget *row : rig->host->overlay->findChildren<QWidget *>(QStringLiteral("contextMenuItem")))
                if (row->isVisible() && row->property("label").toString() == QStringLiteral("Agent"))
                    agent = row;
            return agent != nullptr;
        }()));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_mode_menu"));
        QTest::mouseClick(agent, Qt::LeftButton);
        QTRY_COMPARE(rig->chat->mode(), ConversationMode::agent);
        QTRY_COMPARE(rig->composer()->modeChip()->chipText(), QStringLiteral("Agent"));
        // The choice has to reach the panel as well: provider, chip and empty state all show the
        // new mode.
        QVERIFY(qobject_cast<AgentEmptyState *>(rig->panel->emptyState()));
    }

    void webSearchSwitch()
    {
        auto rig = makeRig(ConversationMode::ask);
        ComposerIconButton *toggle = rig->composer()->webSearchButton();
        QCOMPARE(toggle->tip(), QStringLiteral("网络搜索已关闭"));
        // Tavily without a key.
        awaitFuture(_webSearch->save(_webSearch->config().copyWith(false, WebSearchProvider::tavily)));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("请先在网络搜索管理中配置 API Key"));
        QVERIFY(!_webSearch->config().enabled());
        // SearXNG with only spaces as its address.
        WebSearchConfig searx = _webSearch->config().copyWith(false, WebSearchProvider::searxng);
        searx = searx.updateProviderConfig(WebSearchProvider::searxng, ProviderConfig(QString(), QStringLiteral("   ")));
        awaitFuture(_webSearch->save(searx));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("请先在网络搜索管理中配置 Base URL"));
        // A usable service: on, disabled while saving, then off again.
        awaitFuture(_webSearch->save(
            searx.updateProviderConfig(WebSearchProvider::searxng, ProviderConfig(QString(), _server->baseUrl()))));
        Toast::hide();
        // Starts as true and turns false at the first notice during a save that finds the button
        // enabled. Alone it would also stay true if no such notice came, which is why the notices
        // are counted.
        bool disabledWhileSaving = true;
        int savingNotices = 0;
        // The lambda refers to local variables of this test, and the manager outlives it, so the
        // connection is cut by hand as soon as the first click has been dealt with.
        const auto watch = connect(_webSearch.get(), &WebSearchManager::changed, this, [&] {
            if (_webSearch->isSaving()) {
                ++savingNotices;
                disabledWhileSaving = disabledWhileSaving && !toggle->isEnabled();
            }
        });
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Waits for both: the new value and the end of the save, after which the button can be
        // used again. The second click needs an enabled button.
        QTRY_VERIFY(_webSearch->config().enabled() && toggle->isEnabled());
        disconnect(watch);
        QVERIFY(savingNotices > 0);
        QVERIFY(disabledWhileSaving);
        QCOMPARE(toggle->tip(), QStringLiteral("网络搜索已开启"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!_webSearch->config().enabled() && toggle->isEnabled());
        QCOMPARE(toastText(), QString());
    }

    // A save that fails says so, and the switch shows what the file still holds.
    void webSearchSwitchFailedSave()
    {
        auto rig = makeRig(ConversationMode::ask);
        ComposerIconButton *toggle = rig->composer()->webSearchButton();
        awaitFuture(_webSearch->save(
            _webSearch->config()
                .copyWith(false, WebSearchProvider::searxng)
                .updateProviderConfig(WebSearchProvider::searxng, ProviderConfig(QString(), _server->baseUrl()))));
        // The place of the settings file is not public, so it is asked for through a seam made for
        // tests.
        const QString file = awaitFuture(WebSearchStoreTestSeam::configFile(WebSearchStore()));
        QFile::remove(file);
        // Replaces the file by a folder, so that writing to that path fails. The inner folder
        // keeps it from being empty, so it cannot simply be removed as an empty folder either.
        QVERIFY(QDir().mkpath(file + QStringLiteral("/blocked"))); // a folder where the file goes
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(toastText().startsWith(QStringLiteral("网络搜索设置保存失败")));
        QTRY_VERIFY(toggle->isEnabled());
        // The manager has to fall back to the stored value, and the button has to agree with it
        // instead of showing the state the user clicked for.
        QVERIFY(!_webSearch->config().enabled());
        QCOMPARE(toggle->tip(), QStringLiteral("网络搜索已关闭"));
        // Clears the way for the file again, so that later saves work.
        QDir(file).removeRecursively();
    }

    // ---- quick inputs ----

    void quickInputPopup()
    {
        auto rig = makeRig(ConversationMode::ask);
        const QList<QuickInput> all = _settings->quickInputs();
        // The first two entries are used below, so the test says clearly when they are missing
        // instead of reading past the end.
        QVERIFY(all.size() >= 2);
        QTest::keyClicks(rig->field(), QStringLiteral("/"));
        QuickInputPopup *popup = rig->composer()->quickInputPopup();
        QVERIFY(popup);
        QCOMPARE(popup->matches().size(), all.size());
        QVERIFY(popup->findChild<QWidget *>(QStringLiteral("quickInputManage")));
        // Its bottom-left corner sits 4 px above the field.
        const QPoint fieldTop = rig->field()->mapTo(rig->host->window.get(), QPoint(0, 0));
        // QRect::bottom() gives the last row inside the rectangle, one less than its edge. A popup
        // from 400 with a height of 240 has bottom() 639, its edge is at 640, and the field starts
        // at 644.
        QCOMPARE(popup->geometry().bottom() + 1, fieldTop.y() - 4);
        QCOMPARE(popup->x(), fieldTop.x());
        QVERIFY(popup->width() >= 200 && popup->width() <= 360 && popup->height() <= 240);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_quick_inputs"));

        // Case does not matter; a match in the content counts.
        const QString name = all[1].name();
        // Goes in behind the "/" that is still in the field, so the filter gets the first two
        // letters of a name in capitals.
        rig->field()->insertPlainText(name.left(2).toUpper());
        popup = rig->composer()->quickInputPopup();
        QVERIFY(popup && !popup->matches().isEmpty());
        // Compares the popup with the filter function for the same text, so both have to give the
        // same entries in the same order. The popup is fetched from the composer again after each
        // edit, as the earlier one may be gone.
        QCOMPARE(idsOf(filterQuickInputs(all, name.left(2).toUpper())), idsOf(popup->matches()));
        // Typed behind the letters already there, which makes a text that nothing contains. The
        // popup stays open then and shows a "no match" label in place of the rows and the manage
        // entry.
        rig->field()->insertPlainText(QStringLiteral("zzqx"));
        popup = rig->composer()->quickInputPopup();
        QVERIFY(popup && popup->matches().isEmpty());
        QVERIFY(popup->findChild<QLabel *>(QStringLiteral("noMatch")));
        QVERIFY(!popup->findChild<QWidget *>(QStringLiteral("quickInputManage")));

        // A "/" elsewhere opens nothing; a click outside closes it and keeps the text.
        rig->field()->setPlainText(QStringLiteral("a/b"));
        // The "/" opens the popup at the start of the text but not in the middle.
        QVERIFY(!rig->composer()->quickInputPopup());
        rig->field()->setPlainText(QStringLiteral("/"));
        QVERIFY(rig->composer()->quickInputPopup());
        QTest::qWait(10);
        QTest::mouseClick(rig->panel->messageList()->viewport(), Qt::LeftButton);
        QTRY_VERIFY(!rig->composer()->quickInputPopup());
        QCOMPARE(rig->field()->toPlainText(), QStringLiteral("/"));

        // Choosing replaces the whole text, caret at the end, popup closed, field focused.
        rig->field()->setPlainText(QStringLiteral("/"));
        popup = rig->composer()->quickInputPopup();
        QWidget *first = popup->findChildren<QWidget *>(QStringLiteral("quickInputRow")).first();
        QTest::mouseClick(first, Qt::LeftButton);
        QCOMPARE(rig->field()->toPlainText(), all[0].content());
        // The caret is at the end of the inserted content, so that typing continues it.
        QCOMPARE(rig->field()->textCursor().position(), all[0].content().size());
        QVERIFY(!rig->composer()->quickInputPopup());
    }

    void quickInputManager()
    {
        auto rig = makeRig(ConversationMode::ask);
        rig->field()->setPlainText(QStringLiteral("/"));
        QWidget *manage = rig->composer()->quickInputPopup()->findChild<QWidget *>(QStringLiteral("quickInputManage"));
        QTest::mouseClick(manage, Qt::LeftButton);
        QVERIFY(!rig->composer()->quickInputPopup());
        auto *dialog = rig->host->overlay->findChild<QuickInputManagerDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        // The number of entries is not fixed here, so the checks below count from what is there at
        // the start.
        const int before = int(_settings->quickInputs().size());
        QCOMPARE(dialog->findChildren<QWidget *>(QStringLiteral("managerRow")).size(), before);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_quick_manager"));

        // Add: a blank name does nothing; a content's final line break is kept.
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("addButton")), Qt::LeftButton);
        auto *editor = rig->host->overlay->findChild<OverlayDialog *>(QStringLiteral("quickInputEditor"));
        QVERIFY(editor && editor->isOpen());
        auto *name = editor->findChild<QLineEdit *>(QStringLiteral("nameField"));
        auto *content = editor->findChild<QPlainTextEdit *>(QStringLiteral("contentField"));
        // Blanks alone do not make a name: the editor has to stay open and nothing may be stored.
        name->setText(QStringLiteral("   "));
        content->setPlainText(QStringLiteral("body"));
        QTest::mouseClick(editor->findChild<QAbstractButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        QVERIFY(editor->isOpen());
        QCOMPARE(_settings->quickInputs().size(), before);
        // The name loses its blanks on both sides. The content loses just the leading ones: "
        // /start here\n" is stored as "/start here\n", with the line break at the end kept.
        name->setText(QStringLiteral("  Slash  "));
        content->setPlainText(QStringLiteral("  /start here\n"));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_quick_editor"));
        QTest::mouseClick(editor->findChild<QAbstractButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE(_settings->quickInputs().size(), before + 1);
        const QuickInput added = _settings->quickInputs().last();
        QCOMPARE(added.name(), QStringLiteral("Slash"));
        QCOMPARE(added.content(), QStringLiteral("/start here\n"));
        QTRY_COMPARE(dialog->findChildren<QWidget *>(QStringLiteral("managerRow")).size(), before + 1);

        // Choosing a content that starts with "/" leaves the popup closed; caret on the new line.
        dialog->close();
        rig->field()->setPlainText(QStringLiteral("/slash"));
        QuickInputPopup *popup = rig->composer()->quickInputPopup();
        // The entry is found by its name "Slash" although the field says "/slash": the leading "/"
        // is not part of the search, and case does not matter.
        QCOMPARE(popup->matches().size(), 1);
        QTest::mouseClick(popup->findChildren<QWidget *>(QStringLiteral("quickInputRow")).first(), Qt::LeftButton);
        QCOMPARE(rig->field()->toPlainText(), QStringLiteral("/start here\n"));
        QVERIFY(!rig->composer()->quickInputPopup());
        // Blocks are counted from 0, so 1 is the second line, the empty one behind the final line
        // break.
        QCOMPARE(rig->field()->textCursor().blockNumber(), 1);

        // Edit, then delete every quick input.
        dialog = showQuickInputManager(rig->panel, _settings);
        editor = dialog->showEditDialog(added);
        editor->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("Renamed"));
        QTest::mouseClick(editor->findChild<QAbstractButton *>(QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE(_settings->quickInputs().last().name(), QStringLiteral("Renamed"));
        // The same id shows that the entry was changed in place and not replaced by a new one.
        QCOMPARE(_settings->quickInputs().last().id(), added.id());
        // A copy, for two reasons: the settings' own list shrinks while the loop runs, and the
        // entries are needed afterwards to put them back.
        const QList<QuickInput> saved = _settings->quickInputs();
        // The deletions are confirmed one after another without waiting for each; the poll below
        // waits until the last one is through.
        for (const QuickInput &input : saved) {
            OverlayDialog *confirm = dialog->confirmDelete(input);
            QCOMPARE(confirm->findChild<QLabel *>(QStringLiteral("text"))->text(),
                     QStringLiteral("确定要删除快捷输入「%1」吗？").arg(input.name()));
            QTest::mouseClick(confirm->findChild<QAbstractButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        }
        QTRY_VERIFY(_settings->quickInputs().isEmpty());
        QTRY_VERIFY(dialog->findChild<QLabel *>(QStringLiteral("empty")));
        // The quick input tests expect entries in the shared settings, so they are added again.
        // The copy was taken after the edit, so "Renamed" comes back with them.
        for (const QuickInput &input : saved)
            awaitFuture(_settings->addQuickInput(input));
    }

    // ---- per-message view state ----

    // Cards of a conversation opened from the history start closed; what the user opens or
    // folds stays while the conversation is shown, also after its bubble was made anew.
    void perMessageViewState()
    {
        auto rig = makeRig(ConversationMode::agent);
        Conversation conversation(ConversationMode::agent);
        // Enough above the answer that its row, scrolled away from, is deleted rather than kept aside.
        for (int i = 0; i < 200; ++i)
            conversation.messages.append(message(i % 2 ? MessageRole::assistant : MessageRole::user,
                                                 QStringLiteral("filler %1\nsecond line\nthird line").arg(i)));
        conversation.messages.append(message(MessageRole::user, QStringLiteral("list files")));
        // One tool call and one code block give this answer both kinds of foldable part: the tool
        // card, and block number 0 among the blocks that can be folded.
        auto answer = message(MessageRole::assistant, QStringLiteral("Here they are:\n\n```cpp\nint main() {}\n```\n"));
        ToolCall call;
        call.id = QStringLiteral("c1");
        call.name = QStringLiteral("list_directory");
        call.arguments = Json{{"path", "."}};
        call.result = QStringLiteral("{\"entries\":[]}");
        answer->toolCalls.append(call);
        conversation.messages.append(answer);
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig->chat->loadChat(conversation.id));
        MessageListView *list = rig->panel->messageList();
        list->layoutNow();
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        const QString id = rig->chat->messages().last()->id;
        // Opening the conversation makes the card states for this answer, closed, and none for the
        // first message, which has no tool calls. The states of folded blocks do not exist until
        // the user folds one.
        QVERIFY(rig->panel->toolCardState(id));
        QVERIFY(!rig->panel->toolCardState(id)->isExpanded);
        QVERIFY(rig->panel->skillCardState(id));
        QVERIFY(!rig->panel->toolCardState(rig->chat->messages().first()->id));
        QVERIFY(!rig->panel->expandedStates(id));

        auto *bubble = qobject_cast<MessageBubble *>(list->rowAt(list->count() - 1));
        QVERIFY(bubble && bubble->toolCard());
        // A bubble has 16 px of margin on either side, so its width is the viewport's less 32.
        QCOMPARE(bubble->x(), 16);
        QCOMPARE(bubble->width(), list->viewport()->width() - 32);
        QTest::qWait(50);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_cards_closed"));
        // Calls the callbacks that the panel put into the bubble's options, as a click on the card
        // would. The panel changes its own state first, and the bubble gets it with its next
        // options, so the first check is immediate and the second one is polled.
        bubble->options().onToolCardToggle();
        QVERIFY(rig->panel->toolCardState(id)->isExpanded);
        QTRY_VERIFY(bubble->options().toolCardState->isExpanded);
        bubble->options().onToolCardSelect(0);
        QCOMPARE(rig->panel->toolCardState(id)->selectedIndex, 0);
        bubble->options().onExpandedChanged(0, false);
        // The default passed to value() is true, so false can only come from a stored entry.
        QCOMPARE(rig->panel->expandedStates(id)->value(0, true), false);
        // The open card makes the bubble taller; the list, at the bottom, follows it.
        QTRY_COMPARE(list->itemHeight(list->count() - 1), bubble->heightForWidth(bubble->width()));
        QTRY_COMPARE(list->distanceFromBottom(), 0);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_cards_open"));

        // Away from the viewport the bubble goes; back, a new one takes the kept state.
        QPointer<MessageBubble> old = bubble;
        // One scroll is not enough: near the top more messages are added, and the list is then no
        // longer at its top. With 202 messages the window starts at 172 and grows by 30, so it
        // takes six steps to get to 0; twenty leave some room.
        for (int i = 0; i < 20 && old; ++i) {
            list->scrollTo(0);
            QTest::qWait(30);
        }
        QTRY_VERIFY(old.isNull());
        list->scrollToBottom();
        list->layoutNow();
        bubble = qobject_cast<MessageBubble *>(list->rowAt(list->count() - 1));
        QVERIFY(bubble);
        // The bubble is a new object, so its open card, the selected call and the folded block can
        // only come from the states that the panel keeps by message id.
        QVERIFY(bubble->options().toolCardState->isExpanded);
        QCOMPARE(bubble->options().toolCardState->selectedIndex, 0);
        QCOMPARE(bubble->options().expandedStates->value(0, true), false);

        // Another conversation forgets them all.
        rig->chat->newChat();
        // The states are tied to the conversation shown: asking for them by the old id has to find
        // nothing after the change.
        QVERIFY(!rig->panel->toolCardState(id));
        QVERIFY(!rig->panel->expandedStates(id));
    }

    // ---- sheets ----

    void sheets_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        // Three widths in two themes make six rows, named like "480 dark". The suffix of the
        // sheets is built from the same two values, so the rows do not overwrite each other's
        // pictures.
        for (int w : {480, 1000, 1600})
            for (bool dark : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(w).arg(dark ? "dark" : "light"))) << w << dark;
    }
    void sheets()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        const QString suffix = QStringLiteral("%1_%2").arg(width).arg(dark ? "dark" : "light");
        auto rig = makeRig(ConversationMode::ask, QSize(width, 700));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_ask_empty_") + suffix);
        awaitFuture(rig->chat->switchMode(ConversationMode::agent));
        // Without a workspace the agent's empty state also shows its hint row. The path is put
        // back right after the sheet.
        awaitFuture(_settings->setWorkspacePath(QString()));
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_agent_empty_") + suffix);
        awaitFuture(_settings->setWorkspacePath(_workspace.path()));
        awaitFuture(rig->chat->switchMode(ConversationMode::ask));
        openConversation(*rig, 12, 4);
        // The pending picture and the open quick input popup are meant to be on the same sheet as
        // the conversation.
        dropFiles(rig->composer(), {writeTemp(_files, QStringLiteral("a.png"), pngBytes(80, 60))});
        rig->field()->setPlainText(QStringLiteral("/"));
        QTest::qWait(30);
        sheet(rig->host->window.get(), QStringLiteral("chat_panel_conversation_") + suffix);
        // The user's text is drawn in the theme's text colour inside the list as well.
        const auto userTexts = rig->host->window->findChildren<QLabel *>(QStringLiteral("userText"));
        QVERIFY(!userTexts.isEmpty());
        QRect shown;
        for (QLabel *label : userTexts) {
            // The label lies deep inside the list, so its place is converted to window
            // coordinates, the ones that grab() below takes.
            const QRect r(label->mapTo(rig->host->window.get(), QPoint()), label->size());
            // Takes a label that lies wholly within the top 400 px of the 700 px window, away from
            // the composer and the popup at the bottom. If several qualify, the last one found is
            // used; the check after the loop makes sure there was one.
            if (label->isVisible() && QRect(0, 0, width, 400).contains(r))
                shown = r;
        }
        QVERIFY(!shown.isNull());
        const QImage text = rig->host->window->grab(shown).toImage();
        // Looks for the pixel that stands out most from the background: the darkest one in the
        // light theme, the lightest one in the dark theme. The search starts from the opposite
        // extreme, so the first pixel already replaces it. Edges of letters are blended with the
        // background, so a single extreme pixel says more about the text colour than an average:
        // ink at 30 on a page at 250 gives 30, well below the limit of 80.
        int inkLightness = dark ? 0 : 255;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x) {
                const int l = text.pixelColor(x, y).lightness();
                inkLightness = dark ? std::max(inkLightness, l) : std::min(inkLightness, l);
            }
        QVERIFY2(dark ? inkLightness > 180 : inkLightness < 80, qPrintable(QString::number(inkLightness)));
        rig->composer()->hideQuickInput();
        rig->chat->removePendingImage(0);
        AppTheme::instance().setMode(ThemeMode::light);
    }
};

// The test class uses Q_OBJECT and is declared in a .cpp, so its .moc has to be included after the
// class; without it the meta-object would be missing when linking.
SOLVANE_TEST_MAIN(TestChatPanel)
#include "tst_chat_panel.moc"
