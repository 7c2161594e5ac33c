#include "ast/nodes.h"

#include <QLocale>

#include <cmath>

void MathNodeDeleter::operator()(const MathNode *node) const
{
    // Children are detached before their parent is deleted, so no destructor ever recurses.
    std::vector<const MathNode *> pending{node};
    while (!pending.empty()) {
        const MathNode *current = pending.back();
        pending.pop_back();
        if (!current)
            continue;
        // Nodes are created non-const by makeNode and only exposed as const.
        const_cast<MathNode *>(current)->_releaseChildren(pending);
        delete current;
    }
}

QString MathNode::toString() const
{
    QString out;
    std::vector<TextPart> work{this};
    std::vector<TextPart> parts;
    while (!work.empty()) {
        TextPart part = std::move(work.back());
        work.pop_back();
        if (const QString *literal = std::get_if<QString>(&part)) {
            out += *literal;
            continue;
        }
        const MathNode *node = std::get<const MathNode *>(part);
        if (!node) {
            out += QLatin1String("null");
            continue;
        }
        parts.clear();
        node->_appendTextParts(parts);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            work.push_back(std::move(*it));
    }
    return out;
}

void MathNode::_appendList(std::vector<TextPart> &parts, const MathNodeList &list)
{
    parts.emplace_back(QStringLiteral("["));
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            parts.emplace_back(QStringLiteral(", "));
        parts.emplace_back(list[i].get());
    }
    parts.emplace_back(QStringLiteral("]"));
}

void MathNode::_release(std::vector<const MathNode *> &out, MathNodePtr &child)
{
    if (child)
        out.push_back(child.release());
}

void MathNode::_release(std::vector<const MathNode *> &out, MathNodeList &list)
{
    for (MathNodePtr &child : list)
        _release(out, child);
    list.clear();
}

QString formatMathNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    const double magnitude = std::fabs(value);
    // Fixed notation for the everyday range, the exponent form beyond it (never through an integer type).
    if (magnitude != 0 && (magnitude >= 1e21 || magnitude < 1e-6))
        return QString::number(value, 'e', QLocale::FloatingPointShortest);
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QLatin1String(".0");
    return text;
}

bool MatrixNode::hasAnyLines() const
{
    const auto present = [](const std::optional<QList<int>> &lines) { return lines && !lines->isEmpty(); };
    return present(columnLines) || present(dashedColumnLines) || present(dashedRowLines);
}

namespace {

using Part = std::variant<QString, const MathNode *>;

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// "Name(" a ", " b ... ")" where each argument is a literal or a child.
void appendCall(std::vector<Part> &parts, const char *name, std::initializer_list<Part> args)
{
    parts.emplace_back(QLatin1String(name) + QLatin1Char('('));
    for (const Part &arg : args)
        parts.push_back(arg);
    parts.emplace_back(QStringLiteral(")"));
}

const QString kSep = QStringLiteral(", ");

} // namespace

void NumberNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "NumberNode", {formatMathNumber(value)});
}
void NumberNode::_releaseChildren(std::vector<const MathNode *> &) {}

void VariableNode::_appendTextParts(std::vector<TextPart> &parts) const { appendCall(parts, "VariableNode", {name}); }
void VariableNode::_releaseChildren(std::vector<const MathNode *> &) {}

void BinaryOpNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "BinaryOpNode", {op, kSep, left.get(), kSep, right.get()});
}
void BinaryOpNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, left);
    _release(out, right);
}

void UnaryOpNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "UnaryOpNode", {op, kSep, operand.get()});
}
void UnaryOpNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, operand); }

void SuperscriptNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "SuperscriptNode", {base.get(), kSep, sup.get()});
}
void SuperscriptNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, base);
    _release(out, sup);
}

void SubscriptNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "SubscriptNode", {base.get(), kSep, sub.get()});
}
void SubscriptNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, base);
    _release(out, sub);
}

void FractionNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "FractionNode", {numerator.get(), kSep, denominator.get()});
}
void FractionNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, numerator);
    _release(out, denominator);
}

void BinomNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "BinomNode", {top.get(), kSep, bottom.get()});
}
void BinomNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, top);
    _release(out, bottom);
}

void SqrtNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "SqrtNode", {radicand.get(), QStringLiteral(", index: "), index.get()});
}
void SqrtNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, index);
    _release(out, radicand);
}

void FunctionNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "FunctionNode",
               {name, kSep, argument.get(), QStringLiteral(", hasParentheses: ") + flagText(hasParentheses)});
}
void FunctionNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, argument); }

void GroupNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    parts.emplace_back(QStringLiteral("GroupNode("));
    _appendList(parts, children);
    parts.emplace_back(QStringLiteral(")"));
}
void GroupNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, children); }

void SpaceNode::_appendTextParts(std::vector<TextPart> &parts) const { appendCall(parts, "SpaceNode", {kind}); }
void SpaceNode::_releaseChildren(std::vector<const MathNode *> &) {}

void DecorationNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "DecorationNode", {kind, kSep, content.get()});
}
void DecorationNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

void DelimiterNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    const QString size = sizeLevel ? QString::number(*sizeLevel) : QStringLiteral("null");
    appendCall(parts, "DelimiterNode",
               {left, kSep, right, kSep, content.get(), QStringLiteral(", sizeLevel: ") + size});
}
void DelimiterNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

void TextNode::_appendTextParts(std::vector<TextPart> &parts) const { appendCall(parts, "TextNode", {text}); }
void TextNode::_releaseChildren(std::vector<const MathNode *> &) {}

#define QEL_MATH_CONTENT_NODE_IMPL(Class)                                                                  \
    void Class::_appendTextParts(std::vector<TextPart> &parts) const                                      \
    {                                                                                                      \
        appendCall(parts, #Class, {content.get()});                                                        \
    }                                                                                                      \
    void Class::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, content); }

QEL_MATH_CONTENT_NODE_IMPL(BoldNode)
QEL_MATH_CONTENT_NODE_IMPL(MathcalNode)
QEL_MATH_CONTENT_NODE_IMPL(MathbbNode)
QEL_MATH_CONTENT_NODE_IMPL(MathfrakNode)
QEL_MATH_CONTENT_NODE_IMPL(MathscrNode)
QEL_MATH_CONTENT_NODE_IMPL(MathttNode)
QEL_MATH_CONTENT_NODE_IMPL(MathsfNode)
#undef QEL_MATH_CONTENT_NODE_IMPL

void XArrowNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "XArrowNode",
               {direction, QStringLiteral(", above: "), above.get(), QStringLiteral(", below: "), below.get()});
}
void XArrowNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, above);
    _release(out, below);
}

void MatrixNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "MatrixNode",
               {environment + kSep + QString::number(rows.size()) + QLatin1Char('x') + QString::number(colCount())
                + QStringLiteral(", lines: ") + flagText(hasAnyLines())});
}
void MatrixNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    for (Row &row : rows)
        _release(out, row);
    rows.clear();
}

void SubSuperscriptNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "SubSuperscriptNode",
               {base.get(), QStringLiteral(", sub: "), sub.get(), QStringLiteral(", sup: "), sup.get()});
}
void SubSuperscriptNode::_releaseChildren(std::vector<const MathNode *> &out)
{
    _release(out, base);
    _release(out, sub);
    _release(out, sup);
}

void SubstackNode::_appendTextParts(std::vector<TextPart> &parts) const
{
    appendCall(parts, "SubstackNode", {QString::number(lines.size()) + QStringLiteral(" lines")});
}
void SubstackNode::_releaseChildren(std::vector<const MathNode *> &out) { _release(out, lines); }

void TagNode::_appendTextParts(std::vector<TextPart> &parts) const { appendCall(parts, "TagNode", {label}); }
void TagNode::_releaseChildren(std::vector<const MathNode *> &) {}
