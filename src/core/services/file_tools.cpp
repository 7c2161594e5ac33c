/*
 * Carries out an agent's file and search calls on worker threads and answers with result texts. A
 * call copies its arguments into a closure, and _onWorker runs that with a copy of the path rules
 * and turns exceptions into failure texts. Paths go through `resolve` before the disk is touched.
 * Tools that change something go through _changeOnWorker, which hands the real path back so that
 * the listener runs only after success. The two searches share _walkVisible, a CallClock and a
 * ResultBudget, and report a partial result as truncated instead of failing.
 */
#include "services/file_tools.h"

#include "llm/tool.h"

#include "utils/background_work.h"
#include "utils/json_utils.h"
#include "utils/file_access.h"
#include "utils/input_limits.h"
#include "utils/time_text.h"

#include <solvane_base/ecma_regex.h>

#include <QElapsedTimer>
#include <QSet>

#include <algorithm>

namespace {

// Folder names that listings and searches pass over, compared with their case. Names with a
// leading dot are already caught by _isHiddenSegment, so membership decides only for the others,
// such as "build" or "node_modules".
const QSet<QString> &_ignoredFolders()
{
    // Built on first use and constant from then on. C++ makes this initialization thread-safe,
    // which matters because several workers may get here at once.
    static const QSet<QString> names{QStringLiteral(".git"),        QStringLiteral(".svn"),
                                     QStringLiteral(".hg"),         QStringLiteral("node_modules"),
                                     QStringLiteral(".dart_tool"),  QStringLiteral("build"),
                                     QStringLiteral(".build"),      QStringLiteral(".idea"),
                                     QStringLiteral(".vscode"),     QStringLiteral(".flutter-plugins-dependencies"),
                                     QStringLiteral("__pycache__"), QStringLiteral(".cache"),
                                     QStringLiteral("dist"),        QStringLiteral(".next"),
                                     QStringLiteral(".symlinks"),   QStringLiteral("ephemeral"),
                                     QStringLiteral(".pub-cache")};
    return names;
}

// Extensions grepSearch skips without opening the file. Entries need the leading dot and lower
// case, since the caller looks up the lower-cased result of _extension: "A.PNG" is found as
// ".png".
const QSet<QString> &_nonTextExtensions()
{
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char *e : {".png", ".jpg",   ".jpeg", ".gif",  ".bmp",  ".ico",   ".webp", ".mp3", ".mp4",   ".wav",
                              ".avi", ".mov",   ".flv",  ".zip",  ".tar",  ".gz",    ".bz2",  ".7z",  ".rar",   ".pdf",
                              ".doc", ".docx",  ".xls",  ".xlsx", ".ppt",  ".exe",   ".dll",  ".so",  ".dylib", ".o",
                              ".a",   ".class", ".jar",  ".pyc",  ".woff", ".woff2", ".ttf",  ".eot"})
            set.insert(QString::fromLatin1(e));
        return set;
    }();
    return extensions;
}

// Left out of listDirectory when the entry is not a folder. Other dot files, such as ".gitignore",
// are still listed there, because the hidden-name rule is applied only to folders in a listing.
const QSet<QString> &_systemFiles()
{
    static const QSet<QString> names{QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db"),
                                     QStringLiteral("desktop.ini"), QStringLiteral(".thumbs")};
    return names;
}

bool _isHiddenSegment(const QString &segment)
{
    return segment.startsWith(QLatin1Char('.')) || _ignoredFolders().contains(segment);
}

// Tells whether one segment of a workspace-relative path is hidden, which hides all below it:
// "build/gen/a.txt" is hidden by its first segment.
bool _isHiddenRelative(const QString &relative)
{
    // The workspace root itself is ".", which the leading-dot rule would otherwise take for
    // hidden, and a search without a directory would then find nothing.
    if (relative == QLatin1String("."))
        return false;
    for (const QString &segment : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (_isHiddenSegment(segment))
            return true;
    }
    return false;
}

// The part of a file name from its last dot on; none when the only dot is the first character.
QString _extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Zero or less covers both a name without a dot (-1) and one like ".gitignore" (0).
    // "archive.tar.gz" gives ".gz", only the last part.
    return dot <= 0 ? QString() : name.mid(dot);
}

