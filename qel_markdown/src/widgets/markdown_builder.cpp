/*
 * Turns parsed Markdown blocks into a tree of layout boxes, matching each block with the box that
 * stood at the same index in the previous build. Control runs from reconcile to buildBlock, which
 * either keeps the old box or dispatches to a builder per kind; quotes and lists come back to
 * reconcile for their children. All of it shares one running code-block index, which has to
 * advance in document order, by building, by renumbering or by skipping a kept or pending box's
 * count, because fold states and toggle reports are keyed by it. Deep nesting ends in
 * _reconcileFlat, which walks the remaining levels without recursion.
 */
#include "widgets/markdown_builder.h"

// Added as unsigned because signed overflow is undefined: a start of 9223372036854775807 with
// index 1 gives -9223372036854775808.
qint64 markdownListNumber(qint64 start, qsizetype index) { return qint64(quint64(start) + quint64(index)); }

// Members are initialised in the order of their declaration, so _inlineContext has to stay
// declared before _composer, which is built from it. The context is held by reference and must
// outlive the builder.
MarkdownBuilder::MarkdownBuilder(const MdBuildContext &context)
    : _context(context), _inlineContext{context.theme, context.config, context.styles.defaultStyle(), context.host},
      _composer(_inlineContext, context.styles)
{
}

// Matching is by index alone. A block inserted at the front shifts the rest, so each later block
// is offered the box of its former neighbour and is updated or made anew, not moved.
void MarkdownBuilder::reconcile(MdStackBox &stack, const MdBlockNodes &blocks, int depth)
{
    std::vector<MdBoxPtr> old = std::move(stack.children);
    stack.children.clear();
    stack.children.reserve(size_t(blocks.size()));
    // A shorter list needs this test: the loop runs over the new blocks and would not notice that
    // trailing boxes were dropped.
    bool changed = old.size() != size_t(blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        MdBoxPtr previous = size_t(i) < old.size() ? std::move(old[size_t(i)]) : nullptr;
        // Remembered only to compare identity after `previous` has been moved from; it may point
        // to a freed box and must not be dereferenced.
        const MdBox *kept = previous.get();
        MdBoxPtr box;
        if (depth == 0 && _context.placeholder) {
            if (MdBoxPtr pending = _context.placeholder(i, blocks[i], previous)) {
                pending->node = blocks[i];
                pending->firstOrdinal = _codeBlockIndex;
                _codeBlockIndex += pending->codeBlockCount;
                box = std::move(pending);
            } else if (previous && previous->boxKind() == MdBox::Kind::pending) {
                previous.reset();
            }
        }
        if (!box)
            box = buildBlock(blocks[i], std::move(previous), depth);
        // A newly made box starts dirty, so it counts as changed even if it was allocated at the
        // address of the old one.
        if (box.get() != kept || box->dirty)
            changed = true;
        stack.children.push_back(std::move(box));
    }
    if (changed)
        stack.dirty = true;
}

