#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/gantt/gantt_dates.h"
#include "diagrams/gantt/gantt_layout_model.h"
#include "diagrams/gantt/gantt_model.h"

// A time axis over the chart area, one row per task, a band per run of tasks of one section,
// date ticks thinned to a minimum spacing and orthogonal dependency routes. Measures no text.
class GanttLayout : public DiagramLayout<GanttModel, GanttLayoutModel> {
public:
    static constexpr double defaultWidth = 900;
    static constexpr double chartLeft = 106;
    static constexpr double rightRoom = 104;
    static constexpr double minChartRight = 346;
    static constexpr double rowPitch = 44;
    static constexpr double barHalfHeight = 10; // as the renderer draws a bar

    enum class TickLabelMode { fullDate, monthDay, yearMonth };

    // How far apart ticks are: a number of days, months or years.
    struct TickStep {
        enum Unit { days, months, years } unit = days;
        int count = 1;
        double approxDays = 1;
        bool operator==(const TickStep &other) const = default;
    };

    GanttLayoutModel layout(const GanttModel &model, const DiagramConstraints &constraints,
                            const QelMermaidTheme &theme) override;

private:
    friend struct GanttLayoutSeam;

    static double _dateToX(const QDateTime &date, const QDateTime &earliest, const QDateTime &latest, double chartRight);
    // Ticks on the local midnights within the chart, labelled by the mode or the chart's
    // axisFormat; a chart shorter than a day gets ticks on the clock instead.
    static QList<GanttLayoutTick> _buildTicks(const QDateTime &earliest, const QDateTime &latest, double chartRight,
                                              const std::optional<QString> &axisFormat = std::nullopt);
    static QList<GanttLayoutTick> _buildTimeTicks(const QDateTime &earliest, const QDateTime &latest, double chartRight,
                                                  const std::optional<QString> &axisFormat);
    // The first step whose ticks lie at least `spacing` apart on the chart area.
    static TickStep _tickStep(double days, double chartRight, double spacing, GanttAxisUnit unit = GanttAxisUnit::day);
    // The first tick's date from the chart's first midnight: the next start of the unit, when
    // one comes before the last date.
    static QDate _firstTickDate(QDate first, QDate last, GanttAxisUnit unit);
    // The room a tick label of this text needs, estimated from its length.
    static double _labelSpacing(const QString &label);
    static TickLabelMode _tickMode(qint64 days);
    static double _minSpacing(TickLabelMode mode);
    static QList<GanttLayoutTick> _applyTickSpacing(const QList<GanttLayoutTick> &ticks, double minSpacing);
    static bool _isSameDay(const QDateTime &a, const QDateTime &b);
    static QString _fmt(const QDateTime &date, TickLabelMode mode);
    static QList<GanttDependencyEdge> _buildDependencyEdges(const QList<GanttTask> &tasks,
                                                            const QList<GanttLayoutTask> &laidOut, double chartRight);
    static double _safeClamp(double value, double lower, double upper);
    // Whole calendar days from one moment to a later one (local time).
    static qint64 _wholeDays(const QDateTime &from, const QDateTime &to);
};
