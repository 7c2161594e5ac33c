/*
 * Lays out, paints and answers the mouse for a table whose cells are separate text leaves.
 * _build() turns the block into rows of cells and works out the column and row offsets in grid
 * coordinates, which start at the table's top left corner and ignore scrolling. Painting and hit
 * testing both search those offsets and shift by the scroll bar's value, so the two must place a
 * cell's text alike. Whenever the grid or the widget's width changes, _placeScrollBar() has to run
 * to bring the bar's range up to date.
 */
#include "widgets/table_view.h"

#include "widgets/block_scroll_bar.h"
#include "widgets/markdown_text.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr double kRadius = 8;
// Layout width of the first measuring pass, far beyond kMaxColumnWidth, so that a cell reports its
// width without being wrapped.
constexpr double kUnbounded = 1e7;

} // namespace

// The theme and config are kept as pointers, not copied, so both must outlive the widget or be
// replaced through updateBlock(). The scroll bar is made before _build(), which styles it.
TableWidget::TableWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent)
    : MarkdownBlockWidget(parent), _theme(&context.theme), _config(&context.config)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over a link.
    setMouseTracking(true);
    _scroll = new QScrollBar(Qt::Horizontal, this);
    _scroll->hide();
    connect(_scroll, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    _block = block;
    _build(block->as<MdTable>(), context);
}

// Defined here because Cell owns an MdTextLeaf, which the header only declares; deleting it needs
// the full type.
TableWidget::~TableWidget() = default;

// Returns false and leaves the widget as it was when the block is not a table. Otherwise the whole
// grid is rebuilt.
bool TableWidget::updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context)
{
    if (block->kind() != MdNodeKind::table)
        return false;
    _block = block;
    _build(block->as<MdTable>(), context);
    updateGeometry();
    // The widget may keep its size while the grid inside grows, and then no resize event would
    // adjust the bar. The scroll position survives as far as the new range allows.
    _placeScrollBar();
    update();
    return true;
}

