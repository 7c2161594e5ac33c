/*
 * Keeps a list of card widgets in equal cells and paints an optional layer beneath them. Changing
 * the cards or the columns ends in the same step, which sizes the grid to the height its rows need
 * and places the cells at once. The grid paints the underlay itself, before its child cards are
 * drawn over it.
 */
#include "controls/card_grid.h"

#include "controls/tile_layout.h"

#include <QPaintEvent>
#include <QPainter>
#include <QSet>

#include <algorithm>

CardGrid::CardGrid(Shape shape, QWidget *parent)
    : QWidget(parent), _tiles(new TileLayout(shape.columnGap, shape.rowGap, this)), _aspect(shape.aspect)
{
    _tiles->setContentsMargins(shape.insets);
    _tiles->setCells(1, _aspect);
}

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
    // Deleting a layout item leaves its widget alone, so the cards survive and are added again in
    // the new order.
    while (QLayoutItem *item = _tiles->takeAt(0))
        delete item;
    for (QWidget *card : std::as_const(_cards)) {
        _tiles->addWidget(card);
        card->show();
    }
    relayout(_width, columns());
}

int CardGrid::columns() const { return _tiles->columns(); }

void CardGrid::relayout(int width, int columns)
{
    _width = width;
    _tiles->setCells(columns, _aspect);
    resize(width, _tiles->heightForWidth(width));
    // Placed now, not when the resize reaches a grid not yet shown.
    _tiles->setGeometry(rect());
}

void CardGrid::setUnderlay(std::function<void(QPainter &, QWidget *)> paint, int reach)
{
    _underlay = std::move(paint);
    _reach = reach;
    update();
}

// The reach is added on each side: a 100 px wide card with a reach of 10 repaints 120 px.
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
