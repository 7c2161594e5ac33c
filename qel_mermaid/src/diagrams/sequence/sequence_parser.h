#pragma once

#include "core/diagram_pipeline.h"
#include "diagrams/sequence/sequence_model.h"

#include <QStringView>

#include <optional>

// Reads the line-based subset of the sequence language: a title, participants and actors with
// aliases (also after "create", which brings them in later), "destroy", boxes around participants,
// messages with the eight arrows and the two with a head at both ends (numbered after
// "autonumber", with the activation shorthand), notes, activations and nested blocks with their
// sections ("else", "and" in par, "option" in critical); "<br>" in texts breaks the line, a
// semicolon may end a statement. "link", "links", "accTitle" and "accDescr" lines are read and
// draw nothing; any other line that is no
// statement is skipped. The only failure is nesting deeper than DiagramPipelineBase::maxNestingDepth.
class SequenceParser : public DiagramParser<SequenceModel> {
public:
    SequenceModel parse(const QString &source) override;

    // Where the first arrow of a line starts and how long it is.
    struct ArrowMatch {
        qsizetype start = 0;
        qsizetype length = 0;
        MessageType type = MessageType::solidArrow;
    };

private:
    friend struct SequenceParserSeam;

    // The leftmost arrow, "--" tried before "-" at each position, then ">>", ">", "x" and ")".
    static std::optional<ArrowMatch> _findArrow(QStringView line);
    // The type of a written arrow ("-->>" is dottedArrow); none for any other text.
    static std::optional<MessageType> _matchArrowType(QStringView arrow);
    // The lower-cased keyword: "opt" is optBlock, "break" breakBlock, anything unlisted rect.
    static BlockType _parseBlockType(QStringView keyword);
    // What follows "box": the label after the colour, if a colour is written first.
    static QString _boxLabel(const QString &rest);
    struct Context;
    // A message line, and the activation its shorthand ("+" or "-" before the receiver) asks for.
    struct ParsedMessage {
        MessageEvent message;
        std::optional<Activation> activation;
    };
    static std::vector<SequenceEvent> _parseEvents(Context &context, qsizetype start, qsizetype end);
    static std::optional<ParsedMessage> _tryParseMessage(Context &context, const QString &line);
    // An "autonumber" line: numbering on (from a start, by a step) or off; false for any other line.
    static bool _readAutonumber(Context &context, const QString &line);
};
