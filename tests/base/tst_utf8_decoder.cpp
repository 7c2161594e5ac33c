/*
 * Checks the UTF-8 decoder under each pairing of its two options: keep or strip a leading byte
 * order mark, and fail on malformed bytes or replace them. A table of hand-written cases runs
 * through the stream decoder in several chunkings and through the one-shot functions, which must
 * all agree. A large generated set of short inputs is then compared with Qt's own decoder. The
 * last test covers a stream's life: decode() until it fails or the input ends, finish() to close
 * it, reset() to start over.
 */
#include "test_main.h"

#include <solvane_base/utf8_decoder.h>

#include <QStringDecoder>

using Chunks = QList<QByteArray>;
Q_DECLARE_METATYPE(Utf8Bom)
Q_DECLARE_METATYPE(Utf8Malformed)

class TestUtf8Decoder : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void matchesQtOnEveryShortInput();
    void resetStartsANewStream();
};

namespace {

const QString kFffd(1, QChar::ReplacementCharacter);
// The rows expect one U+FFFD for each malformed byte and not one for each sequence: E4 BD cut off
// at the end gives two.
QString fffd(int n) { return QString(n, QChar::ReplacementCharacter); }

// The stream's text, or a null string when it failed.
QString streamed(const Chunks &chunks, Utf8Bom bom, Utf8Malformed malformed)
{
    Utf8StreamDecoder d(bom, malformed);
    // A default QString is null, and null means failure here, so decoding empty input has to start
    // from an empty string that is not null.
    QString out(0, QChar()); // not null
    for (const QByteArray &c : chunks) {
        if (!d.decode(c, out))
            return QString();
    }
    // finish() can still fail, or add replacement characters, when the last chunk ended inside a
    // character.
    return d.finish(out) ? out : QString();
}

// Takes the length from the list, so zero bytes are kept; building from a C string would stop at
// the first one.
QByteArray bytesOf(std::initializer_list<char> bytes) { return QByteArray(bytes.begin(), qsizetype(bytes.size())); }

} // namespace

