#include "chat/message_list_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {
constexpr int kFrameMs = 16;
constexpr int kDefaultEstimate = 80;
// Rows near the viewport but off it are made in slices of this much UI-thread time, one per turn
// of the event loop, so that opening a long conversation never holds a frame back.
constexpr int kSliceMs = 4;
// Rows of items dropped or far away are deleted this many per turn: one long answer's view may
// take milliseconds to free.
constexpr int kDeletedPerTurn = 3;
// Rows within this many viewports of the view are kept hidden rather than deleted.
constexpr int kParkViewports = 8;
} // namespace

MessageListView::MessageListView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Opaque in the page's colour, so that following a growing answer moves the rows by scrolling
    // the pixels shown instead of painting every row again.
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(48);
    _frame.setSingleShot(true);
    connect(&_frame, &QTimer::timeout, this, [this] { _relayout(); });
    _fill.setSingleShot(true);
    connect(&_fill, &QTimer::timeout, this, [this] { _relayout(); });
    _sweep.setSingleShot(true);
    connect(&_sweep, &QTimer::timeout, this, &MessageListView::_sweepDiscarded);
    _sinceLayout.start();
}

MessageListView::~MessageListView() = default;

void MessageListView::setRowFactory(RowFactory make, RowUpdate update)
{
    _make = std::move(make);
    _update = std::move(update);
}

void MessageListView::setPadding(int top, int bottom, int sides)
{
    _padTop = top;
    _padBottom = bottom;
    _padSides = sides;
    _schedule();
}

void MessageListView::remeasureRows()
{
    for (Item &item : _items)
        if (item.row)
            item.measuredWidth = -1;
    _schedule();
}

QStringList MessageListView::keys() const
{
    QStringList out;
    out.reserve(qsizetype(_items.size()));
    for (const Item &item : _items)
        out.append(item.key);
    return out;
}

int MessageListView::_estimateFor(int index, int width) const
{
    return std::max(1, _estimate ? _estimate(index, width) : kDefaultEstimate);
}

void MessageListView::setItems(const QStringList &keys)
{
    if (keys == this->keys())
        return;
    const auto [anchorIndex, anchorOffset] = _anchor();
    const QString anchorKey = anchorIndex >= 0 ? _items[std::size_t(anchorIndex)].key : QString();

    QHash<QString, std::size_t> old;
    for (std::size_t i = 0; i < _items.size(); ++i)
        old.insert(_items[i].key, i);
    std::vector<Item> next;
    next.reserve(std::size_t(keys.size()));
    const int width = _rowWidth();
    for (const QString &key : keys) {
        const auto found = old.find(key);
        if (found != old.end()) {
            next.push_back(std::move(_items[found.value()]));
            old.erase(found);
        } else {
            Item item;
            item.key = key;
            next.push_back(std::move(item));
        }
    }
    for (std::size_t i : old)
        if (QWidget *row = _items[i].row)
            _discard(row);
    _items = std::move(next);
    for (std::size_t i = 0; i < _items.size(); ++i)
        if (_items[i].measuredWidth < 0 && _items[i].height <= 0)
            _items[i].height = _estimateFor(int(i), width);

    if (_follow)
        _scrollY = std::max(0, contentHeight() - viewport()->height());
    else if (!anchorKey.isEmpty())
        _restoreAnchor(anchorKey, anchorOffset);
    _relayout();
}

void MessageListView::refreshRows()
{
    _refreshPending = true;
    _schedule();
}

QWidget *MessageListView::rowAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    const Item &item = _items[std::size_t(index)];
    return item.parked ? nullptr : item.row.data();
}

int MessageListView::liveRowCount() const
{
    return int(std::count_if(_items.begin(), _items.end(), [](const Item &i) { return i.row && !i.parked; }));
}

int MessageListView::parkedRowCount() const
{
    return int(std::count_if(_items.begin(), _items.end(), [](const Item &i) { return i.row && i.parked; }));
}

int MessageListView::contentHeight() const
{
    qint64 total = _padTop + _padBottom;
    for (const Item &item : _items)
        total += item.height;
    return int(std::min<qint64>(total, std::numeric_limits<int>::max() / 2));
}

int MessageListView::distanceFromBottom() const { return std::max(0, contentHeight() - viewport()->height() - _scrollY); }

int MessageListView::itemTop(int index) const
{
    int top = _padTop;
    for (int i = 0; i < index && i < count(); ++i)
        top += _items[std::size_t(i)].height;
    return top;
}

