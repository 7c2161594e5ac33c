/*
 * Feeds short sequence diagram sources through the pipeline with a fake text measurer and checks
 * the resulting drawing operation by operation: geometry, colours, dash patterns, texts and their
 * order. Expected positions come mainly from the layout model that the drawing carries, so the
 * tests pin how a layout is turned into paths and texts. Checks on lines and shapes index into the
 * leading run of path operations, which makes paint order part of what is tested. The last test
 * goes one step further and rasterises a drawing to look at its pixels.
 */
#include "test_main.h"

#include "core/diagram_painter.h"
#include "diagrams/sequence/sequence_pipeline.h"
#include "diagrams/sequence/sequence_seams_p.h"

#include <QImage>
#include <QPainter>

// Qt Test runs the private slots as tests, in the order they are declared. A slot ending in _data
// is not a test itself: it fills the table from which the slot of the same name without the suffix
// fetches its values, and that slot then runs once per row.
class TestSequenceRenderer : public QObject {
    Q_OBJECT
private slots:
    void paintedLayerComesFirstInItsOrder();
    void lifelinesAreFaintDashedLines();
    void messageMarkers_data();
    void messageMarkers();
    void selfMessagesLoopBackWithAFilledHead_data();
    void selfMessagesLoopBackWithAFilledHead();
    void activationsAndBlocks();
    void rectBlocksAreBackgroundsOfTheirColour_data();
    void rectBlocksAreBackgroundsOfTheirColour();
    void textsAboveTheLinesInTheirOrder();
    void actorsShowAFigureAndTheirLabel();
    void numbersSeparatorsAndLineBreaks();
    void notesAreYellowInBothThemes();
    void darkThemeColours();
    void paintsDashesWithGaps();
};

