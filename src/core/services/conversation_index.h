#pragma once

#include "models/conversation.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The summaries the history list shows, kept in one small file per mode folder so that start-up
// need not read every conversation file. Each entry remembers the size and change time of the
// file it was read from; an entry whose file now has another size or time, or whose file changed
// too close to the index's own writing to tell the two apart, is read again from its file. The
// index is never trusted over a conversation file: a missing, torn or foreign index only costs
// reading the files again. The conversation files themselves are unchanged by it.
class ConversationIndex {
public:
    struct Entry {
        // The file's name in the mode folder.
        QString file;
        qint64 size = -1;
        qint64 modifiedMs = 0;
        // The compact JSON object of the file's summary keys, or "null" for a file that is no
        // conversation object.
        QByteArray summary = QByteArrayLiteral("null");
    };

    struct Scan {
        // One per conversation file of the folder.
        QList<Entry> entries;
        // The readable conversations as summaries (no messages), each with the file it came from.
        QList<std::pair<QString, ConversationPtr>> summaries;
        // The index on disk was missing, stale or unreadable and has been written again.
        bool rewritten = false;
    };

    // A file changed within this time before the index was written may have changed again in the
    // same tick of the file system's clock; its entry is not taken on trust.
    static constexpr qint64 kUncertainMs = 2000;

    // Lists the mode folder, keeps what still matches its files from the index at `indexPath`,
    // reads the other files, and writes the index again when anything differed. Touches nothing
    // but these paths: safe on a worker thread.
    static Scan scan(const QString &folder, const QString &indexPath, ConversationMode mode);
    // The entry of a conversation file just written with this JSON (the file is looked at for
    // its size and time).
    static Entry entryFor(const QString &path, const Json &conversation);
    // Writes the index of these entries, replacing the file whole. Throws FileError.
    static void write(const QString &indexPath, ConversationMode mode, const QList<Entry> &entries);
    // The summary an entry describes; nullptr for an unreadable file or a summary that is no
    // conversation (a bad time, a wrong type): such files are left out of the list.
    static ConversationPtr summaryOf(const Entry &entry, ConversationMode mode);
};
