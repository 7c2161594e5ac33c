/*
 * Pops up nested menus of frosted panels in an overlay and runs the chosen action. showContextMenu
 * creates a manager, which places one panel per open level and keeps them in a stack whose index
 * is the level number. Rows drive the stack: entering one closes the deeper levels and, if it has
 * a submenu, starts a timer that opens it through the manager. A shared close timer starts when
 * the pointer leaves a panel and stops when it enters one. An item's action, a press outside or a
 * window resize dismisses the whole stack, and the manager then deletes itself.
 */
#include "controls/context_menu.h"

#include "theme/app_theme.h"
#include "controls/curves.h"
#include "controls/image_blur.h"
#include "controls/overlay.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

ContextSubmenu::ContextSubmenu() = default;
ContextSubmenu::ContextSubmenu(ContextMenuEntries entries) : _entries(std::move(entries)), _given(true) {}
ContextSubmenu::ContextSubmenu(const ContextSubmenu &other) = default;
ContextSubmenu::ContextSubmenu(ContextSubmenu &&other) noexcept = default;
// The argument is already a separate value, so swapping with it cannot fail halfway and
// self-assignment works; the old entries die with it.
ContextSubmenu &ContextSubmenu::operator=(ContextSubmenu other) noexcept
{
    _entries.swap(other._entries);
    std::swap(_given, other._given);
    return *this;
}
ContextSubmenu::~ContextSubmenu() = default;

namespace {

constexpr int kEdge = 5;           // placement keeps this far inside the window
constexpr int kOpenDelayMs = 180;  // pointer rest before a submenu opens
constexpr int kCloseDelayMs = 200; // after leaving the menus, submenus close
constexpr qreal kBlurSigma = 20;

const ContextMenuItem *_item(const ContextMenuEntry &entry) { return std::get_if<ContextMenuItem>(&entry); }

bool _hasSubmenu(const ContextMenuItem &item) { return item.submenu && !item.submenu->empty(); }

// One item with an icon is enough: the icon column then applies to the whole level, so labels of
// items without an icon line up with the rest.
bool _levelHasIcons(const ContextMenuEntries &entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const ContextMenuEntry &e) {
        const auto *item = _item(e);
        return item && (!item->icon.isNull() || item->iconWidget);
    });
}

bool _levelHasChecks(const ContextMenuEntries &entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const ContextMenuEntry &e) {
        const auto *item = _item(e);
        return item && item->checked.has_value();
    });
}

bool _isDark() { return AppTheme::instance().isDark(); }

class ContextMenuManager;

// One item row: hover background, icon cell, label, check mark, chevron.
class ContextMenuRow : public QAbstractButton {
public:
    ContextMenuRow(ContextMenuItem item, ContextMenuManager *manager, int level, bool showIconColumn, QWidget *parent);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect _iconCell() const { return QRect(16, (height() - 18) / 2, 18, 18); }

    ContextMenuItem _item;
    ContextMenuManager *_manager;
    int _level;
    bool _showIconColumn;
    bool _hovered = false;
    QTimer _openTimer;
    QVariantAnimation _hoverAnimation;
};

class ContextMenuSeparatorRow : public QWidget {
public:
    explicit ContextMenuSeparatorRow(QWidget *parent) : QWidget(parent) { setFixedHeight(9); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor line(0xFF9E9E9E);
        line.setAlphaF(0.3);
        QPainter(this).fillRect(QRect(10, 4, width() - 20, 1), line);
    }
};

// One level: the frosted rounded panel with its entries, scrolling when taller than the window.
class ContextMenuLevel : public QWidget {
public:
    ContextMenuLevel(const ContextMenuEntries &entries, ContextMenuManager *manager, int level, int width,
                     QWidget *parent);
    // The height its rows need.
    int contentHeight() const { return _content->sizeHint().height(); }
    // Places the panel; a scroll bar only when the rows need more height than it has.
    void place(const QRect &geometry)
    {
        _scroll->setVerticalScrollBarPolicy(contentHeight() > geometry.height() ? Qt::ScrollBarAlwaysOn
                                                                                : Qt::ScrollBarAlwaysOff);
        setGeometry(geometry);
    }
    // Blurs once and keeps the result, so hover repaints do not blur again; what changes behind an
    // open panel does not show through.
    void takeBackdrop(const QImage &backdrop) { _backdrop = blurredCopy(backdrop, kBlurSigma); }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void paintEvent(QPaintEvent *event) override;

private:
    ContextMenuManager *_manager;
    QScrollArea *_scroll;
    QWidget *_content;
    QImage _backdrop;
};

