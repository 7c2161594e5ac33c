#include "parser/parser.h"

#include "lexer/lexer.h"

#include <QHash>
#include <QScopeGuard>

#include <algorithm>
#include <limits>

namespace {

// Nesting beyond the cap fails the whole formula: a tried bracket group must not absorb it.
class NestingTooDeep : public ParseException {
public:
    explicit NestingTooDeep(int position) : ParseException(QStringLiteral("Formula nested too deeply"), position) {}
};

enum class Handler {
    frac,
    binom,
    sqrt,
    underset,
    tag,
    function,
    bigOperator,
    specialFunction,
    greek,
    symbol,
    space,
    decoration,
    leftRight,
    text,
    operatorname,
    bold,
    mathcal,
    mathbb,
    mathfrak,
    mathscr,
    mathtt,
    mathsf,
    xArrow,
    begin,
    substack,
    escapedBraces,
    bigDelimiter,
    limits,
};

struct CommandEntry {
    Handler handler;
    QString argument; // the symbol, space kind or arrow direction where the handler needs one
};

const QHash<QString, CommandEntry> &commandTable()
{
    static const QHash<QString, CommandEntry> table = [] {
        QHash<QString, CommandEntry> t;
        const auto add = [&t](std::initializer_list<const char *> names, Handler handler, const QString &arg = {}) {
            for (const char *name : names)
                t.insert(QString::fromLatin1(name), CommandEntry{handler, arg});
        };
        const auto symbol = [&t](const char *name, char16_t character) {
            t.insert(QString::fromLatin1(name), CommandEntry{Handler::symbol, QString(QChar(character))});
        };
        add({"frac", "dfrac", "tfrac", "cfrac"}, Handler::frac);
        add({"binom", "dbinom", "tbinom"}, Handler::binom);
        add({"sqrt"}, Handler::sqrt);
        add({"underset"}, Handler::underset);
        add({"tag"}, Handler::tag);
        add({"sin", "cos", "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "log", "ln", "exp", "det"},
            Handler::function);
        add({"lim", "max", "min", "sum", "prod", "int", "iint", "iiint", "oint", "oiint", "bigcup", "bigcap",
             "bigoplus", "bigotimes"},
            Handler::bigOperator);
        add({"Re"}, Handler::specialFunction, QString(QChar(u'\u211C')));
        add({"Im"}, Handler::specialFunction, QString(QChar(u'\u2111')));
        add({"alpha", "beta", "gamma", "delta", "epsilon", "varepsilon", "zeta", "eta", "theta", "iota", "kappa",
             "lambda", "mu", "nu", "xi", "pi", "rho", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega",
             "vartheta", "varpi", "varrho", "varsigma", "varphi", "Alpha", "Beta", "Gamma", "Delta", "Epsilon",
             "Zeta", "Eta", "Theta", "Iota", "Kappa", "Lambda", "Mu", "Nu", "Xi", "Pi", "Rho", "Sigma", "Tau",
             "Upsilon", "Phi", "Chi", "Psi", "Omega"},
            Handler::greek);

        symbol("times", u'\u00D7');
        symbol("div", u'\u00F7');
        symbol("pm", u'\u00B1');
        symbol("mp", u'\u2213');
        symbol("cdot", u'\u00B7');
        symbol("ast", u'\u2217');
        symbol("star", u'\u22C6');
        symbol("neq", u'\u2260');
        symbol("leq", u'\u2264');
        symbol("le", u'\u2264');
        symbol("geq", u'\u2265');
        symbol("ge", u'\u2265');
        symbol("ll", u'\u226A');
        symbol("gg", u'\u226B');
        symbol("approx", u'\u2248');
        symbol("equiv", u'\u2261');
        symbol("propto", u'\u221D');
        symbol("sim", u'\u223C');
        symbol("simeq", u'\u2243');
        symbol("cong", u'\u2245');
        symbol("parallel", u'\u2225');
        symbol("nparallel", u'\u2226');
        symbol("perp", u'\u22A5');
        symbol("subset", u'\u2282');
        symbol("supset", u'\u2283');
        symbol("subseteq", u'\u2286');
        symbol("supseteq", u'\u2287');
        symbol("subsetneq", u'\u228A');
        symbol("supsetneq", u'\u228B');
        symbol("in", u'\u2208');
        symbol("notin", u'\u2209');
        symbol("ni", u'\u220B');
        symbol("cup", u'\u222A');
        symbol("cap", u'\u2229');
        symbol("setminus", u'\u2216');
        symbol("complement", u'\u2201');
        symbol("emptyset", u'\u2205');
        symbol("varnothing", u'\u2205');
        symbol("forall", u'\u2200');
        symbol("exists", u'\u2203');
        symbol("nexists", u'\u2204');
        symbol("neg", u'\u00AC');
        symbol("lnot", u'\u00AC');
        symbol("land", u'\u2227');
        symbol("wedge", u'\u2227');
        symbol("lor", u'\u2228');
        symbol("vee", u'\u2228');
        symbol("implies", u'\u27F9');
        symbol("iff", u'\u27FA');
        symbol("to", u'\u2192');
        symbol("rightarrow", u'\u2192');
        symbol("leftarrow", u'\u2190');
        symbol("leftrightarrow", u'\u2194');
        symbol("Rightarrow", u'\u21D2');
        symbol("Leftarrow", u'\u21D0');
        symbol("Leftrightarrow", u'\u21D4');
        symbol("infty", u'\u221E');
        symbol("partial", u'\u2202');
        symbol("nabla", u'\u2207');
        symbol("hbar", u'\u210F');
        symbol("triangle", u'\u25B3');
        symbol("angle", u'\u2220');
        symbol("measuredangle", u'\u2221');
        symbol("sphericalangle", u'\u2222');
        symbol("langle", u'\u27E8');
        symbol("rangle", u'\u27E9');
        symbol("lfloor", u'\u230A');
        symbol("rfloor", u'\u230B');
        symbol("lceil", u'\u2308');
        symbol("rceil", u'\u2309');
        symbol("odot", u'\u2299');
        symbol("oplus", u'\u2295');
        symbol("ominus", u'\u2296');
        symbol("otimes", u'\u2297');
        symbol("oslash", u'\u2298');
        symbol("circ", u'\u00B0'); // the degree sign, not the ring operator
        symbol("degree", u'\u00B0');
        symbol("prime", u'\u2032');
        symbol("dagger", u'\u2020');
        symbol("therefore", u'\u2234');
        symbol("because", u'\u2235');
        symbol("bullet", u'\u2022');
        symbol("diamond", u'\u25C7');
        symbol("square", u'\u25A1');
        symbol("Box", u'\u25A1');
        symbol("blacksquare", u'\u25A0');
        symbol("checkmark", u'\u2713');
        symbol("maltese", u'\u2720');
        symbol("dots", u'\u2026');
        symbol("ldots", u'\u2026');
        symbol("cdots", u'\u22EF');
        symbol("vdots", u'\u22EE');
        symbol("ddots", u'\u22F1');
        symbol("|", u'\u2016');

        add({"quad"}, Handler::space, QStringLiteral("quad"));
        add({"qquad"}, Handler::space, QStringLiteral("qquad"));
        add({","}, Handler::space, QStringLiteral("thin"));
        add({";"}, Handler::space, QStringLiteral("medium"));
        add({"!"}, Handler::space, QStringLiteral("negative"));
        add({"overline", "underline", "bar", "hat", "tilde", "vec", "overrightarrow", "overleftarrow",
             "underrightarrow", "underleftarrow", "widehat", "widetilde", "dot", "ddot", "dddot", "acute", "grave",
             "breve", "check", "not", "overbrace", "underbrace"},
            Handler::decoration);
        add({"left"}, Handler::leftRight);
        add({"text", "mathrm", "textrm"}, Handler::text);
        add({"operatorname"}, Handler::operatorname);
        add({"mathbf", "textbf", "boldsymbol"}, Handler::bold);
        add({"mathcal"}, Handler::mathcal);
        add({"mathbb"}, Handler::mathbb);
        add({"mathfrak"}, Handler::mathfrak);
        add({"mathscr"}, Handler::mathscr);
        add({"mathtt"}, Handler::mathtt);
        add({"mathsf"}, Handler::mathsf);
        add({"xrightarrow"}, Handler::xArrow, QStringLiteral("right"));
        add({"xleftarrow"}, Handler::xArrow, QStringLiteral("left"));
        add({"begin"}, Handler::begin);
        add({"substack"}, Handler::substack);
        add({"{"}, Handler::escapedBraces);
        add({"big", "Big", "bigg", "Bigg", "bigl", "Bigl", "biggl", "Biggl", "bigr", "Bigr", "biggr", "Biggr", "bigm",
             "Bigm", "biggm", "Biggm"},
            Handler::bigDelimiter);
        add({"limits", "nolimits"}, Handler::limits);
        return t;
    }();
    return table;
}

const QHash<QString, QString> &bigOperatorSymbols()
{
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("sum"), QStringLiteral("\u2211")},      {QStringLiteral("prod"), QStringLiteral("\u220F")},
        {QStringLiteral("int"), QStringLiteral("\u222B")},      {QStringLiteral("iint"), QStringLiteral("\u222C")},
        {QStringLiteral("iiint"), QStringLiteral("\u222D")},    {QStringLiteral("oint"), QStringLiteral("\u222E")},
        {QStringLiteral("oiint"), QStringLiteral("\u2A0C")},    {QStringLiteral("bigcup"), QStringLiteral("\u22C3")},
        {QStringLiteral("bigcap"), QStringLiteral("\u22C2")},   {QStringLiteral("bigoplus"), QStringLiteral("\u2A01")},
        {QStringLiteral("bigotimes"), QStringLiteral("\u2A02")},
    };
    return symbols;
}

