// Environments (\begin ... \end), their rows, the array column format and the cell grammar.
#include "parser/parser_internal.h"

#include <QScopeGuard>

#include <algorithm>

using namespace parser_detail;

namespace {

// Reads the block after \begin and turns it into a node, nearly always a MatrixNode whose layout
// name the environment's name selects. The environment parsers go through _parseRows, which lets
// _readRows gather the rows and then checks that \end repeats the opening name; a formula's
// top-level lines use _readRows directly. Rows travel with parallel lists: the column index of
// each item and the extra room below rows. All of it moves one shared cursor, so any optional
// bracket or column format has to be consumed before the rows are read.
std::optional<QList<int>> nullIfEmpty(const QList<int> &lines)
{
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

} // namespace

namespace {

// Display environments models write, read as the line layouts the typesetter has.
const QStringList &alignedNames()
{
    // Compared with the whole name, so a starred form needs an entry of its own.
    static const QStringList names = {QStringLiteral("aligned"),   QStringLiteral("align"),    QStringLiteral("align*"),
                                      QStringLiteral("split"),     QStringLiteral("alignat"),  QStringLiteral("alignat*"),
                                      QStringLiteral("alignedat"), QStringLiteral("flalign"),  QStringLiteral("flalign*"),
                                      QStringLiteral("eqnarray"),  QStringLiteral("eqnarray*")};
    return names;
}

const QStringList &gatheredNames()
{
    static const QStringList names = {QStringLiteral("gather"), QStringLiteral("gather*"), QStringLiteral("gathered"),
                                      QStringLiteral("multline"), QStringLiteral("multline*")};
    return names;
}

} // namespace

// Starts with the cursor just after \begin. The order of the tests matters, since several names
// match more than one of them.
MathNodePtr Parser::_parseEnvironment()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\begin"));
    const QString name = _readBracedName();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after environment name"));
    // These names go to the node unchanged, so here the environment's name is also the layout's
    // name.
    static const QStringList matrixNames = {
        QStringLiteral("matrix"),  QStringLiteral("pmatrix"), QStringLiteral("bmatrix"), QStringLiteral("vmatrix"),
        QStringLiteral("Vmatrix"), QStringLiteral("Bmatrix"), QStringLiteral("cases")};
    if (matrixNames.contains(name))
        return _parseMatrix(name);
    // "pmatrix*" loses its star and is looked up as "pmatrix". The test on the ending keeps
    // "cases*" out, which would otherwise shorten to "cases" and match.
    if (name.endsWith(QLatin1String("matrix*")) && matrixNames.contains(name.chopped(1)))
        return _parseStarredMatrix(name);
    // \begin{aligned}[t], \begin{array}[b]{cc}: where the block stands against the line, which changes
    // nothing in a formula of its own.
    if (!name.endsWith(QLatin1Char('*')) && _check(TokenType::leftBracket) && _position + 2 < _tokens.size() &&
        _tokens.at(_position + 1).type == TokenType::variable &&
        QStringList({QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("c")})
            .contains(_tokens.at(_position + 1).value) &&
        _tokens.at(_position + 2).type == TokenType::rightBracket)
        _position += 3;
    // Comes after the position bracket is skipped, because in \begin{array}[b]{cc} the bracket
    // stands before the column format.
    if (name == QLatin1String("array"))
        return _parseArray();
    const QString endMessage = QStringLiteral("Expected \\end{") + name + QLatin1Char('}');
    // Two names are in play: the rows must close with the name as written, while the node gets the
    // layout's name. So \begin{align*} needs \end{align*} yet yields "aligned".
    const auto build = [&](const QString &environment) {
        Rows rows = _parseRows(name, endMessage, nullptr, nullptr);
        return makeNode<MatrixNode>(environment, std::move(rows.rows), std::nullopt, std::nullopt, std::nullopt,
                                    std::move(rows.itemColumns), std::nullopt, QString(), std::move(rows.rowGaps));
    };
    // "smallmatrix" has 11 letters, so the limit of 12 leaves room for one letter in front.
    if (name.endsWith(QLatin1String("smallmatrix")) && name.size() <= 12) // also psmallmatrix ... Vsmallmatrix
        return build(name);
    if (name == QLatin1String("dcases"))
        return build(QStringLiteral("cases"));
    if (name == QLatin1String("rcases") || name == QLatin1String("drcases"))
        return build(QStringLiteral("rcases"));
    // The prefix test takes in "alignat*" as well. The group has to go before the rows are read,
    // or the {2} of \begin{alignat}{2} would become part of the first cell.
    if (name.startsWith(QLatin1String("alignat")) || name == QLatin1String("alignedat")) {
        // The column count changes nothing here.
        if (_check(TokenType::leftBrace))
            _readRawBraced("Expected \"{\"", false);
    }
    if (alignedNames().contains(name))
        return build(QStringLiteral("aligned"));
    // Must stand before the gatheredNames() test: that list holds the multline names too and would
    // set them as "gather".
    if (name.startsWith(QLatin1String("multline")))
        return build(QStringLiteral("multline"));
    if (gatheredNames().contains(name))
        return build(name.startsWith(QLatin1String("gathered")) ? QStringLiteral("gathered") : QStringLiteral("gather"));
    if (name == QLatin1String("equation") || name == QLatin1String("equation*")) {
        Rows rows = _parseRows(name, endMessage, nullptr, nullptr);
        // A single item needs no table, so it is returned bare, without its column index or row
        // gap. The explicit std::move is needed because a list element is not moved implicitly on
        // return.
        if (rows.rows.size() == 1 && rows.rows.front().size() == 1)
            return std::move(rows.rows.front().front());
        return makeNode<MatrixNode>(QStringLiteral("gathered"), std::move(rows.rows), std::nullopt, std::nullopt,
                                    std::nullopt, std::move(rows.itemColumns), std::nullopt, QString(),
                                    std::move(rows.rowGaps));
    }
    // Only lenient parsing gets past this point with a name that matched nothing above.
    if (!_lenient)
        _fail(QStringLiteral("Unknown environment: ") + name);
    // Any other environment keeps its content, set as lines.
    return build(QStringLiteral("aligned"));
}

