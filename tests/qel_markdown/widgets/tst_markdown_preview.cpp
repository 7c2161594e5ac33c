#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>
#include <qel_math_formula/math_formula_layout.h>
#include <qel_mermaid/qel_mermaid_view.h>
#include <solvane_base/resident_pages.h>

#include "parser/ast_dump.h"
#include "parser/block_parser.h"
#include "widgets/code_block.h"
#include "widgets/emoji_spans.h"
#include "widgets/markdown_block.h"
#include "widgets/markdown_builder.h"
#include "widgets/markdown_preview_p.h"
#include "widgets/mermaid_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

// The message view: theme values, the build of every block kind, ordinals, the selection region
// driven by mouse and keys, links, streaming reconciliation, bad input and the look.

class TestMarkdownPreview : public QObject {
    Q_OBJECT
private slots:
    void themeDefaultsAndDark();
    void copyWithReplacesOnlyWhatIsGiven();
    void monospaceFamilyIsRegistered();
    void emptyTextShowsNothing();
    void blocksCopyAsPlainText_data();
    void blocksCopyAsPlainText();
    void spacingBetweenBlocks();
    void inlineFormulaStandsOnTheBaseline();
    void wideFormulasScrollSideways();
    void hostFontAndColourAreTheDefaultStyle();
    void emojiSpans_data();
    void emojiSpans();
    void emojiInTextComeInColour();
    void emojiSequencesDrawWhole_data();
    void emojiSequencesDrawWhole();
    void codeBlockOrdinals();
    void foldChangesReachTheHost();
    void selectionAcrossBlocksByMouse();
    void keysAndContextMenu();
    void menuOpenWhileTheViewIsDeleted();
    void doubleClickSelectsAWord();
    void linksCallOnLinkTapOnly();
    void reconcileKeepsWidgetsOfUnchangedBlocks();
    void streamingEndsLikeOneBuild();
    void streamingParsesLikeOneParse_data();
    void streamingParsesLikeOneParse();
    void anOpenFenceGrowsWhileItStreams();
    void updatesAreCoalescedToOnePerFrame();
    void badInput();
    void drawsTheSameAfterFontPagesGoBack();
    void sheets_data();
    void sheets();
};

namespace {

MarkdownTheme testTheme()
{
    return MarkdownTheme::light().copyWith({.textStyle = MarkdownTextStyle{.fontSize = 16, .height = 1.6}});
}

// A shown preview laid out at `width`, with everything pending done.
struct Shown {
    explicit Shown(const QString &text, MarkdownConfig config = {}, MarkdownTheme theme = testTheme(),
                   std::optional<MarkdownExpandedStates> states = std::nullopt,
                   MarkdownPreview::ExpandedChanged changed = {}, int width = 600)
        : preview(text, theme, config, std::move(states), std::move(changed))
    {
        QFont font = preview.font();
        font.setPixelSize(14);
        preview.setFont(font);
        preview.resize(width, 100);
        preview.show();
        settle();
    }
    void settle() { settlePreview(preview); }
    void set(const QString &text)
    {
        preview.setData(text);
        settle();
    }
    MarkdownPreviewPrivate &d() { return *preview.d_func(); }
    QString allText()
    {
        preview.selectAll();
        const QString text = preview.selectedText();
        preview.clearSelection();
        return text;
    }
    QPoint pointOf(int leaf, int position) { return d().pointOf(leaf, position).toPoint(); }

    MarkdownPreview preview;
};

// Records what the preview asks of the factory; makes the standard stand-ins.
class RecordingFactory : public MarkdownBlockFactory {
public:
    struct Made {
        QString text;
        std::optional<bool> initiallyExpanded;
        std::function<void(bool)> onToggle;
    };
    MarkdownBlockWidget *createBlock(const MdBlockPtr &block, const MarkdownBlockContext &context,
                                     QWidget *parent) const override
    {
        made.push_back({block->kind() == MdNodeKind::codeBlock ? block->as<MdCodeBlock>().code().toString() : QString(),
                        context.initiallyExpanded, context.onToggle});
        return MarkdownBlockFactory::createBlock(block, context, parent);
    }
    mutable std::vector<Made> made;
};

struct InstalledFactory {
    InstalledFactory() : factory(std::make_shared<RecordingFactory>()) { MarkdownBlockFactory::install(factory); }
    ~InstalledFactory() { MarkdownBlockFactory::install(nullptr); }
    std::shared_ptr<RecordingFactory> factory;
};

// Formulas as models write them, beside prices.
const char kMathForms[] = R"md(Prices stay text: it costs $5 and $10, or $4.5 B a year; $x^2$ and $ y^2 $ are formulas.

Inline \( \frac{a}{b} \) and display \[ e^{i\pi} + 1 = 0 \] in one paragraph.

\[
\int_0^1 x^2\,dx = \frac{1}{3}
\]

1) 配方：
   $$
   (x+3)^2 = 4
   $$
2) 开平方：$ x + 3 = \pm 2 $，所以 $ x_1 = -1 $、$ x_2 = -5 $。

$$ f(x) = a
+ b x
- c x^2 $$

$$
\begin{aligned}
P(A) &= 0.5 \times 0.01 + 0.3 \times 0.02 \\
&= 0.011
\end{aligned}$$
)md";

const char kKitchenSink[] = R"md(# Markdown 渲染示例 $E=mc^2$

