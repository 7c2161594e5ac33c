#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

#include <functional>

class QPainter;
class TileLayout;

// Cards in rows of equal cells, as the model and skill screens show them: the screen gives the
// column count and the width, the grid keeps the gaps, the cells' shape and the insets around
// them, and takes the height its rows need. The cards are the screen's widgets: a card handed in
// again stays the same widget, so a screen updates its cards in place and hands in the list.
class CardGrid : public QWidget {
public:
    struct Shape {
        int columnGap = 0;
        int rowGap = 0;
        // A cell's width over its height.
        qreal aspect = 1;
        // Between the grid's edges and its cells.
        QMargins insets;
    };

    explicit CardGrid(Shape shape, QWidget *parent = nullptr);

    // The cards in grid order. A card no longer in the list is hidden and deleted later (it may
    // be running its own menu action); new ones are shown. Lays out again at the last width.
    void setCards(const QList<QWidget *> &cards);
    const QList<QWidget *> &cards() const { return _cards; }
    int columns() const;
    // Lays the cells out in `columns` columns across `width`, the grid's own width.
    void relayout(int width, int columns);

    // Painted beneath every card that meets the repainted area, given the card's geometry;
    // `reach` is how far it paints outside the card (a shadow).
    void setUnderlay(std::function<void(QPainter &, QWidget *card)> paint, int reach);
    // Repaints what lies beneath a card (its underlay changed).
    void updateUnder(QWidget *card);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TileLayout *_tiles;
    qreal _aspect;
    QList<QWidget *> _cards;
    int _width = 0;
    std::function<void(QPainter &, QWidget *)> _underlay;
    int _reach = 0;
};
