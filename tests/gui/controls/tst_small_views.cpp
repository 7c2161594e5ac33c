/*
 * Checks three small displays: the ring that shows how full the context is, the tooltips that must
 * show text literally, and the animated loading dots. Number formatting, tooltip wording, arc
 * colour and the dot timeline are tested through static functions with tables of values. Painting
 * is tested by sampling pixels of rendered widgets, with limits on alpha and colour distance
 * instead of exact images. Tests that depend on hovering or visibility first wait until their
 * window is exposed.
 */
#include "test_main.h"
#include "widget_test_util.h"

#include "theme/app_theme.h"
#include "chat/context_circular_indicator.h"
#include "controls/morphing_dots_loading.h"
#include "controls/plain_tool_tip.h"

#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

class TestSmallViews : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and every data row, so each one starts by
    // requesting light mode.
    void init() { AppTheme::instance().setMode(ThemeMode::light); }
    void formatTokens_data();
    void formatTokens();
    void ringToolTipText_data();
    void ringToolTipText();
    void ringDrawsByRatio_data();
    void ringDrawsByRatio();
    void ringToolTipShowsAboveWhenThereIsRoom();
    void toolTipTextShowsAsWritten();
    void standardToolTipShowsTextAsWritten_data();
    void standardToolTipShowsTextAsWritten();
    void dotsTimeline_data();
    void dotsTimeline();
    void dotsRunOnlyWhileShown();
};

// Counts below 1000 are printed as they are, and larger ones are divided by a thousand or a
// million. Exact multiples get no decimal, such as 128000 as 128K; others keep one even if it is
// zero, such as 1048576 as 1.0M.
void TestSmallViews::formatTokens_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1K";
    QTest::newRow("12345") << qint64(12345) << "12.3K";
    // 12250 is 12.25 thousand, exactly halfway. Rounding half to even would give 12.2K.
    QTest::newRow("12250 half up") << qint64(12250) << "12.3K";
    QTest::newRow("128000") << qint64(128000) << "128K";
    // The unit is chosen before rounding. 999999 is below a million, so it stays in K, and 999.999
    // then rounds to 1000.0.
    QTest::newRow("999999") << qint64(999999) << "1000.0K";
    QTest::newRow("1000000") << qint64(1000000) << "1M";
    QTest::newRow("1048576") << qint64(1048576) << "1.0M";
    QTest::newRow("1500000") << qint64(1500000) << "1.5M";
    QTest::newRow("negative") << qint64(-5) << "-5";
}

void TestSmallViews::formatTokens()
{
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(ContextCircularIndicator::formatTokens(n), text);
}

// The ratio is passed separately from the two counts, so each row has to keep them in step by
// hand, for example 166400 / 128000 = 1.3.
void TestSmallViews::ringToolTipText_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<qint64>("used");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << 0.0 << qint64(0) << qint64(128000) << "上下文已使用 0% (0 / 128K)";
    QTest::newRow("half a percent rounds up") << 0.005 << qint64(640) << qint64(128000) << "上下文已使用 1% (640 / 128K)";
    QTest::newRow("half") << 0.5 << qint64(64000) << qint64(128000) << "上下文已使用 50% (64K / 128K)";
    QTest::newRow("over full, not clamped")
        << 1.3 << qint64(166400) << qint64(128000) << "上下文已使用 130% (166.4K / 128K)";
    // 131072 / 1048576 is 0.125, so 12.5 % rounds up to 13 %, while the counts follow the
    // formatTokens rules with one decimal.
    QTest::newRow("million") << 0.125 << qint64(131072) << qint64(1048576) << "上下文已使用 13% (131.1K / 1.0M)";
}

void TestSmallViews::ringToolTipText()
{
    QFETCH(double, ratio);
    QFETCH(qint64, used);
    QFETCH(qint64, max);
    QFETCH(QString, text);
    QCOMPARE(ContextCircularIndicator::toolTipText(ratio, used, max), text);
}

