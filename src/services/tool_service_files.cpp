// The file and search tools of ToolService.
#include "services/tool_service.h"

#include "utils/file_access.h"
#include "utils/time_text.h"

#include <solvane_base/ecma_regex.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compared with whole path segments, case included. Names with a leading dot are caught by
// _isHiddenSegment anyway, so the list matters most for the others, such as "build" or
// "node_modules".
const QSet<QString> &_ignoredFolders()
{
    static const QSet<QString> names{QStringLiteral(".git"), QStringLiteral(".svn"), QStringLiteral(".hg"),
                                     QStringLiteral("node_modules"), QStringLiteral(".dart_tool"),
                                     QStringLiteral("build"), QStringLiteral(".build"), QStringLiteral(".idea"),
                                     QStringLiteral(".vscode"), QStringLiteral(".flutter-plugins-dependencies"),
                                     QStringLiteral("__pycache__"), QStringLiteral(".cache"), QStringLiteral("dist"),
                                     QStringLiteral(".next"), QStringLiteral(".symlinks"), QStringLiteral("ephemeral"),
                                     QStringLiteral(".pub-cache")};
    return names;
}

// Entries need the leading dot and lower case, because grepSearch looks up the lowered result of
// _extension.
const QSet<QString> &_nonTextExtensions()
{
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char *e : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico", ".webp", ".mp3", ".mp4", ".wav",
                              ".avi", ".mov", ".flv", ".zip", ".tar", ".gz", ".bz2", ".7z", ".rar", ".pdf",
                              ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".exe", ".dll", ".so", ".dylib", ".o",
                              ".a", ".class", ".jar", ".pyc", ".woff", ".woff2", ".ttf", ".eot"})
            set.insert(QString::fromLatin1(e));
        return set;
    }();
    return extensions;
}

// Files that listDirectory leaves out, by exact name. Other files with a leading dot stay in its
// listing.
const QSet<QString> &_systemFiles()
{
    static const QSet<QString> names{QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db"),
                                     QStringLiteral("desktop.ini"), QStringLiteral(".thumbs")};
    return names;
}

// Applies to files as well as folders when called from _walkFiles: a file named ".env" or "dist"
// is passed over there.
bool _isHiddenSegment(const QString &segment)
{
    return segment.startsWith(QLatin1Char('.')) || _ignoredFolders().contains(segment);
}

bool _isHiddenRelative(const QString &relative)
{
    // The workspace itself is ".", which the leading dot test below would otherwise take for
    // hidden.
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
    // "a.tar.gz" gives ".gz", while ".bashrc" has its only dot at 0 and gives nothing.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot);
}

