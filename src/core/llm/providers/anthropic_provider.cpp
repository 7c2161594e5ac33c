/*
 * Translates chat messages into Anthropic Messages requests and the event-stream reply back into
 * StreamEvents. The reader cuts the reply into lines, parses the JSON after "data: ", passes text
 * on at once and collects tool calls until "message_stop", when they go out followed by the done
 * event. For tool use, a history object keeps the conversation in wire form, records the events of
 * each cycle as the next assistant turn and supplies the following request body.
 */
#include "llm/providers/anthropic_provider.h"

#include "llm/providers/provider_errors.h"
#include "llm/providers/tool_arguments.h"

#include <solvane_base/line_splitter.h>
#include <solvane_base/sse_framer.h>

#include <QtNumeric>

#include <limits>

using json::utf8;

namespace {

// Counts summed over cycles stop at the largest (or smallest) a count can hold.
qint64 _sum(qint64 a, qint64 b)
{
    // Two numbers can only overflow when they have the same sign, so the sign of b alone tells the
    // direction: the maximum plus 1 stays the maximum, the minimum plus -1 stays the minimum.
    qint64 total = 0;
    return qAddOverflow(a, b, &total) ? (b < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max())
                                      : total;
}

// Decodes one reply. Tool calls are held back because their arguments arrive in pieces; a reply
// that breaks off before "message_stop" therefore yields its text but none of its tool calls.
class AnthropicReader : public ReplyReader {
public:
    void begin(const ReplyHead &head) override
    {
        _contentType = head.contentType;
        // Lowercased because media types ignore case, and searched with contains() because
        // parameters such as "; charset=utf-8" may follow.
        _eventStream = head.contentType.toLower().contains(QLatin1String("text/event-stream"));
    }

    void read(const QByteArray &utf8Chunk) override
    {
        if (!active())
            return;
        if (!_eventStream) {
            // The size is tested before appending, so the body can pass the limit by part of one
            // chunk; later chunks are dropped.
            if (_body.size() <= inputlimits::kErrorBodyBytes)
                _body += utf8Chunk;
            return;
        }
        _lines.append(utf8Chunk);
        // Checked again for each line, since reading a line can end the reply with an error or run
        // a listener that cancels. Lines behind that point stay unread.
        while (active()) {
            const std::optional<QByteArrayView> line = _lines.nextLine();
            if (!line)
                break;
            readLine(*line);
        }
    }

    void finish() override
    {
        // Any other content type is reported as an error with the start of its body, even if that
        // body was valid JSON.
        if (!_eventStream) {
            endWithError(QStringLiteral("期望 SSE(text/event-stream) 但收到: ") + _contentType +
                         QStringLiteral(", body: ") + ProviderErrors::bodyExcerpt(_body));
        }
    }

    qint64 pendingBytes() const override { return _lines.pending().size(); }

private:
    void readLine(QByteArrayView line)
    {
        line = SseFramer::trimmedEnd(line);
        if (!line.startsWith("data: "))
            return; // empty lines, "event:" lines and "data:" without its space
        const QByteArrayView payload = SseFramer::trimmed(line.sliced(6));
        json::ParseFailure why = json::ParseFailure::malformed;
        const std::optional<Json> object = json::tryParse(payload, &why);
        // Only nesting that is too deep ends the reply; a payload that is otherwise malformed, or
        // is not an object, is skipped and the next line is read.
        if (!object && why == json::ParseFailure::tooDeep) {
            endWithError(ProviderErrors::nestedTooDeep());
            return;
        }
        if (!object || !object->is_object())
            return;
        // A read or JSON error costs just this one object, and whatever it pushed or stored before
        // the throw remains. Exceeding the tool call limit ends the whole reply.
        try {
            readObject(*object);
        } catch (const ToolCallLimitError &) {
            endWithError(ProviderErrors::tooManyToolCalls());
        } catch (const JsonReadError &) {
        } catch (const Json::exception &) {
        }
    }

