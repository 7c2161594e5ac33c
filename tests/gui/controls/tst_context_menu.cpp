/*
 * Opens context menus in a small window and checks their size, their place, their submenus and how
 * they close. A menu opened with showContextMenu shows up as direct children of the overlay named
 * contextMenuLevel, one per open level, holding rows named contextMenuItem. openLevels, row and
 * openSubmenu read that tree by object name and by the level and label properties, so renaming
 * these in the menu breaks the tests. Mouse moves and clicks are simulated, and where the menu
 * reacts after a delay the tests wait for the result or look at a set time.
 */
#include "look_later.h"
#include "screenshot.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "theme/app_theme.h"
#include "controls/context_menu.h"
#include "controls/overlay.h"

#include <QFontMetricsF>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// A window with a page (and a button on it) under an overlay.
struct Host : widgettest::OverlayHost {
    // The button lies at the bottom of the page, clear of menus opened at (100, 100), so a press
    // on it is a press outside them.
    explicit Host(QSize size = QSize(800, 600)) : OverlayHost(size)
    {
        // Filled, so that the saved screenshots show the page's background behind the menu.
        page->setAutoFillBackground(true);
        button = new QPushButton(QStringLiteral("under"), page);
        button->setGeometry(300, 500, 120, 40);
        button->show();
        AppTheme::instance().applyPalette(overlay);
    }
    QPushButton *button = nullptr;
};

// Labels run from "Item 0" to "Item n-1" and are short enough to leave a level at its least width
// of 140.
ContextMenuEntries shortItems(int n)
{
    ContextMenuEntries entries;
    for (int i = 0; i < n; ++i)
        entries.push_back(ContextMenuItem{.label = QStringLiteral("Item %1").arg(i)});
    return entries;
}

// The visible levels in order of depth: index 0 is the root menu and index 1 its submenu. Hidden
// ones are skipped because a closed level can still exist for a while before it is deleted. The
// sort is needed as the order of the children need not be that of the levels.
QList<QWidget *> openLevels(const Overlay *overlay)
{
    QList<QWidget *> levels;
    for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("contextMenuLevel"), Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            levels.append(w);
    std::sort(levels.begin(), levels.end(),
              [](QWidget *a, QWidget *b) { return a->property("level").toInt() < b->property("level").toInt(); });
    return levels;
}

// The first item with this label, or nullptr if there is none. The level itself must not be null.
QWidget *row(QWidget *level, const QString &label)
{
    for (QWidget *w : level->findChildren<QWidget *>(QStringLiteral("contextMenuItem")))
        if (w->property("label").toString() == label)
            return w;
    return nullptr;
}

// Left as a fraction, because levelWidth adds the paddings first and rounds up only the sum.
qreal labelWidth(const QString &text) { return QFontMetricsF(AppTheme::font(14)).horizontalAdvance(text); }

// Rests the pointer on the item until its submenu is open; the submenu's level.
QWidget *openSubmenu(const Overlay *overlay, const QString &label)
{
    // Only the root level is searched, so this cannot open a submenu of a submenu.
    QWidget *item = row(openLevels(overlay).value(0), label);
    if (!item)
        return nullptr;
    QTest::mouseMove(item, item->rect().center());
    // Gives nullptr when the second level has not appeared within qWaitFor's default time, so
    // callers check the result before using it.
    if (!QTest::qWaitFor([&] { return openLevels(overlay).size() == 2; }))
        return nullptr;
    return openLevels(overlay)[1];
}

} // namespace

class TestContextMenu : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row, so no test depends on the theme an earlier one left behind.
    void init() { AppTheme::instance().setMode(ThemeMode::light); }
    void levelWidth();
    void placement_data();
    void placement();
    void smallWindowKeepsTheTopLeftEdge();
    void tallLevelScrolls();
    void submenuOpensOnRestAndClosesOnSibling();
    void submenuStaysWhilePointerMovesIntoIt();
    void leavingAllMenusClosesSubmenusOnly();
    void submenuNearRightEdgeOpensOnTheLeft();
    void emptySubmenuOpensNothing();
    void clickRunsActionAfterTheMenuIsGone();
    void clickOnSubmenuParentDoesNothing();
    void pressOutsideClosesAndReachesTheView();
    void resizeCloses();
    void labelsShowAsWritten();
    void withoutOverlayNothingOpens();
};

