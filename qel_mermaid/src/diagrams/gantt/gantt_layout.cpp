/*
 * Turns a chart's tasks into drawing coordinates: rows, section bands, date markers, axis ticks
 * and dependency lines. layout() first finds the time range over all tasks, then places the rows
 * top to bottom, and only then builds the ticks and the edges, because the edges are routed around
 * the finished rows. Bars, markers and ticks get their x from _dateToX with the same range and
 * right edge, so they line up on one scale. Ticks take one of two paths, clock steps for short
 * charts and calendar steps for longer ones, and both end in _applyTickSpacing. No state is kept
 * between calls.
 */
#include "diagrams/gantt/gantt_layout.h"

#include "core/diagram_format_error.h"
#include "diagrams/gantt/gantt_dates.h"
#include "diagrams/gantt/gantt_parser.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <span>

namespace {

constexpr qint64 kDayMs = 86400000;

// Row centres become hash keys as text with one decimal, so equal rows give equal keys without
// hashing a double.
QString rowKey(double y) { return QString::number(y, 'f', 1); }

// Counts uses of a key: the number of earlier uses, and one more.
int countUse(QHash<QString, int> &counts, const QString &key) { return counts[key]++; }

} // namespace

// std::clamp has undefined behaviour when the bounds are reversed, so that case is answered first,
// with the upper bound.
double GanttLayout::_safeClamp(double value, double lower, double upper)
{
    if (lower > upper)
        return upper;
    return std::clamp(value, lower, upper);
}

qint64 GanttLayout::_wholeDays(const QDateTime &from, const QDateTime &to)
{
    // Both moments go to local time first, because the count is of local calendar dates. The date
    // difference is one too many when the later time of day has not been reached: 1 March 18:00 to
    // 3 March 06:00 differs by 2 dates, but two days after the start is 3 March 18:00, so the
    // result is 1.
    const QDateTime a = from.toLocalTime(), b = to.toLocalTime();
    qint64 days = a.date().daysTo(b.date());
    if (days > 0 && a.addDays(days) > b)
        --days;
    return std::max<qint64>(days, 0);
}

double GanttLayout::_dateToX(const QDateTime &date, const QDateTime &earliest, const QDateTime &latest, double chartRight)
{
    // To the millisecond, so that a chart of minutes and seconds spreads over the whole area.
    const qint64 total = std::max<qint64>(earliest.msecsTo(latest), 1);
    // A date outside the range lands on the nearer edge of the chart. With a right edge of 796 the
    // area is 690 wide, so the middle of the range is at 106 + 345 = 451. The total is at least 1
    // ms, which keeps the division valid for an empty range.
    const qint64 at = std::clamp<qint64>(earliest.msecsTo(date), 0, total);
    return chartLeft + (chartRight - chartLeft) * double(at) / double(total);
}

GanttLayout::TickLabelMode GanttLayout::_tickMode(qint64 days)
{
    if (days > 180)
        return TickLabelMode::yearMonth;
    if (days > 40)
        return TickLabelMode::monthDay;
    return TickLabelMode::fullDate;
}

// Used only when the chart has no axisFormat; otherwise the spacing comes from _labelSpacing.
double GanttLayout::_minSpacing(TickLabelMode mode)
{
    switch (mode) {
    case TickLabelMode::fullDate:
        return 92;
    case TickLabelMode::monthDay:
        return 56;
    case TickLabelMode::yearMonth:
        break;
    }
    return 64;
}

double GanttLayout::_labelSpacing(const QString &label)
{
    // No text is measured here: a tick label of 11 px takes about 7 px a character, and a gap.
    return std::max(40.0, 7.0 * double(label.size()) + 16);
}

