#pragma once

#include "models/chat_message.h"

#include <memory>

enum class ConversationMode { ask, agent };

template <> struct EnumNames<ConversationMode> {
    static constexpr std::array<const char *, 2> names{"ask", "agent"};
};

struct Conversation {
    Conversation(ConversationMode mode, std::optional<QString> modelId = std::nullopt,
                 std::optional<QString> workspacePath = std::nullopt);

    QString id;
    QString title = QStringLiteral("New Chat");
    ConversationMode mode;
    QDateTime createdAt;
    QDateTime updatedAt;
    ChatMessageList messages;
    int storedMessageCount = 0; // what a list entry knows while its messages are not loaded
    std::optional<QString> modelId;
    std::optional<QString> workspacePath;

    int messageCount() const { return messages.isEmpty() ? storedMessageCount : int(messages.size()); }
    // The input tokens of the last assistant message that has a count.
    std::optional<qint64> currentContextTokens() const;

    Json toJson() const;
    static Conversation fromJson(const Json &object);
};

using ConversationPtr = std::shared_ptr<Conversation>;
