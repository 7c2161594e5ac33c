#pragma once

#include "ast/nodes.h"
#include "render/math_box.h"
#include <qel_math_formula/math_fonts.h>
#include <qel_math_formula/math_style.h>

#include <optional>
#include <utility>

// The typesetter: turns a node tree into a box tree for a style. Holds no state between builds.
class MathTypesetter {
public:
    MathTypesetter(const MathNode *node, MathTextStyle style,
                   const MathFontMetrics &metrics = KatexFontMetrics::instance());

    const MathNode *node;
    MathTextStyle style;

    MathBoxPtr build() const;

    // The formula with its \tag labels taken out, for hosts that set them at the right margin.
    struct Tagged {
        MathBoxPtr equation;
        struct Label {
            MathBoxPtr box;
            double baseline; // of the label's line, from the equation's top
        };
        std::vector<Label> labels; // empty: the formula has no tag, and `equation` is what build() gives
    };
    Tagged buildTagged() const;

private:
    friend class MathTypesetterTestSeam;

    // The dispatcher over the node kinds.
    MathBoxPtr _buildNode(const MathNode *node, const MathTextStyle &style) const;

    // Padding on each side of a displayed binary operator, in em.
    static double _operatorPadding(const QString &displayed);
    static bool _isVariableLikeFunctionName(const QString &name);
    // A function drawn like a variable: a one-letter or backslash name not given by \operatorname.
    static bool _isVariableLike(const FunctionNode &node);
    // The width of a space kind, in em.
    static double _spaceWidth(const QString &kind);
    // The text a number is shown as (2.0 as 2, 2.50 as 2.5).
    static QString _numberText(double value);
    // A symbol name mapped through the symbol table (itself when absent).
    static QString _symbolFor(const QString &name);
    static bool _isLargeOperator(const MathNode *node);
    static bool _isIntegralOperator(const MathNode *node);
    // A bracket group in round or square brackets, sized to its content.
    static bool _opensBracket(const MathNode *node);
    // An operator name with nothing to apply to (\operatorname{Var}, perhaps with scripts beside it).
    static bool _isBareOperatorName(const MathNode *node);
    // The delimiters drawn around a matrix environment, or none.
    static std::optional<std::pair<QString, QString>> _getMatrixDelimiters(const QString &name);

    // The face a character is drawn in: the style's own when it has the glyph, else the first KaTeX
    // face of Main, AMS and Size1 that has it (symbols upright), else the style's (system fallback).
    MathTextStyle _faceFor(char32_t character, const MathTextStyle &style) const;
    // The font size a part set at `factor` em gets: shrinking with nesting stops at 40 % of the base.
    // The style of a fraction's or binomial's parts; `usualScale` where the style decides.
    MathTextStyle _fractionParts(MathFractionStyle size, double usualScale, const MathTextStyle &style) const;
    MathTextStyle _scaled(const MathTextStyle &style, double factor) const;
    // The style of a superscript or subscript.
    MathTextStyle _scriptStyle(const MathTextStyle &style) const;