QString _baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Lines split at "\n", "\r\n" or "\r"; a final line break ends the last line.
QList<QStringView> _splitLines(QStringView text)
{
    // The views point into the caller's text and copy nothing, so that text must stay alive and
    // unchanged as long as the list is used.
    QList<QStringView> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            // Steps over the "\n" of a "\r\n" pair so that it does not end a second, empty line.
            // "a\r\nb\n" gives "a" and "b"; an empty text gives no lines at all.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

// Qt strings are UTF-16 while the JSON holds UTF-8, so text from a QString goes through here
// before it is put into a result.
Json _u(const QString &text) { return Json(json::utf8(text)); }

// The result of a tool that changed something at a path.
QString _done(const QString &path, const char *message)
{
    Json out = Json::object();
    out["success"] = true;
    out["path"] = _u(path);
    out["message"] = message;
    return json::toCompact(out);
}

// Every file below a folder whose relative path is not hidden; true when a walk limit cut it short.
bool _walkVisible(const WorkspacePaths &paths, const WorkspacePaths::Entry &folder,
                  const WorkspacePaths::FileVisitor &visit, qint64 timeLimitMs)
{
    // Every path below a hidden folder is hidden too, so such folders are not entered at all.
    if (_isHiddenRelative(paths.relativeToWorkspace(folder.path)))
        return false;
    // A search started in a hidden folder has already returned false, which means "not cut": the
    // caller then reports success with no matches. From here on only the time limit is set; the
    // other limits keep their defaults.
    WalkLimits limits;
    limits.maxMs = timeLimitMs;
    return paths.walkFiles(folder, _isHiddenSegment, visit, limits);
}

// The time one search call has. A pattern that backtracks can take a quarter of a second on one
// short line before the engine gives up, so the clock is read before each match, not only
// between the entries of the walk.
class CallClock {
public:
    // Starts counting at construction, which the searches do on the worker after compiling the
    // pattern, so neither the wait for a thread nor the compilation uses up the time.
    explicit CallClock(qint64 limitMs) : _limitMs(limitMs) { _clock.start(); }
    // Lets the caller give the walk the same limit this clock uses, even if _timeLimitMs is
    // changed while the call runs.
    qint64 limitMs() const { return _limitMs; }
    bool expired() const { return _clock.elapsed() > _limitMs; }

private:
    QElapsedTimer _clock;
    qint64 _limitMs;
};

// A line as a result shows it: long lines (minified code, data) are cut.
QString _shownLine(QStringView line)
{
    constexpr qsizetype kLineChars = 2000;
    if (line.size() <= kLineChars)
        return line.toString();
    return line.first(kLineChars).toString() + QStringLiteral("…");
}

// The characters a result may still take.
class ResultBudget {
public:
    bool take(qint64 chars)
    {
        // The amount is taken off even when it does not fit, so the budget stays overdrawn and
        // later requests are refused too. Callers stop at the first refusal and mark the result as
        // cut.
        _left -= chars;
        return _left >= 0;
    }

private:
    qint64 _left = inputlimits::kToolResultChars;
};

// Told to the model when a call's own limits cut its result short.
std::string _cutNote()
{
    // Each `arg` fills the lowest marker still open, so the calls must stay in the order of %1 to
    // %5. The shift by 20 turns bytes into MB, the division milliseconds into seconds.
    return QStringLiteral("Result cut short: a call lists at most %1 entries, %2 folder levels deep, reads at most "
                          "%3 MB in %4 s and returns at most %5 characters. Narrow the directory or pattern.")
        .arg(inputlimits::kWalkEntries)
        .arg(inputlimits::kWalkDepth)
        .arg(inputlimits::kCallReadBytes >> 20)
        .arg(inputlimits::kWalkMs / 1000)
        .arg(inputlimits::kToolResultChars)
        .toStdString();
}

} // namespace

// Shared by all instances. It is atomic because workers read it while another thread may be
// setting it; a search reads it once, when it makes its clock.
std::atomic<qint64> FileTools::_timeLimitMs{inputlimits::kWalkMs};

FileTools::FileTools(QString workspacePath) : _paths(std::move(workspacePath)) {}

