/*
 * Drives the picture preview with hand-made mouse, wheel and key events and checks its paging,
 * zoom, closing, failed pictures, decoding and fade. Each case opens the dialog through
 * PreviewHost, which holds it by a guarded pointer, so a test can see the moment it is destroyed.
 * Time runs in two ways: cases that make a ManualAnimationClock step it by hand, while the others
 * let the real event loop run and poll with the QTRY macros. A check that nothing happened steps
 * past one page duration first, as an unwanted page turn would show up only after landing.
 */
#include "animation_clock.h"
#include "test_main.h"
#include "widget_test_util.h"

#include "screenshot.h"
#include "theme/app_theme.h"
#include "chat/image_preview_dialog.h"
#include "controls/overlay.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>

using namespace testsupport;

namespace {

ImageAttachment picture(QSize size, QColor color)
{
    ImageAttachment a;
    a.bytes = widgettest::pngBytes(size, color);
    return a;
}

// One landscape, one portrait and one larger than the 900 x 640 host window, each in its own
// colour. Several tests rely on there being three, so that index 1 has a neighbour on both sides.
QList<ImageAttachment> threePictures()
{
    return {picture({300, 200}, Qt::red), picture({200, 300}, Qt::green), picture({1600, 1200}, Qt::blue)};
}

// Sent straight to the widget, so the handler has run when this returns. The pixel delta stays
// empty and `delta` is the angle delta, where 120 is one notch of an ordinary wheel.
void wheel(QWidget *w, int delta)
{
    const QPointF at = QRectF(w->rect()).center();
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &event);
}

// Sends a press with no release, bypassing the window system and focus, and can mark it as an
// auto-repeat, which is how heldKeyMovesOnePage imitates a key held down.
void key(QWidget *w, Qt::Key k, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(w, &press);
}

// The pixel colour at the centre of the preview as painted.
QColor centreColour(QWidget *w)
{
    // The centre is taken from the grabbed image's own size, because on a scaled screen a grab has
    // more pixels than the widget has logical units.
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// The base class builds the window and page first; the preview is then opened on that page.
// QPointer turns null once the dialog is deleted, which the closing tests wait for.
struct PreviewHost : widgettest::OverlayHost {
    explicit PreviewHost(const QList<ImageAttachment> &images, int index) : widgettest::OverlayHost(QSize(900, 640))
    {
        preview = showAttachmentPreview(page, images, index);
    }
    QPointer<ImagePreviewDialog> preview;
};

} // namespace

class TestImagePreviewDialog : public QObject {
    Q_OBJECT
private slots:
    // The theme is a process-wide singleton, so it is put back before each test and each data row.
    void init() { AppTheme::instance().setMode(ThemeMode::light); }
    void onePicture();
    void pagingByButtonsAndKeys();
    void heldKeyMovesOnePage();
    void swipeMovesAPage();
    void zoomByWheelIsLostOnAnotherPage();
    void closing_data();
    void closing();
    void failedPictures();
    void picturesAreDecodedForTheScreen();
    void fadesInAndTakesFocus();
    void sheet();
};

void TestImagePreviewDialog::onePicture()
{
    PreviewHost host({picture({200, 100}, Qt::red)}, 0);
    QVERIFY(host.exposed && host.preview);
    QVERIFY(!host.preview->previousButton() && !host.preview->nextButton());
    QCOMPARE(host.preview->counterText(), QString());
    QCOMPARE(host.preview->hintText(), QStringLiteral("双指缩放 · 双击关闭"));
    QCOMPARE(host.preview->closeButton()->toolTip().contains(QStringLiteral("关闭")), true);
    ManualAnimationClock clock;
    key(host.preview, Qt::Key_Right);
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(host.preview->currentIndex(), 0);
    // An empty list still shows one (failed) page.
    ImagePreviewDialog empty(QList<ImageAttachment>{}, 0);
    QCOMPARE(empty.totalCount(), 1);
    QVERIFY(empty.isBroken(0));
}

void TestImagePreviewDialog::pagingByButtonsAndKeys()
{
    PreviewHost host(threePictures(), 0);
    ImagePreviewDialog *p = host.preview;
    ManualAnimationClock clock;
    QCOMPARE(p->counterText(), QStringLiteral("1 / 3"));
    QCOMPARE(p->hintText(), QStringLiteral("双指缩放 · 左右滑动切换 · 双击关闭"));
    QVERIFY(!p->previousButton()->isEnabled());
    QVERIFY(p->nextButton()->isEnabled());
    // The dimming is animated, so the clock is stepped until the opacity arrives at 0.3 instead of
    // reading it at once.
    QVERIFY(clock.stepUntil([&] { return qFuzzyCompare(ImagePreviewDialog::buttonOpacity(p->previousButton()), 0.3); }));
    QCOMPARE(ImagePreviewDialog::buttonOpacity(p->nextButton()), 1.0);
    QTest::mouseClick(p->previousButton(), Qt::LeftButton); // dimmed and inert
    key(p, Qt::Key_Left);
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(p->currentIndex(), 0);
    key(p, Qt::Key_Right);
    // The counter follows once the page lands.
    QCOMPARE(p->currentIndex(), 0);
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 1; }));
    QCOMPARE(p->counterText(), QStringLiteral("2 / 3"));
    QVERIFY(p->previousButton()->isEnabled());
    QTest::mouseClick(p->nextButton(), Qt::LeftButton);
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 2; }));
    QVERIFY(!p->nextButton()->isEnabled());
    // No wrap-around: a right key on the last page, index 2, must leave the index at 2 even after
    // a full page duration.
    key(p, Qt::Key_Right);
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(p->currentIndex(), 2);
    QTest::mouseClick(p->previousButton(), Qt::LeftButton);
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 1; }));
    // Other keys do nothing.
    key(p, Qt::Key_Space);
    key(p, Qt::Key_Up);
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(p->currentIndex(), 1);
    QVERIFY(!p->isClosing());
}

