// Environments (\begin ... \end), their rows, the array column format and the cell grammar.
#include "parser/parser_internal.h"

#include <QScopeGuard>

using namespace parser_detail;

namespace {

std::optional<QList<int>> nullIfEmpty(const QList<int> &lines)
{
    if (lines.isEmpty())
        return std::nullopt;
    return lines;
}

} // namespace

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

Parser::_Rows Parser::_parseRows(const QString &name, const QString &endMessage, QList<int> *dashedRowLines,
                                 QList<int> *rowLines)
{
    // Inside an array's rows \hline and \hdashline also end the item before them ("a \hdashline b" is
    // two rows).
    const bool outerArrayRows = _inArrayRows;
    _inArrayRows = dashedRowLines != nullptr;
    const auto restore = qScopeGuard([this, outerArrayRows] { _inArrayRows = outerArrayRows; });
    _Rows result;
    MathNodeList row;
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
        if (dashedRowLines && (_checkCommand("hdashline") || _checkCommand("hline"))) {
            QList<int> *lines = _advance().value == QLatin1String("hline") ? rowLines : dashedRowLines;
            endRow();
            lines->append(int(result.rows.size()) - 1);
        } else if (_match(TokenType::backslashBackslash)) {
            endRow();
        } else if (_match(TokenType::ampersand)) {
            // separates items; an empty cell leaves nothing, but the column count goes on
            ++column;
        } else {
            row.push_back(_parseCellExpression());
            columns.append(column);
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
    return result;
}

MathNodePtr Parser::_parseMatrix(const QString &name)
{
    _Rows rows = _parseRows(name, QStringLiteral("Expected \\end{") + name + QLatin1Char('}'), nullptr, nullptr);
    return makeNode<MatrixNode>(name, std::move(rows.rows), std::nullopt, std::nullopt, std::nullopt,
                                std::move(rows.itemColumns));
}

MathNodePtr Parser::_parseAligned(const QString &name) { return _parseMatrix(name); }

MathNodePtr Parser::_parseArray()
{
    _expect(TokenType::leftBrace, QStringLiteral("Expected \"{\" after \\begin{array}"));
    const _ArrayAlignment alignment = _parseArrayAlignment();
    _expect(TokenType::rightBrace, QStringLiteral("Expected \"}\" after array alignment"));
    QList<int> dashedRowLines;
    QList<int> rowLines;
    _Rows rows =
        _parseRows(QStringLiteral("array"), QStringLiteral("Expected \\end{array}"), &dashedRowLines, &rowLines);
    return makeNode<MatrixNode>(QStringLiteral("matrix"), std::move(rows.rows), nullIfEmpty(alignment.columnLines),
                                nullIfEmpty(alignment.dashedColumnLines), nullIfEmpty(dashedRowLines),
                                std::move(rows.itemColumns), nullIfEmpty(rowLines));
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
    MathNodePtr item = _parseCellRelations();
    if (_checkCommand("over") || _checkCommand("atop")) {
        const bool rule = _advance().value == QLatin1String("over");
        item = makeNode<FractionNode>(std::move(item), _parseCellRelations(), rule);
    }
    if (_match(TokenType::comma))
        return groupOf(std::move(item), variable(kComma));
    return item;
}

MathNodePtr Parser::_parseCellListUntil(TokenType closing)
{
    MathNodePtr first = _parseCellRelations();
    if (!_check(TokenType::comma))
        return first;
    MathNodeList items;
    items.push_back(std::move(first));
    while (_match(TokenType::comma)) {
        items.push_back(variable(kComma));
        if (_check(closing))
            break; // a trailing comma, as in {a,}
        items.push_back(_parseCellRelations());
    }
    return makeNode<GroupNode>(std::move(items));
}

MathNodePtr Parser::_parseCellRelations()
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
        _ParenGuard paren(*this);
        // Commas inside are collected as in the main grammar: (a, b) and {a, b} stay one item.
        MathNodePtr content = _parseCellListUntil(TokenType::rightParen);
        _expect(TokenType::rightParen, QStringLiteral("Expected \")\""));
        return makeNode<DelimiterNode>(QStringLiteral("("), QStringLiteral(")"), std::move(content));
    }
    case TokenType::leftBrace: {
        _advance();
        if (_match(TokenType::rightBrace))
            return emptyGroup();
        MathNodePtr content = _parseCellListUntil(TokenType::rightBrace);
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
