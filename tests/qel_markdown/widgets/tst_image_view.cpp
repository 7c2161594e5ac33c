#include "screenshot.h"
#include "test_main.h"

#include "widgets/image_view.h"

#include <QBuffer>
#include <QPainter>

// Images: the choice of source, data URIs (good, not Base64, not an image, too big), the decoding
// limit, assets only from the application's resources, and the error box's look.

class TestImageView : public QObject {
    Q_OBJECT
private slots:
    void sourcesAndFallbacks_data();
    void sourcesAndFallbacks();
    void loadedImageFitsTheLine();
    void decodingIsBounded();
    void errorBoxShowsTheAlternativeText();
};

namespace {

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString dataUri(const QByteArray &bytes) { return "data:image/png;base64," + QString::fromLatin1(bytes.toBase64()); }

} // namespace

void TestImageView::sourcesAndFallbacks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("state");
    const int loaded = int(ImageBox::State::loaded), loading = int(ImageBox::State::loading),
              failed = int(ImageBox::State::failed);
    QTest::newRow("data uri") << dataUri(png({40, 30}, Qt::red)) << loaded;
    QTest::newRow("not base64") << "data:image/png;base64,@@@not*base64@@@" << failed;
    QTest::newRow("not an image") << dataUri("hello, this is text") << failed;
    QTest::newRow("empty data") << "data:image/png;base64," << failed;
    QTest::newRow("http") << "http://127.0.0.1:1/x.png" << loading;
    QTest::newRow("https") << "https://127.0.0.1:1/x.png" << loading;
    QTest::newRow("file") << "file:///etc/hostname" << failed;
    QTest::newRow("bare path") << "/usr/share/pixmaps/debian-logo.png" << failed;
    QTest::newRow("asset missing") << "asset://nope.png" << failed;
    QTest::newRow("asset path climbing") << "assets/../../../../usr/share/pixmaps/debian-logo.png" << failed;
    QTest::newRow("ftp") << "ftp://127.0.0.1/x.png" << failed;
}

void TestImageView::sourcesAndFallbacks()
{
    QFETCH(QString, url);
    QFETCH(int, state);
    ImageBox box(url, "alt");
    QCOMPARE(int(box.state()), state);
    box.layout(600);
    if (box.state() != ImageBox::State::loaded)
        QCOMPARE(box.size(), QSizeF(200, 150));
    QCOMPARE(box.plainText(), QStringLiteral("alt"));
}

void TestImageView::loadedImageFitsTheLine()
{
    ImageBox box(dataUri(png({800, 400}, Qt::blue)), {});
    box.layout(1000);
    QCOMPARE(box.size(), QSizeF(800, 400));
    box.layout(400);
    QCOMPARE(box.size(), QSizeF(400, 200));
    QImage canvas(420, 220, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    box.paint(painter, QPointF(10, 10));
    painter.end();
    QCOMPARE(QColor(canvas.pixel(200, 100)), QColor(Qt::blue));
    QCOMPARE(QColor(canvas.pixel(10, 10)), QColor(Qt::white)); // the clipped corner
}

void TestImageView::decodingIsBounded()
{
    // A small file of 72 megapixels is refused before decoding.
    QImage big(9000, 8000, QImage::Format_Mono);
    big.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    big.save(&buffer, "PNG");
    QVERIFY(bytes.size() < 2 * 1024 * 1024);
    QVERIFY(ImageBox::decode(bytes).isNull());
    QVERIFY(!ImageBox::decode(png({1, 1}, Qt::black)).isNull());
    // Over 20 MB of data: the error box.
    ImageBox tooBig("data:image/png;base64," + QString(ImageBox::kMaxBytes / 3 * 4 + 400, u'A'), {});
    QCOMPARE(tooBig.state(), ImageBox::State::failed);
}

void TestImageView::errorBoxShowsTheAlternativeText()
{
    for (const QString &alt : {QStringLiteral("一张示意图"), QString()}) {
        ImageBox box("file:///x.png", alt);
        box.layout(600);
        QImage canvas(220, 170, QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        box.paint(painter, QPointF(10, 10));
        painter.end();
        QCOMPARE(QColor(canvas.pixel(20, 100)), QColor::fromRgba(0xFFEEEEEE));
        QCOMPARE(box.plainText(), alt);
        canvas.save(QStringLiteral(SOLVANE_SOURCE_DIR "/build/screenshots/image_error_%1.png")
                        .arg(alt.isEmpty() ? "default" : "alt"));
    }
}

SOLVANE_TEST_MAIN(TestImageView)
#include "tst_image_view.moc"
