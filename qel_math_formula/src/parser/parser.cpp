/*
 * Turns a formula string into a tree of math nodes by recursive descent. parse() lexes the input,
 * adjusts the tokens and checks that braces and environments pair; if they do, an atom that cannot
 * be read is undone and shown as typed, otherwise a strict parse runs only to raise an error.
 * Control descends from _parseSequence through equation, expression, term, power and unary to
 * _parseAtom, and returns at a token the lower levels do not take. Shared depth counters decide
 * whether a closer ends a group or is a symbol, while failure marks and a retry budget bound the
 * backtracking.
 */
#include "parser/parser_internal.h"

#include "ast/symbol_classes.h"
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

// Only these token types build relation nodes in _parseEquation. A written \le is a command, so it
// joins its neighbours as a symbol through _parseTerm.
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
    _input = input;
    Lexer lexer(input);
    _tokens = lexer.tokenize();
    // Must come before the failure tables are sized: splitting can change the token count, and
    // those tables are indexed by token position.
    _splitTokens(_tokens);
    _position = 0;
    _middles = 0;
    _bracketDepth = 0;
    _nesting = _outerNesting;
    _parenDepth = 0;
    _escapedBraces = 0;
    _retried = 0;
    _inArrayRows = false;
    _inCell = false;
    _failedBrackets.assign(size_t(_tokens.size()), false);
    _failedAtoms.assign(size_t(_tokens.size()), false);
    if (_isAtEnd())
        return emptyGroup();
    // Sets the mode for the whole parse: lenient recovers from a bad atom by showing it as typed,
    // while strict lets exceptions out, except those a tried square bracket absorbs.
    _lenient = _balanced();
    if (!_lenient) {
        // Braces or environments that do not pair: the formula shows its source, with the first fault.
        _parseTopLevel();
        // Reading stopped at a token the grammar does not take there; asking for an atom gives its
        // more exact message, such as "Unexpected \right".
        if (!_isAtEnd())
            _parseAtom();
        if (!_isAtEnd())
            _fail(QStringLiteral("Unexpected token: ") + tokenTypeText(_current().type));
        // Reached when the strict parse found nothing to object to, so this branch never returns a
        // tree.
        _fail(QStringLiteral("Unbalanced braces or environments"));
    }
    // From here on the braces and environments are known to pair, which the bracket pass and the
    // row test rely on.
    _markUnpairedBrackets();
    if (_hasTopLevelRows())
        return _parseTopLevelRows();
    return _parseTopLevel();
}

// ---- token primitives ----

namespace {

// How many arguments a command reads as TeX does, one token each when unbraced.
int tokenArguments(const QString &command)
{
    static const QHash<QString, int> counts = {
        {QStringLiteral("frac"), 2},   {QStringLiteral("dfrac"), 2}, {QStringLiteral("tfrac"), 2},
        {QStringLiteral("cfrac"), 2},  {QStringLiteral("binom"), 2}, {QStringLiteral("dbinom"), 2},
        {QStringLiteral("tbinom"), 2}, {QStringLiteral("sqrt"), 1},  {QStringLiteral("pmod"), 1},
    };
    // 0 for a command outside the table, after which _splitTokens cuts nothing on its behalf.
    return counts.value(command, 0);
}

} // namespace

