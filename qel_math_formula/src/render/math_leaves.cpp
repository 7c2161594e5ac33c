// Leaves and sequences: symbols, letters, numbers, operators, function words and groups.
#include "ast/symbol_classes.h"
#include "render/math_typesetter_internal.h"

#include <QSet>

#include <algorithm>
#include <array>

using namespace typesetter_detail;

namespace {

// Families that set letters upright in their own face: the six family commands, and KaTeX_Main for
// \mathrm (and bold, which sets KaTeX_Main too).
bool isCommandFamily(const QString &family)
{
    return family == kMathMain || family == kMathAms || family == kMathCaligraphic || family == kMathFraktur ||
           family == kMathScript || family == kMathSansSerif || family == kMathTypewriter;
}

// Characters no KaTeX face carries, drawn as the glyph print uses for them.
const QHash<QString, QString> &glyphSubstitutes()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("\u00B7"), QStringLiteral("\u22C5")}, // middle dot: the dot operator
        {QStringLiteral("\u2022"), QStringLiteral("\u2219")}, // bullet: the bullet operator
        {QStringLiteral("\u25C7"), QStringLiteral("\u22C4")}, // white diamond: the diamond operator
        {QStringLiteral("\u2016"), QStringLiteral("\u2225")}, // double vertical line: parallel to
        // Capital Greek letters that look Latin are set as the Latin capitals.
        {QStringLiteral("\u0391"), QStringLiteral("A")},
        {QStringLiteral("\u0392"), QStringLiteral("B")},
        {QStringLiteral("\u0395"), QStringLiteral("E")},
        {QStringLiteral("\u0396"), QStringLiteral("Z")},
        {QStringLiteral("\u0397"), QStringLiteral("H")},
        {QStringLiteral("\u0399"), QStringLiteral("I")},
        {QStringLiteral("\u039A"), QStringLiteral("K")},
        {QStringLiteral("\u039C"), QStringLiteral("M")},
        {QStringLiteral("\u039D"), QStringLiteral("N")},
        {QStringLiteral("\u039F"), QStringLiteral("O")},
        {QStringLiteral("\u03A1"), QStringLiteral("P")},
        {QStringLiteral("\u03A4"), QStringLiteral("T")},
        {QStringLiteral("\u03A7"), QStringLiteral("X")},
    };
    return table;
}

// Negated relations without a glyph of their own: the relation with a slash through it.
const QHash<QString, QString> &negatedRelations()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("\u2260"), QStringLiteral("=")},
        {QStringLiteral("\u2209"), QStringLiteral("\u2208")},
    };
    return table;
}

// Relations drawn from the glyphs of their parts, with the kern between two parts in em.
const QHash<QString, std::pair<QString, double>> &composedRelations()
{
    static const QHash<QString, std::pair<QString, double>> table = {
        {QStringLiteral("\u2254"), {QStringLiteral(":="), -0.07}},
        {QStringLiteral("\u2255"), {QStringLiteral("=:"), -0.07}},
        {QStringLiteral("\u2A74"), {QStringLiteral("::="), -0.07}},
        {QStringLiteral("\u2AEB"), {QStringLiteral("\u22A5\u22A5"), -0.5}},
    };
    return table;
}

// Relations and arrows: set apart from their neighbours like "=".
bool isRelationSymbol(const QString &c) { return math_symbols::isRelation(c); }

// Symbols set upright in KaTeX_Main like the symbol table's own (the parser hands them on as they are).
const QString kUprightSymbols = QStringLiteral("%$#&_\\ℓ⊤…⋯");

const QString kColon = QStringLiteral("\\colon");

// A script node's base, or the node itself.
const MathNode *scriptBase(const MathNode *node)
{
    if (const auto *sub = node->as<SubscriptNode>())
        return sub->base.get();
    if (const auto *sup = node->as<SuperscriptNode>())
        return sup->base.get();
    if (const auto *both = node->as<SubSuperscriptNode>())
        return both->base.get();
    return node;
}

