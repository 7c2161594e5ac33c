/*
 * Turns a tree of formula nodes into a tree of measured boxes, working top down by recursion.
 * _buildNode picks a builder by node kind, the builder adjusts its own copy of the text style and
 * calls _buildNode again for its children, and the boxes that come back are joined into rows.
 * Size, weight and font family therefore reach a leaf through the style argument, and a change
 * made for one branch does not leak into its siblings. Leaves end in _text, which measures the
 * string with the metrics given to the constructor. Fractions, roots, scripts and matrices take a
 * simpler path that lines up their parts inside a frame.
 */
#include "render/math_node_widget.h"

#include <QHash>
#include <QSet>

#include <cmath>

namespace {

// The families that _buildFamily puts into a style. _buildSymbol and _buildNumber ask this to
// decide whether the family they were handed stays or gives way to their own choice, so a new
// family command needs an entry here, or its letters fall back to the math italic.
bool isCommandFamily(const QString &family)
{
    return family == kMathAms || family == kMathCaligraphic || family == kMathFraktur || family == kMathScript ||
           family == kMathSansSerif || family == kMathTypewriter;
}

const QHash<QString, QString> &symbolTable()
{
    // Built once, on the first call, and shared afterwards. QHash::insert replaces an earlier
    // entry for the same key, so the explicit entries after the loop win over the computed ones.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const char *lower[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
                               "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi",
                               "rho", "varsigma", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega"};
        // Lower case runs U+03B1.. in alphabet order (final sigma sits before sigma).
        for (int i = 0; i < 25; ++i) {
            const QString name = QLatin1String(lower[i]);
            // Omicron gets no entry but must keep its slot, because i is also the code point
            // offset: pi is entry 15 and becomes U+03B1 + 15 = U+03C0.
            if (name == QLatin1String("omicron"))
                continue;
            t.insert(QLatin1Char('\\') + name, QString(QChar(0x03B1 + i)));
            // Entry 17 has no capital. Its slot still counts, so sigma at 18 gives U+03C3 and its
            // capital U+0391 + 18 = U+03A3.
            if (name == QLatin1String("varsigma"))
                continue;
            QString capital = name;
            capital[0] = capital[0].toUpper();
            // Capitals run U+0391.. with a hole at U+03A2 where final sigma would be.
            t.insert(QLatin1Char('\\') + capital, QString(QChar(0x0391 + i)));
        }
        t.insert(QStringLiteral("\\varepsilon"), QStringLiteral("\u03B5"));
        t.insert(QStringLiteral("\\vartheta"), QStringLiteral("\u03D1"));
        t.insert(QStringLiteral("\\varpi"), QStringLiteral("\u03D6"));
        t.insert(QStringLiteral("\\varrho"), QStringLiteral("\u03F1"));
        t.insert(QStringLiteral("\\varsigma"), QStringLiteral("\u03C2"));
        // The loop has already stored U+03C6 for \phi. This replaces it with the straight form,
        // and \varphi takes over U+03C6, so these lines must stay after the loop.
        t.insert(QStringLiteral("\\phi"), QStringLiteral("\u03D5"));
        t.insert(QStringLiteral("\\varphi"), QStringLiteral("\u03C6"));
        // Characters mapped to themselves do not change what _symbolFor returns. They matter
        // because _buildSymbol collects the values of this table to recognise symbols that are set
        // upright.
        for (QChar c : QStringLiteral("×÷≠≤≥±∞∂∇ℏℜℑ·"))
            t.insert(QString(c), QString(c));
        return t;
    }();
    return table;
}

// The size test is needed because QString::contains looks for a substring and finds the empty
// string in any list. Size counts UTF-16 units, so a character outside the basic plane would not
// match.
bool oneOf(const QString &s, const QString &chars) { return s.size() == 1 && chars.contains(s); }

} // namespace

QString MathNodeWidget::_symbolFor(const QString &name) { return symbolTable().value(name, name); }

// Expects the operator as drawn, not as parsed: the true minus U+2212 gets 0.28, while an ASCII
// hyphen would fall through to 0.22. With an em of 20, an equals sign gets 7.8 on each side and a
// plus 5.6.
double MathNodeWidget::_operatorPadding(const QString &displayed)
{
    if (oneOf(displayed, QStringLiteral("=<>≤≥≠")))
        return 0.39;
    if (displayed == QLatin1String("+") || displayed == QStringLiteral("\u2212"))
        return 0.28;
    return 0.22;
}

