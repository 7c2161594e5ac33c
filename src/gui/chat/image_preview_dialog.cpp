/*
 * Shows a list of pictures as pages of a horizontal pager, painted by the dialog itself with child
 * buttons on top. `_offset` is the pager's position in pages, moved by a drag or by the page
 * animation; `_currentIndex` follows in _settle, once that animation has run to its end. Decoded
 * pictures arrive through callbacks that fill `_images`, while an invalid entry in `_natural`
 * marks a page as failed. One fade animation serves opening and closing, and `_closing` tells its
 * end handler which of the two has finished.
 */
#include "chat/image_preview_dialog.h"

#include "chat/picture_attachment.h"
#include "controls/app_icon.h"
#include "controls/overlay.h"
#include "controls/plain_tool_tip.h"
#include "controls/view_style.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Limits for the wheel, relative to the size _imageRect gives, which counts as 1.
constexpr qreal kMinZoom = 0.5;
constexpr qreal kMaxZoom = 5;
constexpr int kTopBarHeight = 64;
const QColor kFailureColor = QColor::fromRgba(0x8AFFFFFF);

// A round or square translucent button holding one white icon. It draws its own opacity: a
// graphics effect inside the preview's fade effect would nest two offscreen painters.
class PreviewButton : public QAbstractButton {
public:
    PreviewButton(const QString &icon, bool round, QColor fill, QWidget *parent)
        : QAbstractButton(parent), _icon(AppIcon::material(icon)), _round(round), _fill(fill),
          _fadeTo(new QVariantAnimation(this))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        _fadeTo->setDuration(200);
        connect(_fadeTo, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _opacity = v.toReal();
            update();
        });
    }

    // Enabled buttons are opaque; disabled ones fade to 0.3 and ignore presses.
    void setActive(bool active)
    {
        // The enabled state is set before the early return. The fade is compared by its target,
        // not by the shown opacity, so a repeated call during a running fade does not restart it.
        const qreal target = active ? 1.0 : 0.3;
        setEnabled(active);
        if (qFuzzyCompare(_target, target))
            return;
        _target = target;
        _fadeTo->stop();
        // Starting from the opacity shown now avoids a jump when the button is switched back
        // halfway through a fade.
        _fadeTo->setStartValue(_opacity);
        _fadeTo->setEndValue(target);
        _fadeTo->start();
    }
    qreal shownOpacity() const { return _opacity; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(_opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(_fill);
        if (_round)
            p.drawEllipse(QRectF(rect()));
        else
            p.drawRoundedRect(QRectF(rect()), 8, 8);
        if (_round) {
            // A faint ring keeps the button visible on the dark backdrop.
            p.setPen(QPen(QColor(255, 255, 255, 40), 1));
            // The half pixel inset keeps the 1 px ring inside the button.
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        // The icon scales with the button: a round one of 44 px gets an icon of 30.8 px, the
        // square one of 40 px gets 22 px.
        const qreal s = std::min(width(), height()) * (_round ? 0.7 : 0.55);
        _icon.paint(&p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), Qt::white);
    }

private:
    AppIcon _icon;
    bool _round;
    QColor _fill;
    QVariantAnimation *_fadeTo;
    qreal _opacity = 1;
    qreal _target = 1;
};

} // namespace

