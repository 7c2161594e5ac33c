/*
 * Reads the CSS-like style text of a flowchart and settles which colours can be seen. parse cuts a
 * property list into parts and gives each value to parseColour or leadingNumber; overlaid then
 * stacks one style on another. readableOn and visibleOn compare colours by contrast ratio, after
 * flattening translucent ones onto what lies behind them.
 */
#include "diagrams/flowchart/flowchart_style.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {

// The upper limit for a chart's own stroke width: "stroke-width:20px" ends up as 8.
constexpr double maxStrokeWidth = 8;

// Relative luminance as WCAG defines it, 0 for black and 1 for white. Alpha is ignored, so a
// translucent colour has to go through over first.
double luminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A translucent colour as it shows over the background.
QColor over(const QColor &top, const QColor &background)
{
    // The result is opaque: black at alpha 0.5 over white gives a middle grey of 0.5 in each
    // channel.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + background.redF() * (1 - a)),
                            float(top.greenF() * a + background.greenF() * (1 - a)),
                            float(top.blueF() * a + background.blueF() * (1 - a)));
}

// "2px", "2", "1.5em" read as a number.
std::optional<double> leadingNumber(QStringView text)
{
    // Takes the leading run of digits and dots. "1.5em" gives 1.5 and "5 5" gives 5, while "px",
    // "-2" and "1.2.3" give nothing.
    qsizetype end = 0;
    while (end < text.size() && (text[end].isDigit() || text[end] == u'.'))
        ++end;
    bool ok = false;
    const double v = text.first(end).toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

} // namespace

FlowStyle FlowStyle::overlaid(const FlowStyle &top) const
{
    FlowStyle out = *this;
    if (top.fill)
        out.fill = top.fill;
    if (top.stroke)
        out.stroke = top.stroke;
    if (top.color)
        out.color = top.color;
    if (top.strokeWidth)
        out.strokeWidth = top.strokeWidth;
    // Dashes add up: a top style without them cannot switch off those below.
    out.dashed = out.dashed || top.dashed;
    return out;
}

std::optional<QColor> FlowStyle::parseColour(QStringView text)
{
    const QString t = text.trimmed().toString().toLower();
    if (t.startsWith(u"rgb")) {
        // "rgb" and "rgba" share this path, and the count of parts decides whether there is an
        // alpha. A part that is not a plain number, such as "50%", rejects the whole colour.
        const qsizetype open = t.indexOf(u'('), close = t.lastIndexOf(u')');
        if (open < 0 || close < open)
            return std::nullopt;
        QList<double> parts;
        for (const QString &part : t.mid(open + 1, close - open - 1).split(u',')) {
            bool ok = false;
            const double v = part.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(v))
                return std::nullopt;
            parts.append(v);
        }
        if (parts.size() < 3 || parts.size() > 4)
            return std::nullopt;
        // Channels are rounded and held to 0 to 255, so 300 becomes 255.
        const auto byte = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
        QColor c(byte(parts[0]), byte(parts[1]), byte(parts[2]));
        if (parts.size() == 4)
            c.setAlphaF(float(std::clamp(parts[3], 0.0, 1.0)));
        return c;
    }
    // "#rrggbbaa" as CSS orders it; Qt reads eight digits as "#aarrggbb".
    if (t.size() == 9 && t.startsWith(u'#')) {
        // "#ff000080" splits into "#ff0000" and the hex alpha 80, which is 128.
        QColor c = QColor::fromString(QStringView(t).first(7));
        bool ok = false;
        const int alpha = QStringView(t).sliced(7).toInt(&ok, 16);
        if (!c.isValid() || !ok)
            return std::nullopt;
        c.setAlpha(alpha);
        return c;
    }
    const QColor c = QColor::fromString(t);
    return c.isValid() ? std::optional<QColor>(c) : std::nullopt;
}

FlowStyle FlowStyle::parse(QStringView properties)
{
    FlowStyle style;
    // Commas inside parentheses belong to a colour: "fill:rgb(1,2,3)".
    QList<QStringView> parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= properties.size(); ++i) {
        // An imagined comma past the end closes the last part. A part whose parenthesis is still
        // open there is not added.
        const QChar c = i < properties.size() ? properties[i] : QChar(u',');
        if (c == u'(')
            ++depth;
        else if (c == u')')
            depth = std::max(0, depth - 1);
        else if ((c == u',' || c == u';') && depth == 0) {
            parts.append(properties.sliced(start, i - start));
            start = i + 1;
        }
    }
    for (const QStringView part : std::as_const(parts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon < 0)
            continue;
        const QString key = part.first(colon).trimmed().toString().toLower();
        QStringView value = part.sliced(colon + 1).trimmed();
        if (value.endsWith(u"!important"))
            value = value.chopped(10).trimmed();
        // An unreadable colour keeps the one set earlier in the same list: "fill:red,fill:zzz"
        // stays red. With none before it, an invalid colour stands in until the loop at the end
        // clears it.
        if (key == u"fill" || key == u"background" || key == u"background-color")
            style.fill = parseColour(value).value_or(style.fill.value_or(QColor()));
        else if (key == u"stroke")
            style.stroke = parseColour(value).value_or(style.stroke.value_or(QColor()));
        else if (key == u"color")
            style.color = parseColour(value).value_or(style.color.value_or(QColor()));
        else if (key == u"stroke-width") {
            if (const auto w = leadingNumber(value))
                style.strokeWidth = std::clamp(*w, 0.0, maxStrokeWidth);
        } else if (key == u"stroke-dasharray")
            style.dashed = leadingNumber(value).value_or(0) > 0;
    }
    // What could not be read stays the theme's.
    for (std::optional<QColor> *c : {&style.fill, &style.stroke, &style.color})
        if (*c && !(*c)->isValid())
            c->reset();
    return style;
}

QColor FlowStyle::readableOn(const QColor &fill, const QColor &background, const QColor &preferred, double minContrast)
{
    // The fill is flattened first, since the text is read against the colour that shows. The
    // preferred colour is then flattened onto that.
    const QColor shown = over(fill, background);
    if (contrast(shown, over(preferred, shown)) >= minContrast)
        return preferred;
    const QColor black(0xFF1F2328u), white(0xFFFFFFFFu);
    return contrast(shown, black) >= contrast(shown, white) ? black : white;
}

QColor FlowStyle::visibleOn(const QColor &background, const QColor &wanted, const QColor &fallback)
{
    // A wanted colour must pass both tests: a contrast of at least 1.6 once flattened, and an
    // alpha above 40.
    return contrast(over(wanted, background), background) >= 1.6 && wanted.alpha() > 40 ? wanted : fallback;
}
