/*
 * Checks how a source's header picks its diagram kind and pipeline, and how a pipeline treats the
 * source after that. Two tables compare the strict reading of a header, which decides what can be
 * drawn, with the looser one that only names a type. The pipeline tests use pie charts, mostly
 * with a fake text measurer, to follow a source through parser, layout and renderer. They cover
 * the parse kept between calls, the limit on length, exceptions that reach the caller, and front
 * matter and line ends.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "diagrams/gantt/gantt_pipeline.h"
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"
#include "diagrams/pie/pie_layout.h"
#include "diagrams/pie/pie_layout_model.h"
#include "diagrams/pie/pie_parser.h"
#include "diagrams/pie/pie_renderer.h"
#include "diagrams/pie/pie_pipeline.h"
#include "diagrams/sequence/sequence_pipeline.h"
#include "diagrams/timeline/timeline_pipeline.h"
#include "widget/diagram_router.h"

// Test data columns store their values by metatype, so both optional types must be declared before
// a column or QFETCH uses them.
Q_DECLARE_METATYPE(std::optional<DiagramKind>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestDiagramRouter : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void kindsWithPipelinesAndEachCallIsFresh();
    void typeNames_data();
    void typeNames();
    void pipelineRunsTheWholeChain();
    void pipelineLetsFailuresThrough();
    void pipelineParsesASourceOnceForEveryWidth();
    void oversizedSourcesAreRefused();
    void frontMatterAndLineEndsReachTheParsers();
};

// A header matches without regard to case, but for ASCII letters only: the long s, which Unicode
// folds to s, does not open a sequence diagram. White space, comments, directives and closed front
// matter may come before it.
void TestDiagramRouter::headers_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<DiagramKind>>("kind");
    // A typed empty value, because what is streamed into a row must have exactly the type of its
    // column.
    const std::optional<DiagramKind> none;
    QTest::newRow("pie") << "pie\n\"a\": 1" << std::optional(DiagramKind::pie);
    QTest::newRow("pie after blank lines") << "\n  \n\t pie title Pets" << std::optional(DiagramKind::pie);
    QTest::newRow("pie in capitals") << "PIE" << std::optional(DiagramKind::pie);
    QTest::newRow("pie then a dash") << "pie-chart" << std::optional(DiagramKind::pie);
    QTest::newRow("pie then a non-ASCII letter") << QString::fromUtf16(u"pie\u00E9") << std::optional(DiagramKind::pie);
    // An ASCII letter, digit or underscore directly after the keyword makes it another word. A
    // dash or a letter outside ASCII, as in the two rows before, ends it.
    QTest::newRow("pies") << "pies" << none;
    QTest::newRow("pie_x") << "pie_x" << none;
    QTest::newRow("pie1") << "pie1" << none;
    QTest::newRow("graph TD") << "graph TD\nA-->B" << std::optional(DiagramKind::flowchart);
    QTest::newRow("GRAPH TD") << "GRAPH TD" << std::optional(DiagramKind::flowchart);
    QTest::newRow("flowchart LR") << "flowchart LR" << std::optional(DiagramKind::flowchart);
    QTest::newRow("graphs") << "graphs TD" << none;
    QTest::newRow("sequenceDiagram") << "sequenceDiagram" << std::optional(DiagramKind::sequence);
    QTest::newRow("sequencediagram") << "sequencediagram" << std::optional(DiagramKind::sequence);
    QTest::newRow("stateDiagram") << "stateDiagram" << std::optional(DiagramKind::state);
    QTest::newRow("stateDiagram-v2") << "stateDiagram-v2\n[*] --> A" << std::optional(DiagramKind::state);
    QTest::newRow("STATEDIAGRAM-V2") << "STATEDIAGRAM-V2" << std::optional(DiagramKind::state);
    QTest::newRow("classDiagram") << "classDiagram" << std::optional(DiagramKind::classDiagram);
    QTest::newRow("erDiagram") << "erDiagram" << std::optional(DiagramKind::erDiagram);
    QTest::newRow("timeline") << "timeline" << std::optional(DiagramKind::timeline);
    QTest::newRow("gantt") << "gantt\ntitle x" << std::optional(DiagramKind::gantt);
    // Comments before the header, before and between front matter and directives, are read past.
    QTest::newRow("comment first") << "%% a comment\ngraph TD" << std::optional(DiagramKind::flowchart);
    QTest::newRow("comments and blank lines first")
        << "%% Order flow\n\n  %% generated\n\nsequenceDiagram" << std::optional(DiagramKind::sequence);
    QTest::newRow("comment, front matter, comment, directive")
        << "%% c\n---\ntitle: t\n---\n%% d\n%%{init: {}}%%\n%% e\nerDiagram" << std::optional(DiagramKind::erDiagram);
    // Only comments are skipped: the first line of other text decides, even if a valid header
    // follows.
    QTest::newRow("comment then text") << "%% c\nmy chart\npie" << none;
    QTest::newRow("text first") << "my chart\npie" << none;
    QTest::newRow("journey") << "journey" << none;
    QTest::newRow("gitGraph") << "gitGraph" << none;
    QTest::newRow("empty") << "" << none;
    // JavaScript white space, not Qt's.
    QTest::newRow("no-break space") << QString::fromUtf16(u"\u00A0pie") << std::optional(DiagramKind::pie);
    QTest::newRow("byte order mark") << QString::fromUtf16(u"\uFEFFgantt") << std::optional(DiagramKind::gantt);
    QTest::newRow("ideographic space") << QString::fromUtf16(u"\u3000timeline") << std::optional(DiagramKind::timeline);
    QTest::newRow("zero-width space") << QString::fromUtf16(u"\u200Bpie") << none;
    // U+0085 is a space for QChar::isSpace() but not in JavaScript; for the byte order mark above
    // it is the other way round.
    QTest::newRow("next line") << QString::fromUtf16(u"\u0085pie") << none;
    // ASCII case folding only.
    QTest::newRow("long s") << QString::fromUtf16(u"\u017FequenceDiagram") << none;
    // Front matter and directives before the header are read past; line ends of any kind.
    QTest::newRow("front matter") << "---\ntitle: Order flow\nconfig:\n  theme: dark\n---\nflowchart LR\nA --> B"
                                  << std::optional(DiagramKind::flowchart);
    QTest::newRow("front matter after blank lines, CRLF")
        << "\r\n---\r\ntitle: x\r\n---\r\npie\r\n\"a\": 1" << std::optional(DiagramKind::pie);
    // Without its closing line the block is not taken as front matter, so the dashes stand where
    // the header should be.
    QTest::newRow("front matter never closed") << "---\ntitle: x\npie" << none;
    QTest::newRow("init directive") << "%%{init: {'theme': 'forest'}}%%\nsequenceDiagram"
                                    << std::optional(DiagramKind::sequence);
    QTest::newRow("directive over lines, then front matter's kin")
        << "%%{\n  init: {\n    \"theme\": \"dark\"\n  }\n}%%\n\nerDiagram" << std::optional(DiagramKind::erDiagram);
    QTest::newRow("front matter then directive")
        << "---\ntitle: t\n---\n%%{init: {}}%%\ngantt" << std::optional(DiagramKind::gantt);
    QTest::newRow("a lone CR before the header") << "\r\rclassDiagram" << std::optional(DiagramKind::classDiagram);
}

void TestDiagramRouter::headers()
{
    QFETCH(QString, source);
    QFETCH(std::optional<DiagramKind>, kind);
    QCOMPARE(DiagramRouter::detectKind(source), kind);
}

void TestDiagramRouter::kindsWithPipelinesAndEachCallIsFresh()
{
    // Two calls with the same source must share nothing, down to the parser, since a pipeline
    // keeps state between its runs.
    const auto a = DiagramRouter::detect(QStringLiteral("pie\n\"a\": 1"));
    const auto b = DiagramRouter::detect(QStringLiteral("pie\n\"a\": 1"));
    QVERIFY(dynamic_cast<PiePipeline *>(a.get()));
    QVERIFY(dynamic_cast<PiePipeline *>(b.get()));
    QVERIFY(a.get() != b.get());
    QVERIFY(static_cast<PiePipeline *>(a.get())->parser.get() != static_cast<PiePipeline *>(b.get())->parser.get());
    // The pipeline is a temporary that lives to the end of the statement, long enough for the cast
    // to look at its type.
    QVERIFY(dynamic_cast<FlowchartPipeline *>(DiagramRouter::detect(QStringLiteral("graph TD\nA-->B")).get()));
    QVERIFY(dynamic_cast<FlowchartPipeline *>(DiagramRouter::detect(QStringLiteral("  FLOWCHART LR")).get()));
    QVERIFY(dynamic_cast<SequencePipeline *>(DiagramRouter::detect(QStringLiteral("sequenceDiagram\nA->>B: x")).get()));
    QVERIFY(dynamic_cast<TimelinePipeline *>(DiagramRouter::detect(QStringLiteral("\n Timeline\n2024 : x")).get()));
    // Kinds without a pipeline are not detected, so the view reports them as unsupported.
    QVERIFY(dynamic_cast<ErDiagramPipeline *>(DiagramRouter::detect(QStringLiteral("erDiagram\nA ||--|| B")).get()));
    QVERIFY(dynamic_cast<GanttPipeline *>(DiagramRouter::detect(QStringLiteral(" GANTT\nA :2024-01-01, 1d")).get()));
    QVERIFY(dynamic_cast<StateDiagramPipeline *>(DiagramRouter::detect(QStringLiteral("stateDiagram-v2")).get()));
    QVERIFY(dynamic_cast<ClassDiagramPipeline *>(DiagramRouter::detect(QStringLiteral("classDiagram")).get()));
    for (const char *s : {"journey"})
        QVERIFY2(!DiagramRouter::detect(QString::fromUtf8(s)), s);
}

void TestDiagramRouter::typeNames_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<QString>>("name");
    // Wraps a name in the column's exact type; rows without a name stream an empty optional.
    auto n = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
    QTest::newRow("graph LR") << "graph LR\nA-->B" << n("flowchart");
    QTest::newRow("flowchart") << "flowchart TD" << n("flowchart");
    // A name is given even where detectKind() finds no kind, and in a fixed spelling: "gitgraph"
    // comes back as "gitGraph".
    QTest::newRow("gitgraph") << "gitgraph" << n("gitGraph");
    QTest::newRow("mindmap") << "mindmap\n  root" << n("mindmap");
    QTest::newRow("journey") << "journey" << std::optional<QString>();
    QTest::newRow("pie after blank lines") << "\n\n  Pie title X\nmore" << n("pie");
    // Here a prefix is enough: "graphs" is named a flowchart and "pies" a pie, while the table of
    // headers above expects no kind for either.
    QTest::newRow("prefix without boundary") << "graphs" << n("flowchart");
    QTest::newRow("pies") << "pies" << n("pie");
    QTest::newRow("sequence") << "SEQUENCEDIAGRAM" << n("sequenceDiagram");
    QTest::newRow("class") << "classDiagram" << n("classDiagram");
    QTest::newRow("state v2") << "stateDiagram-v2" << n("stateDiagram");
    QTest::newRow("er") << "erDiagram" << n("erDiagram");
    QTest::newRow("gantt") << "gantt" << n("gantt");
    QTest::newRow("timeline") << "timeline" << n("timeline");
    QTest::newRow("comment first") << "%% c\ngraph TD" << n("flowchart");
    QTest::newRow("empty") << "" << std::optional<QString>();
}

void TestDiagramRouter::typeNames()
{
    QFETCH(QString, source);
    QFETCH(std::optional<QString>, name);
    QCOMPARE(DiagramRouter::detectTypeName(source), name);
}

void TestDiagramRouter::pipelineRunsTheWholeChain()
{
    // Declared before the pipeline so that it is destroyed after it, in case a stage holds on to
    // the measurer.
    const FakeDiagramTextMeasurer fake;
    PiePipeline pipeline(fake);
    const auto drawing = pipeline.process(QStringLiteral("pie\n\"a\": 1\n\"b\": 3"), {400, DiagramConstraints::unbounded},
                                          QelMermaidTheme::light());
    QVERIFY(drawing);
    // The cast is a checked one, as it is part of the test that the pie's own layout model travels
    // with the drawing.
    const auto *layout = dynamic_cast<const PieLayoutModel *>(drawing->layoutModel.get());
    QVERIFY(layout);
    QCOMPARE(layout->arcs.size(), 2);
    QCOMPARE(drawing->width, layout->width);
    QCOMPARE(drawing->height, layout->height);
    QCOMPARE(drawing->theme, QelMermaidTheme::light());
    QVERIFY(!drawing->ops.empty());
}

void TestDiagramRouter::pipelineLetsFailuresThrough()
{
    PiePipeline pipeline;
    // The flag is what makes a missing exception fail; without it a call that returned normally
    // would pass.
    bool thrown = false;
    try {
        pipeline.process(QStringLiteral("pie"), {}, QelMermaidTheme::light());
    } catch (const DiagramFormatError &e) {
        thrown = true;
        // The message quotes the source on a line of its own.
        QCOMPARE(e.message(), QStringLiteral("No pie sections found in input:\npie"));
    }
    QVERIFY(thrown);
}

namespace {
// Counts calls through a pointer, because the pipeline takes ownership of the parser while the
// test still has to read the number. The counter must outlive the pipeline.
struct CountingPieParser : PieParser {
    int *calls;
    explicit CountingPieParser(int *c) : calls(c) {}
    PieModel parse(const QString &source) override
    {
        // Counts before parsing, so a parse that throws is counted too; the totals in the test
        // rely on it.
        ++*calls;
        return PieParser::parse(source);
    }
};
} // namespace

void TestDiagramRouter::pipelineParsesASourceOnceForEveryWidth()
{
    const FakeDiagramTextMeasurer fake;
    int parses = 0;
    // Put together from its three stages by hand, in order to place the counting parser in front
    // of the usual layout and renderer.
    DiagramPipeline<PieModel, PieLayoutModel> pipeline(std::make_unique<CountingPieParser>(&parses),
                                                       std::make_unique<PieLayout>(fake),
                                                       std::make_unique<PieRenderer>(fake));
    const QString source = QStringLiteral("pie\n\"a\": 1\n\"b\": 3");
    const auto theme = QelMermaidTheme::light();
    const auto wide = pipeline.process(source, {400, DiagramConstraints::unbounded}, theme);
    const auto narrow = pipeline.process(source, {200, DiagramConstraints::unbounded}, theme);
    // The second width reuses the model of the first call; only layout and rendering are done
    // again.
    QCOMPARE(parses, 1);
    QCOMPARE(wide->width, 400.0);
    QCOMPARE(narrow->width, 200.0);
    // A failing source fails every time; the source before it is still known.
    for (int i = 0; i < 2; ++i) {
        bool thrown = false;
        try {
            pipeline.process(QStringLiteral("pie"), {300, DiagramConstraints::unbounded}, theme);
        } catch (const DiagramFormatError &) {
            thrown = true;
        }
        QVERIFY(thrown);
    }
    // One parse for the two widths and one for each of the two failures. A failed result is not
    // remembered, so asking again parses again.
    QCOMPARE(parses, 3);
    pipeline.process(source, {300, DiagramConstraints::unbounded}, theme);
    // The failures did not displace the model of the last good source, so returning to it costs no
    // parse.
    QCOMPARE(parses, 3);
    pipeline.process(source + QStringLiteral("\n\"c\": 2"), {300, DiagramConstraints::unbounded}, theme);
    // The kept model belongs to the exact text: one added section makes it a new source.
    QCOMPARE(parses, 4);
}

void TestDiagramRouter::oversizedSourcesAreRefused()
{
    const FakeDiagramTextMeasurer fake;
    PiePipeline pipeline(fake);
    QString source = QStringLiteral("pie\n\"a\": 1\n");
    // Pads with spaces up to exactly the limit: the text so far has 11 characters, so the limit
    // less 11 are added. That length is still accepted, and one more space is refused.
    source += QString(DiagramPipelineBase::maxSourceLength - source.size(), QLatin1Char(' '));
    QVERIFY(pipeline.process(source, {}, QelMermaidTheme::light()));
    source += QLatin1Char(' ');
    QVERIFY_THROWS_EXCEPTION(DiagramFormatError, pipeline.process(source, {}, QelMermaidTheme::light()));
}

void TestDiagramRouter::frontMatterAndLineEndsReachTheParsers()
{
    // The front matter's title is the title of the kinds that show one; every line end reads as
    // a line feed, so a CRLF source draws as its LF twin.
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    // Returns a copy of the layout, because the drawing that owns the original ends with the
    // lambda.
    const auto pieOf = [&](const QString &source) {
        const auto drawing = DiagramRouter::detect(source)->process(source, {400, 400}, theme);
        return *static_cast<const PieLayoutModel *>(drawing->layoutModel.get());
    };
    // The quotes around the title in the front matter are not part of it.
    const PieLayoutModel titled = pieOf(QStringLiteral("---\ntitle: \"Pets\"\n---\npie\n\"Dogs\": 3\n\"Cats\": 1"));
    QCOMPARE(titled.title, std::optional<QString>(QStringLiteral("Pets")));
    QCOMPARE(titled.arcs.size(), 2);
    const PieLayoutModel crlf = pieOf(QStringLiteral("pie title Pets\r\n\"Dogs\": 3\r\n\"Cats\": 1\r\n"));
    // Lone carriage returns, with none after the last line, must give the same sections as well.
    const PieLayoutModel cr = pieOf(QStringLiteral("pie title Pets\r\"Dogs\": 3\r\"Cats\": 1"));
    const PieLayoutModel lf = pieOf(QStringLiteral("pie title Pets\n\"Dogs\": 3\n\"Cats\": 1\n"));
    // Joins label and value, such as "Dogs=3", so that one comparison covers number, order and
    // content of the sections.
    const auto sections = [](const PieLayoutModel &l) {
        QStringList out;
        for (const PieArc &a : l.arcs)
            out.append(a.label + QLatin1Char('=') + QString::number(a.value));
        return out;
    };
    QCOMPARE(sections(lf), (QStringList{"Dogs=3", "Cats=1"}));
    QCOMPARE(sections(crlf), sections(lf));
    QCOMPARE(sections(cr), sections(lf));
    QCOMPARE(crlf.title, lf.title);
    // A flowchart shows no title: the front matter's adds no node.
    const QString flow = QStringLiteral("---\ntitle: Flow\n---\r\nflowchart TD\r\nA-->B\r\n");
    const auto drawing = DiagramRouter::detect(flow)->process(flow, {}, theme);
    // Just A and B; a title or header line read as a statement would raise the count.
    QCOMPARE(static_cast<const FlowchartLayoutModel *>(drawing->layoutModel.get())->nodes.size(), 2);
}

SOLVANE_TEST_MAIN(TestDiagramRouter)
#include "tst_diagram_router.moc"
