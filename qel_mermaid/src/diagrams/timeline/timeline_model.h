#pragma once

#include "core/diagram_model.h"

#include <QList>
#include <QString>

#include <optional>

enum class TimelineSideMode { alternating, left, right };
enum class TimelineMarkerStyle { filled, outlined };

// "TimelineSideMode.left", "TimelineMarkerStyle.outlined".

struct TimelineEvent {
    QString period;                 // never empty
    QString text;                   // never empty; indented continuation lines joined with line feeds
    std::optional<QString> section; // the section in force when the event was read

    bool operator==(const TimelineEvent &other) const = default;
};

// A value: every change makes a new one.
struct TimelineStyle {
    // The ranges source values are clamped to.
    static constexpr double maxCardSpacing = 200;
    static constexpr double minAxisWidth = 0.5;
    static constexpr double maxAxisWidth = 20;

    double cardSpacing = 18.0; // 0 to 200
    double axisWidth = 1.5;    // 0.5 to 20
    TimelineMarkerStyle markerStyle = TimelineMarkerStyle::filled;

    bool operator==(const TimelineStyle &other) const = default;
};

struct TimelineModel : DiagramModel {
    std::optional<QString> title;
    QList<TimelineEvent> events; // source order, never empty after a parse
    TimelineSideMode sideMode = TimelineSideMode::alternating;
    TimelineStyle style;
};
