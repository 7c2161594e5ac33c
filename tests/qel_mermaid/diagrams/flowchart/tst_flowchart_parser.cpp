/*
 * Feeds Mermaid flowchart text to the parser and compares what comes back with expected text. Most
 * checks render the parsed model into short strings for nodes, edges and subgraphs, so a table row
 * can state a whole chart in a few lines. The tokenizer and the subgraph and direction readers are
 * also called directly through the seam. A second, slower reader built from regular expressions
 * serves as reference for the line scanner, and both are run over the same random lines at every
 * position. Further slots cover error messages, styling lines and very long input.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/flowchart/flowchart_parser.h"
#include "diagrams/flowchart/flowchart_seams_p.h"

#include <solvane_base/ecma_regex.h>

#include <QRandomGenerator>
#include <QRegularExpression>

#include <string>
#include <vector>

// Qt Test runs the private slots in the order they are declared here. A slot whose name ends in
// _data is not a test of its own: it fills the table for the slot of the same name without the
// suffix, which then runs once per row. Renaming one of a pair without the other leaves the test
// without its rows.
class TestFlowchartParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void failsWithoutNodes_data();
    void failsWithoutNodes();
    void textForms();
    void stylingLinesStyleNodesAndEdges_data();
    void stylingLinesStyleNodesAndEdges();
    void tokenizerReadsLinesWhole();
    void membersAreTheNodesOfTheLines();
    void subgraphsKeepTheirDirection();
    void subgraphStarts_data();
    void subgraphStarts();
    void nodeFormsMatchThePatterns();
    void edgeFormsMatchThePatterns();
    void linePatterns_data();
    void linePatterns();
    void longChainParses();
};

namespace {

// Cuts the enum's prefix off by its length, not by searching for it, so "NodeShape.circle" becomes
// "circle". The text must therefore begin with exactly this prefix, which textForms() pins for
// asymmetric.
QString shapeName(NodeShape shape) { return nodeShapeText(shape).mid(QStringLiteral("NodeShape.").size()); }

// Works like shapeName(): "EdgeLineStyle.dotted" becomes "dotted". textForms() holds the full text
// fixed.
QString styleName(EdgeLineStyle style) { return edgeLineStyleText(style).mid(QStringLiteral("EdgeLineStyle.").size()); }

// "both", "arrow" or "line", with "-circle" or "-cross" for such heads; "hidden" for "~~~".
template <typename Edge> QString headsText(const Edge &e)
{
    // A template because it reads both the model's FlowEdge and the scanner's FlowEdgeInfo, which
    // share these field names. Invisible links are settled first, so whatever heads or line style
    // they carry do not show in the result.
    if (e.invisible)
        return QStringLiteral("hidden");
    // A head at the start outranks the one at the end: with hasArrowStart set the text is "both"
    // whatever hasArrow says.
    const QString heads = e.hasArrowStart ? QStringLiteral("both")
                          : e.hasArrow    ? QStringLiteral("arrow")
                                          : QStringLiteral("line");
    // The kind of head counts only when there is a head at the end. A plain line keeps the default
    // kind in its head field, and that must not leak into the text.
    if (!e.hasArrow || e.head == EdgeHead::arrow)
        return heads;
    // Whatever is neither arrow nor circle is written as a cross, so a further kind of head would
    // need its own branch here. An edge "o--o" gives "both-circle".
    return heads + (e.head == EdgeHead::circle ? QStringLiteral("-circle") : QStringLiteral("-cross"));
}

// "A:rectangle:Start; B:diamond:Ok?"
QString nodesOf(const FlowchartModel &m)
{
    // The nodes are listed in the order the model holds them, so comparing this text checks the
    // order as well as the id, shape and label of each node.
    QStringList out;
    for (const FlowNode &n : m.nodes())
        out << n.id + QLatin1Char(':') + shapeName(n.shape) + QLatin1Char(':') + n.label;
    return out.join(QStringLiteral("; "));
}

// "A>B:solid:arrow:yes; B>C:dotted:line:-; C>D:solid:both:-" (a missing label shows "-", a present
// one in brackets when it has white space at its ends; "both" for heads at both ends; ":x2" behind
// an edge that spans two layers or more)
QString edgesOf(const FlowchartModel &m)
{
    QStringList out;
    for (const FlowEdge &e : m.edges) {
        // Stands for a missing label, which is a different thing from an empty one: an empty label
        // is written "<>" below.
        QString label = QStringLiteral("-");
        if (e.label)
            label = *e.label != ecmaTrimmed(*e.label) || e.label->isEmpty()
                        ? QLatin1Char('<') + *e.label + QLatin1Char('>')
                        : *e.label;
        // Taken from the edge after its label is settled; the four parts joined below are ends,
        // line style, heads and label.
        const QString heads = headsText(e);
        // The span is written only when it is more than one layer, which keeps ordinary rows
        // short: "A --> B" gives "A>B:solid:arrow:-" and "A ---> B" gives "A>B:solid:arrow:-:x2".
        out << e.from + QLatin1Char('>') + e.to + QLatin1Char(':') + styleName(e.lineStyle) + QLatin1Char(':') + heads +
                   QLatin1Char(':') + label + (e.length > 1 ? QStringLiteral(":x%1").arg(e.length) : QString());
    }
    return out.join(QStringLiteral("; "));
}

// "one:Group:A,B", with "@outer" behind a subgraph that lies in the subgraph outer.
QString subgraphsOf(const FlowchartModel &m)
{
    // The subgraphs come in the order of the model, which is the order in which they were closed.
    // An inner one therefore stands before its parent, and s.parent is an index that points
    // further down the same list.
    QStringList out;
    for (const FlowSubgraph &s : m.subgraphs)
        out << s.id + QLatin1Char(':') + s.title + QLatin1Char(':') + s.nodeIds.join(QLatin1Char(',')) +
                   (s.parent ? QLatin1Char('@') + m.subgraphs[*s.parent].id : QString());
    return out.join(QStringLiteral("; "));
}

} // namespace

// Each row gives a source and the four things parses() compares: the direction and the texts of
// nodesOf(), edgesOf() and subgraphsOf(). Since all four are compared on every row, an empty
// string is a real expectation, namely that the chart has no edges or no subgraphs.
void TestFlowchartParser::parses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("nodes");
    QTest::addColumn<QString>("edges");
    QTest::addColumn<QString>("subgraphs");
    // Directions travel through the table as plain ints; parses() casts the model's value the same
    // way before comparing.
    const int td = int(FlowDirection::topDown), bt = int(FlowDirection::bottomTop);
    const int lr = int(FlowDirection::leftRight), rl = int(FlowDirection::rightLeft);

    // Headers.
    QTest::newRow("flowchart LR") << "flowchart LR\nA" << lr << "A:rectangle:A"
                                  << ""
                                  << "";
    // Without a direction word the chart runs from top to bottom.
    QTest::newRow("graph alone") << "graph\nA" << td << "A:rectangle:A"
                                 << ""
                                 << "";
    QTest::newRow("graph td") << "graph td\nA" << td << "A:rectangle:A"
                              << ""
                              << "";
    // TB and TD are two spellings of one direction, so both rows expect the same value.
    QTest::newRow("graph TB") << "graph TB\nA" << td << "A:rectangle:A"
                              << ""
                              << "";
    QTest::newRow("GRAPH BT") << "GRAPH BT\nA" << bt << "A:rectangle:A"
                              << ""
                              << "";
    // Blanks before, inside and after the header are skipped, and both of its words are read in
    // any case.
    QTest::newRow("Flowchart rl") << "  Flowchart   rl  \nA" << rl << "A:rectangle:A"
                                  << ""
                                  << "";
    // Nothing is read until a header is found, so A and B do not turn up as nodes here.
    QTest::newRow("lines before the header are ignored") << "A --> B\ngraph LR\nC" << lr << "C:rectangle:C"
                                                         << ""
                                                         << "";
    // Once a header has been read, the same words are ordinary ids. The second line is then two
    // nodes side by side without an edge between them.
    QTest::newRow("second header is a statement")
        << "graph TD\ngraph TD" << td << "graph:rectangle:graph; TD:rectangle:TD"
        << ""
        << "";
    QTest::newRow("header with a semicolon")
        << "graph TD;\n    A-->B;\n    A-->C;" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-; A>C:solid:arrow:-"
        << "";
    // The semicolon ends the header, and the rest of that line is read like any later line.
    QTest::newRow("statements behind the header's semicolon")
        << "graph LR; A[In] --> B --> C;" << lr << "A:rectangle:In; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-"
        << "";
    QTest::newRow("statements behind a bare header's semicolon")
        << "flowchart; A --> B" << td << "A:rectangle:A; B:rectangle:B"
        << "A>B:solid:arrow:-"
        << "";
    // Text behind the header's semicolon that can't be read is dropped by itself; the header in
    // front of it still counts, so C is read.
    QTest::newRow("header and text that is no statement") << "graph TD; ??\nC" << td << "C:rectangle:C"
                                                          << ""
                                                          << "";
    QTest::newRow("bare header with a semicolon") << "flowchart ;\nA" << td << "A:rectangle:A"
                                                  << ""
                                                  << "";
    // U+3000 belongs to the white space of ECMAScript's \s, and the header has to accept it
    // between and around its words.
    QTest::newRow("ideographic space around the header")
        << QString::fromUtf16(u"\u3000graph\u3000LR\u3000\nA") << lr << "A:rectangle:A"
        << ""
        << "";

    // Edges.
    QTest::newRow("no spaces") << "graph TD\nA-->B" << td << "A:rectangle:A; B:rectangle:B"
                               << "A>B:solid:arrow:-"
                               << "";
    QTest::newRow("trailing semicolon") << "graph TD\nA --> B;" << td << "A:rectangle:A; B:rectangle:B"
                                        << "A>B:solid:arrow:-"
                                        << "";
    // One link reaches every node of the group behind it, so a single arrow makes two edges here.
    QTest::newRow("ampersand joins targets")
        << "graph TD\nA --> B & C" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-; A>C:solid:arrow:-"
        << "";
    QTest::newRow("ampersand joins sources")
        << "graph TD\nA & B --> C" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>C:solid:arrow:-; B>C:solid:arrow:-"
        << "";
    // Two groups joined by one link give every pair, ordered by source and then by target: A>C,
    // A>D, B>C, B>D, each with the label x. The group C & D is then the source side of the next
    // link, which adds C>E and D>E.
    QTest::newRow("groups on both sides, then a chain")
        << "graph LR\nA & B -->|x| C & D --> E" << lr
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E"
        << "A>C:solid:arrow:x; A>D:solid:arrow:x; B>C:solid:arrow:x; B>D:solid:arrow:x; C>E:solid:arrow:-; "
           "D>E:solid:arrow:-"
        << "";
    QTest::newRow("label between dashes") << "graph TD\nA -- yes --> B" << td << "A:rectangle:A; B:rectangle:B"
                                          << "A>B:solid:arrow:yes"
                                          << "";
    // The closing half decides about the head: the same opening dashes end in a plain line when
    // "---" closes them instead of "-->".
    QTest::newRow("label between dashes, no arrow")
        << "graph TD\nA -- two words --- B" << td << "A:rectangle:A; B:rectangle:B"
        << "A>B:solid:line:two words"
        << "";
    QTest::newRow("piped label") << "graph TD\nA -->|no| B" << td << "A:rectangle:A; B:rectangle:B"
                                 << "A>B:solid:arrow:no"
                                 << "";
    // Between bars the blanks belong to the label. edgesOf() puts it in angle brackets to make
    // them visible.
    QTest::newRow("piped label is not trimmed") << "graph TD\nA -->| no | B" << td << "A:rectangle:A; B:rectangle:B"
                                                << "A>B:solid:arrow:< no >"
                                                << "";
    QTest::newRow("all piped forms")
        << "graph TD\nA ---|a| B\nB -.->|b| C\nC -.-|c| D\nD ==>|d| E\nE ===|e| F" << td
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E; F:rectangle:F"
        << "A>B:solid:line:a; B>C:dotted:arrow:b; C>D:dotted:line:c; D>E:thick:arrow:d; E>F:thick:line:e"
        << "";
    QTest::newRow("thick arrow") << "graph TD\nA ==> B" << td << "A:rectangle:A; B:rectangle:B"
                                 << "A>B:thick:arrow:-"
                                 << "";
    QTest::newRow("thick line") << "graph TD\nA === B" << td << "A:rectangle:A; B:rectangle:B"
                                << "A>B:thick:line:-"
                                << "";
    QTest::newRow("dotted line") << "graph TD\nA -.- B" << td << "A:rectangle:A; B:rectangle:B"
                                 << "A>B:dotted:line:-"
                                 << "";
    QTest::newRow("dotted arrow") << "graph TD\nA-.->B" << td << "A:rectangle:A; B:rectangle:B"
                                  << "A>B:dotted:arrow:-"
                                  << "";
    QTest::newRow("solid line") << "graph TD\nA --- B" << td << "A:rectangle:A; B:rectangle:B"
                                << "A>B:solid:line:-"
                                << "";
    // Each stroke is measured against its own shortest form. "-->" spans one layer and "--->" two;
    // "---" spans one and "----" two; a second dot adds a layer; "==>" spans one, so "====>" with
    // two more signs spans three.
    QTest::newRow("long links") << "graph TD\nA ---> B\nB ---- C\nC -..-> D\nD ====> E\nE ==== F" << td
                                << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E; "
                                   "F:rectangle:F"
                                << "A>B:solid:arrow:-:x2; B>C:solid:line:-:x2; C>D:dotted:arrow:-:x2; "
                                   "D>E:thick:arrow:-:x3; E>F:thick:line:-:x2"
                                << "";
    // Labels glued to the dashes, ids that begin with a digit or hold a dot.
    QTest::newRow("label glued to the dashes")
        << "graph TD\nA --text--> B\nC" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:text"
        << "";
    // A label may start right behind the dashes. "A---No-->C" shows that the opening half may be
    // longer than two dashes, which must not be taken for an open link to a node called No.
    QTest::newRow("glued labels of every stroke")
        << "graph TD\nA--Yes-->B\nA---No-->C\nA-.maybe.->D\nA==sure==>E\nA--plain---F\nA-.loose.-G\nA==firm===H" << td
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E; F:rectangle:F; "
           "G:rectangle:G; H:rectangle:H"
        << "A>B:solid:arrow:Yes; A>C:solid:arrow:No; A>D:dotted:arrow:maybe; A>E:thick:arrow:sure; "
           "A>F:solid:line:plain; A>G:dotted:line:loose; A>H:thick:line:firm"
        << "";
    // The dashes between A and B must be read as a whole link. Taking only two of them as an
    // opening half would turn B into a label and leave a single edge from A to C.
    QTest::newRow("open links in a chain stay a chain")
        << "graph TD\nA---B---C" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:line:-; B>C:solid:line:-"
        << "";
    // A dot belongs to an id when an id character follows it, so "v2.0" is one id, while the dots
    // in "2 -.-> v2.0" belong to the link.
    QTest::newRow("ids of digits and dots") << "graph TD\n1[Start] --> 2[Next]\nv2.0 --> v3\n2 -.-> v2.0" << td
                                            << "1:rectangle:Start; 2:rectangle:Next; v2.0:rectangle:v2.0; v3:rectangle:v3"
                                            << "1>2:solid:arrow:-; v2.0>v3:solid:arrow:-; 2>v2.0:dotted:arrow:-"
                                            << "";
    // Blanks may stand between the link and the first bar as well as between the last bar and the
    // target.
    QTest::newRow("piped label after white space")
        << "graph TD\nA --> |yes| B\nB -.->  |no|C" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:yes; B>C:dotted:arrow:no"
        << "";
    QTest::newRow("dotted and thick labels between the halves")
        << "graph TD\nA -. maybe .-> B\nB -. loose .- C\nC == sure ==> D\nD == firm === E" << td
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E"
        << "A>B:dotted:arrow:maybe; B>C:dotted:line:loose; C>D:thick:arrow:sure; D>E:thick:line:firm"
        << "";
    // An opening "<" is read together with a form that ends in an arrow head, with or without a
    // label, and for all three strokes.
    QTest::newRow("heads at both ends") << "graph TD\nA <--> B\nB <-.-> C\nC <==> D\nD <-- both --> E\nE <-->|x| A" << td
                                        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E"
                                        << "A>B:solid:both:-; B>C:dotted:both:-; C>D:thick:both:-; D>E:solid:both:both; "
                                           "E>A:solid:both:x"
                                        << "";
    // "<---" has a head at its start and none at its end, which is no form of link. The line is
    // dropped as a whole, so neither A nor B becomes a node.
    QTest::newRow("a head at the start of a line skips the line") << "graph TD\nA <--- B\nC" << td << "C:rectangle:C"
                                                                  << ""
                                                                  << "";
    // A label in quotes may hold the bar that would otherwise close it. The blanks outside the
    // quotes are not part of it.
    QTest::newRow("quoted edge labels") << "graph TD\nA -->|\"yes\"| B\nB -- \"no way\" --> C\nC -->| \"a | b\" | D" << td
                                        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D"
                                        << "A>B:solid:arrow:yes; B>C:solid:arrow:no way; C>D:solid:arrow:a | b"
                                        << "";
    // Empty statements between or behind semicolons are fine and add nothing.
    QTest::newRow("statements after semicolons")
        << "graph TD\nA --> B; B --> C;;" << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-"
        << "";
    QTest::newRow("chain") << "graph LR\nA --> B -.-> C" << lr << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
                           << "A>B:solid:arrow:-; B>C:dotted:arrow:-"
                           << "";
    // Nodes without a link between them are accepted on one line and simply stay unconnected.
    QTest::newRow("two nodes side by side") << "graph TD\nA B" << td << "A:rectangle:A; B:rectangle:B"
                                            << ""
                                            << "";
    // A line is taken whole or not at all. A link or "&" with nothing behind it spoils the line,
    // and the nodes already read on it (A, B and C) are lost with it.
    QTest::newRow("a dangling edge skips the line") << "graph TD\nA -->\nB & \nC --> ;\nD" << td << "D:rectangle:D"
                                                    << ""
                                                    << "";
    QTest::newRow("unread text skips the line")
        << "graph TD\nA --> B ?? C\nA -> B\nD --> E" << td << "D:rectangle:D; E:rectangle:E"
        << "D>E:solid:arrow:-"
        << "";
    // Edges are not merged. Two equal lines give two edges, although key() would be the same for
    // both.
    QTest::newRow("parallel edges") << "graph TD\nA --> B\nA --> B" << td << "A:rectangle:A; B:rectangle:B"
                                    << "A>B:solid:arrow:-; A>B:solid:arrow:-"
                                    << "";
    // An edge from a node to itself is kept, and the node is listed once.
    QTest::newRow("self-loop") << "graph TD\nA --> A" << td << "A:rectangle:A"
                               << "A>A:solid:arrow:-"
                               << "";
    // A backtracking matcher gives the label one space out of the run before the arrow.
    QTest::newRow("white-space label") << "graph TD\nA --   --> B" << td << "A:rectangle:A; B:rectangle:B"
                                       << "A>B:solid:arrow:< >"
                                       << "";
    // The blanks behind the opening dashes are taken greedily, all three of them, so the label
    // starts at the first "-->" and runs to the next one that has a blank before it. B thus ends
    // up inside the label and is no node.
    QTest::newRow("label runs to the last arrow")
        << "graph TD\nA --   --> B --> C" << td << "A:rectangle:A; C:rectangle:C"
        << "A>C:solid:arrow:--> B"
        << "";

    // Nodes.
    QTest::newRow("all shapes")
        << "graph TD\na[rect]\nb(round)\nc([stadium])\nd[[sub]]\ne[(db)]\nf((circle))\ng{ok?}\nh{{hex}}\n"
           "i[/lean/]\nj[\\alt\\]\nk[/trap\\]\nl[\\inv/]\nm>flag]"
        << td
        << "a:rectangle:rect; b:rounded:round; c:stadium:stadium; d:subroutine:sub; e:cylinder:db; f:circle:circle; "
           "g:diamond:ok?; h:hexagon:hex; i:parallelogram:lean; j:parallelogramAlt:alt; k:trapezoid:trap; "
           "l:trapezoidAlt:inv; m:asymmetric:flag"
        << ""
        << "";
    // B keeps its second place in the list while its shape and label change with each definition:
    // first diamond "Ok?", then untouched by the bare mention in "B --> C", at last rounded "x".
    QTest::newRow("last labelled definition wins in place")
        << "graph TD\nA[Start] --> B{Ok?}\nB --> C\nB(x)" << td << "A:rectangle:Start; B:rounded:x; C:rectangle:C"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-"
        << "";
    // A mention without a shape must not reset a label given earlier to the bare id.
    QTest::newRow("bare mention keeps the node") << "graph TD\nA[One]\nA" << td << "A:rectangle:One"
                                                 << ""
                                                 << "";
    QTest::newRow("labels are trimmed, quotes dropped") << "graph TD\nA[  \"say hi\"  ]" << td << "A:rectangle:say hi"
                                                        << ""
                                                        << "";
    // Within quotes the characters that close a shape are plain text, so "f(x) [1]" and "ok?}"
    // come through complete.
    QTest::newRow("quoted labels may hold their closers")
        << "graph TD\nA[\"Load data\"] --> B(\"f(x) [1]\")\nC{\"ok?}\"}" << td
        << "A:rectangle:Load data; B:rounded:f(x) [1]; C:diamond:ok?}"
        << "A>B:solid:arrow:-"
        << "";
    // The quoted form does not fit, as its text would end at the second quote with "b" behind it.
    // The plain form takes everything up to the bracket, and then only the outer pair of quotes
    // goes.
    QTest::newRow("inner quotes stay") << "graph TD\nA[\"a\"b\"]" << td << "A:rectangle:a\"b"
                                       << ""
                                       << "";
    // The break tag is read in any case, with or without the slash, and the blanks around it go
    // too: "two <br/> three" becomes two lines without stray blanks.
    QTest::newRow("line breaks in labels") << "graph TD\nA[One<br>two <br/> three<BR />four] -->|a<br>b| B" << td
                                           << "A:rectangle:One\ntwo\nthree\nfour; B:rectangle:B"
                                           << "A>B:solid:arrow:a\nb"
                                           << "";
    // A class name may hold a dash, as in "cold-one", though an id has stricter rules for it. The
    // suffix may follow a bare id or a shape and adds nothing to the id or the label.
    QTest::newRow("classes are read and dropped")
        << "graph TD\nA:::hot --> B[x]:::cold-one\nB:::c & C:::c" << td << "A:rectangle:A; B:rectangle:x; C:rectangle:C"
        << "A>B:solid:arrow:-"
        << "";
    QTest::newRow("ids in any script") << "graph LR\nUsuário --> Sistema_2\n开始 --> 结束\nnaïve" << lr
                                       << "Usuário:rectangle:Usuário; Sistema_2:rectangle:Sistema_2; "
                                          "开始:rectangle:开始; 结束:rectangle:结束; naïve:rectangle:naïve"
                                       << "Usuário>Sistema_2:solid:arrow:-; 开始>结束:solid:arrow:-"
                                       << "";
    QTest::newRow("Chinese label") << "graph TD\nA[开始] --> B(结束)" << td << "A:rectangle:开始; B:rounded:结束"
                                   << "A>B:solid:arrow:-"
                                   << "";
    QTest::newRow("shortest label") << "graph TD\nA[a] --> B[b]" << td << "A:rectangle:a; B:rectangle:b"
                                    << "A>B:solid:arrow:-"
                                    << "";
    // A cylinder closes with ")]" as a pair, so the lone ")" after "a" stays in the label.
    QTest::newRow("closing sequence of another shape") << "graph TD\nA[(a)b)]" << td << "A:cylinder:a)b"
                                                       << ""
                                                       << "";
    QTest::newRow("round label holding brackets") << "graph TD\nA(f[x]) --> B" << td << "A:rounded:f[x]; B:rectangle:B"
                                                  << "A>B:solid:arrow:-"
                                                  << "";
    // A shape that never closes takes its whole line with it, B included.
    QTest::newRow("unclosed shape skips the line") << "graph TD\nA[open --> B\nC" << td << "C:rectangle:C"
                                                   << ""
                                                   << "";
    QTest::newRow("ids with digits and underscores")
        << "graph TD\n_a1 --> b_2" << td << "_a1:rectangle:_a1; b_2:rectangle:b_2"
        << "_a1>b_2:solid:arrow:-"
        << "";
    // The styling and click lines name A, B and words such as green or callback, but none of them
    // may create a node. The direction line inside the subgraph is likewise no node called
    // direction.
    QTest::newRow("styling lines make no nodes")
        << "graph TD\nA --> B\nstyle A fill:#f9f,stroke:#333\nclassDef green fill:#9f6\nclass A,B green\n"
           "class A green\nlinkStyle 0 stroke:#ff3\nclick A callback \"Tooltip\"\nclick B href \"https://x.y\"\n"
           "subgraph s [S]\ndirection LR\nC\nend"
        << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-"
        << "s:S:C";
    // A keyword counts only as a whole word, so "styled" and "classy" must not be taken for style
    // and class lines.
    QTest::newRow("words that only begin like keywords are nodes")
        << "graph TD\nstyled --> classy" << td << "styled:rectangle:styled; classy:rectangle:classy"
        << "styled>classy:solid:arrow:-"
        << "";
    // Two percent signs end the line wherever they stand, here behind a complete statement.
    QTest::newRow("comment after a statement") << "graph TD\nA --> B %% and C" << td << "A:rectangle:A; B:rectangle:B"
                                               << "A>B:solid:arrow:-"
                                               << "";
    QTest::newRow("comment lines") << "graph TD\n%% only a comment\n   %%\nA" << td << "A:rectangle:A"
                                   << ""
                                   << "";
    // The comment is cut off before shapes are looked at. What is left is "A[50", an unclosed
    // shape, and so the line is dropped.
    QTest::newRow("comment cuts a label") << "graph TD\nA[50%% off] --> B\nC" << td << "C:rectangle:C"
                                          << ""
                                          << "";
    QTest::newRow("carriage returns") << "graph TD\r\nA --> B\r\n"
                                      << td << "A:rectangle:A; B:rectangle:B"
                                      << "A>B:solid:arrow:-"
                                      << "";
    // U+2028 ends a line for ECMAScript's dot, so a label without quotes can't run across it. The
    // bracket stays unclosed and the line is lost, while D is read.
    QTest::newRow("line terminator inside a label")
        << QString::fromUtf16(u"graph TD\nA[a\u2028b] --> C\nD") << td << "D:rectangle:D"
        << ""
        << "";

    // Subgraphs.
    QTest::newRow("bracket title") << "graph TD\nsubgraph one [Group]\nA --> B\nend" << td
                                   << "A:rectangle:A; B:rectangle:B"
                                   << "A>B:solid:arrow:-"
                                   << "one:Group:A,B";
    // Without a title in brackets the whole text is the title, and the id is made from it with
    // underscores in place of blanks.
    QTest::newRow("plain title") << "graph TD\nsubgraph My Group\nA\nend" << td << "A:rectangle:A"
                                 << ""
                                 << "My_Group:My Group:A";
    // Every character replaced gives one underscore of its own: "&" one, then the colon, the blank
    // and the two ideographs four, hence "Q_A____". The title keeps the text as written, and both
    // keywords are read in any case.
    QTest::newRow("plain title with symbols") << "graph TD\nSUBGRAPH  Q&A: 问答\nA\nEND" << td << "A:rectangle:A"
                                              << ""
                                              << "Q_A____:Q&A: 问答:A";
    // Members are taken from parsed nodes, so the words inside a label add none, and A is listed
    // once although the line names it twice.
    QTest::newRow("members are the nodes, not the words of labels")
        << "graph TD\nsubgraph s [S]\nA[Hello World] --> A\nB\nend" << td << "A:rectangle:Hello World; B:rectangle:B"
        << "A>A:solid:arrow:-"
        << "s:S:A,B";
    // A node belongs to the innermost subgraph open at its line, so B is not repeated among the
    // members of outer. C follows both ends and belongs to none.
    QTest::newRow("nested subgraphs nest") << "graph TD\nsubgraph outer\nA\nsubgraph inner\nB\nend\nend\nC" << td
                                           << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
                                           << ""
                                           << "inner:inner:B@outer; outer:outer:A";
    // The subgraph top has no nodes of its own, only subgraphs, and still appears with an empty
    // member list. Its children find it through their parent index even though it is closed last.
    QTest::newRow("three deep, with a sibling")
        << "flowchart LR\nsubgraph top [\"Whole system\"]\nsubgraph mid [Services]\nsubgraph low [DB]\ndb[(Store)]\nend\n"
           "api --> db\nend\nsubgraph side [Clients]\nweb --> api\nend\nend"
        << lr << "db:cylinder:Store; api:rectangle:api; web:rectangle:web"
        << "api>db:solid:arrow:-; web>api:solid:arrow:-"
        << "low:DB:db@mid; mid:Services:api@top; side:Clients:web@top; top:Whole system:";
    // Being named outside a subgraph earlier does not count: B is mentioned first at the top level
    // and still joins one. C is already in one when two mentions it, so it is not listed again.
    QTest::newRow("a node stays in the first subgraph that names it")
        << "graph TD\nA --> B\nsubgraph one\nB --> C\nend\nsubgraph two\nC --> D\nend" << td
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-; C>D:solid:arrow:-"
        << "one:one:B,C; two:two:D";
    // gw is first only mentioned in client and then given a label in back, and the definition wins
    // the membership. The second definition in later changes shape and label but does not move the
    // node again.
    QTest::newRow("a definition moves a node another subgraph only referred to")
        << "graph LR\nsubgraph client\nui --> gw\nend\nsubgraph back\ngw[Gateway] --> api\nend\n"
           "subgraph later\ngw(Again) --> z\nend"
        << lr << "ui:rectangle:ui; gw:rounded:Again; api:rectangle:api; z:rectangle:z"
        << "ui>gw:solid:arrow:-; gw>api:solid:arrow:-; gw>z:solid:arrow:-"
        << "client:client:ui; back:back:gw,api; later:later:z";
    // The only "end" closes inner. outer stays open and is dropped, so inner is listed without a
    // parent rather than with an index to something that does not exist.
    QTest::newRow("an inner subgraph outlives an unclosed outer one")
        << "graph TD\nsubgraph outer\nsubgraph inner\nB\nend\nA" << td << "B:rectangle:B; A:rectangle:A"
        << ""
        << "inner:inner:B";
    // The id is made from the title without its quotes; the blank, "&" and blank in "Payment &
    // refunds" give three underscores. A title in brackets may also be glued to the id.
    QTest::newRow("quoted titles lose their quotes")
        << "graph TD\nsubgraph one [\"Order flow\"]\nA\nend\nsubgraph \"Payment & refunds\"\nB\nend\n"
           "subgraph two[\"处理\"]\nC\nend"
        << td << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << ""
        << "one:Order flow:A; Payment___refunds:Payment & refunds:B; two:处理:C";
    // The subgraph is lost without its end, but the nodes read inside it stay in the chart.
    QTest::newRow("subgraph without end is dropped") << "graph TD\nsubgraph open\nA" << td << "A:rectangle:A"
                                                     << ""
                                                     << "";
    // An end with nothing open is skipped and does not become a node called end.
    QTest::newRow("stray end") << "graph TD\nend\nA" << td << "A:rectangle:A"
                               << ""
                               << "";
    QTest::newRow("two subgraphs in order of their ends")
        << "graph LR\nsubgraph a [First]\nX\nend\nsubgraph b [Second]\nY\nend" << lr << "X:rectangle:X; Y:rectangle:Y"
        << ""
        << "a:First:X; b:Second:Y";
    // The title in brackets is taken as it stands, blanks included, unlike a node's label, which
    // is trimmed.
    QTest::newRow("bracket title keeps its spaces") << "graph TD\nsubgraph g [ spaced ] \nA\nend" << td << "A:rectangle:A"
                                                    << ""
                                                    << "g: spaced :A";
    // Ends other than heads, invisible links and edge ids.
    QTest::newRow("circle and cross ends")
        << "graph LR\nA --o B\nB --x C\nC -.-o D\nD ==x E\nE o--o F\nF x--x G\nG --o|yes| H\n"
           "H -- no --x I\nI -. maybe .-o J\nJ == sure ==o K\nK o==o L\nL x-.-x M\nM o--x N\nN o--> A"
        << lr
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E; F:rectangle:F; G:rectangle:G; "
           "H:rectangle:H; I:rectangle:I; J:rectangle:J; K:rectangle:K; L:rectangle:L; M:rectangle:M; N:rectangle:N"
        << "A>B:solid:arrow-circle:-; B>C:solid:arrow-cross:-; C>D:dotted:arrow-circle:-; D>E:thick:arrow-cross:-; "
           "E>F:solid:both-circle:-; F>G:solid:both-cross:-; G>H:solid:arrow-circle:yes; H>I:solid:arrow-cross:no; "
           "I>J:dotted:arrow-circle:maybe; J>K:thick:arrow-circle:sure; K>L:thick:both-circle:-; "
           "L>M:dotted:both-cross:-; M>N:solid:arrow-cross:-; N>A:solid:arrow:-"
        << "";
    // In "--oxen" the letter behind the dashes is followed by another id character and so is no
    // circle head. The label runs on until "--o" with a blank behind it and becomes "to --oxen".
    QTest::newRow("a head letter that begins an id is none")
        << "graph LR\nA -- to --oxen --o B" << lr << "A:rectangle:A; B:rectangle:B"
        << "A>B:solid:arrow-circle:to --oxen"
        << "";
    // With a blank in between, ox is a node. Glued as "--oxen" it is neither a circle end nor a
    // complete link, so the second line is dropped and oxen is no node.
    QTest::newRow("an id beginning with o or x is no end")
        << "graph LR\nA --> ox\nA --oxen" << lr << "A:rectangle:A; ox:rectangle:ox"
        << "A>ox:solid:arrow:-"
        << "";
    // Invisible links count as edges of the model, flagged as hidden, and span more layers when
    // they have more tildes, just like the visible ones.
    QTest::newRow("invisible links are hidden edges")
        << "graph LR\nA[Left] ~~~ B[Right] --> C\nD ~~~~ E" << lr
        << "A:rectangle:Left; B:rectangle:Right; C:rectangle:C; D:rectangle:D; E:rectangle:E"
        << "A>B:solid:hidden:-; B>C:solid:arrow:-; D>E:solid:hidden:-:x2"
        << "";
    // "e1@" before a link names the edge and is skipped. With a brace behind the "@" it is a block
    // of properties: for C that makes a node, but e1 is already known as an edge and must not
    // become one.
    QTest::newRow("edge ids are dropped")
        << "graph LR\nA e1@--> B\nB e2@-.->|again| A\nC@{ shape: rect }\ne1@{ animate: true }" << lr
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-; B>A:dotted:arrow:again"
        << "";

    // Forms chat models write.
    QTest::newRow("escaped quotes in a label")
        << "graph TD\nA[\"Read \\\"config.yaml\\\"\"] -->|\"say \\\"hi\\\"\"| B(a \\\" b)" << td
        << "A:rectangle:Read \"config.yaml\"; B:rounded:a \" b"
        << "A>B:solid:arrow:say \"hi\""
        << "";
    // A block may give a shape, a label or both. D has no label and shows its id, G has no shape
    // and stays a rectangle, and doc comes out as a rectangle too. Quotes may be single or double,
    // and a comma inside them does not split the properties.
    QTest::newRow("shapes by name")
        << "flowchart TD\nA@{ shape: rect, label: \"Start\" } --> B@{ shape: diamond, label: \"Ok, go?\" }\n"
           "C@{shape: cyl, label: 'Orders DB'}\nD@{ shape: stadium }\nE@{ shape: lean-r, label: \"In\" }:::io\n"
           "F@{ shape: doc, label: \"Report\" }\nG@{ label: \"No shape\" }\nH@{ shape: \"hex\", label: \"Prep\" }"
        << td
        << "A:rectangle:Start; B:diamond:Ok, go?; C:cylinder:Orders DB; D:stadium:D; E:parallelogram:In; "
           "F:rectangle:Report; G:rectangle:No shape; H:hexagon:Prep"
        << "A>B:solid:arrow:-"
        << "";
    // A block that gives only a shape replaces the shape and leaves the earlier label "Check
    // stock" in place.
    QTest::newRow("a shape by name keeps the label")
        << "flowchart TD\nA[Check stock] --> B\nA@{ shape: diamond }" << td << "A:diamond:Check stock; B:rectangle:B"
        << "A>B:solid:arrow:-"
        << "";
    // An open block goes on over the following lines up to its brace. A line break inside the
    // quoted label stays, while the indentation behind it goes.
    QTest::newRow("properties over several lines")
        << "flowchart TD\nA@{\n  shape: rounded,\n  label: \"Two\n  lines\"\n}\nA --> B" << td
        << "A:rounded:Two\nlines; B:rectangle:B"
        << "A>B:solid:arrow:-"
        << "";
    // When the brace never comes, only the line with the opening is lost. The lines after it must
    // not be swallowed in the search for the end.
    QTest::newRow("properties never closed skip their line")
        << "flowchart TD\nA@{ shape: rect\nB --> C" << td << "B:rectangle:B; C:rectangle:C"
        << "B>C:solid:arrow:-"
        << "";
    // Every opener may stand behind blanks except the flag's ">", so the last line is dropped and
    // F is missing from the nodes.
    QTest::newRow("blanks between an id and its shape")
        << "graph TD\nA [Start] --> B (Input)\nB --> C {Valid?}\nC --> D ((End))\nE  [(Store)]\nF >flag]" << td
        << "A:rectangle:Start; B:rounded:Input; C:diamond:Valid?; D:circle:End; E:cylinder:Store"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-; C>D:solid:arrow:-"
        << "";
    // A dash belongs to an id only between two id characters. "api-gateway-->order-db" therefore
    // ends its first id before the double dash, and "a-b---c-d" splits into two ids and an open
    // link.
    QTest::newRow("ids with dashes")
        << "flowchart LR\napi-gateway[API Gateway] --> auth-service\napi-gateway-->order-db[(Orders)]\n"
           "step-1 -.-> step-2\na-b---c-d"
        << lr
        << "api-gateway:rectangle:API Gateway; auth-service:rectangle:auth-service; order-db:cylinder:Orders; "
           "step-1:rectangle:step-1; step-2:rectangle:step-2; a-b:rectangle:a-b; c-d:rectangle:c-d"
        << "api-gateway>auth-service:solid:arrow:-; api-gateway>order-db:solid:arrow:-; "
           "step-1>step-2:dotted:arrow:-; a-b>c-d:solid:line:-"
        << "";
    // The three brackets have to be tried before two, or the label would keep a bracket; the
    // result is an ordinary circle.
    QTest::newRow("double circle") << "graph TD\nA(((Stop))) --> B" << td << "A:circle:Stop; B:rectangle:B"
                                   << "A>B:solid:arrow:-"
                                   << "";
    // A quoted label may run over several lines, even over an empty one, which stays as an empty
    // line in the label. Indentation at the start of a continued line is removed.
    QTest::newRow("quoted labels over several lines")
        << "graph TD\nA[\"Receive request\n    from client\"] --> B(\"One\n\nThree\")\nB -->|\"a\"| C" << td
        << "A:rectangle:Receive request\nfrom client; B:rounded:One\n\nThree; C:rectangle:C"
        << "A>B:solid:arrow:-; B>C:solid:arrow:a"
        << "";
    // Without a closing quote the label is not carried on to the next line. The quote is then an
    // ordinary character and stays in the label, and the bracket on the same line closes the
    // shape.
    QTest::newRow("a quote never closed stays on its line")
        << "graph TD\nA[\"open] --> B\nC --> D" << td << "A:rectangle:\"open; B:rectangle:B; C:rectangle:C; D:rectangle:D"
        << "A>B:solid:arrow:-; C>D:solid:arrow:-"
        << "";
    // The source holds a backslash and the letter n here, not a line break. Both are turned into a
    // break in node labels and in edge labels, quoted or not.
    QTest::newRow("backslash n breaks a label") << "graph TD\nA[\"Line one\\nLine two\"] -->|yes\\nsure| B[a\\nb]" << td
                                                << "A:rectangle:Line one\nLine two; B:rectangle:a\nb"
                                                << "A>B:solid:arrow:yes\nsure"
                                                << "";
    // The backquotes and the emphasis marks go when they come in pairs around text. The underscore
    // in "snake_case" and the lone asterisk in "2 * 3" mark nothing and stay.
    QTest::newRow("Markdown strings lose their marks")
        << "flowchart LR\na[\"`**Bold** start`\"] --> b[\"`A *long* label\n    that wraps`\"]\n"
           "b -->|\"`__yes__`\"| c[\"`snake_case 2 * 3`\"]"
        << lr << "a:rectangle:Bold start; b:rectangle:A long label\nthat wraps; c:rectangle:snake_case 2 * 3"
        << "a>b:solid:arrow:-; b>c:solid:arrow:yes"
        << "";
    // Codes are read in Mermaid's "#name;" form and in HTML's "&name;" form, by name or by number.
    // Codes that are not understood, such as "#unknown;", stay as written, and a semicolon inside
    // a label does not end the statement.
    QTest::newRow("entity codes")
        << "flowchart TD\nA[\"Say #quot;hi#quot;\"] --> B[\"Issue #35;42 #9829;\"]\n"
           "C[\"a &lt; b &amp;&amp; c &gt; d &quot;q&quot; &#35;1 &#x2665;\"] -->|#lt;ok#gt;| D[#unknown; #1; & x;y]"
        << td
        << "A:rectangle:Say \"hi\"; B:rectangle:Issue #42 ♥; C:rectangle:a < b && c > d \"q\" #1 ♥; "
           "D:rectangle:#unknown; #1; & x;y"
        << "A>B:solid:arrow:-; C>D:solid:arrow:<ok>"
        << "";
    // Mermaid draws labels as HTML: the inline tags models write go, escaped ones stay as text.
    QTest::newRow("inline HTML tags in labels")
        << "flowchart TD\nA[\"<b>Step 1</b><br/>Collect\"] -->|<B>yes</B>| B[<i>Review</i> <span style='color:red'>now</span>]\n"
           "B --> C[\"x &lt;b&gt; y <bold> a<b\"]"
        << td << "A:rectangle:Step 1\nCollect; B:rectangle:Review now; C:rectangle:x <b> y <bold> a<b"
        << "A>B:solid:arrow:yes; B>C:solid:arrow:-"
        << "";
    // Brackets inside a bracketed label, as code-minded charts write them, close inside it; one
    // left open ends at the first closing bracket, as before.
    QTest::newRow("brackets inside a label")
        << "graph TD\nA[Set arr[i] = x] --> B[Array [1, [2]]]\nB --> C[a[0] --> D[d]\nE[x [y] --> F[z]" << td
        << "A:rectangle:Set arr[i] = x; B:rectangle:Array [1, [2]]; C:rectangle:a[0; D:rectangle:d; "
           "E:rectangle:x [y; F:rectangle:z"
        << "A>B:solid:arrow:-; B>C:solid:arrow:-; C>D:solid:arrow:-; E>F:solid:arrow:-"
        << "";
    // The accessible title and description are read and shown by nothing.
    QTest::newRow("accTitle and accDescr")
        << "flowchart LR\naccTitle: Build: pipeline\naccDescr: How a commit --> ships\nA --> B\n"
           "accDescr {\n  Several lines\n  C --> D\n}\nB --> E"
        << lr << "A:rectangle:A; B:rectangle:B; E:rectangle:E"
        << "A>B:solid:arrow:-; B>E:solid:arrow:-"
        << "";
    // The direction inside s belongs to s, and the one behind its end belongs to nothing: the
    // chart keeps the direction of its header.
    QTest::newRow("a subgraph's own direction, any case")
        << "flowchart LR\nsubgraph s [S]\n  Direction tb\n  A --> B\nend\ndirection RL\nC" << lr
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C"
        << "A>B:solid:arrow:-"
        << "s:S:A,B";
    // Edges that end at a subgraph.
    QTest::newRow("an edge to a subgraph makes no node of it")
        << "graph LR\nsubgraph one\na1 --> a2\nend\nsubgraph two [Second]\nb1\nend\none --> two\nA --> one" << lr
        << "a1:rectangle:a1; a2:rectangle:a2; b1:rectangle:b1; A:rectangle:A"
        << "a1>a2:solid:arrow:-; one>two:solid:arrow:-; A>one:solid:arrow:-"
        << "one:one:a1,a2; two:Second:b1";
    // A bare mention of api would mean the subgraph. Giving it a label makes it a node, which then
    // exists beside the subgraph of the same id.
    QTest::newRow("a node given a label keeps its subgraph's name")
        << "graph LR\nsubgraph api\nx\nend\napi[API] --> x" << lr << "x:rectangle:x; api:rectangle:API"
        << "api>x:solid:arrow:-"
        << "api:api:x";
    // Longer links with labels span more layers too.
    QTest::newRow("longer links with labels")
        << "graph TD\nA -- retries ---> B\nB ---|x| C\nC --->|y| D\nD --no---> E\nE == go ===> F\nF -- open ---- G" << td
        << "A:rectangle:A; B:rectangle:B; C:rectangle:C; D:rectangle:D; E:rectangle:E; F:rectangle:F; G:rectangle:G"
        << "A>B:solid:arrow:retries:x2; B>C:solid:line:x; C>D:solid:arrow:y:x2; D>E:solid:arrow:no:x2; "
           "E>F:thick:arrow:go:x2; F>G:solid:line:open:x2"
        << "";
    // A quoted text where a node stands is read as a node of that name.
    QTest::newRow("quoted ids")
        << "graph LR\n\"User\" --> \"Web server\"\n\"Web server\" -->|HTTPS| \"Load balancer\":::hot\n"
           "\"Web server\" & B[Box] --> \" DB \""
        << lr
        << "User:rectangle:User; Web server:rectangle:Web server; Load balancer:rectangle:Load balancer; "
           "B:rectangle:Box; DB:rectangle:DB"
        << "User>Web server:solid:arrow:-; Web server>Load balancer:solid:arrow:HTTPS; Web server>DB:solid:arrow:-; "
           "B>DB:solid:arrow:-"
        << "";
    // The keyword needs white space and a title behind it. Alone it is an ordinary id.
    QTest::newRow("word subgraph alone is a node") << "graph TD\nsubgraph" << td << "subgraph:rectangle:subgraph"
                                                   << ""
                                                   << "";
}

// Runs once for each row of parses_data(). The comparisons go from direction to subgraphs, and the
// first that fails ends the row, so later ones may hide behind it.
void TestFlowchartParser::parses()
{
    QFETCH(QString, source);
    QFETCH(int, direction);
    QFETCH(QString, nodes);
    QFETCH(QString, edges);
    QFETCH(QString, subgraphs);
    // The model is held by value and does not need the temporary parser, which is gone after this
    // line.
    const FlowchartModel m = FlowchartParser().parse(source);
    QCOMPARE(int(m.direction), direction);
    QCOMPARE(nodesOf(m), nodes);
    QCOMPARE(edgesOf(m), edges);
    QCOMPARE(subgraphsOf(m), subgraphs);
}

// Each row has to be free of readable nodes for a different reason, since a chart without nodes is
// an error and not an empty model.
void TestFlowchartParser::failsWithoutNodes_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("header only") << "graph TD";
    // Both lines are dropped as a whole, one for the loose dashes at its end and one for "->". The
    // nodes named on them do not save the chart.
    QTest::newRow("only unreadable lines") << "graph TD\nA --> B --\nC -> D";
    QTest::newRow("no header") << "A --> B";
    // A subgraph alone does not count as content.
    QTest::newRow("only subgraph lines") << "graph TD\nsubgraph x\nend";
    QTest::newRow("empty") << "";
}

// The parser reports failure by an exception. An exception of another type would pass through this
// handler and fail the row as well.
void TestFlowchartParser::failsWithoutNodes()
{
    QFETCH(QString, source);
    try {
        FlowchartParser().parse(source);
        // Reached only when parse() returns normally, which is the failure this test looks for.
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        // The message repeats the source unchanged after the line break, also when it is empty.
        QCOMPARE(e.message(), QStringLiteral("No flowchart nodes found in input:\n") + source);
        // what() has to carry the same text in UTF-8, so that callers who know only std::exception
        // see the same message.
        QCOMPARE(QString::fromUtf8(e.what()), e.message());
    }
}

// Pins the exact text forms and two enum numbers, so a change to any of them shows up here and not
// in code that depends on them.
void TestFlowchartParser::textForms()
{
    const FlowchartModel m = FlowchartParser().parse(QStringLiteral("graph TD\nA((Hi)) -- yes --> B\nB --> C"));
    QCOMPARE(m.nodes()[0].toString(), QStringLiteral("FlowNode(A: \"Hi\", NodeShape.circle)"));
    QCOMPARE(m.edges[0].toString(), QStringLiteral("FlowEdge(A -> B, \"yes\")"));
    // An edge without a label prints like one with an empty label; the model itself keeps the two
    // apart.
    QCOMPARE(m.edges[1].toString(), QStringLiteral("FlowEdge(B -> C, \"\")"));
    // The key is built from the ends alone: the label "yes" is not in it.
    QCOMPARE(m.edges[0].key(), QStringLiteral("A->B"));
    QCOMPARE(flowDirectionText(FlowDirection::rightLeft), QStringLiteral("FlowDirection.rightLeft"));
    QCOMPARE(edgeLineStyleText(EdgeLineStyle::dotted), QStringLiteral("EdgeLineStyle.dotted"));
    QCOMPARE(nodeShapeText(NodeShape::asymmetric), QStringLiteral("NodeShape.asymmetric"));
    // These numbers follow from the order of the enumerators. Inserting a shape before one of them
    // shifts its value and breaks this check.
    QCOMPARE(int(NodeShape::asymmetric), 12);
    QCOMPARE(int(NodeShape::circle), 5);
}

// tokenize() gives an empty optional when any part of the line can't be read, and otherwise the
// complete list of tokens. This is what lets the parser drop a bad line as a whole.
void TestFlowchartParser::tokenizerReadsLinesWhole()
{
    const auto tokens = FlowchartParserSeam::tokenize(u"  A[x] -->|l| B & C ; D");
    // Must come before the list is used, as the lines below dereference the optional without a
    // further check.
    QVERIFY(tokens);
    // The seven tokens are A[x], the labelled arrow, B, "&", C, ";" and D. Blanks leave no tokens.
    QCOMPARE(tokens->size(), 7);
    // std::get throws when the variant holds another kind of token, so each of these lines checks
    // the kind as well as the content.
    QCOMPARE(std::get<FlowNodeToken>((*tokens)[0]),
             (FlowNodeToken{QStringLiteral("A"), QStringLiteral("x"), NodeShape::rectangle}));
    QCOMPARE(std::get<FlowEdgeInfo>((*tokens)[1]), (FlowEdgeInfo{EdgeLineStyle::solid, true, QStringLiteral("l")}));
    // A bare mention has no label at all instead of its id as label. Without this difference a
    // later mention would overwrite the label of an earlier definition.
    QCOMPARE(std::get<FlowNodeToken>((*tokens)[2]),
             (FlowNodeToken{QStringLiteral("B"), std::nullopt, NodeShape::rectangle}));
    QCOMPARE(std::get<FlowSeparator>((*tokens)[3]), FlowSeparator::ampersand);
    QCOMPARE(std::get<FlowSeparator>((*tokens)[5]), FlowSeparator::statementEnd);
    QCOMPARE(std::get<FlowNodeToken>((*tokens)[6]).id, QStringLiteral("D"));
    // No edge is looked for at the start, nor right behind another edge; nothing is left unread.
    for (QStringView line : {u"--> A", u"A --> --> B", u"A -->", u"A &", u"A & ; B", u"& A", u"A; -->", u"A B?"})
        QVERIFY2(!FlowchartParserSeam::tokenize(line), qPrintable(line.toString()));
    // Separators alone make a valid line, in contrast to a separator that follows an open link.
    QCOMPARE(FlowchartParserSeam::tokenize(u";;")->size(), 2);
    QCOMPARE(FlowchartParserSeam::tokenize(u"A B")->size(), 2);
    // An empty line is read successfully as no tokens, which is not the same as the empty optional
    // of an unreadable line.
    QVERIFY(FlowchartParserSeam::tokenize(u"")->isEmpty());
}

// Checks the membership of a subgraph against the lines that could add false members, and the
// direction reader on its own.
void TestFlowchartParser::membersAreTheNodesOfTheLines()
{
    // Classes, keywords and styling lines inside a subgraph add no members.
    const FlowchartModel m = FlowchartParser().parse(
        QStringLiteral("graph TD\nsubgraph s [S]\nA:::hot --> B[Two words]:::cold\nstyle A fill:#f00\n"
                       "click B callback\nend_of_it --> über\nend"));
    // "end_of_it" only begins with the keyword, so it neither closes the subgraph nor is skipped,
    // and it is listed in the order of its mention.
    QCOMPARE(subgraphsOf(m), QStringLiteral("s:S:A,B,end_of_it,über"));
    // Directions are read in any case, and an unknown word falls back to top-down instead of
    // failing.
    QCOMPARE(FlowchartParserSeam::parseDirection(QStringLiteral("rl")), FlowDirection::rightLeft);
    QCOMPARE(FlowchartParserSeam::parseDirection(QStringLiteral("XY")), FlowDirection::topDown);
}

// A direction line belongs to the innermost subgraph open at that point, and the subgraphs are
// looked up by the order of their ends.
void TestFlowchartParser::subgraphsKeepTheirDirection()
{
    const FlowchartModel m = FlowchartParser().parse(QStringLiteral(
        "flowchart LR\nsubgraph a\ndirection TB\nsubgraph b\ndirection rl;\nX\nend\nY\nend\nsubgraph c\nZ\nend"));
    QCOMPARE(m.subgraphs.size(), 3);
    // Subgraph b closes first and so has index 0, although a was opened before it. Its direction
    // was written in small letters and with a semicolon.
    QCOMPARE(m.subgraphs[0].direction, std::optional(FlowDirection::rightLeft));
    QCOMPARE(m.subgraphs[1].direction, std::optional(FlowDirection::topDown));
    // c has no direction line. It stays without a value and does not take over the LR of the
    // chart, so users of the model can tell "not set" from "set to the same".
    QCOMPARE(m.subgraphs[2].direction, std::nullopt);
}

// The rows give only what follows the keyword, since parseSubgraphStart() is called directly. They
// cover how id and title are told apart.
void TestFlowchartParser::subgraphStarts_data()
{
    QTest::addColumn<QString>("rest"); // what follows "subgraph "
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("title");
    QTest::newRow("id alone") << "billing"
                              << "billing"
                              << "billing";
    QTest::newRow("id and title") << "b1 [Billing]"
                                  << "b1"
                                  << "Billing";
    QTest::newRow("id and quoted title") << "b1 [\"Billing and tax\"]"
                                         << "b1"
                                         << "Billing and tax";
    QTest::newRow("glued, quoted") << "b1[\"Billing\"]"
                                   << "b1"
                                   << "Billing";
    // The id comes from the title without quotes: the blank and "(" give two underscores and ")"
    // one, hence "Billing__EU_".
    QTest::newRow("quoted title alone") << "\"Billing (EU)\""
                                        << "Billing__EU_"
                                        << "Billing (EU)";
    QTest::newRow("words") << "Data layer"
                           << "Data_layer"
                           << "Data layer";
    // Titles go through the same handling of break tags as labels do, while the id "t" is
    // untouched.
    QTest::newRow("line break in a title") << "t [\"One<br>Two\"]"
                                           << "t"
                                           << "One\nTwo";
    // A single quote mark is no pair to remove. It stays in the title and turns into an underscore
    // in the id.
    QTest::newRow("an opening quote alone stays") << "\"half"
                                                  << "_half"
                                                  << "\"half";
}

void TestFlowchartParser::subgraphStarts()
{
    QFETCH(QString, rest);
    QFETCH(QString, id);
    QFETCH(QString, title);
    const FlowSubgraph s = FlowchartParserSeam::parseSubgraphStart(rest);
    QCOMPARE(s.id, id);
    QCOMPARE(s.title, title);
}

namespace {

// The grammar's patterns as written (ECMAScript), to check the scanner against. They are matched
// anchored at an offset instead of at "^". Three private-use characters stand for what
// ECMAScript cannot say: an id's first character (a letter of any script, a digit or "_"), its
// later characters (letters, marks, digits, "_"; a dot or dash between two of them) and a class name's
// characters (those and "-").
QRegularExpression javaScriptPattern(const QString &pattern)
{
    // The leading "^" has to go, because it would match only at the start of the whole text and
    // not at the offset matchAt() passes. The three replacements below rely on translate() writing
    // the private-use characters as "\x{e000}" and so on.
    QString pcre = EcmaRegex::translate(pattern.startsWith(u'^') ? pattern.mid(1) : pattern);
    pcre.replace(QStringLiteral("\\x{e000}"), QStringLiteral("[\\p{L}\\p{Nd}_]"));
    // Later characters also allow combining marks, which the first may not be: "A" with U+0301 is
    // one id, but a mark alone starts none.
    pcre.replace(QStringLiteral("\\x{e001}"), QStringLiteral("[\\p{L}\\p{M}\\p{Nd}_]"));
    pcre.replace(QStringLiteral("\\x{e002}"), QStringLiteral("[\\p{L}\\p{M}\\p{Nd}_\\-]"));
    const QRegularExpression re(pcre);
    // An invalid expression would simply match nothing and make the reference wrong without a
    // word, so debug builds stop here and name the error.
    Q_ASSERT_X(re.isValid(), "javaScriptPattern", qPrintable(re.errorString()));
    return re;
}

// Matches only if the text fits exactly from the given position; without the anchor option the
// search would move on to a later place. Captured positions still count from the start of the
// whole text, so they can be compared with the scanner's end directly.
QRegularExpressionMatch matchAt(const QRegularExpression &re, const QString &text, qsizetype at)
{
    return re.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
}

// Texts made of the characters the forms care about.
QString randomLine(QRandomGenerator &random)
{
    // Besides the signs of links and shapes there are several kinds of white space, two line
    // terminators, the letters o and x that double as heads, an accented letter, a lone combining
    // mark and an ideograph.
    static const QString alphabet =
        QString::fromUtf16(u"Ab_1 \t\r\u2028\u3000-.=>|[](){}/\\&;xo~@\"<:\u00e9\u0301\u4e2d");
    // The bound is exclusive: the length runs from 0 to 17, so empty lines are among the texts.
    const int length = int(random.bounded(18));
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet[random.bounded(int(alphabet.size()))];
    return out;
}

// Captures the id as group 1. A dot or dash is taken only when the lookahead finds an id character
// behind it, so "A-b" is one id while "A-->" gives just "A".
const QString kId = QStringLiteral("^(\uE000(?:\uE001|[.\\-](?=\uE001))*)");
// The optional ":::" suffix is not captured, so the label stays group 2 in every node pattern it
// is added to.
const QString kClass = QStringLiteral("(?::::\uE002+)?");

// One shape as two pieces of a regular expression; referenceNode() puts the id, the label and the
// class suffix around them.
struct ShapePattern {
    const char *opener;
    const char *closer;
    NodeShape shape;
};

// The order decides, as the first form that fits wins: "(((" must precede "((" and that "(", or
// brackets would end up in labels. Forms with the same opener differ by their closer: "A[/x\]"
// fails as a parallelogram for want of "/]" and fits as a trapezoid. "A[/x]" fits neither and
// falls through to the rectangle with the label "/x".
const ShapePattern shapePatterns[] = {
    {R"(\(\[)", R"(\]\))", NodeShape::stadium},     {R"(\[\[)", R"(\]\])", NodeShape::subroutine},
    {R"(\[\()", R"(\)\])", NodeShape::cylinder},    {R"(\(\(\()", R"(\)\)\))", NodeShape::circle},
    {R"(\(\()", R"(\)\))", NodeShape::circle},      {R"(\{\{)", R"(\}\})", NodeShape::hexagon},
    {R"(\[/)", R"(/\])", NodeShape::parallelogram}, {R"(\[\\)", R"(\\\])", NodeShape::parallelogramAlt},
    {R"(\[/)", R"(\\\])", NodeShape::trapezoid},    {R"(\[\\)", R"(/\])", NodeShape::trapezoidAlt},
    {R"(>)", R"(\])", NodeShape::asymmetric},       {R"(\{)", R"(\})", NodeShape::diamond},
    {R"(\()", R"(\))", NodeShape::rounded},         {R"(\[)", R"(\])", NodeShape::rectangle},
};

// Reads the node at one position the slow and literal way. A double quote and an opening "@{" are
// decided on their own and do not fall back to other forms; after that come the shapes in table
// order, and last the bare id. The result is empty when no node starts at the position.
std::optional<FlowchartLineScanner::NodeMatch> referenceNode(const QString &text, qsizetype at)
{
    struct Form {
        QRegularExpression pattern;
        NodeShape shape;
        bool quoted;
    };
    // Per shape, glued to the id or behind blanks (a flag only glued): the label between double
    // quotes, then the shortest label up to the closer.
    static const QList<Form> forms = [] {
        // Built once, on the first call, since compiling the patterns anew for every position of
        // every line would dominate the test.
        QList<Form> out;
        for (const ShapePattern &p : shapePatterns) {
            // The flag gets no leading blanks, which is why "F >flag]" is not read as a shape.
            const QString opener =
                (p.shape == NodeShape::asymmetric ? QString() : QStringLiteral("\\s*")) + QString::fromUtf8(p.opener);
            const QString closer = QString::fromUtf8(p.closer);
            // The quoted form stands before the plain one of the same shape. Its text may be empty
            // and may hold closers and line breaks, but no quote.
            out.append({javaScriptPattern(kId + opener + QStringLiteral("\\s*\"([^\"]*)\"\\s*") + closer + kClass),
                        p.shape, true});
            // The plain label needs at least one character and stops at the first closer that lets
            // the rest match. The dot does not cross a line terminator, so neither does the label.
            out.append({javaScriptPattern(kId + opener + QStringLiteral("(.+?)") + closer + kClass), p.shape, false});
        }
        return out;
    }();
    // Fits wherever an id starts, so it has to be tried after all shapes; otherwise no shape would
    // be found.
    static const QRegularExpression bare = javaScriptPattern(kId + kClass);
    // Properties up to the first "}" outside quotes; none when it is missing.
    static const QRegularExpression propertiesOpen = javaScriptPattern(kId + QStringLiteral("@\\{"));
    static const QRegularExpression properties =
        javaScriptPattern(kId + QStringLiteral("@\\{(?:[^}\"']|\"[^\"]*\"|'[^']*')*\\}") + kClass);
    // A quoted text standing for a node names and labels it; an empty one is no node.
    static const QRegularExpression quoted = javaScriptPattern(QStringLiteral("\"([^\"]*)\"") + kClass);
    // The position may equal the length of the text, so the bound is checked before the character
    // is read. Both outcomes below return: a quote starts no other form.
    if (at < text.size() && text[at] == u'"') {
        const auto m = matchAt(quoted, text, at);
        // The emptiness is judged after labelText() and trimming, not on the raw capture, so the
        // quoted blank among nodeStarts is no node.
        const QString shown =
            m.hasMatch() ? ecmaTrimmed(FlowchartParserSeam::labelText(m.captured(1))).toString() : QString();
        if (shown.isEmpty())
            return std::nullopt;
        // The cleaned text serves as id and as label, so "User" in quotes and a later quoted
        // mention mean the same node.
        return FlowchartLineScanner::NodeMatch{{shown, shown, NodeShape::rectangle}, m.capturedEnd(0)};
    }
    // Once "@{" follows the id, the block has to be complete. Falling back to the bare id would
    // leave the brace behind as unread text.
    if (matchAt(propertiesOpen, text, at).hasMatch()) {
        const auto m = matchAt(properties, text, at);
        if (!m.hasMatch())
            return std::nullopt;
        // What the properties say is checked by the parser's table; here only where they end.
        auto token = FlowchartLineScanner(m.captured(0)).matchNode(0);
        return FlowchartLineScanner::NodeMatch{token->token, m.capturedEnd(0)};
    }
    // The suffix is optional, so this matches at any position and its end is the given offset when
    // there is no class. That makes it usable below without checking for a match.
    static const QRegularExpression classAfter = javaScriptPattern(QStringLiteral("^") + kClass);
    for (const Form &form : forms) {
        const auto m = matchAt(form.pattern, text, at);
        if (m.hasMatch()) {
            // Label and end of the first fit. Both may be replaced below when the label turns out
            // to hold brackets of its own.
            QString raw = m.captured(2);
            qsizetype end = m.capturedEnd(0);
            // A label closed by a lone bracket takes in the brackets opened inside it, while closing ones
            // follow on the line.
            if ((form.shape == NodeShape::rectangle || form.shape == NodeShape::asymmetric) && !form.quoted) {
                // close is the last bracket accepted as the end of the label, candidate the one
                // just looked at. Only close counts in the end, so a search that fails leaves the
                // first fit as it was.
                qsizetype close = m.capturedEnd(2), candidate = close;
                // Counts the brackets still open in the shortest label. For "Set arr[i] = x]" that
                // label is "Set arr[i", so one is open and the bracket found first belongs to the
                // text.
                qsizetype open = raw.count(u'[') - raw.count(u']');
                while (open > 0) {
                    // Goes on to the next closing bracket. In the example " = x" lies between, the
                    // count drops from 1 to 0, and the label becomes "Set arr[i] = x".
                    const qsizetype next = text.indexOf(u']', candidate + 1);
                    // Left empty when no bracket follows; the test below checks next before it
                    // looks at this text.
                    const QString between = next < 0 ? QString() : text.mid(candidate + 1, next - candidate - 1);
                    if (next < 0 || std::any_of(between.cbegin(), between.cend(), [](QChar c) {
                            return c == u'\n' || c == u'\r' || c == u'\u2028' || c == u'\u2029';
                        }))
                        break;
                    // The extra one is for the bracket at next itself. In "C[a[0] --> D[d]" the
                    // text between opens one more, the count stays 1, no further bracket follows,
                    // and the label remains "a[0".
                    open += between.count(u'[') - between.count(u']') - 1;
                    candidate = next;
                    // Accepted only when everything opened has been closed. As long as something
                    // is open, the search goes on without moving the end.
                    if (open <= 0)
                        close = candidate;
                }
                // Applies only when the end has moved. The class suffix must then be looked for
                // again behind the new bracket, because the first match looked for it behind the
                // old one.
                if (close != m.capturedEnd(2)) {
                    raw = text.mid(m.capturedStart(2), close - m.capturedStart(2));
                    end = matchAt(classAfter, text, close + 1).capturedEnd(0);
                }
            }
            // A plain label is trimmed before labelText() sees it, so quotes behind blanks stand
            // at its ends. A quoted one is handed over with its blanks.
            const QString label = form.quoted ? raw : ecmaTrimmed(raw).toString();
            return FlowchartLineScanner::NodeMatch{{m.captured(1), FlowchartParserSeam::labelText(label), form.shape},
                                                   end};
        }
    }
    const auto m = matchAt(bare, text, at);
    if (!m.hasMatch())
        return std::nullopt;
    // No label marks this as a mere mention, and the shape is just the default that goes with it.
    return FlowchartLineScanner::NodeMatch{{m.captured(1), std::nullopt, NodeShape::rectangle}, m.capturedEnd(0)};
}

// Reads the link at one position, trying invisible links, then an edge id, then the list of forms
// in order. The result is empty when none fits.
std::optional<FlowchartLineScanner::EdgeMatch> referenceEdge(const QString &text, qsizetype at)
{
    // One way to write a link. The order of the table matters: forms with a label come before the
    // bare ones, since "-->" alone would also fit the beginning of "-->|yes|".
    struct Form {
        const char *pattern;
        EdgeLineStyle style;
        // Also true for circles and crosses: it says that there is a head, and the field head says
        // which.
        bool arrow;
        bool glued = false; // the label trimmed, and no form when that leaves nothing
        EdgeHead head = EdgeHead::arrow;
    };
    // A glued label begins right behind the opening half and holds no closing half.
    static const Form forms[] = {
        {R"(^-{2,}>\s*\|(.+?)\|)", EdgeLineStyle::solid, true},
        {R"(^-{3,}\s*\|(.+?)\|)", EdgeLineStyle::solid, false},
        {R"(^-\.+->\s*\|(.+?)\|)", EdgeLineStyle::dotted, true},
        {R"(^-\.+-\s*\|(.+?)\|)", EdgeLineStyle::dotted, false},
        {R"(^={2,}>\s*\|(.+?)\|)", EdgeLineStyle::thick, true},
        {R"(^={3,}\s*\|(.+?)\|)", EdgeLineStyle::thick, false},
        {R"(^-{2,}o(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::solid, true, false, EdgeHead::circle},
        {R"(^-{2,}x(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::solid, true, false, EdgeHead::cross},
        {R"(^-\.+-o(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::dotted, true, false, EdgeHead::circle},
        {R"(^-\.+-x(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::dotted, true, false, EdgeHead::cross},
        {R"(^={2,}o(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::thick, true, false, EdgeHead::circle},
        {R"(^={2,}x(?!\uE001)\s*\|(.+?)\|)", EdgeLineStyle::thick, true, false, EdgeHead::cross},
        {R"(^--\s+(.+?)\s+-->)", EdgeLineStyle::solid, true},
        {R"(^--\s+(.+?)\s+--o(?!\uE001))", EdgeLineStyle::solid, true, false, EdgeHead::circle},
        {R"(^--\s+(.+?)\s+--x(?!\uE001))", EdgeLineStyle::solid, true, false, EdgeHead::cross},
        {R"(^--\s+(.+?)\s+---)", EdgeLineStyle::solid, false},
        {R"(^-\.\s+(.+?)\s+\.->)", EdgeLineStyle::dotted, true},
        {R"(^-\.\s+(.+?)\s+\.-o(?!\uE001))", EdgeLineStyle::dotted, true, false, EdgeHead::circle},
        {R"(^-\.\s+(.+?)\s+\.-x(?!\uE001))", EdgeLineStyle::dotted, true, false, EdgeHead::cross},
        {R"(^-\.\s+(.+?)\s+\.-)", EdgeLineStyle::dotted, false},
        {R"(^==\s+(.+?)\s+==>)", EdgeLineStyle::thick, true},
        {R"(^==\s+(.+?)\s+==o(?!\uE001))", EdgeLineStyle::thick, true, false, EdgeHead::circle},
        {R"(^==\s+(.+?)\s+==x(?!\uE001))", EdgeLineStyle::thick, true, false, EdgeHead::cross},
        {R"(^==\s+(.+?)\s+===)", EdgeLineStyle::thick, false},
        {R"(^-{2,}(?![\s\->.=|<])((?:(?!-{2,}>|-{3,}).)+?)-{2,}>)", EdgeLineStyle::solid, true, true},
        {R"(^--(?![\s\->.=|<])((?:(?!-{2,}>|-{3,}).)+?)-{3,})", EdgeLineStyle::solid, false, true},
        {R"(^-\.(?![\s\->.=|<])((?:(?!\.-).)+?)\.->)", EdgeLineStyle::dotted, true, true},
        {R"(^-\.(?![\s\->.=|<])((?:(?!\.-).)+?)\.-)", EdgeLineStyle::dotted, false, true},
        {R"(^={2,}(?![\s\->.=|<])((?:(?!={2,}>|={3,}).)+?)={2,}>)", EdgeLineStyle::thick, true, true},
        {R"(^==(?![\s\->.=|<])((?:(?!={2,}>|={3,}).)+?)={3,})", EdgeLineStyle::thick, false, true},
        {R"(^-{2,}>)", EdgeLineStyle::solid, true},
        {R"(^-{2,}o(?!\uE001))", EdgeLineStyle::solid, true, false, EdgeHead::circle},
        {R"(^-{2,}x(?!\uE001))", EdgeLineStyle::solid, true, false, EdgeHead::cross},
        {R"(^-{3,})", EdgeLineStyle::solid, false},
        {R"(^-\.+->)", EdgeLineStyle::dotted, true},
        {R"(^-\.+-o(?!\uE001))", EdgeLineStyle::dotted, true, false, EdgeHead::circle},
        {R"(^-\.+-x(?!\uE001))", EdgeLineStyle::dotted, true, false, EdgeHead::cross},
        {R"(^-\.+-)", EdgeLineStyle::dotted, false},
        {R"(^={2,}>)", EdgeLineStyle::thick, true},
        {R"(^={2,}o(?!\uE001))", EdgeLineStyle::thick, true, false, EdgeHead::circle},
        {R"(^={2,}x(?!\uE001))", EdgeLineStyle::thick, true, false, EdgeHead::cross},
        {R"(^={3,})", EdgeLineStyle::thick, false},
    };
    struct Compiled {
        QRegularExpression pattern;
        // Points into withQuoted, a static list that does not change after it is built, so the
        // pointer stays valid for later calls.
        const Form *form;
        bool bothEnds;
    };
    // "<" and an arrow form: heads at both ends; no other form starts with "<". A circle or
    // cross before any form is a plain start.
    // Each label between bars may stand in double quotes, which may then hold a bar.
    static const std::vector<Form> withQuoted = [] {
        // The forms hold bare character pointers, so the texts made here need an owner that lives
        // as long as they do.
        static std::vector<std::string> texts;
        // Needed for correctness, not for speed: if the vector grew, its strings would move, and a
        // short one takes its characters along, which would leave earlier c_str() pointers
        // dangling. At most one text is added per form, so this size is enough.
        texts.reserve(std::size(forms));
        std::vector<Form> out;
        for (const Form &f : forms) {
            const std::string pattern = f.pattern;
            const std::string bars = R"(\|(.+?)\|)";
            // Picks the patterns that end in a label between bars. The length is compared first,
            // so the subtraction behind it can't wrap below zero.
            if (pattern.size() > bars.size() && pattern.compare(pattern.size() - bars.size(), bars.size(), bars) == 0) {
                // Swaps the ending and keeps the link part: a label of any text up to the next bar
                // becomes one in quotes, with blanks allowed between quote and bar.
                texts.push_back(pattern.substr(0, pattern.size() - bars.size()) + R"re(\|\s*"([^"]*)"\s*\|)re");
                // Placed directly before the plain form, so it is tried first. Otherwise the label
                // of |"a | b"| would end at the bar inside the quotes.
                out.push_back({texts.back().c_str(), f.style, f.arrow, f.glued, f.head});
            }
            out.push_back(f);
        }
        return out;
    }();
    // The three groups begin with different characters and can't compete for one position; within
    // a group the order of the table has to be kept. The "+ 1" skips each pattern's "^", which
    // would stand behind the added character and so never match.
    static const QList<Compiled> patterns = [] {
        QList<Compiled> out;
        for (const Form &f : withQuoted)
            if (f.arrow && f.head == EdgeHead::arrow)
                out.append({javaScriptPattern(QStringLiteral("<") + QString::fromUtf8(f.pattern + 1)), &f, true});
        // A circle or cross start heads both ends when the end has the same head.
        for (const Form &f : withQuoted) {
            // A circle at the start is always read, but it shows only with a circle at the end:
            // "o--o" has both heads, while "o-->" is an ordinary arrow.
            out.append({javaScriptPattern(QStringLiteral("o") + QString::fromUtf8(f.pattern + 1)), &f,
                        f.arrow && f.head == EdgeHead::circle});
            // The same for crosses, so "x--o" gives only the circle at its end.
            out.append({javaScriptPattern(QStringLiteral("x") + QString::fromUtf8(f.pattern + 1)), &f,
                        f.arrow && f.head == EdgeHead::cross});
        }
        for (const Form &f : withQuoted)
            out.append({javaScriptPattern(QString::fromUtf8(f.pattern)), &f, false});
        return out;
    }();
    static const QRegularExpression invisible = javaScriptPattern(QStringLiteral("^~{3,}"));
    // The lookahead leaves "e1@{" alone, as that opens properties. Only an "@" with something else
    // behind it, or nothing, ends an edge id.
    static const QRegularExpression edgeId =
        javaScriptPattern(QStringLiteral("^\uE000(?:\uE001|[.\\-](?=\uE001))*@(?!\\{)"));
    if (const auto m = matchAt(invisible, text, at); m.hasMatch()) {
        // A hidden link has neither head nor label, and its solid style is only the default. The
        // flag set next is what tells it from a plain line.
        FlowEdgeInfo info{EdgeLineStyle::solid, false, std::nullopt};
        info.invisible = true;
        return FlowchartLineScanner::EdgeMatch{info, m.capturedEnd(0)};
    }
    // Reads on behind the "@" by calling itself. Each id takes at least two characters, so this
    // ends even for several ids in a row, and when no link follows the answer is none.
    if (const auto m = matchAt(edgeId, text, at); m.hasMatch())
        return referenceEdge(text, m.capturedEnd(0));
    for (const Compiled &c : patterns) {
        const auto m = matchAt(c.pattern, text, at);
        if (!m.hasMatch())
            continue;
        // Stays empty for forms without a capture, so a link without a label is told from one
        // whose label cleans up to nothing.
        std::optional<QString> label;
        if (c.pattern.captureCount() > 0)
            label = FlowchartParserSeam::labelText(m.captured(1));
        // A glued label that labelText() and trimming leave empty does not count as a match, and
        // the search goes on with the remaining forms.
        if (c.form->glued) {
            label = ecmaTrimmed(*label).toString();
            if (label->isEmpty())
                continue;
        }
        FlowEdgeInfo info{c.form->style, c.form->arrow, label};
        info.hasArrowStart = c.bothEnds;
        info.head = c.form->head;
        return FlowchartLineScanner::EdgeMatch{info, m.capturedEnd(0)};
    }
    return std::nullopt;
}

// Turns a result into text, so that one QCOMPARE covers token, shape and end and a failure prints
// all of them side by side.
QString describe(const std::optional<FlowchartLineScanner::NodeMatch> &m)
{
    if (!m)
        return QStringLiteral("none");
    // The three texts are filled in by one call, so a marker inside a label is not replaced by the
    // next text. The end comes in a second call, which is fine because the test lines hold no
    // percent sign.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(m->token.id, m->token.label.value_or(QStringLiteral("<none>")), nodeShapeText(m->token.shape))
        .arg(m->end);
}

QString describe(const std::optional<FlowchartLineScanner::EdgeMatch> &m)
{
    if (!m)
        return QStringLiteral("none");
    // The label stands in angle brackets to show blanks at its ends. The end position is compared
    // too, since a wrong one would make the tokenizer go on at the wrong place.
    return QStringLiteral("%1|%2|%3|%4")
               .arg(edgeLineStyleText(m->info.lineStyle), headsText(m->info),
                    m->info.label ? QLatin1Char('<') + *m->info.label + QLatin1Char('>') : QStringLiteral("<none>"))
               .arg(m->end) +
           QString();
}

// Prefixes that reach the interesting forms more often than chance.
const char *const nodeStarts[] = {"A",   "A[",   "A(",  "A[/",  "A[\\",          "A{",    "A>",   "A([",     "A[(",
                                  "A((", "A{{",  "A[[", "A[\"", "A(\"",          "A[ \"", "A:::", "\u00e9[", "A\u0301(",
                                  "A [", "A-b(", "A@{", "A(((", "A@{ label: \"", "a-",    "A  {", "\"A b\"", "\" \""};
// The starts cover all strokes, heads at either end, quoted labels, invisible links and edge ids.
// With 30 entries and 2500 rounds, each one is used 83 or 84 times.
const char *const edgeStarts[] = {
    "--",   "-- ",  "-->|", "---|", "-.-",  "-.->|", "==>|", "===",    "--  ",     "-->",
    "<-->", "<-- ", "-. ",  "== ",  "--->", "-..->", "<==",  "--> |",  "<-.->",    "--o",
    "--x|", "o--",  "x==",  "~~~",  "e1@",  "-.-x",  "A@--", "-->|\"", "--> | \"", "-.-|\""};

} // namespace

namespace {

// Random lines after each start, read at every position by a fresh scanner and by one scanner
// walking the positions in order, against the patterns.
template <typename Match, typename Reference, size_t N>
void compareWithPatterns(quint32 seed, const char *const (&starts)[N], Match match, Reference reference)
{
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    QRandomGenerator random(seed);
    for (int round = 0; round < 2500; ++round) {
        // The starts are taken in turn and two random pieces follow, so up to 34 characters come
        // behind each start.
        const QString text = QString::fromUtf8(starts[round % N]) + randomLine(random) + randomLine(random);
        // Lives for the whole line, so anything it remembers from earlier positions has to agree
        // with what a new scanner finds.
        FlowchartLineScanner walking(text);
        // Includes the position behind the last character, where the scanner must report none
        // instead of reading past the end.
        for (qsizetype at = 0; at <= text.size(); ++at) {
            FlowchartLineScanner fresh(text);
            const QString expected = describe(reference(text, at));
            // Checked before the walking scanner: a failure here means the reading itself is
            // wrong, while one on the next line alone points to state kept between calls.
            QCOMPARE(describe(match(fresh, at)), expected);
            QCOMPARE(describe(match(walking, at)), expected);
        }
    }
}

} // namespace

// The reference takes the content of "@{" blocks from the scanner itself, so for those this test
// checks where they end and parses() checks what they mean.
void TestFlowchartParser::nodeFormsMatchThePatterns()
{
    compareWithPatterns(
        20240515, nodeStarts, [](FlowchartLineScanner &s, qsizetype at) { return s.matchNode(at); }, referenceNode);
}

// Compares matchEdge() with referenceEdge() at every position, including those in the middle of a
// link, where a shorter link may start.
void TestFlowchartParser::edgeFormsMatchThePatterns()
{
    compareWithPatterns(
        777, edgeStarts, [](FlowchartLineScanner &s, qsizetype at) { return s.matchEdge(at); }, referenceEdge);
}

void TestFlowchartParser::linePatterns_data()
{
    // Each line pattern, through the only place it is used: a line after the header.
    QTest::addColumn<QString>("line");
    // Expected text of subgraphsOf(); an empty one means that the line opens no subgraph.
    QTest::addColumn<QString>("subgraphs");
    QTest::newRow("bracket") << "subgraph one [Group]"
                             << "one:Group:X";
    // Tabs count as white space before, between and behind the parts.
    QTest::newRow("bracket, tabs") << "\tsubgraph\tone\t[Group]\t"
                                   << "one:Group:X";
    // The title runs to the last bracket on the line, so the one after "a" is part of it.
    QTest::newRow("bracket title with brackets") << "subgraph one [a] b]"
                                                 << "one:a] b:X";
    QTest::newRow("bracket glued to the id") << "subgraph one[Group]"
                                             << "one:Group:X";
    // A carriage return inside the title is a line terminator, which the title can't contain, and
    // so no subgraph results.
    QTest::newRow("bracket with a line terminator") << QString::fromUtf16(u"subgraph one [a\rb]") << "";
    // The no-break space is white space for ECMAScript and separates the keyword from the title,
    // whereas U+0085 in the next row is not.
    QTest::newRow("no-break space separates") << QString::fromUtf16(u"subgraph\u00A0x") << "x:x:X";
    QTest::newRow("next line does not") << QString::fromUtf16(u"subgraph\u0085x") << "";
    QTest::newRow("capitals") << "SubGraph Big One"
                              << "Big_One:Big One:X";
    QTest::newRow("plain title with a line terminator") << QString::fromUtf16(u"subgraph a\u2029b") << "";
    // The 3000 blanks behind the keyword are skipped. Those inside the title stay in the title,
    // and each becomes one underscore in the id.
    QTest::newRow("long white space") << QStringLiteral("subgraph") + QString(3000, QLatin1Char(' ')) +
                                             QStringLiteral("a") + QString(3000, QLatin1Char(' ')) + QStringLiteral("b")
                                      << QStringLiteral("a") + QString(3000, QLatin1Char('_')) + QStringLiteral("b:a") +
                                             QString(3000, QLatin1Char(' ')) + QStringLiteral("b:X");
}

// Puts the row's line between a node outside and a node inside, so each expected subgraph has X as
// its member and X0 shows that nothing before the line is taken in.
void TestFlowchartParser::linePatterns()
{
    QFETCH(QString, line);
    QFETCH(QString, subgraphs);
    // The line opens a subgraph (or is a statement); X is its member; END closes it.
    const FlowchartModel m =
        FlowchartParser().parse(QStringLiteral("graph TD\nX0\n") + line + QStringLiteral("\nX\nEND"));
    QCOMPARE(subgraphsOf(m), subgraphs);
}

// Reads large input in two shapes, many short lines and one very long line, to show that neither
// depth nor length is limited at these sizes.
void TestFlowchartParser::longChainParses()
{
    QString source = QStringLiteral("graph TD\n");
    // Each line shares a node with the one before, so 10000 edges make 10001 nodes, from N0 to
    // N10000.
    for (int i = 0; i < 10000; ++i)
        source += QStringLiteral("N%1 --> N%2\n").arg(i).arg(i + 1);
    const FlowchartModel m = FlowchartParser().parse(source);
    QCOMPARE(m.nodes().size(), 10001);
    QCOMPARE(m.edges.size(), 10000);
    QCOMPARE(m.edges.last().to, QStringLiteral("N10000"));
    // One long line of chained forms is read to its end.
    QString line = QStringLiteral("graph LR\nA0");
    // The loop runs from 1 to 4999. With A0 that makes 5000 nodes and 4999 edges on a single line.
    for (int i = 1; i < 5000; ++i)
        line += QStringLiteral(" -- x ---A%1[/x]").arg(i);
    const FlowchartModel chained = FlowchartParser().parse(line);
    QCOMPARE(chained.nodes().size(), 5000);
    QCOMPARE(chained.edges.size(), 4999);
    // "[/x]" begins like a slanted shape but lacks its closer, so all nodes fall back to
    // rectangles whose label keeps the slash.
    QCOMPARE(chained.nodes().last().label, QStringLiteral("/x"));
}

namespace {

// "fill=#ff0000 stroke=- color=- width=2 dashed" for what a style sets.
QString styleText(const FlowStyle &style)
{
    // Alpha is written only when the colour is not opaque, and then it comes first, as Qt's
    // HexArgb does: half-transparent blue reads "#800000ff". A colour that is not set gives a
    // dash.
    const auto colour = [](const std::optional<QColor> &c) {
        return c ? c->name(c->alpha() == 255 ? QColor::HexRgb : QColor::HexArgb) : QStringLiteral("-");
    };
    return QStringLiteral("fill=%1 stroke=%2 color=%3 width=%4%5")
        .arg(colour(style.fill), colour(style.stroke), colour(style.color),
             style.strokeWidth ? QString::number(*style.strokeWidth) : QStringLiteral("-"),
             style.dashed ? QStringLiteral(" dashed") : QString());
}

} // namespace

void TestFlowchartParser::stylingLinesStyleNodesAndEdges_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("nodeStyles"); // "id: style" for each node styled
    QTest::addColumn<QStringList>("edgeStyles"); // "number: style" for each edge styled
    // Classes are resolved after the whole chart is read, as both are used before their classDef
    // lines. A class line may name several nodes, separated by commas.
    QTest::newRow("class defined after its use, ::: and class lines")
        << "graph TD\nA:::ok --> B\nclass B,C bad;\nC\nclassDef ok fill:#9f6,stroke:#333,stroke-width:2px;\n"
           "classDef bad fill:#f00,color:#fff"
        << QStringList{"A: fill=#99ff66 stroke=#333333 color=- width=2", "B: fill=#ff0000 stroke=- color=#ffffff width=-",
                       "C: fill=#ff0000 stroke=- color=#ffffff width=-"}
        << QStringList{};
    // A takes its fill from the class hot and its stroke from the style line, which wins over the
    // classes. B has no class of its own and gets the default one. The dash pattern is kept just
    // as "dashed".
    QTest::newRow("style over class over default")
        << "graph TD\nA --> B\nclassDef default fill:#eee,stroke:#999\nclassDef hot fill:#f96\nclass A hot\n"
           "style A stroke:#f66,stroke-width:3px,stroke-dasharray: 5 5"
        << QStringList{"A: fill=#ff9966 stroke=#ff6666 color=- width=3 dashed",
                       "B: fill=#eeeeee stroke=#999999 color=- width=-"}
        << QStringList{};
    // The hex form in the source has alpha last and Qt prints it first, so "#ff000080" becomes
    // "#80ff0000"; an alpha of 0.5 rounds to hex 80. Unknown properties and "!important" are
    // skipped. C has no value that can be read, so its style stays empty and it is not listed.
    QTest::newRow("colour forms, unknown properties and values")
        << "graph TD\nA\nB\nC\nstyle A fill:rgb(255, 0, 0),stroke:rgba(0,0,255,0.5),font-size:20px\n"
           "style B fill:#ff000080,color:red !important\nstyle C fill:nonsense,stroke-width:wide,color:#12"
        << QStringList{"A: fill=#ff0000 stroke=#800000ff color=- width=-",
                       "B: fill=#80ff0000 stroke=- color=#ff0000 width=-"}
        << QStringList{};
    // The default comes later in the source and still lies under the numbered line, so edge 1
    // stays red. The invisible link counts as edge 2, and the number 7 is ignored without spoiling
    // the 1 beside it.
    QTest::newRow("linkStyle: default under the numbered lines, numbers past the edges ignored")
        << "graph LR\nA --> B --> C\nA ~~~ C\nlinkStyle 1,7 stroke:#f00,stroke-width:4px\nlinkStyle default stroke:#0a0"
        << QStringList{}
        << QStringList{"0: fill=- stroke=#00aa00 color=- width=-", "1: fill=- stroke=#ff0000 color=- width=4",
                       "2: fill=- stroke=#00aa00 color=- width=-"};
    // The name one belongs to a subgraph, so its style line reaches no node and creates none.
    QTest::newRow("click and a style of a subgraph change no node")
        << "graph TD\nsubgraph one\nA\nend\nclick A callback\nstyle one fill:#f00" << QStringList{} << QStringList{};
}

// Collects only nodes and edges whose style is not empty, so a row also fails when a style lands
// on something it does not name.
void TestFlowchartParser::stylingLinesStyleNodesAndEdges()
{
    QFETCH(QString, source);
    QFETCH(QStringList, nodeStyles);
    QFETCH(QStringList, edgeStyles);
    const FlowchartModel m = FlowchartParser().parse(source);
    // Styling lines must count as read even when they change nothing, so none of the rows may
    // leave anything in unread.
    QVERIFY(m.unread.isEmpty());
    QStringList nodes, edges;
    for (const FlowNode &n : m.nodes())
        if (!n.style.isEmpty())
            nodes << n.id + QStringLiteral(": ") + styleText(n.style);
    // Edges are numbered from zero in the order of the model, which is how linkStyle refers to
    // them.
    for (qsizetype i = 0; i < m.edges.size(); ++i)
        if (!m.edges[i].style.isEmpty())
            edges << QString::number(i) + QStringLiteral(": ") + styleText(m.edges[i].style);
    QCOMPARE(nodes, nodeStyles);
    QCOMPARE(edges, edgeStyles);
}

// The .moc file below is needed because a class with Q_OBJECT declared in a .cpp file has its
// meta-object code generated into it. It has to come after the class, which that code refers to.
SOLVANE_TEST_MAIN(TestFlowchartParser)
#include "tst_flowchart_parser.moc"
