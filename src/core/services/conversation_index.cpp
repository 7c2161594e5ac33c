/*
 * Builds conversation summaries without keeping whole message trees in memory, and stores them in
 * an index that is checked against the folder. A scan loads the index, compares each JSON file's
 * size and change time with its entry, and reads the file again when they do not match. Summary
 * keys, from either source, then become message-free conversations sorted by last update.
 * Unreadable files and indexes come back as null or false instead of an exception, so one bad file
 * costs only its own row.
 */
#include "services/conversation_index.h"

#include "utils/private_files.h"
#include "utils/time_text.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <climits>

using namespace json;

namespace {

// Raise this when the entry layout or kSummaryKeys changes: entries that still match their files
// are reused as they are, and only a different number makes every file be read again.
constexpr int kFormat = 1;
// The top-level keys a summary is built from; the index keeps these and nothing else.
constexpr const char *kSummaryKeys[] = {"id",       "title",         "created_at", "updated_at", "message_count",
                                        "model_id", "workspace_path"};

// Keeps the top-level values of a conversation file and only checks the syntax of the rest:
// a summary needs the top-level keys, not a document tree of every message.
class SummaryReader : public nlohmann::json_sax<Json> {
public:
    // Needed because `top` is an object whatever the file holds, even a bare array or number.
    bool topIsObject = false;
    Json top = Json::object();

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t &) override { return put(value); }
    // Depth is checked before the text becomes a Json, so the long strings inside messages are
    // dropped without a copy.
    bool string(string_t &value) override { return _depth == 1 ? put(std::move(value)) : true; }
    bool binary(binary_t &) override { return put(nullptr); }
    bool start_object(std::size_t) override
    {
        // A nested object is stored as an empty one before the depth rises. In
        // {"id":"a","x":{"id":"b"}} the inner id arrives at depth 2 and is ignored, so `top` keeps
        // "a".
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
        // Arrays count as a level just like objects, which puts the elements of a top-level list
        // at depth 2, where they are dropped.
        put(Json::array());
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    // Returning false makes sax_parse fail, which _readKeys turns into null.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool put(Json value)
    {
        // Values at other depths are ignored, yet the result stays true because false would stop
        // the parse. A repeated top-level key keeps its last value.
        if (_depth == 1)
            top[_key] = std::move(value);
        return true;
    }

    int _depth = 0;
    std::string _key;
};

// The summary keys of a conversation's top-level object, or null when it is none.
Json _summaryKeys(const Json &top)
{
    if (!top.is_object())
        return nullptr;
    // Absent keys stay absent instead of becoming null, so _summaryFrom can tell a missing value
    // from a stored one.
    Json keys = Json::object();
    for (const char *key : kSummaryKeys) {
        if (const auto it = top.find(key); it != top.end())
            keys[key] = *it;
    }
    return keys;
}

ConversationPtr _summaryFrom(const Json &keys, ConversationMode mode)
{
    if (!keys.is_object())
        return nullptr;
    try {
        auto summary =
            std::make_shared<Conversation>(mode, optString(keys, "model_id"), optString(keys, "workspace_path"));
        // Without an id or title in the file, the values from the constructor stay. The two times
        // below have no such fallback.
        if (auto id = optString(keys, "id"))
            summary->id = *id;
        // Ids are joined into paths: one that would leave the mode folder is no conversation.
        if (!PrivateFiles::isPlainName(summary->id))
            return nullptr;
        if (auto title = optString(keys, "title"))
            summary->title = *title;
        summary->createdAt = parseTimeOrThrow(requireString(keys, "created_at"), "created_at");
        summary->updatedAt = parseTimeOrThrow(requireString(keys, "updated_at"), "updated_at");
        // Clamped before narrowing to int: -3 becomes 0, and a count above INT_MAX becomes INT_MAX
        // instead of wrapping.
        summary->storedMessageCount = int(std::clamp<qint64>(optInt(keys, "message_count").value_or(0), 0, INT_MAX));
        return summary;
    } catch (const std::exception &) {
        return nullptr;
    }
}

qint64 _modifiedMs(const QFileInfo &info) { return info.lastModified().toMSecsSinceEpoch(); }

// An entry with its summary keys still as JSON, as the scan uses it.
struct ScannedEntry {
    qint64 size = -1;
    qint64 modifiedMs = 0;
    Json keys;
};

// Null stands for a file that cannot be read, is not valid JSON or has no object at the top. The
// scan stores that null as well, so an unchanged bad file is not parsed again at every start.
Json _readKeys(const QString &path)
{
    try {
        const QByteArray bytes = PrivateFiles::readAll(path);
        SummaryReader reader;
        if (!Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader) || !reader.topIsObject)
            return nullptr;
        return _summaryKeys(reader.top);
    } catch (const std::exception &) {
        return nullptr;
    }
}