// Joins the letter tokens and at most one star after them, and leaves the "}" to the caller.
// \begin and \end both read their names here, so the two spellings compare directly.
QString Parser::_readBracedName()
{
    QString name;
    while (_check(TokenType::variable))
        name += _advance().value;
    if (name.isEmpty())
        _fail(QStringLiteral("Expected name"));
    if (_match(TokenType::multiply))
        name += QLatin1Char('*');
    return name;
}

// Reads cells until the input ends, an \end comes up, or a token that no cell can take; the caller
// finds out which. A non-null dashedRowLines marks an array's rows, and rowLines must then be
// non-null too, since it is written without a check.
Parser::Rows Parser::_readRows(QList<int> *dashedRowLines, QList<int> *rowLines)
{
    // Inside an array's rows \hline and \hdashline also end the item before them ("a \hdashline b" is
    // two rows).
    const bool outerArrayRows = _inArrayRows;
    const bool outerCell = std::exchange(_inCell, true);
    // Set afresh for each environment: a matrix inside an array's cell turns it off for its own
    // rows.
    _inArrayRows = dashedRowLines != nullptr;
    // Restores both flags on an exception as well, so a nested environment that fails leaves the
    // enclosing cell's state as it was.
    const auto restore = qScopeGuard([this, outerArrayRows, outerCell] {
        _inArrayRows = outerArrayRows;
        _inCell = outerCell;
    });
    Rows result;
    MathNodeList row;
    // The column index of each item in the row: "a & & b" keeps two items with the indices 0 and
    // 2.
    QList<int> columns;
    int column = 0;
    const auto endRow = [&] {
        if (!row.empty()) {
            result.rows.push_back(std::move(row));
            result.itemColumns.push_back(std::move(columns));
            row.clear();
            columns.clear();
        }
        column = 0;
    };
    while (!_isAtEnd() && !_checkCommand("end")) {
        if (_checkCommand("cline")) {
            // \cline{2-3}: a rule under some columns only; the table reads without it.
            _advance();
            if (_check(TokenType::leftBrace))
                _readRawBraced("Expected \"{\"", false);
        } else if (dashedRowLines && (_checkCommand("hdashline") || _checkCommand("hline"))) {
            QList<int> *lines = _advance().value == QLatin1String("hline") ? rowLines : dashedRowLines;
            endRow();
            lines->append(int(result.rows.size()) - 1);
        } else if (_match(TokenType::backslashBackslash)) {
            endRow();
            // \\[4pt]: extra room below the line just ended.
            if (_check(TokenType::leftBracket)) {
                // Looks ahead with an index of its own, over at most five tokens. Unless a "]"
                // follows them the cursor stays put, and the "[" is read as the start of the next
                // cell.
                qsizetype i = _position + 1;
                QString dimension;
                while (i < _tokens.size() && i < _position + 6 &&
                       (_tokens.at(i).type == TokenType::number || _tokens.at(i).type == TokenType::variable ||
                        _tokens.at(i).type == TokenType::minus))
                    dimension += _tokens.at(i++).value;
                // The last condition rules out an empty "[]".
                if (i < _tokens.size() && _tokens.at(i).type == TokenType::rightBracket && i > _position + 1) {
                    _position = int(i) + 1;
                    const std::optional<double> room = dimensionInEm(dimension);
                    if (room && !result.rows.empty()) {
                        // The list grows only when a gap is given, so it may be shorter than the
                        // rows. With 4pt after the third row it becomes 0, 0, 0.4.
                        result.rowGaps.resize(qsizetype(result.rows.size()), 0.0);
                        // Added rather than assigned: in "\\[2pt]\\[3pt]" the second break stores
                        // no row, so both gaps fall to the same one.
                        result.rowGaps.last() += *room;
                    }
                }
            }
        } else if (_match(TokenType::ampersand)) {
            // separates items; an empty cell leaves nothing, but the column count goes on
            ++column;
        } else {
            const int before = _position;
            MathNodePtr item = _parseSequence(Closer::cell);
            // The cell consumed nothing, so going round again would never end. Lenient parsing
            // keeps a stray "}" as an item; otherwise the loop stops and the caller deals with the
            // token.
            if (_position == before) {
                if (!_lenient || !_check(TokenType::rightBrace))
                    break; // a "}" of a group the environment crosses: the environment fails
                item = _typedToken();
            }
            row.push_back(std::move(item));
            // Appended together with the item, so that both lists keep the same length.
            columns.append(column);
        }
    }
    endRow();
    return result;
}

