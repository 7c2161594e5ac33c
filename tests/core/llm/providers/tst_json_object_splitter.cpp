/*
 * Checks that two stream splitters give the same results however the bytes are cut. objectsOf()
 * appends each piece to a fresh JsonObjectSplitter and drains the finished objects before the next
 * piece; each layout row goes through it whole, cut in two and byte by byte. Text that has not
 * reached its end is read back from pending().
 */
#include "test_main.h"

#include "llm/providers/json_object_splitter.h"
#include <solvane_base/line_splitter.h>

namespace {

QStringList objectsOf(const QList<QByteArray> &pieces, QByteArray *pending = nullptr)
{
    JsonObjectSplitter splitter;
    QStringList out;
    for (const QByteArray &piece : pieces) {
        splitter.append(piece);
        // One piece can finish several objects, so this drains until nothing comes back.
        while (auto object = splitter.nextObject())
            out << QString::fromUtf8(*object);
    }
    if (pending)
        *pending = splitter.pending().toByteArray();
    return out;
}

} // namespace

class TestJsonObjectSplitter : public QObject {
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void unfinishedObjectStaysPending();
    void lines();
};

void TestJsonObjectSplitter::layouts_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("objects");
    QTest::newRow("one per line") << QByteArray("[{\"a\":1}\n,\r\n{\"b\":2}\n]") << QStringList{"{\"a\":1}", "{\"b\":2}"};
    QTest::newRow("pretty-printed") << QByteArray("[{\n  \"a\": {\n    \"b\": [\n      {}\n    ]\n  }\n}\n,\n{\n}\n]")
                                    << QStringList{"{\n  \"a\": {\n    \"b\": [\n      {}\n    ]\n  }\n}", "{\n}"};
    // The escaped quote does not end the first string, but the quote after the escaped backslash
    // does.
    QTest::newRow("braces and quotes in strings") << QByteArray("[{\"t\":\"}{\\\"}\\\\\",\"u\":\"\\\\\"}]")
                                                  << QStringList{"{\"t\":\"}{\\\"}\\\\\",\"u\":\"\\\\\"}"};
    QTest::newRow("nothing between objects is kept")
        << QByteArray("data: {\"a\":1}\n\nxx]{}") << QStringList{"{\"a\":1}", "{}"};
    QTest::newRow("multi-byte text") << QByteArray("[{\"t\":\"你好 🙂 }\"}]")
                                     << QStringList{"{\"t\":\"你好 🙂 }\"}"};
}

void TestJsonObjectSplitter::layouts()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, objects);
    QCOMPARE(objectsOf({input}), objects);
    // Both ends are included, so the first and last rounds append an empty piece.
    for (qsizetype at = 0; at <= input.size(); ++at)
        QCOMPARE(objectsOf({input.first(at), input.sliced(at)}), objects);
    QList<QByteArray> bytes;
    for (char c : input)
        bytes << QByteArray(1, c);
    QCOMPARE(objectsOf(bytes), objects);
}

void TestJsonObjectSplitter::unfinishedObjectStaysPending()
{
    QByteArray pending;
    // The brace inside b's string must not close the object. Pending text starts at the open
    // brace, without the comma and newline before it.
    QCOMPARE(objectsOf({"[{\"a\":1},", "\n{\"b\":\"}", "\""}, &pending), QStringList{"{\"a\":1}"});
    QCOMPARE(pending, QByteArray("{\"b\":\"}\""));
}

void TestJsonObjectSplitter::lines()
{
    LineSplitter lines;
    QStringList out;
    for (const QByteArray &piece : {QByteArray("a\r"), QByteArray("\nb"), QByteArray("c\n\nd")}) {
        lines.append(piece);
        while (auto line = lines.nextLine())
            out << QString::fromUtf8(*line);
    }
    // Only "\n" ends a line: the "\r" before it stays, and a blank line gives an empty string.
    QCOMPARE(out, QStringList({"a\r", "bc", ""}));
    QCOMPARE(lines.pending().toByteArray(), QByteArray("d"));
}

SOLVANE_TEST_MAIN(TestJsonObjectSplitter)
#include "tst_json_object_splitter.moc"
