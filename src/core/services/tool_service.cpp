/*
 * Describes the callable tools as JSON function schemas and runs a tool call by name, handing back
 * its result as text in a future. The name list and the subject-argument lookup are derived from
 * the schemas once, so they follow a schema edit, while executeTool matches names and argument
 * keys by hand and has to be kept in step with them. A call is checked for unparsable arguments
 * first, then tried as a web search, then as a shell command, and last as work on workspace files.
 * Failures the dispatch detects itself resolve as ordinary result text, whereas an exception
 * thrown on the way becomes a rejected future.
 */
#include "services/tool_service.h"

#include "llm/tool.h"
#include "services/shell_tool.h"
#include "web_search/web_search_manager.h"

#include <QDebug>

#include <charconv>
#include <cmath>

namespace {

struct Arg {
    const char *name;
    const char *type;
    const char *description;
};

// Builds one schema of the form {"type": "function", "function": {name, description, parameters}},
// where parameters is an object schema with one property per Arg. Names in `required` are not
// checked against `args`, so a misspelt one would go out unnoticed.
Json _definition(QLatin1String name, const char *description, std::initializer_list<Arg> args,
                 std::initializer_list<const char *> required)
{
    Json properties = Json::object();
    for (const Arg &a : args) {
        Json p = Json::object();
        p["type"] = a.type;
        p["description"] = a.description;
        properties[a.name] = std::move(p);
    }
    Json parameters = Json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // Set to an array before the loop, so that a tool with no required arguments would still carry
    // [] and not null.
    parameters["required"] = Json::array();
    for (const char *r : required)
        parameters["required"].push_back(r);
    Json function = Json::object();
    // Copied by length, because a QLatin1String need not end in a null character.
    function["name"] = std::string(name.data(), size_t(name.size()));
    function["description"] = description;
    function["parameters"] = std::move(parameters);
    Json out = Json::object();
    out["type"] = "function";
    out["function"] = std::move(function);
    return out;
}

// String.trim's white space: the Unicode White_Space characters and the byte-order mark.
bool _isTrimSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 ||
           u == 0xFEFF;
}

