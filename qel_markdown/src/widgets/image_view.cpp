#include "widgets/image_view.h"

#include "widgets/markdown_icons.h"
#include "widgets/remote_image_store.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace {

const QColor kBoxFill = QColor::fromRgba(0xFFEEEEEE);
const QColor kIconGrey = QColor::fromRgba(0xFFBDBDBD);
const QColor kTextGrey = QColor::fromRgba(0xFF757575);
const QColor kAction = QColor::fromRgba(0xFF1976D2);
const QColor kProgress = QColor::fromRgba(0xFF2196F3);

QImage readLimited(QImageReader &reader)
{
    // The reader refuses to allocate more than a picture of the pixel limit needs.
    reader.setAllocationLimit(int(ImageBox::kMaxPixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > ImageBox::kMaxPixels)
        return {};
    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > ImageBox::kMaxPixels)
        return {};
    return image;
}

QFont smallFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

} // namespace

QImage ImageBox::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readLimited(reader);
}

ImageBox::ImageBox(const QString &url, QString alt, const MarkdownInlineContext *context)
    : _url(url), _alt(std::move(alt)), _config(context ? &context->config : nullptr)
{
    if (url.startsWith(u"data:image")) {
        const QByteArray encoded = url.mid(url.lastIndexOf(u',') + 1).toLatin1();
        // Base64 is 4/3 of its bytes: refuse before decoding what could not be shown anyway.
        if (encoded.size() <= kMaxBytes / 3 * 4 + 4) {
            const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                _image = decode(*decoded);
        }
        _state = _image.isNull() ? State::failed : State::loaded;
    } else if (url.startsWith(u"http://") || url.startsWith(u"https://")) {
        _listener = std::make_unique<QObject>();
        RemoteImageStore &store = RemoteImageStore::instance();
        QObject::connect(&store, &RemoteImageStore::changed, _listener.get(), [this](const QString &changed) {
            if (changed == _url)
                _sync();
        });
        QObject::connect(&store, &RemoteImageStore::tick, _listener.get(), [this] {
            if (_state == State::loading && _progress < 0) {
                _spin = (_spin + 1) % 12;
                if (_host)
                    _host->requestRepaint();
            }
        });
        _state = State::askToLoad;
        _sync();
    } else if (url.startsWith(u"asset://") || url.startsWith(u"assets/")) {
        // The application's own resources only, never the file system.
        const QString path = url.startsWith(u"asset://") ? url.mid(8) : url;
        QImageReader reader(QStringLiteral(":/") + path);
        _image = readLimited(reader);
        _state = _image.isNull() ? State::failed : State::loaded;
    }
    // Told of changes from now on, not while the view is still making the box.
    _host = context ? context->host : nullptr;
}

ImageBox::~ImageBox() = default;

QString ImageBox::host() const
{
    return QUrl(_url).host();
}

void ImageBox::_sync()
{
    const RemoteImageStore::Entry entry = RemoteImageStore::instance().entry(_url);
    const State before = _state;
    switch (entry.status) {
    case RemoteImageStore::Status::idle:
        _state = State::askToLoad;
        _image = {};
        break;
    case RemoteImageStore::Status::loading:
        _state = State::loading;
        _progress = entry.total > 0 ? std::clamp(double(entry.received) / double(entry.total), 0.0, 1.0) : -1;
        break;
    case RemoteImageStore::Status::loaded:
        _state = State::loaded;
        _image = entry.image;
        _scaled = {};
        break;
    case RemoteImageStore::Status::failed:
        _state = State::failed;
        _image = {};
        break;
    }
    if (!_host)
        return;
    // A picture that arrived (or went) changes the size of the line around it.
    if ((before == State::loaded) != (_state == State::loaded))
        _host->requestRelayout();
    else
        _host->requestRepaint();
}

bool ImageBox::hasTapAction() const
{
    return _state == State::askToLoad || (_state == State::loaded && _config && _config->onImageTap);
}