Future<QString> FileTools::_onWorker(std::function<QString(const WorkspacePaths &)> work) const
{
    // The worker gets its own copy of the path rules; the service may be rebuilt meanwhile.
    return inBackground<QString>([paths = _paths, work = std::move(work)] {
        // The tool bodies return a failure text for what they expect, such as a file that is not
        // there, and let the rest be thrown up to here. The exception has to be read inside the
        // handler, where it is still the current one.
        try {
            return work(paths);
        } catch (...) {
            return toolFailureText(errorText(std::current_exception()));
        }
    });
}

Future<QString> FileTools::_changeOnWorker(std::function<QString(const WorkspacePaths &, QString &)> work) const
{
    // Owned by both the worker's closure and the continuation below, since this function has
    // returned long before either is done with it.
    auto changed = std::make_shared<QString>();
    Future<QString> done =
        _onWorker([work = std::move(work), changed](const WorkspacePaths &paths) { return work(paths, *changed); });
    if (!_changeListener)
        return done;
    // Read back here once the worker has posted its result; it writes the path before that.
    return done.map<QString>([listener = _changeListener, changed](const QString &result) {
        // Still empty when the tool returned a failure text or threw, because the bodies set it
        // only after their change went through. That is what keeps the listener from hearing of
        // failed calls, so a new tool must keep this order.
        if (!changed->isEmpty())
            listener(*changed);
        return result;
    });
}

Future<QString> FileTools::readFile(const QString &path) const
{
    // The copy capture matters: the arguments come in by reference and may be gone when the worker
    // runs. The body uses the `paths` it is given, never _paths, which would tie it to the
    // lifetime of this object. The same goes for the other tools.
    return _onWorker([=](const WorkspacePaths &paths) {
        const auto entry = paths.resolve(path);
        if (!entry.isRegularFile())
            return toolFailureText(QStringLiteral("File not found: ") + path);
        // Receives the size of the whole file, not of the part read; both the check for a cut and
        // the reported size rely on that.
        qint64 size = 0;
        // A few bytes more show where the character at the cut ends.
        const QByteArray bytes = paths.readFile(entry, inputlimits::kFileReadBytes + 3, &size);
        // Judged by the file's size and not by the bytes read, since up to three bytes past the
        // limit are fetched: a file one byte over the limit is read whole and still counts as cut.
        const bool cut = size > inputlimits::kFileReadBytes;
        const QString content =
            FileAccess::decodeUtf8(inputlimits::utf8Prefix(bytes, inputlimits::kFileReadBytes), entry.path);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["content"] = _u(content);
        out["size"] = size;
        if (cut) {
            out["content_truncated"] = true;
            out["content_total_bytes"] = size;
        }
        return json::toCompact(out);
    });
}

Future<QString> FileTools::writeFile(const QString &path, const QString &content) const
{
    return _changeOnWorker([=](const WorkspacePaths &paths, QString &changed) {
        const auto entry = paths.resolve(path);
        const qint64 size = paths.writeFile(entry, content.toUtf8());
        // Set after the write, so a write that throws leaves it empty and the listener is not
        // called.
        changed = paths.realPath(entry);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["message"] = "File written successfully";
        out["size"] = size;
        return json::toCompact(out);
    });
}

Future<QString> FileTools::editFile(const QString &path, const QString &oldText, const QString &newText) const
{
    return _changeOnWorker([=](const WorkspacePaths &paths, QString &changed) {
        const auto entry = paths.resolve(path);
        if (!entry.isRegularFile())
            return toolFailureText(QStringLiteral("File not found: ") + path);
        qint64 size = 0;
        const QByteArray old = paths.readFile(entry, inputlimits::kEditFileBytes, &size);
        // Fewer bytes than the file holds means the read stopped at the limit. Going on would
        // write back only the start of the file and lose the rest, so the edit is refused.
        if (size > old.size())
            return toolFailureText(QStringLiteral("File too large to edit: %1 (%2 bytes; at most %3)")
                                       .arg(path)
                                       .arg(size)
                                       .arg(inputlimits::kEditFileBytes));
        // Decoding reports a byte order mark here instead of leaving it in the text. It is put
        // back before writing, so an edit does not change how the file begins.
        bool hadBom = false;
        QString text = FileAccess::decodeUtf8(old, entry.path, &hadBom);
        // Exact and case-sensitive, and only the first occurrence is replaced: with "a b a",
        // replacing "a" by "c" gives "c b a".
        const qsizetype at = text.indexOf(oldText);
        if (at < 0)
            return toolFailureText(QStringLiteral("Old text not found in file"));
        text.replace(at, oldText.size(), newText);
        QByteArray bytes = text.toUtf8();
        if (hadBom)
            bytes.prepend("\xEF\xBB\xBF");
        paths.writeFile(entry, bytes);
        changed = paths.realPath(entry);
        return _done(path, "File edited successfully");
    });
}

