// The physics package's shorthands answers write as if every document loaded it (\abs, \dv, \pdv,
// \expval, \qty), \cancelto and \sideset: each read as the formula it abbreviates.
#include "parser/parser_internal.h"

#include <QScopeGuard>

using namespace parser_detail;

namespace {

MathNodePtr groupOfList(MathNodeList items) { return makeNode<GroupNode>(std::move(items)); }

template <class... Nodes> MathNodePtr groupOfNodes(Nodes... nodes)
{
    MathNodeList items;
    (items.push_back(std::move(nodes)), ...);
    return groupOfList(std::move(items));
}

MathNodePtr raised(MathNodePtr base, MathNodePtr power)
{
    if (!power)
        return base;
    return makeNode<SuperscriptNode>(std::move(base), std::move(power));
}

} // namespace

MathNodePtr Parser::_pairAround(const QString &left, const QString &right, MathNodePtr content, bool sized)
{
    // Around a letter or a short product the text's own glyphs, close as print sets |0⟩; sized ones only
    // around what stands taller (\ket{\frac{1}{2}}, \Ket), whose boxes keep room of their own.
    const QString form = content->toString();
    const bool tall = sized || form.contains(QLatin1String("FractionNode(")) ||
                      form.contains(QLatin1String("BinomNode(")) || form.contains(QLatin1String("MatrixNode(")) ||
                      form.contains(QLatin1String("SubstackNode(")) || form.contains(QLatin1String("DelimiterNode("));
    if (tall)
        return makeNode<DelimiterNode>(left, right, std::move(content));
    MathNodeList items;
    items.push_back(variable(left));
    items.push_back(std::move(content));
    items.push_back(variable(right));
    return groupOfList(std::move(items));
}

MathNodePtr Parser::_parseOrderAt(int at)
{
    // The order of a derivative between "[" and "]" from token `at`; the cursor ends after the "]".
    _position = at;
    ++_bracketDepth;
    const auto restore = qScopeGuard([this] { --_bracketDepth; });
    MathNodePtr order = _parseSequence(Closer::bracket);
    _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after the order"));
    return order;
}

MathNodePtr Parser::_parseBracedArgument(const char *message)
{
    return _parseMacroArgument(message, "Expected \"}\" after the argument");
}

MathNodePtr Parser::_parsePhysicsPair(const QString &name)
{
    // \abs{x}, \norm{v}: bars sized to their content; \abs*{x} keeps the text's own.
    const bool starred = _match(TokenType::multiply);
    const QString bar = name == QLatin1String("norm") ? QStringLiteral("\u2016") : QStringLiteral("|");
    MathNodePtr content = _parseBracedArgument("Expected \"{\" after \\abs");
    if (starred) {
        MathNodeList items;
        items.push_back(variable(bar));
        items.push_back(std::move(content));
        items.push_back(variable(bar));
        return groupOfList(std::move(items));
    }
    return _pairAround(bar, bar, std::move(content), false);
}

MathNodePtr Parser::_parseDerivative(const QString &name)
{
    // \dv{f}{x} is df/dx, \dv[2]{f}{x} d²f/dx², \dv{x} the operator d/dx; \pdv the same with ∂, and
    // \pdv{f}{x}{y} the mixed ∂²f/∂x∂y. The d is upright, as the package sets it.
    const bool partial = name == QLatin1String("pdv");
    _match(TokenType::multiply); // \dv*: the inline form, the same here
    // The order stands twice, over the d and on the variable: it is read once for each.
    int orderAt = -1;
    if (_match(TokenType::leftBracket)) {
        orderAt = _position;
        _parseOrderAt(orderAt);
    }
    const auto order = [&]() -> MathNodePtr {
        if (orderAt < 0)
            return nullptr;
        const int resume = _position;
        MathNodePtr node = _parseOrderAt(orderAt);
        _position = resume;
        return node;
    };
    const auto d = [partial] {
        return partial ? variable(QStringLiteral("\u2202")) : makeNode<MathrmNode>(variable(QStringLiteral("d")));
    };
    MathNodePtr first = _parseBracedArgument("Expected \"{\" after \\dv");
    if (!_check(TokenType::leftBrace)) {
        // The operator alone: d/dx.
        return makeNode<FractionNode>(raised(d(), order()), groupOfNodes(d(), raised(std::move(first), order())), true);
    }
    MathNodePtr second = _parseBracedArgument("Expected \"{\" for the variable");
    if (partial && _check(TokenType::leftBrace)) {
        MathNodePtr third = _parseBracedArgument("Expected \"{\" for the variable");
        MathNodePtr two = makeNode<NumberNode>(2.0, QStringLiteral("2"));
        return makeNode<FractionNode>(groupOfNodes(raised(d(), std::move(two)), std::move(first)),
                                      groupOfNodes(d(), std::move(second), d(), std::move(third)), true);
    }
    return makeNode<FractionNode>(groupOfNodes(raised(d(), order()), std::move(first)),
                                  groupOfNodes(d(), raised(std::move(second), order())), true);
}