void ImageBox::tap()
{
    if (_state == State::askToLoad) {
        RemoteImageStore::instance().load(_url);
        return;
    }
    if (_state == State::loaded && _config && _config->onImageTap) {
        const auto onTap = _config->onImageTap; // the callback may change the configuration
        onTap(_image);
    }
}

void ImageBox::layout(double maxWidth)
{
    if (_state != State::loaded) {
        _size = {200, 150};
        return;
    }
    const QSizeF natural = QSizeF(_image.size()) / _image.devicePixelRatio();
    double scale = 1;
    if (maxWidth > 0 && natural.width() > maxWidth)
        scale = maxWidth / natural.width();
    const int maxHeight = _config ? _config->imageMaxHeight : 0;
    if (maxHeight > 0 && natural.height() * scale > maxHeight)
        scale = maxHeight / natural.height();
    _size = natural * scale;
}

void ImageBox::paint(QPainter &painter, QPointF topLeft) const
{
    const QRectF box(topLeft, _size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, 4, 4);
    if (_state == State::loaded) {
        // Scaled once per painted size: a large picture is not scaled again on every paint.
        const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const QSize device = (box.size() * ratio).toSize();
        if (_scaled.size() != device && !device.isEmpty())
            _scaled = _image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.setClipPath(clip);
        painter.drawImage(box, _scaled.isNull() ? _image : _scaled);
        painter.restore();
        return;
    }
    painter.fillPath(clip, kBoxFill);
    if (_state == State::askToLoad)
        _paintAskToLoad(painter, box);
    else if (_state == State::loading)
        _paintLoading(painter, box);
    else
        _paintError(painter, box);
    painter.restore();
}

void ImageBox::_paintAskToLoad(QPainter &painter, const QRectF &box) const
{
    const QFont font = smallFont();
    const QFontMetricsF fm(font);
    const double block = 40 + 8 + fm.height() + 4 + fm.height();
    const double top = box.top() + (box.height() - block) / 2;
    mdicons::picture(painter, QRectF(box.center().x() - 20, top, 40, 40), kIconGrey);
    painter.setFont(font);
    const QRectF line(box.left() + 8, top + 48, box.width() - 16, fm.height());
    painter.setPen(kTextGrey);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(host(), Qt::ElideMiddle, line.width()));
    painter.setPen(kAction);
    painter.drawText(line.translated(0, fm.height() + 4), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("点击加载图片"));
}

void ImageBox::_paintLoading(QPainter &painter, const QRectF &box) const
{
    const QRectF ring(box.center() - QPointF(16, 16), QSizeF(32, 32));
    painter.setPen(QPen(QColor::fromRgba(0x332196F3), 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(kProgress, 3, Qt::SolidLine, Qt::RoundCap));
    if (_progress >= 0)
        painter.drawArc(ring, 90 * 16, -int(std::lround(360 * 16 * std::max(0.02, _progress))));
    else
        painter.drawArc(ring, (90 - _spin * 30) * 16, -100 * 16);
}

void ImageBox::_paintError(QPainter &painter, const QRectF &box) const
{
    const QFont font = smallFont();
    const QFontMetricsF fm(font);
    const QString text = _alt.isEmpty() ? QStringLiteral("图片加载失败") : _alt;
    const double textHeight = fm.height();
    const double top = box.top() + (box.height() - 48 - 8 - textHeight) / 2;
    mdicons::brokenPicture(painter, QRectF(box.center().x() - 24, top, 48, 48), kIconGrey, kBoxFill);
    painter.setFont(font);
    painter.setPen(kTextGrey);
    painter.drawText(QRectF(box.left() + 8, top + 56, box.width() - 16, textHeight), Qt::AlignHCenter | Qt::AlignTop,
                     fm.elidedText(text, Qt::ElideRight, box.width() - 16));
}
