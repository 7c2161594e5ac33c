/*
 * Checks the toast as a user meets it: where it sits, how long it stays, what replaces or removes
 * it, and how it is painted. A test shows a message through the static Toast::show, then reads the
 * result back by looking for visible widgets named "toast" in the overlay, or through
 * Toast::current. The current toast and the theme are shared by the whole process, so init resets
 * both before each test. Tests about timing plant a LookLater right after the message is shown, so
 * that the moment just before the end is sampled even when the machine is slow.
 */
#include "look_later.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "theme/app_theme.h"
#include "controls/overlay.h"
#include "controls/toast.h"

namespace {

using Host = widgettest::OverlayHost;

// Visible ones alone are counted, so a toast that is hidden but waits for its deletion does not
// spoil the size checks.
QList<QWidget *> toasts(const Overlay *overlay)
{
    QList<QWidget *> out;
    for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("toast")))
        if (w->isVisible())
            out.append(w);
    return out;
}

} // namespace

class TestToast : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // colorsInvertWithTheTheme ends in the dark theme, which must not leak into the next test.
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
    }
    void showsCentredAboveTheBottomThenGoes();
    void newerToastReplacesAndKeepsItsOwnTime();
    void tapRemovesAtOnce();
    void outlivesTheDialogThatShowedIt();
    void colorsInvertWithTheTheme();
    void messageShowsAsWritten();
    void nothingWithoutOverlay();
};

void TestToast::showsCentredAboveTheBottomThenGoes()
{
    Host host;
    Toast::show(host.page, QStringLiteral("已复制"));
    const auto shown = toasts(host.overlay);
    QCOMPARE(shown.size(), 1);
    QWidget *toast = shown[0];
    // QRect::bottom() is the last row inside the box, so the edge is one further: 550 in a window
    // 600 high.
    QCOMPARE(toast->geometry().bottom() + 1, 600 - 50);
    // QRect::center() rounds down: a box 100 wide from x 350 has its centre at 399, hence the
    // tolerance of 1.
    QVERIFY(qAbs(toast->geometry().center().x() - 400) <= 1);
    QVERIFY(toast->width() >= 100 && toast->width() <= 300);
    // A long message wraps inside 300 px.
    Toast::show(host.page, QString(200, QLatin1Char('x')).replace(QLatin1Char('x'), QStringLiteral("long ")));
    // Timers fire in the order they fall due: a look due before the toast's end still sees it.
    testsupport::LookLater beforeTheEnd(Toast::kDurationMs - 100, [&host] { return toasts(host.overlay).size() == 1; });
    // The 200 copies of "long " make 1000 characters, far more than one line holds, so the width
    // stands exactly at its cap.
    QCOMPARE(toasts(host.overlay).value(0)->width(), 300);
    // It follows the window's size.
    host.window->resize(600, 700);
    // Polled, as the toast need not have moved yet when resize returns.
    QTRY_COMPARE(toasts(host.overlay).value(0)->geometry().bottom() + 1, 700 - 50);
    QTRY_COMPARE(toasts(host.overlay).size(), 0);
    // Both are asked, so that a look that never ran cannot pass for one that held.
    QVERIFY(beforeTheEnd.looked() && beforeTheEnd.held());
    QCOMPARE(Toast::current(), nullptr);
}

void TestToast::newerToastReplacesAndKeepsItsOwnTime()
{
    Host host;
    Toast::show(host.page, QStringLiteral("first"));
    // With a stay of 2 s the first would end at 2000 ms; the second, shown at 1000, ends at 3000,
    // and the look below falls at about 2900. A leftover timer of the first that took the second
    // away would thus be seen.
    QTest::qWait(1000); // the next message comes a second later
    Toast::show(host.page, QStringLiteral("second"));
    QCOMPARE(toasts(host.overlay).size(), 1);
    QCOMPARE(toasts(host.overlay)[0]->property("message").toString(), QStringLiteral("second"));
    // A look due after the first one's end (2 s after it) and before the second's: the first
    // one's removal left the second alone, which keeps its whole time.
    testsupport::LookLater between(Toast::kDurationMs - 100, [&host] {
        return toasts(host.overlay).size() == 1 &&
               toasts(host.overlay)[0]->property("message").toString() == QStringLiteral("second");
    });
    QTRY_COMPARE(toasts(host.overlay).size(), 0);
    QVERIFY(between.looked() && between.held());
}