void TestSmallViews::ringDrawsByRatio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("colour"); // "outline", "primary" or #rrggbb
    QTest::addColumn<bool>("arc");
    QTest::addColumn<bool>("faint");
    // The rows fix the colour at the listed ratios. Where exactly it changes between two rows, for
    // example between 0.3 and 0.5, is not covered.
    QTest::newRow("0: track only") << 0.0 << "outline" << false << false;
    QTest::newRow("0.005: faint arc") << 0.005 << "outline" << true << true;
    QTest::newRow("0.3") << 0.3 << "outline" << true << false;
    QTest::newRow("0.5") << 0.5 << "primary" << true << false;
    QTest::newRow("0.8") << 0.8 << "#fb8c00" << true << false;
    QTest::newRow("0.95") << 0.95 << "#e53935" << true << false;
    QTest::newRow("1.3: full red") << 1.3 << "#e53935" << true << false;
}

void TestSmallViews::ringDrawsByRatio()
{
    QFETCH(double, ratio);
    QFETCH(QString, colour);
    QFETCH(bool, arc);
    QFETCH(bool, faint);
    const ColorScheme &c = AppTheme::instance().colors();
    // Theme colours are stored by name in the table and looked up here, because the _data function
    // runs before init has set the mode.
    const QColor expected = colour == "outline" ? c.outline : colour == "primary" ? c.primary : QColor(colour);
    // rgb() leaves alpha out of the comparison. How strongly the arc is painted is judged from the
    // pixels below.
    QCOMPARE(ContextCircularIndicator::arcColor(ratio).rgb(), expected.rgb());

    // The used count is 0 in every row while the ratio varies, so the arc has to follow the ratio
    // and not the counts.
    ContextCircularIndicator ring(ratio, 0, 128000);
    QCOMPARE(ring.size(), QSize(16, 16));
    const QImage image = widgettest::paintOnly(&ring);
    // The stroke's top-centre pixel (the arc starts there) and its left-middle one (the arc
    // reaches it from 75 % on).
    const QColor top = image.pixelColor(8, 1);
    const QColor left = image.pixelColor(1, 8);
    const auto near = [](const QColor &a, const QColor &b) { return widgettest::nearColor(a, b); };
    if (!arc) {
        QVERIFY(top.alpha() < 140); // the track at 35 %
        QVERIFY(near(top, c.outlineVariant));
    } else if (faint) {
        // Two layers of 35 % cover 1 - 0.65 * 0.65, about 58 %, which is an alpha near 147. The
        // limits 120 and 200 set this apart from the bare track, near 89, and from a solid arc.
        QVERIFY(top.alpha() < 200); // 35 % over the 35 % track
        QVERIFY(top.alpha() > 120);
        QVERIFY(near(top, expected) || near(top, c.outlineVariant));
    } else {
        QVERIFY2(top.alpha() > 200, qPrintable(top.name(QColor::HexArgb)));
        QVERIFY(near(top, expected));
    }
    // Running clockwise from the top, the arc passes the right at 25 %, the bottom at 50 % and the
    // left at 75 %. At 0.8 the left pixel is solid, while at 0.5 it still shows the track.
    if (ratio >= 0.8)
        QVERIFY(left.alpha() > 200 && near(left, expected));
    else
        QVERIFY(left.alpha() < 140);
}

