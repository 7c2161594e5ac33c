/*
 * Loads the bundled fonts, translates family names into ones Qt can match, and layers text styles
 * and theme values. A member left unset in a style or in a set of theme values means "no opinion":
 * merge() and _apply() skip it and keep what is already there. Text styles are layered member by
 * member in merge(), but a theme takes a given style whole. dark() and copyWith() therefore need
 * complete styles, while colours, paddings and spacings can be given singly.
 */
#include <qel_markdown/markdown_theme.h>

#include <qel_math_formula/math_fonts.h>

#include <QFont>
#include <QFontInfo>

// Stands at file scope because Q_INIT_RESOURCE cannot be used inside a namespace. The explicit
// call matters when the library is linked statically, where the linker may otherwise drop the
// resource and leave the font directory empty.
static void initMarkdownFontResources() { Q_INIT_RESOURCE(qel_markdown_fonts); }

namespace {

// The family name inside the font files.
const QString kRobotoMonoFileFamily = QStringLiteral("Roboto Mono");

} // namespace

// Returns the sum of what addApplicationFonts() reports for the two patterns. A later call returns
// 0, which means "already done" and not "failed".
int registerMarkdownFonts()
{
    static bool done = false;
    if (done)
        return 0;
    // Set before the loading, so a first call that adds no font is not repeated.
    done = true;
    initMarkdownFontResources();
    // Upright faces first: the files name two foundries, and the font matcher prefers the foundry
    // registered first, so italic-first order made a weight without an italic file come out slanted.
    int count = 0;
    for (const char *pattern : {"*-normal.woff", "*-italic.woff"})
        count += addApplicationFonts(QStringLiteral(":/qel_markdown/fonts"), {QString::fromLatin1(pattern)});
    // Hosts may also ask for the registered name directly.
    QFont::insertSubstitution(kMarkdownMonospaceFamily, kRobotoMonoFileFamily);
    return count;
}

// Both the public monospace name and its package form lead to the family named in the font files;
// another name comes back as given, an empty one included.
QString markdownQtFamily(const QString &family)
{
    if (family == kMarkdownMonospaceFamily || family == kMarkdownMonospacePackageFamily)
        return kRobotoMonoFileFamily;
    return family;
}

QStringList markdownFamiliesWithEmoji(const QString &family)
{
    // In a list Qt takes the first family it knows by name, and an alias such as "Sans Serif"
    // resolves only alone: the face it stands for goes first.
    QFont probe;
    // With an empty family the probe stays the application's default font, so the list still
    // begins with a real face.
    if (!family.isEmpty())
        probe.setFamilies({markdownQtFamily(family)});
    // QFontInfo reports the face that was matched, not the one asked for. The emoji family comes
    // second, to serve characters the text face lacks.
    return {QFontInfo(probe).family(), QStringLiteral("Noto Color Emoji")};
}

// ---- text styles ----

MarkdownTextStyle MarkdownTextStyle::merge(const MarkdownTextStyle &over) const
{
    // Presence decides, not the value: an `over` with italic set to false turns an italic base
    // upright. Size 16 and weight 400 under an `over` holding just weight 700 give 16 and 700.
    // Decorations replace one another, so a struck-through base under an underlined style ends up
    // underlined only.
    MarkdownTextStyle s = *this;
    if (over.fontFamily)
        s.fontFamily = over.fontFamily;
    if (over.fontSize)
        s.fontSize = over.fontSize;
    if (over.fontWeight)
        s.fontWeight = over.fontWeight;
    if (over.italic)
        s.italic = over.italic;
    if (over.color)
        s.color = over.color;
    if (over.backgroundColor)
        s.backgroundColor = over.backgroundColor;
    if (over.decoration)
        s.decoration = over.decoration;
    if (over.height)
        s.height = over.height;
    return s;
}

MathTextStyle MarkdownTextStyle::toMathStyle() const
{
    MathTextStyle m;
    // Mapped first, so the monospace name reaches the formula code as the family in the font
    // files. An unset family or colour leaves the MathTextStyle default in place.
    if (fontFamily)
        m.family = markdownQtFamily(*fontFamily);
    m.fontSize = fontSize;
    m.weight = fontWeight.value_or(400);
    m.italic = italic.value_or(false);
    if (color)
        m.color = *color;
    m.lineHeight = height;
    return m;
}

// ---- the theme ----

MarkdownTextStyle MarkdownTheme::monospaceInlineCodeStyle()
{
    // Leaves the line height unset, so merging it over a paragraph's style keeps that paragraph's
    // line height.
    return {.fontFamily = kMarkdownMonospaceFamily, .fontSize = 14};
}

MarkdownTextStyle MarkdownTheme::monospaceCodeBlockStyle()
{
    return {.fontFamily = kMarkdownMonospaceFamily, .fontSize = 14, .height = 1.5};
}

MarkdownTheme::MarkdownTheme(const Values &values) { _apply(values); }

MarkdownTheme MarkdownTheme::light() { return MarkdownTheme(); }

