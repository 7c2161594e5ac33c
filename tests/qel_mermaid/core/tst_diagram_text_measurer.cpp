/*
 * Checks two text measurers through the same layout() and measure() calls. The fake one follows
 * simple arithmetic, half the font size per UTF-16 unit and 1.25 times the size per line, so its
 * results are compared exactly. The Qt one depends on the fonts installed, so it is held against
 * QFontMetricsF and against limits on width and line count.
 */
#include "test_main.h"

#include "core/diagram_text_measurer.h"

#include <QFontMetricsF>

class TestDiagramTextMeasurer : public QObject {
    Q_OBJECT
private slots:
    void fakeIsExact_data();
    void fakeIsExact();
    void fakeEllipsis();
    void qtSingleLineMatchesFontMetrics();
    void qtWrapsWithinWidthAndLimitsLines();
    void qtEmptyTextIsOneLine();
};

static DiagramTextStyle sized(double size)
{
    DiagramTextStyle s;
    s.fontSize = size;
    return s;
}

void TestDiagramTextMeasurer::fakeIsExact_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QSizeF>("expected");
    QTest::addColumn<int>("lines");
    const double inf = DiagramTextMeasurer::unbounded;
    // Four units of 7 make 28, and one line is 14 * 1.25 = 17.5 high. A line limit of 0 means no
    // limit.
    QTest::newRow("one line") << "abcd" << 14.0 << inf << 0 << QSizeF(28, 17.5) << 1;
    QTest::newRow("wide characters count per unit") << "开始" << 12.0 << inf << 0 << QSizeF(12, 15) << 1;
    // A width of 14 holds two units of 7, giving "ab", "cd" and "e": three lines of 17.5 are 52.5.
    QTest::newRow("wraps at any character") << "abcde" << 14.0 << 14.0 << 0 << QSizeF(14, 52.5) << 3;
    QTest::newRow("line limit") << "abcde" << 14.0 << 14.0 << 2 << QSizeF(14, 35) << 2;
    // The width is that of the longest line, "ab", at 5 per unit.
    QTest::newRow("line feed breaks") << "ab\nc" << 10.0 << inf << 0 << QSizeF(10, 25) << 2;
    // Empty text still takes up the height of one line.
    QTest::newRow("empty") << "" << 10.0 << inf << 0 << QSizeF(0, 12.5) << 1;
}

void TestDiagramTextMeasurer::fakeIsExact()
{
    QFETCH(QString, text);
    QFETCH(double, size);
    QFETCH(double, maxWidth);
    QFETCH(int, maxLines);
    QFETCH(QSizeF, expected);
    QFETCH(int, lines);
    const FakeDiagramTextMeasurer fake;
    const DiagramTextBlock block = fake.layout(text, sized(size), maxWidth, maxLines);
    QCOMPARE(block.size, expected);
    QCOMPARE(block.lines.size(), lines);
    // measure() must agree with the size layout() reports for the same arguments, since callers
    // may use either.
    QCOMPARE(fake.measure(text, sized(size), maxWidth, maxLines), expected);
}

void TestDiagramTextMeasurer::fakeEllipsis()
{
    const FakeDiagramTextMeasurer fake;
    // At size 10 a unit is 5 wide, so 15 holds three. The ellipsis takes one of them and leaves
    // two letters.
    const DiagramTextBlock block = fake.layout(QStringLiteral("abcdef"), sized(10), 15, 1, true);
    QVERIFY(block.truncated);
    QCOMPARE(block.lines.size(), 1);
    QCOMPARE(block.lines[0].text, QStringLiteral("ab…"));
    QCOMPARE(block.size, QSizeF(15, 12.5));
    // Text that fills the width exactly is not cut.
    QVERIFY(!fake.layout(QStringLiteral("abc"), sized(10), 15, 1, true).truncated);
}

void TestDiagramTextMeasurer::qtSingleLineMatchesFontMetrics()
{
    const QtDiagramTextMeasurer qt;
    const DiagramTextStyle style = sized(14).withWeight(600);
    const QString text = QStringLiteral("Hello diagram");
    const QSizeF size = qt.measure(text, style, DiagramTextMeasurer::unbounded, 1);
    // Built from the style's own font, so that the weight of 600 counts on both sides.
    const QFontMetricsF metrics(style.font());
    QVERIFY(std::abs(size.width() - metrics.horizontalAdvance(text)) < 1);
    QVERIFY(std::abs(size.height() - metrics.height()) < 1);
    // Heavier and larger text measures wider.
    QVERIFY(qt.measure(text, sized(20)).width() > qt.measure(text, sized(14)).width());
}

void TestDiagramTextMeasurer::qtWrapsWithinWidthAndLimitsLines()
{
    const QtDiagramTextMeasurer qt;
    const DiagramTextStyle style = sized(12);
    const QString text = QStringLiteral("a rather long legend label that cannot fit on one line");
    const double one = qt.measure(text, style).width();
    // A third of the unwrapped width forces at least three lines; the 0.01 below allows for
    // rounding.
    const DiagramTextBlock wrapped = qt.layout(text, style, one / 3);
    QVERIFY(wrapped.lines.size() >= 3);
    for (const DiagramTextLine &line : wrapped.lines)
        QVERIFY(line.width <= one / 3 + 0.01);
    // With no line limit, wrapping alone must not report a cut.
    QVERIFY(!wrapped.truncated);

    const DiagramTextBlock two = qt.layout(text, style, one / 3, 2, true);
    QCOMPARE(two.lines.size(), 2);
    QVERIFY(two.truncated);
    QVERIFY(two.lines[1].text.endsWith(QChar(0x2026)));
    // The ellipsis counts towards the width, so the last line has to give up text to make room for
    // it.
    QVERIFY(two.lines[1].width <= one / 3 + 0.01);

    // A word longer than the width is broken instead of running over.
    const DiagramTextBlock broken = qt.layout(QStringLiteral("Supercalifragilistic"), style, 30);
    QVERIFY(broken.lines.size() > 1);
    for (const DiagramTextLine &line : broken.lines)
        QVERIFY(line.width <= 30.01);
}

void TestDiagramTextMeasurer::qtEmptyTextIsOneLine()
{
    const QtDiagramTextMeasurer qt;
    const QSizeF size = qt.measure(QString(), sized(12));
    // No width, but still a line's height.
    QCOMPARE(size.width(), 0.0);
    QVERIFY(size.height() > 10);
}

SOLVANE_TEST_MAIN(TestDiagramTextMeasurer)
#include "tst_diagram_text_measurer.moc"
