/*
 * Checks when the automatic update check runs and how the update dialog behaves, from the first
 * offer to a finished, failed or cancelled download. Before each slot, init() sets up a new TLS
 * server on the loopback interface, an update service that talks to it, a launcher that records
 * what would be opened, and a clock that stands still. Slots script the server through its handler
 * and then start either the manager or the dialog itself. The settings object is the one thing
 * that lives through the whole run, so a slot sets the date of the last check before it relies on
 * it.
 */
#include "await_future.h"
#include "loopback_tls_server.h"
#include "screenshot.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "controllers/settings_provider.h"
#include "services/update_service.h"
#include "theme/app_theme.h"
#include "updater/update_dialog.h"
#include "updater/update_manager.h"
#include "updater/update_manager_p.h"
#include "controls/overlay.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using testsupport::awaitFuture;
using testsupport::TlsReply;
using testsupport::TlsRequest;

namespace {

// Gives null for a hidden button as well as for a missing one, so a negated call means "not
// offered to the user". Visibility is judged relative to the dialog and does not depend on the
// window around it being on screen.
QAbstractButton *button(QWidget *dialog, const char *name)
{
    auto *b = dialog->findChild<QAbstractButton *>(QString::fromLatin1(name));
    return b && b->isVisibleTo(dialog) ? b : nullptr;
}

// An empty result can mean that the label is missing, hidden or without text.
QString labelText(QWidget *dialog, const char *name)
{
    auto *l = dialog->findChild<QLabel *>(QString::fromLatin1(name));
    return l && l->isVisibleTo(dialog) ? l->text() : QString();
}

void pressEscape(QWidget *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }

void pressOutside(Overlay *overlay)
{
    auto *barrier = overlay->findChild<QWidget *>(QStringLiteral("overlayBarrier"));
    QVERIFY(barrier);
    // A point in the top left corner of the barrier, away from the dialog.
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
}

} // namespace

class TestUpdateManager : public QObject {
    Q_OBJECT

    QTemporaryDir _certDir;
    // TMPDIR points here during the run, so whatever is left in the temporary folder disappears
    // with the test object.
    QTemporaryDir _tmp;
    testsupport::TestCertificates _certificates;
    // New for each slot and each data row, so its request list starts empty and the slots can
    // compare absolute counts.
    std::unique_ptr<testsupport::LoopbackTlsServer> _server;
    std::shared_ptr<SettingsProvider> _settings;
    // Does not own the launcher, which belongs to DesktopLauncher. The pointer stays good until
    // init() installs the next one.
    testsupport::RecordingLauncher *_launcher = nullptr;
    // The manager reads this value as the current time, which makes the limit of 30 days exact to
    // the second.
    QDateTime _now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

    // Replaces the service that init() installed, so a slot can call it again to get one that is
    // not configured. The test authority is passed along so that the loopback certificate is
    // accepted.
    void _installService(bool configured = true)
    {
        testsupport::installUpdateService(*_server, _certificates.ca, configured);
    }
    void _offer(const QByteArray &reply)
    {
        _server->handler = [reply](const TlsRequest &r) {
            if (r.target == "/v1/checkUpdate")
                return TlsReply::json(reply);
            return TlsReply::make(200, QByteArray(2000, 'i'));
        };
    }
    UpdateInfo _info(bool force, UpdateMode mode = UpdateMode::inApp)
    {
        UpdateInfo info;
        info.version = QStringLiteral("1.4.0");
        info.releaseDate = QStringLiteral("2026-05-20");
        info.releaseNotes = QStringLiteral("- 新的设置窗口\n- 更快的启动\n- 修复了若干问题");
        info.force = force;
        info.updateMode = mode;
        info.downloadUrl = _server->url(QStringLiteral("/dl/solvane-1.4.0.dmg"));
        // Names under .invalid are reserved and never resolve, so this page cannot be reached by
        // accident.
        info.browserUrl = QStringLiteral("https://example.invalid/releases/1.4.0");
        return info;
    }

private slots:
    void initTestCase()
    {
        _certificates = testsupport::TestCertificates::make(_certDir.path());
        QVERIFY(!_certificates.isNull());
        // Set before the first slot, so that downloads started later see it.
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        _settings = awaitFuture(SettingsProvider::create());
        AppTheme::instance().setMode(ThemeMode::light);
    }