// Narrows a window from both ends and copies it once: for "  a b\n" start stops at 2 and end at 5,
// which leaves "a b". Text of white space alone makes the two meet and gives an empty string.
// Inner white space is kept.
QString _trim(const QString &text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && _isTrimSpace(text[start]))
        ++start;
    while (end > start && _isTrimSpace(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// A JSON number with a fraction or exponent: shortest decimal form, at least one digit after the point.
QString _doubleText(double value)
{
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need over 320 places after it. to_chars writes no terminating null, so the
    // length has to come from res.ptr.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    // A whole value such as 3.0 is written as "3" and becomes "3.0", which keeps it
    // distinguishable from the integer 3.
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Declared ahead because objects and values render each other recursively.
QString _valueText(const Json &value);

// {key: value, ...} in the object's order.
QString _objectText(const Json &object)
{
    QStringList parts;
    for (auto it = object.begin(); it != object.end(); ++it)
        parts << json::text(it.key()) + QStringLiteral(": ") + _valueText(it.value());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Renders a value for reading, not for parsing: strings appear without quotes or escapes, so
// {"path": "a.txt", "tags": ["x", null]} becomes {path: a.txt, tags: [x, null]}. Use
// json::toCompact where the result must be JSON again.
QString _valueText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::string:
        return json::text(value.get_ref<const std::string &>());
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return _doubleText(value.get<double>());
    case Json::value_t::array: {
        QStringList parts;
        for (const Json &v : value)
            parts << _valueText(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Json::value_t::object:
        return _objectText(value);
    default:
        return QString();
    }
}

} // namespace

ToolService::ToolService(QString workspacePath, std::optional<WebSearchConfig> webSearchConfig)
    : _files(std::move(workspacePath)), _webSearchConfig(std::move(webSearchConfig))
{
}

// Each call builds the list anew. The first name in a tool's required list has a second role, as
// subjectArgument reports it as the tool's subject, so reordering that list changes behaviour.
// Defaults quoted in the descriptions, such as 60 seconds or 30 matches, are plain text here; the
// values in force are the value_or fallbacks in executeTool.
QList<Json> ToolService::toolDefinitions()
{
    return {
        _definition(toolname::readFile, "Read the contents of a file in the workspace",
                    {{"path", "string", "Relative path to the file from workspace root"}}, {"path"}),
        _definition(toolname::writeFile, "Write content to a file (creates or overwrites)",
                    {{"path", "string", "Relative path to the file"}, {"content", "string", "Content to write"}},
                    {"path", "content"}),
        _definition(toolname::editFile, "Edit a file by replacing a specific text segment with new text",
                    {{"path", "string", "Relative path to the file"},
                     {"old_text", "string", "The exact text to find and replace"},
                     {"new_text", "string", "The new text to replace with"}},
                    {"path", "old_text", "new_text"}),
        _definition(
            toolname::createFile, "Create a new file (fails if already exists)",
            {{"path", "string", "Relative path for the new file"}, {"content", "string", "Initial content (optional)"}},
            {"path"}),
        _definition(toolname::deleteFile, "Delete a file or directory", {{"path", "string", "Relative path to delete"}},
                    {"path"}),
        _definition(toolname::listDirectory, "List all files and directories in a directory",
                    {{"path", "string", "Relative path (\".\" for workspace root)"}}, {"path"}),
        _definition(toolname::searchFiles, "Search for files matching a regex pattern by filename",
                    {{"pattern", "string", "Regex pattern to match filenames"},
                     {"directory", "string", "Directory to search in (default: workspace root)"}},
                    {"pattern"}),
        _definition(toolname::grepSearch,
                    "Search for text or regex pattern in file contents. Returns matching file paths, line numbers, "
                    "matched lines, and surrounding context. Automatically skips .git, node_modules, build "
                    "directories and binary files.",
                    {{"query", "string", "Text or regex pattern to search for"},
                     {"directory", "string", "Directory to search in (default: workspace root)"},
                     {"include_pattern", "string", "File glob filter, e.g. \"*.dart\" (optional)"},
                     {"case_sensitive", "boolean", "Whether the search is case sensitive (default: false)"},
                     {"max_results", "integer", "Maximum number of matches to return (default: 30)"},
                     {"context_lines", "integer", "Number of context lines before and after each match (default: 2)"}},
                    {"query"}),
        _definition(toolname::createDirectory, "Create a new directory",
                    {{"path", "string", "Relative path for the new directory"}}, {"path"}),
        _definition(toolname::getFileInfo, "Get metadata about a file or directory",
                    {{"path", "string", "Relative path"}}, {"path"}),
        _definition(
            toolname::runCommand,
            "Execute a shell command in the workspace. Runs via the user's login shell on macOS/Linux, cmd /c "
            "on Windows. Use for: running scripts, git operations, package managers (npm/pip/pub), compiling "
            "code, running tests, grep/find, curl, and any CLI tool. The command runs in the workspace "
            "directory by default. Dangerous commands (rm -rf /, format, shutdown, etc.) are blocked.",
            {{"command", "string", "The shell command to execute (e.g. \"ls -la\", \"git status\", \"npm install\")"},
             {"working_directory", "string",
              "Relative path for the working directory (default: workspace root). Must be within the "
              "workspace."},
             {"timeout", "integer", "Timeout in seconds (default: 60, max recommended: 300)"}},
            {"command"}),
    };
}

// Not part of toolDefinitions, so whoever needs the full set appends it, as the two lookups below
// do. The description holds non-ASCII text, so this source has to be compiled as UTF-8 for the
// JSON string to be valid.
Json ToolService::webSearchToolDefinition()
{
    return _definition(toolname::webSearch,
                       "      Features:\n"
                       "      - Auto-search: Searches the web and uses results in responses\n"
                       "      - Real-time: Gets information beyond knowledge cutoff\n"
                       "      - Format: Search results with Markdown hyperlinks\n"
                       "      - Single API call: Auto-executed, no manual steps\n"
                       "\n"
                       "      Requirements:\n"
                       "      - MUST include \"来源:\" section at the end of response\n"
                       "      - List all relevant URLs as [Title](URL)\n"
                       "      - MANDATORY - never skip sources\n"
                       "      ",
                       {{"query", "string", "The search query string"}}, {"query"});
}

// The list is built on the first call and shared by reference afterwards; it holds the workspace
// tools in definition order with web search last.
const QStringList &ToolService::builtInToolNames()
{
    static const QStringList names = [] {
        QStringList out;
        QList<Json> definitions = toolDefinitions();
        definitions.append(webSearchToolDefinition());
        for (const Json &d : definitions)
            out << json::text(d["function"]["name"].get<std::string>());
        return out;
    }();
    return names;
}

// Gives the name of the argument that tells what a call is about, taken as the first required one:
// "path" for editFile, "command" for runCommand, "pattern" for searchFiles. An unknown tool gives
// nullopt.
std::optional<QString> ToolService::subjectArgument(const QString &toolName)
{
    static const QMap<QString, QString> subjects = [] {
        QMap<QString, QString> out;
        QList<Json> definitions = toolDefinitions();
        definitions.append(webSearchToolDefinition());
        for (const Json &d : definitions) {
            const Json &function = d["function"];
            // front() needs a non-empty array, so every definition must list at least one required
            // argument.
            out.insert(json::text(function["name"].get<std::string>()),
                       json::text(function["parameters"]["required"].front().get<std::string>()));
        }
        return out;
    }();
    const auto it = subjects.constFind(toolName);
    if (it == subjects.constEnd())
        return std::nullopt;
    return *it;
}

QString ToolService::_text(const Json &result) { return json::toCompact(result); }

QString ToolService::_failure(const QString &error) { return toolFailureText(error); }

QString ToolService::_argumentsText(const Json &arguments) { return _valueText(arguments); }

// Reads a numeric argument as a whole number, also when it was written with a fraction: 2.9 gives
// 2 and -2.9 gives -2. An absent key gives nullopt, which lets the caller apply its default.
static std::optional<qint64> _optWhole(const Json &arguments, const char *key)
{
    const Json *v = json::field(arguments, key);
    if (!v)
        return std::nullopt;
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_unsigned())
        return qint64(std::min<quint64>(v->get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
    const double d = json::optNumber(arguments, key).value(); // throws for a non-number
    const double cut = std::trunc(d);
    // Converting a double outside the range of qint64 is undefined behaviour. The bound of 9.2e18
    // lies just inside the type's limit of about 9.223e18, so whatever passes both tests can be
    // cast.
    if (cut >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (cut <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return qint64(cut);
}

// The branches return at the first match, and their order matters: web search and shell commands
// carry no path, so both have to be handled before the path check further down.
Future<QString> ToolService::executeTool(const QString &name, const Json &arguments)
{
    static const Json kNoArguments = Json::object();
    // Arguments that are not an object, such as null or an array, are treated as empty, so the
    // lookups below can rely on an object. The static gives the reference something that outlives
    // the expression and avoids copying.
    const Json &args = arguments.is_object() ? arguments : kNoArguments; // read here only, never kept
    qDebug().noquote() << QStringLiteral("[Tool] ") + name + QStringLiteral(" called with args: ") + _argumentsText(args);
    try {
        // Tested before the tool name, because with this marker present the real arguments are not
        // available to any tool. The answer resolves normally and carries the cause, the raw input
        // and a hint to retry.
        if (args.contains("_parse_error")) {
            const Json &why = args["_parse_error"];
            Json out = Json::object();
            out["success"] = false;
            out["error"] = json::utf8(QStringLiteral("Failed to parse tool arguments: ") +
                                      (why.is_string() ? json::text(why.get<std::string>()) : _valueText(why)));
            const auto raw = args.find("_raw_arguments");
            // This field is a string in every case: absent or null becomes "", a string is passed
            // through, and any other value is rendered as text.
            out["raw_arguments"] = raw == args.end() || raw->is_null()
                                       ? Json("")
                                       : (raw->is_string() ? *raw : Json(json::utf8(_valueText(*raw))));
            out["hint"] = "The arguments JSON was malformed. Please retry.";
            return Future<QString>::resolved(_text(out));
        }

        if (name == toolname::webSearch) {
            const QString query = json::optString(args, "query").value_or(QString());
            if (query.isEmpty()) {
                Json out = Json::object();
                out["success"] = false;
                out["error"] = "Missing required parameter: query";
                out["received_args"] = args;
                return Future<QString>::resolved(_text(out));
            }
            return webSearch(query);
        }

        // The received arguments are returned as rendered text here, while the web search branch
        // above embeds them as a JSON object.
        const auto missing = [&](const char *what) {
            Json out = Json::object();
            out["success"] = false;
            out["error"] = std::string("Missing required parameter: ") + what;
            out["received_args"] = json::utf8(_argumentsText(args));
            return Future<QString>::resolved(_text(out));
        };

        if (name == toolname::runCommand) {
            const QString command = json::optString(args, "command").value_or(QString());
            if (command.isEmpty())
                return missing("command");
            const auto workingDirectory = json::optString(args, "working_directory");
            const qint64 timeout = _optWhole(args, "timeout").value_or(60);
            return ShellTool::run(_files.paths(), command, timeout, workingDirectory);
        }

        const QString path = _extractPath(args);
        // These three tools can do without a path. A new tool that takes none has to be added here
        // or handled earlier, or else it is answered with the missing path message before its own
        // branch is reached.
        if (path.isEmpty() && name != toolname::listDirectory && name != toolname::searchFiles &&
            name != toolname::grepSearch)
            return missing("path");

        // An absent string becomes empty, so createFile without its optional content passes an
        // empty text on.
        const auto text = [&](const char *key) { return json::optString(args, key).value_or(QString()); };
        if (name == toolname::readFile)
            return _files.readFile(path);
        if (name == toolname::writeFile)
            return _files.writeFile(path, text("content"));
        if (name == toolname::createFile)
            return _files.createFile(path, text("content"));
        if (name == toolname::deleteFile)
            return _files.deleteFile(path);
        if (name == toolname::listDirectory)
            return _files.listDirectory(path.isEmpty() ? QStringLiteral(".") : path);
        if (name == toolname::searchFiles)
            return _files.searchFiles(text("pattern"), json::optString(args, "directory"));
        if (name == toolname::grepSearch) {
            const QString query = text("query");
            const auto directory = json::optString(args, "directory");
            const auto include = json::optString(args, "include_pattern");
            const bool caseSensitive = json::optBool(args, "case_sensitive").value_or(false);
            // The fallbacks of false, 30 and 2 repeat what the schema text promises for this tool;
            // change both together.
            const qint64 maxResults = _optWhole(args, "max_results").value_or(30);
            const qint64 contextLines = _optWhole(args, "context_lines").value_or(2);
            return _files.grepSearch(query, caseSensitive, contextLines, directory, include, maxResults);
        }
        if (name == toolname::editFile)
            return _files.editFile(path, text("old_text"), text("new_text"));
        if (name == toolname::createDirectory)
            return _files.createDirectory(path);
        if (name == toolname::getFileInfo)
            return _files.getFileInfo(path);
        return Future<QString>::resolved(_failure(QStringLiteral("Unknown tool: ") + name));
    } catch (...) {
        // Covers what is thrown before a future exists, for example by an argument of the wrong
        // type in _optWhole. The caller thus meets such an error through the future and not as an
        // exception from this call.
        return Future<QString>::rejected(std::current_exception());
    }
}

// Accepts several spellings of the path key, tried in this order. The first one that yields a
// value wins even if it trims to nothing, so {"path": " ", "file": "a.txt"} gives an empty path
// and not "a.txt".
QString ToolService::_extractPath(const Json &arguments)
{
    for (const char *key : {"path", "file_path", "filepath", "file", "filename"}) {
        if (auto value = json::optString(arguments, key))
            return _trim(*value);
    }
    return QString();
}

// Runs one search and reports it as JSON text. With a configuration given to the service the
// manager is built from it; otherwise a default one has to finish load() before it may search.
Future<QString> ToolService::webSearch(const QString &query)
{
    // The manager belongs to this call; deleteLater, as the call may end inside its reply handler.
    const auto release = [](WebSearchManager *m) { m->deleteLater(); };
    std::shared_ptr<WebSearchManager> manager;
    // Already resolved, so the configured case, which has nothing to load, goes through the same
    // continuation as the other.
    Future<Unit> ready = Future<Unit>::resolved(Unit{});
    if (_webSearchConfig) {
        manager = std::shared_ptr<WebSearchManager>(WebSearchManager::fromConfig(*_webSearchConfig).release(), release);
    } else {
        manager = std::shared_ptr<WebSearchManager>(new WebSearchManager(), release);
        ready = manager->load();
    }
    Promise<QString> done;
    // The handlers capture the manager even where they do not use it: the shared pointer is its
    // only owner, and it has to outlive this function until the search has settled.
    ready.then([manager, query, done](const Unit &) {
        manager->search(query).then(
            [manager, query, done](const SearchResultList &results) {
                Json list = Json::array();
                for (const SearchResult &r : results) {
                    Json item = Json::object();
                    item["title"] = json::utf8(r.title);
                    item["url"] = json::utf8(r.url);
                    item["snippet"] = json::utf8(r.snippet);
                    list.push_back(std::move(item));
                }
                Json out = Json::object();
                out["success"] = true;
                out["query"] = json::utf8(query);
                out["results"] = std::move(list);
                // Counted from the stored array, since `list` has been moved from by now.
                out["count"] = out["results"].size();
                // A search error also resolves the promise, with a failure text, so the caller
                // receives it as a tool result and not as a rejection.
                done.resolve(_text(out));
            },
            [manager, done](std::exception_ptr error) { done.resolve(_failure(errorText(error))); });
    });
    return done.future();
}
