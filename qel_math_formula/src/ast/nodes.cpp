/*
 * Gives formula trees their teardown and their text form, both with an explicit stack instead of
 * recursion, so deep nesting does not exhaust the call stack. Each node kind supplies a child
 * count, access to a child, the literal text around its children, and the release of what it owns.
 * toString() drives the first three and MathNodeDeleter the last. A kind with n text children must
 * answer pieces 0 to n, and must release children even when its text leaves them out, as matrices
 * do. Macros write these methods for kinds of the same shape.
 */
#include "ast/nodes.h"

#include <QLocale>

#include <cmath>

// Deletes a whole tree from one call. Each node first hands its children over to the pending list
// and is then deleted with empty child pointers, so the list grows on the heap while the call
// depth stays the same. A kind that left a child out of _releaseChildren() would bring the
// recursion back for that child.
void MathNodeDeleter::operator()(const MathNode *node) const
{
    // Children are detached before their parent is deleted, so no destructor ever recurses.
    std::vector<const MathNode *> pending{node};
    while (!pending.empty()) {
        const MathNode *current = pending.back();
        // The entry is taken off before _releaseChildren() appends to the same vector, so the node
        // just read is not visited twice.
        pending.pop_back();
        if (!current)
            continue;
        // Nodes are created non-const by makeNode and only exposed as const.
        const_cast<MathNode *>(current)->_releaseChildren(pending);
        // Must follow the release: the children are reached through this node's own pointers.
        delete current;
    }
}

// Writes the text form by alternating pieces and children: piece 0, child 0, piece 1, child 1, and
// so on to the closing piece. For a BinaryOpNode that is the name with the operator, the left
// side, a comma, the right side and the bracket. A missing child is written as null.
QString MathNode::toString() const
{
    QString out;
    // Each frame is a node and the index of its next piece; children are visited through the stack.
    std::vector<std::pair<const MathNode *, int>> frames{{this, 0}};
    while (!frames.empty()) {
        auto &[node, piece] = frames.back();
        node->_appendTextPiece(piece, out);
        // The piece is appended before this test, so a node with n children yields n + 1 pieces,
        // and one without children yields just piece 0.
        if (piece == node->_textChildCount()) {
            frames.pop_back();
            continue;
        }
        const MathNode *child = node->_textChild(piece);
        ++piece; // before emplace_back, which may move the frame
        if (child)
            frames.emplace_back(child, 0);
        else
            out += QLatin1String("null");
    }
    return out;
}

// Moves ownership out of the smart pointer into the raw list, whose reader must delete it. Null
// children are skipped, so optional parts can be passed without a check.
void MathNode::_release(std::vector<const MathNode *> &out, MathNodePtr &child)
{
    if (child)
        out.push_back(child.release());
}

void MathNode::_release(std::vector<const MathNode *> &out, MathNodeList &list)
{
    for (MathNodePtr &child : list)
        _release(out, child);
    // Only emptied pointers are left by now, so clearing deletes no nodes.
    list.clear();
}

// Writes a number in the shortest digits that read back as the same value, with a decimal point in
// fixed notation: 3 becomes 3.0 and 0.25 stays 0.25. Not-a-number and the infinities are handled
// first and get fixed words.
QString formatMathNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    // Zero is kept out of the exponent form, which it would otherwise enter for being below 1e-6.
    // So 0 gives 0.0, while 1e21 and 0.0000001 take an exponent.
    const double magnitude = std::fabs(value);
    // Fixed notation for the everyday range, the exponent form beyond it (never through an integer type).
    if (magnitude != 0 && (magnitude >= 1e21 || magnitude < 1e-6))
        return QString::number(value, 'e', QLocale::FloatingPointShortest);
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

// A list that is absent and one that is present but empty both count as no lines.
bool MatrixNode::hasAnyLines() const
{
    const auto present = [](const std::optional<QList<int>> &lines) { return lines && !lines->isEmpty(); };
    return present(columnLines) || present(dashedColumnLines) || present(dashedRowLines) || present(rowLines);
}

