/*
 * Shows a picture inside a line of text, from its URL to painted pixels, with a placeholder for
 * the states before that. The URL's scheme picks the way in; once the size is known, _admit()
 * charges the answer's budget, and layout() asks through _want() for a decode in device pixels.
 * Boxes of the same URL share a decode, and _arrived() moves a box on when it is done. Remote
 * pictures follow the store's entry through _sync(). Giving up a picture goes through _release(),
 * which returns both the decode and the budget.
 */
#include "widgets/image_view.h"

#include "widgets/code_highlighter.h"
#include "widgets/markdown_icons.h"
#include "widgets/remote_image_store.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

namespace {

const QColor kProgress = QColor::fromRgba(0xFF2196F3);

// The placeholder's colours on a light and on a dark theme (chosen, like code blocks, by the
// brightness of the theme's code background).
struct BoxColors {
    QColor fill;
    QColor icon;
    QColor text;
    QColor action;
};

const BoxColors &boxColors(bool dark)
{
    static const BoxColors light{QColor::fromRgba(0xFFEEEEEE), QColor::fromRgba(0xFFBDBDBD), QColor::fromRgba(0xFF757575),
                                 QColor::fromRgba(0xFF1976D2)};
    static const BoxColors darkColors{QColor::fromRgba(0xFF2C313C), QColor::fromRgba(0xFF5C6370),
                                      QColor::fromRgba(0xFF9DA5B4), QColor::fromRgba(0xFF61AFEF)};
    return dark ? darkColors : light;
}

QFont smallFont()
{
    QFont font;
    font.setPixelSize(12);
    return font;
}

} // namespace

// Charges a key once and counts its holders. With the default limit, a picture of 4000 x 3000 at 4
// bytes a pixel takes 48,000,000 bytes, so eleven different ones fit (528,000,000 of 536,870,912)
// and the twelfth is refused. A repeated take ignores `bytes`; each granted take needs one give().
bool PictureBudget::take(const QString &key, qint64 bytes)
{
    auto it = _holds.find(key);
    if (it != _holds.end()) {
        ++it->holders;
        return true;
    }
    if (_used + bytes > _limit)
        return false;
    _holds.insert(key, Hold{bytes, 1});
    _used += bytes;
    return true;
}

// Returns the bytes recorded by the first take() when the last holder leaves; an unknown key
// changes nothing.
void PictureBudget::give(const QString &key)
{
    auto it = _holds.find(key);
    if (it == _holds.end())
        return;
    if (--it->holders == 0) {
        _used -= it->bytes;
        _holds.erase(it);
    }
}

// One decode of a picture at one size, shared by the boxes that show it: a paragraph made anew
// while the answer streams shows what the box before it asked for, instead of decoding again.
struct ShownPicture : std::enable_shared_from_this<ShownPicture> {
    QString key;
    // The size in device pixels this decode was asked for.
    QSize bound;
    bool done = false;
    DecodedPicture result;
    PictureDecoder::Ticket ticket;
    // Raw pointers: a box takes itself out before it dies, through _release() in its destructor.
    QList<ImageBox *> boxes;

    // The latest decode of each URL. The entries are weak, so the table does not keep a decode
    // alive.
    static QHash<QString, std::weak_ptr<ShownPicture>> &all()
    {
        static QHash<QString, std::weak_ptr<ShownPicture>> pictures;
        return pictures;
    }
    ~ShownPicture()
    {
        // A sharper decode may have taken over this key; its entry is not expired and has to stay.
        // This object's own entry is expired by now, since its last owner is gone.
        auto it = all().find(key);
        if (it != all().end() && it->expired())
            all().erase(it);
    }
    // Enough pixels for `want`: a smaller size is scaled from them when painted.
    bool covers(QSize want) const
    {
        // Decoded at its full size already: a larger request could not bring more detail.
        if (done && !result.image.isNull() && result.image.size() == result.naturalSize)
            return true;
        return bound.width() >= want.width() && bound.height() >= want.height();
    }
    void arrive(const DecodedPicture &picture)
    {
        const std::shared_ptr<ShownPicture> self = shared_from_this(); // boxes may let go meanwhile
        done = true;
        result = picture;
        ticket.reset();
        // A copy, because a box whose picture failed removes itself from `boxes` while the loop
        // runs.
        const QList<ImageBox *> waiting = boxes;
        for (ImageBox *box : waiting)
            box->_arrived();
    }
};