// Delimiter commands shared by \left/\right and the \big family.
std::optional<QString> delimiterCommand(const QString &name)
{
    static const QHash<QString, QString> delimiters = {
        {QStringLiteral("langle"), QStringLiteral("\u27E8")}, {QStringLiteral("rangle"), QStringLiteral("\u27E9")},
        {QStringLiteral("lbrace"), QStringLiteral("{")},      {QStringLiteral("{"), QStringLiteral("{")},
        {QStringLiteral("rbrace"), QStringLiteral("}")},      {QStringLiteral("}"), QStringLiteral("}")},
        {QStringLiteral("lfloor"), QStringLiteral("\u230A")}, {QStringLiteral("rfloor"), QStringLiteral("\u230B")},
        {QStringLiteral("lceil"), QStringLiteral("\u2308")},  {QStringLiteral("rceil"), QStringLiteral("\u2309")},
        {QStringLiteral("|"), QStringLiteral("\u2016")},
    };
    const auto it = delimiters.constFind(name);
    if (it == delimiters.constEnd())
        return std::nullopt;
    return *it;
}

bool isDelimiterToken(TokenType type)
{
    switch (type) {
    case TokenType::leftParen:
    case TokenType::rightParen:
    case TokenType::leftBracket:
    case TokenType::rightBracket:
    case TokenType::leftBrace:
    case TokenType::rightBrace:
    case TokenType::pipe:
        return true;
    default:
        return false;
    }
}

bool isClosingToken(TokenType type)
{
    return type == TokenType::rightBrace || type == TokenType::rightBracket || type == TokenType::rightParen;
}

bool isRelation(TokenType type)
{
    switch (type) {
    case TokenType::equals:
    case TokenType::lessThan:
    case TokenType::greaterThan:
    case TokenType::lessEqual:
    case TokenType::greaterEqual:
    case TokenType::notEquals:
        return true;
    default:
        return false;
    }
}

