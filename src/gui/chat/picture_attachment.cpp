/*
 * Turns picture bytes into an ImageAttachment, or into a refusal text when a limit or the format
 * stands in the way. The path-based entry checks the size on disk, reads the file and hands over
 * to the bytes-based one, which runs its checks from cheap to costly: byte count, format, pixel
 * count, and a full decode only when the picture must be scaled or re-encoded. Results carry
 * either an attachment or an error, or neither when the file cannot be opened.
 */
#include "chat/picture_attachment.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

namespace pictures {

namespace {

// Formats as QImageReader names them, with the MIME type the services accept as is.
struct Format {
    const char *reader;
    const char *mime;
    bool passesThrough; // sent unchanged when small enough
};
// JPEG stands under two names that share one MIME type. BMP carries the PNG type because it is
// re-encoded and never leaves as BMP.
constexpr Format kFormats[] = {
    {"png", "image/png", true}, {"jpeg", "image/jpeg", true}, {"jpg", "image/jpeg", true},
    {"gif", "image/gif", true}, {"webp", "image/webp", true}, {"bmp", "image/png", false},
};

const Format *_formatOf(const QByteArray &name)
{
    for (const Format &f : kFormats)
        if (name == f.reader)
            return &f;
    return nullptr;
}

QString _name(const QString &path) { return QFileInfo(path).fileName(); }

// WebP by its RIFF header, for systems whose Qt has no WebP reader (then it is sent as it is).
bool _looksLikeWebp(const QByteArray &bytes)
{
    // Bytes 4 to 7 hold the RIFF length, so they are skipped between the two marks.
    return bytes.size() >= 16 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP";
}

} // namespace

bool hasPictureExtension(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot is compared whole, and only the last suffix counts: "a.tar.PNG" gives
    // "png".
    const QString ext = (dot < 0 ? name : name.mid(dot + 1)).toLower();
    static const QStringList accepted{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                      QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return accepted.contains(ext);
}

Result fromBytes(const QByteArray &bytes, const QString &path)
{
    Result result;
    // Checked here as well as in fromFile, since callers may bring bytes that never were a file.
    // Exactly 20 MB still passes.
    if (bytes.size() > kMaxBytes) {
        result.error = QStringLiteral("图片超过 20 MB，无法添加：%1").arg(_name(path));
        return result;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const Format *format = _formatOf(reader.format());
    if (!format && _looksLikeWebp(bytes)) {
        ImageAttachment image;
        image.path = path;
        image.bytes = bytes;
        image.mimeType = QStringLiteral("image/webp");
        result.attachment = image;
        return result;
    }
    if (!format) {
        result.error = QStringLiteral("不是可识别的图片，无法添加：%1").arg(_name(path));
        return result;
    }
    const QSize size = reader.size();
    // Widened before multiplying, because 100000 x 100000 would overflow an int. 8000 x 5000 is
    // exactly the cap and passes.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels) {
        result.error = QStringLiteral("图片超过 4000 万像素，无法添加：%1").arg(_name(path));
        return result;
    }

    ImageAttachment image;
    image.path = path;
    const bool tooLarge = size.isValid() && std::max(size.width(), size.height()) > kMaxSide;
    if (format->passesThrough && !tooLarge) {
        image.bytes = bytes;
        image.mimeType = QString::fromLatin1(format->mime);
        if (size.isValid()) {
            image.width = size.width();
            image.height = size.height();
        }
        result.attachment = image;
        return result;
    }

    // Scaled down or re-encoded: decode, then write JPEG for photographs and PNG otherwise.
    const QImage decoded =
        PictureDecoder::decodeNow({{bytes, {}, {}}, tooLarge ? QSize(kMaxSide, kMaxSide) : QSize()}).image;
    // A readable header does not promise readable pixels, so a truncated picture can get this far
    // and fail here.
    if (decoded.isNull()) {
        result.error = QStringLiteral("不是可识别的图片，无法添加：%1").arg(_name(path));
        return result;
    }
    // Only JPEG input stays JPEG; a scaled GIF or WebP becomes PNG, as does a BMP of any size.
    const bool jpeg = qstrcmp(format->mime, "image/jpeg") == 0;
    QByteArray encoded;
    QBuffer out(&encoded);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, jpeg ? "jpeg" : "png");
    if (jpeg)
        writer.setQuality(85);
    if (!writer.write(decoded)) {
        result.error = QStringLiteral("不是可识别的图片，无法添加：%1").arg(_name(path));
        return result;
    }
    image.bytes = encoded;
    image.mimeType = jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png");
    // Taken from the decoded image, as scaling may have made the header's size obsolete.
    image.width = decoded.width();
    image.height = decoded.height();
    result.attachment = image;
    return result;
}

Result fromFile(const QString &path)
{
    QFile file(path);
    // Asking for the size first avoids loading a huge file just to refuse it. A missing file
    // reports 0 and fails at open instead.
    if (file.size() > kMaxBytes)
        return Result{std::nullopt, QStringLiteral("图片超过 20 MB，无法添加：%1").arg(_name(path))};
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return fromBytes(file.readAll(), path);
}

PictureSource sourceOf(const ImageAttachment &attachment)
{
    PictureSource source;
    if (attachment.bytes)
        source.bytes = *attachment.bytes;
    else if (attachment.path)
        source.path = *attachment.path;
    return source;
}

} // namespace pictures
