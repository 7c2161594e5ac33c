/*
 * Checks the geometry a pie chart gets from its model: overall size, radius and centre, the angles
 * and label point of a slice, the wrapping legend, and the texts for shares and values. Models
 * come from a small builder with equal sections, from the real parser or are put together by hand,
 * then go through one helper that lays them out with a fake text measurer. The results are
 * compared with numbers worked out by hand, which can be exact because no real font is involved.
 */
#include "test_main.h"

#include "diagrams/pie/pie_layout.h"
#include "diagrams/pie/pie_parser.h"

#include <cmath>
#include <numbers>

class TestPieLayout : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test and takes a slot ending in _data as the table for
    // the slot of the same name without the ending. The two names must change together, and the
    // names given to QFETCH must match the columns.
    void sizes_data();
    void sizes();
    void slicesStartAtTwelveAndTurnClockwise();
    void percentagesSitOnTheBisector();
    void zeroTotalGivesEmptySlices();
    void infiniteValuesGiveNoNaN();
    void legendIsACentredWrappingRow();
    void longLabelsWrapAndGetTheirRoom();
    void percentText_data();
    void percentText();
    void showDataPutsTheValuesInTheLegend();
};

static constexpr double pi = std::numbers::pi;
static const double inf = DiagramConstraints::unbounded;

// Each section gets the value 1, so the slices are equal and only the count, the title and the
// constraints decide the size.
static PieModel model(int sections, const std::optional<QString> &title = std::nullopt)
{
    PieModel m;
    m.title = title;
    for (int i = 0; i < sections; ++i)
        m.sections.append({QStringLiteral("s%1").arg(i), 1});
    return m;
}

static PieLayoutModel lay(const PieModel &m, double w, double h)
{
    // At the label text size this measurer gives 6 per unit of text and 15 per line; the widths in
    // the legend tests are built from that.
    static const FakeDiagramTextMeasurer fake;
    return PieLayout(fake).layout(m, {w, h}, QelMermaidTheme::light());
}

// Angles are sums of sweeps and can be off by rounding. QCOMPARE compares doubles relatively,
// which leaves practically no room beside an expected 0, so the tolerance here is absolute. A NaN
// fails as well, since comparing with it is false.
static bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

// The height adds up from the top: 24, or 56 with a title, then the diameter, a gap of 32, 24 per
// legend row and 24 at the bottom. The centre lies one radius below the top part, so 24 + 110 =
// 134 without a title and 56 + 110 = 166 with one.
void TestPieLayout::sizes_data()
{
    QTest::addColumn<int>("sections");
    QTest::addColumn<bool>("titled");
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<double>("maxHeight");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("centerY");
    // 3 columns, 2 rows: H = 400 + 24 + 48 + 48; radius min(352, 392, 220) / 2.
    QTest::newRow("400 wide, 5 sections") << 5 << false << 400.0 << inf << 400.0 << 348.0 << 110.0 << 134.0;
    // 1 column, 3 rows: radius min(52, 92, 220) / 2 = 26, raised to 40.
    QTest::newRow("100 wide") << 3 << false << 100.0 << inf << 100.0 << 232.0 << 40.0 << 64.0;
    // The closing 24.0 makes the whole sum a double. Qt Test insists that a cell has exactly the
    // type of its column, so a plain int sum would stop the test.
    QTest::newRow("titled") << 2 << true << 400.0 << inf << 400.0 << 56 + 220 + 32 + 24 + 24.0 << 110.0 << 166.0;
    QTest::newRow("unbounded width is 300")
        << 2 << false << inf << inf << 300.0 << 24 + 220 + 32 + 24 + 24.0 << 110.0 << 134.0;
    QTest::newRow("NaN width is 300") << 2 << false << qQNaN() << inf << 300.0 << 324.0 << 110.0 << 134.0;
    // radius min(352, 300 - 24 - 48 - 32 - 24, 220) / 2 = 86.
    QTest::newRow("bounded height") << 5 << false << 400.0 << 300.0 << 400.0 << 300.0 << 86.0 << 110.0;
    // The smallest radius of 40 wins over the height limit: the result is 208 high although only
    // 50 were offered, so the maximum height is no firm bound on the result.
    QTest::newRow("tiny height") << 5 << false << 400.0 << 50.0 << 400.0 << 24 + 80 + 32 + 48 + 24.0 << 40.0 << 64.0;
    // 12 sections in 4 columns: 3 rows.
    QTest::newRow("12 sections, 600 wide")
        << 12 << true << 600.0 << inf << 600.0 << 56 + 220 + 32 + 72 + 24.0 << 110.0 << 166.0;
}