MathNodePtr variable(const QString &name) { return makeNode<VariableNode>(name); }
MathNodePtr emptyGroup() { return makeNode<GroupNode>(); }

MathNodePtr groupOf(MathNodePtr a, MathNodePtr b)
{
    MathNodeList children;
    children.push_back(std::move(a));
    children.push_back(std::move(b));
    return makeNode<GroupNode>(std::move(children));
}

std::optional<QList<int>> nullIfEmpty(const QList<int> &lines)
{
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

const QString kComma = QStringLiteral(",");
const QString kPrime = QStringLiteral("\u2032");

} // namespace

// Counts one level of nesting for as long as it lives; past the cap the formula fails.
class Parser::_NestingGuard {
public:
    explicit _NestingGuard(Parser &parser) : _parser(parser)
    {
        if (++_parser._nesting > kMaxNestingDepth) {
            --_parser._nesting;
            throw NestingTooDeep(_parser._current().pos);
        }
    }
    ~_NestingGuard() { --_parser._nesting; }
    _NestingGuard(const _NestingGuard &) = delete;
    _NestingGuard &operator=(const _NestingGuard &) = delete;

private:
    Parser &_parser;
};

MathNodePtr Parser::parse(const QString &input)
{
    Lexer lexer(input);
    _tokens = lexer.tokenize();
    _position = 0;
    _bracketDepth = 0;
    _nesting = 0;
    _inArrayRows = false;
    _failedBrackets.assign(size_t(_tokens.size()), false);
    if (_isAtEnd())
        return emptyGroup();
    return _parseTopLevel();
}

// ---- token primitives ----

const Token *Parser::_peek() const
{
    if (_position + 1 < _tokens.size())
        return &_tokens.at(_position + 1);
    return nullptr;
}

bool Parser::_check(TokenType type) const { return !_isAtEnd() && _current().type == type; }

bool Parser::_checkCommand(const char *name) const
{
    return _check(TokenType::command) && _current().value == QLatin1String(name);
}

const Token &Parser::_advance()
{
    const Token &token = _current();
    if (!_isAtEnd())
        ++_position;
    return token;
}

bool Parser::_match(TokenType type)
{
    if (!_check(type))
        return false;
    _advance();
    return true;
}

const Token &Parser::_expect(TokenType type, const QString &message)
{
    if (_check(type))
        return _advance();
    _fail(message + QStringLiteral(", got ") + tokenTypeText(_current().type));
}

void Parser::_fail(const QString &message) const { throw ParseException(message, _current().pos); }

