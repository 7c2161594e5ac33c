#include "services/conversation_service.h"

#include "utils/app_directories.h"
#include "utils/private_files.h"
#include "utils/time_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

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

// Keeps the top-level values of a conversation file and only checks the syntax of the rest:
// a listing needs the summary keys, not a document tree of every message.
class SummaryReader : public nlohmann::json_sax<Json> {
public:
    bool topIsObject = false;
    Json top = Json::object();

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t &) override { return put(value); }
    bool string(string_t &value) override { return _depth == 1 ? put(std::move(value)) : true; }
    bool binary(binary_t &) override { return put(nullptr); }
    bool start_object(std::size_t) override
    {
        if (_depth == 0)
            topIsObject = true;
        else
            put(Json::object());
        ++_depth;
        return true;
    }
    bool key(string_t &name) override
    {
        if (_depth == 1)
            _key = name;
        return true;
    }
    bool end_object() override
    {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        put(Json::array());
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool put(Json value)
    {
        if (_depth == 1)
            top[_key] = std::move(value);
        return true;
    }

    int _depth = 0;
    std::string _key;
};

ConversationPtr _readSummary(const QString &path, ConversationMode mode)
{
    const QByteArray bytes = PrivateFiles::readAll(path);
    SummaryReader reader;
    if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader) || !reader.topIsObject)
        throw JsonReadError(QStringLiteral("not a conversation object"));
    const Json &top = reader.top;
    auto summary = std::make_shared<Conversation>(mode, optString(top, "model_id"), optString(top, "workspace_path"));
    if (auto id = optString(top, "id"))
        summary->id = *id;
    _requirePlainName(summary->id, "conversation id");
    if (auto title = optString(top, "title"))
        summary->title = *title;
    summary->createdAt = parseTimeOrThrow(requireString(top, "created_at"), "created_at");
    summary->updatedAt = parseTimeOrThrow(requireString(top, "updated_at"), "updated_at");
    summary->storedMessageCount = int(std::clamp<qint64>(optInt(top, "message_count").value_or(0), 0, INT_MAX));
    return summary;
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
        PrivateFiles::writeAtomically(file, toPrettyBytes(conversation.toJson()));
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
    return Future<QList<ConversationPtr>>::attempt([&] {
        const QDir dir(_getDir(mode));
        QList<ConversationPtr> summaries;
        const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            if (!entry.filePath().endsWith(QLatin1String(".json")))
                continue;
            try {
                summaries.append(_readSummary(entry.filePath(), mode));
            } catch (const std::exception &) {
                // An unreadable file is left out of the list.
            }
        }
        std::stable_sort(summaries.begin(), summaries.end(),
                         [](const ConversationPtr &a, const ConversationPtr &b) { return a->updatedAt > b->updatedAt; });
        return summaries;
    });
}

Future<Unit> ConversationService::deleteConversation(const QString &id, ConversationMode mode)
{
    return Future<Unit>::attempt([&] {
        const QString file = _getFile(id, mode);
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw FileError(QStringLiteral("Cannot delete file, path = '") + file + QStringLiteral("'"));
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
