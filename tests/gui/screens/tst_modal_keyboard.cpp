#include "home_test_util.h"
#include "screenshot.h"
#include "test_main.h"

#include "chat/chat_composer.h"
#include "chat/chat_panel.h"
#include "chat/quick_input.h"
#include "management/mcp_server_dialog.h"
#include "management/model_editor_dialog.h"
#include "management/settings_dialog.h"
#include "management/web_search_manager_dialog.h"
#include "screens/chat_screen.h"
#include "updater/update_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QWindow>

using namespace hometest;
using testsupport::awaitFuture;

// The dialogs over the chat screen keep the keyboard: Tab and Shift+Tab cycle through the
// topmost dialog's fields, and nothing typed reaches the composer beneath. Keys go through the
// window as the platform delivers them, to whatever has the focus.
class TestModalKeyboard : public QObject {
    Q_OBJECT

    struct Screen : widgettest::OverlayHost {
        explicit Screen(AppProviders *providers) : OverlayHost(QSize(1000, 720), new ChatScreen(providers))
        {
            AppTheme::instance().applyPalette(overlay);
            screen = static_cast<ChatScreen *>(page);
            QCoreApplication::processEvents();
        }
        ChatComposer *composer() const { return static_cast<ChatPanel *>(screen->chatPanel())->composer(); }
        QWindow *handle() const { return window->windowHandle(); }
        void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const { QTest::keyClick(handle(), key, modifiers); }
        QWidget *focus() const { return window->focusWidget(); }
        ChatScreen *screen = nullptr;
    };

    // The modal entry the focus must stay in: the topmost one the overlay shows.
    static QWidget *topmost(const Screen &s)
    {
        const QList<QWidget *> entries = s.overlay->entries();
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            if (entries[i]->isVisible() && QLatin1String(entries[i]->metaObject()->className()) != "OverlayBarrier")
                return entries[i];
        return nullptr;
    }

    static bool inside(QWidget *entry, QWidget *w) { return w && entry && (w == entry || entry->isAncestorOf(w)); }

    static QWidget *open(const Screen &s, Providers &p, const QString &which)
    {
        ChatScreen *screen = s.screen;
        if (which == "settings")
            return showSettingsDialog(screen, p.settings.get());
        if (which == "web search")
            return showWebSearchManagerDialog(screen, p.webSearch);
        if (which == "quick inputs")
            return showQuickInputManager(screen, p.settings);
        if (which == "quick input editor")
            return showQuickInputManager(screen, p.settings)->showEditDialog(std::nullopt);
        if (which == "model editor")
            return ModelEditorDialog::open(screen, p.settings.get());
        if (which == "mcp server")
            return McpServerDialog::open(screen, std::nullopt, {},
                                         [](const McpServerConfig &) { return Future<Unit>::resolved(Unit{}); });
        UpdateInfo info;
        info.version = QStringLiteral("9.9.9");
        info.releaseNotes = QStringLiteral("Fixes");
        info.updateMode = UpdateMode::browser;
        info.browserUrl = QStringLiteral("https://127.0.0.1/download");
        return showUpdateDialog(screen, info, p.settings.get());
    }

private slots:
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        parkCursor();
    }

    void dialogsKeepTheKeyboard_data()
    {
        QTest::addColumn<QString>("which");
        for (const char *which : {"settings", "web search", "quick inputs", "quick input editor", "model editor",
                                  "mcp server", "update"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void dialogsKeepTheKeyboard()
    {
        QFETCH(QString, which);
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        ComposerTextEdit *field = s.composer()->textEdit();
        field->setFocus();
        QTRY_COMPARE(s.focus(), field);

        QVERIFY(open(s, p, which));
        QWidget *dialog = topmost(s);
        QVERIFY(dialog);
        QTRY_VERIFY(inside(dialog, s.focus()));
        testsupport::saveScreenshot(s.window.get(), QStringLiteral("modal_keyboard_") + QString(which).replace(' ', '_'));

        // Tab goes round the dialog's fields and never leaves it; Shift+Tab comes back.
        QList<QWidget *> visited;
        for (int i = 0; i < 40; ++i) {
            s.key(Qt::Key_Tab);
            QVERIFY2(inside(dialog, s.focus()), qPrintable(QStringLiteral("Tab %1 left the dialog for %2")
                                                                .arg(i + 1)
                                                                .arg(s.focus() ? s.focus()->metaObject()->className() : "none")));
            if (!visited.contains(s.focus()))
                visited.append(s.focus());
        }
        QWidget *before = s.focus();
        s.key(Qt::Key_Tab);
        s.key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(s.focus(), before);
        for (int i = 0; i < 40; ++i) {
            s.key(Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(inside(dialog, s.focus()));
        }

        // A field beneath that takes the focus by itself (the composer, once an answer ends)
        // gives it back at once; what is typed and Enter reach the dialog only.
        field->setFocus();
        QVERIFY(inside(dialog, s.focus()));
        for (const QChar c : QStringLiteral("sk-secret"))
            QTest::sendKeyEvent(QTest::Click, s.handle(), Qt::Key_unknown, c, Qt::NoModifier);
        s.key(Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QString());
        QCOMPARE(p.chat()->messages().size(), 0);
        QVERIFY(visited.size() >= 1);
    }

    // Closing the dialog gives the focus back to where it was before the dialog.
    void focusComesBackAfterTheDialog()
    {
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        ComposerTextEdit *field = s.composer()->textEdit();
        field->setFocus();
        QTRY_COMPARE(s.focus(), field);
        auto *manager = showQuickInputManager(s.screen, p.settings);
        OverlayDialog *editor = manager->showEditDialog(std::nullopt);
        QTRY_VERIFY(inside(editor, s.focus()));
        s.key(Qt::Key_Tab);
        QVERIFY(inside(editor, s.focus()));
        editor->close();
        // Back in the manager, which stays open over the screen.
        QTRY_VERIFY(inside(manager, s.focus()));
        s.key(Qt::Key_Tab);
        QVERIFY(inside(manager, s.focus()));
        manager->close();
        QTRY_COMPARE(s.focus(), field);
        QTest::sendKeyEvent(QTest::Click, s.handle(), Qt::Key_unknown, QStringLiteral("x"), Qt::NoModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("x"));
    }
};

SOLVANE_TEST_MAIN(TestModalKeyboard)
#include "tst_modal_keyboard.moc"
