#include "core/diagram_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

double DiagramLanes::take(double x, double y0, double y1)
{
    const double top = std::min(y0, y1), bottom = std::max(y0, y1);
    // One pass suffices: lanes are taken outward, so the farthest overlapping one bounds them all.
    double far = -std::numeric_limits<double>::infinity();
    for (const Lane &lane : _lanes)
        if (lane.top < bottom && top < lane.bottom && lane.x > x - spacing)
            far = std::max(far, lane.x);
    if (std::isfinite(far))
        x = std::max(x, far + spacing);
    _lanes.push_back({x, top, bottom});
    return x;
}