// True for names such as f or \phi, which are then set like variables; false for words such as
// sin, which are set upright, and for an empty name.
bool MathNodeWidget::_isVariableLikeFunctionName(const QString &name)
{
    return !name.isEmpty() && (name.startsWith(QLatin1Char('\\')) || name.size() == 1);
}

double MathNodeWidget::_spaceWidth(const QString &kind)
{
    if (kind == QLatin1String("quad"))
        return 1.0;
    if (kind == QLatin1String("qquad"))
        return 2.0;
    if (kind == QLatin1String("thin"))
        return 0.167;
    if (kind == QLatin1String("medium"))
        return 0.222;
    if (kind == QLatin1String("thick"))
        return 0.278;
    if (kind == QLatin1String("negative"))
        return -0.167;
    // Half an em is the answer for a kind not named above, the empty string included.
    return 0.5;
}

QString MathNodeWidget::_numberText(double value)
{
    QString text = formatMathNumber(value);
    // Cuts two characters only when the text ends in exactly ".0", so "10" and "2.5" stay whole.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

MathBoxPtr MathNodeWidget::_text(const QString &text, const MathTextStyle &style) const
{
    const MathTextMetrics m = _metrics.measure(text, style);
    return MathBox::text_(text, style, m.width, m.ascent, m.descent);
}

MathBoxPtr MathNodeWidget::_buildNode(const MathNode *node, const MathTextStyle &style) const
{
    // Builders pass child.get() on without checking it. A missing child becomes a box of no width
    // here, which keeps the rest of the row in place.
    if (!node)
        return MathBox::gap(0);
    switch (node->nodeKind()) {
    case MathNodeKind::mathsf:
        return _buildFamily(node->as<MathsfNode>()->content.get(), kMathSansSerif, style);
    case MathNodeKind::mathtt:
        return _buildFamily(node->as<MathttNode>()->content.get(), kMathTypewriter, style);
    case MathNodeKind::mathscr:
        return _buildFamily(node->as<MathscrNode>()->content.get(), kMathScript, style);
    case MathNodeKind::mathfrak:
        return _buildFamily(node->as<MathfrakNode>()->content.get(), kMathFraktur, style);
    case MathNodeKind::mathbb:
        return _buildFamily(node->as<MathbbNode>()->content.get(), kMathAms, style);
    case MathNodeKind::mathcal:
        return _buildFamily(node->as<MathcalNode>()->content.get(), kMathCaligraphic, style);
    case MathNodeKind::bold:
        return _buildBold(*node->as<BoldNode>(), style);
    case MathNodeKind::text:
        return _buildText(*node->as<TextNode>(), style);
    case MathNodeKind::space:
        return _buildSpace(*node->as<SpaceNode>(), style);
    case MathNodeKind::group:
        return _buildGroup(*node->as<GroupNode>(), style);
    case MathNodeKind::function:
        return _buildFunction(*node->as<FunctionNode>(), style);
    case MathNodeKind::unaryOp:
        return _buildUnaryOp(*node->as<UnaryOpNode>(), style);
    case MathNodeKind::binaryOp:
        return _buildBinaryOp(*node->as<BinaryOpNode>(), style);
    case MathNodeKind::variable:
        return _buildVariable(*node->as<VariableNode>(), style);
    case MathNodeKind::number:
        return _buildNumber(*node->as<NumberNode>(), style);
    // The kinds below share one builder, which switches on the kind a second time. A kind added
    // here needs a case there too, or it shows as an empty frame.
    case MathNodeKind::tag:
    case MathNodeKind::substack:
    case MathNodeKind::subSuperscript:
    case MathNodeKind::matrix:
    case MathNodeKind::xArrow:
    case MathNodeKind::delimiter:
    case MathNodeKind::decoration:
    case MathNodeKind::sqrt:
    case MathNodeKind::binom:
    case MathNodeKind::fraction:
    case MathNodeKind::subscript:
    case MathNodeKind::superscript:
        return _buildFallback(node, style);
    }
    // Reached by a kind that has no case above, so an unhandled node shows as a question mark
    // instead of vanishing.
    return _text(QStringLiteral("?"), style);
}

MathBoxPtr MathNodeWidget::_buildVariable(const VariableNode &node, const MathTextStyle &style) const
{
    return _buildSymbol(node.name, style);
}

// Picks a face by testing the mapped character against lists, first match wins. The order matters
// because some characters stand in more than one place: ± is both an operator here and a value of
// the symbol table, and has to meet the operator test first to get its padding.
MathBoxPtr MathNodeWidget::_buildSymbol(const QString &name, const MathTextStyle &style) const
{
    // Taken before any branch changes s.fontSize, so padding follows the surrounding text. With an
    // em of 20 a sum is set at 29.4 but padded by 1.1 on each side.
    const double em = style.em();
    MathTextStyle s = style;
    s.italic = false;
    s.lineHeight = std::nullopt;
    if (name == QLatin1String(",")) {
        s.family = kMathMain;
        return MathBox::padded(_text(name, s), 0, 0.16667 * em);
    }
    const QString c = _symbolFor(name);
    if (oneOf(c, QStringLiteral("∑∏∫∮∬∭⋃⋂⨁⨂"))) {
        s.family = kMathSize2;
        s.fontSize = (c == QStringLiteral("∏") ? 1.5 : 1.47) * em;
        s.lineHeight = 0.98;
        return MathBox::padded(_text(c, s), 0.055 * em, 0.055 * em);
    }
    if (oneOf(c, QStringLiteral("·∧∨×÷±∓∪∩⊕⊗⊙"))) {
        s.family = kMathMain;
        return MathBox::padded(_text(c, s), 0.2 * em, 0.2 * em);
    }
    if (oneOf(c, QStringLiteral("ℜℑ"))) {
        s.family = kMathAms;
        s.fontSize = 1.02 * em;
        s.lineHeight = 1.0;
        return _text(c, s);
    }
    // Has to come before the general Greek test, whose list also holds ζ and would return it
    // without the fixed line height.
    if (c == QStringLiteral("ζ")) {
        s.family = kMathMath;
        s.italic = true;
        s.lineHeight = 1.0;
        return _text(c, s);
    }
    if (oneOf(c, QStringLiteral("=<>≤≥≠+-/!?.;:[]"))) {
        s.family = kMathMain;
        return _text(c, s);
    }
    if (oneOf(c, QStringLiteral("αβγδεζηθικλμνξπρστυϕχψωϑϖϱςφ"))) {
        s.family = kMathMath;
        s.italic = true;
        return _text(c, s);
    }
    // What still gets here from the table is mainly the Greek capitals and signs such as ∞ and ∇.
    // They are set upright in the main face, even inside a family command.
    static const QSet<QString> values = [] {
        const QList<QString> all = symbolTable().values();
        return QSet<QString>(all.begin(), all.end());
    }();
    if (c.size() == 1 && values.contains(c)) {
        s.family = kMathMain;
        return _text(c, s);
    }
    // Other names, plain letters above all. s still carries the family and weight of the caller,
    // so a family command wins over bold, bold gives upright main, and the rest becomes math
    // italic.
    if (isCommandFamily(style.family)) {
        // Family commands set letters upright in their own face.
    } else if (style.weight >= 700) {
        s.family = kMathMain;
    } else {
        s.family = kMathMath;
        s.italic = true;
    }
    return _text(c, s);
}

MathBoxPtr MathNodeWidget::_buildNumber(const NumberNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.italic = false;
    // Digits stay upright in the main face unless a family command is in force.
    if (!isCommandFamily(style.family))
        s.family = kMathMain;
    return _text(_numberText(node.value), s);
}

MathBoxPtr MathNodeWidget::_buildBinaryOp(const BinaryOpNode &top, const MathTextStyle &style) const
{
    // Sums thousands of terms long lean left; walk the spine with a loop and lay it out as one row.
    // Rows centre their children, so a flat row and nested rows place every item alike.
    std::vector<const BinaryOpNode *> spine;
    const MathNode *cursor = &top;
    // The cast yields null for another kind, which ends the walk at the leftmost operand. For
    // a+b-c the spine holds the minus, then the plus, and cursor stops at a. A missing left child
    // must break out before the next cast would use it.
    while (const BinaryOpNode *op = cursor->as<BinaryOpNode>()) {
        spine.push_back(op);
        cursor = op->left.get();
        if (!cursor)
            break;
    }
    const double em = style.em();
    std::vector<MathBoxPtr> items;
    items.reserve(spine.size() * 2 + 1);
    items.push_back(_buildNode(cursor, style));
    MathTextStyle opStyle = style;
    opStyle.family = kMathMain;
    opStyle.italic = false;
    // Walks from the innermost operator outwards, which restores reading order: a, +, b, −, c.
    // Each step adds at most two items, hence the reserve of twice the spine plus one.
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        const BinaryOpNode &node = **it;
        if (!node.op.isEmpty()) {
            // The replacement comes before the padding lookup, which knows the minus only as
            // U+2212.
            QString shown = node.op;
            if (shown == QLatin1String("*"))
                shown = QStringLiteral("×");
            else if (shown == QLatin1String("/"))
                shown = QStringLiteral("÷");
            else if (shown == QLatin1String("-"))
                shown = QStringLiteral("\u2212");
            const double pad = _operatorPadding(shown) * em;
            items.push_back(MathBox::padded(_text(shown, opStyle), pad, pad));
        } else {
            // An empty op is a product written without a sign. It gets no space, except 0.22 em
            // before a function, as in x sin y, and 0.12 em between a script and a fraction.
            const MathNode *left = node.left.get();
            const MathNode *right = node.right.get();
            const bool leftIsScript = left && (left->nodeKind() == MathNodeKind::subscript ||
                                               left->nodeKind() == MathNodeKind::superscript ||
                                               left->nodeKind() == MathNodeKind::subSuperscript);
            if (right && right->nodeKind() == MathNodeKind::function)
                items.push_back(MathBox::gap(0.22 * em));
            else if (leftIsScript && right && right->nodeKind() == MathNodeKind::fraction)
                items.push_back(MathBox::gap(0.12 * em));
        }
        items.push_back(_buildNode(node.right.get(), style));
    }
    return MathBox::row(std::move(items));
}