// A large-operator sign, alone or with its limits or scripts.
bool isOperatorSymbol(const MathNode *node)
{
    if (!node)
        return false;
    node = scriptBase(node);
    const auto *v = node ? node->as<VariableNode>() : nullptr;
    return v && (oneOf(v->name, kLargeOperators) || v->name == kOiint);
}

// A bracket group of any kind and size, (x), \bigl[ x \bigr], \left\{ x \right\}.
bool opensDelimiter(const MathNode *node)
{
    const auto *d = node ? node->as<DelimiterNode>() : nullptr;
    return d && !d->left.isEmpty() && d->sizeLevel != 0;
}

// An opening bracket or a comma: a function word after it follows it closely (\langle \cos t, \sin t \rangle).
bool opensOrSeparates(const MathNode *node)
{
    const auto *v = node ? node->as<VariableNode>() : nullptr;
    return v && v->name.size() == 1 && QStringLiteral("([{\u27E8\u230A\u2308,;").contains(v->name);
}

// A sign or relation symbol (±, ×, ≤) set with room of its own on both sides: what follows it needs no more.
bool isSpacedSymbol(const MathNode *node)
{
    const auto *v = node ? node->as<VariableNode>() : nullptr;
    if (!v)
        return false;
    const QString c = v->name == QLatin1String("-") ? QStringLiteral("\u2212") : v->name;
    return math_symbols::isBinaryOperator(c) || math_symbols::isRelation(c);
}

} // namespace

MathBoxPtr MathTypesetter::_run(const QString &text, const MathTextStyle &style) const
{
    MathTextMetrics m = _metrics.measure(text, style);
    MathBoxPtr box = MathBox::text_(text, style, m.width, m.ascent, m.descent, m.ink);
    // Italic correction: how far the last glyph's ink leans past its advance (V, f, z); a superscript
    // starts beyond it.
    if (!m.ink.isNull())
        box->italic = std::max(0.0, m.ink.right() - m.width);
    if (style.italic)
        box->correction = box->italic;
    box->skew = m.skew;
    box->glyphs = std::move(m.glyphs);
    return box;
}

MathBoxPtr MathTypesetter::_text(const QString &text, const MathTextStyle &style) const
{
    // Runs of the characters each face draws; almost always one run in the style's own face.
    std::vector<std::pair<QString, MathTextStyle>> runs;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype start = i;
        char32_t c = text.at(i++).unicode();
        if (QChar::isHighSurrogate(c) && i < text.size() && text.at(i).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i++).unicode());
        MathTextStyle face = _faceFor(c, style);
        if (!runs.empty() && runs.back().second == face)
            runs.back().first += QStringView(text).mid(start, i - start);
        else
            runs.emplace_back(text.mid(start, i - start), std::move(face));
    }
    if (runs.size() <= 1)
        return _run(text, runs.empty() ? style : runs.front().second);
    std::vector<MathBoxPtr> items;
    for (const auto &[part, face] : runs)
        items.push_back(_run(part, face));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_buildVariable(const VariableNode &node, const MathTextStyle &style) const
{
    return _buildSymbol(node.name, style);
}

