/*
 * Runs timeline sources in Latin and Chinese script through the real view and checks the geometry
 * of what comes out. The samples serve twice: as data rows, which add a theme and a width to each
 * source, and as the pictures of the saved sheets. A test that reads the layout gets it from the
 * drawing held by the view's repaint boundary, so it first checks that the view reported no error;
 * a source that fails leaves no boundary to ask. The remaining tests cover a source without events
 * and sources of extreme size.
 */
#include "diagram_sheet.h"
#include "test_main.h"

#include "diagrams/timeline/timeline_pipeline.h"
#include "widget/diagram_canvas.h"

class TestTimelineView : public QObject {
    Q_OBJECT
private slots:
    void realTimelinesRender_data();
    void realTimelinesRender();
    void sheets();
    void noEventsShowsTheError();
    void largestSource();
};

using testsupport::DiagramSample;
using testsupport::showDiagram;

namespace {

// Between them the samples write further events of a period in several ways: on the same line, on
// a line that opens with a colon, and on a plain indented line. They also cover a full-width
// colon, a timeline without sections, both sides and a style line, so dropping one loses a form of
// the grammar.
QList<DiagramSample> samples()
{
    return {
        {"roadmap by quarter", QStringLiteral(R"(timeline
    title Product roadmap 2024
    section Q1
        January : Public beta
                : Onboarding tour
        March : Billing v2
    section Q2
        April : Mobile app 1.0
        June : Team workspaces
    section Q3
        August : SSO and audit log
    section Q4
        October : Marketplace launch
        December : Year-end review)")},
        {"公司发展历程", QStringLiteral(R"(timeline
    title 公司发展历程
    section 起步阶段
        2015 年 : 公司在杭州成立
        2016 年 : 发布第一款产品「小云笔记」
                : 注册用户突破 10 万
    section 快速发展
        2018 年 : 完成 B 轮融资
        2019 年 : 上线企业版
    section 走向海外
        2021 年 : 新加坡办公室成立
        2023 年 : 海外用户占比达到 35%)")},
        {"releases (side right, outlined)", QStringLiteral(R"(timeline
    title Release history
    side right
    style cardSpacing=10, marker=outlined, axisWidth=2
    2.0 (2022-03) : New editor
      Plugin API
      Dark mode
    2.1 (2022-09) : Offline sync
    3.0 (2023-05) : Rewritten renderer
      : 3x faster startup
    3.1 (2024-01) : Accessibility fixes)")},
        {"2025 年度目标（side left）", QStringLiteral(R"(timeline
    title 2025 年度目标
    side left
    section 第一季度
        一月至三月 : 完成新版设计稿
    section 第二季度
        四月至六月：灰度发布并收集反馈 : 内测用户 500 人
    section 第三季度
        七月至九月 : 正式发布
                   : 开放第三方接入
    section 第四季度
        十月至十二月，持续迭代并准备明年的路线图规划 : 年度复盘)")},
        {"several events a period", QStringLiteral(R"(timeline
    title Front-end stack over the years
    section Early days
        2012 : jQuery : Backbone.js
        2014 : AngularJS
    section Components
        2016 : React : Vue 2
             : Redux
        2020 : Svelte : Next.js 9 : Vite)")},
    };
}

// The cast is unchecked, so it holds only for drawings of timeline sources. The reference points
// into the drawing, which must be kept alive while the layout is read.
const TimelineLayoutModel &layoutOf(const DiagramDrawing &d)
{
    return *static_cast<const TimelineLayoutModel *>(d.layoutModel.get());
}

} // namespace

void TestTimelineView::realTimelinesRender_data() { testsupport::addSampleRows(samples()); }

// Rendered in the view without error, and with the real fonts every card, pill and the title
// inside the drawing and clear of each other, every card's text inside its card.
void TestTimelineView::realTimelinesRender()
{
    QFETCH(QString, source);
    QFETCH(bool, dark);
    QFETCH(int, width);
    const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
    const auto shown = showDiagram(source, theme, width);
    // The message repeats the emptiness test because first() must not be called on an empty list.
    QVERIFY2(shown->errors.isEmpty(), shown->errors.isEmpty() ? "" : qPrintable(shown->errors.first().message));
    const auto drawing = shown->view->repaintBoundary()->drawing();
    const TimelineLayoutModel &l = layoutOf(*drawing);
    QCOMPARE(l.width, double(width));
    // Nothing scrolls sideways.
    QCOMPARE(shown->view->repaintBoundary()->width(), width);

    // Cards and pills go into one list, so the pair loop below tests card against card, pill
    // against pill and card against pill alike.
    QList<QRectF> boxes;
    for (const LayoutTimelineEvent &e : l.events)
        boxes << QRectF(e.x, e.y, e.width, e.height);
    for (const LayoutTimelineSectionMarker &s : l.sections)
        boxes << s.pill;
    const QRectF bounds(0, 0, l.width, l.height);
    // Starting j at i + 1 meets each pair once. Boxes that merely share an edge do not intersect
    // for QRectF, so they may touch.
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QVERIFY(bounds.contains(boxes[i]));
        for (qsizetype j = i + 1; j < boxes.size(); ++j)
            QVERIFY(!boxes[i].intersects(boxes[j]));
    }
    // The title is recognised by its place: a text whose box starts above y = 40 must end above
    // the first card.
    for (const DiagramTextOp *t : drawing->textOps()) {
        QVERIFY2(bounds.contains(t->box), qPrintable(t->text));
        if (t->box.top() < 40) // the title
            QVERIFY(l.events.first().y > t->box.bottom());
    }
    // A card holds its period (one line) and its whole text.
    const DiagramTextMeasurer &real = DiagramTextMeasurer::standard();
    for (const LayoutTimelineEvent &e : l.events) {
        // The period is held to one line with an ellipsis, so a long one still counts as a single
        // line's height.
        const double period =
            real.layout(e.period, TimelineLayout::periodStyle(theme), e.width - 24, 1, true).size.height();
        const double text = real.measure(e.text, TimelineLayout::textStyle(theme), e.width - 24).height();
        // With a period 18 high and a text 40 high the card must be at least 10 + 18 + 6 + 40 + 10
        // = 84 high.
        QVERIFY(10 + period + 6 + text + 10 <= e.height);
    }
}

void TestTimelineView::sheets()
{
    // Passes when the pictures are saved; how they look is left to the eye.
    QVERIFY(testsupport::saveDiagramSheets(samples(), QStringLiteral("qel_mermaid_timeline_sheet")));
}

void TestTimelineView::noEventsShowsTheError()
{
    // A title alone is no event. The expected message quotes the whole input after its own first
    // line.
    const auto shown = showDiagram(QStringLiteral("timeline\ntitle Nothing yet"), QelMermaidTheme::light(), 400);
    QVERIFY(!shown->errors.isEmpty());
    QCOMPARE(shown->errors.first().type, QelMermaidErrorType::renderFailed);
    QCOMPARE(shown->errors.first().message, QStringLiteral("Failed to render diagram: No timeline events found in "
                                                           "input:\ntimeline\ntitle Nothing yet"));
    QVERIFY(!shown->view->repaintBoundary());
}

void TestTimelineView::largestSource()
{
    // Thousands of events with sections and continuations, up to the largest accepted source.
    QString source = QStringLiteral("timeline\ntitle Everything\n");
    // The 64 characters left free hold one more round: at i = 20000 a round adds 18 for the
    // section line, 20 for the event and 16 for its continuation, 54 in all.
    for (int i = 0; source.size() < DiagramPipelineBase::maxSourceLength - 64; ++i) {
        if (i % 20 == 0)
            source += QStringLiteral("section Part %1\n").arg(i / 20);
        // One arg() fills both places of %1, so round 7 writes "7 : event 7".
        source += QStringLiteral("%1 : event %1\n  more about it\n").arg(i);
    }
    auto shown = showDiagram(source, QelMermaidTheme::light(), 700);
    QVERIFY(shown->errors.isEmpty());
    QVERIFY(layoutOf(*shown->view->repaintBoundary()->drawing()).events.size() > 2000);
    // One huge event text, and a style line of a hundred thousand tokens.
    for (const QString &s : {QStringLiteral("timeline\n1 : ") + QString(100000, QLatin1Char('x')),
                             QStringLiteral("timeline\n1 : x\nstyle ") + QStringLiteral("a=1,").repeated(24000)}) {
        // The long word offers no space to break at in a narrow view, and the style line repeats
        // one option 24000 times. Only the absence of errors is asked for.
        shown = showDiagram(s, QelMermaidTheme::light(), 360);
        QVERIFY(shown->errors.isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestTimelineView)
#include "tst_timeline_view.moc"
