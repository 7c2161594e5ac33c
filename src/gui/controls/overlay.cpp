#include "controls/overlay.h"

#include "controls/focus_ring.h"
#include "controls/image_blur.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QChildEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Room kept around a control that Tab scrolls into view: its ring and a little of what is beside.
constexpr int _kScrollMargin = 24;

// The whole of `w`, not only its text cursor as QScrollArea::ensureWidgetVisible would: a text
// box reached by Tab shows with its ring.
void _scrollIntoView(QScrollArea *scroll, QWidget *w)
{
    const QRect box(w->mapTo(scroll->widget(), QPoint()), w->size());
    const QRect want = box.adjusted(0, -_kScrollMargin, 0, _kScrollMargin);
    QScrollBar *bar = scroll->verticalScrollBar();
    const int top = bar->value();
    const int height = scroll->viewport()->height();
    if (want.height() > height || want.top() < top)
        bar->setValue(want.top());
    else if (want.bottom() + 1 > top + height)
        bar->setValue(want.bottom() + 1 - height);
}

} // namespace

// Paints the shadows of the entries that asked for one, under the overlay. It takes no pointer
// input, so views beneath keep theirs.
class OverlayShadowLayer : public QWidget {
public:
    explicit OverlayShadowLayer(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

    void setShadow(QWidget *entry, const OverlayShadow &shadow)
    {
        if (shadow.blur <= 0) {
            _shadows.remove(entry);
        } else {
            _shadows.insert(entry, {shadow, {}});
            connect(entry, &QObject::destroyed, this, [this, entry] {
                _shadows.remove(entry);
                sync();
            });
        }
        sync();
    }

    // Shown only while some visible entry has a shadow; repaints every frame of them.
    void sync()
    {
        bool any = false;
        for (auto it = _shadows.begin(); it != _shadows.end(); ++it)
            any = any || it.key()->isVisible();
        setVisible(any);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const auto *overlay = parentWidget()->findChild<Overlay *>(QString(), Qt::FindDirectChildrenOnly);
        if (!overlay)
            return;
        // In stacking order, so a higher entry's shadow falls on a lower entry's shadow only.
        for (QWidget *entry : overlay->entries()) {
            auto it = _shadows.find(entry);
            if (it == _shadows.end() || !entry->isVisible())
                continue;
            const OverlayShadow &s = it->shadow;
            const int margin = int(std::ceil(s.blur * 3));
            const QSize size = entry->size() + QSize(2 * margin, 2 * margin);
            const qreal dpr = devicePixelRatioF();
            if (it->image.size() != size * dpr) {
                QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                {
                    QPainter ip(&image);
                    ip.setRenderHint(QPainter::Antialiasing);
                    ip.scale(dpr, dpr);
                    QPainterPath path;
                    path.addRoundedRect(QRectF(margin, margin, entry->width(), entry->height()), s.radius, s.radius);
                    ip.fillPath(path, s.color);
                }
                blurImage(image, s.blur * dpr);
                image.setDevicePixelRatio(dpr);
                it->image = image;
            }
            p.drawImage(entry->pos() + s.offset - QPoint(margin, margin), it->image);
        }
    }

private:
    struct Entry {
        OverlayShadow shadow;
        QImage image; // cached for the entry's size
    };
    QHash<QWidget *, Entry> _shadows;
};

Overlay::Overlay(QWidget *window) : QWidget(window), _window(window), _shadows(new OverlayShadowLayer(window))
{
    setObjectName(QStringLiteral("overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    _shadows->setGeometry(window->rect());
    _shadows->hide();
    hide(); // shown while it holds a visible entry
    window->installEventFilter(this);
    _focusWatch =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { _onFocusChanged(now); });
}

// The entries go with the overlay's children, moving the focus as they go: no longer watched.
Overlay::~Overlay()
{
    disconnect(_focusWatch);
    delete _ring.data();
}

Overlay *Overlay::install(QWidget *window)
{
    if (auto *existing = window->findChild<Overlay *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto *overlay = new Overlay(window);
    overlay->_raiseLayers();
    return overlay;
}

Overlay *Overlay::of(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<Overlay *>(const_cast<QWidget *>(w)))
            return overlay;
        if (w->isWindow())
            if (auto *overlay = w->findChild<Overlay *>(QString(), Qt::FindDirectChildrenOnly))
                return overlay;
    }
    return nullptr;
}

void Overlay::insert(QWidget *entry, const OverlayShadow &shadow)
{
    if (qobject_cast<OverlayBarrier *>(entry) && !_focusBefore.contains(entry))
        _focusBefore.insert(entry, _window->focusWidget());
    entry->setParent(this);
    _entries.removeAll(entry);
    _entries.append(entry);
    entry->installEventFilter(this);
    entry->raise();
    _shadows->setShadow(entry, shadow);
    entry->show();
    _updateMask();
}

void Overlay::remove(QWidget *entry)
{
    if (!entry || entry->parentWidget() != this)
        return;
    entry->hide();
    _entries.removeAll(entry);
    entry->deleteLater();
    _updateMask();
    if (qobject_cast<OverlayBarrier *>(entry))
        _barrierGone(entry);
}

QList<QWidget *> Overlay::entries() const
{
    QList<QWidget *> out;
    for (const auto &e : _entries)
        if (e)
            out.append(e);
    return out;
}

QImage Overlay::backdrop(const QRect &rect) const
{
    const qreal dpr = devicePixelRatioF();
    QImage image(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(_window->palette().color(QPalette::Window));
    QPainter p(&image);
    for (QObject *child : _window->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w == this || w == _shadows || w->isWindow() || !w->isVisible())
            continue;
        const QRect hit = w->geometry() & rect;
        if (hit.isEmpty())
            continue;
        // The source region's top-left corner lands on the target offset.
        w->render(&p, hit.topLeft() - rect.topLeft(), QRegion(hit.translated(-w->pos())),
                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    return image;
}

bool Overlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window) {
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(_window->rect());
            _shadows->setGeometry(_window->rect());
            emit windowResized();
            break;
        case QEvent::ChildAdded:
            // A page added to the window later must stay beneath the overlay.
            if (static_cast<QChildEvent *>(event)->child() != this)
                QTimer::singleShot(0, this, [this] { _raiseLayers(); });
            break;
        default:
            break;
        }
    } else if (watched->parent() == this) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            _updateMask();
            _shadows->sync();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Overlay::event(QEvent *event)
{
    if (event->type() == QEvent::ChildRemoved) {
        _entries.removeAll(nullptr);
        _updateMask();
        // A barrier deleted without remove().
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            _barrierGone(child);
    }
    return QWidget::event(event);
}

QList<QWidget *> Overlay::_modalScope() const
{
    const QList<QWidget *> all = entries();
    QList<QWidget *> scope;
    for (qsizetype i = all.size() - 1; i >= 0; --i) {
        if (all[i]->isHidden())
            continue;
        if (qobject_cast<OverlayBarrier *>(all[i])) {
            std::reverse(scope.begin(), scope.end());
            return scope;
        }
        scope.append(all[i]);
    }
    return {};
}

QList<QWidget *> Overlay::_tabChain(const QList<QWidget *> &scope) const
{
    QList<QWidget *> chain;
    for (QWidget *w = _window->nextInFocusChain(); w && w != _window; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() || !w->isVisible() || !w->isEnabled())
            continue;
        if (std::any_of(scope.begin(), scope.end(), [w](QWidget *entry) { return entry == w || entry->isAncestorOf(w); }))
            chain.append(w);
    }
    return chain;
}

