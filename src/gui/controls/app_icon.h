#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>

class QPainter;

// One icon of the app's set: an SVG resource drawn at any size, either in one colour (its shape
// filled with the colour) or in its own colours. Material icons come from assets/icons; the
// icon-font glyphs that screens name by code point map onto Material icons of the same meaning.
class AppIcon {
public:
    enum class Style { filled, outlined };

    AppIcon() = default; // no icon
    // A Material icon by its Material name, e.g. material(u"smart_toy", Style::outlined).
    static AppIcon material(const QString &name, Style style = Style::filled);
    // The icon standing for a glyph of the icon font (a code point such as 0xE6A4, copy). An
    // unknown code point gives a null icon.
    static AppIcon iconfont(char32_t codePoint);
    // Any SVG resource, such as ":/assets/chatgpt.svg".
    static AppIcon fromResource(const QString &path);

    bool isNull() const { return _path.isEmpty(); }

    // Draws the icon into `rect`: filled with `tint`, or in its own colours without one.
    void paint(QPainter *painter, const QRectF &rect, std::optional<QColor> tint) const;
    // The icon at `size` logical pixels for the given device pixel ratio (cached).
    QPixmap pixmap(int size, std::optional<QColor> tint, qreal devicePixelRatio = 1.0) const;
    // A QIcon for the standard widgets, drawn in `tint`.
    QIcon toIcon(const QColor &tint, int size = 24) const;

    bool operator==(const AppIcon &other) const { return _path == other._path; }

private:
    explicit AppIcon(QString path);
    QString _path;
};
