#pragma once

#include "models/conversation.h"
#include "utils/future.h"

#include <QList>
#include <QString>

// Each conversation lives in conversations/<mode>/<id>.json under the data folder, its pictures
// in conversations/<mode>/images/<id>_<message>_<picture><ext>. Holds no state of its own.
class ConversationService {
public:
    static ConversationService &instance();

    // Writes the pictures that have bytes but no stored name yet (recording their names in the
    // attachments), then the conversation file. Errors reject the future.
    Future<Unit> saveConversation(Conversation &conversation);
    // The whole conversation with its picture bytes, or nullptr when it is missing or unreadable.
    Future<ConversationPtr> loadConversation(const QString &id, ConversationMode mode);
    // Summaries (no messages) of every readable conversation of the mode, newest update first.
    Future<QList<ConversationPtr>> loadConversationList(ConversationMode mode);
    // Removes the conversation file and every picture of the conversation.
    Future<Unit> deleteConversation(const QString &id, ConversationMode mode);

private:
    ConversationService() = default;

    QString _getDir(ConversationMode mode) const;
    QString _getImagesDir(ConversationMode mode) const;
    QString _getFile(const QString &id, ConversationMode mode) const;
};