namespace {

// Appends each piece in turn, without building temporaries.
template <class... Pieces> void put(QString &out, const Pieces &...pieces) { ((out += pieces), ...); }

QLatin1String flagText(bool value) { return value ? QLatin1String("true") : QLatin1String("false"); }

// Appends pieces[piece]: the literal texts around the children of "Name(" child ", " child ")" forms.
void appendPiece(QString &out, int piece, std::initializer_list<QLatin1String> pieces) { out += pieces.begin()[piece]; }

} // namespace

// Kinds without children: the whole text form is piece 0.
#define QEL_LEAF_TEXT(Class)                                                                                             \
    int Class::_textChildCount() const { return 0; }                                                                     \
    const MathNode *Class::_textChild(int) const { return nullptr; }                                                     \
    void Class::_releaseChildren(std::vector<const MathNode *> &) {}                                                     \
    void Class::_appendTextPiece(int, QString &out) const

// The macro supplies the other three methods and the signature; the braces here are the body of
// _appendTextPiece(), so `out` is its parameter. The piece number has no name because a leaf is
// asked for piece 0 alone.
QEL_LEAF_TEXT(NumberNode) { put(out, QLatin1String("NumberNode("), formatMathNumber(value), QLatin1Char(')')); }
QEL_LEAF_TEXT(VariableNode) { put(out, QLatin1String("VariableNode("), name, QLatin1Char(')')); }
QEL_LEAF_TEXT(SpaceNode)
{
    put(out, QLatin1String("SpaceNode("), kind);
    // The width is written for this kind only, as in SpaceNode(explicit, 0.5); other kinds show
    // just their name.
    if (kind == QLatin1String("explicit"))
        put(out, QLatin1String(", "), formatMathNumber(width));
    out += QLatin1Char(')');
}
QEL_LEAF_TEXT(TextNode) { put(out, QLatin1String("TextNode("), text, QLatin1Char(')')); }
QEL_LEAF_TEXT(TagNode)
{
    // The star becomes part of the name instead of a separate flag.
    put(out, starred ? QLatin1String("TagNode*(") : QLatin1String("TagNode("), label, QLatin1Char(')'));
}
#undef QEL_LEAF_TEXT

int BinaryOpNode::_textChildCount() const { return 2; }
// An index other than 0 means the right side, so callers must stay below _textChildCount().
const MathNode *BinaryOpNode::_textChild(int i) const { return i == 0 ? left.get() : right.get(); }
// Piece 0 carries the operator, which is not a fixed literal, so it is built apart. The first
// entry of the list below only holds its place, so that pieces 1 and 2 keep their own indexes.
void BinaryOpNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        put(out, QLatin1String("BinaryOpNode("), op, QLatin1String(", "));
    else
        appendPiece(out, piece, {QLatin1String(), QLatin1String(", "), QLatin1String(")")});
}
// Both sides are handed over, in any order: the order affects only which subtree is deleted first,
// not the result.
void BinaryOpNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, left);
    _release(out, right);
}

int UnaryOpNode::_textChildCount() const { return 1; }
const MathNode *UnaryOpNode::_textChild(int) const { return operand.get(); }
void UnaryOpNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        put(out, QLatin1String("UnaryOpNode("), op, QLatin1String(", "));
    else
        out += QLatin1Char(')');
}
void UnaryOpNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, operand); }

// Kinds whose text form is "Name(" followed by children between fixed literals.
#define QEL_FIXED_TEXT(Class, count, ...)                                                                                \
    int Class::_textChildCount() const { return count; }                                                                 \
    void Class::_appendTextPiece(int piece, QString &out) const { appendPiece(out, piece, {__VA_ARGS__}); }

// Macro bodies are expanded where they are used, so this short name has to stay defined until the
// last use of the macros that contain it.
#define L QLatin1String

