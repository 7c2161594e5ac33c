/*
 * Opens dialogs and popups over a live chat screen and steers them with key presses, checking
 * where the focus lands, what closes and what the keys changed. The dialog tests build their own
 * providers and screen, wait for the window to become active, open a dialog through open() or
 * openKeyed(), and then send keys to the native window handle. Results are read from the window's
 * focus widget, from the overlay's list of entries, and from an Outcome record that the dialogs'
 * callbacks fill in. The theme is shared by the whole process, so init() sets it back to light
 * before each run.
 */
#include "home_test_util.h"
#include "screenshot.h"
#include "test_main.h"

#include "chat/chat_composer.h"
#include "chat/chat_panel.h"
#include "chat/chat_selectors.h"
#include "chat/quick_input.h"
#include "controls/focus_ring.h"
#include "controllers/settings_provider.h"
#include "management/mcp_server_dialog.h"
#include "management/model_card.h"
#include "management/model_editor_dialog.h"
#include "management/skill_dialogs.h"
#include "management/settings_dialog.h"
#include "management/web_search_manager_dialog.h"
#include "screens/chat_screen.h"
#include "updater/update_dialog.h"

#include <QApplication>
#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWindow>

using namespace hometest;
using testsupport::awaitFuture;

// The dialogs over the chat screen keep the keyboard: Tab and Shift+Tab cycle through the
// topmost dialog's fields, and nothing typed reaches the composer beneath. Keys go through the
// window as the platform delivers them, to whatever has the focus.
class TestModalKeyboard : public QObject {
    Q_OBJECT

    struct Screen : widgettest::OverlayHost {
        // The settings behind the providers are used by the screen, so a test declares Providers
        // before Screen; the screen is then destroyed first.
        explicit Screen(AppProviders *providers) : OverlayHost(QSize(1000, 720), new ChatScreen(providers))
        {
            AppTheme::instance().applyPalette(overlay);
            // The page is the ChatScreen made in the initialiser list, so the cast only gives the
            // pointer its type back.
            screen = static_cast<ChatScreen *>(page);
            // Runs events posted during construction, such as pending layout requests, before a
            // test looks at the screen.
            QCoreApplication::processEvents();
        }
        ChatComposer *composer() const { return static_cast<ChatPanel *>(screen->chatPanel())->composer(); }
        QWindow *handle() const { return window->windowHandle(); }
        // Sends to the window and not to a widget. With a widget the test would choose the
        // receiver itself, and a focus that had slipped beneath the dialog would go unnoticed.
        void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const { QTest::keyClick(handle(), key, modifiers); }
        // The window's own record of its focused child. It can be null, which inside() counts as
        // being outside.
        QWidget *focus() const { return window->focusWidget(); }
        ChatScreen *screen = nullptr;
    };

    // The modal entry the focus must stay in: the topmost one the overlay shows.
    static QWidget *topmost(const Screen &s)
    {
        // The scan starts at the end of the list, so with two dialogs open the later one is
        // returned. A visible barrier is an entry too and is passed over by class name;
        // QLatin1String makes that a comparison of text, not of two char pointers. Null means that
        // no dialog is showing, which escapeCancels() uses as a check.
        const QList<QWidget *> entries = s.overlay->entries();
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            if (entries[i]->isVisible() && QLatin1String(entries[i]->metaObject()->className()) != "OverlayBarrier")
                return entries[i];
        return nullptr;
    }

    // A dialog that has the focus itself counts as inside, not just its descendants. A null on
    // either side gives false, so a lost focus fails the caller's check instead of crashing it.
    static bool inside(QWidget *entry, QWidget *w) { return w && entry && (w == entry || entry->isAncestorOf(w)); }

