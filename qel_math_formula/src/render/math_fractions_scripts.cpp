// Fractions, roots, scripts and large operators.
#include "ast/symbol_classes.h"
#include "render/math_typesetter_internal.h"

#include <algorithm>

using namespace typesetter_detail;

namespace {

// The fraction style of a fraction's or binomial's parts: \dfrac and \dbinom as a display sets them,
// \tfrac and \tbinom as running text does, the others as the style says.
MathFractionStyle partsStyle(FractionNode::Size size, const MathTextStyle &style)
{
    // An explicit size wins over the surrounding style; only a plain \frac or \binom takes what
    // style.fractions hands down.
    return size == FractionNode::Size::display ? MathFractionStyle::display
           : size == FractionNode::Size::text  ? MathFractionStyle::text
                                               : style.fractions;
}

} // namespace

// The fraction and the binomial share this and differ only in usualScale, which counts for the
// usual size alone. Display parts keep the full size and running-text parts take
// textFractionScale, whichever caller asks.
MathTextStyle MathTypesetter::_fractionParts(MathFractionStyle size, double usualScale, const MathTextStyle &style) const
{
    const double scale = size == MathFractionStyle::display ? 1.0
                         : size == MathFractionStyle::text  ? kFont.textFractionScale
                                                            : usualScale;
    // The changes below go to this scaled copy, so the caller's style stays as it was for whatever
    // follows the fraction.
    MathTextStyle parts = _scaled(style, scale);
    // compact steers large operators: a \sum inside a \dfrac gets the bigger face and its limits
    // above and below, while in the other sizes it gets the smaller face and its limits at the
    // side.
    parts.compact = size != MathFractionStyle::display;
    // Fractions inside a running-text one keep shrinking, as a script's do.
    parts.fractions = size == MathFractionStyle::text ? MathFractionStyle::text : MathFractionStyle::usual;
    return parts;
}

// The offsets run down from the top of the box, each built on the one before: margin, numerator,
// gap, rule, gap, denominator, margin. A change to one gap therefore moves everything below it.
// All gaps use the em of the surrounding formula, not the smaller em of the parts.
MathBoxPtr MathTypesetter::_buildFraction(const FractionNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    // \dfrac and \cfrac keep the parts at the formula's size, as a display sets them (a continued fraction
    // does not shrink down its chain); \tfrac sets them as running text does; \frac as the style says.
    const MathTextStyle parts = _fractionParts(partsStyle(node.size, style), kFont.fractionScale, style);
    MathBoxPtr numerator = _buildNode(node.numerator.get(), parts);
    MathBoxPtr denominator = _buildNode(node.denominator.get(), parts);
    // The clamp keeps the rule from vanishing in small formulas and from growing heavy in large
    // ones.
    const double rule = std::clamp(kFont.fractionRule * em, kFont.fractionRuleMinPixels, kFont.fractionRuleMaxPixels);
    // The wider part sets the rule's length. Parts 30 and 20 wide with a side padding of 2 give an
    // inner width of 34; with an outer padding of 1 the box is 36 wide, the numerator starts at 3
    // and the denominator at 8.
    const double inner = std::max(numerator->width, denominator->width) + 2 * kFont.fractionSidePadding * em;
    const double outer = kFont.fractionOuterPadding * em;
    const double ruleTop = kFont.fractionMargin * em + numerator->height + kFont.numeratorGap * em;
    const double denominatorTop = ruleTop + rule + kFont.denominatorGap * em;
    // The last argument is the baseline, measured from the top: a rule at 20 that is 2 thick, with
    // the axis 5 above the baseline, puts the baseline at 26.
    auto box = MathBox::frame(inner + 2 * outer, denominatorTop + denominator->height + kFont.fractionMargin * em,
                              // The rule stands on the line's centre, as a minus sign would.
                              ruleTop + rule / 2 + _axis(style));
    box->textBaseline = true;
    // Both positions are worked out before the boxes are moved into the frame, since the pointers
    // are empty afterwards.
    const double numeratorX = outer + (inner - numerator->width) / 2;
    const double denominatorX = outer + (inner - denominator->width) / 2;
    box->add(std::move(numerator), QPointF(numeratorX, kFont.fractionMargin * em));
    // Without a rule only the drawing is left out. Its thickness still counts in denominatorTop,
    // so the parts stand where they would with one.
    if (node.rule) {
        MathShape bar;
        bar.path.addRect(QRectF(outer, ruleTop, inner, rule));
        bar.color = style.paintColor();
        box->addShape(std::move(bar));
    }
    box->add(std::move(denominator), QPointF(denominatorX, denominatorTop));
    return box;
}

