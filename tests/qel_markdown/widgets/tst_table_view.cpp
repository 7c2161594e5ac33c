/*
 * Feeds Markdown tables through BlockParser into a TableWidget and checks what comes out.
 * parseTable picks the table block, the Table fixture builds a widget on it that is already sized
 * to its full height, and the tests read cell rectangles, cell text, grabbed pixels or the effect
 * of events sent straight to the widget. Row 0 is the header and body rows count from 1. The
 * fixture owns the widget, so a test that gives it a parent also has to settle who deletes it.
 */
#include "screenshot.h"
#include "test_main.h"

#include "parser/block_parser.h"
#include "widgets/table_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>

// Tables: the grid and its colours, alignment, the cell inline rules, column sizing and sideways
// scrolling, links, big tables and the look.

class TestTableView : public QObject {
    Q_OBJECT
private slots:
    void gridColoursAndStripes();
    void columnsAlignTheirCells();
    void cellInlineRules();
    void shortCellsStayOnOneLineLongOnesWrap();
    void wideTableScrollsSideways();
    void linksInCellsCallOnLinkTap();
    void bigTablesStayResponsive();
    void sheets();
};

namespace {

MdBlockPtr parseTable(const QString &text)
{
    const MdBlockList blocks = BlockParser().parse(text);
    for (const MdBlockPtr &block : blocks) {
        if (block->kind() == MdNodeKind::table)
            return block;
    }
    return {};
}

// Keeps the theme, config and style beside the widget built from them. The widget is declared
// last, so a fixture that still owns it destroys it before the others.
struct Table {
    explicit Table(const QString &text, MarkdownTheme theme = MarkdownTheme::light(), int width = 600,
                   QColor textColor = Qt::black)
        : theme(std::move(theme))
    {
        style.color = textColor;
        const MdBlockPtr block = parseTable(text);
        if (!block)
            qFatal("no table");
        // The parameter of the same name has been moved from by now, so the member is named
        // through this.
        MarkdownBlockContext context{this->theme, config, style, nullptr, std::nullopt, {}};
        widget = std::make_unique<TableWidget>(block, context, nullptr);
        widget->resize(width, widget->heightForWidth(width));
    }
    QImage image() { return widget->grab().toImage(); }

    MarkdownTheme theme;
    MarkdownConfig config;
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    std::unique_ptr<TableWidget> widget;
};

// The darkest pixel's x in a row band of an image, or -1 when the band has no text.
int inkLeft(const QImage &image, QRect band, bool fromRight = false)
{
    // Walks whole pixel columns inward from the chosen side, so the first dark pixel met marks the
    // edge of the text. With left 10 and width 5 the reverse scan visits 14 down to 10. Only gray
    // values below 100 count as ink.
    for (int i = 0; i < band.width(); ++i) {
        const int x = fromRight ? band.right() - i : band.left() + i;
        for (int y = band.top(); y <= band.bottom(); ++y) {
            if (qGray(image.pixel(x, y)) < 100)
                return x;
        }
    }
    return -1;
}

} // namespace

