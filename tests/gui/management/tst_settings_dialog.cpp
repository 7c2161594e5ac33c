/*
 * Checks the settings dialog: its theme cards, size, version line and manual update check, the
 * last against a TLS server on the loopback interface. One SettingsProvider is made in
 * initTestCase() and kept for the whole run, so what one test saves is still there for the next.
 * The server and the update service are built anew by init() and taken down by cleanup(). A test
 * of the check sets the answer with _reply() before it clicks, then follows the dialog state, the
 * request count and the recorded check time.
 */
#include "await_future.h"
#include "build_config.h"
#include "look_later.h"
#include "loopback_tls_server.h"
#include "screenshot.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "controllers/settings_provider.h"
#include "services/update_service.h"
#include "theme/app_theme.h"
#include "updater/update_dialog.h"
#include "controls/dialog_button.h"
#include "management/settings_dialog.h"
#include "controls/toast.h"
#include "controls/dialog_button_p.h"
#include "management/management_test_seam_p.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::awaitFuture;
using testsupport::TlsReply;
using testsupport::TlsRequest;

namespace {

// The tests index this list, so the order in which the cards are found matters: light, dark,
// system.
QList<QAbstractButton *> cards(QWidget *dialog)
{
    return dialog->findChildren<QAbstractButton *>(QStringLiteral("themeCard"));
}

DialogButton *checkButton(QWidget *dialog) { return dialog->findChild<DialogButton *>(QStringLiteral("checkButton")); }

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

    QTemporaryDir _certDir;
    testsupport::TestCertificates _certificates;
    std::unique_ptr<testsupport::LoopbackTlsServer> _server;
    std::shared_ptr<SettingsProvider> _settings;

    // Needs a live _server. Calling it again replaces the service from init(), which is how a test
    // gets one that is not configured.
    void _installService(bool configured = true)
    {
        testsupport::installUpdateService(*_server, _certificates.ca, configured);
    }
    // The handler runs later, when a request comes in, so it holds copies of body and delay. A
    // delay keeps the check under way long enough to be observed.
    void _reply(const QByteArray &body, int delayMs = 0)
    {
        _server->handler = [body, delayMs](const TlsRequest &) {
            TlsReply r = TlsReply::json(body);
            r.delayMs = delayMs;
            return r;
        };
    }

private slots:
    void initTestCase()
    {
        _certificates = testsupport::TestCertificates::make(_certDir.path());
        QVERIFY(!_certificates.isNull());
        _settings = awaitFuture(SettingsProvider::create());
        // From here the theme follows the settings, which is why a click on a card can be checked
        // through AppTheme as well.
        AppTheme::instance().follow(_settings.get());
    }

    // The server must exist and listen before the service is pointed at it. The theme is set back
    // because _settings outlives each test.
    void init()
    {
        _server = std::make_unique<testsupport::LoopbackTlsServer>();
        QVERIFY(_server->listen(_certificates));
        _installService();
        awaitFuture(_settings->setThemeMode(ThemeMode::light));
    }

    // Also runs after a failed test, so an update dialog may still be open. Dialogs go first, with
    // their deferred deletes flushed, then the service, and the server it talks to last.
    void cleanup()
    {
        if (UpdateDialog::current())
            UpdateDialog::current()->close();
        Toast::hide();
        testsupport::flushDeferredDeletes();
        UpdateService::setInstance(nullptr);
        _server.reset();
    }

