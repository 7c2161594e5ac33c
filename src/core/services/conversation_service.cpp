/*
 * Saves, loads, lists and deletes conversations, with the conversation files read and written on
 * workers while the maps here are changed outside them. Work on one path goes through _inTurn,
 * which starts it after the previous work on that path, so a deletion cannot overtake a save. A
 * save or deletion that changes a file reports to _noteChange, which updates the mode's entries
 * and asks for an index write. Listing scans the folder outside those queues, then waits for them
 * and merges what changed meanwhile. The maps have no lock, so worker code must get copies and
 * never touch them.
 */
#include "services/conversation_service.h"

#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/private_files.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace json;

namespace {

// Ids and picture names come from files; joined into a path they must stay in their folder.
void _requirePlainName(const QString &name, const char *what)
{
    // Throws, so callers run it inside a try and answer with a rejected future or a null
    // conversation.
    if (!PrivateFiles::isPlainName(name))
        throw AppException(QStringLiteral("Invalid %1: \"%2\"").arg(QString::fromLatin1(what), name));
}

QString _extensionFor(const QString &mimeType)
{
    if (mimeType == QLatin1String("image/jpeg"))
        return QStringLiteral(".jpg");
    if (mimeType == QLatin1String("image/gif"))
        return QStringLiteral(".gif");
    if (mimeType == QLatin1String("image/webp"))
        return QStringLiteral(".webp");
    // Every other type, PNG included, gets this ending. Only the name is affected; the bytes are
    // stored unchanged.
    return QStringLiteral(".png");
}

QByteArray _digest(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1); }

// A copy whose messages are copies too: the worker reads it while the UI thread may go on
// changing the conversation's own messages.
std::shared_ptr<const Conversation> _detachedCopy(const Conversation &conversation)
{
    // This copies just the message pointers; the loop then points each one at a message of its
    // own.
    auto copy = std::make_shared<Conversation>(conversation);
    for (ChatMessagePtr &message : copy->messages)
        message = std::make_shared<ChatMessage>(*message);
    return copy;
}

// What a worker's read or write of a conversation file hands back.
struct FileOutcome {
    // Set by a load that succeeded; null after a save and for a file that is missing or
    // unreadable.
    ConversationPtr conversation;
    QByteArray digest;
    std::optional<ConversationIndex::Entry> entry; // a write that changed the file
};

} // namespace

ConversationService &ConversationService::instance()
{
    static ConversationService service;
    return service;
}

QString ConversationService::_getDir(ConversationMode mode) const
{
    const QString dir = QDir(AppDirectories::getAppSupportDirectory()).filePath(QStringLiteral("conversations"));
    PrivateFiles::makeFolder(dir);
    const QString modeDir = QDir(dir).filePath(enumName(mode));
    PrivateFiles::makeFolder(modeDir);
    return modeDir;
}

QString ConversationService::_getImagesDir(ConversationMode mode) const
{
    const QString dir = QDir(_getDir(mode)).filePath(QStringLiteral("images"));
    PrivateFiles::makeFolder(dir);
    return dir;
}

QString ConversationService::_getIndexFile(ConversationMode mode) const
{
    const QString dir = QDir(AppDirectories::getAppSupportDirectory()).filePath(QStringLiteral("conversations"));
    PrivateFiles::makeFolder(dir);
    // Placed beside the mode folder, not in it: its name ends in .json too, so the scan would take
    // it for a conversation file.
    return QDir(dir).filePath(enumName(mode) + QStringLiteral("-summaries.json"));
}

Future<Unit> ConversationService::_noteChange(ConversationMode mode, const QString &file,
                                              std::optional<ConversationIndex::Entry> entry)
{
    ModeIndex &index = _index(mode);
    // Needed even when the list is already loaded, because _takeScan replaces all entries with
    // what the worker saw and then applies these changes on top.
    if (index.scans > 0)
        index.changedDuringScan.insert(file, entry);
    // Before the mode's list was read the service does not know the other entries; the index
    // on disk then keeps the old entry, which no longer matches the file and is read again.
    if (!index.loaded)
        return Future<Unit>::resolved(Unit{});
    if (entry)
        index.entries.insert(file, *entry);
    else
        index.entries.remove(file);
    return _writeIndex(mode);
}

