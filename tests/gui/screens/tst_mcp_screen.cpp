/*
 * Drives the MCP server page the way a user does, by clicks, typed text and menu choices, then
 * checks the cards, the dialogs, the message bar and the service behind them. A test builds its
 * own service first and then a window over it, finds widgets by object name, and waits for results
 * that arrive through the event loop. Pure text and colour functions are checked from data tables
 * without a window. Child processes are the state shared between tests: their number is noted
 * before a test and has to be reached again after it. Screenshots in both themes are saved along
 * the way.
 */
#include "animation_clock.h"
#include "mcp_test_peers.h"
#include "model_test_util.h"
#include "screenshot.h"
#include "test_main.h"

#include "mcp/mcp_server_exchange.h"
#include "mcp/mcp_service.h"
#include "screens/mcp_screen.h"
#include "utils/app_directories.h"
#include "controls/message_bar.h"
#include "controls/view_style.h"
#include "management/mcp_import_dialog.h"
#include "management/mcp_server_card.h"
#include "management/mcp_server_dialog.h"
#include "management/model_card.h"
#include "management/management_test_seam_p.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

using namespace mcppeers;
using modeltest::clickMenuItem;
using modeltest::typeInto;

// The status is a data column in statusTexts, and QTest carries columns as QVariant, which needs
// the type to be a metatype.
Q_DECLARE_METATYPE(McpServerStatus)

namespace {

// Three short reconnect waits, 100 + 200 + 400 = 700 ms together, keep a failing server from
// slowing a test down. The request limits stay at 8 s, because the servers behind them are real
// processes that need time to start and answer.
McpServiceTimings quickTimings()
{
    McpServiceTimings t;
    t.reconnectDelaysMs = {100, 200, 400};
    t.requests.initializeMs = 8000;
    t.requests.listToolsMs = 8000;
    t.requests.callToolMs = 8000;
    return t;
}

// The service loads its list from here. init() deletes the file so that a test starts with no
// servers, and screenSheets() writes it by hand before loading.
QString configFile() { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/mcp_config.json"); }

// The command is node, so args normally begin with a script path. With enabled left true, adding
// the server also starts it; tests that only need a saved entry pass false and so start no child.
McpServerConfig stdio(const QString &name, const QStringList &args, bool enabled = true, McpStringMap env = {})
{
    McpServerConfig c;
    c.name = name;
    c.command = QStringLiteral("node");
    c.args = args;
    c.enabled = enabled;
    c.env = std::move(env);
    return c;
}

// Sets the transport explicitly and leaves enabled at the default of McpServerConfig, unlike
// stdio(), where the caller chooses it.
McpServerConfig http(const QString &name, const QString &url, McpStringMap headers = {})
{
    McpServerConfig c;
    c.name = name;
    c.type = McpTransportType::streamableHttp;
    c.url = url;
    c.headers = std::move(headers);
    return c;
}

// A window with the page in it and an overlay over it, where dialogs and menus open. The page
// works on the service it is given, so tests declare the service first: locals are destroyed in
// reverse order and the host goes before it.
struct Host : widgettest::OverlayHost {
    explicit Host(McpService *service, QSize size = QSize(1000, 760)) : OverlayHost(size, new McpScreen(service))
    {
        AppTheme::instance().applyPalette(overlay);
        // The page handed to the base is the McpScreen created above, which makes the static cast
        // valid. The member's nullptr initializer runs before this body, so the value set here
        // stays.
        screen = static_cast<McpScreen *>(page);
        QCoreApplication::processEvents();
    }
    // Looks a card up by the server's raw name, not by the text shown for it, and gives null when
    // there is none. Lines that read a property straight through the result rely on the card being
    // there at their first evaluation, also inside a QTRY macro. An empty name is a valid key.
    McpServerCard *card(const QString &name) const
    {
        for (McpServerCard *c : screen->cards())
            if (c->name() == name)
                return c;
        return nullptr;
    }
    // Names in the order of the cards, so comparing the list checks positions as well as contents.
    QStringList names() const
    {
        QStringList out;
        for (McpServerCard *c : screen->cards())
            out << c->name();
        return out;
    }
    // Finds an open dialog by its class. Hidden ones are passed over, since a dialog that was
    // closed can still be a child of the overlay for a while; null therefore means that none is
    // showing.
    template <class T> T *open() const
    {
        for (T *w : overlay->findChildren<T *>())
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // The confirmation is found by object name instead of by class, again only while it is
    // visible.
    QWidget *confirmDialog() const
    {
        for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("confirmDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Opens the card's menu and picks an entry by its label; the entry is searched in the overlay,
    // not in the card. A failing QVERIFY returns from this helper only, so the calling test
    // records the failure but runs on.
    void choose(McpServerCard *card, const QString &label) const
    {
        QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
        QVERIFY(clickMenuItem(overlay, label));
        QCoreApplication::processEvents();
    }
    // The text in the page's message bar, or an empty one.
    QString barText() const { return screen->findChild<MessageBar *>()->message(); }
    // The same object as the base's page, with its own type, so that cards() can be reached.
    McpScreen *screen = nullptr;
};

// Accepts a null parent and passes null on, which lets lookups be nested: if the outer widget is
// missing, the result is null and click() reports it instead of the test crashing.
template <class T> T *child(QWidget *parent, const char *name)
{
    return parent ? parent->findChild<T *>(QLatin1String(name)) : nullptr;
}

// Clicks and then handles queued events, so that a dialog opened by the click can be looked up on
// the next line. A null widget is recorded as a failure and ends this helper, not the test.
void click(QWidget *w)
{
    QVERIFY(w);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
}

// Gives the message under a field, or an empty string when the label is missing or hidden.
// Visibility is asked relative to the dialog, because a hidden label may still hold the text of an
// earlier check.
QString errorUnder(McpServerDialog *dialog, const char *name)
{
    auto *label = child<QLabel>(dialog, name);
    return label && label->isVisibleTo(dialog) ? label->text() : QString();
}

// Selects everything first, so the typed text replaces the old. With an empty text no key is sent
// and the old content stays.
void typeText(QPlainTextEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

// The environment and the header fields each contain an editor named secretEdit, so the search has
// to start at the field; from the dialog it could find the wrong one.
QPlainTextEdit *secretEditor(McpServerDialog *dialog, const char *field)
{
    return child<QPlainTextEdit>(child<QWidget>(dialog, field), "secretEdit");
}

// Saves both themes of whatever `show` opens over the host.
void sheets(Host &host, const QString &name)
{
    // Each picture waits until the theme change has stopped animating, otherwise it would show
    // colours between the two themes.
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        AppTheme::instance().setMode(mode);
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        testsupport::saveScreenshot(
            host.window.get(), name + (mode == ThemeMode::dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
    }
    // Puts the light theme back, so that what follows in the same test runs in the theme that
    // init() set.
    AppTheme::instance().setMode(ThemeMode::light);
    QTRY_VERIFY(!AppTheme::instance().isAnimating());
}

// Answers the handshake with two tools, then never anything again.
const char *kQuietScript = R"JS(
function onMessage(m) { handshake(m, [{ name: 'ping', description: 'Answers pong' }, { name: 'sum', description: 'Adds numbers' }]); }
)JS";
// Never answers: stays "connecting" until the handshake times out.
const char *kSilentScript = "function onMessage(m) {}\n";

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row, with init() and cleanup() around each run.
class TestMcpScreen : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void avatarAndSubtitle_data();
    void avatarAndSubtitle();
    void subtitles_data();
    void subtitles();
    void statusTexts_data();
    void statusTexts();
    void statusTextsNameTheStatusOrExitCode();
    void parseKv();
    void emptyStateButtons();

    // Only the shown fields are checked, names are unique, addresses are https or this machine.
    void dialogChecksOnSave();
    // The transport choices show their labels whole at every window width.
    void transportLabelsFit_data();
    void transportLabelsFit();
    // A card's switch is the standard 52 x 32 one at 0.8.
    void cardSwitchScale();

    // Editing shows the stored texts (values hidden), keeps arguments with spaces, keeps a
    // disabled server disabled and moves the environment along to HTTP.
    void dialogEditsWhatIsStored();
    void editedArgumentsKeepTheOthers_data();
    void editedArgumentsKeepTheOthers();

    // The whole road with real servers: add over stdio and HTTP, connect, tools on the card,
    // switch off and on, edit, copy, delete.
    void realServersThroughTheScreen();

    // Three pasted servers, one of them broken: nothing starts until each is switched on.
    void importStartsNothing();
    void importMessagesAndLimits();
    // What the preview shows is what will be run: marks that hide or reorder text show as codes.
    void importPreviewShowsHiddenMarks_data();
    void importPreviewShowsHiddenMarks();
    // Copy and import results show in the page's message bar for 2 and 3 seconds, not as a
    // toast; a new one replaces the old with its own time.
    void resultsShowInThePageMessageBar();
    void errorShowsWhatTheChildWrote();

    // Every status on one screen, folded and unfolded, both themes.
    void screenSheets();
    void toolTextsCannotPoseAsOthers();

private:
    // Number of child processes noted by init(); cleanup() waits for the count to come back to it.
    int _children = 0;
};

// Resets what outlives a single test: the saved server list, the theme and a toast that may still
// be up. The child count is taken last, as the baseline for cleanup().
void TestMcpScreen::init()
{
    QFile::remove(configFile());
    AppTheme::instance().setMode(ThemeMode::light);
    Toast::hide();
    _children = runningChildren();
}

// Runs after the test's locals are gone, so servers and connections owned by them should have
// ended. A child that is still alive after 8 s makes the test fail here, even if its own checks
// passed.
void TestMcpScreen::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), _children, 8000);
    // Turns the event loop a little longer, so that events still queued are handled before the
    // next init().
    QTest::qWait(20);
}

// The colour index is the sum of the name's UTF-16 code units modulo 6: "fs" gives 102 + 115 =
// 217, and 217 % 6 = 1. The rows reach all six remainders. The letter is the first character in
// upper case, and a Chinese character stays as it is.
void TestMcpScreen::avatarAndSubtitle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<uint>("color");
    // An empty name sums to 0, so it has the same colour as "f" (102 % 6 = 0), and a question mark
    // stands in for the missing letter.
    QTest::newRow("empty") << ""
                           << "?" << 0xFF6AAAF0u;
    QTest::newRow("a: 97 % 6 = 1") << "a"
                                   << "A" << 0xFF7BC87Eu;
    QTest::newRow("fs: 217 % 6 = 1") << "fs"
                                     << "F" << 0xFF7BC87Eu;
    QTest::newRow("filesystem: 1093 % 6 = 1") << "filesystem"
                                              << "F" << 0xFF7BC87Eu;
    QTest::newRow("chinese: 50493 % 6 = 3") << "天气"
                                            << "天" << 0xFFBA68C8u;
    QTest::newRow("b: 98 % 6 = 2") << "b"
                                   << "B" << 0xFFFF8A65u;
    QTest::newRow("lower case first: 100 % 6 = 4") << "d"
                                                   << "D" << 0xFF4DB6ACu;
    QTest::newRow("e: 101 % 6 = 5") << "e"
                                    << "E" << 0xFFFFB74Du;
    QTest::newRow("f: 102 % 6 = 0") << "f"
                                    << "F" << 0xFF6AAAF0u;
}

void TestMcpScreen::avatarAndSubtitle()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(uint, color);
    // Compared as rgba(), so the alpha byte, 0xFF in each row, counts too.
    QCOMPARE(mcpcard::avatarColor(name).rgba(), QRgb(color));
    QCOMPARE(mcpcard::avatarLetter(name), letter);
}

