#pragma once

#include <QColor>
#include <QStringView>

#include <optional>

// The look that "style", "classDef" / "class" / ":::" and "linkStyle" lines give a node or an
// edge; what they leave out keeps the theme's.
struct FlowStyle {
    std::optional<QColor> fill;
    std::optional<QColor> stroke;
    std::optional<QColor> color; // of the text
    std::optional<double> strokeWidth;
    bool dashed = false; // "stroke-dasharray"

    bool isEmpty() const { return !fill && !stroke && !color && !strokeWidth && !dashed; }
    // This style with what `over` sets put over it.
    FlowStyle overlaid(const FlowStyle &over) const;
    bool operator==(const FlowStyle &other) const = default;

    // "fill:#f9f,stroke:#333,stroke-width:4px,color:#fff,stroke-dasharray: 5 5"; properties it
    // does not know and values it cannot read are passed over.
    static FlowStyle parse(QStringView properties);
    // A colour as CSS writes it: "#rgb", "#rrggbb", "#rrggbbaa", a name, "rgb(…)" or "rgba(…)".
    static std::optional<QColor> parseColour(QStringView text);
    // A text colour that reads on `fill` over `background`: `preferred` when it stands out by at
    // least `minContrast` (a WCAG ratio), else black or white, whichever stands out more.
    static QColor readableOn(const QColor &fill, const QColor &background, const QColor &preferred,
                             double minContrast = 4.5);
    // A line colour that shows on the background: `wanted`, or `fallback` when it would vanish.
    static QColor visibleOn(const QColor &background, const QColor &wanted, const QColor &fallback);
};
