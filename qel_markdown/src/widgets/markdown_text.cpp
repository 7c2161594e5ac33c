/*
 * Turns inline markdown nodes into laid-out, paintable text. MdInlineComposer walks the nodes and
 * collects one string with styled runs and with placeholder characters for the boxes (code chips,
 * links, formulas, pictures), and the result becomes an MdTextLeaf. The leaf cuts a long text into
 * pieces, lays each out in its own QTextLayout and stacks them, so text that grows at its end
 * costs little more than its last piece. Layouts without boxes go through a cache shared by all
 * leaves, and run styles come from a shared table where equal styles usually have the same
 * pointer, which run merging and cache keys rely on. layout() has to run before painting, hit
 * testing or geometry queries give anything useful, and it has to run again after releaseLayout()
 * or when refreshObjects() returns true.
 */
#include "widgets/markdown_text.h"

#include "widgets/emoji_spans.h"

#include <qel_math_formula/math_formula_layout.h>

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <tuple>

// ---- styles ----

size_t MdTextStyleHash::operator()(const MarkdownTextStyle &s) const
{
    // A field that is not set mixes in a fixed number of its own, and set values of italic and
    // decoration are shifted, so that an unset italic (7) differs from false (4) and true (5). A
    // collision that remains costs one more comparison in the map and nothing else.
    size_t h = s.fontFamily ? qHash(*s.fontFamily) : 1;
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(s.fontSize ? qHash(*s.fontSize) : 2);
    mix(s.fontWeight ? size_t(*s.fontWeight) : 3);
    mix(s.italic ? size_t(*s.italic) + 4 : 7);
    mix(s.color ? size_t(s.color->rgba()) : 11);
    mix(s.backgroundColor ? size_t(s.backgroundColor->rgba()) : 13);
    mix(s.decoration ? size_t(*s.decoration) + 17 : 23);
    mix(s.height ? qHash(*s.height) : 29);
    return h;
}

MdStyleCache::MdStyleCache(MarkdownTextStyle defaultStyle) : _default(std::move(defaultStyle))
{
    registerMarkdownFonts();
}

// Merges the style over the default and looks the result up in one table for the whole process.
// The key is the merged style, so caches with different defaults can share entries. Callers
// compare the returned pointers rather than the styles, so handing out the same pointer again is
// what lets neighbouring runs join and cached pieces be found.
std::shared_ptr<const MdRunStyle> MdStyleCache::resolve(const MarkdownTextStyle &style)
{
    // Views of one process use a handful of styles; a theme switch brings a handful more.
    static std::unordered_map<MarkdownTextStyle, std::shared_ptr<const MdRunStyle>, MdTextStyleHash> entries;
    // When the table is full it is dropped as a whole. A style resolved after that gets a new
    // pointer although an equal one may live on in a leaf; the two then count as different, which
    // costs a split run or a missed cache entry but does not change the look.
    constexpr size_t kMostEntries = 1024;
    MarkdownTextStyle full = _default.merge(style);
    auto it = entries.find(full);
    if (it != entries.end())
        return it->second;
    if (entries.size() >= kMostEntries)
        entries.clear(); // leaves keep the entries they hold

    auto run = std::make_shared<MdRunStyle>();
    run->style = full;
    QFont font;
    // Emoji from the colour face rather than in outline from the text face.
    font.setFamilies(markdownFamiliesWithEmoji(full.fontFamily.value_or(QString())));
    // The font takes whole pixels, while the line height below is computed from the unrounded
    // size: 14.4 with a height of 1.5 gives a 14 pixel font in a line of 21.6.
    const double size = std::clamp(full.fontSize.value_or(14.0), 1.0, 4096.0);
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(QFont::Weight(std::clamp(full.fontWeight.value_or(400), 1, 1000)));
    font.setItalic(full.italic.value_or(false));
    const unsigned decoration = full.decoration.value_or(MarkdownTextStyle::noDecoration);
    font.setUnderline(decoration & MarkdownTextStyle::underline);
    font.setStrikeOut(decoration & MarkdownTextStyle::lineThrough);
    run->font = font;
    run->format.setFont(font, QTextCharFormat::FontPropertiesAll);
    run->format.setForeground(full.color.value_or(QColor(Qt::black)));
    if (full.backgroundColor)
        run->format.setBackground(*full.backgroundColor);

    const QFontMetricsF fm(font);
    run->fontAscent = fm.ascent();
    run->fontDescent = fm.descent();
    if (full.height && *full.height > 0 && run->fontAscent + run->fontDescent > 0) {
        // The line box is height times the size, shared above and below in the font's proportion.
        const double total = *full.height * size;
        // With a size of 16 and a height of 1.5 the total is 24; a font with ascent 15 and descent
        // 5 then gets 18 above the baseline and 6 below. The descent is the remainder, so the two
        // add up to the total.
        run->ascent = total * run->fontAscent / (run->fontAscent + run->fontDescent);
        run->descent = total - run->ascent;
    } else {
        run->ascent = run->fontAscent;
        run->descent = run->fontDescent;
    }
    // The width the placeholder character has by itself in this font. _layoutPiece subtracts it
    // when it stretches the placeholder to the width of a box.
    run->objectAdvance = fm.horizontalAdvance(QChar(MdTextLeaf::kObjectChar));
    entries.emplace(std::move(full), run);
    return run;
}

// ---- the leaf ----

namespace {

// Starts at 1, so 0 is free to mean "no leaf": layout() tests _continuedFrom that way.
std::atomic<quint64> nextLeafSerial{1};

} // namespace

// The finished layout of one piece. Several leaves and the cache may hold the same one, so it is
// not changed once _layoutPiece has returned it; all positions and tops in it count from the start
// of the piece, and the leaf adds its own offsets to copies of the lines.
struct MdTextLeaf::PieceLayout {
    std::unique_ptr<QTextLayout> layout;
    std::vector<Line> lines; // tops from the piece's top
    double width = 0;
    double height = 0;
    double naturalWidth = 0;
};

namespace {

// Laid-out pieces without inline boxes, shared across rebuilds of a leaf: a streamed paragraph is
// rebuilt per chunk, and all but its last piece come back unchanged.
struct PieceKey {
    QString text;
    // Start and length within the piece, and the style by pointer. The key owns a share of the
    // style, so the address cannot be taken by another style while the entry exists.
    std::vector<std::tuple<int, int, std::shared_ptr<const MdRunStyle>>> runs;
    double width = 0;
    // A uniform piece is laid out without formats and gets its colour from the painter, so it must
    // not be mixed up with a piece of the same text and runs that carries formats.
    bool uniform = false;
    bool centred = false;
    bool operator==(const PieceKey &o) const
    {
        return width == o.width && uniform == o.uniform && centred == o.centred && runs == o.runs && text == o.text;
    }
};

// Text and width tell nearly all pieces apart. Keys that differ just in runs or flags land in the
// same bucket and are separated by operator==.
struct PieceKeyHash {
    size_t operator()(const PieceKey &k) const { return qHash(k.text) ^ qHash(k.width); }
};

// Keeps the pieces used last, bounded by the number of characters they hold. _order lists the keys
// from the one unused for longest to the newest, and each map entry remembers its place in that
// list, so a hit can be moved to the end without a search.
class PieceCache {
public:
    std::shared_ptr<const MdTextLeaf::PieceLayout> find(const PieceKey &key)
    {
        const auto it = _map.find(key);
        if (it == _map.end())
            return nullptr;
        // splice moves the list node itself, so the iterator stored in the map stays valid.
        _order.splice(_order.end(), _order, it->second.second);
        return it->second.first;
    }
    void insert(PieceKey key, std::shared_ptr<const MdTextLeaf::PieceLayout> laid)
    {
        // A key that is present keeps its layout. Going on would add a second list node for the
        // same key and count its characters twice.
        if (_map.count(key))
            return;
        // The size and the copy for the list are taken before the key is moved into the map.
        _chars += key.text.size();
        const auto at = _order.insert(_order.end(), key);
        _map.emplace(std::move(key), std::make_pair(std::move(laid), at));
        // At least one entry stays, so a single piece larger than the bound is still cached until
        // the next one comes in.
        while (_chars > kMaxChars && _order.size() > 1) {
            _chars -= _order.front().text.size();
            // The map is searched with the key that lives in the list node, so the node has to go
            // after the map entry.
            _map.erase(_order.front());
            _order.pop_front();
        }
    }

private:
    // About two long answers' worth of text.
    static constexpr qsizetype kMaxChars = 512 * 1024;
    // The front is dropped first; find() and insert() put a key at the back.
    std::list<PieceKey> _order;
    std::unordered_map<PieceKey, std::pair<std::shared_ptr<const MdTextLeaf::PieceLayout>, std::list<PieceKey>::iterator>,
                       PieceKeyHash>
        _map;
    // Sum of the text lengths of all keys in _order. insert() keeps it in step when it adds and
    // when it drops.
    qsizetype _chars = 0;
};

PieceCache &pieceCache()
{
    static PieceCache cache;
    return cache;
}

} // namespace

// Replaces the cache by an empty one, count included. Leaves share ownership of the layouts they
// use, so these stay alive and go on painting.
void mdClearSharedLayouts() { pieceCache() = PieceCache(); }

namespace {

// Where a piece may end: after a space or a sentence mark, where a line may break anyway.
bool endsPiece(QChar c)
{
    // An ASCII full stop or comma is not a case, since it can stand inside a number or an address;
    // in a sentence the space after it ends the piece instead.
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case 0x3000:
    case 0x3001: // 、
    case 0x3002: // 。
    case 0xFF01: // ！
    case 0xFF0C: // ，
    case 0xFF1A: // ：
    case 0xFF1B: // ；
    case 0xFF1F: // ？
        return true;
    default:
        return false;
    }
}

} // namespace

