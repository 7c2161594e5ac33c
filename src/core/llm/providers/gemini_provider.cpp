/*
 * Translates chat messages into Gemini requests and the streamed JSON reply back into
 * StreamEvents. The reader cuts complete objects out of the byte stream, and each object can yield
 * text, tool calls and a done event with usage. For tool use, the history keeps ordinary chat
 * messages, appends each tool result as a user message and has the provider rebuild the whole body
 * for every cycle.
 */
#include "llm/providers/gemini_provider.h"

#include "llm/providers/json_object_splitter.h"
#include "llm/providers/provider_errors.h"

#include <QDateTime>
#include <QUrl>

using json::utf8;

namespace {

// Decodes one reply. The raw bytes go to the splitter and, until a first object was read, also
// into _body, so that finish() can quote a reply that held none.
class GeminiReader : public ReplyReader {
public:
    void read(const QByteArray &utf8Chunk) override
    {
        if (!active())
            return;
        // The size is tested before appending, so _body can pass the limit by part of one chunk.
        if (_objectsRead == 0 && _body.size() <= inputlimits::kErrorBodyBytes)
            _body += utf8Chunk;
        _objects.append(utf8Chunk);
        // An object can end the reply with an error, and a listener can cancel during a push; the
        // objects behind it then stay unread.
        while (active()) {
            const std::optional<QByteArrayView> text = _objects.nextObject();
            if (!text)
                break;
            readObjectText(*text);
        }
    }

    // A status-200 reply without a single response object is no (empty) answer.
    void finish() override
    {
        if (_objectsRead == 0)
            endWithError(QStringLiteral("响应中没有可读的 JSON 对象, body: ") + ProviderErrors::bodyExcerpt(_body));
    }

    qint64 pendingBytes() const override { return _objects.pending().size(); }

private:
    void readObjectText(QByteArrayView text)
    {
        json::ParseFailure why = json::ParseFailure::malformed;
        const std::optional<Json> object = json::tryParse(text, &why);
        // Other malformed text is skipped without ending the reply and does not count as an object
        // read.
        if (!object && why == json::ParseFailure::tooDeep) {
            endWithError(ProviderErrors::nestedTooDeep());
            return;
        }
        if (!object || !object->is_object())
            return;
        // From the first object on, finish() no longer reports an error, so the copy is released.
        // The object counts even if readObject() then rejects its contents.
        if (++_objectsRead == 1)
            _body = QByteArray();
        try {
            readObject(*object);
        } catch (const JsonReadError &) {
        } catch (const Json::exception &) {
        }
    }

    void readObject(const Json &object)
    {
        if (const Json *error = json::field(object, "error")) {
            endWithError(ProviderErrors::serviceMessage(error));
            return;
        }
        const Json *candidates = json::optArray(object, "candidates");
        if (!candidates || candidates->empty())
            return; // its usage metadata too
        // Only the first candidate is read. If it is not an object, the exception is caught in
        // readObjectText() and this object is skipped.
        const Json &candidate = json::requireObject(candidates->front(), "candidates[0]");
        // Looked at before the parts, whose loop may return early. The parts and usage in the same
        // object are still delivered.
        if (const Json *reason = json::field(candidate, "finishReason");
            reason && reason->is_string() && !reason->get_ref<const std::string &>().empty())
            markEnd();
        const Json *content = json::optObject(candidate, "content");
        const Json *parts = content ? json::optArray(*content, "parts") : nullptr;
        if (parts) {
            for (const Json &entry : *parts) {
                const Json &part = json::requireObject(entry, "parts[]");
                // A thought part summarises the model's reasoning; it is no answer text.
                const Json *thought = json::field(part, "thought");
                // Only a boolean true hides the text; a missing field or another type leaves it as
                // answer text.
                const bool isThought = thought && thought->is_boolean() && thought->get<bool>();
                if (part.contains("text") && !isThought) {
                    const QString text = json::optString(part, "text").value_or(QString());
                    // A false from push() means nobody is listening any more, so the remaining
                    // parts and the usage are skipped.
                    if (!text.isEmpty() && !push(StreamEvent::makeText(text)))
                        return;
                }
                if (part.contains("functionCall")) {
                    const Json *call = json::optObject(part, "functionCall");
                    auto toolCall = std::make_shared<ToolCall>();
                    // The id is made up locally; it pairs call and result inside the application
                    // and is not sent back, since results go out as plain user text.
                    toolCall->id = GeminiProvider::newToolCallId();
                    if (call) {
                        toolCall->name = json::optString(*call, "name").value_or(QString());
                        if (const Json *args = json::optObject(*call, "args"))
                            toolCall->arguments = *args;
                    }
                    if (!push(StreamEvent::makeToolCall(std::move(toolCall))))
                        return;
                }
            }
        }
        // Every object with usage pushes a done event, so one reply can produce several; the tool
        // history keeps the last.
        if (const Json *usage = json::optObject(object, "usageMetadata")) {
            push(StreamEvent::makeDone(Usage{json::optInt(*usage, "promptTokenCount").value_or(0),
                                             json::optInt(*usage, "candidatesTokenCount").value_or(0)}));
        }
    }

    JsonObjectSplitter _objects;
    QByteArray _body; // kept for the error text until the first object is read
    int _objectsRead = 0;
};

} // namespace

// The conversation of one tool loop, kept as chat messages rather than as wire JSON. It has its
// own copy of the list, so appending results leaves the caller's list unchanged.
class GeminiProvider::GeminiToolHistory : public ToolLoopHistory {
public:
    GeminiToolHistory(std::shared_ptr<const GeminiProvider> provider, ChatMessageList messages,
                      std::optional<QString> systemPrompt, QList<Tool> tools)
        : _provider(std::move(provider)), _messages(std::move(messages)), _systemPrompt(std::move(systemPrompt)),
          _tools(std::move(tools))
    {
    }

