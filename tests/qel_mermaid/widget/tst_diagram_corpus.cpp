/*
 * Draws every supported fixture diagram at two widths and judges the result by geometry instead of
 * by stored pictures. File names steer the tests: the part before the first underscore groups the
 * sheets, "flowchart_" selects the parser test, and "unsupported_" marks sources that must end in
 * an error view. The drawing test goes from router to pipeline without a view, then hands the
 * drawing to a checker that lays each text out again and collects faults as sentences. Layout
 * models of flowcharts and entity diagrams get further checks of their own.
 */
#include "diagram_sheet.h"
#include "screenshot.h"
#include "test_main.h"

#include "core/diagram_painter.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/er/er_diagram_layout_model.h"
#include "diagrams/flowchart/flowchart_layout_model.h"
#include "diagrams/flowchart/flowchart_parser.h"
#include "widget/diagram_router.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>

// The diagrams of tests/fixtures/mermaid_models, written as chat models write them, through the
// real router, parser, layout and renderer.
class TestDiagramCorpus : public QObject {
    Q_OBJECT
private slots:
    void drawsWholeWithTextInItsBoxes_data();
    void drawsWholeWithTextInItsBoxes();
    void entityCodesAreReadInEveryKind_data();
    void entityCodesAreReadInEveryKind();
    void flowchartsAreReadWhole_data();
    void flowchartsAreReadWhole();
    void unreadKindsFailAsUnsupported_data();
    void unreadKindsFailAsUnsupported();
    void sheetsOfTheCorpus();
};