Future<Unit> ConversationService::_writeIndex(ConversationMode mode)
{
    ModeIndex &index = _index(mode);
    // Changes made while a write waits share it: three saves that finish before its turn lead to
    // one write holding all three.
    if (index.writeQueued)
        return index.queuedWrite;
    QString path;
    try {
        path = _getIndexFile(mode);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[ConversationService] summary index not written:" << error.what();
        // Resolved despite the failure, since a save or deletion waits on this future and must not
        // fail because of the index.
        return Future<Unit>::resolved(Unit{});
    }
    // Set before the turn is asked for, because the work clears it; this order holds even if the
    // work starts at once.
    index.writeQueued = true;
    Promise<Unit> written;
    index.queuedWrite = written.future();
    _inTurn<Unit>(path,
                  [this, mode, path] {
                      ModeIndex &index = _index(mode);
                      // Cleared at the moment the entries are copied. A later change is not in
                      // this copy and has to queue a write of its own.
                      index.writeQueued = false;
                      const QList<ConversationIndex::Entry> entries = index.entries.values();
                      return inBackground<Unit>([path, mode, entries] {
                          ConversationIndex::write(path, mode, entries);
                          return Unit{};
                      });
                  })
        .then([written](const Unit &) { written.resolve(Unit{}); },
              [written](std::exception_ptr error) {
                  // The conversation itself is written; the next start reads that file again.
                  qDebug().noquote() << "[ConversationService] summary index not written:" << errorText(error);
                  written.resolve(Unit{});
              });
    return written.future();
}

template <class T> Future<T> ConversationService::_inTurn(const QString &file, std::function<Future<T>()> work)
{
    // Finds the end of the last work on this file, or a resolved future when there is none, then
    // registers itself as the last. Works A, B and C on one path get rising tickets, and each
    // waits for the one before it.
    const Future<Unit> before = _turns.value(file, Turn{0, Future<Unit>::resolved(Unit{})}).ended;
    const quint64 ticket = ++_lastTicket;
    Promise<Unit> ended;
    _turns.insert(file, Turn{ticket, ended.future()});
    // `out` carries the result or error to the caller, while `ended` is only ever resolved, so a
    // failure does not hold up the next work.
    Promise<T> out;
    const auto end = [this, file, ticket, ended] {
        // Only the last work removes the entry: if tickets 1 and 2 wait on a file, the end of 1
        // finds 2 here and leaves it. A file without an entry yields ticket 0, which is not handed
        // out because counting starts at 1.
        if (_turns.value(file).ticket == ticket)
            _turns.remove(file);
        ended.resolve(Unit{});
    };
    const auto start = [work, out, end](const auto &) {
        Future<T> running;
        // A throw from `work` itself becomes a rejection. Otherwise `end` would not run and
        // everything queued on this file would wait for ever.
        try {
            running = work();
        } catch (...) {
            running = Future<T>::rejected(std::current_exception());
        }
        running.then(
            [out, end](const T &value) {
                // The turn is closed before the caller hears of the result, so work asked for in
                // the caller's handler does not queue behind this one.
                end();
                out.resolve(value);
            },
            [out, end](std::exception_ptr error) {
                end();
                out.reject(error);
            });
    };
    // `start` is both handlers, which is why its parameter is generic: it ignores whether it gets
    // a Unit or an error.
    before.then(start, start);
    return out.future();
}

Future<Unit> ConversationService::whenIdle() const
{
    // The last turn of a file ends after all earlier ones, so one future per file is enough. Work
    // asked for after this call is not waited for.
    QList<Future<Unit>> pending;
    for (const Turn &turn : _turns)
        pending.append(turn.ended);
    return whenAll(pending);
}

QString ConversationService::_getFile(const QString &id, ConversationMode mode) const
{
    _requirePlainName(id, "conversation id");
    return QDir(_getDir(mode)).filePath(id + QStringLiteral(".json"));
}

