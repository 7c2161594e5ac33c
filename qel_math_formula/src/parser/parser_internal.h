#pragma once

// What the parser's source files share: the grammar (parser.cpp), the command table
// (parser_commands.cpp) and the environments with their cells (parser_environments.cpp).

#include "parser/parser.h"

#include <QHash>
#include <QScopeGuard>

#include <optional>

#include <utility>

namespace parser_detail {

// A failure of the whole formula, which no local fall-back or tried bracket group absorbs.
class WholeFormulaFailure : public ParseException {
public:
    WholeFormulaFailure(QString message, int position) : ParseException(std::move(message), position) {}
};

// Nesting beyond the cap.
class NestingTooDeep : public WholeFormulaFailure {
public:
    explicit NestingTooDeep(int position) : WholeFormulaFailure(QStringLiteral("Formula nested too deeply"), position) {}
};

inline MathNodePtr variable(const QString &name) { return makeNode<VariableNode>(name); }
inline MathNodePtr emptyGroup() { return makeNode<GroupNode>(); }

inline MathNodePtr groupOf(MathNodePtr a, MathNodePtr b)
{
    MathNodeList children;
    children.push_back(std::move(a));
    children.push_back(std::move(b));
    return makeNode<GroupNode>(std::move(children));
}

// The signs of the large operators by command name (sum: ∑).
const QHash<QString, QString> &bigOperatorSymbols();

// A TeX dimension ("1em", "-0.2em", "3mu", "4pt") in em of a ten-point font; none when it is not one.
std::optional<double> dimensionInEm(const QString &text);

inline const QString kComma = QStringLiteral(",");
inline const QString kPrime = QStringLiteral("\u2032");

} // namespace parser_detail

// Counts one level of nesting for as long as it lives; past the cap the formula fails.
class Parser::NestingGuard {
public:
    explicit NestingGuard(Parser &parser) : _parser{parser}
    {
        if (++_parser._nesting > kMaxNestingDepth) {
            --_parser._nesting;
            throw parser_detail::NestingTooDeep(_parser._current().pos);
        }
    }
    ~NestingGuard() { --_parser._nesting; }
    NestingGuard(const NestingGuard &) = delete;
    NestingGuard &operator=(const NestingGuard &) = delete;

private:
    Parser &_parser;
};

// Counts one open round bracket for as long as it lives: a ")" closes it, while a ")" with none open
// is an ordinary symbol.
class Parser::ParenGuard {
public:
    explicit ParenGuard(Parser &parser) : _parser{parser} { ++_parser._parenDepth; }
    ~ParenGuard() { --_parser._parenDepth; }
    ParenGuard(const ParenGuard &) = delete;
    ParenGuard &operator=(const ParenGuard &) = delete;

private:
    Parser &_parser;
};