QString _baseName(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Works on the text alone: "a/b.txt" gives "a", "/x" gives "/", and a bare "x" gives ".".
QString _parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The status of a path, links followed.
struct EntryStatus {
    bool exists = false;
    bool isDirectory = false;
    bool isRegularFile = false;
    // Stays at -1, with both times at the epoch, when the status cannot be read.
    qint64 size = -1;
    QDateTime modified = QDateTime::fromMSecsSinceEpoch(0);
    QDateTime accessed = QDateTime::fromMSecsSinceEpoch(0);
};

QDateTime _time(const struct timespec &t)
{
    // Milliseconds are kept and the finer part is cut off: 5 s and 250000000 ns become 5250.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

EntryStatus _status(const QString &path)
{
    EntryStatus s;
    struct stat st;
    // stat follows links, so a link whose target is gone counts as not existing. Use _isLink to
    // ask about the link itself.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.isDirectory = S_ISDIR(st.st_mode);
    s.isRegularFile = S_ISREG(st.st_mode);
    s.size = qint64(st.st_size);
#ifdef __APPLE__
    s.modified = _time(st.st_mtimespec);
    s.accessed = _time(st.st_atimespec);
#else
    s.modified = _time(st.st_mtim);
    s.accessed = _time(st.st_atim);
#endif
    return s;
}

// lstat looks at the entry without following it; a path that cannot be read is reported as no
// link.
bool _isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct DirEntry {
    QString name;
    // The d_type from readdir. It describes the link rather than its target, and file systems that
    // do not supply it give DT_UNKNOWN, so callers must be ready to ask again.
    unsigned char type;
};

// The direct entries of a folder, sorted by UTF-16 code units; empty when it cannot be read.
QList<DirEntry> _readDirectory(const QString &path)
{
    QList<DirEntry> entries;
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return entries;
    while (const dirent *e = ::readdir(dir)) {
        // Both names would lead a recursive walk back to the same folder or its parent.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        entries.append({QFile::decodeName(e->d_name), e->d_type});
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes walks and their cut-off points repeatable for an
    // unchanged tree.
    std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
    return entries;
}

// Lines split at "\n", "\r\n" or "\r"; a final line break ends the last line.
QList<QStringView> _splitLines(QStringView text)
{
    // The views point into the given text, which must outlive the list. "a\r\nb\n" yields "a" and
    // "b", and an empty text yields no lines.
    QList<QStringView> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            // The "\n" of a pair is skipped here, or it would add an empty line of its own.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Only text after the last break is left to add, so a closing break makes no extra empty line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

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

} // namespace

// Visits regular files below the root depth first, in sorted order, handing over the full path,
// the workspace-relative path and the name. The visitor returns false to end the whole walk. Two
// paths run side by side: the one used to reach a folder, and its real location, which serves the
// link checks.
void ToolService::_walkFiles(const QString &root, const FileVisitor &visit) const
{
    const QString rootRelative = _relativeToWorkspace(root);
    // Every path below a hidden folder is hidden too, so such folders are not entered at all.
    if (_isHiddenRelative(rootRelative))
        return;
    const auto realRoot = _realLocation(root);
    if (!realRoot)
        return;
    const QStringList roots = _realRoots();
    const auto insideRoots = [&roots](const QString &real) {
        return std::any_of(roots.begin(), roots.end(), [&real](const QString &r) {
            // The added slash keeps neighbours apart: "/work2/a" is not inside "/work", though the
            // bare prefix would match.
            return real == r || real.startsWith(r + QLatin1Char('/'));
        });
    };
    // Real locations of the folders on the current branch only, from the root down. A folder
    // reached by two separate links is therefore walked under both paths.
    QStringList ancestors{*realRoot};
    bool stop = false;

    std::function<void(const QString &, const QString &, const QString &)> walk =
        [&](const QString &dir, const QString &relative, const QString &real) {
            for (const DirEntry &entry : _readDirectory(dir)) {
                if (stop)
                    return;
                if (_isHiddenSegment(entry.name))
                    continue;
                const QString full = dir + QLatin1Char('/') + entry.name;
                // Below the workspace itself the "." is dropped, so results read "src/a.cpp" and
                // not "./src/a.cpp".
                const QString childRelative =
                    relative == QLatin1String(".") ? entry.name : relative + QLatin1Char('/') + entry.name;
                bool isDirectory = entry.type == DT_DIR;
                bool isFile = entry.type == DT_REG;
                QString childReal = real + QLatin1Char('/') + entry.name;
                // A plain folder or file needs no further system call. For a link the type of its
                // target is wanted, and an unknown type has to be looked up.
                if (entry.type == DT_LNK || entry.type == DT_UNKNOWN) {
                    if (entry.type == DT_LNK || _isLink(full)) {
                        // Links are followed only where they stay inside a root.
                        const auto target = _realLocation(full);
                        if (!target || !insideRoots(*target))
                            continue;
                        // The target's real location replaces the joined path, so that folders
                        // below the link are compared by where they really are.
                        childReal = *target;
                    }
                    const EntryStatus s = _status(full);
                    isDirectory = s.isDirectory;
                    isFile = s.isRegularFile;
                }
                if (isDirectory) {
                    // With a link "a/b/up" pointing to "a", the real location of "up" is already
                    // in the list, which ends what would be an endless descent.
                    if (ancestors.contains(childReal))
                        continue; // a link back up: the folder is being walked already
                    ancestors.append(childReal);
                    walk(full, childRelative, childReal);
                    // Matches the append above even after a stop, so the list again describes the
                    // current folder.
                    ancestors.removeLast();
                } else if (isFile) {
                    if (!visit(full, childRelative, entry.name)) {
                        // Returning leaves one level only. The flag makes each caller further up
                        // leave its loop at the next entry.
                        stop = true;
                        return;
                    }
                }
            }
        };
    walk(root, rootRelative, *realRoot);
}

Future<QString> ToolService::readFile(const QString &path)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        // Folders and other special entries are also answered as not found.
        if (!_status(target).isRegularFile)
            return _failure(QStringLiteral("File not found: ") + path);
        const QByteArray bytes = FileAccess::readAll(target);
        const QString content = FileAccess::decodeUtf8(bytes, target);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["content"] = _u(content);
        // Counts the bytes on disk, not the characters of the content: a lone "é" in UTF-8 counts
        // 2.
        out["size"] = qint64(bytes.size());
        return _text(out);
    });
}