void TestImagePreviewDialog::heldKeyMovesOnePage()
{
    PreviewHost host(threePictures(), 0);
    ManualAnimationClock clock;
    key(host.preview, Qt::Key_Right);
    for (int i = 0; i < 5; ++i)
        key(host.preview, Qt::Key_Right, /*autoRepeat*/ true);
    // Three page durations leave room for a second turn to land, had the repeats been queued. With
    // three pictures index 2 was reachable, so staying at 1 shows the repeats were dropped.
    clock.step(ImagePreviewDialog::kPageMs * 3);
    QCOMPARE(host.preview->currentIndex(), 1);
}

void TestImagePreviewDialog::swipeMovesAPage()
{
    PreviewHost host(threePictures(), 1);
    ImagePreviewDialog *p = host.preview;
    QVERIFY(host.exposed);
    ManualAnimationClock clock;
    const QPoint c = p->rect().center();
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    QTest::mouseMove(p, c - QPoint(100, 0));
    QTest::mouseMove(p, c - QPoint(300, 0));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c - QPoint(300, 0));
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 2; }));
    // A short drag springs back.
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    // 60 pixels is about 7% of the 900 pixel width. Page 1 does exist in this direction, so the
    // index stays at 2 because the drag is short and not because the pages end.
    QTest::mouseMove(p, c + QPoint(60, 0));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c + QPoint(60, 0));
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(p->currentIndex(), 2);
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    QTest::mouseMove(p, c + QPoint(200, 0));
    QTest::mouseMove(p, c + QPoint(400, 0));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c + QPoint(400, 0));
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 1; }));
}

void TestImagePreviewDialog::zoomByWheelIsLostOnAnotherPage()
{
    PreviewHost host(threePictures(), 0);
    ImagePreviewDialog *p = host.preview;
    ManualAnimationClock clock;
    for (int i = 0; i < 20; ++i)
        wheel(p, 120);
    // Twenty notches in and then forty out run into both ends of the range: zoom stops at exactly
    // 5.0 and at exactly 0.5.
    QCOMPARE(p->zoom(), 5.0);
    for (int i = 0; i < 40; ++i)
        wheel(p, -120);
    QCOMPARE(p->zoom(), 0.5);
    wheel(p, 480);
    wheel(p, 480);
    QVERIFY(p->zoom() > 1);
    // A zoomed picture pans instead of paging.
    const QPoint c = p->rect().center();
    QTest::mousePress(p, Qt::LeftButton, {}, c);
    QTest::mouseMove(p, c + QPoint(-40, 30));
    QTest::mouseRelease(p, Qt::LeftButton, {}, c + QPoint(-40, 30));
    QVERIFY(p->pan() != QPointF());
    clock.step(ImagePreviewDialog::kPageMs + 100);
    QCOMPARE(p->currentIndex(), 0);
    // Keys still turn the page while the picture is zoomed. Leaving page 0 and coming back must
    // reset both zoom and pan.
    key(p, Qt::Key_Right);
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 1; }));
    key(p, Qt::Key_Left);
    QVERIFY(clock.stepUntil([&] { return p->currentIndex() == 0; }));
    QCOMPARE(p->zoom(), 1.0);
    QCOMPARE(p->pan(), QPointF());
}

void TestImagePreviewDialog::closing_data()
{
    // The number picks the branch of the switch in closing(), so a new row needs a new case there.
    QTest::addColumn<int>("how");
    QTest::newRow("escape") << 0;
    QTest::newRow("double click") << 1;
    QTest::newRow("close button") << 2;
}

void TestImagePreviewDialog::closing()
{
    QFETCH(int, how);
    PreviewHost host(threePictures(), 0);
    QVERIFY(host.exposed);
    QSignalSpy closed(host.preview.data(), &ImagePreviewDialog::closed);
    switch (how) {
    case 0:
        key(host.preview, Qt::Key_Escape);
        break;
    case 1:
        QTest::mouseDClick(host.preview, Qt::LeftButton, {}, host.preview->rect().center());
        break;
    case 2:
        QTest::mouseClick(host.preview->closeButton(), Qt::LeftButton);
        break;
    }
    QVERIFY(host.preview->isClosing());
    // It fades out before it goes.
    QVERIFY(host.preview);
    // The closing flag is set at once, but the signal comes after the fade and the deletion after
    // that, hence the two separate waits.
    QCOMPARE(closed.size(), 0);
    QTRY_COMPARE(closed.size(), 1);
    QTRY_VERIFY(!host.preview);
    QVERIFY(host.overlay->findChildren<ImagePreviewDialog *>().isEmpty());
}

