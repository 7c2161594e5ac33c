/*
 * Checks that displayText leaves ordinary text alone and writes characters that hide or reorder
 * text as the percent-encoded bytes of their UTF-8 form. The data method fills a table of input,
 * line mode and expected text, and Qt Test runs the comparing slot once per row, so a new case
 * needs only a new row.
 */
#include "test_main.h"

#include "utils/display_text.h"

class TestDisplayText : public QObject {
    Q_OBJECT
private slots:
    void marksThatHideOrReorderAreShown_data();
    void marksThatHideOrReorderAreShown();
};

void TestDisplayText::marksThatHideOrReorderAreShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain text and CJK") << QStringLiteral("read_file 读取") << false << QStringLiteral("read_file 读取");
    QTest::newRow("right-to-left override") << QStringLiteral("safe\u202Egpj.exe") << false << "safe%E2%80%AEgpj.exe";
    QTest::newRow("isolates and marks") << QStringLiteral("a\u2066b\u2069c\u200Fd\u061Ce") << false
                                        << "a%E2%81%A6b%E2%81%A9c%E2%80%8Fd%D8%9Ce";
    QTest::newRow("line break in a name") << QStringLiteral("ok\nrm -rf") << false << "ok%0Arm -rf";
    QTest::newRow("terminal escape") << QStringLiteral("\x1b[2Jname") << false << "%1B[2Jname";
    // QStringLiteral takes its length from the literal, so the NUL stays inside the text instead
    // of ending it. U+0085 lies above ASCII and gives two bytes, C2 85.
    QTest::newRow("NUL, DEL and C1") << QStringLiteral("a\u0000b\u007Fc\u0085d") << false << "a%00b%7Fc%C2%85d";
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c") << true << "a%E2%80%A8b%E2%80%A9c";
    // Line breaks and tabs pass only with multiLine set; the override is escaped in either mode.
    QTest::newRow("description keeps its lines")
        << QStringLiteral("one\r\ntwo\tthree\u202E") << true << "one\r\ntwo\tthree%E2%80%AE";
    QTest::newRow("zero-width marks inside a name")
        << QStringLiteral("git\u200Bhub\u200Dx") + QChar(0xFEFF) + QStringLiteral("y\u2060z\u00ADw") << false
        << "git%E2%80%8Bhub%E2%80%8Dx%EF%BB%BFy%E2%81%A0z%C2%ADw";
    QTest::newRow("invisible fillers") << QStringLiteral("a\u3164b\uFFA0c\u115Fd") << false
                                       << "a%E3%85%A4b%EF%BE%A0c%E1%85%9Fd";
    // Each tag character is a surrogate pair in a QString and must be encoded as one code point:
    // U+E0069 gives the four bytes F3 A0 81 A9.
    QTest::newRow("tag characters hiding text")
        << QString::fromUcs4(U"ok\U000E0069\U000E0067\U000E006E") << false << "ok%F3%A0%81%A9%F3%A0%81%A7%F3%A0%81%AE";
    QTest::newRow("emoji and joiners stay")
        << QStringLiteral("\U0001F469\u200D\U0001F4BB") << false << QStringLiteral("\U0001F469\u200D\U0001F4BB");
    // An emoji before the joiner is not enough to keep it.
    QTest::newRow("a joiner after an emoji, before a letter")
        << QStringLiteral("\U0001F469\u200Da") << false << QStringLiteral("\U0001F469%E2%80%8Da");
}

void TestDisplayText::marksThatHideOrReorderAreShown()
{
    QFETCH(QString, text);
    QFETCH(bool, multiLine);
    QFETCH(QString, shown);
    QCOMPARE(displayText(text, multiLine), shown);
}

SOLVANE_TEST_MAIN(TestDisplayText)
#include "tst_display_text.moc"
