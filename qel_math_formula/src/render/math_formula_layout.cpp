/*
 * Turns a formula's LaTeX into a painted box: the source is parsed into a tree, typeset at an
 * enlarged size and kept in a bounded cache keyed by source and text style. Parse failures come
 * back as an error text without a box, while typesetting failures give an empty box. A formula
 * with labels is typeset twice, once with them in its lines and once with them apart, and the
 * width of the host's line decides at painting time which form is drawn.
 */
#include <qel_math_formula/math_formula_layout.h>

#include "parser/parser.h"
#include <qel_math_formula/math_fonts.h>
#include "render/math_typesetter.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <exception>
#include <list>
#include <unordered_map>

namespace {

struct CacheKey {
    QString latex;
    MathTextStyle style;
    bool operator==(const CacheKey &) const = default;
};

struct CacheKeyHash {
    size_t operator()(const CacheKey &k) const
    {
        size_t h = qHash(k.latex);
        h ^= qHash(k.style.family) + 0x9e3779b9 + (h << 6) + (h >> 2);
        // An unset size hashes as -1, apart from real sizes.
        h ^= qHash(k.style.fontSize.value_or(-1)) + (h << 6);
        h ^= size_t(k.style.weight) * 131 + size_t(k.style.italic) + size_t(k.style.color.rgba()) * 7 +
             size_t(k.style.compact) * 3 + size_t(k.style.fractions) * 5;
        return h;
    }
};

// Small LRU of recent layouts: a streamed answer re-lays out the same formulas on every update.
class LayoutCache {
public:
    static constexpr size_t kCapacity = 512;

    // Moves a hit to the front of the order. Splicing relinks the list node without invalidating
    // iterators, so the one stored in the map stays right. The returned pointer lasts until its
    // entry is evicted or the cache is cleared.
    const MathFormulaLayout *find(const CacheKey &key)
    {
        auto it = _map.find(key);
        if (it == _map.end())
            return nullptr;
        _order.splice(_order.begin(), _order, it->second);
        return &it->second->second;
    }

    // The key must not be cached already: a second list entry under it would, once evicted, take
    // the newer entry's map slot with it.
    const MathFormulaLayout &insert(CacheKey key, MathFormulaLayout layout)
    {
        _order.emplace_front(std::move(key), std::move(layout));
        _map[_order.front().first] = _order.begin();
        if (_order.size() > kCapacity) {
            // The map goes first, since its key is read from the list node about to be dropped.
            // The new entry sits at the front, so the 513th insertion evicts the least recently
            // used one and the returned reference stays good.
            _map.erase(_order.back().first);
            _order.pop_back();
        }
        return _order.front().second;
    }

    void clear()
    {
        _map.clear();
        _order.clear();
    }

private:
    using Entry = std::pair<CacheKey, MathFormulaLayout>;
    std::list<Entry> _order;
    std::unordered_map<CacheKey, std::list<Entry>::iterator, CacheKeyHash> _map;
};

} // namespace

MathFormulaLayout layoutMathFormulaUncached(const QString &latex, const MathTextStyle &textStyle)
{
    registerMathFonts();
    MathFormulaLayout layout;
    MathNodePtr root;
    try {
        root = Parser().parse(latex);
    } catch (const ParseException &e) {
        layout.error = e.toString();
        return layout;
    } catch (const NumberFormatException &e) {
        layout.error = e.toString();
        return layout;
    } catch (const std::exception &e) {
        layout.error = QString::fromUtf8(e.what());
        return layout;
    }
    try {
        // The typesetter gets a bare pointer, so the tree has to outlive both builds.
        const MathTypesetter typesetter(root.get(), mathFormulaStyle(textStyle));
        MathTypesetter::Tagged tagged = typesetter.buildTagged();
        if (tagged.labels.empty()) {
            layout.box = std::move(tagged.equation);
            return layout;
        }
        // Typeset again with the labels in their lines, for hosts that do not know the margin.
        layout.box = typesetter.build();
        layout.equation = std::move(tagged.equation);
        for (MathTypesetter::Tagged::Label &label : tagged.labels)
            layout.tags.push_back({std::move(label.box), label.baseline});
        layout.tagGap = mathFormulaStyle(textStyle).em();
    } catch (const std::exception &) {
        // A failure while typesetting shows an empty formula rather than reaching Qt's event loop.
        layout.box = MathBox::gap(0);
        // The throw may have come after these were filled in, so they are reset to match the empty
        // box.
        layout.equation = nullptr;
        layout.tags.clear();
    }
    return layout;
}

