#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"

#include "loopback_http_server.h"
#include "loopback_tls_server.h"

#include <qel_markdown/markdown_preview.h>

#include "widgets/code_highlighter.h"
#include "widgets/image_view.h"

#include <qel_markdown/picture_decoder.h>
#include "widgets/markdown_preview_p.h"
#include "widgets/remote_image_store.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QScopeGuard>

#include <sys/stat.h>

// Images: the choice of source, data URIs (good, not Base64, not an image, too big), the decoding
// limit, decoding off the UI thread at the shown size within an answer's budget, assets only from
// the application's resources, the error box's look, the height limit, and remote pictures:
// nothing fetched before a tap, then fetched under the limits (redirects, size, time, TLS) from
// loopback servers.

class TestImageView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sourcesAndFallbacks_data();
    void sourcesAndFallbacks();
    void loadedImageFitsTheLine();
    void decodingIsBounded();
    void svgReadsNothingOutsideItself_data();
    void svgReadsNothingOutsideItself();
    void decoderScalesToTheShownSize_data();
    void decoderScalesToTheShownSize();
    void largePicturesArriveLaterWithinTheBudget();
    void viewDestroyedWhileDecoding();
    void errorBoxShowsTheAlternativeText();
    void tallPicturesAreLimitedInHeight();
    void remotePictureLoadsOnlyAfterATap();
    void loadingShowsProgress();
    void fetchFailuresShowTheErrorBox_data();
    void fetchFailuresShowTheErrorBox();
    void redirectsOnlyToHttpsAndAtMostThree();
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

// A picture that does not compress: about width × height × 3 bytes as PNG.
QByteArray noisyPng(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A large picture that is small as a file: one colour.
QByteArray solidPng(QSize size, QColor color)
{
    QImage image(size, QImage::Format_Indexed8);
    image.setColorTable({color.rgba()});
    image.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Waits until the pictures worker has done (or dropped) every job asked for before.
void drainPictureWorker()
{
    bool drained = false;
    const PictureDecoder::Ticket marker = PictureDecoder::run<int>([] { return 0; }, [&](int) { drained = true; });
    QTRY_VERIFY_WITH_TIMEOUT(drained, 60000);
}

testsupport::ScriptedReply pngReply(const QByteArray &bytes)
{
    return testsupport::ScriptedReply::text(200, bytes, "image/png");
}

// A preview showing one paragraph with a picture, laid out and shown.
struct Shown {
    explicit Shown(const QString &text, MarkdownConfig config = {}, MarkdownTheme theme = MarkdownTheme::light())
        : preview(text, theme, config)
    {
        preview.resize(520, 100);
        preview.show();
        settle();
    }
    void settle() { settlePreview(preview); }
    ImageBox *box()
    {
        settle();
        for (const MdLeafEntry &entry : preview.d_func()->placed.leaves)
            for (const MdTextLeaf::Object &object : entry.leaf->objects())
                if (auto *image = dynamic_cast<ImageBox *>(object.box.get()))
                    return image;
        return nullptr;
    }
    QPoint boxCentre()
    {
        settle();
        for (const MdLeafEntry &entry : preview.d_func()->placed.leaves)
            for (const MdTextLeaf::Object &object : entry.leaf->objects())
                if (dynamic_cast<ImageBox *>(object.box.get()))
                    return (entry.origin + entry.leaf->objectRect(object).center()).toPoint();
        return {};
    }
    void tap() { QTest::mouseClick(&preview, Qt::LeftButton, {}, boxCentre()); }
    // Sheets on a light and on a dark page (the boxes follow the Markdown theme, not the page).
    void sheets(const QString &name)
    {
        preview.setAutoFillBackground(true);
        for (const bool dark : {false, true}) {
            QPalette palette = preview.palette();
            palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x22, 0x28) : QColor(Qt::white));
            palette.setColor(QPalette::WindowText, dark ? QColor(Qt::white) : QColor(Qt::black));
            preview.setPalette(palette);
            settle();
            testsupport::saveScreenshot(&preview, name + (dark ? "_dark" : "_light"));
        }
    }

    MarkdownPreview preview;
};

