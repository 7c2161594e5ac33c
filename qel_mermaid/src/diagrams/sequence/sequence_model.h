#pragma once

#include "core/diagram_model.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

enum class MessageType {
    solidLine,       // ->
    dottedLine,      // -->
    solidArrow,      // ->>
    dottedArrow,     // -->>
    solidCross,      // -x
    dottedCross,     // --x
    solidOpenArrow,  // -)
    dottedOpenArrow, // --)
};

enum class NotePosition { leftOf, rightOf, over };

// Written as "loop", "alt", "opt", "par", "critical", "break" and "rect".
enum class BlockType { loop, alt, optBlock, par, critical, breakBlock, rect };

// "MessageType.solidArrow", "NotePosition.over", "BlockType.loop".
QString messageTypeText(MessageType value);
// The word the source writes: "opt" for optBlock, "break" for breakBlock.
QString blockKeyword(BlockType value);
// Dashed line for the "--" forms.
bool isDashedMessage(MessageType value);

struct Participant {
    QString id;    // the name statements use
    QString label; // the alias given with "as", else the id
    bool isActor = false;

    // Participant(A: "Alice", actor=false)
    QString toString() const;
    bool operator==(const Participant &other) const = default;
};

struct Message {
    QString from;
    QString to;
    QString text; // empty when the line has no colon; line feeds where the source wrote "<br>"
    MessageType type = MessageType::solidArrow;
    std::optional<int> number; // given while "autonumber" is on
    bool twoWay = false;       // "A<<->>B", "A<<-->>B": a head at the sender's end too

    // Message(A -> B: "hi", MessageType.solidArrow)
    QString toString() const;
    bool operator==(const Message &other) const = default;
};

struct Note {
    NotePosition position = NotePosition::over;
    QStringList participants; // one or more ids, as written
    QString text;
    bool operator==(const Note &other) const = default;
};

struct Activation {
    QString participant;
    bool activate = true;   // false for "deactivate"
    bool onMessage = false; // written on a message ("A->>+B", "B-->>-A"): starts or ends at its line
    bool operator==(const Activation &other) const = default;
};

struct SequenceEvent;

// A further section: after "else" in any block, "and" in a par block, "option" in a critical one.
struct ElseBlock {
    QString label;                            // empty when the separator line has none
    QString keyword = QStringLiteral("else"); // the separator word, lower-cased
    std::vector<SequenceEvent> events;
};

struct Block {
    BlockType type = BlockType::loop;
    QString label;
    std::vector<SequenceEvent> events; // the first section
    std::vector<ElseBlock> elseBlocks; // one per else line of this block, in order
};

struct MessageEvent {
    Message message;
};
struct NoteEvent {
    Note note;
};
struct ActivationEvent {
    Activation activation;
};
struct BlockEvent {
    Block block;
};

struct SequenceEvent {
    std::variant<MessageEvent, NoteEvent, ActivationEvent, BlockEvent> value;

    template <typename T> const T *as() const { return std::get_if<T>(&value); }
};

// "box Aqua Frontend" … "end": participants declared between, drawn in one frame. Its colour
// is read and not applied, so that the frame reads in either theme.
struct ParticipantBox {
    QString label;   // empty when the line names only a colour
    QStringList ids; // the participants declared inside, in order
    bool operator==(const ParticipantBox &other) const = default;
};

struct SequenceModel : DiagramModel {
    std::optional<QString> title;
    QList<Participant> participants;   // in order of first mention
    QList<ParticipantBox> boxes;       // in source order
    std::vector<SequenceEvent> events; // top level, in source order
    // "create participant B": drawn from its first message on; "destroy B": its lifeline ends
    // at its last message.
    QStringList created;
    QStringList destroyed;
};