// A command is shortened to its last path part. A missing command and an empty one are different
// cases: without a command the transport's label stands in, while an empty command gives an empty
// subtitle.
void TestMcpScreen::subtitles_data()
{
    QTest::addColumn<McpServerConfig>("config");
    QTest::addColumn<QString>("subtitle");
    McpServerConfig path = stdio("p", {});
    path.command = QStringLiteral("/usr/local/bin/uvx");
    // stdio() always fills in node, so the command has to be reset to get a config without one.
    McpServerConfig none = stdio("n", {});
    none.command.reset();
    McpServerConfig empty = stdio("e", {});
    empty.command = QString();
    McpServerConfig noUrl = http("h", QString());
    noUrl.url.reset();
    QTest::newRow("path") << path << "uvx";
    QTest::newRow("no command") << none << "Stdio";
    QTest::newRow("empty command") << empty << "";
    QTest::newRow("no url") << noUrl << "Streamable HTTP";
    // User, password and query are cut from the address, because the subtitle is on screen all the
    // time and each of them can hold a secret.
    QTest::newRow("url with secrets") << http("h", "https://me:pw@h.example/mcp?key=sk-1") << "https://h.example/mcp";
}

void TestMcpScreen::subtitles()
{
    QFETCH(McpServerConfig, config);
    QFETCH(QString, subtitle);
    QCOMPARE(mcpcard::subtitle(config), subtitle);
}

// Rows are status, enabled flag, raw error and the expected text. The raw errors carry exception
// class names and English wording; the expected texts drop the class and, for known failures, use
// the page's language.
void TestMcpScreen::statusTexts_data()
{
    QTest::addColumn<McpServerStatus>("status");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("connected") << McpServerStatus::connected << true << ""
                               << "已连接";
    QTest::newRow("connecting") << McpServerStatus::connecting << true << ""
                                << "连接中...";
    QTest::newRow("idle") << McpServerStatus::disconnected << true << ""
                          << "未连接";
    // Same status as the row before; only the enabled flag separates "disabled" from "not
    // connected".
    QTest::newRow("off") << McpServerStatus::disconnected << false << ""
                         << "已禁用";
    QTest::newRow("error without text") << McpServerStatus::error << true << ""
                                        << "连接失败";
    // Only the leading class name is removed. The second one, inside the parentheses, belongs to
    // the message and stays.
    QTest::newRow("socket once") << McpServerStatus::error << true << "SocketException: refused (SocketException: x)"
                                 << "连接失败: refused (SocketException: x)";
    QTest::newRow("other error") << McpServerStatus::error << true << "Timeout"
                                 << "连接失败: Timeout";
    QTest::newRow("client failure without its class")
        << McpServerStatus::error << true << "McpException(?): Transport closed unexpectedly"
        << "连接失败: 服务器已断开连接";
    QTest::newRow("client failure with a code")
        << McpServerStatus::error << true << "McpException(-32601): Method not found"
        << "连接失败: Method not found";
    // Only the first line is translated, with the name of the request kept in it. What follows the
    // line break is passed through unchanged.
    QTest::newRow("time limit") << McpServerStatus::error << true
                                << "McpException(?): Request timeout: initialize\nwaiting for a licence"
                                << "连接失败: 服务器没有及时响应（initialize）\nwaiting for a licence";
    QTest::newRow("not started") << McpServerStatus::error << true
                                 << "ProcessException: Failed to start \"nope\": No such file or directory"
                                 << "连接失败: 无法启动命令“nope”（No such file or directory）";
    // The expected text has no "connection failed" prefix here: the sentence already says what
    // happened, and the number of attempts is carried over from the raw text.
    QTest::newRow("reconnects used up") << McpServerStatus::error << true
                                        << "Connection lost. Reconnect failed after 3 attempts."
                                        << "连接已断开，重连 3 次均未成功";
    QTest::newRow("no command") << McpServerStatus::error << true << "Exception: No command configured for server s"
                                << "连接失败: 未配置启动命令";
    // The address rule is already a text for the user, so just the class name in front of it goes.
    QTest::newRow("address rule") << McpServerStatus::error << true << "Exception: " + mcpUrlRuleText()
                                  << "连接失败: " + mcpUrlRuleText();
}

// The status or exit code the connection ended with is said, whatever the raw text.
void TestMcpScreen::statusTextsNameTheStatusOrExitCode()
{
    // Built from stdio() as well, so the HTTP wording does not depend on the config being an HTTP
    // one. The two locals hide the helpers http() and child() inside this function.
    McpServerState http(stdio("h", {}, true));
    http.status = McpServerStatus::error;
    http.error = QStringLiteral("McpException(?): HTTP 401");
    http.httpStatus = 401;
    QCOMPARE(mcpcard::statusText(http), QStringLiteral("连接失败: 服务器返回 HTTP 401"));
    McpServerState child(stdio("c", {}, true));
    child.status = McpServerStatus::error;
    child.error = QStringLiteral("McpException(?): Transport closed unexpectedly\nbad config file");
    // The exit code replaces the raw first line, "Transport closed unexpectedly", while the line
    // the process wrote stays below it.
    child.exitCode = 2;
    QCOMPARE(mcpcard::statusText(child), QStringLiteral("连接失败: 服务器进程已退出（退出码 2）\nbad config file"));
}

void TestMcpScreen::statusTexts()
{
    QFETCH(McpServerStatus, status);
    QFETCH(bool, enabled);
    QFETCH(QString, error);
    QFETCH(QString, text);
    McpServerState state(stdio("s", {}, enabled));
    state.status = status;
    // For an empty column the error is left at its default, so these rows test a state that was
    // never given an error, not one holding an empty text.
    if (!error.isEmpty())
        state.error = error;
    QCOMPARE(mcpcard::statusText(state), text);
}

