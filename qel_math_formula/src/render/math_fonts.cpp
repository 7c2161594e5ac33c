#include <qel_math_formula/math_fonts.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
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

// One text measured in one face at the reference size, with its shaped glyphs there and at the sizes it
// has been set at since.
struct Run {
    MathTextMetrics metrics; // at the reference size, without glyphs
    QList<QGlyphRun> glyphs; // at the reference size
    QPainterPath outline;    // at the reference size
    std::vector<std::pair<double, QList<QGlyphRun>>> sized;
};

// One face at the reference size with what measuring it needs. QFont construction and matching are
// costly; a formula reuses a handful of faces.
struct Face {
    QFont font;
    QFontMetricsF metrics;
    QRawFont raw;
    std::unordered_map<char32_t, bool> glyphs;
    std::unordered_map<QString, Run> runs;
};

Face &faceFor(const MathTextStyle &style)
{
    static std::unordered_map<FaceKey, std::unique_ptr<Face>, FaceKeyHash> faces;
    const FaceKey key{style.family, style.weight, style.italic};
    auto it = faces.find(key);
    if (it != faces.end())
        return *it->second;
    QFont font;
    if (!style.family.isEmpty())
        font.setFamilies({mathQtFamily(style.family)});
    font.setPixelSize(kMathReferencePixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setItalic(style.italic);
    font.setKerning(true);
    // Glyphs keep their outlines at every size: the layout is worked out from unhinted outlines.
    font.setHintingPreference(QFont::PreferNoHinting);
    auto face = std::make_unique<Face>(Face{font, QFontMetricsF(font), QRawFont::fromFont(font), {}, {}});
    return *faces.emplace(key, std::move(face)).first->second;
}

struct SizedFontKey {
    QRawFont font; // at the reference size
    double pixelSize;
    bool operator==(const SizedFontKey &other) const { return font == other.font && pixelSize == other.pixelSize; }
};

struct SizedFontKeyHash {
    size_t operator()(const SizedFontKey &k) const { return qHash(k.font) ^ qHash(k.pixelSize); }
};

// A face at one pixel size, shared by every text set in it: the painter keeps its rasterised glyphs
// per font, so one font per size means each glyph is drawn once.
QRawFont sizedFont(const QRawFont &reference, double pixelSize)
{
    static std::unordered_map<SizedFontKey, QRawFont, SizedFontKeyHash> fonts;
    SizedFontKey key{reference, pixelSize};
    auto it = fonts.find(key);
    if (it != fonts.end())
        return it->second;
    if (fonts.size() > 512)
        fonts.clear();
    QRawFont font = reference;
    font.setPixelSize(pixelSize);
    return fonts.emplace(std::move(key), font).first->second;
}

// The text shaped once at the reference size, positions taken from the pen at the baseline.
QList<QGlyphRun> shape(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return {};
    }
    line.setLineWidth(1e9);
    layout.endLayout();
    QList<QGlyphRun> runs = layout.glyphRuns();
    const QPointF pen(0, line.ascent());
    for (QGlyphRun &run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF &p : positions)
            p -= pen;
        run.setPositions(positions);
    }
    return runs;
}

// How far right of the advance's middle the top third of a slanted glyph's ink is centred.
double skewOf(const QPainterPath &outline, const QRectF &ink, double advance)
{
    QPainterPath band;
    band.addRect(QRectF(ink.left() - 1, ink.top() - 1, ink.width() + 2, ink.height() / 3 + 1));
    const QRectF top = outline.intersected(band).boundingRect();
    return top.isNull() ? 0 : top.center().x() - advance / 2;
}

Run measureRun(const Face &face, const QString &text, bool slanted)
{
    Run run;
    MathTextMetrics &m = run.metrics;
    m.width = face.metrics.horizontalAdvance(text);
    m.ascent = face.metrics.ascent();
    m.descent = face.metrics.descent();
    if (text.isEmpty())
        return run;
    // The outlines' exact bounds: the metrics' tight rectangle includes curve control points.
    QPainterPath outline;
    outline.addText(QPointF(0, 0), face.font, text);
    m.ink = outline.boundingRect();
    run.outline = outline;
    const bool oneCharacter = text.size() == 1 || (text.size() == 2 && text.at(0).isHighSurrogate());
    if (slanted && oneCharacter && !m.ink.isNull())
        m.skew = skewOf(outline, m.ink, m.width);
    run.glyphs = shape(text, face.font);
    return run;
}

QRectF scaledRect(const QRectF &r, double scale)
{
    return r.isNull() ? QRectF() : QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
}

Run &runFor(const QString &text, const MathTextStyle &style)
{
    Face &face = faceFor(style);
    auto it = face.runs.find(text);
    if (it == face.runs.end()) {
        // Streamed answers keep bringing new texts; a bounded table is enough to keep the repeats.
        if (face.runs.size() > 20000)
            face.runs.clear();
        it = face.runs.emplace(text, measureRun(face, text, style.italic)).first;
    }
    return it->second;
}

} // namespace

QFont mathReferenceFont(const MathTextStyle &style) { return faceFor(style).font; }

QPainterPath KatexFontMetrics::outline(const QString &text, const MathTextStyle &style) const
{
    const double scale = style.em() / kMathReferencePixelSize;
    return QTransform::fromScale(scale, scale).map(runFor(text, style).outline);
}

MathTextMetrics KatexFontMetrics::measure(const QString &text, const MathTextStyle &style) const
{
    Run &run = runFor(text, style);
    const double em = style.em();
    const double scale = em / kMathReferencePixelSize;
    const MathTextMetrics &m = run.metrics;
    MathTextMetrics out{m.width * scale, m.ascent * scale, m.descent * scale, scaledRect(m.ink, scale),
                        m.skew * scale, {}};
    if (run.glyphs.isEmpty())
        return out;
    auto sized = std::find_if(run.sized.begin(), run.sized.end(), [em](const auto &s) { return s.first == em; });
    if (sized == run.sized.end()) {
        // A text is set at a few sizes (text, scripts, limits); beyond that the oldest make room.
        if (run.sized.size() >= 6)
            run.sized.erase(run.sized.begin());
        QList<QGlyphRun> glyphs;
        glyphs.reserve(run.glyphs.size());
        for (const QGlyphRun &reference : run.glyphs) {
            QGlyphRun glyphRun = reference;
            glyphRun.setRawFont(sizedFont(reference.rawFont(), em));
            QList<QPointF> positions = reference.positions();
            for (QPointF &p : positions)
                p *= scale;
            glyphRun.setPositions(positions);
            glyphs.append(glyphRun);
        }
        run.sized.emplace_back(em, std::move(glyphs));
        sized = std::prev(run.sized.end());
    }
    out.glyphs = sized->second;
    return out;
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
