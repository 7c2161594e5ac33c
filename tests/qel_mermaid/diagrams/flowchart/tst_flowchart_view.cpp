/*
 * Shows flowcharts in real widgets and checks what reaches the screen against the layout model
 * behind the drawing. One test puts a two-node chart in a window larger than itself and compares
 * its size and position with the layout. The other builds the same list of samples into a light
 * and a dark sheet, saves a screenshot of both, then probes pixels of the first sample for the
 * theme's fill colour. Both wait for exposure and check for errors before they read a layout,
 * since the layout is reached through the view's current drawing.
 */
#include "diagram_sheet.h"
#include "screenshot.h"
#include "test_main.h"

#include "diagrams/flowchart/flowchart_pipeline.h"
#include "widget/diagram_canvas.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>

// Qt Test runs the private slots in the order declared here. Because a Q_OBJECT class stands in a
// .cpp, its moc output has to be included at the end of the same file.
class TestFlowchartView : public QObject {
    Q_OBJECT
private slots:
    void showsAFlowchartAtItsNaturalSize();
    void sheetOfFlowcharts();
};

namespace {

const FlowchartLayoutModel &flowchartOf(const QelMermaidView &view)
{
    // The cast is unchecked, so the view must hold a flowchart that has already been drawn. The
    // reference points into the drawing's own model and must not be kept past it.
    return *static_cast<const FlowchartLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

// Five layers of ten, each node feeding the one below and the one below to the right, and a
// dotted edge back to the top.
QString fiftyNodes()
{
    QString s = QStringLiteral("graph TD\n");
    // Four passes are enough for five layers: the last one, 30 to 39, names 40 to 49 as its
    // targets.
    for (int layer = 0; layer < 4; ++layer) {
        for (int i = 0; i < 10; ++i) {
            const int n = layer * 10 + i;
            s += QStringLiteral("n%1[Step %1] --> n%2[Step %2]\n").arg(n).arg(n + 10);
            // The last node of a layer has nothing below to the right: 9 + 11 would give 20, two
            // layers down, and 39 + 11 a fifty-first node.
            if (i < 9)
                s += QStringLiteral("n%1 --> n%2\n").arg(n).arg(n + 11);
        }
    }
    s += QStringLiteral("n44 -.->|again| n0\n");
    return s;
}

QList<testsupport::DiagramSample> samples()
{
    // The chart of 13 shapes has to stay first, with its node count: sheetOfFlowcharts() takes the
    // first view for its pixel checks.
    return {
        {"13 shapes",
         QStringLiteral("graph LR\n"
                        "a1[Rectangle] --> a2(Rounded) --> a3([Stadium]) --> a4[[Subroutine]] --> a5[(Database)]\n"
                        "b1((Circle)) --> b2{Diamond} --> b3{{Hexagon}} --> b4[/Parallelogram/] --> b5[\\Alt\\]\n"
                        "c1[/Trapezoid\\]\nc1 --> c2[\\Inverted/] --> c3>Asymmetric]")},
        {"line styles with labels", QStringLiteral("graph LR\nA -->|solid| B\nB -.->|dotted| C\nC ==>|thick| D\n"
                                                   "A -- plain line --- E\nE -.- F\nF === G")},
        {"cycle and self-loop", QStringLiteral("graph TD\nA[Start] --> B{Ok?}\nB -->|yes| C[Done]\n"
                                               "B -->|no| D[Retry]\nD --> B\nC --> C")},
        {"fan-out and side route", QStringLiteral("graph TD\nA --> B\nA --> C\nA --> D\nB --> E\nA -->|skip| E")},
        {"nested subgraphs",
         QStringLiteral("graph TD\nsubgraph outer [Outer]\nX --> Y\nsubgraph inner [Inner]\nY --> Z\nend\nend\n"
                        "subgraph side [Side]\nP --> Q\nend\nZ --> P")},
        {"subgraphs as documents write them",
         QStringLiteral("flowchart LR\n"
                        "    subgraph client [\"Browser\"]\n        ui[Web UI] -->|HTTPS| gw\n    end\n"
                        "    subgraph \"Backend services\"\n        gw[API gateway] -->|auth| auth[Auth service]\n"
                        "        gw -->|orders| orders[Order service]\n"
                        "        subgraph data [\"Data layer\"]\n            db[(Postgres)]\n            cache[(Redis)]\n"
                        "        end\n        orders -->|read/write| db\n        orders -->|cache| cache\n"
                        "        auth -->|sessions| cache\n    end\n    orders -.->|events| queue>Queue]")},
        {"many labels on one node",
         QStringLiteral("graph TD\nS{Status?} -->|pending review| A[Queue]\nS -->|approved by owner| B[Merge]\n"
                        "S -->|changes requested| C[Edit]\nS -->|closed without merge| D[Archive]\n"
                        "C -->|pushed again| S\nA -->|picked up| B")},
        {"TD", QStringLiteral("graph TD\nA --> B --> C\nA --> C")},
        {"BT", QStringLiteral("graph BT\nA --> B --> C\nA --> C")},
        {"LR", QStringLiteral("graph LR\nA --> B --> C\nC --> A")},
        {"RL", QStringLiteral("graph RL\nA --> B --> C\nA -->|label| D")},
        {"中文标签", QStringLiteral("flowchart TD\nA[开始] --> B{是否登录？}\nB -->|是| C[进入首页]\n"
                                    "B -->|否| D[显示登录页面]\nD --> E((结束))\nC --> E")},
        {"forms of real documentation",
         QStringLiteral("graph TD;\n"
                        "    Usuário[\"Load data\"] --> |valid| Sistema(\"Check (f(x) [1])\")\n"
                        "    Sistema & Cache:::warm --> Out[First line<br>second line]\n"
                        "    Out <--> Log\n"
                        "    Log -. retry .-> Usuário\n"
                        "    classDef warm fill:#f96\n"
                        "    style Log stroke:#333\n"
                        "    click Log callback\n"
                        "    linkStyle 0 stroke:#ff3")},
        {"50 nodes", fiftyNodes()},
    };
}

QWidget *sheet(const QelMermaidTheme &theme, QRgb background, QList<QelMermaidError> *errors,
               QList<QelMermaidView *> *views)
{
    return testsupport::diagramSheet(samples(), theme, background, errors, views);
}

} // namespace

void TestFlowchartView::showsAFlowchartAtItsNaturalSize()
{
    // Declared before the view, whose callback holds a reference to it, so that it is destroyed
    // after the view.
    QList<QelMermaidError> errors;
    QelMermaidView view(
        QStringLiteral("graph TD\nA --> B"), QelMermaidTheme::light(),
        [&](const QelMermaidError &e) { errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(errors.isEmpty());
    const FlowchartLayoutModel &l = flowchartOf(view);
    // The layout ignores the offered space; the drawing keeps its own size, centred across.
    QCOMPARE(view.repaintBoundary()->size(), QSize(int(std::ceil(l.width)), int(std::ceil(l.height))));
    QCOMPARE(view.heightForWidth(400), int(std::ceil(l.height)));
    // Integer division rounds the left margin down: a drawing 101 wide starts at 149, not 149.5.
    QCOMPARE(view.repaintBoundary()->mapTo(&view, QPoint(0, 0)).x(), (400 - int(std::ceil(l.width))) / 2);
    QCOMPARE(l.nodes.size(), 2);
}

void TestFlowchartView::sheetOfFlowcharts()
{
    QList<QelMermaidError> errors;
    // Both sheets report into one error list, so a single check covers the two themes, while the
    // views are kept apart for the pixel checks.
    QList<QelMermaidView *> lightViews, darkViews;
    std::unique_ptr<QWidget> light(sheet(QelMermaidTheme::light(), 0xFFF6F8FA, &errors, &lightViews));
    std::unique_ptr<QWidget> dark(sheet(QelMermaidTheme::dark(), 0xFF1E1E1E, &errors, &darkViews));
    light->show();
    dark->show();
    QVERIFY(QTest::qWaitForWindowExposed(light.get()));
    QVERIFY(QTest::qWaitForWindowExposed(dark.get()));
    QVERIFY(errors.isEmpty());
    // The theme is part of the name, so the two screenshots don't share one.
    const QString lightPath =
        testsupport::saveScreenshot(light.get(), QStringLiteral("qel_mermaid_flowchart_sheet_light"));
    const QString darkPath = testsupport::saveScreenshot(dark.get(), QStringLiteral("qel_mermaid_flowchart_sheet_dark"));
    QVERIFY(QFile::exists(lightPath));
    QVERIFY(QFile::exists(darkPath));

    // Every shape of the first chart is filled in the theme's node colour below its label, left of
    // the middle (inside the slants, the notch, the diamond's sides and the circle).
    for (const auto &[page, views, theme] : {std::tuple{light.get(), &lightViews, &QelMermaidTheme::light()},
                                             std::tuple{dark.get(), &darkViews, &QelMermaidTheme::dark()}}) {
        // A fresh grab of the whole page, so the probes below have to be in the page's
        // coordinates.
        const QImage image = page->grab().toImage();
        const QelMermaidView *shapes = views->first();
        const FlowchartLayoutModel &l = flowchartOf(*shapes);
        // 5 + 5 + 3 nodes from the chart's three rows; without this an empty layout would pass the
        // loop unchecked.
        QCOMPARE(l.nodes.size(), 13);
        for (const LayoutNode &n : l.nodes) {
            // With n.y as the middle, the point lies 0.2 of the width and 0.25 of the height off
            // centre. For the diamond that is 0.4 + 0.5 = 0.9 of the way to its edge, so a probe
            // further out would soon miss the fill.
            const QPoint probe = shapes->repaintBoundary()->mapTo(
                page, QPoint(int(n.rect().left() + 0.3 * n.width), int(n.y + n.height / 4)));
            // The grabbed image is in device pixels: at a ratio of 2, the point (50, 40) is read
            // at (100, 80). rgb() gives both sides full alpha, so only the colour is compared.
            QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), theme->nodeFill.rgb());
        }
    }
}

SOLVANE_TEST_MAIN(TestFlowchartView)
#include "tst_flowchart_view.moc"