// Traced line by line: "A=1" is stored; "B" has no equals sign and "=x" has no key, so both are
// dropped; " C = a=b " followed by a carriage return is split at its first equals sign and trimmed
// to C and "a=b"; the last "A=2" replaces the 1.
void TestMcpScreen::parseKv()
{
    QCOMPARE(McpServerDialog::parseKv(QStringLiteral("A=1\nB\n=x\n C = a=b \r\nA=2")),
             (McpStringMap{{"A", "2"}, {"C", "a=b"}}));
    QCOMPARE(McpServerDialog::parseKv(QString()), McpStringMap());
    // The way back writes one line per entry. The equals sign inside "x=y" needs no escape,
    // because parsing splits at the first one only.
    QCOMPARE(McpServerDialog::kvText({{"A", "1"}, {"B", "x=y"}}), QStringLiteral("A=1\nB=x=y"));
}

// The empty page offers adding and importing twice, in its middle and in its header. Each pair of
// buttons has to lead to the same dialog.
void TestMcpScreen::emptyStateButtons()
{
    McpService service(quickTimings());
    Host host(&service);
    QVERIFY(host.exposed);
    QVERIFY(child<QWidget>(host.screen, "emptyState")->isVisible());
    QCOMPARE(child<QLabel>(host.screen, "emptyTitle")->text(), QStringLiteral("暂无 MCP 服务器"));
    sheets(host, QStringLiteral("mcp_screen_empty"));

    for (const char *button : {"emptyAddButton", "addButton"}) {
        click(child<QWidget>(host.screen, button));
        auto *dialog = host.open<McpServerDialog>();
        QVERIFY(dialog);
        QCOMPARE(child<QLabel>(dialog, "title")->text(), QStringLiteral("新增 MCP 服务器"));
        click(child<QWidget>(dialog, "cancelButton"));
        // Closing takes effect with a delay. Without the wait, the lookup in the next round could
        // return the old dialog instead of a new one.
        QTRY_VERIFY(!host.open<McpServerDialog>());
    }
    for (const char *button : {"emptyImportButton", "importButton"}) {
        click(child<QWidget>(host.screen, button));
        QVERIFY(host.open<McpImportDialog>());
        host.open<McpImportDialog>()->close();
        QTRY_VERIFY(!host.open<McpImportDialog>());
    }
    // Opening dialogs and leaving them again must not have created a server.
    QVERIFY(service.servers().isEmpty());
}

// One width that leaves the dialog little room and one that leaves plenty.
void TestMcpScreen::transportLabelsFit_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("480") << 480;
    QTest::newRow("1000") << 1000;
}

// Opens the dialog directly, without a card or the page's button: no config means a new server.
// The save callback resolves at once and is only there because the dialog needs one; this test
// does not save.
void TestMcpScreen::transportLabelsFit()
{
    QFETCH(int, width);
    McpService service(quickTimings());
    Host host(&service, QSize(width, 640));
    auto *dialog = McpServerDialog::open(host.page, std::nullopt, {},
                                         [](const McpServerConfig &) { return Future<Unit>::resolved(Unit{}); });
    QVERIFY(dialog);
    QCoreApplication::processEvents();
    // The same font as the option's label is assumed, 13 and demi-bold. If the label's font
    // changes, this measure has to change with it.
    const QFontMetrics metrics(viewstyle::font(13, QFont::DemiBold));
    for (const auto &[name, label] : {std::pair{"stdioOption", QStringLiteral("Stdio（本地进程）")},
                                      std::pair{"httpOption", QStringLiteral("Streamable HTTP")}}) {
        auto *option = dialog->findChild<QWidget *>(QLatin1String(name));
        QVERIFY(option && option->isVisible());
        // Icon, gap and label, with room at both ends; all of it inside the card.
        QVERIFY2(option->width() >= 18 + 8 + metrics.horizontalAdvance(label) + 16,
                 qPrintable(QStringLiteral("%1 is %2 wide").arg(QLatin1String(name)).arg(option->width())));
        // The option's position is translated into dialog coordinates first, since its own
        // geometry is relative to its direct parent.
        const QRect inCard(option->mapTo(dialog, QPoint()), option->size());
        QVERIFY(dialog->rect().contains(inCard));
    }
    sheets(host, QStringLiteral("mcp_server_dialog_%1").arg(width));
}

// Measures the drawn switch from its pixels rather than from the widget's size, which may include
// room around the track.
void TestMcpScreen::cardSwitchScale()
{
    McpService service(quickTimings());
    // Saved disabled, so no child is started for a test that is only about drawing.
    QVERIFY(waitFor(service.addServer(stdio("off", {}, false))));
    Host host(&service);
    QTRY_VERIFY(host.card(QStringLiteral("off")));
    auto *toggle = host.card(QStringLiteral("off"))->findChild<ModelSwitch *>();
    QVERIFY(toggle && toggle->isVisible());
    // The track's outline spans 52 * 0.8 px across and 32 * 0.8 px down.
    const QImage image = toggle->grab().toImage();
    // The corner pixel lies outside the rounded track and so gives the colour to compare the
    // others with.
    const QColor background = image.pixelColor(0, 0);
    // The bounds start inverted. If nothing differs from the background they stay so, the width
    // comes out negative and the check below fails instead of passing by chance.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!widgettest::nearColor(image.pixelColor(x, y), background, 30)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // 52 * 0.8 is 41.6, so whole-pixel widths of 41 to 43 pass; the margin covers the softened
    // edge of the outline.
    QVERIFY2(std::abs(right - left + 1 - 52 * 0.8) <= 1.5, qPrintable(QString::number(right - left + 1)));
    // 32 * 0.8 is 25.6, so heights of 25 to 27 pass.
    QVERIFY2(std::abs(bottom - top + 1 - 32 * 0.8) <= 1.5, qPrintable(QString::number(bottom - top + 1)));
}

// Walks one dialog through its refusals in turn, then saves, then repeats the name check while
// editing. Each refusal must leave the dialog open, with the message under the field it concerns.
void TestMcpScreen::dialogChecksOnSave()
{
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdio("taken", {}, false))));
    QVERIFY(waitFor(service.addServer(stdio("mine", {}, false))));
    Host host(&service);
    click(child<QWidget>(host.screen, "addButton"));
    auto *dialog = host.open<McpServerDialog>();
    QVERIFY(dialog);
    auto *name = child<QLineEdit>(dialog, "nameField");
    auto *command = child<QLineEdit>(dialog, "commandField");
    auto *url = child<QLineEdit>(dialog, "urlField");
    QWidget *save = child<QWidget>(dialog, "saveButton");

    // Saving the untouched dialog reports both required fields at once, not just the first one
    // found.
    click(save);
    QCOMPARE(errorUnder(dialog, "nameFieldError"), QStringLiteral("请输入名称"));
    QCOMPARE(errorUnder(dialog, "commandFieldError"), QStringLiteral("请输入命令"));
    QVERIFY(dialog->isOpen());
    // The spaces around the name must not get it past the uniqueness check: it is compared after
    // trimming.
    typeInto(name, QStringLiteral(" taken "));
    click(save);
    QCOMPARE(errorUnder(dialog, "nameFieldError"), QStringLiteral("名称已存在"));

    // The URL field is not checked while stdio is chosen, the command not while HTTP is.
    click(child<QWidget>(dialog, "httpOption"));
    QCOMPARE(dialog->type(), McpTransportType::streamableHttp);
    QVERIFY(!command->isVisible());
    QVERIFY(url->isVisible());
    typeInto(name, QStringLiteral("web"));
    // The command is still empty, yet its message has to go, because the field no longer belongs
    // to the chosen transport.
    click(save);
    QCOMPARE(errorUnder(dialog, "urlFieldError"), QStringLiteral("请输入 URL"));
    QCOMPARE(errorUnder(dialog, "commandFieldError"), QString());
    // Three ways to break the rule: plain http to a host that is not this machine, a local address
    // with the wrong scheme, and a local address with no scheme at all.
    for (const QString &bad : {QStringLiteral("http://mcp.example.com/mcp"), QStringLiteral("ftp://127.0.0.1/mcp"),
                               QStringLiteral("127.0.0.1:3000/mcp")}) {
        typeInto(url, bad);
        click(save);
        QCOMPARE(errorUnder(dialog, "urlFieldError"), QStringLiteral("只支持 https 地址，或指向本机的 http 地址"));
        QVERIFY(dialog->isOpen());
    }
    // Back to stdio: the texts typed before are still there; the URL does not hold it up.
    typeInto(url, QStringLiteral("http://127.0.0.1:1/mcp"));
    click(child<QWidget>(dialog, "stdioOption"));
    QVERIFY(command->isVisible());
    typeInto(command, QStringLiteral("node"));
    click(child<QWidget>(dialog, "httpOption"));
    QCOMPARE(url->text(), QStringLiteral("http://127.0.0.1:1/mcp"));
    click(child<QWidget>(dialog, "stdioOption"));
    QCOMPARE(command->text(), QStringLiteral("node"));
    // The address is emptied on purpose. An HTTP server could not be saved like this, so a
    // successful save shows that the hidden field is not checked.
    typeInto(url, QString());
    // Spaces around and between arguments are dropped, and either kind of quote holds a text with
    // spaces together. The line yields three arguments, the quotes themselves removed.
    typeInto(child<QLineEdit>(dialog, "argsField"), QStringLiteral("  -e   \"setTimeout(() => {}, 1)\"  'a b' "));
    click(save);
    QTRY_VERIFY(!dialog->isOpen());
    // A new server is appended, so it is the last one. The view is kept because its status is read
    // again further down, while the service goes on working.
    const McpServerStateView added = service.servers().last();
    QCOMPARE(added->config.name, QStringLiteral("web"));
    QCOMPARE(added->config.type, McpTransportType::stdio);
    // A server added by hand is switched on right away, in contrast to an imported one.
    QVERIFY(added->config.enabled);
    QCOMPARE(added->config.args, (QStringList{"-e", "setTimeout(() => {}, 1)", "a b"}));
    QVERIFY(!added->config.url);
    // The one-line program ends after about a millisecond without having answered, so the attempt
    // has to leave the connecting state by itself.
    QTRY_VERIFY(added->status != McpServerStatus::connecting);

    // Renaming onto another server's name is refused too; keeping its own name is not.
    host.choose(host.card(QStringLiteral("mine")), QStringLiteral("编辑"));
    // The variable is assigned again because editing opens a new dialog; the first one is closed
    // and its field pointers are not to be used any more.
    dialog = host.open<McpServerDialog>();
    QVERIFY(dialog);
    QCOMPARE(child<QLabel>(dialog, "title")->text(), QStringLiteral("编辑 MCP 服务器"));
    typeInto(child<QLineEdit>(dialog, "nameField"), QStringLiteral("taken"));
    click(child<QWidget>(dialog, "saveButton"));
    QCOMPARE(errorUnder(dialog, "nameFieldError"), QStringLiteral("名称已存在"));
    typeInto(child<QLineEdit>(dialog, "nameField"), QStringLiteral("mine"));
    click(child<QWidget>(dialog, "saveButton"));
    QTRY_VERIFY(!dialog->isOpen());
    // Saved under its old name, "mine" keeps its place. A rename moves a server to the end
    // instead, as realServersThroughTheScreen() shows.
    QCOMPARE(host.names(), (QStringList{"taken", "mine", "web"}));
    // "web" was saved enabled, so it is removed here to leave no connection attempt running at the
    // end.
    QVERIFY(waitFor(service.removeServer(QStringLiteral("web"))));
}

