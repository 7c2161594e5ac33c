#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/flowchart/flowchart_model.h"

#include <QStringView>

#include <array>
#include <functional>
#include <optional>
#include <variant>

// A node form read from a line: an id with a shape and label, or a bare reference (no label).
struct FlowNodeToken {
    QString id;
    std::optional<QString> label;
    NodeShape shape = NodeShape::rectangle;
    // "A@{ shape: diamond }": a shape without a label; the node keeps the label it has.
    bool shapeOnly = false;
    // "e1@{ animate: true }": properties that name neither shape nor label.
    bool propertiesOnly = false;
    QString className = {}; // ":::name"
    bool operator==(const FlowNodeToken &other) const = default;
};

struct FlowEdgeInfo {
    EdgeLineStyle lineStyle = EdgeLineStyle::solid;
    bool hasArrow = true;
    std::optional<QString> label;
    bool hasArrowStart = false;
    bool invisible = false; // "~~~": places its nodes, draws nothing
    EdgeHead head = EdgeHead::arrow;
    int length = 1; // layers spanned at least: "--->" is 2
    bool operator==(const FlowEdgeInfo &other) const = default;
};

// "&" between the nodes of a group ("A & B --> C"), ";" at the end of a statement.
enum class FlowSeparator { ampersand, statementEnd };

using FlowToken = std::variant<FlowNodeToken, FlowEdgeInfo, FlowSeparator>;

// Reads the node and edge forms of one line at given positions. Each form is the first of the
// grammar's patterns that matches there (the shortest label up to the shape's closing sequence,
// no line terminator inside; a "]" that closes a "[" opened in the label belongs to it). The
// closing sequences are found through searches that remember their last answer, so reading a
// whole line from left to right is one pass over it: trying the patterns one by one would rescan
// the rest of the line on every failed attempt.
//
// Ids begin with a letter of any script or "_" and go on with letters, marks, digits and "_". A
// node may carry a class (":::name", read and not kept). A "-" between two id characters belongs
// to the id ("api-gateway"), and blanks may stand between an id and its shape ("A [Start]"). A
// label in double quotes loses them, and may then hold its shape's closing sequence and line
// ends; "<br>" and "\n" in a label are line breaks. "A@{ shape: diamond, label: "Ok?" }" gives
// the shape and label by name.
//
// Edges: a stroke of "-", "-." or "=" ending in ">" (an arrow) or not (a line) of any length from
// "-->", "---", "-.->", "-.-", "==>" and "===" on (a circle or cross head for the ">": "--o",
// "==x"), with a label between bars after it
// ("-->|yes|", white space allowed before the bar) or between its two halves ("-- yes -->",
// "-. yes .->", "== yes ==>", "-- yes --o"); a leading "<", "o" or "x" puts the same head at the
// start too ("<-->", "o--o"), and one unlike the end's is a plain start, as Mermaid reads it.
class FlowchartLineScanner {
public:
    struct NodeMatch {
        FlowNodeToken token;
        qsizetype end = 0; // just behind the matched text
    };
    struct EdgeMatch {
        FlowEdgeInfo info;
        qsizetype end = 0;
    };

    explicit FlowchartLineScanner(QStringView line);

    std::optional<NodeMatch> matchNode(qsizetype at);
    std::optional<EdgeMatch> matchEdge(qsizetype at);

private:
    // The first position at or after a start where a condition holds (-1: none).
    class ForwardSearch {
    public:
        explicit ForwardSearch(std::function<qsizetype(qsizetype)> scan) : _scan(std::move(scan)) {}
        qsizetype find(qsizetype start);

    private:
        std::function<qsizetype(qsizetype)> _scan;
        qsizetype _from = -1;
        qsizetype _found = -1;
    };

    enum Closer {
        stadiumEnd,
        doubleSquare,
        cylinderEnd,
        tripleRound,
        doubleRound,
        doubleCurly,
        slashSquare,
        backslashSquare,
        square,
        curly,
        round,
        pipe,
        closerCount
    };
    // The labelled forms between the two halves of a stroke.
    enum Spaced {
        solidArrow,
        solidCircle,
        solidCross,
        solidLine,
        dottedArrow,
        dottedCircle,
        dottedCross,
        dottedLine,
        thickArrow,
        thickCircle,
        thickCross,
        thickLine,
        spacedCount
    };

