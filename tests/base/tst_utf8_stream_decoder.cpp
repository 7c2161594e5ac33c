/*
 * Checks Utf8StreamDecoder with its default options, under which U+FEFF stays in the text and
 * malformed input is an error. Valid text must come out the same however it is cut, with each
 * character held back until its last byte has arrived. Malformed input must stop the stream for
 * good and leave a message with the offset of the fault. Offsets count bytes from the start of the
 * stream, not of the chunk.
 */
#include "test_main.h"

#include <solvane_base/utf8_decoder.h>

class TestUtf8StreamDecoder : public QObject {
    Q_OBJECT
private slots:
    void everySplitGivesTheSameText();
    void malformed_data();
    void malformed();
    void malformedAcrossChunks();
    void unfinishedAtTheEnd();
};

void TestUtf8StreamDecoder::everySplitGivesTheSameText()
{
    // U+FEFF too: a chunk that starts with it must not lose it as a byte order mark.
    const QString text = QStringLiteral("\ufeff\ufeffascii é 你好 🙂 end\ufeff") + QString(40, QLatin1Char('x')) +
                         QStringLiteral("世");
    const QByteArray bytes = text.toUtf8();
    for (qsizetype a = 0; a <= bytes.size(); ++a) {
        // The second cut moves in steps of 3 to keep the number of runs down. It starts at a, and
        // a takes every offset, so the second cut still falls inside each character.
        for (qsizetype b = a; b <= bytes.size(); b += 3) {
            Utf8StreamDecoder d;
            QString out;
            QVERIFY(d.decode(bytes.first(a), out));
            QVERIFY(d.decode(bytes.sliced(a, b - a), out));
            QVERIFY(d.decode(bytes.sliced(b), out));
            QVERIFY(d.finish());
            QCOMPARE(out, text);
        }
    }
    // One byte at a time.
    Utf8StreamDecoder d;
    QString out;
    QByteArray joined;
    for (char c : bytes) {
        // This overload gives out UTF-8 bytes instead of a QString. For the three bytes of 世 the
        // first two calls must give nothing and the third all three; a new array for each call
        // shows what that call gave.
        QByteArray complete;
        QVERIFY(d.decode(QByteArray(1, c), complete));
        joined += complete;
        QVERIFY(QUtf8StringView(joined).isValidUtf8()); // never a split character
    }
    QVERIFY(d.finish());
    QCOMPARE(joined, bytes);
}

void TestUtf8StreamDecoder::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::newRow("lone continuation") << QByteArray("ab\x80") << "Unexpected extension byte (at offset 2)";
    // C0 can only begin an overlong form, so the lead byte itself is reported, at offset 0.
    QTest::newRow("overlong lead C0") << QByteArray("\xc0\xaf") << "Overlong encoding (at offset 0)";
    // E0 is a legal lead, so the fault shows only at the byte after it: "x" is 0, E0 is 1 and the
    // reported 80 is 2. The rows for F0, ED and F4 work the same way.
    QTest::newRow("overlong E0") << QByteArray("x\xe0\x80\xaf") << "Overlong encoding (at offset 2)";
    QTest::newRow("overlong F0") << QByteArray("\xf0\x80\x80\xaf") << "Overlong encoding (at offset 1)";
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "Encoded surrogate (at offset 1)";
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "Out of unicode range (at offset 1)";
    QTest::newRow("bad lead F5") << QByteArray("\xf5\x80\x80\x80") << "Invalid UTF-8 byte (at offset 0)";
    QTest::newRow("byte FF") << QByteArray("ok\xff") << "Invalid UTF-8 byte (at offset 2)";
    // The offset is that of the byte found in place of a continuation: E4 is 0, BD is 1, "a" is 2.
    QTest::newRow("missing continuation") << QByteArray("\xe4\xbd"
                                                        "a")
                                          << "Missing extension byte (at offset 2)";
}

void TestUtf8StreamDecoder::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    Utf8StreamDecoder d;
    QString out;
    QVERIFY(!d.decode(bytes, out));
    QCOMPARE(d.error(), QStringLiteral("FormatException: ") + error);
    QVERIFY(!d.decode("more", out)); // stays failed
    QVERIFY(!d.finish());
}

void TestUtf8StreamDecoder::malformedAcrossChunks()
{
    Utf8StreamDecoder d;
    QString out;
    // The text before the unfinished character is given out at once; E4, at offset 3, waits inside
    // the decoder.
    QVERIFY(d.decode("abc\xe4", out));
    QCOMPARE(out, QStringLiteral("abc"));
    QVERIFY(!d.decode("\xbd"
                      "x",
                      out)); // the third byte of 你 is not a continuation
    // BD is at offset 4 and "x" at 5, though "x" is only the second byte of its own chunk.
    QCOMPARE(d.error(), QStringLiteral("FormatException: Missing extension byte (at offset 5)"));
}

void TestUtf8StreamDecoder::unfinishedAtTheEnd()
{
    Utf8StreamDecoder d;
    QString out;
    QVERIFY(d.decode("hi\xf0\x9f", out));
    QVERIFY(!d.finish());
    // The offset points at the lead byte F0, after the two bytes of "hi", and not at the end of
    // the input.
    QCOMPARE(d.error(), QStringLiteral("FormatException: Unfinished UTF-8 octet sequence (at offset 2)"));
    Utf8StreamDecoder empty;
    // A stream that got no bytes at all ends without an error.
    QVERIFY(empty.finish());
}

SOLVANE_TEST_MAIN(TestUtf8StreamDecoder)
#include "tst_utf8_stream_decoder.moc"