bool Overlay::focusNextPrevChild(bool next)
{
    const QList<QWidget *> scope = _modalScope();
    if (scope.isEmpty())
        return QWidget::focusNextPrevChild(next);
    // Tab stays among the fields of the modal entries, from the last to the first and back.
    const QList<QWidget *> chain = _tabChain(scope);
    if (chain.isEmpty())
        return true;
    const qsizetype at = chain.indexOf(_window->focusWidget());
    const qsizetype n = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    QWidget *target = chain[to];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Scrolled into view with its ring, in every scroll area it lies in.
    QWidget *ringed = FocusRing::targetFor(target);
    for (QWidget *w = ringed->parentWidget(); w && w != this; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w);
            scroll && scroll->widget() && scroll->widget()->isAncestorOf(ringed))
            _scrollIntoView(scroll, ringed);
    return true;
}

void Overlay::_onFocusChanged(QWidget *now)
{
    if (!now || now->window() != _window)
        return;
    const QList<QWidget *> scope = _modalScope();
    if (scope.isEmpty()) {
        _showRing(nullptr, scope);
        return;
    }
    const auto inScope = [&scope](const QWidget *w) {
        return w && std::any_of(scope.begin(), scope.end(),
                                [w](QWidget *entry) { return entry == w || entry->isAncestorOf(w); });
    };
    if (inScope(now)) {
        _modalFocus = now;
        _showRing(now, scope);
        return;
    }
    // A view beneath a dialog took the focus (a field that re-focuses itself once an answer
    // ends): it goes back into the dialog, so no key reaches the view.
    QWidget *back = inScope(_modalFocus) && _modalFocus->isVisible() ? _modalFocus.data() : nullptr;
    if (!back) {
        const QList<QWidget *> chain = _tabChain(scope);
        back = chain.isEmpty() ? scope.last() : chain.first();
    }
    back->setFocus(Qt::OtherFocusReason);
}