    void init()
    {
        _server = std::make_unique<testsupport::LoopbackTlsServer>();
        // The server must be listening before the service is set up, since the service is built
        // from it.
        QVERIFY(_server->listen(_certificates));
        _installService();
        auto launcher = std::make_unique<testsupport::RecordingLauncher>();
        // The plain pointer is taken before ownership moves to DesktopLauncher; afterwards the
        // unique_ptr is empty.
        _launcher = launcher.get();
        DesktopLauncher::setInstance(std::move(launcher));
        UpdateManagerTestSeam::setClock([this] { return _now; });
        // Short enough for a scheduled check to start well within the 100 ms that the slots wait.
        UpdateManagerTestSeam::setDelayMs(50);
    }

    void cleanup()
    {
        // Taken down from the user's side inwards: the dialog first, then the deletions it has put
        // off, then the service, and last the server that the service talks to.
        if (UpdateDialog::current())
            UpdateDialog::current()->close();
        testsupport::flushDeferredDeletes();
        UpdateService::setInstance(nullptr);
        _server.reset();
    }

    void thirtyDayRule_data()
    {
        QTest::addColumn<qint64>("agoSeconds"); // -1: never checked
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("never") << qint64(-1) << true << true;
        // 29 days and 23 hours are 2,588,400 s, one hour short of the 2,592,000 s in 30 days.
        QTest::newRow("29 days 23 hours") << qint64(29 * 86400 + 23 * 3600) << true << false;
        // The limit itself already counts as due.
        QTest::newRow("exactly 30 days") << qint64(30 * 86400) << true << true;
        // A negative age puts the last check one hour ahead of the clock. It counts as due,
        // because otherwise a clock once set wrong would hold the checks back until that date had
        // passed.
        QTest::newRow("in the future") << qint64(-3600) << true << true;
        QTest::newRow("yesterday") << qint64(86400) << true << false;
        QTest::newRow("no update service") << qint64(-1) << false << false;
    }
    void thirtyDayRule()
    {
        QFETCH(qint64, agoSeconds);
        QFETCH(bool, configured);
        QFETCH(bool, scheduled);
        _installService(configured);
        // When an earlier row or slot has stored a date, one from a year ago takes the place of
        // "never". The check is due in both cases, so the row without a service still shows that
        // the service makes the difference.
        if (agoSeconds != -1)
            awaitFuture(_settings->setLastUpdateCheckAt(_now.addSecs(-agoSeconds)));
        else if (_settings->lastUpdateCheckAt())
            awaitFuture(_settings->setLastUpdateCheckAt(_now.addYears(-1)));
        UpdateManager::instance().init(_settings.get(), [] { return nullptr; });
        // The decision is made inside init(), before any event is processed. That leaves time to
        // script the reply, since the timer cannot fire until the event loop runs.
        QCOMPARE(UpdateManagerTestSeam::isCheckScheduled(), scheduled);
        // The check itself (nothing offered), then no other.
        _offer("{\"version\":\"0.0.1\"}");
        if (scheduled)
            QTRY_COMPARE(_server->requests.size(), 1);
        // Twice the delay: a second check, or one that should not have been scheduled, would have
        // reached the server by then.
        QTest::qWait(100);
        QCOMPARE(_server->requests.size(), scheduled ? 1 : 0);
    }