MathNodePtr Parser::_readNumber()
{
    const Token &token = _advance();
    // The whole run must be the number: "1.2.3" is not read as 1.2.
    if (token.value.count(QLatin1Char('.')) > 1)
        throw NumberFormatException(token.value, token.pos);
    bool ok = false;
    double value = token.value.toLatin1().toDouble(&ok);
    if (!ok) {
        // Out of range: a huge integer part is infinite, a long run of leading zeros underflows.
        const QString integerPart = token.value.section(QLatin1Char('.'), 0, 0);
        const bool huge = std::any_of(integerPart.cbegin(), integerPart.cend(), [](QChar c) { return c != u'0'; });
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return makeNode<NumberNode>(value);
}

// ---- expression grammar ----

MathNodePtr Parser::_parseTopLevel()
{
    MathNodePtr first = _parseEquation();
    if (!_check(TokenType::comma))
        return first;
    MathNodeList items;
    items.push_back(std::move(first));
    while (_match(TokenType::comma)) {
        items.push_back(variable(kComma));
        if (!_isAtEnd())
            items.push_back(_parseEquation());
    }
    return makeNode<GroupNode>(std::move(items));
}

MathNodePtr Parser::_parseEquation(bool trailingStar)
{
    MathNodePtr left = _parseExpression(trailingStar);
    while (!_isAtEnd() && isRelation(_current().type)) {
        const QString op = _advance().value;
        left = makeNode<BinaryOpNode>(op, std::move(left), _parseExpression(trailingStar));
    }
    return left;
}

MathNodePtr Parser::_parseExpression(bool trailingStar)
{
    MathNodePtr left = _parseTerm(trailingStar);
    while (_check(TokenType::plus) || _check(TokenType::minus)) {
        const QString op = _advance().value;
        left = makeNode<BinaryOpNode>(op, std::move(left), _parseTerm(trailingStar));
    }
    return left;
}

MathNodePtr Parser::_parseTerm(bool trailingStar)
{
    MathNodePtr left = _parsePower();
    for (;;) {
        if (trailingStar && _check(TokenType::multiply)) {
            const Token *next = _peek();
            if (next && (isClosingToken(next->type) || next->type == TokenType::eof)) {
                // A trailing star is a symbol.
                _advance();
                left = makeNode<BinaryOpNode>(QString(), std::move(left), variable(QStringLiteral("*")));
                continue;
            }
        }
        if (_check(TokenType::multiply) || _check(TokenType::divide)) {
            const QString op = _advance().value;
            left = makeNode<BinaryOpNode>(op, std::move(left), _parsePower());
        } else if (_isImplicitMultiply()) {
            left = makeNode<BinaryOpNode>(QString(), std::move(left), _parsePower());
        } else {
            return left;
        }
    }
}

bool Parser::_isImplicitMultiply() const { return _startsImplicitFactor(false); }

// Whether the current token starts another factor of an implicit product; the main and the cell
// grammar differ only in the commands that end a product.
bool Parser::_startsImplicitFactor(bool cell) const
{
    const Token &token = _current();
    switch (token.type) {
    case TokenType::command:
        if (token.value == QLatin1String("end") || token.value == QLatin1String("}"))
            return false;
        if (cell)
            return !(_inArrayRows && token.value == QLatin1String("hdashline"));
        return token.value != QLatin1String("right");
    case TokenType::number:
    case TokenType::variable:
    case TokenType::leftParen:
    case TokenType::leftBracket:
    case TokenType::leftBrace:
    case TokenType::pipe:
    case TokenType::unknown:
        return true;
    case TokenType::rightBracket:
        return _bracketDepth == 0;
    default:
        return false;
    }
}

void Parser::_readScripts(_Scripts &scripts, bool cell)
{
    int primeNesting = 0;
    for (;;) {
        if (_match(TokenType::caret)) {
            scripts.sup = cell ? _parseCellAtom() : _parseAtom();
            primeNesting = 0;
        } else if (_match(TokenType::underscore)) {
            scripts.sub = cell ? _parseCellAtom() : _parseAtom();
        } else if (_check(TokenType::prime)) {
            // Each further prime wraps the superscript one level deeper.
            if (scripts.sup && ++primeNesting > kMaxNestingDepth)
                throw NestingTooDeep(_current().pos);
            _advance();
            MathNodePtr prime = variable(kPrime);
            scripts.sup = scripts.sup ? groupOf(std::move(scripts.sup), std::move(prime)) : std::move(prime);
        } else {
            return;
        }
    }
}

MathNodePtr Parser::_attachScripts(MathNodePtr base, _Scripts scripts)
{
    if (scripts.sub && scripts.sup)
        return makeNode<SubSuperscriptNode>(std::move(base), std::move(scripts.sub), std::move(scripts.sup));
    if (scripts.sup)
        return makeNode<SuperscriptNode>(std::move(base), std::move(scripts.sup));
    if (scripts.sub)
        return makeNode<SubscriptNode>(std::move(base), std::move(scripts.sub));
    return base;
}

MathNodePtr Parser::_parsePower()
{
    MathNodePtr base = _parseUnary();
    _Scripts scripts;
    _readScripts(scripts, false);
    if (!scripts.sub && !scripts.sup && _check(TokenType::leftParen)) {
        const MathNodeKind kind = base->nodeKind();
        if (kind == MathNodeKind::variable || kind == MathNodeKind::text || kind == MathNodeKind::bold
            || kind == MathNodeKind::decoration || kind == MathNodeKind::mathcal) {
            _advance();
            MathNodePtr argument = _parseFunctionArgument();
            _expect(TokenType::rightParen, QStringLiteral("Expected \")\" after function argument"));
            if (const auto *var = base->as<VariableNode>())
                return makeNode<FunctionNode>(var->name, std::move(argument), true);
            if (const auto *text = base->as<TextNode>())
                return makeNode<FunctionNode>(text->text, std::move(argument), true);
            MathNodeList items;
            items.push_back(std::move(base));
            items.push_back(variable(QStringLiteral("(")));
            items.push_back(std::move(argument));
            items.push_back(variable(QStringLiteral(")")));
            return makeNode<GroupNode>(std::move(items));
        }
    }
    return _attachScripts(std::move(base), std::move(scripts));
}

MathNodePtr Parser::_parseUnary() { return _parseSigned(false); }

MathNodePtr Parser::_parseSigned(bool cell)
{
    for (;;) {
        if (_check(TokenType::minus) || _check(TokenType::plus)) {
            const Token *next = _peek();
            if (next && isClosingToken(next->type))
                return variable(_advance().value);
        }
        if (_match(TokenType::plus))
            continue; // a leading plus leaves no node
        if (_check(TokenType::minus)) {
            _NestingGuard guard(*this);
            _advance();
            return makeNode<UnaryOpNode>(QStringLiteral("-"), _parseSigned(cell));
        }
        return cell ? _parseCellAtom() : _parseAtom();
    }
}

MathNodePtr Parser::_parseEquationListUntil(TokenType closing, bool allowTrailingComma)
{
    MathNodePtr first = _parseEquation();
    if (!_check(TokenType::comma))
        return first;
    MathNodeList items;
    items.push_back(std::move(first));
    while (_match(TokenType::comma)) {
        items.push_back(variable(kComma));
        if (allowTrailingComma && _check(closing))
            break;
        items.push_back(_parseEquation());
    }
    return makeNode<GroupNode>(std::move(items));
}

MathNodePtr Parser::_parseAtom()
{
    _NestingGuard guard(*this);
    const Token &token = _current();
    switch (token.type) {
    case TokenType::number:
        return _readNumber();
    case TokenType::variable:
        return variable(_advance().value);
    case TokenType::leftParen: {
        _advance();
        MathNodePtr content = _parseEquationListUntil(TokenType::rightParen, false);
        _expect(TokenType::rightParen, QStringLiteral("Expected \")\""));
        return makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), std::move(content));
    }
    case TokenType::leftBrace: {
        _advance();
        if (_match(TokenType::rightBrace))
            return emptyGroup();
        MathNodePtr content = _parseEquationListUntil(TokenType::rightBrace, true);
        _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\""));
        return content;
    }
    case TokenType::leftBracket:
        return _parseTriedBracket();
    case TokenType::command:
        if (token.value == QLatin1String("right"))
            _fail(QStringLiteral("Unexpected \\right"));
        if (token.value == QLatin1String("end"))
            _fail(QStringLiteral("Unexpected \\end"));
        if (token.value == QLatin1String("}"))
            _fail(QStringLiteral("Unexpected \\}"));
        return _parseCommand();
    default:
        if (_isSymbolToken(false))
            return variable(_advance().value);
        break;
    }
    _fail(QStringLiteral("Unexpected token: ") + tokenTypeText(token.type));
}