    void themeCardsChooseTheMode()
    {
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        QCOMPARE(dialog->size(), QSize(600, 500));
        const auto all = cards(dialog);
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0]->text(), QStringLiteral("浅色"));
        QCOMPARE(all[1]->text(), QStringLiteral("深色"));
        QCOMPARE(all[2]->text(), QStringLiteral("跟随系统"));
        // Saving the mode may finish after the click, hence the waiting compares. Two clicks on
        // the same card must give two change signals, though the second changes no value.
        QSignalSpy changes(_settings.get(), &SettingsProvider::changed);
        QTest::mouseClick(all[1], Qt::LeftButton);
        QTRY_COMPARE(_settings->themeMode(), ThemeMode::dark);
        QVERIFY(AppTheme::instance().isDark());
        // The selected card again: set once more.
        QTest::mouseClick(all[1], Qt::LeftButton);
        QTRY_COMPARE(changes.size(), 2);
        QTest::mouseClick(all[2], Qt::LeftButton);
        QTRY_COMPARE(_settings->themeMode(), ThemeMode::system);
    }

    void keptFromTheWindowEdges()
    {
        widgettest::OverlayHost host(QSize(700, 520));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        // The usual 600 by 500 does not fit with margins of 80 and 40, so the dialog shrinks: 700
        // - 2 * 80 = 540 and 520 - 2 * 40 = 440.
        QCOMPARE(dialog->geometry(), QRect(80, 40, 540, 440));
    }

    void versionLine()
    {
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("versionLine"))->text(),
                 QStringLiteral("当前版本 v") + QStringLiteral(SOLVANE_VERSION));
        QCOMPARE(dialog->version(), QStringLiteral(SOLVANE_VERSION));
    }

    void checkStates_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("backToIdleMs");
        QTest::addColumn<bool>("recorded");
        // Version 0.1 is not newer than the running one, so the check succeeds and its time is
        // recorded. In the failed row the version is a number, not a string; no time is recorded
        // and the button stays enabled for a retry.
        QTest::newRow("up to date") << QByteArray("{\"version\":\"0.1\"}") << int(SettingsDialog::CheckState::upToDate)
                                    << "已是最新 ✓" << false << SettingsDialog::kUpToDateMs << true;
        QTest::newRow("failed") << QByteArray("{\"version\":7}") << int(SettingsDialog::CheckState::error)
                                << "检查失败，重试" << true << SettingsDialog::kErrorMs << false;
    }
    void checkStates()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(int, backToIdleMs);
        QFETCH(bool, recorded);
        const auto before = _settings->lastUpdateCheckAt();
        _reply(reply, 300);
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        DialogButton *b = checkButton(dialog);
        QCOMPARE(b->text(), QStringLiteral("检查更新"));
        // Idle comes back no sooner than the settled state's time after the click: a look made
        // at the click, due a little before that time, still sees the settled state.
        testsupport::LookLater beforeIdle(backToIdleMs - 100, [dialog] {
            return ManagementTestSeam::checkState(*dialog) != SettingsDialog::CheckState::idle;
        });
        b->click();
        QCOMPARE(ManagementTestSeam::checkState(*dialog), SettingsDialog::CheckState::checking);
        QVERIFY(DialogButtonTestSeam::isBusy(*b) && !b->isEnabled());
        // The button is disabled while checking, and click() on a disabled button does nothing.
        // The request count of 1 below confirms it.
        b->click(); // no second check
        QTRY_COMPARE(int(ManagementTestSeam::checkState(*dialog)), state);
        QCOMPARE(b->text(), text);
        QCOMPARE(b->isEnabled(), enabled);
        QCOMPARE(_server->requests.size(), 1);
        QCOMPARE(_settings->lastUpdateCheckAt() != before, recorded);
        // The time limit grows with the length of the settled state, as a fixed one could run out
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(ManagementTestSeam::checkState(*dialog), SettingsDialog::CheckState::idle,
                                  backToIdleMs + 2000);
        QVERIFY(beforeIdle.looked() && beforeIdle.held());
    }

    // A version skipped earlier is offered again by the manual check.
    void foundUpdateOpensTheDialog()
    {
        awaitFuture(_settings->ignoreVersion(QStringLiteral("9.2.0")));
        _reply("{\"version\":\"9.2.0\",\"release_notes\":\"n\"}");
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        checkButton(dialog)->click();
        QTRY_VERIFY(UpdateDialog::current());
        QCOMPARE(UpdateDialog::current()->info().version, QStringLiteral("9.2.0"));
        // A found update leaves no settled state behind: the button is idle again and the settings
        // dialog stays open.
        QCOMPARE(ManagementTestSeam::checkState(*dialog), SettingsDialog::CheckState::idle);
        QVERIFY(dialog->isOpen());
    }

    void closedDuringCheckStillRecords()
    {
        // The 300 ms delay lets the dialog close before the answer arrives. The old check time
        // three days back makes sure that a newly recorded one differs.
        _reply("{\"version\":\"9.3.0\"}", 300);
        awaitFuture(_settings->setLastUpdateCheckAt(QDateTime::currentDateTimeUtc().addDays(-3)));
        const auto before = _settings->lastUpdateCheckAt();
        widgettest::OverlayHost host(QSize(900, 700));
        QPointer<SettingsDialog> dialog = showSettingsDialog(host.page, _settings.get());
        checkButton(dialog)->click();
        dialog->close();
        QTRY_VERIFY(_settings->lastUpdateCheckAt() != before);
        // That no update dialog opens cannot be waited for, so a late one gets 200 ms to appear.
        // The QPointer then shows that the settings dialog was deleted.
        QTest::qWait(200);
        QCOMPARE(UpdateDialog::current(), nullptr);
        QVERIFY(!dialog);
    }

    void withoutUpdateServiceSaysSo()
    {
        _installService(false);
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        checkButton(dialog)->click();
        // Read straight after the click without waiting: the check never starts, and the server
        // must see no request.
        QCOMPARE(ManagementTestSeam::checkState(*dialog), SettingsDialog::CheckState::idle);
        QVERIFY(Toast::current());
        QCOMPARE(Toast::current()->property("message").toString(), QStringLiteral("此版本未配置更新服务"));
        QVERIFY(_server->requests.isEmpty());
    }

    void pressOutsideCloses()
    {
        widgettest::OverlayHost host(QSize(900, 700));
        SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
        auto *barrier = host.overlay->findChild<QWidget *>(QStringLiteral("overlayBarrier"));
        // A centred 600 by 500 dialog in this window starts at 150,100, so the point 5,5 hits only
        // the barrier.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!dialog->isOpen());
    }

    void screenshots()
    {
        _reply("{\"version\":\"0.1\"}", 0);
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            awaitFuture(_settings->setThemeMode(mode));
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            widgettest::OverlayHost host(QSize(900, 640));
            SettingsDialog *dialog = showSettingsDialog(host.page, _settings.get());
            QTest::qWait(200);
            const QString suffix = mode == ThemeMode::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
            testsupport::saveScreenshot(host.window.get(), QStringLiteral("settings_dialog") + suffix);
            checkButton(dialog)->click();
            // Taken right after the click, with no wait in between, to catch the checking state
            // before the answer is handled.
            testsupport::saveScreenshot(host.window.get(), QStringLiteral("settings_dialog_checking") + suffix);
            QTRY_COMPARE(ManagementTestSeam::checkState(*dialog), SettingsDialog::CheckState::upToDate);
            testsupport::saveScreenshot(host.window.get(), QStringLiteral("settings_dialog_uptodate") + suffix);
            // Closed and flushed on each pass, so that the dialog is gone before its host window
            // is destroyed.
            dialog->close();
            testsupport::flushDeferredDeletes();
        }
        awaitFuture(_settings->setThemeMode(ThemeMode::light));
    }
};

SOLVANE_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
