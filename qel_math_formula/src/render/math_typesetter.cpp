// The typesetter: its shared helpers, its small rules and the dispatcher over the node kinds.
#include "render/math_typesetter_internal.h"
#include "render/math_typesetter_p.h"

#include <QScopeGuard>

#include <algorithm>
#include <cmath>

namespace typesetter_detail {

const QHash<QString, QString> &symbolTable()
{
    // Filled once, on the first call. A later insert for the same key replaces the earlier one,
    // and the entries after the loop rely on that.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const char *lower[] = {"alpha", "beta",   "gamma",   "delta", "epsilon", "zeta",    "eta",  "theta", "iota",
                               "kappa", "lambda", "mu",      "nu",    "xi",      "omicron", "pi",   "rho",   "varsigma",
                               "sigma", "tau",    "upsilon", "phi",   "chi",     "psi",     "omega"};
        // Lower case runs U+03B1.. in alphabet order (final sigma sits before sigma).
        for (int i = 0; i < 25; ++i) {
            const QString name = QLatin1String(lower[i]);
            // The name is left out but its slot still counts, since i doubles as the code point
            // offset: rho is entry 16 and becomes U+03B1 + 16 = U+03C1.
            if (name == QLatin1String("omicron"))
                continue;
            t.insert(QLatin1Char('\\') + name, QString(QChar(0x03B1 + i)));
            // Stops before the capital, as entry 17 would land on the unassigned U+03A2. Omega at
            // entry 24 still comes out as U+03A9.
            if (name == QLatin1String("varsigma"))
                continue;
            QString capital = name;
            capital[0] = capital[0].toUpper();
            // Capitals run U+0391.. with a hole at U+03A2 where final sigma would be.
            t.insert(QLatin1Char('\\') + capital, QString(QChar(0x0391 + i)));
        }
        // \epsilon is the lunate form, \varepsilon the open one.
        t.insert(QStringLiteral("\\epsilon"), QStringLiteral("\u03F5"));
        t.insert(QStringLiteral("\\varepsilon"), QStringLiteral("\u03B5"));
        t.insert(QStringLiteral("\\vartheta"), QStringLiteral("\u03D1"));
        t.insert(QStringLiteral("\\varpi"), QStringLiteral("\u03D6"));
        t.insert(QStringLiteral("\\varrho"), QStringLiteral("\u03F1"));
        t.insert(QStringLiteral("\\varsigma"), QStringLiteral("\u03C2"));
        // Swaps the forms the loop assigned: \phi moves from U+03C6 to U+03D5, and \varphi takes
        // U+03C6.
        t.insert(QStringLiteral("\\phi"), QStringLiteral("\u03D5"));
        t.insert(QStringLiteral("\\varphi"), QStringLiteral("\u03C6"));
        // These map to themselves, so a lookup by name gives the same result with or without them.
        // What they add is their presence among the keys and values of the table.
        for (QChar c : QStringLiteral("×÷≠≤≥±∞∂∇ℏℜℑ·"))
            t.insert(QString(c), QString(c));
        return t;
    }();
    return table;
}

// Sets only the fields that describe a stroked outline; the others keep the defaults of MathShape.
// The path is taken by value and moved in, so a caller can hand over a temporary without a copy.
MathShape stroke(QPainterPath path, const QColor &color, double width, bool roundCaps, bool roundJoins)
{
    MathShape shape;
    shape.path = std::move(path);
    shape.color = color;
    shape.strokeWidth = width;
    shape.roundCaps = roundCaps;
    shape.roundJoins = roundJoins;
    return shape;
}

QPainterPath line(QPointF a, QPointF b)
{
    QPainterPath path(a);
    path.lineTo(b);
    return path;
}

// The first point has to be a move, because a QPainterPath that starts with lineTo draws from the
// origin. The path is left open, and an empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

} // namespace typesetter_detail

using namespace typesetter_detail;