MathBoxPtr MathTypesetter::_buildBinom(const BinomNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    // As a fraction's parts: full size in a display, small in running text.
    const MathTextStyle parts = _fractionParts(partsStyle(node.size, style), kFont.stackScale, style);
    std::vector<MathBoxPtr> lines;
    // Padding is given as left, top, right, bottom. The gap goes under the upper line and again
    // over the lower one, so the two stand twice stackLineGap apart.
    lines.push_back(MathBox::padded(_buildNode(node.top.get(), parts), 0, 0, 0, kFont.stackLineGap * em));
    lines.push_back(MathBox::padded(_buildNode(node.bottom.get(), parts), 0, kFont.stackLineGap * em, 0, 0));
    // The parentheses take the surrounding style, not the reduced one of the parts.
    return _autoScaleDelimiter(QStringLiteral("("), QStringLiteral(")"), style,
                               _onAxis(MathBox::column(std::move(lines)), style));
}

// Takes over the radicand, pads it to make room for the sign, and draws hook and bar as a single
// line on the padded box, so the sign stretches with what it covers.
MathBoxPtr MathTypesetter::_sqrtWidget(MathBoxPtr radicand, const MathTextStyle &style) const
{
    const double em = style.em();
    const double t = std::clamp(kFont.radicalStroke * em, kFont.radicalStrokeMinPixels, kFont.radicalStrokeMaxPixels);
    const double w = kFont.radicalWidth * em;
    MathBoxPtr box = MathBox::padded(std::move(radicand), w + 2, kFont.radicalTopRoom * em + 2, 2, 0);
    // Read after the padding, because the sign's points must span the whole box and not just the
    // radicand.
    const double W = box->width;
    const double H = box->height;
    // y grows downwards: the line starts at the hook, drops to the knee 1 above the bottom edge,
    // climbs to the bar and runs to the right edge. The bar's centre at t / 2 + 1 keeps its ink
    // inside the box: a stroke of 2 is centred at 2 and covers 1 to 3.
    box->addShape(stroke(
        polyline({{0, kFont.radicalHookHeight * H}, {kFont.radicalKnee * w, H - 1}, {w, t / 2 + 1}, {W, t / 2 + 1}}),
        style.paintColor(), t, true, true));
    return box;
}

MathBoxPtr MathTypesetter::_buildSqrt(const SqrtNode &node, const MathTextStyle &style) const
{
    MathBoxPtr root = _sqrtWidget(_buildNode(node.radicand.get(), style), style);
    // A plain square root needs no frame around it and keeps the baseline of the padded radicand.
    if (!node.index)
        return root;
    const double em = style.em();
    MathBoxPtr index = _buildNode(node.index.get(), _scaled(style, kFont.rootIndexScale));
    // The index keeps its width before the sign; its shift pushes it into the sign's corner.
    const double height = std::max(index->height, root->height);
    // The baseline of 0 only holds the place until rootY is known.
    auto box = MathBox::frame(index->width + root->width, height, 0);
    const double indexWidth = index->width;
    // Index and root are each centred in the common height before the index is raised.
    const double indexY = (height - index->height) / 2;
    box->add(MathBox::shifted(std::move(index), kFont.rootIndexShiftX * em, -kFont.rootIndexRaise * em),
             QPointF(0, indexY));
    const double rootY = (height - root->height) / 2;
    // The baseline stays that of the root even when the index is taller: a root 20 high with its
    // baseline at 15, beside an index 30 high, starts at 5 and gives 20. It must be read before
    // root is moved away.
    box->baseline = rootY + root->baseline;
    box->textBaseline = root->textBaseline;
    box->add(std::move(root), QPointF(indexWidth, rootY));
    return box;
}

// Tells the script builders whether scripts belong between a function's name and its argument. The
// result points into the tree and owns nothing; null, also for a null node, means the scripts go
// on the whole base.
const FunctionNode *MathTypesetter::_scriptedFunctionWord(const MathNode *node)
{
    const auto *f = node ? node->as<FunctionNode>() : nullptr;
    // A large operator is refused here too, because one in compact style gets past the limits test
    // and must then take its scripts at its side.
    if (!f || f->hasParentheses || _isVariableLike(*f) || _isLargeOperator(f))
        return nullptr;
    return f;
}