MdTextLeaf::MdTextLeaf(QString text, std::vector<Run> runs, std::vector<Object> objects, bool centred)
    : MdTextLeaf(std::move(text), std::move(runs), std::move(objects), centred, true)
{
}

// Every leaf gets a new serial, also one that continues another. With `split` false the leaf has
// no pieces yet, and the caller must let _adoptPieces make them before the first layout.
MdTextLeaf::MdTextLeaf(QString text, std::vector<Run> runs, std::vector<Object> objects, bool centred, bool split)
    : _serial(nextLeafSerial++), _text(std::move(text)), _runs(std::move(runs)), _objects(std::move(objects)),
      _centred(centred)
{
    if (split)
        _splitPieces();
}

// Cuts the text from `start` to its end into pieces and appends them to those already there.
// `start` is 0 or the end of the last kept piece. Since pieces are stacked, the end of a piece
// also ends a line.
void MdTextLeaf::_splitPieces(int start)
{
    if (_text.isEmpty())
        return;
    const int size = length();
    // Short and centred texts are one piece. assign() replaces whatever pieces exist, so
    // _adoptPieces has to use the same condition and keep none in this case.
    if (_centred || size <= 2 * kPieceLength) {
        Piece whole;
        whole.length = size;
        _pieces.assign(1, whole);
        return;
    }
    // The first break after kPieceLength: a piece's end does not move as text is appended.
    while (start < size) {
        // Without a suitable break the piece runs to the end of the text, so a very long stretch
        // without spaces stays in one layout.
        int end = size;
        for (int p = start + kPieceLength; p < size; ++p) {
            // The character after the cut is read as well: a combining mark or the second half of
            // a surrogate pair there belongs to what stands before it. This means that the end of
            // a piece is settled only once the next character is known.
            if (endsPiece(_text[p - 1]) && !_text[p].isMark() && !_text[p].isLowSurrogate()) {
                end = p;
                break;
            }
        }
        Piece piece;
        piece.start = start;
        piece.length = end - start;
        _pieces.push_back(piece);
        start = end;
    }
}

// The first run that ends behind `position`, found by bisection because runs are in order and do
// not overlap. Placeholders of boxes belong to no run: with runs over 0 to 5 and 6 to 10 and a box
// at 5, position 5 gives the second run.
std::vector<MdTextLeaf::Run>::const_iterator MdTextLeaf::_firstRunAfter(int position) const
{
    return std::lower_bound(_runs.begin(), _runs.end(), position,
                            [](const Run &run, int p) { return run.start + run.length <= p; });
}

// The runs that reach into the piece, cut to it and counted from its start. Two pieces at
// different places of two texts therefore compare equal when they look the same.
MdTextLeaf::PieceRuns MdTextLeaf::_pieceRuns(const Piece &piece) const
{
    const int start = piece.start;
    const int end = piece.start + piece.length;
    PieceRuns runs;
    for (auto run = _firstRunAfter(start); run != _runs.end() && run->start < end; ++run) {
        const int from = std::max(run->start, start);
        const int to = std::min(run->start + run->length, end);
        if (from < to)
            runs.emplace_back(from - start, to - from, run->style);
    }
    // With no run in the piece, an empty entry holds the leaf's first style. _layoutPiece takes
    // the layout's font from that run, so it has to be part of what is compared.
    if (!_runs.empty() && runs.empty())
        runs.emplace_back(0, 0, _runs.front().style);
    return runs;
}

bool MdTextLeaf::_hasObjectIn(const Piece &piece) const
{
    const auto it = std::lower_bound(_objects.begin(), _objects.end(), piece.start,
                                     [](const Object &o, int p) { return o.position < p; });
    return it != _objects.end() && it->position < piece.start + piece.length;
}

// Takes layouts over from an earlier leaf of the same paragraph, piece by piece from the front,
// and stops at the first piece that differs. Pieces with boxes are not taken, because their layout
// depends on the sizes of boxes that belong to the leaf. The width is not compared here: layout()
// replaces a layout made for another one.
void MdTextLeaf::reuseLayout(const MdTextLeaf &old)
{
    // Pieces split from the start, so a leaf whose text grew at its end begins with the old
    // pieces: they keep their layouts, and only the changed tail is laid out again.
    if (_centred != old._centred || _isUniform() != old._isUniform())
        return;
    for (size_t p = 0; p < _pieces.size() && p < old._pieces.size(); ++p) {
        Piece &piece = _pieces[p];
        const Piece &was = old._pieces[p];
        if (!was.laid || piece.start != was.start || piece.length != was.length || _hasObjectIn(piece) ||
            old._hasObjectIn(was))
            return;
        const QStringView text = QStringView(_text).mid(piece.start, piece.length);
        if (text != QStringView(old._text).mid(was.start, was.length) || _pieceRuns(piece) != old._pieceRuns(was))
            return;
        piece.laid = was.laid;
    }
}

// True when one style covers everything, so that layout can do without formats and paint() sets
// the colour as the pen. A background colour rules this out, as it can only be drawn from a
// format.
bool MdTextLeaf::_isUniform() const
{
    return _objects.empty() && _runs.size() == 1 && !_runs.front().style->style.backgroundColor;
}

// Lays one piece out at `width`, or finds it in the shared cache. It first breaks the text into
// lines with QTextLayout, then computes the height of every line itself from the styles and boxes
// in it, and moves the lines to fit those heights.
std::shared_ptr<const MdTextLeaf::PieceLayout> MdTextLeaf::_layoutPiece(const Piece &piece, double width) const
{
    const int start = piece.start;
    const int end = piece.start + piece.length;
    const auto firstObject =
        std::lower_bound(_objects.begin(), _objects.end(), start, [](const Object &o, int p) { return o.position < p; });
    const bool hasObjects = firstObject != _objects.end() && firstObject->position < end;
    const bool uniform = _isUniform();
    PieceKey key;
    // A piece with boxes is neither looked up nor stored: its line heights come from the boxes of
    // this leaf, which the key does not describe.
    if (!hasObjects) {
        key.text = _text.mid(start, piece.length);
        key.width = width;
        key.uniform = uniform;
        key.centred = _centred;
        key.runs = _pieceRuns(piece);
        if (auto found = pieceCache().find(key))
            return found;
    }

    auto laid = std::make_shared<PieceLayout>();
    laid->width = width;
    laid->layout = std::make_unique<QTextLayout>(hasObjects ? _text.mid(start, piece.length) : key.text);
    QTextLayout &layout = *laid->layout;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Glyphs are kept for painting after the layout.
    layout.setCacheEnabled(true);
    if (!_runs.empty())
        layout.setFont(_runs.front().style->font);
    else if (!_objects.empty())
        layout.setFont(_objects.front().style->font);
    // One plain run needs no formats: its font is the layout's and its colour the painter's pen.
    // Formats cost a font lookup per item, for most leaves of a message needlessly.
    const auto firstRun = _firstRunAfter(start);
    // Positions in the formats count from the start of the piece, so runs that begin before it or
    // end behind it are cut to its range.
    if (!uniform) {
        QList<QTextLayout::FormatRange> formats;
        for (auto run = firstRun; run != _runs.end() && run->start < end; ++run) {
            const int from = std::max(run->start, start);
            const int to = std::min(run->start + run->length, end);
            if (from < to)
                formats.append({from - start, to - from, run->style->format});
        }
        for (auto it = firstObject; it != _objects.end() && it->position < end; ++it) {
            const Object &object = *it;
            // The placeholder takes the box's width through its letter spacing and is never seen.
            QTextCharFormat format;
            format.setFont(object.style->font, QTextCharFormat::FontPropertiesAll);
            format.setFontUnderline(false);
            format.setFontStrikeOut(false);
            format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // Letter spacing is added to the character's own advance: for a box 50 wide and a
            // placeholder 10 wide it is 40, and the cursor moves by exactly 50. A negative box
            // width counts as 0.
            format.setFontLetterSpacing(std::max(0.0, object.width) - object.style->objectAdvance);
            format.setForeground(Qt::transparent);
            formats.append({object.position - start, 1, format});
        }
        layout.setFormats(formats);
    }
    formatEmojiSpans(layout);

    // Lines are given their width here and their place in the loop further down, once the height
    // of each is known.
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
    }
    layout.endLayout();

    // Line boxes: the tallest run and box of each line, runs and boxes visited once in order.
    const int count = layout.lineCount();
    laid->lines.resize(size_t(count));
    // r and o move forward only, so all lines of the piece together pass over the runs and boxes
    // once. They index the leaf's full lists, which is why the line bounds below have the start of
    // the piece added.
    size_t r = size_t(firstRun - _runs.begin());
    size_t o = size_t(firstObject - _objects.begin());
    double top = 0;
    for (int i = 0; i < count; ++i) {
        QTextLine line = layout.lineAt(i);
        const int lineStart = start + line.textStart();
        const int lineEnd = lineStart + line.textLength();
        double ascent = 0;
        double descent = 0;
        bool any = false;
        while (r < _runs.size() && _runs[r].start + _runs[r].length <= lineStart)
            ++r;
        // A second index looks ahead from r, which stays put: a run that goes on over the line's
        // end has to count for the next line too.
        for (size_t k = r; k < _runs.size() && _runs[k].start < lineEnd; ++k) {
            ascent = std::max(ascent, _runs[k].style->ascent);
            descent = std::max(descent, _runs[k].style->descent);
            any = true;
        }
        while (o < _objects.size() && _objects[o].position < lineStart)
            ++o;
        for (size_t k = o; k < _objects.size() && _objects[k].position < lineEnd; ++k) {
            const Object &object = _objects[k];
            // A box on the baseline tells how much of it stands above. Any other is centred on the
            // middle of the text: with a height of 20, ascent 12 and descent 4 it has 14 above the
            // baseline and 6 below, so its middle lies 4 above the baseline, like that of the
            // text. layout() repeats this sum when it places the box.
            const double h = object.box->size().height();
            double above = h;
            if (object.box->alignment() == MarkdownInlineBox::Alignment::baseline)
                above = object.box->baseline();
            else
                above = h / 2 + (object.style->fontAscent - object.style->fontDescent) / 2;
            ascent = std::max(ascent, above);
            descent = std::max(descent, h - above);
            any = true;
        }
        // A line that no run and no box reaches, such as the empty one after a line break at the
        // very end, takes the height of the last style rather than collapsing to 0.
        if (!any && !_runs.empty()) {
            ascent = _runs.back().style->ascent;
            descent = _runs.back().style->descent;
        }
        const double x = _centred ? std::max(0.0, (width - line.naturalTextWidth()) / 2) : 0.0;
        laid->lines[size_t(i)] = Line{top, ascent, descent, x, 0, i};
        // Qt places a line by its top and draws the baseline at its own ascent below that.
        // Subtracting it puts the baseline at top + ascent: with top 100, ascent 18 and Qt's
        // ascent 15 the line goes to 103 and its baseline to 118.
        line.setPosition(QPointF(x, top + ascent - line.ascent()));
        laid->naturalWidth = std::max(laid->naturalWidth, line.naturalTextWidth());
        top += ascent + descent;
    }
    laid->height = top;
    // Stored last, when lines and sizes are complete, since other leaves may pick it up from now
    // on.
    if (!hasObjects)
        pieceCache().insert(std::move(key), laid);
    return laid;
}

