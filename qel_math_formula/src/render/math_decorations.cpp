// Decorations, accents, negations and extensible arrows.
#include "render/math_typesetter_internal.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

using namespace typesetter_detail;

// Lays a rising slash through the middle of the box. The frame keeps the size and baseline of the
// original, so a negated relation takes the same room in its row.
MathBoxPtr MathTypesetter::_negated(MathBoxPtr box, const MathTextStyle &style) const
{
    const double em = style.em();
    const QRectF ink = box->ink.isNull() ? QRectF(0, 0, box->width, box->height) : box->ink;
    // Without ink there is no visible middle, so the slash is centred on the axis above the
    // baseline instead. Both values are taken before the box is moved into the frame.
    const QPointF centre(ink.center().x(), box->ink.isNull() ? box->baseline - _axis(style) : ink.center().y());
    auto out = MathBox::frame(box->width, box->height, box->baseline);
    out->textBaseline = box->textBaseline;
    out->add(std::move(box), QPointF(0, 0));
    // The y axis points down, so the first point, with the positive half height, is the lower left
    // end.
    out->addShape(stroke(line(centre + QPointF(-kFont.negationHalfWidth * em, kFont.negationHalfHeight * em),
                              centre + QPointF(kFont.negationHalfWidth * em, -kFont.negationHalfHeight * em)),
                         style.paintColor(), kFont.negationStroke * em, false, false));
    return out;
}

namespace {

// The accents drawn as a glyph of KaTeX_Main; the wide ones take the widest of Main's and the Size
// faces' forms that fits, and stretch past the widest.
struct AccentForm {
    QString glyph;
    bool wide;
};

// Built on the first call and unchanged afterwards, so iterators into it stay valid. The name
// selects the behaviour as well as the glyph: dot and dddot share one glyph, as do hat and
// widehat, but they are built differently.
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
        {QStringLiteral("mathring"), {QStringLiteral("\u02DA"), false}},
    };
    return forms;
}

} // namespace