// One opened menu: the click-away watcher (level 0) and the open levels (1 the root menu, n+1
// the submenu of level n).
class ContextMenuManager : public QObject {
public:
    explicit ContextMenuManager(Overlay *overlay) : QObject(overlay), _overlay(overlay)
    {
        _closeTimer.setSingleShot(true);
        _closeTimer.setInterval(kCloseDelayMs);
        // Level 2 is the first submenu, so the timeout leaves the watcher and the root menu open.
        connect(&_closeTimer, &QTimer::timeout, this, [this] { closeAll(2); });
        _metrics = connect(overlay, &Overlay::windowResized, this, [this] { dismissAll(); });
        auto *watcher = new ClickAwayWatcher([this] { dismissAll(); }, this);
        _levels.push_back(watcher);
    }

    // Opens `entries` as the given level, replacing that level and any deeper one, so the new
    // panel lands at the index equal to its level. The level must be at least 1: closing from 0
    // would remove the watcher that is used below. `position` is in overlay coordinates.
    void show(const ContextMenuEntries &entries, int level, QPoint position, QWidget *parentRow = nullptr)
    {
        closeAll(level);
        const int W = _overlay->width();
        const int H = _overlay->height();
        const int w = contextMenuWidth(entries);
        const int h = contextMenuHeightEstimate(entries);
        int x = position.x();
        int y = position.y();
        // A submenu that would cross the right edge flips to the left of its parent row; a root
        // menu has no row and is just pushed back by the clamp below. In an 800 px window, a 200
        // px wide root menu asked for at x 700 is placed at 595.
        if (x + w > W && parentRow)
            x = parentRow->mapTo(_overlay, QPoint(0, 0)).x() - w;
        if (y + h > H)
            y = H - h - kEdge;
        // When the window is smaller than the level, the lower bound wins.
        x = std::max(kEdge, std::min(x, W - w - kEdge));
        y = std::max(kEdge, std::min(y, H - h - kEdge));
        auto *panel = new ContextMenuLevel(entries, this, level, w, _overlay);
        // The panel takes the height its rows need; what the window cannot hold scrolls.
        const int height = std::max(0, std::min(panel->contentHeight(), H - y - kEdge));
        panel->place(QRect(x, y, w, height));
        // The picture is taken while the panel is still hidden and not yet inserted, so the panel
        // does not blur itself.
        panel->takeBackdrop(_overlay->backdrop(panel->geometry()));
        static_cast<ClickAwayWatcher *>(_levels.front().data())->addInside(panel);
        _overlay->insert(panel, OverlayShadow{8, 8, QPoint(0, 3), QColor(0, 0, 0, _isDark() ? 110 : 50)});
        _levels.push_back(panel);
    }

    // Pops levels from the top until `fromLevel` entries are left: with the watcher, the root and
    // one submenu, closeAll(2) removes just the submenu and closeAll(0) takes all three. An entry
    // leaves the stack before its panel is removed, and one already destroyed reads as null and is
    // skipped.
    void closeAll(int fromLevel = 0)
    {
        while (int(_levels.size()) > fromLevel) {
            QPointer<QObject> last = _levels.back();
            _levels.pop_back();
            if (auto *panel = qobject_cast<QWidget *>(last.data()))
                _overlay->remove(panel);
            else if (last)
                last->deleteLater(); // the watcher may be inside its own event filter
        }
    }

    // Several triggers can arrive for one menu, so the flag lets just the first one through.
    // Deletion is deferred because the call can come from inside the watcher's callback, and the
    // watcher is this manager's child.
    void dismissAll()
    {
        if (_dismissed)
            return;
        _dismissed = true;
        disconnect(_metrics);
        _closeTimer.stop();
        closeAll(0);
        deleteLater();
    }

    void scheduleSubmenuClose()
    {
        if (!_dismissed)
            _closeTimer.start();
    }
    void cancelSubmenuClose() { _closeTimer.stop(); }
    bool dismissed() const { return _dismissed; }

private:
    Overlay *_overlay;
    std::vector<QPointer<QObject>> _levels;
    QTimer _closeTimer;
    QMetaObject::Connection _metrics;
    bool _dismissed = false;
};