MathBoxPtr MathNodeWidget::_buildUnaryOp(const UnaryOpNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = kMathMain;
    s.italic = false;
    std::vector<MathBoxPtr> items;
    items.push_back(_text(QStringLiteral("\u2212"), s));
    // Keeps the minus sign clear of the fraction that follows it.
    if (node.operand && node.operand->nodeKind() == MathNodeKind::fraction)
        items.push_back(MathBox::gap(0.1 * style.em()));
    items.push_back(_buildNode(node.operand.get(), style));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathNodeWidget::_buildGroup(const GroupNode &node, const MathTextStyle &style) const
{
    if (node.children.empty())
        return MathBox::gap(0);
    std::vector<MathBoxPtr> items;
    items.reserve(node.children.size());
    for (const MathNodePtr &child : node.children)
        items.push_back(_buildNode(child.get(), style));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathNodeWidget::_buildFunction(const FunctionNode &node, const MathTextStyle &style) const
{
    MathTextStyle upright = style;
    upright.family = kMathMain;
    upright.italic = false;
    std::vector<MathBoxPtr> items;
    // A variable-like name keeps the caller's style, so a family command or bold reaches it. A
    // word is forced into the upright main face.
    items.push_back(_isVariableLikeFunctionName(node.name) ? _buildSymbol(node.name, style)
                                                           : _text(node.name, upright));
    if (node.hasParentheses) {
        items.push_back(_text(QStringLiteral("("), upright));
        items.push_back(_buildNode(node.argument.get(), style));
        items.push_back(_text(QStringLiteral(")"), upright));
    } else {
        // Without parentheses this gap is what separates the name from its argument.
        items.push_back(MathBox::gap(0.22 * style.em()));
        items.push_back(_buildNode(node.argument.get(), style));
    }
    return MathBox::row(std::move(items));
}

MathBoxPtr MathNodeWidget::_buildSpace(const SpaceNode &node, const MathTextStyle &style) const
{
    // The width is negative for the kind "negative", which pulls the next item back over the
    // previous one.
    return MathBox::gap(_spaceWidth(node.kind) * style.em());
}

MathBoxPtr MathNodeWidget::_buildText(const TextNode &node, const MathTextStyle &style) const
{
    // The family is replaced but the weight is kept, so text inside a bold command is bold while a
    // family command does not reach it.
    MathTextStyle s = style;
    s.family = kMathMain;
    s.italic = false;
    return _text(node.text, s);
}

// Resets the family as well, so bold drops a family command around it, while a family command
// inside it sets its own again and keeps the weight. 700 is the value at which _buildSymbol
// switches letters to the upright main face.
MathBoxPtr MathNodeWidget::_buildBold(const BoldNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = kMathMain;
    s.weight = 700;
    s.italic = false;
    return _buildNode(node.content.get(), s);
}

MathBoxPtr MathNodeWidget::_buildFamily(const MathNode *content, const QString &family, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = family;
    return _buildNode(content, s);
}

// Needs a node that is not null, which the dispatcher has checked. Parts are gathered in reading
// order and child nodes still go through _buildNode, so fallback kinds nest.
MathBoxPtr MathNodeWidget::_buildFallback(const MathNode *node, const MathTextStyle &style) const
{
    MathTextStyle upright = style;
    upright.family = kMathMain;
    upright.italic = false;
    std::vector<const MathNode *> parts;
    std::vector<MathBoxPtr> items;
    // Puts the gap before every part but the first, so the row has none at its ends.
    const auto add = [&](MathBoxPtr box) {
        if (!items.empty())
            items.push_back(MathBox::gap(0.15 * style.em()));
        items.push_back(std::move(box));
    };
    // Skips a missing child altogether. Passing it to _buildNode would give an empty box with a
    // stray gap beside it, as for a root without an index.
    const auto addNode = [&](const MathNode *child) {
        if (child)
            add(_buildNode(child, style));
    };
    switch (node->nodeKind()) {
    case MathNodeKind::tag:
        add(_text(QLatin1Char('(') + node->as<TagNode>()->label + QLatin1Char(')'), upright));
        break;
    case MathNodeKind::substack:
        for (const MathNodePtr &line : node->as<SubstackNode>()->lines)
            addNode(line.get());
        break;
    case MathNodeKind::subSuperscript: {
        const auto *n = node->as<SubSuperscriptNode>();
        addNode(n->base.get());
        addNode(n->sub.get());
        addNode(n->sup.get());
        break;
    }
    case MathNodeKind::matrix:
        for (const MatrixNode::Row &row : node->as<MatrixNode>()->rows)
            for (const MathNodePtr &cell : row)
                addNode(cell.get());
        break;
    case MathNodeKind::xArrow: {
        const auto *n = node->as<XArrowNode>();
        add(_text(n->direction == QLatin1String("left") ? QStringLiteral("←") : QStringLiteral("→"), upright));
        addNode(n->above.get());
        addNode(n->below.get());
        break;
    }
    case MathNodeKind::delimiter: {
        const auto *n = node->as<DelimiterNode>();
        if (!n->left.isEmpty())
            add(_text(n->left, upright));
        addNode(n->content.get());
        if (!n->right.isEmpty())
            add(_text(n->right, upright));
        break;
    }
    case MathNodeKind::decoration:
        addNode(node->as<DecorationNode>()->content.get());
        break;
    case MathNodeKind::sqrt:
        addNode(node->as<SqrtNode>()->index.get());
        addNode(node->as<SqrtNode>()->radicand.get());
        break;
    case MathNodeKind::binom:
        addNode(node->as<BinomNode>()->top.get());
        addNode(node->as<BinomNode>()->bottom.get());
        break;
    case MathNodeKind::fraction:
        addNode(node->as<FractionNode>()->numerator.get());
        addNode(node->as<FractionNode>()->denominator.get());
        break;
    case MathNodeKind::subscript:
        addNode(node->as<SubscriptNode>()->base.get());
        addNode(node->as<SubscriptNode>()->sub.get());
        break;
    case MathNodeKind::superscript:
        addNode(node->as<SuperscriptNode>()->base.get());
        addNode(node->as<SuperscriptNode>()->sup.get());
        break;
    default:
        break;
    }
    return MathBox::framed(MathBox::row(std::move(items)), 0.1 * style.em(), style);
}
