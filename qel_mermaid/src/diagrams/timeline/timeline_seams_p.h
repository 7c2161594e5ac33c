#pragma once

#include "diagrams/timeline/timeline_layout.h"
#include "diagrams/timeline/timeline_parser.h"

// Tests reach the directive words and one card's height through these: the parse and the
// finished layout only show them mixed with everything else.
struct TimelineParserSeam {
    static bool looksLikeTimelineDirective(const QString &line)
    {
        return TimelineParser::_looksLikeTimelineDirective(line);
    }
    static TimelineSideMode parseSideMode(const QString &word) { return TimelineParser::_parseSideMode(word); }
};

struct TimelineLayoutSeam {
    static double measureEventHeight(const TimelineLayout &layout, const TimelineEvent &event,
                                     const QelMermaidTheme &theme, double cardWidth)
    {
        return layout._measureEventHeight(event, theme, cardWidth);
    }
};

// Text forms of the model that only tests read (the product shows none of them).
QString timelineSideModeText(TimelineSideMode value);
QString timelineMarkerStyleText(TimelineMarkerStyle value);
