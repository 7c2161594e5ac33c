// Matrices, environments and delimiters.
#include "render/math_typesetter_internal.h"

#include <QScopeGuard>
#include <QTransform>

#include <algorithm>

using namespace typesetter_detail;

namespace {

// Dashes 3 pixels long with 3-pixel gaps from a to b, whatever the font size.
QPainterPath dashedLine(QPointF a, QPointF b)
{
    QPainterPath path;
    const QLineF whole(a, b);
    const double length = whole.length();
    if (length <= 0)
        return path;
    for (double p = 0; p < length; p += 6) {
        const bool last = p + 3 > length;
        path.moveTo(whole.pointAt(p / length));
        path.lineTo(last ? b : whole.pointAt((p + 3) / length));
        if (last)
            break;
    }
    return path;
}

enum class CellAlign { left, centre, right };

struct Grid {
    MathBoxPtr box;
    std::vector<double> columnRight; // right edge of every column
    std::vector<double> rowBottom;   // bottom edge of every row
};

// Cells in rows and columns: each column as wide as its widest cell, each row as tall as its tallest;
// within a row cells share a baseline where they have one and are centred otherwise.
Grid layoutGrid(std::vector<std::vector<MathBoxPtr>> cells, const std::vector<CellAlign> &align,
                const std::vector<double> &gapAfter, const std::vector<double> &roomBelow = {})
{
    size_t columns = 0;
    for (const auto &row : cells)
        columns = std::max(columns, row.size());
    std::vector<double> widths(columns, 0.0);
    for (const auto &row : cells)
        for (size_t j = 0; j < row.size(); ++j)
            widths[j] = std::max(widths[j], row[j]->width);
    Grid grid;
    std::vector<double> left(columns, 0.0);
    double x = 0;
    for (size_t j = 0; j < columns; ++j) {
        left[j] = x;
        x += widths[j];
        grid.columnRight.push_back(x);
        if (j + 1 < columns && j < gapAfter.size())
            x += gapAfter[j];
    }
    auto box = MathBox::frame(x, 0, 0);
    double y = 0;
    for (auto &row : cells) {
        const MathLine line = MathLine::of(row);
        for (size_t j = 0; j < row.size(); ++j) {
            MathBoxPtr &cell = row[j];
            const CellAlign a = j < align.size() ? align[j] : CellAlign::centre;
            const double free = widths[j] - cell->width;
            const double cx = left[j] + (a == CellAlign::left ? 0 : a == CellAlign::right ? free : free / 2);
            const double cy = line.top(*cell);
            box->add(std::move(cell), QPointF(cx, y + cy));
        }
        y += line.height;
        grid.rowBottom.push_back(y);
        const size_t r = grid.rowBottom.size() - 1;
        // \\[4pt]: the room goes between the lines (a rule under the row stays on it).
        if (r < roomBelow.size() && r + 1 < cells.size())
            y += std::max(roomBelow[r], -line.height / 2);
    }
    box->height = y;
    grid.box = std::move(box);
    return grid;
}

// The items of every row gathered into their "&" columns; a row shorter than the widest is padded with
// empty cells.
std::vector<std::vector<std::vector<const MathNode *>>> matrixCells(const MatrixNode &node)
{
    const bool recorded = node.itemColumns.size() == node.rows.size();
    std::vector<std::vector<std::vector<const MathNode *>>> cells;
    size_t columns = 0;
    for (size_t r = 0; r < node.rows.size(); ++r) {
        const MatrixNode::Row &row = node.rows[r];
        std::vector<std::vector<const MathNode *>> cellsOfRow;
        for (size_t i = 0; i < row.size(); ++i) {
            const bool known = recorded && node.itemColumns[r].size() == qsizetype(row.size());
            const size_t column = known ? size_t(std::max(0, node.itemColumns[r].at(qsizetype(i)))) : i;
            if (column >= cellsOfRow.size())
                cellsOfRow.resize(column + 1);
            cellsOfRow[column].push_back(row[i].get());
        }
        columns = std::max(columns, cellsOfRow.size());
        cells.push_back(std::move(cellsOfRow));
    }
    for (auto &row : cells)
        row.resize(columns);
    return cells;
}

// The extra room below each row, in pixels.
std::vector<double> roomBelow(const MatrixNode &node, double em)
{
    std::vector<double> room;
    for (double gap : node.rowGaps)
        room.push_back(gap * em);
    return room;
}

// An array's column letters, or `fallback` for every column of an environment without them.
std::vector<CellAlign> columnAlignment(const MatrixNode &node, size_t columns, CellAlign fallback)
{
    std::vector<CellAlign> align(columns, fallback);
    for (size_t j = 0; j < columns && j < size_t(node.columnAlign.size()); ++j) {
        const QChar letter = node.columnAlign.at(qsizetype(j));
        align[j] = letter == QLatin1Char('l')   ? CellAlign::left
                   : letter == QLatin1Char('r') ? CellAlign::right
                                                : CellAlign::centre;
    }
    return align;
}

} // namespace

