#include "test_main.h"

#include "controls/tile_layout.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>

class TestTileLayout : public QObject {
    Q_OBJECT
private slots:
    void geometry_data();
    void geometry();
    void clearDeletesTheTiles();
};

namespace {

// A tile that asks for a fixed size.
class Tile : public QWidget {
public:
    explicit Tile(QSize hint) : _hint(hint) {}
    QSize sizeHint() const override { return _hint; }

private:
    QSize _hint;
};

using Points = QList<QPoint>;

// Wide and narrow, tall and short.
const QList<QSize> kTiles = {{50, 20}, {80, 30}, {30, 20}, {60, 25}, {40, 20}};

} // namespace

void TestTileLayout::geometry_data()
{
    // `columns` 0: each tile at its own size, 10 apart across and 6 down, no margins. Otherwise
    // equal cells 2:1, 10 across and 8 down, inside margins 4, 3, 5, 6. `hidden`: the tile hidden,
    // or -1. `at`: where each shown tile lands, in order.
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("hidden");
    QTest::addColumn<Points>("at");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("minimum");

    QTest::newRow("flow, all in one row")
        << 0 << 400 << -1 << Points{{0, 0}, {60, 0}, {150, 0}, {190, 0}, {260, 0}} << 30 << QSize(80, 30);
    QTest::newRow("flow, two rows") << 0 << 150 << -1 << Points{{0, 0}, {60, 0}, {0, 36}, {40, 36}, {110, 36}} << 61
                                    << QSize(80, 30);
    // Narrower than a tile: one a row, the wide one cut to the width.
    QTest::newRow("flow, one a row") << 0 << 60 << -1 << Points{{0, 0}, {0, 26}, {0, 62}, {0, 88}, {0, 119}} << 139
                                     << QSize(80, 30);
    QTest::newRow("flow, hidden tile") << 0 << 100 << 1 << Points{{0, 0}, {60, 0}, {0, 26}, {0, 57}} << 77
                                       << QSize(60, 25);
    QTest::newRow("cells, two across") << 2 << 209 << -1 << Points{{4, 3}, {109, 3}, {4, 58}, {109, 58}, {4, 113}} << 166
                                       << QSize(9, 9);
    QTest::newRow("cells, three across") << 3 << 209 << -1 << Points{{4, 3}, {74, 3}, {144, 3}, {4, 41}, {74, 41}} << 77
                                         << QSize(9, 9);
    QTest::newRow("cells, hidden tile") << 2 << 209 << 1 << Points{{4, 3}, {109, 3}, {4, 58}, {109, 58}} << 111
                                        << QSize(9, 9);
}

void TestTileLayout::geometry()
{
    QFETCH(int, columns);
    QFETCH(int, width);
    QFETCH(int, hidden);
    QFETCH(Points, at);
    QFETCH(int, height);
    QFETCH(QSize, minimum);

    QWidget host;
    auto *layout = columns ? new TileLayout(10, 8, &host) : new TileLayout(10, 6, &host);
    if (columns) {
        layout->setCells(columns, 2);
        layout->setContentsMargins(4, 3, 5, 6);
    }
    QList<Tile *> tiles;
    for (const QSize &size : kTiles) {
        tiles.append(new Tile(size));
        layout->addTile(tiles.last());
    }
    if (hidden >= 0)
        tiles[hidden]->hide();

    QCOMPARE(layout->heightForWidth(width), height);
    QCOMPARE(layout->minimumSize(), minimum);
    // The rect a parent's layout would give it (a window of its own keeps to the minimum).
    layout->setGeometry(QRect(0, 0, width, height));

    const int inner = columns ? width - 9 : width;
    const int cellWidth = (inner - 10 * (columns - 1)) / std::max(1, columns);
    int bottom = 0;
    qsizetype next = 0;
    for (int i = 0; i < tiles.size(); ++i) {
        if (i == hidden)
            continue;
        const QRect g = tiles[i]->geometry();
        QCOMPARE(g.topLeft(), at.at(next++));
        const QSize size =
            columns ? QSize(cellWidth, cellWidth / 2) : QSize(std::min(kTiles[i].width(), width), kTiles[i].height());
        QCOMPARE(g.size(), size);
        bottom = std::max(bottom, g.bottom() + 1);
    }
    QCOMPARE(next, at.size());
    // The height it asks for is the height the tiles take.
    QCOMPARE(bottom + (columns ? 6 : 0), height);
}

void TestTileLayout::clearDeletesTheTiles()
{
    QWidget host;
    auto *layout = new TileLayout(8, 8, &host);
    QPointer<QWidget> tile = new Tile(QSize(20, 20));
    layout->addTile(tile);
    QCOMPARE(tile->parentWidget(), &host);
    QVERIFY(!tile->isHidden());
    QCOMPARE(layout->count(), 1);
    layout->clear();
    QVERIFY(tile.isNull());
    QCOMPARE(layout->count(), 0);
    QCOMPARE(layout->heightForWidth(100), 0);
}

SOLVANE_TEST_MAIN(TestTileLayout)
#include "tst_tile_layout.moc"