MathNodePtr Parser::_parseDifferential()
{
    // \dd x, \dd{x}, \dd[3]{x}: an upright d with a thin space before it.
    MathNodePtr order;
    if (_match(TokenType::leftBracket))
        order = _parseOrderAt(_position);
    MathNodeList items;
    items.push_back(makeNode<SpaceNode>(QStringLiteral("thin")));
    items.push_back(raised(makeNode<MathrmNode>(variable(QStringLiteral("d"))), std::move(order)));
    if (_match(TokenType::leftBrace))
        items.push_back(_parseBracedContent(QStringLiteral("Expected \"}\" after the variable")));
    return groupOfList(std::move(items));
}

MathNodePtr Parser::_parsePhysicsBracket(const QString &name)
{
    // \pqty{x}, \bqty{x}, \Bqty{x}, \vqty{x}: brackets sized to their content. \qty(x) and \qty[x] are
    // the brackets as written; \qty{x} braces, and \qty{3}{m} a quantity with its unit.
    static const QHash<QString, std::pair<QString, QString>> pairs = {
        {QStringLiteral("pqty"), {QStringLiteral("("), QStringLiteral(")")}},
        {QStringLiteral("bqty"), {QStringLiteral("["), QStringLiteral("]")}},
        {QStringLiteral("Bqty"), {QStringLiteral("{"), QStringLiteral("}")}},
        {QStringLiteral("vqty"), {QStringLiteral("|"), QStringLiteral("|")}},
    };
    if (name == QLatin1String("qty")) {
        if (_check(TokenType::leftParen) || _check(TokenType::leftBracket))
            return _parseAtom();
        if (!_check(TokenType::leftBrace))
            return variable(QStringLiteral("\\qty"));
        const int start = _position;
        _advance();
        MathNodePtr content = _parseBracedContent(QStringLiteral("Expected \"}\" after the argument"));
        if (_check(TokenType::leftBrace)) {
            _position = start;
            return _parseQuantity(name);
        }
        return makeNode<DelimiterNode>(QStringLiteral("{"), QStringLiteral("}"), std::move(content));
    }
    const auto pair = pairs.value(name);
    return makeNode<DelimiterNode>(pair.first, pair.second, _parseBracedArgument("Expected \"{\" after \\pqty"));
}

MathNodePtr Parser::_parseDiracForm(const QString &name)
{
    // \expval{A} ⟨A⟩ and \expval{A}{\psi} ⟨ψ|A|ψ⟩; \mel{m}{A}{n} ⟨m|A|n⟩; \ip{a}{b} ⟨a|b⟩;
    // \ketbra{a}{b} and \op{a}{b} |a⟩⟨b|, \dyad{a} |a⟩⟨a|.
    const auto bar = [] { return variable(QStringLiteral("|")); };
    const QString open = QStringLiteral("\u27E8");
    const QString close = QStringLiteral("\u27E9");
    const int firstAt = _position;
    MathNodePtr first = _parseBracedArgument("Expected \"{\" after the command");
    if (name == QLatin1String("expval") || name == QLatin1String("ev")) {
        if (!_check(TokenType::leftBrace))
            return _pairAround(open, close, std::move(first), false);
        const int at = _position;
        MathNodePtr again = _parseBracedArgument("Expected \"{\" for the state");
        _position = at;
        MathNodePtr state = _parseBracedArgument("Expected \"{\" for the state");
        return _pairAround(open, close, groupOfNodes(std::move(state), bar(), std::move(first), bar(), std::move(again)),
                           false);
    }
    if (name == QLatin1String("mel") || name == QLatin1String("matrixel")) {
        MathNodePtr op = _parseBracedArgument("Expected \"{\" for the operator");
        MathNodePtr last = _parseBracedArgument("Expected \"{\" for the state");
        return _pairAround(open, close, groupOfNodes(std::move(first), bar(), std::move(op), bar(), std::move(last)),
                           false);
    }
    if (name == QLatin1String("dyad") && !_check(TokenType::leftBrace)) {
        const int end = _position;
        _position = firstAt;
        MathNodePtr again = _parseBracedArgument("Expected \"{\" after the command");
        _position = end;
        return groupOfNodes(_pairAround(QStringLiteral("|"), close, std::move(first), false),
                            _pairAround(open, QStringLiteral("|"), std::move(again), false));
    }
    MathNodePtr second = _parseBracedArgument("Expected \"{\" for the second state");
    if (name == QLatin1String("ip") || name == QLatin1String("innerproduct"))
        return _pairAround(open, close, groupOfNodes(std::move(first), bar(), std::move(second)), false);
    return groupOfNodes(_pairAround(QStringLiteral("|"), close, std::move(first), false),
                        _pairAround(open, QStringLiteral("|"), std::move(second), false));
}