Future<Unit> ConversationService::saveConversation(Conversation &conversation)
{
    QString file;
    std::shared_ptr<const Conversation> snapshot;
    try {
        file = _getFile(conversation.id, conversation.mode);
        // New pictures are rare and written here, so that a name is recorded only once its file is.
        const QDir images(_getImagesDir(conversation.mode));
        for (qsizetype m = 0; m < conversation.messages.size(); ++m) {
            auto &pictures = conversation.messages[m]->images;
            for (qsizetype p = 0; p < pictures.size(); ++p) {
                ImageAttachment &picture = pictures[p];
                // Without bytes there is nothing to write, and a picture with a name is already
                // stored.
                if (!picture.bytes || picture.file)
                    continue;
                // For conversation "c1", the second picture of the first message, a JPEG, becomes
                // c1_0_1.jpg. deleteConversation finds pictures by the id and underscore at the
                // start, so both must change together.
                const QString name = conversation.id + QLatin1Char('_') + QString::number(m) + QLatin1Char('_') +
                                     QString::number(p) + _extensionFor(picture.mimeType);
                PrivateFiles::writeAtomically(images.filePath(name), *picture.bytes);
                picture.file = name;
            }
        }
        // Taken after the loop so that the copy holds the new picture names, and before queueing
        // so that the file gets the state at the time of the call.
        snapshot = _detachedCopy(conversation);
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    const ConversationMode mode = conversation.mode;
    return _inTurn<Unit>(file, [this, file, snapshot, mode] {
        // Looked up when the turn starts, not when the save was asked for, so it reflects the work
        // queued before it. The worker gets this copy instead of reading the map.
        const QByteArray known = _known.value(file);
        return inBackground<FileOutcome>([file, snapshot, known] {
                   const Json stored = snapshot->toJson();
                   const QByteArray bytes = toPrettyBytes(stored);
                   FileOutcome outcome{nullptr, _digest(bytes), std::nullopt};
                   // The digest alone is not enough: a file removed from outside must be written
                   // again. When both hold, `entry` stays empty and the index is left alone.
                   if (outcome.digest == known && QFileInfo::exists(file))
                       return outcome;
                   PrivateFiles::writeAtomically(file, bytes);
                   outcome.entry = ConversationIndex::entryFor(file, stored);
                   return outcome;
               })
            .flatMap<Unit>([this, file, mode](const FileOutcome &outcome) {
                // Recorded after the write, so the digest describes content that is on disk. The
                // index has a path and queue of its own, so waiting for it inside this turn cannot
                // block on itself.
                _known.insert(file, outcome.digest);
                // A save has ended once the index that lists it is written too.
                if (outcome.entry)
                    return _noteChange(mode, QFileInfo(file).fileName(), outcome.entry);
                return Future<Unit>::resolved(Unit{});
            });
    });
}

Future<ConversationPtr> ConversationService::loadConversation(const QString &id, ConversationMode mode)
{
    // A bad id counts as a missing conversation here, whereas saving or deleting with one is
    // rejected.
    if (!PrivateFiles::isPlainName(id))
        return Future<ConversationPtr>::resolved(nullptr);
    QString file;
    QString imagesDir;
    try {
        file = _getFile(id, mode);
        imagesDir = _getImagesDir(mode);
    } catch (...) {
        return Future<ConversationPtr>::rejected(std::current_exception());
    }
    // Taking a turn lets a load see the result of a save asked for just before it.
    return _inTurn<ConversationPtr>(file, [this, file, imagesDir] {
        return inBackground<FileOutcome>([file, imagesDir] {
                   FileOutcome outcome;
                   if (!QFileInfo::exists(file))
                       return outcome;
                   try {
                       const QByteArray bytes = PrivateFiles::readAll(file);
                       auto conversation = std::make_shared<Conversation>(Conversation::fromJson(parse(bytes)));
                       // The id inside the file need not match the file's name, and later saves
                       // build paths from it, so it is checked as well.
                       _requirePlainName(conversation->id, "conversation id");
                       const QDir images(imagesDir);
                       for (const auto &message : conversation->messages) {
                           for (ImageAttachment &picture : message->images) {
                               if (!picture.file || picture.bytes)
                                   continue;
                               // Outside the inner try on purpose of effect: a name that is not
                               // plain makes the whole load give nullptr, while an unreadable
                               // picture is merely left without bytes.
                               _requirePlainName(*picture.file, "image file name");
                               const QString path = images.filePath(*picture.file);
                               // One that cannot be read is as one that is gone: the rest opens.
                               try {
                                   if (QFileInfo::exists(path))
                                       picture.bytes = PrivateFiles::readAll(path);
                               } catch (const std::exception &) {
                               }
                           }
                       }
                       // Set last, so a throw above leaves the outcome empty. The digest covers
                       // the bytes as read, so a save that produces the same bytes is skipped.
                       outcome.conversation = std::move(conversation);
                       outcome.digest = _digest(bytes);
                   } catch (const std::exception &) {
                   }
                   return outcome;
               })
            .map<ConversationPtr>([this, file](const FileOutcome &outcome) {
                // A failed read leaves the known digest as it was.
                if (outcome.conversation)
                    _known.insert(file, outcome.digest);
                return outcome.conversation;
            });
    });
}

Future<QList<ConversationPtr>> ConversationService::loadConversationList(ConversationMode mode)
{
    QString folder;
    QString indexFile;
    try {
        folder = _getDir(mode);
        indexFile = _getIndexFile(mode);
    } catch (...) {
        return Future<QList<ConversationPtr>>::rejected(std::current_exception());
    }
    ModeIndex &index = _index(mode);
    // A count, not a flag, because listings of one mode can overlap; changes are collected until
    // the last of them ends.
    ++index.scans;
    Promise<QList<ConversationPtr>> listed;
    inBackground<ConversationIndex::Scan>(
        [folder, indexFile, mode] { return ConversationIndex::scan(folder, indexFile, mode); })
        .then(
            [this, mode, listed](const ConversationIndex::Scan &read) {
                // Writes asked while the worker read the folder end first, so that what they wrote
                // is in the list.
                whenIdle().then([this, mode, listed, read](const Unit &) { _takeScan(mode, read, listed); });
            },
            [this, mode, listed](std::exception_ptr error) {
                // A failed scan must lower the count too, or changes would go on piling up with no
                // scan to take them.
                if (--_index(mode).scans == 0)
                    _index(mode).changedDuringScan.clear();
                listed.reject(error);
            });
    return listed.future();
}

void ConversationService::_takeScan(ConversationMode mode, const ConversationIndex::Scan &scan,
                                    const Promise<QList<ConversationPtr>> &listed)
{
    ModeIndex &index = _index(mode);
    index.entries.clear();
    for (const ConversationIndex::Entry &entry : scan.entries)
        index.entries.insert(entry.file, entry);
    QList<std::pair<QString, ConversationPtr>> summaries = scan.summaries;
    // Copied before the clear below. If another scan is still running, the changes also stay
    // recorded for that one.
    const auto changed = index.changedDuringScan;
    if (--index.scans == 0)
        index.changedDuringScan.clear();
    // From here on _noteChange updates the entries and writes the index.
    index.loaded = true;
    if (!changed.isEmpty()) {
        // Written or deleted while the worker read the folder: what the service wrote wins.
        summaries.erase(
            std::remove_if(summaries.begin(), summaries.end(), [&](const auto &s) { return changed.contains(s.first); }),
            summaries.end());
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            // The scanned row of this file was removed above, so adding the new one cannot list it
            // twice. An empty value means deleted, and the entry the worker may have seen goes.
            if (it.value()) {
                index.entries.insert(it.key(), *it.value());
                if (ConversationPtr summary = ConversationIndex::summaryOf(*it.value(), mode))
                    summaries.append({it.key(), std::move(summary)});
            } else {
                index.entries.remove(it.key());
            }
        }
        // The added rows stand at the end, so the list is sorted again, in the same order as the
        // scan uses.
        std::stable_sort(summaries.begin(), summaries.end(),
                         [](const auto &a, const auto &b) { return a.second->updatedAt > b.second->updatedAt; });
        // The scan may have written its own index without these changes, so it is replaced. The
        // list does not wait for this.
        _writeIndex(mode);
    }
    QList<ConversationPtr> list;
    list.reserve(summaries.size());
    for (auto &s : summaries)
        list.append(std::move(s.second));
    listed.resolve(std::move(list));
}

