#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/gantt/gantt_dates.h"
#include "diagrams/gantt/gantt_model.h"

#include <QHash>
#include <QSet>

// The days "excludes" names: "weekends", weekday names, dates in the chart's format.
struct GanttExcludedDays {
    bool weekends = false;
    QSet<int> weekdays; // 1 Monday to 7 Sunday
    QSet<QDate> dates;
    bool contains(const QDate &day) const;
    bool isEmpty() const { return !weekends && weekdays.isEmpty() && dates.isEmpty(); }
    // Reads one "excludes" list into this one.
    void read(const QString &list, const GanttDateFormat &format);
};

// Reads the title, the date and axis formats, sections and task lines, then resolves every task
// to its start and end. A task line is "name : [tags,] [id,] start, end" by position, as charts
// write it: tags (done, active, crit, milestone) anywhere, "id:x" or a bare id first; a start
// that is a date or "after a b"; an end that is a date, a duration or "until a". Without a start
// a task follows the task above it. References may name tasks further down. A task whose date
// reads as none keeps its row, without a bar.
class GanttParser : public DiagramParser<GanttModel> {
public:
    struct TaskSpec {
        QString name;
        std::optional<QString> id;
        std::optional<QString> section;
        GanttTaskStatus status = GanttTaskStatus::normal;
        bool isMilestone = false;
        bool isVertical = false;
        std::optional<QString> unreadable; // the times as written, when a date reads as none
        QStringList dependencies;          // after "after"
        QStringList until;                 // after "until"
        std::optional<QDateTime> start;
        std::optional<QDateTime> end;
        std::optional<GanttDuration> duration;
        bool read = true; // false when some item read as nothing
    };

    GanttModel parse(const QString &source) override;

private:
    // The layout finds the tasks that dependencies name by the same keys.
    friend class GanttLayout;

    // The line as a task, or none. Of the colons that could end the name, the first after which
    // every item reads is taken ("Phase 1: Design : a1, 2024-01-01, 5d" is named "Phase 1: Design");
    // when there is none, the first colon.
    static std::optional<TaskSpec> _parseTaskLine(const QString &line, const std::optional<QString> &section,
                                                  const GanttDateFormat &dates);
    // Starts and ends of all tasks, in as many rounds as references to later tasks need; tasks that
    // cannot start (the first has no date) are left out. Throws when a length reaches past 100 years.
    // A length in days or weeks skips the excluded days: for each one from its start up to its
    // end, the end moves a day later, so that a task of five days over a weekend ends on Monday.
    static QList<GanttTask> _resolveTasks(const QList<TaskSpec> &specs, const GanttExcludedDays &excluded = {});
    // Whether an item after the line's first colon is written as a date but reads as none.
    static bool _hasUnreadableDate(const QString &line, const GanttDateFormat &dates);
    static QString _normalizeRef(const QString &text);
    static QString _compactRef(const QString &text);
    // Items of a task line, read with the line's date format; false when one item means nothing.
    static bool _readItems(const QStringList &items, TaskSpec &spec, const GanttDateFormat &dates);
};