namespace {

const QString kFolder = QStringLiteral("mermaid_models");

// Sorting by name keeps the rows and the numbering of the sheets the same from run to run.
QStringList corpusFiles()
{
    return QDir(testsupport::fixturePath(kFolder)).entryList({QStringLiteral("*.mmd")}, QDir::Files, QDir::Name);
}

QString corpusSource(const QString &file)
{
    return QString::fromUtf8(testsupport::readFixture(kFolder + QLatin1Char('/') + file));
}

// Splits the corpus in two: these files are left out of the drawing test and the sheets, and are
// the only rows of the unsupported test.
bool isUnread(const QString &file) { return file.startsWith(QLatin1String("unsupported_")); }

// Asked before a rectangle is compared with others, because comparisons with NaN are false and
// would make an overlap or containment test meaningless.
bool finiteRect(const QRectF &r)
{
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Where a text op's lines are painted: its block aligned in its box as the painter aligns it.
QRectF paintedRect(const DiagramTextOp &op, const DiagramTextBlock &block)
{
    // A block 20 high in a box with top 10 and height 50 starts at 10 when top aligned, at 10 + 30
    // / 2 = 25 when centred and at 40 when bottom aligned. A block taller than its box gets a
    // negative offset when centred or bottom aligned and so rises above the box, which the
    // callers' checks then see.
    double y = op.box.top();
    if (op.alignment & Qt::AlignVCenter)
        y += (op.box.height() - block.size.height()) / 2;
    else if (op.alignment & Qt::AlignBottom)
        y += op.box.height() - block.size.height();
    double x = op.box.left();
    if (op.alignment & Qt::AlignHCenter)
        x += (op.box.width() - block.size.width()) / 2;
    else if (op.alignment & Qt::AlignRight)
        x += op.box.width() - block.size.width();
    return QRectF(x, y, block.size.width(), block.size.height());
}

// One decimal is enough to find the place in a sheet, as in "(12.0,8.5 100.0x20.0)".
QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(r.x(), 0, 'f', 1)
        .arg(r.y(), 0, 'f', 1)
        .arg(r.width(), 0, 'f', 1)
        .arg(r.height(), 0, 'f', 1);
}

// The distance from a point to a box's outline.
double outlineDistance(const QRectF &box, const QPointF &p)
{
    // Each value is the gap along one axis, and 0 where the point lies within the box's span. For
    // a box from 0 to 10 both ways, the point (13, 14) gives 3 and 4, so the distance is 5.
    const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
    const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
    if (dx > 0 || dy > 0)
        return std::hypot(dx, dy);
    // Inside the box the nearest side counts, so a point in the middle of a 10 by 10 box is 5
    // away. An edge that ends deep inside its node is reported just like one that ends short of
    // it.
    return std::min({p.x() - box.left(), box.right() - p.x(), p.y() - box.top(), box.bottom() - p.y()});
}

// Whether the segment a-b (level or upright, as the routes are) runs through the inside of a box.
bool segmentCrosses(const QPointF &a, const QPointF &b, const QRectF &box)
{
    // Taking 3 off each side lets a line run along a border. For a box from 0 to 40 by 0 to 20, a
    // level line at y = 2 passes and one at y = 10 crosses.
    const QRectF inside = box.adjusted(3, 3, -3, -3);
    // A level or upright segment makes a rectangle with no height or no width, for which
    // QRectF::intersects() is false; the four comparisons below still work on it.
    const QRectF span = QRectF(a, b).normalized();
    return span.right() > inside.left() && span.left() < inside.right() && span.bottom() > inside.top() &&
           span.top() < inside.bottom();
}

// What is plainly wrong in a flowchart's layout: nodes over each other, edges through nodes
// that are not their ends, edges that stop short of their ends, frames cut through a node.
QStringList flowchartFaults(const FlowchartLayoutModel &flow)
{
    QStringList faults;
    QHash<QString, QRectF> boxOf;
    for (qsizetype i = 0; i < flow.nodes.size(); ++i) {
        // Filled for all nodes before the edges are looked at, since an edge may name any of them.
        boxOf.insert(flow.nodes[i].id, flow.nodes[i].rect());
        for (qsizetype j = i + 1; j < flow.nodes.size(); ++j)
            if (flow.nodes[i].rect().intersects(flow.nodes[j].rect()))
                faults << QStringLiteral("nodes %1 and %2 overlap").arg(flow.nodes[i].id, flow.nodes[j].id);
        for (const LayoutSubgraph &frame : flow.subgraphs) {
            const QRectF r = flow.nodes[i].rect();
            // A frame may hold a node whole or miss it altogether; only a partial overlap is a
            // fault. Frames with an empty rectangle are passed over.
            if (!frame.rect.isEmpty() && frame.rect.intersects(r) && !frame.rect.contains(r))
                faults << QStringLiteral("the frame of %1 cuts node %2")
                              .arg(frame.title.value_or(QString()), flow.nodes[i].id);
        }
    }
    for (const LayoutEdge &edge : flow.edges) {
        // Besides sparing edges that are not drawn, this guards first() and last() below against
        // an empty list.
        if (edge.invisible || edge.points.size() < 2)
            continue;
        const QString name = edge.from + QStringLiteral(" --> ") + edge.to;
        // The first point belongs to the source node and the last to the target. An end whose id
        // names no node has no box to measure against and is passed over; a gap of up to 2 is
        // accepted.
        for (const auto &[end, point] :
             {std::pair{edge.from, edge.points.first()}, std::pair{edge.to, edge.points.last()}})
            if (const auto box = boxOf.constFind(end); box != boxOf.constEnd() && outlineDistance(*box, point) > 2)
                faults << QStringLiteral("edge %1 stops %2 short of %3")
                              .arg(name)
                              .arg(outlineDistance(*box, point), 0, 'f', 1)
                              .arg(end);
        for (qsizetype k = 0; k + 1 < edge.points.size(); ++k) {
            // A step may move along one axis only, with half a unit of tolerance. The crossing
            // test depends on this, as it looks at the rectangle spanned by a segment, which is
            // the segment itself only when it is level or upright.
            const QPointF step = edge.points[k + 1] - edge.points[k];
            if (std::abs(step.x()) > 0.5 && std::abs(step.y()) > 0.5)
                faults << QStringLiteral("edge %1 runs aslant").arg(name);
            for (const LayoutNode &node : flow.nodes)
                if (node.id != edge.from && node.id != edge.to &&
                    segmentCrosses(edge.points[k], edge.points[k + 1], node.rect()))
                    faults << QStringLiteral("edge %1 runs through node %2").arg(name, node.id);
        }
    }
    // Edges that share no end run along one line for a stretch, between bends of both: one reads
    // as the other's branch.
    for (qsizetype i = 0; i < flow.edges.size(); ++i)
        for (qsizetype j = i + 1; j < flow.edges.size(); ++j) {
            const LayoutEdge &a = flow.edges[i], &b = flow.edges[j];
            // Edges with a node in common, in either direction, may run together near it, so they
            // are not compared.
            if (a.invisible || b.invisible || a.from == b.from || a.to == b.to || a.from == b.to || a.to == b.from)
                continue;
            bool shared = false;
            // Leaves out the first and last segment of each edge: of four points only the segment
            // from 1 to 2 is compared, and an edge of three points has none. The flag ends both
            // loops, so a pair is reported once.
            for (qsizetype k = 1; k + 2 < a.points.size() && !shared; ++k)
                for (qsizetype m = 1; m + 2 < b.points.size() && !shared; ++m) {
                    const QPointF p = a.points[k], q = a.points[k + 1], r = b.points[m], t = b.points[m + 1];
                    // Both segments must run the same way and lie less than 1 apart across it; the
                    // stretch they have in common is measured afterwards.
                    const bool level =
                        std::abs(p.y() - q.y()) < 0.5 && std::abs(r.y() - t.y()) < 0.5 && std::abs(p.y() - r.y()) < 1;
                    const bool upright =
                        std::abs(p.x() - q.x()) < 0.5 && std::abs(r.x() - t.x()) < 0.5 && std::abs(p.x() - r.x()) < 1;
                    if (level || upright) {
                        const double a0 = level ? std::min(p.x(), q.x()) : std::min(p.y(), q.y());
                        const double a1 = level ? std::max(p.x(), q.x()) : std::max(p.y(), q.y());
                        const double b0 = level ? std::min(r.x(), t.x()) : std::min(r.y(), t.y());
                        const double b1 = level ? std::max(r.x(), t.x()) : std::max(r.y(), t.y());
                        // Overlap along the common axis: 10 to 50 and 30 to 90 give 50 - 30 = 20,
                        // which is more than 8 and counts as shared. Segments that lie apart give
                        // a negative number.
                        shared = std::min(a1, b1) - std::max(a0, b0) > 8;
                    }
                }
            if (shared)
                faults << QStringLiteral("edges %1 --> %2 and %3 --> %4 share a line").arg(a.from, a.to, b.from, b.to);
        }
    return faults;
}

// What is plainly wrong in a drawing: texts cut or out of their boxes, texts over each other,
// shapes outside the drawing, flowchart nodes over each other.
QStringList faultsOf(const DiagramDrawing &drawing)
{
    // Faults are gathered and not asserted one by one, so a single run shows everything wrong with
    // a diagram.
    QStringList faults;
    const QRectF bounds(0, 0, drawing.width, drawing.height);
    const QRectF slack = bounds.adjusted(-2, -2, 2, 2);
    const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard();
    // Holds the texts already seen. Each new text is compared with these before it joins them, so
    // a pair is reported once and no text meets itself.
    QList<std::pair<QRectF, QString>> painted;
    for (const DiagramTextOp *op : drawing.textOps()) {
        if (op->text.trimmed().isEmpty())
            continue;
        if (!finiteRect(op->box)) {
            faults << QStringLiteral("text \"%1\" has no finite box").arg(op->text);
            // A text without a finite box is reported and dropped here, so it takes no part in the
            // comparisons that follow.
            continue;
        }
        // The text is broken again within its own box. The extra 0.01 keeps rounding from wrapping
        // or cutting a text whose box is exactly as wide as its line.
        const DiagramTextBlock block =
            measurer.layout(op->text, op->style, op->box.width() + 0.01, op->maxLines, op->ellipsis);
        if (block.truncated)
            faults << QStringLiteral("text \"%1\" is cut in %2").arg(op->text, rectText(op->box));
        const QRectF at = paintedRect(*op, block);
        if (!slack.contains(at))
            faults << QStringLiteral("text \"%1\" %2 lies outside the drawing %3")
                          .arg(op->text, rectText(at), rectText(bounds));
        for (const auto &[other, text] : std::as_const(painted)) {
            const QRectF both = other.intersected(at);
            // Both directions must overlap by more than 2: neighbouring lines that share a strip
            // 30 wide and 1.5 high are accepted.
            if (both.width() > 2 && both.height() > 2)
                faults << QStringLiteral("text \"%1\" %2 lies over \"%3\" %4")
                              .arg(op->text, rectText(at), text, rectText(other));
        }
        painted.append({at, op->text});
    }
    for (const DiagramPathOp *op : drawing.pathOps()) {
        // The bounds are those of the path itself, without the width of the pen. A path that is
        // one level or upright line has an empty rectangle, so the test against the drawing
        // applies to shapes that spread both ways.
        const QRectF r = op->path.boundingRect();
        if (!finiteRect(r))
            faults << QStringLiteral("a shape has no finite bounds");
        else if (!r.isEmpty() && !slack.contains(r))
            faults << QStringLiteral("a shape %1 lies outside the drawing %2").arg(rectText(r), rectText(bounds));
    }
    // The cast gives null for the other kinds, so the routing checks apply to flowcharts alone.
    if (const auto *flow = dynamic_cast<const FlowchartLayoutModel *>(drawing.layoutModel.get()))
        faults << flowchartFaults(*flow);
    // Two relationships that end at one point draw their marks over each other.
    if (const auto *er = dynamic_cast<const ErDiagramLayoutModel *>(drawing.layoutModel.get())) {
        // Each end keeps the index of its relationship, so the two ends of one are not held
        // against each other. A relationship from an entity to itself is left out.
        QList<std::pair<QPointF, qsizetype>> ends;
        for (qsizetype k = 0; k < er->edges.size(); ++k)
            if (er->edges[k].from != er->edges[k].to && er->edges[k].points.size() >= 2)
                ends << std::pair{er->edges[k].points.first(), k} << std::pair{er->edges[k].points.last(), k};
        for (qsizetype i = 0; i < ends.size(); ++i)
            for (qsizetype j = i + 1; j < ends.size(); ++j)
                if (ends[i].second != ends[j].second && QLineF(ends[i].first, ends[j].first).length() < 4)
                    faults << QStringLiteral("relationships %1 and %2 end at one point")
                                  .arg(er->edges[ends[i].second].label.value_or(QString()),
                                       er->edges[ends[j].second].label.value_or(QString()));
    }
    return faults;
}

} // namespace

