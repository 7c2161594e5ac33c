/*
 * Shows a markdown text as a tree of boxes inside one widget and keeps that tree in step with the
 * text, theme, font and width. A change sets a pending flag and a frame timer; flush() then parses
 * the text, reconciles the boxes with the blocks, lays them out and places their text leaves in
 * reading order. Hit testing, selection, copying and painting work on those placed leaves, and
 * selection ends are held by leaf serial so that they can outlast a new placement. If the config
 * asks for it, blocks far from the screen stand as estimated placeholders until layout or a
 * selection reaches them. What this moves above the visible top adds up in `shift`, which
 * takeShift() hands to the host.
 */
#include <qel_markdown/markdown_preview.h>

#include "parser/md_text.h"
#include "widgets/markdown_builder.h"
#include "widgets/code_highlighter.h"
#include "widgets/copy_menu.h"
#include "widgets/markdown_preview_p.h"
#include "widgets/remote_image_store.h"

#include <qel_math_formula/math_formula_layout.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Updates of a streaming text are coalesced to one per frame.
constexpr int kFrameMs = 16;

} // namespace

// ---- private ----

MarkdownPreviewPrivate::MarkdownPreviewPrivate(MarkdownPreview *q) : q(q)
{
    root->wholePixels = true;
    frameTimer.setSingleShot(true);
    QObject::connect(&frameTimer, &QTimer::timeout, q, [this] { flush(); });
    // Runs from the start, because schedule() subtracts the elapsed time even before a build has
    // restarted it.
    sinceBuild.start();
}

// Family, size and colour come from the widget; weight and slant are fixed, so a bold or italic
// widget font does not carry over.
MarkdownTextStyle MarkdownPreviewPrivate::hostStyle() const
{
    const QFont font = q->font();
    MarkdownTextStyle style;
    style.fontFamily = font.families().isEmpty() ? font.family() : font.families().front();
    // QFontInfo gives pixels for a font set in points too, where QFont::pixelSize() would give -1.
    style.fontSize = double(QFontInfo(font).pixelSize());
    style.fontWeight = 400;
    style.italic = false;
    style.color = q->palette().color(QPalette::WindowText);
    style.decoration = MarkdownTextStyle::noDecoration;
    return style;
}

// Font and palette events also come for changes that do not touch this style, so it is compared
// with the one the style cache was made from before a rebuild is asked for.
void MarkdownPreviewPrivate::restyleIfNeeded()
{
    const MarkdownTextStyle style = hostStyle();
    if (styles && styles->defaultStyle() == style)
        return;
    restylePending = true;
    schedule();
}

void MarkdownPreviewPrivate::schedule()
{
    // Set before the visibility test: a hidden view starts no timer, and heightForWidth(), the
    // show event or flush() finds the flag and builds then.
    buildPending = true;
    if (!q->isVisible()) {
        // Nothing to coalesce for a view that is not shown; layout queries flush.
        return;
    }
    // A running timer is left alone, so a steady stream of new text cannot push the build back.
    // With the last build 5 ms ago the timer waits 11 ms; after 40 ms the wait is 0.
    if (!frameTimer.isActive())
        frameTimer.start(std::max<qint64>(0, kFrameMs - sinceBuild.elapsed()));
}

void MarkdownPreviewPrivate::build() { reconcile(parse()); }

// Brings the box tree in line with the blocks, consumes the restyle and reconfigure flags and,
// when a width is known, lays out and places at once.
void MarkdownPreviewPrivate::reconcile(const MdBlockList &blocks)
{
    // Taken before a box changes, since its destructor compares the old place of the block at the
    // visible top with the new one.
    const KeepTop keep(*this);
    if (!styles || restylePending) {
        const bool first = !styles;
        styles = std::make_unique<MdStyleCache>(hostStyle());
        // The first style cache has no older boxes to restyle, so the flag is dropped for it.
        restylePending = !first;
    }
    // Made after the style cache was replaced, because the context takes *styles.
    MdBuildContext context = buildContext();
    context.restyle = restylePending;
    context.reconfigure = reconfigurePending;
    MarkdownBuilder builder(context);
    builder.reconcile(*root, blocks);
    if (restylePending || reconfigurePending)
        root->refresh(false);
    restylePending = false;
    reconfigurePending = false;
    buildPending = false;
    // Set before the layoutTo() below, which would otherwise call build() again.
    built = true;
    // Mouse handlers keep raw box pointers together with this number; a changed number tells them
    // that the box may be gone.
    ++generation;
    heightCache.clear();
    placedAtLaidWidth = false;
    sinceBuild.restart();
    // The placed leaves may belong to boxes the build dropped: placed again at once.
    if (laidWidth > 0) {
        layoutTo(laidWidth);
    } else {
        // Without a width nothing is placed again, so entries that may point into dropped boxes
        // are cleared instead.
        placed.leaves.clear();
        placedChildren.clear();
        leafBySerial.clear();
    }
}

// Gathers what the builder needs from the current state. It is made anew for a reconcile and for
// each round of buildNear(), so it must not outlive a change of the style cache.
MdBuildContext MarkdownPreviewPrivate::buildContext()
{
    const QPointer<MarkdownPreview> view(q);
    MdBuildContext context{theme,
                           config,
                           expandedStates,
                           [view](int ordinal, bool expanded) {
                               // The callback is looked up when a block is folded or unfolded, so
                               // one set later works without a rebuild; the QPointer covers a call
                               // that comes after the view is gone.
                               if (view && view->d_func()->onExpandedChanged)
                                   view->d_func()->onExpandedChanged(ordinal, expanded);
                           },
                           *styles,
                           this,
                           q};
    if (config.buildOnlyNearScreen)
        context.placeholder = [this](qsizetype index, const MdBlockPtr &block, MdBoxPtr &old) {
            return placeholderFor(index, block, old);
        };
    return context;
}

