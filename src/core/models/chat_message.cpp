/*
 * Builds chat messages and converts them, with their tool calls and images, to and from the stored
 * JSON. Each level writes its own object and the message nests the others in arrays; reading goes
 * the same way down. The readers fill local values and return them at the end, so an exception
 * from a nested part leaves no message behind. Picture data is not part of what is written, only a
 * reference to its file.
 */
#include "models/chat_message.h"

#include "utils/time_text.h"
#include "utils/unique_id.h"

using namespace json;

QString ImageAttachment::toBase64() const
{
    if (!bytes)
        return QString();
    return QString::fromLatin1(bytes->toBase64());
}

Json ToolCall::toStorageJson() const
{
    Json o = Json::object();
    o["id"] = utf8(id);
    o["name"] = utf8(name);
    // Keeps the stored form an object whatever the arguments hold: an array or a null is written
    // as {}.
    o["arguments"] = arguments.is_object() ? arguments : Json::object();
    o["result"] = orNull(result);
    o["is_success"] = isSuccess;
    // An unset time leaves its key out, unlike the result above, which is written as null.
    if (startedAt)
        o["started_at"] = utf8(formatLocalTime(*startedAt));
    if (finishedAt)
        o["finished_at"] = utf8(formatLocalTime(*finishedAt));
    return o;
}

// Lenient: a text that is no valid time gives no time; a non-text still fails.
static std::optional<QDateTime> lenientTime(const Json &object, const char *key)
{
    auto t = optString(object, key);
    if (!t)
        return std::nullopt;
    return parseTime(*t);
}

ToolCall ToolCall::fromStorageJson(const Json &object)
{
    requireObject(object, "tool_calls[]");
    ToolCall c;
    c.id = optString(object, "id").value_or(QString());
    c.name = optString(object, "name").value_or(QString());
    if (const Json *args = optObject(object, "arguments"))
        c.arguments = *args;
    c.result = optString(object, "result");
    // A stored call without this flag counts as successful, the same default as a new ToolCall.
    c.isSuccess = optBool(object, "is_success").value_or(true);
    c.startedAt = lenientTime(object, "started_at");
    c.finishedAt = lenientTime(object, "finished_at");
    return c;
}

// For a message created now: takes a fresh id and the local clock, then delegates to the
// constructor below.
ChatMessage::ChatMessage(MessageRole role, QString content)
    : ChatMessage(generateUniqueId(), role, std::move(content), QDateTime::currentDateTime())
{
}

ChatMessage::ChatMessage(QString id, MessageRole role, QString content, QDateTime timestamp)
    : id(std::move(id)), role(role), content(std::move(content)), timestamp(std::move(timestamp))
{
}

Json ChatMessage::toStorageJson() const
{
    Json o = Json::object();
    o["id"] = utf8(id);
    o["role"] = utf8(enumName(role));
    o["content"] = utf8(content);
    o["status"] = utf8(enumName(status));
    o["timestamp"] = utf8(formatLocalTime(timestamp));
    o["tool_call_id"] = orNull(toolCallId);
    Json calls = Json::array();
    for (const ToolCall &c : toolCalls)
        calls.push_back(c.toStorageJson());
    o["tool_calls"] = std::move(calls);
    Json imgs = Json::array();
    for (const ImageAttachment &img : images) {
        // Bytes, path, width and height are not written, so a picture that has bytes but no file
        // yet comes back without its data. The file has to be set before the message is stored.
        Json i = Json::object();
        i["file"] = orNull(img.file);
        i["mime_type"] = utf8(img.mimeType);
        imgs.push_back(std::move(i));
    }
    o["images"] = std::move(imgs);
    o["input_tokens"] = orNull(inputTokens);
    o["output_tokens"] = orNull(outputTokens);
    o["error_type"] = errorType ? Json(utf8(enumName(*errorType))) : Json(nullptr);
    o["error_message"] = orNull(errorMessage);
    return o;
}

static QByteArray decodeBase64Strict(const QString &text)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoder accepts text whose padding is missing, so the length is checked as well: "QUI="
    // gives "AB", while "QUI" with its three characters is refused.
    if (!result || text.size() % 4 != 0)
        throw JsonReadError(QStringLiteral("Invalid base64 data"), ErrorKind::format);
    return *result;
}

ChatMessage ChatMessage::fromStorageJson(const Json &object)
{
    requireObject(object, "messages[]");
    QList<ImageAttachment> images;
    if (const Json *arr = optArray(object, "images")) {
        for (const Json &e : *arr) {
            requireObject(e, "images[]");
            ImageAttachment img;
            img.mimeType = optString(e, "mime_type").value_or(QStringLiteral("image/png"));
            // A file reference wins over embedded data: when both are there, the Base64 text is
            // not even decoded. With neither, the image is still kept, holding just its type.
            if (auto file = optString(e, "file")) {
                img.file = *file;
            } else if (auto b64 = optString(e, "base64")) {
                img.bytes = decodeBase64Strict(*b64);
            }
            images.append(std::move(img));
        }
    }
    QList<ToolCall> calls;
    if (const Json *arr = optArray(object, "tool_calls")) {
        for (const Json &e : *arr)
            calls.append(ToolCall::fromStorageJson(e));
    }
    auto id = optString(object, "id");
    const MessageRole role = enumFromName<MessageRole>(optString(object, "role").value_or(QStringLiteral("user")));
    QString content = optString(object, "content").value_or(QString());
    const MessageStatus status =
        enumFromName<MessageStatus>(optString(object, "status").value_or(QStringLiteral("done")));
    // The time has no fallback, unlike the id, role, content and status, because a made-up one
    // would misplace the message in time.
    QDateTime timestamp = parseTimeOrThrow(requireString(object, "timestamp"), "timestamp");
    // A message stored without an id gets a new one on each read, so two reads of the same object
    // give different ids.
    ChatMessage m(id ? std::move(*id) : generateUniqueId(), role, std::move(content), std::move(timestamp));
    m.status = status;
    m.toolCallId = optString(object, "tool_call_id");
    m.inputTokens = optInt(object, "input_tokens");
    m.outputTokens = optInt(object, "output_tokens");
    if (auto et = optString(object, "error_type"))
        m.errorType = enumFromName<ErrorType>(*et);
    m.errorMessage = optString(object, "error_message");
    m.images = std::move(images);
    m.toolCalls = std::move(calls);
    return m;
}
