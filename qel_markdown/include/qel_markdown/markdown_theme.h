#pragma once

#include <qel_math_formula/math_style.h>

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

// The monospace family of the renderer (a Roboto Mono face), as registered and as other packages
// address it.
inline const QString kMarkdownMonospaceFamily = QStringLiteral("QelMarkdown_RobotoMono");
inline const QString kMarkdownMonospacePackageFamily = QStringLiteral("packages/qel_markdown/QelMarkdown_RobotoMono");

// Loads the renderer's own fonts into the application font database; safe to call more than once.
// Returns the number of font files registered (0 on a repeated call).
int registerMarkdownFonts();

// The family the font database knows for a family name of a theme: the package form and the
// registered name of the monospace family both give the loaded face; other names pass through.
QString markdownQtFamily(const QString &family);

// The families of a text font: the face `family` stands for (empty: the default font's), then the
// colour emoji face, so emoji come in colour rather than in outline from the text face.
QStringList markdownFamiliesWithEmoji(const QString &family);

// Four lengths in logical pixels.
struct MarkdownInsets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    static constexpr MarkdownInsets all(double v) { return {v, v, v, v}; }
    static constexpr MarkdownInsets symmetric(double horizontal, double vertical)
    {
        return {horizontal, vertical, horizontal, vertical};
    }
    bool operator==(const MarkdownInsets &) const = default;
};

// A text style: what it does not carry is inherited from the style it is laid over. Sizes are
// logical pixels; `height` is the line height as a multiple of the font size.
struct MarkdownTextStyle {
    enum Decoration : unsigned { noDecoration = 0, underline = 1, lineThrough = 2 };

    std::optional<QString> fontFamily{};
    std::optional<double> fontSize{};
    std::optional<int> fontWeight{}; // 100 to 900
    std::optional<bool> italic{};
    std::optional<QColor> color{};
    std::optional<QColor> backgroundColor{};
    std::optional<unsigned> decoration{}; // Decoration flags
    std::optional<double> height{};

    // This style with every member that `over` carries replaced by that member.
    MarkdownTextStyle merge(const MarkdownTextStyle &over) const;
    // The style a formula takes from this one (family, size, weight, slant, colour, line height).
    MathTextStyle toMathStyle() const;

    bool operator==(const MarkdownTextStyle &) const = default;
};

// The text styles, colours and measures every Markdown view reads. An immutable value: made by the
// constructor, light(), dark() or copyWith().
class MarkdownTheme {
public:
    // The named parameters of the constructor and of copyWith: a member left unset takes its default
    // (constructor) or keeps its value (copyWith). The four members that may be none take a nested
    // optional, so that "none" can be given.
    struct Values {
        std::optional<MarkdownTextStyle> textStyle{};
        std::optional<MarkdownTextStyle> h1Style{};
        std::optional<MarkdownTextStyle> h2Style{};
        std::optional<MarkdownTextStyle> h3Style{};
        std::optional<MarkdownTextStyle> h4Style{};
        std::optional<MarkdownTextStyle> h5Style{};
        std::optional<MarkdownTextStyle> h6Style{};
        std::optional<MarkdownTextStyle> boldStyle{};
        std::optional<MarkdownTextStyle> italicStyle{};
        std::optional<MarkdownTextStyle> strikethroughStyle{};
        std::optional<MarkdownTextStyle> inlineCodeStyle{}; // none: the monospace default
        std::optional<MarkdownTextStyle> linkStyle{};
        std::optional<MarkdownTextStyle> codeBlockStyle{}; // none: the monospace default
        std::optional<QColor> codeBlockBackground{};
        std::optional<std::optional<QColor>> codeBlockBorderColor{};
        std::optional<double> codeBlockRadius{};
        std::optional<MarkdownInsets> codeBlockPadding{};
        std::optional<QColor> blockquoteBackground{};
        std::optional<QColor> blockquoteBorderColor{};
        std::optional<MarkdownInsets> blockquotePadding{};
        std::optional<double> blockquoteRadius{};
        std::optional<QColor> tableBorderColor{};
        std::optional<QColor> tableHeaderBackground{};
        std::optional<std::optional<MarkdownTextStyle>> tableHeaderStyle{};
        std::optional<MarkdownInsets> tableCellPadding{};
        std::optional<std::optional<QColor>> tableOddRowBackground{};
        std::optional<std::optional<QColor>> tableEvenRowBackground{};
        std::optional<QColor> unorderedListMarkerColor{};
        std::optional<QColor> orderedListMarkerColor{};
        std::optional<QColor> checkboxActiveColor{};
        std::optional<QColor> dividerColor{};
        std::optional<double> paragraphSpacing{};
        std::optional<double> headingSpacing{};
        std::optional<QColor> inlineCodeBackground{};
        std::optional<QColor> highlightBackground{};
    };