ImageBox::ImageBox(const QString &url, QString alt, const MarkdownInlineContext *context)
    : _url(url), _alt(std::move(alt)), _config(context ? &context->config : nullptr),
      _dark(context && usesDarkPalette(context->theme.codeBlockBackground)),
      _budget(context && context->host ? context->host->pictureBudget() : nullptr)
{
    if (url.startsWith(u"data:image")) {
        // Only the header is read here; the Base64 text is decoded with the picture.
        _source.dataUrl = url;
        _admit(PictureDecoder::sizeOf(_source));
    } else if (url.startsWith(u"http://") || url.startsWith(u"https://")) {
        // The box is no QObject, so this one stands as the context of the connections; destroying
        // it cuts them, and the lambdas never see a dead `this`.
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
        // Reads the store at once: a box made anew for a picture already loaded goes on to
        // decoding without another tap.
        _sync();
    } else if (url.startsWith(u"asset://") || url.startsWith(u"assets/")) {
        // The application's own resources only, never the file system.
        _source.path = QStringLiteral(":/") + (url.startsWith(u"asset://") ? url.mid(8) : url);
        _admit(PictureDecoder::sizeOf(_source));
    }
    // Told of changes from now on, not while the view is still making the box.
    _host = context ? context->host : nullptr;
}

ImageBox::~ImageBox() { _release(); }

// As it is sent: a look-alike letter in an international name shows in its ASCII form.
QString ImageBox::host() const { return QUrl(_url).host(QUrl::EncodeUnicode); }

// Takes a picture whose size is known into the budget and to State::decoding. No decode starts
// here, as the size to show is only known in layout(). An invalid size or a refused budget ends in
// State::failed.
void ImageBox::_admit(QSize natural)
{
    _natural = natural;
    if (!natural.isValid()) {
        _state = State::failed;
        return;
    }
    // `_held` keeps one box from counting as two holders, which a single give() could not undo.
    if (_budget && !_held) {
        if (!_budget->take(_url, qint64(natural.width()) * natural.height() * 4)) {
            _state = State::failed;
            return;
        }
        _held = true;
    }
    _state = State::decoding;
    // A box made anew for a picture another box shows (the paragraph was rebuilt) takes its decode.
    if (std::shared_ptr<ShownPicture> shown = ShownPicture::all().value(_url).lock()) {
        _shown = shown;
        _shown->boxes.append(this);
        if (_shown->done)
            _arrived();
    }
}

// Safe to repeat: `_held` and `_shown` are cleared, so nothing is given back twice. The state is
// left to the caller. The budget is used here even from the destructor, so it must outlive the
// box.
void ImageBox::_release()
{
    if (_shown) {
        _shown->boxes.removeAll(this);
        _shown.reset();
    }
    if (_held && _budget)
        _budget->give(_url);
    _held = false;
    _image = {};
    _scaled = {};
}

