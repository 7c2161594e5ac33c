#pragma once

#include <QColor>
#include <QRectF>

class QAbstractButton;
class QPainter;

// The small line icons of the renderer's controls, drawn into a square box in one colour.
namespace mdicons {

// The rounded shade of a toolbar button under the pointer or with keyboard focus.
void buttonShade(QPainter &p, const QAbstractButton &button);

void copy(QPainter &p, QRectF box, const QColor &color);
void check(QPainter &p, QRectF box, const QColor &color);
void chevron(QPainter &p, QRectF box, bool up, const QColor &color);
void code(QPainter &p, QRectF box, const QColor &color);    // "</>"
void picture(QPainter &p, QRectF box, const QColor &color); // a framed mountain and sun
void barChart(QPainter &p, QRectF box, const QColor &color);
void warning(QPainter &p, QRectF box, const QColor &color); // a triangle with "!"
// A framed picture torn by a zigzag in `background`.
void brokenPicture(QPainter &p, QRectF box, const QColor &color, const QColor &background);

} // namespace mdicons