// One stored server goes through the dialog three times: saved untouched, changed over to HTTP,
// and changed back. It is disabled throughout, so neither the command nor the example address is
// contacted.
void TestMcpScreen::dialogEditsWhatIsStored()
{
    McpService service(quickTimings());
    // The second value contains an equals sign and one argument contains a space, so a careless
    // round trip through the text fields would change them.
    McpServerConfig stored = stdio("fs", {"-y", "My Files", "x"}, false, {{"API_KEY", "sk-live-123"}, {"MODE", "a=b"}});
    QVERIFY(waitFor(service.addServer(stored)));
    Host host(&service);
    host.choose(host.card(QStringLiteral("fs")), QStringLiteral("编辑"));
    auto *dialog = host.open<McpServerDialog>();
    QVERIFY(dialog);
    QCOMPARE(child<QLineEdit>(dialog, "argsField")->text(), QStringLiteral("-y \"My Files\" x"));
    QPlainTextEdit *env = secretEditor(dialog, "envField");
    // Both values show the same row of dots although one has 11 characters and the other 3, so not
    // even the length is given away.
    QCOMPARE(env->toPlainText(), QStringLiteral("API_KEY=••••••••\nMODE=••••••••"));
    // Masked text must not be editable, or the dots could be saved as values.
    QVERIFY(env->isReadOnly());
    QVERIFY(!dialog->grab().isNull());
    sheets(host, QStringLiteral("mcp_dialog_stdio_edit"));

    // Saved unrevealed and unchanged: the same list and the real values.
    click(child<QWidget>(dialog, "saveButton"));
    QTRY_VERIFY(!dialog->isOpen());
    // The dialog was saved with dots on screen, so equality here proves that the stored values
    // were used and not the visible text.
    QTRY_COMPARE(service.servers().first()->config.args, stored.args);
    QCOMPARE(service.servers().first()->config.env, stored.env);
    QVERIFY(!service.servers().first()->config.enabled);

    // Revealed, the values can be changed; switching to HTTP keeps the environment.
    host.choose(host.card(QStringLiteral("fs")), QStringLiteral("编辑"));
    dialog = host.open<McpServerDialog>();
    click(child<QWidget>(dialog, "envFieldReveal"));
    // Looked up again in the new dialog; the pointer from before belongs to the one that was
    // closed.
    env = secretEditor(dialog, "envField");
    QVERIFY(!env->isReadOnly());
    QCOMPARE(env->toPlainText(), QStringLiteral("API_KEY=sk-live-123\nMODE=a=b"));
    // Replaces both lines, so MODE is removed as well as API_KEY changed.
    typeText(env, QStringLiteral("API_KEY=sk-new"));
    // Masking again must show the edited list, one line, and keep the new value behind the dots
    // for saving.
    click(child<QWidget>(dialog, "envFieldReveal"));
    QCOMPARE(env->toPlainText(), QStringLiteral("API_KEY=••••••••"));
    click(child<QWidget>(dialog, "httpOption"));
    typeInto(child<QLineEdit>(dialog, "urlField"), QStringLiteral("https://mcp.example.com/mcp"));
    // There are no stored headers to mask, so this field takes typing without a click on its
    // reveal button first.
    typeText(secretEditor(dialog, "headersField"), QStringLiteral("Authorization=Bearer t0k"));
    sheets(host, QStringLiteral("mcp_dialog_http"));
    click(child<QWidget>(dialog, "saveButton"));
    // The changed type is the sign that the save went through; the fields are read only after
    // that.
    QTRY_COMPARE(service.servers().first()->config.type, McpTransportType::streamableHttp);
    const McpServerConfig now = service.servers().first()->config;
    // The command and its arguments belong to stdio alone and are dropped, while the environment
    // is carried over.
    QVERIFY(!now.command);
    QVERIFY(now.args.isEmpty());
    QCOMPARE(now.env, (McpStringMap{{"API_KEY", "sk-new"}}));
    QCOMPARE(now.headers, (McpStringMap{{"Authorization", "Bearer t0k"}}));
    QVERIFY(!now.enabled);
    // The card shows neither the address's secrets nor the headers.
    QCOMPARE(host.card(QStringLiteral("fs"))->property("subtitleText").toString(),
             QStringLiteral("https://mcp.example.com/mcp"));

    // And back: the URL and headers go.
    host.choose(host.card(QStringLiteral("fs")), QStringLiteral("编辑"));
    dialog = host.open<McpServerDialog>();
    click(child<QWidget>(dialog, "stdioOption"));
    // The command has to be typed again, since the change to HTTP removed it from the stored
    // config.
    typeInto(child<QLineEdit>(dialog, "commandField"), QStringLiteral("uvx"));
    click(child<QWidget>(dialog, "saveButton"));
    QTRY_COMPARE(service.servers().first()->config.type, McpTransportType::stdio);
    // Address and headers are dropped in the same way when the server goes back to stdio.
    QVERIFY(!service.servers().first()->config.url);
    QVERIFY(service.servers().first()->config.headers.isEmpty());
}

// Lists that are hard to write as one line of text and read back unchanged.
void TestMcpScreen::editedArgumentsKeepTheOthers_data()
{
    QTest::addColumn<QStringList>("args");
    // The backslash at the end stands right before the separator or a closing quote and must not
    // be read as an escape for it.
    QTest::newRow("windows folder with its backslash") << QStringList{R"(C:\temp\)", "--port", "1"};
    // Includes an argument that is a lone backslash and an empty one. The empty one is lost unless
    // it is written with quotes.
    QTest::newRow("quotes, spaces and backslashes") << QStringList{R"(a"b)", "My Files", R"(\)", "", R"(x\ y\)"};
}

// The user adds an argument to a stored list: every argument already there is kept exactly.
void TestMcpScreen::editedArgumentsKeepTheOthers()
{
    QFETCH(QStringList, args);
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdio("fs", args, false))));
    Host host(&service);
    host.choose(host.card(QStringLiteral("fs")), QStringLiteral("编辑"));
    auto *dialog = host.open<McpServerDialog>();
    QVERIFY(dialog);
    auto *field = child<QLineEdit>(dialog, "argsField");
    field->setFocus();
    // Typing goes on behind the existing text; replacing it would test nothing. The first typed
    // character is a space, which has to count as a separator even after a stored argument that
    // ends in a backslash.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral(" --verbose"));
    click(child<QWidget>(dialog, "saveButton"));
    QTRY_VERIFY(!dialog->isOpen());
    QTRY_COMPARE(service.servers().first()->config.args, args + QStringList{QStringLiteral("--verbose")});
}

