/*
 * Lays out, places and paints a tree of boxes that hold text, child widgets or other boxes.
 * layout() comes first and settles heights and the offsets of children; place() turns the offsets
 * into positions, numbers the text leaves and moves the widgets; paint() relies on both. refresh()
 * carries changes upwards as the dirty flag, so that the next layout() gets down to the changed
 * box, while clean boxes at an unchanged width keep their result.
 */
#include "widgets/markdown_boxes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

void MdBox::layout(double width)
{
    // Parents lay out their children through here too, so a dirty box below a clean parent would
    // not be reached.
    if (!dirty && width == _laidWidth)
        return;
    static quint64 serials = 0;
    _layout(width);
    _laidWidth = width;
    // The counter is shared by all boxes, so a serial stands for one layout run of one box.
    _layoutSerial = ++serials;
    dirty = false;
}

// By default a box reports no widgets; stacks and list items pass the call down.
void MdBox::collectWidgets(std::vector<MdWidgetBox *> &) {}

namespace {

// Looks at the vertical extent only, and touching edges count: a box from 80 to 100 meets a clip
// that starts at 100.
bool intersects(const QRectF &clip, double top, double height)
{
    return top <= clip.bottom() && top + height >= clip.top();
}

void paintSlot(const MdLeafSlot &slot, QPainter &painter, QPointF origin, const MdPaintContext &context)
{
    if (!slot.leaf || !intersects(context.clip, origin.y(), slot.leaf->height()))
        return;
    // The index was set by placeSlot, so the selection is right only if place() ran before.
    const auto [from, to] = context.rangeOf(slot.index, slot.leaf->length());
    slot.leaf->paint(painter, origin, context.clip, from, to, context.selectionColor);
}

// The index is the leaf's position in context.leaves, so the order of place() calls is the order
// of the text. A missing or empty leaf gets -1 and no entry. Entries point into the leaf and the
// slot without owning them, so they must not be used once the box is gone.
void placeSlot(MdLeafSlot &slot, QPointF origin, MdPlaceContext &context)
{
    if (!slot.leaf || slot.leaf->isEmpty()) {
        slot.index = -1;
        return;
    }
    slot.index = int(context.leaves.size());
    context.leaves.push_back({slot.leaf.get(), slot.leaf->serial(), origin, &slot.separator});
}

bool refreshSlot(MdLeafSlot &slot) { return slot.leaf && slot.leaf->refreshObjects(); }

} // namespace

// ---- text ----

void MdTextBox::_layout(double width)
{
    // The leaf must be set by now; painting and placing accept a missing one, this does not.
    slot.leaf->layout(width);
    height = slot.leaf->height();
}

void MdTextBox::paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const
{
    paintSlot(slot, painter, origin, context);
}

void MdTextBox::place(QPointF origin, MdPlaceContext &context) { placeSlot(slot, origin, context); }

bool MdTextBox::refresh(bool objects)
{
    if (objects && refreshSlot(slot))
        dirty = true;
    return dirty;
}

std::optional<MdFirstLine> MdTextBox::firstLine() const
{
    if (!slot.leaf || slot.leaf->isEmpty())
        return std::nullopt;
    return MdFirstLine{0, slot.leaf->firstBaseline(), slot.leaf->firstLineHeight()};
}

// ---- stack ----

void MdStackBox::_layout(double width)
{
    // A width of 300 with 12 of padding on each side and a bar of 4 leaves 272 for the children.
    const double inner = std::max(0.0, width - padding.left - padding.right - barWidth);
    double at = padding.top;
    for (const MdBoxPtr &child : children) {
        // The space below one child and above the next add up. With wholePixels a child due at
        // 10.2 starts at 11, and those after it move down too.
        at += child->spacingAbove;
        if (wholePixels)
            at = std::ceil(at);
        child->x = padding.left + barWidth;
        child->y = at;
        child->layout(inner);
        at += child->height + child->spacingBelow;
    }
    height = wholePixels ? std::ceil(at + padding.bottom) : at + padding.bottom;
}

void MdStackBox::paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const
{
    if (!intersects(context.clip, origin.y(), height))
        return;
    if (background || barWidth > 0) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(origin, QSizeF(_laidWidth, height));
        QPainterPath shape;
        shape.addRoundedRect(box, radius, radius);
        if (background)
            painter.fillPath(shape, *background);
        if (barWidth > 0) {
            // The bar follows the rounded left edge.
            painter.setClipPath(shape);
            painter.fillRect(QRectF(box.left(), box.top(), barWidth, box.height()), barColor);
        }
        // Brings back the caller's clip, which setClipPath replaced, before the children paint.
        painter.restore();
    }
    for (const MdBoxPtr &child : children) {
        const double top = origin.y() + child->y;
        // Children run from top to bottom, so the first one below the clip ends the loop, while
        // one above it is only skipped.
        if (top > context.clip.bottom())
            break;
        if (top + child->height < context.clip.top())
            continue;
        child->paint(painter, origin + QPointF(child->x, child->y), context);
    }
}

