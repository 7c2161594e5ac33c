/*
 * Speaks the Chat Completions protocol: a conversation becomes a JSON request body, and the
 * streamed reply becomes events. A plain chat posts one body. A chat with tools gives a history
 * object to the tool loop, which asks it for a new body per cycle and feeds it the answer text,
 * the model's calls and their results. On the way back text goes out as it arrives, while tool
 * calls are gathered from fragments over several chunks and released once the answer finishes.
 */
#include "llm/providers/proxy_provider.h"

#include "llm/providers/sse_reply_reader.h"
#include "llm/providers/tool_arguments.h"

#include <utility>
#include <vector>

using json::utf8;

namespace {

// Token counts and half-built calls live across chunks, so one instance serves exactly one reply.
class ChatCompletionsReader : public SseReplyReader {
protected:
    void readObject(const Json &object) override
    {
        // Read before the choices check, because a usage chunk can come with an empty choices
        // array. A later count replaces an earlier one; they are not summed.
        if (const Json *usage = json::optObject(object, "usage")) {
            if (auto prompt = json::optInt(*usage, "prompt_tokens"))
                _promptTokens = *prompt;
            if (auto completion = json::optInt(*usage, "completion_tokens"))
                _completionTokens = *completion;
        }
        const Json *choices = json::optArray(object, "choices");
        if (!choices || choices->empty())
            return;
        const Json &choice = json::requireObject(choices->front(), "choices[0]");
        // Any finish reason ends the answer, also on a chunk without a delta.
        if (const Json *reason = json::field(choice, "finish_reason");
            reason && reason->is_string() && !reason->get_ref<const std::string &>().empty())
            markEnd();
        const Json *delta = json::optObject(choice, "delta");
        if (!delta)
            return;
        if (auto content = json::optString(*delta, "content"); content && !content->isEmpty()) {
            if (!push(StreamEvent::makeText(*content)))
                return;
        }
        if (const Json *toolCalls = json::optArray(*delta, "tool_calls")) {
            for (const Json &entry : *toolCalls) {
                const Json &call = json::requireObject(entry, "tool_calls[]");
                // Fragments of one call are matched by index; a fragment without one goes to call
                // 0. A new index beyond the per-reply limit throws ToolCallLimitError, which
                // read() turns into the end of the reply.
                ToolCallAccum &accum = _accums.at(json::optInt(call, "index").value_or(0));
                if (auto id = json::optString(call, "id"))
                    accum.id = *id;
                const Json *function = json::optObject(call, "function");
                if (!function)
                    continue;
                if (auto name = json::optString(*function, "name"))
                    accum.name = *name;
                // Id and name are replaced, but argument text is joined: the fragments {"n": and
                // 5} become {"n":5}. A single fragment need not be valid JSON, so nothing is
                // decoded here.
                if (auto arguments = json::optString(*function, "arguments"))
                    accum.arguments += *arguments;
            }
        }
        // Runs after the delta is merged, since the finishing chunk may carry the last fragment.
        // With another reason, such as "length", the calls stay held until readDone().
        const std::optional<QString> finish = json::optString(choice, "finish_reason");
        if (finish == QLatin1String("tool_calls") || finish == QLatin1String("stop"))
            flush();
    }

    void readDone() override
    {
        markEnd();
        // Sends calls that no finish reason released; it does nothing if they already went out.
        // The done event waits for this point because usage may arrive after the finish reason.
        if (!flush())
            return;
        push(StreamEvent::makeDone(Usage{_promptTokens, _completionTokens}));
    }

private:
    bool flush()
    {
        // takeAll() empties the store first, so a second flush cannot send the same calls again.
        // Each call goes out twice: raw for the history, then decoded for the handler.
        for (const auto &[index, accum] : _accums.takeAll()) {
            const QString id = accum.id.value_or(QString());
            const QString name = accum.name.value_or(QString());
            Json function = Json::object();
            function["name"] = utf8(name);
            // The text exactly as streamed. For {"n":5 with its brace missing, the raw item keeps
            // those characters while the decoded call carries the parse-error marker.
            function["arguments"] = utf8(accum.arguments);
            Json raw = Json::object();
            raw["type"] = "function";
            raw["id"] = utf8(id);
            raw["function"] = std::move(function);
            if (!push(StreamEvent::makeRawFunctionCall(std::move(raw))))
                return false;
            if (!push(StreamEvent::makeToolCall(accum.toToolCall())))
                return false;
        }
        return true;
    }

    qint64 _promptTokens = 0;
    qint64 _completionTokens = 0;
    ToolCallAccums<qint64> _accums;
};

Json toolWireForm(const Tool &tool)
{
    Json function = Json::object();
    function["name"] = utf8(tool.name);
    function["description"] = utf8(tool.description);
    function["parameters"] = tool.parameters;
    Json wire = Json::object();
    wire["type"] = "function";
    wire["function"] = std::move(function);
    return wire;
}

// Holds the growing conversation of one tool run. Starting from [user], a cycle with one call
// leaves [user, assistant, tool], and the next body sends all three.
class ProxyToolHistory : public ToolLoopHistory {
public:
    ProxyToolHistory(const LLMConfig &config, Json messages, Json tools)
        : _model(config.model), _maxTokens(config.maxTokens), _messages(std::move(messages)), _tools(std::move(tools))
    {
    }