// Lets the boxes lay themselves out again at the leaf's width and tells whether the leaf needs a
// new layout. The sizes stored in the objects are left as they are: layout() compares with them
// once more to find which pieces are affected. A leaf without a layout has nothing to refresh, as
// its next layout() asks the boxes anyway.
bool MdTextLeaf::refreshObjects()
{
    if (_laidWidth < 0)
        return false;
    bool changed = false;
    for (Object &object : _objects) {
        object.box->layout(_laidWidth);
        if (object.box->size() != QSizeF(object.width, object.height))
            changed = true;
    }
    if (changed)
        _formatsDirty = true;
    return changed || _formatsDirty;
}

// The last piece that starts at or before `position`; the end of the text belongs to the last
// piece. Gives 0 when there are no pieces.
int MdTextLeaf::_pieceOf(int position) const
{
    const auto it = std::upper_bound(_pieces.begin(), _pieces.end(), position,
                                     [](int p, const Piece &piece) { return p < piece.start; });
    return it == _pieces.begin() ? 0 : int(it - _pieces.begin()) - 1;
}

// Brings the leaf to `width` with as little work as possible. Boxes are laid out first, since
// their sizes decide which pieces are dirty; then the pieces from the first changed one on are
// stacked again, and last the boxes in them are placed. Calling it again with the same width and
// nothing dirty returns at once.
void MdTextLeaf::layout(double width)
{
    width = std::max(1.0, width);
    if (width == _laidWidth && !_formatsDirty)
        return;
    _laidWidth = width;
    // Boxes taken over from the leaf this one continues are laid out at its width already.
    const size_t carried = width == _carriedWidth ? _carriedObjects : 0;
    _carriedObjects = 0;
    for (size_t i = carried; i < _objects.size(); ++i) {
        Object &object = _objects[i];
        object.box->layout(width);
        const QSizeF size = object.box->size();
        if (size != QSizeF(object.width, object.height)) {
            object.width = size.width();
            object.height = size.height();
            _formatsDirty = true;
            // Only the piece that holds the box is marked. The pieces behind it keep their layout
            // and are merely moved.
            if (!_pieces.empty())
                _pieces[size_t(_pieceOf(object.position))].dirty = true;
        }
    }
    // One line that fits the new width stays as it is: nothing to shape or break again.
    if (!_formatsDirty && _lines.size() == 1 && !_centred && _naturalWidth <= width &&
        !_text.contains(QChar::LineSeparator))
        return;
    _formatsDirty = false;
    if (_text.isEmpty()) {
        _lines.clear();
        _height = 0;
        _naturalWidth = 0;
        return;
    }

    // Pieces are laid out on their own and stacked; their lines are the leaf's. The first pieces
    // already stacked at this width keep their lines (a streamed paragraph's text before its
    // tail); only pieces without a layout at this width, or with a box that changed its size, are
    // laid out again.
    size_t first = _stackedWidth == width ? std::min(_stacked, _pieces.size()) : 0;
    for (size_t p = 0; p < first; ++p) {
        if (_pieces[p].dirty) {
            first = p;
            break;
        }
    }
    double top = 0;
    _naturalWidth = 0;
    if (first > 0) {
        const Piece &last = _pieces[first - 1];
        top = last.top + last.height;
        _naturalWidth = last.widestSoFar;
        _lines.resize(size_t(last.firstLine) + last.laid->lines.size());
    } else {
        _lines.clear();
    }
    // The first piece that got a new layout, as opposed to one that was only moved.
    // _measureUnchanged starts its comparison there.
    int firstRelaid = int(_pieces.size());
    for (size_t p = first; p < _pieces.size(); ++p) {
        Piece &piece = _pieces[p];
        if (!piece.laid || piece.laid->width != width || piece.dirty) {
            piece.laid = _layoutPiece(piece, width);
            firstRelaid = std::min(firstRelaid, int(p));
        }
        piece.dirty = false;
        piece.top = top;
        piece.height = piece.laid->height;
        piece.firstLine = int(_lines.size());
        // The line is copied, because the piece's own lines may be shared with other leaves. The
        // copy gets the leaf's top and the index of its piece.
        for (Line line : piece.laid->lines) {
            line.top += top;
            line.piece = int(p);
            _lines.push_back(line);
        }
        top += piece.laid->height;
        _naturalWidth = std::max(_naturalWidth, piece.laid->naturalWidth);
        // The widest line down to and including this piece, so that a later layout can resume here
        // without going over the pieces before it.
        piece.widestSoFar = _naturalWidth;
    }
    _height = top;
    _stacked = _pieces.size();
    _stackedWidth = width;

    // Boxes before the first piece stacked again keep their places.
    const int count = int(_lines.size());
    const int from = first < _pieces.size() ? _pieces[first].start : length();
    auto object =
        std::lower_bound(_objects.begin(), _objects.end(), from, [](const Object &o, int p) { return o.position < p; });
    for (; object != _objects.end(); ++object) {
        // _lineOf may answer -1, and the clamp then picks the first line. The text is not empty at
        // this point, so there is at least one line.
        const int i = std::clamp(_lineOf(object->position), 0, count - 1);
        const QTextLine line = _textLine(i);
        const Line &box = _lines[size_t(i)];
        const double baseline = box.top + box.ascent;
        const double h = object->box->size().height();
        double above;
        if (object->box->alignment() == MarkdownInlineBox::Alignment::baseline)
            above = object->box->baseline();
        else
            above = h / 2 + (object->style->fontAscent - object->style->fontDescent) / 2;
        // cursorToX counts from the start of the piece, while the stored corner is in the leaf's
        // coordinates. The corner is found from the baseline with the same sum that made the line
        // high enough for the box.
        object->topLeft = QPointF(line.cursorToX(object->position - _pieces[size_t(box.piece)].start), baseline - above);
        // Painting and hit testing bisect the boxes by these two values instead of asking the
        // lines again.
        object->lineTop = box.top;
        object->lineHeight = box.ascent + box.descent;
    }
    // How much of the top looks as it did in the leaf this one continues; 0 for a leaf that
    // continues none. The old tail is needed for this one comparison and is released after it.
    _unchangedHeight = _continuedFrom ? _measureUnchanged(firstRelaid) : 0;
    _previousTail.reset();
}

// The height, from the top, down to which nothing changed against the continued leaf. Pieces
// before `firstRelaid` kept their layouts and count in full; within that piece the lines are
// compared one by one with the old layout, as far as there is one of the same width.
double MdTextLeaf::_measureUnchanged(int firstRelaid) const
{
    // No piece needed a new layout, so the whole height counts as unchanged.
    if (firstRelaid >= int(_pieces.size()))
        return _height;
    const Piece &piece = _pieces[size_t(firstRelaid)];
    if (!_previousTail || _previousTail->width != piece.laid->width)
        return piece.top;
    // Lines wholly before the cut (and the character after them, which their breaks read) came
    // out as before when the old layout of the piece broke them alike.
    const QTextLayout &now = *piece.laid->layout;
    const QTextLayout &was = *_previousTail->layout;
    // The cut is a position in the leaf, while the lines of a piece count from the piece's start.
    const int cut = _cut - piece.start;
    int same = 0;
    for (; same < now.lineCount() && same < was.lineCount(); ++same) {
        const QTextLine a = now.lineAt(same);
        const QTextLine b = was.lineAt(same);
        const Line &la = piece.laid->lines[size_t(same)];
        const Line &lb = _previousTail->lines[size_t(same)];
        // With the cut at 100, a line that ends at 98 may count, since 98 + 1 is below 100; one
        // that ends at 99 may not, since the character at the cut could have moved its break.
        if (a.textStart() != b.textStart() || a.textLength() != b.textLength() ||
            a.textStart() + a.textLength() + 1 >= cut || la.top != lb.top || la.ascent != lb.ascent ||
            la.descent != lb.descent || la.x != lb.x)
            break;
    }
    // The top of the first line that may differ, or the bottom of the piece when all its lines
    // came out the same.
    return piece.top + (same < int(piece.laid->lines.size()) ? piece.laid->lines[size_t(same)].top : piece.laid->height);
}

