#pragma once

#include "core/diagram_format_error.h"
#include "core/diagram_model.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class GanttTaskStatus { normal, active, done, crit };

QString toString(GanttTaskStatus status);

struct GanttTask {
    QString name;
    std::optional<QString> id;
    std::optional<QString> section;
    QDateTime start;
    QDateTime end; // never before start
    bool isMilestone = false;
    GanttTaskStatus status = GanttTaskStatus::normal;
    QStringList dependencies; // the references after "after", as written (they are drawn as arrows)
    bool isVertical = false;  // "vert": a line across the chart at its start, not a row
    // The times as written when one of them reads as no date: the row shows them instead of a bar.
    std::optional<QString> unreadable;

    bool operator==(const GanttTask &other) const = default;
};

struct GanttModel : DiagramModel {
    // A chart may span at most this many years; beyond it the time axis means nothing.
    static constexpr int maxSpanYears = 100;
    static QString spanTooLongMessage();
    // The failure for such a chart, its reason in the user's words.
    static DiagramFormatError spanTooLong();

    std::optional<QString> title;
    std::optional<QString> axisFormat; // how tick labels are written ("%H:%M"); none for the default
    QList<GanttTask> tasks;            // source order, never empty after a parse
};
