#pragma once

#include <QColor>
#include <QString>

#include <optional>

// How a \frac sets its parts: `usual` at 0.8 of the size with small large operators (the formula's own
// blend of display and text), `display` at full size with limits over and under (\displaystyle, as
// \dfrac), `text` at script size (\textstyle, as \tfrac).
enum class MathFractionStyle { usual, display, text };

// The text style a formula is set in. Every builder changes only what it names and inherits the rest.
struct MathTextStyle {
    QString family;                 // one of the kMath* families, or empty for the host's own
    std::optional<double> fontSize; // logical pixels; none means 14
    int weight = 400;               // 400 normal, 700 bold
    bool italic = false;
    QColor color;                     // invalid: black
    std::optional<double> lineHeight; // factor of the font size; none: the font's own line spacing
    // Set as running text sets it (inline formulas, the parts of a fraction, \textstyle): large operators
    // small, their scripts beside.
    bool compact = false;
    MathFractionStyle fractions = MathFractionStyle::usual;

    double em() const { return fontSize.value_or(14.0); }
    QColor paintColor() const { return color.isValid() ? color : QColor(Qt::black); }

    bool operator==(const MathTextStyle &other) const = default;
};

// Family names as the formula package addresses its fonts.
inline const QString kMathMain = QStringLiteral("packages/qel_math_formula/KaTeX_Main");
inline const QString kMathMath = QStringLiteral("packages/qel_math_formula/KaTeX_Math");
inline const QString kMathAms = QStringLiteral("packages/qel_math_formula/KaTeX_AMS");
inline const QString kMathCaligraphic = QStringLiteral("packages/qel_math_formula/KaTeX_Caligraphic");
inline const QString kMathFraktur = QStringLiteral("packages/qel_math_formula/KaTeX_Fraktur");
inline const QString kMathScript = QStringLiteral("packages/qel_math_formula/KaTeX_Script");
inline const QString kMathSansSerif = QStringLiteral("packages/qel_math_formula/KaTeX_SansSerif");
inline const QString kMathTypewriter = QStringLiteral("packages/qel_math_formula/KaTeX_Typewriter");
inline const QString kMathSize1 = QStringLiteral("packages/qel_math_formula/KaTeX_Size1");
inline const QString kMathSize2 = QStringLiteral("packages/qel_math_formula/KaTeX_Size2");
inline const QString kMathSize3 = QStringLiteral("packages/qel_math_formula/KaTeX_Size3");
inline const QString kMathSize4 = QStringLiteral("packages/qel_math_formula/KaTeX_Size4");