int MessageListView::itemHeight(int index) const
{
    return index >= 0 && index < count() ? _items[std::size_t(index)].height : 0;
}

void MessageListView::scrollToBottom()
{
    // Following already: the pending pass (if any) ends at the bottom.
    if (_follow && (_frame.isActive() || distanceFromBottom() == 0))
        return;
    _follow = true;
    _setScroll(std::max(0, contentHeight() - viewport()->height()));
    _relayout();
    emit scrolled();
}

void MessageListView::scrollTo(int offset) { verticalScrollBar()->setValue(offset); }

void MessageListView::layoutNow()
{
    _frame.stop();
    _relayout();
}

std::pair<int, int> MessageListView::_anchor() const
{
    int top = _padTop;
    for (int i = 0; i < count(); ++i) {
        const int h = _items[std::size_t(i)].height;
        if (top + h > _scrollY)
            return {i, _scrollY - top};
        top += h;
    }
    return {-1, 0};
}

void MessageListView::_restoreAnchor(const QString &key, int offset)
{
    int top = _padTop;
    for (const Item &item : _items) {
        if (item.key == key) {
            _scrollY = std::clamp(top + offset, 0, std::max(0, contentHeight() - viewport()->height()));
            return;
        }
        top += item.height;
    }
}

void MessageListView::_setScroll(int y)
{
    _scrollY = std::clamp(y, 0, std::max(0, contentHeight() - viewport()->height()));
}

void MessageListView::_schedule()
{
    if (_frame.isActive())
        return;
    // At most one pass per frame: a burst of changes waits for the rest of the frame.
    const qint64 since = _sinceLayout.elapsed();
    _frame.start(int(std::max<qint64>(0, kFrameMs - since)));
}

int MessageListView::_measure(QWidget *row, int width) const
{
    const int h = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    return std::max(1, h);
}

void MessageListView::_relayout()
{
    if (_inLayout)
        return;
    _inLayout = true;
    _frame.stop();
    _sinceLayout.restart();
    const int width = _rowWidth();
    const int vh = viewport()->height();
    const bool refresh = std::exchange(_refreshPending, false);

    if (width > 0 && _make) {
        const auto [anchorIndex, anchorAt] = _anchor();
        const QString anchorKey = anchorIndex >= 0 ? _items[std::size_t(anchorIndex)].key : QString();
        int anchorOffset = anchorAt;
        // Every live row takes its item's new content; a changed one is measured again.
        if (refresh && _update)
            for (std::size_t i = 0; i < _items.size(); ++i)
                if (_items[i].row && _update(_items[i].row, int(i)))
                    _items[i].measuredWidth = -1;
        QElapsedTimer slice;
        slice.start();
        const auto settle = [&] {
            if (_follow)
                _scrollY = std::max(0, contentHeight() - vh);
            else if (!anchorKey.isEmpty())
                _restoreAnchor(anchorKey, anchorOffset);
            _setScroll(_scrollY);
        };
        // The next item whose row is to be made, shown again or measured: on screen, the one
        // nearest the end the view keeps still; otherwise the nearest one within a viewport's
        // height of the screen. -1 for none.
        const auto next = [&](bool onScreen) {
            int pick = -1;
            int pickAway = vh;
            int top = _padTop;
            for (std::size_t i = 0; i < _items.size(); ++i) {
                const Item &item = _items[i];
                const int bottom = top + item.height;
                // How far the item is off the screen; negative while on it.
                const int away = top >= _scrollY + vh ? top - _scrollY - vh : _scrollY - bottom;
                top = bottom;
                if (item.row && !item.parked && item.measuredWidth == width)
                    continue;
                if (onScreen && away < 0) {
                    pick = int(i);
                    if (!_follow)
                        break;
                } else if (!onScreen && away >= 0 && away < pickAway) {
                    pick = int(i);
                    pickAway = away;
                }
            }
            return pick;
        };
        // Makes, shows again or measures the row of item `i`; then keeps the view still.
        const auto bring = [&](int i) {
            Item &item = _items[std::size_t(i)];
            item.parked = false;
            if (!item.row) {
                QWidget *row = _make(i);
                row->setParent(viewport());
                row->ensurePolished();
                item.row = row;
                item.measuredWidth = -1;
            }
            if (item.measuredWidth != width) {
                item.height = _measure(item.row, width);
                item.measuredWidth = width;
            }
            settle();
        };
        // Rows on screen at once, one at a time as the heights found move the others; the rest
        // while the slice lasts, the remainder in later turns of the event loop.
        for (int i = next(true); i >= 0; i = next(true))
            bring(i);
        for (int i = next(false); i >= 0; i = next(false)) {
            if (slice.elapsed() >= kSliceMs) {
                _fill.start(0);
                break;
            }
            bring(i);
        }
        settle();

        // Rows that only moved (the view follows a growing answer) are moved with the pixels.
        const int dy = _placedScrollY - _scrollY;
        if (_placedScrollY >= 0 && dy != 0 && std::abs(dy) < vh)
            viewport()->scroll(0, dy);
        _placedScrollY = _scrollY;
        // Rows further than two viewports away are set aside, far ones go; the rest are placed.
        const auto place = [&] {
            const int keepTop = _scrollY - 2 * vh;
            const int keepBottom = _scrollY + 3 * vh;
            const int parkTop = _scrollY - kParkViewports * vh;
            const int parkBottom = _scrollY + (kParkViewports + 1) * vh;
            int top = _padTop;
            for (Item &item : _items) {
                const int bottom = top + item.height;
                if (item.row) {
                    if (bottom <= parkTop || top >= parkBottom) {
                        _discard(item.row);
                        item.row = nullptr;
                        item.parked = false;
                    } else if (bottom <= keepTop || top >= keepBottom) {
                        if (!item.parked) {
                            item.parked = true;
                            _hideRow(item.row);
                            if (_release)
                                _release(item.row);
                        }
                    } else if (!item.parked && item.measuredWidth != width) {
                        // Not yet measured at this width (its turn comes in a later slice): hidden
                        // rather than shown at a height it no longer has.
                        item.row->hide();
                    } else if (!item.parked) {
                        item.row->setGeometry(_padSides, top - _scrollY, width, item.height);
                        if (!item.row->isVisible())
                            item.row->show();
                    }
                }
                top = bottom;
            }
        };
        place();
        // Rows that build what came near the screen are measured again where they now stand; a
        // few passes, as what they build moves the rows.
        for (int pass = 0; _shift && pass < 16; ++pass) {
            bool changed = false;
            for (Item &item : _items) {
                if (!item.row || item.parked || item.measuredWidth != width || !item.row->isVisible())
                    continue;
                const int h = _measure(item.row, width);
                const int shift = _shift(item.row);
                if (item.key == anchorKey)
                    anchorOffset += shift;
                if (h != item.height || (shift != 0 && item.key == anchorKey)) {
                    item.height = h;
                    changed = true;
                }
            }
            if (!changed)
                break;
            settle();
            place();
        }
        _placedScrollY = _scrollY;
    }
    _syncScrollBar();
    _inLayout = false;
    emit scrolled();
}