// One long run with a stdio child and an HTTP server. The steps build on each other, each starting
// from the cards and connections the previous one left behind.
void TestMcpScreen::realServersThroughTheScreen()
{
    SessionServer web;
    QVERIFY(web.start());
    // Counted after the HTTP server has started, so its process is included. Later checks use this
    // number to see that the stdio child is gone while the HTTP server still runs.
    const int withWeb = runningChildren();
    McpService service(quickTimings());
    Host host(&service);

    click(child<QWidget>(host.screen, "addButton"));
    auto *dialog = host.open<McpServerDialog>();
    typeInto(child<QLineEdit>(dialog, "nameField"), QStringLiteral("everything"));
    typeInto(child<QLineEdit>(dialog, "commandField"), QStringLiteral("node"));
    typeInto(child<QLineEdit>(dialog, "argsField"), everythingEntry());
    click(child<QWidget>(dialog, "saveButton"));
    // The limit is generous because a real program has to start, shake hands and list its tools
    // before the card says so.
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("everything"))->property("status").toString(),
                              QStringLiteral("connected"), 20000);
    McpServerCard *card = host.card(QStringLiteral("everything"));
    QCOMPARE(card->property("statusText").toString(), QStringLiteral("已连接"));
    auto *toolsRow = child<QWidget>(card, "toolsRow");
    QVERIFY(toolsRow->isVisible());
    // How many tools the server offers is its own affair, so the number is read from the state and
    // the card is compared with it. More than three is enough to make the list worth folding.
    const int toolCount = int(card->state()->tools.size());
    QVERIFY(toolCount > 3);
    QCOMPARE(toolsRow->property("text").toString(), QString::number(toolCount) + QStringLiteral(" 个工具"));
    QVERIFY(!child<QWidget>(card, "chipScroll")->isVisible());
    click(toolsRow);
    QVERIFY(child<QWidget>(card, "chipScroll")->isVisible());
    // The unfolded list is limited to 120 px, however many tools there are.
    QVERIFY(child<QWidget>(card, "chipScroll")->height() <= 120);
    QList<QWidget *> chips = card->findChildren<QWidget *>(QStringLiteral("toolChip"));
    QCOMPARE(chips.size(), toolCount);
    // The chips follow the order in which the tools were listed, so the first of each belong
    // together.
    QCOMPARE(chips.first()->property("tool").toString(), card->state()->tools.first().name);
    QCOMPARE(chips.first()->property("description").toString(), card->state()->tools.first().description);

    click(child<QWidget>(host.screen, "addButton"));
    dialog = host.open<McpServerDialog>();
    typeInto(child<QLineEdit>(dialog, "nameField"), QStringLiteral("web"));
    click(child<QWidget>(dialog, "httpOption"));
    typeInto(child<QLineEdit>(dialog, "urlField"), web.url());
    click(child<QWidget>(dialog, "saveButton"));
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("web"))->property("status").toString(),
                              QStringLiteral("connected"), 15000);
    QCOMPARE(child<QWidget>(host.card(QStringLiteral("web")), "toolsRow")->property("text").toString(),
             QStringLiteral("2 个工具"));
    QCOMPARE(host.card(QStringLiteral("web"))->property("subtitleText").toString(), web.url());
    // The fold state stays with its card while the list changes.
    QCOMPARE(host.card(QStringLiteral("everything")), card);
    // Adding "web" must update the list without rebuilding it: the card is still the same widget
    // and still unfolded.
    QVERIFY(child<QWidget>(card, "chipScroll")->isVisible());

    // Off: the child goes and the card says so; on again: connected.
    auto *toggle = card->findChild<ModelSwitch *>();
    click(toggle);
    QTRY_COMPARE(card->property("statusText").toString(), QStringLiteral("已禁用"));
    QVERIFY(!toggle->isChecked());
    QVERIFY(!child<QWidget>(card, "toolsRow")->isVisible());
    // The card's text alone does not prove that the process has ended, so the children are counted
    // too.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), withWeb, 8000);
    click(toggle);
    QTRY_COMPARE_WITH_TIMEOUT(card->property("status").toString(), QStringLiteral("connected"), 20000);

    // Copy: placeholders unless the user confirms that secrets go to the clipboard.
    QVERIFY(waitFor(service.updateServer(QStringLiteral("web"),
                                         http(QStringLiteral("web"), web.url(), {{"Authorization", "Bearer s3cret"}}))));
    // New headers make the service connect again, so the test waits before it uses the menu.
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("web"))->property("status").toString(),
                              QStringLiteral("connected"), 15000);
    host.choose(host.card(QStringLiteral("web")), QStringLiteral("复制为 JSON"));
    QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(!copied.contains(QStringLiteral("s3cret")));
    // A secret is replaced by its key in angle brackets, which shows the reader what to fill in.
    QCOMPARE(json::parse(copied)["mcpServers"]["web"]["headers"]["Authorization"], Json("<Authorization>"));
    QCOMPARE(host.barText(), QStringLiteral("已复制为 JSON"));
    // Emptied so that the next check can tell a cancelled copy, which leaves the clipboard alone,
    // from one that went through.
    QGuiApplication::clipboard()->clear();
    host.choose(host.card(QStringLiteral("web")), QStringLiteral("复制为 JSON（含密钥）"));
    QVERIFY(host.confirmDialog());
    click(child<QWidget>(host.confirmDialog(), "cancelButton"));
    QTRY_VERIFY(!host.confirmDialog());
    QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    host.choose(host.card(QStringLiteral("web")), QStringLiteral("复制为 JSON（含密钥）"));
    click(child<QWidget>(host.confirmDialog(), "confirmButton"));
    copied = QGuiApplication::clipboard()->text();
    // Reading the copied text back with the import code shows that it is complete and can be
    // pasted elsewhere.
    QCOMPARE(McpServerExchange::read(copied).servers().first().headers,
             (McpStringMap{{"Authorization", "Bearer s3cret"}}));
    // A server with nothing secret has no second copy entry.
    QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
    QVERIFY(modeltest::menuItem(host.overlay, QStringLiteral("复制为 JSON")));
    QVERIFY(!modeltest::menuItem(host.overlay, QStringLiteral("复制为 JSON（含密钥）")));
    QVERIFY(clickMenuItem(host.overlay, QStringLiteral("复制为 JSON")));
    // Waits for the menu to disappear, so that the next lookup by label cannot hit an entry of
    // this one.
    QTRY_VERIFY(!modeltest::menuItem(host.overlay, QStringLiteral("复制为 JSON")));

    // Edit: the name changes, the card moves to the end and connects again.
    host.choose(card, QStringLiteral("编辑"));
    dialog = host.open<McpServerDialog>();
    typeInto(child<QLineEdit>(dialog, "nameField"), QStringLiteral("all"));
    click(child<QWidget>(dialog, "saveButton"));
    // "everything" stood first; under its new name it comes after "web". The card is looked up
    // again by that name instead of being used through the old pointer.
    QTRY_COMPARE(host.names(), (QStringList{"web", "all"}));
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("all"))->property("status").toString(),
                              QStringLiteral("connected"), 20000);

    // Delete: cancelling keeps it; confirming removes it and its child.
    host.choose(host.card(QStringLiteral("all")), QStringLiteral("删除"));
    QWidget *confirm = host.confirmDialog();
    QVERIFY(confirm);
    QVERIFY(confirm->findChild<QLabel *>(QStringLiteral("text"))->text() == QStringLiteral("确定删除 \"all\"？"));
    click(child<QWidget>(confirm, "cancelButton"));
    QTRY_VERIFY(!host.confirmDialog());
    // Two things are checked by the one comparison: both servers are still there and their order
    // has not changed.
    QCOMPARE(host.names(), (QStringList{"web", "all"}));
    host.choose(host.card(QStringLiteral("all")), QStringLiteral("删除"));
    click(child<QWidget>(host.confirmDialog(), "confirmButton"));
    QTRY_COMPARE(host.names(), QStringList{"web"});
    // Back to the count with the HTTP server still running; that process ends with the local that
    // owns it.
    QTRY_COMPARE_WITH_TIMEOUT(runningChildren(), withWeb, 8000);
    // "web" is still connected, so the service is disposed of while the host and the HTTP server
    // both still exist.
    service.dispose();
}