void TestUtf8Decoder::rules_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<Utf8Bom>("bom");
    QTest::addColumn<Utf8Malformed>("malformed");
    QTest::addColumn<QString>("text"); // null: the decode fails

    const auto keep = Utf8Bom::keep, strip = Utf8Bom::strip;
    const auto fail = Utf8Malformed::fail, replace = Utf8Malformed::replace;
    // Left null on purpose: rules() reads a null text as "the decode fails".
    const QString failed;
    const QString bomChar(1, QChar(0xFEFF));

    // One input with its four expected texts, one for each pairing of the options. The mark option
    // affects only the text; whether an input is malformed is the same for keep and strip.
    struct Row {
        const char *name;
        Chunks chunks;
        QString keepFail, keepReplace, stripFail, stripReplace;
    };
    const QList<Row> rows{
        {"ascii", {"ab", "c"}, "abc", "abc", "abc", "abc"},
        {"byte order mark", {"\xEF\xBB\xBFok"}, bomChar + "ok", bomChar + "ok", "ok", "ok"},
        {"byte order mark split 1+2", {"\xEF", "\xBB\xBFok"}, bomChar + "ok", bomChar + "ok", "ok", "ok"},
        {"byte order mark split 1+1+1", {"\xEF", "\xBB", "\xBF", "ok"}, bomChar + "ok", bomChar + "ok", "ok", "ok"},
        {"byte order mark alone", {"\xEF\xBB", "\xBF"}, bomChar, bomChar, "", ""},
        {"two marks: the second is text",
         {"\xEF\xBB\xBF\xEF\xBB\xBF"},
         bomChar + bomChar,
         bomChar + bomChar,
         bomChar,
         bomChar},
        {"mark after the start is text",
         {"a", "\xEF\xBB\xBF"},
         "a" + bomChar,
         "a" + bomChar,
         "a" + bomChar,
         "a" + bomChar},
        {"unfinished mark", {"\xEF\xBB", "x"}, failed, fffd(2) + "x", failed, fffd(2) + "x"},
        {"mark then malformed", {"\xEF\xBB\xBF\xFF"}, failed, bomChar + kFffd, failed, kFffd},
        {"character split at chunk ends",
         {"\xE4", "\xBD", "\xA0\xF0\x9F", "\x99\x82"},
         "你🙂",
         "你🙂",
         "你🙂",
         "你🙂"},
        {"truncated at the end", {"ab\xE4\xBD"}, failed, "ab" + fffd(2), failed, "ab" + fffd(2)},
        {"truncated at a chunk end, then no continuation",
         {"\xE4\xBD", "x"},
         failed,
         fffd(2) + "x",
         failed,
         fffd(2) + "x"},
        {"truncated, then a new character", {"\xF0\x9F", "\xE4\xBD\xA0"}, failed, fffd(2) + "你", failed, fffd(2) + "你"},
        {"overlong C0", {"\xC0\xAF"}, failed, fffd(2), failed, fffd(2)},
        {"overlong E0", {"x\xE0\x80\xAF"}, failed, "x" + fffd(3), failed, "x" + fffd(3)},
        {"overlong F0 across chunks", {"\xF0", "\x80\x80\xAF"}, failed, fffd(4), failed, fffd(4)},
        {"encoded surrogate", {"\xED\xA0\x80z"}, failed, fffd(3) + "z", failed, fffd(3) + "z"},
        {"encoded surrogate across chunks", {"\xED", "\xB0", "\x80"}, failed, fffd(3), failed, fffd(3)},
        {"above U+10FFFF", {"\xF4\x90\x80\x80"}, failed, fffd(4), failed, fffd(4)},
        {"lone continuation bytes",
         {"a\x80", "\xBF"
                   "b"},
         failed,
         "a" + fffd(2) + "b",
         failed,
         "a" + fffd(2) + "b"},
        {"bytes that never occur", {"\xF5\xFF\xFE"}, failed, fffd(3), failed, fffd(3)},
        {"noncharacter is valid",
         {"\xEF\xBF\xBF"},
         QString(QChar(0xFFFF)),
         QString(QChar(0xFFFF)),
         QString(QChar(0xFFFF)),
         QString(QChar(0xFFFF))},
        {"empty", {}, "", "", "", ""},
    };
    // Each Row becomes four test rows. The order of the options here must match the order of the
    // four strings in Row.
    for (const Row &r : rows) {
        QTest::addRow("%s, keep, fail", r.name) << r.chunks << keep << fail << r.keepFail;
        QTest::addRow("%s, keep, replace", r.name) << r.chunks << keep << replace << r.keepReplace;
        QTest::addRow("%s, strip, fail", r.name) << r.chunks << strip << fail << r.stripFail;
        QTest::addRow("%s, strip, replace", r.name) << r.chunks << strip << replace << r.stripReplace;
    }
}

void TestUtf8Decoder::rules()
{
    QFETCH(Chunks, chunks);
    QFETCH(Utf8Bom, bom);
    QFETCH(Utf8Malformed, malformed);
    QFETCH(QString, text);

    QCOMPARE(streamed(chunks, bom, malformed), text);
    // Where the chunks end changes nothing: the whole input, and one byte at a time.
    const QByteArray whole = chunks.join();
    // A mark or a character split between chunks must read as if it were whole: E4, BD, A0 fed one
    // at a time still give 你, and EF, BB, BF still count as one mark.
    QCOMPARE(streamed({whole}, bom, malformed), text);
    Chunks bytes;
    for (char c : whole)
        bytes << QByteArray(1, c);
    QCOMPARE(streamed(bytes, bom, malformed), text);

    // The one-shot functions come as one pair that reports failure and one that replaces, so each
    // row is checked only against those that fit its mode.
    if (malformed == Utf8Malformed::fail) {
        const std::optional<QString> once = decodeUtf8(whole, bom);
        // isNull() and not isEmpty(): a lone mark that is stripped gives an empty text, which is a
        // success.
        QCOMPARE(once.has_value(), !text.isNull());
        if (once)
            QCOMPARE(*once, text);
        QCOMPARE(isValidUtf8(whole), !text.isNull());
    } else {
        QCOMPARE(decodeUtf8Replacing(whole, bom), text);
    }
}