void MessageListView::_hideRow(QWidget *row)
{
    // A menu opened on the row goes with it off the screen.
    for (QMenu *menu : row->findChildren<QMenu *>())
        menu->close();
    row->hide();
}

void MessageListView::_discard(QWidget *row)
{
    _hideRow(row);
    _discarded.append(row);
    if (!_sweep.isActive())
        _sweep.start(0);
}

void MessageListView::_sweepDiscarded()
{
    // The rows handed to deleteLater in the turn before are deleted first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    _discarded.removeIf([](const QPointer<QWidget> &row) { return row.isNull(); });
    if (_discarded.isEmpty()) {
        emit discardedRowsDeleted();
        return;
    }
    for (int n = 0; n < kDeletedPerTurn && !_discarded.isEmpty(); ++n)
        _discarded.takeFirst()->deleteLater();
    _sweep.start(0);
}

void MessageListView::_syncScrollBar()
{
    _settingScroll = true;
    QScrollBar *bar = verticalScrollBar();
    const int vh = viewport()->height();
    bar->setRange(0, std::max(0, contentHeight() - vh));
    bar->setPageStep(std::max(1, vh));
    bar->setValue(_scrollY);
    _settingScroll = false;
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    _relayout();
}

void MessageListView::scrollContentsBy(int, int)
{
    if (_settingScroll)
        return;
    _scrollY = verticalScrollBar()->value();
    _follow = distanceFromBottom() <= _followDistance;
    _relayout();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    // A row whose content changed its size asks its parent (the viewport) to lay out again.
    if (event->type() == QEvent::LayoutRequest) {
        remeasureRows();
        return true;
    }
    // The viewport narrows when the scroll bar appears: rows take the new width at once.
    if (event->type() == QEvent::Resize) {
        const bool handled = QAbstractScrollArea::viewportEvent(event);
        _relayout();
        return handled;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
