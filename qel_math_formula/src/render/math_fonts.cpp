#include <qel_math_formula/math_fonts.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QTransform>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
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
    // A host may start this on a worker after its first frame; a formula laid out meanwhile waits
    // for that registration to end.
    static std::once_flag once;
    int count = 0;
    std::call_once(once, [&count] {
        initMathFontResources();
        count = addApplicationFonts(QStringLiteral(":/qel_math_formula/fonts"), {QStringLiteral("*.ttf")});
    });
    return count;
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

// One text measured in one face at the reference size, with its glyphs there and at the sizes it has
// been set at since.
struct Run {
    MathTextMetrics metrics;             // at the reference size, without glyphs
    QList<QGlyphRun> glyphs;             // at the reference size
    std::optional<QPainterPath> outline; // at the reference size, made when first asked for
    std::vector<std::pair<double, QList<QGlyphRun>>> sized;
};

// A glyph's outline and where its ink is, measured once per face.
struct GlyphInk {
    QPainterPath outline; // at the reference size, from the glyph's origin
    QRectF bounds;
    double topCentre = 0; // centre of the top third of the ink, across
};

// One face at the reference size with what measuring it needs. QFont construction and matching are
// costly; a formula reuses a handful of faces.
struct Face {
    QFont font;
    QFontMetricsF metrics;
    QRawFont raw; // unhinted, like the font
    std::unordered_map<char32_t, bool> glyphs;
    std::unordered_map<quint32, GlyphInk> inks;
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
    // Emoji in text come from the colour face, after the formula's face. In a list Qt takes the
    // first family it knows by name, and an alias such as "Sans Serif" resolves only alone: the
    // face it stands for goes first.
    if (!style.family.isEmpty())
        font.setFamilies({mathQtFamily(style.family)});
    font.setFamilies({QFontInfo(font).family(), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(kMathReferencePixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setItalic(style.italic);
    font.setKerning(true);
    // Glyphs keep their outlines at every size: the layout is worked out from unhinted outlines.
    font.setHintingPreference(QFont::PreferNoHinting);
    auto face = std::make_unique<Face>(Face{font, QFontMetricsF(font), QRawFont::fromFont(font), {}, {}, {}});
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

GlyphInk inkOf(const QRawFont &raw, quint32 glyph)
{
    GlyphInk ink;
    ink.outline = raw.pathForGlyph(glyph);
    ink.bounds = ink.outline.boundingRect();
    if (!ink.bounds.isNull()) {
        QPainterPath band;
        band.addRect(
            QRectF(ink.bounds.left() - 1, ink.bounds.top() - 1, ink.bounds.width() + 2, ink.bounds.height() / 3 + 1));
        const QRectF top = ink.outline.intersected(band).boundingRect();
        ink.topCentre = top.isNull() ? ink.bounds.center().x() : top.center().x();
    }
    return ink;
}

// The face's own glyphs are measured once each (a number, a name or a run of letters brings no new
// outline to read); those of a fallback font every time.
const GlyphInk &faceInk(Face &face, quint32 glyph)
{
    auto it = face.inks.find(glyph);
    if (it == face.inks.end())
        it = face.inks.emplace(glyph, inkOf(face.raw, glyph)).first;
    return it->second;
}

bool faceDraws(Face &face, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        auto it = face.glyphs.find(c);
        if (it == face.glyphs.end())
            it = face.glyphs.emplace(c, face.raw.isValid() && face.raw.supportsCharacter(uint(c))).first;
        if (!it->second)
            return false;
    }
    return true;
}

Run measureRun(Face &face, const QString &text, bool slanted)
{
    Run run;
    MathTextMetrics &m = run.metrics;
    m.ascent = face.metrics.ascent();
    m.descent = face.metrics.descent();
    if (text.isEmpty())
        return run;
    QRectF ink;
    const auto unite = [&ink](const QRectF &r) {
        if (!r.isNull())
            ink = ink.isNull() ? r : ink.united(r);
    };
    if (faceDraws(face, text)) {
        // The face draws every character: its glyphs side by side at their (kerned) advances.
        const QList<quint32> glyphs = face.raw.glyphIndexesForString(text);
        const QList<QPointF> advances = face.raw.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        double x = 0;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            positions.append(QPointF(x, 0));
            unite(faceInk(face, glyphs.at(i)).bounds.translated(x, 0));
            x += i < advances.size() ? advances.at(i).x() : 0;
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(face.raw);
        glyphRun.setGlyphIndexes(glyphs);
        glyphRun.setPositions(positions);
        run.glyphs.append(glyphRun);
        m.width = x;
        if (slanted && glyphs.size() == 1 && !ink.isNull())
            m.skew = faceInk(face, glyphs.front()).topCentre - m.width / 2;
    } else {
        // Characters from other fonts: shaped by Qt, which finds them a font.
        QTextLayout layout(text, face.font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(1e9);
        layout.endLayout();
        if (!line.isValid())
            return run;
        m.width = line.horizontalAdvance();
        run.glyphs = layout.glyphRuns();
        const QPointF pen(0, line.ascent());
        for (QGlyphRun &glyphRun : run.glyphs) {
            QList<QPointF> positions = glyphRun.positions();
            const QList<quint32> glyphs = glyphRun.glyphIndexes();
            for (qsizetype i = 0; i < positions.size(); ++i) {
                positions[i] -= pen;
                if (i < glyphs.size())
                    unite(inkOf(glyphRun.rawFont(), glyphs.at(i)).bounds.translated(positions.at(i)));
            }
            glyphRun.setPositions(positions);
        }
    }
    m.ink = ink;
    return run;
}

QRectF scaledRect(const QRectF &r, double scale)
{
    return r.isNull() ? QRectF() : QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale);
}

Run &runFor(Face &face, const QString &text, const MathTextStyle &style)
{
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
    Face &face = faceFor(style);
    Run &run = runFor(face, text, style);
    if (!run.outline) {
        QPainterPath outline;
        for (const QGlyphRun &glyphRun : run.glyphs) {
            const QList<quint32> glyphs = glyphRun.glyphIndexes();
            const QList<QPointF> positions = glyphRun.positions();
            const bool own = glyphRun.rawFont() == face.raw;
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
                outline.addPath(
                    (own ? faceInk(face, glyphs.at(i)).outline : inkOf(glyphRun.rawFont(), glyphs.at(i)).outline)
                        .translated(positions.at(i)));
        }
        run.outline = std::move(outline);
    }
    const double scale = style.em() / kMathReferencePixelSize;
    return QTransform::fromScale(scale, scale).map(*run.outline);
}

MathTextMetrics KatexFontMetrics::measure(const QString &text, const MathTextStyle &style) const
{
    Run &run = runFor(faceFor(style), text, style);
    const double em = style.em();
    const double scale = em / kMathReferencePixelSize;
    const MathTextMetrics &m = run.metrics;
    MathTextMetrics out{m.width * scale,          m.ascent * scale, m.descent * scale,
                        scaledRect(m.ink, scale), m.skew * scale,   {}};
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
