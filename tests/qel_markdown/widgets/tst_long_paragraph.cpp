#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"
#include "widgets/markdown_preview_p.h"
#include "widgets/markdown_text_p.h"

#include <qel_markdown/markdown_preview.h>

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QHBoxLayout>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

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

// A paragraph of real words: the prose lines of two answers (links, bold, inline code and
// formulas among the words), joined by spaces.
QString realWordParagraph()
{
    QString text;
    for (const char *name : {"answers/en_statistics_tutorial.md", "answers/en_rest_api_design.md"}) {
        const QString answer = QString::fromUtf8(testsupport::readFixture(QLatin1String(name)));
        bool inBlock = false;
        for (QStringView line : QStringView(answer).split(u'\n')) {
            const QStringView t = line.trimmed();
            if (t.startsWith(u"```") || t == u"$$") {
                inBlock = !inBlock;
                continue;
            }
            if (inBlock || t.isEmpty() || t.startsWith(u'#') || t.startsWith(u'|') || t.startsWith(u"- ") ||
                t.startsWith(u"$$") || (t.front().isDigit() && t.contains(u". ")))
                continue;
            text += t;
            text += u' ';
        }
    }
    return text.trimmed();
}

// Records the regions a widget paints.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

std::unique_ptr<MarkdownPreview> shownPreview()
{
    auto preview = std::make_unique<MarkdownPreview>();
    preview->resize(420, 100);
    preview->show();
    return preview;
}

// The leaf of a preview that shows one paragraph, or null.
const MdTextLeaf *paragraphLeaf(const MarkdownPreview &preview)
{
    const auto &children = preview.d_func()->root->children;
    if (children.size() != 1 || children.front()->boxKind() != MdBox::Kind::text)
        return nullptr;
    return static_cast<const MdTextBox &>(*children.front()).slot.leaf.get();
}

// `inner` among the real words three times, around where the first pieces end and farther on;
// `starts` gets where each one begins.
QString wordsAround(const QString &inner, std::vector<int> &starts)
{
    const QString words = realWordParagraph();
    QString text;
    int from = 0;
    for (const int until : {1000, 2040, 3070}) {
        text += words.mid(from, until - from) + u' ';
        starts.push_back(int(text.size()));
        text += inner + u' ';
        from = until;
    }
    return text + words.mid(from, 500);
}

} // namespace