// Makes sure a decode with at least `device` pixels is there or on its way: the box's own, then
// the one in the table, then a new one. A box already loaded keeps painting its old image until
// the sharper one arrives.
void ImageBox::_want(QSize device)
{
    if (_state != State::decoding && _state != State::loaded)
        return;
    if (device.isEmpty() || (_shown && _shown->covers(device)))
        return;
    std::shared_ptr<ShownPicture> shown = ShownPicture::all().value(_url).lock();
    if (!shown || !shown->covers(device)) {
        shown = std::make_shared<ShownPicture>();
        shown->key = _url;
        shown->bound = device;
        // Replaces a smaller decode in the table; boxes still showing that one keep it alive
        // themselves.
        ShownPicture::all().insert(_url, shown);
        // The box's own callback would outlive it; the shared decode owns the ticket instead.
        shown->ticket = PictureDecoder::decode(PictureRequest{_source, device},
                                               [raw = shown.get()](const DecodedPicture &p) { raw->arrive(p); });
    }
    if (_shown)
        _shown->boxes.removeAll(this);
    _shown = shown;
    _shown->boxes.append(this);
    if (_shown->done)
        _arrived();
}

// Runs from ShownPicture::arrive(), or directly when a box joins a decode that is already done.
void ImageBox::_arrived()
{
    const DecodedPicture &picture = _shown->result;
    const State before = _state;
    if (picture.image.isNull()) {
        // This may drop the last hold on the decode that `picture` refers to, so `picture` is not
        // read after it.
        _release();
        _state = State::failed;
    } else {
        _image = picture.image;
        // The old scaled copy can have the right size but the old pixels, and paint() compares
        // sizes only.
        _scaled = {};
        _state = State::loaded;
    }
    if (!_host)
        return;
    // The placeholder had the picture's size already (and a sharper decode keeps it); the error
    // box has its own.
    if (_state == State::failed && before != State::failed)
        _host->requestRelayout();
    else
        _host->requestRepaint();
}

// Brings the box in line with the store's entry; called at construction and on each change of this
// URL.
void ImageBox::_sync()
{
    const RemoteImageStore::Entry entry = RemoteImageStore::instance().entry(_url);
    const State before = _state;
    switch (entry.status) {
    case RemoteImageStore::Status::idle:
        _release();
        _state = State::askToLoad;
        break;
    case RemoteImageStore::Status::loading:
        _state = State::loading;
        // 300 of 1200 bytes give 0.25; an unknown total gives -1, which selects the turning
        // indicator.
        _progress = entry.total > 0 ? std::clamp(double(entry.received) / double(entry.total), 0.0, 1.0) : -1;
        break;
    case RemoteImageStore::Status::loaded:
        // A further change of a loaded entry must not admit the picture again and throw it back to
        // decoding.
        if (_state != State::decoding && _state != State::loaded) {
            _source.bytes = entry.bytes;
            _admit(entry.size);
        }
        break;
    case RemoteImageStore::Status::failed:
        _release();
        _state = State::failed;
        break;
    }
    if (!_host)
        return;
    // A picture on its way (or gone) changes the size of the line around it.
    const auto sized = [](State s) { return s == State::loaded || s == State::decoding; };
    // The other states share the 200 x 150 placeholder, so going from askToLoad to loading only
    // needs a repaint.
    if (sized(before) != sized(_state))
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
    if (_state == State::loaded && _config && _config->onImageTap && _shown) {
        const auto onTap = _config->onImageTap; // the callback may change the configuration
        // Copied first: the callback may cause this box to let go of the decode that holds the
        // bytes.
        const QByteArray encoded = _shown->result.encoded;
        onTap(encoded);
    }
}

