/*
 * Builds pieces of streamed model replies as byte strings, for callers to join into a whole reply.
 * In three of the namespaces the pieces are server-sent events, most of them made as a Json object
 * and passed through that namespace's framing function (sse, sseEvent or event). The geminiwire
 * pieces are bare JSON objects that prettyArray or lineArray joins into one array. No state is
 * kept between calls, so the caller sets the order of the pieces and repeats the same ids and
 * indexes where pieces belong together.
 */
#include "wire_streams.h"

namespace testsupport {

namespace chatwire {

// The blank line ends the event. Compact JSON has no raw line breaks, so a single data line holds
// the whole object.
QByteArray sse(const Json &object) { return "data: " + json::toCompactBytes(object) + "\n\n"; }
QByteArray sseDone() { return "data: [DONE]\n\n"; }

Json choice(const Json &delta, const char *finish)
{
    Json c = Json::object();
    c["index"] = 0;
    if (!delta.is_null())
        c["delta"] = delta;
    // The key is written even without a reason, as JSON null, so a running chunk differs from a
    // last one by value and not by a missing key.
    c["finish_reason"] = finish ? Json(finish) : Json(nullptr);
    Json o = Json::object();
    // Json::array keeps a one-element list an array; bare braces around a single Json can be taken
    // as a copy of it.
    o["choices"] = Json::array({c});
    return o;
}

QByteArray textChunk(const QString &text)
{
    Json delta = Json::object();
    delta["content"] = json::utf8(text);
    return sse(choice(delta));
}

// A call may be spread over chunks sharing an index: toolChunk(0, "a", "f", "{\"x\":") followed by
// toolChunk(0, nullptr, nullptr, "1}") carries the arguments {"x":1} in two parts.
QByteArray toolChunk(int index, const char *id, const char *name, const char *arguments)
{
    Json fn = Json::object();
    if (name)
        fn["name"] = name;
    if (arguments)
        fn["arguments"] = arguments;
    Json call = Json::object();
    call["index"] = index;
    if (id)
        call["id"] = id;
    // Set even when name and arguments are both null, which gives "function":{}.
    call["function"] = fn;
    Json delta = Json::object();
    delta["tool_calls"] = Json::array({call});
    return sse(choice(delta));
}

// The delta is an empty object, not null, so choice() keeps it and the chunk has "delta":{} beside
// its reason.
QByteArray finishChunk(const char *reason) { return sse(choice(Json::object(), reason)); }

QByteArray usageChunk(int prompt, int completion)
{
    // The choices array is empty here, so a reader can't count on a first choice in each chunk.
    return "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":" + QByteArray::number(prompt) +
           ",\"completion_tokens\":" + QByteArray::number(completion) + "}}\n\n";
}

} // namespace chatwire

namespace anthropicwire {

// The type is sent twice, on the event line and inside the data. Nothing here compares the two, so
// callers must pass matching ones.
QByteArray sseEvent(const QByteArray &type, const QByteArray &data)
{
    return "event: " + type + "\ndata: " + data + "\n\n";
}

QByteArray messageStart(int input, int output)
{
    return sseEvent("message_start", "{\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"role\":\"assistant\","
                                     "\"content\":[],\"usage\":{\"input_tokens\":" +
                                         QByteArray::number(input) + ",\"output_tokens\":" + QByteArray::number(output) +
                                         "}}}");
}

QByteArray textDelta(const QString &text)
{
    Json delta = Json::object();
    delta["type"] = "text_delta";
    delta["text"] = json::utf8(text);
    Json o = Json::object();
    o["type"] = "content_block_delta";
    // Text belongs to block 0, while toolStart, jsonDelta and blockStop use block 1, so text and
    // one tool call can share a message.
    o["index"] = 0;
    o["delta"] = delta;
    return sseEvent("content_block_delta", json::toCompactBytes(o));
}

// The arguments are spliced in as they are: id and name must need no JSON escaping, and input must
// be a complete JSON value, such as the default {}.
QByteArray toolStart(const char *id, const char *name, const char *input)
{
    return sseEvent("content_block_start", "{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":"
                                           "\"tool_use\",\"id\":\"" +
                                               QByteArray(id) + "\",\"name\":\"" + name + "\",\"input\":" + input + "}}");
}

QByteArray jsonDelta(const char *piece)
{
    Json delta = Json::object();
    delta["type"] = "input_json_delta";
    // Stored as a JSON string and escaped on output, so a piece may be a fragment that doesn't
    // parse alone, such as {"path":
    delta["partial_json"] = piece;
    Json o = Json::object();
    o["type"] = "content_block_delta";
    o["index"] = 1;
    o["delta"] = delta;
    return sseEvent("content_block_delta", json::toCompactBytes(o));
}

QByteArray blockStop() { return sseEvent("content_block_stop", "{\"type\":\"content_block_stop\",\"index\":1}"); }

// The usage bytes go in unquoted and must be a complete JSON object, such as {"output_tokens":5}.
// The stop reason is end_turn whatever came before.
QByteArray messageDelta(const QByteArray &usage)
{
    return sseEvent("message_delta",
                    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":" + usage + "}");
}

QByteArray messageStop() { return sseEvent("message_stop", "{\"type\":\"message_stop\"}"); }

} // namespace anthropicwire

namespace responseswire {

QByteArray event(const Json &object)
{
    // The event name is taken from the object, so the two can't differ. The object must already
    // hold a string under "type"; another kind of value makes get throw.
    return "event: " + QByteArray::fromStdString(object["type"].get<std::string>()) +
           "\ndata: " + json::toCompactBytes(object) + "\n\n";
}

QByteArray textDelta(const QString &text)
{
    Json o = Json::object();
    o["type"] = "response.output_text.delta";
    o["item_id"] = "msg_1";
    o["delta"] = json::utf8(text);
    return event(o);
}

QByteArray callAdded(const char *itemId, const char *callId, const char *name)
{
    Json item = Json::object();
    item["id"] = itemId;
    item["type"] = "function_call";
    // Starts empty: the text comes through argsDelta, which names the call by its item id alone.
    // The call id appears only in the items of callAdded and callDone.
    item["arguments"] = "";
    item["call_id"] = callId;
    item["name"] = name;
    Json o = Json::object();
    o["type"] = "response.output_item.added";
    o["item"] = item;
    return event(o);
}

QByteArray argsDelta(const char *itemId, const char *delta)
{
    Json o = Json::object();
    o["type"] = "response.function_call_arguments.delta";
    o["item_id"] = itemId;
    o["delta"] = delta;
    return event(o);
}

QByteArray callDone(const char *itemId, const char *callId, const char *name, const char *arguments)
{
    Json item = Json::object();
    item["id"] = itemId;
    item["type"] = "function_call";
    item["arguments"] = arguments; // never read: the deltas count
    item["call_id"] = callId;
    item["name"] = name;
    Json o = Json::object();
    o["type"] = "response.output_item.done";
    o["item"] = item;
    return event(o);
}

QByteArray completed(std::optional<std::pair<int, int>> usage)
{
    Json response = Json::object();
    response["id"] = "resp_1";
    response["status"] = "completed";
    if (usage) {
        Json u = Json::object();
        u["input_tokens"] = usage->first;
        u["output_tokens"] = usage->second;
        response["usage"] = u;
    } else {
        // Without counts the key stays, holding null, so a reader meets a usage that is present
        // but not an object.
        response["usage"] = nullptr;
    }
    Json o = Json::object();
    o["type"] = "response.completed";
    o["response"] = response;
    return event(o);
}

} // namespace responseswire

namespace geminiwire {

// The reply the adapter asks for: a JSON array, as the service pretty-prints it.
QByteArray prettyArray(const QList<QByteArray> &objects)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        QByteArray pretty = json::toPrettyBytes(json::parse(objects[i]));
        // Indents the object's inner lines by one array level and gives them CRLF ends. Line
        // breaks inside strings are escaped in JSON, so only layout changes. An empty list yields
        // "[", CRLF, "]".
        pretty.replace("\n", "\r\n  ");
        out += (i ? ",\r\n  " : "\r\n  ") + pretty;
    }
    return out + "\r\n]";
}