// Takes over all three boxes; sup and sub may be null, base may not. First up and down are
// settled, the distances of the script baselines above and below the base's own, then the boxes
// are placed and the frame is grown around them.
MathBoxPtr MathTypesetter::_attachScripts(MathBoxPtr base, MathBoxPtr sup, MathBoxPtr sub,
                                          const MathTextStyle &style) const
{
    const double em = style.em();
    const double xHeight = kFont.xHeight * em;
    const double rule = kFont.ruleThickness * em;
    // An accented letter takes its scripts as the letter would, beside it and not over the accent.
    const QRectF baseInk = base->letterInk.isNull() ? base->inkOrBox() : base->letterInk;
    // Ascent and descent are taken from the ink, so empty room in the base's box does not push the
    // scripts away.
    const double baseAscent = base->baseline - baseInk.top();
    const double baseDescent = baseInk.bottom() - base->baseline;
    // A lone glyph puts its scripts at the standard heights; a taller construction lifts them.
    const bool glyph = base->kind == MathBox::Kind::text || !base->letterInk.isNull();
    const double scriptScale = kFont.scriptScale;
    // For a tall base this is a starting value that the steps below can only raise: an ascent of
    // 30 and a drop of 4 start the superscript at 26.
    double up = glyph ? 0 : baseAscent - kFont.supDrop * scriptScale * em;
    double down = glyph ? 0 : baseDescent + kFont.subDrop * scriptScale * em;
    double supDescent = 0;
    double subAscent = 0;
    if (sup) {
        const QRectF ink = sup->inkOrBox();
        supDescent = ink.bottom() - sup->baseline;
        // The last term keeps the bottom of the superscript's ink clear of the baseline: a descent
        // of 3 and a clearance of 2 need a shift of at least 5.
        up = std::max({up, kFont.supShift * em, supDescent + kFont.supClearance * xHeight});
    }
    if (sub) {
        const QRectF ink = sub->inkOrBox();
        subAscent = sub->baseline - ink.top();
        // Only a lone subscript is held down by the height of its ink; beside a superscript the
        // gap test below does that work.
        if (sup)
            down = std::max(down, kFont.subShiftWithSup * em);
        else
            down = std::max({down, kFont.subShift * em, subAscent - kFont.subTopMax * xHeight});
    }
    if (sup && sub) {
        // Keep the two scripts apart, raising the superscript rather than sinking the subscript.
        const double gap = (up - supDescent) - (subAscent - down);
        // With up 8, supDescent 2, subAscent 9, down 4 and a least gap of 4, the gap is 6 - 5 = 1,
        // so down becomes 7. If the superscript's bottom should be at 7 but is at 6, both scripts
        // then rise by 1, to 9 and 6. Moving them together keeps the gap at 4.
        if (gap < kFont.scriptGapRules * rule) {
            down = kFont.scriptGapRules * rule - up + supDescent + subAscent;
            const double lift = kFont.supBottomMin * xHeight - (up - supDescent);
            if (lift > 0) {
                up += lift;
                down -= lift;
            }
        }
    }
    // Only the superscript steps past the base's lean; the subscript tucks in under it. A width of
    // 10, a lean of 2 and a kern of 1 put them at 13 and 11.
    const double supX = base->width + base->italic + kFont.scriptKern * em;
    const double subX = base->width + kFont.scriptKern * em;
    const double baseline = base->baseline;
    // Lay out with the base's top at 0, then take in what the scripts' ink adds above and below.
    double top = 0;
    double bottom = base->height;
    double right = base->width;
    QPointF supAt;
    QPointF subAt;
    if (sup) {
        // The script's own baseline is taken off so that baselines meet, not box tops: with the
        // base's baseline at 20, up 8 and a script baseline at 6, the box goes to 6 and its
        // baseline to 12.
        supAt = QPointF(supX, baseline - up - sup->baseline);
        // top is 0 or negative, and only ink lowers it, so a script's empty leading does not make
        // the line taller.
        top = std::min(top, supAt.y() + sup->inkOrBox().top());
        right = std::max(right, supX + sup->width);
    }
    if (sub) {
        subAt = QPointF(subX, baseline + down - sub->baseline);
        bottom = std::max(bottom, subAt.y() + sub->inkOrBox().bottom());
        right = std::max(right, subX + sub->width);
    }
    auto box = MathBox::frame(right, bottom - top, baseline - top);
    box->textBaseline = base->textBaseline;
    // A slanted script keeps its own correction (M_X(t), dx^\nu d): room opens after it where ink would touch.
    if (sup)
        box->correction = std::max(box->correction, supX + sup->width + sup->correction - right);
    // Measured from the shared right edge, so the shorter script counts only where its lean passes
    // that edge: one ending at 24 with a correction of 2, against an edge of 30, gives -4 and
    // changes nothing.
    if (sub)
        box->correction = std::max(box->correction, subX + sub->width + sub->correction - right);
    // Every child moves down by -top, which brings the highest ink to 0 and matches the baseline
    // given to the frame.
    box->add(std::move(base), QPointF(0, -top));
    if (sup)
        box->add(std::move(sup), supAt - QPointF(0, top));
    if (sub)
        box->add(std::move(sub), subAt - QPointF(0, top));
    return box;
}