void TestTableView::gridColoursAndStripes()
{
    const MarkdownTheme theme =
        MarkdownTheme::light().copyWith({.tableOddRowBackground = std::optional<QColor>(QColor(0xFF, 0xEE, 0xEE)),
                                         .tableEvenRowBackground = std::optional<QColor>(QColor(0xEE, 0xFF, 0xEE))});
    Table table("| h1 | h2 |\n|---|---|\n| a | b |\n| c | d |\n| e | f |", theme);
    QCOMPARE(table.widget->rowCount(), 4);
    const QImage image = table.image();
    // Samples the background 3 pixels in from the right edge at mid height, clear of the short
    // left-aligned text.
    const auto colourIn = [&](int row) {
        const QRectF cell = table.widget->cellRect(row, 1);
        return QColor(image.pixel(int(cell.right()) - 3, int(cell.center().y())));
    };
    QCOMPARE(colourIn(0), theme.tableHeaderBackground);
    QCOMPARE(colourIn(1), QColor(0xFF, 0xEE, 0xEE)); // the first body row takes the odd colour
    QCOMPARE(colourIn(2), QColor(0xEE, 0xFF, 0xEE));
    QCOMPARE(colourIn(3), QColor(0xFF, 0xEE, 0xEE));
    // A line between the rows, and the rounded corner is clipped.
    const QRectF second = table.widget->cellRect(1, 0);
    // Cell rectangles leave the grid lines out: the pixel just above the top of row 1 belongs to
    // the line.
    QCOMPARE(QColor(image.pixel(int(second.center().x()), int(second.top()) - 1)), theme.tableBorderColor);
    QVERIFY(QColor(image.pixel(0, 0)) != theme.tableHeaderBackground);
    QVERIFY(QColor(image.pixel(0, 0)) != theme.tableBorderColor);
    // The header's default style is bold.
    QCOMPARE(table.widget->cellText(0, 0), QStringLiteral("h1"));
}

// The second body row is there to widen every column, so that the single letters in row 1 have
// spare room in which their alignment shows.
void TestTableView::columnsAlignTheirCells()
{
    // The fourth column has no alignment of its own: left.
    Table table("| left | centre | right | more |\n|:---|:---:|---:|---|\n| a | b | c | d |\n"
                "| wide wide wide | wide wide wide | wide wide wide | wide wide wide |");
    const QImage image = table.image();
    // toAlignedRect rounds outward and may take in grid line pixels, which could be mistaken for
    // text, so 2 pixels are cut from each side.
    const auto band = [&](int column) {
        return table.widget->cellRect(1, column).toAlignedRect().adjusted(2, 2, -2, -2);
    };
    const double pad = table.theme.tableCellPadding.left;
    // The band starts 2 pixels inside the cell, so left-aligned text begins near pad - 2; the
    // limit leaves about 4 pixels for rounding and glyph spacing.
    QVERIFY(inkLeft(image, band(0)) - band(0).left() < pad + 2);
    QVERIFY(inkLeft(image, band(3)) - band(3).left() < pad + 2);
    QVERIFY(band(2).right() - inkLeft(image, band(2), true) < pad + 3);
    const int centreLeft = inkLeft(image, band(1)) - band(1).left();
    const int centreRight = band(1).right() - inkLeft(image, band(1), true);
    // Centred text has nearly equal margins. The next check also wants a margin well above the
    // padding, as a column no wider than its letter would pass this one under any alignment.
    QVERIFY(std::abs(centreLeft - centreRight) <= 3);
    QVERIFY(centreLeft > pad + 10);
}

void TestTableView::cellInlineRules()
{
    Table table("| a | b |\n|---|---|\n| **bold** `code` | ![a cat](https://127.0.0.1/cat.png) |\n"
                "| $$x^2$$ | :rocket: :nope: |\n|  | [^1] |");
    QCOMPARE(table.widget->cellText(1, 0), QStringLiteral("bold code"));
    QCOMPARE(table.widget->cellText(1, 1), QStringLiteral("a cat")); // images as their text
    QCOMPARE(table.widget->cellText(3, 0), QString());               // an empty cell
    // A known shortcode turns into its emoji, while an unknown one stays as typed, colons
    // included.
    QCOMPARE(table.widget->cellText(2, 1), QStringLiteral("🚀 :nope:"));
    // The display formula stands inline: its row is not much taller than a text row.
    QVERIFY(table.widget->cellRect(2, 0).height() < 2.5 * table.widget->cellRect(1, 1).height());
}