This answer shows **every block kind**, *italic*, ~~struck~~, ==marked== and `inline_code()` text.
中文段落：这里有一个公式 $\frac{a}{b}$ 和一个链接 [示例网站](https://example.com)，还有表情 :rocket: :smile:。
A hard break ends this line  
and this line follows it. A footnote reference[^1] and an unknown :nope: code.

## Lists with $x_i$ formulas

- First item with `code` and $\sqrt{2}$
- Second item, long enough to wrap onto a second line in a narrow view of the message list
  - Nested item **bold** $a^2+b^2=c^2$
  - Another nested item
    1. Deep numbered
    2. Deep numbered two
- Third item

0. Zero-based list
1. Continues at one
2. 第三项

- [x] Finished task
- [ ] Open task with [a link](https://example.com/task)

### Quotes

> A quote with **emphasis** and a formula $\alpha+\beta$.
> > A nested quote in Chinese：嵌套引用。
> > > Third level.

#### Code and tables

```python
def double(x):
    return x * 2
```

| Name | Value | Note |
|:-----|:-----:|-----:|
| a | 1 | *x* |
| b | 2 | `y` |

```mermaid
graph TD
  A --> B
```

##### Display formulas

$$
\sum_{i=1}^{n} i = \frac{n(n+1)}{2}
$$

Inline display in a line: $$\int_0^1 x\,dx$$ then text after it.

A broken formula $\frac{1}{$ shows its source, and a broken display one:

$$
\frac{1}{
$$

###### Smallest heading

---

A very long line without spaces: https://example.com/averyveryveryveryveryveryveryveryveryveryveryveryveryveryveryverylongpathsegment/and/more/segments/to/wrap/anywhere
An image ![diagram of the system](https://example.com/diagram.png) stands inline.

[^1]: The footnote text, with **bold** inside.
)md";

} // namespace

void TestMarkdownPreview::themeDefaultsAndDark()
{
    const MarkdownTheme light = MarkdownTheme::light();
    QCOMPARE(light, MarkdownTheme());
    QCOMPARE(light.textStyle, (MarkdownTextStyle{.fontSize = 16, .height = 1.6}));
    QCOMPARE(light.h3Style, (MarkdownTextStyle{.fontSize = 24, .fontWeight = 700, .height = 1.4}));
    QCOMPARE(light.unorderedListMarkerColor.rgba(), 0xDD000000u);
    QVERIFY(!light.codeBlockBorderColor);
    QCOMPARE(light.tableCellPadding, (MarkdownInsets{12, 8, 12, 8}));

    const MarkdownTheme dark = MarkdownTheme::dark();
    const QColor white = QColor::fromRgba(0xFFFFFFFF);
    QCOMPARE(dark.textStyle.color, white);
    QCOMPARE(dark.h1Style, (MarkdownTextStyle{.fontSize = 32, .fontWeight = 700, .color = white, .height = 1.4}));
    QCOMPARE(dark.inlineCodeStyle.color->rgba(), 0xFFE06C75u);
    QCOMPARE(dark.inlineCodeStyle.fontFamily, kMarkdownMonospaceFamily);
    QCOMPARE(dark.codeBlockBorderColor->rgba(), 0xFF3E4451u);
    QCOMPARE(dark.highlightBackground.rgba(), 0xFF4A4A00u);
    // List markers are drawn light, or they vanish on the dark background.
    QCOMPARE(dark.unorderedListMarkerColor.rgba(), 0xDDFFFFFFu);
    QCOMPARE(dark.orderedListMarkerColor.rgba(), 0xDDFFFFFFu);
    // Values the dark column does not change stay the defaults.
    QCOMPARE(dark.codeBlockRadius, light.codeBlockRadius);
    QCOMPARE(dark.checkboxActiveColor, light.checkboxActiveColor);
    QCOMPARE(dark.tableHeaderStyle, light.tableHeaderStyle);

    // A missing code style is the monospace default, never an empty style.
    const MarkdownTheme noCode({.inlineCodeStyle = std::nullopt, .codeBlockStyle = std::nullopt});
    QCOMPARE(noCode.inlineCodeStyle, (MarkdownTextStyle{.fontFamily = kMarkdownMonospaceFamily, .fontSize = 14}));
    QCOMPARE(noCode.codeBlockStyle,
             (MarkdownTextStyle{.fontFamily = kMarkdownMonospaceFamily, .fontSize = 14, .height = 1.5}));
}

void TestMarkdownPreview::copyWithReplacesOnlyWhatIsGiven()
{
    for (const MarkdownTheme &base : {MarkdownTheme::light(), MarkdownTheme::dark()})
        QCOMPARE(base.copyWith({}), base);

    const MarkdownTheme dark = MarkdownTheme::dark();
    MarkdownTheme changed = dark.copyWith({.paragraphSpacing = 12, .headingSpacing = 16});
    QCOMPARE(changed.paragraphSpacing, 12.0);
    QCOMPARE(changed.headingSpacing, 16.0);
    changed.paragraphSpacing = dark.paragraphSpacing;
    changed.headingSpacing = dark.headingSpacing;
    QCOMPARE(changed, dark);

    // A member that may be none can be cleared; a code style given as none keeps this theme's.
    const MarkdownTheme cleared = dark.copyWith({.codeBlockBorderColor = std::optional<QColor>()});
    QVERIFY(!cleared.codeBlockBorderColor);
    QCOMPARE(dark.copyWith({.inlineCodeStyle = std::nullopt}).inlineCodeStyle, dark.inlineCodeStyle);
    // Fixed members stay.
    QCOMPARE(changed.listIndent, 24.0);
    QCOMPARE(changed.inlineCodePadding, (MarkdownInsets{6, 2, 6, 2}));
}

void TestMarkdownPreview::monospaceFamilyIsRegistered()
{
    registerMarkdownFonts();
    for (const QString &name : {kMarkdownMonospaceFamily, kMarkdownMonospacePackageFamily}) {
        QFont font;
        font.setFamilies({markdownQtFamily(name)});
        font.setPixelSize(14);
        QVERIFY(QFontInfo(font).family().startsWith(QStringLiteral("Roboto Mono")));
        QVERIFY(QFontInfo(font).fixedPitch());
    }
    QFont byName(kMarkdownMonospaceFamily);
    QVERIFY(QFontInfo(byName).family().startsWith(QStringLiteral("Roboto Mono")));
}

void TestMarkdownPreview::emptyTextShowsNothing()
{
    for (const char *text : {"", "\n\n  \n"}) {
        Shown shown(QString::fromUtf8(text));
        QCOMPARE(shown.preview.heightForWidth(600), 0);
        QVERIFY(shown.d().placed.leaves.empty());
        QVERIFY(!shown.preview.hasSelectedText());
        shown.preview.selectAll();
        QCOMPARE(shown.preview.selectedText(), QString());
    }
}

void TestMarkdownPreview::blocksCopyAsPlainText_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("text");
    const auto row = [](const char *name, const char *markdown, const char *text) {
        QTest::newRow(name) << QString::fromUtf8(markdown) << QString::fromUtf8(text);
    };
    row("heading and paragraph", "# Title\n\nSome **bold** and *italic* text.", "Title\nSome bold and italic text.");
    row("list from zero", "0. a\n1. b\n2. c", "0. a\n1. b\n2. c");
    row("list numbers come from start", "3. a\n7. b", "3. a\n4. b");
    row("bullets and nesting", "- a\n  - b\n- c", "\u2022 a\n\u2022 b\n\u2022 c");
    row("task items have no text marker", "- [x] done\n- [ ] open", "done\nopen");
    row("item without nested lines", "- only the marker line", "\u2022 only the marker line");
    row("quote", "> one\n> > two", "one\ntwo");
    row("formulas copy as their source", "Area $\\pi r^2$ and $$x$$.\n\n$$\n\\frac{1}{2}\n$$",
        "Area $\\pi r^2$ and $$x$$.\n$$\\frac{1}{2}$$");
    row("failed formula keeps its source", "bad $\\frac{1}{$ here", "bad $\\frac{1}{$ here");
    row("inline code and link labels", "call `f(x)` or see [the **docs**](https://x.org)", "call f(x) or see the docs");
    row("emoji short codes", ":smile: :rocket: :nope: 10:20:30", "\U0001F60A \U0001F680 :nope: 10:20:30");
    row("more emoji short codes", ":wave: :newspaper: :one: :arrow_right: :red_circle:",
        "\U0001F44B \U0001F4F0 1\uFE0F\u20E3 \u27A1\uFE0F \U0001F534");
    row("footnotes", "text[^n1]\n\n[^n1]: the note", "text[n1]\n[n1]: the note");
    row("hard break", "a  \nb", "a\nb");
    row("highlight and strike", "==mark== ~~old~~", "mark old");
    row("image alternative text", "see ![the chart](https://x.org/c.png)", "see the chart");
    // A picture inside a link (a badge) shows its text as the link's label.
    row("badges", "[![CI](https://i.org/b.svg)](https://a.org) [![](x.png)](u)", "CI 图片");
    row("HTML around words", "<b>bold</b>, <a href=\"https://a.org\">a link</a> and <mark>this</mark>",
        "bold, a link and this");
    row("divider and code are not text", "a\n\n---\n\n```\ncode\n```\n\nb", "a\nb");
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral(" b") + QChar(0xDC00);
    QTest::newRow("lone surrogates") << lone << lone;
}

void TestMarkdownPreview::blocksCopyAsPlainText()
{
    QFETCH(QString, markdown);
    QFETCH(QString, text);
    Shown shown(markdown);
    QCOMPARE(shown.allText(), text);
}

void TestMarkdownPreview::spacingBetweenBlocks()
{
    const MarkdownTheme theme = testTheme();
    Shown shown(QStringLiteral("# Heading\n\nFirst\n\n---\n\nSecond\n\n[^1]: note\n\nlast"));
    const auto &leaves = shown.d().placed.leaves;
    QCOMPARE(leaves.size(), size_t(6));
    // No space above the heading; each block has its own space below, and begins on the next
    // whole pixel (what moves below a block then moves by whole pixels).
    QCOMPARE(leaves[0].origin.y(), 0.0);
    const double headingBottom = leaves[0].origin.y() + leaves[0].leaf->height();
    QCOMPARE(leaves[1].origin.y(), std::ceil(headingBottom + theme.headingSpacing));
    QVERIFY(headingBottom + theme.headingSpacing != std::ceil(headingBottom + theme.headingSpacing));
    const double firstBottom = leaves[1].origin.y() + leaves[1].leaf->height();
    QCOMPARE(leaves[2].origin.y(), std::ceil(firstBottom + theme.paragraphSpacing + 16 + 1 + 16));
    // A footnote: half the paragraph spacing below it; its text follows the label in the row.
    const double secondBottom = leaves[2].origin.y() + leaves[2].leaf->height();
    QCOMPARE(leaves[3].origin.y(), std::ceil(secondBottom + theme.paragraphSpacing));
    QCOMPARE(leaves[4].origin.y(), leaves[3].origin.y());
    QVERIFY(leaves[4].origin.x() > leaves[3].origin.x());
    QCOMPARE(leaves[5].origin.y(),
             std::ceil(leaves[4].origin.y() + leaves[4].leaf->height() + theme.paragraphSpacing / 2));
    // Body lines are 1.6 times the size high.
    QVERIFY(std::abs(leaves[1].leaf->height() - 25.6) < 0.01);
    // The whole view ends with the last block's spacing.
    QCOMPARE(shown.preview.heightForWidth(600),
             int(std::ceil(leaves[5].origin.y() + leaves[5].leaf->height() + theme.paragraphSpacing)));
}

void TestMarkdownPreview::inlineFormulaStandsOnTheBaseline()
{
    const MarkdownTheme theme = MarkdownTheme::light().copyWith({.textStyle = MarkdownTextStyle{.fontSize = 15}});
    Shown shown(QStringLiteral("A formula $x$ in text."), {}, theme);
    const MdLeafEntry &entry = shown.d().placed.leaves.at(0);
    QCOMPARE(entry.leaf->objects().size(), size_t(1));
    const MdTextLeaf::Object &object = entry.leaf->objects().front();
    MarkdownTextStyle base = shown.d().styles->defaultStyle().merge(theme.textStyle);
    const MathFormulaLayout math = layoutMathFormula(QStringLiteral("x"), base.toMathStyle());
    QVERIFY(std::abs(*mathFormulaStyle(base.toMathStyle()).fontSize - 18.15) < 1e-9);
    // As wide as the formula and the ink it reaches out with on both sides.
    const QMarginsF ink = math.inkMargins();
    QCOMPARE(object.box->size().width(), std::ceil(math.size().width()) + std::ceil(ink.left()) + std::ceil(ink.right()));
    // Its baseline is the text's.
    QVERIFY(std::abs(object.topLeft.y() + object.box->baseline() - entry.leaf->firstBaseline()) < 0.01);
}

void TestMarkdownPreview::wideFormulasScrollSideways()
{
    QString wide = QStringLiteral("x");
    for (int i = 0; i < 60; ++i)
        wide += QStringLiteral("+y");
    Shown shown(QStringLiteral("$$\n") + wide + QStringLiteral("\n$$\n\nInline $") + wide + QStringLiteral("$ too."), {},
                testTheme(), std::nullopt, {}, 300);
    for (int leaf : {0, 1}) {
        const MdLeafEntry &entry = shown.d().placed.leaves.at(size_t(leaf));
        const MdTextLeaf::Object &object = entry.leaf->objects().front();
        auto *scroll = object.box->horizontalScroll();
        QVERIFY(scroll && scroll->active());
        // Not shrunk: the view keeps the line's width and the rest scrolls.
        QCOMPARE(object.box->size().width(), 300.0);
        QVERIFY(scroll->contentWidth > 600);
        const QRectF rect = entry.leaf->objectRect(object).translated(entry.origin);

        // A sideways wheel scrolls it; an upright one is left to the list around the view.
        QWheelEvent sideways(rect.center(), shown.preview.mapToGlobal(rect.center()), QPoint(-40, 0), QPoint(-120, 0),
                             Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&shown.preview, &sideways);
        QCOMPARE(scroll->offset, 40.0);
        QWheelEvent upright(rect.center(), shown.preview.mapToGlobal(rect.center()), QPoint(0, -40), QPoint(0, -120),
                            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&shown.preview, &upright);
        QVERIFY(!upright.isAccepted());
        QCOMPARE(scroll->offset, 40.0);

        // Dragging its bar scrolls too, and selects nothing.
        const QPoint bar(int(rect.left()) + 20, int(rect.bottom()) - 3);
        QTest::mousePress(&shown.preview, Qt::LeftButton, {}, bar);
        QTest::mouseMove(&shown.preview, bar + QPoint(50, 0));
        QTest::mouseRelease(&shown.preview, Qt::LeftButton, {}, bar + QPoint(50, 0));
        QVERIFY(scroll->offset > 40.0);
        QVERIFY(scroll->offset <= scroll->maximum());
        QVERIFY(!shown.preview.hasSelectedText());
    }
}

void TestMarkdownPreview::hostFontAndColourAreTheDefaultStyle()
{
    // The light theme's text carries no colour: the view's text colour fills it in.
    Shown shown(QStringLiteral("plain and [a link](https://x.org)"));
    QPalette palette = shown.preview.palette();
    palette.setColor(QPalette::WindowText, QColor(Qt::red));
    shown.preview.setPalette(palette);
    shown.settle();
    const MarkdownTheme theme = testTheme();
    QCOMPARE(shown.d().styles->resolve(theme.textStyle)->style.color, QColor(Qt::red));
    // A link's label starts from the view's own style: the host's size, not the text style's.
    QCOMPARE(shown.d().styles->resolve(theme.linkStyle)->font.pixelSize(), 14);
    QCOMPARE(shown.d().styles->resolve(theme.textStyle)->font.pixelSize(), 16);
}

void TestMarkdownPreview::emojiSpans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spans"); // start:length, in order
    QTest::newRow("plain text and digits") << QStringLiteral("plain 1 # * text ©") << QString();
    QTest::newRow("pictograph") << QStringLiteral("hi \U0001F60A there") << QStringLiteral("3:2");
    QTest::newRow("two touching") << QStringLiteral("ab\U0001F60A\U0001F389c") << QStringLiteral("2:4");
    QTest::newRow("emoji by default in the BMP") << QStringLiteral("\u2705 done") << QStringLiteral("0:1");
    QTest::newRow("sign with the emoji selector")
        << QStringLiteral("\u2764\uFE0F and \u00A9\uFE0F") << QStringLiteral("0:2,7:2");
    QTest::newRow("sign without it stays text") << QStringLiteral("\u2764 \u263A \u2192") << QString();
    QTest::newRow("keycaps") << QStringLiteral("k 1\uFE0F\u20E3 #\u20E3") << QStringLiteral("2:3,6:2");
    QTest::newRow("flag") << QStringLiteral("flag \U0001F1E8\U0001F1F3!") << QStringLiteral("5:4");
    QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD ok") << QStringLiteral("0:4");
    QTest::newRow("joined family") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")
                                   << QStringLiteral("0:8");
    QTest::newRow("joined sign") << QStringLiteral("run \U0001F3C3\u200D\u2640\uFE0F") << QStringLiteral("4:5");
    QTest::newRow("joiner before a letter") << QStringLiteral("\U0001F60A\u200Da") << QStringLiteral("0:2");
    QTest::newRow("among Han") << QStringLiteral("中文\U0001F60A。") << QStringLiteral("2:2");
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD83D) + QStringLiteral("b") << QString();
}