void TestPieLayout::sizes()
{
    QFETCH(int, sections);
    QFETCH(bool, titled);
    QFETCH(double, maxWidth);
    QFETCH(double, maxHeight);
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, radius);
    QFETCH(double, centerY);
    const PieLayoutModel l =
        lay(model(sections, titled ? std::optional(QStringLiteral("T")) : std::nullopt), maxWidth, maxHeight);
    QCOMPARE(l.width, width);
    QCOMPARE(l.height, height);
    QCOMPARE(l.radius, radius);
    QCOMPARE(l.centerX, width / 2);
    QCOMPARE(l.centerY, centerY);
    QCOMPARE(l.arcs.size(), sections);
}

// Angle 0 points to three o'clock and y runs downwards, so growing angles turn clockwise and
// twelve is -pi / 2. Of the total of 4, a gets a quarter and sweeps pi / 2, b therefore starts at
// 0, and c starts at pi / 2, which is six o'clock, and sweeps pi.
void TestPieLayout::slicesStartAtTwelveAndTurnClockwise()
{
    const PieModel m = PieParser().parse(QStringLiteral("pie\n\"a\": 1\n\"b\": 1\n\"c\": 2"));
    const PieLayoutModel l = lay(m, 400, inf);
    QCOMPARE(l.arcs.size(), 3);
    const double starts[] = {-pi / 2, 0, pi / 2};
    const double sweeps[] = {pi / 2, pi / 2, pi};
    const double fractions[] = {0.25, 0.25, 0.5};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(near(l.arcs[i].startAngle, starts[i]));
        QVERIFY(near(l.arcs[i].sweepAngle, sweeps[i]));
        QCOMPARE(l.arcs[i].fraction, fractions[i]);
        QCOMPARE(l.arcs[i].index, i);
        QCOMPARE(l.arcs[i].label, m.sections[i].label);
    }
    QCOMPARE(PieLayout::percentText(l.arcs[0].fraction), QStringLiteral("25.0%"));
    QCOMPARE(PieLayout::percentText(l.arcs[2].fraction), QStringLiteral("50.0%"));
}

// A label point is the centre plus 0.65 r along the slice's middle angle. With r = 110 and the
// centre at (200, 166), the middle of a is -pi / 4, giving about (250.6, 115.4); the middle of c
// is pi / 2 + pi / 2 = pi, giving (128.5, 166).
void TestPieLayout::percentagesSitOnTheBisector()
{
    const PieModel m = PieParser().parse(QStringLiteral("pie title T\n\"a\": 1\n\"b\": 1\n\"c\": 2"));
    const PieLayoutModel l = lay(m, 400, inf);
    const double r = l.radius;
    // a spans twelve to three: its text sits up and to the right at 0.65 r.
    QVERIFY(near(l.arcs[0].labelX, 200 + std::cos(-pi / 4) * 0.65 * r));
    QVERIFY(near(l.arcs[0].labelY, 56 + r + std::sin(-pi / 4) * 0.65 * r));
    // c spans six o'clock to twelve through nine: straight left.
    QVERIFY(near(l.arcs[2].labelX, 200 - 0.65 * r));
    QVERIFY(near(l.arcs[2].labelY, 56 + r));
}

// Dividing by this total would be 0 / 0, a NaN, so the shares have to be set to 0. The arcs still
// exist because the legend needs them, and as no sweep moves the angle on, they all start at
// twelve.
void TestPieLayout::zeroTotalGivesEmptySlices()
{
    const PieModel m = PieParser().parse(QStringLiteral("pie\n\"a\": 0\n\"b\": 0"));
    const PieLayoutModel l = lay(m, 400, inf);
    for (const PieArc &arc : l.arcs) {
        QCOMPARE(arc.fraction, 0.0);
        QCOMPARE(arc.sweepAngle, 0.0);
        QVERIFY(near(arc.startAngle, -pi / 2));
    }
    QCOMPARE(PieLayout::legendText(QStringLiteral("a"), l.arcs[0].fraction), QStringLiteral("a (0.0%)"));
}

// An infinite value makes the total infinite, and infinity / infinity is NaN. The parser yields
// infinity for a number too large for a double, so the layout must cope with it before the share
// reaches angles and label points.
void TestPieLayout::infiniteValuesGiveNoNaN()
{
    PieModel m = model(2);
    m.sections[0].value = qInf();
    const PieLayoutModel l = lay(m, 400, inf);
    for (const PieArc &arc : l.arcs) {
        QVERIFY(std::isfinite(arc.fraction) && std::isfinite(arc.sweepAngle));
        QVERIFY(std::isfinite(arc.labelX) && std::isfinite(arc.labelY));
    }
    QVERIFY(std::isfinite(l.height));
}