// Takes ownership of `old`: it is returned, mined for reusable parts or destroyed. Branches that
// pass it on leave it null, which the layout reuse after the switch checks.
MdBoxPtr MarkdownBuilder::buildBlock(const MdBlockPtr &block, MdBoxPtr old, int depth)
{
    const int first = _codeBlockIndex;
    if (old && !_context.restyle && old->node == block) {
        // A kept box at its old ordinal only moves the index past its code blocks. If one with 3
        // code blocks moves from ordinal 2 to 4, its widgets become 4, 5 and 6 and the index ends
        // at 7.
        if (old->codeBlockCount > 0 && (old->firstOrdinal != first || _context.reconfigure))
            _renumber(*old);
        else
            _codeBlockIndex += old->codeBlockCount;
        old->firstOrdinal = first;
        // The equal node of this parse: the next build finds it again by its address alone.
        old->node = block;
        return old;
    }

    MdBoxPtr box;
    switch (block->kind()) {
    case MdNodeKind::heading:
        box = _buildHeading(block->as<MdHeading>());
        break;
    case MdNodeKind::paragraph:
        if (old && !_context.restyle && old->boxKind() == MdBox::Kind::text && old->node &&
            old->node->kind() == MdNodeKind::paragraph) {
            // A paragraph streamed into: what it begins with is taken over as it stands.
            auto &was = static_cast<MdTextBox &>(*old);
            auto paragraph = std::make_unique<MdTextBox>(
                _composer.continueLeaf(*was.slot.leaf, old->node->as<MdParagraph>().content(),
                                       block->as<MdParagraph>().content(), _context.theme.textStyle));
            paragraph->spacingBelow = _context.theme.paragraphSpacing;
            box = std::move(paragraph);
            // With `old` gone, the reuseLayout step after the switch is skipped; continueLeaf has
            // already carried over what it could.
            old.reset();
            break;
        }
        box = _buildParagraph(block->as<MdParagraph>().content(), _context.theme.paragraphSpacing);
        break;
    case MdNodeKind::codeBlock:
        box = _buildCodeBlock(block, std::move(old));
        break;
    case MdNodeKind::latexBlock:
        box = _buildLatexBlock(block->as<MdLatexBlock>());
        break;
    case MdNodeKind::blockquote:
        box = _buildBlockquote(block->as<MdBlockquote>(), std::move(old), depth);
        break;
    case MdNodeKind::list:
        box = _buildList(block->as<MdList>(), std::move(old), depth);
        break;
    case MdNodeKind::table:
        box = _buildTable(block, std::move(old));
        break;
    case MdNodeKind::footnoteDef:
        box = _buildFootnoteDef(block->as<MdFootnoteDef>());
        break;
    case MdNodeKind::divider:
        box = _buildDivider();
        break;
    default: // list items stand only inside lists
        box = _buildParagraph({}, 0);
        break;
    }
    // A paragraph streamed into is rebuilt per chunk: the laid-out text it begins with stays.
    if (old && !_context.restyle && old->boxKind() == MdBox::Kind::text && box->boxKind() == MdBox::Kind::text)
        static_cast<MdTextBox &>(*box).slot.leaf->reuseLayout(*static_cast<const MdTextBox &>(*old).slot.leaf);
    // Set for every kind in one place, since a reused quote, list or widget box still carries the
    // values of the last build. The count is how far the index moved: from 2 to 5 means 3 code
    // blocks inside.
    box->node = block;
    box->firstOrdinal = first;
    box->codeBlockCount = _codeBlockIndex - first;
    return box;
}

MdBoxPtr MarkdownBuilder::buildPending(const MdPendingBox &pending)
{
    _codeBlockIndex = pending.firstOrdinal;
    MdBoxPtr box = buildBlock(pending.node, nullptr, 0);
    box->y = pending.y;
    return box;
}

void MarkdownBuilder::_renumber(MdBox &box)
{
    std::vector<MdWidgetBox *> widgets;
    box.collectWidgets(widgets);
    for (MdWidgetBox *w : widgets) {
        // Widgets without an ordinal use up no number: with the index at 4, a code block, a table
        // and a code block get 4, none and 5. Writing through the shared pointer also reaches the
        // toggle callback that holds it.
        if (w->ordinal)
            *w->ordinal = _codeBlockIndex++;
        if (_context.reconfigure)
            _refreshWidget(*w);
    }
}

// Without an ordinal the context gets neither an initial fold state nor a toggle callback. The
// callback owns copies of the report function and the ordinal pointer and does not touch the
// builder, as the widget goes on living after this build.
MarkdownBlockContext MarkdownBuilder::_blockContext(const std::shared_ptr<int> &ordinal) const
{
    MarkdownBlockContext context{_context.theme, _context.config, _context.styles.defaultStyle(), _context.host, {}, {}};
    if (ordinal) {
        if (_context.expandedStates) {
            const auto it = _context.expandedStates->constFind(*ordinal);
            if (it != _context.expandedStates->constEnd())
                context.initiallyExpanded = *it;
        }
        // Reads the ordinal when called: a kept block may have moved to another one.
        context.onToggle = [report = _context.reportExpanded, ordinal](bool expanded) {
            // Calling an empty std::function would throw.
            if (report)
                report(*ordinal, expanded);
        };
    }
    return context;
}

