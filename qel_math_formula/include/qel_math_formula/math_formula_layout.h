#pragma once

#include <qel_math_formula/math_style.h>

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class MathBox;
class QPainter;

// A formula laid out for a style: what every host (the formula view, inline formulas in text, display
// formulas) needs to place it and paint it.
struct MathFormulaLayout {
    std::shared_ptr<const MathBox> box; // null when the source did not parse
    QString error;                      // the failure's text form when it did not

    bool ok() const { return box != nullptr; }
    QSizeF size() const;
    double baseline() const;
    // How far the ink reaches beyond each side of size(); hosts keep this much room free so nothing is
    // cut off and nothing overdraws the line above.
    QMarginsF inkMargins() const;
    // Never throws; painting never parses.
    void paint(QPainter &painter, QPointF topLeft) const;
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