void setTimeout(int ms, qint64 maxBytes = ImageBox::kMaxBytes)
{
    RemoteImageStore::instance().setLimits({.timeoutMs = ms, .maxBytes = maxBytes, .maxRedirects = 3});
}

} // namespace

void TestImageView::init()
{
    RemoteImageStore::instance().clear();
    RemoteImageStore::instance().setLimits({});
    RemoteImageStore::instance().setCaCertificates({});
}

void TestImageView::sourcesAndFallbacks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("state");
    const int loaded = int(ImageBox::State::loaded), ask = int(ImageBox::State::askToLoad),
              failed = int(ImageBox::State::failed);
    QTest::newRow("data uri") << dataUri(png({40, 30}, Qt::red)) << loaded;
    QTest::newRow("not base64") << "data:image/png;base64,@@@not*base64@@@" << failed;
    QTest::newRow("not an image") << dataUri("hello, this is text") << failed;
    QTest::newRow("empty data") << "data:image/png;base64," << failed;
    QTest::newRow("http") << "http://127.0.0.1:1/x.png" << ask;
    QTest::newRow("https") << "https://127.0.0.1:1/x.png" << ask;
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
    box.layout(600);
    // A picture is decoded later, at the size it is shown.
    QCOMPARE(int(box.state()), state == int(ImageBox::State::loaded) ? int(ImageBox::State::decoding) : state);
    QTRY_COMPARE(int(box.state()), state);
    if (box.state() != ImageBox::State::loaded)
        QCOMPARE(box.size(), QSizeF(200, 150));
    QCOMPARE(box.plainText(), QStringLiteral("alt"));
}

void TestImageView::loadedImageFitsTheLine()
{
    ImageBox box(dataUri(png({800, 400}, Qt::blue)), {});
    box.layout(1000);
    QCOMPARE(box.size(), QSizeF(800, 400));
    QTRY_COMPARE(box.state(), ImageBox::State::loaded);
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
    QVERIFY(!PictureDecoder::sizeOf({bytes, {}, {}}).isValid());
    QVERIFY(PictureDecoder::decodeNow({{bytes, {}, {}}, {}}).image.isNull());
    QVERIFY(!PictureDecoder::decodeNow({{png({1, 1}, Qt::black), {}, {}}, {}}).image.isNull());
    // Over 20 MB of data: the error box.
    ImageBox tooBig("data:image/png;base64," + QString(ImageBox::kMaxBytes / 3 * 4 + 400, u'A'), {});
    QCOMPARE(tooBig.state(), ImageBox::State::failed);
}

