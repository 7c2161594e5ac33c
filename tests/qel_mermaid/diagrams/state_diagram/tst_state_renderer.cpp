/*
 * Checks which path and text operations the state diagram renderer emits, and in what order, for
 * small diagrams. Most tests parse a short source, lay it out with a fake text measurer and the
 * light theme, render the result, and compare the operations with the layout the renderer was
 * given. The plain shapes skip parser and layout and start from a hand-made model with one node.
 * Operations are picked by index or from the back of the list, so a change in drawing order breaks
 * these tests even when the picture looks the same.
 */
#include "test_main.h"

#include "diagrams/state_diagram/state_pipeline.h"

#include <cmath>
#include <numbers>

using Points = QList<QPointF>;

class TestStateRenderer : public QObject {
    Q_OBJECT
private slots:
    void startBoxEnd();
    // Qt Test runs the private slots in the order they stand here. A slot ending in _data is no
    // test of its own: it fills the table for the slot of the same name, which then runs once per
    // row.
    void shapes_data();
    void shapes();
    void descriptionUnderTheLabel();
    void labelsKeepTheirLineBreaks();
    void compositeDashedWithRuleAndChildren();
    void chipsOnlyForLabelledTransitions();
    void notesEndInAnEllipsis();
};

namespace {

const FakeDiagramTextMeasurer fake;

std::shared_ptr<const StateDiagramLayoutModel> layoutOf(const QString &body)
{
    return std::make_shared<StateDiagramLayoutModel>(StateDiagramLayout(fake).layout(
        StateDiagramParser().parse(QStringLiteral("stateDiagram-v2\n") + body), {}, QelMermaidTheme::light()));
}

DiagramDrawing render(const std::shared_ptr<const StateDiagramLayoutModel> &l,
                      const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    return StateDiagramRenderer(fake).render(l, theme);
}

QStringList textsOf(const DiagramDrawing &d)
{
    QStringList out;
    for (const DiagramTextOp *t : d.textOps())
        out << t->text;
    return out;
}

// The node is centred on (100, 100), with w and h spread around that point: a bar of 120 by 8
// covers x from 40 to 160 and y from 96 to 104. Nothing else is in the model, so the drawing holds
// the shape alone.
std::shared_ptr<const StateDiagramLayoutModel> single(StateType type, double w, double h)
{
    auto l = std::make_shared<StateDiagramLayoutModel>();
    l->width = 300;
    l->height = 300;
    l->nodes.append({{100, 100, w, h}, QStringLiteral("S"), QStringLiteral("S"), type, std::nullopt, {}, {}, {}});
    return l;
}

} // namespace

void TestStateRenderer::startBoxEnd()
{
    const auto l = layoutOf(QStringLiteral("[*] --> A\nA --> [*]"));
    const DiagramDrawing d = render(l);
    const auto paths = d.pathOps();
    // Two lines with their heads, then the dot, the box and the ring with its dot.
    QCOMPARE(paths.size(), size_t(4 + 4));
    const QelMermaidTheme &t = QelMermaidTheme::light();
    QVERIFY(paths[1]->fill && !paths[1]->stroke);
    // The head's path has to begin exactly where the edge ends, or a gap would show between them.
    QCOMPARE(QPointF(paths[1]->path.elementAt(0)), l->edges[0].points.last());
    QCOMPARE(paths[4]->path.boundingRect(), l->nodes[0].rect());
    QCOMPARE(*paths[4]->fill, t.nodeStroke);
    QCOMPARE(paths[4]->path.boundingRect().width(), 24.0);
    QCOMPARE(*paths[5]->fill, t.nodeFill);
    QCOMPARE(*paths[5]->stroke, (DiagramPen{t.nodeStroke, 1.5}));
    // The ring has no fill. At 24 across it leaves 4 on either side of the dot of 16 inside it.
    QVERIFY(!paths[6]->fill);
    QCOMPARE(paths[6]->path.boundingRect().width(), 24.0);
    QCOMPARE(paths[7]->path.boundingRect().width(), 16.0);
    QCOMPARE(textsOf(d), QStringList{QStringLiteral("A")});
}

