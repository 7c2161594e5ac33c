/*
 * Turns the timeline's enums into qualified text such as "TimelineSideMode.left".
 */
#include "diagrams/timeline/timeline_model.h"

QString timelineSideModeText(TimelineSideMode value)
{
    // Indexed by the enumerator's value, so the order must follow the enum.
    static const char *const names[] = {"alternating", "left", "right"};
    return QStringLiteral("TimelineSideMode.") + QLatin1String(names[int(value)]);
}

QString timelineMarkerStyleText(TimelineMarkerStyle value)
{
    static const char *const names[] = {"filled", "outlined"};
    return QStringLiteral("TimelineMarkerStyle.") + QLatin1String(names[int(value)]);
}