namespace {

// A blue square, with a picture over it when `attribute` is given.
QByteArray svgWithImage(const QByteArray &attribute = {}, const QByteArray &target = {})
{
    const QByteArray image =
        attribute.isEmpty() ? QByteArray() : "<image width='20' height='20' " + attribute + "='" + target + "'/>";
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='20' "
           "height='20'><rect width='20' height='20' fill='blue'/>" +
           image + "</svg>";
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The gzip form of the bytes, made from zlib's stream that qCompress writes.
QByteArray gzip(const QByteArray &bytes)
{
    const QByteArray zlib = qCompress(bytes).mid(4);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += zlib.mid(2, zlib.size() - 6);
    for (const quint32 word : {crc32(bytes), quint32(bytes.size())})
        for (int i = 0; i < 4; ++i)
            out += char((word >> (8 * i)) & 0xFF);
    return out;
}

} // namespace

void TestImageView::svgReadsNothingOutsideItself_data()
{
    QTest::addColumn<QByteArray>("svg"); // "@" stands for the folder of a red picture and a pipe
    QTest::addColumn<bool>("shown");
    const QByteArray plain = svgWithImage();
    const QByteArray outside = svgWithImage("xlink:href", "@/red.png");
    QTest::newRow("xlink:href to a file") << outside << false;
    QTest::newRow("href to a file") << svgWithImage("href", "@/red.png") << false;
    QTest::newRow("file URL") << svgWithImage("xlink:href", "file://@/red.png") << false;
    QTest::newRow("name beside the process") << svgWithImage("xlink:href", "red.png") << false;
    QTest::newRow("pipe, which would never end") << svgWithImage("xlink:href", "@/pipe") << false;
    QTest::newRow("SVG inline holding a file")
        << svgWithImage("xlink:href", "data:image/svg+xml;base64," + outside.toBase64()) << false;
    QTest::newRow("compressed SVG") << gzip(plain) << false;
    QTest::newRow("inline PNG") << svgWithImage("xlink:href",
                                                "data:image/png;base64," + png({20, 20}, Qt::green).toBase64())
                                << true;
    QTest::newRow("no outside reference") << plain << true;
}

// Qt's SVG reader would draw whatever file an <image> names: a picture of an answer must show
// nothing of this machine, nor wait on a pipe.
void TestImageView::svgReadsNothingOutsideItself()
{
    QFETCH(QByteArray, svg);
    QFETCH(bool, shown);
    QTemporaryDir dir;
    {
        QFile red(dir.filePath(QStringLiteral("red.png")));
        QVERIFY(red.open(QIODevice::WriteOnly));
        red.write(png({20, 20}, Qt::red));
    }
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600) == 0);
    // A bare name would be read beside the process.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    svg.replace('@', QFile::encodeName(dir.path()));
    const QString uri = QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64());

    const DecodedPicture fromBytes = PictureDecoder::decodeNow({{svg, {}, {}}, {}});
    const DecodedPicture fromUri = PictureDecoder::decodeNow({{{}, uri, {}}, {}});
    QCOMPARE(!fromBytes.image.isNull(), shown);
    QCOMPARE(!fromUri.image.isNull(), shown);
    QCOMPARE(PictureDecoder::sizeOf({{}, uri, {}}).isValid(), shown);
    QCOMPARE(PictureDecoder::sizeOf({svg, {}, {}}).isValid(), shown);
    if (shown)
        QVERIFY(QColor(fromBytes.image.pixel(10, 10)) != QColor(Qt::red));
}

void TestImageView::decoderScalesToTheShownSize_data()
{
    QTest::addColumn<QSize>("natural");
    QTest::addColumn<QSize>("bound");
    QTest::addColumn<bool>("cover");
    QTest::addColumn<QSize>("decoded");
    QTest::newRow("fits into the bound") << QSize(4000, 2000) << QSize(400, 400) << false << QSize(400, 200);
    QTest::newRow("covers the bound") << QSize(4000, 2000) << QSize(128, 128) << true << QSize(256, 128);
    QTest::newRow("never scaled up") << QSize(60, 30) << QSize(400, 400) << false << QSize(60, 30);
    QTest::newRow("no bound: natural") << QSize(300, 200) << QSize() << false << QSize(300, 200);
}

void TestImageView::decoderScalesToTheShownSize()
{
    QFETCH(QSize, natural);
    QFETCH(QSize, bound);
    QFETCH(bool, cover);
    QFETCH(QSize, decoded);
    const QByteArray bytes = solidPng(natural, Qt::darkCyan);
    const QString uri = dataUri(bytes);
    QCOMPARE(PictureDecoder::sizeOf({{}, uri, {}}), natural);
    // On the worker, back on this thread.
    std::optional<DecodedPicture> result;
    const PictureDecoder::Ticket ticket =
        PictureDecoder::decode({{{}, uri, {}}, bound, cover}, [&](const DecodedPicture &picture) { result = picture; });
    QTRY_VERIFY(result);
    QCOMPARE(result->image.size(), decoded);
    QCOMPARE(result->naturalSize, natural);
    QCOMPARE(result->encoded, bytes);
    QCOMPARE(result->image.pixelColor(decoded.width() / 2, decoded.height() / 2), QColor(Qt::darkCyan));
}

