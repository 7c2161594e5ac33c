#include "llm/tool.h"

Json Tool::toJson() const
{
    Json o = Json::object();
    o["name"] = json::utf8(name);
    o["description"] = json::utf8(description);
    o["parameters"] = parameters;
    return o;
}

QString toolFailureText(const QString &error)
{
    Json out = Json::object();
    out["success"] = false;
    out["error"] = json::utf8(error);
    return json::toCompact(out);
}