// An empty list counts as one page, so the clamp's upper bound is never below 0; that page has no
// valid size and shows the failure view. The initialisers rely on the members' declaration order:
// the count, then the index clamped by it, then the offset taken from the index.
ImagePreviewDialog::ImagePreviewDialog(const QList<ImageAttachment> &images, int initialIndex, QWidget *parent)
    : QWidget(parent), _totalCount(images.isEmpty() ? 1 : int(images.size())),
      _currentIndex(std::clamp(initialIndex, 0, _totalCount - 1)), _offset(_currentIndex),
      _pageAnimation(new QVariantAnimation(this)), _fade(new QVariantAnimation(this)),
      _opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("imagePreview"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // The lists get their final length here and are not resized later, so the index each decode
    // callback captures stays valid.
    _images.resize(_totalCount);
    _natural.resize(_totalCount);
    _decoding.resize(_totalCount);
    // No more pixels than the screen shows; a zoomed picture is scaled up from them.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The screen size is in logical pixels: 1920 x 1080 at a ratio of 2 gives a bound of 3840 x
    // 2160.
    const QSize bound = screen ? (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize() : QSize(1920, 1080);
    for (int i = 0; i < images.size(); ++i) {
        const PictureSource source = pictures::sourceOf(images.at(i));
        _natural[i] = PictureDecoder::sizeOf(source, true);
        // A picture whose size can't be read is never queued; its invalid size already makes
        // isBroken true.
        if (!_natural[i].isValid())
            continue;
        _decoding[i] = PictureDecoder::decode({source, bound, false, true}, [this, i](const DecodedPicture &picture) {
            // Clearing the ticket is what ends isDecoding. If the picture came back null, the size
            // is dropped as well, which turns the page from pending into failed.
            _decoding[i].reset();
            _images[i] = picture.image;
            if (picture.image.isNull())
                _natural[i] = {};
            update();
        });
    }

    // The dialog starts fully transparent; showEvent starts the fade that reveals it.
    _opacity->setOpacity(0);
    setGraphicsEffect(_opacity);
    _fade->setDuration(kFadeMs);
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    connect(_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { _opacity->setOpacity(v.toReal()); });
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        // The fade-in ends here too and needs nothing more. After a fade-out, closed() is emitted
        // before the dialog is removed, so directly connected receivers still find it in place.
        if (!_closing)
            return;
        emit closed();
        if (Overlay *overlay = Overlay::of(this); overlay && parentWidget() == overlay)
            overlay->remove(this);
        else
            deleteLater();
    });

    _pageAnimation->setDuration(kPageMs);
    _pageAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_pageAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _offset = v.toReal();
        update();
    });
    connect(_pageAnimation, &QVariantAnimation::finished, this, &ImagePreviewDialog::_settle);

    auto *close = new PreviewButton(QStringLiteral("close"), false, QColor(255, 255, 255, 40), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(plainToolTipText(QStringLiteral("关闭")));
    connect(close, &QAbstractButton::clicked, this, &ImagePreviewDialog::dismiss);
    _closeButton = close;
    // With a single page both pointers stay null, which _syncButtons, _placeChildren and
    // buttonOpacity allow for.
    if (_totalCount > 1) {
        auto *previous = new PreviewButton(QStringLiteral("chevron_left"), true, QColor(0, 0, 0, 110), this);
        previous->setObjectName(QStringLiteral("previousButton"));
        previous->setToolTip(plainToolTipText(QStringLiteral("上一张")));
        connect(previous, &QAbstractButton::clicked, this, &ImagePreviewDialog::goPrevious);
        auto *next = new PreviewButton(QStringLiteral("chevron_right"), true, QColor(0, 0, 0, 110), this);
        next->setObjectName(QStringLiteral("nextButton"));
        next->setToolTip(plainToolTipText(QStringLiteral("下一张")));
        connect(next, &QAbstractButton::clicked, this, &ImagePreviewDialog::goNext);
        _previousButton = previous;
        _nextButton = next;
    }
    _syncButtons();
}

QString ImagePreviewDialog::counterText() const
{
    if (_totalCount <= 1)
        return {};
    return QString::number(_currentIndex + 1) + QStringLiteral(" / ") + QString::number(_totalCount);
}

QString ImagePreviewDialog::hintText() const
{
    return _totalCount < 2 ? QStringLiteral("双指缩放 · 双击关闭") : QStringLiteral("双指缩放 · 左右滑动切换 · 双击关闭");
}

qreal ImagePreviewDialog::buttonOpacity(const QAbstractButton *button)
{
    // The cast is unchecked: pass a button of this dialog or null. Any other QAbstractButton would
    // be read as the wrong type.
    return button ? static_cast<const PreviewButton *>(button)->shownOpacity() : 0;
}

