#include "parser/parser_internal.h"

#include "lexer/lexer.h"

#include <QHash>

#include <algorithm>
#include <limits>

using namespace parser_detail;

namespace {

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

} // namespace

MathNodePtr Parser::parse(const QString &input)
{
    Lexer lexer(input);
    _tokens = lexer.tokenize();
    _splitTokens(_tokens);
    _position = 0;
    _middles = 0;
    _bracketDepth = 0;
    _nesting = 0;
    _parenDepth = 0;
    _inArrayRows = false;
    _failedBrackets.assign(size_t(_tokens.size()), false);
    if (_isAtEnd())
        return emptyGroup();
    MathNodePtr root = _parseTopLevel();
    if (!_isAtEnd()) {
        // Nothing is dropped: a token no rule takes fails the formula, which then shows its source.
        _parseAtom();
        _fail(QStringLiteral("Unexpected token: ") + tokenTypeText(_current().type));
    }
    return root;
}

// ---- token primitives ----

namespace {

// How many arguments a command reads as TeX does, one token each when unbraced.
int tokenArguments(const QString &command)
{
    static const QHash<QString, int> counts = {
        {QStringLiteral("frac"), 2},  {QStringLiteral("dfrac"), 2},  {QStringLiteral("tfrac"), 2},
        {QStringLiteral("cfrac"), 2}, {QStringLiteral("binom"), 2},  {QStringLiteral("dbinom"), 2},
        {QStringLiteral("tbinom"), 2}, {QStringLiteral("sqrt"), 1},  {QStringLiteral("pmod"), 1},
    };
    return counts.value(command, 0);
}

// The index just past the group that opens at `i` (a brace or a bracket group).
qsizetype skipGroup(const QList<Token> &tokens, qsizetype i, TokenType open, TokenType close)
{
    int depth = 0;
    for (; i < tokens.size() && tokens.at(i).type != TokenType::eof; ++i) {
        if (tokens.at(i).type == open)
            ++depth;
        else if (tokens.at(i).type == close && --depth == 0)
            return i + 1;
    }
    return i;
}

} // namespace

void Parser::_splitTokens(QList<Token> &tokens)
{
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        Token &token = tokens[i];
        if (token.type == TokenType::number && token.value.count(QLatin1Char('.')) == 2 &&
            token.value.endsWith(QLatin1Char('.'))) {
            // "0.5." is a number and the period after it.
            token.value.chop(1);
            tokens.insert(i + 1, Token{TokenType::unknown, QStringLiteral("."), token.pos + int(token.value.size())});
            continue;
        }
        if (token.type != TokenType::command)
            continue;
        int wanted = tokenArguments(token.value);
        if (wanted == 0)
            continue;
        qsizetype j = i + 1;
        if (token.value == QLatin1String("sqrt") && j < tokens.size() && tokens.at(j).type == TokenType::leftBracket)
            j = skipGroup(tokens, j, TokenType::leftBracket, TokenType::rightBracket);
        for (; wanted > 0 && j < tokens.size() && tokens.at(j).type != TokenType::eof; --wanted) {
            if (tokens.at(j).type == TokenType::leftBrace) {
                j = skipGroup(tokens, j, TokenType::leftBrace, TokenType::rightBrace);
                continue;
            }
            Token &argument = tokens[j];
            if (argument.type == TokenType::number && argument.value.size() > 1) {
                // A digit run gives its first digit; the rest stays for what follows.
                const QString rest = argument.value.mid(1);
                argument.value.truncate(1);
                tokens.insert(j + 1, Token{TokenType::number, rest, argument.pos + 1});
            }
            ++j;
        }
    }
}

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
    return makeNode<NumberNode>(value, token.value);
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
    // {a \over b}: what stands before the command over what follows it, up to the end of the group.
    if (_checkCommand("over") || _checkCommand("atop")) {
        const bool rule = _advance().value == QLatin1String("over");
        return makeNode<FractionNode>(std::move(left), _parseEquation(trailingStar), rule);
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
        if (token.value == QLatin1String("end") || token.value == QLatin1String("}") ||
            token.value == QLatin1String("over") || token.value == QLatin1String("atop"))
            return false;
        if (cell)
            return !(_inArrayRows &&
                     (token.value == QLatin1String("hdashline") || token.value == QLatin1String("hline")));
        return token.value != QLatin1String("right");
    case TokenType::number:
    case TokenType::variable:
    case TokenType::leftParen:
    case TokenType::leftBracket:
    case TokenType::leftBrace:
    case TokenType::pipe:
    case TokenType::unknown:
        return true;
    case TokenType::colon:
        return true;
    case TokenType::rightBracket:
        return _bracketDepth == 0;
    case TokenType::rightParen:
        return _parenDepth == 0;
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
            MathNodePtr argument = _parseParenthesisedArgument();
            MathNodePtr call;
            if (const auto *var = base->as<VariableNode>()) {
                call = makeNode<FunctionNode>(var->name, std::move(argument), true);
            } else if (const auto *text = base->as<TextNode>()) {
                call = makeNode<FunctionNode>(text->text, std::move(argument), true);
            } else {
                MathNodeList items;
                items.push_back(std::move(base));
                items.push_back(variable(QStringLiteral("(")));
                items.push_back(std::move(argument));
                items.push_back(variable(QStringLiteral(")")));
                call = makeNode<GroupNode>(std::move(items));
            }
            // A script after the closing parenthesis applies to the call: f(x)^2.
            _readScripts(scripts, false);
            return _attachScripts(std::move(call), std::move(scripts));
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
        _ParenGuard paren(*this);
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
    case TokenType::rightParen:
        return _parenDepth == 0; // a ")" without an opener is a symbol
    case TokenType::colon:
        return true;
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

MathNodePtr Parser::_parseParenthesisedArgument()
{
    _ParenGuard paren(*this);
    MathNodePtr argument = _parseFunctionArgument();
    _expect(TokenType::rightParen, QStringLiteral("Expected \")\" after function argument"));
    return argument;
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