// Rewrites the token list before parsing: splits a period off a number, turns ties into control
// spaces, and cuts digit runs where a command takes single digits. The list must end with eof,
// because an unclosed group is taken to reach that far.
void Parser::_splitTokens(QList<Token> &tokens)
{
    // Every step is one pass over the tokens: a formula of unclosed groups must not make this quadratic.
    QList<Token> out;
    out.reserve(tokens.size() + 16);
    for (Token &token : tokens) {
        // With two points, one of them last, only the last is cut off: "0.5." at 3 becomes "0.5"
        // at 3 and "." at 6. "1.2.3" does not end in a point and is left for _readNumber to
        // refuse.
        if (token.type == TokenType::number && token.value.count(QLatin1Char('.')) == 2 &&
            token.value.endsWith(QLatin1Char('.'))) {
            // "0.5." is a number and the period after it.
            token.value.chop(1);
            const int period = token.pos + int(token.value.size());
            out.append(std::move(token));
            out.append(Token{TokenType::unknown, QStringLiteral("."), period});
            continue;
        }
        if (token.type == TokenType::unknown && token.value == QLatin1String("~")) {
            // A tie is a space that does not break (10~\mathrm{m}), as the control space "\ " is.
            token.type = TokenType::command;
            token.value = QStringLiteral(" ");
        }
        out.append(std::move(token));
    }
    tokens = std::move(out);
    const qsizetype n = tokens.size();
    // Where each brace or bracket group ends (the index after its closer, or the end token's).
    std::vector<qsizetype> groupEnd(size_t(n), n - 1);
    // Indices of the openers still waiting for a closer. Braces and brackets pair separately here,
    // and an opener left over keeps n - 1, so a jump from it lands on eof and ends the search for
    // arguments.
    std::vector<qsizetype> braces;
    std::vector<qsizetype> brackets;
    for (qsizetype i = 0; i < n; ++i) {
        switch (tokens.at(i).type) {
        case TokenType::leftBrace:
            braces.push_back(i);
            break;
        case TokenType::leftBracket:
            brackets.push_back(i);
            break;
        case TokenType::rightBrace:
            if (!braces.empty()) {
                groupEnd[size_t(braces.back())] = i + 1;
                braces.pop_back();
            }
            break;
        case TokenType::rightBracket:
            if (!brackets.empty()) {
                groupEnd[size_t(brackets.back())] = i + 1;
                brackets.pop_back();
            }
            break;
        default:
            break;
        }
    }
    // How many leading digits of a number token its commands take one by one (\frac12, \frac123).
    std::vector<int> cuts(size_t(n), 0);
    bool anyCut = false;
    for (qsizetype i = 0; i < n; ++i) {
        const Token &token = tokens.at(i);
        if (token.type != TokenType::command)
            continue;
        // For \frac123 the token "123" is met twice: three digits are uncut, so one is taken; two
        // are left, so another is. The cut is then 2, and "3" follows the fraction.
        int wanted = tokenArguments(token.value);
        if (wanted == 0)
            continue;
        qsizetype j = i + 1;
        // The optional index is stepped over first, so \sqrt[3]27 cuts "27" and not the 3.
        if (token.value == QLatin1String("sqrt") && j < n && tokens.at(j).type == TokenType::leftBracket)
            j = groupEnd[size_t(j)];
        for (; wanted > 0 && j < n && tokens.at(j).type != TokenType::eof; --wanted) {
            const Token &argument = tokens.at(j);
            if (argument.type == TokenType::leftBrace) {
                j = groupEnd[size_t(j)];
            } else if (argument.type == TokenType::number && argument.value.size() - cuts[size_t(j)] > 1) {
                ++cuts[size_t(j)]; // a digit run gives its first digit; the rest stays for what follows
                anyCut = true;
            } else {
                // Any other token, or the last uncut digit of a run, is one whole argument, so the
                // search moves on to the next token.
                ++j;
            }
        }
    }
    if (!anyCut)
        return;
    out.clear();
    out.reserve(n + 16);
    for (qsizetype i = 0; i < n; ++i) {
        Token &token = tokens[i];
        // Smaller than the token's length, as a digit is cut only while more than one remains, so
        // the token itself never becomes empty. "123" at 5 with a cut of 2 gives "1" at 5, "2" at
        // 6 and "3" at 7.
        const int cut = cuts[size_t(i)];
        for (int k = 0; k < cut; ++k)
            out.append(Token{TokenType::number, token.value.mid(k, 1), token.pos + k});
        if (cut > 0) {
            token.value = token.value.mid(cut);
            token.pos += cut;
        }
        if (token.type == TokenType::unknown && token.value == QLatin1String("~")) {
            // A tie is a space that does not break (10~\mathrm{m}), as the control space "\ " is.
            token.type = TokenType::command;
            token.value = QStringLiteral(" ");
        }
        out.append(std::move(token));
    }
    tokens = std::move(out);
}

// Null on the last token, so callers test the pointer before using it.
const Token *Parser::_peek() const
{
    if (_position + 1 < _tokens.size())
        return &_tokens.at(_position + 1);
    return nullptr;
}

// False at the end whatever type is asked for, so eof cannot be tested with it.
bool Parser::_check(TokenType type) const { return !_isAtEnd() && _current().type == type; }

bool Parser::_checkCommand(const char *name) const
{
    return _check(TokenType::command) && _current().value == QLatin1String(name);
}

// Returns the token just passed. At the end it does not move, and repeated calls give the same
// token. The reference points into _tokens, so it holds only while that list is unchanged.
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

// On a mismatch nothing is consumed, and the error names the kind found, as in: Expected "}", got
// TokenType.eof.
const Token &Parser::_expect(TokenType type, const QString &message)
{
    if (_check(type))
        return _advance();
    _fail(message + QStringLiteral(", got ") + tokenTypeText(_current().type));
}

// Reports the position of the token not yet consumed, so it has to be called before advancing past
// the culprit. It always throws, which is why callers have no return after it.
void Parser::_fail(const QString &message) const { throw ParseException(message, _current().pos); }