bool ImagePreviewDialog::isBroken(int index) const
{
    // An index out of range counts as broken, so callers that test this first can use at()
    // afterwards.
    return index < 0 || index >= _natural.size() || !_natural.at(index).isValid();
}

bool ImagePreviewDialog::isDecoding(int index) const { return bool(_decoding.value(index)); }

void ImagePreviewDialog::dismiss()
{
    if (_closing)
        return;
    // Set before the fade starts, because the fade's end handler reads it to decide whether to
    // remove the dialog.
    _closing = true;
    _pageAnimation->stop();
    _fade->stop();
    // Closing during the fade-in continues from the opacity reached, for example from 0.4 down to
    // 0, instead of flashing to full first.
    _fade->setStartValue(_opacity->opacity());
    _fade->setEndValue(0.0);
    _fade->start();
}

void ImagePreviewDialog::goPrevious()
{
    // The target is counted from the settled page, not from the moving offset. Two quick calls on
    // page 2 both aim at page 1, since `_currentIndex` does not change until the slide ends.
    if (_currentIndex > 0)
        _animatePageTo(_currentIndex - 1);
}

void ImagePreviewDialog::goNext()
{
    if (_currentIndex < _totalCount - 1)
        _animatePageTo(_currentIndex + 1);
}

void ImagePreviewDialog::_animatePageTo(int page)
{
    if (_closing)
        return;
    _pageAnimation->stop();
    // Starting at the present offset lets a slide take over from a drag or from an interrupted
    // slide without a jump.
    _pageAnimation->setStartValue(_offset);
    _pageAnimation->setEndValue(qreal(page));
    _pageAnimation->start();
}

void ImagePreviewDialog::_settle()
{
    const int page = std::clamp(int(std::lround(_offset)), 0, _totalCount - 1);
    _offset = page;
    // Zoom and pan belong to the page being left, so they are reset only when the page changes. A
    // slide back to the same page keeps them.
    if (page != _currentIndex) {
        _currentIndex = page;
        _zoom = 1;
        _pan = {};
        _syncButtons();
    }
    update();
}

void ImagePreviewDialog::_syncButtons()
{
    if (_previousButton)
        static_cast<PreviewButton *>(_previousButton)->setActive(_currentIndex > 0);
    if (_nextButton)
        static_cast<PreviewButton *>(_nextButton)->setActive(_currentIndex < _totalCount - 1);
}

void ImagePreviewDialog::_placeChildren()
{
    // 40 px high at 12 px from the top, the button is centred in the 64 px top bar.
    _closeButton->setGeometry(width() - 16 - 40, 12, 40, 40);
    const int y = height() / 2 - 22;
    if (_previousButton)
        _previousButton->setGeometry(16, y, 44, 44);
    if (_nextButton)
        _nextButton->setGeometry(width() - 16 - 44, y, 44, 44);
}

void ImagePreviewDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeChildren();
}

void ImagePreviewDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _placeChildren();
    setFocus(Qt::OtherFocusReason);
    // A dialog shown again when already opaque does not fade in twice, and one that is closing is
    // not faded back in.
    if (!_closing && _opacity->opacity() < 1 && _fade->state() != QAbstractAnimation::Running)
        _fade->start();
}

