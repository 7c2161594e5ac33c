/*
 * Turns LaTeX into typeset boxes and collects them as rows on a widget that grows to fit and is
 * then painted for a screenshot. sheetBox runs the parser and the typesetter, addRow stores the
 * boxes and measures again, and save has the widget painted. Measuring and painting share
 * _rowHeight, _headerHeight and _columnWidths, and both repeat the gap of 40 between columns, so a
 * change to that gap has to be made on both sides.
 */
#pragma once

// A sheet to look at: formulas laid out as boxes, each row with its source as a caption, in the light
// or the dark theme, saved as a PNG under build/screenshots.

#include "screenshot.h"

#include "parser/parser.h"
#include "render/math_box.h"
#include "render/math_typesetter.h"
#include <qel_math_formula/math_fonts.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace mathtest {

using SharedBox = std::shared_ptr<const MathBox>;

inline QColor sheetInk(bool dark) { return dark ? QColor(0xFFE6EDF3) : QColor(0xFF1F2328); }

// The formula typeset on the real fonts at `em` in the theme's text colour.
inline SharedBox sheetBox(const QString &latex, bool dark, double em = 20)
{
    MathTextStyle style;
    style.fontSize = em;
    style.color = sheetInk(dark);
    // The typesetter gets a raw pointer, so the tree has to live until build() is done. It is gone
    // on return, so the box must not refer back to it.
    MathNodePtr root = Parser().parse(latex);
    return MathTypesetter(root.get(), style).build();
}

class FormulaSheet final : public QWidget {
public:
    // `columns` head the formula columns (one column when there is a single empty heading).
    FormulaSheet(bool dark, QStringList columns, int captionWidth = 380)
        : _dark(dark), _columns(std::move(columns)), _captionWidth(captionWidth)
    {
    }

    void addRow(const QString &caption, std::vector<SharedBox> boxes)
    {
        _rows.push_back({caption, std::move(boxes)});
        const int columnCount = int(std::max<size_t>(1, _columns.size()));
        std::vector<double> widths(size_t(columnCount), 0.0);
        QFont captionFont;
        captionFont.setPixelSize(13);
        const QFontMetricsF heading(captionFont);
        for (int i = 0; i < _columns.size() && i < columnCount; ++i)
            widths[size_t(i)] = heading.horizontalAdvance(_columns.at(i));
        // Widths are taken over all rows again, as a new row can widen a column for the earlier
        // ones. Ink that sticks out of a box counts; boxes beyond the last column are left out.
        for (const Row &row : _rows)
            for (size_t i = 0; i < row.boxes.size() && i < widths.size(); ++i)
                widths[i] =
                    std::max(widths[i], row.boxes[i]->inkOrBox().united(QRectF(0, 0, row.boxes[i]->width, 1)).width());
        _columnWidths = widths;
        int height = _headerHeight();
        for (const Row &row : _rows)
            height += _rowHeight(row);
        int width = _captionWidth;
        for (double w : widths)
            width += int(w) + 40;
        resize(width + 20, height + 10);
    }

    QString save(const QString &name) { return testsupport::saveScreenshot(this, name + (_dark ? "_dark" : "_light")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), _dark ? QColor(0xFF0D1117) : Qt::white);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor captionColour = _dark ? QColor(0xFF8B949E) : QColor(0xFF57606A);
        QFont captionFont;
        captionFont.setPixelSize(13);
        painter.setFont(captionFont);
        int y = 4;
        if (_headerHeight() > 0) {
            painter.setPen(captionColour);
            double x = _captionWidth;
            // Needs the widths that addRow works out, so add a row before painting a sheet with
            // headings.
            for (int i = 0; i < _columns.size(); ++i) {
                painter.drawText(QPointF(x, y + 14), _columns.at(i));
                x += _columnWidths[size_t(i)] + 40;
            }
            y += _headerHeight();
        }
        for (const Row &row : _rows) {
            const int h = _rowHeight(row);
            painter.setPen(captionColour);
            painter.drawText(QRectF(8, y, _captionWidth - 16, h), Qt::AlignVCenter | Qt::TextWordWrap, row.caption);
            double x = _captionWidth;
            for (size_t i = 0; i < row.boxes.size(); ++i) {
                const MathBox &box = *row.boxes[i];
                const QRectF ink = box.inkOrBox().united(QRectF(0, 0, box.width, box.height));
                // Every formula's baseline on the row's middle line.
                const double top = y + h / 2.0 - box.baseline;
                painter.save();
                // Ink that starts left of the box would run into the column before, so the box
                // moves right by that much: an ink edge at -3 shifts it by 3.
                box.paint(painter, QPointF(x - std::min(0.0, ink.left()), top));
                painter.restore();
                // A box without a column of its own advances by its own ink width.
                x += (i < _columnWidths.size() ? _columnWidths[i] : ink.width()) + 40;
            }
            y += h;
        }
    }

private:
    struct Row {
        QString caption;
        std::vector<SharedBox> boxes;
    };

    int _headerHeight() const
    {
        return _columns.size() > 1 || (!_columns.isEmpty() && !_columns.front().isEmpty()) ? 22 : 0;
    }

    static int _rowHeight(const Row &row)
    {
        // The baseline sits on the row's middle line, so the larger extent is reserved on both
        // sides. With 30 above and 12 below the height is 2 * 30 + 14 = 74, which leaves 7 free
        // above the ink.
        double above = 12;
        double below = 12;
        for (const SharedBox &box : row.boxes) {
            const QRectF ink = box->inkOrBox().united(QRectF(0, 0, box->width, box->height));
            above = std::max(above, box->baseline - ink.top());
            below = std::max(below, ink.bottom() - box->baseline);
        }
        return int(2 * std::max(above, below) + 14);
    }

    bool _dark;
    QStringList _columns;
    int _captionWidth;
    std::vector<Row> _rows;
    std::vector<double> _columnWidths;
};

} // namespace mathtest