namespace {

// Ordinary code blocks inside a block, this one included: what its box numbers once built.
int _codeBlocksIn(const MdBlockPtr &block)
{
    // The walk keeps its own stack, so deeply nested quotes and lists do not deepen the call
    // stack. The order of visits is of no matter for a count: a list holding two code blocks and
    // one mermaid diagram gives 2.
    int count = 0;
    std::vector<const MdBlock *> todo{block.get()};
    while (!todo.empty()) {
        const MdBlock *at = todo.back();
        todo.pop_back();
        switch (at->kind()) {
        case MdNodeKind::codeBlock:
            count += at->as<MdCodeBlock>().language() != QStringLiteral("mermaid") ? 1 : 0;
            break;
        case MdNodeKind::blockquote:
            for (const MdBlockPtr &child : at->as<MdBlockquote>().children())
                todo.push_back(child.get());
            break;
        case MdNodeKind::list:
            for (const MdPtr<MdListItem> &item : at->as<MdList>().items())
                for (const MdBlockPtr &child : item->children())
                    todo.push_back(child.get());
            break;
        default:
            break;
        }
    }
    return count;
}

// The width of a text on one line, in ems: wide (CJK) characters one em, the others about half.
double _emsOf(QStringView text)
{
    // A line break adds nothing. Two Latin letters and one CJK character make 0.55 + 0.55 + 1 =
    // 2.1 ems, or 33.6 pixels at size 16.
    double ems = 0;
    for (const QChar c : text)
        ems += c.unicode() >= 0x2E80 ? 1.0 : (c.unicode() == u'\n' ? 0.0 : 0.55);
    return ems;
}

// A guess at the diagram's height before it is laid out.
constexpr double kDiagramGuess = 320;

} // namespace

// Decides what stands for a top-level block: null when a built box exists, the old placeholder
// when nothing about it changed, otherwise a fresh estimate from the block's source. Handing back
// the old placeholder moves it out of `old`.
MdBoxPtr MarkdownPreviewPrivate::placeholderFor(qsizetype index, const MdBlockPtr &block, MdBoxPtr &old) const
{
    // A block that was built once is updated as built blocks are.
    if (old && old->boxKind() != MdBox::Kind::pending)
        return nullptr;
    // parse() keeps settled blocks as the same objects, so comparing the nodes spares the estimate
    // for them while a text streams in. A restyle or reconfigure changes the sizes used below and
    // so needs a new one.
    if (old && !restylePending && !reconfigurePending && old->node == block)
        return std::move(old);
    auto box = std::make_unique<MdPendingBox>();
    box->codeBlockCount = _codeBlocksIn(block);
    // The block's source: from its first line to the next block's.
    const auto startOf = [this](qsizetype k) {
        // A block's first line number is turned into a text offset through lineStarts; an index
        // past the last block gives the end of the text, which closes the last block's source.
        if (k < blockLines.size() && size_t(blockLines[k]) < lineStarts.size())
            return lineStarts[size_t(blockLines[k])];
        return data.size();
    };
    const qsizetype from = std::min(startOf(index), data.size());
    const QStringView source = QStringView(data).mid(from, std::max<qsizetype>(0, startOf(index + 1) - from));
    const qsizetype lines = source.count(u'\n') + 1;
    const double fontSize = theme.textStyle.fontSize.value_or(16);
    const double textLine = fontSize * theme.textStyle.height.value_or(1.6);
    box->spacingBelow = theme.paragraphSpacing;
    switch (block->kind()) {
    case MdNodeKind::codeBlock: {
        // The two fences and the piece after the last line break are taken off: a fence, two lines
        // of code and a fence, followed directly by the next block, count 5 and leave 2.
        const qsizetype codeLines = std::max<qsizetype>(1, lines - 3);
        if (block->as<MdCodeBlock>().language() == QStringLiteral("mermaid")) {
            box->fixedHeight = kDiagramGuess;
            break;
        }
        const bool folds = config.enableCodeFolding && codeLines > config.codeFoldLineLimit;
        const MarkdownTextStyle &code = theme.codeBlockStyle;
        // A folded block is estimated at the limit: 200 lines with a limit of 10 make 10 rows.
        box->rows = double(folds ? config.codeFoldLineLimit : codeLines);
        box->lineHeight = code.fontSize.value_or(14) * code.height.value_or(1.5);
        box->fixedHeight = theme.codeBlockPadding.top + theme.codeBlockPadding.bottom + 2 * textLine;
        break;
    }
    case MdNodeKind::table:
        // Takes off the delimiter row and the piece after the last line break: a header, the
        // delimiter and three rows count 6 and leave 4.
        box->rows = double(std::max<qsizetype>(1, lines - 2));
        box->lineHeight = textLine * 1.5;
        break;
    default:
        box->rows = double(lines) * 0.5;
        // The whole source as if set on one line, since the width to wrap at is not known here:
        // 400 Latin characters at size 16 give 400 × 0.55 × 16 = 3520.
        box->textWidth = _emsOf(source) * fontSize;
        box->lineHeight = textLine;
        break;
    }
    return box;
}

// Looking at the root's children is enough, as placeholders are made per top-level block.
bool MarkdownPreviewPrivate::hasPending() const
{
    return std::any_of(root->children.begin(), root->children.end(),
                       [](const MdBoxPtr &child) { return child->boxKind() == MdBox::Kind::pending; });
}

// Gives the span of the view worth building, in the view's own coordinates, along with the visible
// top without the margin. A hidden view has none.
std::optional<MarkdownPreviewPrivate::Near> MarkdownPreviewPrivate::nearScreen() const
{
    if (!q->isVisible())
        return std::nullopt;
    // The view clipped by the widgets it stands in, in its own coordinates. One whose height
    // follows its content (this view, a message holding it) grows with it rather than hiding it.
    double top = 0;
    double bottom = std::numeric_limits<double>::infinity();
    int offset = 0;
    const QWidget *at = q;
    while (!at->isWindow() && at->parentWidget()) {
        // After this, `offset` is the view's y within the parent. A view scrolled to y -500 in an
        // area 800 high shows its own 500 to 1300, which is what the bounds below become.
        offset += at->y();
        at = at->parentWidget();
        // The window itself clips even if it has height for width, as it is the last widget on the
        // way up.
        if (at->isWindow() || !at->hasHeightForWidth()) {
            top = std::max(top, double(-offset));
            bottom = std::min(bottom, double(at->height() - offset));
        }
    }
    // No ancestor clipped: the view is a window itself, so its own height is the bound.
    if (!std::isfinite(bottom))
        bottom = q->height();
    // Near: within half a window's height of the screen.
    const double margin = std::max(200, at->height() / 2);
    return Near{top - margin, bottom + margin, top};
}

