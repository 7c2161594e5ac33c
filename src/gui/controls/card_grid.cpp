#include "controls/card_grid.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSet>

#include <algorithm>

CardGrid::CardGrid(Shape shape, QWidget *parent) : QWidget(parent), _shape(shape) {}

void CardGrid::setCards(const QList<QWidget *> &cards)
{
    const QSet<QWidget *> kept(cards.cbegin(), cards.cend());
    for (QWidget *card : std::as_const(_cards)) {
        if (kept.contains(card))
            continue;
        // A card may be running its own menu action right now.
        card->hide();
        card->deleteLater();
    }
    _cards = cards;
    for (QWidget *card : std::as_const(_cards)) {
        if (card->parentWidget() != this)
            card->setParent(this);
        card->show();
    }
    relayout(_width, _columns);
}

void CardGrid::relayout(int width, int columns)
{
    _width = width;
    _columns = std::max(1, columns);
    const QMargins &in = _shape.insets;
    const int inner = std::max(0, width - in.left() - in.right());
    const int cellWidth = std::max(0, (inner - _shape.columnGap * (_columns - 1)) / _columns);
    const int cellHeight = int(cellWidth / _shape.aspect);
    for (int i = 0; i < _cards.size(); ++i)
        _cards[i]->setGeometry(in.left() + (i % _columns) * (cellWidth + _shape.columnGap),
                               in.top() + (i / _columns) * (cellHeight + _shape.rowGap), cellWidth, cellHeight);
    const int rows = (int(_cards.size()) + _columns - 1) / _columns;
    resize(width, in.top() + rows * cellHeight + std::max(0, rows - 1) * _shape.rowGap + in.bottom());
}

void CardGrid::setUnderlay(std::function<void(QPainter &, QWidget *)> paint, int reach)
{
    _underlay = std::move(paint);
    _reach = reach;
    update();
}

void CardGrid::updateUnder(QWidget *card) { update(card->geometry().adjusted(-_reach, -_reach, _reach, _reach)); }

void CardGrid::paintEvent(QPaintEvent *event)
{
    if (!_underlay)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (QWidget *card : std::as_const(_cards)) {
        if (card->isVisible() && event->rect().intersects(card->geometry().adjusted(-_reach, -_reach, _reach, _reach)))
            _underlay(p, card);
    }
}