void TestMarkdownPreview::emojiSpans()
{
    QFETCH(QString, text);
    QFETCH(QString, spans);
    QStringList found;
    for (const EmojiSpan &span : findEmojiSpans(text))
        found << QStringLiteral("%1:%2").arg(span.start).arg(span.length);
    QCOMPARE(found.join(u','), spans);
}

// Emoji in text come in colour although the text face (DejaVu Sans here) has outline ones, in
// a plain paragraph and between styles, and the text around keeps its face.
void TestMarkdownPreview::emojiInTextComeInColour()
{
    const auto yellowIn = [](const QImage &image) {
        int yellow = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                yellow += c.hsvSaturation() > 120 && c.value() > 150 && c.hsvHue() >= 30 && c.hsvHue() <= 60;
            }
        return yellow;
    };
    for (const QString &text :
         {QStringLiteral("Hello \U0001F60A there"), QStringLiteral("**bold \U0001F60A** and *it*")}) {
        Shown shown(text);
        const int yellow = yellowIn(shown.preview.grab().toImage());
        QVERIFY2(yellow >= 20, qPrintable(QStringLiteral("%1: %2 yellow pixels").arg(text).arg(yellow)));
    }
    // The words keep their width: only the emoji changed face.
    Shown plain(QStringLiteral("Hello there"));
    Shown with(QStringLiteral("Hello there \U0001F60A"));
    QCOMPARE(with.pointOf(0, 11), plain.pointOf(0, 11));
}