// Tokens that an atom takes as a symbol of their own text ("]" only outside tried bracket groups).
bool Parser::_isSymbolToken(bool cell) const
{
    switch (_current().type) {
    case TokenType::rightBracket:
        return _bracketDepth == 0;
    case TokenType::pipe:
    case TokenType::multiply:
        return !cell;
    case TokenType::plus:
    case TokenType::minus:
    case TokenType::lessThan:
    case TokenType::greaterThan:
    case TokenType::equals:
    case TokenType::comma:
    case TokenType::unknown:
        return true;
    default:
        return false;
    }
}

MathNodePtr Parser::_parseTriedBracket()
{
    const int start = _position;
    const int savedDepth = _bracketDepth;
    // A group that failed once fails again from the same place: don't reparse it (that is exponential
    // for nested unclosed brackets).
    if (!_failedBrackets[size_t(start)]) {
        try {
            _advance();
            ++_bracketDepth;
            MathNodePtr content = _parseEquationListUntil(TokenType::rightBracket, false);
            _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\""));
            _bracketDepth = savedDepth;
            return makeNode<DelimiterNode>(QStringLiteral("["), QStringLiteral("]"), std::move(content));
        } catch (const NestingTooDeep &) {
            throw;
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
        _failedBrackets[size_t(start)] = true;
    }
    // The bracket falls back to a plain symbol and parsing resumes right after it.
    _position = start + 1;
    _bracketDepth = savedDepth;
    return variable(QStringLiteral("["));
}

MathNodePtr Parser::_parseFunctionArgument()
{
    MathNodeList items;
    while (!_check(TokenType::rightParen) && !_isAtEnd()) {
        items.push_back(_parseEquation());
        if (_match(TokenType::comma))
            items.push_back(variable(kComma));
    }
    if (items.size() == 1)
        return std::move(items.front());
    return makeNode<GroupNode>(std::move(items));
}

// ---- command table ----

MathNodePtr Parser::_parseCommand()
{
    const QString name = _advance().value;
    const auto &table = commandTable();
    const auto it = table.constFind(name);
    if (it == table.constEnd())
        return variable(QLatin1Char('\\') + name);
    const CommandEntry &entry = *it;
    switch (entry.handler) {
    case Handler::frac: return _parseFrac();
    case Handler::binom: return _parseBinom();
    case Handler::sqrt: return _parseSqrt();
    case Handler::underset: return _parseUnderset();
    case Handler::tag: return _parseTag();
    case Handler::function: return _parseFunctionWithPossibleExponent(name);
    case Handler::bigOperator: return _parseBigOperator(name);
    case Handler::specialFunction: return _parseSpecialFunctionCall(entry.argument);
    case Handler::greek: return variable(QLatin1Char('\\') + name);
    case Handler::symbol: return variable(entry.argument);
    case Handler::space: return makeNode<SpaceNode>(entry.argument);
    case Handler::decoration: return _parseDecoration(name);
    case Handler::leftRight: return _parseLeftRight();
    case Handler::text: return _parseText();
    case Handler::operatorname: return _parseOperatorname();
    case Handler::bold: return _parseBold();
    case Handler::mathcal: return _parseMathcal();
    case Handler::mathbb: return _parseMathbb();
    case Handler::mathfrak: return _parseMathfrak();
    case Handler::mathscr: return _parseMathscr();
    case Handler::mathtt: return _parseMathtt();
    case Handler::mathsf: return _parseMathsf();
    case Handler::xArrow: return _parseXArrow(entry.argument);
    case Handler::begin: return _parseEnvironment();
    case Handler::substack: return _parseSubstack();
    case Handler::escapedBraces: return _parseEscapedBraces();
    case Handler::bigDelimiter: return _parseBigDelimiter(name);
    case Handler::limits: return emptyGroup();
    }
    return variable(QLatin1Char('\\') + name);
}

std::pair<MathNodePtr, MathNodePtr> Parser::_parseTwoBracedEquations(const char *firstOpen, const char *firstClose,
                                                                     const char *secondOpen, const char *secondClose)
{
    _expect(TokenType::leftBrace, QString::fromLatin1(firstOpen));
    MathNodePtr first = _parseEquation();
    _expect(TokenType::rightBrace, QString::fromLatin1(firstClose));
    _expect(TokenType::leftBrace, QString::fromLatin1(secondOpen));
    MathNodePtr second = _parseEquation();
    _expect(TokenType::rightBrace, QString::fromLatin1(secondClose));
    return {std::move(first), std::move(second)};
}

MathNodePtr Parser::_parseFrac()
{
    auto [numerator, denominator] =
        _parseTwoBracedEquations("Expected \"{\" after \\frac", "Expected \"}\" after numerator",
                                 "Expected \"{\" for denominator", "Expected \"}\" after denominator");
    return makeNode<FractionNode>(std::move(numerator), std::move(denominator));
}

MathNodePtr Parser::_parseBinom()
{
    auto [top, bottom] = _parseTwoBracedEquations("Expected \"{\" after \\binom", "Expected \"}\" after top",
                                                  "Expected \"{\" for bottom", "Expected \"}\" after bottom");
    return makeNode<BinomNode>(std::move(top), std::move(bottom));
}

MathNodePtr Parser::_parseUnderset()
{
    auto [sub, content] = _parseTwoBracedEquations(
        "Expected \"{\" after \\underset", "Expected \"}\" after underset subscript",
        "Expected \"{\" for underset content", "Expected \"}\" after underset content");
    return makeNode<SubscriptNode>(std::move(content), std::move(sub));
}

MathNodePtr Parser::_parseSqrt()
{
    MathNodePtr index;
    if (_match(TokenType::leftBracket)) {
        index = _parseSqrtIndex();
        _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after sqrt index"));
    }
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\sqrt"));
    MathNodePtr radicand = _parseEquation();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after radicand"));
    return makeNode<SqrtNode>(std::move(index), std::move(radicand));
}