    // Turns the name of a data row into the call that opens that dialog. A name that matches no
    // branch falls through to the update dialog, which is how the "update" row gets there, so a
    // new row needs its own branch above it.
    static QWidget *open(const Screen &s, Providers &p, const QString &which)
    {
        ChatScreen *screen = s.screen;
        if (which == "settings")
            return showSettingsDialog(screen, p.settings.get());
        if (which == "web search")
            return showWebSearchManagerDialog(screen, p.webSearch);
        if (which == "quick inputs")
            return showQuickInputManager(screen, p.settings);
        // The editor is opened from the manager, so two dialogs are stacked here and the one
        // returned is the upper one.
        if (which == "quick input editor")
            return showQuickInputManager(screen, p.settings)->showEditDialog(std::nullopt);
        if (which == "model editor")
            return ModelEditorDialog::open(screen, p.settings.get());
        // The submit callback answers with a future that is already resolved, so a submission has
        // nothing to wait for.
        if (which == "mcp server")
            return McpServerDialog::open(screen, std::nullopt, {},
                                         [](const McpServerConfig &) { return Future<Unit>::resolved(Unit{}); });
        // A made-up update in browser mode whose link points at the local machine.
        UpdateInfo info;
        info.version = QStringLiteral("9.9.9");
        info.releaseNotes = QStringLiteral("Fixes");
        info.updateMode = UpdateMode::browser;
        info.browserUrl = QStringLiteral("https://127.0.0.1/download");
        return showUpdateDialog(screen, info, p.settings.get());
    }

    // What a dialog's keys may have done.
    struct Outcome {
        bool confirmed = false;
        // Stays empty until the form's callback runs, so has_value() tells whether anything was
        // submitted.
        std::optional<McpServerConfig> submitted;
        // Assigned by the last branch of openKeyed() alone, so it has meaning just for the "skill
        // delete" row.
        Future<bool> skillAnswer;
    };

    // The dialogs that answer Escape and Enter, opened over the screen.
    static QWidget *openKeyed(const Screen &s, Providers &p, const QString &which, Outcome &out)
    {
        if (which == "model editor")
            return ModelEditorDialog::open(s.screen, p.settings.get());
        // The callback writes through a reference to the caller's Outcome, which must therefore
        // stay alive for as long as the dialog can still submit. The confirmation below captures
        // it in the same way.
        if (which == "mcp server")
            return McpServerDialog::open(s.screen, std::nullopt, {}, [&out](const McpServerConfig &config) {
                out.submitted = config;
                return Future<Unit>::resolved(Unit{});
            });
        if (which == "quick input editor")
            return showQuickInputManager(s.screen, p.settings)->showEditDialog(std::nullopt);
        if (which == "delete confirmation")
            return showConfirmDialog(s.screen, QStringLiteral("删除模型"), QStringLiteral("确定删除「m」吗？"),
                                     QStringLiteral("删除"), [&out] { out.confirmed = true; });
        SkillMeta skill{QStringLiteral("zip-skill"), QString(), QStringLiteral("/tmp/none/zip-skill"),
                        SkillLevel::personal};
        // The call hands back the future of the answer and not the dialog, so the dialog is looked
        // up as the topmost entry afterwards. This branch also takes any name not matched above.
        out.skillAnswer = askDeleteSkill(s.screen, skill);
        return topmost(s);
    }

    // Compares pointers without following them. An entry counts as shown while it is in the
    // overlay's list, even if it is hidden.
    static bool isShown(const Screen &s, QWidget *dialog) { return s.overlay->entries().contains(dialog); }