Future<QString> FileTools::createFile(const QString &path, const QString &content) const
{
    return _changeOnWorker([=](const WorkspacePaths &paths, QString &changed) {
        const auto entry = paths.resolve(path);
        if (entry.isRegularFile())
            return toolFailureText(QStringLiteral("File already exists: ") + path);
        paths.writeFile(entry, content.toUtf8());
        changed = paths.realPath(entry);
        return _done(path, "File created successfully");
    });
}

Future<QString> FileTools::deleteFile(const QString &path) const
{
    return _changeOnWorker([=](const WorkspacePaths &paths, QString &changed) {
        // A link goes, never what it points to.
        const auto entry = paths.resolve(path, WorkspacePaths::LastLink::keep);
        if (!paths.status(entry).exists)
            return toolFailureText(QStringLiteral("Not found: ") + path);
        // Looked up while the entry still exists, but handed to `changed` only after the removal,
        // so a removal that throws reports nothing.
        const QString real = paths.realPath(entry);
        paths.remove(entry);
        changed = real;
        return _done(path, "Deleted successfully");
    });
}

Future<QString> FileTools::createDirectory(const QString &path) const
{
    return _changeOnWorker([=](const WorkspacePaths &paths, QString &changed) {
        const auto entry = paths.resolve(path);
        // There is no check for a folder that already exists; the listener is told whenever this
        // call returns without throwing.
        paths.makeDirectories(entry);
        changed = paths.realPath(entry);
        return _done(path, "Directory created successfully");
    });
}

Future<QString> FileTools::getFileInfo(const QString &path) const
{
    return _onWorker([=](const WorkspacePaths &paths) {
        const auto entry = paths.resolve(path);
        const EntryStatus s = paths.status(entry);
        if (!s.exists)
            return toolFailureText(QStringLiteral("Not found: ") + path);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        // Whatever is not a directory is called a file here; only a regular file gets an extension
        // below, taken from the resolved path and not from the path as asked for.
        out["type"] = s.isDirectory ? "directory" : "file";
        out["size"] = s.size;
        out["modified"] = _u(formatLocalTime(s.modified));
        out["accessed"] = _u(formatLocalTime(s.accessed));
        if (s.isRegularFile)
            out["extension"] = _u(_extension(_baseName(entry.path)));
        return json::toCompact(out);
    });
}

Future<QString> FileTools::listDirectory(const QString &path) const
{
    return _onWorker([=](const WorkspacePaths &paths) {
        const auto entry = paths.resolve(path);
        if (!entry.isDirectory())
            return toolFailureText(QStringLiteral("Directory not found: ") + path);
        // Keeps the sort keys beside the finished object, so that sorting need not read them back
        // out of the JSON.
        struct Row {
            QString name;
            bool isDirectory;
            Json object;
        };
        QList<Row> rows;
        bool cut = false;
        for (const WorkspacePaths::Listed &listed : paths.list(entry, inputlimits::kWalkEntries, &cut)) {
            const EntryStatus &s = listed.status;
            if (s.isDirectory && _isHiddenSegment(listed.name))
                continue;
            if (!s.isDirectory && _systemFiles().contains(listed.name))
                continue;
            // A listing of "/" would otherwise give "//name".
            const QString full = entry.path == QLatin1String("/") ? QLatin1Char('/') + listed.name
                                                                  : entry.path + QLatin1Char('/') + listed.name;
            Json o = Json::object();
            o["name"] = _u(listed.name);
            o["path"] = _u(paths.relativeToWorkspace(full));
            o["type"] = s.isDirectory ? "directory" : "file";
            o["size"] = s.size;
            o["modified"] = _u(formatLocalTime(s.modified));
            rows.append({listed.name, s.isDirectory, std::move(o)});
        }
        // Folders come first, then names in code unit order, so "Z" sorts before "a". Sorting
        // before the budget is applied means that a result cut short loses the end of this order.
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            if (a.isDirectory != b.isDirectory)
                return a.isDirectory;
            return a.name < b.name;
        });
        Json entries = Json::array();
        ResultBudget budget;
        for (Row &r : rows) {
            // An estimate from the name's length, not the size of the JSON: a name of 10
            // characters takes 100 from the budget.
            if (!budget.take(r.name.size() * 2 + 80)) {
                cut = true;
                break;
            }
            entries.push_back(std::move(r.object));
        }
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        // Taken before the move, after which `entries` can no longer be relied on. It counts the
        // entries returned, not all that the folder holds.
        const size_t count = entries.size();
        out["entries"] = std::move(entries);
        out["count"] = count;
        if (cut) {
            out["entries_truncated"] = true;
            out["note"] = _cutNote();
        }
        return json::toCompact(out);
    });
}

