/*
 * Checks that painting a part of a drawing gives the same picture as painting the whole, and that
 * the painter leaves out what doesn't reach that part. visibleStretch() is first tested alone on a
 * small bent line. One tall drawing then serves two tests: in the first it is painted to images,
 * whole and in part, and compared pixel by pixel. In the second it is played to a recording device
 * that counts what arrives, because equal pixels alone wouldn't show that anything had been left
 * out.
 */
#include "test_main.h"

#include "core/diagram_painter.h"
#include "core/diagram_paint_culling.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <cmath>

class TestDiagramPaintCulling : public QObject {
    Q_OBJECT
private slots:
    void visibleStretchOfAPolyline_data();
    void visibleStretchOfAPolyline();
    void partOfTheDrawingPaintsAsTheWhole_data();
    void partOfTheDrawingPaintsAsTheWhole();
    void onlyWhatReachesThePartIsPlayed();
};

namespace {

QPainterPath polyline(std::initializer_list<QPointF> points) { return diagramPolylinePath(QList<QPointF>(points)); }

// A tall drawing of the things a diagram paints: long lines with bends (solid with round ends,
// mitred, dashed by the pen and dashed by the painter), boxes and texts.
DiagramDrawing tallDrawing()
{
    // The coordinates matter to the tests below: from y 1560 to 1740 no bend, box or text may lie,
    // or onlyWhatReachesThePartIsPlayed() fails. Boxes repeat every 290 px, so the nearest ones
    // end at 1538 and begin at 1780.
    DiagramDrawing d;
    d.width = 400;
    d.height = 3000;
    d.addStroke(polyline({{50, 10}, {50, 1400}, {300, 1400}, {300, 2950}}),
                DiagramPen{QColor(0xFF757575u), 1.5, Qt::RoundCap, Qt::RoundJoin});
    d.addStroke(polyline({{20, 20}, {20, 1000}, {360, 1000}, {360, 2900}}), DiagramPen{QColor(0xFF1565C0u), 3});
    DiagramPen dashed{QColor(0xFFE91E63u), 1.5, Qt::RoundCap, Qt::RoundJoin};
    dashed.dash = 6;
    dashed.gap = 4;
    // The bends fall off the 10 px dash period: the first comes after 1198.3 px and the second
    // after 1348.3. A dash pattern resumed from the wrong length along the line therefore shows up
    // as shifted dashes.
    d.addStroke(polyline({{100, 5}, {100, 1203.3}, {250, 1203.3}, {250, 2990}}), dashed);
    d.addDashedStroke(polyline({{150, 5}, {150, 2990}}), DiagramPen{QColor(0xFF4CAF50u), 1.5}, 6, 4);
    for (int i = 0; i < 10; ++i) {
        const QRectF box(120, 40 + i * 290, 160, 48);
        d.addFillAndStroke(diagramRoundedRectPath(box, 6), QColor(0xFFE8F5E9u), DiagramPen{QColor(0xFF4CAF50u), 1.5});
        d.addText({box, QStringLiteral("Step %1 of the long chart").arg(i), QelMermaidTheme::light().nodeTextStyle,
                   Qt::AlignCenter, 2, true});
        d.addText({QRectF(300, 60 + i * 290, DiagramTextMeasurer::unbounded, 16), QStringLiteral("note %1").arg(i),
                   QelMermaidTheme::light().labelTextStyle, Qt::AlignLeft | Qt::AlignTop, 0, false});
    }
    return d;
}

QImage paintPart(const DiagramDrawing &drawing, const std::optional<QRect> &part)
{
    // Full size in both cases, so a pixel has the same coordinates in the whole and the partial
    // image.
    QImage image(int(drawing.width), int(drawing.height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    DiagramTextCache cache;
    if (part) {
        // As a paint event of that part would: clipped to it.
        painter.setClipRect(*part);
        // The clip hides what falls outside the part, while the area passed here is what lets the
        // painter skip it. Both are needed to paint as a paint event would.
        DiagramPainter::paint(painter, drawing, DiagramTextMeasurer::standard(), &cache, QRectF(*part));
    } else {
        DiagramPainter::paint(painter, drawing, DiagramTextMeasurer::standard(), &cache);
    }
    return image;
}

// Records what reaches the paint engine.
class RecordingEngine : public QPaintEngine {
public:
    QList<QRectF> paths;
    int texts = 0;
    // QPainter refuses to start on an engine whose begin() returns false.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    // The rectangle covers the path's points without the pen's width, so a vertical line is
    // recorded with a width of exactly 0.
    void drawPath(const QPainterPath &path) override { paths.append(path.controlPointRect()); }
    // A polygon is recorded as an empty rectangle at the origin. It adds to the count and also
    // fails the position check, so a polygon can't go unnoticed.
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { paths.append(QRectF()); }
    void drawTextItem(const QPointF &, const QTextItem &) override { ++texts; }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    Type type() const override { return User; }
};

class RecordingDevice : public QPaintDevice {
public:
    RecordingEngine engine;
    // paintEngine() is const but has to return an engine that can be changed, hence the cast. The
    // engine is a member and lives as long as the device, so its records can be read once painting
    // is over.
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&engine); }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
        case PdmWidthMM:
        case PdmHeightMM:
            // Larger than the drawing's 400 by 3000, so the device's edge never cuts anything off.
            return 4000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatioScaled:
            // Qt divides this value by the same scale, which gives a pixel ratio of 1.
            return int(devicePixelRatioFScale());
        default:
            return 1;
        }
    }
};

} // namespace

