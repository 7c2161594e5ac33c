#pragma once

#include "utils/enum_names.h"
#include "utils/json_utils.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

enum class MessageRole { user, assistant, system, tool };
enum class MessageStatus { sending, streaming, done, error };
enum class ErrorType { network, serverError, apiError, cancelled, unknown };

template <> struct EnumNames<MessageRole> {
    static constexpr std::array<const char *, 4> names{"user", "assistant", "system", "tool"};
};
template <> struct EnumNames<MessageStatus> {
    static constexpr std::array<const char *, 4> names{"sending", "streaming", "done", "error"};
};
template <> struct EnumNames<ErrorType> {
    static constexpr std::array<const char *, 5> names{"network", "serverError", "apiError", "cancelled", "unknown"};
};

// One picture of a message. The conversation store fills `bytes` and `file` in place.
struct ImageAttachment {
    std::optional<QString> path;
    std::optional<QByteArray> bytes;
    QString mimeType = QStringLiteral("image/png");
    std::optional<QString> file;
    std::optional<int> width;
    std::optional<int> height;

    // Standard Base64 with padding, "" without bytes.
    QString toBase64() const;
};

// One tool invocation asked for by the model; the chat controller fills the rest while it runs.
struct ToolCall {
    QString id;
    QString name;
    Json arguments = Json::object();
    std::optional<QString> result;
    bool isRunning = false; // never stored
    bool isSuccess = true;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;

    Json toStorageJson() const;
    static ToolCall fromStorageJson(const Json &object);
};

struct ChatMessage {
    ChatMessage(MessageRole role, QString content);
    // A message read back: its stored id and time (no new id, no clock read).
    ChatMessage(QString id, MessageRole role, QString content, QDateTime timestamp);

    QString id;
    MessageRole role;
    QString content;
    MessageStatus status = MessageStatus::done;
    QDateTime timestamp;
    QList<ImageAttachment> images;
    QList<ToolCall> toolCalls;
    std::optional<QString> toolCallId;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<ErrorType> errorType;
    std::optional<QString> errorMessage;

    bool hasToolCalls() const { return !toolCalls.isEmpty(); }

    Json toStorageJson() const;
    // Whole message or JsonReadError; never a half-filled record.
    static ChatMessage fromStorageJson(const Json &object);
};

// Messages are shared: the chat controller keeps streaming into the same object the
// conversation holds.
using ChatMessagePtr = std::shared_ptr<ChatMessage>;
using ChatMessageList = QList<ChatMessagePtr>;

inline ChatMessagePtr makeMessage(MessageRole role, const QString &content)
{
    return std::make_shared<ChatMessage>(role, content);
}
