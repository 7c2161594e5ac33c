#include <qel_markdown/picture_decoder.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// Enough of a "data:" URL's bytes for any header (a JPEG's frame size may follow its metadata).
constexpr qsizetype kHeaderBytes = 256 * 1024;

struct Job {
    std::function<void()> deliver; // UI thread only
};

// One thread for all picture work: a queue, so that a picture never waits behind more than the
// pictures asked for before it, and memory holds one full-size decode at a time.
struct Worker {
    QThread thread;
    QObject *onWorker = nullptr;
    QObject *onUi = nullptr;
};

Worker *_instance = nullptr;

void _stopWorker()
{
    if (!_instance)
        return;
    _instance->thread.quit();
    _instance->thread.wait();
    delete _instance->onWorker;
    delete _instance->onUi;
    delete _instance;
    _instance = nullptr;
}

Worker &_worker()
{
    if (!_instance) {
        _instance = new Worker;
        _instance->thread.setObjectName(QStringLiteral("pictures"));
        _instance->onWorker = new QObject;
        _instance->onWorker->moveToThread(&_instance->thread);
        _instance->onUi = new QObject; // lives on the UI thread, which makes the first request
        _instance->thread.start();
        qAddPostRoutine(_stopWorker);
    }
    return *_instance;
}

// The Base64 part of a data URL; `limit` bytes of it at most (a prefix of whole groups).
std::optional<QByteArray> _fromDataUrl(const QString &url, qsizetype limit)
{
    const qsizetype comma = url.lastIndexOf(u',');
    if (comma < 0)
        return std::nullopt;
    QStringView encoded = QStringView(url).mid(comma + 1);
    // Base64 is 4/3 of its bytes: refused before decoding what could not be shown anyway.
    if (encoded.size() > PictureDecoder::kMaxBytes / 3 * 4 + 4)
        return std::nullopt;
    if (limit >= 0 && encoded.size() > limit / 3 * 4)
        encoded = encoded.first(limit / 3 * 4);
    const auto decoded = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void _limit(QImageReader &reader)
{
    // The reader refuses to allocate more than a picture of the pixel limit needs.
    reader.setAllocationLimit(int(PictureDecoder::kMaxPixels * 4 / (1024 * 1024)));
}

bool _tooLarge(QSize size) { return qint64(size.width()) * size.height() > PictureDecoder::kMaxPixels; }

bool _turned(const QImageReader &reader)
{
    return reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90);
}

// How deep SVG pictures inside SVG pictures are looked into; deeper ones are not read.
constexpr int kMaxSvgNesting = 4;

// Qt's SVG reader draws an <image> from whatever file its href names, and a nested SVG of a
// "data:" href the same way, so a picture of an answer could show this machine's files or wait on
// a pipe. An SVG is read only when all its pictures are inline ones that pass the same test; a
// compressed SVG cannot be looked into here and is not read.
bool _selfContained(const QByteArray &bytes, const QByteArray &format, int depth = 0)
{
    if (format == "svgz")
        return false;
    if (format != "svg")
        return true;
    if (depth > kMaxSvgNesting)
        return false;
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(false); // as Qt's SVG reader reads it
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView element = xml.qualifiedName();
        if (element != u"image" && !element.endsWith(u":image"))
            continue;
        for (const QXmlStreamAttribute &attribute : xml.attributes()) {
            const QStringView name = attribute.qualifiedName();
            if (name != u"href" && !name.endsWith(u":href"))
                continue;
            const QStringView value = attribute.value();
            if (!value.startsWith(u"data"))
                return false;
            const qsizetype at = value.lastIndexOf(u"base64,");
            if (at < 0)
                continue; // Qt draws nothing for it
            QByteArray inner = QByteArray::fromBase64(value.mid(at + 7).toLatin1());
            QBuffer buffer(&inner);
            buffer.open(QIODevice::ReadOnly);
            if (!_selfContained(inner, QImageReader::imageFormat(&buffer), depth + 1))
                return false;
        }
    }
    return !xml.hasError();
}

} // namespace

