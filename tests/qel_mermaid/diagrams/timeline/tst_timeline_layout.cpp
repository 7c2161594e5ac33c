/*
 * Pins down the geometry of the timeline layout: card sizes and sides, spacing, section pills, the
 * title and the total size. The tests write a small source, which the parser turns into events and
 * the layout into cards placed from top to bottom along an axis. Positions build on each other: a
 * card's y is the end of the one before plus the spacing, so one changed height moves everything
 * below it. The expected numbers also rest on the fake measurer, and a change there shifts them
 * too.
 */
#include "test_main.h"

#include "diagrams/timeline/timeline_layout.h"
#include "diagrams/timeline/timeline_parser.h"
#include "diagrams/timeline/timeline_seams_p.h"

class TestTimelineLayout : public QObject {
    Q_OBJECT
private slots:
    void cardWidths_data();
    void cardWidths();
    void cardsGoDownTheAxis();
    void sideModes_data();
    void sideModes();
    void eventsOfOnePeriodStayTogether();
    void sectionMarkers();
    void cardHeights();
    void titles();
    void spacingFromTheStyle();
    void narrowWidthsKeepCardsInside_data();
    void narrowWidthsKeepCardsInside();
};

namespace {

// In the numbers below a line is 1.25 times the font size high and a character half the font size
// wide: 17.5 and 7 at size 14, 15 and 6 at size 12, 20 and 8 at size 16.
const FakeDiagramTextMeasurer fake;

// Height is left unbounded, so only the width shapes the result. The default of 1000 puts the axis
// at 500 and gives cards their full width of 260.
TimelineLayoutModel lay(const QString &body, double width = 1000)
{
    return TimelineLayout(fake).layout(TimelineParser().parse(QStringLiteral("timeline\n") + body),
                                       {width, DiagramConstraints::unbounded}, QelMermaidTheme::light());
}

QString sides(const TimelineLayoutModel &l)
{
    QString out;
    for (const LayoutTimelineEvent &e : l.events)
        out += e.isLeft ? QLatin1Char('L') : QLatin1Char('R');
    return out;
}

} // namespace

void TestTimelineLayout::cardWidths_data()
{
    QTest::addColumn<double>("offered");
    QTest::addColumn<double>("card");
    QTest::addColumn<double>("width");
    QTest::newRow("1000") << 1000.0 << 260.0 << 1000.0;
    QTest::newRow("700") << 700.0 << 252.0 << 700.0;
    // Without a usable width, whether unbounded or not a number, the layout falls back to 800.
    QTest::newRow("unbounded") << DiagramConstraints::unbounded << 260.0 << 800.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 260.0 << 800.0;
    // The card is already at its minimum of 140 here, but two of them still fit, so the drawing
    // keeps the offered width.
    QTest::newRow("360") << 360.0 << 140.0 << 360.0;
    // 98 raised to 140; two cards and their gaps need 352, so the drawing grows to that.
    QTest::newRow("300") << 300.0 << 140.0 << 352.0;
    // Zero does not count as missing and gets no fallback to 800; it ends at the same minimum as
    // 300. That is 2 * (140 + 28 + 8) = 352: card, gap to the axis and room at the outer edge.
    QTest::newRow("0") << 0.0 << 140.0 << 352.0;
}

void TestTimelineLayout::cardWidths()
{
    QFETCH(double, offered);
    QFETCH(double, card);
    QFETCH(double, width);
    const TimelineLayoutModel l = lay(QStringLiteral("2001 : a\n2002 : b"), offered);
    QCOMPARE(l.width, width);
    QCOMPARE(l.axisX, width / 2);
    for (const LayoutTimelineEvent &e : l.events) {
        QCOMPARE(e.width, card);
        QCOMPARE(e.axisX, width / 2);
    }
}

void TestTimelineLayout::cardsGoDownTheAxis()
{
    const TimelineLayoutModel l = lay(QStringLiteral("2001 : a\n2002 : b\n2003 : c"));
    QCOMPARE(l.axisX, 500.0);
    QCOMPARE(l.axisWidth, 1.5);
    QCOMPARE(l.markerStyle, TimelineMarkerStyle::filled);
    QCOMPARE(sides(l), QStringLiteral("LRL"));
    const LayoutTimelineEvent &first = l.events[0];
    // The left card ends 28 before the axis, at 500 - 28 = 472, and starts 260 earlier. The right
    // one mirrors it from 528 to 788.
    QCOMPARE(first.x, 212.0);
    QCOMPARE(first.x + first.width, 472.0);
    QCOMPARE(l.events[1].x, 528.0);
    QCOMPARE(l.events[1].x + l.events[1].width, 788.0);
    // Period 17.5 high, text 15, padding 20, gap 6: 58.5, rounded up to 59, plus 4.
    QCOMPARE(first.y, 44.0);
    QCOMPARE(first.height, 63.0);
    QCOMPARE(first.markerY, 44 + 31.5);
    // Cards follow each other at steps of 63 + 18 = 81: 44, 125, 206. The total height counts the
    // spacing after the last card as well, then 24 more: 311.
    QCOMPARE(l.events[1].y, 44.0 + 63 + 18);
    QCOMPARE(l.events[2].y, 44.0 + 2 * (63 + 18));
    QCOMPARE(l.height, 44.0 + 3 * (63 + 18) + 24);
    QCOMPARE(first.period, QStringLiteral("2001"));
    QCOMPARE(first.text, QStringLiteral("a"));
}

