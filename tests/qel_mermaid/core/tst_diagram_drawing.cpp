/*
 * Checks diagram drawing at two levels: the exact numbers returned by the geometry helpers, and
 * the pixels that result when a drawing is painted. Geometry tests compare angles, path elements,
 * polygon corners and rectangles, or the operations a helper has appended to a DiagramDrawing.
 * Pixel tests fill a DiagramDrawing with operations, render it into an image through
 * DiagramPainter and sample points chosen to lie well inside or outside each shape. Input angles
 * are in radians from three o'clock and grow clockwise, because y grows downwards.
 */
#include "test_main.h"

#include "core/diagram_angles.h"
#include "core/diagram_arrowhead.h"
#include "core/diagram_label_chip.h"
#include "core/diagram_painter.h"
#include "core/diagram_seams_p.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <numbers>

// Qt Test runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the slot it is named after. The tests share no members, so each one builds its own
// drawing.
class TestDiagramDrawing : public QObject {
    Q_OBJECT
private slots:
    void anglesConvertToQtDegrees_data();
    void anglesConvertToQtDegrees();
    void wedgeStartsAtTwelveAndTurnsClockwise();
    void paintedWedgeCoversTheRightQuadrant();
    void arrowheadPointsAlongTheLastSegment();
    void labelChipSitsAboveItsAnchor();
    void repaintOnlyForAnotherLayoutOrTheme();
    void painterPlaysOperationsInOrderAndClips();
    void textIsCentredInItsBox();
    void cachedTextPaintsTheSame();
};

static constexpr double pi = std::numbers::pi;

void TestDiagramDrawing::anglesConvertToQtDegrees_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("sweep");
    QTest::addColumn<double>("qtStart");
    QTest::addColumn<double>("qtSweep");
    // Qt measures arc angles in degrees and counts them counterclockwise, so both values change
    // sign as well as unit: a start of -pi/2 becomes 90 and a sweep of pi/2 becomes -90.
    QTest::newRow("twelve, a quarter clockwise") << -pi / 2 << pi / 2 << 90.0 << -90.0;
    QTest::newRow("three o'clock, half") << 0.0 << pi << 0.0 << -180.0;
    QTest::newRow("six o'clock") << pi / 2 << pi / 4 << -90.0 << -45.0;
    QTest::newRow("full turn") << -pi / 2 << 2 * pi << 90.0 << -360.0;
    // An empty sweep must still convert its start: 1 radian becomes -180/pi, about -57.3 degrees.
    QTest::newRow("nothing") << 1.0 << 0.0 << -180.0 / pi << 0.0;
}

void TestDiagramDrawing::anglesConvertToQtDegrees()
{
    QFETCH(double, start);
    QFETCH(double, sweep);
    QFETCH(double, qtStart);
    QFETCH(double, qtSweep);
    const DiagramQtArc arc = diagramQtArc(start, sweep);
    QVERIFY(std::abs(arc.startDegrees - qtStart) < 1e-9);
    QVERIFY(std::abs(arc.sweepDegrees - qtSweep) < 1e-9);
}

// Compares by distance with a small tolerance, since points that come from sines and cosines are
// rarely exact.
static bool near(const QPointF &a, const QPointF &b) { return std::hypot(a.x() - b.x(), a.y() - b.y()) < 1e-6; }

void TestDiagramDrawing::wedgeStartsAtTwelveAndTurnsClockwise()
{
    // Element 0 is the move to the centre and element 1 the line to the start of the arc, straight
    // up at y = 100 - 50. Qt stores the arc as curves of several elements, so its end is found by
    // counting back from the last element.
    const QPainterPath wedge = diagramWedgePath(QPointF(100, 100), 50, -pi / 2, pi / 2);
    QVERIFY(near(QPointF(wedge.elementAt(0).x, wedge.elementAt(0).y), QPointF(100, 100)));
    QVERIFY(near(QPointF(wedge.elementAt(1).x, wedge.elementAt(1).y), QPointF(100, 50)));
    // The arc ends at three o'clock, then the wedge closes through the centre.
    const int n = wedge.elementCount();
    QVERIFY(near(QPointF(wedge.elementAt(n - 2).x, wedge.elementAt(n - 2).y), QPointF(150, 100)));
    QVERIFY(near(QPointF(wedge.elementAt(n - 1).x, wedge.elementAt(n - 1).y), QPointF(100, 100)));
    QVERIFY(near(diagramPointOnCircle(QPointF(100, 100), 50, -pi / 2), QPointF(100, 50)));
}