    // The widgets Tab reaches from the dialog's first focus, once round.
    static QList<QWidget *> tabRound(const Screen &s)
    {
        // Collects stops until one comes up a second time. With stops A, B and C and the focus on
        // A, the presses give B, C, A, and the next B ends the loop, so the starting widget comes
        // last and no widget is listed twice. The 60 presses are an upper bound on the stops
        // gathered.
        QList<QWidget *> seen;
        for (int i = 0; i < 60; ++i) {
            s.key(Qt::Key_Tab);
            if (seen.contains(s.focus()))
                break;
            seen.append(s.focus());
        }
        return seen;
    }

private slots:
    // QtTest runs this before every test function and every data row. A dark row that fails leaves
    // its function at the failed check, before its own reset, so the next row relies on the theme
    // being set here.
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        parkCursor();
    }

    void dialogsKeepTheKeyboard_data()
    {
        QTest::addColumn<QString>("which");
        // The names have to match the strings compared in open(), and they also end up in the
        // screenshot names.
        for (const char *which :
             {"settings", "web search", "quick inputs", "quick input editor", "model editor", "mcp server", "update"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    // The composer gets the focus first, so that the dialog has to take it away. After the Tab
    // rounds in both directions the test tries to give the focus back to the composer and types,
    // which must have no effect there.
    void dialogsKeepTheKeyboard()
    {
        QFETCH(QString, which);
        Providers p;
        Screen s(p.providers.get());
        // Qt gives keyboard focus to widgets of the active window, so nothing about the focus can
        // be checked before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        ComposerTextEdit *field = s.composer()->textEdit();
        field->setFocus();
        QTRY_COMPARE(s.focus(), field);

        QVERIFY(open(s, p, which));
        // Asked of the overlay and not taken from open(), so that the later checks use the entry
        // that is really on top.
        QWidget *dialog = topmost(s);
        QVERIFY(dialog);
        QTRY_VERIFY(inside(dialog, s.focus()));
        // replace() edits a string in place, so it works on a copy and the row name keeps its
        // spaces: "quick input editor" is saved as modal_keyboard_quick_input_editor.
        testsupport::saveScreenshot(s.window.get(), QStringLiteral("modal_keyboard_") + QString(which).replace(' ', '_'));

        // Tab goes round the dialog's fields and never leaves it; Shift+Tab comes back.
        QList<QWidget *> visited;
        // The check follows each press, so the message names the first Tab that left: leaving at i
        // = 4 is reported as Tab 5. Checking after the loop would miss a focus that left and came
        // back.
        for (int i = 0; i < 40; ++i) {
            s.key(Qt::Key_Tab);
            QVERIFY2(inside(dialog, s.focus()),
                     qPrintable(QStringLiteral("Tab %1 left the dialog for %2")
                                    .arg(i + 1)
                                    .arg(s.focus() ? s.focus()->metaObject()->className() : "none")));
            if (!visited.contains(s.focus()))
                visited.append(s.focus());
        }
        // One step forward and one back must end on the same widget. This also holds for a dialog
        // with a single stop, where both keys leave the focus in place.
        QWidget *before = s.focus();
        s.key(Qt::Key_Tab);
        s.key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(s.focus(), before);
        for (int i = 0; i < 40; ++i) {
            // Qt accepts Shift+Tab as Key_Tab with the Shift modifier, tried just above, and as
            // Key_Backtab, tried here. Platforms differ in which one they deliver, so both have to
            // stay within the dialog.
            s.key(Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(inside(dialog, s.focus()));
        }

        // A field beneath that takes the focus by itself (the composer, once an answer ends)
        // gives it back at once; what is typed and Enter reach the dialog only.
        field->setFocus();
        // A plain QVERIFY, with no waiting: the focus has to be back in the dialog by the time
        // setFocus() returns, or a key typed right after it would land in the composer.
        QVERIFY(inside(dialog, s.focus()));
        // The character travels as the event's text with no key code, so it is typed without
        // standing for a particular key.
        for (const QChar c : QStringLiteral("sk-secret"))
            QTest::sendKeyEvent(QTest::Click, s.handle(), Qt::Key_unknown, c, Qt::NoModifier);
        s.key(Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QString());
        // An Enter that got through could have sent the typed text and left the composer empty, so
        // an empty field alone proves nothing; the message count covers that case.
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
        // Stacks the editor on the manager over the composer. Closing them from the top down has
        // to hand the focus back one layer at a time.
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
        // Types through the window as well, since the focus record alone would not show that keys
        // arrive in the composer again.
        QTest::sendKeyEvent(QTest::Click, s.handle(), Qt::Key_unknown, QStringLiteral("x"), Qt::NoModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("x"));
    }

    // Escape cancels a dialog that holds nothing the user typed, and does nothing more: no
    // model, server or deletion comes of it.
    void escapeCancels_data()
    {
        QTest::addColumn<QString>("which");
        // The names are those openKeyed() compares against; "skill delete" is the one that reaches
        // its final branch.
        for (const char *which :
             {"model editor", "mcp server", "quick input editor", "delete confirmation", "skill delete"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void escapeCancels()
    {
        QFETCH(QString, which);
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        Outcome out;
        // Counted before the dialog opens and compared as a difference later, so the test does not
        // depend on how many models new providers start with.
        const qsizetype modelsBefore = p.settings->models().size();
        // A QPointer turns null when its widget is deleted. A closed dialog may be deleted or just
        // leave the overlay, and the wait below accepts either without touching a dangling
        // pointer.
        QPointer<QWidget> dialog = openKeyed(s, p, which, out);
        QVERIFY(dialog && isShown(s, dialog));
        QTRY_VERIFY(inside(dialog, s.focus()));
        // Moves the focus on by one stop first, so Escape is not tried just from the widget the
        // dialog focuses when it opens.
        s.key(Qt::Key_Tab);
        s.key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog || !isShown(s, dialog));
        if (which != "quick input editor") // that one goes back to the manager
            QVERIFY(!topmost(s));
        // The fields a row does not use keep their initial values, so one check serves all rows.
        QVERIFY(!out.confirmed && !out.submitted);
        QCOMPARE(p.settings->models().size(), modelsBefore);
        if (which == "skill delete") {
            // The answer may settle after the dialog has gone, and value() is read once it has.
            // Cancelling has to settle it with false; leaving it pending would keep the asker
            // waiting.
            QTRY_VERIFY(out.skillAnswer.isSettled());
            QVERIFY(!out.skillAnswer.value());
        }
    }

    // A form the user typed into stays open on Escape, with the text; its close button still
    // closes it.
    void escapeKeepsTypedText_data()
    {
        QTest::addColumn<QString>("which");
        // The test looks up a line edit named nameField, so a dialog added here needs one.
        for (const char *which : {"model editor", "mcp server", "quick input editor"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void escapeKeepsTypedText()
    {
        QFETCH(QString, which);
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        Outcome out;
        QPointer<QWidget> dialog = openKeyed(s, p, which, out);
        QVERIFY(dialog);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("nameField"));
        QVERIFY(name);
        name->setFocus();
        QTRY_COMPARE(s.focus(), name);
        // Typed as key input and not with setText(): QLineEdit emits textEdited for a user's edit
        // but not for setText().
        QTest::sendKeyEvent(QTest::Click, s.handle(), Qt::Key_unknown, QStringLiteral("k"), Qt::NoModifier);
        QCOMPARE(name->text(), QStringLiteral("k"));
        s.key(Qt::Key_Escape);
        // A close that was put off to the event loop would not show yet, and the dialog would pass
        // the next check while about to vanish. Running the events first rules that out.
        QCoreApplication::processEvents();
        QVERIFY(dialog && isShown(s, dialog));
        QCOMPARE(name->text(), QStringLiteral("k"));
        QVERIFY(inside(dialog, s.focus()));
    }

    // Enter runs the main button from a field or from the card; on a focused button it presses
    // that button, so Enter on "取消" cancels.
    void enterRunsTheMainButton_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("onCancel");
        // Each dialog gives two rows, for example "model editor" and "model editor on cancel",
        // which press the same key from different places and expect opposite results.
        for (const char *which : {"model editor", "mcp server", "delete confirmation", "skill delete"}) {
            QTest::newRow(which) << QString::fromLatin1(which) << false;
            QTest::newRow(qPrintable(QStringLiteral("%1 on cancel").arg(which))) << QString::fromLatin1(which) << true;
        }
    }
    void enterRunsTheMainButton()
    {
        QFETCH(QString, which);
        QFETCH(bool, onCancel);
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        Outcome out;
        const qsizetype modelsBefore = p.settings->models().size();
        QPointer<QWidget> dialog = openKeyed(s, p, which, out);
        QVERIFY(dialog);
        QTRY_VERIFY(inside(dialog, s.focus()));
        // Finds a line edit by object name, or gives null if the dialog has none. Just the two
        // form branches use it.
        const auto field = [&dialog](const char *name) { return dialog->findChild<QLineEdit *>(QLatin1String(name)); };
        // The forms are filled with setText(), as this test is about Enter and not about typing.
        // The focus is then put in the last field filled, so Enter is pressed from a field. The
        // two confirmations need no input.
        if (which == "model editor") {
            field("nameField")->setText(QStringLiteral("Local"));
            field("modelField")->setText(QStringLiteral("llama3"));
            field("baseUrlField")->setText(QStringLiteral("http://127.0.0.1:11434/v1"));
            field("baseUrlField")->setFocus();
        } else if (which == "mcp server") {
            field("nameField")->setText(QStringLiteral("files"));
            field("commandField")->setText(QStringLiteral("npx"));
            field("commandField")->setFocus();
        }
        // On the cancel rows the focus moves to the button that dismisses the dialog: closeButton
        // in the model editor, cancelButton in the other three. On the confirmations' other rows
        // it stays where the dialog put it.
        if (onCancel) {
            auto *cancel = dialog->findChild<QAbstractButton *>(
                QLatin1String(which == "model editor" ? "closeButton" : "cancelButton"));
            QVERIFY(cancel);
            cancel->setFocus(Qt::TabFocusReason);
        }
        QCoreApplication::processEvents();
        s.key(Qt::Key_Return);
        QTRY_VERIFY(!dialog || !isShown(s, dialog));
        if (which == "model editor") {
            // Saving may finish after the dialog has closed, so the count is waited for. Starting
            // from n models, it has to be n + 1 after Enter and still n after cancelling.
            QTRY_COMPARE(p.settings->models().size(), modelsBefore + (onCancel ? 0 : 1));
            if (!onCancel)
                QCOMPARE(p.settings->models().last().name(), QStringLiteral("Local"));
        } else if (which == "mcp server") {
            // Checked before the value is read below, because dereferencing an empty optional is
            // undefined.
            QCOMPARE(out.submitted.has_value(), !onCancel);
            if (!onCancel)
                QCOMPARE(out.submitted->command, std::optional<QString>(QStringLiteral("npx")));
        } else if (which == "delete confirmation") {
            QCOMPARE(out.confirmed, !onCancel);
        } else {
            QTRY_VERIFY(out.skillAnswer.isSettled());
            QCOMPARE(out.skillAnswer.value(), !onCancel);
        }
    }

    // Tab reaches every control of a dialog: the theme cards of the settings, the protocol tiles
    // of the model editor, the transports of the MCP form, both buttons of a confirmation.
    void everyControlIsReachable_data()
    {
        QTest::addColumn<QString>("which");
        // Object names, each listed as often as it must be reached. Three theme cards share one
        // name, so "themeCard" stands there three times. The order in the list carries no meaning.
        QTest::addColumn<QStringList>("controls");
        QTest::newRow("settings") << QStringLiteral("settings")
                                  << QStringList{"themeCard", "themeCard", "themeCard", "close"};
        QTest::newRow("model editor") << QStringLiteral("model editor")
                                      << QStringList{"nameField",      "modelField",     "providerOption",
                                                     "providerOption", "providerOption", "providerOption",
                                                     "baseUrlField",   "apiKeyField",    "contextField",
                                                     "saveButton",     "closeButton",    "presetButton"};
        QTest::newRow("mcp server") << QStringLiteral("mcp server")
                                    << QStringList{"nameField",  "stdioOption", "httpOption",     "commandField",
                                                   "argsField",  "secretEdit",  "envFieldReveal", "cancelButton",
                                                   "saveButton", "close"};
        QTest::newRow("delete confirmation")
            << QStringLiteral("delete confirmation") << QStringList{"cancelButton", "confirmButton"};
    }
    void everyControlIsReachable()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, controls);
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        Outcome out;
        // openKeyed() has no branch for the settings and would open the skill deletion for that
        // name, so this row goes through open().
        QWidget *dialog = which == "settings" ? open(s, p, which) : openKeyed(s, p, which, out);
        QVERIFY(dialog);
        QTRY_VERIFY(inside(dialog, s.focus()));
        QStringList reached;
        for (QWidget *w : tabRound(s)) {
            // Comes before the name is read, as the round can contain null if the focus was lost.
            QVERIFY(inside(dialog, w));
            reached.append(w->objectName());
        }
        for (const QString &control : controls) {
            // Takes away one occurrence per expected name. Since tabRound() lists a widget once,
            // four entries of "providerOption" need four different widgets. Names left over in
            // reached are not an error.
            QVERIFY2(reached.removeOne(control), qPrintable(QStringLiteral("%1 not reached by Tab").arg(control)));
        }
    }

    // The focused button of a dialog shows a ring in the primary colour around it, in both
    // themes; a field reached from the keyboard has one too.
    void focusIsVisible_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusIsVisible()
    {
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        // While the theme change is still animating, the colours on screen may lie between the two
        // themes, and the pixel check below would compare against the wrong ones.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        Outcome out;
        QWidget *dialog = openKeyed(s, p, QStringLiteral("delete confirmation"), out);
        QVERIFY(dialog);
        QTRY_VERIFY(inside(dialog, s.focus()));
        for (const char *name : {"cancelButton", "confirmButton"}) {
            auto *button = dialog->findChild<QAbstractButton *>(QLatin1String(name));
            // Goes on from wherever the focus is and stops at the button, after four presses at
            // most; the comparison below reports a button that was not reached.
            for (int i = 0; i < 4 && s.focus() != button; ++i)
                s.key(Qt::Key_Tab);
            QCOMPARE(s.focus(), button);
            QCoreApplication::processEvents();
            auto *ring = dialog->window()->findChild<FocusRing *>();
            QVERIFY(ring && ring->isVisible());
            QCOMPARE(ring->target(), button);
            // The ring's ink, in the gap around the button, is the primary colour.
            const QImage shot = s.window->grab().toImage();
            testsupport::saveScreenshot(s.window.get(),
                                        QStringLiteral("modal_focus_ring_%1_%2").arg(name, dark ? "dark" : "light"));
            // The button's rectangle in window coordinates, which are also those of the grabbed
            // image, widened by the ring's gap on all four sides.
            const QRect around = QRect(button->mapTo(s.window.get(), QPoint()), button->size())
                                     .adjusted(-FocusRing::kGap, -FocusRing::kGap, FocusRing::kGap, FocusRing::kGap);
            const QColor primary = AppTheme::instance().colors().primary;
            // Counts pixels close to the primary colour in three rows at the top edge and three at
            // the bottom, leaving out 20 pixels at either end. For a width of 100 that is 59
            // columns and up to 354 samples, of which more than 50 must match, so one unbroken
            // line along one edge is enough.
            int ink = 0;
            for (int x = around.left() + 20; x < around.right() - 20; ++x)
                for (int y : {around.top(), around.top() + 1, around.top() + 2, around.bottom() - 2, around.bottom() - 1,
                              around.bottom()})
                    ink += widgettest::nearColor(shot.pixelColor(x, y), primary, 60) ? 1 : 0;
            QVERIFY2(ink > around.width() / 2, qPrintable(QString::number(ink)));
        }
        auto *editor = ModelEditorDialog::open(s.screen, p.settings.get());
        QVERIFY(editor);
        auto *name = editor->findChild<QLineEdit *>(QStringLiteral("nameField"));
        // The reason matters: a plain setFocus() reports OtherFocusReason, while this stands for a
        // field reached by Tab.
        name->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(s.focus(), name);
        auto *ring = s.window->findChild<FocusRing *>();
        QVERIFY(ring && ring->isVisible());
        QCOMPARE(ring->target(), name);
        AppTheme::instance().setMode(ThemeMode::light);
    }

    // The home screen from the keyboard: the composer has it at start; Tab and Shift+Tab go
    // round the visible controls in reading order, each ringed as in the dialogs.
    void homeScreenFromTheKeyboard_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("agent");
        QTest::addColumn<bool>("dark");
        // The two rows give both values of width, mode and theme, changing all three at once; the
        // other combinations are not run.
        QTest::newRow("wide ask light") << 1000 << false << false;
        QTest::newRow("narrow agent dark") << 480 << true << true;
    }
    void homeScreenFromTheKeyboard()
    {
        QFETCH(int, width);
        QFETCH(bool, agent);
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        Providers p;
        // The mode is switched before the screen exists, so the screen is built in agent mode from
        // the start.
        if (agent)
            awaitFuture(p.chat()->switchMode(ConversationMode::agent));
        Screen s(p.providers.get());
        // The host is made at 1000 by 720, so the window and the page in it are both brought to
        // the row's width.
        s.window->resize(width, 720);
        s.screen->setGeometry(0, 0, width, 720);
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        ComposerTextEdit *field = s.composer()->textEdit();
        QTRY_COMPARE(s.focus(), field);

        const QList<QWidget *> stops = s.screen->tabStops();
        // Gives the position among the tab stops, or -1 for a widget that is not one. The
        // const_cast is there because the list holds non-const pointers; nothing is changed
        // through it.
        const auto at = [&stops](const QWidget *w) { return stops.indexOf(const_cast<QWidget *>(w)); };
        const auto named = [&s](const char *name) { return s.screen->findChild<QWidget *>(QLatin1String(name)); };
        QVERIFY(stops.size() >= 6);
        // Reading order: the sidebar from its top, the top bar from the left, then the composer.
        if (width > ChatScreen::kWideAbove) {
            QVERIFY(at(named("collapseSidebarButton")) == 0);
            QVERIFY(at(s.screen->wideSidebar()->entry(QStringLiteral("模型管理"))) == 1);
            QVERIFY(at(s.screen->wideSidebar()->settingsButton()) < at(named("newChatButton")));
        } else {
            QCOMPARE(at(named("sidebarButton")), 0);
            QVERIFY(at(named("folderButton")) > 0 && at(named("folderButton")) < at(named("newChatButton")));
            // In the narrow layout no stop may lie in the drawer or the wide sidebar;
            // sidebarButton has the first place instead.
            for (QWidget *w : stops)
                QVERIFY(!s.screen->drawer()->isAncestorOf(w) && !s.screen->wideSidebar()->isAncestorOf(w));
        }
        QVERIFY(at(named("newChatButton")) < at(field));
        QVERIFY(at(field) < at(s.composer()->modelChip()));
        QVERIFY(at(s.composer()->modelChip()) < at(s.composer()->modeChip()));
        QCOMPARE(stops.last(), s.composer()->sendButton());

        // The ring may be drawn around another widget than the one with the focus, so its target
        // is compared with targetFor(w) and not with w. The window can hold several rings, and a
        // visible one on the right target is enough.
        const auto ringOn = [&s](QWidget *w) {
            for (FocusRing *ring : s.window->findChildren<FocusRing *>())
                if (ring->isVisible() && ring->target() == FocusRing::targetFor(w))
                    return true;
            return false;
        };
        const qsizetype n = stops.size();
        const qsizetype start = at(field);
        // The expected stop wraps at the end of the list. With 9 stops and the composer at index
        // 5, the presses give 6, 7, 8, then (5 + 4) % 9 = 0, and the ninth is back at 5.
        for (qsizetype i = 1; i <= n; ++i) {
            s.key(Qt::Key_Tab);
            QWidget *now = s.focus();
            QCOMPARE(now, stops[(start + i) % n]);
            // isVisible() stays true for a widget that its parents clip away entirely, so the
            // visible region is checked too.
            QVERIFY2(now->isVisible() && !now->visibleRegion().isEmpty(), now->metaObject()->className());
            QVERIFY2(ringOn(now), qPrintable(now->objectName()));
            if (now == s.composer()->modeChip())
                testsupport::saveScreenshot(
                    s.window.get(), QStringLiteral("home_keyboard_ring_%1_%2").arg(width).arg(dark ? "dark" : "light"));
        }
        QCOMPARE(s.focus(), field); // round again
        s.key(Qt::Key_Backtab, Qt::ShiftModifier);
        // n is added before the subtraction because % keeps the sign in C++: with start at 0, -1 %
        // n would be -1, not the last index.
        QCOMPARE(s.focus(), stops[(start + n - 1) % n]);
        QVERIFY(ringOn(s.focus()));
        s.key(Qt::Key_Tab);
        QCOMPARE(s.focus(), field);
        // A click takes the ring away.
        QTest::mouseClick(s.composer()->modelChip(), Qt::LeftButton);
        // Rings under the overlay are left out of this check, so it speaks for the screen's own
        // controls.
        for (FocusRing *ring : s.window->findChildren<FocusRing *>())
            QVERIFY(!ring->isVisible() || s.overlay->isAncestorOf(ring));
        s.key(Qt::Key_Escape);
        AppTheme::instance().setMode(ThemeMode::light);
        // init() resets the theme but not the chat mode, so the agent row puts that back itself.
        if (agent)
            awaitFuture(p.chat()->switchMode(ConversationMode::ask));
    }

    // Escape closes what pops up over the home screen, and the key goes no further; in the
    // quick-input popup the arrows and Enter choose an entry.
    void escapeClosesPopups()
    {
        Providers p;
        Screen s(p.providers.get());
        QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
        ComposerTextEdit *field = s.composer()->textEdit();
        QTRY_COMPARE(s.focus(), field);
        // Looks through all the menu levels for a visible one, since a level that is merely hidden
        // is still found by name.
        const auto menuOpen = [&s] {
            for (QWidget *w : s.overlay->findChildren<QWidget *>(QStringLiteral("contextMenuLevel")))
                if (w->isVisible())
                    return true;
            return false;
        };
        for (QWidget *chip :
             {static_cast<QWidget *>(s.composer()->modelChip()), static_cast<QWidget *>(s.composer()->modeChip())}) {
            // Relies on both chips being tab stops of the screen, as homeScreenFromTheKeyboard()
            // checks.
            while (s.focus() != chip)
                s.key(Qt::Key_Tab);
            s.key(Qt::Key_Space);
            QTRY_VERIFY(menuOpen());
            QTest::qWait(10);
            s.key(Qt::Key_Escape);
            QTRY_VERIFY(!menuOpen());
            // The focus has to be on the chip again, not on the menu that has gone or on the
            // composer.
            QCOMPARE(s.focus(), chip);
        }

        const QList<QuickInput> all = p.settings->quickInputs();
        // The second entry is chosen below through all[1], so at least two must exist.
        QVERIFY(all.size() >= 2);
        field->setFocus();
        QTRY_COMPARE(s.focus(), field);
        s.key(Qt::Key_Slash);
        QuickInputPopup *popup = s.composer()->quickInputPopup();
        QVERIFY(popup);
        QCOMPARE(popup->highlighted(), 0);
        QTest::qWait(10);
        s.key(Qt::Key_Escape);
        QTRY_VERIFY(!s.composer()->quickInputPopup());
        // Escape closes just the popup; the slash that opened it stays in the field as typed text.
        QCOMPARE(field->toPlainText(), QStringLiteral("/"));

        // Emptied so that the next slash again stands alone in the field.
        field->clear();
        s.key(Qt::Key_Slash);
        popup = s.composer()->quickInputPopup();
        QVERIFY(popup);
        testsupport::saveScreenshot(s.window.get(), QStringLiteral("home_quick_input_highlight_first"));
        s.key(Qt::Key_Up); // round to the manage row
        // The manage row comes after the entries, so its index is their count. With 3 entries, Up
        // goes from 0 to 3, the first Down wraps to 0 and the second reaches 1.
        QCOMPARE(popup->highlighted(), int(all.size()));
        s.key(Qt::Key_Down);
        s.key(Qt::Key_Down);
        QCOMPARE(popup->highlighted(), 1);
        testsupport::saveScreenshot(s.window.get(), QStringLiteral("home_quick_input_highlight_second"));
        s.key(Qt::Key_Return);
        QCOMPARE(field->toPlainText(), all[1].content());
        QVERIFY(!s.composer()->quickInputPopup());
        // Enter picked an entry and must not also have sent it as a message.
        QCOMPARE(p.chat()->messages().size(), 0);
        QCOMPARE(s.focus(), field);
    }
};

// The .moc include has to follow the class: a Q_OBJECT class declared in a .cpp file needs its moc
// code compiled in the same file, after the declaration.
SOLVANE_TEST_MAIN(TestModalKeyboard)
#include "tst_modal_keyboard.moc"
