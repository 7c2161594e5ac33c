/*
 * Checks that LineSplitter cuts a byte stream into the same lines, and SseFramer into the same
 * blocks, wherever the chunks of input end. Each _data method fills a table, and the method paired
 * with it slices every row's text at every cut and compares the lines, blocks and leftover bytes
 * with one fixed expectation. A new splitter or framer is built for each slicing, since both carry
 * bytes and line-end state from one chunk to the next. A chunk is appended and then drained before
 * the next one is appended; for a splitter, finish() comes last and hands back the line that had
 * no end.
 */
#include "test_main.h"

#include <solvane_base/line_splitter.h>
#include <solvane_base/sse_framer.h>

using Chunks = QList<QByteArray>;
using Lines = QList<QByteArray>;
// Lets the enum travel through QVariant, which is how the test tables store a column and QFETCH
// reads it back.
Q_DECLARE_METATYPE(LineEnds)

// The model protocols read lines and event blocks at "\n"; the MCP transport reads both at LF,
// CRLF or CR. One splitter and one framer serve both, so each rule is checked with both ways of
// reading (pulling lines one by one, or feeding chunks) and every cut of the input.
class TestLineSplitter : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void cappedLines_data();
    void cappedLines();
    void cappedLineIsNeverHeld();
    void blocks_data();
    void blocks();
};

void TestLineSplitter::lines_data()
{
    QTest::addColumn<LineEnds>("ends");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("rest"); // what finish() hands back

    // Only "\n" ends a line here, so "a\r\nb\n" gives "a\r" and "b"; whoever reads CRLF input this
    // way must deal with the "\r" itself.
    QTest::newRow("lf: the CR stays") << LineEnds::lf << QByteArray("a\r\nb\n") << Lines{"a\r", "b"} << QByteArray();
    QTest::newRow("lf: lone CR is text") << LineEnds::lf << QByteArray("a\rb\nc") << Lines{"a\rb"} << QByteArray("c");
    QTest::newRow("lf: empty lines") << LineEnds::lf << QByteArray("\n\nx") << Lines{"", ""} << QByteArray("x");
    // "\r\n" is one end and not two: "b\r\nc" gives "b" and "c" with no empty line between them.
    QTest::newRow("any: every end") << LineEnds::any << QByteArray("a\nb\r\nc\rd") << Lines{"a", "b", "c"}
                                    << QByteArray("d");
    QTest::newRow("any: CR CR is two ends")
        << LineEnds::any << QByteArray("a\r\rb\n") << Lines{"a", "", "b"} << QByteArray();
    QTest::newRow("any: LF CR is two ends")
        << LineEnds::any << QByteArray("a\n\rb\r") << Lines{"a", "", "b"} << QByteArray();
    // The "\r" ends the line although a "\n" might still follow. The line is handed out before
    // finish(), which then has nothing left.
    QTest::newRow("any: CR at the very end") << LineEnds::any << QByteArray("a\r") << Lines{"a"} << QByteArray();
}

void TestLineSplitter::lines()
{
    QFETCH(LineEnds, ends);
    QFETCH(QByteArray, text);
    QFETCH(Lines, lines);
    QFETCH(QByteArray, rest);
    // Both bounds are included, so an empty first and an empty last chunk are covered too. In
    // "a\nb\r\nc\rd" the cut at 4 falls between "\r" and "\n": the "\n" that opens the second
    // chunk must be swallowed, or an empty line would appear between "b" and "c".
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        const Chunks chunks{text.first(cut), text.sliced(cut)};
        // Pulled one by one.
        LineSplitter pulled(ends);
        Lines got;
        for (const QByteArray &c : chunks) {
            pulled.append(c);
            while (const auto line = pulled.nextLine())
                got << line->toByteArray();
        }
        QCOMPARE(got, lines);
        // An empty expected rest stands both for "nothing left" and for an empty leftover;
        // value_or() makes the two equal.
        QCOMPARE(pulled.finish().value_or(QByteArray()), rest);
        // Fed in chunks.
        LineSplitter fed(ends);
        got.clear();
        for (const QByteArray &c : chunks)
            got += fed.feed(c);
        QCOMPARE(got, lines);
        QCOMPARE(fed.finish().value_or(QByteArray()), rest);
        QVERIFY(!fed.finish()); // nothing is handed back twice
    }
}

namespace {

// A line as handed out by a capped splitter: the text, then its length, and for a cut one
// "cut" and the tail that was kept.
QByteArray described(const LineSplitter &splitter, QByteArrayView line)
{
    QByteArray out = line.toByteArray() + '/' + QByteArray::number(splitter.lastLineBytes());
    if (splitter.lastLineCut())
        out += " cut " + splitter.lastLineTail().toByteArray();
    return out;
}

} // namespace