// "[", one object per line each followed by a line ",", then "]".
QByteArray lineArray(const QList<QByteArray> &objects, const QByteArray &eol)
{
    QByteArray out = "[" + eol;
    // The comma gets its own line between objects and is left out after the last. With "\n",
    // objects a and b give "[\na\n,\nb\n]\n", and an empty list gives "[\n]\n".
    for (qsizetype i = 0; i < objects.size(); ++i)
        out += objects[i] + eol + (i + 1 < objects.size() ? "," + eol : QByteArray());
    return out + "]" + eol;
}

QByteArray textObject(const QString &text, std::optional<std::pair<int, int>> usage, const char *finishReason)
{
    Json part = Json::object();
    part["text"] = json::utf8(text);
    // Parsing a skeleton makes the nested path exist, so the part can be pushed and the finish
    // reason set on candidate 0.
    Json o = Json::parse(R"({"candidates":[{"content":{"parts":[],"role":"model"}}]})");
    o["candidates"][0]["content"]["parts"].push_back(part);
    if (finishReason)
        o["candidates"][0]["finishReason"] = finishReason;
    if (usage) {
        // Indexing a missing key creates it, so usageMetadata appears only when counts are given.
        o["usageMetadata"]["promptTokenCount"] = usage->first;
        o["usageMetadata"]["candidatesTokenCount"] = usage->second;
    }
    return json::toCompactBytes(o);
}

// As in toolStart, name and args are spliced in raw, so args must be complete JSON. The candidate
// is always finished with STOP and carries no usage.
QByteArray callObject(const char *name, const char *args)
{
    return QByteArray("{\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"") + name +
           "\",\"args\":" + args + "}}],\"role\":\"model\"},\"finishReason\":\"STOP\"}]}";
}

} // namespace geminiwire

} // namespace testsupport
