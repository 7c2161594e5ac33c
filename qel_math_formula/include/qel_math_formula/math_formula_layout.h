#pragma once

#include <qel_math_formula/math_style.h>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class MathBox;
class QPainter;

// A formula laid out for a style: what every host (the formula view, inline formulas in text, display
// formulas) needs to place it and paint it.
struct MathFormulaLayout {
    std::shared_ptr<const MathBox> box; // null when the source did not parse; \tag labels two quads after their lines
    QString error;                      // the failure's text form when it did not

    // For hosts that know their line's width (paintInLine): the formula without its \tag labels, and
    // each label with the baseline of its line in it. Empty without tags.
    struct TagLabel {
        std::shared_ptr<const MathBox> box;
        double baseline; // from the equation's top, which is box's top
    };
    std::shared_ptr<const MathBox> equation;
    std::vector<TagLabel> tags;
    double tagGap = 0; // the least room between the equation and its labels

    bool ok() const { return box != nullptr; }
    QSizeF size() const;
    double baseline() const;
    // How far the ink reaches beyond each side of size(); hosts keep this much room free so nothing is
    // cut off and nothing overdraws the line above.
    QMarginsF inkMargins() const;
    // Never throws; painting never parses.
    void paint(QPainter &painter, QPointF topLeft) const;

    bool hasTags() const { return equation && !tags.empty(); }
    // The narrowest line that holds the equation and its labels apart: the equation, the gap, the widest label.
    double taggedLineWidth() const;
    // The formula across a line `lineWidth` wide from `topLeft` (the top of size()): the equation centred,
    // moved left as far as its labels need, every label flush right on its line. A formula without tags,
    // or a line narrower than taggedLineWidth(), paints `box` centred in it.
    void paintInLine(QPainter &painter, QPointF topLeft, double lineWidth) const;
};

// The formula's own style: the base style with its size 1.21 times the base size (14 when it has none).
MathTextStyle mathFormulaStyle(const MathTextStyle &textStyle);

// Parses and typesets `latex` in mathFormulaStyle(textStyle). The same (source, style) again returns the
// cached result. Parser and lexer failures come back as `error`; nothing is thrown.
MathFormulaLayout layoutMathFormula(const QString &latex, const MathTextStyle &textStyle);
// The same without the cache: parses and typesets every time.
MathFormulaLayout layoutMathFormulaUncached(const QString &latex, const MathTextStyle &textStyle);
// Forgets the cached layouts.
void clearMathFormulaLayoutCache();