// Names the place at the visible top as a child index and an offset into that child. An index,
// unlike a pointer, can still be resolved after the boxes were replaced.
std::optional<MarkdownPreviewPrivate::TopAnchor> MarkdownPreviewPrivate::topAnchor() const
{
    // Never laid out, nothing stands anywhere yet.
    if (root->layoutSerial() == 0)
        return std::nullopt;
    const std::optional<Near> near = nearScreen();
    // The view's top on the screen: what is shown starts with it and never moves.
    if (!near || near->visibleTop <= 0)
        return std::nullopt;
    const double top = near->visibleTop;
    const auto &children = root->children;
    // Past the end of the content the offset counts from the root's height, and the index one past
    // the last child marks that case.
    if (top >= root->height)
        return TopAnchor{children.size(), top - root->height, top};
    // The children stand in order of y, so this finds the first one that starts below the top; the
    // one before it is the block at the top.
    const auto after = std::upper_bound(children.begin(), children.end(), top,
                                        [](double y, const MdBoxPtr &child) { return y < child->y; });
    if (after == children.begin())
        return std::nullopt;
    const size_t k = size_t(after - children.begin()) - 1;
    // A top in the room above the next block (its spacing above, a rounding to whole pixels) holds to
    // that block: measured from this one, positionOf would clamp it to this one's end and report a move.
    const MdBox &child = *children[k];
    // With a block that ends at 160, spacing included, and the next one at 170, a top of 165 gives
    // the next block and an offset of -5.
    if (after != children.end() && top - child.y > child.height + child.spacingBelow)
        return TopAnchor{k + 1, top - (*after)->y, top};
    return TopAnchor{k, top - child.y, top};
}

// The counterpart of topAnchor(): where the anchored place lies now. Without a change in between
// it gives the same top back.
double MarkdownPreviewPrivate::positionOf(const TopAnchor &anchor) const
{
    const auto &children = root->children;
    if (anchor.child >= children.size())
        return root->height + anchor.offset;
    // Into a block that shrank: its end.
    const MdBox &child = *children[anchor.child];
    return child.y + std::min(anchor.offset, child.height + child.spacingBelow);
}

MarkdownPreviewPrivate::KeepTop::KeepTop(MarkdownPreviewPrivate &d) : _d(d)
{
    // These guards nest, as reconcile() calls layoutTo(), which calls buildNear(). Measuring in
    // the outermost one alone keeps a single move from being counted several times.
    if (_d.keepDepth++ == 0)
        _anchor = _d.topAnchor();
}

MarkdownPreviewPrivate::KeepTop::~KeepTop()
{
    // A top of 1250 that lay 50 into a block at 1200 moves to 1370 when that block lands at 1320,
    // which adds 120. The sum is kept until takeShift() fetches it.
    if (--_d.keepDepth == 0 && _anchor)
        _d.shift += _d.positionOf(*_anchor) - _anchor->top;
}

// Replaces the placeholders that reach into the given span by built boxes and tells whether there
// were any. The root is laid out afterwards, but its leaves are not placed: that is left to the
// caller or to the next layoutTo(). `near` is a copy because it is moved along below.
bool MarkdownPreviewPrivate::buildNear(double width, Near near)
{
    // No build has run yet, so there is no style cache for the context to take.
    if (!styles)
        return false;
    const KeepTop keep(*this);
    root->layout(width);
    bool any = false;
    // A few rounds: what is built moves the blocks below it, which may bring others near.
    for (int round = 0; round < 4; ++round) {
        MdBuildContext context = buildContext();
        MarkdownBuilder builder(context);
        double moved = 0;
        bool built = false;
        for (MdBoxPtr &child : root->children) {
            // The stored y dates from the last layout; `moved` adds what the boxes replaced
            // earlier in this round grew by. The layout after the round sets the real places.
            const double top = child->y + moved;
            // Blocks further down start lower still, so the round can end here.
            if (top >= near.bottom)
                break;
            if (child->boxKind() != MdBox::Kind::pending || top + child->height <= near.top)
                continue;
            const double before = child->spacingAbove + child->height + child->spacingBelow;
            // True for a placeholder that ends at or above the visible top, so that its growth
            // pushes down everything on screen.
            const bool above = top + child->height <= near.visibleTop;
            MdBoxPtr box = builder.buildPending(static_cast<const MdPendingBox &>(*child));
            box->layout(width);
            // Negative when the estimate was too high, which pulls the blocks below up instead.
            const double grew = box->spacingAbove + box->height + box->spacingBelow - before;
            if (above) {
                // The host keeps what is on screen still: the part on screen moves with it.
                near.top += grew;
                near.bottom += grew;
                near.visibleTop += grew;
            }
            moved += grew;
            child = std::move(box);
            built = true;
        }
        if (!built)
            break;
        any = true;
        // The boxes were swapped directly in the child list, so the root has to be told that its
        // layout no longer holds.
        root->dirty = true;
        root->layout(width);
    }
    if (any) {
        // The cached heights were measured with the estimates that have just been replaced.
        heightCache.clear();
        placedAtLaidWidth = false;
    }
    return any;
}

bool MarkdownPreviewPrivate::buildNearScreen(double width)
{
    // The cheap tests come first, since this runs on every layout and every height query with a
    // valid width.
    if (!config.buildOnlyNearScreen || width <= 0 || !hasPending())
        return false;
    const std::optional<Near> near = nearScreen();
    return near && buildNear(width, *near);
}

// Builds the placeholders from child `first` to child `last`, both included, wherever they stand
// relative to the screen. Leaf indices read before a call that returns true are stale afterwards,
// as the leaves are placed anew.
bool MarkdownPreviewPrivate::buildBetween(size_t first, size_t last)
{
    if (!config.buildOnlyNearScreen || laidWidth <= 0 || root->children.empty())
        return false;
    // The test for an empty root above keeps this subtraction from wrapping around.
    last = std::min(last, root->children.size() - 1);
    if (first > last)
        return false;
    const double width = laidWidth;
    root->layout(width);
    const std::optional<Near> near = nearScreen();
    const double top = root->children[first]->y;
    // The extra pixel keeps the last block's start above the bottom even when its height is zero.
    const double bottom = root->children[last]->y + root->children[last]->height + 1;
    // With no visible part the top is minus infinity, so no block counts as lying above the screen
    // and the span stays put.
    Near span{top, bottom, near ? near->visibleTop : -std::numeric_limits<double>::infinity()};
    bool any = false;
    // Each round builds what the estimates placed inside; the blocks move as they are built.
    while (std::any_of(root->children.begin() + qsizetype(first), root->children.begin() + qsizetype(last) + 1,
                       [](const MdBoxPtr &child) { return child->boxKind() == MdBox::Kind::pending; })) {
        span.top = root->children[first]->y;
        span.bottom = root->children[last]->y + root->children[last]->height + 1;
        // A round that builds nothing ends the loop, which would otherwise go on for ever while a
        // placeholder is left.
        if (!buildNear(width, span))
            break;
        any = true;
    }
    if (any)
        layoutTo(width);
    return any;
}

