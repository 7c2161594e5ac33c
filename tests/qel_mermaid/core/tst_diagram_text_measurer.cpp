#include "test_main.h"

#include "core/diagram_text_measurer.h"
#include "core/diagram_text_patterns.h"

#include <QFontMetricsF>
#include <QRegularExpression>

class TestDiagramTextMeasurer : public QObject {
    Q_OBJECT
private slots:
    void fakeIsExact_data();
    void fakeIsExact();
    void fakeEllipsis();
    void qtSingleLineMatchesFontMetrics();
    void qtWrapsWithinWidthAndLimitsLines();
    void qtEmptyTextIsOneLine();
    void spaceClassIsJavaScripts_data();
    void spaceClassIsJavaScripts();
    void caselessIsAsciiOnly_data();
    void caselessIsAsciiOnly();
    void anyButLineEnd_data();
    void anyButLineEnd();
    void trimmedUsesJavaScriptSpace();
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
    QTest::newRow("one line") << "abcd" << 14.0 << inf << 0 << QSizeF(28, 17.5) << 1;
    QTest::newRow("wide characters count per unit") << "开始" << 12.0 << inf << 0 << QSizeF(12, 15) << 1;
    QTest::newRow("wraps at any character") << "abcde" << 14.0 << 14.0 << 0 << QSizeF(14, 52.5) << 3;
    QTest::newRow("line limit") << "abcde" << 14.0 << 14.0 << 2 << QSizeF(14, 35) << 2;
    QTest::newRow("line feed breaks") << "ab\nc" << 10.0 << inf << 0 << QSizeF(10, 25) << 2;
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
    QCOMPARE(fake.measure(text, sized(size), maxWidth, maxLines), expected);
}

void TestDiagramTextMeasurer::fakeEllipsis()
{
    const FakeDiagramTextMeasurer fake;
    const DiagramTextBlock block = fake.layout(QStringLiteral("abcdef"), sized(10), 15, 1, true);
    QVERIFY(block.truncated);
    QCOMPARE(block.lines.size(), 1);
    QCOMPARE(block.lines[0].text, QStringLiteral("ab…"));
    QCOMPARE(block.size, QSizeF(15, 12.5));
    QVERIFY(!fake.layout(QStringLiteral("abc"), sized(10), 15, 1, true).truncated);
}

void TestDiagramTextMeasurer::qtSingleLineMatchesFontMetrics()
{
    const QtDiagramTextMeasurer qt;
    const DiagramTextStyle style = sized(14).withWeight(600);
    const QString text = QStringLiteral("Hello diagram");
    const QSizeF size = qt.measure(text, style, DiagramTextMeasurer::unbounded, 1);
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
    const DiagramTextBlock wrapped = qt.layout(text, style, one / 3);
    QVERIFY(wrapped.lines.size() >= 3);
    for (const DiagramTextLine &line : wrapped.lines)
        QVERIFY(line.width <= one / 3 + 0.01);
    QVERIFY(!wrapped.truncated);

    const DiagramTextBlock two = qt.layout(text, style, one / 3, 2, true);
    QCOMPARE(two.lines.size(), 2);
    QVERIFY(two.truncated);
    QVERIFY(two.lines[1].text.endsWith(QChar(0x2026)));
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
    QCOMPARE(size.width(), 0.0);
    QVERIFY(size.height() > 10);
}

void TestDiagramTextMeasurer::spaceClassIsJavaScripts_data()
{
    QTest::addColumn<int>("codePoint");
    QTest::addColumn<bool>("isSpace");
    for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
                  0x205F, 0x3000, 0xFEFF})
        QTest::addRow("U+%04X space", c) << c << true;
    for (int c : {0x85, 0x180E, 0x200B, 0x41, 0x5F, 0x3001})
        QTest::addRow("U+%04X other", c) << c << false;
}

void TestDiagramTextMeasurer::spaceClassIsJavaScripts()
{
    QFETCH(int, codePoint);
    QFETCH(bool, isSpace);
    static const QRegularExpression re(QStringLiteral("^") + DiagramTextPatterns::space() + QStringLiteral("\\z"));
    const QString text{QChar(char16_t(codePoint))};
    QCOMPARE(re.match(text).hasMatch(), isSpace);
    QCOMPARE(DiagramTextPatterns::isSpace(text[0]), isSpace);
}

void TestDiagramTextMeasurer::caselessIsAsciiOnly_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("lower") << "stateDiagram-v2" << "statediagram-v2" << true;
    QTest::newRow("upper") << "stateDiagram-v2" << "STATEDIAGRAM-V2" << true;
    QTest::newRow("long s is no s") << "showData" << QString::fromUtf16(u"\u017FhowData") << false;
    QTest::newRow("kelvin sign is no k") << "k" << QString::fromUtf16(u"\u212A") << false;
    QTest::newRow("dotted capital I is no i") << "pie" << QString::fromUtf16(u"p\u0130e") << false;
}

void TestDiagramTextMeasurer::caselessIsAsciiOnly()
{
    QFETCH(QString, word);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    const QRegularExpression re(QStringLiteral("^") + DiagramTextPatterns::caseless(word) + QStringLiteral("\\z"));
    QVERIFY(re.isValid());
    QCOMPARE(re.match(text).hasMatch(), matches);
}

void TestDiagramTextMeasurer::anyButLineEnd_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("letters") << "abc" << true;
    QTest::newRow("tab and nbsp") << QString::fromUtf16(u"a\t\u00A0b") << true;
    QTest::newRow("carriage return") << "a\rb" << false;
    QTest::newRow("line separator") << QString::fromUtf16(u"a\u2028b") << false;
    QTest::newRow("paragraph separator") << QString::fromUtf16(u"a\u2029b") << false;
    QTest::newRow("final line feed") << "ab\n" << false;
}

void TestDiagramTextMeasurer::anyButLineEnd()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    static const QRegularExpression re(QStringLiteral("^") + DiagramTextPatterns::anyButLineEnd() +
                                       QStringLiteral("+\\z"));
    QCOMPARE(re.match(text).hasMatch(), matches);
}

void TestDiagramTextMeasurer::trimmedUsesJavaScriptSpace()
{
    QCOMPARE(DiagramTextPatterns::trimmed(QString::fromUtf16(u"\uFEFF\u3000 pie \r")), QStringLiteral("pie"));
    QCOMPARE(DiagramTextPatterns::trimmed(QStringLiteral(" \t ")), QString());
    QCOMPARE(DiagramTextPatterns::trimmed(QString::fromUtf16(u"\u200Bx")), QString::fromUtf16(u"\u200Bx"));
}

SOLVANE_TEST_MAIN(TestDiagramTextMeasurer)
#include "tst_diagram_text_measurer.moc"
