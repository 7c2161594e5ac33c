#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The formula tree that the parser builds and the typesetter walks.
//
// Nodes are only ever reachable as `const`: the parser hands out MathNodePtr (a unique pointer to a
// const node), so every field is read-only for everyone but the constructor. Each node owns its
// children; nothing is shared. Destruction and the text form walk the tree with an explicit stack,
// so a very deep tree (a 50,000-term sum is a left-leaning chain of that depth) never exhausts the
// call stack.

class MathNode;

struct MathNodeDeleter {
    void operator()(const MathNode *node) const;
};

using MathNodePtr = std::unique_ptr<const MathNode, MathNodeDeleter>;
using MathNodeList = std::vector<MathNodePtr>;

enum class MathNodeKind {
    number,
    variable,
    binaryOp,
    unaryOp,
    superscript,
    subscript,
    fraction,
    binom,
    sqrt,
    function,
    group,
    space,
    decoration,
    delimiter,
    text,
    bold,
    mathcal,
    mathbb,
    mathfrak,
    mathscr,
    mathtt,
    mathsf,
    mathrm,
    mathit,
    xArrow,
    matrix,
    subSuperscript,
    substack,
    tag,
    color,
    style,
};

class MathNode {
public:
    virtual ~MathNode() = default;
    MathNode(const MathNode &) = delete;
    MathNode &operator=(const MathNode &) = delete;

    MathNodeKind nodeKind() const { return _kind; }

    // The concrete node when it is of kind T, else nullptr.
    template <class T> const T *as() const { return _kind == T::staticKind ? static_cast<const T *>(this) : nullptr; }

    // The diagnostic text form, e.g. "SuperscriptNode(VariableNode(x), NumberNode(2.0))".
    QString toString() const;

protected:
    explicit MathNode(MathNodeKind kind) : _kind(kind) {}

    // A text form is piece 0, child 0, piece 1, child 1, ..., piece n (a null child is written "null").
    virtual int _textChildCount() const { return 0; }
    virtual const MathNode *_textChild(int) const { return nullptr; }
    virtual void _appendTextPiece(int piece, QString &out) const = 0;
    // Hands every owned child over to the deleter's work list, leaving this node childless.
    virtual void _releaseChildren(std::vector<const MathNode *> &out) = 0;

    static void _release(std::vector<const MathNode *> &out, MathNodePtr &child);
    static void _release(std::vector<const MathNode *> &out, MathNodeList &list);

private:
    friend struct MathNodeDeleter;
    const MathNodeKind _kind;
};

// Builds a node of type T; the tree is immutable from then on.
template <class T, class... Args> MathNodePtr makeNode(Args &&...args)
{
    return MathNodePtr(new T(std::forward<Args>(args)...));
}

// The shortest decimal text that reads back as the same value, with ".0" on whole values.
QString formatMathNumber(double value);

#define QEL_MATH_NODE_BODY(Kind)                                                                                         \
public:                                                                                                                  \
    static constexpr MathNodeKind staticKind = MathNodeKind::Kind;                                                       \
                                                                                                                         \
protected:                                                                                                               \
    int _textChildCount() const override;                                                                                \
    const MathNode *_textChild(int i) const override;                                                                    \
    void _appendTextPiece(int piece, QString &out) const override;                                                       \
    void _releaseChildren(std::vector<const MathNode *> &out) override;                                                  \
                                                                                                                         \
public:

class NumberNode final : public MathNode {
    QEL_MATH_NODE_BODY(number)
    explicit NumberNode(double value, QString text = {}) : MathNode(staticKind), value(value), text(std::move(text)) {}
    double value;
    QString text; // as written ("0.060", "3."); empty when the node was not read from source
};

class VariableNode final : public MathNode {
    QEL_MATH_NODE_BODY(variable)
    explicit VariableNode(QString name) : MathNode(staticKind), name(std::move(name)) {}
    QString name;
};

class BinaryOpNode final : public MathNode {
    QEL_MATH_NODE_BODY(binaryOp)
    BinaryOpNode(QString op, MathNodePtr left, MathNodePtr right)
        : MathNode(staticKind), op(std::move(op)), left(std::move(left)), right(std::move(right))
    {
    }
    QString op; // "+", "-", "*", "/", "=", "<", ">", or "" for implicit multiplication
    MathNodePtr left;
    MathNodePtr right;
};

