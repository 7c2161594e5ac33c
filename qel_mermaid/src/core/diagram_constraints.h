#pragma once

#include <cmath>
#include <limits>

// The space a diagram view offers its pipeline. An unbounded side is infinite.
struct DiagramConstraints {
    static constexpr double unbounded = std::numeric_limits<double>::infinity();

    double maxWidth = unbounded;
    double maxHeight = unbounded;

    bool hasBoundedWidth() const { return std::isfinite(maxWidth); }
    bool hasBoundedHeight() const { return std::isfinite(maxHeight); }
    bool operator==(const DiagramConstraints &other) const = default;
};
