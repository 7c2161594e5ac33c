/*
 * Releases Markdown nodes, sets up the shared divider and line break, and compares trees. Nodes
 * have no virtual functions, so release and comparison both switch on the stored kind and then
 * work on the concrete type. When the last MdPtr lets go, the node reaches _destroy(), and its
 * destructor in turn drops the handles of its children. operator== pops pairs from a pending list,
 * while sameNode() checks one pair's own fields and pushes the children. A new kind needs a case
 * in both switches: without one its nodes are not released, and two separate nodes of that kind
 * compare unequal.
 */
#include "ast.h"

#include "md_arena.h"

#include <vector>

namespace {

// T must be the node's real type, since the destructor is not virtual and nothing else picks the
// right one.
template <class T> void dispose(const MdNode *node, MdArena *arena)
{
    const T *concrete = &node->as<T>();
    if (!arena) {
        delete concrete;
        return;
    }
    // The node's strings and child handles may lie in the arena too, so the destructor has to
    // finish before the arena is told that the node is gone.
    concrete->~T();
    arena->drop();
}

} // namespace

void MdNode::_destroy() const
{
    // Read while the node is still alive, because the pointer is itself a field of the node being
    // destroyed.
    MdArena *arena = _arena;
    switch (_kind) {
    case MdNodeKind::heading:
        return dispose<MdHeading>(this, arena);
    case MdNodeKind::paragraph:
        return dispose<MdParagraph>(this, arena);
    case MdNodeKind::codeBlock:
        return dispose<MdCodeBlock>(this, arena);
    case MdNodeKind::latexBlock:
        return dispose<MdLatexBlock>(this, arena);
    case MdNodeKind::blockquote:
        return dispose<MdBlockquote>(this, arena);
    case MdNodeKind::list:
        return dispose<MdList>(this, arena);
    case MdNodeKind::listItem:
        return dispose<MdListItem>(this, arena);
    case MdNodeKind::table:
        return dispose<MdTable>(this, arena);
    case MdNodeKind::footnoteDef:
        return dispose<MdFootnoteDef>(this, arena);
    case MdNodeKind::divider:
        return dispose<MdDivider>(this, arena);
    case MdNodeKind::text:
        return dispose<MdText>(this, arena);
    case MdNodeKind::bold:
        return dispose<MdBold>(this, arena);
    case MdNodeKind::italic:
        return dispose<MdItalic>(this, arena);
    case MdNodeKind::strikethrough:
        return dispose<MdStrikethrough>(this, arena);
    case MdNodeKind::highlight:
        return dispose<MdHighlight>(this, arena);
    case MdNodeKind::inlineCode:
        return dispose<MdInlineCode>(this, arena);
    case MdNodeKind::link:
        return dispose<MdLink>(this, arena);
    case MdNodeKind::image:
        return dispose<MdImage>(this, arena);
    case MdNodeKind::latexInline:
        return dispose<MdLatexInline>(this, arena);
    case MdNodeKind::emoji:
        return dispose<MdEmoji>(this, arena);
    case MdNodeKind::footnoteRef:
        return dispose<MdFootnoteRef>(this, arena);
    case MdNodeKind::lineBreak:
        return dispose<MdLineBreak>(this, arena);
    }
}

const MdPtr<MdDivider> &MdDivider::instance()
{
    static const MdDivider node;
    static const MdPtr<MdDivider> one = [] {
        // Must run before the first handle is made. Otherwise that handle would count from 0 to 1,
        // and letting it go would bring the count back to 0 and call delete on a static object.
        node._makePermanent();
        return MdPtr<MdDivider>(&node);
    }();
    return one;
}

const MdPtr<MdLineBreak> &MdLineBreak::instance()
{
    static const MdLineBreak node;
    static const MdPtr<MdLineBreak> one = [] {
        // As for the divider, the node is made permanent before a handle can count it.
        node._makePermanent();
        return MdPtr<MdLineBreak>(&node);
    }();
    return one;
}

MdBlockquote::~MdBlockquote()
{
    // Quotes nest as deep as a line has ">" markers; releasing such a chain recursively could run
    // out of stack, so quotes owned by nobody else are emptied here one at a time.
    std::vector<MdBlockPtr> pending(_children.begin(), _children.end());
    // The copies in `pending` raised each child's count by one. Dropping the originals brings a
    // child that nobody else holds back to 1, which the test below relies on.
    _children.clear();
    while (!pending.empty()) {
        // Moving leaves an empty handle for pop_back() to discard, so `block` is the one that
        // releases the node at the end of this pass.
        MdBlockPtr block = std::move(pending.back());
        pending.pop_back();
        if (block->kind() == MdNodeKind::blockquote && block.holders() == 1) {
            // Sole owner of a node that is about to go: taking its children changes nothing observable.
            auto &quote = const_cast<MdBlockquote &>(block->as<MdBlockquote>());
            // For three nested quotes, the outer destructor takes the second, moves the third into
            // `pending`, and then lets the second go with no children left. The destructor of the
            // second thus finds nothing to do, and the call depth stays the same however long the
            // chain is. A quote with other holders keeps its children and only loses one count.
            pending.insert(pending.end(), quote._children.begin(), quote._children.end());
            quote._children.clear();
        }
    }
}

