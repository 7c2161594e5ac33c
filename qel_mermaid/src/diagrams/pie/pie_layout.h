#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/pie/pie_layout_model.h"
#include "diagrams/pie/pie_model.h"

#include <QRectF>

#include <optional>

// One pie, starting at twelve o'clock and turning clockwise, an optional title band above and a
// centred legend below.
class PieLayout : public DiagramLayout<PieModel, PieLayoutModel> {
public:
    static constexpr double titleBand = 56;
    static constexpr double plainBand = 24;
    static constexpr double defaultWidth = 300;
    static constexpr double legendColumnWidth = 130;
    static constexpr double legendRowHeight = 24;
    static constexpr double legendGap = 32; // between the pie and the legend
    static constexpr double bottomMargin = 24;
    static constexpr double labelDistance = 0.65; // of the radius, where the percentages sit
    // Legend flow.
    static constexpr double swatchSize = 12;
    static constexpr double swatchGap = 4;
    static constexpr double itemSpacing = 16;
    static constexpr double runSpacing = 6;

    using LegendItem = PieLegendItem;
    using Legend = PieLegend;

    explicit PieLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    PieLayoutModel layout(const PieModel &model, const DiagramConstraints &constraints,
                          const QelMermaidTheme &theme) override;

    // The legend as a centred wrapping row across the given width. A label too long for the width
    // wraps inside its item rather than running out of the picture.
    // With showData each item gives its section's value too.
    static Legend legend(const QList<PieArc> &arcs, double width, const DiagramTextStyle &style,
                         const DiagramTextMeasurer &measurer, bool showData = false);
    // fraction x 100 with one decimal and "%": "25.0%".
    static QString percentText(double fraction);
    // label + " (" + percentage + ")": "Dogs (25.0%)"; with a value, "Dogs [386] (25.0%)".
    static QString legendText(const QString &label, double fraction, std::optional<double> value = std::nullopt);
    // A section's value as written: whole numbers without a point ("386", "85.5").
    static QString valueText(double value);

private:
    const DiagramTextMeasurer &_measurer;
};
