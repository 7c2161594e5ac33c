#pragma once

#include <qel_math_formula/math_style.h>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class MathBox;
using MathBoxPtr = std::unique_ptr<MathBox>;

// One node of the typeset tree: a size, a baseline, children at offsets and at most one draw operation.
// Plain data painted with QPainter; a whole formula is one tree under one view.
class MathBox {
public:
    enum class Kind {
        empty,    // space only (gaps, padding, empty groups)
        text,     // one line of text in `style`
        row,      // children side by side
        fallback, // children framed by a dashed rule: a node kind not typeset yet
    };

    struct Child {
        QPointF offset; // top-left of the child inside this box
        MathBoxPtr box;
    };

    Kind kind = Kind::empty;
    double width = 0;
    double height = 0;
    double baseline = 0; // from the top
    QString text;
    MathTextStyle style;
    std::vector<Child> children;

    QSizeF size() const { return {width, height}; }

    // Paints this box with its top-left corner at `topLeft`.
    void paint(QPainter &painter, QPointF topLeft) const;

    static MathBoxPtr gap(double width);
    static MathBoxPtr text_(QString text, const MathTextStyle &style, double width, double ascent, double descent);
    // Children side by side, centred vertically; a negative width pulls what follows to the left.
    static MathBoxPtr row(std::vector<MathBoxPtr> items);
    // The child with empty space on its left and right.
    static MathBoxPtr padded(MathBoxPtr child, double left, double right);
    static MathBoxPtr framed(MathBoxPtr content, double pad, const MathTextStyle &style);
};