Future<QString> FileTools::searchFiles(const QString &pattern, const std::optional<QString> &directory) const
{
    return _onWorker([=](const WorkspacePaths &paths) {
        const auto root = paths.resolve(directory.value_or(QStringLiteral(".")));
        if (!root.isDirectory())
            return toolFailureText(QStringLiteral("Directory not found"));
        // The second argument makes the match ignore case, as grepSearch's use of it shows. The
        // pattern is a regular expression, not a glob, and is tried on the file name alone, not on
        // its path.
        const QRegularExpression re = EcmaRegex::compile(pattern, true);
        const CallClock clock(_timeLimitMs);
        Json matches = Json::array();
        ResultBudget budget;
        bool full = false;
        const bool cut = _walkVisible(
            paths, root,
            [&](const WorkspacePaths::Entry &, const QString &relative, const QString &name) {
                // Returning false ends the walk. `full` records that this visitor stopped it, so
                // the result is marked as truncated whatever the walk itself returns.
                if (clock.expired()) {
                    full = true;
                    return false;
                }
                if (re.match(name).hasMatch()) {
                    if (!budget.take(relative.size() + name.size() + 24)) {
                        full = true;
                        return false;
                    }
                    Json m = Json::object();
                    m["path"] = _u(relative);
                    m["name"] = _u(name);
                    matches.push_back(std::move(m));
                }
                return true;
            },
            clock.limitMs());
        Json out = Json::object();
        out["success"] = true;
        out["pattern"] = _u(pattern);
        const size_t count = matches.size();
        out["matches"] = std::move(matches);
        out["count"] = count;
        if (cut || full) {
            out["matches_truncated"] = true;
            out["note"] = _cutNote();
        }
        return json::toCompact(out);
    });
}