void MdStackBox::place(QPointF origin, MdPlaceContext &context)
{
    for (const MdBoxPtr &child : children)
        child->place(origin + QPointF(child->x, child->y), context);
}

bool MdStackBox::refresh(bool objects)
{
    // Goes on after the first dirty child, because refresh() also brings each child's own flag up
    // to date.
    for (const MdBoxPtr &child : children) {
        if (child->refresh(objects))
            dirty = true;
    }
    return dirty;
}

void MdStackBox::collectWidgets(std::vector<MdWidgetBox *> &out)
{
    for (const MdBoxPtr &child : children)
        child->collectWidgets(out);
}

void MdStackBox::markDirty()
{
    dirty = true;
    // Marking the stack alone is not enough: a clean child at the same width would return early
    // from layout().
    for (const MdBoxPtr &child : children)
        child->markDirty();
}

std::optional<MdFirstLine> MdStackBox::firstLine() const
{
    if (children.empty())
        return std::nullopt;
    const MdBox &first = *children.front();
    // Only the first child is asked; if it has no line, the stack has none, even when text
    // follows.
    std::optional<MdFirstLine> line = first.firstLine();
    if (line) {
        line->top += first.y;
        line->baseline += first.y;
    }
    return line;
}

// ---- list item ----

namespace {

// The marker's distance from the top when the content has no first line to align with.
constexpr double kMarkerTop = 2;
constexpr double kMarkerGap = 8;

void paintCheckbox(QPainter &painter, const QRectF &box, bool checked, const QColor &active, const QColor &border)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = box.adjusted(1, 1, -1, -1); // the 2-wide border inside the square
    painter.setPen(QPen(checked ? active : border, 2));
    painter.setBrush(checked ? QBrush(active) : Qt::NoBrush);
    painter.drawRoundedRect(frame, 3, 3);
    if (checked) {
        // A check mark of size 16, centred.
        const QPointF c = box.center();
        const double s = 16.0 / 24.0; // the icon's 24-unit grid
        QPainterPath mark;
        // Points are offsets from the centre in grid units; 7.5 to the right becomes 5 pixels.
        mark.moveTo(c + QPointF(-7 * s, 0.5 * s));
        mark.lineTo(c + QPointF(-2.5 * s, 5 * s));
        mark.lineTo(c + QPointF(7.5 * s, -5.5 * s));
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
    painter.restore();
}

} // namespace

void MdListItemBox::_layout(double width)
{
    double markerHeight = 0;
    if (checkbox) {
        _markerColumn = checkboxSize;
        markerHeight = checkboxSize;
    } else if (marker.leaf) {
        // Without a fixed markerWidth the leaf gets a width so large that it practically never
        // wraps, and its natural width, rounded up, becomes the column.
        marker.leaf->layout(markerWidth > 0 ? markerWidth : 1e6);
        _markerColumn = markerWidth > 0 ? markerWidth : std::ceil(marker.leaf->naturalWidth());
        markerHeight = marker.leaf->height();
    }
    const double contentX = indent + _markerColumn + kMarkerGap;
    content->x = contentX;
    // Reset each time, or the shift made below for a tall marker would outlast its cause.
    content->y = 0;
    content->layout(std::max(0.0, width - contentX));
    // The marker stands on the baseline of the item's first line (a check box on its middle),
    // however tall that line grew; an item that begins with a block keeps it at the top.
    _markerTop = kMarkerTop;
    if (const std::optional<MdFirstLine> line = content->firstLine()) {
        if (checkbox)
            _markerTop = line->top + (line->height - checkboxSize) / 2;
        else if (marker.leaf && !marker.leaf->isEmpty())
            _markerTop = line->baseline - marker.leaf->firstBaseline();
        if (_markerTop < 0) {
            // A marker taller than the line: the content moves down instead.
            content->y = -_markerTop;
            _markerTop = 0;
        }
    }
    // Either side may reach lower: a marker ending at 23 beside content ending at 20 makes the
    // item 23 high.
    height = std::max(_markerTop + markerHeight, content->y + content->height);
}