MathBoxPtr MathTypesetter::_buildMatrix(const MatrixNode &node, const MathTextStyle &style) const
{
    // A smallmatrix sets its cells at script size, to stand inside a line of text.
    MathTextStyle cellStyle = style;
    if (node.environment.endsWith(QLatin1String("smallmatrix"))) {
        cellStyle = _scaled(style, kFont.scriptScale);
        cellStyle.compact = true;
        cellStyle.fractions = MathFractionStyle::text;
    }
    const double em = style.em();
    const double c = kFont.cellPadding * cellStyle.em();
    const auto cells = matrixCells(node);
    const size_t columns = cells.empty() ? 0 : cells.front().size();
    const auto buildCell = [&](const std::vector<const MathNode *> &items, double padX, double padY) {
        std::vector<MathBoxPtr> parts;
        for (const MathNode *item : items)
            parts.push_back(_buildNode(item, cellStyle));
        MathBoxPtr cell = parts.size() == 1 ? std::move(parts.front()) : MathBox::row(std::move(parts));
        return MathBox::padded(std::move(cell), padX, padY, padX, padY);
    };
    const auto cellGrid = [&](double padX, double padY) {
        std::vector<std::vector<MathBoxPtr>> grid;
        for (const auto &row : cells) {
            std::vector<MathBoxPtr> boxes;
            for (const auto &items : row)
                boxes.push_back(buildCell(items, padX, padY));
            grid.push_back(std::move(boxes));
        }
        return grid;
    };
    const auto centred = [&](MathBoxPtr box) { return _onAxis(std::move(box), style); };

    const QString &env = node.environment;
    const std::vector<double> room = roomBelow(node, em);
    if (env == QLatin1String("gather") || env == QLatin1String("gathered") || env == QLatin1String("multline")) {
        std::vector<MathBoxPtr> lines;
        for (const auto &row : cells) {
            std::vector<MathBoxPtr> parts;
            for (size_t j = 0; j < row.size(); ++j) {
                if (row[j].empty())
                    continue;
                if (!parts.empty())
                    parts.push_back(MathBox::gap(kFont.alignedColumnGap * em));
                parts.push_back(buildCell(row[j], 0, 0));
            }
            const size_t r = lines.size();
            const double below = r < room.size() && r + 1 < cells.size() ? std::max(room[r], 0.0) : 0.0;
            lines.push_back(MathBox::padded(MathBox::row(std::move(parts)), 0, kFont.gatherRowPadding * em, 0,
                                            kFont.gatherRowPadding * em + below));
        }
        if (env != QLatin1String("multline") || lines.size() < 2)
            return centred(MathBox::column(std::move(lines)));
        // multline: the first line at the left, the last at the right, those between centred, with a
        // quad at each end as print keeps from the margins.
        double width = 0;
        for (const MathBoxPtr &line : lines)
            width = std::max(width, line->width);
        width += 2 * kFont.quad * em;
        auto box = MathBox::frame(width, 0, 0);
        double y = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            MathBoxPtr &line = lines[i];
            const double free = width - line->width;
            const double x = i == 0 ? 0 : i + 1 == lines.size() ? free : free / 2;
            const double height = line->height;
            box->add(std::move(line), QPointF(x, y));
            y += height;
        }
        box->height = y;
        return centred(std::move(box));
    }
    if (env == QLatin1String("aligned")) {
        // Columns pair up at every "&": a right-aligned one, then a left-aligned one set against it.
        std::vector<CellAlign> align;
        std::vector<double> gaps;
        for (size_t j = 0; j < columns; ++j) {
            align.push_back(j % 2 == 0 ? CellAlign::right : CellAlign::left);
            gaps.push_back(j % 2 == 0 ? 0 : kFont.alignedPairGap * em);
        }
        std::vector<std::vector<MathBoxPtr>> grid = cellGrid(0, kFont.gatherRowPadding * em);
        // A slanted letter before "&=" keeps its correction, as it would before "=" in a row (F &= ma).
        for (auto &row : grid)
            for (size_t j = 0; j < row.size(); j += 2) {
                const double correction = row[j]->correction;
                if (correction > 0)
                    row[j] = MathBox::padded(std::move(row[j]), 0, 0, correction, 0);
            }
        return centred(layoutGrid(std::move(grid), align, gaps, room).box);
    }
    if (env == QLatin1String("cases") || env == QLatin1String("rcases")) {
        const std::vector<CellAlign> align(columns, CellAlign::left);
        const std::vector<double> gaps(columns, 2 * c);
        MathBoxPtr grid = centred(layoutGrid(cellGrid(0, c / 2), align, gaps, room).box);
        if (env == QLatin1String("rcases"))
            return _autoScaleDelimiter(QString(), QStringLiteral("}"), style, std::move(grid));
        return _autoScaleDelimiter(QStringLiteral("{"), QString(), style, std::move(grid));
    }
    if (node.hasAnyLines())
        return _buildMatrixWithLines(node, style);
    MathBoxPtr grid =
        centred(layoutGrid(cellGrid(c, c / 2), columnAlignment(node, columns, CellAlign::centre), {}, room).box);
    if (const auto delimiters = _getMatrixDelimiters(env))
        return _autoScaleDelimiter(delimiters->first, delimiters->second, style, std::move(grid));
    return grid;
}