    void autoCheckOutcomes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("found") << QByteArray("{\"version\":\"9.0.0\"}") << true << true;
        // The slot puts 9.9.9 on the list of ignored versions first. The check still succeeded, so
        // its time is recorded although no dialog opens.
        QTest::newRow("skipped version") << QByteArray("{\"version\":\"9.9.9\"}") << true << false;
        QTest::newRow("up to date") << QByteArray("{\"version\":\"0.1\"}") << true << false;
        // An offline start or a bad reply must not silence the checks for a month.
        QTest::newRow("failed") << QByteArray("{\"version\":\"\"}") << false << false;
    }
    void autoCheckOutcomes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, recorded);
        QFETCH(bool, dialog);
        awaitFuture(_settings->ignoreVersion(QStringLiteral("9.9.9")));
        // Forty days is past the limit, so each row gets its check.
        const QDateTime before = _now.addDays(-40);
        awaitFuture(_settings->setLastUpdateCheckAt(before));
        _offer(reply);
        widgettest::OverlayHost host;
        UpdateManager::instance().init(_settings.get(), [&host] { return host.page; });
        QTRY_COMPARE(_server->requests.size(), 1);
        // The request has arrived, but the reply still has to travel back and be handled.
        QTest::qWait(100);
        // With the clock standing still, a recorded check carries exactly this time, while a
        // failed one leaves the old date in place.
        QCOMPARE(*_settings->lastUpdateCheckAt(), recorded ? _now : before);
        QCOMPARE(UpdateDialog::current() != nullptr, dialog);
        if (dialog)
            QCOMPARE(UpdateDialog::current()->info().version, QStringLiteral("9.0.0"));
    }

    void noDialogWithoutRootView()
    {
        awaitFuture(_settings->setLastUpdateCheckAt(_now.addDays(-40)));
        // The same offer opens a dialog in autoCheckOutcomes; here only the missing root view
        // prevents it.
        _offer("{\"version\":\"9.0.0\"}");
        UpdateManager::instance().init(_settings.get(), [] { return nullptr; });
        QTRY_COMPARE(_server->requests.size(), 1);
        QTest::qWait(100);
        QCOMPARE(UpdateDialog::current(), nullptr);
    }

    void oneDialogAtATime()
    {
        widgettest::OverlayHost host;
        UpdateDialog *first = showUpdateDialog(host.page, _info(false), _settings.get());
        QVERIFY(first);
        // The second call asks for a forced update and still gets the first dialog back: an open
        // dialog is neither replaced nor doubled.
        QCOMPARE(showUpdateDialog(host.page, _info(true), _settings.get()), first);
        QCOMPARE(host.overlay->findChildren<UpdateDialog *>().size(), 1);
    }

    void optionalUpdateCloses_data()
    {
        QTest::addColumn<QString>("how");
        // "close" and "later" are also the object names of the buttons, and the slot passes them
        // straight to button().
        QTest::newRow("close button") << "close";
        QTest::newRow("later") << "later";
        QTest::newRow("escape") << "escape";
        QTest::newRow("press outside") << "outside";
    }
    void optionalUpdateCloses()
    {
        QFETCH(QString, how);
        widgettest::OverlayHost host;
        UpdateDialog *dialog = showUpdateDialog(host.page, _info(false), _settings.get());
        QCOMPARE(labelText(dialog, "title"), QStringLiteral("发现新版本 v1.4.0"));
        QCOMPARE(labelText(dialog, "releaseDate"), QStringLiteral("2026-05-20"));
        QVERIFY(button(dialog, "ignore") && button(dialog, "later") && button(dialog, "update"));
        QPointer<UpdateDialog> watch(dialog);
        if (how == QLatin1String("escape"))
            pressEscape(dialog);
        else if (how == QLatin1String("outside"))
            pressOutside(host.overlay);
        else
            button(dialog, qPrintable(how))->click();
        // The dialog counts as closed at once but is deleted later, from the event loop. That is
        // why it can still be read here, while its end is polled for.
        QVERIFY(!dialog->isOpen());
        QTRY_VERIFY(!watch);
    }

    void forcedUpdateStays()
    {
        widgettest::OverlayHost host;
        UpdateDialog *dialog = showUpdateDialog(host.page, _info(true), _settings.get());
        // The quit button is missing as well: a forced update offers it only after something has
        // failed, as browserPath and failedDownloadOffersRetry show.
        QVERIFY(!button(dialog, "close") && !button(dialog, "ignore") && !button(dialog, "later") &&
                !button(dialog, "quit"));
        QVERIFY(button(dialog, "update"));
        pressEscape(dialog);
        pressOutside(host.overlay);
        QVERIFY(dialog->isOpen());
    }

    void ignoreAddsOnceAndCloses()
    {
        widgettest::OverlayHost host;
        // The second pass ignores the same version again, which must not add a second entry. It
        // also shows that the dialog itself does not consult the list; only the automatic check
        // does.
        for (int i = 0; i < 2; ++i) {
            UpdateDialog *dialog = showUpdateDialog(host.page, _info(false), _settings.get());
            button(dialog, "ignore")->click();
            QTRY_VERIFY(!dialog->isOpen());
            testsupport::flushDeferredDeletes();
        }
        QCOMPARE(_settings->ignoredVersions().count(QStringLiteral("1.4.0")), 1);
    }

    void browserPath_data()
    {
        // The mode travels as an int, so the enum needs no registration as a meta type, and is
        // cast back in the slot.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("installers");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("message"); // "" when the page opens
        const QString cannotInstall = QStringLiteral("此更新无法在本机安装，请前往官网下载新版本");
        QTest::newRow("browser mode") << int(UpdateMode::browser) << true << "https://example.invalid/r" << false << "";
        // Where the desktop cannot open installers, an in-app update falls back to the web page,
        // just like browser mode.
        QTest::newRow("in-app where installers cannot open")
            << int(UpdateMode::inApp) << false << "https://example.invalid/r" << false << "";
        QTest::newRow("http page refused") << int(UpdateMode::browser) << true << "http://example.invalid/r" << false
                                           << "更新页面不是 https 地址，已阻止打开";
        QTest::newRow("no URL") << int(UpdateMode::browser) << true << "" << false << cannotInstall;
        // On this desktop an in-app reply without a page cannot go anywhere: a forced one can be quit.
        QTest::newRow("forced in-app without a page") << int(UpdateMode::inApp) << false << "" << true << cannotInstall;
    }
    void browserPath()
    {
        QFETCH(int, mode);
        QFETCH(bool, installers);
        QFETCH(QString, url);
        QFETCH(bool, force);
        QFETCH(QString, message);
        _launcher->installers = installers;
        widgettest::OverlayHost host;
        UpdateInfo info = _info(force, UpdateMode(mode));
        info.browserUrl = url;
        UpdateDialog *dialog = showUpdateDialog(host.page, info, _settings.get());
        // Before the attempt there is no way to quit, not even for a forced update. The same
        // button is looked for again once an error is shown.
        QVERIFY(!button(dialog, "quit"));
        button(dialog, "update")->click();
        const bool opened = message.isEmpty();
        QCOMPARE(_launcher->openedUrls.size(), opened ? 1 : 0);
        QCOMPARE(dialog->isOpen(), !opened);
        if (!opened) {
            QCOMPARE(labelText(dialog, "error"), message);
            QCOMPARE(button(dialog, "quit") != nullptr, force);
        }
        // Whatever the outcome, this path must not download anything or open a file.
        QVERIFY(_server->requests.isEmpty());
        QVERIFY(_launcher->openedFiles.isEmpty());
    }

    void downloadShowsProgressThenCloses()
    {
        const QByteArray image(200000, 'i');
        _server->handler = [image](const TlsRequest &) { return TlsReply::make(200, image); };
        widgettest::OverlayHost host;
        UpdateDialog *dialog = showUpdateDialog(host.page, _info(false), _settings.get());
        QPointer<UpdateDialog> watch(dialog);
        button(dialog, "update")->click();
        // The dialog switches to downloading within the click, before any data has come in, hence
        // the 0 % below.
        QVERIFY(dialog->isDownloading());
        QCOMPARE(labelText(dialog, "percent"), QStringLiteral("0%"));
        // Closing is refused during a download, even for an optional update.
        pressEscape(dialog);
        pressOutside(host.overlay);
        QVERIFY(dialog->isOpen());
        // The dialog may already be deleted when this is evaluated, so the guarded pointer is
        // asked first.
        QTRY_VERIFY(!watch || !watch->isOpen());
        // Compares all 200,000 bytes, so a truncated file would be noticed.
        QCOMPARE(_launcher->openedContent, image);
        QFile::remove(_launcher->openedFiles.value(0));
    }

    void failedDownloadOffersRetry_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("optional") << false;
        QTest::newRow("forced") << true;
    }
    void failedDownloadOffersRetry()
    {
        QFETCH(bool, force);
        // Announces 500 bytes and delivers 100, so the download breaks off in the middle.
        _server->handler = [](const TlsRequest &) { return TlsReply::make(200, QByteArray(100, 'x'), 500); };
        widgettest::OverlayHost host;
        UpdateDialog *dialog = showUpdateDialog(host.page, _info(force), _settings.get());
        button(dialog, "update")->click();
        QTRY_VERIFY(!dialog->isDownloading());
        QVERIFY(dialog->isOpen());
        QCOMPARE(labelText(dialog, "error"), QStringLiteral("下载失败，请重试"));
        // After a failure a forced update lets the user quit, since it cannot be closed; an
        // optional one can simply be closed.
        QCOMPARE(button(dialog, "quit") != nullptr, force);
        QVERIFY(_launcher->openedFiles.isEmpty());
        // Tries again.
        button(dialog, "update")->click();
        QVERIFY(dialog->isDownloading());
        // The second request proves that the retry asks the server again.
        QTRY_COMPARE(_server->requests.size(), 2);
        QTRY_VERIFY(!dialog->isDownloading());
    }

    void cancelReturnsToInfo()
    {
        _server->handler = [](const TlsRequest &) {
            TlsReply r = TlsReply::make(200, QByteArray(100, 'x'), 5000);
            // Sends 100 of 5000 announced bytes and then keeps the connection open. The download
            // can neither finish nor fail, so only the cancel button ends it.
            r.hold = true;
            return r;
        };
        widgettest::OverlayHost host;
        UpdateDialog *dialog = showUpdateDialog(host.page, _info(false), _settings.get());
        button(dialog, "update")->click();
        QTRY_VERIFY(dialog->progress() > 0);
        // 100 of 5000 bytes are 2 %.
        QCOMPARE(labelText(dialog, "percent"), QStringLiteral("2%"));
        button(dialog, "cancel")->click();
        QTRY_VERIFY(!dialog->isDownloading());
        // Cancelling is the user's own choice, so the dialog goes back to the offer without an
        // error text.
        QVERIFY(!dialog->error());
        QVERIFY(button(dialog, "update"));
        QVERIFY(_launcher->openedFiles.isEmpty());
    }

    void screenshots()
    {
        _server->handler = [](const TlsRequest &) {
            // 2300 of 5000 bytes are 46 %, which takes the progress past the 0.4 awaited below and
            // then holds it there for the picture.
            TlsReply r = TlsReply::make(200, QByteArray(2300, 'x'), 5000);
            r.hold = true;
            return r;
        };
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            AppTheme::instance().setMode(mode);
            // A picture taken during the change of theme would show colours in between.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString suffix = mode == ThemeMode::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
            for (const char *kind : {"optional", "forced", "downloading", "error"}) {
                widgettest::OverlayHost host(QSize(720, 520));
                const QString k = QString::fromLatin1(kind);
                // The error picture uses a forced update, so that the quit button appears in it
                // too.
                UpdateDialog *dialog = showUpdateDialog(
                    host.page, _info(k == QLatin1String("forced") || k == QLatin1String("error")), _settings.get());
                if (k == QLatin1String("downloading")) {
                    button(dialog, "update")->click();
                    QTRY_VERIFY(dialog->progress() > 0.4);
                } else if (k == QLatin1String("error")) {
                    _server->handler = [](const TlsRequest &) { return TlsReply::make(404); };
                    button(dialog, "update")->click();
                    QTRY_VERIFY(dialog->error().has_value());
                }
                QTest::qWait(50);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("update_dialog_") + k + suffix);
                // A held download does not end by itself, so it is cancelled before the dialog is
                // closed.
                if (dialog->isDownloading())
                    UpdateService::instance().cancelDownload();
                QTRY_VERIFY(!dialog->isDownloading());
                dialog->close();
                testsupport::flushDeferredDeletes();
                // The error case has replaced the handler with a 404, and the next theme needs the
                // held download again.
                _server->handler = [](const TlsRequest &) {
                    TlsReply r = TlsReply::make(200, QByteArray(2300, 'x'), 5000);
                    r.hold = true;
                    return r;
                };
            }
        }
        // The theme is shared by the whole process, so it goes back to what initTestCase() has
        // set.
        AppTheme::instance().setMode(ThemeMode::light);
    }
};

SOLVANE_TEST_MAIN(TestUpdateManager)
#include "tst_update_manager.moc"