    Json cycleBody() override
    {
        Json body = Json::object();
        body["model"] = utf8(_model);
        body["stream"] = true;
        if (_maxTokens)
            body["max_tokens"] = *_maxTokens;
        // Tools and messages are copied, not moved, because the next cycle needs them again.
        body["tools"] = _tools;
        body["messages"] = _messages;
        return body;
    }

    // Without this reset, the text of an earlier cycle would be repeated in the next assistant
    // turn.
    void beginCycle() override { _answer.clear(); }

    void observe(const StreamEvent &event) override
    {
        if (event.type == StreamEventType::text)
            _answer += event.text;
    }

    // Builds the turn from the raw items and ignores the decoded calls, so the model gets its own
    // argument text back. It must run before appendToolResult(), as the tool messages answer the
    // ids listed here.
    void appendModelTurn(const QList<ToolCallPtr> &, const QList<Json> &rawItems) override
    {
        Json turn = Json::object();
        turn["role"] = "assistant";
        // A turn made only of calls has no content key at all.
        if (!_answer.isEmpty())
            turn["content"] = utf8(_answer);
        Json calls = Json::array();
        for (const Json &raw : rawItems)
            calls.push_back(raw);
        turn["tool_calls"] = std::move(calls);
        _messages.push_back(std::move(turn));
    }

    void appendToolResult(const ToolCall &, const ToolResult &result) override
    {
        Json message = Json::object();
        message["role"] = "tool";
        // Taken from the result, not from the call passed in; it has to equal the id in the
        // assistant turn for the service to pair them.
        message["tool_call_id"] = utf8(result.toolCallId);
        message["content"] = utf8(result.content);
        _messages.push_back(std::move(message));
    }

private:
    QString _model;
    std::optional<qint64> _maxTokens;
    Json _messages;
    Json _tools;
    QString _answer;
};

} // namespace

std::unique_ptr<ReplyReader> ProxyProvider::makeReplyReader() { return std::make_unique<ChatCompletionsReader>(); }

HttpHeaders ProxyProvider::_headers() const { return bearerHeaders(); }

// Text and images of one message; each image becomes an image_url part whose data URL carries the
// picture inside the request.
Json ProxyProvider::_buildContent(const ChatMessage &message)
{
    return contentWithImages(message, "text", [](const ImageAttachment &image) {
        Json url = Json::object();
        url["url"] = utf8(imageDataUrl(image));
        Json part = Json::object();
        part["type"] = "image_url";
        part["image_url"] = std::move(url);
        return part;
    });
}

// The system prompt goes first, then the messages in their given order. An unset prompt adds
// nothing, while a set but empty one still adds a system message.
Json ProxyProvider::_buildMessages(const ChatMessageList &messages, const std::optional<QString> &systemPrompt) const
{
    Json out = Json::array();
    if (systemPrompt) {
        Json system = Json::object();
        system["role"] = "system";
        system["content"] = utf8(*systemPrompt);
        out.push_back(std::move(system));
    }
    for (const ChatMessagePtr &message : messages) {
        Json item = Json::object();
        switch (message->role) {
        case MessageRole::system:
            item["role"] = "system";
            item["content"] = utf8(message->content);
            break;
        case MessageRole::tool:
            item["role"] = "tool";
            item["tool_call_id"] = utf8(message->toolCallId.value_or(QString()));
            item["content"] = utf8(message->content);
            break;
        case MessageRole::user:
            item["role"] = "user";
            item["content"] = _buildContent(*message);
            break;
        case MessageRole::assistant:
            item["role"] = "assistant";
            item["content"] = _buildContent(*message);
            break;
        }
        out.push_back(std::move(item));
    }
    return out;
}

EventStream ProxyProvider::_streamRequest(const Json &body, const StopControllerPtr &stopController)
{
    // The path is appended as it stands: a base ending in /v1 gives /v1/chat/completions, and no
    // trailing slash is trimmed here.
    return sendStreamRequest(config().baseUrl + QStringLiteral("/chat/completions"), _headers(), body, stopController,
                             &ProxyProvider::makeReplyReader);
}

EventStream ProxyProvider::chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                                const StopControllerPtr &stopController)
{
    Json body = Json::object();
    body["model"] = utf8(config().model);
    body["messages"] = _buildMessages(messages, systemPrompt);
    body["stream"] = true;
    // The key is left out when no limit is configured, rather than sent as null.
    if (config().maxTokens)
        body["max_tokens"] = *config().maxTokens;
    return _streamRequest(body, stopController);
}

EventStream ProxyProvider::chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                         const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                                         const StopControllerPtr &stopController)
{
    Json wireTools = Json::array();
    for (const Tool &tool : tools)
        wireTools.push_back(toolWireForm(tool));
    // The messages are converted once; from here on the history extends its own copy. It is shared
    // because the loop outlives this call.
    auto history =
        std::make_shared<ProxyToolHistory>(config(), _buildMessages(messages, systemPrompt), std::move(wireTools));
    return runToolLoop(std::move(history), onToolCall, stopController);
}