namespace {

// Shared with the SequenceLayout that recomputes the number badges: it has to measure text as the
// pipeline did, or rectangles compared for equality would differ.
const FakeDiagramTextMeasurer fake;

// The header line is added here, so test sources start with their first statement. The empty
// braces leave the layout constraints at their defaults.
std::shared_ptr<const DiagramDrawing> run(const QString &source, const QelMermaidTheme &theme = QelMermaidTheme::light())
{
    SequencePipeline pipeline(fake);
    return pipeline.process(QStringLiteral("sequenceDiagram\n") + source, {}, theme);
}

// The cast is unchecked, so the drawing must come from the sequence pipeline. The reference points
// into the drawing: the caller has to keep its shared pointer in a variable while it uses the
// layout.
const SequenceLayoutModel &layoutOf(const DiagramDrawing &d)
{
    return *static_cast<const SequenceLayoutModel *>(d.layoutModel.get());
}

// Lists the path elements as stored, so a closed shape can end in an extra point back at its
// start. That is why the triangle checks compare mid(0, 3), the three corners. A moveTo counts as
// a point too: the cross, two separate strokes, gives four.
QList<QPointF> points(const QPainterPath &path)
{
    QList<QPointF> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out << QPointF(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

// The painted layer: the path operations before the first header (or text) is drawn.
std::vector<const DiagramPathOp *> paintedLayer(const DiagramDrawing &d)
{
    const auto &participants = static_cast<const SequenceLayoutModel *>(d.layoutModel.get())->participants;
    // The pointers refer to entries of d.ops, so they are valid no longer than the drawing.
    std::vector<const DiagramPathOp *> out;
    for (const DiagramDrawOp &op : d.ops) {
        const auto *path = std::get_if<DiagramPathOp>(&op);
        if (!path)
            break;
        if (!participants.isEmpty()) {
            // The first participant's top header marks the end of the layer. Its own lifeline does
            // not end the run early: a vertical line has a bounding rectangle of no width, which
            // QRectF::intersects() reports as no overlap.
            const LayoutParticipant &p = participants.first();
            if (path->path.boundingRect().intersects(QRectF(p.x, p.y, p.width, p.height)))
                break;
        }
        out.push_back(path);
    }
    return out;
}

QColor atOpacity(QColor c, double opacity)
{
    c.setAlphaF(float(opacity));
    return c;
}

} // namespace

void TestSequenceRenderer::paintedLayerComesFirstInItsOrder()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("A->>B: hi\nactivate B\nloop x\nB-->>A: back\nend\ndeactivate B"), theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    QCOMPARE(d->width, l.width);
    QCOMPARE(d->height, l.height);
    const auto layer = paintedLayer(*d);
    // Two lifelines, one activation bar, one frame, then two lines with their heads.
    QCOMPARE(layer.size(), size_t(2 + 1 + 1 + 4));
    // QCOMPARE leaves the slot when it fails, so the size check above also guards these fixed
    // indexes: 0 and 1 are the lifelines, 2 the bar, 3 the loop's frame, 4 and 5 the first
    // message's line and head, 6 and 7 those of the reply.
    QCOMPARE(layer[0]->stroke->dash, 5.0);
    QCOMPARE(layer[1]->stroke->dash, 5.0);
    QCOMPARE(*layer[2]->fill, theme.nodeFill);
    QCOMPARE(layer[2]->path.boundingRect(),
             QRectF(l.activations[0].x, l.activations[0].top, 10, l.activations[0].bottom - l.activations[0].top));
    QCOMPARE(*layer[3]->fill, atOpacity(theme.background, 0.3));
    QCOMPARE(layer[4]->stroke->color, theme.lineColor);
    QCOMPARE(layer[4]->stroke->width, 1.5);
    QVERIFY(layer[5]->fill);
    QCOMPARE(layer[6]->stroke->dash, 5.0);
    QCOMPARE(layer[6]->stroke->gap, 3.0);
}

void TestSequenceRenderer::lifelinesAreFaintDashedLines()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("participant A\nparticipant B\nparticipant C"), theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    // Without messages the layer is the lifelines alone, in the order of declaration, so layer[i]
    // belongs to participants[i].
    const auto layer = paintedLayer(*d);
    QCOMPARE(layer.size(), size_t(3));
    for (int i = 0; i < 3; ++i) {
        const DiagramPathOp *op = layer[size_t(i)];
        QVERIFY(!op->fill);
        QCOMPARE(op->stroke->color, atOpacity(theme.lineColor, 0.4));
        QCOMPARE(op->stroke->width, 1.0);
        QCOMPARE(op->stroke->gap, 3.0);
        const double x = l.participants[i].centerX;
        QCOMPARE(points(op->path), (QList<QPointF>{{x, l.lifelineTop}, {x, l.lifelineBottom}}));
    }
}

// A doubled dash makes the line dashed, and the signs around it pick the heads. The words in the
// marker column are this test's own: messageMarkers() maps them to a number of heads and a shape.
void TestSequenceRenderer::messageMarkers_data()
{
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<bool>("dashed");
    QTest::addColumn<QString>("marker");
    QTest::newRow("->") << "->" << false << "none";
    QTest::newRow("-->") << "-->" << true << "none";
    QTest::newRow("<<->>") << "<<->>" << false << "both";
    QTest::newRow("<<-->>") << "<<-->>" << true << "both";
    QTest::newRow("->>") << "->>" << false << "filled";
    QTest::newRow("-->>") << "-->>" << true << "filled";
    QTest::newRow("-x") << "-x" << false << "cross";
    QTest::newRow("--x") << "--x" << true << "cross";
    QTest::newRow("-)") << "-)" << false << "open";
    QTest::newRow("--)") << "--)" << true << "open";
}

