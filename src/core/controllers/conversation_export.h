#pragma once

#include "models/conversation.h"

#include <QDateTime>
#include <QString>

// The texts a conversation is exported as: its Markdown and the suggested file name.
class ConversationExport {
public:
    static QString markdownText(const Conversation &conversation);
    // The title made a file name: reserved characters and white space become "_", at most 50
    // characters, "untitled" for an empty one.
    static QString sanitizeFileName(const QString &title);
    // "YYYY-MM-DD HH:MM".
    static QString formatDateTime(const QDateTime &time);
};