MathBoxPtr MathTypesetter::_buildMatrixWithLines(const MatrixNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const double c = kFont.cellPadding * em;
    const auto cells = matrixCells(node);
    std::vector<std::vector<MathBoxPtr>> boxes;
    for (const auto &row : cells) {
        std::vector<MathBoxPtr> rowBoxes;
        for (const auto &items : row) {
            std::vector<MathBoxPtr> parts;
            for (const MathNode *item : items)
                parts.push_back(_buildNode(item, style));
            MathBoxPtr cell = parts.size() == 1 ? std::move(parts.front()) : MathBox::row(std::move(parts));
            rowBoxes.push_back(MathBox::padded(std::move(cell), c, c / 2, c, c / 2));
        }
        boxes.push_back(std::move(rowBoxes));
    }
    const size_t columns = cells.empty() ? 0 : cells.front().size();
    Grid grid = layoutGrid(std::move(boxes), columnAlignment(node, columns, CellAlign::centre), {}, roomBelow(node, em));
    MathBox &box = *grid.box;
    // Rules follow the grid as laid out now: every layout computes them afresh.
    const double ruleWidth = kFont.matrixRule * em;
    const QColor color = style.paintColor();
    const int n = int(grid.columnRight.size());
    const int m = int(grid.rowBottom.size());
    const double W = box.width;
    const double H = box.height;
    QPainterPath solid;
    QPainterPath dashed;
    if (node.columnLines)
        for (int k : *node.columnLines)
            if (k >= -1 && k < n) {
                // -1: the rule before the first column ({|c|c|}).
                const double x = k < 0 ? ruleWidth / 2 : grid.columnRight[size_t(k)];
                solid.moveTo(x, 0);
                solid.lineTo(x, H);
            }
    if (node.dashedColumnLines)
        for (int k : *node.dashedColumnLines)
            if (k >= -1 && k < n) {
                const double x = k < 0 ? ruleWidth / 2 : grid.columnRight[size_t(k)];
                dashed.addPath(dashedLine(QPointF(x, 0), QPointF(x, H)));
            }
    if (node.rowLines)
        for (int r : *node.rowLines)
            if (r >= -1 && r < m) {
                // -1: the \hline above the first row.
                const double y = r < 0 ? ruleWidth / 2 : grid.rowBottom[size_t(r)];
                solid.moveTo(0, y);
                solid.lineTo(W, y);
            }
    if (node.dashedRowLines)
        for (int r : *node.dashedRowLines)
            if (r >= -1 && r < m) {
                const double y = r < 0 ? ruleWidth / 2 : grid.rowBottom[size_t(r)];
                dashed.addPath(dashedLine(QPointF(0, y), QPointF(W, y)));
            }
    if (!solid.isEmpty())
        box.addShape(stroke(std::move(solid), color, ruleWidth, false, false));
    if (!dashed.isEmpty())
        box.addShape(stroke(std::move(dashed), color, ruleWidth, false, false));
    box.shapesInFront = true;
    return _onAxis(std::move(grid.box), style);
}