void TestPieLayout::legendIsACentredWrappingRow()
{
    const FakeDiagramTextMeasurer fake;
    const PieModel m = PieParser().parse(QStringLiteral("pie\n\"a\": 1\n\"b\": 1\n\"c\": 2\n\"d\": 0"));
    const PieLayoutModel l = lay(m, 300, inf);
    const DiagramTextStyle style = QelMermaidTheme::light().labelTextStyle; // 6 per unit, 15 high
    const PieLayout::Legend legend = PieLayout::legend(l.arcs, 300, style, fake);
    // Three items and two gaps of 16 take 242, so the run starts at (300 - 242) / 2 = 29 and the
    // second item at 29 + 70 + 16 = 115. A fourth would need 242 + 16 + 64 = 322.
    QCOMPARE(legend.items.size(), 4);
    // "a (25.0%)" is 9 units: 54, so an item is 12 + 4 + 54 = 70 wide; three fit in 300 (242).
    QCOMPARE(legend.items[0].text, QStringLiteral("a (25.0%)"));
    QCOMPARE(legend.items[0].rect, QRectF(29, 0, 70, 15));
    QCOMPARE(legend.items[1].rect, QRectF(115, 0, 70, 15));
    QCOMPARE(legend.items[2].rect, QRectF(201, 0, 70, 15));
    // The swatch of 12 is centred in the line of 15, hence 1.5 from the top.
    QCOMPARE(legend.items[0].swatch, QRectF(29, 1.5, 12, 12));
    QCOMPARE(legend.items[0].textBox, QRectF(45, 0, 54, 15));
    // The fourth starts a second run, 6 below, centred on its own.
    QCOMPARE(legend.items[3].text, QStringLiteral("d (0.0%)"));
    QCOMPARE(legend.items[3].rect, QRectF(118, 21, 64, 15));
    QCOMPARE(legend.height, 36.0);
}

// The share counts towards the wrapping: 50 letters and " (50.0%)" make 58 units, or 348. Each
// item fills a run of its own, so the legend is 30 + 6 + 30 = 66 high.
void TestPieLayout::longLabelsWrapAndGetTheirRoom()
{
    const FakeDiagramTextMeasurer fake;
    PieModel m;
    m.sections.append({QString(50, QLatin1Char('x')), 1});
    m.sections.append({QString(50, QLatin1Char('y')), 1});
    const PieLayoutModel l = lay(m, 200, inf);
    const PieLayout::Legend legend = PieLayout::legend(l.arcs, 200, QelMermaidTheme::light().labelTextStyle, fake);
    // 58 units do not fit in 200 - 16: the text wraps in 184 (30 units a line, 2 lines).
    QCOMPARE(legend.items[0].textBox.size(), QSizeF(180, 30));
    QVERIFY(legend.items[0].rect.right() <= 200);
    QCOMPARE(legend.height, 66.0);
    // Two rows of 24 would not hold it; the picture grows instead of cutting the legend off.
    QCOMPARE(l.radius, 76.0);
    QCOMPARE(l.height, 24 + 152 + 32 + 66 + 24.0);
}

// The total is 471.75, so Rats has 0.053 percent, which rounds up to 0.1%.
void TestPieLayout::showDataPutsTheValuesInTheLegend()
{
    const QString sections = QStringLiteral("\n\"Dogs\" : 386\n\"Cats\" : 85.5\n\"Rats\" : 0.25");
    const PieLayoutModel shown = lay(PieParser().parse(QStringLiteral("pie showData title Pets") + sections), 600, inf);
    QVERIFY(shown.showData);
    QStringList texts;
    for (const PieLegendItem &item : shown.legend.items)
        texts << item.text;
    QCOMPARE(texts, (QStringList{QStringLiteral("Dogs [386] (81.8%)"), QStringLiteral("Cats [85.5] (18.1%)"),
                                 QStringLiteral("Rats [0.25] (0.1%)")}));
    // Without the switch the legend gives the shares alone; the slices are the same.
    const PieLayoutModel plain = lay(PieParser().parse(QStringLiteral("pie title Pets") + sections), 600, inf);
    QCOMPARE(plain.legend.items.first().text, QStringLiteral("Dogs (81.8%)"));
    QCOMPARE(plain.arcs.size(), shown.arcs.size());
    QCOMPARE(plain.arcs.last().sweepAngle, shown.arcs.last().sweepAngle);
    QCOMPARE(PieLayout::valueText(1e20), QStringLiteral("1e+20"));
    QCOMPARE(PieLayout::valueText(1200), QStringLiteral("1200"));
}

void TestPieLayout::percentText_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::newRow("quarter") << 0.25 << "25.0%";
    QTest::newRow("third") << 1.0 / 3 << "33.3%";
    QTest::newRow("two thirds") << 2.0 / 3 << "66.7%";
    QTest::newRow("all") << 1.0 << "100.0%";
    QTest::newRow("none") << 0.0 << "0.0%";
    // 0.0625 is exact in binary, so 6.25 is a true tie; rounding half to even would give 6.2.
    QTest::newRow("exact tie rounds up") << 0.0625 << "6.3%";
    QTest::newRow("tiny") << 0.0004 << "0.0%";
}

void TestPieLayout::percentText()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QCOMPARE(PieLayout::percentText(fraction), text);
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
SOLVANE_TEST_MAIN(TestPieLayout)
#include "tst_pie_layout.moc"
