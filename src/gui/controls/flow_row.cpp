#include "controls/flow_row.h"

FlowRow::FlowRow(int spacing, int runSpacing, QWidget *parent)
    : QWidget(parent), _spacing(spacing), _runSpacing(runSpacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowRow::add(QWidget *item)
{
    item->setParent(this);
    _items.append(item);
    item->show();
    updateGeometry();
    _arrange(width(), true);
}

void FlowRow::clear()
{
    for (QWidget *item : std::as_const(_items))
        delete item;
    _items.clear();
    updateGeometry();
}

QSize FlowRow::sizeHint() const
{
    int w = 0;
    for (QWidget *item : _items)
        w += item->sizeHint().width() + (w ? _spacing : 0);
    return QSize(w, heightForWidth(w));
}

QSize FlowRow::minimumSizeHint() const
{
    // The least it needs at any width: one row of the tallest item. The height at the narrowest
    // width would make a scrolled body taller than its rows at the width they get.
    int w = 0, h = 0;
    for (QWidget *item : _items) {
        w = std::max(w, item->sizeHint().width());
        h = std::max(h, item->sizeHint().height());
    }
    return QSize(w, h);
}

void FlowRow::resizeEvent(QResizeEvent *) { _arrange(width(), true); }

int FlowRow::_arrange(int width, bool place) const
{
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget *item : _items) {
        const QSize s = item->sizeHint();
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += rowHeight + _runSpacing;
            rowHeight = 0;
        }
        if (place)
            item->setGeometry(x, y, width > 0 ? std::min(s.width(), width) : s.width(), s.height());
        x += s.width() + _spacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
}