// The em is read from this->style because the parameter of the same name has been moved from by
// then. _baseEm needs style, and _minEm needs _baseEm, so the class has to declare them in that
// order. The node is kept as a plain pointer and must outlive the builds.
MathTypesetter::MathTypesetter(const MathNode *node, MathTextStyle style, const MathFontMetrics &metrics)
    : node(node), style(std::move(style)), _metrics(metrics), _baseEm(this->style.em()),
      _minEm(kFont.minimumScale * _baseEm)
{
}

MathBoxPtr MathTypesetter::build() const { return _buildNode(node, style); }

// Builds the equation with its tags kept out of it and returns each label with the height of the
// line it belongs to. The flag and the list are members that the builders see during the
// recursion, so two such builds must not run on one object at the same time.
MathTypesetter::Tagged MathTypesetter::buildTagged() const
{
    _tagsApart = true;
    _apartTags.clear();
    // Runs on every way out, the early return and an exception included, so that a later build()
    // does not find the flag still set. The labels have been moved into the result before the list
    // is cleared.
    const auto restore = qScopeGuard([this] {
        _tagsApart = false;
        _apartTags.clear();
    });
    Tagged tagged{_buildNode(node, style), {}};
    if (_apartTags.empty())
        return tagged;
    // Where each label's place ended up: the baseline of its line.
    QHash<const MathBox *, std::optional<double>> baselines;
    for (const auto &[place, label] : _apartTags)
        baselines.insert(place, std::nullopt);
    // Walks the finished box tree with a stack of its own, so depth does not cost call stack.
    // Child offsets are relative to the parent and are summed on the way down: a child at 5 in a
    // box at 10, with a baseline of 8, gives 23. The optional tells a place that was not met from
    // one whose baseline is 0.
    std::vector<std::pair<const MathBox *, QPointF>> pending{{tagged.equation.get(), QPointF()}};
    while (!pending.empty()) {
        const auto [box, at] = pending.back();
        pending.pop_back();
        if (const auto it = baselines.find(box); it != baselines.end())
            *it = at.y() + box->baseline;
        for (const MathBox::Child &child : box->children)
            pending.emplace_back(child.box.get(), at + child.offset);
    }
    // A label built for a part that was measured and dropped has no place.
    for (auto &[place, label] : _apartTags)
        if (const std::optional<double> baseline = baselines.value(place))
            tagged.labels.push_back({std::move(label), *baseline});
    return tagged;
}

// Builds a single part through the dispatcher. The base size and the smallest size still come from
// the typesetter's own style, not from the style passed in, so a smaller style here is treated as
// a script would be.
MathBoxPtr MathTypesetterTestSeam::buildPart(const MathTypesetter &typesetter, const MathNode *node,
                                             const MathTextStyle &style)
{
    return typesetter._buildNode(node, style);
}

// A name without an entry comes back unchanged, which lets plain letters and ready-made characters
// pass through the same call.
QString MathTypesetter::_symbolFor(const QString &name) { return symbolTable().value(name, name); }

// Takes the operator as it is shown. The minus is matched as U+2212, so an ASCII hyphen would get
// the general operator padding instead.
double MathTypesetter::_operatorPadding(const QString &displayed)
{
    if (oneOf(displayed, QStringLiteral("=<>≤≥≠")))
        return kFont.relationPadding;
    if (displayed == QLatin1String("+") || displayed == QStringLiteral("\u2212"))
        return kFont.plusMinusPadding;
    if (displayed == QLatin1String("/"))
        return 0; // a slash is set close, as an ordinary symbol
    return kFont.operatorPadding;
}

bool MathTypesetter::_isVariableLikeFunctionName(const QString &name)
{
    return !name.isEmpty() && (name.startsWith(QLatin1Char('\\')) || name.size() == 1);
}

bool MathTypesetter::_isVariableLike(const FunctionNode &node)
{
    // \operatorname{E} is an upright word however short.
    return !node.operatorName && _isVariableLikeFunctionName(node.name);
}

