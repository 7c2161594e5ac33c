/*
 * Mixes and compares colour schemes role by role by expanding the one shared role list, so a role
 * added to that list is covered here too.
 */
#include "theme/color_scheme.h"

#include <cmath>

QColor lerpColor(const QColor &a, const QColor &b, qreal t)
{
    // Rounds to the nearest step: at t = 0.5 the values 10 and 21 give 16. Keep t within 0 to 1,
    // since beyond it a channel can leave 0 to 255.
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

ColorScheme ColorScheme::lerp(const ColorScheme &a, const ColorScheme &b, qreal t)
{
    ColorScheme out;
#define SOLVANE_COLOR_LERP(name) out.name = lerpColor(a.name, b.name, t);
    SOLVANE_COLOR_ROLES(SOLVANE_COLOR_LERP)
#undef SOLVANE_COLOR_LERP
    return out;
}

bool ColorScheme::operator==(const ColorScheme &other) const
{
#define SOLVANE_COLOR_EQUAL(name)                                                                                        \
    if (name != other.name)                                                                                              \
        return false;
    SOLVANE_COLOR_ROLES(SOLVANE_COLOR_EQUAL)
#undef SOLVANE_COLOR_EQUAL
    return true;
}