Future<QString> ToolService::writeFile(const QString &path, const QString &content)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        // The parent comes first, so a file can be written into folders that do not exist yet.
        FileAccess::makePath(_parentOf(target));
        FileAccess::writeAll(target, content.toUtf8());
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["message"] = "File written successfully";
        // Asked from the file system after the write, rather than worked out from the content.
        out["size"] = _status(target).size;
        return _text(out);
    });
}

Future<QString> ToolService::editFile(const QString &path, const QString &oldText, const QString &newText)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        if (!_status(target).isRegularFile)
            return _failure(QStringLiteral("File not found: ") + path);
        bool hadBom = false;
        QString text = FileAccess::decodeUtf8(FileAccess::readAll(target), target, &hadBom);
        // The search is exact, and only the first occurrence is changed: replacing "a" by "c" in
        // "a b a" gives "c b a". Without a match the file is not written at all.
        const qsizetype at = text.indexOf(oldText);
        if (at < 0)
            return _failure(QStringLiteral("Old text not found in file"));
        text.replace(at, oldText.size(), newText);
        QByteArray bytes = text.toUtf8();
        // The byte order mark that decoding reported goes back in front, so an edit elsewhere does
        // not remove it.
        if (hadBom)
            bytes.prepend("\xEF\xBB\xBF");
        FileAccess::writeAll(target, bytes);
        return _done(path, "File edited successfully");
    });
}

Future<QString> ToolService::createFile(const QString &path, const QString &content)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        // An existing file is refused before anything is written; writeFile is the method that
        // replaces content.
        if (_status(target).isRegularFile)
            return _failure(QStringLiteral("File already exists: ") + path);
        FileAccess::makePath(_parentOf(target));
        FileAccess::writeAll(target, content.toUtf8());
        return _done(path, "File created successfully");
    });
}

Future<QString> ToolService::deleteFile(const QString &path)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        const EntryStatus s = _status(target);
        if (!s.exists)
            return _failure(QStringLiteral("Not found: ") + path);
        std::error_code ec;
        const std::filesystem::path native(QFile::encodeName(target).toStdString());
        // Asked before isDirectory, because _status follows links and would describe the target.
        if (_isLink(target)) {
            // A link goes, never what it points to.
            std::filesystem::remove(native, ec);
        } else if (s.isDirectory) {
            // remove_all removes links inside the tree without following them.
            std::filesystem::remove_all(native, ec);
        } else {
            std::filesystem::remove(native, ec);
        }
        // The overloads with an error code do not throw for file system errors, so a failure has
        // to be raised here, with the resolved path and the system's text.
        if (ec)
            throw FileSystemError(QStringLiteral("Deletion failed"), target, QString::fromStdString(ec.message()));
        return _done(path, "Deleted successfully");
    });
}

Future<QString> ToolService::createDirectory(const QString &path)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        FileAccess::makePath(target);
        return _done(path, "Directory created successfully");
    });
}