// Returns null for a kind that is not in the table, which tells _buildDecoration to go on to the
// kinds drawn as rules and arrows. The content is needed just for the wide accents, whose size
// depends on its ink.
MathBoxPtr MathTypesetter::_accentGlyph(const QString &kind, const MathBox &content, const MathTextStyle &style) const
{
    const auto form = accentForms().constFind(kind);
    if (form == accentForms().constEnd())
        return nullptr;
    MathTextStyle face = style;
    face.family = kMathMain;
    face.italic = false;
    // Falls back to the regular weight when the face lacks the accent at the requested one.
    if (!_metrics.hasGlyph(form->glyph.at(0).unicode(), face))
        face.weight = 400;
    if (kind == QLatin1String("dddot")) {
        // Three dots, as far apart as the two of the diaeresis.
        const MathTextMetrics pair = _metrics.measure(QStringLiteral("\u00A8"), face);
        const MathTextMetrics one = _metrics.measure(form->glyph, face);
        // The pair's ink less one dot's ink is the distance from dot to dot: 8 - 2 = 6. With a dot
        // 5 wide the gap below is then 6 - 5 = 1. If the pair has no ink the gap is 0 and the dots
        // stand side by side.
        const double apart = pair.ink.isNull() ? one.width : pair.ink.width() - one.ink.width();
        std::vector<MathBoxPtr> dots;
        for (int i = 0; i < 3; ++i) {
            // The gap may be negative when a dot's advance is wider than the spacing. The row then
            // pulls the next dot back and opens no clearance across it.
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
    // Starts from the main face, which therefore remains the choice when even the first size is
    // too wide.
    MathTextStyle chosen = face;
    // Climbs from small to large and stops at the first form that is missing or too wide. With ink
    // widths of 10, 18, 26 and 34 and a wanted width of 20, the second is kept.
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
    // Stretching starts only beyond the largest face. Between two sizes the smaller one is left as
    // it is, a little narrower than the content.
    if (chosen.family != kMathSize4 || ink.width() >= wanted || ink.width() <= 0)
        return glyph;
    // Past the widest form the glyph is stretched across, drawn as its outline once.
    const double sx = wanted / ink.width();
    const QPainterPath outline = _metrics.outline(form->glyph, chosen);
    // Without an outline there is nothing to stretch, so the largest form is used at its natural
    // width.
    if (outline.isEmpty())
        return glyph;
    // Only x is scaled, so the accent gets wider but not taller. The glyph runs are dropped
    // because the outline now stands for them.
    glyph->outline = QTransform::fromScale(sx, 1).map(outline);
    glyph->glyphs.clear();
    glyph->scaleX = sx;
    glyph->width *= sx;
    // Ink is measured from the pen at x = 0, so its left edge scales with its width: an edge at 2
    // moves to 3 at a factor of 1.5. The accent is centred by this rectangle, so it has to match
    // the stretched outline.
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
    // With an x-height of 9, content reaching 14 above the baseline raises the accent by 5.
    // Content lower than x-height gives 0, so the accent never sinks below its normal place.
    const double raise = height - std::min(height, kFont.xHeight * style.em());
    const bool letter = content->kind == MathBox::Kind::text;
    const double centre = letter ? content->width / 2 + content->skew : ink.center().x();
    const QRectF accentInk = accent->inkOrBox();
    // Puts the accent's own baseline `raise` above the content's baseline, and the middle of its
    // ink, not of its advance, on the chosen centre.
    const QPointF at(centre - accentInk.center().x(), content->baseline - raise - accent->baseline);
    // Zero while the accent fits inside the content's box, negative when it rises out of it. At -3
    // the new box is 3 higher, its baseline is 3 lower, and both parts are moved down by 3, so
    // they keep their places relative to each other.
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

// Builds the content first, in the surrounding style, then lets the first matching kind wrap it
// and return. The order is the slash, braces, phantoms, strikes and the box, then the accents from
// the table, then rules and arrows. Whichever branch matches takes the content over, so
// measurements must be read before the move.
MathBoxPtr MathTypesetter::_buildDecoration(const DecorationNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const QString &kind = node.kind;
    const QColor color = style.paintColor();
    MathBoxPtr content = _buildNode(node.content.get(), style);
    const double t = kFont.decorationStroke * em;

    if (kind == QLatin1String("not"))
        return _negated(std::move(content), style);
    if (kind == QLatin1String("overbrace") || kind == QLatin1String("underbrace")) {
        const bool over = kind == QLatin1String("overbrace");
        // Reserves 8 on the brace's side and 2 on the other, in fixed units that do not grow with
        // the font.
        MathBoxPtr box =
            over ? MathBox::padded(std::move(content), 0, 8, 0, 2) : MathBox::padded(std::move(content), 0, 2, 0, 8);
        const double W = box->width;
        const double H = box->height;
        QPainterPath path;
        if (over) {
            // The ends touch the content's top edge at 8, the shoulders run at 3, and the point
            // rises to -2. Those last 2 units lie outside the layout box and count as ink.
            path.moveTo(0, 8);
            path.quadTo(0, 3, 0.1 * W, 3);
            path.lineTo(W / 2 - 4, 3);
            path.lineTo(W / 2, -2);
            path.lineTo(W / 2 + 4, 3);
            path.lineTo(0.9 * W, 3);
            path.quadTo(W, 3, W, 8);
        } else {
            // Mirrors the upper brace. In a box 30 high the shoulders run at 27, the ends meet the
            // content's bottom edge at 22 and the point reaches 32, again 2 beyond the box.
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

    if (kind == QLatin1String("phantom") || kind == QLatin1String("hphantom") || kind == QLatin1String("vphantom")) {
        // The room the content takes, drawn empty: \hphantom keeps only its width, \vphantom its height.
        const bool wide = kind != QLatin1String("vphantom");
        const bool tall = kind != QLatin1String("hphantom");
        // A frame is a container, so a row treats the phantom like drawn content and uses its
        // layout box where it has no ink. Height 0 for \hphantom keeps it from affecting the
        // line's height; width 0 for \vphantom moves nothing along.
        auto box = MathBox::frame(wide ? content->width : 0, tall ? content->height : 0, tall ? content->baseline : 0);
        box->textBaseline = content->textBaseline;
        return box;
    }
    if (kind == QLatin1String("cancel") || kind == QLatin1String("bcancel") || kind == QLatin1String("xcancel") ||
        kind == QLatin1String("sout") || kind == QLatin1String("cancelto")) {
        // A stroke across the content's ink: up to the right (\cancel), down (\bcancel), both, or level
        // through the middle of the letters (\sout).
        const QRectF ink = content->inkOrBox();
        // The diagonals run past the ink by two rule thicknesses on each side: with a rule of 0.8
        // the reach is 1.6. A level strike stays within the ink's width.
        const double reach = kFont.ruleThickness * em * 2;
        const QRectF across = ink.adjusted(-reach, -reach, reach, reach);
        QPainterPath path;
        if (kind == QLatin1String("sout")) {
            // Half an x-height above the baseline, so tall letters or descenders do not move the
            // strike off the middle of small letters.
            const double y = content->baseline - kFont.xHeight * em / 2;
            path = line({ink.left(), y}, {ink.right(), y});
        } else {
            // Of the diagonal kinds \bcancel alone has no rising stroke. \xcancel gets this one
            // and the falling one further down.
            if (kind != QLatin1String("bcancel"))
                path.addPath(line(across.bottomLeft(), across.topRight()));
            if (kind == QLatin1String("cancelto")) {
                // The head at the upper end, where the value the part tends to is set.
                const QPointF tip = across.topRight();
                const QPointF along = tip - across.bottomLeft();
                const double length = std::hypot(along.x(), along.y());
                // The fallback direction avoids a division by zero when the diagonal has no
                // length.
                const QPointF unit = length > 0 ? along / length : QPointF(1, 0);
                const QPointF normal(-unit.y(), unit.x());
                const double head = kFont.cancelArrowHead * em;
                // Each barb goes back along the stroke by the head length and sideways by 0.6 of
                // it: with a head of 5, 5 back and 3 to the side.
                path.addPath(
                    polyline({tip - unit * head + normal * head * 0.6, tip, tip - unit * head - normal * head * 0.6}));
            }
            if (kind == QLatin1String("bcancel") || kind == QLatin1String("xcancel"))
                path.addPath(line(across.topLeft(), across.bottomRight()));
        }
        auto box = MathBox::frame(content->width, content->height, content->baseline);
        box->textBaseline = content->textBaseline;
        box->add(std::move(content), QPointF(0, 0));
        // Kept at least 1 wide so that the strike stays visible in small text. The frame keeps the
        // content's size, so striking something out does not shift its neighbours.
        box->addShape(stroke(std::move(path), color, std::max(kFont.ruleThickness * em, 1.0), false, false));
        box->shapesInFront = true;
        return box;
    }
    if (kind == QLatin1String("boxed")) {
        const double pad = kFont.boxedPadding * em;
        const double rule = std::max(kFont.ruleThickness * em, kFont.boxedRuleMinPixels);
        MathBoxPtr box = MathBox::padded(std::move(content), pad + rule, pad + rule, pad + rule, pad + rule);
        QPainterPath frame;
        // The outline runs along the middle of the rule, so it is inset by half the rule's width.
        // With a rule of 2 in a box 40 wide it runs from 1 to 39, and the stroke covers 0 to 40
        // exactly.
        frame.addRect(QRectF(rule / 2, rule / 2, box->width - rule, box->height - rule));
        box->addShape(stroke(std::move(frame), color, rule, false, false));
        return box;
    }

    // The accent is measured against the content before that is moved. If null comes back, the
    // content is still intact for the kinds below.
    if (MathBoxPtr accent = _accentGlyph(kind, *content, style))
        return _accented(std::move(content), std::move(accent), style);
    if (kind == QLatin1String("overline")) {
        // A rule three rule-widths over the content's ink, and one more above it, as print sets it.
        const double rule = kFont.ruleThickness * em;
        // This is the middle of the rule, hence the extra half stroke. With rule and stroke both
        // 1, a gap of 3 rules and ink starting at 2, it lies at 2 - 3 - 0.5 = -1.5.
        const double lineY = content->inkOrBox().top() - kFont.overlineGapRules * rule - t / 2;
        // Room is added only if the rule and the space above it leave the box. Continuing the
        // example, -1.5 - 0.5 - 1 = -3, so the box grows by 3 at the top and the line is drawn at
        // 1.5. The width is read next because the content is moved after that.
        const double top = std::min(0.0, lineY - t / 2 - rule);
        const double width = content->width;
        MathBoxPtr box = MathBox::padded(std::move(content), 0, -top, 0, 0);
        box->addShape(stroke(line({0, lineY - top}, {width, lineY - top}), color, t, false, false));
        return box;
    }
    // Pads by 6 above and 2 below, then hands the painter the padded size. It moves the content
    // out, so it can be used once per call; each user returns its result at once.
    const auto decorated = [&](auto paint) {
        MathBoxPtr box = MathBox::padded(std::move(content), 0, 6, 0, 2);
        paint(*box, box->width, box->height);
        return box;
    };
    if (kind == QLatin1String("underline"))
        return decorated([&](MathBox &b, double W, double H) {
            // Leaves 1 free below the rule: in a box 30 high with a stroke of 1, the rule covers
            // 28 to 29, just under the content, which ends at 28.
            b.addShape(stroke(line({0, H - t / 2 - 1}, {W, H - t / 2 - 1}), color, t, false, false));
        });
    const bool overArrow = kind == QLatin1String("overrightarrow") || kind == QLatin1String("overleftarrow") ||
                           kind == QLatin1String("overleftrightarrow");
    const bool underArrow = kind == QLatin1String("underrightarrow") || kind == QLatin1String("underleftarrow") ||
                            kind == QLatin1String("underleftrightarrow");
    if (overArrow || underArrow) {
        // The ending "leftrightarrow" also ends in "rightarrow", so a two-way arrow sets both
        // flags and gets both heads.
        const bool right = kind.endsWith(QLatin1String("rightarrow"));
        const bool left = kind.endsWith(QLatin1String("leftarrow")) || kind.endsWith(QLatin1String("leftrightarrow"));
        return decorated([&](MathBox &b, double W, double H) {
            // Over the content the shaft runs at 3, so the heads, 3 to either side, fill the 6 of
            // padding exactly.
            const double y = overArrow ? 3 : H - 3;
            QPainterPath path = line({0, y}, {W, y});
            if (right)
                path.addPath(polyline({{W - 3, y - 3}, {W, y}, {W - 3, y + 3}}));
            if (left)
                path.addPath(polyline({{3, y - 3}, {0, y}, {3, y + 3}}));
            b.addShape(stroke(std::move(path), color, t, true, true));
        });
    }
    // A kind that no branch knows leaves the content undecorated instead of dropping it.
    return content;
}

namespace {

// The shaft and heads of an extensible arrow W wide in a strip H tall: single (right, left,
// leftrightarrow, mapsto, the hooks), double (Rightarrow ...), or two harpoons (rightleftharpoons).
QPainterPath xArrowPath(const QString &kind, double W, double H)
{
    // The head size k follows from the strip's height, and the other offsets below are fractions
    // of k, so the whole arrow scales together. The special kinds return early; the general case
    // at the end relies on their names being gone by then.
    const double k = kFont.arrowHead * H;
    const double y = H / 2;
    const auto rightHead = [&](double at) { return polyline({{W - k, at - k}, {W, at}, {W - k, at + k}}); };
    const auto leftHead = [&](double at) { return polyline({{k, at - k}, {0, at}, {k, at + k}}); };
    QPainterPath path;
    if (kind == QLatin1String("longequal")) {
        const double gap = k * 0.45;
        path.addPath(line({0, y - gap}, {W, y - gap}));
        path.addPath(line({0, y + gap}, {W, y + gap}));
        return path;
    }
    // The plural also contains the singular, so it has to be excluded here to reach its own branch
    // below.
    if (kind.contains(QLatin1String("harpoon")) && !kind.contains(QLatin1String("harpoons"))) {
        // One shaft, one barb: up or down at the end it points to.
        const bool toRight = kind.startsWith(QLatin1String("right"));
        // Up is negative y. A name that does not end in "up" gets its barb below the shaft.
        const double barb = kind.endsWith(QLatin1String("up")) ? -k : k;
        path.addPath(line({0, y}, {W, y}));
        path.addPath(toRight ? line({W - k, y + barb}, {W, y}) : line({k, y + barb}, {0, y}));
        return path;
    }
    if (kind.startsWith(QLatin1String("twohead"))) {
        const bool toRight = kind == QLatin1String("twoheadrightarrow");
        path.addPath(line({0, y}, {W, y}));
        path.addPath(toRight ? rightHead(y) : leftHead(y));
        // The second head follows 0.8 of a head behind the first: with k = 5 and W = 60 the tips
        // are at 60 and 56.
        const double step = k * 0.8;
        path.addPath(toRight ? polyline({{W - step - k, y - k}, {W - step, y}, {W - step - k, y + k}})
                             : polyline({{step + k, y - k}, {step, y}, {step + k, y + k}}));
        return path;
    }
    if (kind == QLatin1String("rightleftharpoons") || kind == QLatin1String("leftrightharpoons")) {
        // Two shafts; each barb on the outer side (⇌: the upper points right, the lower left).
        const double gap = k * 0.9;
        const bool upperRight = kind == QLatin1String("rightleftharpoons");
        const double up = y - gap / 2;
        const double down = y + gap / 2;
        path.addPath(line({0, up}, {W, up}));
        path.addPath(line({0, down}, {W, down}));
        if (upperRight) {
            path.addPath(line({W - k, up - k}, {W, up}));
            path.addPath(line({k, down + k}, {0, down}));
        } else {
            path.addPath(line({k, up - k}, {0, up}));
            path.addPath(line({W - k, down + k}, {W, down}));
        }
        return path;
    }
    // The kind must not be empty, since its first character is read. An upper-case initial selects
    // the double shaft, after which the lower-case name decides the direction.
    const bool isDouble = kind.front().isUpper();
    const QString lower = kind.toLower();
    // Pointing right is the default: mapsto, hookrightarrow and unknown names get a right head.
    const bool right =
        lower != QLatin1String("left") && lower != QLatin1String("leftarrow") && lower != QLatin1String("hookleftarrow");
    // Arrows that do not point right must point left; leftrightarrow is the one name that does
    // both.
    const bool left = !right || lower == QLatin1String("leftrightarrow");
    if (isDouble) {
        const double gap = k * 0.45;
        // The shafts stop half a head short of a tip. With k = 10 the head is 5 to each side of
        // the axis there and the shafts are at 4.5, so they end just inside it instead of sticking
        // out past the point.
        path.addPath(line({left ? k / 2 : 0, y - gap}, {right ? W - k / 2 : W, y - gap}));
        path.addPath(line({left ? k / 2 : 0, y + gap}, {right ? W - k / 2 : W, y + gap}));
    } else {
        path.addPath(line({0, y}, {W, y}));
    }
    if (right)
        path.addPath(rightHead(y));
    if (left)
        path.addPath(leftHead(y));
    if (lower == QLatin1String("mapsto"))
        path.addPath(line({0, y - k}, {0, y + k}));
    // Hooks curl up at the tail and reach k / 2 beyond the arrow's width, which adds to the ink
    // but not to the layout box.
    if (lower == QLatin1String("hookrightarrow"))
        path.addPath(polyline({{0, y}, {-k / 2, y - k / 2}, {0, y - k}}));
    if (lower == QLatin1String("hookleftarrow"))
        path.addPath(polyline({{W, y}, {W + k / 2, y - k / 2}, {W, y - k}}));
    return path;
}

} // namespace

// Stacks the upper label, the arrow and the optional lower label in a column, then gives the
// column a baseline of its own and the side room of a relation. Labels are set in a smaller style,
// while the arrow's measures come from the surrounding one.
MathBoxPtr MathTypesetter::_buildXArrow(const XArrowNode &node, const MathTextStyle &style) const
{
    const double em = style.em();
    const MathTextStyle labels = _scaled(style, kFont.arrowLabelScale);
    const double t = std::clamp(kFont.decorationStroke * em, kFont.arrowStrokeMinPixels, kFont.arrowStrokeMaxPixels);
    // The gap is padding on the label's inner side, so it counts in the label's height and the
    // shaft's position below takes it in.
    MathBoxPtr above = MathBox::padded(_buildNode(node.above.get(), labels), 0, 0, 0, kFont.stackLineGap * em);
    MathBoxPtr below =
        node.below ? MathBox::padded(_buildNode(node.below.get(), labels), 0, kFont.stackLineGap * em, 0, 0) : nullptr;
    // The arrow reaches past its labels, as an extensible arrow does in print.
    const double labelWidth = std::max(above->width, below ? below->width : 0.0);
    // Short or empty labels still get the minimum length; longer ones stretch the arrow to their
    // width plus the overhang.
    const double W = std::max(kFont.arrowMinLength * em, labelWidth + kFont.arrowOverhang * em);
    const double H = kFont.arrowHeight * em;
    auto arrow = MathBox::frame(W, H, 0);
    arrow->addShape(stroke(xArrowPath(node.direction, W, H), style.paintColor(), t, true, true));
    // Measured from the top of the column, and before the label is moved away: a label 12 high
    // over a strip 8 high puts the shaft at 16.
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

QColor MathTypesetter::_readableOn(QColor color, const QColor &ink)
{
    // Answers name colours for a white page: on a dark one \color{blue} would all but vanish. The text's
    // own colour tells the theme; a colour too close to the page is moved toward the text's brightness,
    // keeping its hue, until it reads.
    const auto luminance = [](const QColor &c) {
        // The sRGB transfer curve: channels must be made linear before they are weighted into a
        // luminance.
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Light text implies a dark page, so the page colour does not have to be passed in.
    const bool darkPage = luminance(ink) > 0.4;
    const double bound = darkPage ? 0.2 : 0.3; // far enough from the page's own luminance
    float h = 0, sat = 0, l = 0, a = 0;
    color.getHslF(&h, &sat, &l, &a);
    // Moves the lightness by 0.04 a step, for at most 20 steps. Pure blue has a luminance of
    // 0.0722, below the 0.2 needed on a dark page, so it climbs from 0.50 in six steps to 0.74. A
    // colour that already reads passes through unchanged.
    for (int step = 0; step < 20 && (darkPage ? luminance(color) < bound : luminance(color) > bound); ++step) {
        l = std::clamp(l + (darkPage ? 0.04f : -0.04f), 0.0f, 1.0f);
        color.setHslF(h, sat, l, a);
    }
    return color;
}

MathBoxPtr MathTypesetter::_buildColor(const ColorNode &node, const MathTextStyle &style) const
{
    // A name Qt cannot read gives an invalid colour, which the checks below treat as no colour at
    // all.
    QColor color = QColor::fromString(node.color);
    // The saturation test spares very dark or very light colours that still have a clear tint; a
    // grey such as #050505 is dropped.
    if (color.isValid() && (color.lightness() <= 10 || color.lightness() >= 245) && color.saturation() < 30)
        color = QColor(); // black or white: the text's own colour, which each theme can show
    MathTextStyle s = style;
    // The colour travels in the style, so nested content inherits it. For a colour box the text
    // keeps its own colour and only the background is tinted.
    if (color.isValid() && !node.box)
        s.color = _readableOn(color, style.color);
    MathBoxPtr content = _buildNode(node.content.get(), s);
    if (!node.box)
        return content;
    const double pad = kFont.boxedPadding * style.em();
    MathBoxPtr box = MathBox::padded(std::move(content), pad, pad, pad, pad);
    // A box whose colour was dropped or unreadable keeps its padding but gets no fill.
    if (color.isValid()) {
        // Faint, so the text's own colour reads on it in both themes.
        color.setAlphaF(0.35);
        QPainterPath fill;
        fill.addRect(QRectF(0, 0, box->width, box->height));
        // The default stroke width of 0 makes this a filled shape, and shapes are painted behind
        // the children unless told otherwise, so the text stays on top.
        box->addShape(MathShape{std::move(fill), color});
    }
    return box;
}
