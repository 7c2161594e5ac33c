#pragma once

#include "llm/tool.h"
#include "utils/enum_names.h"
#include "utils/json_utils.h"

#include <QString>

#include <optional>

enum class StreamEventType { text, toolCall, rawFunctionCall, done, error };

template <> struct EnumNames<StreamEventType> {
    static constexpr std::array<const char *, 5> names{"text", "toolCall", "rawFunctionCall", "done", "error"};
};

// Token counts reported by the service.
struct Usage {
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;

    bool operator==(const Usage &) const = default;
};

// One event of an adapter's stream. Made only through the factories, each of which fills the
// one payload field of its kind.
class StreamEvent {
public:
    // One factory per kind (C++ cannot give a factory the name of its field).
    static StreamEvent makeText(const QString &text);
    static StreamEvent makeToolCall(ToolCallPtr toolCall);
    static StreamEvent makeRawFunctionCall(Json item);
    static StreamEvent makeDone(std::optional<Usage> usage = std::nullopt);
    static StreamEvent makeError(const QString &message);

    StreamEventType type;
    QString text;               // text: the next chunk, never empty
    ToolCallPtr toolCall;       // toolCall: one complete call
    std::optional<Usage> usage; // done: may be absent
    QString message;            // error: the error text
    Json rawFunctionCall;       // rawFunctionCall: the call in the service's own wire form

private:
    explicit StreamEvent(StreamEventType t) : type(t) {}
};
