#pragma once

#include "models/chat_message.h"
#include "utils/future.h"
#include "utils/json_utils.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// One tool offered to the model.
struct Tool {
    QString name;
    QString description;
    Json parameters = Json::object(); // JSON schema of the arguments

    // {"name", "description", "parameters"} in this order.
    Json toJson() const;
};

// {"success": false, "error": error}: the result text of a tool call that failed.
QString toolFailureText(const QString &error);

// How much of a tool's text output goes into its result, in UTF-16 characters.
inline constexpr qsizetype kToolOutputCap = 102400;

// A tool's text output gathered up to kToolOutputCap. Only what is kept is decoded; the rest is
// counted, so a huge output costs no memory.
class CappedToolText {
public:
    // Valid UTF-8.
    void append(std::string_view utf8);
    // out[key] is the kept text; when characters were dropped, key + "_truncated" true and
    // key + "_total_bytes" (the characters received in all) follow, as the command tool notes it.
    void addTo(Json &out, const std::string &key) const;

    QString text;
    qint64 total = 0;
    bool truncated = false;
};

// What the tool handler returns for one call.
struct ToolResult {
    QString toolCallId;
    QString content; // the tool's JSON result text
};

// The chat engine changes a running call in place, so the event and the handler share one object.
using ToolCallPtr = std::shared_ptr<ToolCall>;

// Runs one tool call; the tool loop awaits it before it goes on.
using ToolCallHandler = std::function<Future<ToolResult>(const ToolCallPtr &call)>;
