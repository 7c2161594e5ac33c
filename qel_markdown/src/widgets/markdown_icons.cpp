/*
 * Draws small vector icons and a button highlight straight with QPainter. Shapes are given as
 * fractions of the target box, mostly through `at`, so they scale with it and take the caller's
 * colour. The icon functions save and restore the painter, so its pen and brush survive the call;
 * render hints such as antialiasing are left to the caller.
 */
#include "widgets/markdown_icons.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>

namespace mdicons {

namespace {

QPen pen(const QColor &color, double width) { return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Fractions run from the top left corner: in a 16 by 16 box at (10, 20), (0.5, 0.25) gives (18,
// 24).
QPointF at(const QRectF &box, double x, double y) { return {box.left() + box.width() * x, box.top() + box.height() * y}; }

} // namespace

void buttonShade(QPainter &p, const QAbstractButton &button)
{
    // Focus counts only once the window has seen keyboard navigation, so a button focused by a
    // click does not stay shaded after the pointer leaves.
    if (!button.underMouse() && !(button.hasFocus() && button.window()->testAttribute(Qt::WA_KeyboardFocusChange)))
        return;
    QPainterPath shade;
    shade.addRoundedRect(QRectF(button.rect()), 4, 4);
    p.fillPath(shade, QColor(0, 0, 0, 0x0F));
}

void copy(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    p.setPen(QPen(color, 1.4));
    p.setBrush(Qt::NoBrush);
    const double s = box.width();
    // The front sheet is sized from the width alone while the back one uses width and height, so
    // the two fit together only in a square box.
    p.drawRoundedRect(QRectF(box.left() + s * 0.32, box.top() + s * 0.08, s * 0.58, s * 0.66), 1.5, 1.5);
    QPainterPath back;
    // Only the uncovered edges of the back sheet are drawn, stopping short of the front one: at x
    // 0.2 against its left edge at 0.32, and at y 0.84 against its bottom at 0.74.
    back.moveTo(at(box, 0.2, 0.28));
    back.lineTo(at(box, 0.1, 0.28));
    back.lineTo(at(box, 0.1, 0.94));
    back.lineTo(at(box, 0.68, 0.94));
    back.lineTo(at(box, 0.68, 0.84));
    p.drawPath(back);
    p.restore();
}

void check(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    p.setPen(pen(color, 1.8));
    const QPointF points[] = {at(box, 0.15, 0.52), at(box, 0.4, 0.76), at(box, 0.86, 0.26)};
    p.drawPolyline(points, 3);
    p.restore();
}

void chevron(QPainter &p, QRectF box, bool up, const QColor &color)
{
    p.save();
    p.setPen(pen(color, 1.6));
    // y grows downwards, so pointing up means the tip (0.36) has the smaller value than the ends
    // (0.62).
    const double top = up ? 0.62 : 0.38;
    const double tip = up ? 0.36 : 0.64;
    const QPointF points[] = {at(box, 0.25, top), at(box, 0.5, tip), at(box, 0.75, top)};
    p.drawPolyline(points, 3);
    p.restore();
}

void code(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    p.setPen(pen(color, 1.5));
    const QPointF left[] = {at(box, 0.3, 0.28), at(box, 0.08, 0.5), at(box, 0.3, 0.72)};
    const QPointF right[] = {at(box, 0.7, 0.28), at(box, 0.92, 0.5), at(box, 0.7, 0.72)};
    p.drawPolyline(left, 3);
    p.drawPolyline(right, 3);
    p.drawLine(at(box, 0.58, 0.18), at(box, 0.42, 0.82));
    p.restore();
}

void picture(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    // Keeps the line visible in small boxes: a width of 12 would give 1.0 and is raised to 1.2, a
    // width of 24 gives 2.
    const double w = std::max(1.2, box.width() / 12);
    p.setPen(pen(color, w));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(at(box, 0.1, 0.16), at(box, 0.9, 0.84)), box.width() * 0.06, box.width() * 0.06);
    const QPointF hill[] = {at(box, 0.18, 0.74), at(box, 0.4, 0.5), at(box, 0.56, 0.64), at(box, 0.68, 0.54),
                            at(box, 0.82, 0.74)};
    p.drawPolyline(hill, 5);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(at(box, 0.68, 0.33), box.width() * 0.07, box.width() * 0.07);
    p.restore();
}

void barChart(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double bar = box.width() * 0.18;
    const double bottom = box.top() + box.height() * 0.86;
    const double heights[] = {0.34, 0.66, 0.48};
    for (int i = 0; i < 3; ++i) {
        // Bars start at 0.14, 0.41 and 0.68 and are 0.18 wide, leaving gaps of 0.09 and equal
        // margins of 0.14.
        const double x = box.left() + box.width() * (0.14 + 0.27 * i);
        p.drawRect(QRectF(x, bottom - box.height() * heights[i], bar, box.height() * heights[i]));
    }
    p.restore();
}

void warning(QPainter &p, QRectF box, const QColor &color)
{
    p.save();
    QPainterPath triangle;
    triangle.moveTo(at(box, 0.5, 0.08));
    triangle.lineTo(at(box, 0.96, 0.9));
    triangle.lineTo(at(box, 0.04, 0.9));
    triangle.closeSubpath();
    p.setPen(pen(color, 1.2));
    p.setBrush(color);
    p.drawPath(triangle);
    // Picks a mark that stands out from the fill: pure red has a lightness of about 127 and gets
    // white, a light grey of 200 gets black.
    const QColor mark = color.lightness() > 140 ? QColor(Qt::black) : QColor(Qt::white);
    p.setPen(pen(mark, std::max(1.2, box.width() / 10)));
    p.drawLine(at(box, 0.5, 0.38), at(box, 0.5, 0.6));
    // The round cap turns the single point into a dot as wide as the pen.
    p.drawPoint(at(box, 0.5, 0.76));
    p.restore();
}

void brokenPicture(QPainter &p, QRectF box, const QColor &color, const QColor &background)
{
    p.save();
    // Coordinates are on a 48-unit grid; a box 24 wide gives s = 0.5 and a frame line of 1.5.
    const double s = box.width() / 48;
    p.setPen(pen(color, 3 * s));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(6 * s, 8 * s, -6 * s, -8 * s), 2 * s, 2 * s);
    const QPointF tear[] = {at(box, 22 / 48.0, 8 / 48.0), at(box, 26 / 48.0, 18 / 48.0), at(box, 20 / 48.0, 26 / 48.0),
                            at(box, 26 / 48.0, 34 / 48.0), at(box, 22 / 48.0, 40 / 48.0)};
    // The tear is painted over the frame in the background colour, which cuts gaps at its top and
    // bottom edges. It has to come after the frame and before the hill, or the hill would be cut
    // too, and `background` must match what lies behind the icon.
    p.setPen(QPen(background, 3 * s));
    p.drawPolyline(tear, 5);
    p.setPen(pen(color, 2 * s));
    const QPointF hill[] = {at(box, 10 / 48.0, 36 / 48.0), at(box, 18 / 48.0, 26 / 48.0), at(box, 24 / 48.0, 32 / 48.0),
                            at(box, 32 / 48.0, 22 / 48.0), at(box, 38 / 48.0, 36 / 48.0)};
    p.drawPolyline(hill, 5);
    p.restore();
}

} // namespace mdicons
