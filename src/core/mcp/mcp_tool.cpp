/*
 * Reads one tool entry strictly for its name only: a missing description becomes empty, and a
 * missing schema becomes an object schema without properties.
 */
#include "mcp/mcp_tool.h"

McpTool McpTool::fromJson(const Json &object)
{
    json::requireObject(object, "tools");
    McpTool tool;
    tool.name = json::requireString(object, "name");
    tool.description = json::optString(object, "description").value_or(QString());
    if (const Json *schema = json::optObject(object, "inputSchema"))
        tool.inputSchema = *schema;
    else
        tool.inputSchema = Json{{"type", "object"}, {"properties", Json::object()}};
    return tool;
}