// The widget is asked to update itself first, which keeps its state; it is replaced only when it
// declines or no longer exists. Either way its height may differ, hence the dirty mark up front.
void MarkdownBuilder::_refreshWidget(MdWidgetBox &box)
{
    const MarkdownBlockContext context = _blockContext(box.ordinal);
    box.dirty = true;
    if (box.widget && box.widget->updateBlock(box.node, context))
        return;
    if (box.widget) {
        // deleteLater waits for the event loop, so without hiding it the old widget could still
        // show beside its replacement.
        box.widget->hide();
        box.widget->deleteLater();
    }
    box.widget = MarkdownBlockFactory::current().createBlock(box.node, context, _context.widgetParent);
}

MdBoxPtr MarkdownBuilder::_buildHeading(const MdHeading &heading)
{
    const MarkdownTheme &t = _context.theme;
    const MarkdownTextStyle *styles[] = {&t.h1Style, &t.h2Style, &t.h3Style, &t.h4Style, &t.h5Style};
    // Level 3 picks styles[2], the h3 style; level 6 and levels outside 1 to 5 fall back to the h6
    // style instead of reading past the array.
    const MarkdownTextStyle &style =
        heading.level() >= 1 && heading.level() <= 5 ? *styles[heading.level() - 1] : t.h6Style;
    auto box = std::make_unique<MdTextBox>(_composer.compose(heading.content(), style));
    box->spacingBelow = t.headingSpacing;
    return box;
}

MdBoxPtr MarkdownBuilder::_buildParagraph(const MdInlineNodes &content, double spacing)
{
    auto box = std::make_unique<MdTextBox>(_composer.compose(content, _context.theme.textStyle));
    box->spacingBelow = spacing;
    return box;
}

MdBoxPtr MarkdownBuilder::_buildCodeBlock(const MdBlockPtr &block, MdBoxPtr old)
{
    std::optional<int> ordinal;
    // Mermaid blocks take no number, so adding one does not shift the fold states of the ordinary
    // code blocks after it.
    if (block->as<MdCodeBlock>().language() != QStringLiteral("mermaid"))
        ordinal = _codeBlockIndex++;
    return _buildWidget(block, std::move(old), ordinal);
}

MdBoxPtr MarkdownBuilder::_buildTable(const MdBlockPtr &block, MdBoxPtr old)
{
    return _buildWidget(block, std::move(old), std::nullopt);
}

MdBoxPtr MarkdownBuilder::_buildWidget(const MdBlockPtr &block, MdBoxPtr old, std::optional<int> ordinal)
{
    MdWidgetBox *kept = old && old->boxKind() == MdBox::Kind::widget ? static_cast<MdWidgetBox *>(old.get()) : nullptr;
    std::shared_ptr<int> shared;
    if (ordinal) {
        // A kept widget's fold callback holds the box's ordinal: the same one is renumbered.
        shared = kept && kept->ordinal ? kept->ordinal : std::make_shared<int>(*ordinal);
        *shared = *ordinal;
    }
    const MarkdownBlockContext context = _blockContext(shared);
    // The old widget must agree on having an ordinal, because its context with or without a toggle
    // callback depends on that. updateBlock stands last as it acts on the widget: it must not run
    // for one that is ruled out anyway.
    if (kept && kept->widget && bool(kept->ordinal) == bool(ordinal) && kept->widget->updateBlock(block, context)) {
        kept->node = block;
        kept->dirty = true;
        kept->spacingBelow = _context.theme.paragraphSpacing;
        return old;
    }
    auto box =
        std::make_unique<MdWidgetBox>(MarkdownBlockFactory::current().createBlock(block, context, _context.widgetParent));
    box->node = block;
    box->ordinal = shared;
    box->spacingBelow = _context.theme.paragraphSpacing;
    return box;
}

MdBoxPtr MarkdownBuilder::_buildLatexBlock(const MdLatexBlock &block)
{
    auto box = std::make_unique<MdTextBox>(
        _composer.single(_composer.formula(block.formula().toString(), true), _context.theme.textStyle));
    box->spacingBelow = _context.theme.paragraphSpacing;
    return box;
}

namespace {

// The old box of a quote or list goes on showing the changed block of the same kind (its children
// are reconciled), so that the widgets inside keep their state.
std::unique_ptr<MdStackBox> reusedStack(MdBoxPtr old, MdNodeKind kind)
{
    // Quotes and lists share MdStackBox, so the box kind alone is not enough: a list that took
    // over a quote's box would keep its background and bar, which _buildList never resets.
    if (old && old->boxKind() == MdBox::Kind::stack && old->node && old->node->kind() == kind)
        return std::unique_ptr<MdStackBox>(static_cast<MdStackBox *>(old.release()));
    return std::make_unique<MdStackBox>();
}

} // namespace