Future<QString> ToolService::getFileInfo(const QString &path)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        const EntryStatus s = _status(target);
        if (!s.exists)
            return _failure(QStringLiteral("Not found: ") + path);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        // Everything that is not a folder is reported as a file, sockets and devices included.
        out["type"] = s.isDirectory ? "directory" : "file";
        out["size"] = s.size;
        out["modified"] = _u(formatLocalTime(s.modified));
        out["accessed"] = _u(formatLocalTime(s.accessed));
        // The base name is cut out first, so a dot in a folder name is not taken for an extension:
        // "/a.b/c" has none.
        if (s.isRegularFile)
            out["extension"] = _u(_extension(_baseName(target)));
        return _text(out);
    });
}

Future<QString> ToolService::listDirectory(const QString &path)
{
    return _guarded([&] {
        const QString target = _safePath(path);
        if (!_status(target).isDirectory)
            return _failure(QStringLiteral("Directory not found: ") + path);
        // Name and kind stand beside the finished object so that sorting need not read them back
        // out of the JSON.
        struct Row {
            QString name;
            bool isDirectory;
            Json object;
        };
        QList<Row> rows;
        for (const DirEntry &entry : _readDirectory(target)) {
            // At the file system root the slash is there already; joining as usual would give
            // "//name".
            const QString full = target == QLatin1String("/") ? QLatin1Char('/') + entry.name
                                                               : target + QLatin1Char('/') + entry.name;
            // Taken through links, so a link to a folder is listed as a folder. If the status
            // cannot be read, the defaults show the entry as a file of size -1.
            const EntryStatus s = _status(full);
            // Only folders are hidden by this rule. A file such as ".gitignore" is listed here,
            // although _walkFiles skips it.
            if (s.isDirectory && _isHiddenSegment(entry.name))
                continue;
            if (!s.isDirectory && _systemFiles().contains(entry.name))
                continue;
            Json o = Json::object();
            o["name"] = _u(entry.name);
            o["path"] = _u(_relativeToWorkspace(full));
            o["type"] = s.isDirectory ? "directory" : "file";
            o["size"] = s.size;
            o["modified"] = _u(formatLocalTime(s.modified));
            rows.append({entry.name, s.isDirectory, std::move(o)});
        }
        // Folders come first, then names by UTF-16 code units, which puts "Z" before "a".
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            if (a.isDirectory != b.isDirectory)
                return a.isDirectory;
            return a.name < b.name;
        });
        Json entries = Json::array();
        for (Row &r : rows)
            entries.push_back(std::move(r.object));
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        // Read before the array is moved into the result, after which its size could not be relied
        // on.
        const size_t count = entries.size();
        out["entries"] = std::move(entries);
        out["count"] = count;
        return _text(out);
    });
}

Future<QString> ToolService::searchFiles(const QString &pattern, const std::optional<QString> &directory)
{
    return _guarded([&] {
        // Without a directory the search starts at ".".
        const QString root = _safePath(directory.value_or(QStringLiteral(".")));
        if (!_status(root).isDirectory)
            return _failure(QStringLiteral("Directory not found"));
        // A regular expression, not a glob, and case is ignored. It is tested on the file name
        // alone and may match any part: "main" finds "domain.txt", but a folder name does not
        // count.
        const QRegularExpression re = EcmaRegex::compile(pattern, true);
        Json matches = Json::array();
        _walkFiles(root, [&](const QString &, const QString &relative, const QString &name) {
            if (re.match(name).hasMatch()) {
                Json m = Json::object();
                m["path"] = _u(relative);
                m["name"] = _u(name);
                matches.push_back(std::move(m));
            }
            // The walk goes on to its end, so the number of matches has no limit here.
            return true;
        });
        Json out = Json::object();
        out["success"] = true;
        out["pattern"] = _u(pattern);
        const size_t count = matches.size();
        out["matches"] = std::move(matches);
        out["count"] = count;
        return _text(out);
    });
}