void TestSequenceRenderer::messageMarkers()
{
    QFETCH(QString, arrow);
    QFETCH(bool, dashed);
    QFETCH(QString, marker);
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    // Left to right, then right to left: the marker sits on the receiver's lifeline, pointing at it.
    const auto d = run(QStringLiteral("A%1B: there\nB%1A: back").arg(arrow), theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    const auto layer = paintedLayer(*d);
    // Each message: its line, then its heads.
    const int heads = marker == QLatin1String("none") ? 0 : marker == QLatin1String("both") ? 2 : 1;
    // Two lifelines, then a group of 1 + heads operations per message: 4 in total for bare lines,
    // 2 + 2 * 2 = 6 with one head, 2 + 2 * 3 = 8 with two. The same stride finds the second
    // message's line, at index 2 + 2 = 4 with one head and 2 + 3 = 5 with two.
    QCOMPARE(layer.size(), size_t(2 + 2 * (1 + heads)));
    for (int i = 0; i < 2; ++i) {
        const LayoutMessage &m = l.messages[i];
        // Message 0 goes from A to B and message 1 back, so the receiver is the participant with
        // the opposite index.
        const double receiver = l.participants[1 - i].centerX;
        QCOMPARE(m.toX, receiver);
        // Offset from the tip to the base of the head, against the direction of travel. A message
        // going right into x = 200 has its base at 192, one going left into x = 100 has it at 108.
        // The head at the sender's end points the other way and so uses the negated value.
        const double back = i == 0 ? -8 : 8; // behind the tip
        const DiagramPathOp *line = layer[size_t(2 + (1 + heads) * i)];
        QCOMPARE(points(line->path), (QList<QPointF>{{m.fromX, m.y}, {m.toX, m.y}}));
        QCOMPARE(line->stroke->dash, dashed ? 5.0 : 0.0);
        QCOMPARE(line->stroke->color, theme.lineColor);
        if (heads == 0)
            continue;
        const DiagramPathOp *head = layer[size_t(3 + (1 + heads) * i)];
        if (marker == QLatin1String("both")) {
            // A filled head at each end, each pointing out of the line.
            const DiagramPathOp *other = layer[size_t(4 + (1 + heads) * i)];
            QCOMPARE(points(head->path).mid(0, 3),
                     (QList<QPointF>{{receiver, m.y}, {receiver + back, m.y - 4}, {receiver + back, m.y + 4}}));
            QCOMPARE(points(other->path).mid(0, 3),
                     (QList<QPointF>{{m.fromX, m.y}, {m.fromX - back, m.y - 4}, {m.fromX - back, m.y + 4}}));
            QCOMPARE(*other->fill, theme.lineColor);
        } else if (marker == QLatin1String("filled")) {
            QCOMPARE(*head->fill, theme.lineColor);
            QVERIFY(!head->stroke);
            QCOMPARE(points(head->path).mid(0, 3),
                     (QList<QPointF>{{receiver, m.y}, {receiver + back, m.y - 4}, {receiver + back, m.y + 4}}));
        } else if (marker == QLatin1String("open")) {
            QVERIFY(!head->fill);
            QCOMPARE(head->stroke->width, 1.5);
            QCOMPARE(head->stroke->dash, 0.0);
            QCOMPARE(points(head->path),
                     (QList<QPointF>{{receiver + back, m.y - 4}, {receiver, m.y}, {receiver + back, m.y + 4}}));
        } else {
            // The cross is centred on the receiver's lifeline and looks the same from either side,
            // so the offset behind the tip plays no part: its diagonals reach 6 pixels each way.
            QCOMPARE(head->stroke->width, 2.0);
            QCOMPARE(
                points(head->path),
                (QList<QPointF>{
                    {receiver - 6, m.y - 6}, {receiver + 6, m.y + 6}, {receiver - 6, m.y + 6}, {receiver + 6, m.y - 6}}));
        }
    }
}

// Three arrows with different markers show that a message to oneself takes just the dashing from
// its arrow: the expected head is one filled triangle in every row.
void TestSequenceRenderer::selfMessagesLoopBackWithAFilledHead_data()
{
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<bool>("dashed");
    QTest::newRow("->>") << "->>" << false;
    QTest::newRow("--x") << "--x" << true;
    QTest::newRow("-)") << "-)" << false;
}

void TestSequenceRenderer::selfMessagesLoopBackWithAFilledHead()
{
    QFETCH(QString, arrow);
    QFETCH(bool, dashed);
    const auto d = run(QStringLiteral("A%1A: think").arg(arrow));
    const LayoutMessage &m = layoutOf(*d).messages[0];
    const auto layer = paintedLayer(*d);
    QCOMPARE(layer.size(), size_t(1 + 2));
    // The line leaves the lifeline at y, runs 55 pixels right, 40 down and back again, so its tip
    // is at y + 40 and not at the message's own y.
    const double x = m.fromX, y = m.y;
    QCOMPARE(points(layer[1]->path), (QList<QPointF>{{x, y}, {x + 55, y}, {x + 55, y + 40}, {x, y + 40}}));
    QCOMPARE(layer[1]->stroke->dash, dashed ? 5.0 : 0.0);
    // Back on the lifeline, pointing left.
    QCOMPARE(points(layer[2]->path).mid(0, 3), (QList<QPointF>{{x, y + 40}, {x + 8, y + 36}, {x + 8, y + 44}}));
    QVERIFY(layer[2]->fill);
}

// A is activated and not deactivated, so its bar is expected to run on and stop 20 pixels above
// the bottom of the lifeline. The bar is 10 wide and centred on the lifeline, hence centerX - 5.
void TestSequenceRenderer::activationsAndBlocks()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("activate A\nalt yes\nA->>B: 1\nelse\nB->>A: 2\nend"), theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    const auto layer = paintedLayer(*d);
    // 2 lifelines, a bar, the frame, its divider, 2 messages with heads.
    QCOMPARE(layer.size(), size_t(2 + 1 + 2 + 4));
    const DiagramPathOp *bar = layer[2];
    QCOMPARE(*bar->fill, theme.nodeFill);
    QCOMPARE(bar->stroke->color, theme.nodeStroke);
    QCOMPARE(bar->stroke->width, 1.0);
    QCOMPARE(bar->path.boundingRect().left(), l.participants[0].centerX - 5);
    QCOMPARE(bar->path.boundingRect().bottom(), l.lifelineBottom - 20);
    const DiagramPathOp *frame = layer[3];
    QCOMPARE(frame->path.boundingRect(), l.blocks[0].rect);
    QCOMPARE(frame->stroke->color, atOpacity(theme.lineColor, 0.5));
    QCOMPARE(frame->stroke->width, 1.0);
    // The separator spans the frame from edge to edge at the y the layout chose. Its pattern of 6
    // on and 4 off sets it apart from the 5 and 3 of lifelines and dashed messages.
    const DiagramPathOp *divider = layer[4];
    const double y = l.blocks[0].dividers[0].y;
    QCOMPARE(points(divider->path), (QList<QPointF>{{l.blocks[0].rect.left(), y}, {l.blocks[0].rect.right(), y}}));
    QCOMPARE(divider->stroke->dash, 6.0);
    QCOMPARE(divider->stroke->gap, 4.0);
    QCOMPARE(divider->stroke->color, atOpacity(theme.lineColor, 0.4));
}