    void readObject(const Json &object)
    {
        const QString type = json::optString(object, "type").value_or(QString());
        if (type == QLatin1String("message_start")) {
            const Json *message = json::optObject(object, "message");
            const Json *usage = message ? json::optObject(*message, "usage") : nullptr;
            if (usage) {
                // Must run before the flag is set: takeUsage() stops accepting input tokens once
                // _sawStartUsage is true.
                takeUsage(usage);
                _sawStartUsage = true;
            }
        } else if (type == QLatin1String("content_block_start")) {
            const Json *block = json::optObject(object, "content_block");
            if (!block || json::optString(*block, "type") != QLatin1String("tool_use"))
                return;
            const QString id = json::optString(*block, "id").value_or(QString());
            ToolCallAccum accum;
            accum.id = id;
            accum.name = json::optString(*block, "name").value_or(QString());
            // An empty input object is not stored, because the pieces that follow are appended as
            // text: "{}" plus {"a":1} would give {}{"a":1}, which is not valid JSON.
            if (const Json *input = json::optObject(*block, "input"); input && !input->empty())
                accum.arguments = json::toCompact(*input);
            _accums.put(id, std::move(accum));
            _currentId = id;
        } else if (type == QLatin1String("content_block_delta")) {
            const Json *delta = json::optObject(object, "delta");
            if (!delta)
                return;
            const QString deltaType = json::optString(*delta, "type").value_or(QString());
            if (deltaType == QLatin1String("text_delta")) {
                const QString text = json::optString(*delta, "text").value_or(QString());
                if (!text.isEmpty())
                    push(StreamEvent::makeText(text));
            } else if (deltaType == QLatin1String("input_json_delta")) {
                const QString piece = json::optString(*delta, "partial_json").value_or(QString());
                // Outside a tool_use block there is no current call and the piece is dropped.
                if (ToolCallAccum *accum = current())
                    accum->arguments += piece;
            }
        } else if (type == QLatin1String("content_block_stop")) {
            // Input pieces that stop short of the closing brace get one.
            if (ToolCallAccum *accum = current();
                accum && !accum->arguments.isEmpty() && !accum->arguments.endsWith(QLatin1Char('}')))
                accum->arguments += QLatin1Char('}');
            // The finished call stays in _accums; only the link to it goes, so a later delta
            // cannot add to it.
            _currentId.reset();
        } else if (type == QLatin1String("message_delta")) {
            takeUsage(json::optObject(object, "usage"));
        } else if (type == QLatin1String("message_stop")) {
            // Comes before the pushes below, which may return early when the listener is gone.
            markEnd();
            takeUsage(json::optObject(object, "usage"));
            if (const Json *message = json::optObject(object, "message"))
                takeUsage(json::optObject(*message, "usage"));
            // By now the arguments are complete. The calls go out before the done event, so a
            // listener has seen them all when it gets the token counts.
            for (const auto &[id, accum] : _accums.takeAll()) {
                if (!push(StreamEvent::makeToolCall(accum.toToolCall())))
                    return;
            }
            // Sent even if no usage arrived; the counts are then 0.
            push(StreamEvent::makeDone(Usage{_inputTokens, _outputTokens}));
        } else if (type == QLatin1String("error")) {
            endWithError(ProviderErrors::serviceMessage(json::field(object, "error")));
        }
    }

    // Input tokens come from the first usage that has them until "message_start" carried usage;
    // output tokens are the largest count seen.
    void takeUsage(const Json *usage)
    {
        if (!usage)
            return;
        if (!_sawStartUsage) {
            // While no "message_start" usage was seen, a later count replaces an earlier one: 10
            // and then 12 leaves 12.
            if (auto input = json::optInt(*usage, "input_tokens"))
                _inputTokens = *input;
        }
        // The service reports output tokens as a running total, so the counts are not added: 1 and
        // then 15 gives 15, not 16. A usage without the field reads as 0 and changes nothing.
        const qint64 output = json::optInt(*usage, "output_tokens").value_or(0);
        if (output > _outputTokens)
            _outputTokens = output;
    }

    ToolCallAccum *current() { return _currentId ? _accums.find(*_currentId) : nullptr; }

