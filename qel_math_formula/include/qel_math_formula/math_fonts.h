#pragma once

#include <qel_math_formula/math_style.h>

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

// Loads the embedded KaTeX fonts into the application font database; safe to call more than once
// and from any thread (a second caller waits for the first). Returns the number of font files
// registered (0 on a repeated call).
int registerMathFonts();
// Adds the font files of a folder (a resource folder) whose names match `patterns`; returns how many
// loaded.
int addApplicationFonts(const QString &folder, const QStringList &patterns);

// The family name the font database knows for a package family ("packages/qel_math_formula/KaTeX_Main"
// -> "KaTeX_Main"); other names pass through.
QString mathQtFamily(const QString &family);

// Metrics of one line of text in a style, in logical pixels at the style's size.
struct MathTextMetrics {
    double width = 0;
    double ascent = 0;
    double descent = 0;
    QRectF ink; // the glyphs' bounds, relative to the pen at the baseline (y down); null: the advance box
    // One slanted letter: how far right of the middle of its advance the top of its ink is centred,
    // where an accent goes. 0 for upright faces and longer texts.
    double skew = 0;
    // The shaped glyphs at the style's size, placed from the pen at the baseline, ready to paint;
    // empty when the text is to be drawn as a string.
    QList<QGlyphRun> glyphs;
};

// Font measurement behind the typesetter, so geometry can be checked on a fake font.
class MathFontMetrics {
public:
    virtual ~MathFontMetrics() = default;
    virtual MathTextMetrics measure(const QString &text, const MathTextStyle &style) const = 0;
    // The text's glyph outlines at the style's size, from the pen at the baseline (for glyphs drawn
    // stretched); empty when not known.
    virtual QPainterPath outline(const QString &text, const MathTextStyle &style) const
    {
        Q_UNUSED(text);
        Q_UNUSED(style);
        return {};
    }
    // Whether the style's own face draws the character (no fallback to another font).
    virtual bool hasGlyph(char32_t character, const MathTextStyle &style) const
    {
        Q_UNUSED(character);
        Q_UNUSED(style);
        return true;
    }
};

// Qt only sizes fonts in whole pixels, so text is measured and drawn at a fixed reference size and scaled.
constexpr int kMathReferencePixelSize = 200;

// The reference-size font for a style (family, weight, slant; never the size).
QFont mathReferenceFont(const MathTextStyle &style);

// The real fonts through Qt's font database.
class KatexFontMetrics final : public MathFontMetrics {
public:
    // Measured once per text and face, then kept: formulas repeat a small set of glyph runs.
    MathTextMetrics measure(const QString &text, const MathTextStyle &style) const override;
    QPainterPath outline(const QString &text, const MathTextStyle &style) const override;
    bool hasGlyph(char32_t character, const MathTextStyle &style) const override;
    static const KatexFontMetrics &instance();
};
