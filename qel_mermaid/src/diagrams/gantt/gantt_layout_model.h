#pragma once

#include "core/diagram_model.h"
#include "diagrams/gantt/gantt_model.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct GanttLayoutTask {
    QString name;
    std::optional<QString> id;
    GanttTaskStatus status = GanttTaskStatus::normal;
    bool isMilestone = false;
    double y = 0; // row centre
    double startX = 0;
    double endX = 0;
    std::optional<QString> unreadable; // the times as written, shown in place of a bar
    bool operator==(const GanttLayoutTask &other) const = default;
};

struct GanttLayoutSection {
    QString name;
    double labelY = 0; // top of the label
    double top = 0;    // the band
    double bottom = 0;
    bool operator==(const GanttLayoutSection &other) const = default;
};

struct GanttLayoutTick {
    QDateTime date;
    QString label;
    double x = 0;
    bool operator==(const GanttLayoutTick &other) const = default;
};

// A "vert" task: a line across the rows at its date, named below them.
struct GanttLayoutMarker {
    QString name;
    double x = 0;
    bool operator==(const GanttLayoutMarker &other) const = default;
};

// A polyline of 4 or 6 points from the source task to the target's left end.
struct GanttDependencyEdge {
    QList<double> xs;
    QList<double> ys;
    bool operator==(const GanttDependencyEdge &other) const = default;
};

struct GanttLayoutModel : LayoutModel {
    std::optional<QString> title;
    double chartLeft = 106;
    double chartRight = 0;
    double axisY = 0;
    double gridBottom = 0;
    QList<GanttLayoutTick> ticks;
    QList<GanttLayoutSection> sections;
    QList<GanttLayoutTask> tasks; // model order, without the markers
    QList<GanttLayoutMarker> markers;
    QList<GanttDependencyEdge> edges;
};
