/*
 * Drives the web search settings dialog with simulated clicks and typing, then compares the
 * widgets, the manager's configuration in memory and the settings file as a second manager reads
 * it. init() gives a test or data row an empty settings path, a listening loopback server and a
 * loaded manager; cleanup() takes them down again. Tavily, Serper, SerpAPI and Brave are pointed
 * at that server through the endpoints, while SearXNG reaches it through the base URL typed into
 * the form. DialogHost opens the dialog in a test window and finds its controls by object name. A
 * connection test needs its scripted reply queued before the button is clicked.
 */
#include "model_test_util.h"
#include "loopback_http_server.h"
#include "screenshot.h"
#include "test_main.h"

#include "web_search/web_search_endpoints.h"
#include "web_search/web_search_manager.h"
#include "controls/dialog_button.h"
#include "management/model_card.h"
#include "management/web_search_manager_dialog.h"
#include "management/management_test_seam_p.h"

#include <QAction>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>

using namespace modeltest;
using testsupport::LoopbackHttpServer;
using testsupport::ScriptedReply;

namespace {

// The path is used three ways: removed around a test, checked for absence when nothing may be
// written, and turned into a directory by failedSaveKeepsTheDialogAndTheEdits() to make a save
// fail.
QString configFile() { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/web_search_config.json"); }

// Three hits in the form Tavily and SearXNG both answer with.
QByteArray threeHits()
{
    // The adjacent literals join into one JSON document. Its three results are what the success
    // text "连接成功，获取到 3 条结果" counts, so adding a hit here changes the texts expected in
    // connectionTestUsesTheDraftOnly().
    return R"({"query":"latest AI news","results":[)"
           R"({"title":"A","url":"https://example.org/a","content":"a"},)"
           R"({"title":"B","url":"https://example.org/b","content":"b"},)"
           R"({"title":"C","url":"https://example.org/c","content":"c"}]})";
}

// What a fresh manager reads from the settings file.
WebSearchConfig stored()
{
    // This manager shares no object with _manager, so what it reports shows what reached the disk
    // and not what is merely held in memory. The load has to be awaited before config() is read.
    WebSearchManager reader;
    testsupport::awaitFuture(reader.load());
    return reader.config();
}

// Opens the dialog over the page of a test window. The accessors go through `dialog` without
// checking it, so call them only while the dialog still exists; after a close, test the pointer
// itself.
struct DialogHost : widgettest::OverlayHost {
    explicit DialogHost(WebSearchManager *manager, QSize size = QSize(900, 640)) : OverlayHost(size)
    {
        AppTheme::instance().applyPalette(overlay);
        dialog = showWebSearchManagerDialog(page, manager);
    }
    // findChild() also returns hidden widgets, so a non-null field says nothing about whether it
    // shows; tests check isVisible() separately. An unknown name gives null.
    QLineEdit *field(const char *name) const { return dialog->findChild<QLineEdit *>(QLatin1String(name)); }
    DialogButton *button(const char *name) const { return dialog->findChild<DialogButton *>(QLatin1String(name)); }
    // Looks up by type alone, which works as long as the dialog holds a single ModelSwitch.
    ModelSwitch *enabledSwitch() const { return dialog->findChild<ModelSwitch *>(); }
    // Matches the chip by its exact label. A label that fits no chip clicks nothing and reports
    // nothing, so a misspelt name shows up only in later checks.
    void chooseProvider(const QString &label) const
    {
        for (auto *chip : dialog->findChildren<WebSearchProviderChip *>())
            if (chip->text() == label)
                QTest::mouseClick(chip, Qt::LeftButton);
    }
    QString status() const { return dialog->findChild<QLabel *>(QStringLiteral("statusLine"))->text(); }
    // Becomes null once the dialog is destroyed. Tests wait for `!host.dialog` to tell a dialog
    // that is gone from one that is just hidden.
    QPointer<WebSearchManagerDialog> dialog;
};

// Runs the event loop until the toast equals the whole text, and gives false after 5 seconds. A
// message whose end varies needs a wait of its own that compares the start, as in
// failedSaveKeepsTheDialogAndTheEdits().
bool waitToast(const QString &text)
{
    return QTest::qWaitFor([&] { return toastText() == text; }, 5000);
}

} // namespace

class TestWebSearchManagerDialog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row, so rows don't
    // see each other's settings, requests or manager.
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
        // The path may be a directory, left by the failing save test, or a plain file.
        // QFile::remove() doesn't delete directories, so both calls are needed.
        QDir(configFile()).removeRecursively();
        QFile::remove(configFile());
        _server = std::make_unique<LoopbackHttpServer>();
        // The server listens before its base URL is read for the endpoints below.
        QVERIFY(_server->listen());
        WebSearchEndpoints e = WebSearchEndpoints::defaults();
        // SearXNG is left out here because its address comes from the form; the tests that contact
        // it type the server's URL into the base URL field.
        e.tavily = e.serper = e.serpApi = e.brave = _server->baseUrl();
        WebSearchEndpoints::setCurrent(e);
        _manager = std::make_unique<WebSearchManager>();
        // The manager is loaded before a dialog is built on it, so the form can show at once.
        // waitsForTheManagerToLoad() covers the other order with a manager of its own.
        testsupport::awaitFuture(_manager->load());
    }
    // Qt Test runs this even when a check failed and left the test early, so the tests needn't
    // undo the settings file or the endpoints themselves.
    void cleanup()
    {
        Toast::hide();
        _manager->dispose();
        // The manager goes before the server it may have been talking to.
        _manager.reset();
        _server.reset();
        // The endpoints are set through a static call and would otherwise still name the stopped
        // server after this test.
        WebSearchEndpoints::setCurrent(WebSearchEndpoints::defaults());
        QDir(configFile()).removeRecursively();
        QFile::remove(configFile());
        // Objects handed to deleteLater() are destroyed now, not in the middle of the next test.
        testsupport::flushDeferredDeletes();
    }

    // The form fits its card across at every window width: the switch, all five service chips
    // (wrapping) and the fields show whole; what is taller scrolls.
    void fitsTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("480") << 480;
        QTest::newRow("900") << 900;
    }
    // Measures widgets in the dialog's coordinates against the scroll area's viewport, at a narrow
    // and a roomy window width.
    void fitsTheWindowWidth()
    {
        QFETCH(int, width);
        DialogHost host(_manager.get(), QSize(width, 640));
        QVERIFY(host.dialog);
        QTRY_VERIFY(host.field("apiKeyField") && host.field("apiKeyField")->isVisible());
        QCoreApplication::processEvents();
        auto *scroll = host.dialog->findChild<QScrollArea *>(QStringLiteral("formScroll"));
        QVERIFY(scroll);
        // The viewport's corner is mapped into the dialog, because the widgets sit at different
        // depths and their own x() values can't be compared.
        const QRect view(scroll->viewport()->mapTo(host.dialog, QPoint()), scroll->viewport()->size());
        // Compares left and right edges only, since height may scroll. QRect::right() is left +
        // width - 1 on both sides: in a viewport at 20 that is 400 wide, the last column is 419,
        // so a widget at 20 may be 400 wide but not 401.
        const auto across = [&](QWidget *w) {
            const QRect r(w->mapTo(host.dialog, QPoint()), w->size());
            return r.left() >= view.left() && r.right() <= view.right();
        };
        // Null entries are let in here: findChild() may find nothing, and the loop below then
        // fails on `w` with an empty message instead of crashing while it builds one.
        QList<QWidget *> shown{host.enabledSwitch(), host.field("apiKeyField")};
        for (auto *chip : host.dialog->findChildren<WebSearchProviderChip *>())
            shown.append(chip);
        // One switch, one key field and five chips. Without this count, missing chips would leave
        // the loop with less to check and the test would still pass.
        QCOMPARE(shown.size(), 7);
        for (QWidget *w : shown)
            QVERIFY2(w && w->isVisible() && across(w),
                     qPrintable(w ? w->objectName() + QLatin1Char(' ') + w->metaObject()->className() : QString()));
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("web_search_dialog_%1").arg(width));
    }

    void showsTheManagersConfiguration()
    {
        // The arguments are the switch, the active service, a slot left alone and the result
        // limit; std::nullopt keeps the value that is there. The Brave key is then set in its own
        // entry.
        const WebSearchConfig config =
            WebSearchConfig::defaults()
                .copyWith(true, WebSearchProvider::brave, std::nullopt, 8)
                .updateProviderConfig(WebSearchProvider::brave, ProviderConfig(QStringLiteral("bk"), QString()));
        testsupport::awaitFuture(_manager->save(config));
        DialogHost host(_manager.get());
        QVERIFY(host.dialog && host.dialog->isVisible());
        QCOMPARE(host.dialog->size(), WebSearchManagerDialog::kSize);
        QVERIFY(host.enabledSwitch()->isChecked());
        // Collects the labels in child order and marks the active chip with " *", so one
        // comparison covers names, order and the fact that Brave alone is chosen.
        QStringList chips;
        for (auto *chip : host.dialog->findChildren<WebSearchProviderChip *>())
            chips << chip->text() + (chip->isActive() ? QStringLiteral(" *") : QString());
        QCOMPARE(chips, QStringList({"Tavily", "Serper", "SerpAPI", "SearXNG", "Brave *"}));
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("bk"));
        QCOMPARE(host.field("apiKeyField")->echoMode(), QLineEdit::Password);
        QCOMPARE(host.field("apiKeyField")->placeholderText(), QStringLiteral("输入 API Key"));
        QCOMPARE(host.field("resultLimitField")->text(), QStringLiteral("8"));
        QCOMPARE(host.field("resultLimitField")->placeholderText(), QStringLiteral("1\u201310"));
        // The eye shows the key in clear and hides it again.
        QAction *eye = host.dialog->findChild<QAction *>(QStringLiteral("toggleApiKey"));
        eye->trigger();
        QCOMPARE(host.field("apiKeyField")->echoMode(), QLineEdit::Normal);
        eye->trigger();
        QCOMPARE(host.field("apiKeyField")->echoMode(), QLineEdit::Password);
        // The × closes without saving.
        typeInto(host.field("apiKeyField"), QStringLiteral("other"));
        QTest::mouseClick(host.dialog->findChild<QAbstractButton *>(QStringLiteral("close")), Qt::LeftButton);
        // The dialog's destruction needs the event loop to run, hence the wait. The two checks
        // after it make sure that "other" reached neither the manager nor the file.
        QVERIFY(QTest::qWaitFor([&] { return !host.dialog; }, 2000));
        QCOMPARE(_manager->config(), config);
        QCOMPARE(stored(), config);
    }

    // Opens the dialog on a manager that hasn't read its file: progress shows and the form stays
    // hidden until load() finishes, and then the form fills with what was read.
    void waitsForTheManagerToLoad()
    {
        // Declared before the host, so it is destroyed after it and the dialog isn't left with a
        // dead manager.
        WebSearchManager loading; // not loaded yet
        DialogHost host(&loading);
        QVERIFY(host.dialog->findChild<QWidget *>(QStringLiteral("progressIndicator"))->isVisible());
        QVERIFY(!host.field("resultLimitField")->isVisible());
        // The fixture's manager writes the file that `loading` will read. The limit 3 differs from
        // the default 5, so the field can show it only if the loaded values reached the form.
        testsupport::awaitFuture(
            _manager->save(WebSearchConfig::defaults().copyWith(std::nullopt, std::nullopt, std::nullopt, 3)));
        testsupport::awaitFuture(loading.load());
        QVERIFY(host.field("resultLimitField")->isVisible());
        QCOMPARE(host.field("resultLimitField")->text(), QStringLiteral("3"));
        // cleanup() disposes of _manager alone, so a manager made inside a test has to be disposed
        // of here.
        loading.dispose();
    }

    // Switching services must swap the field's text with the draft's entry for that service.
    // Nothing is saved here: the keys live in the draft.
    void eachServiceKeepsItsOwnKey()
    {
        DialogHost host(_manager.get());
        typeInto(host.field("apiKeyField"), QStringLiteral("tavily-key"));
        host.chooseProvider(QStringLiteral("Brave"));
        // Brave has no key yet, so the field must empty and not carry over the Tavily key.
        QCOMPARE(host.field("apiKeyField")->text(), QString());
        typeInto(host.field("apiKeyField"), QStringLiteral("brave-key"));
        host.chooseProvider(QStringLiteral("Tavily"));
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("tavily-key"));
        // Returning to Brave a second time shows that the switch to Tavily stored the Brave text
        // before replacing it.
        host.chooseProvider(QStringLiteral("Brave"));
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("brave-key"));
        QVERIFY(host.field("apiKeyField")->isVisible());
        QVERIFY(!host.field("baseUrlField")->isVisible());
        // SearXNG takes a base URL and no key, so the two fields trade places.
        host.chooseProvider(QStringLiteral("SearXNG"));
        QVERIFY(!host.field("apiKeyField")->isVisible());
        QVERIFY(host.field("baseUrlField")->isVisible());
        QVERIFY(!host.field("baseUrlField")->placeholderText().isEmpty());
        QCOMPARE(host.dialog->draft().activeProvider(), WebSearchProvider::searxng);
        // The Tavily key must still be in the draft while SearXNG is active and no key field
        // shows.
        QCOMPARE(host.dialog->draft().providerConfigs().find(WebSearchProvider::tavily)->apiKey(),
                 QStringLiteral("tavily-key"));
    }

    // `shown` is the text left in the field and `limit` the number in the draft. They differ on
    // purpose: typing 25 leaves "25" on screen while the draft holds 10.
    void resultLimitIsClamped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("limit");
        // Below the range of 1 to 10, so the draft takes 1, while the field isn't rewritten under
        // the user's hands.
        QTest::newRow("0") << "0"
                           << "0" << 1;
        QTest::newRow("25") << "25"
                            << "25" << 10;
        QTest::newRow("7") << "7"
                           << "7" << 7;
        // An empty field gives no number, so the draft keeps its former limit, the default 5.
        QTest::newRow("empty keeps the limit") << ""
                                               << "" << 5;
        // Neither character is accepted, so the field still reads "5" and the draft is unchanged.
        QTest::newRow("letters are not taken") << "a-"
                                               << "5" << 5;
        // Twenty nines are more than a 64-bit integer holds (at most 18446744073709551615). Digits
        // too many to convert must count as too large, giving 10, and not as no number, which
        // would leave 5.
        QTest::newRow("too long to read") << "99999999999999999999"
                                          << "99999999999999999999" << 10;
    }
    void resultLimitIsClamped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, limit);
        DialogHost host(_manager.get());
        typeInto(host.field("resultLimitField"), typed);
        QCOMPARE(host.field("resultLimitField")->text(), shown);
        QCOMPARE(host.dialog->draft().resultLimit(), limit);
    }

    // Pairs the same missing entry with the switch on and off: a service in use must be set up,
    // while one that is off may be saved incomplete.
    void saveChecks_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text"); // the key, or the base URL for SearXNG
        QTest::addColumn<QString>("toast");
        // Three spaces count as a missing key here, although a key with spaces around it is
        // otherwise stored as typed.
        QTest::newRow("blank key, on") << "Tavily" << true << "   "
                                       << "请先配置 API Key";
        QTest::newRow("blank key, off") << "Tavily" << false << "   "
                                        << "配置已保存";
        QTest::newRow("no base URL, on") << "SearXNG" << true << ""
                                         << "请先配置 Base URL";
        QTest::newRow("no base URL, off") << "SearXNG" << false << ""
                                          << "配置已保存";
    }
    void saveChecks()
    {
        QFETCH(QString, provider);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(QString, toast);
        DialogHost host(_manager.get());
        host.chooseProvider(provider);
        if (enabled)
            QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
        // The field has to follow the chosen provider, as the other one is hidden.
        typeInto(host.field(provider == QStringLiteral("SearXNG") ? "baseUrlField" : "apiKeyField"), text);
        QTest::mouseClick(host.button("saveButton"), Qt::LeftButton);
        QVERIFY(waitToast(toast));
        // The expected toast decides the rest: after a save the dialog goes away and disk and
        // memory agree; after a refusal the dialog stays and nothing has changed.
        if (toast == QStringLiteral("配置已保存")) {
            QVERIFY(QTest::qWaitFor([&] { return !host.dialog; }, 2000));
            QCOMPARE(stored(), _manager->config());
        } else {
            QVERIFY(host.dialog && host.dialog->isVisible());
            QCOMPARE(_manager->config(), WebSearchConfig::defaults());
            // Holds because init() removed the file and loading the defaults doesn't write one; a
            // file here could come only from the refused save.
            QVERIFY(!QFileInfo::exists(configFile()));
        }
    }

    // Keys are stored as typed (spaces and all); each service keeps its own entry.
    void saveStoresExactlyWhatWasTyped()
    {
        DialogHost host(_manager.get());
        QStringList labels;
        // The dialog is the context object, so the connection ends with it and the lambda can't
        // reach a deleted button. Qt runs slots in the order they were connected, so what the
        // dialog sets in a slot connected while it was built is already in place when the label is
        // read.
        connect(_manager.get(), &WebSearchManager::changed, host.dialog, [&] {
            labels << host.button("saveButton")->text() + (host.button("saveButton")->isEnabled() ? "" : " (off)");
        });
        QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
        // Leading and trailing spaces and a non-ASCII character would reveal trimming or a lossy
        // encoding on the way to the file.
        typeInto(host.field("apiKeyField"), QStringLiteral(" tv-键 1 "));
        host.chooseProvider(QStringLiteral("SearXNG"));
        typeInto(host.field("baseUrlField"), QStringLiteral("http://127.0.0.1:8888/searx/"));
        typeInto(host.field("resultLimitField"), QStringLiteral("7"));
        QTest::mouseClick(host.button("saveButton"), Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("配置已保存")));
        QVERIFY(QTest::qWaitFor([&] { return !host.dialog; }, 2000));
        // One save notifies twice: first while it runs, with the button disabled, then when it is
        // over and the button is back to normal.
        QCOMPARE(labels, QStringList({QStringLiteral("保存中... (off)"), QStringLiteral("保存配置")}));
        // SearXNG is active, yet the Tavily key typed earlier must be saved too: the whole draft
        // is stored and not just the service on display.
        const WebSearchConfig expected =
            WebSearchConfig::defaults()
                .copyWith(true, WebSearchProvider::searxng, std::nullopt, 7)
                .updateProviderConfig(WebSearchProvider::tavily, ProviderConfig(QStringLiteral(" tv-键 1 "), QString()))
                .updateProviderConfig(WebSearchProvider::searxng,
                                      ProviderConfig(QString(), QStringLiteral("http://127.0.0.1:8888/searx/")));
        QCOMPARE(_manager->config(), expected);
        QCOMPARE(stored(), expected);
    }

    void failedSaveKeepsTheDialogAndTheEdits()
    {
        // A directory that isn't empty now stands where the settings file belongs, so writing the
        // file must fail. This comes after init() has loaded the manager, so only the save is hit.
        QDir().mkpath(configFile() + QStringLiteral("/blocker"));
        DialogHost host(_manager.get());
        typeInto(host.field("apiKeyField"), QStringLiteral("k1"));
        QTest::mouseClick(host.button("saveButton"), Qt::LeftButton);
        // Only the start is compared, because the rest of the message is the reason for the
        // failure.
        QVERIFY(QTest::qWaitFor([&] { return toastText().startsWith(QStringLiteral("保存失败: ")); }, 5000));
        QVERIFY(host.dialog && host.dialog->isVisible());
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("k1"));
        QVERIFY(host.status().startsWith(QStringLiteral("保存失败: ")));
        // The edits still count as unsaved, and the button has its normal text back, so the user
        // can try again.
        QVERIFY(ManagementTestSeam::hasEdits(*host.dialog));
        QCOMPARE(host.button("saveButton")->text(), QStringLiteral("保存配置"));
    }

    // Another view changes the manager while the user types: the edits stay; without edits the
    // dialog follows the manager.
    void notificationsKeepUnsavedEdits()
    {
        DialogHost host(_manager.get());
        typeInto(host.field("apiKeyField"), QStringLiteral("typed"));
        typeInto(host.field("resultLimitField"), QStringLiteral("9"));
        // Stands in for the other view: the save turns the switch on and leaves the remaining
        // values alone.
        testsupport::awaitFuture(_manager->save(_manager->config().copyWith(true)));
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("typed"));
        QCOMPARE(host.field("resultLimitField")->text(), QStringLiteral("9"));
        // Unsaved edits protect the whole form, not just the fields that were typed in: the
        // untouched switch stays off although the manager now says on.
        QVERIFY(!host.enabledSwitch()->isChecked());
        QCOMPARE(host.dialog->draft().activeProviderConfig().apiKey(), QStringLiteral("typed"));
        // This dialog didn't save anything, yet its status line reports the manager's save.
        QCOMPARE(host.status(), QStringLiteral("配置已保存"));

        // A second dialog on the same manager, without edits. It opens with the switch on, then
        // must follow the next save to off and a limit of 4, and must not take that update for an
        // edit of its own.
        DialogHost fresh(_manager.get());
        QVERIFY(fresh.enabledSwitch()->isChecked());
        testsupport::awaitFuture(_manager->save(_manager->config().copyWith(false, std::nullopt, std::nullopt, 4)));
        QVERIFY(!fresh.enabledSwitch()->isChecked());
        QCOMPARE(fresh.field("resultLimitField")->text(), QStringLiteral("4"));
        QVERIFY(!ManagementTestSeam::hasEdits(*fresh.dialog));
    }

    // A test searches with the draft on a manager of its own: the one in force never changes,
    // never turns busy, and the edits stay in the dialog.
    void connectionTestUsesTheDraftOnly_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::newRow("Tavily") << "Tavily";
        QTest::newRow("SearXNG") << "SearXNG";
    }
    void connectionTestUsesTheDraftOnly()
    {
        QFETCH(QString, provider);
        const bool searxng = provider == QStringLiteral("SearXNG");
        ScriptedReply reply = ScriptedReply::json(200, threeHits());
        // The reply is held back for 300 ms, which keeps the request running long enough to see
        // the button busy and disabled.
        reply.headDelayMs = 300;
        _server->enqueue(reply);
        DialogHost host(_manager.get());
        // Set up before the first click, so any notification caused by choosing, typing or testing
        // is counted; the count must still be 0 at the end.
        QSignalSpy managerChanged(_manager.get(), &WebSearchManager::changed);
        host.chooseProvider(provider);
        QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
        // For SearXNG the typed text is the address of the loopback server itself; for Tavily it
        // is a key whose space must arrive unchanged in the Authorization header.
        const QString typed = searxng ? _server->baseUrl() : QStringLiteral("sk-test 1");
        typeInto(host.field(searxng ? "baseUrlField" : "apiKeyField"), typed);
        QTest::mouseClick(host.button("testButton"), Qt::LeftButton);
        // Read straight after the click, with no wait, so the busy state must be set within the
        // click itself.
        QCOMPARE(host.button("testButton")->text(), QStringLiteral("测试中..."));
        QVERIFY(!host.button("testButton")->isEnabled());
        QVERIFY(_server->waitForRequests(1));
        QVERIFY(waitToast(QStringLiteral("连接成功，获取到 3 条结果")));
        QCOMPARE(host.button("testButton")->text(), QStringLiteral("测试连接"));
        QVERIFY(host.button("testButton")->isEnabled());
        const auto request = _server->requests()[0];
        if (searxng) {
            QCOMPARE(request.method, QByteArray("GET"));
            // Spaces in the query are sent as "+", so "latest AI news" becomes latest+AI+news.
            QVERIFY(request.target.startsWith("/search?q=latest+AI+news"));
        } else {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer sk-test 1"));
        }
        QCOMPARE(managerChanged.count(), 0);
        QCOMPARE(_manager->config(), WebSearchConfig::defaults());
        // A test of the connection must not write the draft to disk either.
        QVERIFY(!QFileInfo::exists(configFile()));
        QCOMPARE(host.field(searxng ? "baseUrlField" : "apiKeyField")->text(), typed);
        QVERIFY(host.enabledSwitch()->isChecked());
        QVERIFY(ManagementTestSeam::hasEdits(*host.dialog));
        QCOMPARE(host.status(), QStringLiteral("连接成功，获取到 3 条结果"));

        // Saved afterwards: exactly the draft that was tested.
        QTest::mouseClick(host.button("saveButton"), Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("配置已保存")));
        // The typed text sits in a different member for each service: the base URL for SearXNG,
        // the key for Tavily.
        QCOMPARE(searxng ? stored().activeProviderConfig().baseUrl() : stored().activeProviderConfig().apiKey(), typed);
    }

    void failedConnectionTests_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status"); // 0: no request expected
        QTest::addColumn<QString>("toast");
        // The key is filled in, so the switch alone stops this test; no request may leave.
        QTest::newRow("off") << false << "k" << 0 << "连接失败: Exception: 网络搜索未启用";
        QTest::newRow("no key") << true << "" << 0 << "连接失败: Exception: Tavily 需要 API Key";
        QTest::newRow("refused key") << true << "bad" << 401 << "连接失败: Exception: HTTP 401: Unauthorized";
    }
    void failedConnectionTests()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(QString, toast);
        // A reply is queued only where a request is expected. The request count below then proves
        // that the first two rows fail before anything is sent.
        if (status)
            _server->enqueue(ScriptedReply::json(status, R"({"detail":{"error":"Unauthorized"}})"));
        DialogHost host(_manager.get());
        if (enabled)
            QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
        typeInto(host.field("apiKeyField"), key);
        QTest::mouseClick(host.button("testButton"), Qt::LeftButton);
        // On a mismatch the toast that did appear is printed, which tells a wrong message from a
        // missing one.
        QVERIFY2(waitToast(toast), qPrintable(toastText()));
        QCOMPARE(_server->requestCount(), status ? 1 : 0);
        QVERIFY(host.dialog && host.dialog->isVisible());
        QCOMPARE(_manager->config(), WebSearchConfig::defaults());
    }

    // A server's words in the status line's tooltip show as written, whatever they look like.
    void statusToolTipShowsTheServersWordsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("tag") << QByteArray("<b>x</b>");
        QTest::newRow("entity") << QByteArray("&amp;");
        QTest::newRow("less than") << QByteArray("a < b");
        QTest::newRow("plain word") << QByteArray("word");
    }
    // Sends the text as the HTTP reason phrase of a 401 and follows it to the status line and its
    // tooltip, in both themes.
    void statusToolTipShowsTheServersWordsAsWritten()
    {
        QFETCH(QByteArray, reason);
        const QString expected = QStringLiteral("连接失败: Exception: HTTP 401: ") + QString::fromLatin1(reason);
        for (const bool dark : {false, true}) {
            AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
            // Changing the theme is animated, so the dialog is opened and pictured after the
            // colours have settled.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            // The body holds no message of its own, so the words after "HTTP 401: " are the reason
            // phrase set on the next line.
            ScriptedReply refused = ScriptedReply::json(401, "{}");
            refused.reason = reason;
            _server->enqueue(refused);
            DialogHost host(_manager.get());
            QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
            typeInto(host.field("apiKeyField"), QStringLiteral("tvly-0123456789abcdef"));
            QTest::mouseClick(host.button("testButton"), Qt::LeftButton);
            QTRY_COMPARE(host.status(), expected);
            auto *line = host.dialog->findChild<QLabel *>(QStringLiteral("statusLine"));
            QTest::mouseMove(line, QPoint(4, line->height() / 2));
            QWidget *bubble = nullptr;
            // The bubble is looked up again on every try, because it needn't exist when the
            // pointer arrives; the assignment inside the condition keeps the one found for the
            // checks below.
            QTRY_VERIFY((bubble = line->findChild<QWidget *>(QStringLiteral("plainToolTip"))) && bubble->isVisible());
            QCOMPARE(bubble->property("text").toString(), expected);
            QVERIFY(line->toolTip().isEmpty()); // no second, toolkit tooltip that reads the text its own way
            // One row is enough for pictures: the tag is where wrongly interpreted text would look
            // different.
            if (reason.startsWith('<'))
                testsupport::saveScreenshot(bubble, QStringLiteral("web_search_status_tooltip") +
                                                        (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
            // Takes the pointer off the status line before the dialog closes, so the next theme's
            // round begins with a fresh hover.
            QTest::mouseMove(host.button("saveButton"));
            host.dialog->close();
        }
        AppTheme::instance().setMode(ThemeMode::light);
    }

    // Closes the dialog while its request is running. The late answer must not bring up a toast.
    void closingDuringATestIsSafe()
    {
        ScriptedReply reply = ScriptedReply::json(200, threeHits());
        reply.headDelayMs = 300;
        _server->enqueue(reply);
        DialogHost host(_manager.get());
        QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
        typeInto(host.field("apiKeyField"), QStringLiteral("k"));
        QTest::mouseClick(host.button("testButton"), Qt::LeftButton);
        // The request has reached the server and its reply is still held back, so the close below
        // really falls in the middle of a test.
        QVERIFY(_server->waitForRequests(1));
        host.dialog->close();
        QVERIFY(QTest::qWaitFor([&] { return !host.dialog; }, 2000));
        // Longer than the 300 ms delay, so the reply has had time to arrive before the toast is
        // checked. init() hid any earlier toast, so the text must be empty.
        QTest::qWait(400);
        QCOMPARE(toastText(), QString());
    }

    // Takes pictures of the form with a key and with a base URL in both themes; apart from the
    // wait for the theme, nothing is checked.
    void screenshots()
    {
        for (const bool dark : {false, true}) {
            AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
            DialogHost host(_manager.get());
            QTest::mouseClick(host.enabledSwitch(), Qt::LeftButton);
            typeInto(host.field("apiKeyField"), QStringLiteral("tvly-0123456789abcdef"));
            typeInto(host.field("resultLimitField"), QStringLiteral("5"));
            // Gives the window a moment to repaint after typing.
            QTest::qWait(50);
            testsupport::saveScreenshot(host.window.get(), QStringLiteral("web_search_dialog_tavily") + suffix);
            host.chooseProvider(QStringLiteral("SearXNG"));
            typeInto(host.field("baseUrlField"), QStringLiteral("http://127.0.0.1:8080"));
            QTest::qWait(50);
            testsupport::saveScreenshot(host.window.get(), QStringLiteral("web_search_dialog_searxng") + suffix);
            host.dialog->close();
        }
        AppTheme::instance().setMode(ThemeMode::light);
    }

private:
    std::unique_ptr<LoopbackHttpServer> _server;
    // Declared after the server, so it is destroyed first, the same order cleanup() uses.
    std::unique_ptr<WebSearchManager> _manager;
};

SOLVANE_TEST_MAIN(TestWebSearchManagerDialog)
#include "tst_web_search_manager_dialog.moc"