// The rows hold the colour rules: an alpha of 0.5 becomes 128 of 255, a channel of 300 is cut to
// 255, #eef doubles its digits to eeeeff, and letter case does not matter. On the dark theme the
// same channels are kept at a quarter of the opacity. Text that is no colour falls back to the
// line colour at 6 percent.
void TestSequenceRenderer::rectBlocksAreBackgroundsOfTheirColour_data()
{
    QTest::addColumn<QString>("colour");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("fill");
    QTest::newRow("rgb") << QStringLiteral("rgb(230, 240, 255)") << false << QColor(230, 240, 255);
    QTest::newRow("rgba") << QStringLiteral("rgba(255,0,0,0.5)") << false << QColor(255, 0, 0, 128);
    QTest::newRow("RGB and a value past 255") << QStringLiteral("RGB(300, 0, 0)") << false << QColor(255, 0, 0);
    QTest::newRow("hex") << QStringLiteral("#eef") << false << QColor(0xee, 0xee, 0xff);
    QTest::newRow("name") << QStringLiteral("LightYellow") << false << QColor(255, 255, 224);
    QColor tint(230, 240, 255);
    tint.setAlphaF(0.25f);
    QTest::newRow("dark: a tint") << QStringLiteral("rgb(230, 240, 255)") << true << tint;
    QColor none = QelMermaidTheme::light().lineColor;
    none.setAlphaF(0.06f);
    QTest::newRow("no colour: the boxes' tint") << QStringLiteral("nothing") << false << none;
}

