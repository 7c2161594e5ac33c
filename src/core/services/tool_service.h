#pragma once

#include "services/file_tools.h"
#include "services/workspace_paths.h"
#include "utils/future.h"
#include "utils/json_utils.h"
#include "web_search/web_search_config.h"

#include <QLatin1String>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The names of the built-in tools, shared by their definitions, the dispatch and the views.
namespace toolname {
inline constexpr QLatin1String readFile("read_file");
inline constexpr QLatin1String writeFile("write_file");
inline constexpr QLatin1String editFile("edit_file");
inline constexpr QLatin1String createFile("create_file");
inline constexpr QLatin1String deleteFile("delete_file");
inline constexpr QLatin1String listDirectory("list_directory");
inline constexpr QLatin1String searchFiles("search_files");
inline constexpr QLatin1String grepSearch("grep_search");
inline constexpr QLatin1String createDirectory("create_directory");
inline constexpr QLatin1String getFileInfo("get_file_info");
inline constexpr QLatin1String runCommand("run_command");
inline constexpr QLatin1String webSearch("web_search");
} // namespace toolname

// The built-in tools of an agent request: file and search tools and the shell command tool,
// confined to the workspace folder and the personal skills folder, plus web_search.
// Every tool result is the compact JSON text of an object whose first key is "success".
class ToolService {
public:
    explicit ToolService(QString workspacePath, std::optional<WebSearchConfig> webSearchConfig = std::nullopt);

    const QString &workspacePath() const { return _files.paths().workspacePath(); }
    // The path rules of the file tools.
    const WorkspacePaths &paths() const { return _files.paths(); }
    const std::optional<WebSearchConfig> &webSearchConfig() const { return _webSearchConfig; }
    // Told the real path of each change the file tools make (the chat controller: a skill's
    // folder changed by the model).
    void setFileChangeListener(FileTools::ChangeListener listener) { _files.setChangeListener(std::move(listener)); }
    // Set by the chat controller whenever the web search manager notifies.
    void setWebSearchConfig(std::optional<WebSearchConfig> config) { _webSearchConfig = std::move(config); }

    // The eleven tool definitions in the function format, in their fixed order.
    static QList<Json> toolDefinitions();
    // The web_search definition, the same for ask and agent requests.
    static Json webSearchToolDefinition();
    // The names of the twelve built-in tools: those of toolDefinitions() in their order, then
    // web_search.
    static const QStringList &builtInToolNames();
    // The argument that says what a built-in call works on (its definition's first required
    // one: "path", "pattern", "command" or "query"); none for any other tool.
    static std::optional<QString> subjectArgument(const QString &toolName);

    // Runs a tool call by name. Rejects (JsonReadError) only when an argument has the wrong JSON
    // type; every other problem is a result with "success" false.
    Future<QString> executeTool(const QString &name, const Json &arguments);

    // The web search tool; returns its result text and never fails. The file tools are in
    // FileTools, the shell command tool in ShellTool.
    Future<QString> webSearch(const QString &query);

private:
    // The first of path, file_path, filepath, file, filename that has a value, trimmed; "" when
    // none has. Throws JsonReadError when that value is not a text.
    static QString _extractPath(const Json &arguments);
    // The text form of an argument map used in "received_args" and the debug line.
    static QString _argumentsText(const Json &arguments);

    static QString _text(const Json &result);
    static QString _failure(const QString &error);

    FileTools _files;
    std::optional<WebSearchConfig> _webSearchConfig;
};