MathNodePtr Parser::_parseCommutator(const QString &name)
{
    // \comm{A}{B} [A, B]; \acomm{A}{B} and \pb{A}{B} {A, B}.
    MathNodePtr a = _parseBracedArgument("Expected \"{\" after \\comm");
    MathNodePtr b = _parseBracedArgument("Expected \"{\" for the second operand");
    const bool square = name == QLatin1String("comm") || name == QLatin1String("commutator");
    return makeNode<DelimiterNode>(square ? QStringLiteral("[") : QStringLiteral("{"),
                                   square ? QStringLiteral("]") : QStringLiteral("}"),
                                   groupOfNodes(std::move(a), variable(QStringLiteral(",")), std::move(b)));
}

MathNodePtr Parser::_parseVectorShorthand(const QString &name)
{
    // \vb{F} bold upright, \vb*{\omega} bold slanted, \va{x} an arrow over it, \vu{x} a unit vector.
    const bool starred = _match(TokenType::multiply);
    MathNodePtr content = _parseBracedArgument("Expected \"{\" after \\vb");
    if (name == QLatin1String("va"))
        return makeNode<DecorationNode>(QStringLiteral("vec"), std::move(content));
    MathNodePtr bold = makeNode<BoldNode>(std::move(content), starred);
    if (name == QLatin1String("vu"))
        return makeNode<DecorationNode>(QStringLiteral("hat"), std::move(bold));
    return bold;
}

MathNodePtr Parser::_parseVectorOperator(const QString &name)
{
    // \grad ∇, \curl ∇×, \divergence ∇·, \laplacian ∇²: the argument, if any, follows as written.
    MathNodePtr nabla = variable(QStringLiteral("\u2207"));
    if (name == QLatin1String("curl"))
        return groupOfNodes(std::move(nabla), variable(QStringLiteral("\u00D7")));
    if (name == QLatin1String("divergence"))
        return groupOfNodes(std::move(nabla), variable(QStringLiteral("\u00B7")));
    if (name == QLatin1String("laplacian"))
        return makeNode<SuperscriptNode>(std::move(nabla), makeNode<NumberNode>(2.0, QStringLiteral("2")));
    return nabla;
}

MathNodePtr Parser::_parseEvaluated()
{
    // \eval{x^2}_0^1: the content with a bar on its right, which takes the scripts that follow.
    MathNodePtr content = _parseBracedArgument("Expected \"{\" after \\eval");
    return makeNode<DelimiterNode>(QString(), QStringLiteral("|"), std::move(content));
}

MathNodePtr Parser::_parseOrder()
{
    // \order{n^2}: the big O with its argument in brackets.
    MathNodePtr content = _parseBracedArgument("Expected \"{\" after \\order");
    return groupOfNodes(makeNode<MathcalNode>(variable(QStringLiteral("O"))),
                        makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), std::move(content)));
}

MathNodePtr Parser::_parseCancelTo()
{
    // \cancelto{0}{x}: x struck through by an arrow that ends at the value, set at its upper right.
    MathNodePtr value = _parseBracedArgument("Expected \"{\" after \\cancelto");
    MathNodePtr content = _parseBracedArgument("Expected \"{\" for the cancelled part");
    return makeNode<SuperscriptNode>(makeNode<DecorationNode>(QStringLiteral("cancelto"), std::move(content)),
                                     std::move(value));
}

MathNodePtr Parser::_parseSideset()
{
    // \sideset{_a^b}{_c^d}\sum_{i}: scripts at the sign's four corners, its own limits above and below.
    Scripts before;
    Scripts after;
    for (Scripts *scripts : {&before, &after}) {
        _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\sideset"));
        _readScripts(*scripts);
        _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after the side scripts"));
    }
    const auto &symbols = bigOperatorSymbols();
    MathNodePtr sign;
    if (_check(TokenType::command) && symbols.contains(_current().value))
        sign = variable(symbols.value(_advance().value));
    else
        sign = _parseAtom();
    MathNodeList items;
    if (before.sub || before.sup)
        items.push_back(_attachScripts(emptyGroup(), std::move(before)));
    if (after.sub || after.sup) {
        // Beside the sign itself, not after its limits.
        MathNodePtr scripted =
            after.sub && after.sup
                ? makeNode<SubSuperscriptNode>(std::move(sign), std::move(after.sub), std::move(after.sup), false)
            : after.sup ? makeNode<SuperscriptNode>(std::move(sign), std::move(after.sup), false)
                        : makeNode<SubscriptNode>(std::move(sign), std::move(after.sub), false);
        sign = std::move(scripted);
    }
    items.push_back(std::move(sign));
    MathNodePtr base = items.size() == 1 ? std::move(items.front()) : groupOfList(std::move(items));
    Scripts limits;
    while (_check(TokenType::underscore) || _check(TokenType::caret)) {
        MathNodePtr &slot = _advance().type == TokenType::underscore ? limits.sub : limits.sup;
        slot = _parseAtom();
    }
    if (limits.sub && limits.sup)
        return makeNode<SubSuperscriptNode>(std::move(base), std::move(limits.sub), std::move(limits.sup), true);
    if (limits.sub)
        return makeNode<SubscriptNode>(std::move(base), std::move(limits.sub), true);
    if (limits.sup)
        return makeNode<SuperscriptNode>(std::move(base), std::move(limits.sup), true);
    return base;
}
