#include "services/conversation_service.h"

#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/private_files.h"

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
    return QStringLiteral(".png");
}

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
    return QDir(dir).filePath(enumName(mode) + QStringLiteral("-summaries.json"));
}

void ConversationService::_noteChange(ConversationMode mode, const QString &file,
                                      std::optional<ConversationIndex::Entry> entry)
{
    ModeIndex &index = _index(mode);
    if (index.scans > 0)
        index.changedDuringScan.insert(file, entry);
    // Before the mode's list was read the service does not know the other entries; the index
    // on disk then keeps the old entry, which no longer matches the file and is read again.
    if (!index.loaded)
        return;
    if (entry)
        index.entries.insert(file, *entry);
    else
        index.entries.remove(file);
    _writeIndex(mode);
}

void ConversationService::_writeIndex(ConversationMode mode)
{
    try {
        ConversationIndex::write(_getIndexFile(mode), mode, _index(mode).entries.values());
    } catch (const std::exception &error) {
        // The conversation itself is written; the next start reads that file again.
        qDebug().noquote() << "[ConversationService] summary index not written:" << error.what();
    }
}

QString ConversationService::_getFile(const QString &id, ConversationMode mode) const
{
    _requirePlainName(id, "conversation id");
    return QDir(_getDir(mode)).filePath(id + QStringLiteral(".json"));
}

Future<Unit> ConversationService::saveConversation(Conversation &conversation)
{
    return Future<Unit>::attempt([&] {
        const QString file = _getFile(conversation.id, conversation.mode);
        const QDir images(_getImagesDir(conversation.mode));
        for (qsizetype m = 0; m < conversation.messages.size(); ++m) {
            auto &pictures = conversation.messages[m]->images;
            for (qsizetype p = 0; p < pictures.size(); ++p) {
                ImageAttachment &picture = pictures[p];
                if (!picture.bytes || picture.file)
                    continue;
                const QString name = conversation.id + QLatin1Char('_') + QString::number(m) + QLatin1Char('_')
                    + QString::number(p) + _extensionFor(picture.mimeType);
                PrivateFiles::writeAtomically(images.filePath(name), *picture.bytes);
                picture.file = name;
            }
        }
        const Json stored = conversation.toJson();
        PrivateFiles::writeAtomically(file, toPrettyBytes(stored));
        _noteChange(conversation.mode, QFileInfo(file).fileName(), ConversationIndex::entryFor(file, stored));
        return Unit{};
    });
}

Future<ConversationPtr> ConversationService::loadConversation(const QString &id, ConversationMode mode)
{
    return Future<ConversationPtr>::attempt([&]() -> ConversationPtr {
        if (!PrivateFiles::isPlainName(id))
            return nullptr;
        const QString file = _getFile(id, mode);
        if (!QFileInfo::exists(file))
            return nullptr;
        try {
            auto conversation = std::make_shared<Conversation>(Conversation::fromJson(parse(PrivateFiles::readAll(file))));
            _requirePlainName(conversation->id, "conversation id");
            const QDir images(_getImagesDir(mode));
            for (const auto &message : conversation->messages) {
                for (ImageAttachment &picture : message->images) {
                    if (!picture.file || picture.bytes)
                        continue;
                    _requirePlainName(*picture.file, "image file name");
                    const QString path = images.filePath(*picture.file);
                    if (QFileInfo::exists(path))
                        picture.bytes = PrivateFiles::readAll(path);
                }
            }
            return conversation;
        } catch (const std::exception &) {
            return nullptr;
        }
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
    ++index.scans;
    Promise<QList<ConversationPtr>> listed;
    inBackground<ConversationIndex::Scan>([folder, indexFile, mode] {
        return ConversationIndex::scan(folder, indexFile, mode);
    }).then(
        [this, mode, listed](const ConversationIndex::Scan &scan) {
            ModeIndex &index = _index(mode);
            index.entries.clear();
            for (const ConversationIndex::Entry &entry : scan.entries)
                index.entries.insert(entry.file, entry);
            QList<std::pair<QString, ConversationPtr>> summaries = scan.summaries;
            const auto changed = index.changedDuringScan;
            if (--index.scans == 0)
                index.changedDuringScan.clear();
            index.loaded = true;
            if (!changed.isEmpty()) {
                // Written or deleted while the worker read the folder: what the service wrote wins.
                summaries.erase(std::remove_if(summaries.begin(), summaries.end(),
                                               [&](const auto &s) { return changed.contains(s.first); }),
                                summaries.end());
                for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
                    if (it.value()) {
                        index.entries.insert(it.key(), *it.value());
                        if (ConversationPtr summary = ConversationIndex::summaryOf(*it.value(), mode))
                            summaries.append({it.key(), std::move(summary)});
                    } else {
                        index.entries.remove(it.key());
                    }
                }
                std::stable_sort(summaries.begin(), summaries.end(), [](const auto &a, const auto &b) {
                    return a.second->updatedAt > b.second->updatedAt;
                });
                _writeIndex(mode);
            }
            QList<ConversationPtr> list;
            list.reserve(summaries.size());
            for (auto &s : summaries)
                list.append(std::move(s.second));
            listed.resolve(std::move(list));
        },
        [this, mode, listed](std::exception_ptr error) {
            if (--_index(mode).scans == 0)
                _index(mode).changedDuringScan.clear();
            listed.reject(error);
        });
    return listed.future();
}

Future<Unit> ConversationService::deleteConversation(const QString &id, ConversationMode mode)
{
    return Future<Unit>::attempt([&] {
        const QString file = _getFile(id, mode);
        if (QFileInfo::exists(file)) {
            if (!QFile::remove(file))
                throw FileError(QStringLiteral("Cannot delete file, path = '") + file + QStringLiteral("'"));
            _noteChange(mode, QFileInfo(file).fileName(), std::nullopt);
        }
        const QDir images(_getImagesDir(mode));
        const QString prefix = id + QLatin1Char('_');
        const auto entries = images.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir() || !entry.fileName().startsWith(prefix))
                continue;
            if (!QFile::remove(entry.filePath()))
                throw FileError(QStringLiteral("Cannot delete file, path = '") + entry.filePath() + QStringLiteral("'"));
        }
        return Unit{};
    });
}
