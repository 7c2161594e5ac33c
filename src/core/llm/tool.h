#pragma once

#include "models/chat_message.h"
#include "utils/future.h"
#include "utils/json_utils.h"

#include <QString>

#include <functional>
#include <memory>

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

// What the tool handler returns for one call.
struct ToolResult {
    QString toolCallId;
    QString content; // the tool's JSON result text
};

// The chat engine changes a running call in place, so the event and the handler share one object.
using ToolCallPtr = std::shared_ptr<ToolCall>;

// Runs one tool call; the tool loop awaits it before it goes on.
using ToolCallHandler = std::function<Future<ToolResult>(const ToolCallPtr &call)>;
