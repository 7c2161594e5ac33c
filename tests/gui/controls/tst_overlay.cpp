/*
 * Exercises an overlay that lies over a window's page and holds floating entries. Each test builds
 * its own host window, inserts entries and then checks which widget is found at a point and which
 * one receives a press there. Clicks are sent to the native window, so Qt's own hit testing picks
 * the receiver. Window resizes can take effect later, so their results are polled.
 */
#include "test_main.h"
#include "widget_test_util.h"

#include "controls/overlay.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

// Counts presses and hover entries.
class Probe : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;
    int enters = 0;

protected:
    // The base handler is not called, so the event stays accepted and does not travel on to the
    // parent. A press is therefore counted by one probe only.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void enterEvent(QEnterEvent *) override { ++enters; }
};

// Presses go to the window, which hands them to the widget under the pointer (the QWidget
// overloads of QTest would hand them to the given widget directly).
struct Host : widgettest::OverlayHost {
    // The base class is constructed first, so its page pointer is already set when this member is
    // initialised from it. The member hides the base member of the same name, hence the qualified
    // access, and the cast holds because the page passed in is a Probe.
    Host() : OverlayHost(QSize(600, 400), new Probe), page(static_cast<Probe *>(OverlayHost::page)) {}
    Probe *page;
};

} // namespace

class TestOverlay : public QObject {
    Q_OBJECT
private slots:
    void installOnceAndFindFromAnyView();
    void pressesOutsideEntriesReachThePage();
    void entriesStackInInsertionOrder();
    void barrierKeepsPressesFromThePage();
    void followsTheWindowSizeAndStaysOnTop();
};

void TestOverlay::installOnceAndFindFromAnyView()
{
    Host host;
    // The host's window already has its overlay, so a second install must return that one rather
    // than stack another.
    QCOMPARE(Overlay::install(host.window.get()), host.overlay);
    auto *deep = new QWidget(new QWidget(host.page));
    QCOMPARE(Overlay::of(deep), host.overlay);
    // A view inside an entry (a dialog) finds the overlay that holds it.
    auto *dialog = new QWidget;
    auto *button = new QPushButton(dialog);
    host.overlay->insert(dialog);
    QCOMPARE(Overlay::of(button), host.overlay);
    QWidget bare;
    QCOMPARE(Overlay::of(&bare), nullptr);
    QCOMPARE(Overlay::of(nullptr), nullptr);
}

void TestOverlay::pressesOutsideEntriesReachThePage()
{
    Host host;
    auto *entry = new Probe;
    // The entry covers x 100 to 179 and y 100 to 139, so (140, 120) lies inside it and (300, 300)
    // lies on the page.
    entry->setGeometry(100, 100, 80, 40);
    host.overlay->insert(entry, OverlayShadow{8, 6, QPoint(0, 2)});
    QVERIFY(host.overlay->isVisible());
    QCOMPARE(host.window->childAt(140, 120), entry);
    QCOMPARE(host.window->childAt(300, 300), host.page);
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(host.page->presses, 1);
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(140, 120));
    QCOMPARE(entry->presses, 1);
    QCOMPARE(host.page->presses, 1);
    // Moving an entry moves where it catches presses.
    entry->move(300, 280);
    // After the move the entry covers x 300 to 379 and y 280 to 319, so its old spot belongs to
    // the page again.
    QCOMPARE(host.window->childAt(140, 120), host.page);
    QCOMPARE(host.window->childAt(320, 300), entry);
    // Hover reaches the page beside the entry.
    QTest::mouseMove(host.window.get(), QPoint(20, 20));
    QVERIFY(host.page->enters >= 1);
    // Without entries the overlay steps aside.
    host.overlay->remove(entry);
    QVERIFY(!host.overlay->isVisible());
    QCOMPARE(host.window->childAt(320, 300), host.page);
}

void TestOverlay::entriesStackInInsertionOrder()
{
    Host host;
    auto *first = new QWidget;
    first->setGeometry(50, 50, 100, 100);
    auto *second = new QWidget;
    second->setGeometry(100, 100, 100, 100);
    host.overlay->insert(first);
    host.overlay->insert(second);
    QCOMPARE(host.overlay->entries(), (QList<QWidget *>{first, second}));
    // The two entries overlap from 100 to 149 on both axes. (120, 120) is in both, and the later
    // entry wins; (60, 60) is in the first alone.
    QCOMPARE(host.window->childAt(120, 120), second);
    QCOMPARE(host.window->childAt(60, 60), first);
}

void TestOverlay::barrierKeepsPressesFromThePage()
{
    Host host;
    auto *barrier = new OverlayBarrier(QColor(0, 0, 0, 128));
    QSignalSpy pressed(barrier, &OverlayBarrier::pressed);
    host.overlay->insert(barrier);
    // The dialog is inserted after the barrier so that it lies above it. In the other order the
    // barrier would take its presses.
    auto *dialog = new Probe;
    dialog->setGeometry(200, 150, 200, 100);
    host.overlay->insert(dialog);
    // The test never sets the barrier's geometry, so it must be stretched over the whole overlay
    // on insertion, while the dialog keeps its own rectangle.
    QCOMPARE(barrier->geometry(), host.overlay->rect());
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(host.page->presses, 0);
    QTest::mouseClick(host.window->windowHandle(), Qt::LeftButton, {}, QPoint(250, 200));
    QCOMPARE(dialog->presses, 1);
    // The count is still 1, so a press on the dialog does not also reach the barrier beneath.
    QCOMPARE(pressed.count(), 1);
    host.window->resize(700, 500);
    QTRY_COMPARE(barrier->geometry(), QRect(0, 0, 700, 500));
}

void TestOverlay::followsTheWindowSizeAndStaysOnTop()
{
    Host host;
    QSignalSpy resized(host.overlay, &Overlay::windowResized);
    host.window->resize(500, 450);
    QTRY_COMPARE(host.overlay->geometry(), QRect(0, 0, 500, 450));
    // A window system may deliver one resize in several steps, so the test asks for at least one
    // signal, not an exact number.
    QVERIFY(resized.count() >= 1);
    auto *entry = new QWidget;
    entry->setGeometry(10, 10, 50, 50);
    host.overlay->insert(entry);
    // A page added to the window later goes beneath the overlay.
    auto *late = new QWidget(host.window.get());
    late->setGeometry(host.window->rect());
    late->show();
    QTRY_COMPARE(host.window->childAt(20, 20), entry);
}

SOLVANE_TEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
