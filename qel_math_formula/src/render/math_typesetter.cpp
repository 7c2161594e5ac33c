#include "render/math_typesetter.h"

#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The x-height and the rule thickness of the math fonts, in em.
constexpr double kXHeight = 0.431;
constexpr double kRuleThickness = 0.04;

// Families that set letters upright in their own face: the six family commands, and KaTeX_Main for
// \mathrm (and bold, which sets KaTeX_Main too).
bool isCommandFamily(const QString &family)
{
    return family == kMathMain || family == kMathAms || family == kMathCaligraphic || family == kMathFraktur || family == kMathScript ||
           family == kMathSansSerif || family == kMathTypewriter;
}

const QHash<QString, QString> &symbolTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const char *lower[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
                               "iota", "kappa", "lambda", "mu", "nu", "xi", "omicron", "pi",
                               "rho", "varsigma", "sigma", "tau", "upsilon", "phi", "chi", "psi", "omega"};
        // Lower case runs U+03B1.. in alphabet order (final sigma sits before sigma).
        for (int i = 0; i < 25; ++i) {
            const QString name = QLatin1String(lower[i]);
            if (name == QLatin1String("omicron"))
                continue;
            t.insert(QLatin1Char('\\') + name, QString(QChar(0x03B1 + i)));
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
        t.insert(QStringLiteral("\\phi"), QStringLiteral("\u03D5"));
        t.insert(QStringLiteral("\\varphi"), QStringLiteral("\u03C6"));
        for (QChar c : QStringLiteral("×÷≠≤≥±∞∂∇ℏℜℑ·"))
            t.insert(QString(c), QString(c));
        return t;
    }();
    return table;
}

bool oneOf(const QString &s, const QString &chars) { return s.size() == 1 && chars.contains(s); }

// Characters no KaTeX face carries, drawn as the glyph print uses for them.
const QHash<QString, QString> &glyphSubstitutes()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("\u00B7"), QStringLiteral("\u22C5")}, // middle dot: the dot operator
        {QStringLiteral("\u2022"), QStringLiteral("\u2219")}, // bullet: the bullet operator
        {QStringLiteral("\u25C7"), QStringLiteral("\u22C4")}, // white diamond: the diamond operator
        {QStringLiteral("\u2016"), QStringLiteral("\u2225")}, // double vertical line: parallel to
        // Capital Greek letters that look Latin are set as the Latin capitals.
        {QStringLiteral("\u0391"), QStringLiteral("A")},      {QStringLiteral("\u0392"), QStringLiteral("B")},
        {QStringLiteral("\u0395"), QStringLiteral("E")},      {QStringLiteral("\u0396"), QStringLiteral("Z")},
        {QStringLiteral("\u0397"), QStringLiteral("H")},      {QStringLiteral("\u0399"), QStringLiteral("I")},
        {QStringLiteral("\u039A"), QStringLiteral("K")},      {QStringLiteral("\u039C"), QStringLiteral("M")},
        {QStringLiteral("\u039D"), QStringLiteral("N")},      {QStringLiteral("\u039F"), QStringLiteral("O")},
        {QStringLiteral("\u03A1"), QStringLiteral("P")},      {QStringLiteral("\u03A4"), QStringLiteral("T")},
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

// Relations and arrows: set apart from their neighbours like "=".
bool isRelationSymbol(const QString &c)
{
    return oneOf(c, QStringLiteral("=<>:≤≥≠≪≫≈≡∝∼≃≅∥∦⊥⊂⊃⊆⊇⊊⊋∈∉∋⟹⟺→←↔⇒⇐⇔∣↦⩾⩽⇌⇋⟶⟵⟷⟸⟼↑↓↕⇑⇓↗↘↪↝≲≳≺≻⪯⪰≍≐⊢⊨↤∤⊈⊑⊲"));
}

// Symbols set upright in KaTeX_Main like the symbol table's own (the parser hands them on as they are).
const QString kUprightSymbols = QStringLiteral("%$#&_\\ℓ⊤…⋯");

// Binary operators: 0.2 em on each side.
const QString kBinarySymbols = QStringLiteral("·∧∨×÷±∓∪∩⊕⊗⊙∘⊎⊔⊓≀⨿");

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
    return v && (oneOf(v->name, QStringLiteral("∑∏∫∮∬∭⋃⋂⨁⨂")) || v->name == QStringLiteral("\u2A0C"));
}

const QString kLargeOperators = QStringLiteral("∑∏∫∮∬∭⋃⋂⨁⨂");
const QString kOiint = QStringLiteral("\u2A0C");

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

// Dashes 3 pixels long with 3-pixel gaps from a to b, whatever the font size.
QPainterPath dashedLine(QPointF a, QPointF b)
{
    QPainterPath path;
    const QLineF whole(a, b);
    const double length = whole.length();
    if (length <= 0)
        return path;
    for (double p = 0; p < length; p += 6) {
        const bool last = p + 3 > length;
        path.moveTo(whole.pointAt(p / length));
        path.lineTo(last ? b : whole.pointAt((p + 3) / length));
        if (last)
            break;
    }
    return path;
}

enum class CellAlign { left, centre, right };

struct Grid {
    MathBoxPtr box;
    std::vector<double> columnRight; // right edge of every column
    std::vector<double> rowBottom;   // bottom edge of every row
};

// Cells in rows and columns: each column as wide as its widest cell, each row as tall as its tallest;
// within a row cells share a baseline where they have one and are centred otherwise.
Grid layoutGrid(std::vector<std::vector<MathBoxPtr>> cells, const std::vector<CellAlign> &align,
                const std::vector<double> &gapAfter)
{
    size_t columns = 0;
    for (const auto &row : cells)
        columns = std::max(columns, row.size());
    std::vector<double> widths(columns, 0.0);
    for (const auto &row : cells)
        for (size_t j = 0; j < row.size(); ++j)
            widths[j] = std::max(widths[j], row[j]->width);
    Grid grid;
    std::vector<double> left(columns, 0.0);
    double x = 0;
    for (size_t j = 0; j < columns; ++j) {
        left[j] = x;
        x += widths[j];
        grid.columnRight.push_back(x);
        if (j + 1 < columns && j < gapAfter.size())
            x += gapAfter[j];
    }
    auto box = MathBox::frame(x, 0, 0);
    double y = 0;
    for (auto &row : cells) {
        const MathLine line = MathLine::of(row);
        for (size_t j = 0; j < row.size(); ++j) {
            MathBoxPtr &cell = row[j];
            const CellAlign a = j < align.size() ? align[j] : CellAlign::centre;
            const double free = widths[j] - cell->width;
            const double cx = left[j] + (a == CellAlign::left ? 0 : a == CellAlign::right ? free : free / 2);
            const double cy = line.top(*cell);
            box->add(std::move(cell), QPointF(cx, y + cy));
        }
        y += line.height;
        grid.rowBottom.push_back(y);
    }
    box->height = y;
    grid.box = std::move(box);
    return grid;
}

} // namespace

