/*
 * Builds Responses request bodies and turns the typed reply events into stream events. chat sends
 * one body; chatWithTools gives a history object to the shared tool loop, which asks it for a
 * fresh body each cycle. Both paths end in _streamRequest, where a new reader gathers function
 * calls piece by piece until they can be emitted. Each call is emitted as a raw item and as a
 * parsed tool call, and the history puts raw items and tool results back into the next input.
 */
#include "llm/providers/openai_provider.h"

#include "llm/providers/provider_errors.h"
#include "llm/providers/sse_reply_reader.h"
#include "llm/providers/tool_arguments.h"

using json::utf8;

namespace {

// The "item" of an output item event when it is a function call with an id, and that id.
const Json *functionCallItem(const Json &object, QString &id)
{
    const Json *item = json::optObject(object, "item");
    if (!item || json::optString(*item, "type") != QLatin1String("function_call"))
        return nullptr;
    // The id is the key under which the reader collects a call, so an item without one is treated
    // like no function call. The returned pointer leads into `object` and is valid only as long as
    // that is.
    id = json::optString(*item, "id").value_or(QString());
    return id.isEmpty() ? nullptr : item;
}

// Reads one reply. A function call is opened by output_item.added, filled by the argument deltas
// and emitted by output_item.done; response.completed emits calls still open and then the final
// usage.
class ResponsesReader : public SseReplyReader {
protected:
    // Nothing to do: the end of the reply is taken from response.completed or an error event.
    void readDone() override {}

    void readObject(const Json &object) override
    {
        const QString type = json::optString(object, "type").value_or(QString());
        if (type == QLatin1String("response.output_item.added")) {
            QString id;
            const Json *item = functionCallItem(object, id);
            if (!item)
                return;
            ToolCallAccum accum;
            // A missing call_id or name stays unset rather than becoming an empty text, so that
            // output_item.done can still supply it.
            accum.id = json::optString(*item, "call_id");
            accum.name = json::optString(*item, "name");
            _accums.put(id, std::move(accum));
        } else if (type == QLatin1String("response.output_text.delta")) {
            const QString delta = json::optString(object, "delta").value_or(QString());
            if (!delta.isEmpty())
                push(StreamEvent::makeText(delta));
        } else if (type == QLatin1String("response.function_call_arguments.delta")) {
            const QString id = json::optString(object, "item_id").value_or(QString());
            const QString delta = json::optString(object, "delta").value_or(QString());
            if (!id.isEmpty())
                _accums.at(id).arguments += delta;
        } else if (type == QLatin1String("response.output_item.done")) {
            QString id;
            const Json *item = functionCallItem(object, id);
            if (!item)
                return;
            const std::optional<QString> callId = json::optString(*item, "call_id");
            const std::optional<QString> name = json::optString(*item, "name");
            ToolCallAccum accum;
            // Copied before the removal, because `held` points into _accums. With no held entry
            // the call starts empty and takes its call_id and name from this event.
            if (const ToolCallAccum *held = _accums.find(id))
                accum = *held;
            // Without the removal, response.completed would emit the same call a second time.
            _accums.remove(id);
            if (!accum.id)
                accum.id = callId;
            if (!accum.name)
                accum.name = name;
            emitCall(id, accum);
        } else if (type == QLatin1String("response.completed")) {
            // Marked before the pushes, since a refused push below returns early and would skip
            // it.
            markEnd();
            qint64 input = 0;
            qint64 output = 0;
            if (const Json *response = json::optObject(object, "response")) {
                if (const Json *usage = json::optObject(*response, "usage")) {
                    input = json::optInt(*usage, "input_tokens").value_or(0);
                    output = json::optInt(*usage, "output_tokens").value_or(0);
                }
            }
            // Calls that never got their output_item.done go out here, ahead of the done event.
            for (const auto &[id, accum] : _accums.takeAll()) {
                if (!emitCall(id, accum))
                    return;
            }
            push(StreamEvent::makeDone(Usage{input, output}));
        } else if (type == QLatin1String("error")) {
            // {"type": "error", "code", "message", "param"}; some relays nest it under "error".
            endWithError(
                ProviderErrors::serviceMessage(json::field(object, "message") ? &object : json::field(object, "error")));
        } else if (type == QLatin1String("response.failed")) {
            // A missing or non-object "response" passes null on, which serviceMessage answers with
            // its fallback text.
            const Json *response = json::field(object, "response");
            endWithError(ProviderErrors::serviceMessage(
                response && response->is_object() ? json::field(*response, "error") : nullptr));
        }
    }

private:
    // Rebuilds the wire item from the collected parts, with missing ones as empty texts. The raw
    // item goes first, and if that push is refused the parsed call is not pushed; the result tells
    // the caller whether to go on.
    bool emitCall(const QString &itemId, const ToolCallAccum &accum)
    {
        Json raw = Json::object();
        raw["type"] = "function_call";
        raw["id"] = utf8(itemId);
        raw["call_id"] = utf8(accum.id.value_or(QString()));
        raw["name"] = utf8(accum.name.value_or(QString()));
        raw["arguments"] = utf8(accum.arguments);
        return push(StreamEvent::makeRawFunctionCall(std::move(raw))) &&
               push(StreamEvent::makeToolCall(accum.toToolCall()));
    }

