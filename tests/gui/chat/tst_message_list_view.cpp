#include "test_main.h"

#include "chat/message_list_view.h"

#include <qel_markdown/markdown_preview.h>

#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// A row of a fixed height per item that can be changed while it lives; it paints a colour of its
// own with a band at its top, and counts its paints.
class FixedRow : public QWidget {
public:
    explicit FixedRow(int height, QColor colour = Qt::white) : _height(height), _colour(colour) {}
    int paints = 0;
    void setRowHeight(int h)
    {
        _height = h;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return _height; }
    QSize sizeHint() const override { return QSize(100, _height); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        QPainter painter(this);
        painter.fillRect(rect(), _colour);
        painter.fillRect(QRect(0, 0, width() / 2, 6), Qt::black);
    }

private:
    int _height;
    QColor _colour;
};

QStringList keysFrom(int first, int last)
{
    QStringList keys;
    for (int i = first; i <= last; ++i)
        keys << QStringLiteral("m%1").arg(i);
    return keys;
}

// A list of `heights` (by key) in a shown 400 x 600 window.
struct Harness {
    explicit Harness(int estimate = 100)
    {
        view.resize(400, 600);
        view.setPadding(16, 16);
        view.setRowFactory(
            [this](int index) {
                ++made;
                return new FixedRow(heights.value(view.keys().value(index), 100),
                                    QColor::fromHsv(index * 37 % 360, 120, 230));
            },
            [this](QWidget *row, int index) {
                static_cast<FixedRow *>(row)->setRowHeight(heights.value(view.keys().value(index), 100));
                return true;
            });
        view.setHeightEstimate([estimate](int, int) { return estimate; });
        view.show();
        exposed = QTest::qWaitForWindowExposed(&view);
    }
    // The on-screen top of an item's row, or INT_MIN without a row.
    int rowY(const QString &key) const
    {
        const int i = int(view.keys().indexOf(key));
        QWidget *row = view.rowAt(i);
        return row ? row->y() : std::numeric_limits<int>::min();
    }
    MessageListView view;
    QHash<QString, int> heights;
    int made = 0;
    bool exposed = false;
};

// The fixture answers without their fenced blocks (their highlighting comes later), in turn until
// `size` characters: headings, paragraphs, lists, tables and formulas.
QString answersWithoutFences(qsizetype size)
{
    const QDir dir(testsupport::fixturePath(QStringLiteral("answers")));
    const QStringList names = dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    QString text;
    for (qsizetype k = 0; text.size() < size; ++k) {
        const QString answer =
            QString::fromUtf8(testsupport::readFixture(QStringLiteral("answers/") + names.at(k % names.size())));
        bool fenced = false;
        for (QStringView line : QStringView(answer).split(u'\n')) {
            if (line.trimmed().startsWith(u"```")) {
                fenced = !fenced;
                continue;
            }
            if (!fenced) {
                text += line;
                text += u'\n';
            }
        }
        text += u'\n';
    }
    return text;
}

} // namespace