// "rect" paints a background in its colour behind the messages, with neither border nor tag; on
// a dark page its pale colour is only a tint.
void TestSequenceRenderer::rectBlocksAreBackgroundsOfTheirColour()
{
    QFETCH(QString, colour);
    QFETCH(bool, dark);
    QFETCH(QColor, fill);
    const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
    const auto d = run(QStringLiteral("rect ") + colour + QStringLiteral("\nA->>B: hi\nend"), theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    QCOMPARE(l.blocks.size(), 1);
    QVERIFY(l.blocks[0].tag.isEmpty());
    // The background is looked up by its rectangle, not by its place in the drawing. It stays null
    // when no path matches, and the check below tests for that before it reads the fill.
    const DiagramPathOp *background = nullptr;
    for (const DiagramPathOp *op : d->pathOps())
        if (op->path.boundingRect() == l.blocks[0].rect)
            background = op;
    QVERIFY(background && background->fill && !background->stroke);
    // rgba() reduces both sides to 8 bits per channel. QColor compares 16 bits, where an alpha set
    // as the fraction 0.5 and one given as the integer 128 are not equal.
    QCOMPARE(background->fill->rgba(), fill.rgba());
    for (const DiagramTextOp *op : d->textOps())
        QVERIFY2(!op->text.contains(QLatin1String("rect")), qPrintable(op->text));
}

void TestSequenceRenderer::textsAboveTheLinesInTheirOrder()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("title 登录\nparticipant A as 客户端\nA->>B: hi\nA->>B\nNote over B: wait\n"
                                      "loop retry\nB-->>A: again\nelse gave up\nend"),
                       theme);
    const SequenceLayoutModel &l = layoutOf(*d);
    QStringList texts;
    for (const DiagramTextOp *t : d->textOps())
        texts << t->text;
    // Title; headers at the top, then at the bottom; labels (none for an empty text); the note;
    // the tag; the else label.
    QCOMPARE(texts,
             (QStringList{QStringLiteral("登录"), QStringLiteral("客户端"), QStringLiteral("B"), QStringLiteral("客户端"),
                          QStringLiteral("B"), QStringLiteral("hi"), QStringLiteral("again"), QStringLiteral("wait"),
                          QStringLiteral("loop retry"), QStringLiteral("[gave up]")}));
    // Indexes used from here on: 0 title, 1 and 2 top headers, 3 and 4 bottom headers, 5 and 6
    // labels, 7 note, 8 loop tag, 9 else label. The second message has no text and takes no place,
    // so 6 is the label of the third.
    const auto ops = d->textOps();
    QCOMPARE(ops[0]->box, QRectF(0, 8, l.width, 20));
    QCOMPARE(ops[0]->style, theme.nodeTextStyle.withSize(16).withWeight(600));
    const LayoutParticipant &a = l.participants[0];
    QCOMPARE(ops[1]->box, QRectF(a.x, a.y, a.width, 36));
    QCOMPARE(ops[1]->style, theme.nodeTextStyle.withSize(13));
    QCOMPARE(ops[1]->alignment, Qt::AlignCenter);
    QCOMPARE(ops[1]->maxLines, 1);
    QVERIFY(ops[1]->ellipsis);
    QCOMPARE(ops[3]->box, QRectF(a.x, l.lifelineBottom, a.width, 36));
    const LayoutMessage &m = l.messages[0];
    // The box is centred on labelPosition.x and starts 6 above labelPosition.y. Its height of 15
    // is 1.25 times the font size 12, just as the title's 20 is for size 16.
    QCOMPARE(ops[5]->box, QRectF(m.labelPosition.x() - 6, m.labelPosition.y() - 6, 12, 15));
    QCOMPARE(ops[5]->style, theme.labelTextStyle.withSize(12));
    // Text is inset by 6 at the sides and 4 above and below in a note, by 6 and 2 in a tag. The
    // view test subtracts the same 12 and 8 when it checks that a note's text fits, so the
    // paddings have to change together.
    QCOMPARE(ops[7]->box, l.notes[0].rect.adjusted(6, 4, -6, -4));
    QCOMPARE(ops[8]->box, l.blocks[0].tag.adjusted(6, 2, -6, -2));
    QCOMPARE(ops[8]->style, theme.labelTextStyle.withSize(11).withWeight(600));
    QCOMPARE(ops[9]->box.topLeft(), QPointF(l.blocks[0].rect.left() + 8, l.blocks[0].dividers[0].y + 2));
    QVERIFY(ops[9]->style.italic);
    QCOMPARE(ops[9]->style.fontSize, 10.0);
    // Every header box is the participant's box, at the top and at the bottom.
    const auto paths = d->pathOps();
    // The border width tells header boxes from activation bars, which share the fill but have a
    // border of 1.0. Two participants with a header at both ends make 4.
    int headerBoxes = 0;
    for (const DiagramPathOp *p : paths)
        if (p->fill && *p->fill == theme.nodeFill && p->stroke && p->stroke->width == 1.5)
            ++headerBoxes;
    QCOMPARE(headerBoxes, 4);
}

