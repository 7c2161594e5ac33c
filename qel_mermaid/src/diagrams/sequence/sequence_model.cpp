/*
 * Turns the sequence model's enums and its participants and messages into text, and tells which
 * message types have a dashed line; the enum functions index name tables by the enumerator's
 * value.
 */
#include "diagrams/sequence/sequence_model.h"

QString messageTypeText(MessageType value)
{
    // Must keep the order of MessageType: dottedArrow is 3 and picks the fourth name. An
    // enumerator without an entry here would read past the array.
    static const char *const names[] = {"solidLine",  "dottedLine",  "solidArrow",     "dottedArrow",
                                        "solidCross", "dottedCross", "solidOpenArrow", "dottedOpenArrow"};
    return QStringLiteral("MessageType.") + QLatin1String(names[int(value)]);
}

QString notePositionText(NotePosition value)
{
    static const char *const names[] = {"leftOf", "rightOf", "over"};
    return QStringLiteral("NotePosition.") + QLatin1String(names[int(value)]);
}

QString blockTypeText(BlockType value)
{
    static const char *const names[] = {"loop", "alt", "optBlock", "par", "critical", "breakBlock", "rect"};
    return QStringLiteral("BlockType.") + QLatin1String(names[int(value)]);
}

QString blockKeyword(BlockType value)
{
    // Same order as BlockType, but source words: value 2 gives "opt" here and "optBlock" in
    // blockTypeText.
    static const char *const words[] = {"loop", "alt", "opt", "par", "critical", "break", "rect"};
    return QLatin1String(words[int(value)]);
}

bool isDashedMessage(MessageType value)
{
    return value == MessageType::dottedLine || value == MessageType::dottedArrow || value == MessageType::dottedCross ||
           value == MessageType::dottedOpenArrow;
}

QString Participant::toString() const
{
    return QStringLiteral("Participant(") + id + QStringLiteral(": \"") + label + QStringLiteral("\", actor=") +
           (isActor ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

QString Message::toString() const
{
    // Number and twoWay are left out, so messages that operator== tells apart can give the same
    // text.
    return QStringLiteral("Message(") + from + QStringLiteral(" -> ") + to + QStringLiteral(": \"") + text +
           QStringLiteral("\", ") + messageTypeText(type) + QLatin1Char(')');
}