class UnaryOpNode final : public MathNode {
    QEL_MATH_NODE_BODY(unaryOp)
    UnaryOpNode(QString op, MathNodePtr operand) : MathNode(staticKind), op(std::move(op)), operand(std::move(operand)) {}
    QString op; // "-" or "+" (a written plus sign is kept: x = +\infty)
    MathNodePtr operand;
};

// A base with one script. `limits`: the script above or below (\limits, \overset), beside
// (\nolimits), or as the base decides (unset).
#define QEL_MATH_SCRIPT_NODE(Class, Kind, script)                                                                        \
    class Class final : public MathNode {                                                                                \
        QEL_MATH_NODE_BODY(Kind)                                                                                         \
        Class(MathNodePtr base, MathNodePtr script, std::optional<bool> limits = std::nullopt)                           \
            : MathNode(staticKind), base(std::move(base)), script(std::move(script)), limits(limits)                     \
        {                                                                                                                \
        }                                                                                                                \
        MathNodePtr base;                                                                                                \
        MathNodePtr script;                                                                                              \
        std::optional<bool> limits;                                                                                      \
    };

QEL_MATH_SCRIPT_NODE(SuperscriptNode, superscript, sup)
QEL_MATH_SCRIPT_NODE(SubscriptNode, subscript, sub)
#undef QEL_MATH_SCRIPT_NODE

class FractionNode final : public MathNode {
    QEL_MATH_NODE_BODY(fraction)
    // How big the parts are set: as the formula's fractions are, at its own size (\dfrac, \cfrac), or
    // small as in running text (\tfrac).
    enum class Size { usual, display, text };
    FractionNode(MathNodePtr numerator, MathNodePtr denominator, bool rule = true, Size size = Size::usual)
        : MathNode(staticKind), numerator(std::move(numerator)), denominator(std::move(denominator)), rule(rule),
          size(size)
    {
    }
    MathNodePtr numerator;
    MathNodePtr denominator;
    bool rule; // false for \atop: the parts stacked without a line
    Size size;
};

class BinomNode final : public MathNode {
    QEL_MATH_NODE_BODY(binom)
    // `size` as a fraction's: \dbinom at the formula's size, \tbinom small.
    BinomNode(MathNodePtr top, MathNodePtr bottom, FractionNode::Size size = FractionNode::Size::usual)
        : MathNode(staticKind), top(std::move(top)), bottom(std::move(bottom)), size(size)
    {
    }
    MathNodePtr top;
    MathNodePtr bottom;
    FractionNode::Size size;
};

class SqrtNode final : public MathNode {
    QEL_MATH_NODE_BODY(sqrt)
    SqrtNode(MathNodePtr index, MathNodePtr radicand)
        : MathNode(staticKind), index(std::move(index)), radicand(std::move(radicand))
    {
    }
    MathNodePtr index; // null: square root
    MathNodePtr radicand;
};

class FunctionNode final : public MathNode {
    QEL_MATH_NODE_BODY(function)
    FunctionNode(QString name, MathNodePtr argument, bool hasParentheses, MathNodePtr display = {},
                 bool takesLimits = false, bool operatorName = false)
        : MathNode(staticKind), name(std::move(name)), argument(std::move(argument)), hasParentheses(hasParentheses),
          display(std::move(display)), takesLimits(takesLimits), operatorName(operatorName)
    {
    }
    QString name;
    MathNodePtr argument; // an empty GroupNode when the function takes none
    bool hasParentheses;
    // The name as typeset when it holds markup (\operatorname{sec^{-1}}); null: the name as one word.
    MathNodePtr display;
    // Scripts go above and below, as on \lim and \operatorname*; otherwise beside the name.
    bool takesLimits;
    // Named by \operatorname: upright whatever its length (\operatorname{E}).
    bool operatorName;
};

class GroupNode final : public MathNode {
    QEL_MATH_NODE_BODY(group)
    GroupNode() : MathNode(staticKind) {}
    explicit GroupNode(MathNodeList children) : MathNode(staticKind), children(std::move(children)) {}
    MathNodeList children;
};

