/*
 * Turns the collected text of a tool call into its argument map. Bad text gives a marker object
 * instead of an exception, so one faulty call does not fail the reply.
 */
#include "llm/providers/tool_arguments.h"

Json decodeToolArguments(const QString &text)
{
    if (text.isEmpty())
        return Json::object();
    QString why;
    try {
        Json value = json::parse(text, kToolArgumentsMaxDepth);
        if (value.is_object())
            return value;
        // For the text [1] this reads "arguments are not a JSON object (got array)".
        why = QStringLiteral("arguments are not a JSON object (got %1)").arg(QString::fromUtf8(value.type_name()));
    } catch (const JsonReadError &e) {
        why = e.text();
    }
    Json marker = Json::object();
    marker["_parse_error"] = json::utf8(why);
    marker["_raw_arguments"] = json::utf8(text);
    return marker;
}

// Decodes the text as it stands, so call it only once all fragments have been joined.
ToolCallPtr ToolCallAccum::toToolCall() const
{
    auto call = std::make_shared<ToolCall>();
    call->id = id.value_or(QString());
    call->name = name.value_or(QString());
    call->arguments = _parseJson(arguments);
    return call;
}
