/*
 * Turns the parsed sections into slices with angles and percentage positions, plus a wrapped
 * legend, all in drawing coordinates. The layout first reserves legend room from the section count
 * alone, fits the radius into what is left, then walks the sections once, carrying the angle from
 * slice to slice. The finished arcs feed the legend, whose measured height can only enlarge the
 * picture, since the radius is settled by then.
 */
#include "diagrams/pie/pie_layout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// Only a reference is kept, so the measurer must outlive this layout.
PieLayout::PieLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

QString PieLayout::percentText(double fraction) { return QString::number(fraction * 100, 'f', 1) + QLatin1Char('%'); }

QString PieLayout::valueText(double value)
{
    // The limit keeps the conversion to qint64 in range and must be tested before it; infinities
    // and larger values take the general format below.
    if (std::isfinite(value) && value == std::floor(value) && std::abs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'g', 15);
}

QString PieLayout::legendText(const QString &label, double fraction, std::optional<double> value)
{
    const QString data = value ? QStringLiteral(" [") + valueText(*value) + QLatin1Char(']') : QString();
    return label + data + QStringLiteral(" (") + percentText(fraction) + QLatin1Char(')');
}

PieLayout::Legend PieLayout::legend(const QList<PieArc> &arcs, double width, const DiagramTextStyle &style,
                                    const DiagramTextMeasurer &measurer, bool showData)
{
    Legend out;
    // Room left beside the swatch: a width of 300 leaves 300 - 12 - 4 = 284. The floor of 1 keeps
    // the wrapping width positive in a very narrow picture.
    const double textRoom = std::max(1.0, width - swatchSize - swatchGap);
    struct Sized {
        QString text;
        QSizeF textSize;
        double w, h;
    };
    QList<Sized> sized;
    sized.reserve(arcs.size());
    for (const PieArc &arc : arcs) {
        const QString text =
            legendText(arc.label, arc.fraction, showData ? std::optional<double>(arc.value) : std::nullopt);
        QSizeF size = measurer.measure(text, style);
        // Only a text too wide for a whole row is measured again with wrapping, which makes its
        // item taller instead of wider.
        if (size.width() > textRoom)
            size = measurer.measure(text, style, textRoom);
        sized.append({text, size, swatchSize + swatchGap + size.width(), std::max(swatchSize, size.height())});
    }

    double top = 0;
    qsizetype i = 0;
    while (i < sized.size()) {
        // Gather one run: as many items as fit, at least one.
        qsizetype end = i;
        double runWidth = 0, runHeight = 0;
        while (end < sized.size()) {
            const double next = runWidth + (end > i ? itemSpacing : 0) + sized[end].w;
            // The first item of a run is taken even when it is too wide; otherwise end would stay
            // at i and the outer loop would never finish. At width 300, items of 140 and 130 make
            // 140 + 16 + 130 = 286, and a third of 50 would reach 352, so it opens the next run.
            if (end > i && next > width)
                break;
            runWidth = next;
            runHeight = std::max(runHeight, sized[end].h);
            ++end;
        }
        if (i > 0)
            top += runSpacing;
        // Each run is centred by itself: one 286 wide starts at x = 7 in a width of 300.
        double x = (width - runWidth) / 2;
        for (qsizetype k = i; k < end; ++k) {
            const Sized &s = sized[k];
            LegendItem item;
            item.rect = QRectF(x, top, s.w, s.h);
            item.swatch = QRectF(x, top + (s.h - swatchSize) / 2, swatchSize, swatchSize);
            item.textBox = QRectF(x + swatchSize + swatchGap, top + (s.h - s.textSize.height()) / 2, s.textSize.width(),
                                  s.textSize.height());
            item.text = s.text;
            out.items.append(item);
            x += s.w + itemSpacing;
        }
        top += runHeight;
        i = end;
    }
    out.height = top;
    return out;
}

PieLayoutModel PieLayout::layout(const PieModel &model, const DiagramConstraints &constraints,
                                 const QelMermaidTheme &theme)
{
    const bool hasTitle = model.title && !model.title->isEmpty();
    const double band = hasTitle ? titleBand : plainBand;
    const double W = std::isfinite(constraints.maxWidth) ? constraints.maxWidth : defaultWidth;

    const double n = double(model.sections.size());
    // An estimate made before any text is measured: width 300 gives floor(300 / 130) = 2 columns,
    // so 5 sections reserve 3 rows, 72 high.
    const double columns = std::max(1.0, std::floor(W / legendColumnWidth));
    const double rows = std::ceil(n / columns);
    const double legendBudget = rows * legendRowHeight;

    const double H = std::isfinite(constraints.maxHeight) ? constraints.maxHeight : W + band + legendBudget + 48;
    // The diameter is the smallest of the free width, the free height and 220, but the radius
    // never drops below 40. Untitled, at width 300 with 72 reserved and no height limit, H is 444
    // and min(252, 292, 220) / 2 gives 110.
    const double radius =
        std::max(40.0, std::min({W - 48, H - band - legendBudget - legendGap - bottomMargin, 220.0}) / 2);

    PieLayoutModel out;
    out.title = model.title;
    out.centerX = W / 2;
    out.centerY = band + radius;
    out.radius = radius;

    const double total = model.total();
    // Twelve o'clock, as angles count from three o'clock and y grows downwards.
    double angle = -std::numbers::pi / 2;
    int index = 0;
    for (const PieSection &section : model.sections) {
        double fraction = total > 0 ? section.value / total : 0;
        // An infinite value makes an infinite total; no share can be told then.
        if (!std::isfinite(fraction))
            fraction = 0;
        const double sweep = fraction * 2 * std::numbers::pi;
        const double mid = angle + sweep / 2;
        PieArc arc;
        arc.label = section.label;
        arc.value = section.value;
        arc.fraction = fraction;
        arc.startAngle = angle;
        arc.sweepAngle = sweep;
        arc.index = index++;
        // The percentage sits on the slice's middle angle: a first slice of 25% has its middle at
        // -45 degrees, up and right of the centre.
        arc.labelX = W / 2 + std::cos(mid) * labelDistance * radius;
        arc.labelY = band + radius + std::sin(mid) * labelDistance * radius;
        out.arcs.append(arc);
        angle += sweep;
    }

    // The legend normally fits the rows reserved for it; long labels that wrap get the room they need.
    out.showData = model.showData;
    out.legend = legend(out.arcs, W, theme.labelTextStyle, _measurer, model.showData);
    out.width = W;
    out.height = band + 2 * radius + legendGap + std::max(legendBudget, out.legend.height) + bottomMargin;
    return out;
}
