#include <qel_math_formula/math_fonts.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>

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

QFont mathReferenceFont(const MathTextStyle &style)
{
    // QFont construction and matching are costly; a formula reuses a handful of styles.
    struct Key {
        QString family;
        int weight;
        bool italic;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &k) const { return qHash(k.family) ^ size_t(k.weight) * 31 ^ size_t(k.italic); }
    };
    static std::unordered_map<Key, QFont, KeyHash> cache;
    const Key key{style.family, style.weight, style.italic};
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    QFont font;
    if (!style.family.isEmpty())
        font.setFamilies({mathQtFamily(style.family)});
    font.setPixelSize(kMathReferencePixelSize);
    font.setWeight(QFont::Weight(style.weight));
    font.setItalic(style.italic);
    font.setKerning(true);
    cache.emplace(key, font);
    return font;
}

MathTextMetrics KatexFontMetrics::measure(const QString &text, const MathTextStyle &style) const
{
    const QFontMetricsF fm(mathReferenceFont(style));
    const double scale = style.em() / kMathReferencePixelSize;
    return {fm.horizontalAdvance(text) * scale, fm.ascent() * scale, fm.descent() * scale};
}

const KatexFontMetrics &KatexFontMetrics::instance()
{
    static const KatexFontMetrics metrics;
    return metrics;
}