// Mind the order: sub comes before sup here, but _attachScripts takes sup first. Either may be
// null. The finished name goes into _buildFunction, which then adds only the argument.
MathBoxPtr MathTypesetter::_buildFunctionWithScripts(const FunctionNode &node, const MathNode *sub, const MathNode *sup,
                                                     const MathTextStyle &style) const
{
    const MathTextStyle scripts = _scriptStyle(style);
    // \tan^{-1}(x), \log_b(xy): the scripts stand on the name, before the argument.
    return _buildFunction(node, style,
                          _attachScripts(_functionName(node, style), sup ? _buildNode(sup, scripts) : nullptr,
                                         sub ? _buildNode(sub, scripts) : nullptr, style));
}

// The order of the cases matters: a brace's label first, then limits, then scripts on a function's
// name, and plain scripts for what remains.
MathBoxPtr MathTypesetter::_buildSuperscript(const SuperscriptNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const auto *brace = node.base ? node.base->as<DecorationNode>() : nullptr;
    if (brace && brace->kind == QLatin1String("overbrace")) {
        // The brace's label stands over it.
        MathBoxPtr label = MathBox::padded(_buildNode(node.sup.get(), _scaled(style, kFont.scriptScale)), 0, 0, 0,
                                           kFont.braceLabelGap * em);
        MathBoxPtr base = _buildNode(node.base.get(), style);
        const double labelHeight = label->height;
        const double baseBaseline = base->baseline;
        const bool textual = base->textBaseline;
        std::vector<MathBoxPtr> parts;
        parts.push_back(std::move(label));
        parts.push_back(std::move(base));
        MathBoxPtr column = MathBox::column(std::move(parts));
        // The row must align on the braced content, not on the label: a label 8 high over a base
        // with its baseline at 12 gives 20.
        column->baseline = labelHeight + baseBaseline;
        column->textBaseline = textual;
        return column;
    }
    // A choice stored in the node wins; without one, only a large operator outside compact style
    // gets limits.
    if (node.limits.value_or(_isLargeOperator(node.base.get()) && !style.compact))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, nullptr, node.sup.get());
    if (const FunctionNode *f = _scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, nullptr, node.sup.get(), style);
    // Here the function sits two levels down, inside the subscript. Without this case the word
    // would be built together with its argument, and the superscript would land after the
    // argument.
    if (const auto *inner = node.base->as<SubscriptNode>()) {
        // \log_2^3 n: both scripts on the name.
        if (const FunctionNode *f = _scriptedFunctionWord(inner->base.get()))
            return _buildFunctionWithScripts(*f, inner->sub.get(), node.sup.get(), style);
    }
    return _attachScripts(_buildNode(node.base.get(), style), _buildNode(node.sup.get(), _scriptStyle(style)), nullptr,
                          style);
}

// Mirrors _buildSuperscript, with the label under an underbrace.
MathBoxPtr MathTypesetter::_buildSubscript(const SubscriptNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const auto *brace = node.base ? node.base->as<DecorationNode>() : nullptr;
    if (brace && brace->kind == QLatin1String("underbrace")) {
        MathBoxPtr base = _buildNode(node.base.get(), style);
        // The base is the first item of the column, so its baseline holds for the column
        // unchanged. It is saved because base is moved away before the column exists.
        const double baseBaseline = base->baseline;
        const bool textual = base->textBaseline;
        std::vector<MathBoxPtr> parts;
        parts.push_back(std::move(base));
        parts.push_back(MathBox::padded(_buildNode(node.sub.get(), _scaled(style, kFont.scriptScale)), 0,
                                        kFont.braceLabelGap * em, 0, 0));
        MathBoxPtr column = MathBox::column(std::move(parts));
        column->baseline = baseBaseline;
        column->textBaseline = textual;
        return column;
    }
    if (node.limits.value_or(_isLargeOperator(node.base.get()) && !style.compact))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, node.sub.get(), nullptr);
    if (const FunctionNode *f = _scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, node.sub.get(), nullptr, style);
    return _attachScripts(_buildNode(node.base.get(), style), nullptr, _buildNode(node.sub.get(), _scriptStyle(style)),
                          style);
}