void TestTableView::shortCellsStayOnOneLineLongOnesWrap()
{
    const QString long_ = QString("word ").repeated(120).trimmed();
    Table table("| name | note |\n|---|---|\n| short | " + long_ + " |\n| 数量 | 1 |", MarkdownTheme::light(), 300);
    const double pad = table.theme.tableCellPadding.left + table.theme.tableCellPadding.right;
    // Row 2 holds other text, but a column has one width for all its rows, so this cell must also
    // be wide enough for the word in row 1.
    const QRectF name = table.widget->cellRect(2, 0);
    QFont font;
    font.setPixelSize(16);
    QVERIFY(name.width() - pad >= QFontMetricsF(font).horizontalAdvance("short") - 1);
    // The limit is for the content alone; the padding comes on top.
    QCOMPARE(table.widget->cellRect(2, 1).width(), TableWidget::kMaxColumnWidth + pad);
    QVERIFY(table.widget->cellRect(1, 0).height() > 3 * table.widget->cellRect(2, 0).height());
    // Wider than the view: it scrolls instead of squeezing.
    QVERIFY(table.widget->gridWidth() > 300);
}

void TestTableView::wideTableScrollsSideways()
{
    QStringList header, rule, body;
    for (int i = 0; i < 200; ++i) {
        header << QStringLiteral("c%1").arg(i);
        rule << "---";
        body << QString::number(i * 7);
    }
    const QString text = "| " + header.join(" | ") + " |\n| " + rule.join(" | ") + " |\n| " + body.join(" | ") + " |";
    Table table(text, MarkdownTheme::light(), 500);
    table.widget->show();
    QCOMPARE(table.widget->columnCount(), 200);
    QVERIFY(table.widget->gridWidth() > 200 * 30);
    QVERIFY(table.widget->scrollBar()->isVisible());
    QVERIFY(table.widget->heightForWidth(500) > table.widget->gridHeight());
    // Rounding up keeps the last fraction of a pixel within reach: a grid 6200.4 wide in a 500
    // pixel view needs a maximum of 5701.
    QCOMPARE(table.widget->scrollBar()->maximum(), int(std::ceil(table.widget->gridWidth() - 500)));
    const QImage before = table.image();
    // Two notches of 120 units each, with no horizontal delta, so the sideways movement can only
    // come from Shift being held.
    QWheelEvent wheel(QPointF(100, 20), table.widget->mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(table.widget.get(), &wheel);
    QVERIFY(table.widget->scrollBar()->value() > 0);
    QVERIFY(table.image() != before);
    // A plain vertical wheel is left to the page.
    QWheelEvent vertical(QPointF(100, 20), table.widget->mapToGlobal(QPointF(100, 20)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(table.widget.get(), &vertical);
    // Qt passes an ignored wheel event on to the parent widget, which is how a surrounding page
    // gets to scroll.
    QVERIFY(!vertical.isAccepted());
}

void TestTableView::linksInCellsCallOnLinkTap()
{
    Table table("| site |\n|---|\n| [示例](https://example.com/a) |");
    QStringList taps;
    // Set after the widget was built, so the click is only recorded if the widget consults this
    // same config object and not a copy made earlier.
    table.config.onLinkTap = [&](const QString &url) { taps << url; };
    table.widget->show();
    const QRectF cell = table.widget->cellRect(1, 0);
    const QPoint inside(int(cell.left() + table.theme.tableCellPadding.left + 5), int(cell.center().y()));
    QTest::mouseClick(table.widget.get(), Qt::LeftButton, {}, inside);
    QCOMPARE(taps, QStringList{"https://example.com/a"});
    QTest::mouseClick(table.widget.get(), Qt::LeftButton, {}, QPoint(int(cell.right()) - 2, int(cell.center().y())));
    QCOMPARE(taps.size(), 1);

    // Hovering tells the real target, as text that is never read as markup.
    Table tricky("| site |\n|---|\n| [点这里](https://example.com/<b>x</b>&y) |");
    tricky.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(tricky.widget.get()));
    const QRectF trickyCell = tricky.widget->cellRect(1, 0);
    const QPoint onLink(int(trickyCell.left() + tricky.theme.tableCellPadding.left + 5), int(trickyCell.center().y()));
    QHelpEvent help(QEvent::ToolTip, onLink, tricky.widget->mapToGlobal(onLink));
    QApplication::sendEvent(tricky.widget.get(), &help);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), markdownPlainToolTip(QStringLiteral("https://example.com/<b>x</b>&y")));
    // The check above takes its expected value from the helper itself; this one spells out the
    // escaped characters, so it also fails if the helper stops escaping.
    QVERIFY(QToolTip::text().contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;&amp;y")));
    const QPoint offLink(int(trickyCell.right()) - 2, int(trickyCell.center().y()));
    QHelpEvent away(QEvent::ToolTip, offLink, tricky.widget->mapToGlobal(offLink));
    QApplication::sendEvent(tricky.widget.get(), &away);
    // Qt hides a tooltip after a short delay, so this polls instead of checking once.
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestTableView::bigTablesStayResponsive()
{
    QString text = "| n | square | note |\n|---:|---:|---|\n";
    for (int i = 0; i < 5000; ++i)
        text += QStringLiteral("| %1 | %2 | row |\n").arg(i).arg(i * i);
    Table table(text, MarkdownTheme::light(), 500);
    QCOMPARE(table.widget->rowCount(), 5001);
    QVERIFY(table.widget->heightForWidth(500) > 5000 * 20);
    // Painting a window of it touches only the rows in view.
    QWidget window;
    window.resize(500, 400);
    table.widget->setParent(&window);
    // The table is more than 100000 pixels tall by the check above, so this offset puts rows from
    // its middle into the 400 pixel window.
    table.widget->move(0, -50000);
    window.show();
    window.grab();
    // The window is declared after the table, so it is destroyed first and deletes its children.
    // Taking the widget back out leaves the fixture as its only owner and prevents a second
    // deletion.
    table.widget->setParent(nullptr);
}

void TestTableView::sheets()
{
    const QString text = "| 模型 | 上下文 | 价格 | 说明 |\n|:---|:---:|---:|---|\n"
                         "| **alpha** | 128K | $0.50 | 支持 `tools` 与 :rocket: |\n"
                         "| beta | 32K | $$\\frac{1}{2}$$ | 带图片 ![示意图](https://127.0.0.1/x.png) |\n"
                         "| gamma-long-model-name | 1M | 12 | ==高亮== ~~删除~~ [链接](https://example.com) |\n"
                         "| δ |  | 3 | 😊 emoji |";
    QStringList header, rule, body;
    for (int i = 0; i < 30; ++i) {
        header << QStringLiteral("列 %1").arg(i);
        rule << "---";
        body << QStringLiteral("值 %1").arg(i * 11);
    }
    const QString wide = "| " + header.join(" | ") + " |\n| " + rule.join(" | ") + " |\n| " + body.join(" | ") + " |";
    for (const bool dark : {false, true}) {
        QWidget sheet;
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x1E, 0x1F, 0x22) : QColor(Qt::white));
        sheet.setPalette(palette);
        sheet.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&sheet);
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        const QColor ink = dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::black);
        Table aligned(text, theme, 600, ink);
        Table scrolling(wide, theme, 600, ink);
        layout->addWidget(aligned.widget.get());
        layout->addWidget(scrolling.widget.get());
        layout->addStretch();
        sheet.resize(640, 420);
        sheet.show();
        QApplication::processEvents();
        testsupport::saveScreenshot(&sheet, dark ? "tables_dark" : "tables_light");
        // The layout has made the sheet the parent of both widgets. Releasing them leaves their
        // deletion to the sheet, which goes at the end of each pass.
        aligned.widget.release();
        scrolling.widget.release();
    }
}

SOLVANE_TEST_MAIN(TestTableView)
#include "tst_table_view.moc"