// An actor gets an outlined figure of at most 20 by 20 pixels, centred on its lifeline, in place
// of a box. The label starts 20 below the top of the header and so clears the figure.
void TestSequenceRenderer::actorsShowAFigureAndTheirLabel()
{
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    const auto d = run(QStringLiteral("actor U as 用户"), theme);
    const LayoutParticipant &u = layoutOf(*d).participants[0];
    QVERIFY(u.isActor);
    const auto paths = d->pathOps();
    // The lifeline, then a figure per header (no box).
    QCOMPARE(paths.size(), size_t(3));
    for (size_t i = 1; i < 3; ++i) {
        QVERIFY(!paths[i]->fill);
        QCOMPARE(paths[i]->stroke->color, theme.nodeStroke);
        const QRectF figure = paths[i]->path.boundingRect();
        QVERIFY(figure.width() <= 20 && figure.height() <= 20);
        QCOMPARE(figure.center().x(), u.centerX);
    }
    const auto texts = d->textOps();
    QCOMPARE(texts[0]->box, QRectF(u.x, u.y + 20, u.width, 13.75));
    QCOMPARE(texts[0]->style, theme.labelTextStyle.withSize(11));
    QCOMPARE(texts[0]->maxLines, 1);
}

void TestSequenceRenderer::numbersSeparatorsAndLineBreaks()
{
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        const auto d = run(QStringLiteral("participant A as Web<br/>server\nautonumber\nA->>B: hi\npar one\n"
                                          "A->>B: x\nand\nB->>A: y\nand two\nend\ncritical c\noption\nend"),
                           *theme);
        const SequenceLayoutModel &l = layoutOf(*d);
        // A pill in the line colour under each number, the number in the background's colour.
        const SequenceLayout layout(fake);
        // Numbers count from 1 in message order across the blocks: hi is 1, x is 2, y is 3. Fill
        // and rectangle must match on one path, and text, box and colour on one text operation, so
        // matches spread over several do not count.
        for (int i = 0; i < 3; ++i) {
            const QRectF badge = layout.badgeRect(l.messages[i], *theme);
            QVERIFY(!badge.isEmpty());
            bool pill = false;
            for (const DiagramPathOp *p : d->pathOps())
                pill = pill || (p->fill && *p->fill == theme->lineColor && p->path.boundingRect() == badge);
            QVERIFY(pill);
            bool number = false;
            for (const DiagramTextOp *t : d->textOps())
                number = number ||
                         (t->text == QString::number(i + 1) && t->box == badge && t->style.color == theme->background);
            QVERIFY(number);
        }
        // The separators of both blocks follow the block tags, so the last three texts are two
        // from par and one from critical.
        QStringList texts;
        for (const DiagramTextOp *t : d->textOps())
            texts << t->text;
        // Unlabelled separators show their word, labelled ones the label in brackets.
        QCOMPARE(texts.mid(texts.size() - 3), (QStringList{"and", "[two]", "option"}));
        // The header holds both lines of its label.
        const auto ops = d->textOps();
        // The <br/> of the alias has become a line break. The search stops at the first match, the
        // top header.
        const auto header = std::find_if(ops.begin(), ops.end(),
                                         [](const DiagramTextOp *t) { return t->text == QStringLiteral("Web\nserver"); });
        QVERIFY(header != ops.end());
        QCOMPARE((*header)->maxLines, 2);
        QCOMPARE((*header)->box.height(), l.participants[0].height);
    }
}