// The negative kinds reuse the positive constants with the sign turned, so a thin space followed
// by a negative one adds up to nothing. An unknown kind is given the width of an en space.
double MathTypesetter::_spaceWidth(const QString &kind)
{
    if (kind == QLatin1String("quad"))
        return kFont.quad;
    if (kind == QLatin1String("qquad"))
        return kFont.qquad;
    if (kind == QLatin1String("en"))
        return kFont.enSpace;
    if (kind == QLatin1String("space"))
        return kFont.interwordSpace; // \ : the interword space of the roman face
    if (kind == QLatin1String("thin"))
        return kFont.thinSpace;
    if (kind == QLatin1String("medium"))
        return kFont.mediumSpace;
    if (kind == QLatin1String("thick"))
        return kFont.thickSpace;
    if (kind == QLatin1String("negative"))
        return -kFont.thinSpace;
    if (kind == QLatin1String("negativeMedium"))
        return -kFont.mediumSpace;
    if (kind == QLatin1String("negativeThick"))
        return -kFont.thickSpace;
    return kFont.enSpace;
}

QString MathTypesetter::_numberText(double value)
{
    QString text = formatMathNumber(value);
    // Only a closing ".0" is dropped, so whole numbers show without a fraction and "0.5" is left
    // alone.
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

// Decides whether scripts are set as limits. A variable is compared by its stored name, without a
// pass through _symbolFor, so the name must already be the operator character. A missing node
// counts as no operator.
bool MathTypesetter::_isLargeOperator(const MathNode *node)
{
    if (!node)
        return false;
    if (const auto *v = node->as<VariableNode>())
        return oneOf(v->name, kLargeOperators);
    // \operatorname{...} keeps its scripts beside the name; \operatorname* and \lim take them as limits.
    if (const auto *f = node->as<FunctionNode>())
        return f->takesLimits || f->name == QLatin1String("lim") || f->name == QLatin1String("max") ||
               f->name == QLatin1String("min");
    return false;
}

bool MathTypesetter::_isIntegralOperator(const MathNode *node)
{
    // A null node and a node of another kind both leave v null, so the one test below covers both.
    const auto *v = node ? node->as<VariableNode>() : nullptr;
    return v && oneOf(v->name, QStringLiteral("∫∮∬∭") + kOiint);
}

// Returns nothing for an environment without delimiters. The small forms are folded by their first
// letter: psmallmatrix becomes pmatrix and Bsmallmatrix becomes Bmatrix, while plain smallmatrix
// turns into smatrix, which matches no case. Case counts, as vmatrix has single bars and Vmatrix
// double ones.
std::optional<std::pair<QString, QString>> MathTypesetter::_getMatrixDelimiters(const QString &name)
{
    // psmallmatrix and its kin: the delimiters of pmatrix ...
    const QString environment =
        name.endsWith(QLatin1String("smallmatrix")) ? name.left(1) + QStringLiteral("matrix") : name;
    if (environment == QLatin1String("pmatrix"))
        return std::pair{QStringLiteral("("), QStringLiteral(")")};
    if (environment == QLatin1String("bmatrix"))
        return std::pair{QStringLiteral("["), QStringLiteral("]")};
    if (environment == QLatin1String("vmatrix"))
        return std::pair{QStringLiteral("|"), QStringLiteral("|")};
    if (environment == QLatin1String("Vmatrix"))
        return std::pair{QStringLiteral("\u2016"), QStringLiteral("\u2016")};
    if (environment == QLatin1String("Bmatrix"))
        return std::pair{QStringLiteral("{"), QStringLiteral("}")};
    return std::nullopt;
}

// Finds a style whose face has the character. The given style is tried first, then the main, AMS
// and first size faces in that order. A slanted letter tries each of these slanted and then
// upright before moving on. If none has the glyph, the given style comes back, so the caller
// always has something to draw with.
MathTextStyle MathTypesetter::_faceFor(char32_t character, const MathTextStyle &style) const
{
    if (_metrics.hasGlyph(character, style))
        return style;
    const bool letter = QChar::isLetter(character);
    for (const QString &family : {kMathMain, kMathAms, kMathSize1}) {
        MathTextStyle face = style;
        face.family = family;
        // Symbols are never slanted in print; letters keep their slant where the face has it.
        face.italic = style.italic && letter;
        if (_metrics.hasGlyph(character, face))
            return face;
        if (face.italic) {
            face.italic = false;
            if (_metrics.hasGlyph(character, face))
                return face;
        }
    }
    return style;
}

// The floor stops nested scripts from shrinking without end. With an em of 10, a factor of 0.5 and
// a floor of 6, the result is 6 and not 5.
MathTextStyle MathTypesetter::_scaled(const MathTextStyle &style, double factor) const
{
    MathTextStyle scaled = style;
    scaled.fontSize = std::max(style.em() * factor, _minEm);
    return scaled;
}

MathTextStyle MathTypesetter::_scriptStyle(const MathTextStyle &style) const
{
    // Large operators in a script are set as running text sets them (e^{\sum_i x_i}).
    MathTextStyle script = _scaled(style, kFont.scriptScale);
    // The flag travels down with the style, so whatever is nested in the script keeps it until a
    // style command sets it anew.
    script.compact = true;
    return script;
}

// Height of the math axis above the baseline, taken as the middle of a plus sign. Face, slant and
// weight are reset so that the axis depends on the size alone and not on the letters around it.
double MathTypesetter::_axis(const MathTextStyle &style) const
{
    MathTextStyle main = style;
    main.family = kMathMain;
    main.italic = false;
    main.weight = 400;
    main.lineHeight = std::nullopt;
    const MathTextMetrics m = _metrics.measure(QStringLiteral("+"), main);
    // Ink coordinates grow downwards from the baseline, hence the sign: ink from -6 to 0 has its
    // centre at -3 and gives an axis of 3. Without an ink box the middle of ascent and descent
    // stands in, so 7 and 1 also give 3.
    if (!m.ink.isNull())
        return -m.ink.center().y();
    return (m.ascent - m.descent) / 2;
}

MathBoxPtr MathTypesetter::_onAxis(MathBoxPtr box, const MathTextStyle &style) const
{
    // The baseline is counted from the top of the box. With a height of 20 and an axis of 3 it
    // lies at 13, which puts the centre at 10, three above it. The box passed in is changed in
    // place and handed back.
    box->baseline = box->height / 2 + _axis(style);
    box->textBaseline = true;
    return box;
}

// A factor for distances, 1.0 at normal size. The comparison is with the formula's base size, so a
// formula that is small as a whole is not set close, only parts that are small within it.
double MathTypesetter::_spacing(const MathTextStyle &style) const
{
    // Scripts, limits and the parts of nested fractions are set close, as print sets them.
    return style.em() < kFont.closeSettingBelow * _baseEm ? kFont.closeSetting : 1.0;
}

MathBoxPtr MathTypesetter::_buildStyle(const StyleNode &node, const MathTextStyle &style) const
{
    // As in TeX the style sets the size: display and text at the formula's own, the script styles at
    // theirs, wherever the command stands (a \displaystyle numerator is full size).
    MathTextStyle s = style;
    switch (node.level) {
    case StyleNode::Level::display:
        s.fontSize = _baseEm;
        s.compact = false;
        s.fractions = MathFractionStyle::display;
        break;
    case StyleNode::Level::text:
        s.fontSize = _baseEm;
        s.compact = true;
        s.fractions = MathFractionStyle::text;
        break;
    case StyleNode::Level::script:
        // Computed from the base size and not through _scaled, which would shrink the current size
        // once more when the command stands inside a script.
        s.fontSize = std::max(kFont.scriptScale * _baseEm, _minEm);
        s.compact = true;
        s.fractions = MathFractionStyle::text;
        break;
    case StyleNode::Level::scriptScript:
        // The floor applies here too, so with a high enough floor both script levels end up at the
        // same size.
        s.fontSize = std::max(kFont.scriptScriptScale * _baseEm, _minEm);
        s.compact = true;
        s.fractions = MathFractionStyle::text;
        break;
    }
    // Family, weight and the other fields come from the surrounding style; the command replaces
    // only size, compactness and fraction style.
    return _buildNode(node.content.get(), s);
}

MathBoxPtr MathTypesetter::_buildNode(const MathNode *node, const MathTextStyle &style) const
{
    // Lets builders pass on an optional child unchecked: a missing one turns into a box of no
    // width.
    if (!node)
        return MathBox::gap(0);
    switch (node->nodeKind()) {
    case MathNodeKind::tag:
        return _buildTag(*node->as<TagNode>(), style);
    case MathNodeKind::color:
        return _buildColor(*node->as<ColorNode>(), style);
    case MathNodeKind::style:
        return _buildStyle(*node->as<StyleNode>(), style);
    case MathNodeKind::substack:
        return _buildSubstack(*node->as<SubstackNode>(), style);
    case MathNodeKind::subSuperscript:
        return _buildSubSuperscript(*node->as<SubSuperscriptNode>(), style);
    case MathNodeKind::matrix:
        return _buildMatrix(*node->as<MatrixNode>(), style);
    case MathNodeKind::xArrow:
        return _buildXArrow(*node->as<XArrowNode>(), style);
    case MathNodeKind::mathsf:
        return _buildFamily(node->as<MathsfNode>()->content.get(), kMathSansSerif, style);
    case MathNodeKind::mathrm:
        // Only the family changes here, and slant is left to the builders below. The case for
        // mathit cannot use the same helper because it has to set the slant as well.
        return _buildFamily(node->as<MathrmNode>()->content.get(), kMathMain, style);
    case MathNodeKind::mathit: {
        // The text italic, digits too.
        MathTextStyle s = style;
        s.family = kMathMain;
        s.italic = true;
        return _buildNode(node->as<MathitNode>()->content.get(), s);
    }
    case MathNodeKind::mathtt:
        return _buildFamily(node->as<MathttNode>()->content.get(), kMathTypewriter, style);
    case MathNodeKind::mathscr:
        return _buildFamily(node->as<MathscrNode>()->content.get(), kMathScript, style);
    case MathNodeKind::mathfrak:
        return _buildFamily(node->as<MathfrakNode>()->content.get(), kMathFraktur, style);
    case MathNodeKind::mathbb:
        return _buildFamily(node->as<MathbbNode>()->content.get(), kMathAms, style);
    case MathNodeKind::mathcal:
        return _buildFamily(node->as<MathcalNode>()->content.get(), kMathCaligraphic, style);
    case MathNodeKind::bold:
        return _buildBold(*node->as<BoldNode>(), style);
    case MathNodeKind::text:
        return _buildText(*node->as<TextNode>(), style);
    case MathNodeKind::delimiter:
        return _buildDelimiter(*node->as<DelimiterNode>(), style);
    case MathNodeKind::decoration:
        return _buildDecoration(*node->as<DecorationNode>(), style);
    case MathNodeKind::space:
        return _buildSpace(*node->as<SpaceNode>(), style);
    case MathNodeKind::group:
        return _buildGroup(*node->as<GroupNode>(), style);
    case MathNodeKind::function:
        return _buildFunction(*node->as<FunctionNode>(), style);
    case MathNodeKind::sqrt:
        return _buildSqrt(*node->as<SqrtNode>(), style);
    case MathNodeKind::binom:
        return _buildBinom(*node->as<BinomNode>(), style);
    case MathNodeKind::fraction:
        return _buildFraction(*node->as<FractionNode>(), style);
    case MathNodeKind::subscript:
        return _buildSubscript(*node->as<SubscriptNode>(), style);
    case MathNodeKind::superscript:
        return _buildSuperscript(*node->as<SuperscriptNode>(), style);
    case MathNodeKind::unaryOp:
        return _buildUnaryOp(*node->as<UnaryOpNode>(), style);
    case MathNodeKind::binaryOp:
        return _buildBinaryOp(*node->as<BinaryOpNode>(), style);
    case MathNodeKind::variable:
        return _buildVariable(*node->as<VariableNode>(), style);
    case MathNodeKind::number:
        return _buildNumber(*node->as<NumberNode>(), style);
    }
    // Stands after the switch, not in a default case, so compilers can warn about a kind that has
    // no case. Such a node would show as a question mark.
    return _text(QStringLiteral("?"), style);
}
