#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/gantt/gantt_model.h"

#include <QHash>

#include <set>

// Reads the title, the date format, sections and task lines, and resolves every task to its
// start and end while reading, so that a task can start after the tasks of earlier lines.
class GanttParser : public DiagramParser<GanttModel> {
public:
    // A date text: not a date at all, a date that does not exist (2024-02-30), or a date.
    struct DateRead {
        enum Kind { none, invalid, valid } kind = none;
        QDateTime value;
    };

    struct TaskSpec {
        QString name;
        std::optional<QString> id;
        std::optional<QString> section;
        GanttTaskStatus status = GanttTaskStatus::normal;
        bool isMilestone = false;
        QStringList dependencies;
        QStringList timing; // dates, durations and anything unrecognised, as written
    };

    // The tasks read so far, by id, by name and by name without white space; later tasks
    // replace earlier ones under one key. Also keeps the ends of the tasks the id and name
    // indexes still hold, for the start of a task that names nothing.
    class TaskIndex {
    public:
        explicit TaskIndex(const QList<GanttTask> &tasks) : _tasks(tasks) {}
        void add(qsizetype task);
        const GanttTask *find(const QString &reference) const;
        std::optional<QDateTime> latestEnd() const;

    private:
        void _put(QHash<QString, qsizetype> &index, const QString &key, qsizetype task, bool counted);
        const QList<GanttTask> &_tasks;
        QHash<QString, qsizetype> _byId, _byName, _byCompact;
        QHash<qsizetype, int> _entries; // index entries (id and name) per task
        std::multiset<QDateTime> _ends;
    };

    GanttModel parse(const QString &source) override;

    static std::optional<TaskSpec> _parseTaskLine(const QString &line, const std::optional<QString> &section);
    // None when the task has no start; throws when a duration reaches past the longest span.
    static std::optional<GanttTask> _resolveTask(const TaskSpec &spec, const QString &dateFormat,
                                                 const TaskIndex &index);
    static std::optional<QDateTime> _resolveStartFromDependencies(const QStringList &references,
                                                                  const TaskIndex &index);
    // Days; none for anything but a whole number of days or weeks. Past the longest span the
    // count stops growing.
    static std::optional<qint64> _parseDurationDays(const QString &text);
    static DateRead _tryParseDate(const QString &text, const QString &dateFormat);
    static QString _normalizeRef(const QString &text);
    static QString _compactRef(const QString &text);
};
