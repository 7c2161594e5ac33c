/*
 * Lays out a timeline as cards beside a vertical axis in the middle of the drawing. layout() first
 * settles the widths and the room for a title, then merges neighbouring events of one period into
 * cards, and last walks the cards downwards with a running y that section pills and card heights
 * push on. Heights are measured with the text styles defined here, so a change of style moves
 * everything below it.
 */
#include "diagrams/timeline/timeline_layout.h"

#include <algorithm>
#include <cmath>

TimelineLayout::TimelineLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

DiagramTextStyle TimelineLayout::titleStyle(const QelMermaidTheme &theme)
{
    return theme.nodeTextStyle.withSize(16).withWeight(600);
}

DiagramTextStyle TimelineLayout::sectionStyle(const QelMermaidTheme &theme)
{
    return theme.labelTextStyle.withWeight(600);
}

DiagramTextStyle TimelineLayout::periodStyle(const QelMermaidTheme &theme) { return theme.nodeTextStyle.withWeight(600); }

DiagramTextStyle TimelineLayout::textStyle(const QelMermaidTheme &theme) { return theme.labelTextStyle; }

// Takes the smaller of a fraction of the width and the room beside the axis, then applies the
// minimum and after it the maximum. The minimum can exceed the room there is; layout() widens the
// drawing in that case.
double TimelineLayout::cardWidth(double width)
{
    return std::min(std::max(std::min(cardFraction * width, width / 2 - axisGap - sideMargin), minCardWidth),
                    maxCardWidth);
}

// The period is limited to periodMaxLines, while the event text may wrap freely and makes the card
// taller. The sum is rounded up before the slack is added, and short cards are raised to
// minCardHeight.
double TimelineLayout::_measureEventHeight(const TimelineEvent &event, const QelMermaidTheme &theme,
                                           double cardWidth) const
{
    const double inner = cardWidth - 2 * cardPaddingX;
    const double period = _measurer.layout(event.period, periodStyle(theme), inner, periodMaxLines, true).size.height();
    const double text = _measurer.measure(event.text, textStyle(theme), inner).height();
    return std::max(minCardHeight, std::ceil(period + 2 * cardPaddingY + periodGap + text) + cardSlack);
}

TimelineLayoutModel TimelineLayout::layout(const TimelineModel &model, const DiagramConstraints &constraints,
                                           const QelMermaidTheme &theme)
{
    // An unbounded width can't be shared out between cards, so the default stands in for it.
    const double offered = std::isfinite(constraints.maxWidth) ? constraints.maxWidth : defaultWidth;
    const double card = cardWidth(offered);
    // Cards on both sides of the middle, whatever the side mode, so the axis stays centred.
    const double width = std::max(offered, 2 * (axisGap + card + edgeMargin));

    TimelineLayoutModel out;
    out.title = model.title;
    out.width = width;
    out.axisX = width / 2;
    out.axisWidth = model.style.axisWidth;
    out.markerStyle = model.style.markerStyle;

    double y = plainStart;
    if (model.title && !model.title->isEmpty()) {
        // A title that wraps pushes the cards down rather than running into them.
        const double titleHeight = _measurer.measure(*model.title, titleStyle(theme), width - 2 * titleInset).height();
        // Works out as titledStart plus whatever the title's height exceeds 20 by: a title 18 high
        // leaves the start at titledStart, one 44 high moves it down by 24.
        y = std::max(titledStart, titleTop + std::ceil(titleHeight) + (titledStart - titleTop - 20));
    }
    y += startGap;

    // A negative spacing selects the default; zero is kept and makes the cards touch.
    const double spacing = model.style.cardSpacing >= 0 ? model.style.cardSpacing : defaultCardSpacing;
    std::optional<QString> lastSection;
    // The events of one period ("2020 : a : b", or lines under it) share one card, one line each.
    QList<TimelineEvent> cards;
    QList<int> counts;
    for (const TimelineEvent &event : model.events) {
        // Only the latest card is compared, so a period that returns after another one gets a new
        // card. Two events without a section count as having the same one.
        if (!cards.isEmpty() && cards.last().period == event.period && cards.last().section == event.section) {
            TimelineEvent &card = cards.last();
            // True just once per card, when its second event arrives: the first line then gets its
            // bullet too. With a, b and c the count goes 1, 2, 3 and only b triggers it; a lone
            // event stays without a bullet.
            if (counts.last()++ == 1)
                card.text = bullet.toString() + card.text;
            card.text += QLatin1Char('\n') + bullet.toString() + event.text;
        } else {
            cards.append(event);
            counts.append(1);
        }
    }
    qsizetype period = -1;
    const DiagramTextStyle pillStyle = sectionStyle(theme);
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const TimelineEvent &event = cards[i];
        // A card without a section adds no pill and leaves lastSection alone, so the same section
        // coming back after it isn't announced twice.
        if (event.section && event.section != lastSection) {
            // The pill's own padding is taken off as well, so that even a wrapped pill keeps
            // within the title's insets.
            const QSizeF text = _measurer.measure(*event.section, pillStyle, width - 2 * titleInset - 2 * pillPaddingX);
            const QSizeF pill(text.width() + 2 * pillPaddingX, text.height() + 2 * pillPaddingY);
            const double top = y + sectionRaise;
            out.sections.append(
                {*event.section, top, QRectF((width - pill.width()) / 2, top, pill.width(), pill.height())});
            // A pill that wraps beyond sectionBand pushes the next card down by its real height.
            y += sectionRaise + std::max(sectionBand, pill.height() + 1);
            lastSection = event.section;
        }
        ++period;
        const double height = _measureEventHeight(event, theme, card);
        // Alternating starts on the left with card 0 and puts card 1 on the right. Sections don't
        // restart the count.
        const bool left = model.sideMode == TimelineSideMode::left ||
                          (model.sideMode == TimelineSideMode::alternating && period % 2 == 0);
        LayoutTimelineEvent placed;
        placed.period = event.period;
        placed.text = event.text;
        // Either way the card's near edge is axisGap from the axis.
        placed.x = left ? out.axisX - axisGap - card : out.axisX + axisGap;
        placed.y = y;
        placed.width = card;
        placed.height = height;
        placed.axisX = out.axisX;
        placed.markerY = y + height / 2;
        placed.isLeft = left;
        out.events.append(placed);
        // Both sides share this y, so each card starts below the previous one even when they lie
        // on opposite sides.
        y += height + spacing;
    }
    // Includes the spacing after the last card; without events it is just the start position plus
    // the margin.
    out.height = y + bottomMargin;
    return out;
}
