#pragma once

#include "models/conversation.h"

#include <QString>

// The system prompt texts of the chat's requests.
class ChatPrompt {
public:
    // The ask mode's short instruction, or the agent's rules and tool tips followed by the skill
    // catalogue; both end with today's date.
    static QString systemText(ConversationMode mode, const QString &skillCatalog);
    // The agent's rules and tool tips.
    static QString agentText();
    // Today's local date, "YYYY-MM-DD".
    static QString todayText();
};