// Fits the picture to the width, then to the height limit, without enlarging it. A 1600 x 1200
// picture with 800 of width gets scale 0.5, so 800 x 600; a height limit of 300 lowers that to
// 0.25, so 400 x 300. A limit of 0 means none.
void ImageBox::layout(double maxWidth)
{
    if (_state != State::loaded && _state != State::decoding) {
        _size = {200, 150};
        return;
    }
    const QSizeF natural(_natural);
    double scale = 1;
    if (maxWidth > 0 && natural.width() > maxWidth)
        scale = maxWidth / natural.width();
    const int maxHeight = _config ? _config->imageMaxHeight : 0;
    if (maxHeight > 0 && natural.height() * scale > maxHeight)
        scale = maxHeight / natural.height();
    _size = natural * scale;
    // Decoded for the screen with the most pixels the view may be moved to.
    const double ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // A very flat picture, say 500 x 0.1, would round to a height of 0, and _want() ignores empty
    // sizes.
    _want((_size * ratio).toSize().expandedTo(QSize(1, 1)));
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
        const QImage *shown = &_image;
        if (_image.size() != device && !device.isEmpty()) {
            // Kept until the painted size or the image changes; the aspect ratio is ignored
            // because `device` is already rounded to whole pixels.
            if (_scaled.size() != device)
                _scaled = _image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            shown = &_scaled;
        }
        painter.setClipPath(clip);
        painter.drawImage(box, *shown);
        painter.restore();
        return;
    }
    painter.fillPath(clip, boxColors(_dark).fill);
    if (_state == State::decoding)
        _paintDecoding(painter, box);
    else if (_state == State::askToLoad)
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
    // Icon, gap, host line, gap and action line, centred as one block; the text below starts at
    // 48, after icon and first gap.
    const double block = 40 + 8 + fm.height() + 4 + fm.height();
    const double top = box.top() + (box.height() - block) / 2;
    const BoxColors &colors = boxColors(_dark);
    mdicons::picture(painter, QRectF(box.center().x() - 20, top, 40, 40), colors.icon);
    painter.setFont(font);
    const QRectF line(box.left() + 8, top + 48, box.width() - 16, fm.height());
    painter.setPen(colors.text);
    painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(host(), Qt::ElideMiddle, line.width()));
    painter.setPen(colors.action);
    painter.drawText(line.translated(0, fm.height() + 4), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("点击加载图片"));
}

void ImageBox::_paintDecoding(QPainter &painter, const QRectF &box) const
{
    // The placeholder has the picture's own size, which may be tiny: a box 30 wide gets an icon of
    // 22, and under 12 none is drawn.
    const double side = std::min({40.0, box.width() - 8, box.height() - 8});
    if (side >= 12)
        mdicons::picture(painter, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                         boxColors(_dark).icon);
}

void ImageBox::_paintLoading(QPainter &painter, const QRectF &box) const
{
    const QRectF ring(box.center() - QPointF(16, 16), QSizeF(32, 32));
    painter.setPen(QPen(QColor::fromRgba(0x332196F3), 3));
    painter.drawEllipse(ring);
    painter.setPen(QPen(kProgress, 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, so 90 * 16 is the top and a negative span runs
    // clockwise. Progress 0.25 spans -1440, a quarter turn; the floor of 0.02 keeps a short arc
    // visible at the start.
    if (_progress >= 0)
        painter.drawArc(ring, 90 * 16, -int(std::lround(360 * 16 * std::max(0.02, _progress))));
    else
        painter.drawArc(ring, (90 - _spin * 30) * 16, -100 * 16);
}

// Shows the alternative text under the icon, or a general message when there is none, cut at the
// end to fit one line.
void ImageBox::_paintError(QPainter &painter, const QRectF &box) const
{
    const QFont font = smallFont();
    const QFontMetricsF fm(font);
    const QString text = _alt.isEmpty() ? QStringLiteral("图片加载失败") : _alt;
    const double textHeight = fm.height();
    const double top = box.top() + (box.height() - 48 - 8 - textHeight) / 2;
    const BoxColors &colors = boxColors(_dark);
    mdicons::brokenPicture(painter, QRectF(box.center().x() - 24, top, 48, 48), colors.icon, colors.fill);
    painter.setFont(font);
    painter.setPen(colors.text);
    painter.drawText(QRectF(box.left() + 8, top + 56, box.width() - 16, textHeight), Qt::AlignHCenter | Qt::AlignTop,
                     fm.elidedText(text, Qt::ElideRight, box.width() - 16));
}
