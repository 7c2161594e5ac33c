/*
 * Draws sample state diagrams in real widgets and checks both the geometry behind them and the
 * pixels they give. A single sample list feeds two tests: one shows each sample in a view of its
 * own, then reads the layout back through the view's drawing and compares transitions, label chips
 * and notes with the state boxes. The other puts the samples on a light and a dark page, saves a
 * screenshot of both and probes the colour of a start dot. Both wait until the window is exposed
 * before they read the layout or grab pixels.
 */
#include "diagram_sheet.h"
#include "screenshot.h"
#include "test_main.h"

#include "core/diagram_label_chip.h"
#include "diagrams/state_diagram/state_pipeline.h"

#include <QFile>
#include <QLineF>

class TestStateDiagramView : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with the test by its name: the "_data" suffix makes the test run
    // once for each row added here, so the two must be renamed together.
    void realDiagramsRenderCleanly_data();
    void realDiagramsRenderCleanly();
    void sheetOfStateDiagrams();
};

namespace {

// State diagrams as people write them in documentation.
QList<testsupport::DiagramSample> samples()
{
    // A title doubles as the test row's name. The last sample needs the raw-string delimiter "src"
    // because its text contains a closing bracket followed by a quote, which would end a plain
    // R"(...)" literal in the middle of the diagram.
    return {
        {"moving", QStringLiteral(R"(stateDiagram-v2
    [*] --> Still
    Still --> [*]
    Still --> Moving
    Moving --> Still
    Moving --> Crash
    Crash --> [*])")},
        {"order lifecycle", QStringLiteral(R"(stateDiagram-v2
    [*] --> Created
    Created --> Paid : pay
    Created --> Cancelled : cancel
    state Paid {
        [*] --> Packing
        Packing --> Shipped : hand to carrier
        Shipped --> Delivered
        Delivered --> [*]
    }
    state fork_state <<fork>>
    Paid --> fork_state
    fork_state --> Invoiced
    fork_state --> Reviewed
    state join_state <<join>>
    Invoiced --> join_state
    Reviewed --> join_state
    join_state --> Closed
    Cancelled --> [*]
    Closed --> [*])")},
        {"choice", QStringLiteral(R"(stateDiagram-v2
    state if_state <<choice>>
    [*] --> IsPositive
    IsPositive --> if_state
    if_state --> False : if n < 0
    if_state --> True : if n >= 0
    False --> [*]
    True --> [*])")},
        {"notes", QStringLiteral(R"(stateDiagram-v2
    [*] --> Idle
    Idle --> Active : request
    Active --> Idle : done
    note right of Active : Handles one request at a time
    note left of Idle : Waits for work)")},
        {"aliases and descriptions", QStringLiteral(R"(stateDiagram
    direction LR
    state "Waiting for payment" as Waiting
    state "Payment received" as Received
    [*] --> Waiting
    Waiting : 30 minute timeout
    Waiting --> Received : webhook
    Waiting --> Expired : timeout
    Received --> [*]
    Expired --> [*])")},
        {"TCP connection", QStringLiteral(R"(stateDiagram-v2
    [*] --> Closed
    Closed --> Listen : passive open
    Closed --> SynSent : active open
    Listen --> SynReceived : receive SYN
    SynSent --> Established : receive SYN ACK
    SynReceived --> Established : receive ACK
    Established --> FinWait : close
    Established --> CloseWait : receive FIN
    FinWait --> TimeWait : receive FIN
    CloseWait --> LastAck : close
    LastAck --> Closed : receive ACK
    TimeWait --> Closed : timeout)")},
        {"traffic light", QStringLiteral(R"(stateDiagram-v2
    [*] --> Red
    Red --> Green : 30s
    Green --> Yellow : 25s
    Yellow --> Red : 5s
    Red --> Red : blink at night
    note right of Yellow : Short on purpose)")},
        {"nested editor", QStringLiteral(R"(stateDiagram-v2
    [*] --> Editing
    state Editing {
        [*] --> Typing
        Typing --> Saving : ctrl+s
        state Saving {
            Writing --> Verifying
        }
        Saving --> Typing
    }
    Editing --> Closed : quit
    Closed --> [*])")},
        {"订单状态（中文）", QStringLiteral(R"(stateDiagram-v2
    [*] --> 待支付
    待支付 --> 已支付 : 支付成功
    待支付 --> 已取消 : 超时未支付（30 分钟）
    已支付 --> 已发货 : 仓库出库
    已发货 --> 已完成 : 用户确认收货
    已发货 --> 售后中 : 申请退货
    售后中 --> 已完成 : 退款完成
    已完成 --> [*]
    已取消 --> [*]
    note right of 已支付 : 支付后 24 小时内发货)")},
        {"注文の状態（日本語）", QStringLiteral(R"(stateDiagram-v2
    state "注文を受付" as 受付
    state 在庫確認 <<choice>>
    [*] --> 受付
    受付 --> 在庫確認
    在庫確認 --> 発送準備 : 在庫あり
    在庫確認 --> 取り寄せ中 : 在庫なし
    取り寄せ中 --> 取り寄せ中 : 入荷を待つ
    取り寄せ中 --> 発送準備 : 入荷
    発送準備 --> [*])")},
        {"job runner (long labels, loops, line breaks)", QStringLiteral(R"src(stateDiagram-v2
    state "Queued<br/>(waiting for a worker)" as Queued
    [*] --> Queued
    Queued --> Running : a worker picks the job up
    Running --> Running : heartbeat every 30 s
    Running --> Failed : exit code other than 0<br/>or a timeout
    Running --> Succeeded : exit code 0
    Failed --> Queued : retry with exponential back-off
    Failed --> [*] : gave up after five attempts
    Succeeded --> [*]
    note left of Queued : Jobs wait here<br/>for at most an hour)src")},
    };
}

// The cast is unchecked, so the view must hold a state diagram that has been laid out. The
// reference points into a model held by the view's drawing and must not be kept longer than that
// drawing keeps the model.
const StateDiagramLayoutModel &layoutOf(const QelMermaidView &view)
{
    return *static_cast<const StateDiagramLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

// Tests sample points along the segment instead of solving for an intersection.
bool crosses(const QLineF &segment, const QRectF &rect)
{
    // A transition ends on the border of its own states, so the box is shrunk by one pixel on each
    // side to let such contact pass.
    const QRectF inside = rect.adjusted(1, 1, -1, -1);
    // A 100 pixel segment gets 50 steps of 2 pixels, a 5 pixel one 2 steps of 2.5. At least one
    // step keeps the division below from being by zero and tests both ends.
    const int steps = std::max(1, int(segment.length() / 2));
    for (int i = 0; i <= steps; ++i)
        if (inside.contains(segment.pointAt(double(i) / steps)))
            return true;
    return false;
}

// A failing QVERIFY2 by default returns from this helper alone; the failure is recorded while the
// calling test carries on.
void checkEdges(const QList<LayoutStateEdge> &edges, const QList<LayoutStateNode> &nodes)
{
    // Each pair of neighbouring points is one segment, hence the start at 1; an edge with fewer
    // than two points adds no check. The edge's own two states are tested as well, so a line that
    // leaves through its own box fails too.
    for (const LayoutStateEdge &e : edges)
        for (qsizetype i = 1; i < e.points.size(); ++i)
            for (const LayoutStateNode &n : nodes)
                QVERIFY2(!crosses(QLineF(e.points[i - 1], e.points[i]), n.rect()),
                         qPrintable(e.from + " -> " + e.to + " through " + n.id));
}

} // namespace

void TestStateDiagramView::realDiagramsRenderCleanly_data()
{
    QTest::addColumn<QString>("source");
    for (const testsupport::DiagramSample &s : samples())
        QTest::newRow(s.title) << s.source;
}

void TestStateDiagramView::realDiagramsRenderCleanly()
{
    QFETCH(QString, source);
    // Declared before the view because the view's error callback refers to it: locals are
    // destroyed in reverse order, so the list outlives the view.
    QList<QelMermaidError> errors;
    QelMermaidView view(
        source, QelMermaidTheme::light(), [&](const QelMermaidError &e) { errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The conditional keeps first() off an empty list where QVERIFY2 evaluates its message for a
    // passing check too.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().message));
    const StateDiagramLayoutModel &l = layoutOf(view);
    QVERIFY(!l.nodes.isEmpty());
    // The bounds are the layout's own extent, not the 900 x 600 of the widget.
    const QRectF canvas(0, 0, l.width, l.height);
    // No transition runs through a state, everything lies inside the drawing, no note covers a state.
    checkEdges(l.edges, l.nodes);
    // Children use the same coordinates as the whole drawing, so their boxes are compared with the
    // parent's without any translation. Transitions within a composite are kept in n.edges and are
    // held against its direct children.
    for (const LayoutStateNode &n : l.nodes) {
        QVERIFY(canvas.contains(n.rect()));
        checkEdges(n.edges, n.children);
        for (const LayoutStateNode &c : n.children)
            QVERIFY(n.rect().contains(c.rect()));
    }
    // Every label chip inside the drawing and off every state; a loop's label off its own state too.
    const DiagramTextMeasurer &real = DiagramTextMeasurer::standard();
    // The layout stores a label's position but no rectangle, so the chip is placed again here,
    // with the light theme the view was built with and the standard measurer.
    auto checkChips = [&](const QList<LayoutStateEdge> &edges, const QList<LayoutStateNode> &nodes) {
        for (const LayoutStateEdge &e : edges) {
            // Both values are dereferenced below, so an edge that lacks either one is passed over.
            if (!e.label || !e.labelPosition)
                continue;
            const QRectF chip =
                DiagramLabelChip::place(*e.label, QelMermaidTheme::light().labelTextStyle, *e.labelPosition, real).rect;
            QVERIFY2(canvas.contains(chip), qPrintable(*e.label));
            for (const LayoutStateNode &n : nodes)
                QVERIFY2(!chip.intersects(n.rect().adjusted(1, 1, -1, -1)), qPrintable(*e.label + " covers " + n.id));
        }
    };
    checkChips(l.edges, l.nodes);
    for (const LayoutStateNode &n : l.nodes)
        checkChips(n.edges, n.children);
    // Notes get no one-pixel allowance: intersects() is already false for rectangles that merely
    // touch.
    for (const LayoutStateNote &note : l.notes) {
        QVERIFY(canvas.contains(note.rect()));
        for (const LayoutStateNode &n : l.nodes)
            QVERIFY2(!note.rect().intersects(n.rect()), qPrintable(note.text + " covers " + n.id));
    }
}

void TestStateDiagramView::sheetOfStateDiagrams()
{
    QList<QelMermaidError> errors;
    // These lists receive plain pointers to views that sit inside the pages; the pages are what
    // the unique_ptrs below own, so the pointers are good only while the pages live.
    QList<QelMermaidView *> lightViews, darkViews;
    const QList<testsupport::DiagramSample> all = samples();
    std::unique_ptr<QWidget> light(
        testsupport::diagramSheet(all, QelMermaidTheme::light(), 0xFFF6F8FA, &errors, &lightViews));
    std::unique_ptr<QWidget> dark(
        testsupport::diagramSheet(all, QelMermaidTheme::dark(), 0xFF1E1E1E, &errors, &darkViews));
    light->show();
    dark->show();
    QVERIFY(QTest::qWaitForWindowExposed(light.get()));
    QVERIFY(QTest::qWaitForWindowExposed(dark.get()));
    // Both sheets report into the same list, so an error on either page fails here.
    QVERIFY(errors.isEmpty());
    QVERIFY(QFile::exists(testsupport::saveScreenshot(light.get(), QStringLiteral("qel_mermaid_state_sheet_light"))));
    QVERIFY(QFile::exists(testsupport::saveScreenshot(dark.get(), QStringLiteral("qel_mermaid_state_sheet_dark"))));

    // The start dot is drawn solid in the outline colour at its centre.
    for (const auto &[page, views, theme] : {std::tuple{light.get(), &lightViews, &QelMermaidTheme::light()},
                                             std::tuple{dark.get(), &darkViews, &QelMermaidTheme::dark()}}) {
        const QImage image = page->grab().toImage();
        // The first sample, "moving", begins with "[*] --> Still", which gives the loop below a
        // start dot to probe.
        const QelMermaidView *first = views->first();
        for (const LayoutStateNode &n : layoutOf(*first).nodes) {
            if (n.type != StateType::start)
                continue;
            // The dot's centre is in the drawing's coordinates and the grabbed image covers the
            // page, so it is mapped across first. Cutting to int moves it by less than a pixel.
            const QPoint probe = first->repaintBoundary()->mapTo(page, QPoint(int(n.x), int(n.y)));
            // The image counts device pixels: at a ratio of 2 the page point (100, 50) is read at
            // (200, 100). Without the factor the probe would miss the dot on a scaled screen.
            QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), theme->nodeStroke.rgb());
        }
    }
}

// The Q_OBJECT class is defined in this source file, so its moc output is included below, after
// the class is complete.
SOLVANE_TEST_MAIN(TestStateDiagramView)
#include "tst_state_diagram_view.moc"
