#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <vector>

// Vertical lanes of detours that run beside a drawing: a detour that would share its lane with
// an earlier one over part of its height moves out by one spacing, so no two run on one line.
class DiagramLanes {
public:
    static constexpr double spacing = 12;

    // The x at or right of `x` for a vertical run from y0 to y1, and that run recorded.
    double take(double x, double y0, double y1);

private:
    struct Lane {
        double x, top, bottom;
    };
    std::vector<Lane> _lanes;
};
