/*
 * Builds the chat's Markdown theme in one pass: it takes the library's light or dark base, fills a
 * set of override values from the colour scheme, and returns the base with those values applied.
 * Nothing is cached, so a theme built before a scheme change keeps its old colours until forScheme
 * runs again.
 */
#include "chat/chat_markdown_theme.h"

#include "controls/view_style.h"

using viewstyle::withAlpha;

MarkdownTheme ChatMarkdownTheme::forScheme(const ColorScheme &c, bool dark)
{
    const MarkdownTheme base = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
    // Heading sizes fall from 24 to 14, so h5 equals the 15 of body text and h6 is smaller; the
    // 700 weight is what still sets them apart.
    auto heading = [&](double size) {
        return MarkdownTextStyle{.fontSize = size, .fontWeight = 700, .color = c.onSurface, .height = 1.4};
    };
    // fromRgba keeps the alpha in the top byte, which fromRgb would drop: 0xB3 is 179/255, about
    // 70% white, and 0x8A about 54% black.
    const QColor marker = QColor::fromRgba(dark ? 0xB3FFFFFF : 0x8A000000);
    MarkdownTheme::Values v;
    v.textStyle = MarkdownTextStyle{.fontSize = 15, .color = c.onSurface, .height = 1.6};
    v.h1Style = heading(24);
    v.h2Style = heading(21);
    v.h3Style = heading(18);
    v.h4Style = heading(16);
    v.h5Style = heading(15);
    v.h6Style = heading(14);
    v.boldStyle = MarkdownTextStyle{.fontWeight = 700, .color = c.onSurface};
    v.italicStyle = MarkdownTextStyle{.italic = true, .color = c.onSurface};
    v.linkStyle = MarkdownTextStyle{.color = c.primary, .decoration = MarkdownTextStyle::underline};
    v.codeBlockBackground = QColor::fromRgba(dark ? 0xFF1E1E1E : 0xFFF6F8FA);
    v.codeBlockRadius = 10;
    v.codeBlockPadding = MarkdownInsets::all(14);
    v.blockquoteBackground = withAlpha(QColor::fromRgba(0xFF9E9E9E), 0.05);
    v.blockquoteBorderColor = QColor::fromRgba(dark ? 0x1FFFFFFF : 0x1F000000);
    v.blockquotePadding = MarkdownInsets{10, 10, 10, 0};
    v.blockquoteRadius = 1;
    v.tableBorderColor = c.outlineVariant;
    v.dividerColor = c.outlineVariant;
    // The light header is a 40% tint that lets what lies behind show through, while the dark one
    // uses the surface colour unchanged.
    v.tableHeaderBackground = dark ? c.surfaceContainerHigh : withAlpha(c.primaryContainer, 0.4);
    v.tableHeaderStyle =
        std::optional<MarkdownTextStyle>(MarkdownTextStyle{.fontSize = 14, .fontWeight = 600, .color = c.onSurface});
    v.tableCellPadding = MarkdownInsets::symmetric(12, 9);
    v.tableOddRowBackground = std::optional<QColor>(dark ? c.surfaceContainerLow : c.surfaceContainerLowest);
    v.tableEvenRowBackground = std::optional<QColor>(dark ? c.surfaceContainer : c.surfaceContainerLow);
    v.unorderedListMarkerColor = marker;
    v.orderedListMarkerColor = marker;
    v.checkboxActiveColor = marker;
    v.inlineCodeBackground = c.surfaceContainerHighest;
    v.paragraphSpacing = 12;
    v.headingSpacing = 16;
    return base.copyWith(v);
}
