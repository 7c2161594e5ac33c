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
    bool operator==(const FlowNodeToken &other) const = default;
};

struct FlowEdgeInfo {
    EdgeLineStyle lineStyle = EdgeLineStyle::solid;
    bool hasArrow = true;
    std::optional<QString> label;
    bool operator==(const FlowEdgeInfo &other) const = default;
};

using FlowToken = std::variant<FlowNodeToken, FlowEdgeInfo>;

// Reads the node and edge forms of one line at given positions. Each form is the first of the
// grammar's patterns that matches there (the shortest label up to the shape's closing sequence,
// no line terminator inside). The closing sequences are found through searches that remember
// their last answer, so reading a whole line from left to right is one pass over it: trying the
// patterns one by one would rescan the rest of the line on every failed attempt.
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

    enum Closer { stadiumEnd, doubleSquare, cylinderEnd, doubleRound, doubleCurly, slashSquare, backslashSquare,
                  square, curly, round, pipe, closerCount };

    ForwardSearch literal(QStringView needle);
    // A white-space character whose run of white space is followed by the needle.
    ForwardSearch spaceBefore(QStringView needle);
    std::optional<QString> labelUpTo(Closer closer, qsizetype labelStart, qsizetype *end);
    std::optional<EdgeMatch> matchSpacedLabel(qsizetype at, QStringView closer, ForwardSearch &search,
                                              bool hasArrow);

    QStringView _text;
    std::array<std::optional<ForwardSearch>, closerCount> _closers;
    ForwardSearch _lineEnds;
    ForwardSearch _spacedArrow; // "\s+-->"
    ForwardSearch _spacedLine;  // "\s+---"
};

class FlowchartParser : public DiagramParser<FlowchartModel> {
public:
    FlowchartModel parse(const QString &source) override;

    static FlowDirection _parseDirection(const QString &text);
    // The node and edge tokens of a statement, up to the first text no pattern reads.
    static QList<FlowToken> _tokenize(QStringView line);
    // Every word of the line that could be an id (labels included), in order, without the
    // grammar's keywords.
    static QStringList _extractNodeIds(QStringView line);

private:
    static void _parseStatement(QStringView line, FlowchartModel &model);
    static const FlowNode &_ensureNode(const FlowNodeToken &token, FlowchartModel &model);
};
