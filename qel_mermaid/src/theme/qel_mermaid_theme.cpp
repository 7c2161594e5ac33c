/*
 * Defines the light and dark themes and the lookup of palette colours. Each theme is built on the
 * first call and shared from then on, so callers get a reference that stays valid until the
 * program ends.
 */
#include <qel_mermaid/qel_mermaid_theme.h>

namespace {

DiagramTextStyle style(QRgb color, double size)
{
    DiagramTextStyle s;
    // fromRgba keeps the alpha byte, which fromRgb would ignore.
    s.color = QColor::fromRgba(color);
    s.fontSize = size;
    return s;
}

QList<QColor> colours(std::initializer_list<QRgb> values)
{
    QList<QColor> out;
    for (QRgb v : values)
        out.append(QColor::fromRgba(v));
    return out;
}

} // namespace

const QelMermaidTheme &QelMermaidTheme::light()
{
    // The values are matched to the members by position, so they must follow the order of
    // declaration in the struct.
    static const QelMermaidTheme theme{
        QColor::fromRgba(0xFFE8F5E9),
        QColor::fromRgba(0xFF4CAF50),
        1.5,
        6.0,
        style(0xFF212121, 14),
        QColor::fromRgba(0xFF757575),
        1.5,
        QColor::fromRgba(0xFFFFFFFF),
        style(0xFF616161, 12),
        colours({0xFF4CAF50, 0xFF2196F3, 0xFFFFC107, 0xFFFF5722, 0xFF9C27B0, 0xFF00BCD4, 0xFFFF9800, 0xFF795548,
                 0xFF607D8B, 0xFFE91E63}),
    };
    return theme;
}

const QelMermaidTheme &QelMermaidTheme::dark()
{
    static const QelMermaidTheme theme{
        QColor::fromRgba(0xFF1B5E20),
        QColor::fromRgba(0xFF66BB6A),
        1.5,
        6.0,
        style(0xFFE0E0E0, 14),
        QColor::fromRgba(0xFFBDBDBD),
        1.5,
        QColor::fromRgba(0xFF121212),
        style(0xFFBDBDBD, 12),
        colours({0xFF66BB6A, 0xFF42A5F5, 0xFFFFCA28, 0xFFFF7043, 0xFFAB47BC, 0xFF26C6DA, 0xFFFFA726, 0xFF8D6E63,
                 0xFF78909C, 0xFFEC407A}),
    };
    return theme;
}

QColor QelMermaidTheme::paletteColor(int index) const
{
    // Without colours the remainder below would divide by zero.
    if (palette.isEmpty())
        return lineColor;
    const qsizetype n = palette.size();
    // Wraps in both directions, as the remainder of a negative index is negative: with 10 colours,
    // 12 gives 2, and -3 gives -3 + 10 = 7.
    return palette[((index % n) + n) % n];
}