class SpaceNode final : public MathNode {
    QEL_MATH_NODE_BODY(space)
    explicit SpaceNode(QString kind, double width = 0) : MathNode(staticKind), kind(std::move(kind)), width(width) {}
    // "quad", "qquad", "en", "thin", "medium", "thick", "space" (\ ), "negative", "negativeMedium",
    // "negativeThick", or "explicit" (\hspace, \kern, \mkern: `width`)
    QString kind;
    double width; // em, for "explicit"; negative pulls what follows back
};

class DecorationNode final : public MathNode {
    QEL_MATH_NODE_BODY(decoration)
    DecorationNode(QString kind, MathNodePtr content)
        : MathNode(staticKind), kind(std::move(kind)), content(std::move(content))
    {
    }
    QString kind; // the command name without backslash ("hat", "overline", ...)
    MathNodePtr content;
};

class DelimiterNode final : public MathNode {
    QEL_MATH_NODE_BODY(delimiter)
    DelimiterNode(QString left, QString right, MathNodePtr content, std::optional<int> sizeLevel = std::nullopt,
                  bool hasMiddle = false, bool leftRight = false)
        : MathNode(staticKind), left(std::move(left)), right(std::move(right)), content(std::move(content)),
          sizeLevel(sizeLevel), hasMiddle(hasMiddle), leftRight(leftRight)
    {
    }
    QString left; // "" draws nothing on that side
    QString right;
    MathNodePtr content;
    // null: sized to the content; 1 to 4: \big .. \Bigg; 0: a \middle, as tall as its \left ... \right
    std::optional<int> sizeLevel;
    bool hasMiddle; // the content holds a \middle of this pair
    bool leftRight; // written \left ... \right: sized as asked; brackets typed alone grow only around taller content
};

class TextNode final : public MathNode {
    QEL_MATH_NODE_BODY(text)
    explicit TextNode(QString text, bool typewriter = false, bool italic = false)
        : MathNode(staticKind), text(std::move(text)), typewriter(typewriter), italic(italic)
    {
    }
    QString text;
    bool typewriter; // \texttt
    bool italic;     // \textit, \emph
};

// The font nodes differ only in their kind (MathrmNode: upright letters, \mathrm with markup; MathitNode:
// the text italic of \mathit and {\it ...}).
#define QEL_MATH_CONTENT_NODE(Class, Kind)                                                                               \
    class Class final : public MathNode {                                                                                \
        QEL_MATH_NODE_BODY(Kind)                                                                                         \
        explicit Class(MathNodePtr content) : MathNode(staticKind), content(std::move(content)) {}                       \
        MathNodePtr content;                                                                                             \
    };

// \mathbf sets letters bold upright; \boldsymbol and \bm keep a formula's letters slanted, in bold.
class BoldNode final : public MathNode {
    QEL_MATH_NODE_BODY(bold)
    explicit BoldNode(MathNodePtr content, bool slanted = false)
        : MathNode(staticKind), content(std::move(content)), slanted(slanted)
    {
    }
    MathNodePtr content;
    bool slanted;
};
QEL_MATH_CONTENT_NODE(MathcalNode, mathcal)
QEL_MATH_CONTENT_NODE(MathbbNode, mathbb)
QEL_MATH_CONTENT_NODE(MathfrakNode, mathfrak)
QEL_MATH_CONTENT_NODE(MathscrNode, mathscr)
QEL_MATH_CONTENT_NODE(MathttNode, mathtt)
QEL_MATH_CONTENT_NODE(MathsfNode, mathsf)
QEL_MATH_CONTENT_NODE(MathrmNode, mathrm)
QEL_MATH_CONTENT_NODE(MathitNode, mathit)
#undef QEL_MATH_CONTENT_NODE

// \color, \textcolor and \colorbox: the content in a colour, or on a box filled with it.
class ColorNode final : public MathNode {
    QEL_MATH_NODE_BODY(color)
    ColorNode(QString color, MathNodePtr content, bool box = false)
        : MathNode(staticKind), color(std::move(color)), content(std::move(content)), box(box)
    {
    }
    QString color; // as written: a name ("red") or "#rrggbb"
    MathNodePtr content;
    bool box; // \colorbox: the colour fills the box behind the content
};