    QString _contentType;
    bool _eventStream = true;
    QByteArray _body; // a reply that is not an event stream, kept whole for the error text
    LineSplitter _lines;
    ToolCallAccums<QString> _accums; // by tool-use id
    // Set only while a tool_use block is open. An optional rather than an empty string, because a
    // block without an id is stored under the empty string.
    std::optional<QString> _currentId;
    qint64 _inputTokens = 0;
    qint64 _outputTokens = 0;
    bool _sawStartUsage = false;
};

Json textBlock(const QString &text)
{
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = utf8(text);
    return block;
}

// This protocol has no tool role: a result travels in a user message, and its id must match the
// tool_use block of an earlier assistant turn.
Json toolResultMessage(const QString &toolUseId, const QString &content)
{
    Json result = Json::object();
    result["type"] = "tool_result";
    result["tool_use_id"] = utf8(toolUseId);
    result["content"] = utf8(content);
    Json message = Json::object();
    message["role"] = "user";
    message["content"] = Json::array({std::move(result)});
    return message;
}

} // namespace

// The conversation of one tool loop. _messages grows by an assistant turn and then one user
// message per result; _turn gathers the blocks of the cycle in progress.
class AnthropicProvider::AnthropicToolHistory : public ToolLoopHistory {
public:
    AnthropicToolHistory(std::shared_ptr<const AnthropicProvider> provider, std::optional<QString> systemPrompt,
                         Json messages, Json tools)
        : _provider(std::move(provider)), _systemPrompt(std::move(systemPrompt)), _messages(std::move(messages)),
          _tools(std::move(tools))
    {
    }

    Json cycleBody() override { return _provider->_buildBodyWithHistory(_messages, _systemPrompt, _tools); }

    // Discards blocks of a cycle that was never turned into a model turn.
    void beginCycle() override { _turn = Json::array(); }

    // Every text chunk becomes a text block of its own, every call a tool_use block.
    void observe(const StreamEvent &event) override
    {
        switch (event.type) {
        case StreamEventType::text:
            _turn.push_back(textBlock(event.text));
            break;
        case StreamEventType::toolCall: {
            Json block = Json::object();
            block["type"] = "tool_use";
            block["id"] = utf8(event.toolCall->id);
            block["name"] = utf8(event.toolCall->name);
            // Goes out as JSON, not as the text in which the stream delivered it.
            block["input"] = event.toolCall->arguments;
            _turn.push_back(std::move(block));
            break;
        }
        case StreamEventType::done:
            if (event.usage) {
                // Each cycle is a request of its own with its own counts, so they add up: cycles
                // with 100 and 140 input tokens report 240.
                _inputTokens = _sum(_inputTokens, event.usage->inputTokens);
                _outputTokens = _sum(_outputTokens, event.usage->outputTokens);
            }
            break;
        default:
            break;
        }
    }

    // Needs neither argument: observe() has already built the turn, with text and calls in the
    // order they came. It has to run before the results are appended, since a tool_result must
    // follow the tool_use it answers.
    void appendModelTurn(const QList<ToolCallPtr> &, const QList<Json> &) override
    {
        Json turn = Json::object();
        turn["role"] = "assistant";
        turn["content"] = std::move(_turn);
        _messages.push_back(std::move(turn));
        // The move above left _turn null; this makes it an empty list again.
        _turn = Json::array();
    }

    void appendToolResult(const ToolCall &call, const ToolResult &result) override
    {
        _messages.push_back(toolResultMessage(call.id, result.content));
    }

    // One done for the whole loop, with the token counts of all cycles.
    std::optional<StreamEvent> finalEvent() override { return StreamEvent::makeDone(Usage{_inputTokens, _outputTokens}); }

private:
    // Shared ownership keeps the provider alive as long as the loop, because cycleBody() calls
    // into it.
    std::shared_ptr<const AnthropicProvider> _provider;
    std::optional<QString> _systemPrompt;
    Json _messages;
    Json _tools;
    Json _turn = Json::array();
    qint64 _inputTokens = 0;
    qint64 _outputTokens = 0;
};

std::unique_ptr<ReplyReader> AnthropicProvider::makeReplyReader() { return std::make_unique<AnthropicReader>(); }

HttpHeaders AnthropicProvider::_headers() const
{
    // The key goes into its own "x-api-key" header, not into an Authorization header.
    return {
        {"Content-Type", "application/json"},    {"User-Agent", kUserAgent},         {"Accept", "text/event-stream"},
        {"x-api-key", config().apiKey.toUtf8()}, {"anthropic-version", kApiVersion},
    };
}