// The character drawn for a symbol in a chosen face: its print substitute, or a composed glyph.
MathBoxPtr MathTypesetter::_symbolGlyph(const QString &character, const MathTextStyle &style) const
{
    if (const auto negated = negatedRelations().constFind(character); negated != negatedRelations().constEnd())
        return _negated(_text(*negated, style), style);
    if (const auto parts = composedRelations().constFind(character); parts != composedRelations().constEnd()) {
        // Relations the faces lack, set from their pieces: ≔ is ":" beside "=", ⫫ two ⊥ pushed together.
        std::vector<MathBoxPtr> items;
        for (qsizetype i = 0; i < parts->first.size(); ++i) {
            if (i > 0)
                items.push_back(MathBox::gap(parts->second * style.em()));
            items.push_back(_text(parts->first.mid(i, 1), style));
        }
        return MathBox::row(std::move(items));
    }
    if (character == kOiint) {
        // A double integral with the ring of a surface integral over its middle.
        MathBoxPtr glyph = _text(QStringLiteral("∬"), style);
        const QRectF ink = glyph->ink.isNull() ? QRectF(0, 0, glyph->width, glyph->height) : glyph->ink;
        const double em = style.em();
        QPainterPath ring;
        ring.addEllipse(ink.center(), std::min(kFont.ringRadius * em, ink.width() * kFont.ringWidthShare),
                        kFont.ringHalfHeight * em);
        auto box = MathBox::frame(glyph->width, glyph->height, glyph->baseline);
        box->add(std::move(glyph), QPointF(0, 0));
        box->addShape(stroke(std::move(ring), style.paintColor(), kFont.ruleThickness * em, false, false));
        box->shapesInFront = true;
        return box;
    }
    return _text(glyphSubstitutes().value(character, character), style);
}

MathBoxPtr MathTypesetter::_buildSymbol(const QString &name, const MathTextStyle &style) const
{
    const double em = style.em();
    MathTextStyle s = style;
    s.italic = false;
    s.lineHeight = std::nullopt;
    if (name == QLatin1String(",") || name == QLatin1String(";")) { // punctuation: room after it
        s.family = kMathMain;
        return MathBox::padded(_text(name, s), 0, 0, kFont.commaAfter * em, 0);
    }
    if (name == kColon) {
        // Punctuation: 2 mu before, 6 mu after, as f\colon A \to B is set.
        s.family = kMathMain;
        const double scale = _spacing(style);
        return MathBox::padded(_text(QStringLiteral(":"), s), kFont.colonBefore * em * scale, 0,
                               kFont.colonAfter * em * scale, 0);
    }
    // A sign standing alone ({}^{2-}) is the minus sign, not a hyphen.
    const QString c = name == QLatin1String("-") ? QStringLiteral("\u2212") : _symbolFor(name);
    if (oneOf(c, kLargeOperators) || c == kOiint) {
        s.family = style.compact ? kMathSize1 : kMathSize2;
        s.fontSize = (style.compact ? 1.0 : c == QStringLiteral("∏") ? kFont.productSize : kFont.largeOperatorSize) * em;
        s.lineHeight = kFont.largeOperatorLineHeight;
        MathBoxPtr glyph = _symbolGlyph(c, s);
        // The box is the glyph's ink, centred on the axis: the big glyphs reach far outside their line.
        const QRectF ink = glyph->inkOrBox();
        const double width = glyph->width;
        auto box = MathBox::frame(width, ink.height(), 0);
        box->italic = std::max(0.0, ink.right() - width);
        box->correction = box->italic; // ∮ E: the slanted sign's top clears what follows
        box->add(std::move(glyph), QPointF(0, -ink.top()));
        return MathBox::padded(_onAxis(std::move(box), style), kFont.largeOperatorPadding * em, 0,
                               kFont.largeOperatorPadding * em, 0);
    }
    if (math_symbols::isBinaryOperator(c)) { // 0.2 em on each side
        s.family = kMathMain;
        const double pad = kFont.binarySymbolPadding * em * _spacing(style);
        MathBoxPtr box = MathBox::padded(_symbolGlyph(c, s), pad, 0, pad, 0);
        box->spacedOperator = true;
        return box;
    }
    // Relations get the room of "=" on both sides, as in print.
    const double relation = isRelationSymbol(c) ? _operatorPadding(QStringLiteral("=")) * em * _spacing(style) : 0;
    MathBoxPtr glyph;
    if (oneOf(c, QStringLiteral("ℜℑ"))) {
        s.family = kMathAms;
        s.fontSize = kFont.realImaginarySize * em;
        s.lineHeight = 1.0;
        glyph = _symbolGlyph(c, s);
    } else if (c == QStringLiteral("ζ")) {
        s.family = kMathMath;
        s.italic = true;
        s.lineHeight = 1.0;
        glyph = _symbolGlyph(c, s);
    } else if (oneOf(c, QStringLiteral("=<>≤≥≠+-\u2212/!?.;:[]")) || oneOf(c, kUprightSymbols)) {
        s.family = kMathMain;
        glyph = _symbolGlyph(c, s);
    } else if (oneOf(c, QStringLiteral("αβγδεϵζηθικλμνξπρστυϕχψωϑϖϱςφ"))) {
        s.family = kMathMath;
        s.italic = true;
        glyph = _symbolGlyph(c, s);
    } else {
        static const QSet<QString> values = [] {
            const QList<QString> all = symbolTable().values();
            return QSet<QString>(all.begin(), all.end());
        }();
        if (c.size() == 1 && values.contains(c)) {
            s.family = kMathMain;
        } else if (c.size() > 1 && c.startsWith(QLatin1Char('\\'))) {
            // A command the renderer does not know: shown as typed, upright in the formula's face.
            s.family = kMathMain;
        } else if (style.family == kMathMain && style.italic) {
            s.italic = true; // \mathit: the text italic
        } else if (isCommandFamily(style.family)) {
            // Family commands set letters upright in their own face.
        } else if (style.weight >= 700 && style.family == kMathMath) {
            s.italic = true; // \boldsymbol{x}
        } else if (style.weight >= 700) {
            s.family = kMathMain;
        } else {
            s.family = kMathMath;
            s.italic = true;
        }
        glyph = _symbolGlyph(c, s);
    }
    if (relation > 0) {
        MathBoxPtr box = MathBox::padded(std::move(glyph), relation, 0, relation, 0);
        box->spacedOperator = true;
        return box;
    }
    return glyph;
}