Future<QString> ToolService::grepSearch(const QString &query, bool caseSensitive, qint64 contextLines,
                                        const std::optional<QString> &directory,
                                        const std::optional<QString> &includePattern, qint64 maxResults)
{
    return _guarded([&] {
        // An empty expression would match every line.
        if (query.isEmpty())
            return _failure(QStringLiteral("Query cannot be empty"));
        const QString root = _safePath(directory.value_or(QStringLiteral(".")));
        if (!_status(root).isDirectory)
            return _failure(QStringLiteral("Directory not found"));
        const QRegularExpression re = EcmaRegex::compile(query, !caseSensitive);
        std::optional<QRegularExpression> include;
        if (includePattern && !includePattern->isEmpty()) {
            QString glob = EcmaRegex::escape(*includePattern);
            // Escaping comes first, then the two wildcards are turned back into expressions:
            // "*.cpp" becomes "\*\.cpp" and then ".*\.cpp". In the other order the new ".*" would
            // be escaped too.
            glob.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
            // The anchors make the glob cover the whole name, so "*.h" does not take "a.hpp". Case
            // is ignored whatever caseSensitive says, and since names hold no slash, a pattern
            // with a folder in it matches nothing.
            include = EcmaRegex::compile(QLatin1Char('^') + glob + QLatin1Char('$'), true);
        }

        Json results = Json::array();
        qint64 matchesCounted = 0;
        qint64 filesSearched = 0;
        bool truncated = false;
        _walkFiles(root, [&](const QString &full, const QString &relative, const QString &name) {
            // Sorted out by name before anything is read, which spares loading large binary files.
            if (_nonTextExtensions().contains(_extension(name).toLower()))
                return true;
            if (include && !include->match(name).hasMatch())
                return true;
            // Counted before reading, so files that turn out not to be text are included.
            ++filesSearched;
            QString text;
            try {
                text = FileAccess::decodeUtf8(FileAccess::readAll(full), full);
            } catch (const std::exception &) {
                return true; // not text: passed over
            }
            const QList<QStringView> lines = _splitLines(text);
            for (qsizetype j = 0; j < lines.size(); ++j) {
                // Each line is tested by itself: an expression cannot span lines, and several hits
                // in one line make one result.
                if (!re.match(lines[j]).hasMatch())
                    continue;
                ++matchesCounted;
                // Tested after counting, so the match that no longer fits is what sets truncated.
                // With a limit of 2, two matches in all are complete; a third stops the walk and
                // the total reads "3+".
                if (qint64(results.size()) >= maxResults) {
                    truncated = true;
                    return false;
                }
                Json context = Json::array();
                const qint64 n = lines.size();
                // Held near the number of lines so that the sums below cannot overflow on a huge
                // request. A negative value leaves the range empty: -1 gives from = j + 1 and to =
                // j.
                const qint64 around = std::clamp<qint64>(contextLines, -n - 1, n + 1);
                const qint64 from = std::max<qint64>(0, j - around);
                const qint64 to = std::min<qint64>(n, j + around + 1);
                for (qint64 k = from; k < to; ++k) {
                    Json c = Json::object();
                    c["line"] = k + 1;
                    c["text"] = _u(lines[k].toString());
                    // Marks the line this result is about; a neighbour that matches as well gets
                    // its own result, if the limit allows.
                    c["is_match"] = k == j;
                    context.push_back(std::move(c));
                }
                Json r = Json::object();
                r["file"] = _u(relative);
                r["line"] = qint64(j) + 1;
                r["match"] = _u(lines[j].toString());
                r["context"] = std::move(context);
                results.push_back(std::move(r));
            }
            return true;
        });
        Json out = Json::object();
        out["success"] = true;
        out["query"] = _u(query);
        const size_t count = results.size();
        out["results"] = std::move(results);
        out["match_count"] = count;
        // A cut-off search knows only a lower bound, so the field is then text such as "3+" and
        // otherwise a number. Readers must accept both.
        if (truncated)
            out["total_matches"] = json::utf8(QString::number(matchesCounted) + QLatin1Char('+'));
        else
            out["total_matches"] = matchesCounted;
        out["files_searched"] = filesSearched;
        out["truncated"] = truncated;
        return _text(out);
    });
}