// Moves the pieces before `cut` and the stacked lines over from the leaf this one continues, then
// splits the rest of the text. `oldUniform` is passed in because the old leaf's runs have been
// moved away by now and it could no longer tell. Text, runs and objects of this leaf must be in
// place already.
void MdTextLeaf::_adoptPieces(MdTextLeaf &old, int cut, bool oldUniform)
{
    _continuedFrom = old._serial;
    _cut = cut;
    _carriedWidth = old._laidWidth;
    // A piece's end reads the character after it: only pieces that end before the cut are the
    // ones a split of this text makes, and only where this text is split at all.
    size_t keep = 0;
    // The conditions mirror _splitPieces: a short or centred text becomes a single piece and can
    // keep none. If one leaf is uniform and the other is not, the old layouts carry the wrong kind
    // of colouring.
    if (old._centred == _centred && oldUniform == _isUniform() && !_centred && length() > 2 * kPieceLength) {
        // Strictly before the cut: with pieces ending at 300, 600 and 900 and a cut at 600, one
        // piece is kept, since the end at 600 was chosen by looking at character 600, which may be
        // new.
        keep = size_t(std::lower_bound(old._pieces.begin(), old._pieces.end(), cut,
                                       [](const Piece &piece, int c) { return piece.start + piece.length < c; }) -
                      old._pieces.begin());
    }
    // The layout of the first piece that is not kept, for _measureUnchanged to compare the new one
    // with.
    if (keep < old._pieces.size())
        _previousTail = old._pieces[keep].laid;
    _pieces = std::move(old._pieces);
    _pieces.resize(keep);
    // May hold more lines than the kept pieces have. layout() shortens the list to them or clears
    // it.
    _lines = std::move(old._lines);
    _stacked = std::min(keep, old._stacked);
    _stackedWidth = old._stackedWidth;
    old._stacked = 0;
    _splitPieces(keep > 0 ? _pieces.back().start + _pieces.back().length : 0);
}

// Drops the layouts but leaves text, boxes, height and natural width as they are, so the size can
// still be read. The width of -1 makes the next layout() start over; pieces without boxes may then
// come back from the shared cache.
void MdTextLeaf::releaseLayout()
{
    for (Piece &piece : _pieces)
        piece.laid.reset();
    _lines.clear();
    _stacked = 0;
    _laidWidth = -1;
}

double MdTextLeaf::firstBaseline() const { return _lines.empty() ? 0 : _lines.front().top + _lines.front().ascent; }

double MdTextLeaf::firstLineHeight() const { return _lines.empty() ? 0 : _lines.front().ascent + _lines.front().descent; }

// The line at height `y`: above the first line it gives the first, below the last the last, so a
// pointer outside still hits something. -1 means there are no lines.
int MdTextLeaf::_lineAt(double y) const
{
    if (_lines.empty())
        return -1;
    auto it = std::upper_bound(_lines.begin(), _lines.end(), y, [](double v, const Line &l) { return v < l.top; });
    if (it == _lines.begin())
        return 0;
    return int(it - _lines.begin()) - 1;
}

// The line a position falls in, or -1 without a layout. Checking the first piece is enough,
// because layout() lays out all pieces and releaseLayout() clears all of them.
int MdTextLeaf::_lineOf(int position) const
{
    if (_pieces.empty() || !_pieces.front().laid)
        return -1;
    auto it = std::upper_bound(_pieces.begin(), _pieces.end(), position,
                               [](int p, const Piece &piece) { return p < piece.start; });
    if (it != _pieces.begin())
        --it;
    const int found = it->laid->layout->lineForTextPosition(position - it->start).lineNumber();
    return found < 0 ? -1 : it->firstLine + found;
}

// Translates a line of the leaf to one inside its piece. Text positions and heights of the
// returned line count from the piece, so callers add the start or top of the piece; the line
// refers into the layout and must not be kept beyond it.
QTextLine MdTextLeaf::_textLine(int i) const
{
    const Line &l = _lines[size_t(i)];
    return _pieces[size_t(l.piece)].laid->layout->lineAt(l.index);
}

// Paints the selection first, so that it lies behind the text, then the pieces and last the boxes.
// Each of the three passes starts at the clip's top by bisection and ends at its bottom, so the
// cost follows the visible part and not the length of the text. An empty selection range paints
// none.
void MdTextLeaf::paint(QPainter &painter, QPointF origin, const QRectF &clip, int selectionStart, int selectionEnd,
                       const QColor &selectionColor) const
{
    if (_lines.empty())
        return;
    const double clipTop = clip.top() - origin.y();
    const double clipBottom = clip.bottom() - origin.y();
    const int first = std::max(0, _lineAt(clipTop));
    if (selectionStart < selectionEnd) {
        for (int i = first; i < int(_lines.size()) && _lines[size_t(i)].top <= clipBottom; ++i) {
            const QTextLine line = _textLine(i);
            const int offset = _pieces[size_t(_lines[size_t(i)].piece)].start;
            const int start = offset + line.textStart();
            const int end = start + line.textLength();
            const int from = std::max(start, selectionStart);
            const int to = std::min(end, selectionEnd);
            // Skips lines outside the selection. A line that the selection touches just at its end
            // is kept if the selection goes on: for a line from 0 to 20 and a selection from 20 to
            // 30 both bounds are 20, and the width added below makes a strip of 4 that shows the
            // selected break.
            if (from > to || (from == to && selectionEnd <= end))
                continue;
            double x1 = line.cursorToX(from - offset);
            double x2 = line.cursorToX(to - offset);
            // In right-to-left text the later position lies further left.
            if (x1 > x2)
                std::swap(x1, x2);
            if (selectionEnd > end) // the selection goes on: take the line's end too
                x2 = std::max(x2, line.x() + line.naturalTextWidth() + (end > from ? 0.0 : 4.0));
            const Line &l = _lines[size_t(i)];
            painter.fillRect(QRectF(origin.x() + x1, origin.y() + l.top, x2 - x1, l.ascent + l.descent), selectionColor);
        }
    }
    const bool uniform = _isUniform();
    // A uniform layout has no formats, so its colour has to come from the pen; otherwise the text
    // would take whatever colour the painter had last.
    if (uniform) {
        painter.save();
        painter.setPen(_runs.front().style->format.foreground().color());
    }
    // Pieces lie one under the other: those above the clip are skipped at once.
    const auto firstPiece = std::lower_bound(_pieces.begin(), _pieces.end(), clipTop,
                                             [](const Piece &p, double top) { return p.top + p.height < top; });
    for (auto piece = firstPiece; piece != _pieces.end() && piece->top <= clipBottom; ++piece) {
        if (piece->laid)
            piece->laid->layout->draw(&painter, origin + QPointF(0, piece->top), {}, clip);
    }
    if (uniform)
        painter.restore();
    // Boxes lie in the order of their lines: those above the clip are skipped at once.
    auto object = std::lower_bound(_objects.begin(), _objects.end(), clipTop,
                                   [](const Object &o, double top) { return o.lineTop + o.lineHeight < top; });
    for (; object != _objects.end() && object->lineTop <= clipBottom; ++object) {
        if (object->lineTop + object->lineHeight < clipTop)
            continue;
        object->box->paint(painter, origin + object->topLeft);
    }
}

// The position nearest to a point in the leaf's coordinates. Points above, below or beside the
// text give the closest line and the closest gap between characters; without a layout the answer
// is 0.
int MdTextLeaf::positionAt(QPointF local) const
{
    const int i = _lineAt(local.y());
    if (i < 0)
        return 0;
    const QTextLine line = _textLine(i);
    return _pieces[size_t(_lines[size_t(i)].piece)].start + line.xToCursor(local.x(), QTextLine::CursorBetweenCharacters);
}

// Where the cursor stands at `position`, at half the height of its line. The position is clamped
// to the text, and its end is taken on the last line.
QPointF MdTextLeaf::pointOf(int position) const
{
    if (_lines.empty())
        return {};
    position = std::clamp(position, 0, length());
    const int last = int(_lines.size()) - 1;
    const int found = _lineOf(position);
    const int i = position >= length() || found < 0 ? last : std::min(found, last);
    const Line &l = _lines[size_t(i)];
    return {_textLine(i).cursorToX(position - _pieces[size_t(l.piece)].start), l.top + (l.ascent + l.descent) / 2};
}

// The text as it would be copied, between two positions that are clamped to the text; `to` before
// `from` gives an empty string. Line separators turn back into line feeds and each placeholder
// into what its box stands for, so "a", a formula box for x+y and "b" give "a$x+y$b". The result
// can be longer than `to - from`.
QString MdTextLeaf::plainText(int from, int to) const
{
    from = std::clamp(from, 0, length());
    to = std::clamp(to, from, length());
    QString out;
    out.reserve(to - from);
    auto object =
        std::lower_bound(_objects.begin(), _objects.end(), from, [](const Object &o, int p) { return o.position < p; });
    int at = from;
    while (at < to) {
        const int next = (object != _objects.end() && object->position < to) ? object->position : to;
        for (int i = at; i < next; ++i) {
            const QChar c = _text[i];
            out += c == QChar::LineSeparator ? QChar(u'\n') : c;
        }
        // `next` is a box here: its text goes in and the copy goes on behind its one placeholder
        // character.
        if (next < to) {
            out += object->box->plainText();
            ++object;
            at = next + 1;
        } else {
            at = next;
        }
    }
    return out;
}

// The range a word selection takes at `position`. A box counts as a word of its own. In "hello
// world", position 7 gives 6 to 11; at the very end of the text there is no next boundary, and
// start and end are both the length.
std::pair<int, int> MdTextLeaf::wordAt(int position) const
{
    position = std::clamp(position, 0, length());
    const auto isObject = [this](int p) {
        const auto it = std::lower_bound(_objects.begin(), _objects.end(), p,
                                         [](const Object &o, int at) { return o.position < at; });
        return it != _objects.end() && it->position == p;
    };
    if (position < length() && isObject(position))
        return {position, position + 1};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, _text);
    finder.setPosition(position);
    int end = finder.toNextBoundary();
    if (end < 0)
        end = length();
    // Looking for the end moved the finder, so it is set back before it looks for the start.
    finder.setPosition(position);
    int start = finder.isAtBoundary() ? position : finder.toPreviousBoundary();
    if (start < 0)
        start = 0;
    return {start, std::max(start, end)};
}