// Works in two passes, because a row's height depends on how its cells wrap, and that depends on
// column widths which are known only after all rows have been measured.
void TableWidget::_build(const MdTable &table, const MarkdownBlockContext &context)
{
    _theme = &context.theme;
    _config = &context.config;
    const MarkdownTheme &theme = *_theme;
    MdStyleCache styles(context.defaultStyle);
    const MarkdownInlineContext inlineContext{theme, *_config, context.defaultStyle, context.host};
    MdInlineComposer composer(inlineContext, styles, MdInlineRules{.displayFormulasInline = true, .imagesAsText = true});
    styleBlockScrollBar(_scroll, context.defaultStyle.merge(theme.textStyle).color.value_or(QColor(Qt::black)));
    // A header style of the theme is taken whole, not merged into the text style; only the
    // fallback builds on the text style.
    const MarkdownTextStyle headerStyle =
        theme.tableHeaderStyle.value_or(theme.textStyle.merge(MarkdownTextStyle{.fontWeight = 700}));

    const QList<MdTableAlign> &alignments = table.alignments();
    // The longest row counts too: with 3 alignments and a row of 4 cells the grid has 4 columns,
    // the last aligned left.
    qsizetype columns = alignments.size();
    for (const MdTableRow &row : table.rows())
        columns = std::max(columns, row.cells.size());

    _rows.clear();
    _columnWidths.assign(size_t(columns), 0);
    for (const MdTableRow &row : table.rows()) {
        // Short rows are padded to the full column count, so a column index valid for one row is
        // valid for all. Padding cells and cells without content keep a null leaf.
        std::vector<Cell> cells(static_cast<size_t>(columns));
        for (qsizetype i = 0; i < row.cells.size(); ++i) {
            Cell &cell = cells[size_t(i)];
            cell.align = i < alignments.size() ? alignments[i] : MdTableAlign::left;
            if (row.cells[i].content.isEmpty())
                continue;
            // Centring is left to the leaf itself, which is why painting and hit testing shift
            // only right-aligned cells.
            cell.leaf = composer.compose(row.cells[i].content, row.isHeader ? headerStyle : theme.textStyle,
                                         cell.align == MdTableAlign::center);
            cell.leaf->layout(kUnbounded);
            // Rounded up so that a fraction of a pixel does not force a wrap, then capped: 120.3
            // gives 121, and 500 gives 360.
            _columnWidths[size_t(i)] =
                std::max(_columnWidths[size_t(i)], std::min(kMaxColumnWidth, std::ceil(cell.leaf->naturalWidth())));
        }
        for (qsizetype i = row.cells.size(); i < columns; ++i)
            cells[size_t(i)].align = i < alignments.size() ? alignments[i] : MdTableAlign::left;
        _rows.push_back(std::move(cells));
    }

    const MarkdownInsets &pad = theme.tableCellPadding;
    const double line = theme.tableBorderWidth;
    _columnLefts.assign(size_t(columns), 0);
    // Offsets point just past the border line. With a line of 1, side paddings of 12 and widths
    // 100 and 50, the lefts are 1 and 126 and the grid is 201 wide.
    double x = line;
    for (size_t i = 0; i < size_t(columns); ++i) {
        _columnLefts[i] = x;
        x += pad.left + _columnWidths[i] + pad.right + line;
    }
    _gridWidth = columns == 0 ? 0 : x;
    _rowTops.assign(_rows.size(), 0);
    _rowHeights.assign(_rows.size(), 0);
    double y = line;
    for (size_t r = 0; r < _rows.size(); ++r) {
        double height = 0;
        for (size_t c = 0; c < _rows[r].size(); ++c) {
            if (MdTextLeaf *leaf = _rows[r][c].leaf.get()) {
                // The second layout wraps the text at the final column width, and only now is the
                // leaf's height the one to use.
                leaf->layout(_columnWidths[c]);
                height = std::max(height, leaf->height());
            }
        }
        _rowTops[r] = y;
        _rowHeights[r] = pad.top + std::ceil(height) + pad.bottom;
        y += _rowHeights[r] + line;
    }
    _gridHeight = _rows.empty() ? 0 : y;
}

// The area between the border lines, padding included. The indexes are not checked and must lie
// within rowCount() and columnCount().
QRectF TableWidget::cellRect(int row, int column) const
{
    return {_columnLefts[size_t(column)], _rowTops[size_t(row)],
            _theme->tableCellPadding.left + _columnWidths[size_t(column)] + _theme->tableCellPadding.right,
            _rowHeights[size_t(row)]};
}

QString TableWidget::cellText(int row, int column) const
{
    const MdTextLeaf *leaf = _rows[size_t(row)][size_t(column)].leaf.get();
    return leaf ? leaf->plainText() : QString();
}

// Adds room for the scroll bar under the same condition and with the same gap of 2 as
// _placeScrollBar(); if they differed, the bar would be cut off or leave an empty strip. The half
// pixel keeps a grid of 400.4 in a width of 400 from getting a bar.
int TableWidget::heightForWidth(int width) const
{
    int height = int(std::ceil(_gridHeight));
    if (_gridWidth > width + 0.5)
        height += _scroll->sizeHint().height() + 2;
    return height;
}

QSize TableWidget::sizeHint() const
{
    // Before the first layout the width can be 0, so the height is then worked out for 600, the
    // cap of the hinted width.
    return {int(std::ceil(std::min(_gridWidth, 600.0))), heightForWidth(width() > 0 ? width() : 600)};
}

void TableWidget::resizeEvent(QResizeEvent *) { _placeScrollBar(); }