// The tables run from fine to coarse, and the first step that fits wins, so new entries must keep
// that order. approxDays serves only to estimate the number of gaps; the tick dates themselves are
// computed from unit and count.
GanttLayout::TickStep GanttLayout::_tickStep(double days, double chartRight, double spacing, GanttAxisUnit unit)
{
    // Days up to a quarter, then half years and years, so that a long chart never asks for more
    // ticks than its width can show. Labels of weeks, months or years take steps of their unit.
    static const TickStep daySteps[] = {
        {TickStep::days, 1, 1},        {TickStep::days, 2, 2},      {TickStep::days, 3, 3},
        {TickStep::days, 5, 5},        {TickStep::days, 7, 7},      {TickStep::days, 10, 10},
        {TickStep::days, 14, 14},      {TickStep::days, 21, 21},    {TickStep::days, 30, 30},
        {TickStep::days, 60, 60},      {TickStep::days, 90, 90},    {TickStep::months, 6, 182.5},
        {TickStep::years, 1, 365.25},  {TickStep::years, 2, 730.5}, {TickStep::years, 5, 1826.25},
        {TickStep::years, 10, 3652.5}, {TickStep::years, 20, 7305}, {TickStep::years, 50, 18262.5},
        {TickStep::years, 100, 36525},
    };
    // Multiples of 7 days throughout, so that every tick stays on the weekday that _firstTickDate
    // chose.
    static const TickStep weekSteps[] = {
        {TickStep::days, 7, 7},       {TickStep::days, 14, 14},     {TickStep::days, 28, 28},
        {TickStep::days, 56, 56},     {TickStep::days, 91, 91},     {TickStep::days, 182, 182},
        {TickStep::days, 364, 364},   {TickStep::days, 728, 728},   {TickStep::days, 1820, 1820},
        {TickStep::days, 3640, 3640}, {TickStep::days, 7280, 7280}, {TickStep::days, 36400, 36400},
    };
    static const TickStep monthSteps[] = {
        {TickStep::months, 1, 30.4375}, {TickStep::months, 2, 60.875}, {TickStep::months, 3, 91.3125},
        {TickStep::months, 6, 182.5},   {TickStep::years, 1, 365.25},  {TickStep::years, 2, 730.5},
        {TickStep::years, 5, 1826.25},  {TickStep::years, 10, 3652.5}, {TickStep::years, 20, 7305},
        {TickStep::years, 50, 18262.5}, {TickStep::years, 100, 36525},
    };
    // A part step counts as a whole gap. With 30 days on an area 690 wide and a spacing of 92,
    // steps of 1, 2 and 3 days give gaps of 23, 46 and 69, and 5 days gives 690 / 6 = 115, so 5
    // days is taken. When nothing fits, the coarsest step is returned.
    auto first = [&](const auto &steps) {
        for (const TickStep &step : steps)
            if ((chartRight - chartLeft) / std::ceil(days / step.approxDays) >= spacing)
                return step;
        return std::end(steps)[-1];
    };
    switch (unit) {
    case GanttAxisUnit::weekFromSunday:
    case GanttAxisUnit::weekFromMonday:
        return first(weekSteps);
    case GanttAxisUnit::month:
        return first(monthSteps);
    case GanttAxisUnit::year:
        // Skips the four entries counted in months, so the first candidate is one year. The offset
        // has to follow any change to the front of monthSteps.
        return first(std::span(monthSteps).subspan(4));
    case GanttAxisUnit::day:
        break;
    }
    return first(daySteps);
}

QDate GanttLayout::_firstTickDate(QDate first, QDate last, GanttAxisUnit unit)
{
    QDate aligned = first;
    switch (unit) {
    case GanttAxisUnit::weekFromSunday:
        // Qt numbers Monday 1 to Sunday 7. From a Wednesday (3) this adds 4 days to reach Sunday,
        // and the Monday case below adds (8 - 3) % 7 = 5. The outer remainder makes it 0 when the
        // date is already the wanted weekday.
        aligned = first.addDays((7 - first.dayOfWeek() % 7) % 7);
        break;
    case GanttAxisUnit::weekFromMonday:
        aligned = first.addDays((8 - first.dayOfWeek()) % 7);
        break;
    case GanttAxisUnit::month:
        if (first.day() != 1)
            aligned = QDate(first.year(), first.month(), 1).addMonths(1);
        break;
    case GanttAxisUnit::year:
        if (first.dayOfYear() != 1)
            aligned = QDate(first.year() + 1, 1, 1);
        break;
    case GanttAxisUnit::day:
        break;
    }
    // A chart shorter than its unit keeps its first midnight.
    return aligned.isValid() && aligned <= last ? aligned : first;
}