MdBoxPtr MarkdownBuilder::_buildBlockquote(const MdBlockquote &quote, MdBoxPtr old, int depth)
{
    std::unique_ptr<MdStackBox> box = reusedStack(std::move(old), MdNodeKind::blockquote);
    const MarkdownTheme &t = _context.theme;
    box->background = t.blockquoteBackground;
    box->barWidth = t.blockquoteBorderWidth;
    box->barColor = t.blockquoteBorderColor;
    box->radius = t.blockquoteRadius;
    box->padding = t.blockquotePadding;
    box->spacingBelow = t.paragraphSpacing;
    box->dirty = true;
    // A quote at depth 7 reaches the limit (7 + 1 >= 8), so its content is flattened; one at depth
    // 6 still nests its children at depth 7.
    if (depth + 1 >= kMaxDepth)
        _reconcileFlat(*box, quote.children());
    else
        reconcile(*box, quote.children(), depth + 1);
    return box;
}

MdBoxPtr MarkdownBuilder::_buildList(const MdList &list, MdBoxPtr old, int depth)
{
    std::unique_ptr<MdStackBox> box = reusedStack(std::move(old), MdNodeKind::list);
    box->spacingBelow = _context.theme.paragraphSpacing;
    box->dirty = true;
    // At the limit the items lose their markers: their blocks are strung together and become
    // direct children of the list's box.
    if (depth + 1 >= kMaxDepth) {
        MdBlockList content;
        for (const MdPtr<MdListItem> &item : list.items()) {
            for (const MdBlockPtr &child : item->children())
                content.append(child);
        }
        _reconcileFlat(*box, content);
        return box;
    }
    std::vector<MdBoxPtr> items = std::move(box->children);
    box->children.clear();
    box->children.reserve(size_t(list.items().size()));
    for (qsizetype i = 0; i < list.items().size(); ++i) {
        MdBoxPtr previous = size_t(i) < items.size() ? std::move(items[size_t(i)]) : nullptr;
        box->children.push_back(_buildListItem(list.items()[i], list.ordered(), markdownListNumber(list.start(), i),
                                               std::move(previous), depth + 1));
    }
    return box;
}

MdBoxPtr MarkdownBuilder::_buildListItem(const MdPtr<MdListItem> &item, bool ordered, qint64 number, MdBoxPtr old,
                                         int depth)
{
    const int first = _codeBlockIndex;
    MdListItemBox *previous =
        old && old->boxKind() == MdBox::Kind::listItem ? static_cast<MdListItemBox *>(old.get()) : nullptr;
    // An equal item can still need a new marker: when one is inserted before it, item 3 becomes
    // item 4. A bullet does not show its number, so there the number is ignored.
    const bool sameMarker = previous && bool(previous->checkbox) == bool(item->isChecked()) &&
                            (previous->markerWidth == 0) == ordered && (!ordered || previous->number == number);
    if (previous && sameMarker && !_context.restyle && previous->node == MdBlockPtr(item)) {
        if (previous->codeBlockCount > 0 && (previous->firstOrdinal != first || _context.reconfigure))
            _renumber(*previous);
        else
            _codeBlockIndex += previous->codeBlockCount;
        previous->firstOrdinal = first;
        previous->node = item;
        previous->item = item;
        return old;
    }

    const MarkdownTheme &t = _context.theme;
    auto box = std::make_unique<MdListItemBox>();
    if (previous)
        box->content = std::move(previous->content); // its blocks are reconciled below
    box->item = item;
    box->node = item;
    box->number = number;
    box->indent = t.listIndent;
    box->spacingBelow = t.listItemSpacing;
    // Tested before `ordered`, so a task item in a numbered list shows a check box and no number.
    // Its marker leaf stays null, which the choice of separator below relies on.
    if (item->isChecked()) {
        box->checkbox = *item->isChecked();
        box->checkboxSize = t.checkboxSize;
        box->checkboxActive = t.checkboxActiveColor;
        box->checkboxBorder = t.checkboxBorderColor;
    } else if (ordered) {
        box->marker.leaf = _composer.plain(QString::number(number) + u'.',
                                           t.textStyle.merge({.color = t.orderedListMarkerColor, .height = 1.6}));
    } else {
        box->marker.leaf = _composer.plain(
            QStringLiteral("\u2022"),
            t.textStyle.merge({.fontSize = 16, .color = t.unorderedListMarkerColor, .height = 1.0}), true);
        // The next build also reads this width to tell a bullet from a number, whose width stays
        // 0; it must not become 0 here.
        box->markerWidth = 16;
    }
    box->marker.separator = QStringLiteral("\n");

    // The list has already added its level, so a list inside an item is one level deeper than the
    // outer list, not two.
    reconcile(*box->content, item->children(), depth);
    // Runs after reconcile because freshly built children carry the spacing and separator of
    // free-standing blocks. With the space set here, a selection over marker and text reads "1.
    // Milk" on one line.
    for (size_t i = 0; i < box->content->children.size(); ++i) {
        MdBox &child = *box->content->children[i];
        if (i == 0 && child.boxKind() == MdBox::Kind::text && child.node && child.node->kind() == MdNodeKind::paragraph) {
            child.spacingBelow = 0;
            // The item's text follows its marker on the same line.
            static_cast<MdTextBox &>(child).slot.separator =
                box->marker.leaf ? QStringLiteral(" ") : QStringLiteral("\n");
        } else if (child.node && child.node->kind() == MdNodeKind::list) {
            child.spacingAbove = 2;
        }
    }
    // The spacings were changed after reconcile had decided whether the stack needs layout.
    box->content->dirty = true;
    box->firstOrdinal = first;
    box->codeBlockCount = _codeBlockIndex - first;
    return box;
}

