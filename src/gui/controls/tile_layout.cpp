/*
 * Lays out child widgets in wrapping rows or in equal cells, with one routine, _arrange(), for
 * both measuring and placing, so the height promised by heightForWidth() matches what
 * setGeometry() does. A column count of 0 selects wrapping; setCells() switches to cells. The
 * layout owns its items, while the widgets belong to their parent unless clear() deletes them.
 */
#include "controls/tile_layout.h"

#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// A tile's own size: the widget's hint as it gives it, not bent by its size policy.
QSize _tileSize(const QLayoutItem *item) { return item->widget() ? item->widget()->sizeHint() : item->sizeHint(); }

void _place(QLayoutItem *item, const QRect &rect)
{
    // The widget gets the rectangle directly, because QWidgetItem::setGeometry() would apply its
    // alignment and size limits and could leave it smaller than its cell.
    if (QWidget *widget = item->widget())
        widget->setGeometry(rect);
    else
        item->setGeometry(rect);
}

} // namespace

TileLayout::TileLayout(int spacing, int runSpacing, QWidget *parent)
    : QLayout(parent), _spacing(spacing), _runSpacing(runSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

TileLayout::~TileLayout()
{
    for (QLayoutItem *item : std::as_const(_items))
        delete item;
}

void TileLayout::addTile(QWidget *tile)
{
    // addWidget() gives the tile its parent and comes back through addItem(), which stores the
    // item.
    addWidget(tile);
    tile->show();
    // The form around it asks for the new height before any event runs.
    activate();
}

void TileLayout::clear()
{
    // Out of the list first: a deleted widget takes itself out of its layout.
    const QList<QLayoutItem *> items = std::exchange(_items, {});
    for (QLayoutItem *item : items) {
        QWidget *tile = item->widget();
        delete item;
        delete tile;
    }
    invalidate();
    activate();
}

void TileLayout::setCells(int columns, qreal aspect)
{
    _columns = std::max(1, columns);
    _aspect = aspect;
    invalidate();
}

void TileLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
    invalidate();
}

// An index out of range gives null, which Qt relies on to end its walk over the items.
QLayoutItem *TileLayout::itemAt(int index) const { return _items.value(index); }

QLayoutItem *TileLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem *item = _items.takeAt(index);
    invalidate();
    return item;
}

int TileLayout::heightForWidth(int width) const { return _arrange(QRect(0, 0, width, 0), false); }

QSize TileLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    int w = 0;
    if (_columns == 0) {
        for (const QLayoutItem *item : _items) {
            // The gap goes before each tile but the first: widths 50 and 60 with a spacing of 8
            // give 50 + 68 = 118.
            if (!item->isEmpty())
                w += _tileSize(item).width() + (w ? _spacing : 0);
        }
    }
    w += m.left() + m.right();
    // With wrapping tiles this width holds them in one row, so the height is that of a single row.
    // With cells the width is just the margins.
    return QSize(w, heightForWidth(w));
}

QSize TileLayout::minimumSize() const
{
    // One row of the widest and the tallest tile: the height at the narrowest width would make a
    // scrolled form taller than its rows at the width they get. Cells shrink to nothing.
    int w = 0, h = 0;
    if (_columns == 0) {
        for (const QLayoutItem *item : _items) {
            if (item->isEmpty())
                continue;
            const QSize s = _tileSize(item);
            w = std::max(w, s.width());
            h = std::max(h, s.height());
        }
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void TileLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int TileLayout::_arrange(const QRect &rect, bool place) const
{
    const QMargins m = contentsMargins();
    const int left = rect.x() + m.left(), top = rect.y() + m.top();
    const int width = std::max(0, rect.width() - m.left() - m.right());
    int x = 0, y = 0, rowHeight = 0;
    if (_columns > 0) {
        // Gaps come off before the division: 320 px with 3 columns and a spacing of 10 gives (320
        // - 20) / 3 = 100 px per cell, and an aspect of 2 makes it 50 px high.
        const int cellWidth = std::max(0, (width - _spacing * (_columns - 1)) / _columns);
        const int cellHeight = int(cellWidth / _aspect);
        int i = 0;
        for (QLayoutItem *item : _items) {
            if (item->isEmpty())
                continue;
            if (place)
                _place(item, QRect(left + (i % _columns) * (cellWidth + _spacing),
                                   top + (i / _columns) * (cellHeight + _runSpacing), cellWidth, cellHeight));
            // Only visible tiles advance the index, so a hidden one leaves no hole in the grid.
            ++i;
        }
        // Rounds up: 7 tiles in 3 columns need (7 + 2) / 3 = 3 rows.
        const int rows = (i + _columns - 1) / _columns;
        y = std::max(0, rows - 1) * (cellHeight + _runSpacing);
        rowHeight = rows > 0 ? cellHeight : 0;
    } else {
        for (QLayoutItem *item : _items) {
            if (item->isEmpty())
                continue;
            const QSize s = _tileSize(item);
            // With a width of 100, a spacing of 10 and tiles of 40, the second starts at 50 and
            // fits; the third would end at 140 and wraps. The test x > 0 keeps a tile wider than
            // the row from leaving an empty row before it.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += rowHeight + _runSpacing;
                rowHeight = 0;
            }
            // A tile too wide for the row is cut to the row's width when placed, but keeps its
            // hinted height.
            if (place)
                _place(item, QRect(left + x, top + y, width > 0 ? std::min(s.width(), width) : s.width(), s.height()));
            x += s.width() + _spacing;
            rowHeight = std::max(rowHeight, s.height());
        }
    }
    return m.top() + y + rowHeight + m.bottom();
}
