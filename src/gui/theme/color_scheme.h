#pragma once

#include <QColor>

// The Material 3 colour roles, in the order of the generated table (color_schemes_generated.cpp),
// one group of roles a line.
// clang-format off
#define SOLVANE_COLOR_ROLES(X)                                                                     \
    X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer)                              \
    X(primaryFixed) X(primaryFixedDim) X(onPrimaryFixed) X(onPrimaryFixedVariant)                  \
    X(secondary) X(onSecondary) X(secondaryContainer) X(onSecondaryContainer)                      \
    X(secondaryFixed) X(secondaryFixedDim) X(onSecondaryFixed) X(onSecondaryFixedVariant)          \
    X(tertiary) X(onTertiary) X(tertiaryContainer) X(onTertiaryContainer)                          \
    X(tertiaryFixed) X(tertiaryFixedDim) X(onTertiaryFixed) X(onTertiaryFixedVariant)              \
    X(error) X(onError) X(errorContainer) X(onErrorContainer)                                      \
    X(surface) X(onSurface) X(surfaceDim) X(surfaceBright)                                         \
    X(surfaceContainerLowest) X(surfaceContainerLow) X(surfaceContainer)                           \
    X(surfaceContainerHigh) X(surfaceContainerHighest)                                             \
    X(onSurfaceVariant) X(outline) X(outlineVariant) X(shadow) X(scrim)                            \
    X(inverseSurface) X(inverseOnSurface) X(inversePrimary) X(surfaceTint)
// clang-format on

// One theme's colours by role. Views name colours by these roles only.
struct ColorScheme {
#define SOLVANE_COLOR_FIELD(name) QColor name;
    SOLVANE_COLOR_ROLES(SOLVANE_COLOR_FIELD)
#undef SOLVANE_COLOR_FIELD

    // The app's two schemes: tonal spot from the seeds 0xFFDCDBDE (light) and 0xFFADADAE (dark).
    static const ColorScheme &light();
    static const ColorScheme &dark();

    // Every role moved the share t (0 to 1) of the way from a to b.
    static ColorScheme lerp(const ColorScheme &a, const ColorScheme &b, qreal t);
    bool operator==(const ColorScheme &other) const;
};

// A colour the share t of the way from a to b, each channel alone (alpha included).
QColor lerpColor(const QColor &a, const QColor &b, qreal t);
