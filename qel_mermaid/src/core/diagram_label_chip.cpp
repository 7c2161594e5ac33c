/*
 * Works out the rectangles of a line's label and paints it: place does the geometry alone, while
 * add calls it and appends the background before the text, so that the text ends up on top.
 */
#include "core/diagram_label_chip.h"

DiagramLabelChip DiagramLabelChip::place(const QString &text, const DiagramTextStyle &style, const QPointF &anchor,
                                         const DiagramTextMeasurer &measurer)
{
    const QSizeF textSize = measurer.measure(text, style);
    const double w = textSize.width() + 2 * paddingX;
    const double h = textSize.height() + 2 * paddingY;
    DiagramLabelChip chip;
    // A 40 x 16 text at anchor (100, 50) gives a 52 x 20 chip from (74, 40), its text box starting
    // at (80, 42).
    chip.rect = QRectF(anchor.x() - w / 2, anchor.y() - raise, w, h);
    chip.textBox = QRectF(chip.rect.left() + paddingX, chip.rect.top() + paddingY, textSize.width(), textSize.height());
    return chip;
}

DiagramLabelChip DiagramLabelChip::add(DiagramDrawing &drawing, const QString &text, const DiagramTextStyle &style,
                                       const QColor &background, const QPointF &anchor,
                                       const DiagramTextMeasurer &measurer)
{
    const DiagramLabelChip chip = place(text, style, anchor, measurer);
    QColor fill = background;
    // Replaces whatever alpha the given colour had.
    fill.setAlpha(backgroundAlpha);
    QPainterPath pill;
    pill.addRoundedRect(chip.rect, radius, radius);
    drawing.addFill(pill, fill);
    drawing.addText({chip.textBox, text, style, Qt::AlignHCenter | Qt::AlignTop, 0, false});
    return chip;
}