// With both scripts in one node they reach _attachScripts together, which lets it keep them apart.
MathBoxPtr MathTypesetter::_buildSubSuperscript(const SubSuperscriptNode &node, const MathTextStyle &style) const
{
    if (node.limits.value_or(_isLargeOperator(node.base.get()) && !style.compact))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, node.sub.get(), node.sup.get());
    if (const FunctionNode *f = _scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, node.sub.get(), node.sup.get(), style);
    const MathTextStyle scripts = _scriptStyle(style);
    return _attachScripts(_buildNode(node.base.get(), style), _buildNode(node.sup.get(), scripts),
                          _buildNode(node.sub.get(), scripts), style);
}

// Callers come here with limits either true or unset, never false. op need not be a large
// operator, since an explicit choice can stack a label on a relation too; lower and upper may each
// be null.
MathBoxPtr MathTypesetter::_buildLargeOperatorWithLimits(const MathNode *op, std::optional<bool> limits,
                                                         const MathTextStyle &style, const MathNode *lower,
                                                         const MathNode *upper) const
{
    const double em = style.em();
    const bool integral = _isIntegralOperator(op);
    // An integral without \limits keeps its limits at its side, at the limit size the table gives it.
    if (integral && !limits.has_value()) {
        const MathTextStyle side = _scaled(style, kFont.sideLimitScale);
        MathBoxPtr box = _attachScripts(_buildNode(op, style), upper ? _buildNode(upper, side) : nullptr,
                                        lower ? _buildNode(lower, side) : nullptr, style);
        return MathBox::padded(std::move(box), kFont.limitsPadding * em, 0, kFont.limitsPadding * em, 0);
    }
    // An integral that gets this far was given its limits explicitly, and only then is the lean
    // used for placing them.
    const bool stacked = integral;
    const MathTextStyle limitStyle = _scaled(style, kFont.limitScale);
    MathBoxPtr opBox = _buildNode(op, style);
    MathBoxPtr upperBox = upper ? _buildNode(upper, limitStyle) : nullptr;
    MathBoxPtr lowerBox = lower ? _buildNode(lower, limitStyle) : nullptr;

    // Limits stand clear of the operator's ink, centred on it; an integral's lean sets its upper limit
    // further right and its lower one further left.
    const QRectF ink = opBox->inkOrBox();
    // The widest of the three boxes sets the width in which the operator is centred: an operator
    // 20 wide under a limit 30 wide starts at 5.
    const double width = std::max({opBox->width, upperBox ? upperBox->width : 0.0, lowerBox ? lowerBox->width : 0.0});
    const double opX = (width - opBox->width) / 2;
    // As print slants them: the upper limit centred half the sign's lean right of its middle, the lower
    // one half of it left.
    const double lean = stacked ? opBox->italic / 2 : 0.0;
    // slant is 1 for the upper limit and -1 for the lower: an integral with an italic of 6 has a
    // lean of 3, so the limits are centred 3 right and 3 left of its middle. Other operators use
    // the centre of their ink, which need not be the centre of the box.
    const auto placeX = [&](const MathBox &limit, double slant) {
        if (stacked)
            return opX + opBox->width / 2 + slant * lean - limit.width / 2;
        return opX + ink.center().x() - limit.width / 2;
    };
    double top = 0;
    double bottom = opBox->height;
    double left = opX;
    double right = opX + opBox->width;
    QPointF upperAt;
    QPointF lowerAt;
    if (upperBox) {
        const QRectF limit = upperBox->inkOrBox();
        const double descent = limit.bottom() - upperBox->baseline;
        // Two rules compete: a least gap to the ink and a least distance to the limit's baseline.
        // With a gap of 2 and a clearance of 5, a descent of 1 gives 4 and a baseline 5 above the
        // operator; a descent of 4 gives 2 and a baseline 6 above.
        const double gap = std::max(kFont.upperLimitGap * em, kFont.upperLimitClearance * em - descent);
        upperAt = QPointF(placeX(*upperBox, 1), ink.top() - gap - descent - upperBox->baseline);
        top = std::min(top, upperAt.y() + limit.top() - kFont.limitMargin * em);
        left = std::min(left, upperAt.x());
        right = std::max(right, upperAt.x() + upperBox->width);
    }
    if (lowerBox) {
        const QRectF limit = lowerBox->inkOrBox();
        const double ascent = lowerBox->baseline - limit.top();
        const double gap = std::max(kFont.lowerLimitGap * em, kFont.lowerLimitClearance * em - ascent);
        // The same two rules turned over, with the limit's ascent in place of its descent.
        lowerAt = QPointF(placeX(*lowerBox, -1), ink.bottom() + gap + ascent - lowerBox->baseline);
        bottom = std::max(bottom, lowerAt.y() + limit.bottom() + kFont.limitMargin * em);
        left = std::min(left, lowerAt.x());
        right = std::max(right, lowerAt.x() + lowerBox->width);
    }
    double pad = kFont.limitsPadding * em;
    if (const auto *symbol = op->as<VariableNode>(); symbol && math_symbols::isRelation(_symbolFor(symbol->name))) {
        // \overset{\text{i.i.d.}}{\sim}: a relation's room stands outside its label, as print sets it.
        const double room = _operatorPadding(QStringLiteral("=")) * em * _spacing(style);
        // _buildSymbol has already padded a relation on both sides, so that room is taken off to
        // get the bare sign. With a room of 5 and a box 20 wide the sign is 10; a label 30 wide
        // then needs a pad of 5, while a label 8 wide needs none beyond the usual.
        const double glyph = opBox->width - 2 * room;
        const double labels = std::max(upperBox ? upperBox->width : 0.0, lowerBox ? lowerBox->width : 0.0);
        pad = std::max(pad, (std::max(glyph, labels) + 2 * room - (right - left)) / 2);
    }
    // Moves the leftmost edge to pad and the topmost to 0; all three boxes must be shifted by it
    // alike.
    const QPointF origin(pad - left, -top);
    auto box = MathBox::frame(right - left + 2 * pad, bottom - top, opBox->baseline - top);
    box->textBaseline = opBox->textBaseline;
    box->add(std::move(opBox), QPointF(opX, 0) + origin);
    if (upperBox)
        box->add(std::move(upperBox), upperAt + origin);
    if (lowerBox)
        box->add(std::move(lowerBox), lowerAt + origin);
    return box;
}