void MdListItemBox::paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const
{
    if (!intersects(context.clip, origin.y(), height))
        return;
    const QPointF markerAt = origin + QPointF(indent, _markerTop);
    if (checkbox)
        paintCheckbox(painter, QRectF(markerAt, QSizeF(checkboxSize, checkboxSize)), *checkbox, checkboxActive,
                      checkboxBorder);
    else
        paintSlot(marker, painter, markerAt, context);
    content->paint(painter, origin + QPointF(content->x, content->y), context);
}

void MdListItemBox::place(QPointF origin, MdPlaceContext &context)
{
    // The marker goes first so that its text precedes the content's in the leaf order.
    placeSlot(marker, origin + QPointF(indent, _markerTop), context);
    content->place(origin + QPointF(content->x, content->y), context);
}

bool MdListItemBox::refresh(bool objects)
{
    if (content->refresh(objects))
        dirty = true;
    return dirty;
}

void MdListItemBox::collectWidgets(std::vector<MdWidgetBox *> &out) { content->collectWidgets(out); }

void MdListItemBox::markDirty()
{
    dirty = true;
    content->markDirty();
}

std::optional<MdFirstLine> MdListItemBox::firstLine() const
{
    std::optional<MdFirstLine> line = content->firstLine();
    if (line) {
        // Includes the shift for a tall marker, so an enclosing item aligns with where the line
        // really stands.
        line->top += content->y;
        line->baseline += content->y;
    }
    return line;
}

// ---- footnote ----

void MdFootnoteBox::_layout(double width)
{
    // The label is measured practically without a width limit. In a width of 400, a label 17.3
    // wide takes 18 and leaves 382 for the content.
    label.leaf->layout(1e6);
    const double labelWidth = std::ceil(label.leaf->naturalWidth());
    content.leaf->layout(std::max(1.0, width - labelWidth));
    height = std::max(label.leaf->height(), content.leaf->height());
}

void MdFootnoteBox::paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const
{
    paintSlot(label, painter, origin, context);
    // This offset has to match the one in _layout and place(), or the text would be painted away
    // from its recorded position.
    paintSlot(content, painter, origin + QPointF(std::ceil(label.leaf->naturalWidth()), 0), context);
}

void MdFootnoteBox::place(QPointF origin, MdPlaceContext &context)
{
    placeSlot(label, origin, context);
    placeSlot(content, origin + QPointF(std::ceil(label.leaf->naturalWidth()), 0), context);
}

bool MdFootnoteBox::refresh(bool objects)
{
    if (objects && refreshSlot(content))
        dirty = true;
    return dirty;
}

// ---- divider ----

void MdDividerBox::paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const
{
    if (intersects(context.clip, origin.y(), height))
        painter.fillRect(QRectF(origin, QSizeF(_laidWidth, thickness)), color);
}

// ---- widget ----

namespace {

int heightOf(const QWidget *widget, int width)
{
    // heightForWidth() can return -1, hence the lower bound of 0.
    if (widget->hasHeightForWidth())
        return std::max(0, widget->heightForWidth(width));
    return std::max(0, widget->sizeHint().height());
}

} // namespace

MdWidgetBox::~MdWidgetBox()
{
    if (widget) {
        // The widget may be in the middle of handling the event that led here.
        widget->hide();
        // Deletion waits for the event loop; without hiding it first, the widget would stay
        // visible until then.
        widget->deleteLater();
    }
}

void MdWidgetBox::_layout(double width)
{
    _width = width;
    height = widget ? heightOf(widget, int(std::floor(width))) : 0;
}

void MdWidgetBox::place(QPointF origin, MdPlaceContext &)
{
    if (!widget)
        return;
    // The width is floored just as in _layout, so the widget gets the width its height was worked
    // out for.
    const QRect geometry(qRound(origin.x()), qRound(origin.y()), int(std::floor(_width)), int(height));
    if (widget->geometry() != geometry)
        widget->setGeometry(geometry);
    // A child widget made after its parent was shown stays hidden until show() is called.
    if (widget->isHidden())
        widget->show();
}

bool MdWidgetBox::refresh(bool)
{
    // A request is used up here, and only a height that really differs at the same width causes a
    // new layout.
    if (heightRequested && widget) {
        heightRequested = false;
        if (heightOf(widget, int(std::floor(_width))) != int(height))
            dirty = true;
    }
    return dirty;
}

// ---- pending ----

void MdPendingBox::_layout(double width)
{
    // Estimates the height without laying out text: 2 rows plus a text width of 900 in a width of
    // 300 make 5 lines, which at a line height of 20 and a fixed height of 10 give 110. The lower
    // bound of 1 on the width avoids dividing by zero.
    const double wrapped = rows + textWidth / std::max(width, 1.0);
    height = std::ceil(std::max(1.0, wrapped) * lineHeight + fixedHeight);
}
