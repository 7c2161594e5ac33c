// The file and search tools of ToolService.
#include "services/tool_service.h"

#include "utils/file_access.h"
#include "utils/time_text.h"

#include <solvane_base/ecma_regex.h>

#include <QSet>

#include <algorithm>

namespace {

// Carries out the file and search tools on paths resolved through _paths, and answers with JSON
// text. Each public method runs its body inside _guarded: it resolves the path first, checks what
// is there, then reads or changes it, and expected problems come back as a _failure result instead
// of being thrown. Both searches visit files through _walkFiles, which keeps out of hidden
// folders, while listDirectory applies the same name rule to the folders directly inside the one
// it lists. The name sets are built on first use and compared exactly, so "Build" does not count
// as the ignored "build".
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

// Entries are lower case and keep their dot, because grepSearch looks up the lower-cased result of
// _extension: "PHOTO.PNG" gives ".png" and is skipped. Only grepSearch consults this set, so
// searchFiles still finds such files by name.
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

// Left out of listDirectory only, and only when the entry is not a directory.
const QSet<QString> &_systemFiles()
{
    static const QSet<QString> names{QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db"),
                                     QStringLiteral("desktop.ini"), QStringLiteral(".thumbs")};
    return names;
}

// Tests one path segment, not a whole path. It knows nothing of the entry's type, so listDirectory
// checks for a directory before asking; otherwise files such as ".gitignore" would vanish from
// listings.
bool _isHiddenSegment(const QString &segment)
{
    return segment.startsWith(QLatin1Char('.')) || _ignoredFolders().contains(segment);
}

// One hidden segment at any depth hides the whole path: "src/build/gen" is hidden because of
// "build".
bool _isHiddenRelative(const QString &relative)
{
    // "." stands for the workspace folder itself. Without this exception its leading dot would
    // make it hidden, and a search from the default folder would find nothing.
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
    // "archive.tar.gz" gives ".gz", while ".gitignore" (dot at 0) and "Makefile" (-1) both give an
    // empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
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
    // The views point into the caller's text, which must outlive the list and stay unchanged while
    // it is used.
    QList<QStringView> lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            // Steps over the second half of "\r\n" so that it ends one line, not two. In "a\r\nb"
            // the break at 1 moves i to 2 and start to 3, giving "a" and "b".
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Text after the last break is a line of its own. "a\n" leaves start equal to n and gives one
    // line, and an empty text gives none.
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

void ToolService::_walkFiles(const WorkspacePaths::Entry &folder, const WorkspacePaths::FileVisitor &visit) const
{
    // Every path below a hidden folder is hidden too, so such folders are not entered at all.
    if (_isHiddenRelative(_paths.relativeToWorkspace(folder.path)))
        return;
    _paths.walkFiles(folder, _isHiddenSegment, visit);
}

Future<QString> ToolService::readFile(const QString &path)
{
    // The body captures by reference, so it must run while the arguments still exist and cannot be
    // stored for later. The same holds for the other tools here.
    return _guarded([&] {
        const auto entry = _paths.resolve(path);
        if (!entry.isRegularFile())
            return _failure(QStringLiteral("File not found: ") + path);
        const QByteArray bytes = _paths.readFile(entry);
        const QString content = FileAccess::decodeUtf8(bytes, entry.path);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["content"] = _u(content);
        // Counts the bytes on disk, not the characters of the decoded content; the two differ as
        // soon as the file holds non-ASCII text.
        out["size"] = qint64(bytes.size());
        return _text(out);
    });
}

Future<QString> ToolService::writeFile(const QString &path, const QString &content)
{
    return _guarded([&] {
        // There is no check for an existing file, unlike in createFile, so this is the tool that
        // replaces a file's whole content.
        const qint64 size = _paths.writeFile(_paths.resolve(path), content.toUtf8());
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        out["message"] = "File written successfully";
        out["size"] = size;
        return _text(out);
    });
}

Future<QString> ToolService::editFile(const QString &path, const QString &oldText, const QString &newText)
{
    return _guarded([&] {
        const auto entry = _paths.resolve(path);
        if (!entry.isRegularFile())
            return _failure(QStringLiteral("File not found: ") + path);
        bool hadBom = false;
        QString text = FileAccess::decodeUtf8(_paths.readFile(entry), entry.path, &hadBom);
        // Only the first occurrence is replaced, by exact, case-sensitive comparison: "a b a" with
        // "a" changed to "c" becomes "c b a". Nothing is written when the text is not found.
        const qsizetype at = text.indexOf(oldText);
        if (at < 0)
            return _failure(QStringLiteral("Old text not found in file"));
        text.replace(at, oldText.size(), newText);
        QByteArray bytes = text.toUtf8();
        // Puts back the byte order mark that decodeUtf8 reported, so an edit does not change how
        // the file begins.
        if (hadBom)
            bytes.prepend("\xEF\xBB\xBF");
        _paths.writeFile(entry, bytes);
        return _done(path, "File edited successfully");
    });
}

Future<QString> ToolService::createFile(const QString &path, const QString &content)
{
    return _guarded([&] {
        const auto entry = _paths.resolve(path);
        // The check and the write use the same resolved entry, so both concern the same path.
        if (entry.isRegularFile())
            return _failure(QStringLiteral("File already exists: ") + path);
        _paths.writeFile(entry, content.toUtf8());
        return _done(path, "File created successfully");
    });
}

Future<QString> ToolService::deleteFile(const QString &path)
{
    return _guarded([&] {
        // A link goes, never what it points to.
        const auto entry = _paths.resolve(path, WorkspacePaths::LastLink::keep);
        if (!_paths.status(entry).exists)
            return _failure(QStringLiteral("Not found: ") + path);
        _paths.remove(entry);
        return _done(path, "Deleted successfully");
    });
}

Future<QString> ToolService::createDirectory(const QString &path)
{
    return _guarded([&] {
        _paths.makeDirectories(_paths.resolve(path));
        return _done(path, "Directory created successfully");
    });
}

Future<QString> ToolService::getFileInfo(const QString &path)
{
    return _guarded([&] {
        const auto entry = _paths.resolve(path);
        const EntryStatus s = _paths.status(entry);
        if (!s.exists)
            return _failure(QStringLiteral("Not found: ") + path);
        Json out = Json::object();
        out["success"] = true;
        out["path"] = _u(path);
        // Whatever is not a directory is reported as "file", but only a regular file gets an
        // "extension" below.
        out["type"] = s.isDirectory ? "directory" : "file";
        out["size"] = s.size;
        out["modified"] = _u(formatLocalTime(s.modified));
        out["accessed"] = _u(formatLocalTime(s.accessed));
        if (s.isRegularFile)
            out["extension"] = _u(_extension(_baseName(entry.path)));
        return _text(out);
    });
}

Future<QString> ToolService::listDirectory(const QString &path)
{
    return _guarded([&] {
        const auto entry = _paths.resolve(path);
        if (!entry.isDirectory())
            return _failure(QStringLiteral("Directory not found: ") + path);
        // Keeps the sort keys beside the finished object, so sorting need not read them back out
        // of the JSON.
        struct Row {
            QString name;
            bool isDirectory;
            Json object;
        };
        QList<Row> rows;
        for (const WorkspacePaths::Listed &listed : _paths.list(entry)) {
            const EntryStatus &s = listed.status;
            // Filters the children only. The requested folder is not tested, so a hidden folder
            // can still be listed by naming it.
            if (s.isDirectory && _isHiddenSegment(listed.name))
                continue;
            if (!s.isDirectory && _systemFiles().contains(listed.name))
                continue;
            // The root already ends in a slash; joining it like other folders would give "//name".
            const QString full = entry.path == QLatin1String("/") ? QLatin1Char('/') + listed.name
                                                                  : entry.path + QLatin1Char('/') + listed.name;
            Json o = Json::object();
            o["name"] = _u(listed.name);
            o["path"] = _u(_paths.relativeToWorkspace(full));
            o["type"] = s.isDirectory ? "directory" : "file";
            o["size"] = s.size;
            o["modified"] = _u(formatLocalTime(s.modified));
            rows.append({listed.name, s.isDirectory, std::move(o)});
        }
        // Directories come first, then names by character code, so capitals precede small letters:
        // folders "src" and "Lib" with file "a.txt" are listed as Lib, src, a.txt.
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
        // Taken before the move below, after which entries can no longer be relied on for its
        // size.
        const size_t count = entries.size();
        out["entries"] = std::move(entries);
        out["count"] = count;
        return _text(out);
    });
}

Future<QString> ToolService::searchFiles(const QString &pattern, const std::optional<QString> &directory)
{
    return _guarded([&] {
        const auto root = _paths.resolve(directory.value_or(QStringLiteral(".")));
        if (!root.isDirectory())
            return _failure(QStringLiteral("Directory not found"));
        // The pattern is a regular expression that ignores case and is tested on the file name
        // alone, not its path. It is not anchored, so "tool" also finds "file_tools.h".
        const QRegularExpression re = EcmaRegex::compile(pattern, true);
        Json matches = Json::array();
        _walkFiles(root, [&](const WorkspacePaths::Entry &, const QString &relative, const QString &name) {
            if (re.match(name).hasMatch()) {
                Json m = Json::object();
                m["path"] = _u(relative);
                m["name"] = _u(name);
                matches.push_back(std::move(m));
            }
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
        if (query.isEmpty())
            return _failure(QStringLiteral("Query cannot be empty"));
        const auto root = _paths.resolve(directory.value_or(QStringLiteral(".")));
        if (!root.isDirectory())
            return _failure(QStringLiteral("Directory not found"));
        const QRegularExpression re = EcmaRegex::compile(query, !caseSensitive);
        std::optional<QRegularExpression> include;
        if (includePattern && !includePattern->isEmpty()) {
            // Escaping first makes every special character literal; then only the escaped * and ?
            // are turned back into wildcards. "*.cpp" becomes "\*\.cpp", then "^.*\.cpp$", so the
            // dot matches only a dot and the whole name must fit.
            QString glob = EcmaRegex::escape(*includePattern);
            glob.replace(QStringLiteral("\\*"), QStringLiteral(".*")).replace(QStringLiteral("\\?"), QStringLiteral("."));
            include = EcmaRegex::compile(QLatin1Char('^') + glob + QLatin1Char('$'), true);
        }

        Json results = Json::array();
        qint64 matchesCounted = 0;
        qint64 filesSearched = 0;
        bool truncated = false;
        _walkFiles(root, [&](const WorkspacePaths::Entry &file, const QString &relative, const QString &name) {
            // The name tests come before the read, so files they exclude are neither opened nor
            // counted in files_searched.
            if (_nonTextExtensions().contains(_extension(name).toLower()))
                return true;
            if (include && !include->match(name).hasMatch())
                return true;
            // Counted before reading, so a file that then fails to read or decode is still
            // included.
            ++filesSearched;
            QString text;
            try {
                text = FileAccess::decodeUtf8(_paths.readFile(file), file.path);
            } catch (const std::exception &) {
                return true; // not text: passed over
            }
            const QList<QStringView> lines = _splitLines(text);
            for (qsizetype j = 0; j < lines.size(); ++j) {
                // Lines are tested one at a time, so a match cannot span a line break, and a line
                // with several hits gives one result.
                if (!re.match(lines[j]).hasMatch())
                    continue;
                ++matchesCounted;
                // Checked after counting but before adding, so truncated is set only when a
                // further match really exists. With maxResults 2, a third match stops the walk
                // with match_count 2 and total_matches "3+"; exactly two matches leave truncated
                // false.
                if (qint64(results.size()) >= maxResults) {
                    truncated = true;
                    return false;
                }
                Json context = Json::array();
                const qint64 n = lines.size();
                // Bounding by the line count keeps the sums below from overflowing for a huge
                // contextLines, yet still reaches the whole file. In a 10-line file the limit is
                // 11. A negative value gives an empty range, so the context is empty.
                const qint64 around = std::clamp<qint64>(contextLines, -n - 1, n + 1);
                const qint64 from = std::max<qint64>(0, j - around);
                const qint64 to = std::min<qint64>(n, j + around + 1);
                for (qint64 k = from; k < to; ++k) {
                    Json c = Json::object();
                    c["line"] = k + 1;
                    c["text"] = _u(lines[k].toString());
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
        // total_matches changes type: a text such as "3+" when the walk stopped early, since the
        // true total is unknown, and a plain number otherwise. Readers of the result must accept
        // both.
        if (truncated)
            out["total_matches"] = json::utf8(QString::number(matchesCounted) + QLatin1Char('+'));
        else
            out["total_matches"] = matchesCounted;
        out["files_searched"] = filesSearched;
        out["truncated"] = truncated;
        return _text(out);
    });
}
