/*
 * Builds and paints the tree of boxes that makes up a typeset formula. Boxes are assembled
 * bottom-up: row, column, padded and shifted take ownership of finished boxes through add, which
 * also gathers their ink into the parent. Layout size and ink are kept apart, so a glyph may
 * overhang its box without widening it, and row uses the ink to open room where neighbours would
 * collide. Painting walks the tree from the root, handing down absolute positions and one shared
 * record of the pen.
 */
#include "render/math_box.h"

#include <qel_math_formula/math_fonts.h>

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace {

// Null means no ink. A flat rule has width but no height, so it is not null and still counts.
void unite(QRectF &into, const QRectF &rect)
{
    if (rect.isNull())
        return;
    into = into.isNull() ? rect : into.united(rect);
}

} // namespace

// A stroke straddles its path, so half its width lies outside: a width of 2 grows the bounds by 1
// on each side, while a filled shape, with width 0, keeps the path's own bounds.
QRectF mathShapeBounds(const MathShape &shape)
{
    const QRectF bounds = shape.path.boundingRect();
    const double half = shape.strokeWidth / 2;
    return bounds.adjusted(-half, -half, half, half);
}

// Leaves width, height and baseline alone; the caller has set them. The child's ink is read before
// the child is moved away, and an empty box becomes a row so that its parent row counts it as
// drawn.
void MathBox::add(MathBoxPtr child, QPointF offset)
{
    if (!child->ink.isNull())
        unite(ink, child->ink.translated(offset));
    if (kind == Kind::empty)
        kind = Kind::row;
    children.push_back({offset, std::move(child)});
}

void MathBox::addShape(MathShape shape)
{
    // Bounds are taken before the shape is moved into the list.
    unite(ink, mathShapeBounds(shape));
    if (kind == Kind::empty)
        kind = Kind::row;
    shapes.push_back(std::move(shape));
}

MathBoxPtr MathBox::gap(double width, double height)
{
    auto box = std::make_unique<MathBox>();
    box->width = width;
    box->height = height;
    return box;
}

MathBoxPtr MathBox::frame(double width, double height, double baseline)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::row;
    box->width = width;
    box->height = height;
    box->baseline = baseline;
    return box;
}

MathBoxPtr MathBox::text_(QString text, const MathTextStyle &style, double width, double ascent, double descent,
                          QRectF ink)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::text;
    box->text = std::move(text);
    box->style = style;
    box->width = width;
    box->textBaseline = true;
    const double natural = ascent + descent;
    if (style.lineHeight && natural > 0) {
        // A set line height is shared out above and below the glyphs in the font's own proportion.
        box->height = *style.lineHeight * style.em();
        // With ascent 15, descent 5, em 20 and line height 1.5 the box is 30 high and its baseline
        // lies at 15 * 30 / 20 = 22.5.
        box->baseline = ascent * box->height / natural;
    } else {
        box->height = natural;
        box->baseline = ascent;
    }
    if (ink.isNull())
        ink = QRectF(0, -ascent, width, natural);
    // Turns ink measured from the pen into box coordinates: a top of -15 with the baseline at 22.5
    // lands at 7.5. Blank text keeps null ink.
    if (!box->text.isEmpty() && ink.width() > 0 && ink.height() > 0)
        box->ink = ink.translated(0, box->baseline);
    return box;
}

MathLine MathLine::of(const std::vector<MathBoxPtr> &items)
{
    double ascent = 0;
    double descent = 0;
    double other = 0;
    MathLine line;
    for (const MathBoxPtr &item : items) {
        // Boxes without height, such as plain spaces, must not influence the line or mark it as
        // aligned.
        if (item->height <= 0)
            continue;
        if (item->textBaseline) {
            line.aligned = true;
            ascent = std::max(ascent, item->baseline);
            descent = std::max(descent, item->height - item->baseline);
        } else {
            other = std::max(other, item->height);
        }
    }
    const double group = ascent + descent;
    line.height = std::max(group, other);
    // With ascent 12, descent 4 and another box 24 high, the line is 24 high and the shared
    // baseline lies at (24 - 16) / 2 + 12 = 16.
    line.baseline = (line.height - group) / 2 + ascent;
    return line;
}

double MathLine::top(const MathBox &item) const
{
    // On a line whose baseline is at 16, a text box with its own baseline at 10 starts at 6; a box
    // without a text baseline is centred.
    return item.textBaseline && item.height > 0 ? baseline - item.baseline : (height - item.height) / 2;
}