// Combines the place stored by layout() with the box's present size, so it fits what is painted
// once a box that changed its size has been laid out again.
QRectF MdTextLeaf::objectRect(const Object &object) const { return QRectF(object.topLeft, object.box->size()); }

// Returns a pointer into the leaf's own list, or null between the boxes. It is good for as long as
// the leaf keeps its objects; continuing the leaf moves them into another one.
MdTextLeaf::Object *MdTextLeaf::objectAt(QPointF local)
{
    // A box stands inside its line: only the boxes of the lines at that height are looked at.
    auto object = std::lower_bound(_objects.begin(), _objects.end(), local.y(),
                                   [](const Object &o, double y) { return o.lineTop + o.lineHeight < y; });
    for (; object != _objects.end() && object->lineTop <= local.y(); ++object) {
        if (objectRect(*object).contains(local))
            return &*object;
    }
    return nullptr;
}

// ---- inline boxes ----

namespace {

constexpr double kScrollBarHeight = 8;

// Draws the groove and the thumb for a box that scrolls, and nothing otherwise. The thumb's share
// of the groove is the visible share of the content: a view of 200 on content of 800 gives a thumb
// of 50, which leaves 150 to travel, so half of the maximum offset puts it at 75. It is at least
// 24 wide, and the travel is taken from that final width.
void paintScrollBar(QPainter &painter, const QRectF &track, const MarkdownInlineBox::HorizontalScroll &scroll)
{
    if (!scroll.active())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF groove = track.adjusted(0, 2, 0, -2);
    painter.setBrush(QColor(128, 128, 128, 40));
    painter.drawRoundedRect(groove, 2, 2);
    const double ratio = scroll.viewWidth / scroll.contentWidth;
    const double thumbWidth = std::max(24.0, groove.width() * ratio);
    const double travel = groove.width() - thumbWidth;
    const double x = groove.left() + (scroll.maximum() > 0 ? travel * scroll.offset / scroll.maximum() : 0);
    painter.setBrush(QColor(128, 128, 128, 150));
    painter.drawRoundedRect(QRectF(x, groove.top(), thumbWidth, groove.height()), 2, 2);
    painter.restore();
}

// A text in a rounded box: inline code, and the source of a formula that does not parse.
class ChipBox final : public MarkdownInlineBox {
public:
    ChipBox(std::unique_ptr<MdTextLeaf> label, QColor background, double radius, MarkdownInsets padding, QString copy)
        : _label(std::move(label)), _background(background), _radius(radius), _padding(padding), _copy(std::move(copy))
    {
    }

    // The label may wrap inside what the padding leaves, and the chip then shrinks to the widest
    // line. The inner width is held at 1 or more for very narrow views.
    void layout(double maxWidth) override
    {
        const double inner = std::max(1.0, maxWidth - _padding.left - _padding.right);
        _label->layout(inner);
        const double w = _label->naturalWidth();
        _size = QSizeF(w + _padding.left + _padding.right, _label->height() + _padding.top + _padding.bottom);
    }
    QSizeF size() const override { return _size; }
    void paint(QPainter &painter, QPointF topLeft) const override
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_background);
        painter.drawRoundedRect(QRectF(topLeft, _size), _radius, _radius);
        painter.restore();
        const QPointF at = topLeft + QPointF(_padding.left, _padding.top);
        _label->paint(painter, at, QRectF(at, QSizeF(_size.width(), _label->height())), 0, 0, QColor());
    }
    // What a copied selection contains, which need not equal the label: a formula that does not
    // parse shows without its dollar signs and is copied with them.
    QString plainText() const override { return _copy; }

private:
    std::unique_ptr<MdTextLeaf> _label;
    QColor _background;
    double _radius;
    MarkdownInsets _padding;
    QString _copy;
    QSizeF _size;
};

// A link's label, laid out as a text of its own, standing on the baseline of the line.
class LinkBox final : public MarkdownInlineBox {
public:
    LinkBox(std::unique_ptr<MdTextLeaf> label, QString url) : _label(std::move(label)), _url(std::move(url)) {}

    void layout(double maxWidth) override { _label->layout(maxWidth); }
    QSizeF size() const override { return {_label->naturalWidth(), _label->height()}; }
    Alignment alignment() const override { return Alignment::baseline; }
    double baseline() const override { return _label->firstBaseline(); }
    void paint(QPainter &painter, QPointF topLeft) const override
    {
        _label->paint(painter, topLeft, QRectF(topLeft, size()), 0, 0, QColor());
    }
    // Built from the label, so code or formulas inside the link add their own text.
    QString plainText() const override { return _label->plainText(); }
    std::optional<QString> linkUrl() const override { return _url; }

private:
    std::unique_ptr<MdTextLeaf> _label;
    QString _url;
};

// A typeset formula: inline at its natural size, its baseline on the line's, or as a display block
// across the whole line with 16 above and below, centred, its \tag labels at the right margin. Wider than
// the space, it scrolls sideways.
// The box takes in the ink that reaches past the formula's own box (slanted capitals, accents,
// limits), so the line grows to hold it and nothing is cut off or drawn over the lines around.
class FormulaBox final : public MarkdownInlineBox {
public:
    FormulaBox(MathFormulaLayout math, QString source, bool display)
        : _math(std::move(math)), _source(std::move(source)), _display(display)
    {
        // Rounded up to whole pixels on each side, so the room is never smaller than the ink.
        const QMarginsF ink = _math.inkMargins();
        _ink = QMarginsF(std::ceil(ink.left()), std::ceil(ink.top()), std::ceil(ink.right()), std::ceil(ink.bottom()));
    }

    // Decides between three cases: tags set at the right margin, content that fits, and content
    // that scrolls. An inline formula is as wide as its content up to the line's width, while a
    // display formula takes the full width. A scroll bar adds its height at the bottom.
    void layout(double maxWidth) override
    {
        const QSizeF natural = _math.size();
        // A display's \tag labels go to the right margin of a line wide enough to hold them apart.
        _tagsAtMargin = _display && _math.hasTags() && maxWidth >= _math.taggedLineWidth() + _ink.left() + _ink.right();
        // With tags at the margin the content is as wide as the view by definition, which leaves
        // nothing to scroll or to centre.
        _scroll.contentWidth = _tagsAtMargin ? maxWidth : std::ceil(natural.width()) + _ink.left() + _ink.right();
        _scroll.viewWidth = _display ? maxWidth : std::min(maxWidth, _scroll.contentWidth);
        _scroll.scrollBy(0);
        const double bar = _scroll.active() ? kScrollBarHeight : 0;
        // A display formula with a content height of 40 is 72 high with its padding, and 80 when
        // it has a scroll bar.
        _size = QSizeF(_display ? maxWidth : _scroll.viewWidth, _contentHeight() + (_display ? 2 * kPadding : 0) + bar);
    }
    QSizeF size() const override { return _size; }
    Alignment alignment() const override { return Alignment::baseline; }
    // Has to match the place paint() draws at, which is padding plus top ink below the corner;
    // otherwise the formula would leave the baseline of the words around it.
    double baseline() const override { return (_display ? kPadding : 0) + _ink.top() + _math.baseline(); }
    void paint(QPainter &painter, QPointF topLeft) const override
    {
        const QRectF view(topLeft.x(), topLeft.y() + (_display ? kPadding : 0), _scroll.viewWidth, _contentHeight());
        // From the left edge plus ink, a scrolled formula moves left by its offset, and a display
        // formula that fits moves right by half the spare room: a view of 600 around content of
        // 200 moves it by 200.
        double x = view.left() + _ink.left();
        if (_scroll.active())
            x -= _scroll.offset;
        else if (_display)
            x += (_scroll.viewWidth - _scroll.contentWidth) / 2;
        painter.save();
        // Only a formula that scrolls is cut, at the sides of its view; the box holds the rest.
        if (_scroll.active())
            painter.setClipRect(view, Qt::IntersectClip);
        if (_tagsAtMargin)
            _math.paintInLine(painter, QPointF(x, view.top() + _ink.top()),
                              _scroll.viewWidth - _ink.left() - _ink.right());
        else
            _math.paint(painter, QPointF(x, view.top() + _ink.top()));
        painter.restore();
        // Lies directly under the content, in the height that layout() added for it; the lower
        // padding of a display formula comes after it.
        paintScrollBar(painter, QRectF(view.left(), view.bottom(), view.width(), kScrollBarHeight), _scroll);
    }
    QString plainText() const override
    {
        return _display ? QStringLiteral("$$") + _source + QStringLiteral("$$") : u'$' + _source + u'$';
    }
    // Hands out the box's own scroll state, so a change made through it shows at the next paint.
    HorizontalScroll *horizontalScroll() override { return &_scroll; }

private:
    // layout() and paint() both use this, so the space reserved and the space painted agree.
    double _contentHeight() const { return std::ceil(_math.size().height()) + _ink.top() + _ink.bottom(); }

    static constexpr double kPadding = 16;
    MathFormulaLayout _math;
    QString _source;
    bool _display;
    QMarginsF _ink; // whole pixels
    bool _tagsAtMargin = false;
    HorizontalScroll _scroll;
    QSizeF _size;
};

// A display formula that does not parse: a card with a caption and the source, across the line.
class FormulaCardBox final : public MarkdownInlineBox {
public:
    FormulaCardBox(std::unique_ptr<MdTextLeaf> caption, std::unique_ptr<MdTextLeaf> source, QString formula,
                   QColor background, QColor border)
        : _caption(std::move(caption)), _source(std::move(source)), _formula(std::move(formula)), _background(background),
          _border(border)
    {
    }