void TestMarkdownPreview::emojiSequencesDrawWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("coloured"); // the family's design is grey
    QTest::newRow("family") << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << false;
    QTest::newRow("cook") << QStringLiteral("\U0001F468\u200D\U0001F373") << true;
    QTest::newRow("couple with heart") << QStringLiteral("\U0001F468\u200D\u2764\uFE0F\u200D\U0001F468") << true;
    QTest::newRow("rainbow flag") << QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308") << true;
    QTest::newRow("flag") << QStringLiteral("\U0001F1E8\U0001F1F3") << true;
    QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3") << true;
    QTest::newRow("keycap in bold") << QStringLiteral("**#\uFE0F\u20E3**") << true;
    QTest::newRow("keycap after text") << QStringLiteral("**Step** 2\uFE0F\u20E3") << true;
    QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD") << true;
}

// A joined sequence or a keycap is one emoji, about one em wide and in colour, not its parts side
// by side; its text copies as written.
void TestMarkdownPreview::emojiSequencesDrawWhole()
{
    QFETCH(QString, text);
    QFETCH(bool, coloured);
    Shown shown(text);
    const QImage image = shown.preview.grab().toImage();
    const QColor page = image.pixelColor(0, 0);
    // The ink right of the words before the emoji, if any.
    const MdLeafEntry &entry = shown.d().placed.leaves.at(0);
    const int emojiAt =
        int(entry.leaf->text().size()) - int(QStringView(text).right(text.size() - text.lastIndexOf(u' ') - 1).size());
    const int left = text.contains(u' ') ? int(std::ceil(entry.origin.x() + entry.leaf->pointOf(emojiAt).x())) : 0;
    QRect ink;
    int colour = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = left; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - page.red()) + std::abs(c.green() - page.green()) + std::abs(c.blue() - page.blue()) >
                60)
                ink |= QRect(x, y, 1, 1);
            colour += c.hsvSaturation() > 80 && c.value() > 60;
        }
    // The text is 16 pixels: one emoji is about 1.2 em across, two side by side twice that.
    QVERIFY2(ink.width() >= 10 && ink.width() <= 24, qPrintable(QStringLiteral("ink %1 wide").arg(ink.width())));
    if (coloured)
        QVERIFY2(colour >= 20, qPrintable(QStringLiteral("%1 coloured pixels").arg(colour)));
    QCOMPARE(shown.allText(), QString(text).remove(QStringLiteral("**")));
}

void TestMarkdownPreview::codeBlockOrdinals()
{
    InstalledFactory installed;
    const QString text = QStringLiteral("```mermaid\ngraph TD\n```\n\n```python\nzero\n```\n\n> ```js\n> one\n> ```\n\n"
                                        "- item\n  ```c\n  two\n  ```\n\n```\nthree\n```");
    QList<std::pair<int, bool>> reported;
    Shown shown(text, {}, testTheme(), MarkdownExpandedStates{{1, true}, {2, false}}, [&](int ordinal, bool expanded) {
        reported.append({ordinal, expanded});
    });
    auto &made = installed.factory->made;
    QCOMPARE(made.size(), size_t(5));
    // The diagram takes no ordinal: the first ordinary block is 0 and nothing is remembered for it.
    QVERIFY(!made[0].onToggle);
    QVERIFY(!made[0].initiallyExpanded);
    QCOMPARE(made[1].text, QStringLiteral("zero"));
    QVERIFY(!made[1].initiallyExpanded);
    QCOMPARE(made[2].text, QStringLiteral("one"));
    QCOMPARE(made[2].initiallyExpanded, std::optional<bool>(true));
    QCOMPARE(made[3].text, QStringLiteral("two"));
    QCOMPARE(made[3].initiallyExpanded, std::optional<bool>(false));
    QVERIFY(!made[4].initiallyExpanded);
    made[3].onToggle(true);
    made[1].onToggle(false);
    QCOMPARE(reported, (QList<std::pair<int, bool>>{{2, true}, {0, false}}));

    // Without a map nothing is remembered.
    made.clear();
    Shown plain(text);
    for (const auto &m : made)
        QVERIFY(!m.initiallyExpanded);
}