void TestDiagramPaintCulling::visibleStretchOfAPolyline_data()
{
    QTest::addColumn<QRectF>("area");
    // first and last are point indexes into the line, and offset is the length along the line up
    // to first. The points lie at lengths 0, 100, 200 and 400.
    QTest::addColumn<int>("first"); // -1: nothing to draw
    QTest::addColumn<int>("last");
    QTest::addColumn<double>("offset");
    // Down 100, right 100, down 200.
    QTest::newRow("the whole line") << QRectF(-10, -10, 200, 400) << 0 << 3 << 0.0;
    // The area ends at y 95, exactly the reach of 5 away from the run at y 100, and that still
    // counts.
    QTest::newRow("the middle run only") << QRectF(40, 90, 20, 5) << 1 << 2 << 100.0;
    QTest::newRow("the last run") << QRectF(80, 250, 40, 20) << 2 << 3 << 200.0;
    QTest::newRow("a bend takes both runs") << QRectF(95, 95, 20, 20) << 1 << 3 << 100.0;
    // The run at x 100 reaches to x 95 and the area's right side is at 96. In the next row that
    // side is at 90, and nothing is left to draw.
    QTest::newRow("within the stroke's reach") << QRectF(0, 150, 96, 10) << 2 << 3 << 200.0;
    QTest::newRow("out of reach") << QRectF(0, 150, 90, 10) << -1 << -1 << 0.0;
    // The area lies inside the line's bounding rectangle but 10 px below one run and 30 px beside
    // another, so each run has to be tested by itself.
    QTest::newRow("inside the elbow, away from the line") << QRectF(10, 110, 60, 60) << -1 << -1 << 0.0;
}

void TestDiagramPaintCulling::visibleStretchOfAPolyline()
{
    QFETCH(QRectF, area);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(double, offset);
    const QPainterPath line = polyline({{0, 0}, {0, 100}, {100, 100}, {100, 300}});
    const auto stretch = DiagramPaintCulling::visibleStretch(line, 5, area);
    if (first < 0) {
        QVERIFY(!stretch);
        return;
    }
    QVERIFY(stretch);
    QCOMPARE(stretch->first, first);
    QCOMPARE(stretch->last, last);
    QCOMPARE(stretch->offset, offset);
    const QPainterPath part = DiagramPaintCulling::stretchPath(line, *stretch);
    // Both end points belong to the stretch: points 1 to 3 make three elements.
    QCOMPARE(part.elementCount(), last - first + 1);
}

void TestDiagramPaintCulling::partOfTheDrawingPaintsAsTheWhole_data()
{
    QTest::addColumn<QRect>("part");
    QTest::newRow("top") << QRect(0, 0, 400, 300);
    QTest::newRow("across the first bends") << QRect(0, 950, 400, 500);
    // The fifth box spans y 1200 to 1248, so this strip, 12 px high, lies wholly within it.
    QTest::newRow("a sliver through a box and its text") << QRect(130, 1208, 90, 12);
    // At y 2500 the line dashed by the pen is already 2645 px along its length, past two bends, so
    // its dashes match only if the pattern resumes at the right place.
    QTest::newRow("a dashed run far from its start") << QRect(90, 2500, 200, 300);
    QTest::newRow("bottom edge") << QRect(0, 2900, 400, 100);
    QTest::newRow("nothing but one line") << QRect(290, 1700, 20, 20);
}

void TestDiagramPaintCulling::partOfTheDrawingPaintsAsTheWhole()
{
    QFETCH(QRect, part);
    const DiagramDrawing drawing = tallDrawing();
    const QImage whole = paintPart(drawing, std::nullopt);
    const QImage culled = paintPart(drawing, part);
    int differing = 0;
    // QRect's bottom() and right() are the last pixels inside it, hence the inclusive bounds.
    // Pixels outside the part aren't compared, as the clipped image stays white there.
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            const QRgb a = whole.pixel(x, y), b = culled.pixel(x, y);
            // A dash pattern resumed part way along its line may round a pixel's coverage apart.
            if (std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                std::abs(qBlue(a) - qBlue(b)) > 2)
                ++differing;
        }
    }
    QCOMPARE(differing, 0);
}

void TestDiagramPaintCulling::onlyWhatReachesThePartIsPlayed()
{
    const DiagramDrawing drawing = tallDrawing();
    RecordingDevice device;
    {
        // The painter lives in a scope of its own, so painting has ended before the records are
        // read.
        QPainter painter(&device);
        DiagramTextCache cache;
        // No clip is set on this painter, so what is left out depends on the area alone.
        DiagramPainter::paint(painter, drawing, DiagramTextMeasurer::standard(), &cache, QRectF(0, 1560, 400, 180));
    }
    // The stretches of the three long lines that cross the part (each one straight run down,
    // where the whole lines have bends) and twenty of the painter's dashes of the fourth; no
    // box and no text lies there.
    const QList<QRectF> &paths = device.engine.paths;
    QVERIFY2(paths.size() >= 3 + 19 && paths.size() <= 3 + 21, qPrintable(QString::number(paths.size())));
    // Zero width proves that the bent lines were cut, since a whole one would span its sideways
    // run. The limits reach 5 px beyond the part, at 1555 and 1745, and catch dashes played too
    // far outside it.
    for (const QRectF &r : paths)
        QVERIFY2(r.width() == 0 && r.bottom() >= 1555 && r.top() <= 1745,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(r.left()).arg(r.top()).arg(r.bottom())));
    QCOMPARE(device.engine.texts, 0);
}

SOLVANE_TEST_MAIN(TestDiagramPaintCulling)
#include "tst_diagram_paint_culling.moc"