void TestContextMenu::levelWidth()
{
    // Nothing with a label to measure, so the least width holds; separators do not widen a level.
    QCOMPARE(contextMenuWidth({}), 140);
    QCOMPARE(contextMenuWidth({ContextMenuSeparator{}, ContextMenuSeparator{}}), 140);
    QCOMPARE(contextMenuWidth(shortItems(3)), 140);
    const QString longLabel(200, QLatin1Char('W'));
    // Two hundred wide letters would need far more, so this checks the upper limit.
    QCOMPARE(contextMenuWidth({ContextMenuItem{.label = longLabel}}), 360);
    // A label of about 100 px: 40 around it, 68 once one item of the level has an icon, 28 more
    // with a checkable item, 20 more for a submenu (even an empty one).
    const QString mid = QStringLiteral("Medium label text");
    const qreal t = labelWidth(mid);
    // Guards the checks that follow: with a font so narrow that the label and its 40 px stayed
    // below 140, the least width would hide the paddings being measured.
    QVERIFY(t + 40 > 140);
    QCOMPARE(contextMenuWidth({ContextMenuItem{.label = mid}}), int(std::ceil(t + 40)));
    // The icon is on the item with the short label, so the 28 px added to the long one show that
    // room for icons is kept in the whole level and not only in the row that has one.
    QCOMPARE(contextMenuWidth({ContextMenuItem{.label = mid},
                               ContextMenuItem{.label = QStringLiteral("x"), .icon = AppIcon::material("add")}}),
             int(std::ceil(t + 68)));
    // An item counts as checkable once `checked` is set, even to false, so the width is 40 + 28
    // here too.
    QCOMPARE(contextMenuWidth({ContextMenuItem{.label = mid, .checked = false}}), int(std::ceil(t + 68)));
    // 40 + 20: the room for the submenu mark is there although the submenu is empty.
    QCOMPARE(contextMenuWidth({ContextMenuItem{.label = mid, .submenu = ContextMenuEntries{}}}), int(std::ceil(t + 60)));
    // 36 for each item, 10 for the separator and 12 once for the panel: 72 + 10 + 12 = 94. By the
    // same sum, the three items used in placement come to 108 + 12 = 120.
    QCOMPARE(contextMenuHeightEstimate({ContextMenuItem{}, ContextMenuSeparator{}, ContextMenuItem{}}), 36 * 2 + 10 + 12);

    // The long label is cut with an ellipsis inside the 360 px panel.
    Host host;
    showContextMenu(host.page, {ContextMenuItem{.label = longLabel}}, host.global(QPoint(20, 20)));
    const auto levels = openLevels(host.overlay);
    QCOMPARE(levels.size(), 1);
    QCOMPARE(levels[0]->width(), 360);
}

void TestContextMenu::placement_data()
{
    QTest::addColumn<QPoint>("requested");
    QTest::addColumn<QPoint>("expected");
    // 800 x 600 window, three short items: 140 wide, estimated 120 high.
    QTest::newRow("inside stays") << QPoint(100, 80) << QPoint(100, 80);
    // A level keeps 5 px away from the window's edges, so a point nearer than that is moved
    // inwards on each axis by itself.
    QTest::newRow("top-left corner") << QPoint(0, 0) << QPoint(5, 5);
    QTest::newRow("beyond top-left") << QPoint(-40, -40) << QPoint(5, 5);
    // Only x is too far right here: 800 - 140 - 5 = 655. A menu that does not fit is pushed back
    // into the window rather than flipped to the other side of the pointer.
    QTest::newRow("top-right corner") << QPoint(799, 0) << QPoint(800 - 140 - 5, 5);
    QTest::newRow("bottom-left corner") << QPoint(0, 599) << QPoint(5, 600 - 120 - 5);
    // Both axes are limited at once, to (655, 475). The vertical limit comes from the estimated
    // 120 px, not from the height the panel ends up with.
    QTest::newRow("bottom-right corner") << QPoint(799, 599) << QPoint(800 - 140 - 5, 600 - 120 - 5);
    // 655 is the largest x that needs no shift, so being off by one in the limit would show up
    // here.
    QTest::newRow("right edge exactly fits") << QPoint(655, 100) << QPoint(655, 100);
}