bool GanttLayout::_isSameDay(const QDateTime &a, const QDateTime &b)
{
    return a.toLocalTime().date() == b.toLocalTime().date();
}

QString GanttLayout::_fmt(const QDateTime &date, TickLabelMode mode)
{
    const QDate d = date.toLocalTime().date();
    const QString year = QString::number(d.year());
    const QString month = QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0'));
    const QString day = QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
    switch (mode) {
    case TickLabelMode::fullDate:
        return year + QLatin1Char('-') + month + QLatin1Char('-') + day;
    case TickLabelMode::monthDay:
        return month + QLatin1Char('-') + day;
    case TickLabelMode::yearMonth:
        break;
    }
    return year + QLatin1Char('-') + month;
}

QList<GanttLayoutTick> GanttLayout::_buildTimeTicks(const QDateTime &earliest, const QDateTime &latest, double chartRight,
                                                    const std::optional<QString> &axisFormat)
{
    const qint64 span = earliest.msecsTo(latest);
    // Seconds show when the chart is a matter of minutes.
    const QString format = axisFormat.value_or(span < 10 * 60000 ? QStringLiteral("%H:%M:%S") : QStringLiteral("%H:%M"));
    // The start's label stands for all of them when the room per tick is estimated.
    const double spacing = _labelSpacing(ganttFormatAxisDate(earliest, format));
    static const qint64 steps[] = {1000,   2000,   5000,    10000,   15000,   30000,    60000,    120000,   300000,
                                   600000, 900000, 1800000, 3600000, 7200000, 10800000, 21600000, 43200000, kDayMs};
    // One day is the fallback when no candidate fits. With a span of 3 hours, an area of 690 and
    // labels like "08:00" (spacing 51), 10 minutes gives 690 / 18 = 38 and is refused, and 15
    // minutes gives 690 / 12 = 57.5 and is taken.
    qint64 step = kDayMs;
    for (qint64 candidate : steps) {
        if ((chartRight - chartLeft) / std::ceil(double(span) / double(candidate)) >= spacing) {
            step = candidate;
            break;
        }
    }
    auto tick = [&](const QDateTime &at) {
        return GanttLayoutTick{at, ganttFormatAxisDate(at, format), _dateToX(at, earliest, latest, chartRight)};
    };
    // The start, then every whole step of the clock (counted from the start's midnight), then the end.
    QList<GanttLayoutTick> ticks{tick(earliest)};
    const QDateTime midnight = earliest.toLocalTime().date().startOfDay();
    const qint64 offset = midnight.msecsTo(earliest);
    // The first multiple strictly after the start, so the start is not added twice: from 08:10
    // with steps of 15 minutes, 490 / 15 + 1 = 33 steps is 08:15. Stopping before the end leaves
    // that tick to the append below.
    for (qint64 at = (offset / step + 1) * step; midnight.addMSecs(at) < latest; at += step)
        ticks.append(tick(midnight.addMSecs(at)));
    ticks.append(tick(latest));
    return _applyTickSpacing(ticks, spacing);
}

