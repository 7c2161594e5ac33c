#pragma once

#include "widgets/markdown_block.h"

#include <QImage>

// The picture of an MdImage inside a line of text: decoded from a data URI or the application's
// own resources; the placeholder while a network picture is pending; the error box otherwise.
class ImageBox final : public MarkdownInlineBox {
public:
    enum class State { loaded, loading, failed };

    ImageBox(const QString &url, QString alt);

    void layout(double maxWidth) override;
    QSizeF size() const override { return _size; }
    void paint(QPainter &painter, QPointF topLeft) const override;
    QString plainText() const override { return _alt; }

    State state() const { return _state; }
    const QImage &image() const { return _image; }

    // Decoding limits: a small file must not expand into gigabytes.
    static constexpr qsizetype kMaxBytes = 20 * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;
    // Decodes bytes as an image within the limits; a null image when they do not decode.
    static QImage decode(const QByteArray &bytes);

private:
    QString _alt;
    State _state = State::failed;
    QImage _image;
    QSizeF _size{200, 150};
};