static QImage paint(const DiagramDrawing &drawing, int w, int h)
{
    // A new QImage has uninitialised pixels. Filling it with transparent lets the tests read alpha
    // 0 as "nothing was painted here".
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DiagramPainter::paint(painter, drawing);
    return image;
}

void TestDiagramDrawing::paintedWedgeCoversTheRightQuadrant()
{
    DiagramDrawing drawing;
    drawing.width = drawing.height = 200;
    drawing.addFill(diagramWedgePath(QPointF(100, 100), 50, -pi / 2, pi / 2), QColor(0xFFFF0000u));
    const QImage image = paint(drawing, 200, 200);
    // The three samples lie 25 across and 25 down or up from the centre, about 35 away and so
    // within the radius of 50. Only the direction of the wedge decides which one is coloured.
    QCOMPARE(image.pixel(125, 75), 0xFFFF0000u); // upper right
    QCOMPARE(qAlpha(image.pixel(75, 75)), 0);    // upper left
    QCOMPARE(qAlpha(image.pixel(125, 125)), 0);  // lower right
}

void TestDiagramDrawing::arrowheadPointsAlongTheLastSegment()
{
    // An edge coming straight down into (0, 100).
    const QPolygonF head = diagramArrowhead(QPointF(0, 0), QPointF(0, 100));
    QCOMPARE(head.size(), 3);
    QCOMPARE(head[0], QPointF(0, 100));
    // The direction of the segment, straight down. Each back corner is 10 from the tip along a
    // line turned 0.45 radians from it, which puts the corners about 4.35 to either side and at y
    // of about 91.
    const double a = pi / 2;
    QVERIFY(near(head[1], QPointF(-10 * std::cos(a - 0.45), 100 - 10 * std::sin(a - 0.45))));
    QVERIFY(near(head[2], QPointF(-10 * std::cos(a + 0.45), 100 - 10 * std::sin(a + 0.45))));
    // Both back corners lie 10 behind the tip, on either side of the line.
    QVERIFY(head[1].y() < 100 && head[2].y() < 100);
    // Opposite signs of x show that the corners lie on different sides of the vertical edge.
    QVERIFY(head[1].x() * head[2].x() < 0);

    DiagramDrawing drawing;
    addDiagramFilledArrowhead(drawing, QPointF(0, 0), QPointF(0, 100), QColor(0xFF757575u));
    const auto ops = drawing.pathOps();
    QCOMPARE(ops.size(), size_t(1));
    QCOMPARE(ops[0]->fill->rgba(), 0xFF757575u);
    QVERIFY(!ops[0]->stroke);
}

void TestDiagramDrawing::labelChipSitsAboveItsAnchor()
{
    const FakeDiagramTextMeasurer fake;
    const DiagramTextStyle style = QelMermaidTheme::light().labelTextStyle; // size 12: 6 per unit, 15 high
    DiagramDrawing drawing;
    const DiagramLabelChip chip =
        DiagramLabelChip::add(drawing, QStringLiteral("yes"), style, QColor(0xFFFFFFFFu), QPointF(100, 50), fake);
    // Three characters of 6 make text 18 wide and 15 high. Padding of 6 at each side and 2 above
    // and below gives 30 by 19, centred on x = 100. The chip spans y 40 to 59, so the anchor's y
    // of 50 falls within it.
    QCOMPARE(chip.rect, QRectF(85, 40, 30, 19));
    QCOMPARE(chip.textBox, QRectF(91, 42, 18, 15));
    const auto paths = drawing.pathOps();
    const auto texts = drawing.textOps();
    QCOMPARE(paths.size(), size_t(1));
    // The opaque background passed in is stored with alpha 217, about 85 percent of 255.
    QCOMPARE(paths[0]->fill->rgba(), qRgba(255, 255, 255, 217));
    QCOMPARE(paths[0]->path.boundingRect(), chip.rect);
    QCOMPARE(texts.size(), size_t(1));
    QCOMPARE(texts[0]->text, QStringLiteral("yes"));
    QCOMPARE(texts[0]->box, chip.textBox);
    QCOMPARE(texts[0]->style, style);
    // Text comes after its background.
    QVERIFY(std::holds_alternative<DiagramPathOp>(drawing.ops[0]));
}