class TestMessageListView : public QObject {
    Q_OBJECT

private slots:
    // Following a growing newest row, the rows above move with the pixels shown instead of being
    // painted again, and the screen shows what painting the whole view shows.
    void followingMovesRowsWithThePixels()
    {
        Harness h;
        h.view.setItems(keysFrom(0, 19));
        h.view.layoutNow();
        QCoreApplication::processEvents();
        auto *above = static_cast<FixedRow *>(h.view.rowAt(18));
        QVERIFY(above && above->isVisible());
        for (int step = 1; step <= 8; ++step) {
            h.heights.insert(QStringLiteral("m19"), 100 + 25 * step);
            h.view.refreshRows();
            h.view.layoutNow();
            above->paints = 0;
            QCoreApplication::processEvents();
            QVERIFY(h.view.isFollowingBottom());
            // (The first growth may still paint what the first layout left pending.)
            if (step > 1)
                QCOMPARE(above->paints, 0);
        }
        const QImage screen = h.view.screen()->grabWindow(h.view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(screen, h.view.grab().toImage().convertToFormat(QImage::Format_RGB32));
    }

    // Rows that are slow to make: those on screen come at once, the others near the viewport in
    // later turns of the event loop, nearest first, and the view stays at the bottom as the
    // measured heights replace the estimates above it.
    void slowRowsOffScreenComeInLaterSlices()
    {
        Harness h(40);
        QVERIFY(h.exposed);
        QList<int> madeOrder;
        h.view.setRowFactory(
            [&](int index) {
                ++h.made;
                madeOrder << index;
                QThread::msleep(6);
                return new FixedRow(150);
            },
            [](QWidget *, int) { return false; });
        h.view.setItems(keysFrom(0, 99));
        // 600 px of 150 px rows at the bottom: items 96 to 99, though the estimates put 15 there.
        QCOMPARE(h.view.distanceFromBottom(), 0);
        const int onScreen = h.made;
        QCOMPARE(onScreen, 4);
        for (int i = 96; i <= 99; ++i)
            QVERIFY(h.view.rowAt(i) && h.view.rowAt(i)->isVisible());
        // Within a viewport above the screen: four more rows, one per turn.
        QTRY_VERIFY(h.view.rowAt(92));
        QVERIFY(!h.view.rowAt(91));
        QVERIFY(h.made > onScreen);
        const QList<int> later = madeOrder.mid(onScreen);
        QVERIFY2(std::is_sorted(later.rbegin(), later.rend()), "the nearest row first");
        QCOMPARE(h.view.distanceFromBottom(), 0);
        QCOMPARE(h.view.rowAt(99)->geometry().bottom() + 1, h.view.viewport()->height() - 16);
        // Scrolled to, a row is there at once.
        h.view.scrollTo(0);
        QVERIFY(h.view.rowAt(0) && h.view.rowAt(0)->isVisible());
        QCOMPARE(h.view.rowAt(0)->y(), 16);
        QCOMPARE(h.view.rowAt(3)->y(), 16 + 3 * 150);
    }

    // Only rows near the viewport exist; the others count with their heights.
    void makesRowsOnlyNearTheViewport()
    {
        Harness h;
        QVERIFY(h.exposed);
        h.view.setItems(keysFrom(0, 999));
        h.view.layoutNow();
        QCOMPARE(h.view.contentHeight(), 1000 * 100 + 32);
        QCOMPARE(h.view.distanceFromBottom(), 0); // opened at the newest end
        QVERIFY2(h.view.liveRowCount() <= 20, qPrintable(QString::number(h.view.liveRowCount())));
        QVERIFY(h.view.rowAt(999));
        QVERIFY(!h.view.rowAt(0));
        // Scrolling to the top makes the first rows and drops the last.
        h.view.scrollTo(0);
        QVERIFY(h.view.rowAt(0));
        QCOMPARE(h.view.rowAt(0)->y(), 16);
        QTRY_VERIFY(!h.view.rowAt(999));
        QVERIFY(h.view.liveRowCount() <= 20);
        QVERIFY(h.made < 60);
    }

    // Rows that leave the viewport are kept hidden and released; scrolling back shows the same
    // row at the same height without making it again. Far away they are deleted.
    void keepsLeftRowsAsideUntilFar()
    {
        Harness h;
        QList<QWidget *> released;
        h.view.setRowRelease([&released](QWidget *row) { released.append(row); });
        h.heights.insert(QStringLiteral("m999"), 450);
        h.view.setItems(keysFrom(0, 999));
        h.view.layoutNow();
        QPointer<QWidget> last = h.view.rowAt(999);
        QVERIFY(last);
        const int bottom = h.view.scrollOffset();
        const int made = h.made;

        h.view.scrollTo(bottom - 5 * 600);
        QVERIFY(!h.view.rowAt(999));
        QVERIFY(last && !last->isVisible());
        QVERIFY(released.contains(last.data()));
        QVERIFY(h.view.parkedRowCount() > 0);
        QCOMPARE(h.view.itemHeight(999), 450);

        h.view.scrollTo(bottom);
        QCOMPARE(h.view.rowAt(999), last.data());
        QVERIFY(last->isVisible());
        QCOMPARE(last->height(), 450);
        QCOMPARE(h.view.distanceFromBottom(), 0);
        QVERIFY(h.made <= made + 31); // only the rows that were never near were made

        h.view.scrollTo(0);
        QTRY_VERIFY(!last);
        // Hidden rows are bounded by the distance they are kept within, not by the list.
        QVERIFY2(h.view.parkedRowCount() < 120, qPrintable(QString::number(h.view.parkedRowCount())));
        QVERIFY(h.view.liveRowCount() <= 20);
    }

    // A single item far taller than a widget may be (35,000 px) scrolls through whole.
    void scrollsThroughAVeryTallItem()
    {
        Harness h;
        h.heights.insert(QStringLiteral("m1"), 35000);
        h.view.setItems(keysFrom(0, 2));
        h.view.layoutNow();
        QCOMPARE(h.view.contentHeight(), 100 + 35000 + 100 + 32);
        h.view.scrollTo(20000);
        QVERIFY(h.view.rowAt(1));
        QCOMPARE(h.view.rowAt(1)->y(), 116 - 20000);
        QCOMPARE(h.view.rowAt(1)->height(), 35000);
        QCOMPARE(h.view.verticalScrollBar()->maximum(), h.view.contentHeight() - h.view.viewport()->height());
    }

    // Estimated heights are replaced by measured ones; the view stays at the bottom meanwhile.
    void correctsEstimatesAtTheBottom()
    {
        Harness h(30);
        for (const QString &k : keysFrom(0, 99))
            h.heights.insert(k, 120);
        h.view.setItems(keysFrom(0, 99));
        h.view.layoutNow();
        QCOMPARE(h.view.distanceFromBottom(), 0);
        QVERIFY(h.view.contentHeight() < 100 * 120); // the far items are still guesses
        for (int step = 0; step < 40; ++step) {
            h.view.scrollTo(h.view.scrollOffset() - 300);
            QVERIFY(h.view.distanceFromBottom() > 0);
        }
        h.view.scrollTo(0);
        h.view.scrollTo(0);
        QCOMPARE(h.view.rowAt(0)->y(), 16);
    }

    // Older items added above keep what is under the viewport where it is.
    void addingOlderItemsKeepsTheViewStill()
    {
        Harness h;
        h.view.setItems(keysFrom(70, 99));
        h.view.layoutNow();
        h.view.scrollTo(150);
        QVERIFY(!h.view.isFollowingBottom());
        const int before = h.rowY(QStringLiteral("m72"));
        QVERIFY(before > -200 && before < 600);
        h.view.setItems(keysFrom(40, 99));
        QCOMPARE(h.rowY(QStringLiteral("m72")), before);
        QCOMPARE(h.view.scrollOffset(), 150 + 30 * 100);
    }

    // While the user reads above the bottom, a growing newest item moves nothing; at the bottom
    // (within the follow distance) the view follows it.
    void growingNewestItem_data()
    {
        QTest::addColumn<int>("fromBottom");
        QTest::addColumn<bool>("follows");
        QTest::newRow("at bottom") << 0 << true;
        QTest::newRow("within 80") << 80 << true;
        QTest::newRow("81 above") << 81 << false;
        QTest::newRow("far above") << 2000 << false;
    }
    void growingNewestItem()
    {
        QFETCH(int, fromBottom);
        QFETCH(bool, follows);
        Harness h;
        h.view.setItems(keysFrom(0, 39));
        h.view.layoutNow();
        h.view.scrollTo(h.view.verticalScrollBar()->maximum() - fromBottom);
        QCOMPARE(h.view.isFollowingBottom(), follows);
        const int offset = h.view.scrollOffset();
        const QString read = QStringLiteral("m%1").arg(39 - (fromBottom + 300) / 100);
        const int readY = h.rowY(read);
        for (int grow = 1; grow <= 5; ++grow) {
            h.heights.insert(QStringLiteral("m39"), 100 + grow * 400);
            h.view.refreshRows();
            h.view.layoutNow();
            if (follows) {
                QCOMPARE(h.view.distanceFromBottom(), 0);
            } else {
                QCOMPARE(h.view.scrollOffset(), offset);
                QCOMPARE(h.rowY(read), readY);
            }
        }
    }

    // A row that changes its own size (a block folded) is measured again without a refresh.
    void rowResizingItselfIsMeasured()
    {
        Harness h;
        h.view.setItems(keysFrom(0, 2));
        h.view.layoutNow();
        auto *row = static_cast<FixedRow *>(h.view.rowAt(1));
        row->setRowHeight(250);
        QTRY_COMPARE(h.view.itemHeight(1), 250);
        QCOMPARE(h.view.rowAt(2)->y(), 16 + 100 + 250);
    }

    // A long answer builds its blocks as they come near the screen: scrolled through up or down,
    // or shown in a window made taller, the blocks built (and the estimates replaced) above and
    // below the viewport's top do not move what is on screen by a pixel.
    void keepsAnAnswerStillWhileItsBlocksAreBuilt_data()
    {
        QTest::addColumn<bool>("fromTop");
        QTest::addColumn<int>("step"); // pixels scrolled down per step; 0: the window grows instead
        QTest::newRow("scrolling up from the bottom") << false << -250;
        QTest::newRow("scrolling down from the top") << true << 250;
        QTest::newRow("window made taller") << false << 0;
    }
    void keepsAnAnswerStillWhileItsBlocksAreBuilt()
    {
        QFETCH(bool, fromTop);
        QFETCH(int, step);
        MarkdownConfig config;
        config.buildOnlyNearScreen = true;
        const QString text = answersWithoutFences(80 * 1024);
        MessageListView view;
        view.resize(500, 600);
        view.setRowFactory([&](int) { return new MarkdownPreview(text, MarkdownTheme::light(), config); },
                           [](QWidget *, int) { return false; });
        view.setRowShift([](QWidget *row) { return static_cast<MarkdownPreview *>(row)->takeShift(); });
        view.setItems({QStringLiteral("answer")});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.layoutNow();
        QCOMPARE(view.distanceFromBottom(), 0);
        if (fromTop)
            view.scrollTo(0);
        else if (step == 0)
            view.scrollTo(view.scrollOffset() - 3000); // away from the bottom, which it would follow
        view.layoutNow();
        for (int n = 0; n < 30; ++n) {
            const QImage before = view.viewport()->grab().toImage();
            const int offset = view.scrollOffset();
            if (step == 0)
                view.resize(view.width(), view.height() + 40);
            else
                view.scrollTo(offset + step);
            view.layoutNow();
            const QImage after = view.viewport()->grab().toImage();
            const int kept = before.height() - std::abs(step);
            const QImage was = before.copy(0, std::max(0, step), before.width(), kept);
            const QImage is = after.copy(0, std::max(0, -step), after.width(), kept);
            QVERIFY2(is == was, qPrintable(QStringLiteral("step %1 at %2").arg(n).arg(offset)));
        }
    }

    // Dropped keys lose their rows; kept keys keep theirs, wherever they move.
    void replacingItemsKeepsRowsByKey()
    {
        Harness h;
        h.view.setItems(keysFrom(0, 3));
        h.view.layoutNow();
        QWidget *kept = h.view.rowAt(2);
        QPointer<QWidget> dropped = h.view.rowAt(0);
        h.view.setItems(QStringList{QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("m9")});
        QCOMPARE(h.view.rowAt(0), kept);
        QTRY_VERIFY(dropped.isNull());
        h.view.setItems({});
        QCOMPARE(h.view.contentHeight(), 32);
        QCOMPARE(h.view.distanceFromBottom(), 0);
    }
};

SOLVANE_TEST_MAIN(TestMessageListView)
#include "tst_message_list_view.moc"