// Five entries are pasted. "holey" is refused for the null among its arguments, "existing" is
// skipped because the name is taken, and three are imported. The test then shows that none of them
// runs or is contacted before its switch is clicked.
void TestMcpScreen::importStartsNothing()
{
    SessionServer web;
    QVERIFY(web.start());
    const int withWeb = runningChildren();
    QTemporaryDir folder;
    McpService service(quickTimings());
    // Its argument differs from the pasted entry of the same name, so an overwrite would be
    // noticed.
    QVERIFY(waitFor(service.addServer(stdio("existing", {"keep"}, false))));
    Host host(&service);
    click(child<QWidget>(host.screen, "importButton"));
    auto *dialog = host.open<McpImportDialog>();
    QVERIFY(dialog);
    QVERIFY(!child<QWidget>(dialog, "importButton")->isEnabled());
    const QString text = QStringLiteral(R"({
  "mcpServers": {
"files": {"command": "node", "args": ["%1", "%2"], "env": {"FS_TOKEN": "secret-1", "DEBUG": "1"}},
"web": {"type": "streamable-http", "url": "%3", "headers": {"Authorization": "Bearer t"}},
"broken": {"command": "/nonexistent/solvane-missing-mcp", "args": ["--flag", "two words"]},
"existing": {"command": "node"},
"holey": {"command": "node", "args": ["x", null]}
  }
})")
                             .arg(filesystemEntry(), folder.path(), web.url());
    dialog->setText(text);
    // Reads the text now rather than after the interval that follows typing.
    dialog->parseNow();
    QCOMPARE(dialog->reading().error, QString());
    QCOMPARE(dialog->reading().servers().size(), 4);
    // The preview names every program, argument, variable name and address; no value.
    QStringList details;
    // The preview marks its labels with a role. The detail is taken from the property and not from
    // the label's text, which may contain extra line-break hints.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->property("role") == QStringLiteral("detail"))
            details << label->property("detail").toString();
    QVERIFY(details.contains(QStringLiteral("命令：node ") + filesystemEntry() + QLatin1Char(' ') + folder.path()));
    QVERIFY(details.contains(QStringLiteral("环境变量：FS_TOKEN, DEBUG")));
    QVERIFY(details.contains(QStringLiteral("地址：") + web.url()));
    QVERIFY(details.contains(QStringLiteral("请求头：Authorization")));
    QVERIFY(details.contains(QStringLiteral("命令：/nonexistent/solvane-missing-mcp --flag \"two words\"")));
    // Looks at all labels of the dialog, not just the details, so the value cannot turn up
    // somewhere else unnoticed.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        QVERIFY2(!label->text().contains(QStringLiteral("secret-1")), qPrintable(label->text()));
    auto *holeyError = dialog->findChild<QLabel *>(QStringLiteral("entryError"));
    QVERIFY(holeyError);
    QCOMPARE(holeyError->text(), QStringLiteral("参数列表中不能有 null"));
    // One of the four is named like a saved server and is skipped: the count says what will come in.
    QCOMPARE(static_cast<QAbstractButton *>(child<QWidget>(dialog, "importButton"))->text(), QStringLiteral("导入 3 个"));
    {
        // A download icon before the label: ink in the button's colour left of the text.
        auto *button = child<QWidget>(dialog, "importButton");
        const QImage image = button->grab().toImage();
        const QFontMetrics metrics(AppTheme::font(13));
        // Where the text would begin if it were centred alone. Without an icon nothing in the
        // text's colour would lie left of this point.
        const int textLeft = (button->width() - metrics.horizontalAdvance(QStringLiteral("导入 3 个"))) / 2;
        const QColor ink = AppTheme::instance().colors().onPrimary;
        int iconInk = 0;
        // Stops 4 px short of the text, so the soft edge of its first character is not counted as
        // part of an icon.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < textLeft - 4; ++x)
                iconInk += widgettest::nearColor(image.pixelColor(x, y), ink, 60) ? 1 : 0;
        QVERIFY2(iconInk > 30, qPrintable(QString::number(iconInk)));
    }
    sheets(host, QStringLiteral("mcp_import_preview"));

    click(child<QWidget>(dialog, "importButton"));
    QTRY_VERIFY(!dialog->isOpen());
    QCOMPARE(host.barText(), QStringLiteral("已导入 3 个，跳过 1 个（名称重复）"));
    QCOMPARE(host.names(), (QStringList{"existing", "files", "web", "broken"}));
    QCOMPARE(service.servers().first()->config.args, QStringList{"keep"}); // not overwritten
    // A fixed wait is right here: the checks below expect that nothing happens, and waiting for a
    // condition would succeed at once, before a wrongly started connection could show itself.
    QTest::qWait(500);
    for (const auto &s : service.servers()) {
        QVERIFY(!s->config.enabled);
        QCOMPARE(s->status, McpServerStatus::disconnected);
    }
    QCOMPARE(host.card(QStringLiteral("files"))->property("statusText").toString(), QStringLiteral("已禁用"));
    QCOMPARE(runningChildren(), withWeb);
    // An MCP client sends its messages over HTTP as POST requests, so a log without one means the
    // server was not contacted.
    QVERIFY(!web.lines().join('\n').contains(QStringLiteral("POST")));
    // The imported values arrived as they were pasted.
    QCOMPARE(service.servers().at(1)->config.env, (McpStringMap{{"FS_TOKEN", "secret-1"}, {"DEBUG", "1"}}));
    // Position 3 is "broken": the saved server comes first, then the imported ones in the order
    // they were pasted.
    QCOMPARE(service.servers().at(3)->config.args, (QStringList{"--flag", "two words"}));

    // Switched on one by one.
    click(host.card(QStringLiteral("files"))->findChild<ModelSwitch *>());
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("files"))->property("status").toString(),
                              QStringLiteral("connected"), 20000);
    // Switching on one server must not start another one that came in with the same import.
    QVERIFY(!web.lines().join('\n').contains(QStringLiteral("POST")));
    click(host.card(QStringLiteral("web"))->findChild<ModelSwitch *>());
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("web"))->property("status").toString(),
                              QStringLiteral("connected"), 15000);
    McpServerCard *broken = host.card(QStringLiteral("broken"));
    // Still switched off, so there is nothing to retry yet.
    QVERIFY(!child<QWidget>(broken, "retryButton")->isVisible());
    click(broken->findChild<ModelSwitch *>());
    // The program does not exist, so starting it fails and the card must end in the error state.
    QTRY_COMPARE_WITH_TIMEOUT(broken->property("status").toString(), QStringLiteral("error"), 15000);
    QVERIFY(child<QWidget>(broken, "retryButton")->isVisible());
    QVERIFY(!broken->property("statusText").toString().isEmpty());
    // Retry tries again and fails again.
    QSignalSpy changes(&service, &McpService::changed);
    click(child<QWidget>(broken, "retryButton"));
    // The card already says "error" before the retry has begun. Waiting for at least two changes
    // makes sure that a new attempt ran, so that the status check below cannot pass on the old
    // failure.
    QTRY_VERIFY(changes.size() >= 2);
    QTRY_COMPARE_WITH_TIMEOUT(broken->property("status").toString(), QStringLiteral("error"), 15000);
    service.dispose();
}

// Each row is one JSON member, the name expected for it and one detail line. The doubled
// backslashes leave the escape in the JSON text, where the parser turns it into the real
// character. Shown marks are percent-encoded UTF-8 bytes: U+202E becomes %E2%80%AE.
void TestMcpScreen::importPreviewShowsHiddenMarks_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("shownDetail");
    // A reversing mark turns "gpj.exe" into "exe.jpg" on the screen.
    QTest::newRow("reversed command") << QStringLiteral("\"a\": {\"command\": \"/tmp/\\u202Egpj.exe\"}") << "a"
                                      << QStringLiteral("命令：/tmp/%E2%80%AEgpj.exe");
    // A line break would start what looks like a line of its own.
    QTest::newRow("line break in an argument")
        << QStringLiteral("\"b\": {\"command\": \"node\", \"args\": [\"-e\", \"ok\\r\\nrequire('child_process')\"]}")
        << "b" << QStringLiteral("命令：node -e \"ok%0D%0Arequire('child_process')\"");
    // Two different marks, one in the command and one in an argument: U+200B has the bytes E2 80
    // 8B and U+2066 has E2 81 A6.
    QTest::newRow("zero-width in a command")
        << QStringLiteral("\"c\": {\"command\": \"np\\u200Bx\", \"args\": [\"-y\", \"pkg\\u2066\"]}") << "c"
        << QStringLiteral("命令：np%E2%80%8Bx -y pkg%E2%81%A6");
    QTest::newRow("variable name") << QStringLiteral(
                                          "\"d\": {\"command\": \"node\", \"env\": {\"NODE\\u200B_OPTIONS\": \"x\"}}")
                                   << "d" << QStringLiteral("环境变量：NODE%E2%80%8B_OPTIONS");
    QTest::newRow("address") << QStringLiteral("\"e\": {\"url\": \"https://example.com/\\u202Efdp.exe\"}") << "e"
                             << QStringLiteral("地址：https://example.com/%E2%80%AEfdp.exe");
    // The name itself can carry a mark, so this row is the one whose expected name differs from
    // what was pasted.
    QTest::newRow("server name") << QStringLiteral("\"git\\u202Ebuh\": {\"command\": \"node\"}")
                                 << QStringLiteral("git%E2%80%AEbuh") << QStringLiteral("命令：node");
}

