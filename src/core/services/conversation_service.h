#pragma once

#include "models/conversation.h"
#include "services/conversation_index.h"
#include "utils/future.h"

#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// Each conversation lives in conversations/<mode>/<id>.json under the data folder, its pictures
// in conversations/<mode>/images/<id>_<message>_<picture><ext>. The summaries of each mode
// folder are also kept in conversations/<mode>-summaries.json (see ConversationIndex), which
// the service writes again after every save and deletion once it has read the mode's list.
// Conversation files are read and written on worker threads, the work on one file in the order it
// was asked; a file whose content has not changed since it was last read or written is left alone.
class ConversationService {
public:
    static ConversationService &instance();

    // Writes the pictures that have bytes but no stored name yet (recording their names in the
    // attachments), then, on a worker, the conversation file as it is now. Errors reject the future.
    Future<Unit> saveConversation(Conversation &conversation);
    // The whole conversation with its picture bytes, or nullptr when it is missing or unreadable.
    Future<ConversationPtr> loadConversation(const QString &id, ConversationMode mode);
    // Summaries (no messages) of every readable conversation of the mode, newest update first.
    // Read on a worker thread from the summary index and the files it does not vouch for; the
    // future settles on the event loop.
    Future<QList<ConversationPtr>> loadConversationList(ConversationMode mode);
    // Removes the conversation file and every picture of the conversation, after the work asked
    // on that file before.
    Future<Unit> deleteConversation(const QString &id, ConversationMode mode);
    // Settles once every read and write asked so far has ended (never rejected).
    Future<Unit> whenIdle() const;

private:
    // What the service knows of a mode's index: its entries once a list was read, and what was
    // written or deleted while a list was being read on the worker.
    struct ModeIndex {
        bool loaded = false;
        int scans = 0;
        QHash<QString, ConversationIndex::Entry> entries;
        // File name -> its new entry, or none for a deleted file.
        QHash<QString, std::optional<ConversationIndex::Entry>> changedDuringScan;
        // A write of the index is waiting for its turn; it takes the entries as they are then.
        bool writeQueued = false;
        // The end of that write (never rejected: the conversations themselves are written).
        Future<Unit> queuedWrite = Future<Unit>::resolved(Unit{});
    };
    // The end of the last work asked on a file, with the ticket that tells whether it is still
    // the last.
    struct Turn {
        quint64 ticket = 0;
        Future<Unit> ended;
    };

    ConversationService() = default;

    QString _getDir(ConversationMode mode) const;
    QString _getImagesDir(ConversationMode mode) const;
    QString _getFile(const QString &id, ConversationMode mode) const;
    QString _getIndexFile(ConversationMode mode) const;
    ModeIndex &_index(ConversationMode mode) { return _indexes[mode == ConversationMode::agent ? 1 : 0]; }
    // A file of the mode folder was written (an entry) or deleted (none).
    Future<Unit> _noteChange(ConversationMode mode, const QString &file, std::optional<ConversationIndex::Entry> entry);
    Future<Unit> _writeIndex(ConversationMode mode);
    // Takes a finished read of the mode folder, with what was written meanwhile, into the index.
    void _takeScan(ConversationMode mode, const ConversationIndex::Scan &scan,
                   const Promise<QList<ConversationPtr>> &listed);
    // Starts `work` once every work asked on `file` before has ended.
    template <class T> Future<T> _inTurn(const QString &file, std::function<Future<T>()> work);

    std::array<ModeIndex, 2> _indexes;
    QHash<QString, Turn> _turns;
    quint64 _lastTicket = 0;
    // File -> digest of the content it had when last read or written by the service.
    QHash<QString, QByteArray> _known;
};