size_t MarkdownPreviewPrivate::childOfLeaf(int leaf) const
{
    // A child without leaves shares its first leaf index with the next child, and the search takes
    // the last of them, which holds the leaf. With first leaves 0, 3, 3 and 5, leaf 3 belongs to
    // child 2.
    const auto after = std::upper_bound(placedChildren.begin(), placedChildren.end(), size_t(leaf),
                                        [](size_t l, const PlacedChild &child) { return l < child.firstLeaf; });
    return after == placedChildren.begin() ? 0 : size_t(after - placedChildren.begin()) - 1;
}

// Parses the whole text, or just its tail when text was appended and the link definitions stayed
// the same. `keep` counts the leading blocks that stay as the same objects; 0 means a full parse.
MdBlockList MarkdownPreviewPrivate::parse()
{
    qsizetype keep = 0;
    const bool grew =
        !parsedText.isEmpty() && data.size() > parsedText.size() && lastParagraph.startsWith(data, parsedText);
    // A new or changed reference link definition may change any block before it.
    const bool definitionsChanged = linkDefinitions.update(data, grew);
    if (grew && !lineStarts.empty() && !definitionsChanged) {
        // Only the old last line can have changed. A block is settled when the line after its
        // successor's first line comes before it: keep the blocks up to the last such successor.
        const qsizetype lastLine = qsizetype(lineStarts.size()) - 1;
        // A negative firstOpenBlock means that no block is open. Otherwise `keep` stays at or
        // below it, so the open block is parsed again.
        const qsizetype open = firstOpenBlock < 0 ? blocks.size() : firstOpenBlock;
        for (qsizetype k = std::min(blocks.size() - 1, open); k >= 1; --k) {
            if (blockLines[k] + 1 < lastLine) {
                keep = k;
                break;
            }
        }
    }
    // Line starts are found in the appended text alone when the text grew.
    const auto addLineStarts = [this](qsizetype from) {
        // lineStarts holds the offset of each line's first character: "ab\ncd" gives 0 and 3.
        const QStringView text(data);
        for (qsizetype i = text.indexOf(u'\n', from); i >= 0; i = text.indexOf(u'\n', i + 1))
            lineStarts.push_back(i + 1);
    };
    if (keep == 0) {
        blockLines.clear();
        blocks = parser.parse(data, &blockLines, &firstOpenBlock, &lastParagraph, &linkDefinitions.definitions());
        // A full parse of a text that merely grew can still keep the line starts found so far.
        if (grew && !lineStarts.empty()) {
            addLineStarts(parsedText.size());
        } else {
            lineStarts.assign(1, 0);
            addLineStarts(0);
        }
    } else {
        const qsizetype firstLine = blockLines[keep];
        QList<qsizetype> tailLines;
        qsizetype tailOpen = -1;
        // The parser sees the tail as a text of its own, so it is given the definitions gathered
        // from the whole text; the tail may refer to one that stands in the kept part.
        const MdBlockList tail = parser.parse(data.mid(lineStarts[size_t(firstLine)]), &tailLines, &tailOpen,
                                              &lastParagraph, &linkDefinitions.definitions());
        // Indices from the tail count from its first block: with 5 blocks kept, open block 1 of
        // the tail is block 6.
        firstOpenBlock = tailOpen < 0 ? -1 : keep + tailOpen;
        blocks.resize(keep);
        blocks.append(tail);
        blockLines.resize(keep);
        for (qsizetype line : tailLines)
            blockLines.append(firstLine + line);
        addLineStarts(parsedText.size());
    }
    // Comes last, because addLineStarts() above starts from the old length.
    parsedText = data;
    return blocks;
}

// Brings boxes, leaf list and damage up to date for one width: builds if nothing was built yet,
// applies the refreshes asked for, replaces placeholders near the screen, lays out, then places
// from the first changed block on. Painting and hit testing rely on this having run.
void MarkdownPreviewPrivate::layoutTo(double width)
{
    const KeepTop keep(*this);
    if (!built)
        build();
    if (refreshPending || objectsRefreshPending) {
        const bool objects = objectsRefreshPending;
        // Both flags are cleared before the refresh, so a request that comes in while it runs
        // stands for the next round.
        refreshPending = false;
        objectsRefreshPending = false;
        if (root->refresh(objects))
            heightCache.clear();
    }
    // Comes before the layout, so that the boxes built here are part of the height it gives.
    buildNearScreen(width);
    root->layout(width);
    laidWidth = width;
    // Leaves and widgets of the top-level blocks from the first one that changed (or moved) on are
    // placed again; the selection order of the leaves before it stays.
    size_t from = 0;
    const auto &children = root->children;
    // The stored box pointer may belong to a box that is gone, so it is compared and not followed.
    // The y and the layout serial catch a box that stayed but was moved or laid out again.
    while (from < placedChildren.size() && from < children.size() && placedChildren[from].box == children[from].get() &&
           placedChildren[from].y == children[from]->y &&
           placedChildren[from].layoutSerial == children[from]->layoutSerial())
        ++from;
    if (placedAtLaidWidth && from == children.size() && from == placedChildren.size())
        return;
    // What changed is repainted from its top: a paragraph that continues the one placed there
    // from where it stopped showing the same.
    double top = from < placedChildren.size() ? placedChildren[from].y : std::numeric_limits<double>::infinity();
    if (from < children.size()) {
        const MdBox &child = *children[from];
        // Leaf serial 0 is stored for blocks that are not plain text, so it must not pass as a
        // match.
        const bool continued =
            from < placedChildren.size() && placedChildren[from].y == child.y && child.boxKind() == MdBox::Kind::text &&
            static_cast<const MdTextBox &>(child).slot.leaf->continuedFrom() == placedChildren[from].leafSerial &&
            placedChildren[from].leafSerial != 0;
        top = continued ? child.y + static_cast<const MdTextBox &>(child).slot.leaf->unchangedHeight()
                        : std::min(top, child.y);
    }
    // At another width lines break elsewhere, so the whole view is repainted.
    if (width != placedWidth)
        top = 0;
    // The top is still infinite when all blocks stood where they were. Otherwise the smallest top
    // is kept until repaintDamage(), since several layouts may come before it.
    if (std::isfinite(top))
        damageTop = damageTop < 0 ? top : std::min(damageTop, top);
    const size_t firstLeaf = from < placedChildren.size() ? placedChildren[from].firstLeaf : placed.leaves.size();
    // (The leaves of boxes the build dropped are gone: only their serials are read.)
    for (size_t i = firstLeaf; i < placed.leaves.size(); ++i)
        leafBySerial.remove(placed.leaves[i].serial);
    placed.leaves.resize(firstLeaf);
    placedChildren.resize(from);
    for (size_t i = from; i < children.size(); ++i) {
        MdBox &child = *children[i];
        const quint64 leafSerial =
            child.boxKind() == MdBox::Kind::text ? static_cast<const MdTextBox &>(child).slot.leaf->serial() : 0;
        // Recorded before place() appends to the list, so the current size is the index of this
        // child's first leaf.
        placedChildren.push_back({&child, child.y, child.layoutSerial(), placed.leaves.size(), leafSerial});
        child.place(QPointF(child.x, child.y), placed);
    }
    for (size_t i = firstLeaf; i < placed.leaves.size(); ++i)
        leafBySerial.insert(placed.leaves[i].serial, int(i));
    placedAtLaidWidth = true;
    placedWidth = width;
    // A selection whose ends are gone goes with them.
    if ((anchor && !leafBySerial.contains(anchor->serial)) || (focus && !leafBySerial.contains(focus->serial))) {
        anchor.reset();
        focus.reset();
    }
}