void TestLineSplitter::cappedLines_data()
{
    QTest::addColumn<LineEnds>("ends");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Lines>("lines"); // described(), the finished rest last

    // With the limit of 4 that cappedLines() sets, "abcdefgh" is handed out as "abcd", its full
    // length 8 is still reported, and "efgh" comes back as the tail. The next line starts afresh:
    // "xy/2" carries no cut mark.
    QTest::newRow("cut, then a short line")
        << LineEnds::any << QByteArray("abcdefgh\nxy\n") << Lines{"abcd/8 cut efgh", "xy/2"};
    // A line is cut only when it is longer than the limit. The "\r\n" counts neither towards the
    // limit nor towards the length, and the empty line after it reports 0.
    QTest::newRow("exactly the limit is whole") << LineEnds::any << QByteArray("abcd\r\n\n") << Lines{"abcd/4", "/0"};
    // The tail holds only bytes beyond the limit: for "abcde" it is "e", not the last few bytes of
    // the whole line.
    QTest::newRow("CRLF after a cut line") << LineEnds::any << QByteArray("abcde\r\nz\r") << Lines{"abcd/5 cut e", "z/1"};
    // The "\r" is text at these ends, so it counts in the length (6 + 1 = 7) and shows up in the
    // tail.
    QTest::newRow("lf: the CR is part of the cut line")
        << LineEnds::lf << QByteArray("abcdef\r\nz") << Lines{"abcd/7 cut ef\r", "z/1"};
    QTest::newRow("unended cut line at the end")
        << LineEnds::any << QByteArray("ab\nabcdefg") << Lines{"ab/2", "abcd/7 cut efg"};
    // 1000 + 3 bytes make the length 1003. The tail is bounded as well: it keeps the last
    // kCutTailBytes bytes, so "END" survives and the rest of the tail is "x".
    QTest::newRow("the tail is the last bytes")
        << LineEnds::lf << QByteArray(1000, 'x') + "END\n"
        << Lines{"xxxx/1003 cut " + QByteArray(LineSplitter::kCutTailBytes - 3, 'x') + "END"};
}

void TestLineSplitter::cappedLines()
{
    QFETCH(LineEnds, ends);
    QFETCH(QByteArray, text);
    QFETCH(Lines, lines);
    const auto run = [&](const Chunks &chunks) {
        LineSplitter splitter(ends, 4);
        Lines got;
        for (const QByteArray &c : chunks) {
            splitter.append(c);
            while (const auto line = splitter.nextLine())
                got << described(splitter, *line);
        }
        // finish() sets the same length, cut flag and tail as nextLine(), so an unended line is
        // described like the others: "abcdefg" gives "abcd/7 cut efg".
        if (const auto rest = splitter.finish())
            got << described(splitter, *rest);
        return got;
    };
    for (qsizetype cut = 0; cut <= text.size(); ++cut)
        QCOMPARE(run({text.first(cut), text.sliced(cut)}), lines);
    // One byte per chunk makes the kept text, the length and the tail build up over many appends,
    // which a single cut does not exercise.
    Chunks bytes;
    for (const char c : text)
        bytes << QByteArray(1, c);
    QCOMPARE(run(bytes), lines);
}

// However long a line runs, the splitter holds no more of it than the limit.
void TestLineSplitter::cappedLineIsNeverHeld()
{
    LineSplitter splitter(LineEnds::lf, 100);
    const QByteArray chunk(64 * 1024, 'x');
    // 64 chunks of 64 KiB make 4 MiB without a line end. No line may come out, and what is pending
    // must stay within 100 bytes after each chunk, not just at the end.
    for (int i = 0; i < 64; ++i) {
        QVERIFY(splitter.feed(chunk).isEmpty());
        QVERIFY(splitter.pending().size() <= 100);
    }
    // The "\n" at last ends the long line, which comes out as its first 100 bytes; the "y" lies
    // past the limit and is dropped from it.
    const Lines lines = splitter.feed("y\nnext\n");
    QCOMPARE(lines, Lines({QByteArray(100, 'x'), "next"}));
    // One feed() returned two lines, and the values belong to the last of them, "next". A caller
    // that needs the length or the tail of each line has to pull lines one by one.
    QCOMPARE(splitter.lastLineBytes(), 4);
    QVERIFY(!splitter.lastLineCut());
}

