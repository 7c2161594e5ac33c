/*
 * Breaks a text into lines and sums up their size, either with the real fonts through Qt's text
 * engine or with exact arithmetic for tests. Both layout methods first bring the width into a
 * finite range with usableWidth, then break the text, cut it to maxLines, add the ellipsis if
 * asked, and hand their lines to finish, which works out the block's size. Neither keeps state
 * between calls, so one shared instance serves every caller.
 */
#include "core/diagram_text_measurer.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

const QChar kEllipsis(0x2026);
// Beyond any real diagram, but inside the range of the text engine's fixed-point widths.
constexpr double kWidestLine = 1e6;

double usableWidth(double maxWidth)
{
    // NaN needs its own test: every comparison with it is false, so std::clamp would hand it back
    // unchanged. The clamp turns an infinite width into kWidestLine and a negative one into 0.
    if (std::isnan(maxWidth))
        return kWidestLine;
    return std::clamp(maxWidth, 0.0, kWidestLine);
}

DiagramTextBlock finish(QList<DiagramTextLine> lines, bool truncated)
{
    DiagramTextBlock block;
    double w = 0, h = 0;
    for (const DiagramTextLine &line : lines) {
        w = std::max(w, line.width);
        h += line.height;
    }
    block.lines = std::move(lines);
    block.size = QSizeF(w, h);
    block.truncated = truncated;
    return block;
}

} // namespace

const DiagramTextMeasurer &DiagramTextMeasurer::standard()
{
    static const QtDiagramTextMeasurer measurer;
    return measurer;
}

DiagramTextBlock QtDiagramTextMeasurer::layout(const QString &text, const DiagramTextStyle &style, double maxWidth,
                                               int maxLines, bool ellipsis) const
{
    const QFont font = style.font();
    const QFontMetricsF metrics(font);
    const double width = usableWidth(maxWidth);
    QString prepared = text;
    // QTextLayout breaks at a line separator, not at a line feed. One character replaces one, so
    // the engine's offsets still fit the prepared string.
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout engine(prepared, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    engine.setTextOption(option);
    engine.beginLayout();
    struct Span {
        int start, length;
        double width, height, ascent;
    };
    QList<Span> spans;
    bool truncated = false;
    for (;;) {
        QTextLine line = engine.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // One line more than allowed is created and then dropped: only a valid extra line proves
        // that text was left over.
        if (maxLines > 0 && spans.size() == maxLines) {
            truncated = true;
            break;
        }
        spans.append({line.textStart(), line.textLength(), line.naturalTextWidth(), line.height(), line.ascent()});
    }
    engine.endLayout();

    QList<DiagramTextLine> lines;
    for (const Span &s : spans) {
        // The engine counts the separator that ended a line as part of it, so it is taken off
        // here.
        QString part = prepared.mid(s.start, s.length);
        while (part.endsWith(QChar::LineSeparator))
            part.chop(1);
        lines.append({part, s.width, s.height, s.ascent});
    }
    if (lines.isEmpty())
        lines.append({QString(), 0, metrics.height(), metrics.ascent()});
    if (truncated && ellipsis) {
        DiagramTextLine &last = lines.last();
        // Elision starts again from everything after the start of the last kept line, not from its
        // wrapped text, so the line fills up to the width before the ellipsis.
        QString rest = prepared.mid(spans.last().start);
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        // The rest always runs past the line, so elision always ends it with the ellipsis.
        last.text =
            width < kWidestLine ? metrics.elidedText(rest + kEllipsis, Qt::ElideRight, width) : last.text + kEllipsis;
        last.width = std::min(metrics.horizontalAdvance(last.text), width);
    }
    return finish(std::move(lines), truncated);
}

DiagramTextBlock FakeDiagramTextMeasurer::layout(const QString &text, const DiagramTextStyle &style, double maxWidth,
                                                 int maxLines, bool ellipsis) const
{
    const double size = style.fontSize;
    const double advance = advanceFactor * size;
    const double lineHeight = lineHeightFactor * size;
    const double width = usableWidth(maxWidth);
    // Units per line: size 14 gives an advance of 7, so a width of 70 holds 10. The 1e-9 keeps a
    // quotient just under a whole number from losing a unit, and the minimum of 1 keeps the loop
    // below moving at width 0.
    const qsizetype perLine =
        advance > 0 ? std::max<qsizetype>(1, qsizetype(std::floor(width / advance + 1e-9))) : text.size() + 1;

    QList<QString> parts;
    for (const QString &hard : text.split(QLatin1Char('\n'))) {
        if (hard.isEmpty()) {
            parts.append(QString());
            continue;
        }
        for (qsizetype i = 0; i < hard.size(); i += perLine)
            parts.append(hard.mid(i, perLine));
    }
    bool truncated = false;
    if (maxLines > 0 && parts.size() > maxLines) {
        parts.resize(maxLines);
        truncated = true;
        if (ellipsis) {
            QString &last = parts.last();
            // Only a full line gives up a unit for the ellipsis: with 10 per line, "abcdefghij"
            // becomes "abcdefghi…", while "abc" becomes "abc…".
            if (width < kWidestLine && last.size() >= perLine)
                last.chop(1);
            last.append(kEllipsis);
        }
    }
    QList<DiagramTextLine> lines;
    for (const QString &p : parts)
        lines.append({p, double(p.size()) * advance, lineHeight, size});
    return finish(std::move(lines), truncated);
}
