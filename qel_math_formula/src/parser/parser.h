#pragma once

#include "ast/nodes.h"
#include "lexer/token.h"
#include "parser/parse_exception.h"

#include <QHash>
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
        QString letters; // l, c or r for every column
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

    // Expression grammar. One grammar reads the whole formula, groups and matrix cells alike; only what
    // ends a sequence differs (a closing token, or "&", "\\" and \end in a cell).
    enum class Closer { end, brace, paren, bracket, right, escapedBrace, cell, switchScope };
    MathNodePtr _parseTopLevel();
    // Equations separated by commas up to the closer. Where braces and environments balance, a token that
    // starts nothing the grammar reads is kept as typed text in its place.
    MathNodePtr _parseSequence(Closer closer, bool trailingStar = true);
    bool _atCloser(Closer closer) const;
    // A token the enclosing constructs end at (the end, "}", "&", "\\", \end, \right, open brackets'
    // closers): an atom leaves it for them.
    bool _endsEnclosing(const Token &token) const;
    // trailingStar: a star before a closing token or the end is a symbol (not so between \left and \right).
    MathNodePtr _parseEquation(bool trailingStar = true);
    MathNodePtr _parseExpression(bool trailingStar = true);
    MathNodePtr _parseTerm(bool trailingStar = true);
    bool _isImplicitMultiply() const;
    // Tokens that an atom takes as a symbol of their own text.
    bool _isSymbolToken() const;
    MathNodePtr _parsePower();
    MathNodePtr _parseUnary();
    MathNodePtr _parseAtom();
    MathNodePtr _readAtom();
    // What a token shows as when the construct it starts cannot be read: itself, as typed.
    MathNodePtr _typedToken();
    MathNodePtr _parseTriedBracket();
    // The argument list after a consumed "(", and its ")".
    MathNodePtr _parseParenthesisedArgument();
    // A braced group's content after its consumed "{", and the "}".
    MathNodePtr _parseBracedContent(const QString &closeMessage);
    // Braces and \begin/\end pair up (from the tokens alone).
    bool _balanced() const;
    // "&" or "\\" outside every group and environment: the formula is lines (and columns) of its own.
    bool _hasTopLevelRows() const;
    // Brackets without a partner are marked as failed tries before reading starts.
    void _markUnpairedBrackets();
    struct SavedState {
        int position, bracketDepth, parenDepth, middles, escapedBraces;
        bool inArrayRows, inCell;
    };
    SavedState _save() const
    {
        return {_position, _bracketDepth, _parenDepth, _middles, _escapedBraces, _inArrayRows, _inCell};
    }
    void _restore(const SavedState &s);
    // Counts tokens read again after a local failure; past a multiple of the formula's length the
    // formula fails as a whole, so hostile input stays linear.
    void _chargeRetry(int tokens);

    // Command table
    struct CommandEntry;
    // Every backslash command the grammar meets as an atom, and what reads it.
    static const QHash<QString, CommandEntry> &_commandTable();
    MathNodePtr _parseCommand();
    MathNodePtr _parseFrac();
    // One argument as TeX reads it: a braced group, or else a single token (\frac12, \frac a b, \sqrt2).
    MathNodePtr _parseMacroArgument(const char *openMessage, const char *closeMessage);
    MathNodePtr _parseBinom();
    MathNodePtr _parseSqrt();
    MathNodePtr _parseSqrtIndex();
    MathNodePtr _parseUnderset();
    MathNodePtr _parseTag();
    MathNodePtr _parseLabel();
    MathNodePtr _parseFunctionWithPossibleExponent(const QString &name);
    MathNodePtr _parseBigOperator(const QString &name);
    // \limits, \nolimits and the scripts after an operator.
    MathNodePtr _parseBigOperatorBase(MathNodePtr base);
    MathNodePtr _parseSpecialFunctionCall(const QString &symbol);
    MathNodePtr _parseDecoration(const QString &kind);
    MathNodePtr _parseLeftRight();
    QString _parseDelimiter();
    MathNodePtr _parseText();
    MathNodePtr _parseOperatorname();
    MathNodePtr _parseMathrm();
    MathNodePtr _parseTexttt();
    MathNodePtr _parseTextit();
    MathNodePtr _parseMod();
    MathNodePtr _parseStacked(bool above);
    MathNodePtr _parseMiddle();
    MathNodePtr _parsePmod();
    // \color{red}{x} colours the group (as answers mean it), \color{red} x the rest of the enclosing group.
    MathNodePtr _parseColor(const QString &name);
    // \hspace{1em}, \kern-0.2em, \mkern3mu: a space of the width written.
    MathNodePtr _parseExplicitSpace(const QString &name);
    MathNodePtr _parseMathop();
    MathNodePtr _parseBraket(const QString &name);
    MathNodePtr _parseMathClass(const QString &name);
    MathNodePtr _parseNumberSet(const QString &name);
    MathNodePtr _parseMulticolumn();
    MathNodePtr _parseFramedText(const QString &name);
    MathNodePtr _parseReference(const QString &name);
    MathNodePtr _parseIgnoredArgument(const QString &name);
    // `content` between two delimiters: the text's own glyphs around short content, sized ones (or
    // always, with `sized`) around what stands taller.
    static MathNodePtr _pairAround(const QString &left, const QString &right, MathNodePtr content, bool sized);
    MathNodePtr _parseBracedArgument(const char *message);
    MathNodePtr _parseOrderAt(int at);
    MathNodePtr _parsePhysicsPair(const QString &name);
    MathNodePtr _parseDerivative(const QString &name);
    MathNodePtr _parseDifferential();
    MathNodePtr _parsePhysicsBracket(const QString &name);
    MathNodePtr _parseDiracForm(const QString &name);
    MathNodePtr _parseCommutator(const QString &name);
    MathNodePtr _parseVectorShorthand(const QString &name);
    MathNodePtr _parseVectorOperator(const QString &name);
    MathNodePtr _parseEvaluated();
    MathNodePtr _parseOrder();
    MathNodePtr _parseCancelTo();
    MathNodePtr _parseSideset();
    MathNodePtr _parseGenfrac();
    // \SI{9.8}{m/s^2}, \si{kg}, \num{1000}: a quantity, a unit upright, a number.
    MathNodePtr _parseQuantity(const QString &name);
    // \ce{2H2 + O2 -> 2H2O}: formulas and arrows of chemistry, typeset as the formula they stand for.
    MathNodePtr _parseChemistry();
    // The source between the braces of the group opening at the cursor, which is then passed; null when
    // the group does not close.
    std::optional<QString> _rawGroupSource();
    // Whether the braced group at the cursor holds markup (scripts, commands, inner braces) rather than
    // plain letters.
    bool _bracedHoldsMarkup() const;
    // The tokens' texts of the braced group opening at `open`, as the operator's name.
    QString _bracedTokenText(int open) const;
    // A braced text argument: one TextNode, or text and spaces where it holds spacing commands.
    MathNodePtr _readTextArgument(const char *openMessage, bool typewriter);
    // After a "$" inside a text argument: the formula up to the closing "$", or null (nothing read)
    // when there is none in the group or it cannot be read.
    MathNodePtr _readFormulaInText();
    MathNodePtr _parseTextbf();
    MathNodePtr _parseBold();
    MathNodePtr _parseContent();
    MathNodePtr _parseBoldSymbol();
    // \mathcal, \mathbb, \mathfrak, \mathscr, \mathtt, \mathsf: the braced or single argument in `font`.
    MathNodePtr _parseFontCommand(const QString &name, MathNodeKind font);
    MathNodePtr _parseXArrow(const QString &direction);
    MathNodePtr _parseSubstack();
    MathNodePtr _parseEscapedBraces();
    MathNodePtr _parseBigDelimiter(const QString &name);
    QString _parseBigDelimiterChar();
    MathNodePtr _parseBracedOrAtom(const char *closingMessage);
    QString _readRawBraced(const char *openMessage, bool restoreSpaces);
    // Takes a token of a braced argument before it is added as text; may move the text so far away.
    using BracedTokenHook = std::function<bool(const Token &, QString &text)>;
    QString _scanBraced(const char *openMessage, bool restoreSpaces, const BracedTokenHook &hook);

    // Environments and cells
    MathNodePtr _parseEnvironment();
    QString _readBracedName();
    MathNodePtr _parseMatrix(const QString &name);
    MathNodePtr _parseStarredMatrix(const QString &name);
    MathNodePtr _parseArray();
    ArrayAlignment _parseArrayAlignment();
    struct Rows {
        std::vector<MathNodeList> rows;
        std::vector<QList<int>> itemColumns; // the "&" column of every item
        QList<double> rowGaps;               // extra room below each row (\\[4pt]), in em
    };
    // Rows of cells up to \end (or the end of the formula); `dashedRowLines` set: an array's rows.
    Rows _readRows(QList<int> *dashedRowLines, QList<int> *rowLines);
    Rows _parseRows(const QString &name, const QString &endMessage, QList<int> *dashedRowLines, QList<int> *rowLines);
    // Lines of a formula that breaks them at its top level.
    MathNodePtr _parseTopLevelRows();
    // A font switch such as {\bf x}: the rest of the enclosing group.
    MathNodePtr _parseSwitchScope();

    // Scripts and primes after a base.
    struct Scripts {
        MathNodePtr sub;
        MathNodePtr sup;
    };
    void _readScripts(Scripts &scripts);
    static MathNodePtr _attachScripts(MathNodePtr base, Scripts scripts);

    // TeX's token arguments (\frac12 is 1 over 2) and a sentence's period after a number ("0.5.").
    static void _splitTokens(QList<Token> &tokens);

    QString _input;
    QList<Token> _tokens;
    int _position = 0;
    int _bracketDepth = 0;
    int _nesting = 0;
    int _outerNesting = 0;     // the nesting of the formula that holds this one (\ce)
    int _parenDepth = 0;       // round brackets open around the current token
    bool _inArrayRows = false; // reading the rows of an array (not of a cell inside one)
    bool _inCell = false;      // reading a cell, outside any group within it: "&" and "\\" end it
    int _middles = 0;          // \middle delimiters met inside the innermost \left ... \right
    int _escapedBraces = 0;    // \{ groups open around the current token
    bool _lenient = true;      // braces and environments balance: failures stay local
    qsizetype _retried = 0;    // tokens read again after local failures
    // Token indices where an atom failed once in this parse: it shows as typed at once the next time.
    std::vector<bool> _failedAtoms;
    // Token indices of "[" whose tried group already failed in this parse: a retry would fail the same way.
    std::vector<bool> _failedBrackets;
};