double MathBox::_clearance(const MathBox &left, QPointF leftAt, const MathBox &right, QPointF rightAt)
{
    // Room is opened only where the ink of the two would come closer than this, and only as much as
    // the slanted letter's own correction, or the next glyph's lean to the left, asks for.
    constexpr double kClear = 0.6;
    const QRectF rightInk = right.inkOrBox();
    // Ink that starts left of its own box has a negative left edge, so -2 gives a lean of 2 and
    // allows up to 2.6 of room.
    const double lean = std::max(0.0, -rightInk.left());
    const double most = std::max(left.correction, lean > 0 ? lean + kClear : 0.0);
    if (most <= 0)
        return 0;
    const QRectF a = left.inkOrBox().translated(leftAt);
    const QRectF b = rightInk.translated(rightAt);
    // Ink that shares no height cannot touch sideways, so a raised mark beside a low one opens
    // nothing.
    if (a.bottom() <= b.top() || b.bottom() <= a.top())
        return 0;
    // Ink ending at 10.5 before ink starting at 10 asks for 10.5 + 0.6 - 10 = 1.1; a limit of 0.8
    // would cut that to 0.8.
    return std::clamp(a.right() + kClear - b.left(), 0.0, most);
}

// Walks a pen x from left to right. The line is measured first, because the vertical place of an
// item depends on its neighbours. Width and y are read from an item before it is moved into the
// row.
MathBoxPtr MathBox::row(std::vector<MathBoxPtr> items)
{
    const MathLine line = MathLine::of(items);
    auto box = frame(0, line.height, 0);
    const MathBox *tallest = nullptr;
    double tallestY = 0;
    double x = 0;
    box->children.reserve(items.size());
    const MathBox *previous = nullptr;
    QPointF previousAt;
    bool afterDrawn = false;
    for (MathBoxPtr &item : items) {
        const double w = item->width;
        const double y = line.top(*item);
        // A frame has kind row even with nothing in it, so a phantom counts as drawn here while a
        // gap does not.
        const bool drawn = item->kind != Kind::empty || !item->children.empty() || !item->shapes.empty();
        // A space written after a slanted letter comes after its correction, as print sets it (P\,\|\,Q).
        if (!drawn && w > 0 && afterDrawn && previous)
            x += previous->correction;
        afterDrawn = drawn;
        if (previous && drawn) {
            const double clear = _clearance(*previous, previousAt, *item, QPointF(x, y));
            x += item->spacedOperator ? std::max(clear, previous->correction) : clear;
        }
        // Room before what follows a space counts the space (T \ln: the correction comes before it, as
        // in print); a negative space (\!) asks for the ink to come closer, so nothing is opened across it.
        if (drawn) {
            // The raw pointer outlives the move below: only the owning pointer changes hands, the
            // box stays where it is.
            previous = item.get();
            previousAt = QPointF(x, y);
        } else if (w < 0) {
            previous = nullptr;
        }
        if (!tallest || item->height > tallest->height) {
            tallest = item.get();
            tallestY = y;
        }
        box->add(std::move(item), QPointF(x, y));
        x += w;
    }
    // Negative spaces can pull the pen left of its start, and a width must not go below zero.
    box->width = std::max(0.0, x);
    if (!box->children.empty()) {
        // Scripts and later neighbours see the row's end, so its lean comes from the last child; a
        // trailing space resets it to zero.
        box->italic = box->children.back().box->italic;
        box->correction = box->children.back().box->correction;
    }
    box->textBaseline = line.aligned;
    // Without a text baseline the tallest item lends its own, the first one winning a tie in
    // height.
    if (line.aligned)
        box->baseline = line.baseline;
    else if (tallest)
        box->baseline = tallestY + tallest->baseline;
    return box;
}

MathBoxPtr MathBox::column(std::vector<MathBoxPtr> items, Align align)
{
    double width = 0;
    double height = 0;
    for (const MathBoxPtr &item : items) {
        width = std::max(width, item->width);
        height += item->height;
    }
    // The column's baseline is that of its first item, which must be read before the items are
    // moved. Callers that want another one set it afterwards.
    auto box = frame(width, height, items.empty() ? 0 : items.front()->baseline);
    double y = 0;
    for (MathBoxPtr &item : items) {
        const double h = item->height;
        const double x = align == Align::centre ? (width - item->width) / 2 : 0;
        box->add(std::move(item), QPointF(x, y));
        y += h;
    }
    return box;
}