    Json cycleBody() override { return _provider->_buildBody(_messages, _systemPrompt, &_tools); }
    // Without the reset, a cycle that reports no usage would end with the counts of the cycle
    // before.
    void beginCycle() override { _usage.reset(); }

    void observe(const StreamEvent &event) override
    {
        if (event.type == StreamEventType::done)
            _usage = event.usage;
    }

    // The model sees each result as a user message; its own turn is not sent back.
    void appendToolResult(const ToolCall &, const ToolResult &result) override
    {
        _messages.append(makeMessage(MessageRole::user, result.content));
    }

    // The usage of the last cycle, not a sum.
    std::optional<StreamEvent> finalEvent() override { return StreamEvent::makeDone(_usage); }

private:
    std::shared_ptr<const GeminiProvider> _provider;
    ChatMessageList _messages;
    std::optional<QString> _systemPrompt;
    QList<Tool> _tools;
    std::optional<Usage> _usage;
};

std::unique_ptr<ReplyReader> GeminiProvider::makeReplyReader() { return std::make_unique<GeminiReader>(); }

QString GeminiProvider::newToolCallId()
{
    // Two calls of one reply arrive in the same millisecond; each needs its own id.
    static qint64 last = 0;
    // Takes the clock or the previous value plus one, whichever is larger. With the clock at 1000,
    // two calls get 1000 and 1001; the numbers also keep rising if the clock is set back. The
    // static value has no lock, so ids must be made on one thread.
    last = qMax(QDateTime::currentMSecsSinceEpoch(), last + 1);
    return QStringLiteral("gemini_") + QString::number(last);
}

QString GeminiProvider::_url() const
{
    // Model and key are both part of the URL. The key is percent-encoded, so "a+b" is sent as
    // "a%2Bb" and an "&" cannot start a new parameter; the encoded form is pure ASCII, which makes
    // fromLatin1() lossless. Without "alt=sse" the service streams a JSON array, which is why the
    // reader splits objects instead of lines.
    return config().baseUrl + QStringLiteral("/models/") + config().model +
           QStringLiteral(":streamGenerateContent?key=") + QString::fromLatin1(QUrl::toPercentEncoding(config().apiKey));
}

HttpHeaders GeminiProvider::_headers() const
{
    // No key here, as it already travels in the URL.
    return {
        {"Content-Type", "application/json"},
        {"User-Agent", kUserAgent},
    };
}

Json GeminiProvider::_buildParts(const ChatMessage &message)
{
    Json text = Json::object();
    text["text"] = utf8(message.content);
    // The text part comes first and is sent even when the message has only images.
    Json parts = Json::array({std::move(text)});
    for (const ImageAttachment &image : message.images) {
        Json data = Json::object();
        data["mime_type"] = utf8(image.mimeType);
        data["data"] = utf8(image.toBase64());
        Json part = Json::object();
        part["inline_data"] = std::move(data);
        parts.push_back(std::move(part));
    }
    return parts;
}

Json GeminiProvider::_buildContents(const ChatMessageList &messages)
{
    Json contents = Json::array();
    for (const ChatMessagePtr &message : messages) {
        if (message->role == MessageRole::system)
            continue;
        Json content = Json::object();
        // The protocol knows only these two roles, so a tool message is sent as "user" as well.
        content["role"] = message->role == MessageRole::assistant ? "model" : "user";
        content["parts"] = _buildParts(*message);
        contents.push_back(std::move(content));
    }
    return contents;
}

Json GeminiProvider::_buildBody(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                                const QList<Tool> *tools) const
{
    Json body = Json::object();
    body["contents"] = _buildContents(messages);
    Json text = Json::object();
    // Receives the messages too, because _buildContents() skips the system ones.
    text["text"] = utf8(systemText(systemPrompt, messages));
    Json instruction = Json::object();
    instruction["parts"] = Json::array({std::move(text)});
    body["systemInstruction"] = std::move(instruction);
    // Without a configured limit the field is omitted and the service applies its own.
    if (config().maxTokens) {
        Json generation = Json::object();
        generation["maxOutputTokens"] = *config().maxTokens;
        body["generationConfig"] = std::move(generation);
    }
    // chat() passes null; an empty list is treated the same, and the body then has no "tools"
    // field.
    if (tools && !tools->isEmpty()) {
        Json declarations = Json::array();
        for (const Tool &tool : *tools)
            declarations.push_back(tool.toJson());
        // All functions share a single entry of the "tools" list.
        Json entry = Json::object();
        entry["functionDeclarations"] = std::move(declarations);
        body["tools"] = Json::array({std::move(entry)});
    }
    return body;
}

EventStream GeminiProvider::_streamRequest(const Json &body, const StopControllerPtr &stopController)
{
    return sendStreamRequest(_url(), _headers(), body, stopController, &GeminiProvider::makeReplyReader);
}

EventStream GeminiProvider::chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                                 const StopControllerPtr &stopController)
{
    return _streamRequest(_buildBody(messages, systemPrompt, nullptr), stopController);
}

EventStream GeminiProvider::chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                          const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                                          const StopControllerPtr &stopController)
{
    // Works only while a shared_ptr owns this provider. The history holds this reference, so the
    // provider outlives the loop that calls _buildBody() for each cycle.
    auto self = std::static_pointer_cast<const GeminiProvider>(shared_from_this());
    auto history = std::make_shared<GeminiToolHistory>(std::move(self), messages, systemPrompt, tools);
    return runToolLoop(std::move(history), onToolCall, stopController);
}
