#include "core/diagram_note_box.h"

void DiagramNoteBox::add(DiagramDrawing &drawing, const QRectF &rect, const QString &note, DiagramTextStyle style,
                         int maxLines)
{
    style.color = text;
    // The border lies inside the box, as a box's border does.
    drawing.addFillAndStroke(diagramRoundedRectPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5), fill,
                             DiagramPen{border, 1});
    drawing.addText(
        {rect.adjusted(padding, padding, -padding, -padding), note, style, Qt::AlignLeft | Qt::AlignTop, maxLines, true});
}