namespace {

// Pairs of nodes still to compare: a tree nested thousands deep is compared without recursing.
using MdPendingPairs = std::vector<std::pair<const MdNode *, const MdNode *>>;

// True means only that the lengths match; the queued pairs still decide whether the lists are
// equal.
template <class L> bool samePending(const L &x, const L &y, MdPendingPairs &pending)
{
    if (x.size() != y.size())
        return false;
    // Nodes that both lists take from one log are the same objects and need no comparison. With 40
    // and 41 logged nodes in two lists of 43, the first 40 are skipped and three pairs are queued.
    for (qsizetype i = mdSharedHead(x, y); i < x.size(); ++i)
        pending.emplace_back(x[i].get(), y[i].get());
    return true;
}

// For the kinds whose only field is their child list.
template <class T> bool sameSpan(const MdNode &a, const MdNode &b, MdPendingPairs &pending)
{
    return samePending(a.as<T>().children(), b.as<T>().children(), pending);
}

// The node's own fields; its children go to `pending`.
bool sameNode(const MdNode &a, const MdNode &b, MdPendingPairs &pending)
{
    // Has to come first: the cases below read both nodes as the kind of `a`.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case MdNodeKind::heading:
        return a.as<MdHeading>().level() == b.as<MdHeading>().level() &&
               samePending(a.as<MdHeading>().content(), b.as<MdHeading>().content(), pending);
    case MdNodeKind::paragraph:
        return samePending(a.as<MdParagraph>().content(), b.as<MdParagraph>().content(), pending);
    case MdNodeKind::codeBlock:
        // A block without a language equals only another without one, as the optionals are
        // compared before their text.
        return a.as<MdCodeBlock>().code() == b.as<MdCodeBlock>().code() &&
               a.as<MdCodeBlock>().language() == b.as<MdCodeBlock>().language();
    case MdNodeKind::latexBlock:
        return a.as<MdLatexBlock>().formula() == b.as<MdLatexBlock>().formula();
    case MdNodeKind::blockquote:
        return samePending(a.as<MdBlockquote>().children(), b.as<MdBlockquote>().children(), pending);
    case MdNodeKind::list: {
        const auto &x = a.as<MdList>();
        const auto &y = b.as<MdList>();
        return x.ordered() == y.ordered() && x.start() == y.start() && samePending(x.items(), y.items(), pending);
    }
    case MdNodeKind::listItem:
        // Three states count here: a plain item differs from an unchecked task item.
        return a.as<MdListItem>().isChecked() == b.as<MdListItem>().isChecked() &&
               samePending(a.as<MdListItem>().children(), b.as<MdListItem>().children(), pending);
    case MdNodeKind::table:
        // Rows compare through their cells down to MdPtr, which calls operator== again with a
        // pending list of its own. Cells hold only inlines, so no further table can turn up inside
        // that call.
        return a.as<MdTable>().alignments() == b.as<MdTable>().alignments() &&
               a.as<MdTable>().rows() == b.as<MdTable>().rows();
    case MdNodeKind::footnoteDef:
        return a.as<MdFootnoteDef>().id() == b.as<MdFootnoteDef>().id() &&
               samePending(a.as<MdFootnoteDef>().content(), b.as<MdFootnoteDef>().content(), pending);
    case MdNodeKind::divider:
    case MdNodeKind::lineBreak:
        return true;
    case MdNodeKind::text:
        return a.as<MdText>().text() == b.as<MdText>().text();
    case MdNodeKind::bold:
        return sameSpan<MdBold>(a, b, pending);
    case MdNodeKind::italic:
        return sameSpan<MdItalic>(a, b, pending);
    case MdNodeKind::strikethrough:
        return sameSpan<MdStrikethrough>(a, b, pending);
    case MdNodeKind::highlight:
        return sameSpan<MdHighlight>(a, b, pending);
    case MdNodeKind::inlineCode:
        return a.as<MdInlineCode>().code() == b.as<MdInlineCode>().code();
    case MdNodeKind::link:
        return a.as<MdLink>().url() == b.as<MdLink>().url() &&
               samePending(a.as<MdLink>().children(), b.as<MdLink>().children(), pending);
    case MdNodeKind::image:
        return a.as<MdImage>().alt() == b.as<MdImage>().alt() && a.as<MdImage>().url() == b.as<MdImage>().url();
    case MdNodeKind::latexInline:
        return a.as<MdLatexInline>().isDisplay() == b.as<MdLatexInline>().isDisplay() &&
               a.as<MdLatexInline>().formula() == b.as<MdLatexInline>().formula();
    case MdNodeKind::emoji:
        return a.as<MdEmoji>().name() == b.as<MdEmoji>().name();
    case MdNodeKind::footnoteRef:
        return a.as<MdFootnoteRef>().id() == b.as<MdFootnoteRef>().id();
    }
    return false;
}

} // namespace

bool operator==(const MdNode &a, const MdNode &b)
{
    // The raw pointers stay valid because the two roots keep their descendants alive during the
    // comparison.
    MdPendingPairs pending{{&a, &b}};
    while (!pending.empty()) {
        // Copied, not referenced: the entry is popped at once, and sameNode() may make the vector
        // grow.
        const auto [x, y] = pending.back();
        pending.pop_back();
        // One address means one shared subtree, so nothing below it is visited. Two null children
        // also end here, and a single null makes the trees unequal below.
        if (x == y)
            continue;
        if (!x || !y || !sameNode(*x, *y, pending))
            return false;
    }
    return true;
}
