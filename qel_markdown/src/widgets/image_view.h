#pragma once

#include "widgets/markdown_block.h"

#include <QImage>
#include <QObject>

#include <memory>

// The picture of an MdImage inside a line of text: decoded from a data URI or the application's
// own resources at once; an http(s) picture only after the user taps its placeholder (which names
// the host), then with progress until it arrives; the error box when it cannot be shown.
class ImageBox final : public MarkdownInlineBox {
public:
    enum class State {
        loaded,
        askToLoad, // a remote picture nobody asked for yet
        loading,
        failed,
    };

    // Without a context the box has no host to tell and no configuration (no height limit, no tap).
    ImageBox(const QString &url, QString alt, const MarkdownInlineContext *context = nullptr);
    ~ImageBox() override;

    void layout(double maxWidth) override;
    QSizeF size() const override { return _size; }
    void paint(QPainter &painter, QPointF topLeft) const override;
    QString plainText() const override { return _alt; }
    bool hasTapAction() const override;
    void tap() override;

    State state() const { return _state; }
    const QImage &image() const { return _image; }
    const QString &url() const { return _url; }
    // The host a remote picture's placeholder names.
    QString host() const;

    // Decoding limits: a small file must not expand into gigabytes.
    static constexpr qsizetype kMaxBytes = 20 * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;
    // Decodes bytes as an image within the limits; a null image when they do not decode.
    static QImage decode(const QByteArray &bytes);

private:
    void _sync();
    void _paintAskToLoad(QPainter &painter, const QRectF &box) const;
    void _paintLoading(QPainter &painter, const QRectF &box) const;
    void _paintError(QPainter &painter, const QRectF &box) const;

    QString _url;
    QString _alt;
    const MarkdownConfig *_config = nullptr;
    MarkdownBlockHost *_host = nullptr;
    State _state = State::failed;
    QImage _image;
    QSizeF _size{200, 150};
    double _progress = -1; // 0..1, or -1 while the size is unknown
    int _spin = 0;         // turns the indicator while the size is unknown
    std::unique_ptr<QObject> _listener; // its connections go with the box
    mutable QImage _scaled;             // _image at the size last painted
};
