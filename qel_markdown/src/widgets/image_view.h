#pragma once

#include "widgets/markdown_block.h"

#include <qel_markdown/picture_decoder.h>

#include <QHash>
#include <QImage>
#include <QObject>

#include <memory>

// What the pictures of one answer may take to decode, counted at their full size (what decoding
// needs, whatever size they are shown at). A picture is counted once however many boxes show it.
// UI thread only.
class PictureBudget {
public:
    static constexpr qint64 kAnswerBytes = 512LL * 1024 * 1024;

    explicit PictureBudget(qint64 limit = kAnswerBytes) : _limit(limit) {}
    // False when `bytes` more would pass the limit; a picture already held is always granted.
    bool take(const QString &key, qint64 bytes);
    void give(const QString &key);
    qint64 used() const { return _used; }

private:
    struct Hold {
        qint64 bytes = 0;
        int holders = 0;
    };
    QHash<QString, Hold> _holds;
    qint64 _limit;
    qint64 _used = 0;
};

struct ShownPicture;

// The picture of an MdImage inside a line of text: from a data URI or the application's own
// resources at once; an http(s) picture only after the user taps its placeholder (which names the
// host), then with progress until it arrives; the error box when it cannot be shown or the
// answer's budget is spent. Pictures are decoded on the pictures worker at the size they are
// shown; until then a placeholder of that size stands in.
class ImageBox final : public MarkdownInlineBox {
public:
    enum class State {
        loaded,
        decoding,  // the size is known, the picture is on its way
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
    // The decoded picture (at the size shown, or larger); null until it arrived.
    const QImage &image() const { return _image; }
    // The picture's own size; invalid until known.
    QSize naturalSize() const { return _natural; }
    const QString &url() const { return _url; }
    // The host a remote picture's placeholder names.
    QString host() const;

    static constexpr qsizetype kMaxBytes = PictureDecoder::kMaxBytes;
    static constexpr qint64 kMaxPixels = PictureDecoder::kMaxPixels;

private:
    friend struct ShownPicture;
    void _sync();
    void _admit(QSize natural);
    void _release();
    void _want(QSize device);
    void _arrived();
    void _paintDecoding(QPainter &painter, const QRectF &box) const;
    void _paintAskToLoad(QPainter &painter, const QRectF &box) const;
    void _paintLoading(QPainter &painter, const QRectF &box) const;
    void _paintError(QPainter &painter, const QRectF &box) const;

    QString _url;
    QString _alt;
    const MarkdownConfig *_config = nullptr;
    bool _dark = false; // the theme's placeholder colours
    MarkdownBlockHost *_host = nullptr;
    PictureBudget *_budget = nullptr;
    bool _held = false;
    State _state = State::failed;
    PictureSource _source;
    QSize _natural;
    std::shared_ptr<ShownPicture> _shown;
    QImage _image;
    QSizeF _size{200, 150};
    double _progress = -1;              // 0..1, or -1 while the size is unknown
    int _spin = 0;                      // turns the indicator while the size is unknown
    std::unique_ptr<QObject> _listener; // its connections go with the box
    mutable QImage _scaled;             // _image at the size last painted
};
