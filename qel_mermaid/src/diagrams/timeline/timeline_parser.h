#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/timeline/timeline_model.h"

// Reads a title, sections and events after the "timeline" header: a period line gives one event
// per colon-separated text ("2020 : a : b"), a line beginning with ":" adds events to the period
// above, an indented line goes on with the last event's text. Besides, two directives of this
// engine's own: "side" (where the cards go) and "style" (card spacing, axis width, marker style).
// Fails only when no event is found.
class TimelineParser : public DiagramParser<TimelineModel> {
public:
    TimelineModel parse(const QString &source) override;

private:
    friend struct TimelineParserSeam;

    // Whether a trimmed line is any of the grammar's lines (so not a continuation).
    static bool _looksLikeTimelineDirective(const QString &line);
    // The style after a "style" line's value: key=value tokens separated by blanks, commas or
    // semicolons; unknown keys and unusable values change nothing.
    static TimelineStyle _parseStyle(const QString &value, const TimelineStyle &current);
    static TimelineSideMode _parseSideMode(const QString &word);
};