MathTextStyle mathFormulaStyle(const MathTextStyle &textStyle)
{
    MathTextStyle style = textStyle;
    // An unset size counts as 14, which gives 16.94.
    style.fontSize = 1.21 * textStyle.fontSize.value_or(14.0);
    return style;
}

namespace {

LayoutCache &layoutCache()
{
    // Nothing here locks, so lookups, insertions and clearing must not run concurrently.
    static LayoutCache cache;
    return cache;
}

} // namespace

void clearMathFormulaLayoutCache() { layoutCache().clear(); }

// Returns a copy, which later evictions cannot touch. Failed layouts are cached too, so a broken
// formula is not parsed again on each call.
MathFormulaLayout layoutMathFormula(const QString &latex, const MathTextStyle &textStyle)
{
    registerMathFonts();
    LayoutCache &cache = layoutCache();
    CacheKey key{latex, textStyle};
    if (const MathFormulaLayout *hit = cache.find(key))
        return *hit;
    return cache.insert(std::move(key), layoutMathFormulaUncached(latex, textStyle));
}

QSizeF MathFormulaLayout::size() const { return box ? box->size() : QSizeF(); }

double MathFormulaLayout::baseline() const { return box ? box->baseline : 0; }

QMarginsF MathFormulaLayout::inkMargins() const
{
    if (!box || box->ink.isNull())
        return {};
    const QRectF ink = box->ink;
    // Ink from -2 to 103 in a box 100 wide gives 2 on the left and 3 on the right; ink inside the
    // box gives 0.
    return {std::max(0.0, -ink.left()), std::max(0.0, -ink.top()), std::max(0.0, ink.right() - box->width),
            std::max(0.0, ink.bottom() - box->height)};
}

double MathFormulaLayout::taggedLineWidth() const
{
    if (!hasTags())
        return 0;
    double widest = 0;
    for (const TagLabel &tag : tags)
        widest = std::max(widest, tag.box->width);
    return equation->width + tagGap + widest;
}

void MathFormulaLayout::paintInLine(QPainter &painter, QPointF topLeft, double lineWidth) const
{
    if (!box)
        return;
    // Too narrow for separate labels: the box with labels in its lines is centred, or starts at
    // the left edge if it is wider than the line.
    if (!hasTags() || lineWidth < taggedLineWidth()) {
        paint(painter, topLeft + QPointF(std::max(0.0, (lineWidth - box->width) / 2), 0));
        return;
    }
    // With an equation of 200, a gap of 17 and a widest label of 30, a line of 300 centres the
    // equation at 50, while a line of 260 pulls it from 30 back to 13.
    double widest = 0;
    for (const TagLabel &tag : tags)
        widest = std::max(widest, tag.box->width);
    // Centred in the whole line, as print sets a display, unless that runs into the labels.
    const double x = std::min((lineWidth - equation->width) / 2, lineWidth - widest - tagGap - equation->width);
    MathFormulaLayout part;
    part.box = equation;
    part.paint(painter, topLeft + QPointF(x, 0));
    for (const TagLabel &tag : tags) {
        part.box = tag.box;
        // Labels end at the line's right edge, and the baselines' difference lines each up with
        // its row: 40 in the equation and 12 in the label puts its top 28 down.
        part.paint(painter, topLeft + QPointF(lineWidth - tag.box->width, tag.baseline - tag.box->baseline));
    }
}

void MathFormulaLayout::paint(QPainter &painter, QPointF topLeft) const
{
    if (!box)
        return;
    try {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        box->paint(painter, topLeft);
        painter.restore();
    } catch (const std::exception &) {
        // Restoring here as well keeps the host's painter state balanced when drawing throws.
        painter.restore();
    }
}