MathTypesetter::MathTypesetter(const MathNode *node, MathTextStyle style, const MathFontMetrics &metrics)
    : node(node), style(std::move(style)), _metrics(metrics), _baseEm(this->style.em()), _minEm(0.4 * _baseEm)
{
}

QString MathTypesetter::_symbolFor(const QString &name) { return symbolTable().value(name, name); }

double MathTypesetter::_operatorPadding(const QString &displayed)
{
    if (oneOf(displayed, QStringLiteral("=<>≤≥≠")))
        return 0.39;
    if (displayed == QLatin1String("+") || displayed == QStringLiteral("\u2212"))
        return 0.28;
    if (displayed == QLatin1String("/"))
        return 0; // a slash is set close, as an ordinary symbol
    return 0.22;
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

double MathTypesetter::_spaceWidth(const QString &kind)
{
    if (kind == QLatin1String("quad"))
        return 1.0;
    if (kind == QLatin1String("qquad"))
        return 2.0;
    if (kind == QLatin1String("en"))
        return 0.5;
    if (kind == QLatin1String("space"))
        return 0.333; // \ : the interword space of the roman face
    if (kind == QLatin1String("thin"))
        return 0.167;
    if (kind == QLatin1String("medium"))
        return 0.222;
    if (kind == QLatin1String("thick"))
        return 0.278;
    if (kind == QLatin1String("negative"))
        return -0.167;
    if (kind == QLatin1String("negativeMedium"))
        return -0.222;
    if (kind == QLatin1String("negativeThick"))
        return -0.278;
    return 0.5;
}

QString MathTypesetter::_numberText(double value)
{
    QString text = formatMathNumber(value);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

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
    const auto *v = node ? node->as<VariableNode>() : nullptr;
    return v && oneOf(v->name, QStringLiteral("∫∮∬∭") + kOiint);
}

std::optional<std::pair<QString, QString>> MathTypesetter::_getMatrixDelimiters(const QString &environment)
{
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

MathTextStyle MathTypesetter::_scaled(const MathTextStyle &style, double factor) const
{
    MathTextStyle scaled = style;
    scaled.fontSize = std::max(style.em() * factor, _minEm);
    return scaled;
}

double MathTypesetter::_axis(const MathTextStyle &style) const
{
    MathTextStyle main = style;
    main.family = kMathMain;
    main.italic = false;
    main.weight = 400;
    main.lineHeight = std::nullopt;
    const MathTextMetrics m = _metrics.measure(QStringLiteral("+"), main);
    if (!m.ink.isNull())
        return -m.ink.center().y();
    return (m.ascent - m.descent) / 2;
}

MathBoxPtr MathTypesetter::_onAxis(MathBoxPtr box, const MathTextStyle &style) const
{
    box->baseline = box->height / 2 + _axis(style);
    box->textBaseline = true;
    return box;
}

double MathTypesetter::_spacing(const MathTextStyle &style) const
{
    // Scripts, limits and the parts of nested fractions are set close, as print sets them.
    return style.em() < 0.79 * _baseEm ? 0.25 : 1.0;
}

// ---- leaves and sequences ----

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

MathBoxPtr MathTypesetter::_buildNode(const MathNode *node, const MathTextStyle &style) const
{
    if (!node)
        return MathBox::gap(0);
    switch (node->nodeKind()) {
    case MathNodeKind::tag:
        return _buildTag(*node->as<TagNode>(), style);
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
    return _text(QStringLiteral("?"), style);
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
    if (character == kOiint) {
        // A double integral with the ring of a surface integral over its middle.
        MathBoxPtr glyph = _text(QStringLiteral("∬"), style);
        const QRectF ink = glyph->ink.isNull() ? QRectF(0, 0, glyph->width, glyph->height) : glyph->ink;
        const double em = style.em();
        QPainterPath ring;
        ring.addEllipse(ink.center(), std::min(0.3 * em, ink.width() * 0.42), 0.17 * em);
        auto box = MathBox::frame(glyph->width, glyph->height, glyph->baseline);
        box->add(std::move(glyph), QPointF(0, 0));
        box->addShape(stroke(std::move(ring), style.paintColor(), 0.04 * em, false, false));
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
    if (name == QLatin1String(",")) {
        s.family = kMathMain;
        return MathBox::padded(_text(name, s), 0, 0, 0.16667 * em, 0);
    }
    if (name == kColon) {
        // Punctuation: 2 mu before, 6 mu after, as f\colon A \to B is set.
        s.family = kMathMain;
        const double scale = _spacing(style);
        return MathBox::padded(_text(QStringLiteral(":"), s), 0.111 * em * scale, 0, 0.333 * em * scale, 0);
    }
    // A sign standing alone ({}^{2-}) is the minus sign, not a hyphen.
    const QString c = name == QLatin1String("-") ? QStringLiteral("\u2212") : _symbolFor(name);
    if (oneOf(c, kLargeOperators) || c == kOiint) {
        s.family = kMathSize2;
        s.fontSize = (c == QStringLiteral("∏") ? 1.5 : 1.47) * em;
        s.lineHeight = 0.98;
        MathBoxPtr glyph = _symbolGlyph(c, s);
        // The box is the glyph's ink, centred on the axis: the big glyphs reach far outside their line.
        const QRectF ink = glyph->inkOrBox();
        const double width = glyph->width;
        auto box = MathBox::frame(width, ink.height(), 0);
        box->italic = std::max(0.0, ink.right() - width);
        box->correction = box->italic; // ∮ E: the slanted sign's top clears what follows
        box->add(std::move(glyph), QPointF(0, -ink.top()));
        return MathBox::padded(_onAxis(std::move(box), style), 0.055 * em, 0, 0.055 * em, 0);
    }
    if (oneOf(c, kBinarySymbols)) {
        s.family = kMathMain;
        const double pad = 0.2 * em * _spacing(style);
        return MathBox::padded(_symbolGlyph(c, s), pad, 0, pad, 0);
    }
    // Relations get the room of "=" on both sides, as in print.
    const double relation = isRelationSymbol(c) ? _operatorPadding(QStringLiteral("=")) * em * _spacing(style) : 0;
    MathBoxPtr glyph;
    if (oneOf(c, QStringLiteral("ℜℑ"))) {
        s.family = kMathAms;
        s.fontSize = 1.02 * em;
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
        } else if (style.weight >= 700) {
            s.family = kMathMain;
        } else {
            s.family = kMathMath;
            s.italic = true;
        }
        glyph = _symbolGlyph(c, s);
    }
    if (relation > 0)
        return MathBox::padded(std::move(glyph), relation, 0, relation, 0);
    return glyph;
}

MathBoxPtr MathTypesetter::_buildNumber(const NumberNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.italic = style.family == kMathMain && style.italic; // \mathit sets its digits slanted too
    if (!isCommandFamily(style.family))
        s.family = kMathMain;
    // As written: 0.060 keeps its last zero, "3." its period.
    return _text(node.text.isEmpty() ? _numberText(node.value) : node.text, s);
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
    items.push_back(_buildNode(cursor, style));
    const MathNode *last = cursor; // the operand laid out last
    MathTextStyle opStyle = style;
    opStyle.family = kMathMain;
    opStyle.italic = false;
    opStyle.lineHeight = std::nullopt;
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
        } else {
            const MathNode *left = node.left.get();
            const MathNode *right = node.right.get();
            const bool leftIsScript = left && (left->nodeKind() == MathNodeKind::subscript ||
                                               left->nodeKind() == MathNodeKind::superscript ||
                                               left->nodeKind() == MathNodeKind::subSuperscript);
            // A function word stands apart; a one-letter call inside a word ("log(" written without a
            // backslash: l o g(...)) does not.
            // So does one with scripts on its name: 2\sin^2 x, \beta\log^2 x.
            const auto *call = right ? scriptBase(right)->as<FunctionNode>() : nullptr;
            if (call && !_isVariableLike(*call) && !isOperatorSymbol(left))
                items.push_back(MathBox::gap(0.22 * em));
            else if (isOperatorSymbol(left) && right && right->nodeKind() != MathNodeKind::space)
                items.push_back(MathBox::gap(0.167 * em)); // ∑ x_i, ∫ f(x): a thin space after the sign
            else if (_opensBracket(right) && _isBareOperatorName(last)) // the name just before, not the whole left side
                items.push_back(MathBox::gap(-0.22 * em)); // \operatorname{Var}(X): the bracket follows the name
            else if (leftIsScript && right && right->nodeKind() == MathNodeKind::fraction)
                items.push_back(MathBox::gap(0.12 * em));
        }
        items.push_back(_buildNode(node.right.get(), style));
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
        items.push_back(MathBox::gap(0.1 * style.em()));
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
    if (!f || f->hasParentheses || _isLargeOperator(f) || _isVariableLike(*f))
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
        if (!_opensBracket(node.argument.get()))
            items.push_back(MathBox::gap(0.22 * style.em()));
        items.push_back(_buildNode(node.argument.get(), style));
    }
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_buildSpace(const SpaceNode &node, const MathTextStyle &style) const
{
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
    s.family = kMathMain;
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

// ---- fractions, roots, scripts, large operators ----

MathBoxPtr MathTypesetter::_buildFraction(const FractionNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const MathTextStyle parts = _scaled(style, 0.8);
    MathBoxPtr numerator = _buildNode(node.numerator.get(), parts);
    MathBoxPtr denominator = _buildNode(node.denominator.get(), parts);
    const double rule = std::clamp(0.086 * em, 2.0, 3.2);
    const double inner = std::max(numerator->width, denominator->width) + 2 * 0.22 * em;
    const double outer = 0.075 * em;
    const double ruleTop = 0.02 * em + numerator->height + 0.19 * em;
    const double denominatorTop = ruleTop + rule + 0.17 * em;
    auto box = MathBox::frame(inner + 2 * outer, denominatorTop + denominator->height + 0.02 * em,
                              // The rule stands on the line's centre, as a minus sign would.
                              ruleTop + rule / 2 + _axis(style));
    box->textBaseline = true;
    const double numeratorX = outer + (inner - numerator->width) / 2;
    const double denominatorX = outer + (inner - denominator->width) / 2;
    box->add(std::move(numerator), QPointF(numeratorX, 0.02 * em));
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
    const MathTextStyle parts = _scaled(style, 0.85);
    std::vector<MathBoxPtr> lines;
    lines.push_back(MathBox::padded(_buildNode(node.top.get(), parts), 0, 0, 0, 0.05 * em));
    lines.push_back(MathBox::padded(_buildNode(node.bottom.get(), parts), 0, 0.05 * em, 0, 0));
    return _autoScaleDelimiter(QStringLiteral("("), QStringLiteral(")"), style,
                               _onAxis(MathBox::column(std::move(lines)), style));
}

MathBoxPtr MathTypesetter::_sqrtWidget(MathBoxPtr radicand, const MathTextStyle &style) const
{
    const double em = style.em();
    const double t = std::clamp(0.08 * em, 1.5, 3.0);
    const double w = 0.8 * em;
    MathBoxPtr box = MathBox::padded(std::move(radicand), w + 2, 0.15 * em + 2, 2, 0);
    const double W = box->width;
    const double H = box->height;
    box->addShape(stroke(polyline({{0, 0.65 * H}, {0.35 * w, H - 1}, {w, t / 2 + 1}, {W, t / 2 + 1}}),
                         style.paintColor(), t, true, true));
    return box;
}

MathBoxPtr MathTypesetter::_buildSqrt(const SqrtNode &node, const MathTextStyle &style) const
{
    MathBoxPtr root = _sqrtWidget(_buildNode(node.radicand.get(), style), style);
    if (!node.index)
        return root;
    const double em = style.em();
    MathBoxPtr index = _buildNode(node.index.get(), _scaled(style, 0.5));
    // The index keeps its width before the sign; its shift pushes it into the sign's corner.
    const double height = std::max(index->height, root->height);
    auto box = MathBox::frame(index->width + root->width, height, 0);
    const double indexWidth = index->width;
    const double indexY = (height - index->height) / 2;
    box->add(MathBox::shifted(std::move(index), 0.15 * em, -0.35 * em), QPointF(0, indexY));
    const double rootY = (height - root->height) / 2;
    box->baseline = rootY + root->baseline;
    box->textBaseline = root->textBaseline;
    box->add(std::move(root), QPointF(indexWidth, rootY));
    return box;
}

namespace {

// A function word written without parentheses (\sin x, \log n): its scripts belong on the name.
const FunctionNode *scriptedFunctionWord(const MathNode *node)
{
    const auto *f = node ? node->as<FunctionNode>() : nullptr;
    if (!f || f->hasParentheses || MathTypesetter::_isVariableLike(*f) || MathTypesetter::_isLargeOperator(f))
        return nullptr;
    return f;
}

} // namespace

MathBoxPtr MathTypesetter::_attachScripts(MathBoxPtr base, MathBoxPtr sup, MathBoxPtr sub,
                                          const MathTextStyle &style) const
{
    const double em = style.em();
    const double xHeight = kXHeight * em;
    const double rule = kRuleThickness * em;
    // An accented letter takes its scripts as the letter would, beside it and not over the accent.
    const QRectF baseInk = base->letterInk.isNull() ? base->inkOrBox() : base->letterInk;
    const double baseAscent = base->baseline - baseInk.top();
    const double baseDescent = baseInk.bottom() - base->baseline;
    // A lone glyph puts its scripts at the standard heights; a taller construction lifts them.
    const bool glyph = base->kind == MathBox::Kind::text || !base->letterInk.isNull();
    const double scriptScale = 0.7;
    double up = glyph ? 0 : baseAscent - 0.386 * scriptScale * em;
    double down = glyph ? 0 : baseDescent + 0.05 * scriptScale * em;
    double supDescent = 0;
    double subAscent = 0;
    if (sup) {
        const QRectF ink = sup->inkOrBox();
        supDescent = ink.bottom() - sup->baseline;
        up = std::max({up, 0.363 * em, supDescent + 0.25 * xHeight});
    }
    if (sub) {
        const QRectF ink = sub->inkOrBox();
        subAscent = sub->baseline - ink.top();
        if (sup)
            down = std::max(down, 0.247 * em);
        else
            down = std::max({down, 0.15 * em, subAscent - 0.8 * xHeight});
    }
    if (sup && sub) {
        // Keep the two scripts apart, raising the superscript rather than sinking the subscript.
        const double gap = (up - supDescent) - (subAscent - down);
        if (gap < 4 * rule) {
            down = 4 * rule - up + supDescent + subAscent;
            const double lift = 0.8 * xHeight - (up - supDescent);
            if (lift > 0) {
                up += lift;
                down -= lift;
            }
        }
    }
    const double supX = base->width + base->italic + 0.01 * em;
    const double subX = base->width + 0.01 * em;
    const double baseline = base->baseline;
    // Lay out with the base's top at 0, then take in what the scripts' ink adds above and below.
    double top = 0;
    double bottom = base->height;
    double right = base->width;
    QPointF supAt;
    QPointF subAt;
    if (sup) {
        supAt = QPointF(supX, baseline - up - sup->baseline);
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
    if (sub)
        box->correction = std::max(box->correction, subX + sub->width + sub->correction - right);
    box->add(std::move(base), QPointF(0, -top));
    if (sup)
        box->add(std::move(sup), supAt - QPointF(0, top));
    if (sub)
        box->add(std::move(sub), subAt - QPointF(0, top));
    return box;
}

MathBoxPtr MathTypesetter::_buildFunctionWithScripts(const FunctionNode &node, const MathNode *sub, const MathNode *sup,
                                                     const MathTextStyle &style) const
{
    const MathTextStyle scripts = _scaled(style, 0.7);
    // \tan^{-1}(x), \log_b(xy): the scripts stand on the name, before the argument.
    return _buildFunction(node, style,
                          _attachScripts(_functionName(node, style), sup ? _buildNode(sup, scripts) : nullptr,
                                         sub ? _buildNode(sub, scripts) : nullptr, style));
}

MathBoxPtr MathTypesetter::_buildSuperscript(const SuperscriptNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const auto *brace = node.base ? node.base->as<DecorationNode>() : nullptr;
    if (brace && brace->kind == QLatin1String("overbrace")) {
        // The brace's label stands over it.
        MathBoxPtr label = MathBox::padded(_buildNode(node.sup.get(), _scaled(style, 0.7)), 0, 0, 0, 0.08 * em);
        MathBoxPtr base = _buildNode(node.base.get(), style);
        const double labelHeight = label->height;
        const double baseBaseline = base->baseline;
        const bool textual = base->textBaseline;
        std::vector<MathBoxPtr> parts;
        parts.push_back(std::move(label));
        parts.push_back(std::move(base));
        MathBoxPtr column = MathBox::column(std::move(parts));
        column->baseline = labelHeight + baseBaseline;
        column->textBaseline = textual;
        return column;
    }
    if (node.limits.value_or(_isLargeOperator(node.base.get())))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, nullptr, node.sup.get());
    if (const FunctionNode *f = scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, nullptr, node.sup.get(), style);
    if (const auto *inner = node.base->as<SubscriptNode>()) {
        // \log_2^3 n: both scripts on the name.
        if (const FunctionNode *f = scriptedFunctionWord(inner->base.get()))
            return _buildFunctionWithScripts(*f, inner->sub.get(), node.sup.get(), style);
    }
    return _attachScripts(_buildNode(node.base.get(), style), _buildNode(node.sup.get(), _scaled(style, 0.7)), nullptr,
                          style);
}

MathBoxPtr MathTypesetter::_buildSubscript(const SubscriptNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const auto *brace = node.base ? node.base->as<DecorationNode>() : nullptr;
    if (brace && brace->kind == QLatin1String("underbrace")) {
        MathBoxPtr base = _buildNode(node.base.get(), style);
        const double baseBaseline = base->baseline;
        const bool textual = base->textBaseline;
        std::vector<MathBoxPtr> parts;
        parts.push_back(std::move(base));
        parts.push_back(MathBox::padded(_buildNode(node.sub.get(), _scaled(style, 0.7)), 0, 0.08 * em, 0, 0));
        MathBoxPtr column = MathBox::column(std::move(parts));
        column->baseline = baseBaseline;
        column->textBaseline = textual;
        return column;
    }
    if (node.limits.value_or(_isLargeOperator(node.base.get())))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, node.sub.get(), nullptr);
    if (const FunctionNode *f = scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, node.sub.get(), nullptr, style);
    return _attachScripts(_buildNode(node.base.get(), style), nullptr, _buildNode(node.sub.get(), _scaled(style, 0.7)),
                          style);
}

MathBoxPtr MathTypesetter::_buildSubSuperscript(const SubSuperscriptNode &node, const MathTextStyle &style) const
{
    if (node.limits.value_or(_isLargeOperator(node.base.get())))
        return _buildLargeOperatorWithLimits(node.base.get(), node.limits, style, node.sub.get(), node.sup.get());
    if (const FunctionNode *f = scriptedFunctionWord(node.base.get()))
        return _buildFunctionWithScripts(*f, node.sub.get(), node.sup.get(), style);
    const MathTextStyle scripts = _scaled(style, 0.7);
    return _attachScripts(_buildNode(node.base.get(), style), _buildNode(node.sup.get(), scripts),
                          _buildNode(node.sub.get(), scripts), style);
}

MathBoxPtr MathTypesetter::_buildLargeOperatorWithLimits(const MathNode *op, std::optional<bool> limits,
                                                         const MathTextStyle &style, const MathNode *lower,
                                                         const MathNode *upper) const
{
    const double em = style.em();
    const bool integral = _isIntegralOperator(op);
    // An integral without \limits keeps its limits at its side, at the limit size the table gives it.
    if (integral && !limits.has_value()) {
        const MathTextStyle side = _scaled(style, 0.92);
        MathBoxPtr box = _attachScripts(_buildNode(op, style), upper ? _buildNode(upper, side) : nullptr,
                                        lower ? _buildNode(lower, side) : nullptr, style);
        return MathBox::padded(std::move(box), 0.06 * em, 0, 0.06 * em, 0);
    }
    const bool stacked = integral;
    const MathTextStyle limitStyle = _scaled(style, 0.76);
    MathBoxPtr opBox = _buildNode(op, style);
    MathBoxPtr upperBox = upper ? _buildNode(upper, limitStyle) : nullptr;
    MathBoxPtr lowerBox = lower ? _buildNode(lower, limitStyle) : nullptr;

    // Limits stand clear of the operator's ink, centred on it; an integral's lean sets its upper limit
    // further right and its lower one further left.
    const QRectF ink = opBox->inkOrBox();
    const double width = std::max({opBox->width, upperBox ? upperBox->width : 0.0, lowerBox ? lowerBox->width : 0.0});
    const double opX = (width - opBox->width) / 2;
    const auto placeX = [&](const MathBox &limit, double share) {
        if (stacked)
            return share * (width - limit.width);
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
        const double gap = std::max(0.111 * em, 0.2 * em - descent);
        upperAt = QPointF(placeX(*upperBox, 0.65), ink.top() - gap - descent - upperBox->baseline);
        top = std::min(top, upperAt.y() + limit.top() - 0.1 * em);
        left = std::min(left, upperAt.x());
        right = std::max(right, upperAt.x() + upperBox->width);
    }
    if (lowerBox) {
        const QRectF limit = lowerBox->inkOrBox();
        const double ascent = lowerBox->baseline - limit.top();
        const double gap = std::max(0.167 * em, 0.6 * em - ascent);
        lowerAt = QPointF(placeX(*lowerBox, 0.55), ink.bottom() + gap + ascent - lowerBox->baseline);
        bottom = std::max(bottom, lowerAt.y() + limit.bottom() + 0.1 * em);
        left = std::min(left, lowerAt.x());
        right = std::max(right, lowerAt.x() + lowerBox->width);
    }
    const double pad = 0.06 * em;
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
    const MathTextStyle lines = _scaled(style, 0.85);
    std::vector<MathBoxPtr> items;
    for (const MathNodePtr &line : node.lines)
        items.push_back(MathBox::padded(_buildNode(line.get(), lines), 0, 1, 0, 1));
    return _onAxis(MathBox::column(std::move(items)), style);
}

MathBoxPtr MathTypesetter::_buildTag(const TagNode &node, const MathTextStyle &style) const
{
    MathTextStyle s = style;
    s.family = kMathMain;
    s.italic = false;
    s.lineHeight = std::nullopt;
    return _text(QLatin1Char('(') + node.label + QLatin1Char(')'), s);
}

// ---- matrices and delimiters ----

namespace {

// The items of every row gathered into their "&" columns; a row shorter than the widest is padded with
// empty cells.
std::vector<std::vector<std::vector<const MathNode *>>> matrixCells(const MatrixNode &node)
{
    const bool recorded = node.itemColumns.size() == node.rows.size();
    std::vector<std::vector<std::vector<const MathNode *>>> cells;
    size_t columns = 0;
    for (size_t r = 0; r < node.rows.size(); ++r) {
        const MatrixNode::Row &row = node.rows[r];
        std::vector<std::vector<const MathNode *>> cellsOfRow;
        for (size_t i = 0; i < row.size(); ++i) {
            const bool known = recorded && node.itemColumns[r].size() == qsizetype(row.size());
            const size_t column = known ? size_t(std::max(0, node.itemColumns[r].at(qsizetype(i)))) : i;
            if (column >= cellsOfRow.size())
                cellsOfRow.resize(column + 1);
            cellsOfRow[column].push_back(row[i].get());
        }
        columns = std::max(columns, cellsOfRow.size());
        cells.push_back(std::move(cellsOfRow));
    }
    for (auto &row : cells)
        row.resize(columns);
    return cells;
}

} // namespace

MathBoxPtr MathTypesetter::_buildMatrix(const MatrixNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const double c = 0.3 * em;
    const auto cells = matrixCells(node);
    const size_t columns = cells.empty() ? 0 : cells.front().size();
    const auto buildCell = [&](const std::vector<const MathNode *> &items, double padX, double padY) {
        std::vector<MathBoxPtr> parts;
        for (const MathNode *item : items)
            parts.push_back(_buildNode(item, style));
        MathBoxPtr cell = parts.size() == 1 ? std::move(parts.front()) : MathBox::row(std::move(parts));
        return MathBox::padded(std::move(cell), padX, padY, padX, padY);
    };
    const auto cellGrid = [&](double padX, double padY) {
        std::vector<std::vector<MathBoxPtr>> grid;
        for (const auto &row : cells) {
            std::vector<MathBoxPtr> boxes;
            for (const auto &items : row)
                boxes.push_back(buildCell(items, padX, padY));
            grid.push_back(std::move(boxes));
        }
        return grid;
    };
    const auto centred = [&](MathBoxPtr box) { return _onAxis(std::move(box), style); };

    const QString &env = node.environment;
    if (env == QLatin1String("gather") || env == QLatin1String("gathered")) {
        std::vector<MathBoxPtr> lines;
        for (const auto &row : cells) {
            std::vector<MathBoxPtr> parts;
            for (size_t j = 0; j < row.size(); ++j) {
                if (row[j].empty())
                    continue;
                if (!parts.empty())
                    parts.push_back(MathBox::gap(0.6 * em));
                parts.push_back(buildCell(row[j], 0, 0));
            }
            lines.push_back(MathBox::padded(MathBox::row(std::move(parts)), 0, 0.35 * em, 0, 0.35 * em));
        }
        return centred(MathBox::column(std::move(lines)));
    }
    if (env == QLatin1String("aligned")) {
        // Columns pair up at every "&": a right-aligned one, then a left-aligned one set against it.
        std::vector<CellAlign> align;
        std::vector<double> gaps;
        for (size_t j = 0; j < columns; ++j) {
            align.push_back(j % 2 == 0 ? CellAlign::right : CellAlign::left);
            gaps.push_back(j % 2 == 0 ? 0 : 0.6 * em);
        }
        return centred(layoutGrid(cellGrid(0, 0.35 * em), align, gaps).box);
    }
    if (env == QLatin1String("cases")) {
        const std::vector<CellAlign> align(columns, CellAlign::left);
        const std::vector<double> gaps(columns, 2 * c);
        MathBoxPtr grid = centred(layoutGrid(cellGrid(0, c / 2), align, gaps).box);
        return _autoScaleDelimiter(QStringLiteral("{"), QString(), style, std::move(grid));
    }
    if (node.hasAnyLines())
        return _buildMatrixWithLines(node, style);
    MathBoxPtr grid = centred(layoutGrid(cellGrid(c, c / 2), {}, {}).box);
    if (const auto delimiters = _getMatrixDelimiters(env))
        return _autoScaleDelimiter(delimiters->first, delimiters->second, style, std::move(grid));
    return grid;
}

MathBoxPtr MathTypesetter::_buildMatrixWithLines(const MatrixNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const double c = 0.3 * em;
    const auto cells = matrixCells(node);
    std::vector<std::vector<MathBoxPtr>> boxes;
    for (const auto &row : cells) {
        std::vector<MathBoxPtr> rowBoxes;
        for (const auto &items : row) {
            std::vector<MathBoxPtr> parts;
            for (const MathNode *item : items)
                parts.push_back(_buildNode(item, style));
            MathBoxPtr cell = parts.size() == 1 ? std::move(parts.front()) : MathBox::row(std::move(parts));
            rowBoxes.push_back(MathBox::padded(std::move(cell), c, c / 2, c, c / 2));
        }
        boxes.push_back(std::move(rowBoxes));
    }
    Grid grid = layoutGrid(std::move(boxes), {}, {});
    MathBox &box = *grid.box;
    // Rules follow the grid as laid out now: every layout computes them afresh.
    const double ruleWidth = 0.06 * em;
    const QColor color = style.paintColor();
    const int n = int(grid.columnRight.size());
    const int m = int(grid.rowBottom.size());
    const double W = box.width;
    const double H = box.height;
    QPainterPath solid;
    QPainterPath dashed;
    if (node.columnLines)
        for (int k : *node.columnLines)
            if (k >= 0 && k < n) {
                solid.moveTo(grid.columnRight[size_t(k)], 0);
                solid.lineTo(grid.columnRight[size_t(k)], H);
            }
    if (node.dashedColumnLines)
        for (int k : *node.dashedColumnLines)
            if (k >= 0 && k < n)
                dashed.addPath(dashedLine(QPointF(grid.columnRight[size_t(k)], 0), QPointF(grid.columnRight[size_t(k)], H)));
    if (node.rowLines)
        for (int r : *node.rowLines)
            if (r >= 0 && r < m) {
                solid.moveTo(0, grid.rowBottom[size_t(r)]);
                solid.lineTo(W, grid.rowBottom[size_t(r)]);
            }
    if (node.dashedRowLines)
        for (int r : *node.dashedRowLines)
            if (r >= 0 && r < m)
                dashed.addPath(dashedLine(QPointF(0, grid.rowBottom[size_t(r)]), QPointF(W, grid.rowBottom[size_t(r)])));
    if (!solid.isEmpty())
        box.addShape(stroke(std::move(solid), color, ruleWidth, false, false));
    if (!dashed.isEmpty())
        box.addShape(stroke(std::move(dashed), color, ruleWidth, false, false));
    box.shapesInFront = true;
    return _onAxis(std::move(grid.box), style);
}

MathBoxPtr MathTypesetter::_buildDelimiter(const DelimiterNode &node, const MathTextStyle &style) const
{
    if (node.sizeLevel == 0) {
        // A \middle: as tall as the pair it stands in, or the text's own glyph outside one.
        const double height = _middleHeights.empty() ? 0 : _middleHeights.back();
        return _scaledDelimiter(node.left, height, style);
    }
    MathBoxPtr content = _buildNode(node.content.get(), style);
    if (node.sizeLevel)
        return _fixedSizeDelimiter(node.left, node.right, *node.sizeLevel, style, std::move(content));
    if (node.hasMiddle) {
        // The height is known only once the content is built: build it again with its \middle that tall,
        // and give the pair the same height.
        const double height = _stretchedHeight(*content, style);
        _middleHeights.push_back(height);
        const auto pop = qScopeGuard([this] { _middleHeights.pop_back(); });
        content = _buildNode(node.content.get(), style);
        return _autoScaleDelimiter(node.left, node.right, style, std::move(content), height);
    }
    return _autoScaleDelimiter(node.left, node.right, style, std::move(content));
}

double MathTypesetter::_stretchedHeight(const MathBox &content, const MathTextStyle &style) const
{
    // Tall enough to cover the content's ink on both sides of the axis.
    const QRectF ink = content.inkOrBox();
    const double axisY = content.baseline - _axis(style);
    const double reach = std::max(axisY - ink.top(), ink.bottom() - axisY);
    return 2 * std::max(reach, 0.0) + 0.1 * style.em();
}

MathBoxPtr MathTypesetter::_fixedSizeDelimiter(const QString &left, const QString &right, int sizeLevel,
                                               const MathTextStyle &style, MathBoxPtr content) const
{
    static const double factors[] = {1.2, 1.8, 2.4, 3.0};
    const double height = style.em() * factors[std::clamp(sizeLevel, 1, 4) - 1];
    std::vector<MathBoxPtr> items;
    if (!left.isEmpty())
        items.push_back(_scaledDelimiter(left, height, style));
    items.push_back(std::move(content));
    if (!right.isEmpty())
        items.push_back(_scaledDelimiter(right, height, style));
    MathBoxPtr row = MathBox::row(std::move(items));
    if (left.isEmpty() || right.isEmpty())
        return MathBox::padded(std::move(row), 0, 0, 0.15 * style.em(), 0);
    return row;
}

MathBoxPtr MathTypesetter::_autoScaleDelimiter(const QString &left, const QString &right, const MathTextStyle &style,
                                               MathBoxPtr content, double inkHeight) const
{
    const double em = style.em();
    // Never smaller than the glyph at the text's own size (the delimiter face decides that).
    const double height = inkHeight >= 0 ? inkHeight : _stretchedHeight(*content, style);
    std::vector<MathBoxPtr> items;
    if (!left.isEmpty())
        items.push_back(_scaledDelimiter(left, height, style));
    items.push_back(MathBox::padded(std::move(content), 0.1 * em, 0, 0.1 * em, 0));
    if (!right.isEmpty())
        items.push_back(_scaledDelimiter(right, height, style));
    return MathBox::row(std::move(items));
}

MathBoxPtr MathTypesetter::_scaledDelimiter(const QString &delimiter, double inkHeight, const MathTextStyle &style) const
{
    const double em = style.em();
    // The faces of growing sizes, and for each the form of the glyph it carries.
    static const QHash<QString, QStringList> variants = {
        {QStringLiteral("|"), {QStringLiteral("|"), QStringLiteral("\u2223")}},
        {QStringLiteral("\u2016"), {QStringLiteral("\u2016"), QStringLiteral("\u2225")}},
    };
    const QStringList forms = variants.value(delimiter, {delimiter});
    QString text = delimiter;
    MathTextStyle face;
    face.family = kMathMain;
    face.fontSize = em;
    face.color = style.color;
    MathTextMetrics m;
    double natural = 0;
    bool found = false;
    for (const QString &family : {kMathMain, kMathSize1, kMathSize2, kMathSize3, kMathSize4}) {
        MathTextStyle s = face;
        s.family = family;
        const auto form = std::find_if(forms.begin(), forms.end(), [&](const QString &f) {
            return _metrics.hasGlyph(f.at(0).unicode(), s);
        });
        if (form == forms.end())
            continue;
        text = *form;
        face = s;
        m = _metrics.measure(text, s);
        natural = m.ink.isNull() ? m.ascent + m.descent : m.ink.height();
        found = true;
        // A face whose glyph is as tall as asked (to a hair) is the one: \big is KaTeX_Size1's own.
        if (natural >= inkHeight * 0.99)
            break;
    }
    if (!found) {
        m = _metrics.measure(text, face);
        natural = m.ink.isNull() ? m.ascent + m.descent : m.ink.height();
    }
    // A glyph at the text's own size is never shrunk; taller ones widen by 40 % of their stretch.
    const double target = std::max(inkHeight, !found || face.family == kMathMain ? natural : 0.0);
    const double sy = target / std::max(natural, 1e-6);
    const double sx = sy > 1 ? 1 + (sy - 1) * 0.4 : sy;
    const double glyphWidth = m.width * sx;
    // The box grows with a widened glyph, so it never reaches over the cells beside it.
    const double width = std::max(0.45 * em, glyphWidth);
    const QRectF ink = m.ink.isNull() ? QRectF(0, -m.ascent, m.width, m.ascent + m.descent) : m.ink;
    auto glyph = MathBox::text_(text, face, glyphWidth, m.ascent * sy, m.descent * sy);
    glyph->glyphs = m.glyphs;
    glyph->scaleX = sx;
    glyph->scaleY = sy;
    if (sx != 1 || sy != 1) {
        // Drawn as its outline stretched once here, not by scaling the painter on every paint.
        const QPainterPath outline = _metrics.outline(text, face);
        if (!outline.isEmpty()) {
            glyph->outline = QTransform::fromScale(sx, sy).map(outline);
            glyph->glyphs.clear();
        }
    }
    glyph->ink = QRectF(ink.x() * sx, ink.y() * sy + glyph->baseline, ink.width() * sx, ink.height() * sy);
    // The box is the scaled glyph's ink, centred on the axis.
    const double inkTop = glyph->ink.top();
    auto box = MathBox::frame(width, target, 0);
    box->add(std::move(glyph), QPointF((width - glyphWidth) / 2, -inkTop));
    return _onAxis(std::move(box), style);
}

// ---- decorations and extensible arrows ----

MathBoxPtr MathTypesetter::_negated(MathBoxPtr box, const MathTextStyle &style) const
{
    const double em = style.em();
    const QRectF ink = box->ink.isNull() ? QRectF(0, 0, box->width, box->height) : box->ink;
    const QPointF centre(ink.center().x(), box->ink.isNull() ? box->baseline - _axis(style) : ink.center().y());
    auto out = MathBox::frame(box->width, box->height, box->baseline);
    out->textBaseline = box->textBaseline;
    out->add(std::move(box), QPointF(0, 0));
    out->addShape(stroke(line(centre + QPointF(-0.14 * em, 0.36 * em), centre + QPointF(0.14 * em, -0.36 * em)),
                         style.paintColor(), 0.05 * em, false, false));
    return out;
}

namespace {

// The accents drawn as a glyph of KaTeX_Main; the wide ones take the widest of Main's and the Size
// faces' forms that fits, and stretch past the widest.
struct AccentForm {
    QString glyph;
    bool wide;
};

const QHash<QString, AccentForm> &accentForms()
{
    static const QHash<QString, AccentForm> forms = {
        {QStringLiteral("hat"), {QStringLiteral("\u02C6"), false}},
        {QStringLiteral("check"), {QStringLiteral("\u02C7"), false}},
        {QStringLiteral("bar"), {QStringLiteral("\u02C9"), false}},
        {QStringLiteral("acute"), {QStringLiteral("\u02CA"), false}},
        {QStringLiteral("grave"), {QStringLiteral("\u02CB"), false}},
        {QStringLiteral("breve"), {QStringLiteral("\u02D8"), false}},
        {QStringLiteral("dot"), {QStringLiteral("\u02D9"), false}},
        {QStringLiteral("dddot"), {QStringLiteral("\u02D9"), false}},
        {QStringLiteral("tilde"), {QStringLiteral("\u02DC"), false}},
        {QStringLiteral("ddot"), {QStringLiteral("\u00A8"), false}},
        {QStringLiteral("vec"), {QStringLiteral("\u20D7"), false}},
        {QStringLiteral("widehat"), {QStringLiteral("\u02C6"), true}},
        {QStringLiteral("widetilde"), {QStringLiteral("\u02DC"), true}},
    };
    return forms;
}

} // namespace

MathBoxPtr MathTypesetter::_accentGlyph(const QString &kind, const MathBox &content, const MathTextStyle &style) const
{
    const auto form = accentForms().constFind(kind);
    if (form == accentForms().constEnd())
        return nullptr;
    MathTextStyle face = style;
    face.family = kMathMain;
    face.italic = false;
    if (!_metrics.hasGlyph(form->glyph.at(0).unicode(), face))
        face.weight = 400;
    if (kind == QLatin1String("dddot")) {
        // Three dots, as far apart as the two of the diaeresis.
        const MathTextMetrics pair = _metrics.measure(QStringLiteral("\u00A8"), face);
        const MathTextMetrics one = _metrics.measure(form->glyph, face);
        const double apart = pair.ink.isNull() ? one.width : pair.ink.width() - one.ink.width();
        std::vector<MathBoxPtr> dots;
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                dots.push_back(MathBox::gap(apart - one.width));
            dots.push_back(_run(form->glyph, face));
        }
        return MathBox::row(std::move(dots));
    }
    if (!form->wide)
        return _run(form->glyph, face);
    // The widest form no wider than the content's ink, as print picks among an accent's sizes.
    const double wanted = content.inkOrBox().width();
    MathTextStyle chosen = face;
    for (const QString &family : {kMathSize1, kMathSize2, kMathSize3, kMathSize4}) {
        MathTextStyle s = face;
        s.family = family;
        s.weight = 400;
        if (!_metrics.hasGlyph(form->glyph.at(0).unicode(), s))
            break;
        const QRectF ink = _metrics.measure(form->glyph, s).ink;
        if (ink.isNull() || ink.width() > wanted)
            break;
        chosen = s;
    }
    MathBoxPtr glyph = _run(form->glyph, chosen);
    const QRectF ink = glyph->inkOrBox();
    if (chosen.family != kMathSize4 || ink.width() >= wanted || ink.width() <= 0)
        return glyph;
    // Past the widest form the glyph is stretched across, drawn as its outline once.
    const double sx = wanted / ink.width();
    const QPainterPath outline = _metrics.outline(form->glyph, chosen);
    if (outline.isEmpty())
        return glyph;
    glyph->outline = QTransform::fromScale(sx, 1).map(outline);
    glyph->glyphs.clear();
    glyph->scaleX = sx;
    glyph->width *= sx;
    glyph->ink = QRectF(ink.x() * sx, ink.y(), ink.width() * sx, ink.height());
    return glyph;
}

MathBoxPtr MathTypesetter::_accented(MathBoxPtr content, MathBoxPtr accent, const MathTextStyle &style) const
{
    // As print does: the accent, drawn for a letter of x-height, is raised by how far the content
    // stands above x-height, and centred over a letter's advance moved by its skew, or over the
    // middle of longer content's ink (slanted words lean right of their advances).
    const QRectF ink = content->inkOrBox();
    const double height = content->baseline - ink.top();
    const double raise = height - std::min(height, kXHeight * style.em());
    const bool letter = content->kind == MathBox::Kind::text;
    const double centre = letter ? content->width / 2 + content->skew : ink.center().x();
    const QRectF accentInk = accent->inkOrBox();
    const QPointF at(centre - accentInk.center().x(), content->baseline - raise - accent->baseline);
    const double top = std::min(0.0, at.y() + accentInk.top());
    auto box = MathBox::frame(content->width, content->height - top, content->baseline - top);
    box->textBaseline = content->textBaseline;
    box->italic = content->italic;
    box->correction = content->correction;
    if (letter)
        box->letterInk = ink.translated(0, -top);
    box->add(std::move(content), QPointF(0, -top));
    box->add(std::move(accent), at - QPointF(0, top));
    return box;
}

MathBoxPtr MathTypesetter::_buildDecoration(const DecorationNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const QString &kind = node.kind;
    const QColor color = style.paintColor();
    MathBoxPtr content = _buildNode(node.content.get(), style);
    const double t = 0.06 * em;

    if (kind == QLatin1String("not"))
        return _negated(std::move(content), style);
    if (kind == QLatin1String("overbrace") || kind == QLatin1String("underbrace")) {
        const bool over = kind == QLatin1String("overbrace");
        MathBoxPtr box = over ? MathBox::padded(std::move(content), 0, 8, 0, 2)
                              : MathBox::padded(std::move(content), 0, 2, 0, 8);
        const double W = box->width;
        const double H = box->height;
        QPainterPath path;
        if (over) {
            path.moveTo(0, 8);
            path.quadTo(0, 3, 0.1 * W, 3);
            path.lineTo(W / 2 - 4, 3);
            path.lineTo(W / 2, -2);
            path.lineTo(W / 2 + 4, 3);
            path.lineTo(0.9 * W, 3);
            path.quadTo(W, 3, W, 8);
        } else {
            const double y = H - 3;
            path.moveTo(0, y - 5);
            path.quadTo(0, y, 0.1 * W, y);
            path.lineTo(W / 2 - 4, y);
            path.lineTo(W / 2, y + 5);
            path.lineTo(W / 2 + 4, y);
            path.lineTo(0.9 * W, y);
            path.quadTo(W, y, W, y - 5);
        }
        box->addShape(stroke(std::move(path), color, t, true, true));
        box->shapesInFront = true;
        return box;
    }

    if (kind == QLatin1String("boxed")) {
        const double pad = 0.3 * em;
        const double rule = std::max(0.04 * em, 1.0);
        MathBoxPtr box = MathBox::padded(std::move(content), pad + rule, pad + rule, pad + rule, pad + rule);
        QPainterPath frame;
        frame.addRect(QRectF(rule / 2, rule / 2, box->width - rule, box->height - rule));
        box->addShape(stroke(std::move(frame), color, rule, false, false));
        return box;
    }

    if (MathBoxPtr accent = _accentGlyph(kind, *content, style))
        return _accented(std::move(content), std::move(accent), style);
    if (kind == QLatin1String("overline")) {
        // A rule three rule-widths over the content's ink, and one more above it, as print sets it.
        const double rule = kRuleThickness * em;
        const double lineY = content->inkOrBox().top() - 3 * rule - t / 2;
        const double top = std::min(0.0, lineY - t / 2 - rule);
        const double width = content->width;
        MathBoxPtr box = MathBox::padded(std::move(content), 0, -top, 0, 0);
        box->addShape(stroke(line({0, lineY - top}, {width, lineY - top}), color, t, false, false));
        return box;
    }
    const auto decorated = [&](auto paint) {
        MathBoxPtr box = MathBox::padded(std::move(content), 0, 6, 0, 2);
        paint(*box, box->width, box->height);
        return box;
    };
    if (kind == QLatin1String("underline"))
        return decorated([&](MathBox &b, double W, double H) {
            b.addShape(stroke(line({0, H - t / 2 - 1}, {W, H - t / 2 - 1}), color, t, false, false));
        });
    const bool overArrow = kind == QLatin1String("overrightarrow") || kind == QLatin1String("overleftarrow");
    const bool underArrow = kind == QLatin1String("underrightarrow") || kind == QLatin1String("underleftarrow");
    if (overArrow || underArrow) {
        const bool right = kind.endsWith(QLatin1String("rightarrow"));
        return decorated([&](MathBox &b, double W, double H) {
            const double y = overArrow ? 3 : H - 3;
            QPainterPath path = line({0, y}, {W, y});
            if (right)
                path.addPath(polyline({{W - 3, y - 3}, {W, y}, {W - 3, y + 3}}));
            else
                path.addPath(polyline({{3, y - 3}, {0, y}, {3, y + 3}}));
            b.addShape(stroke(std::move(path), color, t, true, true));
        });
    }
    return content;
}

MathBoxPtr MathTypesetter::_buildXArrow(const XArrowNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const MathTextStyle labels = _scaled(style, 0.65);
    const double t = std::clamp(0.06 * em, 1.0, 2.0);
    const double direction = node.direction == QLatin1String("left") ? -1 : 1;
    MathBoxPtr above = MathBox::padded(_buildNode(node.above.get(), labels), 0, 0, 0, 0.05 * em);
    MathBoxPtr below = node.below ? MathBox::padded(_buildNode(node.below.get(), labels), 0, 0.05 * em, 0, 0) : nullptr;
    // The arrow reaches past its labels, as an extensible arrow does in print.
    const double labelWidth = std::max(above->width, below ? below->width : 0.0);
    const double W = std::max(3.0 * em, labelWidth + 0.6 * em);
    const double H = 0.4 * em;
    auto arrow = MathBox::frame(W, H, 0);
    const double k = 0.35 * H;
    QPainterPath path = line({0, H / 2}, {W, H / 2});
    if (direction > 0)
        path.addPath(polyline({{W - k, H / 2 - k}, {W, H / 2}, {W - k, H / 2 + k}}));
    else
        path.addPath(polyline({{k, H / 2 - k}, {0, H / 2}, {k, H / 2 + k}}));
    arrow->addShape(stroke(std::move(path), style.paintColor(), t, true, true));
    const double shaft = above->height + H / 2;
    std::vector<MathBoxPtr> parts;
    parts.push_back(std::move(above));
    parts.push_back(std::move(arrow));
    if (below)
        parts.push_back(std::move(below));
    MathBoxPtr column = MathBox::column(std::move(parts));
    // The shaft stands on the axis and the arrow is set apart like a relation, as → would be.
    column->baseline = shaft + _axis(style);
    column->textBaseline = true;
    const double room = _operatorPadding(QStringLiteral("=")) * em * _spacing(style);
    return MathBox::padded(std::move(column), room, 0, room, 0);
}