    // The icon and the caption share a row as high as the taller of them: a caption of 14 and a
    // source of 20 give 32 of padding, 16, a gap of 8 and 20, together 76.
    void layout(double maxWidth) override
    {
        const double inner = std::max(1.0, maxWidth - 2 * kPadding);
        _caption->layout(inner);
        _source->layout(inner);
        _size = QSizeF(maxWidth, 2 * kPadding + std::max(_caption->height(), kIconSize) + kGap + _source->height());
    }
    QSizeF size() const override { return _size; }
    void paint(QPainter &painter, QPointF topLeft) const override
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_border, 1));
        painter.setBrush(_background);
        // The half pixel puts the middle of the 1 wide border on pixel centres, which keeps it
        // crisp and inside the box.
        painter.drawRoundedRect(QRectF(topLeft, _size).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The caption row: a function sign, 4 of space and the caption, centred together.
        const double captionWidth = _caption->naturalWidth();
        const double rowWidth = kIconSize + 4 + captionWidth;
        const double rowHeight = std::max(_caption->height(), kIconSize);
        double x = topLeft.x() + (_size.width() - rowWidth) / 2;
        const double y = topLeft.y() + kPadding;
        QFont icon;
        icon.setPixelSize(int(kIconSize));
        icon.setItalic(true);
        icon.setBold(true);
        painter.setFont(icon);
        painter.setPen(QColor::fromRgba(0xFF757575));
        painter.drawText(QRectF(x, y + (rowHeight - kIconSize) / 2, kIconSize, kIconSize), Qt::AlignCenter,
                         QStringLiteral("\u0192"));
        painter.restore();
        x += kIconSize + 4;
        const QPointF captionAt(x, y + (rowHeight - _caption->height()) / 2);
        _caption->paint(painter, captionAt, QRectF(captionAt, QSizeF(captionWidth + 1, _caption->height())), 0, 0,
                        QColor());
        // The source's leaf got the full inner width and is composed as centred, so it starts at
        // the padding and centres its lines by itself.
        const QPointF sourceAt(topLeft.x() + kPadding, y + rowHeight + kGap);
        _source->paint(painter, sourceAt, QRectF(sourceAt, QSizeF(_size.width(), _source->height())), 0, 0, QColor());
    }
    QString plainText() const override { return QStringLiteral("$$") + _formula + QStringLiteral("$$"); }

private:
    static constexpr double kPadding = 16;
    static constexpr double kGap = 8;
    static constexpr double kIconSize = 16;
    std::unique_ptr<MdTextLeaf> _caption;
    std::unique_ptr<MdTextLeaf> _source;
    QString _formula;
    QColor _background;
    QColor _border;
    QSizeF _size;
};

} // namespace

// ---- the composer ----

struct MdInlineComposer::Builder {
    // Gathers the parts of a leaf while the nodes are walked. Runs and objects refer to positions
    // in this string and are appended in order, which the bisections in MdTextLeaf depend on.
    QString text;
    std::vector<MdTextLeaf::Run> runs;
    std::vector<MdTextLeaf::Object> objects;
    // Where each top-level node begins in the text. continueLeaf uses it to find the place to cut;
    // nodes nested in others are not recorded.
    std::vector<int> nodeStarts;

    void addText(QStringView t, const std::shared_ptr<const MdRunStyle> &style)
    {
        if (t.isEmpty())
            return;
        const int start = int(text.size());
        text += t;
        // Line feeds (hard breaks, code spans over lines) break the line.
        if (t.contains(u'\n')) {
            QChar *at = text.data() + start;
            // One character replaces one, so the positions of runs and objects stay right.
            std::replace(at, at + t.size(), QChar(u'\n'), QChar(QChar::LineSeparator));
        }
        // Text in the same style that follows directly extends the last run, so a paragraph of
        // several plain nodes can still be uniform. A box in between leaves a gap of one: after a
        // run that ends at 2 and a box at 2 the next text starts at 3 and opens a new run.
        if (!runs.empty() && runs.back().style == style && runs.back().start + runs.back().length == start)
            runs.back().length += int(t.size());
        else
            runs.push_back({start, int(t.size()), style});
    }

    // The box takes a single character of the text and no run. Its style is that of the words
    // around it, used for the placeholder's font and for centring the box on the line.
    void addObject(std::unique_ptr<MarkdownInlineBox> box, const std::shared_ptr<const MdRunStyle> &style)
    {
        MdTextLeaf::Object object;
        object.position = int(text.size());
        object.box = std::move(box);
        object.style = style;
        objects.push_back(std::move(object));
        text += QChar(MdTextLeaf::kObjectChar);
    }

    // Without `split` the caller splits the pieces (a continued leaf).
    std::unique_ptr<MdTextLeaf> finish(bool centred, bool split = true)
    {
        std::unique_ptr<MdTextLeaf> leaf(
            new MdTextLeaf(std::move(text), std::move(runs), std::move(objects), centred, split));
        leaf->_nodeStarts = std::move(nodeStarts);
        return leaf;
    }
};

MdInlineComposer::MdInlineComposer(const MarkdownInlineContext &context, MdStyleCache &styles, MdInlineRules rules)
    : _context(context), _styles(styles), _rules(rules)
{
}

// Composes all nodes from the start. The start of each is noted before it is appended, so a node
// that adds no text still has an entry and the count equals that of the nodes.
std::unique_ptr<MdTextLeaf> MdInlineComposer::compose(const MdInlineNodes &nodes, const MarkdownTextStyle &baseStyle,
                                                      bool centred)
{
    Builder out;
    out.nodeStarts.reserve(size_t(nodes.size()));
    for (const MdInlinePtr &node : nodes) {
        out.nodeStarts.push_back(int(out.text.size()));
        _appendNode(out, node, baseStyle, false);
    }
    return out.finish(centred);
}

// Composes `nodes` by taking over the part they share with `oldNodes`, the nodes `old` was made
// from. On success `old` is emptied: its text, runs, boxes and pieces belong to the new leaf.
// `baseStyle` has to be the one `old` was composed with, because the part taken over keeps its
// styles. When nothing can be shared the nodes are composed afresh and `old` stays whole.
std::unique_ptr<MdTextLeaf> MdInlineComposer::continueLeaf(MdTextLeaf &old, const MdInlineNodes &oldNodes,
                                                           const MdInlineNodes &nodes, const MarkdownTextStyle &baseStyle)
{
    // The nodes both begin with (the last old one usually grew, so it is composed again).
    qsizetype same = mdSharedHead(oldNodes, nodes);
    const qsizetype most = std::min(oldNodes.size(), nodes.size());
    while (same < most && oldNodes[same] == nodes[same])
        ++same;
    // A centred leaf is a single piece with nothing to keep. A leaf whose recorded starts do not
    // match the old nodes, such as one made by plain(), offers no place to cut.
    if (old._centred || old._nodeStarts.size() != size_t(oldNodes.size()))
        return compose(nodes, baseStyle);
    // Everything before `cut` is taken over and everything from it on is made anew.
    int cut = same < oldNodes.size() ? old._nodeStarts[size_t(same)] : old.length();
    // Of a text that grew (the last one, as a rule) the part both share is taken over too.
    QStringView rest;
    if (same < oldNodes.size() && same < nodes.size() && oldNodes[same]->kind() == MdNodeKind::text &&
        nodes[same]->kind() == MdNodeKind::text) {
        const QStringView was = oldNodes[same]->as<MdText>().text();
        const QStringView now = nodes[same]->as<MdText>().text();
        qsizetype shared = 0;
        while (shared < was.size() && shared < now.size() && was[shared] == now[shared])
            ++shared;
        // When "Hello wor" grew to "Hello world", 9 characters are shared, the cut lies behind
        // them and `rest` is "ld".
        if (shared > 0) {
            cut += int(shared);
            rest = now.mid(shared);
        }
    }
    if (cut == 0)
        return compose(nodes, baseStyle);
    // Asked now, because the answer depends on the runs and objects that are moved out below.
    const bool oldUniform = old._isUniform();

    Builder out;
    out.text = std::move(old._text);
    out.text.truncate(cut);
    out.runs = std::move(old._runs);
    // Runs that start at or behind the cut go, and the last one left is shortened to end there: of
    // runs from 0 to 10 and from 11 to 30, a cut at 20 leaves the second with a length of 9.
    while (!out.runs.empty() && out.runs.back().start >= cut)
        out.runs.pop_back();
    if (!out.runs.empty())
        out.runs.back().length = std::min(out.runs.back().length, cut - out.runs.back().start);
    out.objects = std::move(old._objects);
    while (!out.objects.empty() && out.objects.back().position >= cut)
        out.objects.pop_back();
    // These boxes move over together with the layout they have, so the new leaf need not lay them
    // out again at the same width.
    const size_t carried = out.objects.size();
    // Read before the list of starts is moved away.
    const int grownStart = !rest.isNull() ? old._nodeStarts[size_t(same)] : 0;
    out.nodeStarts = std::move(old._nodeStarts);
    out.nodeStarts.resize(size_t(same));
    out.nodeStarts.reserve(size_t(nodes.size()));
    qsizetype next = same;
    // Null means that no text node was shared in part. If the new text is just a shorter beginning
    // of the old, as "abc" after "abcd", `rest` is empty but not null: nothing is added, yet the
    // node's start is still recorded.
    if (!rest.isNull()) {
        out.nodeStarts.push_back(grownStart);
        out.addText(rest, _styles.resolve(baseStyle));
        ++next;
    }
    for (qsizetype i = next; i < nodes.size(); ++i) {
        out.nodeStarts.push_back(int(out.text.size()));
        _appendNode(out, nodes[i], baseStyle, false);
    }
    // Not split yet, because _adoptPieces first brings the old pieces in and splits only what
    // follows them.
    auto leaf = out.finish(false, false);
    leaf->_carriedObjects = carried;
    leaf->_adoptPieces(old, cut, oldUniform);
    // Leaves the old leaf in a definite empty state rather than merely moved from.
    old._objects.clear();
    old._runs.clear();
    old._text.clear();
    return leaf;
}