void TestSmallViews::ringToolTipShowsAboveWhenThereIsRoom()
{
    QWidget window;
    window.resize(400, 300);
    // This ring sits near the bottom of the window and has room for the bubble above it. The
    // second one, at y 4, must get its bubble below.
    auto *low = new ContextCircularIndicator(0.5, 64000, 128000, &window);
    low->move(200, 250);
    auto *high = new ContextCircularIndicator(0.5, 64000, 128000, &window);
    high->move(200, 4);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(low, QPoint(8, 8));
    // bubble() is null while no tooltip is up, so it is tested before isVisible is called on it.
    QTRY_VERIFY(low->toolTip()->bubble() && low->toolTip()->bubble()->isVisible());
    QWidget *bubble = low->toolTip()->bubble();
    QCOMPARE(bubble->property("text").toString(), QStringLiteral("上下文已使用 50% (64K / 128K)"));
    // The ring's rectangle is mapped to global coordinates to be comparable with the bubble's
    // geometry. QRect::bottom() is the last row inside, so the strict comparison means the two do
    // not overlap.
    const QRect ringGlobal(low->mapToGlobal(QPoint(0, 0)), low->size());
    QVERIFY(bubble->geometry().bottom() < ringGlobal.top());
    // Centres are whole pixels, so an even and an odd width can differ by one.
    QVERIFY(qAbs(bubble->geometry().center().x() - ringGlobal.center().x()) <= 1);

    QTest::mouseMove(&window, QPoint(100, 100));
    QTRY_VERIFY(!low->toolTip()->bubble());

    QTest::mouseMove(high, QPoint(8, 8));
    QTRY_VERIFY(high->toolTip()->bubble());
    QVERIFY(high->toolTip()->bubble()->geometry().top() > QRect(high->mapToGlobal(QPoint(0, 0)), high->size()).bottom());
    // A press hides it.
    QTest::mousePress(high, Qt::LeftButton, {}, QPoint(8, 8));
    // This is checked without polling: the press itself must remove the bubble, not a later timer.
    QVERIFY(!high->toolTip()->bubble());
    QTest::mouseRelease(high, Qt::LeftButton, {}, QPoint(8, 8));
}

void TestSmallViews::toolTipTextShowsAsWritten()
{
    const QString text = widgettest::markupLookingText();
    // Escaped for the standard tooltip: it renders back to exactly the text.
    QTextDocument doc;
    doc.setHtml(plainToolTipText(text));
    QCOMPARE(doc.toPlainText(), text);
    // The standard tooltip uses this same guess to choose between rich and plain text. If it took
    // the escaped string for plain text, the entities would appear on screen.
    QVERIFY(Qt::mightBeRichText(plainToolTipText(text)));

    // The app's own tooltip paints the literal text.
    QWidget window;
    window.resize(600, 300);
    auto *target = new QWidget(&window);
    target->setGeometry(280, 200, 20, 20);
    // The text comes from a function, which captures its own copy of the string.
    PlainToolTip *tip = PlainToolTip::attach(target, [text] { return text; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    tip->showNow();
    QWidget *bubble = tip->bubble();
    QVERIFY(bubble);
    QCOMPARE(bubble->property("text").toString(), text);
    QFont font = QApplication::font();
    font.setPixelSize(12);
    // This is the width of the literal text at 12 pixels. If the markup were interpreted, the tags
    // would vanish and the painted line would be shorter.
    const int literal = QFontMetrics(font).horizontalAdvance(text);
    const QImage image = widgettest::paintOnly(bubble);
    // The sample is taken in the left padding at mid height, where no glyph is expected. The
    // search area below is inset so that the bubble's edge does not count as ink, and the factor
    // 0.8 leaves room for differences in text measurement.
    const QColor background = image.pixelColor(2, image.height() / 2);
    QVERIFY(widgettest::inkWidth(image, image.rect().adjusted(4, 2, -4, -2), background) > literal * 0.8);
}

void TestSmallViews::standardToolTipShowsTextAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("tag") << QStringLiteral("<b>x</b>");
    // All five characters must appear. Interpreted as markup, this would shrink to a single
    // ampersand.
    QTest::newRow("entity") << QStringLiteral("&amp;");
    QTest::newRow("less than") << QStringLiteral("a < b");
    QTest::newRow("plain word") << QStringLiteral("word");
    // HTML normally collapses line breaks and outer spaces, so this row checks that the conversion
    // preserves them.
    QTest::newRow("lines and spaces") << QStringLiteral("  two\nlines  ");
    QTest::newRow("empty") << QString();
}

// What the toolkit's own tooltip shows on screen, read from the label it puts up: the document
// it lays out when it takes the text for rich text, else the text itself.
void TestSmallViews::standardToolTipShowsTextAsWritten()
{
    QFETCH(QString, text);
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QToolTip::hideText();
    QToolTip::showText(window.mapToGlobal(QPoint(20, 20)), plainToolTipText(text), &window);
    QLabel *label = nullptr;
    // QToolTip gives no access to its label, so it is found by the object name Qt uses internally.
    // If that name changed, the rows with text would fail on the null label.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
            label = qobject_cast<QLabel *>(top);
    }
    // Markup wrapped around an empty text would no longer be empty and would bring up a tooltip,
    // so empty input needs to stay empty.
    if (text.isEmpty()) {
        QVERIFY(!label); // no empty box
        return;
    }
    QVERIFY(label);
    const auto *shown = label->findChild<QTextDocument *>();
    QCOMPARE(shown ? shown->toPlainText() : label->text(), text);
    QToolTip::hideText();
}