void TestImagePreviewDialog::failedPictures()
{
    QTemporaryDir dir;
    // The path lies in a folder that exists, but no file is created there. Together with an
    // attachment without any data and bytes that are no picture, this gives three ways to fail.
    ImageAttachment missingFile;
    missingFile.path = dir.filePath(QStringLiteral("gone.png"));
    ImageAttachment garbage;
    garbage.bytes = QByteArray("not a picture");
    PreviewHost host({ImageAttachment{}, missingFile, garbage, picture({50, 50}, Qt::red)}, 0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(host.preview->isBroken(i));
    QVERIFY(!host.preview->isBroken(3));
    // Paging and closing keep working over failed pages.
    key(host.preview, Qt::Key_Right);
    QTRY_COMPARE(host.preview->currentIndex(), 1);
    key(host.preview, Qt::Key_Escape);
    QTRY_VERIFY(!host.preview);
}

void TestImagePreviewDialog::picturesAreDecodedForTheScreen()
{
    // Decoded on the pictures worker no larger than the screen, laid out by its own size: the
    // page shows it whole, scaled down to fit.
    PreviewHost host({picture({6000, 3000}, Qt::blue)}, 0);
    QVERIFY(!host.preview->isBroken(0));
    QTRY_VERIFY(!host.preview->isDecoding(0));
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The bound is in device pixels. On a 1920 x 1080 screen at ratio 1, 6000 x 3000 is limited by
    // its width (factor 0.32) and is decoded to 1920 x 960.
    const QSize bound = (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
    QCOMPARE(host.preview->image(0).size(), QSize(6000, 3000).scaled(bound, Qt::KeepAspectRatio));
    QTRY_COMPARE(centreColour(host.preview), QColor(Qt::blue));
    const QImage look = host.preview->grab().toImage();
    // Fitted to 900 wide the picture is 450 high, so its top edge is 225 above the middle. In a
    // 640 high grab the sample is at 320 - 225 + 4 = 99, four pixels inside the picture.
    QCOMPARE(look.pixelColor(look.width() / 2, look.height() / 2 - 900 * 3000 / 6000 / 2 + 4), QColor(Qt::blue));

    // Closed before its picture arrived: the result finds nobody.
    delete new ImagePreviewDialog({picture({6000, 3000}, Qt::red)}, 0);
    bool drained = false;
    // Queued after the deleted dialog's picture, so the test keeps the event loop running for a
    // later job's answer. The callback writes to a local, so the wait has to finish inside this
    // scope.
    const PictureDecoder::Ticket marker = PictureDecoder::run<int>([] { return 0; }, [&](int) { drained = true; });
    QTRY_VERIFY(drained);
}

void TestImagePreviewDialog::fadesInAndTakesFocus()
{
    PreviewHost host({picture({400, 300}, Qt::white)}, 0);
    auto *effect = static_cast<QGraphicsOpacityEffect *>(host.preview->graphicsEffect());
    QVERIFY(effect->opacity() < 1); // fading in
    QVERIFY(host.exposed);
    QTRY_VERIFY(host.preview->hasFocus());
    QTRY_COMPARE(effect->opacity(), 1.0);
    // A white picture on the dark backdrop, centred.
    const QColor centre = centreColour(host.preview);
    QVERIFY2(centre.lightness() > 200, qPrintable(centre.name()));
    const QImage look = host.preview->grab().toImage();
    // Even enlarged to the full 640 height, a 4:3 picture is about 853 wide and starts near x =
    // 23, so x = 20 must show the backdrop.
    QVERIFY(look.pixelColor(20, look.height() / 2).lightness() < 20);
    // The preview follows the window's size.
    host.window->resize(700, 500);
    QTRY_COMPARE(host.preview->size(), QSize(700, 500));
}

void TestImagePreviewDialog::sheet()
{
    PreviewHost host({picture({640, 400}, QColor(0x42, 0x85, 0xF4)), ImageAttachment{}, picture({100, 100}, Qt::red)}, 0);
    QVERIFY(host.exposed);
    // The fade and other animations must be over before the screenshot, or it would differ from
    // run to run. The second page has an attachment without data and so gives the failed look.
    QTRY_COMPARE(static_cast<QGraphicsOpacityEffect *>(host.preview->graphicsEffect())->opacity(), 1.0);
    QTRY_VERIFY(widgettest::animationsSettled(host.preview));
    saveScreenshot(host.window.get(), QStringLiteral("image_preview_first"));
    key(host.preview, Qt::Key_Right);
    QTRY_COMPARE(host.preview->currentIndex(), 1);
    QTRY_VERIFY(widgettest::animationsSettled(host.preview));
    saveScreenshot(host.window.get(), QStringLiteral("image_preview_failed"));
}

SOLVANE_TEST_MAIN(TestImagePreviewDialog)
#include "tst_image_preview_dialog.moc"