// \displaystyle, \textstyle, \scriptstyle, \scriptscriptstyle: the rest of the group set in that style.
class StyleNode final : public MathNode {
    QEL_MATH_NODE_BODY(style)
    enum class Level { display, text, script, scriptScript };
    StyleNode(Level level, MathNodePtr content) : MathNode(staticKind), level(level), content(std::move(content)) {}
    Level level;
    MathNodePtr content;
};

class XArrowNode final : public MathNode {
    QEL_MATH_NODE_BODY(xArrow)
    XArrowNode(QString direction, MathNodePtr above, MathNodePtr below)
        : MathNode(staticKind), direction(std::move(direction)), above(std::move(above)), below(std::move(below))
    {
    }
    QString direction; // "right" or "left"
    MathNodePtr above;
    MathNodePtr below; // may be null
};

class MatrixNode final : public MathNode {
    QEL_MATH_NODE_BODY(matrix)
    using Row = MathNodeList;
    MatrixNode(QString environment, std::vector<Row> rows, std::optional<QList<int>> columnLines = std::nullopt,
               std::optional<QList<int>> dashedColumnLines = std::nullopt,
               std::optional<QList<int>> dashedRowLines = std::nullopt, std::vector<QList<int>> itemColumns = {},
               std::optional<QList<int>> rowLines = std::nullopt, QString columnAlign = {}, QList<double> rowGaps = {})
        : MathNode(staticKind), environment(std::move(environment)), rows(std::move(rows)),
          columnLines(std::move(columnLines)), dashedColumnLines(std::move(dashedColumnLines)),
          dashedRowLines(std::move(dashedRowLines)), itemColumns(std::move(itemColumns)), rowLines(std::move(rowLines)),
          columnAlign(std::move(columnAlign)), rowGaps(std::move(rowGaps))
    {
    }
    QString environment;   // "matrix" (also for array), "pmatrix", ..., "smallmatrix", "psmallmatrix", ..., "cases",
                           // "aligned", "gather", "gathered"
    std::vector<Row> rows; // no row is empty; rows may differ in length
    // Array rules: k draws along the right edge of column k / bottom edge of row k; -1 is before the first.
    std::optional<QList<int>> columnLines;
    std::optional<QList<int>> dashedColumnLines;
    std::optional<QList<int>> dashedRowLines;
    // For every item of `rows`, the "&" column it was written in (items of one column are split at
    // commas; empty cells leave no item). Empty when not recorded: then every item is a column.
    std::vector<QList<int>> itemColumns;
    std::optional<QList<int>> rowLines; // solid, from \hline
    QString columnAlign;                // an array's column letters ("lcr"); empty: the environment's own
    QList<double> rowGaps;              // extra room below each row in em (\\[4pt]); empty: none

    int colCount() const { return rows.empty() ? 0 : int(rows.front().size()); }
    bool hasAnyLines() const;
};

class SubSuperscriptNode final : public MathNode {
    QEL_MATH_NODE_BODY(subSuperscript)
    SubSuperscriptNode(MathNodePtr base, MathNodePtr sub, MathNodePtr sup, std::optional<bool> limits = std::nullopt)
        : MathNode(staticKind), base(std::move(base)), sub(std::move(sub)), sup(std::move(sup)), limits(limits)
    {
    }
    MathNodePtr base;
    MathNodePtr sub;
    MathNodePtr sup;
    std::optional<bool> limits;
};

class SubstackNode final : public MathNode {
    QEL_MATH_NODE_BODY(substack)
    explicit SubstackNode(MathNodeList lines) : MathNode(staticKind), lines(std::move(lines)) {}
    MathNodeList lines;
};

class TagNode final : public MathNode {
    QEL_MATH_NODE_BODY(tag)
    explicit TagNode(QString label, bool starred = false)
        : MathNode(staticKind), label(std::move(label)), starred(starred)
    {
    }
    QString label;
    bool starred; // \tag*: the label without parentheses
};

#undef QEL_MATH_NODE_BODY