void TestImageView::largePicturesArriveLaterWithinTheBudget()
{
    // Eight pictures of 8000 × 8000 in an answer of a few hundred kilobytes.
    const QList<QColor> colors{Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta, Qt::yellow, Qt::gray, Qt::darkRed};
    QString text = QStringLiteral("八张大图之前的文字。\n\n");
    for (int i = 0; i < colors.size(); ++i)
        text += QStringLiteral("![图%1](%2)\n\n").arg(i).arg(dataUri(solidPng({8000, 8000}, colors[i])));
    text += QStringLiteral("图后的文字。");
    QVERIFY(text.size() < 1024 * 1024);

    Shown shown(text);
    const auto boxes = [&] {
        shown.settle();
        QList<ImageBox *> out;
        for (const MdLeafEntry &entry : shown.preview.d_func()->placed.leaves)
            for (const MdTextLeaf::Object &object : entry.leaf->objects())
                if (auto *image = dynamic_cast<ImageBox *>(object.box.get()))
                    out << image;
        return out;
    };
    // The text is there at once; the pictures stand as placeholders of their final size, and
    // those past the answer's budget as error boxes with their alternative text.
    shown.preview.selectAll();
    QVERIFY(shown.preview.selectedText().contains(QStringLiteral("图后的文字。")));
    const int within = int(PictureBudget::kAnswerBytes / (8000LL * 8000 * 4));
    QCOMPARE(within, 2);
    QList<ImageBox *> shownBoxes = boxes();
    QCOMPARE(shownBoxes.size(), 8);
    for (int i = 0; i < 8; ++i) {
        ImageBox *box = shownBoxes[i];
        if (i < within) {
            QCOMPARE(box->state(), ImageBox::State::decoding);
            QCOMPARE(box->size(), QSizeF(400, 400));
        } else {
            QCOMPARE(box->state(), ImageBox::State::failed);
            QCOMPARE(box->size(), QSizeF(200, 150));
            QCOMPARE(box->plainText(), QStringLiteral("图%1").arg(i));
        }
    }
    QCOMPARE(shown.preview.d_func()->pictures.used(), within * 8000LL * 8000 * 4);
    shown.sheets("image_decoding");

    // They arrive decoded at the size shown, not at their own.
    for (int i = 0; i < within; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(boxes()[i]->state(), ImageBox::State::loaded, 60000);
        const QSize device = (QSizeF(400, 400) * qApp->devicePixelRatio()).toSize();
        QCOMPARE(boxes()[i]->image().size(), device);
    }
    QCOMPARE(shown.preview.grab().toImage().pixelColor(shown.boxCentre()), colors[0]);
    shown.sheets("image_budget");

    // The answer streams on: the same pictures are not counted or decoded again.
    shown.preview.setData(text + QStringLiteral("还有一句。"));
    shownBoxes = boxes();
    QCOMPARE(shownBoxes[0]->state(), ImageBox::State::loaded);
    QCOMPARE(shownBoxes[within]->state(), ImageBox::State::failed);
    QCOMPARE(shown.preview.d_func()->pictures.used(), within * 8000LL * 8000 * 4);
    // Pictures that leave the answer give their share back.
    shown.preview.setData(QStringLiteral("没有图了。"));
    shown.settle();
    QCOMPARE(shown.preview.d_func()->pictures.used(), 0);
}

void TestImageView::viewDestroyedWhileDecoding()
{
    QString text;
    for (int i = 0; i < 2; ++i)
        text += QStringLiteral("![图](%1) ").arg(dataUri(solidPng({6000, 6000}, i ? Qt::red : Qt::blue)));
    auto *shown = new Shown(text);
    QCOMPARE(shown->box()->state(), ImageBox::State::decoding);
    delete shown; // the results come back for boxes that are gone
    drainPictureWorker();
    QCoreApplication::processEvents();
}