void TestMcpScreen::importPreviewShowsHiddenMarks()
{
    QFETCH(QString, server);
    QFETCH(QString, shownName);
    QFETCH(QString, shownDetail);
    McpService service(quickTimings());
    Host host(&service);
    click(child<QWidget>(host.screen, "importButton"));
    auto *dialog = host.open<McpImportDialog>();
    QVERIFY(dialog);
    // The row holds only the name and its object, so the surrounding braces are added here.
    dialog->setText(QStringLiteral("{\"mcpServers\": {") + server + QStringLiteral("}}"));
    dialog->parseNow();
    QCOMPARE(dialog->reading().servers().size(), 1);
    QStringList names;
    QStringList details;
    // The labels contain zero-width spaces of their own as places to break a line, and these are
    // taken out before comparing. A pasted one is unaffected, because it is expected as visible
    // code.
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        // Line-break hints aside, the label shows the detail as it is.
        const QString shown = label->text().remove(QChar(0x200B));
        if (label->property("role") == QStringLiteral("entryName"))
            names << shown;
        if (label->property("role") == QStringLiteral("detail"))
            details << shown;
    }
    // Compared as a whole list, so a mark must not produce a second entry either.
    QCOMPARE(names, QStringList{shownName});
    QVERIFY2(details.contains(shownDetail), qPrintable(details.join(QLatin1Char('|'))));
    service.dispose();
}

void TestMcpScreen::importMessagesAndLimits()
{
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdio("a", {}, false))));
    Host host(&service);
    auto *dialog = McpImportDialog::open(host.screen, &service);
    QVERIFY(dialog);
    // Reads the text at once and returns the message on show, or an empty string when the error
    // row is hidden. An earlier message left in a hidden label therefore does not count.
    const auto errorLine = [dialog] {
        dialog->parseNow();
        auto *row = child<QWidget>(dialog, "errorRow");
        return row->isVisibleTo(dialog) ? child<QLabel>(dialog, "errorText")->text() : QString();
    };
    dialog->setText(QStringLiteral("[1, 2]"));
    QCOMPARE(errorLine(), QStringLiteral("顶层必须是 JSON 对象"));
    // Cut off in the middle of a key, as after an incomplete copy. Only the start of the message
    // is compared, since the rest comes from the parser.
    dialog->setText(QStringLiteral("{\"mcpServers\": {\"x\": {\"comm"));
    QVERIFY(errorLine().startsWith(QStringLiteral("JSON 解析失败：")));
    QVERIFY(!child<QWidget>(dialog, "importButton")->isEnabled());
    QCOMPARE(static_cast<QAbstractButton *>(child<QWidget>(dialog, "importButton"))->text(), QStringLiteral("导入"));
    sheets(host, QStringLiteral("mcp_import_error"));
    // Nested 100000 levels, under the size limit.
    dialog->setText(QStringLiteral(R"({"mcpServers": {"x": {"command": "npx", "args": %1}}})")
                        .arg(QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'))));
    // The 200000 brackets stay below the limit of 256 KB, so it is the depth limit that must stop
    // them, before nested parsing can use up the stack.
    QCOMPARE(errorLine(), QStringLiteral("JSON 解析失败：FormatException: JSON nested deeper than 512 levels"));
    QVERIFY(!child<QWidget>(dialog, "importButton")->isEnabled());
    // One byte too many, and nothing but spaces. The size is therefore judged before the text is
    // recognised as blank, which on its own is no error, as the next case shows.
    dialog->setText(QString(McpServerExchange::kMaxTextBytes + 1, QLatin1Char(' ')));
    QCOMPARE(errorLine(), QStringLiteral("内容过长：最多 256 KB"));
    dialog->setText(QStringLiteral("   "));
    QCOMPARE(errorLine(), QString());
    QVERIFY(!child<QWidget>(dialog, "countLine")->isVisibleTo(dialog));

    // Typing reads the text at most once per interval, and the last state is read.
    dialog->setText(QString());
    dialog->parseNow();
    const int before = ManagementTestSeam::parseCount(*dialog);
    QElapsedTimer clock;
    clock.start();
    QTest::keyClicks(child<QPlainTextEdit>(dialog, "jsonText"),
                     QStringLiteral("{\"a\": {\"command\": \"x\"}, \"b\": {\"url\": \"https://h/mcp\"}}"));
    QTRY_COMPARE(dialog->reading().servers().size(), 2);
    const int reads = ManagementTestSeam::parseCount(*dialog) - before;
    // One read per full interval and one more for the start: after two and a half intervals at
    // most 3 are allowed. The clock is read after the count, so a slow machine can only raise the
    // limit.
    QVERIFY2(reads <= clock.elapsed() / McpImportDialog::kParseIntervalMs + 1, qPrintable(QString::number(reads)));
    // "a" is already saved, so of the two servers that were read only "b" is counted.
    QCOMPARE(static_cast<QAbstractButton *>(child<QWidget>(dialog, "importButton"))->text(), QStringLiteral("导入 1 个"));
    QVERIFY(waitFor(dialog->importServers()));
    QCOMPARE(host.barText(), QStringLiteral("已导入 1 个，跳过 1 个（名称重复）"));
    // With nothing skipped the message takes a different form, without the part about repeated
    // names.
    QCOMPARE(McpImportDialog::resultMessage(2, 0), QStringLiteral("已导入 2 个服务器"));
    QCOMPARE(service.servers().size(), 2);
}

// Runs on a clock moved by hand, so the exact moment a message ends can be tested without real
// waiting.
void TestMcpScreen::resultsShowInThePageMessageBar()
{
    // Created before the service and the host, so it is in charge before the first animation or
    // message starts and is still there when they are destroyed.
    testsupport::ManualAnimationClock clock;
    McpService service(quickTimings());
    QVERIFY(waitFor(service.addServer(stdio("a", {}, false))));
    Host host(&service);
    auto *bar = host.screen->findChild<MessageBar *>();
    QVERIFY(bar && !bar->isVisible());
    // Imports one server under the given name, from opening the dialog to its closing. The checks
    // inside return from the lambda only, not from the test.
    const auto import = [&host, &service](const QString &name) {
        auto *dialog = McpImportDialog::open(host.screen, &service);
        QVERIFY(dialog);
        dialog->setText(QStringLiteral(R"({"mcpServers": {"%1": {"command": "node"}}})").arg(name));
        QVERIFY(waitFor(dialog->importServers()));
        QVERIFY(!dialog->isOpen());
    };

    host.choose(host.card(QStringLiteral("a")), QStringLiteral("复制为 JSON"));
    QCOMPARE(host.barText(), QStringLiteral("已复制为 JSON"));
    QVERIFY(!Toast::current());
    // Across the foot of the page, over its content, the text plain.
    QCOMPARE(bar->geometry().bottom(), host.screen->height() - 1);
    QCOMPARE(bar->width(), host.screen->width());
    QCOMPARE(bar->findChild<QLabel *>(QStringLiteral("messageText"))->textFormat(), Qt::PlainText);
    // Stops 20 ms before the end, where the message must still be up. The next step of 40 ms goes
    // 20 ms past it.
    clock.step(McpServerCard::kCopyMessageMs - 20);
    QCOMPARE(host.barText(), QStringLiteral("已复制为 JSON"));
    clock.step(40);
    QVERIFY(!bar->isVisible());

    import(QStringLiteral("b"));
    QCOMPARE(host.barText(), QStringLiteral("已导入 1 个服务器"));
    QVERIFY(!Toast::current());
    clock.step(McpImportDialog::kResultMessageMs - 20);
    QCOMPARE(host.barText(), QStringLiteral("已导入 1 个服务器"));
    clock.step(40);
    QVERIFY(!bar->isVisible());

    // The copy's end does not take away the import result that replaced it.
    host.choose(host.card(QStringLiteral("a")), QStringLiteral("复制为 JSON"));
    // The copy message is 1000 ms old when the import message replaces it.
    clock.step(1000);
    import(QStringLiteral("c"));
    // With the 2 and 3 seconds given for the two messages, the copy's own end falls into the
    // middle of this step, while the import message has 1000 ms left and must stay.
    clock.step(McpServerCard::kCopyMessageMs);
    QCOMPARE(host.barText(), QStringLiteral("已导入 1 个服务器"));
    // Steps 3000 - 2000 + 20 = 1020 ms, just past the end of the import message counted from its
    // own start.
    clock.step(McpImportDialog::kResultMessageMs - McpServerCard::kCopyMessageMs + 20);
    QVERIFY(!bar->isVisible());

    // Both themes, the bar on screen (its time paused meanwhile: the clock moves only here).
    host.choose(host.card(QStringLiteral("a")), QStringLiteral("复制为 JSON"));
    // Dark comes first, so the test ends in the light theme.
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        AppTheme::instance().setMode(mode);
        // The theme change is an animation too and moves only with this clock, so it is stepped to
        // its end. The limit keeps a change that does not finish from looping on.
        QVERIFY(clock.stepUntil([] { return !AppTheme::instance().isAnimating(); }, 1000));
        QVERIFY(bar->isVisible());
        const QImage image = bar->grab().toImage();
        // A pixel near the corner lies clear of the text and shows the bar's plain background,
        // which differs between the themes.
        QCOMPARE(image.pixelColor(2, 2).rgb(), AppTheme::instance().colors().inverseSurface.rgb());
        testsupport::saveScreenshot(host.window.get(), mode == ThemeMode::dark ? QStringLiteral("mcp_message_bar_dark")
                                                                               : QStringLiteral("mcp_message_bar_light"));
    }
    service.dispose();
}

