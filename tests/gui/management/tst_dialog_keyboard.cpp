/*
 * Drives dialogs with key events in windows of several sizes and checks focus order, focus rings
 * and scroll ranges. A test row names a dialog; openDialog turns the name into the matching call
 * on the host's page and returns the topmost card of the overlay, which the tests then judge by
 * geometry and by grabbed pixels. Both tests call settle before they measure, because the opening
 * animation may still be changing the card. The names in allDialogs and the branches in openDialog
 * must be kept in step, since a name that no branch knows opens the update dialog.
 */
#include "home_test_util.h"
#include "screenshot.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "controllers/settings_provider.h"
#include "controls/focus_ring.h"
#include "management/mcp_import_dialog.h"
#include "management/mcp_server_dialog.h"
#include "management/model_editor_dialog.h"
#include "management/settings_dialog.h"
#include "management/skill_dialogs.h"
#include "management/web_search_manager_dialog.h"
#include "theme/app_theme.h"
#include "updater/update_dialog.h"

#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

using namespace hometest;

namespace {

// A window of the given size over the state objects, keys delivered as the platform does.
struct Host : widgettest::OverlayHost {
    // Done on construction, so a test sets its theme before it makes the Host.
    explicit Host(QSize size) : OverlayHost(size) { AppTheme::instance().applyPalette(overlay); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const
    {
        // Goes to the QWindow and not to a widget, so Qt itself picks the receiver and moves the
        // focus. The handle is null until the window has been created natively, so the window must
        // have been shown.
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // The window's own record of its focus, which, unlike QApplication::focusWidget(), does not
    // become null when the window is inactive.
    QWidget *focus() const { return window->focusWidget(); }
};

// The topmost dialog card the overlay shows.
QWidget *topmost(const Host &h)
{
    // Walked from the end, where the topmost entry is, passing over barriers: for barrier, card,
    // barrier, card the second card is returned. Null if no card is visible.
    const QList<QWidget *> entries = h.overlay->entries();
    for (qsizetype i = entries.size() - 1; i >= 0; --i)
        if (entries[i]->isVisible() && !qobject_cast<OverlayBarrier *>(entries[i]))
            return entries[i];
    return nullptr;
}

// The dialogs are handed pointers out of `p`, so `p` has to outlive them. The result comes from
// the overlay and not from the open calls, so one path serves them all; it is null if nothing
// opened.
QWidget *openDialog(const Host &h, Providers &p, const QString &which)
{
    QWidget *at = h.page;
    if (which == "model editor")
        ModelEditorDialog::open(at, p.settings.get());
    else if (which == "mcp server")
        McpServerDialog::open(at, std::nullopt, {},
                              [](const McpServerConfig &) { return Future<Unit>::resolved(Unit{}); });
    else if (which == "mcp import" || which == "mcp import preview") {
        McpImportDialog *dialog = McpImportDialog::open(at, p.mcp);
        if (dialog && which == "mcp import preview") {
            // Builds six entries joined by commas: for i = 0 the prefix is empty, for i = 1 the
            // piece is ,"server-1" with "files-1" in its arguments, as one arg() call fills both
            // places of %2.
            QString servers;
            for (int i = 0; i < 6; ++i)
                servers += QStringLiteral(R"(%1"server-%2": {"command": "npx", "args": ["-y", "files-%2"]})")
                               .arg(i ? "," : "")
                               .arg(i);
            dialog->setText(QStringLiteral(R"({"mcpServers": {%1}})").arg(servers));
            // The text is parsed after a delay, so two intervals are allowed for the preview to
            // appear.
            QTest::qWait(McpImportDialog::kParseIntervalMs * 2);
        }
    } else if (which == "skill delete")
        askDeleteSkill(at, SkillMeta{QStringLiteral("zip-skill"), QString(), QStringLiteral("/tmp/none/zip-skill"),
                                     SkillLevel::personal});
    else if (which == "skill import")
        askInstallOptions(at, QStringLiteral("/tmp/none/workspace"));
    else if (which == "web search")
        showWebSearchManagerDialog(at, p.webSearch);
    else if (which == "settings")
        showSettingsDialog(at, p.settings.get());
    else {
        UpdateInfo info;
        info.version = QStringLiteral("9.9.9");
        info.releaseNotes = QStringLiteral("Fixes\nFaster start\nA calmer dark theme");
        info.updateMode = UpdateMode::browser;
        info.browserUrl = QStringLiteral("https://127.0.0.1/download");
        showUpdateDialog(at, info, p.settings.get());
    }
    return topmost(h);
}

// The names serve as row names and, with underscores for spaces, as parts of the screenshot names.
const QStringList &allDialogs()
{
    static const QStringList all{"model editor",       "mcp server",   "mcp import",
                                 "mcp import preview", "skill delete", "skill import",
                                 "web search",         "settings",     "update"};
    return all;
}

// The ring shown around the control that has the focus, if any.
FocusRing *ringOn(const Host &h, QWidget *focus)
{
    // The ring may go round another widget than the one holding the focus, so both sides are
    // compared through targetFor.
    for (FocusRing *ring : h.window->findChildren<FocusRing *>())
        if (ring->isVisible() && ring->target() == FocusRing::targetFor(focus))
            return ring;
    return nullptr;
}

// The pixels in the primary colour in the gap around `target` (window coordinates).
int ringInk(const QImage &shot, QWidget *window, QWidget *target)
{
    // Counts only pixels outside the control's box and inside the picture, so a control filled
    // with the primary colour adds nothing and one at the window's edge is not read out of range.
    // Window coordinates are used directly as pixel positions, which needs a device pixel ratio of
    // 1.
    const QRect box(target->mapTo(window, QPoint()), target->size());
    const QRect around = box.adjusted(-FocusRing::kGap, -FocusRing::kGap, FocusRing::kGap, FocusRing::kGap);
    const QColor primary = AppTheme::instance().colors().primary;
    int ink = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (!box.contains(x, y) && shot.rect().contains(x, y) &&
                widgettest::nearColor(shot.pixelColor(x, y), primary, 60))
                ++ink;
    return ink;
}

// The part of `w` (window coordinates) that no ancestor up to the window clips away.
QRect shownPart(QWidget *w, QWidget *window)
{
    // Cuts the box by each ancestor in turn. A field 40 high at y 580 in a viewport that ends at
    // 600 comes back 20 high and so differs from its full box; one scrolled right out comes back
    // empty.
    QRect shown(w->mapTo(window, QPoint()), w->size());
    for (QWidget *p = w->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint()), p->size());
    return shown;
}

// The height the content's layout asks for at its width.
int laidOutHeight(QWidget *content)
{
    // Wrapped text gets taller as the width shrinks, so a layout that depends on width is asked at
    // the content's present width. The total sizes include the layout's margins.
    QLayout *layout = content->layout();
    if (!layout)
        return content->sizeHint().height();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(content->width()) : layout->totalSizeHint().height();
}

// The dialog's opening is over (a spinner that runs on is left running).
void settle(const Host &h)
{
    (void)QTest::qWaitFor([&h] { return widgettest::animationsSettled(h.window.get()); }, 1000);
    // Delivers what the last animation step posted. The wait above is capped at a second and its
    // result dropped, so a spinner does not fail the test.
    QCoreApplication::processEvents();
}

} // namespace

// Every dialog from the keyboard: Tab and Shift+Tab go round its controls, each shown and
// ringed; and its scroll area ends where its content does.
class TestDialogKeyboard : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A dark row that fails returns before its own reset at the end, so the theme is put back
        // here as well.
        AppTheme::instance().setMode(ThemeMode::light);
        parkCursor();
    }

    void everyStopIsRinged_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        // Two rows a dialog, 18 in all: both sizes and both themes are met without running all
        // four pairings.
        for (const QString &which : allDialogs()) {
            QTest::newRow(qPrintable(which + " wide light")) << which << QSize(1000, 720) << false;
            QTest::newRow(qPrintable(which + " narrow dark")) << which << QSize(480, 600) << true;
        }
    }
    void everyStopIsRinged()
    {
        QFETCH(QString, which);
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        // The ring's ink is compared with the theme's primary colour, so colours must have stopped
        // changing.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        // Declared before the Host, so it is destroyed after the window whose dialogs use its
        // objects.
        Providers p;
        Host h(size);
        QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
        QWidget *dialog = openDialog(h, p, which);
        QVERIFY(dialog);
        // No key has been pressed yet: the dialog must take the focus by itself when it opens. It
        // may hold it itself, which isAncestorOf does not count.
        QTRY_VERIFY(h.focus() && (dialog->isAncestorOf(h.focus()) || h.focus() == dialog));
        settle(h);

        // Once round with Tab, then back with Shift+Tab through the same stops in reverse.
        QList<QWidget *> stops;
        const QString sheet = QStringLiteral("dialog_keyboard_%1_%2_%3")
                                  .arg(QString(which).replace(' ', '_'))
                                  .arg(size.width())
                                  .arg(dark ? "dark" : "light");
        // The limit of 60 ends the walk if the focus never comes round. The focus is then on the
        // last stop and not the first, so the comparison after the loop fails.
        for (int i = 0; i < 60; ++i) {
            h.key(Qt::Key_Tab);
            QWidget *now = h.focus();
            QVERIFY(now);
            if (stops.contains(now)) {
                // The first stop seen twice must be the one the walk began with; going A, B, C, B
                // would mean that Tab is caught in a smaller loop and never reaches A again.
                QCOMPARE(now, stops.first());
                break;
            }
            const QString name = QStringLiteral("%1 (%2)").arg(now->objectName(), now->metaObject()->className());
            QVERIFY2(dialog->isAncestorOf(now), qPrintable(name));
            stops.append(now);
            // Lets any posted scrolling and ring moves happen before positions are read.
            QCoreApplication::processEvents();

            // Shown: visible, inside the dialog, not scrolled out of its viewport.
            QWidget *target = FocusRing::targetFor(now);
            const QRect box(target->mapTo(h.window.get(), QPoint()), target->size());
            QVERIFY2(now->isVisible(), qPrintable(name));
            const QRect shown = shownPart(target, h.window.get());
            QVERIFY2(shown == box, qPrintable(QStringLiteral("%1: %2,%3 %4x%5 shown of %6,%7 %8x%9")
                                                  .arg(name)
                                                  .arg(shown.x())
                                                  .arg(shown.y())
                                                  .arg(shown.width())
                                                  .arg(shown.height())
                                                  .arg(box.x())
                                                  .arg(box.y())
                                                  .arg(box.width())
                                                  .arg(box.height())));
            // geometry() is relative to the dialog's parent while `box` is relative to the window,
            // so the two agree only with that parent at the window's origin.
            QVERIFY2(dialog->geometry().contains(box), qPrintable(name));

            // Ringed, by the ring's state and by its ink all round the control.
            FocusRing *ring = ringOn(h, now);
            QVERIFY2(ring, qPrintable(QStringLiteral("%1 after %2 stops").arg(name).arg(stops.size())));
            const QImage shot = h.window->grab().toImage();
            const int ink = ringInk(shot, h.window.get(), target);
            // A control of 100 by 30 has a perimeter of 260 and so needs more than 130 pixels of
            // ring. Half leaves room for rounded corners and blended edges.
            const int perimeter = 2 * (box.width() + box.height());
            QVERIFY2(ink > perimeter / 2, qPrintable(QStringLiteral("%1: %2 of %3").arg(name).arg(ink).arg(perimeter)));
            // One picture per row, taken with the focus on the second stop.
            if (stops.size() == 2)
                testsupport::saveScreenshot(h.window.get(), sheet);
        }
        QVERIFY2(stops.size() >= 2, qPrintable(QString::number(stops.size())));
        QCOMPARE(h.focus(), stops.first());
        // The focus is back on the first stop, so the first step backwards must land on the last:
        // after A, B, C the order is C, B, A.
        for (qsizetype i = stops.size() - 1; i >= 0; --i) {
            h.key(Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(h.focus(), stops[i]);
            QVERIFY(ringOn(h, stops[i]));
        }
        h.key(Qt::Key_Escape);
        AppTheme::instance().setMode(ThemeMode::light);
    }

    // A dialog's scroll area scrolls as far as its content goes and no further, with the content
    // as wide as the viewport; at the end its last control is in view.
    void scrollEndsWithTheContent_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QSize>("size");
        for (const QString &which : allDialogs())
            for (const QSize size : {QSize(1000, 720), QSize(700, 600), QSize(480, 600)})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2x%3").arg(which).arg(size.width()).arg(size.height())))
                    << which << size;
    }
    void scrollEndsWithTheContent()
    {
        QFETCH(QString, which);
        QFETCH(QSize, size);
        Providers p;
        Host h(size);
        QWidget *dialog = openDialog(h, p, which);
        QVERIFY(dialog);
        settle(h);
        QCoreApplication::processEvents();
        // The search goes through the whole dialog, so nested scroll areas are checked too, while
        // those on hidden pages are passed over.
        for (QScrollArea *scroll : dialog->findChildren<QScrollArea *>()) {
            if (!scroll->isVisible())
                continue;
            QWidget *content = scroll->widget();
            const QString name = scroll->objectName();
            const int viewport = scroll->viewport()->height();
            QScrollBar *bar = scroll->verticalScrollBar();
            // Comes before the height is worked out, since that is taken at the content's width.
            QCOMPARE(content->width(), scroll->viewport()->width());
            const int needed = laidOutHeight(content);
            // Content shorter than the viewport is stretched to fill it. In a viewport of 400, a
            // needed height of 300 gives content of 400 and a bar maximum of 0; a needed 700 gives
            // 700 and 300.
            QVERIFY2(content->height() == std::max(viewport, needed),
                     qPrintable(QStringLiteral("%1: content %2, laid out %3, viewport %4")
                                    .arg(name)
                                    .arg(content->height())
                                    .arg(needed)
                                    .arg(viewport)));
            QCOMPARE(bar->maximum(), std::max(0, needed - viewport));
            // Below the last shown control only the bottom margin (and a field's trailing gap).
            int lastBottom = 0;
            // Direct children only, as their geometry is in the content's own coordinates.
            // isHidden() leaves out what was hidden on purpose but keeps controls that are merely
            // scrolled out of sight.
            for (QWidget *child : content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                if (!child->isHidden())
                    lastBottom = std::max(lastBottom, child->geometry().bottom() + 1);
            const int margin = content->layout() ? content->layout()->contentsMargins().bottom() : 0;
            // Content stretched to fill the viewport may have blank space below, so only content
            // that really scrolls is held to this. At a height of 700 with a margin of 20, the
            // last control must reach at least 668.
            if (needed > viewport)
                QVERIFY2(content->height() - lastBottom <= margin + 12,
                         qPrintable(QStringLiteral("%1: %2 px below the last control")
                                        .arg(name)
                                        .arg(content->height() - lastBottom)));
        }
    }
};

SOLVANE_TEST_MAIN(TestDialogKeyboard)
#include "tst_dialog_keyboard.moc"
