#pragma once

#include <qel_mermaid/diagram_text_style.h>

#include <QList>
#include <QSizeF>
#include <QString>

#include <limits>

// One laid-out line: its text, its natural width, its height and the distance from its top to
// the baseline.
struct DiagramTextLine {
    QString text;
    double width = 0;
    double height = 0;
    double ascent = 0;
};

// A text laid out in lines; size is the widest line by the sum of the line heights.
struct DiagramTextBlock {
    QList<DiagramTextLine> lines;
    QSizeF size;
    bool truncated = false;
};

// Text measurement shared by every layout and renderer, so that what is measured is what is
// painted. Layouts take one in their constructor; tests hand in the exact fake.
class DiagramTextMeasurer {
public:
    static constexpr double unbounded = std::numeric_limits<double>::infinity();

    virtual ~DiagramTextMeasurer() = default;

    // Lines no wider than maxWidth (words longer than that are broken), at most maxLines of them
    // (0: no limit). When lines are cut off and ellipsis is set, the last kept line ends in "…".
    // Line feeds always break. An empty text is one empty line.
    virtual DiagramTextBlock layout(const QString &text, const DiagramTextStyle &style, double maxWidth = unbounded,
                                    int maxLines = 0, bool ellipsis = false) const = 0;

    QSizeF measure(const QString &text, const DiagramTextStyle &style, double maxWidth = unbounded,
                   int maxLines = 0) const
    {
        return layout(text, style, maxWidth, maxLines, false).size;
    }

    // The measurer of the real fonts, used by the pipelines the router makes.
    static const DiagramTextMeasurer &standard();
};

// Measures with the application's fonts (needs a QGuiApplication).
class QtDiagramTextMeasurer : public DiagramTextMeasurer {
public:
    DiagramTextBlock layout(const QString &text, const DiagramTextStyle &style, double maxWidth = unbounded,
                            int maxLines = 0, bool ellipsis = false) const override;
};

// Exact numbers for tests: every UTF-16 unit advances 0.5 x font size, a line is 1.25 x font size
// high with its baseline at 1 x font size; lines break at any character.
class FakeDiagramTextMeasurer : public DiagramTextMeasurer {
public:
    static constexpr double advanceFactor = 0.5;
    static constexpr double lineHeightFactor = 1.25;

    DiagramTextBlock layout(const QString &text, const DiagramTextStyle &style, double maxWidth = unbounded,
                            int maxLines = 0, bool ellipsis = false) const override;
};