QList<GanttLayoutTick> GanttLayout::_buildTicks(const QDateTime &earliest, const QDateTime &latest, double chartRight,
                                                const std::optional<QString> &axisFormat)
{
    // Hours on the axis ("%a %H:%M") over a day or two: ticks of the clock, not one midnight alone.
    const bool showsTime =
        axisFormat && (axisFormat->contains(QLatin1String("%H")) || axisFormat->contains(QLatin1String("%I")) ||
                       axisFormat->contains(QLatin1String("%M")));
    if (earliest.msecsTo(latest) < kDayMs || (showsTime && earliest.msecsTo(latest) < 2 * kDayMs))
        return _buildTimeTicks(earliest, latest, chartRight, axisFormat);
    // At least 1, for the case where the elapsed time is a full day but the calendar count is 0.
    const qint64 days = std::max<qint64>(_wholeDays(earliest, latest), 1);
    const TickLabelMode mode = _tickMode(days);
    auto label = [&](const QDateTime &at) { return axisFormat ? ganttFormatAxisDate(at, *axisFormat) : _fmt(at, mode); };
    const QDate last = latest.toLocalTime().date();
    const GanttAxisUnit unit = axisFormat ? ganttAxisUnit(*axisFormat) : GanttAxisUnit::day;
    QDate first = earliest.toLocalTime().date();
    // A chart that starts in the middle of a day has its first tick on the next midnight: a tick
    // stands where its instant falls, never pulled back to the start. Weeks, months and years
    // start their ticks where one of them starts.
    if (first.startOfDay() < earliest)
        first = first.addDays(1);
    first = _firstTickDate(first, last, unit);
    const double spacing = axisFormat ? _labelSpacing(label(first.startOfDay())) : _minSpacing(mode);
    // Steps by the axis's real length, part days included, so that whole steps never fall closer
    // than the spacing and none is thinned away.
    const qint64 whole = _wholeDays(earliest, latest);
    const double span = double(whole) + double(earliest.toLocalTime().addDays(whole).msecsTo(latest)) / double(kDayMs);
    const TickStep step = _tickStep(span, chartRight, spacing, unit);
    // Each tick is counted from the first one by calendar arithmetic, so every tick is a local
    // midnight whatever daylight-saving changes lie between (and month steps never drift).
    auto nth = [&](int i) {
        switch (step.unit) {
        case TickStep::days:
            return first.addDays(qint64(i) * step.count);
        case TickStep::months:
            return first.addMonths(i * step.count);
        case TickStep::years:
            break;
        }
        return first.addYears(i * step.count);
    };
    QList<GanttLayoutTick> ticks;
    // Also ends when the calendar arithmetic leaves the range of QDate and yields an invalid date.
    for (int i = 0;; ++i) {
        const QDate date = nth(i);
        if (!date.isValid() || date > last)
            break;
        // startOfDay gives the first valid moment of the day, which matters in zones where a clock
        // change skips midnight.
        const QDateTime at = date.startOfDay();
        ticks.append({at, label(at), _dateToX(at, earliest, latest, chartRight)});
    }
    // When the steps miss the last date, its midnight is added so that the axis is labelled up to
    // its end. This tick may stand close to the one before it, which _applyTickSpacing then
    // settles.
    if (ticks.isEmpty() || !_isSameDay(ticks.last().date, last.startOfDay())) {
        const QDateTime at = last.startOfDay();
        ticks.append({at, label(at), _dateToX(at, earliest, latest, chartRight)});
    }
    return _applyTickSpacing(ticks, spacing);
}

// Expects ticks in ascending x. The first and the last are always kept, and those between only at
// minSpacing or more from the last one kept.
QList<GanttLayoutTick> GanttLayout::_applyTickSpacing(const QList<GanttLayoutTick> &ticks, double minSpacing)
{
    if (ticks.size() < 3)
        return ticks;
    QList<GanttLayoutTick> kept{ticks.first()};
    for (qsizetype i = 1; i + 1 < ticks.size(); ++i)
        if (ticks[i].x - kept.last().x >= minSpacing)
            kept.append(ticks[i]);
    // The last tick pushes out its neighbour when they are closer than 72% of the spacing, about
    // 66 px for a spacing of 92. The size check protects the first tick. Removing one is enough,
    // as the tick before it is at least a full spacing further left.
    if (ticks.last().x - kept.last().x < 0.72 * minSpacing && kept.size() > 1)
        kept.removeLast();
    kept.append(ticks.last());
    return kept;
}