PictureDecoder::Ticket PictureDecoder::_post(std::function<void()> work, std::function<void()> deliver)
{
    auto job = std::make_shared<Job>();
    job->deliver = std::move(deliver);
    Worker &worker = _worker();
    QObject *onUi = worker.onUi;
    QMetaObject::invokeMethod(
        worker.onWorker,
        [work = std::move(work), weak = std::weak_ptr<Job>(job), onUi] {
            if (weak.expired())
                return; // nobody waits for it any more
            work();
            QMetaObject::invokeMethod(
                onUi,
                [weak] {
                    if (const std::shared_ptr<Job> alive = weak.lock()) {
                        // Taken out first: the callback may drop the ticket.
                        const std::function<void()> deliver = std::move(alive->deliver);
                        if (deliver)
                            deliver();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return job;
}

PictureDecoder::Ticket PictureDecoder::decode(PictureRequest request, std::function<void(const DecodedPicture &)> done)
{
    return run<DecodedPicture>([request = std::move(request)] { return decodeNow(request); }, std::move(done));
}

QSize PictureDecoder::sizeOf(const PictureSource &source, bool autoTransform)
{
    QByteArray bytes = source.bytes;
    if (bytes.isEmpty() && !source.dataUrl.isEmpty())
        bytes = _fromDataUrl(source.dataUrl, kHeaderBytes).value_or(QByteArray());
    if (bytes.isEmpty() && source.path.isEmpty())
        return {};
    if (bytes.size() > kMaxBytes)
        return {};
    QBuffer buffer(&bytes);
    QFile file(source.path);
    QIODevice *device = &buffer;
    if (bytes.isEmpty()) {
        if (file.size() > kMaxBytes)
            return {};
        device = &file;
    }
    if (!device->open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(device);
    reader.setAutoTransform(autoTransform);
    if (reader.format().startsWith("svg")) {
        // The whole document is looked at, not the header that is enough for a size.
        QByteArray whole = bytes;
        if (device == &file)
            whole = file.peek(kMaxBytes);
        else if (source.bytes.isEmpty())
            whole = _fromDataUrl(source.dataUrl, -1).value_or(QByteArray());
        if (!_selfContained(whole, reader.format()))
            return {};
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || _tooLarge(size))
        return {};
    return _turned(reader) ? size.transposed() : size;
}

DecodedPicture PictureDecoder::decodeNow(const PictureRequest &request)
{
    DecodedPicture out;
    const PictureSource &source = request.source;
    QByteArray bytes = source.bytes;
    if (bytes.isEmpty() && !source.dataUrl.isEmpty()) {
        bytes = _fromDataUrl(source.dataUrl, -1).value_or(QByteArray());
    } else if (bytes.isEmpty() && !source.path.isEmpty()) {
        QFile file(source.path);
        if (file.size() > kMaxBytes || !file.open(QIODevice::ReadOnly))
            return out;
        bytes = file.read(kMaxBytes + 1);
    }
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        return out;

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(request.autoTransform);
    if (!_selfContained(bytes, reader.format()))
        return out;
    _limit(reader);
    const QSize stored = reader.size();
    if (stored.isValid() && _tooLarge(stored))
        return out;
    const bool turned = _turned(reader);
    if (stored.isValid() && !stored.isEmpty() && request.bound.isValid() && !request.bound.isEmpty()) {
        const QSize natural = turned ? stored.transposed() : stored;
        const QSize target =
            natural.scaled(request.bound, request.cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio)
                .expandedTo(QSize(1, 1));
        // The reader scales before it turns the picture upright.
        if (target.width() < natural.width())
            reader.setScaledSize(turned ? target.transposed() : target);
    }
    QImage image = reader.read();
    if (image.isNull() || _tooLarge(image.size()))
        return out;
    // Painted often, converted once: here rather than on every paint.
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    out.naturalSize = stored.isValid() ? (turned ? stored.transposed() : stored) : image.size();
    out.image = std::move(image);
    out.encoded = bytes;
    return out;
}