MathBoxPtr MathTypesetter::_buildDelimiter(const DelimiterNode &node, const MathTextStyle &style) const
{
    if (node.sizeLevel == 0) {
        // A \middle: as tall as the pair it stands in, or the text's own glyph outside one.
        const double height = _middleHeights.empty() ? 0 : _middleHeights.back();
        return _scaledDelimiter(node.left, height, style);
    }
    MathBoxPtr content = _buildNode(node.content.get(), style);
    if (node.sizeLevel)
        return _fixedSizeDelimiter(node.left, node.right, *node.sizeLevel, style, std::move(content));
    if (node.hasMiddle) {
        // The height is known only once the content is built: build it again with its \middle that tall,
        // and give the pair the same height.
        const double height = _stretchedHeight(*content, style);
        _middleHeights.push_back(height);
        const auto pop = qScopeGuard([this] { _middleHeights.pop_back(); });
        content = _buildNode(node.content.get(), style);
        return _autoScaleDelimiter(node.left, node.right, style, std::move(content), height);
    }
    return _autoScaleDelimiter(node.left, node.right, style, std::move(content), -1, !node.leftRight);
}

double MathTypesetter::_stretchedHeight(const MathBox &content, const MathTextStyle &style) const
{
    // Tall enough to cover the content's ink on both sides of the axis.
    const QRectF ink = content.inkOrBox();
    const double axisY = content.baseline - _axis(style);
    const double reach = std::max(axisY - ink.top(), ink.bottom() - axisY);
    return 2 * std::max(reach, 0.0) + kFont.delimiterMargin * style.em();
}