QList<GanttDependencyEdge> GanttLayout::_buildDependencyEdges(const QList<GanttTask> &tasks,
                                                              const QList<GanttLayoutTask> &laidOut, double chartRight)
{
    // Positions in laidOut by id, by normalized name and by compact name. A key that occurs again
    // replaces the earlier entry, so the last task with that key is the one found.
    QHash<QString, qsizetype> byId, byName, byCompact;
    for (qsizetype i = 0; i < laidOut.size(); ++i) {
        const GanttLayoutTask &t = laidOut[i];
        if (t.id && !GanttParser::_normalizeRef(*t.id).isEmpty())
            byId.insert(GanttParser::_normalizeRef(*t.id), i);
        byName.insert(GanttParser::_normalizeRef(t.name), i);
        byCompact.insert(GanttParser::_compactRef(t.name), i);
    }
    // The pointers returned point into laidOut, which must not change while the edges are built.
    auto at = [&](const QHash<QString, qsizetype> &index, const QString &key) -> const GanttLayoutTask * {
        const auto it = index.constFind(key);
        return it == index.constEnd() ? nullptr : &laidOut[*it];
    };
    // How many edges already leave a source, enter a target or join the same two rows in either
    // direction. Their parity shifts a line by 5 px, so that neighbouring lines alternate between
    // lanes instead of lying on top of each other.
    QHash<QString, int> sourceUses, targetUses, spanUses;
    auto taskKey = [](const GanttLayoutTask &t) {
        return GanttParser::_normalizeRef(t.name) + QLatin1Char('@') + rowKey(t.y);
    };
    // The end of a bar that a vertical line at x between two rows would cross.
    auto barAcross = [&](double x, double y0, double y1) -> std::optional<double> {
        // Bars in the rows of y0 and y1 themselves are left out, since the line starts or ends
        // there. Milestones are ignored, and x is tested with 1 px to spare on both sides.
        const double top = std::min(y0, y1), bottom = std::max(y0, y1);
        for (const GanttLayoutTask &t : laidOut)
            if (!t.isMilestone && t.y - barHalfHeight < bottom && t.y + barHalfHeight > top && t.y != y0 && t.y != y1 &&
                x > t.startX - 1 && x < t.endX + 1)
                return t.endX;
        return std::nullopt;
    };
    QList<GanttDependencyEdge> edges;
    for (const GanttTask &task : tasks) {
        if (task.dependencies.isEmpty())
            continue;
        // Looked up in the order id, name, compact name, for the target here and the source below.
        // An end that is not found, such as a reference to a task drawn as a marker, gives no
        // edge.
        const GanttLayoutTask *target = nullptr;
        if (task.id && !GanttParser::_normalizeRef(*task.id).isEmpty())
            target = at(byId, GanttParser::_normalizeRef(*task.id));
        if (!target)
            target = at(byName, GanttParser::_normalizeRef(task.name));
        if (!target)
            target = at(byCompact, GanttParser::_compactRef(task.name));
        if (!target)
            continue;
        const double tx = target->startX - 2, ty = target->y;
        for (const QString &reference : task.dependencies) {
            const QString key = GanttParser::_normalizeRef(reference);
            const GanttLayoutTask *source = at(byId, key);
            if (!source)
                source = at(byName, key);
            if (!source)
                source = at(byCompact, GanttParser::_compactRef(reference));
            if (!source)
                continue;
            const double sx = (source->isMilestone ? source->startX + 8 : std::max(source->startX, source->endX) + 2);
            const double sy = source->y;
            const int s = countUse(sourceUses, taskKey(*source));
            const int t = countUse(targetUses, taskKey(*target));
            const int m = countUse(spanUses, rowKey(std::min(sy, ty)) + QStringLiteral("->") + rowKey(std::max(sy, ty)));
            GanttDependencyEdge edge;
            // Normally 8 px left of the target, moved by up to 10 more for the lanes, but never
            // less than 6 px right of the source. With the 12 px demanded below, the vertical part
            // therefore stays at least 6 px from both ends.
            const double room = std::max(sx + 6, tx - 8 - 5.0 * (t % 2) - 5.0 * (m % 2));
            if (tx - sx >= 12 && !barAcross(room, sy, ty)) {
                // Room before the target: down (or up) just left of it and in.
                edge.xs = {sx, room, room, tx};
                edge.ys = {sy, sy, ty, ty};
            } else {
                // Out to the right past the bars in the rows between, along the gap beside the
                // target's row, and back in from its left, so that no line crosses a bar.
                const double gap = ty + (sy <= ty ? -rowPitch / 2 : rowPitch / 2);
                double out = sx + 8 + 5.0 * (s % 2) + 5.0 * (m % 2);
                // Each pass moves past the bar that was hit, so x grows every time and the loop
                // ends, at the latest at the chart's right edge.
                while (const auto end = out < chartRight ? barAcross(out, sy, gap) : std::nullopt)
                    out = *end + 8;
                const double back = tx - 10 - 5.0 * (t % 2);
                edge.xs = {sx, out, out, back, back, tx};
                edge.ys = {sy, sy, gap, gap, ty, ty};
            }
            edges.append(edge);
        }
    }
    return edges;
}