void TestImageView::errorBoxShowsTheAlternativeText()
{
    // The box takes the theme's side: a light fill on a light page, a dark one on a dark page,
    // its text lighter than the fill there.
    const MarkdownConfig config;
    const MarkdownTextStyle style{.fontSize = 16};
    for (const bool dark : {false, true}) {
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        const MarkdownInlineContext context{theme, config, style, nullptr};
        for (const QString &alt : {QStringLiteral("一张示意图"), QString()}) {
            ImageBox box("file:///x.png", alt, &context);
            box.layout(600);
            QImage canvas(220, 170, QImage::Format_ARGB32);
            canvas.fill(dark ? QColor(0x20, 0x22, 0x28) : QColor(Qt::white));
            QPainter painter(&canvas);
            box.paint(painter, QPointF(10, 10));
            painter.end();
            const QColor fill = canvas.pixelColor(20, 100);
            QCOMPARE(fill, dark ? QColor::fromRgba(0xFF2C313C) : QColor::fromRgba(0xFFEEEEEE));
            QCOMPARE(box.plainText(), alt);
            // The caption's darkest (light theme) or lightest (dark theme) ink stands out from the fill.
            double extreme = dark ? 0 : 1;
            for (int y = 104; y < 124; ++y) {
                for (int x = 20; x < 210; ++x) {
                    const double l = relativeLuminance(canvas.pixelColor(x, y));
                    extreme = dark ? std::max(extreme, l) : std::min(extreme, l);
                }
            }
            QVERIFY2(dark ? extreme > relativeLuminance(fill) + 0.25 : extreme < relativeLuminance(fill) - 0.25,
                     qPrintable(QString::number(extreme)));
            canvas.save(
                testsupport::screenshotDir() +
                QStringLiteral("/image_error_%1_%2.png").arg(alt.isEmpty() ? "default" : "alt", dark ? "dark" : "light"));
        }
    }
}

void TestImageView::tallPicturesAreLimitedInHeight()
{
    const MarkdownTheme theme = MarkdownTheme::light();
    const MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    MarkdownConfig config;
    const MarkdownInlineContext context{theme, config, style, nullptr};
    const QString tall = dataUri(png({100, 1000}, Qt::green));
    ImageBox limited(tall, {}, &context);
    limited.layout(600);
    QCOMPARE(limited.size(), QSizeF(40, 400)); // the aspect is kept
    config.imageMaxHeight = 0;
    limited.layout(600);
    QCOMPARE(limited.size(), QSizeF(100, 1000));
    config.imageMaxHeight = 400;
    ImageBox wide(dataUri(png({1000, 100}, Qt::green)), {}, &context);
    wide.layout(500);
    QCOMPARE(wide.size(), QSizeF(500, 50));

    // A tap on a loaded picture hands it to onImageTap; without the callback it has no action.
    Shown shown("An ![inline](" + tall + ") picture.", config);
    QTRY_COMPARE(shown.box()->state(), ImageBox::State::loaded);
    QVERIFY(!shown.box()->hasTapAction());
    // The tap hands over the picture itself, not what was decoded for the line.
    QList<QSize> taps;
    config.onImageTap = [&](const QByteArray &encoded) { taps << QImage::fromData(encoded).size(); };
    shown.preview.setConfig(config);
    QVERIFY(shown.box()->hasTapAction());
    shown.tap();
    QCOMPARE(taps, QList<QSize>{QSize(100, 1000)});
}

