/*
 * Works out which parts of a drawing can show in a given area, so that the rest need not be
 * painted. `build` has to run first and again after the drawing changes: it stores a bounding box
 * for each operation, and a flag for stroked, unfilled polylines, both under the operation's
 * index. For such a polyline `visibleStretch` finds the range of points that matters and
 * `stretchPath` makes a path of just that range.
 */
#include "core/diagram_paint_culling.h"

#include <algorithm>
#include <cmath>

namespace {

// Antialiasing and rounding of the paint engine spill a pixel or so.
constexpr double kSpill = 2;

// True for one connected chain of straight segments. A second moveTo or a curve makes it false,
// because the stretch code joins neighbouring elements by straight lines.
bool polylineOnly(const QPainterPath &path)
{
    const int n = path.elementCount();
    if (n < 2 || !path.elementAt(0).isMoveTo())
        return false;
    for (int i = 1; i < n; ++i)
        if (!path.elementAt(i).isLineTo())
            return false;
    return true;
}

QPointF pointOf(const QPainterPath::Element &e) { return QPointF(e.x, e.y); }

QRectF segmentBox(const QPointF &a, const QPointF &b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// Touching or overlapping (a segment along an axis has an empty box, which QRectF never intersects).
bool meets(const QRectF &a, const QRectF &b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

} // namespace

// A width of 3 gives 3 * 2 + 2 = 8; a negative width counts as 0 and leaves the spill alone.
double DiagramPaintCulling::strokeReach(const DiagramPen &pen)
{
    // A mitre reaches at most the default limit of 2 half-widths beyond the corner.
    return std::max(0.0, pen.width) * 2 + kSpill;
}

QRectF DiagramPaintCulling::textBounds(const DiagramTextOp &op, const DiagramTextBlock &block)
{
    const QRectF &box = op.box;
    const double bw = block.size.width(), bh = block.size.height();
    double top = box.top();
    if (op.alignment & Qt::AlignVCenter)
        top += (box.height() - bh) / 2;
    else if (op.alignment & Qt::AlignBottom)
        top += box.height() - bh;
    double left = box.left();
    // An infinite width has no centre or right edge to align to, so the text then starts at the
    // left of the box.
    if (std::isfinite(box.width())) {
        if (op.alignment & Qt::AlignHCenter)
            left += (box.width() - bw) / 2;
        else if (op.alignment & Qt::AlignRight)
            left += box.width() - bw;
    }
    QRectF drawn(left, top, bw, bh);
    // Glyphs lean and overhang a little past their advances.
    const double overhang = op.style.fontSize * 0.25 + kSpill;
    return drawn.adjusted(-overhang, -overhang, overhang, overhang);
}

void DiagramPaintCulling::build(const DiagramDrawing &drawing, const std::vector<std::optional<DiagramTextBlock>> &blocks)
{
    const size_t n = drawing.ops.size();
    _bounds.assign(n, QRectF());
    _polyline.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
        const DiagramDrawOp &op = drawing.ops[i];
        if (const auto *p = std::get_if<DiagramPathOp>(&op)) {
            // Without a stroke only the spill is added.
            const double reach = p->stroke ? strokeReach(*p->stroke) : kSpill;
            // The rectangle of the control points always encloses the curve and is cheaper to get
            // than its exact bounds; being somewhat too large does no harm here.
            _bounds[i] = p->path.controlPointRect().adjusted(-reach, -reach, reach, reach);
            _polyline[i] = p->stroke && !p->fill && polylineOnly(p->path);
        } else if (const auto *t = std::get_if<DiagramTextOp>(&op)) {
            // Text without a laid out block keeps the empty rectangle assigned above.
            if (i < blocks.size() && blocks[i])
                _bounds[i] = textBounds(*t, *blocks[i]);
        }
    }
    _built = true;
}

void DiagramPaintCulling::clear()
{
    _built = false;
    _bounds.clear();
    _polyline.clear();
}

// Returns one range from the first segment that meets the area to the last, including any in
// between that leave it. For points at x = 0, 100, 200 and 300, an area from 120 to 180 and a
// reach of 2, only the middle segment meets: first is 1, last is 2 and the offset is 100, the
// length before the stretch.
std::optional<DiagramPaintCulling::Stretch> DiagramPaintCulling::visibleStretch(const QPainterPath &polyline,
                                                                                double reach, const QRectF &area)
{
    const QRectF grown = area.adjusted(-reach, -reach, reach, reach);
    const int n = polyline.elementCount();
    qsizetype first = -1, last = -1;
    double along = 0, offset = 0;
    for (int i = 1; i < n; ++i) {
        const QPointF a = pointOf(polyline.elementAt(i - 1)), b = pointOf(polyline.elementAt(i));
        if (meets(segmentBox(a, b), grown)) {
            if (first < 0) {
                first = i - 1;
                offset = along;
            }
            last = i;
        }
        along += std::hypot(b.x() - a.x(), b.y() - a.y());
    }
    if (first < 0)
        return std::nullopt;
    return Stretch{first, last, offset};
}

// The stretch must come from the same polyline, since its indices are used unchecked.
QPainterPath DiagramPaintCulling::stretchPath(const QPainterPath &polyline, const Stretch &stretch)
{
    QPainterPath path;
    path.moveTo(pointOf(polyline.elementAt(int(stretch.first))));
    for (qsizetype i = stretch.first + 1; i <= stretch.last; ++i)
        path.lineTo(pointOf(polyline.elementAt(int(i))));
    return path;
}