MathNodePtr Parser::_readNumber()
{
    // Errors below take their position from this token, because _current() has already moved on.
    const Token &token = _advance();
    // The whole run must be the number: "1.2.3" is not read as 1.2.
    if (token.value.count(QLatin1Char('.')) > 1)
        throw NumberFormatException(token.value, token.pos);
    bool ok = false;
    double value = token.value.toLatin1().toDouble(&ok);
    if (!ok) {
        // Out of range: a huge integer part is infinite, a long run of leading zeros underflows.
        const QString integerPart = token.value.section(QLatin1Char('.'), 0, 0);
        // One nonzero digit before the point tells overflow from underflow: 400 nines give
        // infinity, while "0." followed by 400 zeros and a 1 gives 0.
        const bool huge = std::any_of(integerPart.cbegin(), integerPart.cend(), [](QChar c) { return c != u'0'; });
        value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // The node gets the source text beside the value, which keeps digits that a double cannot
    // hold.
    return makeNode<NumberNode>(value, token.value);
}

// ---- balance ----

namespace {

// The environment name that follows `begin`/`end` at index i, or empty when it is not written as one.
QString environmentNameAt(const QList<Token> &tokens, qsizetype i)
{
    if (i + 1 >= tokens.size() || tokens.at(i + 1).type != TokenType::leftBrace)
        return {};
    // Variable tokens are joined, with one star allowed at the end, so \begin{align*} gives
    // "align*". Any other token before the brace makes the result empty.
    QString name;
    qsizetype j = i + 2;
    for (; j < tokens.size() && tokens.at(j).type == TokenType::variable; ++j)
        name += tokens.at(j).value;
    if (j < tokens.size() && tokens.at(j).type == TokenType::multiply) {
        name += QLatin1Char('*');
        ++j;
    }
    if (j >= tokens.size() || tokens.at(j).type != TokenType::rightBrace)
        return {};
    return name;
}

bool isCommand(const Token &token, const char *name)
{
    return token.type == TokenType::command && token.value == QLatin1String(name);
}

} // namespace

// A brace must not close before one opens, and environments must end in reverse order of opening
// under the same name: "}{" fails at its first token. \{ and \} are commands and do not count.
bool Parser::_balanced() const
{
    int depth = 0;
    std::vector<QString> environments;
    for (qsizetype i = 0; i < _tokens.size(); ++i) {
        const Token &token = _tokens.at(i);
        if (token.type == TokenType::leftBrace) {
            ++depth;
        } else if (token.type == TokenType::rightBrace) {
            if (--depth < 0)
                return false;
        } else if (isCommand(token, "begin") || isCommand(token, "end")) {
            const QString name = environmentNameAt(_tokens, i);
            // A name that cannot be read counts as unbalanced, which sends parse() into strict
            // mode.
            if (name.isEmpty())
                return false;
            if (token.value == QLatin1String("begin")) {
                environments.push_back(name);
            } else {
                if (environments.empty() || environments.back() != name)
                    return false;
                environments.pop_back();
            }
        }
    }
    return depth == 0 && environments.empty();
}

bool Parser::_hasTopLevelRows() const
{
    int depth = 0;
    int environments = 0;
    for (const Token &token : _tokens) {
        switch (token.type) {
        case TokenType::leftBrace:
            ++depth;
            break;
        case TokenType::rightBrace:
            --depth;
            break;
        case TokenType::ampersand:
        case TokenType::backslashBackslash:
            if (depth == 0 && environments == 0)
                return true;
            break;
        case TokenType::command:
            if (token.value == QLatin1String("begin"))
                ++environments;
            else if (token.value == QLatin1String("end"))
                --environments;
            break;
        default:
            break;
        }
    }
    return false;
}

void Parser::_markUnpairedBrackets()
{
    // One pass pairs "(" with ")" and "[" with "]" within each group; one without a partner is a
    // symbol from the start, so no reading is tried and undone for it ((0,1], [0,1), a lone "(").
    struct Level {
        std::vector<qsizetype> parens;
        std::vector<qsizetype> brackets;
    };
    std::vector<Level> levels(1);
    // The mark goes into the table that the reader of that opener consults: _failedAtoms for "(",
    // tested by _parsePower and _parseAtom, and _failedBrackets for "[", tested by
    // _parseTriedBracket.
    const auto unpaired = [this](const std::vector<qsizetype> &open) {
        for (qsizetype i : open) {
            if (_tokens.at(i).type == TokenType::leftParen)
                _failedAtoms[size_t(i)] = true;
            else
                _failedBrackets[size_t(i)] = true;
        }
    };
    for (qsizetype i = 0; i < _tokens.size(); ++i) {
        const Token &token = _tokens.at(i);
        // Delimiters after \left, \right, \middle and the \big family are not brackets of the text.
        const bool delimiter =
            i > 0 && _tokens.at(i - 1).type == TokenType::command &&
            (_tokens.at(i - 1).value == QLatin1String("left") || _tokens.at(i - 1).value == QLatin1String("right") ||
             _tokens.at(i - 1).value == QLatin1String("middle") ||
             _tokens.at(i - 1).value.startsWith(QLatin1String("big")) ||
             _tokens.at(i - 1).value.startsWith(QLatin1String("Big")));
        // The lists of the innermost group. Adding or removing a level invalidates this reference,
        // so it must not be used after either.
        Level &level = levels.back();
        switch (token.type) {
        case TokenType::leftBrace:
            levels.emplace_back();
            break;
        case TokenType::ampersand:
        case TokenType::backslashBackslash:
            // A bracket does not pair across cells or lines.
            unpaired(level.parens);
            unpaired(level.brackets);
            level.parens.clear();
            level.brackets.clear();
            break;
        case TokenType::rightBrace:
            if (levels.size() > 1) {
                unpaired(levels.back().parens);
                unpaired(levels.back().brackets);
                levels.pop_back();
            }
            break;
        case TokenType::leftParen:
            if (!delimiter)
                level.parens.push_back(i);
            break;
        case TokenType::rightParen:
            // A closer without an opener is ignored: in (0,1] the "]" finds an empty list, and the
            // "(" stays in its own list until the end, where it is marked.
            if (!delimiter && !level.parens.empty())
                level.parens.pop_back();
            break;
        case TokenType::leftBracket:
            if (!delimiter)
                level.brackets.push_back(i);
            break;
        case TokenType::rightBracket:
            if (!delimiter && !level.brackets.empty())
                level.brackets.pop_back();
            break;
        default:
            break;
        }
    }
    for (const Level &level : levels) {
        unpaired(level.parens);
        unpaired(level.brackets);
    }
}

// Returns to the place and bracket context of a saved state. The failure tables and _retried are
// not part of it: they have to outlive the undo, or the same attempt would be repeated and its
// cost forgotten.
void Parser::_restore(const SavedState &s)
{
    _position = s.position;
    _bracketDepth = s.bracketDepth;
    _parenDepth = s.parenDepth;
    _middles = s.middles;
    _escapedBraces = s.escapedBraces;
    _inArrayRows = s.inArrayRows;
    _inCell = s.inCell;
}

// Charges an undone attempt by the tokens it read, at least one, against a budget linear in the
// formula: 100 tokens allow 1600 + 65536 = 67136. Beyond that WholeFormulaFailure is thrown, which
// the recovery code in _parseAtom, _parsePower and _parseTriedBracket passes on. Call it before
// _restore, while _position still marks the failure.
void Parser::_chargeRetry(int tokens)
{
    _retried += std::max(tokens, 1);
    if (_retried > 16 * _tokens.size() + 65536)
        throw WholeFormulaFailure(QStringLiteral("Formula too irregular"), _current().pos);
}

// ---- expression grammar ----

namespace {

// A sign or an operator standing last before one of these is a symbol: {}^{2-}, a_{n+}.
bool endsOperand(const Token &token)
{
    // Wider than isClosingToken: cell and row ends count too, and so do the commands that close a
    // construct.
    switch (token.type) {
    case TokenType::eof:
    case TokenType::rightBrace:
    case TokenType::rightBracket:
    case TokenType::rightParen:
    case TokenType::ampersand:
    case TokenType::backslashBackslash:
        return true;
    case TokenType::command:
        return token.value == QLatin1String("end") || token.value == QLatin1String("right") ||
               token.value == QLatin1String("}");
    default:
        return false;
    }
}

// Whether the last thing written in `node` is a relation or binary-operator symbol (x \le, 2 \times).
bool endsInOperatorSymbol(const MathNode &node)
{
    // Operator chains lean left, so the last thing written is found down the right children: x \le
    // is an implicit product whose right child is the \le.
    const MathNode *last = &node;
    while (const auto *op = last->as<BinaryOpNode>())
        last = op->right.get();
    const auto *symbol = last->as<VariableNode>();
    return symbol && (math_symbols::isRelation(symbol->name) || math_symbols::isBinaryOperator(symbol->name));
}

} // namespace

// Only eof is its closer, so in lenient mode it reads the formula to the end.
MathNodePtr Parser::_parseTopLevel() { return _parseSequence(Closer::end); }

// Whether the token may close something already open, judged by the context counters and not by
// one Closer. _parseAtom leaves such a token unread. A ")" counts only inside parentheses; in "a)"
// it is a symbol.
bool Parser::_endsEnclosing(const Token &token) const
{
    switch (token.type) {
    case TokenType::eof:
    case TokenType::rightBrace:
    case TokenType::ampersand:
    case TokenType::backslashBackslash:
        return true;
    case TokenType::rightParen:
        return _parenDepth > 0;
    case TokenType::rightBracket:
        return _bracketDepth > 0;
    case TokenType::command:
        if (token.value == QLatin1String("end") || token.value == QLatin1String("right"))
            return true;
        if (token.value == QLatin1String("}"))
            return _escapedBraces > 0;
        return _inArrayRows && (token.value == QLatin1String("hline") || token.value == QLatin1String("hdashline"));
    default:
        return false;
    }
}

// eof satisfies every Closer, so an unclosed group stops there and the caller's _expect reports
// the missing bracket.
bool Parser::_atCloser(Closer closer) const
{
    const Token &token = _current();
    if (token.type == TokenType::eof)
        return true;
    switch (closer) {
    case Closer::end:
        return false;
    case Closer::brace:
        return token.type == TokenType::rightBrace;
    case Closer::paren:
        return token.type == TokenType::rightParen;
    case Closer::bracket:
        return token.type == TokenType::rightBracket;
    case Closer::right:
        return isCommand(token, "right");
    case Closer::escapedBrace:
        return isCommand(token, "}");
    case Closer::cell:
        return token.type == TokenType::ampersand || token.type == TokenType::backslashBackslash ||
               isCommand(token, "end") || (_inArrayRows && (isCommand(token, "hline") || isCommand(token, "hdashline")));
    case Closer::switchScope:
        return _endsEnclosing(token);
    }
    return false;
}

// Reads equations parted by commas up to the closer, which is left for the caller to consume.
// "a,b" gives a group of a, "," and b; a single item comes back bare, without a group around it.
MathNodePtr Parser::_parseSequence(Closer closer, bool trailingStar)
{
    // Inside a group "}" and \end always belong to an enclosing construct (they balance); at the top
    // level nothing does.
    const auto atEnd = [&] {
        if (_atCloser(closer))
            return true;
        if (_inCell && (_check(TokenType::ampersand) || _check(TokenType::backslashBackslash)))
            return true; // a bracket left open in a cell closes nothing beyond it
        return closer != Closer::end && (_check(TokenType::rightBrace) || _checkCommand("end"));
    };
    MathNodeList items;
    const auto equation = [&] {
        // An equation that consumed nothing holds only an empty atom, so it is dropped instead of
        // listed.
        const int before = _position;
        MathNodePtr item = _parseEquation(trailingStar);
        if (_position != before)
            items.push_back(std::move(item));
    };
    while (!atEnd()) {
        equation();
        while (_match(TokenType::comma)) {
            items.push_back(variable(kComma));
            // A comma right before the closer stays in the list with nothing after it.
            if (atEnd())
                break;
            equation();
        }
        // In lenient mode a token that the equation did not take is shown as typed, so each round
        // consumes at least one token and the loop ends. In strict mode the token is left for the
        // caller to report.
        if (atEnd() || !_lenient)
            break;
        items.push_back(_typedToken());
    }
    if (items.empty())
        return emptyGroup();
    if (items.size() == 1)
        return std::move(items.front());
    return makeNode<GroupNode>(std::move(items));
}

// Consumes one token and shows its source. Brackets and bars become symbols, the rest text; a
// command token holds its name without the backslash, so that is put back here.
MathNodePtr Parser::_typedToken()
{
    const Token &token = _advance();
    switch (token.type) {
    case TokenType::leftParen:
    case TokenType::rightParen:
    case TokenType::leftBracket:
    case TokenType::rightBracket:
    case TokenType::pipe:
        return variable(token.value);
    case TokenType::command:
        return makeNode<TextNode>(QLatin1Char('\\') + token.value);
    default:
        return makeNode<TextNode>(token.value);
    }
}

// Relations chain to the left: a = b = c is read as (a = b) = c.
MathNodePtr Parser::_parseEquation(bool trailingStar)
{
    MathNodePtr left = _parseExpression(trailingStar);
    while (!_isAtEnd() && isRelation(_current().type)) {
        // Read in a statement of its own, because the order in which call arguments are evaluated
        // is not fixed and the operator must be consumed before its right side is parsed.
        const QString op = _advance().value;
        left = makeNode<BinaryOpNode>(op, std::move(left), _parseExpression(trailingStar));
    }
    // {a \over b}: what stands before the command over what follows it, up to the end of the group.
    if (_checkCommand("over") || _checkCommand("atop") || _checkCommand("choose")) {
        const QString kind = _advance().value;
        // The recursion takes in whole sums and relations, so a \over b + c puts b + c below, and
        // a second \over nests inside the lower part.
        MathNodePtr below = _parseEquation(trailingStar);
        if (kind == QLatin1String("choose"))
            return makeNode<BinomNode>(std::move(left), std::move(below));
        // The last argument is true for \over and false for \atop.
        return makeNode<FractionNode>(std::move(left), std::move(below), kind == QLatin1String("over"));
    }
    return left;
}

// Sums chain to the left: a - b - c is (a - b) - c, where each operand is a whole product from
// _parseTerm.
MathNodePtr Parser::_parseExpression(bool trailingStar)
{
    MathNodePtr left = _parseTerm(trailingStar);
    while (_check(TokenType::plus) || _check(TokenType::minus)) {
        const Token *next = _peek();
        if (next && endsOperand(*next)) {
            // A sign last in its group is a symbol: the charge of {}^{2-}.
            left = makeNode<BinaryOpNode>(QString(), std::move(left), variable(_advance().value));
            continue;
        }
        // x \neq -1 becomes x \neq joined by an empty operator to a unary minus on 1. Without this
        // branch the 1 would be subtracted from the product that ends in \neq.
        if (endsInOperatorSymbol(*left)) {
            // After \le or \times the sign is the next operand's own (x \neq -1).
            NestingGuard guard(*this);
            const QString sign = _advance().value;
            left =
                makeNode<BinaryOpNode>(QString(), std::move(left), makeNode<UnaryOpNode>(sign, _parseTerm(trailingStar)));
            continue;
        }
        const QString op = _advance().value;
        left = makeNode<BinaryOpNode>(op, std::move(left), _parseTerm(trailingStar));
    }
    return left;
}

// Products chain to the left, and an empty operator stands for a product with no sign written:
// 2x/3 is read as (2x)/3.
MathNodePtr Parser::_parseTerm(bool trailingStar)
{
    MathNodePtr left = _parsePower();
    for (;;) {
        // With trailingStar set, the star in x*} is consumed as a symbol. Otherwise it is an
        // operator, and in lenient mode its right side is an empty group.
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

// Whether the current token starts another factor of an implicit product.
bool Parser::_isImplicitMultiply() const
{
    // A token for which _endsEnclosing answers true must answer false here. In lenient mode
    // _parseAtom returns an empty group for it without consuming it, so _parseTerm would go on
    // adding empty factors without end.
    const Token &token = _current();
    switch (token.type) {
    case TokenType::command:
        // \over, \atop and \choose stop the product so that control gets back to _parseEquation,
        // which reads them.
        if (token.value == QLatin1String("end") || token.value == QLatin1String("right") ||
            token.value == QLatin1String("over") || token.value == QLatin1String("atop") ||
            token.value == QLatin1String("choose"))
            return false;
        if (token.value == QLatin1String("}"))
            return false;
        return !(_inArrayRows && (token.value == QLatin1String("hdashline") || token.value == QLatin1String("hline")));
    case TokenType::number:
    case TokenType::variable:
    case TokenType::leftParen:
    case TokenType::leftBracket:
    case TokenType::leftBrace:
    case TokenType::pipe:
    case TokenType::unknown:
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

namespace {

// Superscript and subscript characters typed as such (x², H₂O, x⁻¹): whether the character raises,
// and what it stands for.
std::optional<std::pair<bool, QChar>> unicodeScript(const Token &token)
{
    // The strings pair up by index: "⁻" is at 11 in raised, and plain holds "-" at 11. A character
    // added to one has to be added at the same place in its partner.
    static const QString raised = QStringLiteral("⁰¹²³⁴⁵⁶⁷⁸⁹⁺⁻⁼⁽⁾ⁿⁱ");
    static const QString lowered = QStringLiteral("₀₁₂₃₄₅₆₇₈₉₊₋₌₍₎ₐₑₒₓᵢⱼₖₙₘₜ");
    static const QString plain = QStringLiteral("0123456789+-=()ni");
    static const QString plainLowered = QStringLiteral("0123456789+-=()aeoxijknmt");
    if (token.value.size() != 1 || token.type == TokenType::command)
        return std::nullopt;
    if (const qsizetype k = raised.indexOf(token.value.front()); k >= 0)
        return std::pair{true, plain.at(k)};
    if (const qsizetype k = lowered.indexOf(token.value.front()); k >= 0)
        return std::pair{false, plainLowered.at(k)};
    return std::nullopt;
}

} // namespace

// Collects scripts in either order until some other token comes, so x_1^2 and x^2_1 fill the same
// two slots. Finding none is no error and leaves both empty.
void Parser::_readScripts(Scripts &scripts)
{
    int primeNesting = 0;
    for (;;) {
        if (const auto typed = unicodeScript(_current()); typed && !_isAtEnd()) {
            // A run of them is one script, read as if written after ^ or _.
            QString text;
            while (!_isAtEnd()) {
                // The run ends where raised characters change to lowered ones or back, and the
                // outer loop then reads the other script. x⁻¹ collects "-1" and gets a superscript
                // with a unary minus.
                const auto next = unicodeScript(_current());
                if (!next || next->first != typed->first)
                    break;
                text += next->second;
                _advance();
            }
            MathNodePtr script;
            try {
                // A separate parser leaves this one's tokens, position and counters untouched.
                script = Parser().parse(text);
            } catch (const ParseException &) {
                script = variable(text); // a lone "⁽": the characters as they are
            } catch (const NumberFormatException &) {
                script = variable(text);
            }
            (typed->first ? scripts.sup : scripts.sub) = std::move(script);
            primeNesting = 0;
        } else if (_match(TokenType::caret)) {
            // Takes one atom and no more: in x^a+1 only the a is raised, and the +1 is left for
            // _parseExpression.
            scripts.sup = _parseAtom();
            primeNesting = 0;
        } else if (_match(TokenType::underscore)) {
            scripts.sub = _parseAtom();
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

// Two scripts go into one node, so neither becomes part of the other's base. Without any script
// the base comes back as it is.
MathNodePtr Parser::_attachScripts(MathNodePtr base, Scripts scripts)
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
    // A script with nothing before it stands on an empty base, as TeX reads it (^{14}_{6}C, \mathrm{^1H}).
    MathNodePtr base = _check(TokenType::caret) || _check(TokenType::underscore) ? emptyGroup() : _parseUnary();
    Scripts scripts;
    _readScripts(scripts);
    // A call such as f(x) needs the parenthesis right after the base. f^2(x) already has a script,
    // so its parentheses become the next factor in _parseTerm. A "(" marked as unpaired is not
    // tried at all.
    if (!scripts.sub && !scripts.sup && _check(TokenType::leftParen) && !_failedAtoms[size_t(_position)]) {
        const MathNodeKind kind = base->nodeKind();
        // Numbers are not among these kinds, so 2(x) stays a product.
        if (kind == MathNodeKind::variable || kind == MathNodeKind::text || kind == MathNodeKind::bold ||
            kind == MathNodeKind::decoration || kind == MathNodeKind::mathcal) {
            const SavedState saved = _save();
            MathNodePtr argument;
            try {
                _advance();
                argument = _parseParenthesisedArgument();
            } catch (const WholeFormulaFailure &) {
                // Has to be passed on before the broader handlers get a chance: a spent retry
                // budget must end the parse and not become one more fallback.
                throw;
            } catch (const ParseException &) {
                if (!_lenient)
                    throw;
            } catch (const NumberFormatException &) {
                if (!_lenient)
                    throw;
            }
            if (!argument) {
                // An unclosed "(" is no call: the bracket stays a symbol.
                _chargeRetry(_position - saved.position);
                // The attempt is charged before this line because _position still showed how far
                // it got. Now _position is back on the "(", so the mark lands there and _parseAtom
                // will show it as a symbol.
                _restore(saved);
                _failedAtoms[size_t(_position)] = true;
                return _attachScripts(std::move(base), std::move(scripts));
            }
            MathNodePtr call;
            if (const auto *var = base->as<VariableNode>()) {
                call = makeNode<FunctionNode>(var->name, std::move(argument), true);
            } else if (const auto *text = base->as<TextNode>()) {
                call = makeNode<FunctionNode>(text->text, std::move(argument), true);
            } else {
                // Bold, decorated and calligraphic bases are neither a VariableNode nor a TextNode
                // that could give a name, so the call is kept as a group of base, "(", argument
                // and ")".
                MathNodeList items;
                items.push_back(std::move(base));
                items.push_back(variable(QStringLiteral("(")));
                items.push_back(std::move(argument));
                items.push_back(variable(QStringLiteral(")")));
                call = makeNode<GroupNode>(std::move(items));
            }
            // A script after the closing parenthesis applies to the call: f(x)^2.
            _readScripts(scripts);
            return _attachScripts(std::move(call), std::move(scripts));
        }
    }
    return _attachScripts(std::move(base), std::move(scripts));
}

// Signs nest to the right: --x is a minus on a minus on x, one level of recursion for each, which
// NestingGuard accounts for. A sign with no operand after it, as in {-}, is a symbol.
MathNodePtr Parser::_parseUnary()
{
    if (_check(TokenType::minus) || _check(TokenType::plus)) {
        const Token *next = _peek();
        if (next && endsOperand(*next))
            return variable(_advance().value);
        NestingGuard guard(*this);
        const QString sign = _advance().value;
        if (sign == QLatin1String("+")) {
            // A written plus is kept (x = +\infty); a run of them is one.
            while (_check(TokenType::plus) && _peek() && !endsOperand(*_peek()))
                _advance();
        }
        return makeNode<UnaryOpNode>(sign, _parseUnary());
    }
    return _parseAtom();
}

// Reads one operand. In strict mode errors go straight out; in lenient mode a failed atom is
// undone, marked and replaced by its first token as typed, so the rest of the formula can still be
// read.
MathNodePtr Parser::_parseAtom()
{
    NestingGuard guard(*this);
    if (!_lenient)
        return _readAtom();
    // Left for the construct that ends there; the atom is empty.
    if (_endsEnclosing(_current()))
        return emptyGroup();
    const int start = _position;
    // A marked place skips the attempt and goes straight to _typedToken, whether an earlier
    // failure or _markUnpairedBrackets set the mark.
    if (!_failedAtoms[size_t(start)]) {
        const SavedState saved = _save();
        try {
            return _readAtom();
        } catch (const WholeFormulaFailure &) {
            throw;
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
        // Marked before charging, because the charge may throw, and charged before restoring,
        // because _position still tells how far the attempt read.
        _failedAtoms[size_t(start)] = true;
        _chargeRetry(_position - start);
        _restore(saved);
    }
    // What cannot be read shows as typed, and reading goes on right after it.
    return _typedToken();
}

MathNodePtr Parser::_readAtom()
{
    const Token &token = _current();
    switch (token.type) {
    case TokenType::number:
        return _readNumber();
    case TokenType::variable:
        return variable(_advance().value);
    case TokenType::leftParen: {
        _advance();
        ParenGuard paren(*this);
        const int brackets = std::exchange(_bracketDepth, 0); // "]" inside is a symbol: (0,1]
        const auto restore = qScopeGuard([&] { _bracketDepth = brackets; });
        MathNodePtr content = _parseSequence(Closer::paren);
        _expect(TokenType::rightParen, QStringLiteral("Expected \")\""));
        return makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), std::move(content));
    }
    case TokenType::leftBrace:
        _advance();
        if (_check(TokenType::comma) && _peek() && _peek()->type == TokenType::rightBrace) {
            // {,} is a comma that opens no room after it, as in 1{,}000.
            _advance();
            _advance();
            return makeNode<TextNode>(kComma);
        }
        return _parseBracedContent(QStringLiteral("Expected \"}\""));
    case TokenType::leftBracket:
        return _parseTriedBracket();
    case TokenType::command:
        // In lenient mode _parseAtom stops at \right and \end before coming here, so from there
        // these two errors arise only in the strict parse. A \} with no \{ open still reaches its
        // error below, and lenient recovery then shows it as typed.
        if (token.value == QLatin1String("right"))
            _fail(QStringLiteral("Unexpected \\right"));
        if (token.value == QLatin1String("end"))
            _fail(QStringLiteral("Unexpected \\end"));
        if (token.value == QLatin1String("}"))
            _fail(QStringLiteral("Unexpected \\}"));
        return _parseCommand();
    default:
        // An operator found where an operand is due stands for itself: in "= 5" the equals sign
        // becomes a symbol and 5 the next factor.
        if (_isSymbolToken())
            return variable(_advance().value);
        break;
    }
    _fail(QStringLiteral("Unexpected token: ") + tokenTypeText(token.type));
}

// Expects the "{" to be consumed already and consumes the "}" itself.
MathNodePtr Parser::_parseBracedContent(const QString &closeMessage)
{
    // Brackets opened outside do not close inside a group.
    const int brackets = std::exchange(_bracketDepth, 0);
    const int parens = std::exchange(_parenDepth, 0);
    const int escaped = std::exchange(_escapedBraces, 0);
    // With the flag cleared, the & in {a & b} ends no cell, and _parseSequence shows it as text.
    const bool cell = std::exchange(_inCell, false);
    // Runs on a throw as well, so code that recovers outside the group finds its own context
    // again.
    const auto restore = qScopeGuard([&] {
        _bracketDepth = brackets;
        _parenDepth = parens;
        _escapedBraces = escaped;
        _inCell = cell;
    });
    MathNodePtr content = _parseSequence(Closer::brace);
    _expect(TokenType::rightBrace, closeMessage);
    return content;
}

// Tokens that an atom takes as a symbol of their own text ("]" only outside tried bracket groups).
bool Parser::_isSymbolToken() const
{
    // The two closers are symbols exactly when _endsEnclosing answers false for them, so a closer
    // is either a symbol or an end and never both.
    switch (_current().type) {
    case TokenType::rightBracket:
        return _bracketDepth == 0;
    case TokenType::rightParen:
        return _parenDepth == 0; // a ")" without an opener is a symbol
    case TokenType::colon:
    case TokenType::pipe:
    case TokenType::multiply:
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
        const SavedState saved = _save();
        try {
            _advance();
            // Makes a "]" inside count as the end of this group and no longer as a symbol.
            ++_bracketDepth;
            const int parens = std::exchange(_parenDepth, 0); // ")" inside is a symbol: [0,1)
            const auto restore = qScopeGuard([&] { _parenDepth = parens; });
            MathNodePtr content = _parseSequence(Closer::bracket);
            _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\""));
            _bracketDepth = savedDepth;
            return makeNode<DelimiterNode>(QStringLiteral("["), QStringLiteral("]"), std::move(content));
        } catch (const WholeFormulaFailure &) {
            throw;
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
        // The mark survives _restore, so when an outer construct is undone and read again, this
        // bracket goes straight to the fallback below.
        _failedBrackets[size_t(start)] = true;
        if (_lenient)
            _chargeRetry(_position - start);
        _restore(saved);
    }
    // The bracket falls back to a plain symbol and parsing resumes right after it.
    _position = start + 1;
    _bracketDepth = savedDepth;
    return variable(QStringLiteral("["));
}

// Expects the "(" to be consumed already and consumes the ")" itself. f(x,y) comes back as one
// group holding x, "," and y, not as two arguments. A failure is thrown, and undoing it is left to
// the caller.
MathNodePtr Parser::_parseParenthesisedArgument()
{
    ParenGuard paren(*this);
    // With the depth at zero a "]" in the argument is a symbol and cannot close a bracket opened
    // before the call. The guard puts the outer depth back, on a throw too.
    const int brackets = std::exchange(_bracketDepth, 0);
    const auto restore = qScopeGuard([&] { _bracketDepth = brackets; });
    MathNodePtr argument = _parseSequence(Closer::paren);
    _expect(TokenType::rightParen, QStringLiteral("Expected \")\" after function argument"));
    return argument;
}