void TestStateRenderer::shapes_data()
{
    QTest::addColumn<int>("type");
    // A count of -1 marks the bars, which are checked by their bounding box instead of their path
    // elements.
    QTest::addColumn<int>("elements");
    QTest::addColumn<bool>("outlined");
    QTest::newRow("choice diamond") << int(StateType::choice) << 5 << true;
    QTest::newRow("fork bar") << int(StateType::fork) << -1 << false;
    QTest::newRow("join bar") << int(StateType::join) << -1 << false;
}

void TestStateRenderer::shapes()
{
    QFETCH(int, type);
    QFETCH(int, elements);
    QFETCH(bool, outlined);
    const bool bar = elements < 0;
    const DiagramDrawing d = render(single(StateType(type), bar ? 120 : 40, bar ? 8 : 40));
    const auto paths = d.pathOps();
    QCOMPARE(paths.size(), size_t(1));
    QCOMPARE(bool(paths[0]->stroke), outlined);
    if (!bar) {
        // Five elements are the move to the top corner and four lines, the last one back to the
        // start. For 40 by 40 around (100, 100) the top is (100, 80) and the next corner,
        // clockwise, is (120, 100).
        QCOMPARE(paths[0]->path.elementCount(), elements);
        QCOMPARE(QPointF(paths[0]->path.elementAt(0)), QPointF(100, 80));
        QCOMPARE(QPointF(paths[0]->path.elementAt(1)), QPointF(120, 100));
    } else {
        QCOMPARE(paths[0]->path.boundingRect(), QRectF(40, 96, 120, 8));
        QCOMPARE(*paths[0]->fill, QelMermaidTheme::light().nodeStroke);
    }
    QVERIFY(d.textOps().empty());
}

void TestStateRenderer::descriptionUnderTheLabel()
{
    const DiagramDrawing d = render(layoutOf(QStringLiteral("Idle : waiting for work")));
    const auto texts = d.textOps();
    QCOMPARE(texts.size(), size_t(2));
    QCOMPARE(texts[0]->style.fontSize, 14.0);
    QCOMPARE(texts[1]->style.fontSize, 12.0);
    QCOMPARE(texts[1]->box.top(), texts[0]->box.bottom() + 2);
    QVERIFY(texts[0]->ellipsis && texts[1]->ellipsis);
    QCOMPARE(texts[0]->maxLines, 1);
}

void TestStateRenderer::labelsKeepTheirLineBreaks()
{
    const auto l = layoutOf(QStringLiteral("state \"Waiting<br/>for input\" as W\nW : up to<br>ten minutes\n"
                                           "state \"Very<br>busy\" as Box {\nA --> B\n}"));
    const DiagramDrawing d = render(l);
    const auto texts = d.textOps();
    // Each written line on its own line, the block centred in the box; a composite's title on one line.
    QCOMPARE(texts[0]->text, QStringLiteral("Waiting\nfor input"));
    QCOMPARE(texts[0]->maxLines, 2);
    QCOMPARE(texts[0]->box.height(), 2 * 17.5);
    QCOMPARE(texts[1]->text, QStringLiteral("up to\nten minutes"));
    QCOMPARE(texts[1]->maxLines, 2);
    const LayoutStateNode &w = l->nodes.first();
    // A node's y is its middle, not its top. Label, gap and description are centred there as one
    // block, so the mean of the outer edges gives y.
    QCOMPARE((texts[0]->box.top() + texts[1]->box.bottom()) / 2, w.y);
    QVERIFY(w.rect().contains(texts[0]->box.united(texts[1]->box)));
    QCOMPARE(texts[2]->text, QStringLiteral("Very busy"));
    QCOMPARE(texts[2]->maxLines, 1);
}