void TestDiagramDrawing::repaintOnlyForAnotherLayoutOrTheme()
{
    auto layout = std::make_shared<const LayoutModel>();
    DiagramDrawing a;
    a.layoutModel = layout;
    a.theme = QelMermaidTheme::light();
    // The copy shares the layout pointer, so nothing counts as changed.
    DiagramDrawing b = a;
    QVERIFY(!b.shouldRepaint(a));
    // This layout is default-built like the first one, yet a repaint is expected: what counts is
    // which layout object is held, not what it contains.
    b.layoutModel = std::make_shared<const LayoutModel>();
    QVERIFY(b.shouldRepaint(a));
    DiagramDrawing c = a;
    c.theme = QelMermaidTheme::dark();
    QVERIFY(c.shouldRepaint(a));
}

void TestDiagramDrawing::painterPlaysOperationsInOrderAndClips()
{
    DiagramDrawing drawing;
    drawing.width = 40;
    drawing.height = 40;
    drawing.clipToBounds = true;
    QPainterPath square;
    // The square is larger than the 40 by 40 drawing, and the image below is 60 wide, so without
    // clipping the pixel at (50, 50) would be blue.
    square.addRect(0, 0, 60, 60);
    drawing.addFill(square, QColor(0xFF0000FFu));
    QPainterPath inner;
    inner.addRect(10, 10, 10, 10);
    // A pen 2 wide is centred on the edge at x = 10 and covers 9 to 11. Pixel 10 is therefore
    // inside the filled area too, and is red only if the stroke is painted after the fill.
    drawing.addFillAndStroke(inner, QColor(0xFF00FF00u), DiagramPen{QColor(0xFFFF0000u), 2});
    const QImage image = paint(drawing, 60, 60);
    QCOMPARE(image.pixel(30, 30), 0xFF0000FFu);
    QCOMPARE(image.pixel(15, 15), 0xFF00FF00u);
    QCOMPARE(image.pixel(10, 15), 0xFFFF0000u); // the outline lies over the fill
    QCOMPARE(qAlpha(image.pixel(50, 50)), 0);   // clipped to the drawing
}

void TestDiagramDrawing::textIsCentredInItsBox()
{
    DiagramDrawing drawing;
    drawing.width = 200;
    drawing.height = 40;
    DiagramTextStyle style;
    style.color = QColor(0xFF000000u);
    style.fontSize = 16;
    drawing.addText({QRectF(0, 0, 200, 40), QStringLiteral("MMMM"), style, Qt::AlignCenter, 0, false});
    const QImage image = paint(drawing, 200, 40);
    // The bounds start inverted, so if no ink is found right stays below left and the first check
    // fails.
    int left = 200, right = -1, top = 40, bottom = -1;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QVERIFY(right > left);
    QVERIFY2(std::abs((left + right) / 2.0 - 100) <= 2, qPrintable(QStringLiteral("%1..%2").arg(left).arg(right)));
    // Vertically the test asks only that the ink keeps clear of the top three and bottom two rows,
    // because capitals do not fill a line's height evenly.
    QVERIFY(top > 2 && bottom < 38);
}

// A repaint reuses the text laid out by the first paint, and draws the same pixels.
void TestDiagramDrawing::cachedTextPaintsTheSame()
{
    DiagramDrawing drawing;
    drawing.width = 200;
    drawing.height = 60;
    drawing.addFill(diagramWedgePath(QPointF(30, 30), 20, 0, pi), QColor(0xFF336699u));
    DiagramTextStyle style;
    style.color = QColor(0xFF000000u);
    drawing.addText(
        {QRectF(0, 0, 120, 60), QStringLiteral("a label long enough to wrap 你好"), style, Qt::AlignCenter, 2, true});
    // The reference image is painted without a cache.
    const QImage plain = paint(drawing, 200, 60);
    DiagramTextCache cache;
    // The first round fills the cache and the second paints from it; both must match the reference
    // pixel for pixel.
    for (int round = 0; round < 2; ++round) {
        QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DiagramPainter::paint(painter, drawing, DiagramTextMeasurer::standard(), &cache);
        // Painting has to be finished before the image is compared.
        painter.end();
        QCOMPARE(image, plain);
        // The cache has one slot per operation, at the same index as in the drawing, so the path
        // keeps an empty slot.
        QCOMPARE(cache.blocks.size(), size_t(2));
        QVERIFY(!cache.blocks[0].has_value()); // a path has no text
        QVERIFY(cache.blocks[1].has_value());
        // The label must wrap in its 120 wide box, so the comparison covers text of several lines.
        QVERIFY(cache.blocks[1]->lines.size() >= 2);
    }
}

SOLVANE_TEST_MAIN(TestDiagramDrawing)
#include "tst_diagram_drawing.moc"
