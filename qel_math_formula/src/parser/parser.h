#pragma once

#include "ast/nodes.h"
#include "lexer/token.h"
#include "parser/parse_exception.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Recursive-descent parser of the formula language. parse() returns the root node or throws
// ParseException (or NumberFormatException for a number run such as "1.2.3").
class Parser {
public:
    // Deepest nesting of atoms (braces, brackets, commands, signs, primes) a formula may have;
    // deeper input fails as a whole with "Formula nested too deeply".
    static constexpr int kMaxNestingDepth = 256;

    MathNodePtr parse(const QString &input);

private:
    struct ArrayAlignment {
        QList<int> columnLines;
        QList<int> dashedColumnLines;
    };
    class NestingGuard;
    friend class NestingGuard;
    class ParenGuard;
    friend class ParenGuard;

    // Token primitives
    const Token &_current() const { return _tokens.at(_position); }
    bool _isAtEnd() const { return _current().type == TokenType::eof; }
    const Token *_peek() const;
    bool _check(TokenType type) const;
    bool _checkCommand(const char *name) const;
    const Token &_advance();
    bool _match(TokenType type);
    const Token &_expect(TokenType type, const QString &message);
    [[noreturn]] void _fail(const QString &message) const;
    MathNodePtr _readNumber();

    // Expression grammar
    MathNodePtr _parseTopLevel();
    // trailingStar: a star before a closing token or the end is a symbol (not so between \left and \right).
    MathNodePtr _parseEquation(bool trailingStar = true);
    MathNodePtr _parseExpression(bool trailingStar = true);
    MathNodePtr _parseTerm(bool trailingStar = true);
    bool _isImplicitMultiply() const;
    MathNodePtr _parsePower();
    MathNodePtr _parseUnary();
    MathNodePtr _parseAtom();
    MathNodePtr _parseTriedBracket();
    MathNodePtr _parseFunctionArgument();
    // The argument list after a consumed "(", and its ")".
    MathNodePtr _parseParenthesisedArgument();
    MathNodePtr _parseEquationListUntil(TokenType closing, bool allowTrailingComma);

    // Command table
    MathNodePtr _parseCommand();
    MathNodePtr _parseFrac();
    // One argument as TeX reads it: a braced group, or else a single token (\frac12, \frac a b, \sqrt2).
    MathNodePtr _parseMacroArgument(const char *openMessage, const char *closeMessage);
    MathNodePtr _parseBinom();
    MathNodePtr _parseSqrt();
    MathNodePtr _parseSqrtIndex();
    MathNodePtr _parseSqrtIndexTerm();
    MathNodePtr _parseUnderset();
    MathNodePtr _parseTag();
    MathNodePtr _parseFunctionWithPossibleExponent(const QString &name);
    MathNodePtr _parseBigOperator(const QString &name);
    MathNodePtr _parseSpecialFunctionCall(const QString &symbol);
    MathNodePtr _parseDecoration(const QString &kind);
    MathNodePtr _parseLeftRight();
    QString _parseDelimiter();
    MathNodePtr _parseEquationUntilRight();
    MathNodePtr _parseText();
    MathNodePtr _parseOperatorname();
    MathNodePtr _parseMathrm();
    MathNodePtr _parseTexttt();
    MathNodePtr _parseMiddle();
    MathNodePtr _parsePmod();
    // Whether the braced group at the cursor holds markup (scripts, commands, inner braces) rather than
    // plain letters.
    bool _bracedHoldsMarkup() const;
    // A braced text argument: one TextNode, or text and spaces where it holds spacing commands.
    MathNodePtr _readTextArgument(const char *openMessage, bool typewriter);
    MathNodePtr _parseBold();
    MathNodePtr _parseMathcal();
    MathNodePtr _parseMathbb();
    MathNodePtr _parseMathfrak();
    MathNodePtr _parseMathscr();
    MathNodePtr _parseMathtt();
    MathNodePtr _parseMathsf();
    MathNodePtr _parseXArrow(const QString &direction);
    MathNodePtr _parseSubstack();
    MathNodePtr _parseEscapedBraces();
    MathNodePtr _parseBigDelimiter(const QString &name);
    QString _parseBigDelimiterChar();
    MathNodePtr _parseBracedOrAtom(const char *closingMessage);
    std::pair<MathNodePtr, MathNodePtr> _parseTwoBracedEquations(const char *firstOpen, const char *firstClose,
                                                                 const char *secondOpen, const char *secondClose);
    QString _readRawBraced(const char *openMessage, bool restoreSpaces);
    // Takes a token of a braced argument before it is added as text; may move the text so far away.
    using BracedTokenHook = std::function<bool(const Token &, QString &text)>;
    QString _scanBraced(const char *openMessage, bool restoreSpaces, const BracedTokenHook &hook);

    // Environments and cells
    MathNodePtr _parseEnvironment();
    QString _readBracedName();
    MathNodePtr _parseMatrix(const QString &name);
    MathNodePtr _parseAligned(const QString &name);
    MathNodePtr _parseArray();
    ArrayAlignment _parseArrayAlignment();
    struct Rows {
        std::vector<MathNodeList> rows;
        std::vector<QList<int>> itemColumns; // the "&" column of every item
    };
    Rows _parseRows(const QString &name, const QString &endMessage, QList<int> *dashedRowLines, QList<int> *rowLines);
    MathNodePtr _parseCellExpression();
    // A cell expression without its trailing comma.
    MathNodePtr _parseCellRelations();
    // Cell expressions separated by commas up to `closing`, as inside round brackets.
    MathNodePtr _parseCellListUntil(TokenType closing);
    MathNodePtr _parseCellTerm();
    bool _isCellImplicitMultiply() const;
    MathNodePtr _parseCellPower();
    MathNodePtr _parseCellUnary();
    MathNodePtr _parseCellAtom();

    // Shared by both grammars.
    bool _startsImplicitFactor(bool cell) const;
    MathNodePtr _parseSigned(bool cell);
    bool _isSymbolToken(bool cell) const;
    // Scripts and primes after a base.
    struct Scripts {
        MathNodePtr sub;
        MathNodePtr sup;
    };
    void _readScripts(Scripts &scripts, bool cell);
    static MathNodePtr _attachScripts(MathNodePtr base, Scripts scripts);

    // TeX's token arguments (\frac12 is 1 over 2) and a sentence's period after a number ("0.5.").
    static void _splitTokens(QList<Token> &tokens);

    QList<Token> _tokens;
    int _position = 0;
    int _bracketDepth = 0;
    int _nesting = 0;
    int _parenDepth = 0; // round brackets open around the current token
    bool _inArrayRows = false; // reading the rows of an array (not of a cell inside one)
    int _middles = 0;          // \middle delimiters met inside the innermost \left ... \right
    // Token indices of "[" whose tried group already failed in this parse: a retry would fail the same way.
    std::vector<bool> _failedBrackets;
};