void TestImageView::remotePictureLoadsOnlyAfterATap()
{
    testsupport::LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const testsupport::RecordedRequest &) { return pngReply(png({120, 80}, Qt::red)); });
    const QString url = server.baseUrl() + "/pictures/cat.png?from=answer";
    QList<QSize> taps;
    MarkdownConfig config;
    config.onImageTap = [&](const QByteArray &encoded) { taps << QImage::fromData(encoded).size(); };
    Shown shown("图：![猫](" + url + ") 在这里", config);
    ImageBox *box = shown.box();
    QVERIFY(box);
    QCOMPARE(box->state(), ImageBox::State::askToLoad);
    QCOMPARE(box->host(), QStringLiteral("127.0.0.1"));
    QVERIFY(box->hasTapAction());
    // The placeholder names the host; a rebuild (the answer streams on) still asks.
    shown.preview.setData(shown.preview.data() + "，还有更多文字");
    QTest::qWait(200);
    QCOMPARE(shown.box()->state(), ImageBox::State::askToLoad);
    QCOMPARE(server.requestCount(), 0);
    QCOMPARE(shown.box()->size(), QSizeF(200, 150));
    shown.sheets("image_ask");

    shown.tap();
    QVERIFY(server.waitForRequests(1));
    QCOMPARE(server.requests().at(0).target, QByteArray("/pictures/cat.png?from=answer"));
    QTRY_COMPARE(shown.box()->state(), ImageBox::State::loaded);
    QTRY_COMPARE(shown.box()->size(), QSizeF(120, 80));
    QVERIFY(taps.isEmpty()); // the loading tap is not an image tap
    const QImage grabbed = shown.preview.grab().toImage();
    QCOMPARE(grabbed.pixelColor(shown.boxCentre()), QColor(Qt::red));
    shown.sheets("image_loaded");

    // Loaded: a tap opens it; a view made anew shows it at once, without another request.
    shown.tap();
    QCOMPARE(taps, QList<QSize>{QSize(120, 80)});
    Shown again("另一处 ![猫](" + url + ")");
    QCOMPARE(again.box()->size(), QSizeF(120, 80));
    QTRY_COMPARE(again.box()->state(), ImageBox::State::loaded);
    QCOMPARE(server.requestCount(), 1);
}

void TestImageView::loadingShowsProgress()
{
    testsupport::LoopbackHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = noisyPng({200, 120});
    server.enqueue(pngReply(body).cutEvery(body.size() / 8, 120));
    Shown shown("![慢图](" + server.baseUrl() + "/slow.png)");
    shown.tap();
    QTRY_COMPARE(shown.box()->state(), ImageBox::State::loading);
    QTest::qWait(300);
    QCOMPARE(shown.box()->state(), ImageBox::State::loading);
    QCOMPARE(shown.box()->size(), QSizeF(200, 150));
    shown.sheets("image_loading");
    const RemoteImageStore::Entry entry = RemoteImageStore::instance().entry(server.baseUrl() + "/slow.png");
    QCOMPARE(entry.total, qint64(body.size()));
    QVERIFY(entry.received > 0 && entry.received < entry.total);
    QTRY_COMPARE_WITH_TIMEOUT(shown.box()->state(), ImageBox::State::loaded, 5000);
    QCOMPARE(shown.box()->image().size(), QSize(200, 120));
}

void TestImageView::fetchFailuresShowTheErrorBox_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("not found") << 0 << 20000;
    QTest::newRow("html instead of a picture") << 1 << 20000;
    QTest::newRow("redirect to plain http") << 2 << 20000;
    QTest::newRow("oversized, announced") << 3 << 20000;
    QTest::newRow("oversized, not announced") << 4 << 20000;
    QTest::newRow("server never answers") << 5 << 400;
    QTest::newRow("body trickles past the limit") << 6 << 400;
}