void TestToast::tapRemovesAtOnce()
{
    Host host;
    Toast::show(host.page, QStringLiteral("tap me"));
    // value(0) gives null for an empty list, so a missing toast fails the check below instead of
    // reading out of range.
    QWidget *toast = toasts(host.overlay).value(0);
    QVERIFY(toast);
    QTest::mouseClick(toast, Qt::LeftButton, {}, toast->rect().center());
    // Checked without a wait: the toast has to be out of sight by the time the click returns.
    QCOMPARE(toasts(host.overlay).size(), 0);
    QCOMPARE(Toast::current(), nullptr);
    // Its pending removal later touches nothing, not even a newer toast.
    Toast::show(host.page, QStringLiteral("newer"));
    // Much shorter than the newer toast's own stay, so if it is missing by then, something else
    // removed it.
    QTest::qWait(300);
    QCOMPARE(toasts(host.overlay).size(), 1);
}

void TestToast::outlivesTheDialogThatShowedIt()
{
    Host host;
    auto *dialog = new QWidget;
    dialog->resize(200, 100);
    host.overlay->insert(dialog);
    auto *button = new QWidget(dialog);
    Toast::show(button, QStringLiteral("saved"));
    // The button that asked for the toast goes with the dialog, so a toast parented to either
    // would vanish too. The wait lets deferred deletions run before the count.
    host.overlay->remove(dialog);
    QTest::qWait(50);
    QCOMPARE(toasts(host.overlay).size(), 1);
}

void TestToast::colorsInvertWithTheTheme()
{
    Host host;
    // Finds the toast anew at each call, since the second message replaces the first, and samples
    // row 2, above the text.
    const auto backgroundAt = [&] {
        QWidget *toast = toasts(host.overlay).value(0);
        return widgettest::paintOnly(toast).pixelColor(toast->width() / 2, 2);
    };
    Toast::show(host.page, QStringLiteral("light"));
    // Black at 138 of 255, about 54 % opaque.
    QCOMPARE(backgroundAt().alpha(), 0x8A);
    QCOMPARE(backgroundAt().red(), 0);
    AppTheme::instance().setMode(ThemeMode::dark);
    Toast::show(host.page, QStringLiteral("dark"));
    // White at 179 of 255, about 70 % opaque.
    QCOMPARE(backgroundAt().alpha(), 0xB3);
    QCOMPARE(backgroundAt().red(), 255);
}

void TestToast::messageShowsAsWritten()
{
    Host host;
    const QString text = widgettest::markupLookingText();
    Toast::show(host.page, text);
    QWidget *toast = toasts(host.overlay).value(0);
    // The box fits the literal text, and its ink spans it.
    const QFont font = AppTheme::font(14);
    const int literal = QFontMetrics(font).horizontalAdvance(text);
    // The box is 32 px wider than its text up to the cap: a text of 150 px gives 182, one of 290
    // gives 300 and not 322.
    QVERIFY(qAbs(toast->width() - std::min(300, literal + 32)) <= 2);
    const QImage image = widgettest::paintOnly(toast);
    const QColor background = image.pixelColor(toast->width() / 2, 2);
    // Rendered as markup it would show the word "bold" alone.
    const int ink = widgettest::inkWidth(image, image.rect().adjusted(10, 4, -10, -4), background);
    // The ink is measured 10 px in from the sides and 4 px from top and bottom, which keeps the
    // box's own edge out of it.
    QVERIFY2(ink > 3 * QFontMetrics(font).horizontalAdvance(QStringLiteral("bold")), qPrintable(QString::number(ink)));
}

void TestToast::nothingWithoutOverlay()
{
    QWidget bare;
    bare.show();
    Toast::show(&bare, QStringLiteral("nowhere"));
    // init has hidden any earlier toast, so null here means that the call made none.
    QCOMPARE(Toast::current(), nullptr);
    Toast::show(nullptr, QStringLiteral("nowhere"));
    QCOMPARE(Toast::current(), nullptr);
}

SOLVANE_TEST_MAIN(TestToast)
#include "tst_toast.moc"