// Does the pending work now instead of at the next frame: build, layout, geometry, repaint. It is
// run by the timer and called directly by whatever needs current leaves.
void MarkdownPreviewPrivate::flush()
{
    // Called directly, it has done the waiting frame's work, so that frame is dropped.
    frameTimer.stop();
    // Without an earlier layout this is -1, which no height equals, so the host's layout hears of
    // the first one.
    const int before = laidWidth > 0 ? int(std::ceil(root->height)) : -1;
    if (buildPending || !built)
        build();
    if (q->width() > 0 || laidWidth > 0)
        layoutTo(q->width() > 0 ? q->width() : laidWidth);
    const int after = int(std::ceil(root->height));
    // The parent's layout is bothered just for a change in whole pixels; streamed text that stays
    // on its last line costs no relayout there.
    if (after != before)
        q->updateGeometry();
    repaintDamage();
}

void MarkdownPreviewPrivate::repaintDamage()
{
    if (damageTop < 0)
        return;
    // Rounded down so that a block starting at 371.6 is repainted from 371 on.
    const int top = int(std::floor(damageTop));
    damageTop = -1;
    if (top < q->height())
        q->update(QRect(0, top, q->width(), q->height() - top));
}

// Gives up the text layouts of a view that need not paint for now, while its height stays known.
// The show event or the next paint lays it out again.
void MarkdownPreviewPrivate::releaseLayout()
{
    if (laidWidth <= 0)
        return;
    for (const MdLeafEntry &entry : placed.leaves)
        entry.leaf->releaseLayout();
    // Heights measured so far stay right: the text did not change.
    heightCache.insert(int(laidWidth), int(std::ceil(root->height)));
    root->markDirty();
    laidWidth = -1;
    placedAtLaidWidth = false;
}

// For changes that reach the objects inside the text, such as a new maximum picture height: the
// next layoutTo() refreshes those along with the boxes.
void MarkdownPreviewPrivate::requestRelayout()
{
    objectsRefreshPending = true;
    scheduleRelayout();
}

// Unlike schedule() this leaves buildPending alone, so the frame lays out without parsing the text
// again.
void MarkdownPreviewPrivate::scheduleRelayout()
{
    if (!frameTimer.isActive())
        frameTimer.start(std::max<qint64>(0, kFrameMs - sinceBuild.elapsed()));
}

void MarkdownPreviewPrivate::requestRepaint() { q->update(); }

int MarkdownPreviewPrivate::leafIndex(quint64 serial) const { return leafBySerial.value(serial, -1); }

// Finds the leaf nearest to a point and the text position in it; the leaf is -1 when nothing is
// placed. Points outside the text still give a hit, which lets a drag run over margins and gaps.
MarkdownPreviewPrivate::Hit MarkdownPreviewPrivate::hitTest(QPointF point) const
{
    Hit best;
    double bestDy = std::numeric_limits<double>::max();
    double bestDx = std::numeric_limits<double>::max();
    for (size_t i = 0; i < placed.leaves.size(); ++i) {
        const MdLeafEntry &entry = placed.leaves[i];
        // An empty leaf gets a width of at least one pixel, so that it has an area to hit.
        const QRectF r(entry.origin, QSizeF(std::max(entry.leaf->naturalWidth(), 1.0), entry.leaf->height()));
        const double dy = point.y() < r.top() ? r.top() - point.y() : point.y() > r.bottom() ? point.y() - r.bottom() : 0;
        const double dx = point.x() < r.left() ? r.left() - point.x() : point.x() > r.right() ? point.x() - r.right() : 0;
        // Vertical distance goes first and horizontal distance breaks ties, which picks the right
        // one of leaves side by side. At y 55, between a leaf that ends at 50 and one that starts
        // at 70, the upper one wins with 5 against 15.
        if (dy < bestDy || (dy == bestDy && dx < bestDx)) {
            best.leaf = int(i);
            bestDy = dy;
            bestDx = dx;
        }
    }
    if (best.leaf < 0)
        return best;
    const MdLeafEntry &entry = placed.leaves[size_t(best.leaf)];
    QPointF local = point - entry.origin;
    // Half a pixel short of the bottom, so that the position is looked up inside the last line.
    local.setY(std::clamp(local.y(), 0.0, std::max(0.0, entry.leaf->height() - 0.5)));
    if (point.y() < entry.origin.y())
        local.setX(-1); // above the leaf: its start
    else if (point.y() > entry.origin.y() + entry.leaf->height())
        local.setX(std::max(entry.leaf->naturalWidth(), entry.leaf->laidWidth()) + 1); // below: its end
    best.position = entry.leaf->positionAt(local);
    return best;
}

// Turns the two serials into leaf indices in reading order. False means no selection, an end whose
// leaf is no longer placed, or two ends at the same position; `start` and `end` are then left
// untouched.
bool MarkdownPreviewPrivate::selectionRange(Hit &start, Hit &end) const
{
    if (!anchor || !focus)
        return false;
    Hit a{leafIndex(anchor->serial), anchor->position};
    Hit f{leafIndex(focus->serial), focus->position};
    if (a.leaf < 0 || f.leaf < 0)
        return false;
    // Leaf index first, then position: a drag upwards puts the focus before the anchor, and the
    // two are swapped.
    if (std::pair(f.leaf, f.position) < std::pair(a.leaf, a.position))
        std::swap(a, f);
    if (a.leaf == f.leaf && a.position == f.position)
        return false;
    start = a;
    end = f;
    return true;
}

