#include <qel_math_formula/math_fonts.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>

#include <memory>
#include <unordered_map>

static void initMathFontResources() { Q_INIT_RESOURCE(qel_math_fonts); }

int addApplicationFonts(const QString &folder, const QStringList &patterns)
{
    int count = 0;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(patterns, QDir::Files, QDir::Name)) {
        if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0)
            ++count;
    }
    return count;
}

int registerMathFonts()
{
    static bool done = false;
    if (done)
        return 0;
    done = true;
    initMathFontResources();
    return addApplicationFonts(QStringLiteral(":/qel_math_formula/fonts"), {QStringLiteral("*.ttf")});
}

QString mathQtFamily(const QString &family)
{
    static const QString prefix = QStringLiteral("packages/qel_math_formula/");
    return family.startsWith(prefix) ? family.mid(prefix.size()) : family;
}

namespace {

struct FaceKey {
    QString family;
    int weight;
    bool italic;
    bool operator==(const FaceKey &) const = default;
};

struct FaceKeyHash {
    size_t operator()(const FaceKey &k) const { return qHash(k.family) ^ size_t(k.weight) * 31 ^ size_t(k.italic); }
};

// One face at the reference size with what measuring it needs. QFont construction and matching are
// costly; a formula reuses a handful of faces.
struct Face {
    QFont font;
    QFontMetricsF metrics;
    QRawFont raw;
    std::unordered_map<char32_t, bool> glyphs;
    std::unordered_map<QString, MathTextMetrics> runs; // at the reference size
};

Face &faceFor(const MathTextStyle &style)
{
    static std::unordered_map<FaceKey, std::unique_ptr<Face>, FaceKeyHash> faces;
    const FaceKey key{style.family, style.weight, style.italic};
    auto it = faces.find(key);
    if (it != faces.end())
        return *it->second;
    QFont font;
    // Emoji in text come from the colour face, after the formula's face.
    font.setFamilies({style.family.isEmpty() ? font.family() : mathQtFamily(style.family), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(kMathReferencePixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setItalic(style.italic);
    font.setKerning(true);
    auto face = std::make_unique<Face>(Face{font, QFontMetricsF(font), QRawFont::fromFont(font), {}, {}});
    return *faces.emplace(key, std::move(face)).first->second;
}

} // namespace

QFont mathReferenceFont(const MathTextStyle &style) { return faceFor(style).font; }

MathTextMetrics KatexFontMetrics::measure(const QString &text, const MathTextStyle &style) const
{
    Face &face = faceFor(style);
    auto it = face.runs.find(text);
    if (it == face.runs.end()) {
        // Streamed answers keep bringing new texts; a bounded table is enough to keep the repeats.
        if (face.runs.size() > 20000)
            face.runs.clear();
        // The outlines' exact bounds: the metrics' tight rectangle includes curve control points.
        QRectF ink;
        if (!text.isEmpty()) {
            QPainterPath outline;
            outline.addText(QPointF(0, 0), face.font, text);
            ink = outline.boundingRect();
        }
        it = face.runs.emplace(text, MathTextMetrics{face.metrics.horizontalAdvance(text), face.metrics.ascent(),
                                                     face.metrics.descent(), ink})
                 .first;
    }
    const double scale = style.em() / kMathReferencePixelSize;
    const MathTextMetrics &m = it->second;
    const QRectF ink = m.ink.isNull() ? QRectF()
                                      : QRectF(m.ink.x() * scale, m.ink.y() * scale, m.ink.width() * scale,
                                               m.ink.height() * scale);
    return {m.width * scale, m.ascent * scale, m.descent * scale, ink};
}

bool KatexFontMetrics::hasGlyph(char32_t character, const MathTextStyle &style) const
{
    Face &face = faceFor(style);
    auto it = face.glyphs.find(character);
    if (it == face.glyphs.end())
        it = face.glyphs.emplace(character, face.raw.isValid() && face.raw.supportsCharacter(uint(character))).first;
    return it->second;
}

const KatexFontMetrics &KatexFontMetrics::instance()
{
    static const KatexFontMetrics metrics;
    return metrics;
}