void TestStateRenderer::compositeDashedWithRuleAndChildren()
{
    const auto l = layoutOf(QStringLiteral("state Busy {\nWork --> Rest : pause\n}"));
    const DiagramDrawing d = render(l);
    const LayoutStateNode &busy = l->nodes.first();
    const auto paths = d.pathOps();
    // The fill, dashes of 6 around the outline, the faint rule, the inner line and head, two boxes, a chip.
    QCOMPARE(*paths[0]->fill, QelMermaidTheme::light().nodeFill);
    QVERIFY(!paths[0]->stroke);
    size_t i = 1;
    double dashed = 0;
    // Every dash is an operation of its own, with a stroke of 1.5 and no fill. The rule that
    // follows is 1 wide and ends the loop, which leaves i pointing at it.
    while (i < paths.size() && !paths[i]->fill && paths[i]->stroke->width == 1.5) {
        dashed += 1;
        ++i;
    }
    // Each corner takes 2 * 6 off the straight sides, 48 in all, and the four arcs together give
    // back one full circle. A dash starts about every 10 along that length; the margin of 2 leaves
    // room for how the dashes fall at the ends.
    const double perimeter = 2 * (busy.width + busy.height) - 8 * 6 + 2 * std::numbers::pi * 6; // corners of radius 6
    QVERIFY(dashed > perimeter / 10 - 2 && dashed < perimeter / 10 + 2);
    const DiagramPathOp &rule = *paths[i];
    QCOMPARE(rule.stroke->width, 1.0);
    QCOMPARE(rule.stroke->color.alphaF(), 0.4f);
    // A level line has a bounding box of height 0. It lies 28 below the top and stops 1 short of
    // either side.
    QCOMPARE(rule.path.boundingRect(), QRectF(busy.rect().left() + 1, busy.rect().top() + 28, busy.width - 2, 0));
    QCOMPARE(textsOf(d), (QStringList{"Busy", "Work", "Rest", "pause"}));
    QCOMPARE(d.textOps()[0]->style.weight, 600);
    QCOMPARE(d.textOps()[0]->box.top(), busy.rect().top() + 6);
}

void TestStateRenderer::chipsOnlyForLabelledTransitions()
{
    const auto l = layoutOf(QStringLiteral("A --> B : go\nB --> C"));
    const DiagramDrawing d = render(l);
    // The chip's text comes after the names of the boxes, and B to C adds none. The last path is
    // therefore the chip of "go".
    QCOMPARE(textsOf(d), (QStringList{"A", "B", "C", "go"}));
    const DiagramPathOp &chip = *d.pathOps().back();
    // 217 of 255 is about 85 percent opaque.
    QCOMPARE(chip.fill->alpha(), 217);
    QCOMPARE(chip.path.boundingRect().top(), l->edges[0].labelPosition->y() - 10);
    QCOMPARE(chip.path.boundingRect().center().x(), l->edges[0].labelPosition->x());
}

void TestStateRenderer::notesEndInAnEllipsis()
{
    const auto l =
        layoutOf(QStringLiteral("A : x\nnote right of A : a note far too long to fit in three short lines of text"));
    // One layout, made with the light theme, is rendered with both themes: the note keeps the same
    // fill, border and text colours in the dark one.
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        const DiagramDrawing d = render(l, *theme);
        const DiagramPathOp &box = *d.pathOps().back();
        QCOMPARE(*box.fill, QColor(0xFFFFF9C4u));
        QCOMPARE(*box.stroke, (DiagramPen{QColor(0xFFFBC02Du), 1}));
        const DiagramTextOp &text = *d.textOps().back();
        QCOMPARE(text.style.color, QColor(0xFF212121u));
        QCOMPARE(text.maxLines, 3);
        // The operation carries only the text and its limits, so the lines are broken again here
        // with the same measurer, width and limit. That shows the text really overflows three
        // lines and that the cut block still fits its box.
        const DiagramTextBlock block = fake.layout(text.text, text.style, text.box.width(), 3, true);
        QCOMPARE(block.lines.size(), 3);
        QVERIFY(block.lines.last().text.endsWith(QChar(0x2026)));
        QVERIFY(block.size.height() <= text.box.height());
    }
}

// The class with Q_OBJECT stands in a source file, so the code moc generates for it has to be
// included here, after the class.
SOLVANE_TEST_MAIN(TestStateRenderer)
#include "tst_state_renderer.moc"