void TestMarkdownPreview::foldChangesReachTheHost()
{
    InstalledFactory installed;
    QList<std::pair<int, bool>> reported;
    Shown shown(QStringLiteral("```mermai\nx\n```\n\n```c\ny\n```"), {}, testTheme(), std::nullopt,
                [&](int ordinal, bool expanded) {
                    reported.append({ordinal, expanded});
                });
    auto made = installed.factory->made;
    QCOMPARE(made.size(), size_t(2));
    // The first block becomes a diagram: the kept second block now has ordinal 0, and its widget,
    // still the same, reports with it.
    QWidget *second = shown.preview.findChildren<CodeBlockWidget *>().last();
    shown.set(QStringLiteral("```mermaid\nx\n```\n\n```c\ny\n```"));
    QVERIFY(shown.preview.findChildren<CodeBlockWidget *>().contains(second));
    made[1].onToggle(true);
    QCOMPARE(reported, (QList<std::pair<int, bool>>{{0, true}}));
    // The host replaces its callback; the widgets use the new one.
    QList<int> later;
    shown.preview.setOnExpandedChanged([&](int ordinal, bool) { later.append(ordinal); });
    made[1].onToggle(false);
    QCOMPARE(later, QList<int>{0});
}

void TestMarkdownPreview::selectionAcrossBlocksByMouse()
{
    Shown shown(QStringLiteral("# Title $x^2$\n\nFirst paragraph with **bold** text.\n\n- item one\n- item two\n\n"
                               "> quoted line"));
    auto &preview = shown.preview;
    QCOMPARE(shown.d().placed.leaves.size(), size_t(7));

    // From inside the paragraph to inside the second item.
    QTest::mousePress(&preview, Qt::LeftButton, {}, shown.pointOf(1, 6));
    QTest::mouseMove(&preview, shown.pointOf(3, 2));
    QTest::mouseMove(&preview, shown.pointOf(5, 4));
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, shown.pointOf(5, 4));
    QCOMPARE(preview.selectedText(), QStringLiteral("paragraph with bold text.\n\u2022 item one\n\u2022 item"));

    // Dragging backwards selects the same way; the formula copies as its source.
    QTest::mousePress(&preview, Qt::LeftButton, {}, shown.pointOf(6, 6));
    QTest::mouseMove(&preview, shown.pointOf(2, 0));
    QTest::mouseMove(&preview, QPoint(2, 2));
    QTest::mouseRelease(&preview, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(preview.selectedText(), QStringLiteral("Title $x^2$\nFirst paragraph with bold text.\n\u2022 item one\n"
                                                    "\u2022 item two\nquoted"));

    // Ctrl+C puts it on the clipboard as plain text; a plain click clears the selection.
    QTest::keyClick(&preview, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), preview.selectedText());
    QTest::mouseClick(&preview, Qt::LeftButton, {}, shown.pointOf(1, 3));
    QVERIFY(!preview.hasSelectedText());

    // Shift+click extends from the anchor.
    QTest::mouseClick(&preview, Qt::LeftButton, {}, shown.pointOf(3, 0));
    QTest::mouseClick(&preview, Qt::LeftButton, Qt::ShiftModifier, shown.pointOf(3, 4));
    QCOMPARE(preview.selectedText(), QStringLiteral("item"));

    // The selection survives a rebuild that keeps its blocks, and goes with them.
    preview.setData(preview.data() + QStringLiteral("\n\nMore text."));
    shown.settle();
    QCOMPARE(preview.selectedText(), QStringLiteral("item"));
    shown.set(QStringLiteral("Only this"));
    QVERIFY(!preview.hasSelectedText());
}

void TestMarkdownPreview::keysAndContextMenu()
{
    Shown shown(QStringLiteral("One\n\nTwo $y$"));
    auto &preview = shown.preview;
    QTest::keyClick(&preview, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(preview.selectedText(), QStringLiteral("One\nTwo $y$"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&preview, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("One\nTwo $y$"));

    // The context menu offers copy (only with a selection) and select all. It pops up without a
    // nested event loop: the event returns with the menu open.
    preview.clearSelection();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), preview.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&preview, &event);
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu && menu->isVisible());
    QStringList seen;
    bool copyEnabled = true;
    for (QAction *a : menu->actions()) {
        seen << a->text();
        if (a->text() == QStringLiteral("复制"))
            copyEnabled = a->isEnabled();
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
    QVERIFY(!copyEnabled);
    for (QAction *a : menu->actions()) {
        if (a->text() == QStringLiteral("全选"))
            a->trigger();
    }
    menu->close();
    QCOMPARE(preview.selectedText(), QStringLiteral("One\nTwo $y$"));
    QTRY_VERIFY(menu.isNull()); // a closed menu deletes itself

    // Focus going to another widget clears the selection.
    QWidget other;
    other.show();
    preview.setFocus();
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(&preview, &out);
    QVERIFY(!preview.hasSelectedText());
}

// The host may delete a view while its menu is open (a message list drops rows far from the
// viewport): the menu goes with the view, and nothing runs on either afterwards.
void TestMarkdownPreview::menuOpenWhileTheViewIsDeleted()
{
    auto *host = new QWidget;
    host->resize(400, 200);
    QPointer<MarkdownPreview> preview =
        new MarkdownPreview(QStringLiteral("Some text to copy"), testTheme(), {}, {}, {}, host);
    preview->setGeometry(0, 0, 400, 200);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host));
    QPointer<QMenu> menu;
    // The row goes while the menu is open, from the event loop that runs while it is open.
    QTimer::singleShot(0, host, [&] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        host->deleteLater();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), preview->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(preview, &event);
    QTRY_VERIFY(preview.isNull());
    QVERIFY(menu.isNull());
    QVERIFY(!QApplication::activePopupWidget());
}

void TestMarkdownPreview::doubleClickSelectsAWord()
{
    Shown shown(QStringLiteral("alpha beta gamma"));
    QTest::mouseDClick(&shown.preview, Qt::LeftButton, {}, shown.pointOf(0, 8));
    QCOMPARE(shown.preview.selectedText(), QStringLiteral("beta"));
}