// Needs valid ends in reading order, as selectionRange() gives them. Placeholders add no text
// here, which is why selectedText() has the blocks between the ends built first.
QString MarkdownPreviewPrivate::textBetween(Hit start, Hit end) const
{
    QString out;
    for (int i = start.leaf; i <= end.leaf; ++i) {
        const MdLeafEntry &entry = placed.leaves[size_t(i)];
        const int from = i == start.leaf ? start.position : 0;
        const int to = i == end.leaf ? end.position : entry.leaf->length();
        // The separator belongs to the leaf that follows it, so none comes before the first leaf.
        if (i > start.leaf)
            out += *entry.separator;
        out += entry.leaf->plainText(from, to);
    }
    return out;
}

QPointF MarkdownPreviewPrivate::pointOf(int leaf, int position) const
{
    const MdLeafEntry &entry = placed.leaves.at(size_t(leaf));
    return entry.origin + entry.leaf->pointOf(position);
}

// The pointer belongs to the leaf's object and may dangle after the next build; whoever keeps it
// must keep `generation` too and compare it before use. `rect` is written just when a box is
// found.
MarkdownInlineBox *MarkdownPreviewPrivate::boxAt(QPointF point, QRectF *rect) const
{
    for (const MdLeafEntry &entry : placed.leaves) {
        const QRectF r(entry.origin, QSizeF(entry.leaf->laidWidth(), entry.leaf->height()));
        if (!r.contains(point))
            continue;
        MdTextLeaf::Object *object = entry.leaf->objectAt(point - entry.origin);
        if (!object)
            return nullptr;
        if (rect)
            *rect = entry.leaf->objectRect(*object).translated(entry.origin);
        return object->box.get();
    }
    return nullptr;
}

// ---- the view ----

MarkdownPreview::MarkdownPreview(QWidget *parent) : MarkdownPreview(QString(), MarkdownTheme::light(), {}, {}, {}, parent)
{
}

// Builds at once, although there is no width yet, so that a height query finds boxes to lay out.
MarkdownPreview::MarkdownPreview(const QString &data, const MarkdownTheme &theme, const MarkdownConfig &config,
                                 std::optional<MarkdownExpandedStates> expandedStates, ExpandedChanged onExpandedChanged,
                                 QWidget *parent)
    : QWidget(parent), _d(std::make_unique<MarkdownPreviewPrivate>(this))
{
    _d->data = mdWithLineFeeds(data);
    _d->theme = theme;
    _d->config = config;
    _d->expandedStates = std::move(expandedStates);
    _d->onExpandedChanged = std::move(onExpandedChanged);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes a parent layout ask heightForWidth(), since the text's height depends on how it wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, mouseMoveEvent() would get no moves while no button is down and could not
    // set the cursor shape.
    setMouseTracking(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    _d->build();
}

MarkdownPreview::~MarkdownPreview()
{
    // Widgets of the boxes go with the view, not later.
    _d->root.reset();
}

const QString &MarkdownPreview::data() const { return _d->data; }

void MarkdownPreview::setData(const QString &data)
{
    // Line ends read as "\n" from here on, whatever the answer wrote: in what was appended alone
    // when the text grew.
    const bool grew = !_d->data.isEmpty() && _d->lastParagraph.startsWith(data, _d->data);
    const QString text =
        mdIndexOf(QStringView(data).sliced(grew ? _d->data.size() : 0), u'\r') < 0 ? data : mdWithLineFeeds(data);
    // Compared after the line ends were unified, so the same text with other line ends causes no
    // build.
    if (text == _d->data)
        return;
    _d->data = text;
    _d->schedule();
}

const MarkdownTheme &MarkdownPreview::theme() const { return _d->theme; }

void MarkdownPreview::setTheme(const MarkdownTheme &theme)
{
    if (theme == _d->theme)
        return;
    _d->theme = theme;
    // The next build makes a new style cache and estimates the placeholders afresh with it.
    _d->restylePending = true;
    _d->schedule();
}

const MarkdownConfig &MarkdownPreview::config() const { return _d->config; }

void MarkdownPreview::setConfig(const MarkdownConfig &config)
{
    // Links and widgets read the callbacks from here when they are called; only the folding
    // settings change what blocks show.
    const bool folding = config.enableCodeFolding != _d->config.enableCodeFolding ||
                         config.codeFoldLineLimit != _d->config.codeFoldLineLimit;
    const bool pictures = config.imageMaxHeight != _d->config.imageMaxHeight;
    const bool near = config.buildOnlyNearScreen != _d->config.buildOnlyNearScreen;
    _d->config = config;
    if (folding) {
        _d->reconfigurePending = true;
        _d->schedule();
    } else if (near) {
        // Turned off, the next build gets no placeholder handler; turned on, boxes already built
        // stay built, as placeholderFor() leaves them alone.
        _d->schedule();
    }
    // Needs no new parse: refreshing the objects and laying out again is enough.
    if (pictures)
        _d->requestRelayout();
}

const std::optional<MarkdownExpandedStates> &MarkdownPreview::expandedStates() const { return _d->expandedStates; }

void MarkdownPreview::setExpandedStates(std::optional<MarkdownExpandedStates> expandedStates)
{
    // Only code blocks made anew read it.
    _d->expandedStates = std::move(expandedStates);
}

void MarkdownPreview::setOnExpandedChanged(ExpandedChanged onExpandedChanged)
{
    _d->onExpandedChanged = std::move(onExpandedChanged);
}

void MarkdownPreview::flush() { _d->flush(); }

void MarkdownPreview::releaseLayout() { _d->releaseLayout(); }

void MarkdownPreview::releaseSharedCaches()
{
    mdClearSharedLayouts();
    CodeHighlighter::instance().clearCache();
    clearMathFormulaLayoutCache();
    RemoteImageStore::instance().clear();
}

bool MarkdownPreview::hasSelectedText() const
{
    MarkdownPreviewPrivate::Hit start, end;
    return _d->selectionRange(start, end);
}

// Although const, this may build blocks and so change the view's height, in which case the
// parent's layout is told.
QString MarkdownPreview::selectedText() const
{
    MarkdownPreviewPrivate::Hit start, end;
    if (!_d->selectionRange(start, end))
        return {};
    if (_d->hasPending()) {
        // The blocks between the ends are built to give their text.
        const size_t first = _d->childOfLeaf(start.leaf);
        const size_t last = _d->childOfLeaf(end.leaf);
        // The blocks holding the two ends have leaves and so are built already. With ends in
        // blocks 2 and 9, blocks 3 to 8 are built; the comparison also keeps last - 1 from falling
        // below the range.
        if (first + 1 < last && _d->buildBetween(first + 1, last - 1)) {
            _d->q->updateGeometry();
            // The build placed the leaves anew, so the indices read above no longer hold.
            if (!_d->selectionRange(start, end))
                return {};
        }
    }
    return _d->textBetween(start, end);
}

// Hands out whole pixels and keeps the rest for later: 12.4 gives 12 and leaves 0.4, and a further
// 0.3 makes 0.7, which gives 1 and leaves -0.3.
int MarkdownPreview::takeShift()
{
    const double whole = std::round(_d->shift);
    _d->shift -= whole;
    return int(whole);
}

void MarkdownPreview::selectAll()
{
    // Takes in text still waiting for its frame, so that the selection reaches the real end.
    _d->flush();
    // Placeholders at either end have no leaf to hold an anchor or focus. An empty root has none
    // pending, so the subtraction is not reached for it.
    if (_d->hasPending() && _d->buildBetween(0, _d->root->children.size() - 1))
        updateGeometry();
    if (_d->placed.leaves.empty())
        return;
    const MdTextLeaf *first = _d->placed.leaves.front().leaf;
    const MdTextLeaf *last = _d->placed.leaves.back().leaf;
    _d->anchor = MarkdownPreviewPrivate::TextPoint{first->serial(), 0};
    _d->focus = MarkdownPreviewPrivate::TextPoint{last->serial(), last->length()};
    update();
}

void MarkdownPreview::clearSelection()
{
    if (!_d->anchor && !_d->focus)
        return;
    _d->anchor.reset();
    _d->focus.reset();
    update();
}

void MarkdownPreview::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool MarkdownPreview::hasHeightForWidth() const { return true; }

// Answers for the current text, even one still waiting for its frame. Apart from a cached answer,
// it lays the real boxes out at the asked width, so a query can leave them at a width other than
// the widget's; paintEvent() puts that right.
int MarkdownPreview::heightForWidth(int width) const
{
    if (_d->buildPending || !_d->built)
        _d->build();
    if (width <= 0)
        return 0;
    // Comes before the two shortcuts below, because building a block changes the height and clears
    // the cache.
    _d->buildNearScreen(width);
    if (width == int(_d->laidWidth) && !_d->root->dirty)
        return int(std::ceil(_d->root->height));
    const auto cached = _d->heightCache.constFind(width);
    if (cached != _d->heightCache.constEnd())
        return *cached;
    const MarkdownPreviewPrivate::KeepTop keep(*_d);
    _d->root->layout(width);
    _d->laidWidth = width;
    // The placed leaves still stand where the former layout put them.
    _d->placedAtLaidWidth = false;
    const int h = int(std::ceil(_d->root->height));
    _d->heightCache.insert(width, h);
    return h;
}

QSize MarkdownPreview::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
}