// The replacement and byte-order-mark rules are Qt's own for whole inputs, so every text that was
// read with Qt's decoder reads the same.
void TestUtf8Decoder::matchesQtOnEveryShortInput()
{
    // The length is passed because the first byte is zero. The values lie around the limits of the
    // UTF-8 rules: for example, the second byte must be at least A0 after E0, at most 9F after ED,
    // and at most 8F after F4.
    const QByteArray interesting("\x00"
                                 "a\n\x80\x8F\x90\x9F\xA0\xBB\xBD\xBF\xC0\xC1\xC2\xDF\xE0\xE4\xED\xEF\xF0\xF4\xF5\xFF",
                                 23);
    QList<QByteArray> inputs;
    // All 256 * 256 = 65536 inputs of two bytes. Longer ones would be too many, so they are built
    // from the 23 chosen bytes only.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b)
            inputs << bytesOf({char(a), char(b)});
    }
    for (char a : interesting) {
        for (char b : interesting) {
            for (char c : interesting) {
                inputs << bytesOf({a, b, c});
                // The same three bytes after a byte order mark, to see that stripping it does not
                // change how the rest is read.
                inputs << bytesOf({'\xEF', '\xBB', '\xBF', a, b, c});
                for (char d : QByteArray("\x80\xBF\xA0"
                                         "a",
                                         4))
                    inputs << bytesOf({a, b, c, d});
            }
        }
    }
    int checked = 0;
    for (const QByteArray &in : std::as_const(inputs)) {
        // Stateless makes Qt treat a sequence cut off at the end as malformed instead of waiting
        // for more, and ConvertInitialBom keeps the mark as U+FEFF. A new decoder for each input
        // keeps an earlier error from showing in hasError().
        QStringDecoder qtKeep(QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString keep = qtKeep.decode(in);
        const bool valid = !qtKeep.hasError();
        // QFAIL leaves the test at the first difference and prints the input's bytes in hex.
        if (isValidUtf8(in) != valid || QByteArrayView(in).isValidUtf8() != valid)
            QFAIL(qPrintable("validity differs for " + in.toHex(' ')));
        if (decodeUtf8Replacing(in, Utf8Bom::keep) != keep)
            QFAIL(qPrintable("kept text differs for " + in.toHex(' ')));
        // QString::fromUtf8() drops a leading mark, which makes it the measure for strip.
        if (decodeUtf8Replacing(in, Utf8Bom::strip) != QString::fromUtf8(in))
            QFAIL(qPrintable("stripped text differs for " + in.toHex(' ')));
        // Every cut of the stream gives the same text.
        for (qsizetype cut = 1; cut < in.size(); ++cut) {
            if (streamed({in.first(cut), in.sliced(cut)}, Utf8Bom::strip, Utf8Malformed::replace) !=
                QString::fromUtf8(in))
                QFAIL(qPrintable("cut text differs for " + in.toHex(' ')));
        }
        ++checked;
    }
    // More than the two-byte inputs alone, which shows that the longer ones ran too: 65536 + 23 *
    // 23 * 23 * 6 = 138538.
    QVERIFY(checked > 65536);
}

void TestUtf8Decoder::resetStartsANewStream()
{
    Utf8StreamDecoder d(Utf8Bom::strip, Utf8Malformed::fail);
    QString out;
    // The mark is dropped, "a" is written and E4 is held back as the start of a character. The
    // literal is split because "a" would otherwise be read as a further hex digit of the escape.
    QVERIFY(d.decode("\xEF\xBB\xBF"
                     "a\xE4",
                     out));
    QVERIFY(!d.decode("x", out));
    QVERIFY(d.hasFailed());
    // Has to clear the failure, the held E4 and the memory that a mark was already passed;
    // otherwise the next decode would fail or keep the mark as text.
    d.reset();
    QVERIFY(!d.hasFailed());
    QVERIFY(d.decode("\xEF\xBB\xBF"
                     "b",
                     out)); // a mark again, at the start of the new stream
    QVERIFY(d.finish());
    // decode() appends to the output, and the failed call added nothing: "a" is from before the
    // reset and "b" from after it.
    QCOMPARE(out, QStringLiteral("ab"));
}

SOLVANE_TEST_MAIN(TestUtf8Decoder)
#include "tst_utf8_decoder.moc"