MathNodePtr Parser::_parseSqrtIndex()
{
    MathNodeList items;
    // Every round consumes at least one token or throws.
    while (!_check(TokenType::rightBracket) && !_isAtEnd()) {
        if (MathNodePtr term = _parseSqrtIndexTerm())
            items.push_back(std::move(term));
        if (_check(TokenType::plus) || _check(TokenType::minus))
            items.push_back(variable(_advance().value));
    }
    if (items.empty())
        return emptyGroup();
    if (items.size() == 1)
        return std::move(items.front());
    return makeNode<GroupNode>(std::move(items));
}

MathNodePtr Parser::_parseSqrtIndexTerm()
{
    const Token &token = _current();
    switch (token.type) {
    case TokenType::number:
        return _readNumber();
    case TokenType::variable:
        return variable(_advance().value);
    case TokenType::command: {
        _NestingGuard guard(*this);
        return _parseCommand();
    }
    case TokenType::plus:
    case TokenType::minus:
        return nullptr; // a sign with no term before it; the caller takes it
    default:
        _fail(QStringLiteral("Unexpected token in sqrt index: ") + tokenTypeText(token.type));
    }
}

QString Parser::_readRawBraced(const char *openMessage, bool restoreSpaces)
{
    _expect(TokenType::leftBrace, QString::fromLatin1(openMessage));
    QString text;
    int depth = 1;
    // Where the previous token's last character was; a wider gap stood for white space.
    int lastEnd = _current().pos;
    while (!_isAtEnd() && depth >= 1) {
        const Token &token = _advance();
        if (token.type == TokenType::leftBrace) {
            text += QLatin1Char('{');
            ++depth;
            lastEnd = token.pos;
        } else if (token.type == TokenType::rightBrace) {
            if (depth >= 2)
                text += QLatin1Char('}');
            --depth;
            lastEnd = token.pos;
        } else {
            if (restoreSpaces && token.pos > lastEnd + 1)
                text += QLatin1Char(' ');
            text += token.value;
            lastEnd = token.pos + int(token.value.size()) - 1;
        }
    }
    return text;
}

MathNodePtr Parser::_parseTag() { return makeNode<TagNode>(_readRawBraced("Expected \"{\" after \\tag", false)); }

MathNodePtr Parser::_parseOperatorname()
{
    const QString name = _readRawBraced("Expected \"{\" after \\operatorname", false);
    return makeNode<FunctionNode>(name, emptyGroup(), false);
}

MathNodePtr Parser::_parseText() { return makeNode<TextNode>(_readRawBraced("Expected \"{\" after \\text", true)); }

MathNodePtr Parser::_parseFunctionWithPossibleExponent(const QString &name)
{
    MathNodePtr sub;
    MathNodePtr sup;
    if (_match(TokenType::underscore))
        sub = _parseAtom();
    if (_match(TokenType::caret))
        sup = _parseAtom();
    MathNodePtr argument;
    bool hasParentheses = false;
    if (_match(TokenType::leftBrace)) {
        argument = _parseEquation();
        _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after function argument"));
    } else if (_match(TokenType::leftParen)) {
        argument = _parseFunctionArgument();
        _expect(TokenType::rightParen, QStringLiteral("Expected \")\" after function argument"));
        hasParentheses = true;
    } else {
        argument = _parseAtom();
    }
    MathNodePtr node = makeNode<FunctionNode>(name, std::move(argument), hasParentheses);
    if (sub)
        node = makeNode<SubscriptNode>(std::move(node), std::move(sub));
    if (sup)
        node = makeNode<SuperscriptNode>(std::move(node), std::move(sup));
    return node;
}

MathNodePtr Parser::_parseBigOperator(const QString &name)
{
    const auto &symbols = bigOperatorSymbols();
    const auto symbol = symbols.constFind(name);
    MathNodePtr base = symbol != symbols.constEnd() ? variable(*symbol)
                                                    : makeNode<FunctionNode>(name, emptyGroup(), false);
    std::optional<bool> limits;
    if (_checkCommand("limits")) {
        _advance();
        limits = true;
    } else if (_checkCommand("nolimits")) {
        _advance();
        limits = false;
    }
    MathNodePtr sub;
    MathNodePtr sup;
    while (_check(TokenType::underscore) || _check(TokenType::caret)) {
        // The first of each script wins; a repeated marker is dropped and what follows stays.
        MathNodePtr &slot = _advance().type == TokenType::underscore ? sub : sup;
        if (!slot)
            slot = _parseAtom();
    }
    if (sub && sup)
        return makeNode<SubSuperscriptNode>(std::move(base), std::move(sub), std::move(sup), limits);
    if (sub)
        return makeNode<SubscriptNode>(std::move(base), std::move(sub), limits);
    if (sup)
        return makeNode<SuperscriptNode>(std::move(base), std::move(sup), limits);
    return base;
}

MathNodePtr Parser::_parseSpecialFunctionCall(const QString &symbol)
{
    if (!_match(TokenType::leftParen))
        return variable(symbol);
    MathNodePtr argument = _parseFunctionArgument();
    _expect(TokenType::rightParen, QStringLiteral("Expected \")\" after function argument"));
    return makeNode<FunctionNode>(symbol, std::move(argument), true);
}

MathNodePtr Parser::_parseBracedOrAtom(const char *closingMessage)
{
    if (!_match(TokenType::leftBrace))
        return _parseAtom();
    MathNodePtr content = _parseEquation();
    _expect(TokenType::rightBrace, QString::fromLatin1(closingMessage));
    return content;
}

MathNodePtr Parser::_parseDecoration(const QString &kind)
{
    return makeNode<DecorationNode>(kind, _parseBracedOrAtom("Expected \"}\" after decoration content"));
}