void TestContextMenu::placement()
{
    QFETCH(QPoint, requested);
    QFETCH(QPoint, expected);
    Host host;
    showContextMenu(host.page, shortItems(3), host.global(requested));
    const auto levels = openLevels(host.overlay);
    QCOMPARE(levels.size(), 1);
    QCOMPARE(levels[0]->pos(), expected);
    QCOMPARE(levels[0]->width(), 140);
    // The rows need less than the estimate, so the panel ends inside the window.
    QVERIFY(levels[0]->geometry().bottom() < 600 - 5);
}

void TestContextMenu::smallWindowKeepsTheTopLeftEdge()
{
    // The window is both narrower and lower than the menu: the limits at the right and at the
    // bottom are 120 - 140 - 5 = -25 and 100 - 120 - 5 = -25. The margin at the top left has to
    // win over them, or the menu would start outside the window.
    Host host(QSize(120, 100));
    showContextMenu(host.page, shortItems(3), host.global(QPoint(60, 60)));
    const auto levels = openLevels(host.overlay);
    QCOMPARE(levels.size(), 1);
    QCOMPARE(levels[0]->pos(), QPoint(5, 5));
    // The window's height less 5 px at the top and at the bottom, so the panel is cut to fit.
    QCOMPARE(levels[0]->height(), 100 - 10);
}

void TestContextMenu::tallLevelScrolls()
{
    Host host(QSize(500, 400));
    showContextMenu(host.page, shortItems(40), host.global(QPoint(50, 300)));
    const auto levels = openLevels(host.overlay);
    QCOMPARE(levels.size(), 1);
    // Forty items are estimated at 40 * 36 + 12 = 1452 px, far more than the 390 available. The
    // level therefore moves up from 300 to 5 and takes the full height between the margins, while
    // x stays as requested.
    QCOMPARE(levels[0]->geometry(), QRect(50, 5, 140, 400 - 10));
    auto *scroll = levels[0]->findChild<QScrollArea *>();
    QVERIFY(scroll);
    // Waits, because the scroll range may be known only after the rows have been laid out.
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    QVERIFY(scroll->verticalScrollBar()->isVisible());
    // The last item can be reached.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QWidget *last = row(levels[0], QStringLiteral("Item 39"));
    QVERIFY(last);
    // Mapped into the panel after scrolling. contains wants the whole row inside, so a last item
    // cut off at the bottom edge fails.
    const QRect lastInPanel(last->mapTo(levels[0], QPoint(0, 0)), last->size());
    QVERIFY(levels[0]->rect().contains(lastInPanel));
    testsupport::saveScreenshot(host.window.get(), QStringLiteral("context_menu_tall"));
}

// The parent stands between two plain items, so there is a row to move on to after its submenu has
// opened. None of the entries has an action; the tests that use them look at which levels are
// open.
static ContextMenuEntries withSubmenu()
{
    return {
        ContextMenuItem{.label = QStringLiteral("Open")},
        ContextMenuItem{.label = QStringLiteral("More"),
                        .submenu = ContextMenuEntries{ContextMenuItem{.label = QStringLiteral("Sub A")},
                                                      ContextMenuItem{.label = QStringLiteral("Sub B")}}},
        ContextMenuItem{.label = QStringLiteral("Sibling")},
    };
}

void TestContextMenu::submenuOpensOnRestAndClosesOnSibling()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QWidget *root = openLevels(host.overlay).value(0);
    QWidget *more = row(root, QStringLiteral("More"));
    // Not before the rest: a look due before the menu's delay still sees one level.
    testsupport::LookLater beforeTheRest(100, [&host] { return openLevels(host.overlay).size() == 1; });
    // The look is set up before this move, so its 100 ms cannot begin later than the menu's own
    // delay.
    QTest::mouseMove(more, more->rect().center());
    QTRY_COMPARE(openLevels(host.overlay).size(), 2);
    QVERIFY(beforeTheRest.looked() && beforeTheRest.held());
    QWidget *sub = openLevels(host.overlay)[1];
    const QPoint rowAt = more->mapTo(host.overlay, QPoint(0, 0));
    // The submenu covers the last 8 px of its parent row and starts 6 px above it. Both positions
    // are relative to the overlay, hence the mapping.
    QCOMPARE(sub->pos(), QPoint(rowAt.x() + more->width() - 8, rowAt.y() - 6));
    // The property counts from one, unlike the index in openLevels.
    QCOMPARE(sub->property("level").toInt(), 2);
    // Resting on a sibling closes it at once.
    QWidget *sibling = row(root, QStringLiteral("Sibling"));
    QTest::mouseMove(sibling, sibling->rect().center());
    // Compared without waiting on purpose: QTRY_COMPARE would also accept a level that closes
    // after a delay.
    QCOMPARE(openLevels(host.overlay).size(), 1);
}