void TestDiagramCorpus::drawsWholeWithTextInItsBoxes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("width");
    const QStringList files = corpusFiles();
    // With a wrong or empty folder there would be no rows to fail, so the number of files is
    // checked first.
    QVERIFY(files.size() > 100);
    // Each supported file gives two rows, one for a wide and one for a narrow view, with the width
    // in the row's name.
    for (const QString &file : files)
        if (!isUnread(file))
            for (const int width : {700, 360})
                QTest::addRow("%s, %d", qPrintable(file), width) << corpusSource(file) << width;
}

void TestDiagramCorpus::drawsWholeWithTextInItsBoxes()
{
    QFETCH(QString, source);
    QFETCH(int, width);
    std::unique_ptr<DiagramPipelineBase> pipeline = DiagramRouter::detect(source);
    QVERIFY(pipeline);
    std::shared_ptr<const DiagramDrawing> drawing;
    // Parsing and layout report failure by throwing; catching it here puts the reason into the
    // row's result.
    try {
        drawing = pipeline->process(source, DiagramConstraints{double(width)}, QelMermaidTheme::light());
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(drawing->width > 0 && drawing->height > 0);
    QVERIFY(std::isfinite(drawing->width) && std::isfinite(drawing->height));
    const QStringList faults = faultsOf(*drawing);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("\n"))));
}