// Kinds of two children, written "Name(first<separator>second)".
#define QEL_PAIR_TEXT(Class, separator, first, second)                                                                   \
    QEL_FIXED_TEXT(Class, 2, L(#Class "("), L(separator), L(")"))                                                        \
    const MathNode *Class::_textChild(int i) const { return i == 0 ? first.get() : second.get(); }                       \
    void Class::_releaseChildren(std::vector<const MathNode *> &out)                                                     \
    {                                                                                                                    \
        _release(out, first);                                                                                            \
        _release(out, second);                                                                                           \
    }

// Each use defines all four methods of its class. The class name is also turned into text, so
// renaming a class changes its text form. The separator can name the second child: a square root
// without an index reads SqrtNode(..., index: null).
QEL_PAIR_TEXT(SuperscriptNode, ", ", base, sup)
QEL_PAIR_TEXT(SubscriptNode, ", ", base, sub)
QEL_PAIR_TEXT(FractionNode, ", ", numerator, denominator)
QEL_PAIR_TEXT(BinomNode, ", ", top, bottom)
QEL_PAIR_TEXT(SqrtNode, ", index: ", radicand, index)
#undef QEL_PAIR_TEXT

int ColorNode::_textChildCount() const { return 1; }
const MathNode *ColorNode::_textChild(int) const { return content.get(); }
// One class has two text forms: with `box` set the name is ColorboxNode, otherwise ColorNode.
void ColorNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        put(out, box ? QLatin1String("ColorboxNode(") : QLatin1String("ColorNode("), color, QLatin1String(", "));
    else
        out += QLatin1Char(')');
}
void ColorNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

int StyleNode::_textChildCount() const { return 1; }
const MathNode *StyleNode::_textChild(int) const { return content.get(); }
void StyleNode::_appendTextPiece(int piece, QString &out) const
{
    // Indexed by the numeric value of `level`, so the names must stay in the order of that enum,
    // and a new level needs its name at the matching place.
    static const QLatin1String names[] = {QLatin1String("display"), QLatin1String("text"), QLatin1String("script"),
                                          QLatin1String("scriptScript")};
    if (piece == 0)
        put(out, QLatin1String("StyleNode("), names[int(level)], QLatin1String(", "));
    else
        out += QLatin1Char(')');
}
void StyleNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

int XArrowNode::_textChildCount() const { return 2; }
// Both labels are always written, and an absent one shows as null after its "above: " or "below:
// ".
void XArrowNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        put(out, QLatin1String("XArrowNode("), direction, QLatin1String(", above: "));
    else
        appendPiece(out, piece, {QLatin1String(), QLatin1String(", below: "), QLatin1String(")")});
}
const MathNode *XArrowNode::_textChild(int i) const { return i == 0 ? above.get() : below.get(); }
void XArrowNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, above);
    _release(out, below);
}

// Three children need four literals: one before each child and one to close. appendPiece() does
// not check the index, so the count and the number of literals must be changed together.
QEL_FIXED_TEXT(SubSuperscriptNode, 3, L("SubSuperscriptNode("), L(", sub: "), L(", sup: "), L(")"))
const MathNode *SubSuperscriptNode::_textChild(int i) const
{
    return i == 0 ? base.get() : i == 1 ? sub.get() : sup.get();
}
// Either script can be null here; _release() passes over it.
void SubSuperscriptNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, base);
    _release(out, sub);
    _release(out, sup);
}