MathNodePtr Parser::_parseBold() { return makeNode<BoldNode>(_parseBracedOrAtom("Expected \"}\" after bold content")); }
MathNodePtr Parser::_parseMathcal()
{
    return makeNode<MathcalNode>(_parseBracedOrAtom("Expected \"}\" after mathcal content"));
}
MathNodePtr Parser::_parseMathbb()
{
    return makeNode<MathbbNode>(_parseBracedOrAtom("Expected \"}\" after mathbb content"));
}
MathNodePtr Parser::_parseMathfrak()
{
    return makeNode<MathfrakNode>(_parseBracedOrAtom("Expected \"}\" after mathfrak content"));
}
MathNodePtr Parser::_parseMathscr()
{
    return makeNode<MathscrNode>(_parseBracedOrAtom("Expected \"}\" after mathscr content"));
}
MathNodePtr Parser::_parseMathtt()
{
    return makeNode<MathttNode>(_parseBracedOrAtom("Expected \"}\" after mathtt content"));
}
MathNodePtr Parser::_parseMathsf()
{
    return makeNode<MathsfNode>(_parseBracedOrAtom("Expected \"}\" after mathsf content"));
}

MathNodePtr Parser::_parseXArrow(const QString &direction)
{
    MathNodePtr below;
    if (_match(TokenType::leftBracket)) {
        // "]" ends the label, as inside a tried bracket group.
        ++_bracketDepth;
        below = _parseEquation();
        --_bracketDepth;
        _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after xarrow subscript"));
    }
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\x") + direction + QStringLiteral("arrow"));
    MathNodePtr above = _parseEquation();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after xarrow label"));
    return makeNode<XArrowNode>(direction, std::move(above), std::move(below));
}

MathNodePtr Parser::_parseLeftRight()
{
    const QString left = _parseDelimiter();
    MathNodePtr content = _parseEquationUntilRight();
    if (!_checkCommand("right"))
        _fail(QStringLiteral("Expected \\right"));
    _advance();
    const QString right = _parseDelimiter();
    return makeNode<DelimiterNode>(left, right, std::move(content));
}

QString Parser::_parseDelimiter()
{
    const Token &token = _current();
    if (isDelimiterToken(token.type))
        return _advance().value;
    if (token.type == TokenType::command) {
        if (const std::optional<QString> delimiter = delimiterCommand(token.value)) {
            _advance();
            return *delimiter;
        }
    }
    if (!_isAtEnd() && token.value == QLatin1String(".")) {
        _advance();
        return QString();
    }
    _fail(QStringLiteral("Expected delimiter after \\left or \\right"));
}

// The ordinary levels stop at "\right" by themselves: no relation, sign, star or implicit factor
// starts with it.
MathNodePtr Parser::_parseEquationUntilRight() { return _parseEquation(false); }

MathNodePtr Parser::_parseSubstack()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\substack"));
    MathNodeList lines;
    MathNodeList line;
    const auto endLine = [&lines, &line] {
        if (line.empty())
            lines.push_back(emptyGroup());
        else if (line.size() == 1)
            lines.push_back(std::move(line.front()));
        else
            lines.push_back(makeNode<GroupNode>(std::move(line)));
        line.clear();
    };
    while (!_check(TokenType::rightBrace) && !_isAtEnd()) {
        if (_match(TokenType::backslashBackslash))
            endLine();
        else
            line.push_back(_parseAtom());
    }
    if (!line.empty())
        endLine();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after \\substack content"));
    return makeNode<SubstackNode>(std::move(lines));
}

MathNodePtr Parser::_parseEscapedBraces()
{
    MathNodePtr content = _parseEquationListUntil(TokenType::eof, false);
    if (!_checkCommand("}"))
        _fail(QStringLiteral("Expected \\}"));
    _advance();
    return makeNode<DelimiterNode>(QStringLiteral("{"), QStringLiteral("}"), std::move(content));
}

MathNodePtr Parser::_parseBigDelimiter(const QString &name)
{
    int level = 1;
    if (name.startsWith(QLatin1String("Bigg")))
        level = 4;
    else if (name.startsWith(QLatin1String("bigg")))
        level = 3;
    else if (name.startsWith(QLatin1String("Big")))
        level = 2;
    const QString character = _parseBigDelimiterChar();
    if (name.endsWith(QLatin1Char('r')))
        return makeNode<DelimiterNode>(QString(), character, emptyGroup(), level);
    return makeNode<DelimiterNode>(character, QString(), emptyGroup(), level);
}

QString Parser::_parseBigDelimiterChar()
{
    if (_isAtEnd())
        _fail(QStringLiteral("Expected delimiter after \\big command"));
    const Token &token = _current();
    if (isDelimiterToken(token.type))
        return _advance().value;
    if (token.type == TokenType::command) {
        if (const std::optional<QString> delimiter = delimiterCommand(token.value)) {
            _advance();
            return *delimiter;
        }
    }
    _fail(QStringLiteral("Expected delimiter after \\big command, got ") + tokenTypeText(token.type));
}

// ---- environments and cells ----

MathNodePtr Parser::_parseEnvironment()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\begin"));
    const QString name = _readBracedName();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after environment name"));
    static const QStringList matrixNames = {QStringLiteral("matrix"),  QStringLiteral("pmatrix"),
                                            QStringLiteral("bmatrix"), QStringLiteral("vmatrix"),
                                            QStringLiteral("Vmatrix"), QStringLiteral("Bmatrix"),
                                            QStringLiteral("cases")};
    static const QStringList alignedNames = {QStringLiteral("aligned"), QStringLiteral("gather"),
                                             QStringLiteral("gathered")};
    if (matrixNames.contains(name))
        return _parseMatrix(name);
    if (name == QLatin1String("array"))
        return _parseArray();
    if (alignedNames.contains(name))
        return _parseAligned(name);
    _fail(QStringLiteral("Unknown environment: ") + name);
}

QString Parser::_readBracedName()
{
    QString name;
    while (_check(TokenType::variable))
        name += _advance().value;
    if (name.isEmpty())
        _fail(QStringLiteral("Expected name"));
    return name;
}