Json AnthropicProvider::_buildContent(const ChatMessage &message)
{
    // The lambda gives contentWithImages() this protocol's form of an image: the bytes inline as
    // base64 with their media type.
    return contentWithImages(message, "text", [](const ImageAttachment &image) {
        Json source = Json::object();
        source["type"] = "base64";
        source["media_type"] = utf8(image.mimeType);
        source["data"] = utf8(image.toBase64());
        Json part = Json::object();
        part["type"] = "image";
        part["source"] = std::move(source);
        return part;
    });
}

// System messages are left out because the protocol takes the system prompt in a separate
// top-level field. A tool message becomes a tool_result block; without a call id it is sent with
// an empty one.
Json AnthropicProvider::_buildMessages(const ChatMessageList &messages)
{
    Json out = Json::array();
    for (const ChatMessagePtr &message : messages) {
        if (message->role == MessageRole::system)
            continue;
        if (message->role == MessageRole::tool) {
            out.push_back(toolResultMessage(message->toolCallId.value_or(QString()), message->content));
            continue;
        }
        out.push_back(turnOf(*message));
    }
    return out;
}

Json AnthropicProvider::bodyStart(Json messages) const
{
    Json body = Json::object();
    body["model"] = utf8(config().model);
    // The protocol requires this field, so a config without a limit still sends 4096.
    body["max_tokens"] = config().maxTokens.value_or(kDefaultMaxTokens);
    body["stream"] = true;
    body["messages"] = std::move(messages);
    return body;
}

Json AnthropicProvider::turnOf(const ChatMessage &message)
{
    Json item = Json::object();
    item["role"] = message.role == MessageRole::user ? "user" : "assistant";
    item["content"] = _buildContent(message);
    return item;
}

Json AnthropicProvider::_buildBody(const ChatMessageList &messages, const std::optional<QString> &systemPrompt) const
{
    Json body = bodyStart(_buildMessages(messages));
    // The messages are passed along with the prompt because _buildMessages() left the system ones
    // out.
    body["system"] = Json::array({textBlock(systemText(systemPrompt, messages))});
    return body;
}

Json AnthropicProvider::_buildBodyWithHistory(const Json &history, const std::optional<QString> &systemPrompt,
                                              const Json &tools) const
{
    // Copies the history, which the tool loop goes on extending for later cycles.
    Json body = bodyStart(history);
    body["system"] = Json::array({textBlock(systemPrompt.value_or(QString()))});
    body["tools"] = tools;
    return body;
}

EventStream AnthropicProvider::_streamRequest(const Json &body, const StopControllerPtr &stopController)
{
    // Plain concatenation: a base URL ending in "/v1" becomes one ending in "/v1/messages".
    return sendStreamRequest(config().baseUrl + QStringLiteral("/messages"), _headers(), body, stopController,
                             &AnthropicProvider::makeReplyReader);
}

EventStream AnthropicProvider::chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                                    const StopControllerPtr &stopController)
{
    return _streamRequest(_buildBody(messages, systemPrompt), stopController);
}

EventStream AnthropicProvider::chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                             const ToolCallHandler &onToolCall,
                                             const std::optional<QString> &systemPrompt,
                                             const StopControllerPtr &stopController)
{
    // Unlike the chat body, a tool message of the caller goes out as assistant text here.
    Json history = Json::array();
    for (const ChatMessagePtr &message : messages) {
        if (message->role != MessageRole::system)
            history.push_back(turnOf(*message));
    }
    // Converted once here; each cycle sends the same list again.
    Json wireTools = Json::array();
    for (const Tool &tool : tools) {
        Json wire = Json::object();
        wire["name"] = utf8(tool.name);
        wire["description"] = utf8(tool.description);
        wire["input_schema"] = tool.parameters;
        wireTools.push_back(std::move(wire));
    }
    // shared_from_this() requires that a shared_ptr already owns this provider, as it does after
    // LLMClient::create().
    auto self = std::static_pointer_cast<const AnthropicProvider>(shared_from_this());
    auto loop =
        std::make_shared<AnthropicToolHistory>(std::move(self), systemPrompt, std::move(history), std::move(wireTools));
    return runToolLoop(std::move(loop), onToolCall, stopController);
}