class TestLongParagraph : public QObject {
    Q_OBJECT
private slots:
    void streamedEqualsWhole_data();
    void streamedEqualsWhole();
    void streamedPaintsAsWhole_data();
    void streamedPaintsAsWhole();
    void streamingRepaintsOnlyTheTail_data();
    void streamingRepaintsOnlyTheTail();
    void streamedLeafLaysOutAsWhole_data();
    void streamedLeafLaysOutAsWhole();
    void streamedSheet();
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
    const QString real = realWordParagraph();
    QTest::newRow("real words grown at the end") << real << real;
    QTest::newRow("real words, code closed at the end")
        << QString(real + QStringLiteral(" `open")) << QString(real + QStringLiteral(" `open`"));
    QTest::newRow("real words, emphasis closed at the end") << QString(u'*' + real) << QString(u'*' + real + u'*');
    QTest::newRow("real words cut short") << real << real.left(real.size() / 2);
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

void TestLongParagraph::streamingRepaintsOnlyTheTail_data()
{
    QTest::addColumn<QString>("streamedText");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<bool>("tailOnly"); // the last text changes only the end
    const QString real = realWordParagraph();
    QTest::newRow("real words grown at the end") << real << real << true;
    QTest::newRow("long paragraph") << longParagraph(false, 6000) << longParagraph(false, 6000) << true;
    // Words without other stars: closing the emphasis restyles the whole paragraph.
    const QString words = longParagraph(false, 6000).trimmed();
    QTest::newRow("emphasis closed at the end") << QString(u'*' + words) << QString(u'*' + words + u'*') << false;
    QTest::newRow("cut short") << real << real.left(real.size() / 2) << false;
}

// Streamed into, the view repaints only the lines that changed, and what it shows on the screen is
// what a view given the last text at once shows.
void TestLongParagraph::streamingRepaintsOnlyTheTail()
{
    QFETCH(QString, streamedText);
    QFETCH(QString, lastText);
    QFETCH(bool, tailOnly);
    auto streamed = shownPreview();
    PaintRecorder recorder(streamed.get());
    std::vector<int> painted;
    for (int at = 20; at < streamedText.size(); at += 20) {
        streamed->setData(streamedText.left(at));
        streamed->flush();
        const int height = streamed->heightForWidth(streamed->width());
        if (height != streamed->height())
            streamed->resize(streamed->width(), height);
        recorder.regions.clear();
        QCoreApplication::processEvents();
        int rows = 0;
        for (const QRegion &region : recorder.regions)
            rows += region.boundingRect().height();
        if (at > streamedText.size() / 2)
            painted.push_back(rows);
    }
    // The paragraph's lines: its text size times its line height.
    const MarkdownTextStyle &body = streamed->theme().textStyle;
    const double lineHeight = body.fontSize.value_or(14) * body.height.value_or(1.2);
    std::sort(painted.begin(), painted.end());
    QVERIFY(!painted.empty());
    // Half the view is many lines tall by then; a chunk repaints the line it ends on, or two.
    QVERIFY2(painted[painted.size() / 2] <= 2 * lineHeight + 1,
             qPrintable(QStringLiteral("median %1 rows painted per chunk").arg(painted[painted.size() / 2])));

    recorder.regions.clear();
    streamed->setData(lastText);
    settlePreview(*streamed);
    QCoreApplication::processEvents();
    if (!tailOnly) {
        QVERIFY(!recorder.regions.empty());
        QCOMPARE(recorder.regions.front().boundingRect().top(), 0);
    }
    auto whole = shownPreview();
    whole->setData(lastText);
    settlePreview(*whole);
    QCOMPARE(streamed->size(), whole->size());
    // The screen shows what the view painted, part by part.
    const QImage screen =
        streamed->screen()->grabWindow(streamed->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen, whole->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

void TestLongParagraph::streamedLeafLaysOutAsWhole_data()
{
    QTest::addColumn<QString>("inner"); // cut at each of its characters
    QTest::newRow("link") << QStringLiteral("[REST constraints](https://example.com/rest \"Fielding\")");
    QTest::newRow("inline code") << QStringLiteral("`GET /users/{id}?page=2`");
    QTest::newRow("formula") << QStringLiteral("$\\sigma^2 = \\frac{1}{n}\\sum_i x_i^2$");
    QTest::newRow("emoji") << QStringLiteral("\U0001F44D\U0001F3FD :rocket: \u2764\uFE0F");
    QTest::newRow("cjk run") << QStringLiteral("这是一个用来检查分段的中文句子，其中没有空格。");
    QTest::newRow("carriage return") << QStringLiteral("first line\r\nsecond line\rthird");
}

// Streamed in chunks, the paragraph's leaf has the pieces, lines and boxes of a leaf laid out
// from its whole text, wherever the text stops: inside a link, a code span, a formula, a
// surrogate pair, a CJK run or a line ending.
void TestLongParagraph::streamedLeafLaysOutAsWhole()
{
    QFETCH(QString, inner);
    std::vector<int> starts;
    const QString text = wordsAround(inner, starts);
    std::set<int> cuts;
    for (const int start : starts) {
        for (int k = 0; k <= int(inner.size()); ++k)
            cuts.insert(start + k);
    }
    std::set<int> stops = cuts;
    for (int at = 20; at < text.size(); at += 20)
        stops.insert(at);
    stops.insert(int(text.size()));

    auto streamed = shownPreview();
    for (const int stop : stops) {
        streamed->setData(text.left(stop));
        streamed->flush();
        if (!cuts.count(stop) && stop != text.size())
            continue;
        auto whole = shownPreview();
        whole->setData(text.left(stop));
        whole->flush();
        const MdTextLeaf *a = paragraphLeaf(*streamed);
        const MdTextLeaf *b = paragraphLeaf(*whole);
        QVERIFY2(a && b, qPrintable(QStringLiteral("one paragraph at %1").arg(stop)));
        QCOMPARE(a->text(), b->text());
        QCOMPARE(MdTextLeafTestSeam::pieces(*a), MdTextLeafTestSeam::pieces(*b));
        QCOMPARE(MdTextLeafTestSeam::lines(*a), MdTextLeafTestSeam::lines(*b));
        QCOMPARE(a->height(), b->height());
        QCOMPARE(a->naturalWidth(), b->naturalWidth());
        QCOMPARE(a->objects().size(), b->objects().size());
        for (size_t i = 0; i < a->objects().size(); ++i)
            QCOMPARE(a->objectRect(a->objects()[i]), b->objectRect(b->objects()[i]));
        QVERIFY(a->unchangedHeight() <= a->height());
    }
    QVERIFY(MdTextLeafTestSeam::pieces(*paragraphLeaf(*streamed)).size() >= 3);
}

// A sheet to look at: the streamed paragraph of real words (left) beside the one given whole, in
// both themes; they paint alike.
void TestLongParagraph::streamedSheet()
{
    std::vector<int> starts;
    const QString text =
        wordsAround(QStringLiteral("[a link](https://example.com) `code` $x^2$ \U0001F680 中文句子，没有空格。"), starts)
            .left(2600);
    for (const bool dark : {false, true}) {
        QWidget page;
        paintSheetPage(page, dark);
        auto *row = new QHBoxLayout(&page);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(16);
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        auto *streamed = new MarkdownPreview(QString(), theme);
        auto *whole = new MarkdownPreview(text, theme);
        row->addWidget(streamed, 0, Qt::AlignTop);
        row->addWidget(whole, 0, Qt::AlignTop);
        page.resize(16 * 3 + 2 * 420, 200);
        page.show();
        for (int at = 20; at < text.size(); at += 20) {
            streamed->setData(text.left(at));
            streamed->flush();
        }
        streamed->setData(text);
        for (MarkdownPreview *preview : {streamed, whole}) {
            preview->flush();
            preview->setFixedSize(420, preview->heightForWidth(420));
        }
        page.resize(16 * 3 + 2 * 420, streamed->height() + 32);
        QCoreApplication::processEvents();
        QCOMPARE(streamed->grab().toImage(), whole->grab().toImage());
        QVERIFY(!testsupport::saveScreenshot(&page, dark ? QStringLiteral("markdown_streamed_paragraph_dark")
                                                         : QStringLiteral("markdown_streamed_paragraph_light"))
                     .isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestLongParagraph)
#include "tst_long_paragraph.moc"