    // Argument deltas name their call by item_id, not call_id, so the item id has to be the key.
    ToolCallAccums<QString> _accums; // by output item id
};

// The name, description and parameters sit beside "type" in this protocol, not in a nested
// "function" object.
Json toolWireForm(const Tool &tool)
{
    Json wire = Json::object();
    wire["type"] = "function";
    wire["name"] = utf8(tool.name);
    wire["description"] = utf8(tool.description);
    wire["parameters"] = tool.parameters;
    return wire;
}

Json functionCallOutput(const QString &callId, const QString &output)
{
    Json item = Json::object();
    item["type"] = "function_call_output";
    item["call_id"] = utf8(callId);
    item["output"] = utf8(output);
    return item;
}

// Holds the growing conversation of one tool loop. It keeps copies of the model name and token
// limit, so it does not depend on the config's lifetime.
class ResponsesToolHistory : public ToolLoopHistory {
public:
    ResponsesToolHistory(const LLMConfig &config, std::optional<QString> systemPrompt, Json input, Json tools)
        : _model(config.model), _maxTokens(config.maxTokens), _systemPrompt(std::move(systemPrompt)),
          _input(std::move(input)), _tools(std::move(tools))
    {
    }

    Json cycleBody() override
    {
        Json body = Json::object();
        body["model"] = utf8(_model);
        body["stream"] = true;
        if (_systemPrompt)
            body["instructions"] = utf8(*_systemPrompt);
        if (_maxTokens)
            body["max_output_tokens"] = *_maxTokens;
        body["tools"] = _tools;
        // The whole input so far is sent each cycle: one user message, one call and its result
        // make three items in the second body.
        body["input"] = _input;
        return body;
    }

    // The raw function_call items go back as they came; the cycle's text does not.
    void appendModelTurn(const QList<ToolCallPtr> &, const QList<Json> &rawItems) override
    {
        for (const Json &raw : rawItems)
            _input.push_back(raw);
    }

    void appendToolResult(const ToolCall &, const ToolResult &result) override
    {
        // The call_id must equal the one in the raw function_call item appended earlier; that is
        // how the service pairs a result with its call.
        _input.push_back(functionCallOutput(result.toolCallId, result.content));
    }

private:
    QString _model;
    std::optional<qint64> _maxTokens;
    std::optional<QString> _systemPrompt;
    Json _input;
    Json _tools;
};

// Every message but the system ones, each as `item` writes it.
Json messageItems(const ChatMessageList &messages, Json (*item)(const ChatMessage &))
{
    Json items = Json::array();
    for (const ChatMessagePtr &message : messages) {
        if (message->role != MessageRole::system)
            items.push_back(item(*message));
    }
    return items;
}

} // namespace

// Each reply needs its own reader, as the half-collected calls live in it.
std::unique_ptr<ReplyReader> OpenAIProvider::makeReplyReader() { return std::make_unique<ResponsesReader>(); }

HttpHeaders OpenAIProvider::_headers() const { return bearerHeaders(); }

Json OpenAIProvider::_buildContent(const ChatMessage &message)
{
    return contentWithImages(message, "input_text", [](const ImageAttachment &image) {
        Json part = Json::object();
        part["type"] = "input_image";
        part["image_url"] = utf8(imageDataUrl(image));
        return part;
    });
}

Json OpenAIProvider::_buildMessageItem(const ChatMessage &message)
{
    // A tool result is an item of its own type and carries no role.
    if (message.role == MessageRole::tool)
        return functionCallOutput(message.toolCallId.value_or(QString()), message.content);
    Json item = Json::object();
    // Any role but user becomes "assistant" here; system messages are dropped by messageItems
    // before they reach this point.
    item["role"] = message.role == MessageRole::user ? "user" : "assistant";
    item["content"] = _buildContent(message);
    return item;
}

Json OpenAIProvider::_buildInput(const ChatMessageList &messages)
{
    // The size test comes first so that front() is never called on an empty list, which gives an
    // empty array instead. One user message "Hi" gives the text "Hi"; with a picture it gives a
    // one-item array.
    if (messages.size() == 1 && messages.front()->role == MessageRole::user && messages.front()->images.isEmpty())
        return utf8(messages.front()->content);
    return messageItems(messages, &OpenAIProvider::_buildMessageItem);
}

EventStream OpenAIProvider::_streamRequest(const Json &body, const StopControllerPtr &stopController)
{
    return sendStreamRequest(config().baseUrl + QStringLiteral("/responses"), _headers(), body, stopController,
                             &OpenAIProvider::makeReplyReader);
}

EventStream OpenAIProvider::chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                                 const StopControllerPtr &stopController)
{
    Json body = Json::object();
    body["model"] = utf8(config().model);
    body["input"] = _buildInput(messages);
    body["stream"] = true;
    // No prompt leaves the key out, while an empty prompt is still sent.
    if (systemPrompt)
        body["instructions"] = utf8(*systemPrompt);
    if (config().maxTokens)
        body["max_output_tokens"] = *config().maxTokens;
    return _streamRequest(body, stopController);
}

EventStream OpenAIProvider::chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                          const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                                          const StopControllerPtr &stopController)
{
    Json wireTools = Json::array();
    for (const Tool &tool : tools)
        wireTools.push_back(toolWireForm(tool));
    // Uses messageItems rather than _buildInput: the history appends to the input, which must
    // therefore be an array even for a single plain user message.
    auto history = std::make_shared<ResponsesToolHistory>(
        config(), systemPrompt, messageItems(messages, &OpenAIProvider::_buildMessageItem), std::move(wireTools));
    return runToolLoop(std::move(history), onToolCall, stopController);
}
