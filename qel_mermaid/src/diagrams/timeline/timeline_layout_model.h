#pragma once

#include "core/diagram_model.h"
#include "diagrams/timeline/timeline_model.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

struct LayoutTimelineEvent {
    QString period;
    QString text;
    double x = 0; // the card's top left corner
    double y = 0;
    double width = 0;
    double height = 0;
    double axisX = 0;
    double markerY = 0; // of the marker and the connector: the card's vertical middle
    bool isLeft = false;
};

struct LayoutTimelineSectionMarker {
    QString title;
    double y = 0; // the pill's top
    QRectF pill;  // centred across the drawing
};

struct TimelineLayoutModel : LayoutModel {
    std::optional<QString> title;
    double axisX = 0;
    double axisWidth = 1.5;
    TimelineMarkerStyle markerStyle = TimelineMarkerStyle::filled;
    QList<LayoutTimelineSectionMarker> sections;
    QList<LayoutTimelineEvent> events;
};