std::vector<MathNodeList> Parser::_parseRows(const QString &name, const QString &endMessage,
                                             QList<int> *dashedRowLines)
{
    // Inside an array's rows \hdashline also ends the item before it ("a \hdashline b" is two rows).
    const bool outerArrayRows = _inArrayRows;
    _inArrayRows = dashedRowLines != nullptr;
    const auto restore = qScopeGuard([this, outerArrayRows] { _inArrayRows = outerArrayRows; });
    std::vector<MathNodeList> rows;
    MathNodeList row;
    const auto endRow = [&rows, &row] {
        if (!row.empty()) {
            rows.push_back(std::move(row));
            row.clear();
        }
    };
    while (!_isAtEnd() && !_checkCommand("end")) {
        if (dashedRowLines && _checkCommand("hdashline")) {
            _advance();
            endRow();
            dashedRowLines->append(int(rows.size()) - 1);
        } else if (_match(TokenType::backslashBackslash)) {
            endRow();
        } else if (_match(TokenType::ampersand)) {
            // separates items; an empty cell leaves nothing
        } else {
            row.push_back(_parseCellExpression());
        }
    }
    endRow();
    if (!_checkCommand("end"))
        _fail(endMessage);
    _advance();
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\end"));
    if (_readBracedName() != name)
        _fail(endMessage);
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after environment name"));
    return rows;
}

MathNodePtr Parser::_parseMatrix(const QString &name)
{
    return makeNode<MatrixNode>(name, _parseRows(name, QStringLiteral("Expected \\end{") + name + QLatin1Char('}'), nullptr));
}

MathNodePtr Parser::_parseAligned(const QString &name) { return _parseMatrix(name); }

MathNodePtr Parser::_parseArray()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\begin{array}"));
    const _ArrayAlignment alignment = _parseArrayAlignment();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after array alignment"));
    QList<int> dashedRowLines;
    std::vector<MathNodeList> rows =
        _parseRows(QStringLiteral("array"), QStringLiteral("Expected \\end{array}"), &dashedRowLines);
    return makeNode<MatrixNode>(QStringLiteral("matrix"), std::move(rows), nullIfEmpty(alignment.columnLines),
                                nullIfEmpty(alignment.dashedColumnLines), nullIfEmpty(dashedRowLines));
}

Parser::_ArrayAlignment Parser::_parseArrayAlignment()
{
    _ArrayAlignment alignment;
    int columns = 0;
    while (!_check(TokenType::rightBrace) && !_isAtEnd()) {
        switch (_advance().type) {
        case TokenType::variable: ++columns; break;
        case TokenType::pipe: alignment.columnLines.append(columns - 1); break;
        case TokenType::colon: alignment.dashedColumnLines.append(columns - 1); break;
        default: break;
        }
    }
    return alignment;
}

MathNodePtr Parser::_parseCellExpression()
{
    MathNodePtr item;
    if (_check(TokenType::equals) || _check(TokenType::greaterThan) || _check(TokenType::lessThan)) {
        const QString op = _advance().value;
        item = makeNode<BinaryOpNode>(op, emptyGroup(), _parseCellTerm());
    } else {
        item = _parseCellTerm();
    }
    // Relations and signs are one left-associative level inside a cell.
    while (_check(TokenType::greaterThan) || _check(TokenType::lessThan) || _check(TokenType::equals)
           || _check(TokenType::plus) || _check(TokenType::minus)) {
        const QString op = _advance().value;
        item = makeNode<BinaryOpNode>(op, std::move(item), _parseCellTerm());
    }
    if (_match(TokenType::comma))
        return groupOf(std::move(item), variable(kComma));
    return item;
}

MathNodePtr Parser::_parseCellTerm()
{
    MathNodePtr left = _parseCellPower();
    for (;;) {
        if (_isAtEnd() || _check(TokenType::ampersand) || _check(TokenType::backslashBackslash)
            || _checkCommand("end") || _check(TokenType::plus) || _check(TokenType::minus))
            return left;
        if (_check(TokenType::multiply) || _check(TokenType::divide)) {
            const QString op = _advance().value;
            left = makeNode<BinaryOpNode>(op, std::move(left), _parseCellPower());
        } else if (_isCellImplicitMultiply()) {
            left = makeNode<BinaryOpNode>(QString(), std::move(left), _parseCellPower());
        } else {
            return left;
        }
    }
}

bool Parser::_isCellImplicitMultiply() const { return _startsImplicitFactor(true); }

MathNodePtr Parser::_parseCellPower()
{
    MathNodePtr base = _parseCellUnary();
    _Scripts scripts;
    _readScripts(scripts, true);
    return _attachScripts(std::move(base), std::move(scripts));
}

MathNodePtr Parser::_parseCellUnary() { return _parseSigned(true); }

MathNodePtr Parser::_parseCellAtom()
{
    _NestingGuard guard(*this);
    const Token &token = _current();
    switch (token.type) {
    case TokenType::number:
        return _readNumber();
    case TokenType::variable:
        return variable(_advance().value);
    case TokenType::leftParen: {
        _advance();
        MathNodePtr content = _parseCellExpression();
        _expect(TokenType::rightParen, QStringLiteral("Expected \")\""));
        return makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), std::move(content));
    }
    case TokenType::leftBrace: {
        _advance();
        if (_match(TokenType::rightBrace))
            return emptyGroup();
        MathNodePtr content = _parseCellExpression();
        _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\""));
        return content;
    }
    case TokenType::command:
        if (token.value == QLatin1String("end"))
            return emptyGroup(); // left for the row loop
        return _parseCommand();
    case TokenType::ampersand:
    case TokenType::backslashBackslash:
        return emptyGroup(); // left for the row loop
    default:
        if (_isSymbolToken(true))
            return variable(_advance().value);
        break;
    }
    _fail(QStringLiteral("Unexpected token in matrix cell: ") + tokenTypeText(token.type));
}