Future<Unit> ConversationService::deleteConversation(const QString &id, ConversationMode mode)
{
    QString file;
    try {
        file = _getFile(id, mode);
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    // After a write still under way, which would otherwise bring the file back.
    return _inTurn<Unit>(file, [this, id, mode, file] {
        // Stays resolved when there is no conversation file; otherwise it becomes the index write,
        // which the deletion waits for.
        Future<Unit> indexed = Future<Unit>::resolved(Unit{});
        return Future<Unit>::attempt([&] {
                   _known.remove(file);
                   // A missing file is no error: pictures left under this id are still removed.
                   if (QFileInfo::exists(file)) {
                       if (!QFile::remove(file))
                           throw FileError(QStringLiteral("Cannot delete file, path = '") + file + QStringLiteral("'"));
                       // Done before the pictures, so the entry goes even if removing one of them
                       // fails.
                       indexed = _noteChange(mode, QFileInfo(file).fileName(), std::nullopt);
                   }
                   const QDir images(_getImagesDir(mode));
                   // The underscore keeps "c1" from matching "c10_0_0.png", which belongs to
                   // "c10".
                   const QString prefix = id + QLatin1Char('_');
                   const auto entries = images.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
                   for (const QFileInfo &entry : entries) {
                       if (entry.isDir() || !entry.fileName().startsWith(prefix))
                           continue;
                       // The first failure rejects the deletion, with the conversation file and
                       // the pictures before this one already gone.
                       if (!QFile::remove(entry.filePath()))
                           throw FileError(QStringLiteral("Cannot delete file, path = '") + entry.filePath() +
                                           QStringLiteral("'"));
                   }
                   return Unit{};
               })
            .flatMap<Unit>([indexed](const Unit &) { return indexed; });
    });
}