// A leaf of one text in one style. It records no node starts, so continueLeaf composes afresh when
// it is given such a leaf with nodes.
std::unique_ptr<MdTextLeaf> MdInlineComposer::plain(const QString &text, const MarkdownTextStyle &style, bool centred)
{
    Builder out;
    out.addText(text, _styles.resolve(style));
    return out.finish(centred);
}

// A leaf that consists of one box and no text of its own. Having no runs, it takes the font of its
// layout from the box's style.
std::unique_ptr<MdTextLeaf> MdInlineComposer::single(std::unique_ptr<MarkdownInlineBox> box,
                                                     const MarkdownTextStyle &style)
{
    Builder out;
    out.addObject(std::move(box), _styles.resolve(style));
    return out.finish(false);
}

// Typesets a formula, and falls back to showing its source when that fails: as a card for a
// display formula, as a chip in the line otherwise. The style starts from the view's default and
// the theme and not from the words around it, so a formula in bold text is not bold.
std::unique_ptr<MarkdownInlineBox> MdInlineComposer::formula(const QString &formula, bool display)
{
    const MarkdownTheme &theme = _context.theme;
    MarkdownTextStyle base = _styles.defaultStyle().merge(theme.textStyle);
    if (display)
        base.fontSize = 18;
    MathTextStyle mathStyle = base.toMathStyle();
    // In a sentence large operators stay small with their limits beside, as TeX sets inline formulas.
    mathStyle.compact = !display;
    MathFormulaLayout math = layoutMathFormula(formula, mathStyle);
    if (math.ok())
        return std::make_unique<FormulaBox>(std::move(math), formula, display);
    if (display) {
        auto caption =
            plain(QStringLiteral("LaTeX 公式"), MarkdownTextStyle{.fontSize = 12, .color = QColor::fromRgba(0xFF757575)});
        auto source = plain(formula, theme.codeBlockStyle.merge({.italic = true}), true);
        return std::make_unique<FormulaCardBox>(std::move(caption), std::move(source), formula, theme.codeBlockBackground,
                                                theme.codeBlockBorderColor.value_or(QColor::fromRgba(0xFFE0E0E0)));
    }
    // The delimiters are left out of the label but put back in the text for copying.
    return std::make_unique<ChipBox>(plain(formula, theme.inlineCodeStyle.merge({.italic = true})),
                                     theme.inlineCodeBackground, 4, MarkdownInsets::symmetric(4, 2),
                                     u'$' + formula + u'$');
}

void MdInlineComposer::_append(Builder &out, const MdInlineNodes &nodes, const MarkdownTextStyle &style, bool insideLink)
{
    for (const MdInlinePtr &node : nodes)
        _appendNode(out, node, style, insideLink);
}

// Appends one node. Nodes that only style their content go down into their children with a merged
// style, text goes in as runs, and code, links, pictures and formulas become boxes. `insideLink`
// stays true for everything below a link, where further links and pictures are written as plain
// text of the label.
void MdInlineComposer::_appendNode(Builder &out, const MdInlinePtr &node, const MarkdownTextStyle &style, bool insideLink)
{
    const MarkdownTheme &theme = _context.theme;
    {
        switch (node->kind()) {
        case MdNodeKind::text:
            out.addText(node->as<MdText>().text(), _styles.resolve(style));
            break;
        case MdNodeKind::bold:
            _append(out, node->as<MdBold>().children(), style.merge(theme.boldStyle), insideLink);
            break;
        case MdNodeKind::italic:
            _append(out, node->as<MdItalic>().children(), style.merge(theme.italicStyle), insideLink);
            break;
        case MdNodeKind::strikethrough:
            _append(out, node->as<MdStrikethrough>().children(), style.merge(theme.strikethroughStyle), insideLink);
            break;
        case MdNodeKind::highlight:
            // The highlight's background is merged last, so it wins over one set in the highlight
            // style. It also keeps a leaf from being uniform, so the colour is drawn through a
            // format.
            _append(out, node->as<MdHighlight>().children(),
                    style.merge(theme.highlightStyle).merge({.backgroundColor = theme.highlightBackground}), insideLink);
            break;
        case MdNodeKind::inlineCode: {
            // The text inside a box starts from the view's default style, not from the runs around it.
            const QString code = node->as<MdInlineCode>().code().toString();
            // The label has the theme's code style while the object has the style around it, which
            // decides how the chip is aligned with the words next to it.
            out.addObject(std::make_unique<ChipBox>(plain(code, theme.inlineCodeStyle), theme.inlineCodeBackground,
                                                    theme.inlineCodeRadius, theme.inlineCodePadding, code),
                          _styles.resolve(style));
            break;
        }
        case MdNodeKind::link: {
            const auto &link = node->as<MdLink>();
            // A link within a link gets the look of one but no box, so a tap there belongs to the
            // outer link.
            if (insideLink) {
                _append(out, link.children(), style.merge(theme.linkStyle), true);
                break;
            }
            Builder label;
            // The label starts from the theme's link style alone, so bold or italic around the
            // link does not reach into it, while such nodes inside the link do apply.
            _append(label, link.children(), theme.linkStyle, true);
            out.addObject(std::make_unique<LinkBox>(label.finish(false), link.url().toString()), _styles.resolve(style));
            break;
        }
        case MdNodeKind::image: {
            const auto &image = node->as<MdImage>();
            // In a link (a badge) the tap opens the link, so the picture's text stands for it.
            if (_rules.imagesAsText || insideLink)
                out.addText(image.alt().isEmpty() ? QStringView(u"图片") : image.alt(), _styles.resolve(style));
            else
                out.addObject(MarkdownBlockFactory::current().createImage(image, _context), _styles.resolve(style));
            break;
        }
        case MdNodeKind::latexInline: {
            const auto &math = node->as<MdLatexInline>();
            // Where the rules ask for it, a display formula is typeset as an inline one and shares
            // the line with the text.
            out.addObject(formula(math.formula().toString(), math.isDisplay() && !_rules.displayFormulasInline),
                          _styles.resolve(style));
            break;
        }
        case MdNodeKind::emoji:
            out.addText(markdownEmoji(node->as<MdEmoji>().name().toString()), _styles.resolve(style));
            break;
        case MdNodeKind::footnoteRef:
            // Written as text, for example "[1]", in the colours of a link but without a box or an
            // address.
            out.addText(u'[' + node->as<MdFootnoteRef>().id().toString() + u']',
                        _styles.resolve(style.merge(theme.linkStyle).merge({.fontSize = 12})));
            break;
        case MdNodeKind::lineBreak:
            // addText turns the line feed into a line separator, which breaks the line within the
            // same leaf.
            out.addText(QStringView(u"\n"), _styles.resolve(style));
            break;
        // Kinds that are not inline add nothing, and compose() still records a start for them.
        default:
            break;
        }
    }
}

