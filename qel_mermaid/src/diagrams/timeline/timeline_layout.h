#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/timeline/timeline_layout_model.h"
#include "diagrams/timeline/timeline_model.h"

// A vertical axis down the middle of the offered width with a card per event beside it, a pill
// at every change of section and an optional title. When the offered width is too narrow for a
// card on either side, the drawing is made as wide as they need (the view scrolls).
class TimelineLayout : public DiagramLayout<TimelineModel, TimelineLayoutModel> {
public:
    static constexpr double defaultWidth = 800;
    static constexpr double cardFraction = 0.36;
    static constexpr double axisGap = 28; // between the axis and a card
    static constexpr double sideMargin = 24;
    static constexpr double minCardWidth = 140;
    static constexpr double maxCardWidth = 260;
    static constexpr double edgeMargin = 8; // at least this much beside the outer cards
    static constexpr double titleTop = 12;
    static constexpr double titleInset = 16;
    static constexpr double titledStart = 58;
    static constexpr double plainStart = 24;
    static constexpr double startGap = 20;
    static constexpr double sectionRaise = 22;
    static constexpr double sectionBand = 24;
    static constexpr double pillPaddingX = 10;
    static constexpr double pillPaddingY = 4;
    static constexpr double defaultCardSpacing = 18;
    static constexpr QStringView bullet = u"\u2022 "; // before each event of a card that holds several
    static constexpr double bottomMargin = 24;
    static constexpr double cardPaddingX = 12;
    static constexpr double cardPaddingY = 10;
    static constexpr double periodGap = 6;
    static constexpr double cardSlack = 4;
    static constexpr double minCardHeight = 56;
    // A long period ("Phase 2 - Extract billing") wraps on a narrow card before it is cut.
    static constexpr int periodMaxLines = 3;

    static DiagramTextStyle titleStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle sectionStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle periodStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle textStyle(const QelMermaidTheme &theme);
    static double cardWidth(double width);

    explicit TimelineLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    TimelineLayoutModel layout(const TimelineModel &model, const DiagramConstraints &constraints,
                               const QelMermaidTheme &theme) override;

private:
    friend struct TimelineLayoutSeam;

    double _measureEventHeight(const TimelineEvent &event, const QelMermaidTheme &theme, double cardWidth) const;
    const DiagramTextMeasurer &_measurer;
};