MathBoxPtr MathTypesetter::_buildNumber(const NumberNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.italic = style.family == kMathMain && style.italic; // \mathit sets its digits slanted too
    if (!isCommandFamily(style.family))
        s.family = kMathMain;
    // As written: 0.060 keeps its last zero, "3." its period.
    QString text = node.text.isEmpty() ? _numberText(node.value) : node.text;
    if (style.family == kMathAms) {
        // \mathbb{1}, the indicator: the double-struck digits, which the AMS face lacks (a system face has them).
        QString struck;
        for (const QChar c : std::as_const(text))
            struck +=
                c.isDigit() ? QString::fromUcs4(std::array{char32_t(0x1D7D8 + c.digitValue())}.data(), 1) : QString(c);
        text = struck;
    }
    return _text(text, s);
}

MathBoxPtr MathTypesetter::_buildBinaryOp(const BinaryOpNode &top, const MathTextStyle &style) const
{
    // Sums thousands of terms long lean left; walk the spine with a loop and lay it out as one row.
    // Rows centre their children, so a flat row and nested rows place every item alike.
    std::vector<const BinaryOpNode *> spine;
    const MathNode *cursor = &top;
    while (const BinaryOpNode *op = cursor->as<BinaryOpNode>()) {
        spine.push_back(op);
        cursor = op->left.get();
        if (!cursor)
            break;
    }
    const double em = style.em();
    std::vector<MathBoxPtr> items;
    items.reserve(spine.size() * 2 + 1);
    MathTextStyle opStyle = style;
    opStyle.family = kMathMain;
    opStyle.italic = false;
    opStyle.lineHeight = std::nullopt;
    // A sign first in its list, or after a relation, another sign or an opening bracket, is a prefix
    // without a binary operator's room, as print sets x = \pm\sqrt{2} and a \le \mp b.
    const auto operand = [&](const MathNode *node, bool prefix) {
        const auto *v = node ? node->as<VariableNode>() : nullptr;
        if (prefix && v && math_symbols::isBinaryOperator(_symbolFor(v->name)))
            return _symbolGlyph(_symbolFor(v->name), opStyle);
        return _buildNode(node, style);
    };
    items.push_back(operand(cursor, true));
    const MathNode *last = cursor; // the operand laid out last
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        const BinaryOpNode &node = **it;
        if (!node.op.isEmpty()) {
            QString shown = node.op;
            // A star is the asterisk operator and a slash stays a slash (dy/dx).
            if (shown == QLatin1String("*"))
                shown = QStringLiteral("\u2217");
            else if (shown == QLatin1String("-"))
                shown = QStringLiteral("\u2212");
            const double pad = _operatorPadding(shown) * em * _spacing(style);
            const auto *colon = last ? last->as<VariableNode>() : nullptr;
            if (shown == QLatin1String("=") && colon && colon->name == QLatin1String(":") && items.size() > 1) {
                // ":=" is one relation: the colon joins the equals sign inside its room.
                items.pop_back();
                std::vector<MathBoxPtr> pair;
                pair.push_back(_text(QStringLiteral(":"), opStyle));
                pair.push_back(_text(shown, opStyle));
                items.push_back(MathBox::padded(MathBox::row(std::move(pair)), pad, 0, pad, 0));
            } else {
                items.push_back(MathBox::padded(_text(shown, opStyle), pad, 0, pad, 0));
            }
            items.back()->spacedOperator = pad > 0;
        } else {
            const MathNode *left = node.left.get();
            const MathNode *right = node.right.get();
            const bool leftIsScript =
                left && (left->nodeKind() == MathNodeKind::subscript || left->nodeKind() == MathNodeKind::superscript ||
                         left->nodeKind() == MathNodeKind::subSuperscript);
            // A function word stands apart; a one-letter call inside a word ("log(" written without a
            // backslash: l o g(...)) does not.
            // So does one with scripts on its name: 2\sin^2 x, \beta\log^2 x.
            const auto *call = right ? scriptBase(right)->as<FunctionNode>() : nullptr;
            // After ± or ≤ the sign's own room is the gap, as print sets \cos\beta \pm \sin\alpha.
            if (call && !_isVariableLike(*call) && !isOperatorSymbol(left) && !isSpacedSymbol(last) &&
                !opensOrSeparates(last))
                items.push_back(MathBox::gap(kFont.functionGap * em));
            else if (isOperatorSymbol(left) && right && right->nodeKind() != MathNodeKind::space)
                items.push_back(MathBox::gap(kFont.thinSpace * em)); // ∑ x_i, ∫ f(x): a thin space after the sign
            else if (_isBareOperatorName(last) && right && right->nodeKind() != MathNodeKind::space &&
                     !opensDelimiter(scriptBase(right)))
                // \operatorname{Var} X, \max_i x_i: the word stands apart from what it applies to; a
                // bracket follows it closely (\operatorname{Var}(X), \max(a, b)).
                items.push_back(MathBox::gap(kFont.functionGap * em));
            else if (isOperatorSymbol(right) && last && last->nodeKind() != MathNodeKind::space &&
                     !isSpacedSymbol(last) && !opensOrSeparates(last))
                // \arg\max_\theta \sum_i, \frac{1}{n}\sum_i: a thin space before the sign, as print sets it.
                items.push_back(MathBox::gap(kFont.thinSpace * em));
            else if (leftIsScript && right && right->nodeKind() == MathNodeKind::fraction)
                items.push_back(MathBox::gap(kFont.scriptFractionGap * em));
        }
        items.push_back(operand(node.right.get(), !node.op.isEmpty() || isSpacedSymbol(last) || opensOrSeparates(last)));
        last = node.right.get();
    }
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_buildUnaryOp(const UnaryOpNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = kMathMain;
    s.italic = false;
    s.lineHeight = std::nullopt;
    std::vector<MathBoxPtr> items;
    items.push_back(_text(node.op == QLatin1String("+") ? QStringLiteral("+") : QStringLiteral("\u2212"), s));
    if (node.operand && node.operand->nodeKind() == MathNodeKind::fraction)
        items.push_back(MathBox::gap(kFont.signFractionGap * style.em()));
    items.push_back(_buildNode(node.operand.get(), style));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_buildGroup(const GroupNode &node, const MathTextStyle &style) const
{
    if (node.children.empty())
        return MathBox::gap(0);
    std::vector<MathBoxPtr> items;
    items.reserve(node.children.size());
    for (const MathNodePtr &child : node.children)
        items.push_back(_buildNode(child.get(), style));
    return MathBox::row(std::move(items));
}

bool MathTypesetter::_opensBracket(const MathNode *node)
{
    const auto *d = node ? node->as<DelimiterNode>() : nullptr;
    return d && !d->sizeLevel && (d->left == QLatin1String("(") || d->left == QLatin1String("["));
}

bool MathTypesetter::_isBareOperatorName(const MathNode *node)
{
    const auto *f = node ? scriptBase(node)->as<FunctionNode>() : nullptr;
    if (!f || f->hasParentheses || _isVariableLike(*f))
        return false;
    const auto *argument = f->argument ? f->argument->as<GroupNode>() : nullptr;
    return argument && argument->children.empty();
}

MathBoxPtr MathTypesetter::_functionName(const FunctionNode &node, const MathTextStyle &style) const
{
    if (node.display)
        return _buildNode(node.display.get(), style);
    if (_isVariableLike(node))
        return _buildSymbol(node.name, style);
    MathTextStyle upright = style;
    upright.family = kMathMain;
    upright.italic = false;
    upright.lineHeight = std::nullopt;
    return _text(node.name, upright);
}

MathBoxPtr MathTypesetter::_buildFunction(const FunctionNode &node, const MathTextStyle &style, MathBoxPtr name) const
{
    MathTextStyle upright = style;
    upright.family = kMathMain;
    upright.italic = false;
    upright.lineHeight = std::nullopt;
    const bool scripted = name != nullptr;
    std::vector<MathBoxPtr> items;
    items.push_back(scripted ? std::move(name) : _functionName(node, style));
    if (node.hasParentheses) {
        // f(x), P(A | B): the row clears a slanted letter's overhang before either parenthesis.
        items.push_back(_text(QStringLiteral("("), upright));
        items.push_back(_buildNode(node.argument.get(), style));
        items.push_back(_text(QStringLiteral(")"), upright));
    } else {
        // \sin x stands apart; a bracket follows the name closely, as after an operator in print.
        // A bare name (\operatorname{Var}, \max) gets its room from what follows it in the row.
        const auto *argument = node.argument ? node.argument->as<GroupNode>() : nullptr;
        const bool bare = argument && argument->children.empty();
        if (!bare && !_opensBracket(node.argument.get()))
            items.push_back(MathBox::gap(kFont.functionGap * style.em()));
        items.push_back(_buildNode(node.argument.get(), style));
    }
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_buildSpace(const SpaceNode &node, const MathTextStyle &style) const
{
    if (node.kind == QLatin1String("explicit"))
        return MathBox::gap(node.width * style.em());
    return MathBox::gap(_spaceWidth(node.kind) * style.em());
}

MathBoxPtr MathTypesetter::_buildText(const TextNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = node.typewriter ? kMathTypewriter : kMathMain;
    s.italic = node.italic;
    s.lineHeight = std::nullopt;
    return _text(node.text, s);
}

MathBoxPtr MathTypesetter::_buildBold(const BoldNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    // \boldsymbol's letters stay in the math italic, in its bold cut; digits and signs go upright.
    s.family = node.slanted ? kMathMath : kMathMain;
    s.weight = 700;
    s.italic = false;
    return _buildNode(node.content.get(), s);
}

MathBoxPtr MathTypesetter::_buildFamily(const MathNode *content, const QString &family, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = family;
    return _buildNode(content, s);
}