// The rows fit windows that last 0.5 of the cycle and start 0.2 apart, with the peak in the
// middle. For dot 1 at 0.45, (0.45 - 0.2) / 0.5 = 0.5, which is the peak.
void TestSmallViews::dotsTimeline_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("dot");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<double>("scale");
    QTest::newRow("dot 0 at rest before its window ends") << 0.0 << 0 << 0.4 << 1.0;
    QTest::newRow("dot 0 at its peak") << 0.25 << 0 << 1.0 << 1.2;
    QTest::newRow("dot 0 after its window") << 0.75 << 0 << 0.4 << 1.0;
    QTest::newRow("dot 1 before its window") << 0.1 << 1 << 0.4 << 1.0;
    QTest::newRow("dot 1 at its peak") << 0.45 << 1 << 1.0 << 1.2;
    QTest::newRow("dot 2 at its peak") << 0.65 << 2 << 1.0 << 1.2;
    QTest::newRow("dot 2 at its window's end") << 0.9 << 2 << 0.4 << 1.0;
    QTest::newRow("dot 2 resting at cycle end") << 0.95 << 2 << 0.4 << 1.0;
}

void TestSmallViews::dotsTimeline()
{
    QFETCH(double, v);
    QFETCH(int, dot);
    QFETCH(double, opacity);
    QFETCH(double, scale);
    // The last argument, 1.2, is the scale that the peak rows expect; at rest the scale is 1.0.
    const auto look = MorphingDotsLoading::dotAt(v, dot, 1.2);
    QVERIFY2(qAbs(look.opacity - opacity) < 1e-6, qPrintable(QString::number(look.opacity)));
    QVERIFY2(qAbs(look.scale - scale) < 1e-6, qPrintable(QString::number(look.scale)));
    // Ease-out on the way up: a quarter of the rise is past its linear share.
    const auto rising = MorphingDotsLoading::dotAt(0.0625, 0, 1.2); // t = 0.125, 2t = 0.25
    // A linear rise would give 0.4 + 0.6 * 0.25 = 0.55 at this point, so an eased one must lie
    // above it.
    QVERIFY(rising.opacity > 0.4 + 0.6 * 0.25);
}

void TestSmallViews::dotsRunOnlyWhileShown()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *dots = new MorphingDotsLoading;
    // Adding the dots to the layout makes them a child of the window, which then deletes them.
    layout->addWidget(dots);
    window.resize(200, 100);
    QCOMPARE(dots->size(), QSize(26, 6));
    QVERIFY(!dots->isRunning());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(dots->size(), QSize(26, 6)); // whatever the layout offers
    QVERIFY(dots->isRunning());
    // Frames differ over the cycle.
    const QImage first = dots->grab().toImage();
    // Polling waits for the animation to move on, since two grabs taken right after each other
    // could be equal.
    QTRY_VERIFY(dots->grab().toImage() != first);
    dots->hide();
    // Hiding must stop the animation at once, so the state is checked without waiting.
    QVERIFY(!dots->isRunning());
}

SOLVANE_TEST_MAIN(TestSmallViews)
#include "tst_small_views.moc"