// Reads the rows together with their closing \end{name}. Any other stop of _readRows, such as the
// end of the input, is reported with endMessage.
Parser::Rows Parser::_parseRows(const QString &name, const QString &endMessage, QList<int> *dashedRowLines,
                                QList<int> *rowLines)
{
    Rows result = _readRows(dashedRowLines, rowLines);
    if (!_checkCommand("end"))
        _fail(endMessage);
    _advance();
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\end"));
    // The star counts: \begin{align} closed by \end{align*} fails.
    if (_readBracedName() != name)
        _fail(endMessage);
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after environment name"));
    return result;
}

MathNodePtr Parser::_parseTopLevelRows()
{
    // Decided once for the whole formula, so all pieces get the same layout even when a stray \end
    // splits them.
    const bool columns =
        std::any_of(_tokens.cbegin(), _tokens.cend(), [](const Token &t) { return t.type == TokenType::ampersand; });
    MathNodeList pieces;
    // Each round reads as many rows as it can, then keeps the token that stopped it as a piece, so
    // the text after it is not lost. That token has to be consumed, or the loop would not finish.
    for (;;) {
        Rows rows = _readRows(nullptr, nullptr);
        if (!rows.rows.empty())
            pieces.push_back(makeNode<MatrixNode>(columns ? QStringLiteral("aligned") : QStringLiteral("gathered"),
                                                  std::move(rows.rows), std::nullopt, std::nullopt, std::nullopt,
                                                  std::move(rows.itemColumns), std::nullopt, QString(),
                                                  std::move(rows.rowGaps)));
        if (_isAtEnd())
            break;
        pieces.push_back(_typedToken()); // an \end that crosses a group
    }
    // One piece stands for itself; no pieces, as for an empty formula, give an empty group.
    if (pieces.size() == 1)
        return std::move(pieces.front());
    return makeNode<GroupNode>(std::move(pieces));
}

MathNodePtr Parser::_parseMatrix(const QString &name)
{
    Rows rows = _parseRows(name, QStringLiteral("Expected \\end{") + name + QLatin1Char('}'), nullptr, nullptr);
    return makeNode<MatrixNode>(name, std::move(rows.rows), std::nullopt, std::nullopt, std::nullopt,
                                std::move(rows.itemColumns), std::nullopt, QString(), std::move(rows.rowGaps));
}