MathBoxPtr MathTypesetter::_fixedSizeDelimiter(const QString &left, const QString &right, int sizeLevel,
                                               const MathTextStyle &style, MathBoxPtr content) const
{
    const double height = style.em() * kFont.bigDelimiterSizes[std::clamp(sizeLevel, 1, 4) - 1];
    std::vector<MathBoxPtr> items;
    if (!left.isEmpty())
        items.push_back(_scaledDelimiter(left, height, style));
    items.push_back(std::move(content));
    if (!right.isEmpty())
        items.push_back(_scaledDelimiter(right, height, style));
    // One-sided (\big( … \big), as answers write them) the bracket hugs what follows it, as print sets it.
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_autoScaleDelimiter(const QString &left, const QString &right, const MathTextStyle &style,
                                               MathBoxPtr content, double inkHeight, bool typedAlone) const
{
    const double em = style.em();
    // Never smaller than the glyph at the text's own size (the delimiter face decides that).
    double height = inkHeight >= 0 ? inkHeight : _stretchedHeight(*content, style);
    if (inkHeight < 0) {
        // Content about as tall as the text's own bracket keeps that bracket: (f), (y), (x^2).
        MathTextStyle main = style;
        main.family = kMathMain;
        main.italic = false;
        main.weight = 400;
        main.lineHeight = std::nullopt;
        const MathTextMetrics m = _metrics.measure(left.isEmpty() ? right : left, main);
        const double natural = m.ink.isNull() ? m.ascent + m.descent : m.ink.height();
        // Typed alone, (\hat{f}), (x^{(k)}) and (\bar{X}_n) keep it too: only a fraction or a stack grows it.
        const double reach = typedAlone ? kFont.typedDelimiterReach : kFont.textDelimiterReach;
        if (height - kFont.delimiterMargin * em <= reach * natural)
            height = 0;
    }
    MathBoxPtr open = left.isEmpty() ? nullptr : _scaledDelimiter(left, height, style);
    MathBoxPtr close = right.isEmpty() ? nullptr : _scaledDelimiter(right, height, style);
    // Brackets at the text's own size hug their content, as (x) is printed; grown ones keep some room.
    const MathBox *glyph = open ? open.get() : close.get();
    while (glyph && glyph->kind != MathBox::Kind::text && !glyph->children.empty())
        glyph = glyph->children.front().box.get();
    const bool grown = !glyph || glyph->scaleY > 1 || glyph->style.family != kMathMain;
    const double room = grown ? kFont.delimitedContentPadding * em : 0;
    std::vector<MathBoxPtr> items;
    if (open)
        items.push_back(std::move(open));
    items.push_back(MathBox::padded(std::move(content), room, 0, room, 0));
    if (close)
        items.push_back(std::move(close));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_scaledDelimiter(const QString &delimiter, double inkHeight, const MathTextStyle &style) const
{
    const double em = style.em();
    // The faces of growing sizes, and for each the form of the glyph it carries.
    static const QHash<QString, QStringList> variants = {
        {QStringLiteral("|"), {QStringLiteral("|"), QStringLiteral("\u2223")}},
        {QStringLiteral("\u2016"), {QStringLiteral("\u2016"), QStringLiteral("\u2225")}},
    };
    const QStringList forms = variants.value(delimiter, {delimiter});
    QString text = delimiter;
    MathTextStyle face;
    face.family = kMathMain;
    face.fontSize = em;
    face.color = style.color;
    MathTextMetrics m;
    double natural = 0;
    bool found = false;
    for (const QString &family : {kMathMain, kMathSize1, kMathSize2, kMathSize3, kMathSize4}) {
        MathTextStyle s = face;
        s.family = family;
        const auto form = std::find_if(forms.begin(), forms.end(),
                                       [&](const QString &f) { return _metrics.hasGlyph(f.at(0).unicode(), s); });
        if (form == forms.end())
            continue;
        text = *form;
        face = s;
        m = _metrics.measure(text, s);
        natural = m.ink.isNull() ? m.ascent + m.descent : m.ink.height();
        found = true;
        // A face whose glyph is as tall as asked (to a hair) is the one: \big is KaTeX_Size1's own.
        if (natural >= inkHeight * kFont.delimiterFit)
            break;
    }
    if (!found) {
        m = _metrics.measure(text, face);
        natural = m.ink.isNull() ? m.ascent + m.descent : m.ink.height();
    }
    // A glyph at the text's own size is never shrunk; taller ones widen by 40 % of their stretch.
    const double target = std::max(inkHeight, !found || face.family == kMathMain ? natural : 0.0);
    const double sy = target / std::max(natural, 1e-6);
    // Bars only grow taller (a widened double bar would stand apart as two).
    const bool bar = variants.contains(delimiter);
    const double sx = sy > 1 ? (bar ? 1 : 1 + (sy - 1) * kFont.delimiterWidening) : sy;
    const double glyphWidth = m.width * sx;
    // The box grows with a widened glyph, so it never reaches over the cells beside it; a glyph at the
    // text's own size takes its own width.
    const bool grown = sy > 1 || face.family != kMathMain;
    // A bar keeps its own narrow box, so | a b | and \left| x \right| stay close to what they enclose.
    const double width = grown && !bar ? std::max(kFont.delimiterMinWidth * em, glyphWidth) : glyphWidth;
    const QRectF ink = m.ink.isNull() ? QRectF(0, -m.ascent, m.width, m.ascent + m.descent) : m.ink;
    auto glyph = MathBox::text_(text, face, glyphWidth, m.ascent * sy, m.descent * sy);
    glyph->glyphs = m.glyphs;
    glyph->scaleX = sx;
    glyph->scaleY = sy;
    if (sx != 1 || sy != 1) {
        // Drawn as its outline stretched once here, not by scaling the painter on every paint.
        const QPainterPath outline = _metrics.outline(text, face);
        if (!outline.isEmpty()) {
            glyph->outline = QTransform::fromScale(sx, sy).map(outline);
            glyph->glyphs.clear();
        }
    }
    glyph->ink = QRectF(ink.x() * sx, ink.y() * sy + glyph->baseline, ink.width() * sx, ink.height() * sy);
    // The box is the scaled glyph's ink, centred on the axis.
    const double inkTop = glyph->ink.top();
    auto box = MathBox::frame(width, target, 0);
    box->add(std::move(glyph), QPointF((width - glyphWidth) / 2, -inkTop));
    return _onAxis(std::move(box), style);
}