MarkdownTheme MarkdownTheme::dark()
{
    const QColor white = QColor::fromRgba(0xFFFFFFFF);
    const auto heading = [&](double size) {
        return MarkdownTextStyle{.fontSize = size, .fontWeight = 700, .color = white, .height = 1.4};
    };
    // Members not named here, such as paddings, radii, spacings and the checkbox colour, keep
    // their defaults. Designated initialisers must follow the declaration order of the struct.
    return MarkdownTheme(Values{
        .textStyle = MarkdownTextStyle{.fontSize = 16, .color = white, .height = 1.6},
        .h1Style = heading(32),
        .h2Style = heading(28),
        .h3Style = heading(24),
        .h4Style = heading(20),
        .h5Style = heading(18),
        .h6Style = heading(16),
        .boldStyle = MarkdownTextStyle{.fontWeight = 700, .color = white},
        .italicStyle = MarkdownTextStyle{.italic = true, .color = white},
        .strikethroughStyle = MarkdownTextStyle{.color = white, .decoration = MarkdownTextStyle::lineThrough},
        .inlineCodeStyle = MarkdownTextStyle{.fontFamily = kMarkdownMonospaceFamily,
                                             .fontSize = 14,
                                             .color = QColor::fromRgba(0xFFE06C75)},
        .linkStyle = MarkdownTextStyle{.color = QColor::fromRgba(0xFF61AFEF), .decoration = MarkdownTextStyle::underline},
        .codeBlockStyle =
            MarkdownTextStyle{.fontFamily = kMarkdownMonospaceFamily, .fontSize = 14, .color = white, .height = 1.5},
        .codeBlockBackground = QColor::fromRgba(0xFF282C34),
        .codeBlockBorderColor = std::optional<QColor>(QColor::fromRgba(0xFF3E4451)),
        .blockquoteBackground = QColor::fromRgba(0xFF2C313C),
        .blockquoteBorderColor = QColor::fromRgba(0xFF61AFEF),
        .tableBorderColor = QColor::fromRgba(0xFF3E4451),
        .tableHeaderBackground = QColor::fromRgba(0xFF2C313C),
        // The light theme's black markers would vanish on the dark background.
        .unorderedListMarkerColor = QColor::fromRgba(0xDDFFFFFF),
        .orderedListMarkerColor = QColor::fromRgba(0xDDFFFFFF),
        .dividerColor = QColor::fromRgba(0xFF3E4451),
        .inlineCodeBackground = QColor::fromRgba(0xFF2C313C),
        .highlightBackground = QColor::fromRgba(0xFF4A4A00),
    });
}

MarkdownTheme MarkdownTheme::copyWith(const Values &values) const
{
    // Works on a copy, so this theme stays as it is. A style in `values` replaces the old one
    // whole: an h1Style with just a colour loses the heading's size and weight.
    MarkdownTheme theme = *this;
    theme._apply(values);
    return theme;
}

void MarkdownTheme::_apply(const Values &v)
{
    // Generic because the members differ in type. A value with no set() line below would be
    // ignored without notice, so a new theme member needs one here.
    const auto set = [](auto &member, const auto &value) {
        if (value)
            member = *value;
    };
    set(textStyle, v.textStyle);
    set(h1Style, v.h1Style);
    set(h2Style, v.h2Style);
    set(h3Style, v.h3Style);
    set(h4Style, v.h4Style);
    set(h5Style, v.h5Style);
    set(h6Style, v.h6Style);
    set(boldStyle, v.boldStyle);
    set(italicStyle, v.italicStyle);
    set(strikethroughStyle, v.strikethroughStyle);
    set(inlineCodeStyle, v.inlineCodeStyle);
    set(linkStyle, v.linkStyle);
    set(codeBlockStyle, v.codeBlockStyle);
    set(codeBlockBackground, v.codeBlockBackground);
    set(codeBlockBorderColor, v.codeBlockBorderColor);
    set(codeBlockRadius, v.codeBlockRadius);
    set(codeBlockPadding, v.codeBlockPadding);
    set(blockquoteBackground, v.blockquoteBackground);
    set(blockquoteBorderColor, v.blockquoteBorderColor);
    set(blockquotePadding, v.blockquotePadding);
    set(blockquoteRadius, v.blockquoteRadius);
    set(tableBorderColor, v.tableBorderColor);
    set(tableHeaderBackground, v.tableHeaderBackground);
    set(tableHeaderStyle, v.tableHeaderStyle);
    set(tableCellPadding, v.tableCellPadding);
    set(tableOddRowBackground, v.tableOddRowBackground);
    set(tableEvenRowBackground, v.tableEvenRowBackground);
    set(unorderedListMarkerColor, v.unorderedListMarkerColor);
    set(orderedListMarkerColor, v.orderedListMarkerColor);
    set(checkboxActiveColor, v.checkboxActiveColor);
    set(dividerColor, v.dividerColor);
    set(paragraphSpacing, v.paragraphSpacing);
    set(headingSpacing, v.headingSpacing);
    set(inlineCodeBackground, v.inlineCodeBackground);
    set(highlightBackground, v.highlightBackground);
}
