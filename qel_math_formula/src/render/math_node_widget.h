#pragma once

#include "ast/nodes.h"
#include "render/math_box.h"
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_style.h>

// The typesetter: turns a node tree into a box tree for a style. Holds no state between builds.
class MathNodeWidget {
public:
    MathNodeWidget(const MathNode *node, MathTextStyle style,
                   const MathFontMetrics &metrics = KatexFontMetrics::instance())
        : node(node), style(std::move(style)), _metrics(metrics)
    {
    }

    const MathNode *node;
    MathTextStyle style;

    MathBoxPtr build() const { return _buildNode(node, style); }

    // The dispatcher over the node kinds.
    MathBoxPtr _buildNode(const MathNode *node, const MathTextStyle &style) const;

    // Padding on each side of a displayed binary operator, in em.
    static double _operatorPadding(const QString &displayed);
    static bool _isVariableLikeFunctionName(const QString &name);
    // The width of a space kind, in em.
    static double _spaceWidth(const QString &kind);
    // The text a number is shown as (2.0 as 2, 2.50 as 2.5).
    static QString _numberText(double value);
    // A symbol name mapped through the symbol table (itself when absent).
    static QString _symbolFor(const QString &name);

private:
    MathBoxPtr _text(const QString &text, const MathTextStyle &style) const;
    MathBoxPtr _buildVariable(const VariableNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSymbol(const QString &name, const MathTextStyle &style) const;
    MathBoxPtr _buildNumber(const NumberNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildBinaryOp(const BinaryOpNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildUnaryOp(const UnaryOpNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildGroup(const GroupNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildFunction(const FunctionNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSpace(const SpaceNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildText(const TextNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildBold(const BoldNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildFamily(const MathNode *content, const QString &family, const MathTextStyle &style) const;
    // Kinds whose typesetting is not built yet: their parts in a row inside a dashed frame.
    MathBoxPtr _buildFallback(const MathNode *node, const MathTextStyle &style) const;

    const MathFontMetrics &_metrics;
};