void TestContextMenu::submenuStaysWhilePointerMovesIntoIt()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QWidget *sub = openSubmenu(host.overlay, QStringLiteral("More"));
    QVERIFY(sub);
    QWidget *subA = row(sub, QStringLiteral("Sub A"));
    QTest::mouseMove(subA, subA->rect().center());
    // Twice the 200 ms of grace that leaving the menus gets, so a closing timer started when the
    // pointer left the parent row would have fired by now.
    QTest::qWait(400);
    QCOMPARE(openLevels(host.overlay).size(), 2);
}

void TestContextMenu::leavingAllMenusClosesSubmenusOnly()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QWidget *root = openLevels(host.overlay).value(0);
    QVERIFY(openSubmenu(host.overlay, QStringLiteral("More")));
    // 200 ms grace: a look due before it still sees both levels.
    testsupport::LookLater withinTheGrace(100, [&host] { return openLevels(host.overlay).size() == 2; });
    // This point is clear of both levels, which together end before x = 400.
    QTest::mouseMove(host.page, QPoint(700, 500));
    QTRY_COMPARE(openLevels(host.overlay).size(), 1);
    QVERIFY(withinTheGrace.looked() && withinTheGrace.held());
    // The same widget as before, so the root was left open and not closed and made again.
    QCOMPARE(openLevels(host.overlay)[0], root);
}

void TestContextMenu::submenuNearRightEdgeOpensOnTheLeft()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(700, 100)));
    QWidget *root = openLevels(host.overlay).value(0);
    // Opened at 700, the root is pushed back to 655. A submenu on its right would reach to about
    // 787 + 140 = 927, well beyond the window, which is why it has to open on the other side.
    QCOMPARE(root->x(), 800 - 140 - 5);
    QWidget *sub = openSubmenu(host.overlay, QStringLiteral("More"));
    QVERIFY(sub);
    // On this side the submenu ends exactly where the parent row begins, without the 8 px of
    // overlap it has on the right.
    QCOMPARE(sub->x() + sub->width(), row(root, QStringLiteral("More"))->mapTo(host.overlay, QPoint(0, 0)).x());
    // Levels that fit do not scroll.
    for (QWidget *level : openLevels(host.overlay)) {
        const QScrollBar *bar = level->findChild<QScrollArea *>()->verticalScrollBar();
        QVERIFY(bar->maximum() == 0);
        QVERIFY(!bar->isVisible());
    }
    testsupport::saveScreenshot(host.window.get(), QStringLiteral("context_menu_submenu_left"));
}

void TestContextMenu::emptySubmenuOpensNothing()
{
    Host host;
    showContextMenu(host.page, {ContextMenuItem{.label = QStringLiteral("Empty"), .submenu = ContextMenuEntries{}}},
                    host.global(QPoint(100, 100)));
    QWidget *item = row(openLevels(host.overlay).value(0), QStringLiteral("Empty"));
    QTest::mouseMove(item, item->rect().center());
    // A fixed wait, as there is no event to wait for when nothing is meant to happen.
    QTest::qWait(400);
    QCOMPARE(openLevels(host.overlay).size(), 1);
}

