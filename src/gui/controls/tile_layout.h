#pragma once

#include <QLayout>
#include <QList>

// Tiles in rows that wrap: each at its own size hint (option tiles, chips), or, once given a column
// count, in equal cells of one shape (the card grids). Gaps go between tiles, the margins around
// them; a hidden tile takes no room. Its height follows its width, and its minimum is one row of
// the widest and the tallest tile, so a form that scrolls it never runs into empty space below.
class TileLayout : public QLayout {
public:
    // `spacing` across, `runSpacing` down; no margins.
    TileLayout(int spacing, int runSpacing, QWidget *parent = nullptr);
    ~TileLayout() override;

    // Adds a tile and shows it; its place is taken at once.
    void addTile(QWidget *tile);
    // Removes every tile and deletes it.
    void clear();

    // From now on equal cells, `columns` across (at least one), each `aspect` wide over tall.
    void setCells(int columns, qreal aspect);
    // 0 while the tiles take their own sizes.
    int columns() const { return _columns; }

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(_items.size()); }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Places the tiles in `rect` when `place`; returns the height they need there.
    int _arrange(const QRect &rect, bool place) const;

    int _spacing;
    int _runSpacing;
    int _columns = 0;
    qreal _aspect = 1;
    QList<QLayoutItem *> _items;
};