void Overlay::_showRing(QWidget *focus, const QList<QWidget *> &scope)
{
    // A dialog's card holds no control. A control pressed with the mouse is where the pointer
    // is: no ring there.
    const bool ringed = focus && !scope.contains(focus) && QGuiApplication::mouseButtons() == Qt::NoButton;
    if (!ringed) {
        if (_ring)
            _ring->follow(nullptr);
        return;
    }
    if (!_ring)
        _ring = new FocusRing;
    _ring->follow(FocusRing::targetFor(focus));
}

void Overlay::_barrierGone(QWidget *barrier)
{
    const auto it = _focusBefore.find(barrier);
    if (it == _focusBefore.end())
        return;
    const QPointer<QWidget> before = *it;
    _focusBefore.erase(it);
    if (_ring && _modalScope().isEmpty())
        _ring->follow(nullptr);
    // The focus goes back where it was before the dialog, when that view can still take it.
    if (before && before->isVisible() && before->isEnabled() && before->window() == _window)
        before->setFocus(Qt::OtherFocusReason);
}

void Overlay::_updateMask()
{
    // Presses only land on the overlay where an entry is; elsewhere they reach the pages.
    QRegion region;
    for (QWidget *entry : entries())
        if (!entry->isHidden())
            region += entry->geometry();
    if (region.isEmpty()) {
        hide();
        return;
    }
    setMask(region);
    if (isHidden()) {
        show();
        _raiseLayers();
    }
}

void Overlay::_raiseLayers()
{
    _shadows->raise();
    raise();
}

OverlayBarrier::OverlayBarrier(QColor color, QWidget *parent) : QWidget(parent), _color(color)
{
    setObjectName(QStringLiteral("overlayBarrier"));
    _follow();
}

bool OverlayBarrier::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        _follow();
    return QWidget::event(event);
}

void OverlayBarrier::_follow()
{
    // Covers the overlay it is inserted into, at every size of the window.
    disconnect(_resized);
    auto *overlay = qobject_cast<Overlay *>(parentWidget());
    if (!overlay)
        return;
    setGeometry(overlay->rect());
    _resized = connect(overlay, &Overlay::windowResized, this, [this, overlay] { setGeometry(overlay->rect()); });
}

void OverlayBarrier::paintEvent(QPaintEvent *)
{
    if (_color.alpha() == 0)
        return;
    QPainter(this).fillRect(rect(), _color);
}

void OverlayBarrier::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    emit pressed();
}

ClickAwayWatcher::ClickAwayWatcher(std::function<void()> onPressOutside, QObject *parent)
    : QObject(parent), _onPressOutside(std::move(onPressOutside))
{
    QTimer::singleShot(0, this, [this] { qApp->installEventFilter(this); });
}

void ClickAwayWatcher::addInside(QWidget *widget) { _inside.append(widget); }

bool ClickAwayWatcher::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        if (_onPressOutside) {
            auto dismiss = _onPressOutside; // the watcher may go in the call
            dismiss();
        }
        return true;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::TouchBegin)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false; // the window object; its widget gets the press next
    for (const auto &inside : std::as_const(_inside))
        if (inside && (inside == widget || inside->isAncestorOf(widget)))
            return false;
    // The press goes on to its widget after this; the callback must not delete the watcher at once.
    if (_onPressOutside)
        _onPressOutside();
    return false;
}