// Translates the name between the colons of an emoji to its characters. The match is exact and
// case counts. One name may give several code units, as a digit with its keycap marks does, so
// callers must not assume a length of one.
QString markdownEmoji(const QString &name)
{
    // Built at the first call and shared by all later ones.
    static const QHash<QString, QString> table = {
        {QStringLiteral("smile"), QStringLiteral("\U0001F60A")},
        {QStringLiteral("heart"), QStringLiteral("\u2764\uFE0F")},
        {QStringLiteral("star"), QStringLiteral("\u2B50")},
        {QStringLiteral("fire"), QStringLiteral("\U0001F525")},
        {QStringLiteral("rocket"), QStringLiteral("\U0001F680")},
        {QStringLiteral("thumbsup"), QStringLiteral("\U0001F44D")},
        {QStringLiteral("thumbsdown"), QStringLiteral("\U0001F44E")},
        {QStringLiteral("check"), QStringLiteral("\u2705")},
        {QStringLiteral("x"), QStringLiteral("\u274C")},
        {QStringLiteral("warning"), QStringLiteral("\u26A0\uFE0F")},
        // More of the names models type.
        {QStringLiteral("+1"), QStringLiteral("\U0001F44D")},
        {QStringLiteral("-1"), QStringLiteral("\U0001F44E")},
        {QStringLiteral("white_check_mark"), QStringLiteral("\u2705")},
        {QStringLiteral("heavy_check_mark"), QStringLiteral("\u2714\uFE0F")},
        {QStringLiteral("tada"), QStringLiteral("\U0001F389")},
        {QStringLiteral("sparkles"), QStringLiteral("\u2728")},
        {QStringLiteral("bulb"), QStringLiteral("\U0001F4A1")},
        {QStringLiteral("memo"), QStringLiteral("\U0001F4DD")},
        {QStringLiteral("lock"), QStringLiteral("\U0001F512")},
        {QStringLiteral("key"), QStringLiteral("\U0001F511")},
        {QStringLiteral("zap"), QStringLiteral("\u26A1")},
        {QStringLiteral("bug"), QStringLiteral("\U0001F41B")},
        {QStringLiteral("wrench"), QStringLiteral("\U0001F527")},
        {QStringLiteral("gear"), QStringLiteral("\u2699\uFE0F")},
        {QStringLiteral("books"), QStringLiteral("\U0001F4DA")},
        {QStringLiteral("book"), QStringLiteral("\U0001F4D6")},
        {QStringLiteral("link"), QStringLiteral("\U0001F517")},
        {QStringLiteral("pushpin"), QStringLiteral("\U0001F4CC")},
        {QStringLiteral("point_right"), QStringLiteral("\U0001F449")},
        {QStringLiteral("eyes"), QStringLiteral("\U0001F440")},
        {QStringLiteral("thinking"), QStringLiteral("\U0001F914")},
        {QStringLiteral("smiley"), QStringLiteral("\U0001F603")},
        {QStringLiteral("grinning"), QStringLiteral("\U0001F600")},
        {QStringLiteral("wink"), QStringLiteral("\U0001F609")},
        {QStringLiteral("100"), QStringLiteral("\U0001F4AF")},
        {QStringLiteral("chart_with_upwards_trend"), QStringLiteral("\U0001F4C8")},
        {QStringLiteral("hourglass"), QStringLiteral("\u231B")},
        {QStringLiteral("question"), QStringLiteral("\u2753")},
        {QStringLiteral("exclamation"), QStringLiteral("\u2757")},
        {QStringLiteral("no_entry"), QStringLiteral("\u26D4")},
        {QStringLiteral("information_source"), QStringLiteral("\u2139\uFE0F")},
        {QStringLiteral("wave"), QStringLiteral("\U0001F44B")},
        {QStringLiteral("clap"), QStringLiteral("\U0001F44F")},
        {QStringLiteral("muscle"), QStringLiteral("\U0001F4AA")},
        {QStringLiteral("pray"), QStringLiteral("\U0001F64F")},
        {QStringLiteral("ok_hand"), QStringLiteral("\U0001F44C")},
        {QStringLiteral("raised_hands"), QStringLiteral("\U0001F64C")},
        {QStringLiteral("point_down"), QStringLiteral("\U0001F447")},
        {QStringLiteral("point_left"), QStringLiteral("\U0001F448")},
        {QStringLiteral("point_up"), QStringLiteral("\u261D\uFE0F")},
        {QStringLiteral("joy"), QStringLiteral("\U0001F602")},
        {QStringLiteral("laughing"), QStringLiteral("\U0001F606")},
        {QStringLiteral("sweat_smile"), QStringLiteral("\U0001F605")},
        {QStringLiteral("blush"), QStringLiteral("\U0001F60A")},
        {QStringLiteral("heart_eyes"), QStringLiteral("\U0001F60D")},
        {QStringLiteral("sunglasses"), QStringLiteral("\U0001F60E")},
        {QStringLiteral("slightly_smiling_face"), QStringLiteral("\U0001F642")},
        {QStringLiteral("confused"), QStringLiteral("\U0001F615")},
        {QStringLiteral("cry"), QStringLiteral("\U0001F622")},
        {QStringLiteral("sob"), QStringLiteral("\U0001F62D")},
        {QStringLiteral("scream"), QStringLiteral("\U0001F631")},
        {QStringLiteral("partying_face"), QStringLiteral("\U0001F973")},
        {QStringLiteral("star_struck"), QStringLiteral("\U0001F929")},
        {QStringLiteral("nerd_face"), QStringLiteral("\U0001F913")},
        {QStringLiteral("robot"), QStringLiteral("\U0001F916")},
        {QStringLiteral("brain"), QStringLiteral("\U0001F9E0")},
        {QStringLiteral("star2"), QStringLiteral("\U0001F31F")},
        {QStringLiteral("boom"), QStringLiteral("\U0001F4A5")},
        {QStringLiteral("trophy"), QStringLiteral("\U0001F3C6")},
        {QStringLiteral("medal"), QStringLiteral("\U0001F3C5")},
        {QStringLiteral("gift"), QStringLiteral("\U0001F381")},
        {QStringLiteral("dart"), QStringLiteral("\U0001F3AF")},
        {QStringLiteral("art"), QStringLiteral("\U0001F3A8")},
        {QStringLiteral("calendar"), QStringLiteral("\U0001F4C5")},
        {QStringLiteral("date"), QStringLiteral("\U0001F4C5")},
        {QStringLiteral("clipboard"), QStringLiteral("\U0001F4CB")},
        {QStringLiteral("file_folder"), QStringLiteral("\U0001F4C1")},
        {QStringLiteral("open_file_folder"), QStringLiteral("\U0001F4C2")},
        {QStringLiteral("page_facing_up"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("newspaper"), QStringLiteral("\U0001F4F0")},
        {QStringLiteral("package"), QStringLiteral("\U0001F4E6")},
        {QStringLiteral("computer"), QStringLiteral("\U0001F4BB")},
        {QStringLiteral("iphone"), QStringLiteral("\U0001F4F1")},
        {QStringLiteral("mag"), QStringLiteral("\U0001F50D")},
        {QStringLiteral("mag_right"), QStringLiteral("\U0001F50E")},
        {QStringLiteral("bell"), QStringLiteral("\U0001F514")},
        {QStringLiteral("email"), QStringLiteral("\U0001F4E7")},
        {QStringLiteral("globe_with_meridians"), QStringLiteral("\U0001F310")},
        {QStringLiteral("house"), QStringLiteral("\U0001F3E0")},
        {QStringLiteral("hammer"), QStringLiteral("\U0001F528")},
        {QStringLiteral("hammer_and_wrench"), QStringLiteral("\U0001F6E0\uFE0F")},
        {QStringLiteral("shield"), QStringLiteral("\U0001F6E1\uFE0F")},
        {QStringLiteral("test_tube"), QStringLiteral("\U0001F9EA")},
        {QStringLiteral("microscope"), QStringLiteral("\U0001F52C")},
        {QStringLiteral("moneybag"), QStringLiteral("\U0001F4B0")},
        {QStringLiteral("chart_with_downwards_trend"), QStringLiteral("\U0001F4C9")},
        {QStringLiteral("bar_chart"), QStringLiteral("\U0001F4CA")},
        {QStringLiteral("triangular_flag_on_post"), QStringLiteral("\U0001F6A9")},
        {QStringLiteral("checkered_flag"), QStringLiteral("\U0001F3C1")},
        {QStringLiteral("construction"), QStringLiteral("\U0001F6A7")},
        {QStringLiteral("recycle"), QStringLiteral("\u267B\uFE0F")},
        {QStringLiteral("hourglass_flowing_sand"), QStringLiteral("\u23F3")},
        {QStringLiteral("alarm_clock"), QStringLiteral("\u23F0")},
        {QStringLiteral("stopwatch"), QStringLiteral("\u23F1\uFE0F")},
        {QStringLiteral("arrow_right"), QStringLiteral("\u27A1\uFE0F")},
        {QStringLiteral("arrow_left"), QStringLiteral("\u2B05\uFE0F")},
        {QStringLiteral("arrow_up"), QStringLiteral("\u2B06\uFE0F")},
        {QStringLiteral("arrow_down"), QStringLiteral("\u2B07\uFE0F")},
        {QStringLiteral("heavy_plus_sign"), QStringLiteral("\u2795")},
        {QStringLiteral("heavy_minus_sign"), QStringLiteral("\u2796")},
        {QStringLiteral("heavy_multiplication_x"), QStringLiteral("\u2716\uFE0F")},
        {QStringLiteral("ballot_box_with_check"), QStringLiteral("\u2611\uFE0F")},
        {QStringLiteral("negative_squared_cross_mark"), QStringLiteral("\u274E")},
        {QStringLiteral("red_circle"), QStringLiteral("\U0001F534")},
        {QStringLiteral("large_blue_circle"), QStringLiteral("\U0001F535")},
        {QStringLiteral("green_circle"), QStringLiteral("\U0001F7E2")},
        {QStringLiteral("yellow_circle"), QStringLiteral("\U0001F7E1")},
        {QStringLiteral("white_circle"), QStringLiteral("\u26AA")},
        {QStringLiteral("black_circle"), QStringLiteral("\u26AB")},
        {QStringLiteral("small_orange_diamond"), QStringLiteral("\U0001F538")},
        {QStringLiteral("small_blue_diamond"), QStringLiteral("\U0001F539")},
        {QStringLiteral("large_orange_diamond"), QStringLiteral("\U0001F536")},
        {QStringLiteral("large_blue_diamond"), QStringLiteral("\U0001F537")},
        {QStringLiteral("speech_balloon"), QStringLiteral("\U0001F4AC")},
        {QStringLiteral("thought_balloon"), QStringLiteral("\U0001F4AD")},
        {QStringLiteral("seedling"), QStringLiteral("\U0001F331")},
        {QStringLiteral("coffee"), QStringLiteral("\u2615")},
        {QStringLiteral("sunny"), QStringLiteral("\u2600\uFE0F")},
        {QStringLiteral("snowflake"), QStringLiteral("\u2744\uFE0F")},
        {QStringLiteral("blue_heart"), QStringLiteral("\U0001F499")},
        {QStringLiteral("green_heart"), QStringLiteral("\U0001F49A")},
        {QStringLiteral("yellow_heart"), QStringLiteral("\U0001F49B")},
        {QStringLiteral("purple_heart"), QStringLiteral("\U0001F49C")},
        {QStringLiteral("broken_heart"), QStringLiteral("\U0001F494")},
        {QStringLiteral("no_entry_sign"), QStringLiteral("\U0001F6AB")},
        {QStringLiteral("stop_sign"), QStringLiteral("\U0001F6D1")},
        {QStringLiteral("rotating_light"), QStringLiteral("\U0001F6A8")},
        {QStringLiteral("one"), QStringLiteral("1\uFE0F\u20E3")},
        {QStringLiteral("two"), QStringLiteral("2\uFE0F\u20E3")},
        {QStringLiteral("three"), QStringLiteral("3\uFE0F\u20E3")},
        {QStringLiteral("four"), QStringLiteral("4\uFE0F\u20E3")},
        {QStringLiteral("five"), QStringLiteral("5\uFE0F\u20E3")},
        {QStringLiteral("keycap_ten"), QStringLiteral("\U0001F51F")},
    };
    const auto it = table.constFind(name);
    // An unknown name comes back as it was typed, so "foo" gives ":foo:" and no text is lost.
    return it != table.constEnd() ? *it : u':' + name + u':';
}