    MarkdownTheme() : MarkdownTheme(Values{}) {}
    explicit MarkdownTheme(const Values &values);

    static MarkdownTheme light();
    static MarkdownTheme dark();
    MarkdownTheme copyWith(const Values &values) const;

    static MarkdownTextStyle monospaceInlineCodeStyle();
    static MarkdownTextStyle monospaceCodeBlockStyle();

    // Members in declaration order; those marked fixed are the same in every theme.
    MarkdownTextStyle textStyle{.fontSize = 16, .height = 1.6};
    MarkdownTextStyle h1Style{.fontSize = 32, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle h2Style{.fontSize = 28, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle h3Style{.fontSize = 24, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle h4Style{.fontSize = 20, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle h5Style{.fontSize = 18, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle h6Style{.fontSize = 16, .fontWeight = 700, .height = 1.4};
    MarkdownTextStyle boldStyle{.fontWeight = 700};
    MarkdownTextStyle italicStyle{.italic = true};
    MarkdownTextStyle strikethroughStyle{.decoration = MarkdownTextStyle::lineThrough};
    MarkdownTextStyle inlineCodeStyle = monospaceInlineCodeStyle();
    MarkdownTextStyle linkStyle{.color = QColor::fromRgba(0xFF2196F3), .decoration = MarkdownTextStyle::underline};
    MarkdownTextStyle highlightStyle; // fixed: empty, inherits everything
    MarkdownTextStyle codeBlockStyle = monospaceCodeBlockStyle();
    QColor codeBlockBackground = QColor::fromRgba(0xFFF5F5F5);
    std::optional<QColor> codeBlockBorderColor{};
    double codeBlockBorderWidth = 1; // fixed
    double codeBlockRadius = 8;
    MarkdownInsets codeBlockPadding = MarkdownInsets::all(16);
    QColor blockquoteBackground = QColor::fromRgba(0xFFF9F9F9);
    QColor blockquoteBorderColor = QColor::fromRgba(0xFFDDDDDD);
    double blockquoteBorderWidth = 4; // fixed
    MarkdownInsets blockquotePadding = MarkdownInsets::all(16);
    double blockquoteRadius = 4;
    QColor tableBorderColor = QColor::fromRgba(0xFFDDDDDD);
    double tableBorderWidth = 1; // fixed
    QColor tableHeaderBackground = QColor::fromRgba(0xFFF5F5F5);
    std::optional<MarkdownTextStyle> tableHeaderStyle{};
    MarkdownInsets tableCellPadding = MarkdownInsets::symmetric(12, 8);
    std::optional<QColor> tableOddRowBackground{};
    std::optional<QColor> tableEvenRowBackground{};
    QColor unorderedListMarkerColor = QColor::fromRgba(0xDD000000);
    QColor orderedListMarkerColor = QColor::fromRgba(0xDD000000);
    double listItemSpacing = 4; // fixed
    double listIndent = 24;     // fixed
    double checkboxSize = 20;   // fixed
    QColor checkboxActiveColor = QColor::fromRgba(0xFF2196F3);
    QColor checkboxBorderColor = QColor::fromRgba(0xFF9E9E9E); // fixed
    QColor dividerColor = QColor::fromRgba(0xFFDDDDDD);
    double dividerThickness = 1; // fixed
    double dividerSpacing = 16;  // fixed
    double paragraphSpacing = 16;
    double headingSpacing = 24;
    QColor inlineCodeBackground = QColor::fromRgba(0xFFF5F5F5);
    MarkdownInsets inlineCodePadding = MarkdownInsets::symmetric(6, 2); // fixed
    double inlineCodeRadius = 4;                                        // fixed
    QColor highlightBackground = QColor::fromRgba(0xFFFFFF00);

    bool operator==(const MarkdownTheme &) const = default;

private:
    void _apply(const Values &values);
};