void TestDiagramCorpus::entityCodesAreReadInEveryKind_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("shown");
    // Mixes codes written with # and with &, and ends two messages with a semicolon: "ok;" must
    // show as "ok", while in "x #gt; y;" the first semicolon closes a code and the second the
    // statement.
    QTest::newRow("sequence") << QStringLiteral(
                                     "sequenceDiagram\ntitle Tom #amp; Jerry\nparticipant U as #quot;User#quot;\n"
                                     "U->>S: say #quot;hi#quot;\nNote over U,S: a &lt; b &amp; c\n"
                                     "loop every #9829; beat\nS-->>U: ok;\nend\nS->>U: x #gt; y;")
                              << QStringList{"Tom & Jerry",  "\"User\"", "say \"hi\"", "a < b & c",
                                             "every ♥ beat", "ok",       "x > y"};
    QTest::newRow("class")
        << QStringLiteral(
               "classDiagram\nclass A[\"Shop #amp; Co\"]\nA --> B : uses #quot;it#quot;\nnote for B \"x &lt; y\"")
        << QStringList{"Shop & Co", "uses \"it\"", "x < y"};
    QTest::newRow("state") << QStringLiteral(
                                  "stateDiagram-v2\nstate \"Wait #quot;long#quot;\" as W\n[*] --> W : go #9829;\n"
                                  "W : a &amp; b\nnote right of W : x #lt; y")
                           << QStringList{"Wait \"long\"", "go ♥", "a & b", "x < y"};
    // Here "#35;" is a numeric code for the # sign itself, so the result must not be read as the
    // start of another code.
    QTest::newRow("er") << QStringLiteral("erDiagram\nA[\"Users #amp; Roles\"] ||--o{ B : \"has #quot;many#quot;\"\n"
                                          "B {\nint id PK \"the #35; key\"\n}")
                        << QStringList{"Users & Roles", "has \"many\"", "the # key"};
    QTest::newRow("gantt") << QStringLiteral(
                                  "gantt\ndateFormat YYYY-MM-DD\ntitle R#amp;D plan\nsection Build #amp; test\n"
                                  "Design #quot;v2#quot; :a1, 2024-01-01, 3d")
                           << QStringList{"R&D plan", "Build & test", "Design \"v2\""};
    QTest::newRow("pie") << QStringLiteral("pie title Fish #amp; chips\n\"Cod &amp; haddock\" : 3\n\"Other\" : 1")
                         << QStringList{"Fish & chips", "Cod & haddock"};
    QTest::newRow("timeline") << QStringLiteral("timeline\ntitle A #amp; B\nsection Early #9829;\n2020 : Tom &amp; Jerry")
                              << QStringList{"A & B", "Early ♥", "Tom & Jerry"};
}