MathBoxPtr MathTypesetter::_buildSubstack(const SubstackNode &node, const MathTextStyle &style) const
{
    // As a limit, a substack arrives in a style that is already reduced, and this scale comes on
    // top of that.
    const MathTextStyle lines = _scaled(style, kFont.stackScale);
    std::vector<MathBoxPtr> items;
    for (const MathNodePtr &line : node.lines)
        items.push_back(MathBox::padded(_buildNode(line.get(), lines), 0, 1, 0, 1));
    return _onAxis(MathBox::column(std::move(items)), style);
}

MathBoxPtr MathTypesetter::_buildTag(const TagNode &node, const MathTextStyle &style) const
{
    // The label is set upright in the main face whatever surrounds it, but it keeps the weight and
    // colour of the style.
    MathTextStyle s = style;
    s.family = kMathMain;
    s.italic = false;
    s.lineHeight = std::nullopt;
    // A starred tag is shown as typed, any other in parentheses: 1 becomes (1).
    MathBoxPtr label = _text(node.starred ? node.label : QLatin1Char('(') + node.label + QLatin1Char(')'), s);
    if (_tagsApart) {
        // The host sets the label at its margin; an empty box of its height keeps its line as tall.
        MathBoxPtr place = MathBox::gap(0, label->height);
        place->baseline = label->baseline;
        place->textBaseline = true;
        // The list owns the label but only points to the placeholder, which belongs to the box
        // tree. The entry is good only while that tree lives, and each build of a tag adds another
        // one, although the method is const.
        _apartTags.emplace_back(place.get(), std::move(label));
        return place;
    }
    // Where the margin is not known: well apart from its equation.
    std::vector<MathBoxPtr> items;
    items.push_back(MathBox::gap(kFont.qquad * style.em()));
    items.push_back(std::move(label));
    return MathBox::row(std::move(items));
}