QRectF ImagePreviewDialog::_imageRect(int index, const QRectF &page) const
{
    // Its own size, as when it was read whole, whatever size it was decoded at.
    QSizeF size = _natural.at(index);
    // Pictures are scaled down but not up: 4000 x 3000 on a page of 1000 x 1000 becomes 1000 x
    // 750, while 200 x 100 keeps its size.
    if (size.width() > page.width() || size.height() > page.height())
        size.scale(page.size(), Qt::KeepAspectRatio);
    return QRectF(page.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void ImagePreviewDialog::_paintPill(QPainter &p, const QRectF &rect) const
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

void ImagePreviewDialog::_paintPage(QPainter &p, int index, const QRectF &page, bool current) const
{
    if (isBroken(index)) {
        const QRectF icon(page.center().x() - 32, page.center().y() - 44, 64, 64);
        AppIcon::material(QStringLiteral("broken_image")).paint(&p, icon, kFailureColor);
        p.setPen(kFailureColor);
        p.setFont(viewstyle::font(14));
        p.drawText(QRectF(page.left(), icon.bottom() + 8, page.width(), 24), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("图片加载失败"));
        return;
    }
    QRectF target = _imageRect(index, page);
    // Zoom and pan apply to the settled page alone; a neighbour sliding in is drawn at its plain
    // size. The rectangle grows about its own centre and is then moved by the pan.
    if (current) {
        const QPointF c = target.center();
        target = QRectF(c - QPointF(target.width() * _zoom / 2, target.height() * _zoom / 2), target.size() * _zoom)
                     .translated(_pan);
    }
    if (_images.at(index).isNull())
        return; // still decoding
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, _images.at(index));
}

void ImagePreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The route's barrier under the page's own shade: the chat stays faintly visible.
    p.fillRect(rect(), QColor::fromRgba(0xDD000000));
    // The two shades multiply: the first lets about 13% through and the second about 15% of that,
    // so roughly 2% of the chat remains visible.
    p.fillRect(rect(), QColor(0, 0, 0, int(0.85 * 255)));

    const QRectF area(rect());
    // Covers just the pages that touch the view: an offset of 1.3 paints pages 1 and 2, and 1.0
    // paints page 1 alone. The bounds drop the missing neighbour when the pager is pulled past an
    // end.
    for (int i = std::max(0, int(std::floor(_offset))); i <= std::min(_totalCount - 1, int(std::ceil(_offset))); ++i) {
        // With a width of 1000 and an offset of 1.3, page 1 starts at -300 and page 2 at 700.
        const QRectF page = area.translated((i - _offset) * width(), 0);
        p.save();
        // Without the clip a zoomed picture would spill over the page next to it during a slide.
        p.setClipRect(page);
        _paintPage(p, i, page, i == _currentIndex);
        p.restore();
    }

    QLinearGradient shade(0, 0, 0, kTopBarHeight);
    shade.setColorAt(0, QColor(0, 0, 0, 128));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.fillRect(QRectF(0, 0, width(), kTopBarHeight), shade);

    // Bottom bar: the counter above the hint, on pills.
    const QFont hintFont = viewstyle::font(12);
    const QFontMetrics hfm(hintFont);
    const QString hint = hintText();
    // Left padding, icon, gap, text, right padding. The text rectangle below repeats the same 16 +
    // 16 + 6, so change them together.
    const qreal hintWidth = 16 + 16 + 6 + hfm.horizontalAdvance(hint) + 16;
    QRectF hintPill((width() - hintWidth) / 2, height() - 24 - 30, hintWidth, 30);
    _paintPill(p, hintPill);
    AppIcon::material(QStringLiteral("zoom_in"))
        .paint(&p, QRectF(hintPill.left() + 16, hintPill.center().y() - 8, 16, 16), QColor(255, 255, 255, 200));
    p.setFont(hintFont);
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(hintPill.adjusted(16 + 16 + 6, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft, hint);
    if (_totalCount > 1) {
        const QFont counterFont = viewstyle::font(14, QFont::Medium);
        const QString counter = counterText();
        const qreal w = QFontMetrics(counterFont).horizontalAdvance(counter) + 28;
        const QRectF pill((width() - w) / 2, hintPill.top() - 10 - 30, w, 30);
        _paintPill(p, pill);
        p.setFont(counterFont);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, counter);
    }
}

void ImagePreviewDialog::keyPressEvent(QKeyEvent *event)
{
    // Repeats are swallowed for every key, so holding an arrow down turns one page rather than
    // running through them all.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        break;
    case Qt::Key_Left:
        goPrevious();
        break;
    case Qt::Key_Right:
        goNext();
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void ImagePreviewDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _dragging = true;
    _pressPos = _lastPos = event->position();
    // Paging is measured from the press point and this offset, while panning adds up the moves
    // since `_lastPos`. Stopping the animation lets a page be caught in mid-slide.
    _pressOffset = _offset;
    _pageAnimation->stop();
}

void ImagePreviewDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging)
        return;
    const QPointF delta = event->position() - _lastPos;
    _lastPos = event->position();
    // The same drag pans a magnified picture and turns pages otherwise. The small margin absorbs
    // rounding left in the zoom by repeated multiplication.
    if (_zoom > 1.0001) {
        _pan += delta;
    } else if (_totalCount > 1 && width() > 0) {
        // Past the first and the last page the pager gives way only a little.
        qreal offset = _pressOffset - (event->position().x() - _pressPos.x()) / width();
        // With three pages the offset stays between -0.15 and 2.15.
        offset = std::clamp(offset, -0.15, _totalCount - 1 + 0.15);
        _offset = offset;
    }
    update();
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_dragging)
        return;
    _dragging = false;
    if (_zoom > 1.0001 || _totalCount <= 1 || width() <= 0)
        return;
    // The drag must pass a fifth of the width to change page: on a width of 1000, 250 px to the
    // left goes on to the next page and 150 px slides back.
    const qreal moved = _offset - _currentIndex;
    int target = _currentIndex;
    if (moved > 0.2)
        target = std::min(_totalCount - 1, _currentIndex + 1);
    else if (moved < -0.2)
        target = std::max(0, _currentIndex - 1);
    // One is added to both sides because qFuzzyCompare does not work against zero, the offset of
    // the first page. A plain click thus starts no animation.
    if (!qFuzzyCompare(_offset + 1, qreal(target) + 1))
        _animatePageTo(target);
}

void ImagePreviewDialog::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt delivers the second press of a double click here and not to mousePressEvent, so no drag
    // begins while the dialog fades.
    if (event->button() == Qt::LeftButton)
        dismiss();
}

void ImagePreviewDialog::wheelEvent(QWheelEvent *event)
{
    const int steps = event->angleDelta().y();
    if (steps == 0 || isBroken(_currentIndex))
        return;
    // The zoom is exponential in the wheel angle, so equal turns up and down cancel out between
    // the limits. A usual notch of 120 units multiplies it by about 1.2.
    const qreal factor = std::pow(1.0015, steps);
    const qreal zoom = std::clamp(_zoom * factor, kMinZoom, kMaxZoom);
    // Zoom about the pointer: the point under it stays put.
    const QPointF centre = QRectF(rect()).center() + _pan;
    const QPointF pointer = event->position();
    // Must come before `_zoom` is overwritten, as it needs the ratio of new to old. With the
    // pointer 100 px right of the centre, going from 1 to 2 shifts the pan by -100. At a limit the
    // ratio is 1 and nothing moves.
    _pan += (pointer - centre) * (1 - zoom / _zoom);
    _zoom = zoom;
    // From 1 down a drag turns pages and can't pan, so the picture is centred again.
    if (_zoom <= 1)
        _pan = {};
    update();
    event->accept();
}

namespace {

// Takes over the dialog: without an overlay it is deleted and null is returned. Otherwise it
// covers the overlay and follows its size; using the dialog as the connection's context ends the
// connection when the dialog is destroyed.
ImagePreviewDialog *openPreview(QWidget *context, ImagePreviewDialog *dialog)
{
    Overlay *overlay = context ? Overlay::of(context) : nullptr;
    if (!overlay) {
        delete dialog;
        return nullptr;
    }
    dialog->setGeometry(overlay->rect());
    QObject::connect(overlay, &Overlay::windowResized, dialog,
                     [dialog, overlay] { dialog->setGeometry(overlay->rect()); });
    overlay->insert(dialog);
    dialog->setFocus(Qt::OtherFocusReason);
    return dialog;
}

} // namespace

ImagePreviewDialog *showAttachmentPreview(QWidget *context, const QList<ImageAttachment> &images, int index)
{
    // Checked before the dialog is built, because its constructor already reads picture sizes and
    // queues decoding. An index out of range is clamped there.
    if (!context || !Overlay::of(context))
        return nullptr;
    return openPreview(context, new ImagePreviewDialog(images, index));
}