QSize MarkdownPreview::minimumSizeHint() const { return {0, 0}; }

bool MarkdownPreview::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // A block widget's height changed (a fold, a diagram laid out).
        std::vector<MdWidgetBox *> widgets;
        _d->root->collectWidgets(widgets);
        // The event does not tell which child asked, so all block widgets are marked.
        for (MdWidgetBox *w : widgets)
            w->heightRequested = true;
        // The relayout waits for the frame, so requests from several widgets are served together.
        _d->refreshPending = true;
        _d->scheduleRelayout();
        return true;
    }
    if (event->type() == QEvent::Show && (_d->buildPending || !_d->built))
        _d->flush(); // a text set while hidden shows with the view
    else if (event->type() == QEvent::Show && _d->laidWidth < 0 && width() > 0)
        _d->layoutTo(width()); // a released layout: same text, same height
    if (event->type() == QEvent::ToolTip) {
        // A link tells where it leads before it is tapped.
        auto *help = static_cast<QHelpEvent *>(event);
        QRectF rect;
        MarkdownInlineBox *box = _d->boxAt(help->pos(), &rect);
        // The rectangle makes the tip go away once the pointer leaves the link.
        if (box && box->linkUrl())
            QToolTip::showText(help->globalPos(), markdownPlainToolTip(markdownLinkTarget(*box->linkUrl())), this,
                               rect.toAlignedRect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void MarkdownPreview::paintEvent(QPaintEvent *event)
{
    if (!_d->built)
        _d->build();
    // A height query may have left the boxes at another width, or at this one without placed
    // leaves. This has to be settled before the painter starts.
    if (int(_d->laidWidth) != width() || !_d->placedAtLaidWidth)
        _d->layoutTo(width());
    // Blocks far from the screen stay estimates even where a grab paints them: built now, they
    // would change the view's height in the middle of its painting.
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    MdPaintContext context;
    context.clip = event->rect();
    QColor selection = palette().color(QPalette::Highlight);
    // Translucent, so that the highlight and the text can both be seen.
    selection.setAlphaF(0.4f);
    context.selectionColor = selection;
    MarkdownPreviewPrivate::Hit start, end;
    if (_d->selectionRange(start, end)) {
        context.startLeaf = start.leaf;
        context.startPos = start.position;
        context.endLeaf = end.leaf;
        context.endPos = end.position;
    }
    _d->root->paint(painter, QPointF(0, 0), context);
}

void MarkdownPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_d->buildPending)
        return; // the coming frame lays out at the new width
    const int before = int(std::ceil(_d->root->height));
    _d->layoutTo(width());
    // Layouts that do not ask for height by width learn of the new height this way.
    if (int(std::ceil(_d->root->height)) != before)
        updateGeometry();
    _d->repaintDamage();
}

void MarkdownPreview::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Brings the leaves up to date first, so that the press is resolved against the current text
    // and not one about to be replaced.
    _d->flush();
    const QPointF at = event->position();
    _d->pressPoint = at;
    _d->dragged = false;
    _d->pendingLink.reset();
    _d->pendingTap = nullptr;
    QRectF rect;
    if (MarkdownInlineBox *box = _d->boxAt(at, &rect)) {
        auto *scroll = box->horizontalScroll();
        // The lowest 10 pixels of a scrollable box act as its scroll bar; a press there starts no
        // selection and no tap.
        if (scroll && scroll->active() && at.y() >= rect.bottom() - 10) {
            _d->scrollDrag = box;
            _d->scrollDragGeneration = _d->generation;
            _d->scrollDragLastX = at.x();
            return;
        }
        if (auto url = box->linkUrl()) {
            // A link is kept as a copy of its address, which a rebuild before the release cannot
            // take away. A tap target is a pointer and needs the generation with it.
            _d->pendingLink = *url;
        } else if (box->hasTapAction()) {
            _d->pendingTap = box;
            _d->pendingTapGeneration = _d->generation;
        }
    }
    const MarkdownPreviewPrivate::Hit hit = _d->hitTest(at);
    if (hit.leaf < 0)
        return;
    const MarkdownPreviewPrivate::TextPoint point{_d->placed.leaves[size_t(hit.leaf)].leaf->serial(), hit.position};
    // Shift moves just the focus, so the selection grows or shrinks from the anchor set before.
    if ((event->modifiers() & Qt::ShiftModifier) && _d->anchor)
        _d->focus = point;
    else
        _d->anchor = _d->focus = point;
    _d->selecting = true;
    update();
}