// The entries of an index file and the time it was written; false when it is missing, torn,
// of another format or of another mode (then nothing of it is used).
bool _readIndex(const QString &indexPath, ConversationMode mode, QHash<QString, ScannedEntry> &entries,
                qint64 &writtenAtMs)
{
    if (!QFileInfo::exists(indexPath))
        return false;
    std::optional<Json> index;
    try {
        index = tryParse(PrivateFiles::readAll(indexPath));
    } catch (const std::exception &) {
        return false;
    }
    if (!index || !index->is_object())
        return false;
    try {
        // An absent format or mode compares unequal too, so it is refused in the same way.
        if (optInt(*index, "format") != kFormat || optString(*index, "mode") != enumName(mode))
            return false;
        const auto written = optInt(*index, "written_at");
        const Json *files = optArray(*index, "files");
        if (!written || !files)
            return false;
        for (const Json &e : *files) {
            requireObject(e, "index entry");
            const QString file = requireString(e, "file");
            const auto size = optInt(e, "size");
            const auto modified = optInt(e, "modified");
            const auto summary = e.find("summary");
            // One malformed entry refuses the whole index. Entries inserted before it remain in
            // the hash, so the caller has to clear it on false.
            if (!size || !modified || summary == e.end() || !(summary->is_object() || summary->is_null()))
                return false;
            entries.insert(file, ScannedEntry{*size, *modified, *summary});
        }
        writtenAtMs = *written;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

ConversationIndex::Entry ConversationIndex::entryFor(const QString &path, const Json &conversation)
{
    // Size and time are taken from the disk, so this must run after the file is written; otherwise
    // the next scan finds a mismatch and reads the file again.
    const QFileInfo info(path);
    return Entry{info.fileName(), info.size(), _modifiedMs(info), toCompactBytes(_summaryKeys(conversation))};
}

ConversationPtr ConversationIndex::summaryOf(const Entry &entry, ConversationMode mode)
{
    const std::optional<Json> keys = tryParse(entry.summary);
    return keys ? _summaryFrom(*keys, mode) : nullptr;
}

void ConversationIndex::write(const QString &indexPath, ConversationMode mode, const QList<Entry> &entries)
{
    // Joined from the entries' stored JSON rather than built as one tree: a save rewrites it.
    qsizetype capacity = 128;
    // The 80 is room for an entry's fixed text and numbers; too small a guess only costs a
    // reallocation.
    for (const Entry &e : entries)
        capacity += e.file.size() + e.summary.size() + 80;
    QByteArray out;
    out.reserve(capacity);
    out += "{\"format\":" + QByteArray::number(kFormat) + ",\"mode\":" + toCompactBytes(Json(utf8(enumName(mode)))) +
           ",\"written_at\":" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ",\"files\":[";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        out += i ? ",\n{\"file\":" : "\n{\"file\":";
        out += toCompactBytes(Json(utf8(e.file)));
        out += ",\"size\":" + QByteArray::number(e.size) + ",\"modified\":" + QByteArray::number(e.modifiedMs) +
               ",\"summary\":";
        // Inserted unchecked, so it must already be one complete JSON value; an empty array here
        // would make the whole index unreadable.
        out += e.summary;
        out += '}';
    }
    out += "\n]}\n";
    PrivateFiles::writeAtomically(indexPath, out);
}

ConversationIndex::Scan ConversationIndex::scan(const QString &folder, const QString &indexPath, ConversationMode mode)
{
    QHash<QString, ScannedEntry> known;
    qint64 writtenAtMs = 0;
    bool differs = !_readIndex(indexPath, mode, known, writtenAtMs);
    if (differs)
        known.clear();

    Scan scan;
    const QDir dir(folder);
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    scan.entries.reserve(files.size());
    scan.summaries.reserve(files.size());
    for (const QFileInfo &info : files) {
        if (!info.filePath().endsWith(QLatin1String(".json")))
            continue;
        const QString name = info.fileName();
        const qint64 size = info.size();
        const qint64 modified = _modifiedMs(info);
        ScannedEntry entry;
        const auto it = known.constFind(name);
        // With an index written at 10000 ms, a matching file changed at 7999 is reused, while one
        // changed at 8000 is read again, since 8000 < 8000 is false.
        if (it != known.cend() && it->size == size && it->modifiedMs == modified &&
            modified < writtenAtMs - kUncertainMs) {
            entry = *it;
        } else {
            entry = ScannedEntry{size, modified, _readKeys(info.filePath())};
            // Set even if the keys turn out the same: the rewritten index gets a later written_at,
            // so a file that was too recent this time can be reused next time.
            differs = true;
        }
        // `entry` was copied above because erasing ends the life of `it`. What remains in `known`
        // after the loop has no file.
        if (it != known.cend())
            known.erase(it);
        if (ConversationPtr summary = _summaryFrom(entry.keys, mode))
            scan.summaries.append({name, std::move(summary)});
        // Added even when there is no summary, so that the index also remembers files that are not
        // conversations.
        scan.entries.append(Entry{name, size, modified, toCompactBytes(entry.keys)});
    }
    // Entries left over name files that are gone.
    differs = differs || !known.isEmpty();
    std::stable_sort(scan.summaries.begin(), scan.summaries.end(),
                     [](const auto &a, const auto &b) { return a.second->updatedAt > b.second->updatedAt; });
    if (differs) {
        // `rewritten` is set after the write, so it stays false when the write throws.
        try {
            write(indexPath, mode, scan.entries);
            scan.rewritten = true;
        } catch (const std::exception &) {
            // The list is whole without it; the next start reads the files again.
        }
    }
    return scan;
}