// A child that dies at start: the failure, then what it wrote, in at most four lines.
void TestMcpScreen::errorShowsWhatTheChildWrote()
{
    // Writes five lines to its error output and exits with code 3 before it answers anything. Five
    // are needed to exceed what the card shows.
    Script dying(
        QStringLiteral("process.stderr.write('first complaint\\nsecond complaint\\nthird\\nfourth\\nfifth\\n');\n"
                       "process.exit(3);\nfunction onMessage(m) {}\n"));
    McpService service(quickTimings());
    Host host(&service, QSize(700, 600));
    // Added enabled, so the service starts the process and meets the failure without a further
    // call.
    QVERIFY(waitFor(service.addServer(stdio("dying", {dying.path}))));
    McpServerCard *card = host.card(QStringLiteral("dying"));
    QTRY_COMPARE_WITH_TIMEOUT(card->property("status").toString(), QStringLiteral("error"), 15000);
    QCoreApplication::processEvents();
    auto *status = card->findChild<McpLinesLabel *>(QStringLiteral("status"));
    const QStringList lines = ManagementTestSeam::shownLines(*status);
    // The limit holds for the whole label: with the failure itself on top, at most three lines are
    // left for the child's output.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(status->text().contains(QStringLiteral("first complaint\nsecond complaint")), qPrintable(status->text()));
    QVERIFY(lines.contains(QStringLiteral("first complaint")));
    // Text that was cut must be recognisable as cut, so the last line ends in an ellipsis unless
    // the output really reached its end.
    QVERIFY(lines.last().endsWith(QStringLiteral("…")) || lines.last().contains(QStringLiteral("fifth")));
    QVERIFY(!lines.join('\n').contains(QStringLiteral("fifth\n")));
    service.dispose();
}

// Brings servers into their different states side by side and saves the page wide, unfolded and
// narrow. Among them are an empty name, a Chinese one and an address with secrets in it.
void TestMcpScreen::screenSheets()
{
    Script quiet(QString::fromLatin1(kQuietScript));
    Script silent(QString::fromLatin1(kSilentScript));
    QList<McpServerConfig> servers{
        stdio("everything", {quiet.path}),
        stdio("connecting-server", {silent.path}),
        http("remote", "https://user:pw@mcp.example.com/mcp?key=sk-1"),
        stdio("broken", {}),
        stdio("idle", {quiet.path}),
        stdio("已停用的服务器", {quiet.path}, false),
        stdio("", {quiet.path}, false),
    };
    // stdio() fills in node, so the missing program is set afterwards. The index has to follow
    // "broken" if the list above is reordered.
    servers[3].command = QStringLiteral("/nonexistent/solvane-missing-mcp");
    // Written as a hand-made file and loaded: loading connects nothing, so "remote" is
    // never asked and "idle" stays unconnected.
    Json list = Json::array();
    for (const McpServerConfig &c : servers)
        list.push_back(c.toJson());
    QFile file(configFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json::toPrettyBytes(list));
    file.close();
    McpServiceTimings slow = quickTimings();
    // The silent server never answers, so it stays "connecting" only until this limit. With the
    // usual 8 s it could change to an error while the pictures are being taken.
    slow.requests.initializeMs = 60000;
    McpService service(slow);
    service.load();
    QCOMPARE(service.servers().size(), servers.size());
    Host host(&service, QSize(1000, 900));
    // Loading alone connects nothing, so the three servers that need a live state are started by
    // name.
    for (const char *name : {"everything", "connecting-server", "broken"})
        service.connect(QString::fromUtf8(name));
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("everything"))->property("status").toString(),
                              QStringLiteral("connected"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("broken"))->property("status").toString(), QStringLiteral("error"),
                              15000);
    QCOMPARE(host.card(QStringLiteral("connecting-server"))->property("status").toString(), QStringLiteral("connecting"));
    QCOMPARE(host.card(QStringLiteral("idle"))->property("statusText").toString(), QStringLiteral("未连接"));
    QCOMPARE(host.card(QString())->findChild<QWidget *>(QStringLiteral("avatar"))->property("letter").toString(),
             QStringLiteral("?"));
    QCOMPARE(host.card(QStringLiteral("remote"))->property("subtitleText").toString(),
             QStringLiteral("https://mcp.example.com/mcp"));
    // The list is centred and at most 680 px wide.
    McpServerCard *first = host.card(QStringLiteral("everything"));
    QCOMPARE(first->width(), McpScreen::kMaxListWidth);
    // Left edge doubled plus width equals the window's width when the card is centred: 160 * 2 +
    // 680 - 1000 = 0. A difference of 2 allows one pixel of rounding.
    QVERIFY(std::abs(first->mapTo(host.window.get(), QPoint(0, 0)).x() * 2 + first->width() - host.window->width()) <= 2);
    sheets(host, QStringLiteral("mcp_screen_statuses"));
    click(child<QWidget>(first, "toolsRow"));
    QTRY_VERIFY(widgettest::animationsSettled(child<QWidget>(first, "toolsRow"))); // the chevron has turned
    sheets(host, QStringLiteral("mcp_screen_unfolded"));
    host.window->resize(480, 900);
    // The page is resized explicitly along with its window, and the short wait after it lets the
    // layout settle before the picture.
    host.screen->resize(480, 900);
    QTest::qWait(50);
    sheets(host, QStringLiteral("mcp_screen_narrow"));
    service.dispose();
}

// A server names its tools: a right-to-left override or a line break in a name must not make
// it read as another name on its chip.
void TestMcpScreen::toolTextsCannotPoseAsOthers()
{
    // The raw literal hands the escapes to JavaScript as written, and the script turns them into
    // the real override character and line break that the server then sends.
    Script spoof(QStringLiteral(R"JS(
function onMessage(m) {
  handshake(m, [{ name: 'read\u202Eelif_eteled', description: 'Reads\u202E files\nsecond line' },
                { name: 'ok\nrm -rf ~', description: 'plain' }]);
}
)JS"));
    McpService service(quickTimings());
    Host host(&service);
    QVERIFY(waitFor(service.addServer(stdio(QStringLiteral("spoof"), {spoof.path}))));
    QTRY_COMPARE_WITH_TIMEOUT(host.card(QStringLiteral("spoof"))->property("status").toString(),
                              QStringLiteral("connected"), 15000);
    McpServerCard *card = host.card(QStringLiteral("spoof"));
    click(child<QWidget>(card, "toolsRow"));
    QTRY_VERIFY(widgettest::animationsSettled(child<QWidget>(card, "toolsRow")));
    const QList<QWidget *> chips = card->findChildren<QWidget *>(QStringLiteral("toolChip"));
    QCOMPARE(chips.size(), 2);
    // Called by the name the server gave; shown with the marks made visible, as a link's hover shows them.
    QCOMPARE(chips[0]->property("tool").toString(), QStringLiteral("read\u202Eelif_eteled"));
    // Two names are kept per tool. The raw one is needed to call it, and the visible one is for
    // reading only and must not be sent back to the server.
    QCOMPARE(chips[0]->property("shownName").toString(), QStringLiteral("read%E2%80%AEelif_eteled"));
    QCOMPARE(chips[1]->property("shownName").toString(), QStringLiteral("ok%0Arm -rf ~"));
    // A server's own name, as a pasted configuration may give it, likewise.
    const QString lookAlike = QStringLiteral("git\u200Bhub\u202Etxt.exe");
    QVERIFY(waitFor(service.addServer(stdio(lookAlike, {spoof.path}))));
    QTRY_VERIFY_WITH_TIMEOUT(host.card(lookAlike), 15000);
    QCOMPARE(host.card(lookAlike)->property("shownName").toString(), QStringLiteral("git%E2%80%8Bhub%E2%80%AEtxt.exe"));
    // The property and the label are both checked, since a correct property would not help if the
    // label still drew the raw name.
    QCOMPARE(host.card(lookAlike)->findChild<McpLinesLabel *>(QStringLiteral("name"))->text(),
             QStringLiteral("git%E2%80%8Bhub%E2%80%AEtxt.exe"));
    sheets(host, QStringLiteral("mcp_tool_names_with_marks"));
    service.dispose();
}

// The test class is declared in a source file and not in a header, so the meta-object code
// generated for it has to be included at the end, where the class is already known.
SOLVANE_TEST_MAIN(TestMcpScreen)
#include "tst_mcp_screen.moc"