void TestMarkdownPreview::linksCallOnLinkTapOnly()
{
    const QString text = QStringLiteral("Read [the **docs**](https://example.com/a) first.");
    QStringList tapped;
    MarkdownConfig config;
    config.onLinkTap = [&](const QString &url) { tapped << url; };
    Shown with(text, config);
    const MdLeafEntry &entry = with.d().placed.leaves.at(0);
    const MdTextLeaf::Object &link = entry.leaf->objects().at(0);
    const QPoint centre = (entry.origin + entry.leaf->objectRect(link).center()).toPoint();
    QTest::mouseClick(&with.preview, Qt::LeftButton, {}, centre);
    QCOMPARE(tapped, QStringList{QStringLiteral("https://example.com/a")});
    // A drag that starts on the link selects instead of tapping.
    QTest::mousePress(&with.preview, Qt::LeftButton, {}, centre);
    QTest::mouseMove(&with.preview, with.pointOf(0, 1));
    QTest::mouseRelease(&with.preview, Qt::LeftButton, {}, with.pointOf(0, 1));
    QCOMPARE(tapped.size(), 1);
    QVERIFY(with.preview.hasSelectedText());

    // A badge's tap opens its link.
    Shown badge(QStringLiteral("[![CI](https://i.org/b.svg)](https://a.org/ci)"), config);
    const MdLeafEntry &b = badge.d().placed.leaves.at(0);
    QTest::mouseClick(&badge.preview, Qt::LeftButton, {},
                      (b.origin + b.leaf->objectRect(b.leaf->objects().at(0)).center()).toPoint());
    QCOMPARE(tapped.last(), QStringLiteral("https://a.org/ci"));

    // Without the callback a tap does nothing, and the label still shows in the link colour.
    Shown without(text);
    const MdLeafEntry &e = without.d().placed.leaves.at(0);
    const QRectF r = e.leaf->objectRect(e.leaf->objects().at(0)).translated(e.origin);
    QTest::mouseClick(&without.preview, Qt::LeftButton, {}, r.center().toPoint());
    const QImage image = without.preview.grab().toImage();
    int blue = 0;
    for (int y = int(r.top()); y < int(r.bottom()); ++y)
        for (int x = int(r.left()); x < int(r.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > 180 && c.red() < 120)
                ++blue;
        }
    QVERIFY(blue > 20);

    // Hovering a link tells its real target as plain text; elsewhere no tooltip shows.
    Shown tricky(QStringLiteral("Go [here](https://example.com/<i>a</i>?q=1&r=2) now, or stay."));
    QVERIFY(QTest::qWaitForWindowExposed(&tricky.preview));
    const MdLeafEntry &t = tricky.d().placed.leaves.at(0);
    const QPoint onLink = (t.origin + t.leaf->objectRect(t.leaf->objects().at(0)).center()).toPoint();
    QHelpEvent help(QEvent::ToolTip, onLink, tricky.preview.mapToGlobal(onLink));
    QApplication::sendEvent(&tricky.preview, &help);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), markdownPlainToolTip(QStringLiteral("https://example.com/<i>a</i>?q=1&r=2")));
    QVERIFY(!QToolTip::text().contains(QStringLiteral("<i>")));
    const QPoint plain = tricky.pointOf(0, t.leaf->length() - 2);
    QHelpEvent away(QEvent::ToolTip, plain, tricky.preview.mapToGlobal(plain));
    QApplication::sendEvent(&tricky.preview, &away);
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestMarkdownPreview::reconcileKeepsWidgetsOfUnchangedBlocks()
{
    Shown shown(QStringLiteral("Intro\n\n```c\nint x;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTail"));
    const auto blocks = [&] { return shown.preview.findChildren<MarkdownBlockWidget *>(); };
    QCOMPARE(blocks().size(), 2);
    QPointer<CodeBlockWidget> code = qobject_cast<CodeBlockWidget *>(blocks()[0]);
    QVERIFY(code);
    QPointer<MarkdownBlockWidget> table = blocks()[1];
    QCOMPARE(code->codeView()->toPlainText(), QStringLiteral("int x;"));
    const QRect codeGeometry = code->geometry();

    // Text after them grows: the same widgets stay where they are.
    shown.set(shown.preview.data() + QStringLiteral(" grows"));
    QCOMPARE(blocks(), (QList<MarkdownBlockWidget *>{code.data(), table.data()}));
    QCOMPARE(code->geometry(), codeGeometry);

    // The code grows (a stream inside the block): the widget is updated in place.
    shown.set(QStringLiteral("Intro\n\n```c\nint x;\nint y;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nTail"));
    QCOMPARE(blocks(), (QList<MarkdownBlockWidget *>{code.data(), table.data()}));
    QCOMPARE(code->codeView()->toPlainText(), QStringLiteral("int x;\nint y;"));
    QVERIFY(code->geometry().height() > codeGeometry.height());
    QVERIFY(table->geometry().top() >= code->geometry().bottom());

    // A block of another kind at the code block's place: a new widget; the old one goes.
    shown.set(QStringLiteral("Intro\n\nNow a paragraph\n\n| a | b |\n|---|---|\n| 1 | 2 |"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!code);
    QCOMPARE(blocks(), QList<MarkdownBlockWidget *>{table.data()});

    // A new theme keeps the widgets too (their state would survive).
    shown.preview.setTheme(MarkdownTheme::dark());
    shown.settle();
    QCOMPARE(blocks(), QList<MarkdownBlockWidget *>{table.data()});
}

void TestMarkdownPreview::streamingEndsLikeOneBuild()
{
    const QString text = QString::fromUtf8(kKitchenSink);
    Shown streamed(QString(), {}, testTheme(), std::nullopt, {}, 700);
    for (qsizetype at = 20; at < text.size() + 20; at += 20) {
        streamed.preview.setData(text.left(at));
        streamed.preview.flush();
    }
    streamed.settle();
    Shown once(text, {}, testTheme(), std::nullopt, {}, 700);
    // Colours arrive from the highlighter's thread, and a growing diagram is drawn again at most
    // every 250 ms; compare once both views have caught up.
    const auto coloured = [](Shown &shown) {
        const auto blocks = shown.preview.findChildren<CodeBlockWidget *>();
        const auto diagrams = shown.preview.findChildren<MermaidBlockWidget *>();
        return std::all_of(blocks.begin(), blocks.end(), [](CodeBlockWidget *b) { return b->isHighlighted(); }) &&
               std::all_of(diagrams.begin(), diagrams.end(),
                           [](MermaidBlockWidget *d) { return d->diagramView()->source() == d->code(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(coloured(streamed) && coloured(once), 20000);
    // A late block height (a diagram drawn again on its timer) may still be on its way.
    const auto settled = [](Shown &shown) {
        shown.settle();
        return shown.preview.height() == shown.preview.heightForWidth(700);
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(streamed) && settled(once), 10000);
    QCOMPARE(streamed.preview.heightForWidth(700), once.preview.heightForWidth(700));
    QCOMPARE(streamed.allText(), once.allText());
    QCOMPARE(streamed.preview.findChildren<MarkdownBlockWidget *>().size(),
             once.preview.findChildren<MarkdownBlockWidget *>().size());
    QCOMPARE(streamed.preview.grab().toImage(), once.preview.grab().toImage());
}

void TestMarkdownPreview::streamingParsesLikeOneParse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chunk");
    const auto row = [](const char *name, const QString &text, int chunk) { QTest::newRow(name) << text << chunk; };
    row("kitchen sink by 20", QString::fromUtf8(kKitchenSink), 20);
    row("kitchen sink by 7", QString::fromUtf8(kKitchenSink), 7);
    // Later lines that change what earlier ones were.
    row("a separator makes a table", QStringLiteral("intro\nline\nname | value\n---\n| a | 1 |\n\nafter"), 1);
    row("a dash that stops being a separator", QStringLiteral("intro\nname | value\n-x joins the paragraph"), 1);
    row("a list goes on after blank lines", QStringLiteral("- a\n\n\n- b\n\n  more of b\n\n\nnext"), 1);
    row("a fence closes late", QStringLiteral("para\n\n```py\nx\n\n# not a heading\n```\n\n# heading"), 2);
    row("formula block", QStringLiteral("$$\nx\n\ny\n$$\ntext"), 1);
    row("quotes and footnotes", QStringLiteral("> a\n> b\n\n[^1]: x | y\n-\n\n> c"), 1);
    row("lines ending in CR", QStringLiteral("# a\r\n\r\n- b\r\n- c\r\n\r\ntext\r\n"), 3);
    row("nested list code", QStringLiteral("1. a\n   ```\n   code\n\n   ```\n2. b\n\n---\n***"), 2);
    row("formula forms", QString::fromUtf8(kMathForms), 1);
    // Openers whose closing line comes later: until it does, they are text and the lines after
    // them blocks of their own.
    row("a formula block closes late", QStringLiteral("intro\n\n$$\nx\n\n- a\n- b\n\n# y\n$$\nafter"), 1);
    row("an inline opener closes late", QStringLiteral("$$ a\n- b\n- c\n\n> d\n\n- e $$\n\ntext"), 1);
    row("a lone dollar closes late", QStringLiteral("$\n- x\n- y\n$\n\nz"), 1);
    row("a formula in a quote closes late", QStringLiteral("> $$\n> x\n>\n> - y\n> $$\n\nend"), 1);
    row("a bracket block in a list closes late", QStringLiteral("- a\n  \\[\n  x\n- b\n  \\]\n- c"), 1);
    row("fences as people open them",
        QStringLiteral(
            "text\n```c#\nint x;\n\n# no\n```\n\n````md\n```py\nx\n```\n````\n~~~ shell script\nls\n~~~\nafter"),
        1);
    row("an answer with CR LF line ends",
        QStringLiteral("# T\r\n\r\n```c++\r\nint x;\r\n```\r\n\r\n- a\r\n- $5\r\n\r\n$$\r\nx\r\n$$\r\n"), 1);
    row("an answer as people write it",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("markdown/answer_as_written.md"))), 5);
    row("an answer with lone CR line ends", QStringLiteral("# T\r\r- a\r- b\r\r```\rcode\r```\rend"), 2);
    row("a model answer with formulas in list items",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("answers/zh_integrals.md"))), 9);
    // A later line that makes the line before it a heading, or goes on with an item or a quote.
    row("setext headings", QStringLiteral("Title\n=====\n\ntext\nSub\n---\nmore\n\nA sentence.\n---\n"), 1);
    row("lazy lines", QStringLiteral("1. a\nb\n2. c\n\n> q\nr\n\n- x\n  > y\n  | t |\n  |---|\n  | 1 |\nz"), 1);
    row("tags and addresses",
        QStringLiteral("<details>\n<summary>S</summary>\n\na<br>b https://a.org/x_(y). ``c`d``\n</details>\n"), 1);
    row("a model answer with lists, quotes and tables in items",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/en_nested_lists_onboarding.md"))), 4);
    row("a model answer with break tags and addresses",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/zh_qwen_python_requests.md"))), 3);
    // Definitions at the end that turn earlier references into links.
    row("reference links defined later",
        QStringLiteral("- see [a][1]\n\n[b] and [c][]\n\n[1]: https://a.org\n[b]: http://b.org 'B'\n"), 1);
    row("a model answer with reference links",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/en_claude_reference_links.md"))), 3);
    row("a Chinese answer wrapped over lines",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/zh_qwen_cjk_line_wrap.md"))), 2);
    // Placeholders beside links, references with marks in their text and HTML around blocks.
    row("a model answer with placeholders and references",
        QString::fromUtf8(
            testsupport::readFixture(QStringLiteral("model_answers/en_chatgpt_cover_letter_placeholders.md"))),
        3);
    row("a model answer with README HTML",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/en_readme_html_badges.md"))), 5);
    row("a model answer with a reference and titles",
        QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/en_claude_regex_explainer.md"))), 4);
}

void TestMarkdownPreview::streamingParsesLikeOneParse()
{
    QFETCH(QString, text);
    QFETCH(int, chunk);
    MarkdownPreview preview;
    const BlockParser parser;
    for (qsizetype at = chunk; at < text.size() + chunk; at += chunk) {
        const QString shown = text.left(at);
        preview.setData(shown);
        preview.flush();
        const MdBlockList expected = parser.parse(shown);
        QVERIFY2(preview.d_func()->blocks == expected,
                 qPrintable(QStringLiteral("after %1 characters: %2 instead of %3")
                                .arg(shown.size())
                                .arg(dumpMarkdownTree(preview.d_func()->blocks), dumpMarkdownTree(expected))));
    }
}

void TestMarkdownPreview::anOpenFenceGrowsWhileItStreams()
{
    // The fence at the end of a streaming answer shows its code as it comes, in one block that
    // grows; once it closes, what follows it shows too.
    const QString head = QStringLiteral("Here:\n\n```c++\n");
    const QString code = QStringLiteral("int main() {\n    return 0;\n}");
    Shown shown(head);
    QPointer<MarkdownBlockWidget> block;
    for (qsizetype at = 1; at <= code.size(); ++at) {
        shown.set(head + code.left(at));
        const MdBlockList &blocks = shown.d().blocks;
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(blocks.back()->kind(), MdNodeKind::codeBlock);
        QCOMPARE(blocks.back()->as<MdCodeBlock>().code(), code.left(at));
        QCOMPARE(blocks.back()->as<MdCodeBlock>().language(), QStringView(u"c++"));
        const auto widgets = shown.preview.findChildren<MarkdownBlockWidget *>();
        QCOMPARE(widgets.size(), 1);
        if (!block)
            block = widgets.front();
        QCOMPARE(widgets.front(), block.data()); // updated in place
    }
    shown.set(head + code + QStringLiteral("\n```\n\nThat is **all**.\n\n- one\n- two"));
    QCOMPARE(dumpMarkdownTree(shown.d().blocks),
             QStringLiteral(R"t(p("Here:") fence("c++"; "int main() {\n    return 0;\n}") p("That is " b("all") ".") )t"
                            R"t(ul{li{p("one")} li{p("two")}})t"));
    QCOMPARE(shown.allText(), QStringLiteral("Here:\nThat is all.\n• one\n• two"));
}

void TestMarkdownPreview::updatesAreCoalescedToOnePerFrame()
{
    Shown shown(QStringLiteral("start"));
    const quint64 before = shown.d().generation;
    for (int i = 0; i < 50; ++i)
        shown.preview.setData(QStringLiteral("start ") + QString::number(i));
    QCOMPARE(shown.d().generation, before); // nothing built yet
    QTRY_COMPARE(shown.d().generation, before + 1);
    QCOMPARE(shown.allText(), QStringLiteral("start 49"));
    // A layout query builds at once what is pending.
    shown.preview.setData(QStringLiteral("# now"));
    QVERIFY(shown.preview.heightForWidth(600) > 40);
    QCOMPARE(shown.d().generation, before + 2);
}

void TestMarkdownPreview::drawsTheSameAfterFontPagesGoBack()
{
#ifndef Q_OS_LINUX
    QSKIP("Linux only");
#else
    const QString text = QString::fromUtf8(kKitchenSink);
    Shown shown(text, {}, testTheme(), std::nullopt, {}, 700);
    // (One list: the ends of two temporary lists are no range.)
    const auto highlighted = [&] {
        const QList<CodeBlockWidget *> blocks = shown.preview.findChildren<CodeBlockWidget *>();
        return std::all_of(blocks.begin(), blocks.end(), [](CodeBlockWidget *b) { return b->isHighlighted(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(highlighted(), 20000);
    const QImage before = shown.preview.grab().toImage();
    // Outlines are read from the face's file on every call, not kept: the glyphs of the Chinese
    // face and the Latin one, in two weights.
    const QString words = QStringLiteral("渲染示例：中文段落 with Latin words, 粗体 and ½ — ∑");
    const auto outlines = [&words](const QFont &base) {
        QList<QPainterPath> paths;
        for (const bool bold : {false, true}) {
            QFont font = base;
            font.setPixelSize(23);
            font.setBold(bold);
            QPainterPath path;
            path.addText(0, 30, font, words);
            paths.append(path);
        }
        return paths;
    };
    const QList<QPainterPath> read = outlines(shown.preview.font());
    QVERIFY(!read.front().isEmpty());
    QVERIFY(residentpages::resident(residentpages::isFontFile) > 0);
    QVERIFY(residentpages::release(residentpages::isFontFile) > 0);
    QCOMPARE(residentpages::resident(residentpages::isFontFile), 0);
    // Read again from the files' pages, now faulted in anew.
    QCOMPARE(outlines(shown.preview.font()), read);
    QVERIFY(residentpages::resident(residentpages::isFontFile) > 0);
    // And the view, painted again whole, with a theme switch in between that lays it out anew.
    residentpages::release(residentpages::isFontFile);
    shown.preview.setTheme(MarkdownTheme::dark());
    shown.settle();
    shown.preview.setTheme(testTheme());
    shown.settle();
    QCOMPARE(shown.preview.grab().toImage(), before);
#endif
}

void TestMarkdownPreview::badInput()
{
    QElapsedTimer timer;
    const auto check = [&](const char *name, const QString &text, const std::function<void(Shown &)> &more) {
        timer.start();
        Shown shown(text, {}, testTheme(), std::nullopt, {}, 700);
        QVERIFY2(shown.preview.heightForWidth(700) > 0, name);
        shown.preview.selectAll();
        QVERIFY2(shown.preview.hasSelectedText(), name);
        // Grows once more: the reconcile compares the old trees with the new.
        shown.set(text + QStringLiteral(" more"));
        shown.preview.grab();
        if (more)
            more(shown);
        qInfo("%s: %lld ms", name, qint64(timer.elapsed()));
    };

    check("10000 nested quotes", QString(10000, u'>') + QStringLiteral(" deep"), [](Shown &s) {
        QCOMPARE(s.allText(), QStringLiteral("deep more"));
        // The drawn indent stops growing: the text keeps most of the width.
        QVERIFY(s.d().placed.leaves.at(0).origin.x() <= MarkdownBuilder::kMaxDepth * 20.0 + 1);
    });
    check("quotes holding lists",
          QString(5000, u'>') + QStringLiteral("- item\n") + QString(5000, u'>') + QStringLiteral("  - nested"), nullptr);
    QString lists;
    for (int i = 0; i < 1000; ++i)
        lists += QString(i, u' ') + QStringLiteral("- x\n");
    check("1000 nested list levels", lists, [](Shown &s) {
        QVERIFY(s.d().placed.leaves.size() >= 1000);
        QVERIFY(s.d().placed.leaves.back().origin.x() < 700);
    });
    QString megabyte;
    while (megabyte.size() < 1000000)
        megabyte += QStringLiteral("lorem ipsum dolor 中文 sit amet ");
    check("1 MB paragraph", megabyte, nullptr);
    QString formulas;
    for (int i = 0; i < 5000; ++i)
        formulas += QStringLiteral("$x_{%1}$ ").arg(i);
    check("5000 inline formulas", formulas,
          [](Shown &s) { QCOMPARE(s.d().placed.leaves.at(0).leaf->objects().size(), size_t(5000)); });
    const QString surrogates = QStringLiteral("a") + QChar(0xD800) + QStringLiteral(" **b") + QChar(0xDC00) +
                               QStringLiteral("** $") + QChar(0xDBFF) + QStringLiteral("$ `") + QChar(0xDFFF) +
                               QStringLiteral("`");
    check("lone surrogates", surrogates, nullptr);
    check("formula that fails", QStringLiteral("$$\n\\begin{matrix\n$$\n\n$\\left($"),
          [](Shown &s) { QCOMPARE(s.allText(), QStringLiteral("$$\\begin{matrix$$\n$\\left($ more")); });
    check("huge list number", QStringLiteral("9223372036854775807. a\n2. b"), [](Shown &s) {
        QVERIFY(s.allText().startsWith(QStringLiteral("9223372036854775807. a\n-9223372036854775808. b")));
    });
}

void TestMarkdownPreview::sheets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("kitchen sink") << QStringLiteral("markdown_kitchen_sink") << QString::fromUtf8(kKitchenSink) << 720;
    QTest::newRow("formula forms") << QStringLiteral("markdown_math_forms") << QString::fromUtf8(kMathForms) << 720;
    QTest::newRow("a Chinese maths answer")
        << QStringLiteral("markdown_math_answer_zh")
        << QString::fromUtf8(testsupport::readFixture(QStringLiteral("answers/zh_quadratic_equation.md"))) << 720;
    QTest::newRow("an answer as people write it")
        << QStringLiteral("markdown_as_written")
        << QString::fromUtf8(testsupport::readFixture(QStringLiteral("markdown/answer_as_written.md"))) << 720;
    // Tables with breaks in their cells, nested blocks and long addresses in a narrow view.
    for (const char *file :
         {"en_docker_compose_setup", "en_nested_lists_onboarding", "zh_gemini_study_plan", "zh_qwen_python_requests",
          "en_claude_reference_links", "en_gemini_table_inline_mix", "en_gpt_numbered_paren_lists",
          "en_llama_blockquote_code", "zh_deepseek_nested_code_items", "zh_qwen_cjk_line_wrap", "en_readme_html_badges",
          "en_chatgpt_cover_letter_placeholders", "zh_gpt_phone_compare_tasks", "en_gemini_recipe_units_html"})
        QTest::newRow(qPrintable(QStringLiteral("%1, narrow").arg(QLatin1String(file))))
            << QStringLiteral("model_answer_narrow_") + QLatin1String(file)
            << QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/%1.md").arg(QLatin1String(file))))
            << 340;
    // Answers as today's models write them, one sheet each.
    const QDir models(testsupport::fixturePath(QStringLiteral("model_answers")));
    for (const QString &file : models.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(file)) << QStringLiteral("model_answer_") + QFileInfo(file).completeBaseName()
                                        << QString::fromUtf8(
                                               testsupport::readFixture(QStringLiteral("model_answers/") + file))
                                        << 720;
}

void TestMarkdownPreview::sheets()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, width);
    for (const bool dark : {false, true}) {
        QWidget page;
        MarkdownPreview *preview = showSheetPreview(page, text, dark, width);
        page.resize(width + 32, preview->heightForWidth(width) + 32);
        QCoreApplication::processEvents();
        preview->flush();
        QCOMPARE(preview->width(), width);
        QVERIFY(!testsupport::saveScreenshot(&page, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")))
                     .isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestMarkdownPreview)
#include "tst_markdown_preview.moc"
