#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>

// A long paragraph is laid out in pieces that streaming keeps: streamed and built whole, it shows
// the same text at the same height and selects and copies the same across the pieces.

namespace {

QString longParagraph(bool cjk, int size)
{
    const QString sentence = cjk ? QStringLiteral("这是一个很长的段落中的一句话，用来检查分段排版。")
                                 : QStringLiteral("A long paragraph goes on with one more sentence of words. ");
    QString text;
    while (text.size() < size)
        text += sentence;
    text.truncate(size);
    return text;
}

std::unique_ptr<MarkdownPreview> shownPreview()
{
    auto preview = std::make_unique<MarkdownPreview>();
    preview->resize(420, 100);
    preview->show();
    return preview;
}

} // namespace

class TestLongParagraph : public QObject {
    Q_OBJECT
private slots:
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void streamedPaintsAsWhole_data();
    void streamedPaintsAsWhole();
};

void TestLongParagraph::streamedEqualsWhole_data()
{
    QTest::addColumn<bool>("cjk");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunk");
    QTest::newRow("latin, many pieces") << false << 9000 << 20;
    QTest::newRow("cjk, many pieces") << true << 6000 << 15;
    QTest::newRow("latin, one piece") << false << 1500 << 20;
}

void TestLongParagraph::streamedEqualsWhole()
{
    QFETCH(bool, cjk);
    QFETCH(int, size);
    QFETCH(int, chunk);
    const QString text = longParagraph(cjk, size);

    auto streamed = shownPreview();
    for (int at = chunk; at < text.size(); at += chunk) {
        streamed->setData(text.left(at));
        streamed->flush();
    }
    streamed->setData(text);
    settlePreview(*streamed);

    auto whole = shownPreview();
    whole->setData(text);
    settlePreview(*whole);

    const int lineHeight = QFontMetrics(whole->font()).height();
    QVERIFY(std::abs(streamed->height() - whole->height()) <= lineHeight);
    QVERIFY(whole->height() > 10 * lineHeight);

    whole->selectAll();
    streamed->selectAll();
    QCOMPARE(streamed->selectedText(), text);
    QCOMPARE(whole->selectedText(), text);

    // Drags from a point near the top to points all the way down select the same in both.
    const QPoint from(30, lineHeight / 2);
    for (int y = lineHeight; y < whole->height(); y += whole->height() / 17) {
        for (MarkdownPreview *preview : {whole.get(), streamed.get()}) {
            QTest::mousePress(preview, Qt::LeftButton, {}, from);
            QTest::mouseMove(preview, QPoint(200, y));
            QTest::mouseRelease(preview, Qt::LeftButton, {}, QPoint(200, y));
        }
        QVERIFY(whole->hasSelectedText());
        QCOMPARE(streamed->selectedText(), whole->selectedText());
        // What is selected is the text between the two points, unbroken by the pieces.
        QVERIFY(text.contains(whole->selectedText()));
    }
    streamed->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), whole->selectedText());
}

// A rebuilt paragraph keeps the pieces it begins with unchanged: where an earlier piece's styles or
// text changed, the streamed view paints what a view given the last text at once paints.
void TestLongParagraph::streamedPaintsAsWhole_data()
{
    QTest::addColumn<QString>("streamedText"); // streamed chunk by chunk
    QTest::addColumn<QString>("lastText");     // then set at once
    const QString plain = longParagraph(false, 6000);
    QString edited = plain;
    edited[100] = u'X';
    QTest::newRow("grown at the end") << plain << plain;
    // Until its closing mark comes the opening one is a plain star; then every piece is italic.
    const QString words = plain.trimmed(); // a closing star right after a word
    QTest::newRow("emphasis closed at the end") << QString(u'*' + words) << QString(u'*' + words + u'*');
    QTest::newRow("changed in the first piece") << plain << edited;
    QTest::newRow("cut short") << plain << plain.left(3000);
}

void TestLongParagraph::streamedPaintsAsWhole()
{
    QFETCH(QString, streamedText);
    QFETCH(QString, lastText);
    auto streamed = shownPreview();
    for (int at = 20; at < streamedText.size(); at += 20) {
        streamed->setData(streamedText.left(at));
        streamed->flush();
    }
    streamed->setData(streamedText);
    streamed->flush();
    streamed->setData(lastText);
    settlePreview(*streamed);

    auto whole = shownPreview();
    whole->setData(lastText);
    settlePreview(*whole);

    QCOMPARE(streamed->height(), whole->height());
    QCOMPARE(streamed->grab().toImage(), whole->grab().toImage());
}

SOLVANE_TEST_MAIN(TestLongParagraph)
#include "tst_long_paragraph.moc"
