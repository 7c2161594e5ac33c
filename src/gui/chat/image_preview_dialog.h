#pragma once

#include "models/chat_message.h"

#include <qel_markdown/picture_decoder.h>

#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QVariantAnimation;

// A message's pictures one at a time over the whole window on a dark backdrop: zoom (wheel,
// 0.5 to 5 times) and pan, paging by swipe, buttons and arrow keys, a counter and a hint line.
// Closes by double click, the close button or Escape, fading out over 300 ms. Lives in the
// window's overlay and holds the keyboard focus while open.
class ImagePreviewDialog : public QWidget {
    Q_OBJECT
public:
    // The pictures are decoded on the pictures worker at the size of the screen; a page shows
    // nothing but the backdrop until its picture arrives.
    ImagePreviewDialog(const QList<ImageAttachment> &images, int initialIndex, QWidget *parent = nullptr);

    int currentIndex() const { return _currentIndex; }
    // The number of pictures, or 1 for an empty list.
    int totalCount() const { return _totalCount; }
    qreal zoom() const { return _zoom; }
    QPointF pan() const { return _pan; }
    // "2 / 3", or "" when there is one picture.
    QString counterText() const;
    QString hintText() const;
    // Whether picture i could not be shown (no bytes, no file, or not decodable).
    bool isBroken(int index) const;
    // Whether picture i is still being decoded.
    bool isDecoding(int index) const;
    // Picture i as decoded for the screen; null until it arrived.
    QImage image(int index) const { return _images.value(index); }
    bool isClosing() const { return _closing; }

    QAbstractButton *closeButton() const { return _closeButton; }
    // None when there is one picture.
    QAbstractButton *previousButton() const { return _previousButton; }
    QAbstractButton *nextButton() const { return _nextButton; }
    // The opacity a previous or next button is drawn with now.
    static qreal buttonOpacity(const QAbstractButton *button);

    // Starts the fade-out; the preview leaves the overlay when it ends.
    void dismiss();
    // Moves the pager one page (300 ms, ease-in-out) when there is a page that way.
    void goPrevious();
    void goNext();

    static constexpr int kFadeMs = 300;
    static constexpr int kPageMs = 300;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _animatePageTo(int page);
    void _settle();
    void _syncButtons();
    void _placeChildren();
    QRectF _imageRect(int index, const QRectF &page) const;
    void _paintPage(QPainter &p, int index, const QRectF &page, bool current) const;
    void _paintPill(QPainter &p, const QRectF &rect) const;

    QList<QImage> _images; // null: not here yet, or the failure view
    QList<QSize> _natural; // invalid: the failure view
    QList<PictureDecoder::Ticket> _decoding;
    int _totalCount;
    int _currentIndex;
    qreal _offset; // the pager's position in pages
    qreal _zoom = 1;
    QPointF _pan;
    bool _dragging = false;
    bool _closing = false;
    QPointF _pressPos;
    QPointF _lastPos;
    qreal _pressOffset = 0;
    QVariantAnimation *_pageAnimation;
    QVariantAnimation *_fade;
    QGraphicsOpacityEffect *_opacity;
    QAbstractButton *_closeButton;
    QAbstractButton *_previousButton = nullptr;
    QAbstractButton *_nextButton = nullptr;
};

// Opens the preview over the window of `context` on picture `index`; returns at once (the
// preview, or none without an overlay).
ImagePreviewDialog *showAttachmentPreview(QWidget *context, const QList<ImageAttachment> &images, int index);