Future<QString> FileTools::grepSearch(const QString &query, bool caseSensitive, qint64 contextLines,
                                      const std::optional<QString> &directory,
                                      const std::optional<QString> &includePattern, qint64 maxResults) const
{
    return _onWorker([=](const WorkspacePaths &paths) {
        if (query.isEmpty())
            return toolFailureText(QStringLiteral("Query cannot be empty"));
        const auto root = paths.resolve(directory.value_or(QStringLiteral(".")));
        if (!root.isDirectory())
            return toolFailureText(QStringLiteral("Directory not found"));
        const QRegularExpression re = EcmaRegex::compile(query, !caseSensitive);
        const CallClock clock(_timeLimitMs);
        std::optional<QRegularExpression> include;
        if (includePattern && !includePattern->isEmpty()) {
            QString glob = EcmaRegex::escape(*includePattern);
            glob.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
            include = EcmaRegex::compile(QLatin1Char('^') + glob + QLatin1Char('$'), true);
        }

        Json results = Json::array();
        qint64 matchesCounted = 0;
        qint64 filesSearched = 0;
        // Says that a match was found but not returned, because of max_results or the budget.
        // `limited` alone means the search stopped early without such a match.
        bool truncated = false;
        bool limited = false; // a limit of the call, not max_results, stopped it
        qint64 readInAll = 0;
        ResultBudget budget;
        const bool walkCut = _walkVisible(
            paths, root,
            [&](const WorkspacePaths::Entry &file, const QString &relative, const QString &name) {
                // Checked before anything else because it needs no file access; files passed over
                // here do not count as searched.
                if (_nonTextExtensions().contains(_extension(name).toLower()))
                    return true;
                if (clock.expired()) {
                    limited = true;
                    return false;
                }
                if (include && !include->match(name).hasMatch())
                    return true;
                if (readInAll >= inputlimits::kCallReadBytes) {
                    limited = true;
                    return false;
                }
                ++filesSearched;
                QString text;
                try {
                    // Only the start of a large file is searched.
                    const qint64 room = std::min(inputlimits::kSearchFileBytes, inputlimits::kCallReadBytes - readInAll);
                    // `room` is above zero thanks to the check before. The extra bytes let the cut
                    // fall at the end of a character and can push the total slightly past the
                    // limit, which is why that check uses >=.
                    const QByteArray bytes = paths.readFile(file, room + 3);
                    readInAll += bytes.size();
                    text = FileAccess::decodeUtf8(inputlimits::utf8Prefix(bytes, room), file.path);
                } catch (const std::exception &) {
                    return true; // not text: passed over
                }
                const QList<QStringView> lines = _splitLines(text);
                for (qsizetype j = 0; j < lines.size(); ++j) {
                    if (clock.expired()) {
                        limited = true;
                        return false;
                    }
                    // Lines are matched one at a time, so "^" and "$" refer to a single line and a
                    // query cannot match across a line break.
                    if (!re.match(lines[j]).hasMatch())
                        continue;
                    ++matchesCounted;
                    // Comes after the counting on purpose. With max_results 2, the third match
                    // raises the count to 3 and stops the walk, and total_matches reads "3+". With
                    // 0, the first match ends the search with no results.
                    if (qint64(results.size()) >= maxResults) {
                        truncated = true;
                        return false;
                    }
                    Json context = Json::array();
                    const qint64 n = lines.size();
                    // Bounding the value by the line count keeps the sums below from overflowing
                    // on a huge request. A negative value survives: -1 gives from = j + 1 and to =
                    // j, so the context stays empty.
                    const qint64 around = std::clamp<qint64>(contextLines, -n - 1, n + 1);
                    const qint64 from = std::max<qint64>(0, j - around);
                    const qint64 to = std::min<qint64>(n, j + around + 1);
                    qint64 chars = relative.size() + 64;
                    for (qint64 k = from; k < to; ++k) {
                        Json c = Json::object();
                        c["line"] = k + 1;
                        const QString shown = _shownLine(lines[k]);
                        chars += shown.size() + 40;
                        c["text"] = _u(shown);
                        c["is_match"] = k == j;
                        context.push_back(std::move(c));
                    }
                    const QString match = _shownLine(lines[j]);
                    // The matching line is charged twice when it is also in the context, as it
                    // then appears twice in the result.
                    if (!budget.take(chars + match.size())) {
                        // Both are set: this match is counted but not returned, and it was a limit
                        // of the call that stopped it, so the note is added as well.
                        truncated = limited = true;
                        return false;
                    }
                    Json r = Json::object();
                    r["file"] = _u(relative);
                    r["line"] = qint64(j) + 1;
                    r["match"] = _u(match);
                    r["context"] = std::move(context);
                    results.push_back(std::move(r));
                }
                return true;
            },
            clock.limitMs());
        Json out = Json::object();
        out["success"] = true;
        out["query"] = _u(query);
        const size_t count = results.size();
        out["results"] = std::move(results);
        out["match_count"] = count;
        // A string such as "3+" when the search stopped at a match it could not return, otherwise
        // a plain number; readers of the result must accept both.
        if (truncated)
            out["total_matches"] = json::utf8(QString::number(matchesCounted) + QLatin1Char('+'));
        else
            out["total_matches"] = matchesCounted;
        out["files_searched"] = filesSearched;
        out["truncated"] = truncated || limited || walkCut;
        // Reaching max_results alone adds no note, since the caller set that number and
        // `truncated` already tells of it.
        if (limited || walkCut)
            out["note"] = _cutNote();
        return json::toCompact(out);
    });
}