void TestContextMenu::clickRunsActionAfterTheMenuIsGone()
{
    Host host;
    // No list has this size, so an action that never ran cannot be mistaken for one that saw no
    // open level.
    int levelsDuringAction = -1;
    int runs = 0;
    // The action captures the locals of this test by reference, so it must not run after the test
    // has returned.
    ContextMenuEntries subEntries{ContextMenuItem{.label = QStringLiteral("Deep"), .onTap = [&] {
                                                      ++runs;
                                                      levelsDuringAction = int(openLevels(host.overlay).size());
                                                  }}};
    showContextMenu(host.page, {ContextMenuItem{.label = QStringLiteral("More"), .submenu = subEntries}},
                    host.global(QPoint(100, 100)));
    QWidget *sub = openSubmenu(host.overlay, QStringLiteral("More"));
    QVERIFY(sub);
    QWidget *deep = row(sub, QStringLiteral("Deep"));
    QTest::mouseMove(deep, deep->rect().center());
    QTest::mouseClick(deep, Qt::LeftButton, {}, deep->rect().center());
    // Checked straight after the click, so the action has to run before mouseClick returns and not
    // in a later turn of the event loop.
    QCOMPARE(runs, 1);
    QCOMPARE(levelsDuringAction, 0);
    // Unlike openLevels, this search also finds hidden levels. It waits until they are deleted,
    // which can happen after they have disappeared from view.
    QTRY_VERIFY(host.overlay->findChildren<QWidget *>(QStringLiteral("contextMenuLevel")).isEmpty());
    QVERIFY(!host.overlay->isVisible()); // nothing left to catch presses
}

void TestContextMenu::clickOnSubmenuParentDoesNothing()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QWidget *open = row(openLevels(host.overlay).value(0), QStringLiteral("Open"));
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    QCOMPARE(openLevels(host.overlay).size(), 1);
}

void TestContextMenu::pressOutsideClosesAndReachesTheView()
{
    Host host;
    int clicks = 0;
    QObject::connect(host.button, &QPushButton::clicked, [&] { ++clicks; });
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QCoreApplication::processEvents(); // the watcher starts after the opening event
    // Through the window, as a real press comes: one inside the menu keeps it.
    QWindow *window = host.window->windowHandle();
    // The menu's corner is at (100, 100), so this point is 70 px in and 3 px down, on the panel
    // close to its top edge.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(170, 103));
    QCOMPARE(openLevels(host.overlay).size(), 1);
    QTest::mouseClick(window, Qt::LeftButton, {}, host.button->geometry().center());
    // A single click has to do both: close the menu and still arrive at the button beneath. If the
    // menu kept the press for itself, the count would stay at 0.
    QCOMPARE(clicks, 1);
    QCOMPARE(openLevels(host.overlay).size(), 0);
}

void TestContextMenu::resizeCloses()
{
    Host host;
    showContextMenu(host.page, withSubmenu(), host.global(QPoint(100, 100)));
    QCOMPARE(openLevels(host.overlay).size(), 1);
    host.window->resize(700, 500);
    // Waits, because the window system may deliver the new size only after resize has returned.
    QTRY_COMPARE(openLevels(host.overlay).size(), 0);
}

void TestContextMenu::labelsShowAsWritten()
{
    Host host;
    const QString text = widgettest::markupLookingText();
    // The second label is the yardstick: text whose markup was interpreted instead of shown would
    // lose most of its width.
    showContextMenu(host.page, {ContextMenuItem{.label = text}, ContextMenuItem{.label = QStringLiteral("bold")}},
                    host.global(QPoint(100, 100)));
    QWidget *level = openLevels(host.overlay).value(0);
    QWidget *markup = row(level, text);
    QWidget *plain = row(level, QStringLiteral("bold"));
    const QImage a = widgettest::paintOnly(markup);
    const QImage b = widgettest::paintOnly(plain);
    // Leaves out 16 px at either end of the row, so that only ink in the label's part is measured,
    // against the transparent background of an image of the row alone.
    const int inkMarkup = widgettest::inkWidth(a, QRect(16, 0, a.width() - 32, a.height()), Qt::transparent);
    const int inkPlain = widgettest::inkWidth(b, QRect(16, 0, b.width() - 32, b.height()), Qt::transparent);
    QVERIFY2(inkMarkup > 3 * inkPlain, qPrintable(QStringLiteral("%1 vs %2").arg(inkMarkup).arg(inkPlain)));
}

void TestContextMenu::withoutOverlayNothingOpens()
{
    // A plain window without an overlay, so there is nothing for a level to be placed on.
    QWidget bare;
    bare.resize(300, 300);
    bare.show();
    showContextMenu(&bare, shortItems(2), bare.mapToGlobal(QPoint(10, 10)));
    QVERIFY(bare.findChildren<QWidget *>(QStringLiteral("contextMenuLevel")).isEmpty());
    // Nothing is checked after this call; the test passes if it comes back with no widget given.
    showContextMenu(nullptr, shortItems(2), QPoint(10, 10));
}

SOLVANE_TEST_MAIN(TestContextMenu)
#include "tst_context_menu.moc"