// The entity codes a label writes show as their characters, in every kind as in flowcharts; a
// semicolon that ends a code ends no statement.
void TestDiagramCorpus::entityCodesAreReadInEveryKind()
{
    QFETCH(QString, source);
    QFETCH(QStringList, shown);
    std::unique_ptr<DiagramPipelineBase> pipeline = DiagramRouter::detect(source);
    QVERIFY(pipeline);
    const auto drawing = pipeline->process(source, DiagramConstraints{700}, QelMermaidTheme::light());
    QStringList texts;
    for (const DiagramTextOp *op : drawing->textOps())
        texts << op->text;
    // Asks for a text that contains the wanted words, since a drawn text may hold more than the
    // label.
    for (const QString &text : shown)
        QVERIFY2(std::any_of(texts.cbegin(), texts.cend(), [&](const QString &t) { return t.contains(text); }),
                 qPrintable(text + QLatin1String(" not in: ") + texts.join(QLatin1String(" | "))));
    // A code left undecoded and a statement's leftover end would both show a semicolon, so none
    // may appear in any text. New rows must therefore not expect one.
    for (const QString &t : std::as_const(texts))
        QVERIFY2(!t.contains(u';'), qPrintable(t));
}

void TestDiagramCorpus::flowchartsAreReadWhole_data()
{
    QTest::addColumn<QString>("source");
    for (const QString &file : corpusFiles())
        if (file.startsWith(QLatin1String("flowchart_")))
            QTest::newRow(qPrintable(file)) << corpusSource(file);
}