MathNodePtr Parser::_parseStarredMatrix(const QString &name)
{
    // pmatrix* and its kin: every column set as the optional [l], [c] or [r] says, centred without it.
    QChar align = u'c';
    if (_match(TokenType::leftBracket)) {
        // Another letter is not consumed, so the "]" expected next is missing and the parse fails
        // there.
        if (_check(TokenType::variable) && QStringLiteral("lcr").contains(_current().value))
            align = _advance().value.at(0);
        _expect(TokenType::rightBracket, QStringLiteral("Expected \"]\" after column alignment"));
    }
    Rows rows = _parseRows(name, QStringLiteral("Expected \\end{") + name + QLatin1Char('}'), nullptr, nullptr);
    qsizetype columns = 0;
    for (size_t i = 0; i < rows.rows.size(); ++i) {
        columns = std::max(columns, qsizetype(rows.rows[i].size()));
        // Counting items is not enough where cells are empty: "a & & b" has two items, but its
        // last index 2 makes three columns.
        if (i < rows.itemColumns.size() && !rows.itemColumns[i].isEmpty())
            columns = std::max(columns, qsizetype(rows.itemColumns[i].back()) + 1);
    }
    // The node gets the name without its star and one alignment letter per column, "rrr" for three
    // columns under [r].
    return makeNode<MatrixNode>(name.chopped(1), std::move(rows.rows), std::nullopt, std::nullopt, std::nullopt,
                                std::move(rows.itemColumns), std::nullopt, QString(columns, align),
                                std::move(rows.rowGaps));
}

// The column format comes first, then the rows. The result is a plain "matrix" node that also
// carries the rules and the column letters.
MathNodePtr Parser::_parseArray()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\begin{array}"));
    const ArrayAlignment alignment = _parseArrayAlignment();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after array alignment"));
    QList<int> dashedRowLines;
    QList<int> rowLines;
    // Passing the two lists is what makes \hline and \hdashline count as rules between rows.
    Rows rows = _parseRows(QStringLiteral("array"), QStringLiteral("Expected \\end{array}"), &dashedRowLines, &rowLines);
    // The dashed row lines go in before the solid ones, with the item columns in between. Both
    // have the same type, so swapping them would still compile.
    return makeNode<MatrixNode>(QStringLiteral("matrix"), std::move(rows.rows), nullIfEmpty(alignment.columnLines),
                                nullIfEmpty(alignment.dashedColumnLines), nullIfEmpty(dashedRowLines),
                                std::move(rows.itemColumns), nullIfEmpty(rowLines), alignment.letters,
                                std::move(rows.rowGaps));
}

// Reads up to the closing "}" and leaves it to the caller. Each column adds one letter and one to
// the count, and a rule is stored as the index of the column on its left, -1 at the left edge:
// "|c|c" gives "cc" with lines -1 and 0.
Parser::ArrayAlignment Parser::_parseArrayAlignment()
{
    ArrayAlignment alignment;
    int columns = 0;
    while (!_check(TokenType::rightBrace) && !_isAtEnd()) {
        if (_check(TokenType::leftBrace)) {
            // @{\,}, >{\displaystyle}, !{...}: inserts and styles around the columns, not columns.
            _readRawBraced("Expected \"{\"", false);
            continue;
        }
        if (_check(TokenType::multiply) && _position + 1 < _tokens.size() &&
            _tokens.at(_position + 1).type == TokenType::leftBrace) {
            // *{3}{c}: the columns written once, repeated.
            _advance();
            // Text that is not a number converts to 0 and adds no columns; the cap bounds how much
            // a huge count can add.
            const int count = std::clamp(_readRawBraced("Expected \"{\"", false).trimmed().toInt(), 0, 64);
            const QString spec = _check(TokenType::leftBrace) ? _readRawBraced("Expected \"{\"", false) : QString();
            // The repeated part is raw text, so it is walked by character. From an empty format,
            // *{2}{c|} gives the letters "cc" and lines at 0 and 1.
            for (int k = 0; k < count; ++k)
                for (const QChar c : spec) {
                    if (c == QLatin1Char('|')) {
                        alignment.columnLines.append(columns - 1);
                    } else if (QStringLiteral("lcr").contains(c)) {
                        alignment.letters += c;
                        ++columns;
                    }
                }
            continue;
        }
        // Consumes a token whatever its type, so the loop moves on even for those the switch
        // ignores.
        const Token &token = _advance();
        switch (token.type) {
        case TokenType::variable:
            // p{3cm}, m{..}, b{..}: a paragraph column, set at its left; its width is not a column.
            if (token.value == QLatin1String("p") || token.value == QLatin1String("m") ||
                token.value == QLatin1String("b")) {
                if (_check(TokenType::leftBrace))
                    _readRawBraced("Expected \"{\"", false);
                alignment.letters += QLatin1Char('l');
            } else {
                // A letter other than l or r still counts as a column, and is centred.
                alignment.letters += token.value == QLatin1String("l") || token.value == QLatin1String("r")
                                         ? token.value.at(0)
                                         : QLatin1Char('c');
            }
            ++columns;
            break;
        case TokenType::pipe:
            alignment.columnLines.append(columns - 1);
            break;
        case TokenType::colon:
            alignment.dashedColumnLines.append(columns - 1);
            break;
        default:
            break;
        }
    }
    return alignment;
}
