#include "screenshot.h"
#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>

#include "widgets/markdown_preview_p.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>

#include <cmath>
#include <memory>

// A long answer that builds only what is near the screen: scrolled through, each block is built
// when it comes near, and once all are it lays out as one built whole; selecting and copying
// across blocks not yet built gives the text of the whole.

namespace {

constexpr int kWidth = 600;
constexpr int kScreen = 500;

// Every fixture answer in turn until 139 KB: paragraphs, lists, code, tables, formulas, diagrams.
QString longAnswer()
{
    const QDir dir(testsupport::fixturePath(QStringLiteral("answers")));
    const QStringList names = dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    QString text;
    for (qsizetype k = 0; text.size() < 139 * 1024; ++k)
        text += QString::fromUtf8(testsupport::readFixture(QStringLiteral("answers/") + names.at(k % names.size()))) +
                QStringLiteral("\n\n");
    return text;
}

const QString &answer()
{
    static const QString text = longAnswer();
    return text;
}

// A preview in a window of kScreen pixels that shows part of it, as a list's viewport does.
struct Screen {
    explicit Screen(const MarkdownTheme &theme, bool nearOnly = true)
    {
        window.resize(kWidth, kScreen);
        MarkdownConfig config;
        config.buildOnlyNearScreen = nearOnly;
        preview = new MarkdownPreview(answer(), theme, config, {}, {}, &window);
        preview->setGeometry(0, 0, kWidth, 100);
        window.show();
        exposed = QTest::qWaitForWindowExposed(&window);
        settlePreview(*preview);
    }
    void scrollTo(int y)
    {
        preview->move(0, -y);
        settlePreview(*preview);
    }
    // The top-level blocks still standing as estimates, those reaching into [top, bottom) alone.
    int pending(double top = -1e9, double bottom = 1e9) const
    {
        int n = 0;
        for (const MdBoxPtr &child : preview->d_func()->root->children)
            n += child->boxKind() == MdBox::Kind::pending && child->y < bottom && child->y + child->height > top;
        return n;
    }
    int blocks() const { return int(preview->d_func()->root->children.size()); }
    QWidget window;
    MarkdownPreview *preview = nullptr;
    bool exposed = false;
};

} // namespace

class TestNearScreen : public QObject {
    Q_OBJECT

private slots:
    void scrolledThroughBuildsEachBlockWhenReached()
    {
        Screen screen(MarkdownTheme::light());
        QVERIFY(screen.exposed);
        // At the top only the first screens are built.
        QVERIFY2(screen.pending() > screen.blocks() * 3 / 4, qPrintable(QString::number(screen.pending())));
        const int middle = 60 * kScreen;
        for (int y = 0;; y += kScreen) {
            screen.scrollTo(y);
            QCOMPARE(screen.pending(y, y + kScreen), 0);
            QCOMPARE(screen.preview->height(), screen.preview->heightForWidth(kWidth));
            if (y == middle)
                QVERIFY(
                    !testsupport::saveScreenshot(&screen.window, QStringLiteral("near_screen_middle_light")).isEmpty());
            if (y + kScreen >= screen.preview->height())
                break;
        }
        QCOMPARE(screen.pending(), 0);
        // Built block by block, it stands as the view built whole does.
        Screen whole(MarkdownTheme::light(), false);
        QCOMPARE(screen.preview->height(), whole.preview->height());
        QCOMPARE(screen.blocks(), whole.blocks());
        // Restyled, what is built is made again.
        QPalette dark = screen.window.palette();
        dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
        screen.window.setPalette(dark);
        screen.window.setAutoFillBackground(true);
        screen.preview->setTheme(MarkdownTheme::dark());
        screen.scrollTo(middle);
        QCOMPARE(screen.pending(), 0);
        QVERIFY(!testsupport::saveScreenshot(&screen.window, QStringLiteral("near_screen_middle_dark")).isEmpty());
    }

    // A screen whose top stands in the room between two blocks (a heading's or a rule's spacing
    // above, a rounding to whole pixels) reports no move when laid out again: the list that hosts
    // the view would scroll by it and shift what is on screen.
    void topBetweenBlocksReportsNoMove()
    {
        Screen whole(MarkdownTheme::light(), false);
        QVERIFY(whole.exposed);
        const auto &children = whole.preview->d_func()->root->children;
        int gaps = 0;
        for (size_t k = 0; k + 1 < children.size() && gaps < 40; ++k) {
            const int top = int(std::ceil(children[k]->y + children[k]->height + children[k]->spacingBelow));
            if (top >= children[k + 1]->y || top < kScreen)
                continue;
            ++gaps;
            whole.scrollTo(top);
            whole.preview->flush();
            QVERIFY2(whole.preview->takeShift() == 0, qPrintable(QStringLiteral("block %1 at %2").arg(k).arg(top)));
        }
        QVERIFY(gaps >= 10);
    }

    void copiesAcrossBlocksNotBuilt_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("select all") << false;
        QTest::newRow("click at the top, shift+click at the end") << true;
    }
    void copiesAcrossBlocksNotBuilt()
    {
        QFETCH(bool, byMouse);
        Screen whole(MarkdownTheme::light(), false);
        whole.preview->selectAll();
        const QString expected = whole.preview->selectedText();
        QVERIFY(expected.size() > 10 * 1024);

        Screen screen(MarkdownTheme::light());
        if (byMouse) {
            QTest::mouseClick(screen.preview, Qt::LeftButton, {}, QPoint(1, 1));
            screen.scrollTo(screen.preview->height() - kScreen);
            QVERIFY(screen.pending() > 0);
            QTest::mouseClick(screen.preview, Qt::LeftButton, Qt::ShiftModifier,
                              QPoint(kWidth - 1, screen.preview->height() - 1));
        } else {
            QVERIFY(screen.pending() > 0);
            screen.preview->selectAll();
        }
        screen.preview->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(screen.preview->selectedText(), expected);
    }
};

SOLVANE_TEST_MAIN(TestNearScreen)
#include "tst_near_screen.moc"
