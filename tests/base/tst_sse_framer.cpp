/*
 * Checks SseFramer in its default reading, where a line ends at "\n" with an optional "\r" before
 * it, and the extraction of a block's payload. The framer tests append bytes, drain the finished
 * blocks and look at what stays pending, first for whole texts and then for one text cut at every
 * pair of positions. The payload tests call the static blockPayload() on single blocks and need no
 * framer state.
 */
#include "test_main.h"

#include <solvane_base/sse_framer.h>

class TestSseFramer : public QObject {
    Q_OBJECT
private slots:
    void separators_data();
    void separators();
    void everySplitGivesTheSameBlocks();
    void payload_data();
    void payload();
};

// Pulls blocks until none is complete and copies each one into a QString. It leaves an unclosed
// block in the framer, so it can be called again after the next append().
static QStringList allBlocks(SseFramer &f)
{
    QStringList out;
    while (auto b = f.nextBlock())
        out << QString::fromUtf8(*b);
    return out;
}

void TestSseFramer::separators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QString>("pending");
    QTest::newRow("LF LF") << "a\n\nb\n\n" << QStringList{"a", "b"} << "";
    QTest::newRow("CRLF CRLF") << "a\r\n\r\nb\r\n\r\n" << QStringList{"a", "b"} << "";
    // The blank line and the line before it need not end alike: "\n\r\n" closes "a" and "\r\n\n"
    // closes "b".
    QTest::newRow("mixed") << "a\n\r\nb\r\n\nc" << QStringList{"a", "b"} << "c";
    QTest::newRow("lines inside a block") << "x\ny\r\nz\n\n" << QStringList{"x\ny\r\nz"} << "";
    // The first two "\n" close "a". The third is an empty line that belongs to the next block,
    // which is therefore "\nb".
    QTest::newRow("three line ends") << "a\n\n\nb\n\n" << QStringList{"a", "\nb"} << "";
    QTest::newRow("lone CR is no line end") << "a\r\rb\n\n" << QStringList{"a\r\rb"} << "";
    // The pending bytes keep their "\n", since one more "\n" would close the block.
    QTest::newRow("unclosed block stays") << "a\n\nb\n" << QStringList{"a"} << "b\n";
    // Each pair of "\n" closes a block without text; such blocks are handed out and not skipped.
    QTest::newRow("empty blocks") << "\n\n\n\n" << QStringList{"", ""} << "";
}

void TestSseFramer::separators()
{
    QFETCH(QString, text);
    QFETCH(QStringList, blocks);
    QFETCH(QString, pending);
    SseFramer f;
    f.append(text.toUtf8());
    QCOMPARE(allBlocks(f), blocks);
    QCOMPARE(QString::fromUtf8(f.pending()), pending);
}

void TestSseFramer::everySplitGivesTheSameBlocks()
{
    // Holds each mix of line ends that can close a block. The last two "\n" before "tail" form an
    // empty block, the fifth.
    const QByteArray text = "data: 1\r\n\r\nevent: x\ndata: 2\n\ndata: 3\r\n\ndata: 4\n\r\n\n\ntail";
    SseFramer whole;
    whole.append(text);
    const QStringList expected = allBlocks(whole);
    // Pins the count, so that the comparisons below cannot pass with the same wrong result on both
    // sides, such as no blocks at all.
    QCOMPARE(expected.size(), 5);
    for (qsizetype a = 0; a <= text.size(); ++a) {
        for (qsizetype b = a; b <= text.size(); ++b) {
            SseFramer f;
            QStringList got;
            // The blocks are drained after every chunk, so a separator may be split between two
            // appends. Its first part has to be remembered, or "\r\n\r" followed by "\n" would not
            // close the block.
            f.append(text.first(a));
            got << allBlocks(f);
            f.append(text.sliced(a, b - a));
            got << allBlocks(f);
            f.append(text.sliced(b));
            got << allBlocks(f);
            QCOMPARE(got, expected);
            QCOMPARE(f.pending(), QByteArrayView("tail"));
        }
    }
}

void TestSseFramer::payload_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("payload"); // "<none>" for no payload
    QTest::newRow("space after colon") << "data: {\"a\":1}"
                                       << "{\"a\":1}";
    QTest::newRow("no space after colon") << "data:{\"a\":1}"
                                          << "{\"a\":1}";
    QTest::newRow("only one space dropped, then trimmed") << "data:   x  "
                                                          << "x";
    QTest::newRow("event line ignored") << "event: message\ndata: {}"
                                        << "{}";
    // The values of several data lines are joined with "\n", so JSON spread over two lines stays
    // valid.
    QTest::newRow("two data lines joined") << "data: {\"a\":\ndata: 1}"
                                           << "{\"a\":\n1}";
    // The "\r" of a CRLF is not part of the value, not even on the last line, where no "\n"
    // follows it.
    QTest::newRow("CRLF lines") << "data: a\r\ndata: b\r"
                                << "a\nb";
    QTest::newRow("comment and id ignored") << ": keep-alive\nid: 7\ndata: z"
                                            << "z";
    QTest::newRow("no data line") << "event: ping\n: hi"
                                  << "<none>";
    // Data lines without any text count as no payload, just like a block with no data line.
    QTest::newRow("empty data") << "data: \ndata:"
                                << "<none>";
    QTest::newRow("white space only") << "  \n\t"
                                      << "<none>";
    QTest::newRow("DONE") << "data: [DONE]"
                          << "[DONE]";
    // The field name has to stand at the very start of the line.
    QTest::newRow("indented data is not data") << " data: x"
                                               << "<none>";
    // The spaces at the end of the first line are gone although "x" follows after the "\n", so
    // each data line is trimmed by itself and not just the joined text.
    QTest::newRow("Unicode spaces trimmed") << "data: \u3000{}\u00a0\u2003\ndata: x\u0085"
                                            << "{}\nx";
    QTest::newRow("only Unicode spaces") << "data: \u2028\u202f\u205f\u1680"
                                         << "<none>";
    // In UTF-8, U+3001 differs from the space U+3000 only in its last byte (E3 80 81 against E3 80
    // 80), so trimming must look at the whole character.
    QTest::newRow("CJK is not space") << "data: 你\u3001"
                                      << "你\u3001";
}

void TestSseFramer::payload()
{
    QFETCH(QString, block);
    QFETCH(QString, payload);
    QByteArray storage;
    const std::optional<QByteArrayView> got = SseFramer::blockPayload(block.toUtf8(), storage);
    // Maps a missing payload to the marker, so that it cannot be mistaken for an empty one.
    QCOMPARE(got ? QString::fromUtf8(*got) : QStringLiteral("<none>"), payload);
    // The same rule as QString's trimming.
    if (got && payload != QLatin1String("<none>"))
        QCOMPARE(QString::fromUtf8(*got), QString::fromUtf8(*got).trimmed());
}

SOLVANE_TEST_MAIN(TestSseFramer)
#include "tst_sse_framer.moc"