MathBoxPtr MathBox::padded(MathBoxPtr child, double left, double top, double right, double bottom)
{
    auto box = frame(left + child->width + right, top + child->height + bottom, top + child->baseline);
    box->textBaseline = child->textBaseline;
    // Padding on the right absorbs the lean: an italic of 3 with 2 of padding leaves 1.
    box->italic = std::max(0.0, child->italic - right);
    box->correction = std::max(0.0, child->correction - right);
    box->add(std::move(child), QPointF(left, top));
    return box;
}

// The frame copies the child's size and baseline while add moves the ink with the offset, so the
// ink may end up outside the box.
MathBoxPtr MathBox::shifted(MathBoxPtr child, double dx, double dy)
{
    auto box = frame(child->width, child->height, child->baseline);
    box->textBaseline = child->textBaseline;
    box->italic = child->italic;
    box->correction = child->correction;
    box->add(std::move(child), QPointF(dx, dy));
    return box;
}

namespace {

// The painter's pen colour as the tree has set it, so runs of one colour set it once.
struct PaintState {
    QPainter &painter;
    QColor pen;
    bool penIsPlain = false; // the pen is a plain one of `pen`'s colour

    // Skips setting the pen when the painter already has it. Code that sets another pen must clear
    // penIsPlain, or the next text would be drawn with that pen.
    void usePlainPen(const QColor &color)
    {
        if (penIsPlain && pen == color)
            return;
        painter.setPen(color);
        pen = color;
        penIsPlain = true;
    }
};

void paintShapes(const MathBox &box, PaintState &state, QPointF topLeft)
{
    QPainter &painter = state.painter;
    painter.translate(topLeft);
    for (const MathShape &shape : box.shapes) {
        if (shape.strokeWidth > 0) {
            QPen pen(shape.color, shape.strokeWidth);
            pen.setCapStyle(shape.roundCaps ? Qt::RoundCap : Qt::FlatCap);
            pen.setJoinStyle(shape.roundJoins ? Qt::RoundJoin : Qt::MiterJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(shape.color);
        }
        painter.drawPath(shape.path);
    }
    // Undoes the move by hand instead of saving and restoring the painter, so the last shape's pen
    // stays set and the flag below has to be cleared.
    painter.translate(-topLeft);
    state.penIsPlain = false;
}

void paintText(const MathBox &box, PaintState &state, QPointF topLeft)
{
    QPainter &painter = state.painter;
    const QPointF pen(topLeft.x(), topLeft.y() + box.baseline);
    // An outline takes precedence over glyphs and string. Filling a path leaves the painter's pen
    // alone, so the recorded state still holds.
    if (!box.outline.isEmpty()) {
        painter.translate(pen);
        painter.fillPath(box.outline, box.style.paintColor());
        painter.translate(-pen);
        return;
    }
    // Done before the save further down, so that restore brings back the very pen the state
    // records.
    state.usePlainPen(box.style.paintColor());
    if (box.scaleX == 1 && box.scaleY == 1 && !box.glyphs.isEmpty()) {
        for (const QGlyphRun &run : box.glyphs)
            painter.drawGlyphRun(pen, run);
        return;
    }
    // Stretched glyphs (delimiters), and texts measured without glyphs.
    painter.save();
    painter.translate(pen);
    painter.scale(box.scaleX, box.scaleY);
    if (!box.glyphs.isEmpty()) {
        for (const QGlyphRun &run : box.glyphs)
            painter.drawGlyphRun(QPointF(0, 0), run);
    } else {
        // The reference font has a fixed pixel size; this scale brings it to the style's em, on
        // top of the box's own stretch.
        const double scale = box.style.em() / kMathReferencePixelSize;
        painter.scale(scale, scale);
        painter.setFont(mathReferenceFont(box.style));
        painter.drawText(QPointF(0, 0), box.text);
    }
    painter.restore();
}

// Shapes go behind or in front of text and children according to shapesInFront. Children are
// painted in the order they were added, so a later one covers an earlier one.
void paintBox(const MathBox &box, PaintState &state, QPointF topLeft)
{
    if (!box.shapesInFront && !box.shapes.empty())
        paintShapes(box, state, topLeft);
    if (box.kind == MathBox::Kind::text && !box.text.isEmpty())
        paintText(box, state, topLeft);
    for (const MathBox::Child &child : box.children)
        paintBox(*child.box, state, topLeft + child.offset);
    if (box.shapesInFront && !box.shapes.empty())
        paintShapes(box, state, topLeft);
}

} // namespace

void MathBox::paint(QPainter &painter, QPointF topLeft) const
{
    // The state starts without a known pen, so the first plain text sets one whatever the painter
    // came with.
    PaintState state{painter, {}};
    paintBox(*this, state, topLeft);
}