    // Leaves and sequences
    MathBoxPtr _text(const QString &text, const MathTextStyle &style) const;
    MathBoxPtr _run(const QString &text, const MathTextStyle &style) const;
    MathBoxPtr _buildVariable(const VariableNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSymbol(const QString &name, const MathTextStyle &style) const;
    MathBoxPtr _symbolGlyph(const QString &character, const MathTextStyle &style) const;
    MathBoxPtr _buildNumber(const NumberNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildBinaryOp(const BinaryOpNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildUnaryOp(const UnaryOpNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildGroup(const GroupNode &node, const MathTextStyle &style) const;
    // `name`: the name already set with its scripts.
    MathBoxPtr _buildFunction(const FunctionNode &node, const MathTextStyle &style, MathBoxPtr name = nullptr) const;
    // The name of a function: its typeset markup, a letter, or an upright word.
    MathBoxPtr _functionName(const FunctionNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSpace(const SpaceNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildText(const TextNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildBold(const BoldNode &node, const MathTextStyle &style) const;
    // The content in its colour (the text's own where the name is no colour, or is black or white, which
    // one of the themes could not show); \colorbox fills a faint box of it behind the content.
    MathBoxPtr _buildColor(const ColorNode &node, const MathTextStyle &style) const;
    // `color` made readable on the page that text in `ink` is written on.
    static QColor _readableOn(QColor color, const QColor &ink);
    MathBoxPtr _buildFamily(const MathNode *content, const QString &family, const MathTextStyle &style) const;
    MathBoxPtr _buildStyle(const StyleNode &node, const MathTextStyle &style) const;

    // Fractions, roots, scripts, large operators
    MathBoxPtr _buildFraction(const FractionNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildBinom(const BinomNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSqrt(const SqrtNode &node, const MathTextStyle &style) const;
    MathBoxPtr _sqrtWidget(MathBoxPtr radicand, const MathTextStyle &style) const;
    MathBoxPtr _buildSuperscript(const SuperscriptNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSubscript(const SubscriptNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildSubSuperscript(const SubSuperscriptNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildLargeOperatorWithLimits(const MathNode *op, std::optional<bool> limits, const MathTextStyle &style,
                                             const MathNode *lower, const MathNode *upper) const;
    // Scripts beside a base, placed from the ink of base and scripts as print does (superscripts clear
    // of the base's top, subscripts of its bottom, and of each other); the box takes in the scripts.
    MathBoxPtr _attachScripts(MathBoxPtr base, MathBoxPtr sup, MathBoxPtr sub, const MathTextStyle &style) const;
    // A function word written without parentheses (\sin x, \log n): its scripts belong on the name.
    static const FunctionNode *_scriptedFunctionWord(const MathNode *node);
    // A function word with scripts: they go on the name (\sin^2 x, \log_2 n), before the argument.
    MathBoxPtr _buildFunctionWithScripts(const FunctionNode &node, const MathNode *sub, const MathNode *sup,
                                         const MathTextStyle &style) const;
    // The room around operators and relations: full in the formula's own size, little in scripts.
    double _spacing(const MathTextStyle &style) const;
    MathBoxPtr _buildSubstack(const SubstackNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildTag(const TagNode &node, const MathTextStyle &style) const;

    // Matrices and delimiters
    MathBoxPtr _buildMatrix(const MatrixNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildMatrixWithLines(const MatrixNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildDelimiter(const DelimiterNode &node, const MathTextStyle &style) const;
    MathBoxPtr _fixedSizeDelimiter(const QString &left, const QString &right, int sizeLevel, const MathTextStyle &style,
                                   MathBoxPtr content) const;
    // `inkHeight` below 0: as tall as the content needs; `typedAlone`: brackets written without \left,
    // which keep the text's own size around a line with scripts and accents.
    MathBoxPtr _autoScaleDelimiter(const QString &left, const QString &right, const MathTextStyle &style,
                                   MathBoxPtr content, double inkHeight = -1, bool typedAlone = false) const;
    // The ink height a stretched delimiter needs beside `content`.
    double _stretchedHeight(const MathBox &content, const MathTextStyle &style) const;
    // A delimiter glyph whose ink is `inkHeight` tall, centred on the axis: the first of KaTeX_Main and
    // KaTeX_Size1 to Size4 that is tall enough, scaled to fit.
    MathBoxPtr _scaledDelimiter(const QString &delimiter, double inkHeight, const MathTextStyle &style) const;

    // Decorations and extensible arrows
    MathBoxPtr _buildDecoration(const DecorationNode &node, const MathTextStyle &style) const;
    MathBoxPtr _buildXArrow(const XArrowNode &node, const MathTextStyle &style) const;
    // The glyph of an accent kind for the content, or null for the kinds drawn as strokes.
    MathBoxPtr _accentGlyph(const QString &kind, const MathBox &content, const MathTextStyle &style) const;
    // The accent over the content, from the content's ink and the letter's skew.
    MathBoxPtr _accented(MathBoxPtr content, MathBoxPtr accent, const MathTextStyle &style) const;
    // The slash of a negated relation (\not, ≠, ∉) drawn through a box.
    MathBoxPtr _negated(MathBoxPtr box, const MathTextStyle &style) const;

    // The math axis above the baseline (the middle of "+" and "="): fraction rules, big operators,
    // arrows, matrices and delimiters are centred on it.
    double _axis(const MathTextStyle &style) const;
    // A box whose vertical middle goes on the axis.
    MathBoxPtr _onAxis(MathBoxPtr box, const MathTextStyle &style) const;

    const MathFontMetrics &_metrics;
    // While buildTagged() runs: every label set apart, with the empty box that keeps its place and
    // height in its line.
    mutable bool _tagsApart = false;
    mutable std::vector<std::pair<const MathBox *, MathBoxPtr>> _apartTags;
    // Heights of the \middle delimiters of the \left ... \right pairs being built, innermost last.
    mutable std::vector<double> _middleHeights;
    double _baseEm;
    double _minEm;
};