#define QEL_CONTENT_TEXT(Class)                                                                                          \
    QEL_FIXED_TEXT(Class, 1, L(#Class "("), L(")"))                                                                      \
    const MathNode *Class::_textChild(int) const { return content.get(); }                                               \
    void Class::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

// These kinds hold one child named `content` and differ only in their class name, which is the
// whole difference in their text.
QEL_CONTENT_TEXT(BoldNode)
QEL_CONTENT_TEXT(MathcalNode)
QEL_CONTENT_TEXT(MathbbNode)
QEL_CONTENT_TEXT(MathfrakNode)
QEL_CONTENT_TEXT(MathscrNode)
QEL_CONTENT_TEXT(MathttNode)
QEL_CONTENT_TEXT(MathsfNode)
QEL_CONTENT_TEXT(MathrmNode)
QEL_CONTENT_TEXT(MathitNode)
#undef QEL_CONTENT_TEXT
#undef QEL_FIXED_TEXT
#undef L

// A typeset name is written after the flag: FunctionNode(sec^{-1}, GroupNode([]), hasParentheses: false,
// display: MathrmNode(...)).
int FunctionNode::_textChildCount() const { return display ? 2 : 1; }
// Index 1 is asked for only when `display` is set, because the count is 1 without it.
const MathNode *FunctionNode::_textChild(int i) const { return i == 0 ? argument.get() : display.get(); }
// Piece 1 writes the flag and then either closes the text or opens the display part. Without a
// display name it is therefore the last piece, and piece 2 is reached only when there is one.
void FunctionNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0) {
        put(out, QLatin1String("FunctionNode("), name, QLatin1String(", "));
    } else if (piece == 1) {
        put(out, QLatin1String(", hasParentheses: "), flagText(hasParentheses));
        out += display ? QLatin1String(", display: ") : QLatin1String(")");
    } else {
        out += QLatin1Char(')');
    }
}
void FunctionNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, argument);
    _release(out, display);
}

int GroupNode::_textChildCount() const { return int(children.size()); }
const MathNode *GroupNode::_textChild(int i) const { return children[size_t(i)].get(); }
// The first and last piece can be the same one: for an empty group the count is 0, so piece 0
// writes both the opening and the closing and gives GroupNode([]). With two children, piece 1 is
// the comma and piece 2 the closing.
void GroupNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        out += QLatin1String("GroupNode([");
    else if (piece < _textChildCount())
        out += QLatin1String(", ");
    if (piece == _textChildCount())
        out += QLatin1String("])");
}
void GroupNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, children); }

int DecorationNode::_textChildCount() const { return 1; }
const MathNode *DecorationNode::_textChild(int) const { return content.get(); }
void DecorationNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0)
        put(out, QLatin1String("DecorationNode("), kind, QLatin1String(", "));
    else
        out += QLatin1Char(')');
}
void DecorationNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

int DelimiterNode::_textChildCount() const { return 1; }
const MathNode *DelimiterNode::_textChild(int) const { return content.get(); }
// Both delimiters go into piece 0, before the content, and the optional size follows it, written
// as null when unset.
void DelimiterNode::_appendTextPiece(int piece, QString &out) const
{
    if (piece == 0) {
        put(out, QLatin1String("DelimiterNode("), left, QLatin1String(", "), right, QLatin1String(", "));
    } else {
        out += QLatin1String(", sizeLevel: ");
        out += sizeLevel ? QString::number(*sizeLevel) : QStringLiteral("null");
        out += QLatin1Char(')');
    }
}
void DelimiterNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

// Reports no text children although it owns cells: the text form gives only the size and whether
// there are lines, such as MatrixNode(pmatrix, 2x2, lines: false).
int MatrixNode::_textChildCount() const { return 0; }
const MathNode *MatrixNode::_textChild(int) const { return nullptr; }
void MatrixNode::_appendTextPiece(int, QString &out) const
{
    put(out, QLatin1String("MatrixNode("), environment, QLatin1String(", "), QString::number(rows.size()),
        QLatin1Char('x'), QString::number(colCount()), QLatin1String(", lines: "), flagText(hasAnyLines()),
        QLatin1Char(')'));
}
// The cells still have to be handed over row by row, though toString() does not visit them;
// otherwise clearing the rows would delete them through nested deleter calls.
void MatrixNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    for (Row &row : rows)
        _release(out, row);
    rows.clear();
}

// As with matrices, the text form stops at the number of lines, while _releaseChildren() hands
// over the lines themselves.
int SubstackNode::_textChildCount() const { return 0; }
const MathNode *SubstackNode::_textChild(int) const { return nullptr; }
void SubstackNode::_appendTextPiece(int, QString &out) const
{
    put(out, QLatin1String("SubstackNode("), QString::number(lines.size()), QLatin1String(" lines)"));
}
void SubstackNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, lines); }
