/*
 * Creates conversations, finds their current context size and converts them to and from JSON.
 * Messages are written and read through ChatMessage's own storage form, in list order. Reading
 * needs both times and lets one unreadable message fail the whole conversation.
 */
#include "models/conversation.h"

#include "utils/time_text.h"
#include "utils/unique_id.h"

using namespace json;

// updatedAt can copy createdAt because members are initialized in the order of their declaration;
// swapping the two in the struct would read an unset time.
Conversation::Conversation(ConversationMode mode, std::optional<QString> modelId, std::optional<QString> workspacePath)
    : id(generateUniqueId()), mode(mode), createdAt(QDateTime::currentDateTime()), updatedAt(createdAt),
      modelId(std::move(modelId)), workspacePath(std::move(workspacePath))
{
}

std::optional<qint64> Conversation::currentContextTokens() const
{
    // Searches from the newest message back and skips replies without a count: with assistant
    // counts 900, 1200 and none, the result is 1200.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role == MessageRole::assistant && (*it)->inputTokens)
            return (*it)->inputTokens;
    }
    return std::nullopt;
}

Json Conversation::toJson() const
{
    Json o = Json::object();
    o["id"] = utf8(id);
    o["title"] = utf8(title);
    o["mode"] = utf8(enumName(mode));
    o["created_at"] = utf8(formatLocalTime(createdAt));
    o["updated_at"] = utf8(formatLocalTime(updatedAt));
    // Counts the messages held here, not storedMessageCount, so load them before writing.
    o["message_count"] = messages.size();
    Json arr = Json::array();
    for (const auto &m : messages)
        arr.push_back(m->toStorageJson());
    o["messages"] = std::move(arr);
    o["model_id"] = orNull(modelId);
    o["workspace_path"] = orNull(workspacePath);
    return o;
}

Conversation Conversation::fromJson(const Json &object)
{
    requireObject(object, "conversation");
    ChatMessageList messages;
    if (const Json *arr = optArray(object, "messages")) {
        for (const Json &e : *arr)
            messages.append(std::make_shared<ChatMessage>(ChatMessage::fromStorageJson(e)));
    }
    const auto id = optString(object, "id");
    const auto title = optString(object, "title");
    const auto mode = enumFromName<ConversationMode>(optString(object, "mode").value_or(QStringLiteral("ask")));
    const QDateTime created = parseTimeOrThrow(requireString(object, "created_at"), "created_at");
    const QDateTime updated = parseTimeOrThrow(requireString(object, "updated_at"), "updated_at");
    // The constructor sets a new id, the default title and the current time; the stored values
    // then replace them, and only a missing id or title keeps the constructor's.
    Conversation c(mode, optString(object, "model_id"), optString(object, "workspace_path"));
    if (id)
        c.id = *id;
    if (title)
        c.title = *title;
    c.createdAt = created;
    c.updatedAt = updated;
    c.messages = std::move(messages);
    return c;
}
