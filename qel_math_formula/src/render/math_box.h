#pragma once

#include <qel_math_formula/math_style.h>

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;
class MathBox;
using MathBoxPtr = std::unique_ptr<MathBox>;

// A stroke or a filled area drawn by a box, in the box's own coordinates.
struct MathShape {
    QPainterPath path;
    QColor color;
    double strokeWidth = 0; // 0: the path is filled
    bool roundCaps = false;
    bool roundJoins = false;
};

// One node of the typeset tree: a layout box (size and baseline), the ink it draws (which may reach
// outside the layout box: italic overhang, raised scripts, big operators), children at offsets, and at
// most one text plus some shapes. Plain data painted with QPainter; a whole formula is one tree.
class MathBox {
public:
    enum class Kind {
        empty, // space only (gaps, padding, empty groups)
        text,  // one line of text in `style`
        row,   // a container: children at offsets, maybe shapes
    };

    struct Child {
        QPointF offset; // top-left of the child inside this box
        MathBoxPtr box;
    };

    enum class Align { start, centre };

    Kind kind = Kind::empty;
    double width = 0;
    double height = 0;
    double baseline = 0; // from the top
    // Rows line such boxes up on their baselines instead of centring them, so letters of different
    // faces (and letters under accents, roots or scripts) sit on one line as in print.
    bool textBaseline = false;
    // What the box draws, in its own coordinates; null when it draws nothing.
    QRectF ink;
    // How far a slanted last glyph leans past the box's right edge at the top: a superscript moves right
    // by this much (italic correction).
    double italic = 0;
    // The italic correction print adds after a slanted letter where what follows would touch it
    // (f(, PV, T\left(): at most this much room is opened after the box in a row.
    double correction = 0;
    // An operator or relation set apart by room of its own (=, +, \le, \times): a slanted letter before it
    // keeps its whole italic correction, so that room is not eaten by the letter's lean (V = W).
    bool spacedOperator = false;
    // Text boxes of one slanted letter: how far right of the advance's middle an accent centres.
    double skew = 0;
    // An accented letter: the letter's ink, which scripts beside the box are placed from.
    QRectF letterInk;

    QString text;
    MathTextStyle style;
    // The text's glyphs as laid out, at the style's size from the pen at the baseline: painting draws
    // them as they are, without shaping the text again. Empty: the text is drawn as a string.
    QList<QGlyphRun> glyphs;
    // A stretched glyph (delimiters): its outline, scaled, from the pen at the baseline; filled instead
    // of drawing `glyphs`.
    QPainterPath outline;
    double scaleX = 1; // text drawn stretched (stretched delimiters)
    double scaleY = 1;

    std::vector<MathShape> shapes;
    bool shapesInFront = false; // drawn after the children instead of behind them
    std::vector<Child> children;

    QSizeF size() const { return {width, height}; }

    void add(MathBoxPtr child, QPointF offset);
    // The ink, or the layout box when nothing is drawn.
    QRectF inkOrBox() const { return ink.isNull() ? QRectF(0, 0, width, height) : ink; }
    void addShape(MathShape shape);

    // Paints this box with its top-left corner at `topLeft`, in the painter's state as it comes
    // (the pen and brush are left as the last part set them).
    void paint(QPainter &painter, QPointF topLeft) const;

    static MathBoxPtr gap(double width, double height = 0);
    // An empty container of the given size; children and shapes are added to it.
    static MathBoxPtr frame(double width, double height, double baseline);
    // `ink` is relative to the pen at the baseline; null stands for the advance box.
    static MathBoxPtr text_(QString text, const MathTextStyle &style, double width, double ascent, double descent,
                            QRectF ink = {});
    // Children side by side. Boxes with a text baseline share one baseline, and that group is centred
    // with the other children; a negative width pulls what follows to the left.
    static MathBoxPtr row(std::vector<MathBoxPtr> items);
    // Children top to bottom, centred across or at the left.
    static MathBoxPtr column(std::vector<MathBoxPtr> items, Align align = Align::centre);
    static MathBoxPtr padded(MathBoxPtr child, double left, double top, double right, double bottom);
    // Drawn moved by (dx, dy); the space it takes stays where it was.
    static MathBoxPtr shifted(MathBoxPtr child, double dx, double dy);

private:
    // The room a row opens between two neighbours so their ink does not touch.
    static double _clearance(const MathBox &left, QPointF leftAt, const MathBox &right, QPointF rightAt);
};

// How boxes side by side stand in their line: boxes with a text baseline share one, and that group is
// centred with the others.
struct MathLine {
    double height = 0;
    double baseline = 0;  // the shared one, from the top
    bool aligned = false; // whether any box has a text baseline

    static MathLine of(const std::vector<MathBoxPtr> &items);
    // Where a box of the line has its top.
    double top(const MathBox &item) const;
};

// Bounds of a stroked or filled shape.
QRectF mathShapeBounds(const MathShape &shape);