void MarkdownPreview::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (_d->scrollDrag) {
        // The generation is tested before the box is touched, as a build since the press may have
        // deleted it.
        if (_d->scrollDragGeneration != _d->generation || !(event->buttons() & Qt::LeftButton)) {
            _d->scrollDrag = nullptr;
        } else if (auto *scroll = _d->scrollDrag->horizontalScroll()) {
            // Pointer travel is scaled to the content: 900 wide in a view of 300 gives 3, so
            // dragging 10 pixels scrolls by 30.
            const double ratio = scroll->viewWidth > 0 ? scroll->contentWidth / scroll->viewWidth : 1;
            scroll->scrollBy((at.x() - _d->scrollDragLastX) * ratio);
            _d->scrollDragLastX = at.x();
            update();
        }
        return;
    }
    if (_d->selecting && (event->buttons() & Qt::LeftButton)) {
        // Below the drag distance the press still counts as a click, so a slight tremor does not
        // cost the user the link.
        if (!_d->dragged && (at - _d->pressPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        _d->dragged = true;
        _d->pendingLink.reset();
        _d->pendingTap = nullptr;
        const MarkdownPreviewPrivate::Hit hit = _d->hitTest(at);
        if (hit.leaf >= 0) {
            _d->focus =
                MarkdownPreviewPrivate::TextPoint{_d->placed.leaves[size_t(hit.leaf)].leaf->serial(), hit.position};
            update();
        }
        return;
    }
    // The pointer tells what a press would do.
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (MarkdownInlineBox *box = _d->boxAt(at); box && ((box->linkUrl() && _d->config.onLinkTap) || box->hasTapAction()))
        shape = Qt::PointingHandCursor;
    else if (_d->hitTest(at).leaf >= 0) {
        const MarkdownPreviewPrivate::Hit hit = _d->hitTest(at);
        const MdLeafEntry &entry = _d->placed.leaves[size_t(hit.leaf)];
        // hitTest() gives the nearest leaf however far away, so the text cursor also needs the
        // pointer to be over it.
        if (QRectF(entry.origin, QSizeF(entry.leaf->naturalWidth(), entry.leaf->height())).contains(at))
            shape = Qt::IBeamCursor;
    }
    if (cursor().shape() != shape)
        setCursor(shape);
}

void MarkdownPreview::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (_d->scrollDrag) {
        _d->scrollDrag = nullptr;
        return;
    }
    _d->selecting = false;
    if (!_d->dragged) {
        // A click leaves the caret where it was pressed: no selection, but Shift+click extends from it.
        if (!(event->modifiers() & Qt::ShiftModifier)) {
            _d->focus = _d->anchor;
            update();
        }
        if (_d->pendingLink && _d->config.onLinkTap) {
            const QString url = *_d->pendingLink;
            _d->pendingLink.reset();
            // Callback and address are copied and the method returns right after the call, because
            // the host may replace the config or delete the view in it.
            const auto tap = _d->config.onLinkTap;
            tap(url);
            return;
        }
        MarkdownInlineBox *pressed = std::exchange(_d->pendingTap, nullptr);
        // The generation comes first, so a stale pointer is rejected before it is used; the
        // release must also be over the box that was pressed.
        if (pressed && _d->pendingTapGeneration == _d->generation && _d->boxAt(event->position()) == pressed) {
            pressed->tap();
            return;
        }
    }
    _d->pendingLink.reset();
    _d->pendingTap = nullptr;
    // Fills the selection clipboard that X11 pastes with the middle button; platforms without one
    // report no support.
    if (hasSelectedText() && QGuiApplication::clipboard()->supportsSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void MarkdownPreview::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const MarkdownPreviewPrivate::Hit hit = _d->hitTest(event->position());
    if (hit.leaf < 0)
        return;
    const MdTextLeaf *leaf = _d->placed.leaves[size_t(hit.leaf)].leaf;
    const auto [from, to] = leaf->wordAt(hit.position);
    _d->anchor = MarkdownPreviewPrivate::TextPoint{leaf->serial(), from};
    _d->focus = MarkdownPreviewPrivate::TextPoint{leaf->serial(), to};
    _d->selecting = false;
    // The release that follows a double click would otherwise take it for a plain click and
    // collapse the word just selected.
    _d->dragged = true;
    update();
}

void MarkdownPreview::wheelEvent(QWheelEvent *event)
{
    QRectF rect;
    MarkdownInlineBox *box = _d->boxAt(event->position(), &rect);
    auto *scroll = box ? box->horizontalScroll() : nullptr;
    if (scroll && scroll->active()) {
        QPoint delta = event->pixelDelta();
        // Without pixel deltas a usual wheel notch of 120 becomes 30 pixels.
        if (delta.isNull())
            delta = event->angleDelta() / 4;
        // A sideways wheel scrolls the box, and so does a vertical one with Shift held. A plain
        // vertical wheel gives 0 and falls through to ignore(), which passes it on to the parent
        // for scrolling the page.
        const double dx = delta.x() != 0 ? -delta.x() : (event->modifiers() & Qt::ShiftModifier ? -delta.y() : 0);
        if (dx != 0) {
            scroll->scrollBy(dx);
            update();
            event->accept();
            return;
        }
    }
    event->ignore();
}

void MarkdownPreview::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownPreview::contextMenuEvent(QContextMenuEvent *event)
{
    // The host may delete this view (and the menu, its child) while the menu is open.
    showCopyMenu(
        this, event->globalPos(), hasSelectedText(), [this] { copy(); }, [this] { selectAll(); });
}

void MarkdownPreview::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // The selection stays while a menu is open or the window is in the background.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        clearSelection();
}

void MarkdownPreview::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        _d->restyleIfNeeded();
}
