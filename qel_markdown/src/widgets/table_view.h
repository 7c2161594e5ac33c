#pragma once

#include "widgets/markdown_block.h"

#include <QScrollBar>

#include <vector>

class MdTextLeaf;

// An MdTable as a framed grid: header row, row stripes, per-column alignment. Columns take the
// width of their widest cell up to a cap (short cells stay on one line); a grid wider than the
// view scrolls sideways instead of squeezing.
class TableWidget : public MarkdownBlockWidget {
    Q_OBJECT
public:
    // Cells wrap past this content width.
    static constexpr double kMaxColumnWidth = 360;

    TableWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent);
    ~TableWidget() override;

    bool updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    double gridWidth() const { return _gridWidth; }
    double gridHeight() const { return _gridHeight; }
    QScrollBar *scrollBar() const { return _scroll; }
    // The cell's rectangle in grid coordinates, and its text.
    QRectF cellRect(int row, int column) const;
    QString cellText(int row, int column) const;
    int rowCount() const { return int(_rowTops.size()); }
    int columnCount() const { return int(_columnLefts.size()); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    struct Cell {
        std::unique_ptr<MdTextLeaf> leaf; // null for an empty cell
        MdTableAlign align = MdTableAlign::left;
    };

    void _build(const MdTable &table, const MarkdownBlockContext &context);
    void _placeScrollBar();
    Cell *_cellAt(QPointF gridPoint, QPointF *local);

    MdBlockPtr _block;
    const MarkdownTheme *_theme;
    const MarkdownConfig *_config;
    std::vector<std::vector<Cell>> _rows;
    std::vector<double> _columnLefts, _columnWidths, _rowTops, _rowHeights;
    double _gridWidth = 0;
    double _gridHeight = 0;
    QScrollBar *_scroll;
};