GanttLayoutModel GanttLayout::layout(const GanttModel &model, const DiagramConstraints &constraints,
                                     const QelMermaidTheme &)
{
    // An unbounded width falls back to the default, and a negative one counts as 0.
    const double w = std::isfinite(constraints.maxWidth) ? std::max(constraints.maxWidth, 0.0) : defaultWidth;
    GanttLayoutModel out;
    out.title = model.title;
    // Everything below relies on at least one task, from first() here to last() for the grid.
    if (model.tasks.isEmpty()) {
        out.width = w;
        return out;
    }
    QDateTime earliest = model.tasks.first().start, latest = model.tasks.first().end;
    for (const GanttTask &t : model.tasks) {
        earliest = std::min(earliest, t.start);
        latest = std::max(latest, t.end);
    }
    // Tasks that all lie at one instant get an axis of one day.
    if (latest <= earliest)
        latest = earliest.addDays(1);
    // Checked before any ticks or rows are made; a range that is too long ends the layout with an
    // exception.
    if (earliest.addYears(GanttModel::maxSpanYears) < latest)
        throw GanttModel::spanTooLong();

    out.chartLeft = chartLeft;
    // For widths under 450 the right edge stays at 346, which leaves the chart area at least 240
    // wide.
    out.chartRight = std::max(w - rightRoom, minChartRight);
    const double top = model.title && !model.title->isEmpty() ? 56 : 24;
    out.axisY = top + 18;

    // "vert" tasks mark a date across the rows; a chart of nothing else draws them as rows.
    QList<GanttTask> rows;
    for (const GanttTask &task : model.tasks) {
        if (task.isVertical)
            out.markers.append({task.name, _dateToX(task.start, earliest, latest, out.chartRight)});
        else
            rows.append(task);
    }
    if (rows.isEmpty()) {
        rows = model.tasks;
        out.markers.clear();
    }

    // The running top of the next row. Without a title it starts at 66; a section moves it to 84
    // for the label and 104 for the row, whose centre is then 119, and the next row's centre is
    // 163.
    double d = top + 18 + 24;
    std::optional<GanttLayoutSection> open;
    for (const GanttTask &task : std::as_const(rows)) {
        // A band opens only when the section name changes. A task without a section stays in the
        // open band and extends it, and a name that returns after another section gets a second
        // band.
        if (task.section && (!open || open->name != *task.section)) {
            if (open)
                out.sections.append(*open);
            d += 18;
            open = GanttLayoutSection{*task.section, d, d - 8, d - 8 + 24};
            d += 20;
        }
        out.tasks.append({task.name, task.id, task.status, task.isMilestone, d + 15,
                          _dateToX(task.start, earliest, latest, out.chartRight),
                          _dateToX(task.end, earliest, latest, out.chartRight), task.unreadable});
        if (open)
            open->bottom = d + 30 + 8;
        d += rowPitch;
    }
    // The loop stores a band only when the next one opens, so the last is stored here.
    if (open)
        out.sections.append(*open);
    out.gridBottom = out.tasks.last().y + 15 + 8;
    out.ticks = _buildTicks(earliest, latest, out.chartRight, model.axisFormat);
    // Takes the same rows that were laid out, so markers get no edges of their own.
    out.edges = _buildDependencyEdges(rows, out.tasks, out.chartRight);
    out.width = w;
    out.height = d + 24;
    return out;
}