void TestLineSplitter::blocks_data()
{
    QTest::addColumn<LineEnds>("ends");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Lines>("blocks");
    QTest::addColumn<Lines>("lines"); // as the line callback saw them, "|" after each block
    QTest::addColumn<QByteArray>("pending");

    QTest::newRow("any: CR CR") << LineEnds::any << QByteArray("data: 1\r\rdata: 2\r\r") << Lines{"data: 1", "data: 2"}
                                << Lines{"data: 1", "|", "data: 2", "|"} << QByteArray();
    // The line ends inside a block are kept as they came, while the end of its last line and the
    // blank line are left out of it.
    QTest::newRow("any: CRLF CRLF") << LineEnds::any << QByteArray("a\r\nb\r\n\r\nc") << Lines{"a\r\nb"}
                                    << Lines{"a", "b", "|"} << QByteArray("c");
    QTest::newRow("any: mixed ends") << LineEnds::any << QByteArray("a\rb\n\r\nc\n\rd") << Lines{"a\rb", "c"}
                                     << Lines{"a", "b", "|", "c", "|"} << QByteArray("d");
    // The first "\r" ends "a" and the "\r\n" is the blank line. When a cut parts that "\r\n", the
    // late "\n" must not become an empty first line of the next block.
    QTest::newRow("any: CR then LF of the blank line")
        << LineEnds::any << QByteArray("a\r\r\nb\n\n") << Lines{"a", "b"} << Lines{"a", "|", "b", "|"} << QByteArray();
    // A blank line closes a block only when a line came before it. The leading "\r" ends an empty
    // line, which becomes the block's first line and is shown to the callback.
    QTest::newRow("any: empty first line belongs to the block")
        << LineEnds::any << QByteArray("\rx\r\r") << Lines{"\rx"} << Lines{"", "x", "|"} << QByteArray();
    // The callback gets a line as soon as it has ended, without waiting for the block to close.
    // "c" has no end yet, so it is only in pending(), which still holds the whole open block.
    QTest::newRow("any: unclosed block's lines are seen")
        << LineEnds::any << QByteArray("a\rb\rc") << Lines{} << Lines{"a", "b"} << QByteArray("a\rb\rc");
    QTest::newRow("lf: lone CR is text") << LineEnds::lf << QByteArray("a\r\rb\n\n") << Lines{"a\r\rb"}
                                         << Lines{"a\r\rb", "|"} << QByteArray();
    // A line of just "\r" counts as blank here too. The callback sees "b\r", but the block ends at
    // "b".
    QTest::newRow("lf: CRLF lines") << LineEnds::lf << QByteArray("a\r\nb\r\n\r\n") << Lines{"a\r\nb"}
                                    << Lines{"a\r", "b\r", "|"} << QByteArray();
}

void TestLineSplitter::blocks()
{
    QFETCH(LineEnds, ends);
    QFETCH(QByteArray, text);
    QFETCH(Lines, blocks);
    QFETCH(Lines, lines);
    QFETCH(QByteArray, pending);
    // Two cuts make three chunks, any of which may be empty. The first row has 18 bytes and so 19
    // * 20 / 2 = 190 slicings.
    for (qsizetype a = 0; a <= text.size(); ++a) {
        for (qsizetype b = a; b <= text.size(); ++b) {
            SseFramer framer(ends);
            Lines gotBlocks, gotLines;
            // Lines and the "|" marks go into one list, so the order is checked as well: a block's
            // lines come before the block, and no line of the next block comes early.
            const auto onLine = [&](QByteArrayView line) { gotLines << line.toByteArray(); };
            for (const QByteArray &c : Chunks{text.first(a), text.sliced(a, b - a), text.sliced(b)}) {
                framer.append(c);
                while (const auto block = framer.nextBlock(onLine)) {
                    gotBlocks << block->toByteArray();
                    gotLines << "|";
                    // The lines of a block read back under the same ends are the lines seen (the
                    // block stops before the "\r\n" of its last line).
                    Lines again;
                    LineSplitter::forEachLine(*block, ends, [&](QByteArrayView line) { again << line.toByteArray(); });
                    // The last entry is the "|" just added, so the block's lines stand right
                    // before it: with {"a", "b", "|"} and two lines read back, this takes 2
                    // entries from 3 - 1 - 2 = 0.
                    Lines seen = gotLines.mid(gotLines.size() - 1 - again.size(), again.size());
                    // For "a\r\nb\r\n\r\n" at "\n" ends the callback saw "a\r" and "b\r", while
                    // the block "a\r\nb" reads back as "a\r" and "b". Only the last line differs.
                    if (!seen.isEmpty() && seen.last().endsWith('\r'))
                        seen.last().chop(1);
                    QCOMPARE(again, seen);
                }
            }
            QCOMPARE(gotBlocks, blocks);
            QCOMPARE(gotLines, lines);
            QCOMPARE(framer.pending().toByteArray(), pending);
        }
    }
}

SOLVANE_TEST_MAIN(TestLineSplitter)
#include "tst_line_splitter.moc"
