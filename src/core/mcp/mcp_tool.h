#pragma once

#include "utils/json_utils.h"

#include <QString>

// One tool offered by an MCP server.
struct McpTool {
    QString name;
    QString description;
    // Handed to the model unchanged as the tool's parameter schema.
    Json inputSchema = Json::object();

    // One entry of a tools/list result; throws JsonReadError on a wrong JSON type.
    static McpTool fromJson(const Json &object);
};
