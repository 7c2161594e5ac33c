#include "widgets/image_view.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace {

const QColor kBoxFill = QColor::fromRgba(0xFFEEEEEE);

QImage readLimited(QImageReader &reader)
{
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > ImageBox::kMaxPixels)
        return {};
    QImage image = reader.read();
    if (image.isNull() || qint64(image.width()) * image.height() > ImageBox::kMaxPixels)
        return {};
    return image;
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

ImageBox::ImageBox(const QString &url, QString alt) : _alt(std::move(alt))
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
        _state = State::loading;
    } else if (url.startsWith(u"asset://") || url.startsWith(u"assets/")) {
        // The application's own resources only, never the file system.
        const QString path = url.startsWith(u"asset://") ? url.mid(8) : url;
        QImageReader reader(QStringLiteral(":/") + path);
        _image = readLimited(reader);
        _state = _image.isNull() ? State::failed : State::loaded;
    }
}

void ImageBox::layout(double maxWidth)
{
    if (_state != State::loaded) {
        _size = {200, 150};
        return;
    }
    const QSizeF natural = QSizeF(_image.size()) / _image.devicePixelRatio();
    const double scale = maxWidth > 0 && natural.width() > maxWidth ? maxWidth / natural.width() : 1.0;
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
        painter.setClipPath(clip);
        painter.drawImage(box, _image);
        painter.restore();
        return;
    }
    painter.fillPath(clip, kBoxFill);
    if (_state == State::loading) {
        painter.setPen(QPen(QColor::fromRgba(0xFF2196F3), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(box.center() - QPointF(16, 16), QSizeF(32, 32)), 90 * 16, -270 * 16);
        painter.restore();
        return;
    }
    QFont font;
    font.setPixelSize(12);
    const QFontMetricsF fm(font);
    const QString text = _alt.isEmpty() ? QStringLiteral("图片加载失败") : _alt;
    const double textHeight = fm.height();
    const double top = box.top() + (box.height() - 48 - 8 - textHeight) / 2;
    // A broken picture: a frame with a mountain, torn by a zigzag.
    const QRectF icon(box.center().x() - 24, top, 48, 48);
    const QColor grey = QColor::fromRgba(0xFFBDBDBD);
    painter.setPen(QPen(grey, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawRoundedRect(icon.adjusted(6, 8, -6, -8), 2, 2);
    const QPointF tear[] = {{icon.left() + 22, icon.top() + 8},  {icon.left() + 26, icon.top() + 18},
                            {icon.left() + 20, icon.top() + 26}, {icon.left() + 26, icon.top() + 34},
                            {icon.left() + 22, icon.top() + 40}};
    painter.setPen(QPen(kBoxFill, 3));
    painter.drawPolyline(tear, 5);
    painter.setPen(QPen(grey, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF hill[] = {{icon.left() + 10, icon.top() + 36}, {icon.left() + 18, icon.top() + 26},
                            {icon.left() + 24, icon.top() + 32}, {icon.left() + 32, icon.top() + 22},
                            {icon.left() + 38, icon.top() + 36}};
    painter.drawPolyline(hill, 5);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(0xFF757575));
    painter.drawText(QRectF(box.left() + 8, top + 56, box.width() - 16, textHeight),
                     Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(text, Qt::ElideRight, box.width() - 16));
    painter.restore();
}