ContextMenuRow::ContextMenuRow(ContextMenuItem item, ContextMenuManager *manager, int level, bool showIconColumn,
                               QWidget *parent)
    : QAbstractButton(parent), _item(std::move(item)), _manager(manager), _level(level), _showIconColumn(showIconColumn)
{
    setObjectName(QStringLiteral("contextMenuItem"));
    setProperty("label", _item.label);
    setText(_item.label);
    setFocusPolicy(Qt::NoFocus);
    // An item without an action leaves the menu open when clicked. Otherwise the menu is dismissed
    // first, so the action may open a menu of its own.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!_item.onTap)
            return;
        const auto action = _item.onTap; // the row goes with the menu
        _manager->dismissAll();
        action();
    });
    setMouseTracking(true);
    const QFontMetricsF fm(AppTheme::font(14));
    // The tallest of text, icon cell and check mark decides the height: a 17 px font gives 29 with
    // the padding, or 30 when the level has an icon column.
    const int content = std::max({int(std::ceil(fm.height())), showIconColumn ? 18 : 0, 16});
    setFixedHeight(content + 12);
    if (showIconColumn && _item.iconWidget) {
        // The factory may return null, which leaves the cell empty. A returned view becomes the
        // row's child and lets mouse events through, so hover and clicks still reach the row.
        if (QWidget *icon = _item.iconWidget()) {
            icon->setParent(this);
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            icon->setGeometry(_iconCell());
        }
    }
    _openTimer.setSingleShot(true);
    _openTimer.setInterval(kOpenDelayMs);
    connect(&_openTimer, &QTimer::timeout, this, [this] {
        auto *overlay = Overlay::of(this);
        // A timeout after dismissal must not open a panel: dismissAll would return early from then
        // on and not close it.
        if (!overlay || _manager->dismissed())
            return;
        const QPoint topLeft = mapTo(overlay, QPoint(0, 0));
        // The submenu overlaps this row by 8 px, and starting 6 px higher cancels the panel's top
        // padding, so its first row lines up with this one. show() closes just the levels deeper
        // than this row's own, so the row and the entries it passes stay alive during the call.
        _manager->show(*_item.submenu, _level + 1, QPoint(topLeft.x() + width() - 8, topLeft.y() - 6), this);
    });
    _hoverAnimation.setDuration(100);
    _hoverAnimation.setEasingCurve(curves::ease());
    _hoverAnimation.setStartValue(0.0);
    _hoverAnimation.setEndValue(1.0);
    connect(&_hoverAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void ContextMenuRow::enterEvent(QEnterEvent *)
{
    _hovered = true;
    _hoverAnimation.setDirection(QAbstractAnimation::Forward);
    if (_hoverAnimation.state() != QAbstractAnimation::Running)
        _hoverAnimation.start();
    _manager->cancelSubmenuClose();
    // Deeper submenus close at once, this item's own too (it opens again after the delay).
    _manager->closeAll(_level + 1);
    if (_hasSubmenu(_item))
        _openTimer.start();
    update();
}

void ContextMenuRow::leaveEvent(QEvent *)
{
    _hovered = false;
    _hoverAnimation.setDirection(QAbstractAnimation::Backward);
    if (_hoverAnimation.state() != QAbstractAnimation::Running)
        _hoverAnimation.start();
    _openTimer.stop();
    update();
}

void ContextMenuRow::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
    event->accept(); // no press goes through to the panel
}

void ContextMenuRow::paintEvent(QPaintEvent *)
{
    const bool dark = _isDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal t = _hoverAnimation.state() == QAbstractAnimation::Running ? _hoverAnimation.currentValue().toReal()
                    : _hovered                                             ? 1.0
                                                                           : 0.0;
    if (t > 0) {
        QColor hover(dark ? 0xFF3B82F6 : 0xFF007AFF);
        hover.setAlphaF(t);
        QPainterPath bg;
        bg.addRoundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), 5, 5);
        p.fillPath(bg, hover);
    }
    QColor base = dark ? QColor(Qt::white) : QColor(0, 0, 0, 222);
    const QColor fg = _hovered ? QColor(Qt::white) : base;
    int x = 16;
    const int right = width() - 16;
    if (_showIconColumn) {
        if (!_item.iconWidget && !_item.icon.isNull())
            _item.icon.paint(&p, _iconCell(), fg);
        x += 18 + 10;
    }
    // The label gives way to the marks, taken off from the right. In a 200 px row with a chevron
    // and a check mark, `right` is 184 and the label ends at 184 - 16 - 24 = 144; the check mark
    // then spans 152 to 168 and the chevron 168 to 184.
    int labelRight = right;
    const bool hasSubmenu = _hasSubmenu(_item);
    if (hasSubmenu)
        labelRight -= 16;
    if (_item.checked.value_or(false))
        labelRight -= 8 + 16;
    const QFont font = AppTheme::font(14);
    p.setFont(font);
    p.setPen(fg);
    const QFontMetrics fm(font);
    const QRect labelRect(x, 0, std::max(0, labelRight - x), height());
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fm.elidedText(_item.label, Qt::ElideRight, labelRect.width()));
    // The label takes the remaining width, so the check mark stands at the row's end.
    if (_item.checked.value_or(false))
        AppIcon::material(QStringLiteral("check")).paint(&p, QRectF(labelRight + 8, (height() - 16) / 2, 16, 16), fg);
    if (hasSubmenu) {
        QColor chevron = _hovered ? QColor(255, 255, 255, 178) : QColor(0xFF9E9E9E);
        AppIcon::material(QStringLiteral("chevron_right"))
            .paint(&p, QRectF(right - 16, (height() - 16) / 2, 16, 16), chevron);
    }
}