    struct Stroke {
        EdgeLineStyle lineStyle;
        bool hasArrow;
        qsizetype end;
        EdgeHead head = EdgeHead::arrow;
        int length = 1;
    };

    ForwardSearch literal(QStringView needle);
    // A white-space character whose run of white space is followed by the spaced form's closer.
    ForwardSearch spaceBefore(Spaced form);
    // The length of the spaced form's closer at a position (0: none there), which may be drawn
    // out ("-- text --->"), and the layers that gives the edge.
    qsizetype closerAt(Spaced form, qsizetype at, int *length = nullptr) const;
    std::optional<QString> labelUpTo(Closer closer, qsizetype labelStart, qsizetype *end);
    // ["text"] and its kin: the label between double quotes, white space allowed around them.
    std::optional<QString> quotedLabelUpTo(Closer closer, qsizetype labelStart, qsizetype *end);
    // "@{ key: value, … }" behind an id, up to its "}" outside quotes.
    std::optional<NodeMatch> properties(const QString &id, qsizetype open) const;
    qsizetype spaceEnd(qsizetype at);
    qsizetype classEnd(qsizetype at) const;
    // The token with the class written behind it at `at`, and where the match ends.
    NodeMatch withClass(FlowNodeToken token, qsizetype at) const;
    std::optional<Stroke> stroke(qsizetype at) const;
    std::optional<EdgeMatch> matchOneWay(qsizetype at);
    std::optional<EdgeMatch> matchSpacedLabel(qsizetype at, Spaced form);
    // A label glued to both halves of a stroke: "--Yes-->", "---No-->", "-.text.->", "==text==>".
    std::optional<EdgeMatch> matchGluedLabel(qsizetype at) const;

    QStringView _text;
    std::array<std::optional<ForwardSearch>, closerCount> _closers;
    std::array<std::optional<ForwardSearch>, spacedCount> _spaced;
    ForwardSearch _lineEnds;
    ForwardSearch _quotes;
    ForwardSearch _nonSpace;
};

class FlowchartParser : public DiagramParser<FlowchartModel> {
public:
    FlowchartModel parse(const QString &source) override;

private:
    friend struct FlowchartParserSeam;
    // The scanner shows labels as the parser does.
    friend class FlowchartLineScanner;

    static FlowDirection _parseDirection(const QString &text);
    // The tokens of a line's statements, or none when some of the line cannot be read: a line is
    // read whole or not at all.
    static std::optional<QList<FlowToken>> _tokenize(QStringView line);
    // A subgraph's title as written after "subgraph": the id and the title in brackets
    // ("one [Title]", "one[\"Title\"]"), or the title alone, which then also names it; quotes
    // around a title are dropped.
    static FlowSubgraph _parseSubgraphStart(const QString &rest);
    // A label as shown: without the double quotes around it, a Markdown string without its
    // backquotes and marks, "<br>" and "\n" as line breaks, entity codes decoded.
    static QString _labelText(QStringView label);
    // The text between the quotes, or of an unquoted label, as shown.
    static QString _shownText(const QString &text);
    // The shape a "shape:" value names ("diamond", "cyl", "lean-r", …); a plain box for the rest.
    static NodeShape _namedShape(QStringView name);
    // The lines of the source joined where a quoted label or a "@{ … }" runs on over several, with
    // comments cut and blanks trimmed; empty lines are dropped.
    static QStringList _statementLines(const QString &source);
    static void _parseStatements(const QList<FlowToken> &tokens, FlowchartModel &model);
    // The styling lines, kept until the end: classes may be defined after their use.
    struct Styling;
    // Reads a "style", "classDef", "class" or "linkStyle" line (a "click" line is passed over);
    // false for any other line.
    static bool _readStyling(const QString &line, Styling &styling);
    static void _applyStyling(const Styling &styling, FlowchartModel &model);
    static const FlowNode &_ensureNode(const FlowNodeToken &token, FlowchartModel &model);
};