void TestImageView::fetchFailuresShowTheErrorBox()
{
    QFETCH(int, kind);
    QFETCH(int, timeoutMs);
    constexpr qint64 kLimit = 256 * 1024;
    setTimeout(timeoutMs, kLimit);
    testsupport::LoopbackHttpServer server;
    QVERIFY(server.listen());
    using testsupport::ScriptedReply;
    const QByteArray big(2 * kLimit, 'x');
    switch (kind) {
    case 0:
        server.enqueue(ScriptedReply::text(404, "missing"));
        break;
    case 1:
        server.enqueue(ScriptedReply::text(200, "<html><body>not a picture</body></html>", "text/html"));
        break;
    case 2:
        server.enqueue(ScriptedReply::text(302, {}).withHeader("Location", server.baseUrl().toLatin1() + "/b.png"));
        server.enqueue(pngReply(png({10, 10}, Qt::red)));
        break;
    case 3:
        server.enqueue(pngReply(big).cutEvery(32 * 1024, 30));
        break;
    case 4:
        server.enqueue(pngReply(big).withFraming(testsupport::BodyFraming::closeDelimited).cutEvery(32 * 1024, 30));
        break;
    case 5: {
        ScriptedReply stalled;
        stalled.stallBeforeHead = true;
        server.enqueue(stalled);
        break;
    }
    case 6:
        server.enqueue(pngReply(noisyPng({60, 60})).cutEvery(200, 150));
        break;
    }
    Shown shown("![一张示意图](" + server.baseUrl() + "/a.png)");
    shown.tap();
    // Well before the 20 s limit, so the short limit of the stalled rows is what ended them.
    QTRY_COMPARE_WITH_TIMEOUT(shown.box()->state(), ImageBox::State::failed, 15000);
    QCOMPARE(shown.box()->size(), QSizeF(200, 150));
    QCOMPARE(shown.box()->plainText(), QStringLiteral("一张示意图"));
    QVERIFY(!shown.box()->hasTapAction()); // nothing is retried
    // A redirect to plain http is never followed.
    QCOMPARE(server.requestCount(), 1);
    if (kind == 3 || kind == 4 || kind >= 5) {
        // Cut off: the connection is dropped long before the body could have been sent.
        QVERIFY(server.waitForClientDisconnects(1));
        QVERIFY(server.requests().at(0).clientLeftEarly || kind == 5);
    }
    if (kind == 0)
        shown.sheets("image_failed");
}

void TestImageView::redirectsOnlyToHttpsAndAtMostThree()
{
    QTemporaryDir folder;
    const testsupport::TestCertificates certificates = testsupport::TestCertificates::make(folder.path());
    QVERIFY(!certificates.isNull());
    testsupport::LoopbackTlsServer server;
    server.handler = [&](const testsupport::TlsRequest &request) {
        const QByteArray path = request.target;
        if (path.startsWith("/hop/")) {
            const int left = path.mid(5).toInt();
            if (left > 0)
                return testsupport::TlsReply::make(
                    302, {}, -2, {{"Location", server.url(QStringLiteral("/hop/%1").arg(left - 1)).toLatin1()}});
        }
        return testsupport::TlsReply::make(200, png({30, 20}, Qt::blue), -2, {{"Content-Type", "image/png"}});
    };
    QVERIFY(server.listen(certificates));

    // A certificate nobody vouches for: refused.
    Shown untrusted("![证书](" + server.url("/hop/0") + ")");
    untrusted.tap();
    QTRY_COMPARE(untrusted.box()->state(), ImageBox::State::failed);

    RemoteImageStore::instance().clear(); // no connection made under the old trust is reused
    RemoteImageStore::instance().setCaCertificates({certificates.ca});
    server.requests.clear();
    Shown three("![三跳](" + server.url("/hop/3") + ")");
    three.tap();
    QTRY_COMPARE(three.box()->state(), ImageBox::State::loaded);
    QCOMPARE(three.box()->image().size(), QSize(30, 20));
    QCOMPARE(server.requests.size(), 4);

    server.requests.clear();
    Shown four("![四跳](" + server.url("/hop/4") + ")");
    four.tap();
    QTRY_COMPARE(four.box()->state(), ImageBox::State::failed);
    QCOMPARE(server.requests.size(), 4); // the fourth redirect is not followed
    QCOMPARE(server.requests.back().target, QByteArray("/hop/1"));
}

SOLVANE_TEST_MAIN(TestImageView)
#include "tst_image_view.moc"