MdBoxPtr MarkdownBuilder::_buildDivider()
{
    auto box = std::make_unique<MdDividerBox>();
    box->thickness = _context.theme.dividerThickness;
    box->color = _context.theme.dividerColor;
    box->spacingAbove = _context.theme.dividerSpacing;
    box->spacingBelow = _context.theme.dividerSpacing;
    return box;
}

MdBoxPtr MarkdownBuilder::_buildFootnoteDef(const MdFootnoteDef &def)
{
    const MarkdownTextStyle small = _context.theme.textStyle.merge({.fontSize = 12});
    auto box = std::make_unique<MdFootnoteBox>();
    box->label.leaf = _composer.plain(u'[' + def.id().toString() + QStringLiteral("]: "), small);
    box->content.leaf = _composer.compose(def.content(), small);
    // The label already ends in a space, so an empty separator makes a copied footnote read "[1]:
    // text" without a line break.
    box->content.separator = QString();
    box->spacingBelow = _context.theme.paragraphSpacing / 2;
    return box;
}

// A quote holding A and a list of B and C, followed by D, becomes A, B, C, D. Each frame has
// exactly one of its two pointers set and remembers where to resume once the inner frames are
// done.
void MarkdownBuilder::_reconcileFlat(MdStackBox &stack, const MdBlockNodes &blocks)
{
    // Quotes inside quotes may go thousands deep: followed on a stack of our own, not by recursion.
    struct Frame {
        const MdBlockNodes *blocks = nullptr;
        const MdNodes<MdListItem> *items = nullptr;
        qsizetype next = 0;
    };
    MdBlockList flat;
    std::vector<Frame> todo{{&blocks, nullptr, 0}};
    while (!todo.empty()) {
        Frame &frame = todo.back();
        if (frame.items) {
            if (frame.next >= frame.items->size()) {
                todo.pop_back();
                continue;
            }
            const MdBlockNodes *children = &(*frame.items)[frame.next++]->children();
            todo.push_back({children, nullptr, 0}); // `frame` is stale from here
            continue;
        }
        if (frame.next >= frame.blocks->size()) {
            todo.pop_back();
            continue;
        }
        const MdBlockPtr &block = (*frame.blocks)[frame.next++];
        if (block->kind() == MdNodeKind::blockquote)
            todo.push_back({&block->as<MdBlockquote>().children(), nullptr, 0});
        else if (block->kind() == MdNodeKind::list)
            todo.push_back({nullptr, &block->as<MdList>().items(), 0});
        else
            flat.append(block);
    }
    reconcile(stack, flat, kMaxDepth);
}