void TableWidget::_placeScrollBar()
{
    const bool needed = _gridWidth > width() + 0.5;
    _scroll->setVisible(needed);
    // The range ends where the grid's right edge meets the widget's: a grid of 812.4 in a width of
    // 500 scrolls up to 313. A range of 0 also resets the value, so the other methods can add it
    // even while the bar is hidden.
    _scroll->setRange(0, needed ? int(std::ceil(_gridWidth - width())) : 0);
    _scroll->setPageStep(width());
    _scroll->setSingleStep(40);
    const int h = _scroll->sizeHint().height();
    _scroll->setGeometry(0, int(std::ceil(_gridHeight)) + 2, width(), h);
}

// Takes sideways movement, or vertical movement with Shift held. Plain vertical movement is
// ignored so that it reaches the parent and can scroll the page. One usual wheel notch of 120
// moves the grid by 60 pixels.
void TableWidget::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    const int dx = std::abs(delta.x()) > std::abs(delta.y())  ? delta.x()
                   : (event->modifiers() & Qt::ShiftModifier) ? delta.y()
                                                              : 0;
    if (dx == 0 || !_scroll->isVisible()) {
        event->ignore();
        return;
    }
    _scroll->setValue(_scroll->value() - dx / 2);
    event->accept();
}

// Finds the last row and column starting at or before the point: with row tops 1, 30 and 60, y =
// 45 gives row 1. A point above or left of the first cell, or in an empty cell, gives null and
// leaves `local` unset. A point past the last column still counts as that column, with a `local`
// beyond its text.
TableWidget::Cell *TableWidget::_cellAt(QPointF gridPoint, QPointF *local)
{
    const auto row = std::upper_bound(_rowTops.begin(), _rowTops.end(), gridPoint.y()) - _rowTops.begin() - 1;
    const auto column =
        std::upper_bound(_columnLefts.begin(), _columnLefts.end(), gridPoint.x()) - _columnLefts.begin() - 1;
    if (row < 0 || column < 0 || size_t(row) >= _rows.size())
        return nullptr;
    Cell &cell = _rows[size_t(row)][size_t(column)];
    if (!cell.leaf)
        return nullptr;
    const QRectF rect = cellRect(int(row), int(column));
    const MarkdownInsets &pad = _theme->tableCellPadding;
    double x = rect.left() + pad.left;
    // The same shift as in paintEvent(); if the two differed, links would answer beside their
    // text.
    if (cell.align == MdTableAlign::right)
        x += std::max(0.0, _columnWidths[size_t(column)] - cell.leaf->naturalWidth());
    *local = gridPoint - QPointF(x, rect.top() + pad.top);
    return &cell;
}

void TableWidget::mouseMoveEvent(QMouseEvent *event)
{
    QPointF local;
    Cell *cell = _cellAt(event->position() + QPointF(_scroll->value(), 0), &local);
    const MdTextLeaf::Object *object = cell ? cell->leaf->objectAt(local) : nullptr;
    setCursor(object && object->box->linkUrl() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool TableWidget::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return MarkdownBlockWidget::event(event);
    // A link in a cell tells where it leads before it is tapped.
    auto *help = static_cast<QHelpEvent *>(event);
    QPointF local;
    const QPointF gridPoint = QPointF(help->pos()) + QPointF(_scroll->value(), 0);
    Cell *cell = _cellAt(gridPoint, &local);
    const MdTextLeaf::Object *object = cell ? cell->leaf->objectAt(local) : nullptr;
    if (object && object->box->linkUrl()) {
        // gridPoint - local is the leaf's origin in the grid, and taking off the scroll value
        // gives widget coordinates. The tip hides once the pointer leaves this box.
        const QRectF box = cell->leaf->objectRect(*object).translated(gridPoint - local - QPointF(_scroll->value(), 0));
        QToolTip::showText(help->globalPos(), markdownPlainToolTip(markdownLinkTarget(*object->box->linkUrl())), this,
                           box.toAlignedRect());
    } else {
        QToolTip::hideText();
    }
    // The event counts as handled even without a link under the pointer.
    return true;
}

void TableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QPointF local;
    Cell *cell = _cellAt(event->position() + QPointF(_scroll->value(), 0), &local);
    const MdTextLeaf::Object *object = cell ? cell->leaf->objectAt(local) : nullptr;
    if (object && object->box->linkUrl() && _config->onLinkTap)
        _config->onLinkTap(*object->box->linkUrl());
}

