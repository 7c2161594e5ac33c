/*
 * Builds stream events: each factory passes its kind to the private constructor and fills the one
 * matching payload, so the others keep their defaults and a reader must check the type before it
 * reads a payload.
 */
#include "llm/stream_event.h"

StreamEvent StreamEvent::makeText(const QString &text)
{
    StreamEvent e(StreamEventType::text);
    e.text = text;
    return e;
}

StreamEvent StreamEvent::makeToolCall(ToolCallPtr toolCall)
{
    StreamEvent e(StreamEventType::toolCall);
    e.toolCall = std::move(toolCall);
    return e;
}

StreamEvent StreamEvent::makeRawFunctionCall(Json item)
{
    StreamEvent e(StreamEventType::rawFunctionCall);
    e.rawFunctionCall = std::move(item);
    return e;
}

// An absent usage stays nullopt, which keeps "not reported" apart from a count of zero.
StreamEvent StreamEvent::makeDone(std::optional<Usage> usage)
{
    StreamEvent e(StreamEventType::done);
    e.usage = usage;
    return e;
}

StreamEvent StreamEvent::makeError(const QString &message)
{
    StreamEvent e(StreamEventType::error);
    e.message = message;
    return e;
}
