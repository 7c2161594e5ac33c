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
    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("plain text and CJK") << QStringLiteral("read_file 读取") << false << QStringLiteral("read_file 读取");
    QTest::newRow("right-to-left override") << QStringLiteral("safe\u202Egpj.exe") << false << "safe" + r + "gpj.exe";
    QTest::newRow("isolates and marks") << QStringLiteral("a\u2066b\u2069c\u200Fd\u061Ce") << false
                                        << "a" + r + "b" + r + "c" + r + "d" + r + "e";
    QTest::newRow("line break in a name") << QStringLiteral("ok\nrm -rf") << false << "ok" + r + "rm -rf";
    QTest::newRow("terminal escape") << QStringLiteral("\x1b[2Jname") << false << r + "[2Jname";
    QTest::newRow("NUL, DEL and C1") << QStringLiteral("a\u0000b\u007Fc\u0085d") << false
                                     << "a" + r + "b" + r + "c" + r + "d";
    QTest::newRow("line separators") << QStringLiteral("a\u2028b\u2029c") << true << "a" + r + "b" + r + "c";
    QTest::newRow("description keeps its lines")
        << QStringLiteral("one\r\ntwo\tthree\u202E") << true << "one\r\ntwo\tthree" + r;
    QTest::newRow("emoji and joiners stay")
        << QStringLiteral("\U0001F469\u200D\U0001F4BB") << false << QStringLiteral("\U0001F469\u200D\U0001F4BB");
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