void TestTimelineLayout::sideModes_data()
{
    QTest::addColumn<QString>("directive");
    QTest::addColumn<QString>("sides");
    QTest::newRow("alternating") << ""
                                 << "LRLR";
    QTest::newRow("right") << "side right"
                           << "RRRR";
    QTest::newRow("left") << "side left"
                          << "LLLL";
}

void TestTimelineLayout::sideModes()
{
    QFETCH(QString, directive);
    QFETCH(QString, sides);
    // Counting goes on across sections.
    const TimelineLayoutModel l = lay(directive + QStringLiteral("\n1 : a\nsection S\n2 : b\n3 : c\nsection T\n4 : d"));
    // The fetched variable hides the function of the same name, so the call needs the leading
    // colons.
    QCOMPARE(::sides(l), sides);
}

void TestTimelineLayout::eventsOfOnePeriodStayTogether()
{
    // The events of one period share one card, a line each; the next period changes side.
    const TimelineLayoutModel l = lay(QStringLiteral("2001 : a : b\n: c\n2002 : d\nsection S\n2002 : e"));
    // The parser delivers five events here, and the layout merges the three of 2001. Sides go by
    // card and not by event, which puts 2002 on the right.
    QCOMPARE(sides(l), QStringLiteral("LRL"));
    QCOMPARE(l.events[0].period, QStringLiteral("2001"));
    // Bullets appear where a card holds several events; a single one, like "d", stands without.
    QCOMPARE(l.events[0].text, QStringLiteral("\u2022 a\n\u2022 b\n\u2022 c"));
    QCOMPARE(l.events[1].text, QStringLiteral("d"));
    // Three text lines give 17.5 + 20 + 6 + 45 = 88.5, rounded up to 89, plus 4: 93 against 63 for
    // one line.
    QVERIFY(l.events[0].height > l.events[1].height);
    QCOMPARE(l.events[1].y, l.events[0].y + l.events[0].height + 18);
    // A new section starts a new card, even under the same period.
    QCOMPARE(l.sections.size(), 1);
    QCOMPARE(l.events[2].text, QStringLiteral("e"));
    QVERIFY(l.events[2].y > l.sections[0].pill.bottom());
    QCOMPARE(l.height, l.events[2].y + 63 + 18 + 24);
    for (const LayoutTimelineEvent &e : l.events)
        QCOMPARE(e.markerY, e.y + e.height / 2);
}

void TestTimelineLayout::sectionMarkers()
{
    const TimelineLayoutModel l =
        lay(QStringLiteral("0 : before\nsection A\n1 : a\nsection A\n2 : again\nsection B\n3 : b"));
    QCOMPARE(l.sections.size(), 2);
    const LayoutTimelineSectionMarker &a = l.sections[0];
    QCOMPARE(a.title, QStringLiteral("A"));
    // After the first card (44 + 63 + 18 = 125): the pill 22 lower, the next card 46 lower.
    QCOMPARE(a.y, 125.0 + 22);
    // One letter is 6 wide and 15 high. With 10 of padding left and right and 4 above and below,
    // the pill is 26 by 23, centred on the axis. It ends at 170, just above the next card at 171.
    QCOMPARE(a.pill, QRectF(500 - 13, 147, 26, 23));
    QCOMPARE(l.events[1].y, 125.0 + 46);
    // The repeated name made no marker.
    QCOMPARE(l.events[2].y, l.events[1].y + 63 + 18);
    QCOMPARE(l.sections[1].title, QStringLiteral("B"));
    QCOMPARE(l.sections[1].y, l.events[2].y + 63 + 18 + 22);
    // A section name too long for one line wraps in its pill, and the pill's band grows with it.
    const TimelineLayoutModel longName =
        lay(QStringLiteral("section ") + QString(100, QLatin1Char('s')) + QStringLiteral("\n1 : a"), 300);
    const QRectF pill = longName.sections[0].pill;
    // A wrapped pill may reach the margins of 16 exactly, so the tolerance takes up the rounding
    // in its edges.
    QVERIFY(pill.left() >= 16 - 1e-9 && pill.right() <= longName.width - 16 + 1e-9);
    QVERIFY(pill.height() > 23);
    QVERIFY(longName.events[0].y >= pill.bottom());
}