void TableWidget::paintEvent(QPaintEvent *event)
{
    if (_rows.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on everything is drawn in grid coordinates, so the exposed area is moved by the
    // same offset to compare with them.
    const double offset = _scroll->value();
    p.translate(-offset, 0);
    const QRectF clip = QRectF(event->rect()).translated(offset, 0);
    const MarkdownTheme &theme = *_theme;
    const double line = theme.tableBorderWidth;
    const QRectF grid(0, 0, _gridWidth, _gridHeight);
    QPainterPath frame;
    // Inset by half the line, because a pen draws to both sides of its path; the whole stroke then
    // stays inside the grid.
    frame.addRoundedRect(grid.adjusted(line / 2, line / 2, -line / 2, -line / 2), kRadius, kRadius);
    p.save();
    QPainterPath outer;
    outer.addRoundedRect(grid, kRadius, kRadius);
    // Keeps row fills and inner lines out of the rounded corners.
    p.setClipPath(outer);
    for (size_t r = 0; r < _rows.size(); ++r) {
        std::optional<QColor> fill;
        if (r == 0)
            fill = theme.tableHeaderBackground;
        else
            fill = r % 2 == 1 ? theme.tableOddRowBackground : theme.tableEvenRowBackground;
        // Reaches over the lines above and below, so no gap shows between stripes; the inner lines
        // are painted over the overlap afterwards.
        const QRectF band(0, _rowTops[r] - line, _gridWidth, _rowHeights[r] + 2 * line);
        if (band.bottom() < clip.top() || band.top() > clip.bottom())
            continue;
        if (fill)
            p.fillRect(band, *fill);
    }
    // Inner lines.
    for (size_t r = 1; r < _rows.size(); ++r)
        p.fillRect(QRectF(0, _rowTops[r] - line, _gridWidth, line), theme.tableBorderColor);
    for (size_t c = 1; c < _columnLefts.size(); ++c)
        p.fillRect(QRectF(_columnLefts[c] - line, 0, line, _gridHeight), theme.tableBorderColor);
    // Cells, only those in view.
    const MarkdownInsets &pad = theme.tableCellPadding;
    // The search gives -1 when the exposed area starts above the first row, hence the lower bound
    // of 0.
    const auto firstRow =
        std::max<qsizetype>(0, std::upper_bound(_rowTops.begin(), _rowTops.end(), clip.top()) - _rowTops.begin() - 1);
    const auto firstColumn = std::max<qsizetype>(
        0, std::upper_bound(_columnLefts.begin(), _columnLefts.end(), clip.left()) - _columnLefts.begin() - 1);
    for (size_t r = size_t(firstRow); r < _rows.size() && _rowTops[r] <= clip.bottom(); ++r) {
        for (size_t c = size_t(firstColumn); c < _rows[r].size() && _columnLefts[c] <= clip.right(); ++c) {
            const Cell &cell = _rows[r][c];
            if (!cell.leaf)
                continue;
            double x = _columnLefts[c] + pad.left;
            if (cell.align == MdTableAlign::right)
                x += std::max(0.0, _columnWidths[c] - cell.leaf->naturalWidth());
            cell.leaf->paint(p, QPointF(x, _rowTops[r] + pad.top), clip, 0, 0, QColor());
        }
    }
    // Drops the rounded clip but keeps the scroll translation, which was set before save(). The
    // frame comes last so that it covers the edges of the fills.
    p.restore();
    p.setPen(QPen(theme.tableBorderColor, line));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}