ContextMenuLevel::ContextMenuLevel(const ContextMenuEntries &entries, ContextMenuManager *manager, int level, int width,
                                   QWidget *parent)
    : QWidget(parent), _manager(manager), _scroll(new QScrollArea(this)), _content(new QWidget)
{
    hide(); // until the overlay shows it
    setObjectName(QStringLiteral("contextMenuLevel"));
    setProperty("level", level);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedWidth(width);
    const bool icons = _levelHasIcons(entries);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    for (const ContextMenuEntry &entry : entries) {
        if (const auto *item = _item(entry))
            column->addWidget(new ContextMenuRow(*item, manager, level, icons, _content));
        else
            column->addWidget(new ContextMenuSeparatorRow(_content));
    }
    _content->setFixedWidth(width);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_content);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(_scroll);
    // The panel paints the frosted fill; nothing inside may paint over it (setWidget turns the
    // content's fill on).
    _scroll->setAttribute(Qt::WA_NoSystemBackground);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    _content->setAutoFillBackground(false);
    _scroll->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 4px 1px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(128,128,128,140); border-radius: 2px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    // The content keeps the panel's width: a scroll bar covers only the rows' right margin.
}

void ContextMenuLevel::enterEvent(QEnterEvent *) { _manager->cancelSubmenuClose(); }

// Crossing from a panel into its submenu also lands here; the submenu's enterEvent stops the timer
// if the pointer arrives within 200 ms.
void ContextMenuLevel::leaveEvent(QEvent *) { _manager->scheduleSubmenuClose(); }

void ContextMenuLevel::paintEvent(QPaintEvent *)
{
    const bool dark = _isDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip keeps the square backdrop inside the rounded corners, and the translucent fill over
    // it lets the blur show through.
    p.setClipPath(shape);
    if (!_backdrop.isNull())
        p.drawImage(rect(), _backdrop);
    p.fillRect(rect(), dark ? QColor(0, 0, 0, 77) : QColor(255, 255, 255, 204));
    p.setClipping(false);
    if (dark) {
        p.setPen(QPen(QColor(255, 255, 255, 38), 0.5));
        p.drawPath(shape);
    }
}

} // namespace

int contextMenuWidth(const ContextMenuEntries &entries)
{
    const bool icons = _levelHasIcons(entries);
    const bool checks = _levelHasChecks(entries);
    const QFontMetricsF fm(AppTheme::font(14));
    qreal w = 140;
    for (const ContextMenuEntry &entry : entries) {
        const auto *item = _item(entry);
        if (!item)
            continue;
        // The added widths cover the margins and marks that the row paints, with some room to
        // spare; check room is added to every item once one of them is checkable. A 90 px label
        // with icons, checks and a submenu gives 90 + 68 + 28 + 20 = 206; a bare 40 px label gives
        // 80 and falls back to the 140 minimum.
        const qreal itemWidth =
            fm.horizontalAdvance(item->label) + (icons ? 68 : 40) + (checks ? 28 : 0) + (item->submenu ? 20 : 0);
        w = std::max(w, itemWidth);
    }
    return int(std::ceil(std::clamp(w, 140.0, 360.0)));
}

// Two items and a separator give 12 + 72 + 10 = 94. show() uses this just to choose the position;
// the panel then takes its rows' real height, so too low an estimate near the window's bottom
// makes it scroll.
int contextMenuHeightEstimate(const ContextMenuEntries &entries)
{
    int h = 12;
    for (const ContextMenuEntry &entry : entries)
        h += _item(entry) ? 36 : 10;
    return h;
}

void showContextMenu(QWidget *context, ContextMenuEntries entries, QPoint globalPosition)
{
    Overlay *overlay = context ? Overlay::of(context) : nullptr;
    if (!overlay)
        return;
    // The overlay is the manager's parent, so no pointer has to be kept here: the manager goes
    // with the overlay or deletes itself on dismissal.
    auto *manager = new ContextMenuManager(overlay);
    manager->show(entries, 1, overlay->mapFromGlobal(globalPosition));
}