// The colours are literal ARGB values because notes do not follow the theme. Fill and border are
// looked for separately, so one path or two would do, and the border may lie inside the note's
// rectangle. With no blocks in the source, the note's text is the last one.
void TestSequenceRenderer::notesAreYellowInBothThemes()
{
    for (const QelMermaidTheme *theme : {&QelMermaidTheme::light(), &QelMermaidTheme::dark()}) {
        const auto d = run(QStringLiteral("Note over A: n"), *theme);
        const QRectF rect = layoutOf(*d).notes[0].rect;
        bool fill = false, border = false;
        for (const DiagramPathOp *p : d->pathOps()) {
            if (p->fill && p->fill->rgba() == 0xFFFFF9C4u && p->path.boundingRect() == rect)
                fill = true;
            if (p->stroke && p->stroke->color.rgba() == 0xFFFBC02Du && rect.contains(p->path.boundingRect()))
                border = true;
        }
        QVERIFY(fill && border);
        QCOMPARE(d->textOps().back()->style.color.rgba(), 0xFF212121u);
    }
}

// For one message between two participants, indexes 0 and 1 are the lifelines, 2 the line and 3
// its head. Index 4 of the full path list is therefore the first header box, where paintedLayer()
// stops.
void TestSequenceRenderer::darkThemeColours()
{
    const QelMermaidTheme &dark = QelMermaidTheme::dark();
    const auto d = run(QStringLiteral("A->>B: x"), dark);
    const auto layer = paintedLayer(*d);
    QCOMPARE(layer[0]->stroke->color, atOpacity(QColor(0xFFBDBDBDu), 0.4));
    QCOMPARE(layer[2]->stroke->color.rgba(), 0xFFBDBDBDu);
    QCOMPARE(layer[3]->fill->rgba(), 0xFFBDBDBDu);
    const auto paths = d->pathOps();
    QCOMPARE(paths[4]->fill->rgba(), 0xFF1B5E20u);
    QCOMPARE(paths[4]->stroke->color.rgba(), 0xFF66BB6Au);
    QCOMPARE(d->textOps()[0]->style.color.rgba(), 0xFFE0E0E0u);
}

void TestSequenceRenderer::paintsDashesWithGaps()
{
    // A 100-pixel dashed line, 5 on and 3 off: painted pixels along it alternate.
    DiagramDrawing drawing;
    drawing.width = 120;
    drawing.height = 10;
    // The dash pattern is stored with a single operation; breaking the line up is left to the
    // painter.
    SequenceRendererSeam::drawDashedLine(drawing, QPointF(0, 5), QPointF(100, 5), DiagramPen{Qt::black, 2.0}, 5, 3);
    SequenceRendererSeam::drawDashedLine(drawing, QPointF(110, 5), QPointF(110, 5), DiagramPen{Qt::black, 2.0});
    QCOMPARE(drawing.ops.size(), size_t(1)); // nothing for a line of no length
    QImage image(120, 10, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before alpha can tell ink from gap.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DiagramPainter::paint(painter, drawing, fake);
    painter.end();
    auto inked = [&](int x) { return qAlpha(image.pixel(x, 5)) > 128; };
    // The pattern repeats every 8 pixels, on for 0 to 4 and off for 5 to 7, so offsets 2 and 6
    // fall well inside a dash and a gap. The last round, k = 11, samples 90 and 94, still within
    // the line; pixel 105 lies past its end.
    for (int k = 0; k < 12; ++k) {
        QVERIFY2(inked(8 * k + 2), qPrintable(QString::number(k)));
        QVERIFY2(!inked(8 * k + 6), qPrintable(QString::number(k)));
    }
    QVERIFY(!inked(105));
}

SOLVANE_TEST_MAIN(TestSequenceRenderer)
#include "tst_sequence_renderer.moc"