// Every statement of the flowcharts models write is read: none is left out.
void TestDiagramCorpus::flowchartsAreReadWhole()
{
    QFETCH(QString, source);
    // The parser is called without its pipeline, so the source has to be prepared here first.
    const FlowchartModel model = FlowchartParser().parse(DiagramSourceText::prepared(source));
    QVERIFY2(model.unread.isEmpty(), qPrintable(model.unread.join(QLatin1Char('\n'))));
}

void TestDiagramCorpus::unreadKindsFailAsUnsupported_data()
{
    QTest::addColumn<QString>("source");
    for (const QString &file : corpusFiles())
        if (isUnread(file))
            QTest::newRow(qPrintable(file)) << corpusSource(file);
}

void TestDiagramCorpus::unreadKindsFailAsUnsupported()
{
    QFETCH(QString, source);
    // Goes through the view, because what counts here is what a reader gets: exactly one error,
    // the error view, and no drawing.
    std::unique_ptr<testsupport::ShownDiagram> shown = testsupport::showDiagram(source, QelMermaidTheme::light(), 500);
    QCOMPARE(shown->errors.size(), 1);
    QCOMPARE(shown->errors.first().type, QelMermaidErrorType::unsupportedDiagram);
    QVERIFY(shown->view->errorView());
    QVERIFY(!shown->view->repaintBoundary());
}

void TestDiagramCorpus::sheetsOfTheCorpus()
{
    // The map is sorted by key, so the sheets come out kind by kind.
    QMap<QString, QList<testsupport::DiagramSample>> byKind;
    // The samples are given pointers into these byte arrays, so the list has to stay alive until
    // the sheets are saved.
    QList<QByteArray> titles;
    const QStringList files = corpusFiles();
    for (const QString &file : files)
        titles.append(QFileInfo(file).completeBaseName().toUtf8());
    // Titles and files share an index, so the full file list is walked and unsupported files are
    // skipped here. A name such as "flowchart_login.mmd" goes under "flowchart".
    for (qsizetype i = 0; i < files.size(); ++i)
        if (!isUnread(files[i]))
            byKind[files[i].section(QLatin1Char('_'), 0, 0)].append({titles[i].constData(), corpusSource(files[i])});
    // Sheets of a few diagrams each, short enough to open and read.
    constexpr qsizetype perSheet = 6;
    // mid() stops at the end of the list, so 14 diagrams make sheets 01 and 02 with six each and
    // 03 with two.
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        for (qsizetype first = 0; first < it->size(); first += perSheet)
            QVERIFY2(testsupport::saveDiagramSheets(it->mid(first, perSheet),
                                                    QStringLiteral("qel_mermaid_corpus_%1_%2")
                                                        .arg(it.key())
                                                        .arg(first / perSheet + 1, 2, 10, QLatin1Char('0'))),
                     qPrintable(it.key()));
}

SOLVANE_TEST_MAIN(TestDiagramCorpus)
#include "tst_diagram_corpus.moc"