void TestTimelineLayout::cardHeights()
{
    // A long period wraps to three lines and is cut there; a long text wraps at the card's inner
    // width (236 at 1000).
    const TimelineLayoutModel l = lay(QStringLiteral("%1 : short\n2 : %2\n3 : one\n  two\n  three")
                                          .arg(QString(80, QLatin1Char('p')), QString(100, QLatin1Char('t'))));
    // 80 characters at 7 each in 236 make 33 a line, so three lines. The sum of 93.5 is rounded up
    // to 94, and with 4 more the card is 98 high.
    QCOMPARE(l.events[0].height, std::ceil(3 * 17.5 + 20 + 6 + 15) + 4);
    // 100 characters at 6 per character in 236: 39 a line, 3 lines.
    QCOMPARE(l.events[1].height, std::ceil(17.5 + 20 + 6 + 45) + 4);
    QCOMPARE(l.events[2].text, QStringLiteral("one\ntwo\nthree"));
    QCOMPARE(l.events[2].height, std::ceil(17.5 + 20 + 6 + 45) + 4);
    // A card is at least 56 high.
    TimelineLayout layout(fake);
    // With fonts of size 4 both lines are 5 high, and 5 + 5 + 20 + 6 + 4 comes to only 40. The
    // minimum therefore decides the result.
    QelMermaidTheme small = QelMermaidTheme::light();
    small.nodeTextStyle.fontSize = 4;
    small.labelTextStyle.fontSize = 4;
    QCOMPARE(TimelineLayoutSeam::measureEventHeight(layout, {QStringLiteral("1"), QStringLiteral("x"), std::nullopt},
                                                    small, 200),
             56.0);
}

void TestTimelineLayout::titles()
{
    TimelineLayoutModel l = lay(QStringLiteral("title Short\n1 : a"));
    QCOMPARE(l.title, std::optional<QString>(QStringLiteral("Short")));
    // 12 above the title, 20 for its single line, then 26 and 20 below it. Without a title the
    // first card starts at 44.
    QCOMPARE(l.events[0].y, 78.0);
    // A title that wraps to three lines (16 pixels, 8 a character, 368 wide) pushes the cards down.
    l = lay(QStringLiteral("title ") + QString(100, QLatin1Char('t')) + QStringLiteral("\n1 : a"), 400);
    // 368 / 8 gives 46 characters a line, so 100 need three lines. Those are 60 high instead of
    // 20, which moves the card from 78 to 118.
    QCOMPARE(l.events[0].y, 12.0 + 60 + 26 + 20);
}

void TestTimelineLayout::spacingFromTheStyle()
{
    TimelineLayoutModel l = lay(QStringLiteral("style cardspacing=0 axiswidth=3 marker=outlined\n1 : a\n2 : b"));
    // Zero is a valid spacing and lets the cards touch.
    QCOMPARE(l.events[1].y, l.events[0].y + l.events[0].height);
    QCOMPARE(l.axisWidth, 3.0);
    QCOMPARE(l.markerStyle, TimelineMarkerStyle::outlined);
    // A spacing of 5000 is not refused but held to the upper limit of 200.
    l = lay(QStringLiteral("style cardspacing=5000\n1 : a\n2 : b"));
    QCOMPARE(l.events[1].y, l.events[0].y + l.events[0].height + 200);
}

void TestTimelineLayout::narrowWidthsKeepCardsInside_data()
{
    QTest::addColumn<double>("offered");
    QTest::addColumn<QString>("directive");
    // Every width is combined with every directive, which gives 15 rows named like "300 side
    // left".
    for (const double w : {0.0, 120.0, 300.0, 360.0, 700.0})
        for (const char *d : {"", "side left", "side right"})
            QTest::addRow("%g %s", w, d) << w << QString::fromLatin1(d);
}

void TestTimelineLayout::narrowWidthsKeepCardsInside()
{
    QFETCH(double, offered);
    QFETCH(QString, directive);
    const TimelineLayoutModel l =
        lay(directive + QStringLiteral("\ntitle A title\nsection S\n1 : a\n2 : b\n3 : c"), offered);
    const QRectF bounds(0, 0, l.width, l.height);
    QVERIFY(l.width >= offered);
    // Beyond the card itself, 8 on either side and 24 below must lie inside the drawing. With
    // alternating sides and 300 offered, the width grows to 352 and the axis is at 176. A left
    // card then starts at 176 - 28 - 140 = 8, and the widened rectangle just touches the edge.
    for (const LayoutTimelineEvent &e : l.events)
        QVERIFY(bounds.contains(QRectF(e.x, e.y, e.width, e.height).adjusted(-8, 0, 8, 24)));
    for (const LayoutTimelineSectionMarker &s : l.sections)
        QVERIFY(bounds.contains(s.pill));
}

SOLVANE_TEST_MAIN(TestTimelineLayout)
#include "tst_timeline_layout.moc"
