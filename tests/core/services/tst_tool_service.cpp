/*
 * Holds the tool service to the exact JSON it offers the model and the exact text it answers with.
 * One temporary directory, set up once, serves all tests: a workspace with a single file, and
 * beside it a directory that only a link inside the workspace leads to. Most tests send a tool
 * name and JSON arguments through executeTool and wait for the answer. Bad or missing values come
 * back as a normal result with success false, whereas arguments of the wrong JSON type make the
 * future itself fail, which is tested apart.
 */
#include "test_main.h"

#include "await_future.h"
#include "test_helpers.h"
#include "services/tool_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The exact definitions the model receives, spelled out (moc misreads raw strings).
static const char kDefinitions[] =
    "[{\"type\":\"function\",\"function\":{\"name\":\"read_file\",\"description\":\"Read the contents of "
    "a file in the workspace\",\"parameters\":{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"s"
    "tring\",\"description\":\"Relative path to the file from workspace root\"}},\"required\":[\"path\"]}"
    "}},{\"type\":\"function\",\"function\":{\"name\":\"write_file\",\"description\":\"Write content to a"
    " file (creates or overwrites)\",\"parameters\":{\"type\":\"object\",\"properties\":{\"path\":{\"type"
    "\":\"string\",\"description\":\"Relative path to the file\"},\"content\":{\"type\":\"string\",\"desc"
    "ription\":\"Content to write\"}},\"required\":[\"path\",\"content\"]}}},{\"type\":\"function\",\"fun"
    "ction\":{\"name\":\"edit_file\",\"description\":\"Edit a file by replacing a specific text segment w"
    "ith new text\",\"parameters\":{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\",\"d"
    "escription\":\"Relative path to the file\"},\"old_text\":{\"type\":\"string\",\"description\":\"The "
    "exact text to find and replace\"},\"new_text\":{\"type\":\"string\",\"description\":\"The new text t"
    "o replace with\"}},\"required\":[\"path\",\"old_text\",\"new_text\"]}}},{\"type\":\"function\",\"fun"
    "ction\":{\"name\":\"create_file\",\"description\":\"Create a new file (fails if already exists)\",\""
    "parameters\":{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\",\"description\":\"Re"
    "lative path for the new file\"},\"content\":{\"type\":\"string\",\"description\":\"Initial content ("
    "optional)\"}},\"required\":[\"path\"]}}},{\"type\":\"function\",\"function\":{\"name\":\"delete_file"
    "\",\"description\":\"Delete a file or directory\",\"parameters\":{\"type\":\"object\",\"properties\""
    ":{\"path\":{\"type\":\"string\",\"description\":\"Relative path to delete\"}},\"required\":[\"path\""
    "]}}},{\"type\":\"function\",\"function\":{\"name\":\"list_directory\",\"description\":\"List all fil"
    "es and directories in a directory\",\"parameters\":{\"type\":\"object\",\"properties\":{\"path\":{\""
    "type\":\"string\",\"description\":\"Relative path (\\\".\\\" for workspace root)\"}},\"required\":["
    "\"path\"]}}},{\"type\":\"function\",\"function\":{\"name\":\"search_files\",\"description\":\"Search "
    "for files matching a regex pattern by filename\",\"parameters\":{\"type\":\"object\",\"properties\":"
    "{\"pattern\":{\"type\":\"string\",\"description\":\"Regex pattern to match filenames\"},\"directory"
    "\":{\"type\":\"string\",\"description\":\"Directory to search in (default: workspace root)\"}},\"requ"
    "ired\":[\"pattern\"]}}},{\"type\":\"function\",\"function\":{\"name\":\"grep_search\",\"description"
    "\":\"Search for text or regex pattern in file contents. Returns matching file paths, line numbers, ma"
    "tched lines, and surrounding context. Automatically skips .git, node_modules, build directories and "
    "binary files.\",\"parameters\":{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\","
    "\"description\":\"Text or regex pattern to search for\"},\"directory\":{\"type\":\"string\",\"descrip"
    "tion\":\"Directory to search in (default: workspace root)\"},\"include_pattern\":{\"type\":\"string"
    "\",\"description\":\"File glob filter, e.g. \\\"*.dart\\\" (optional)\"},\"case_sensitive\":{\"type\""
    ":\"boolean\",\"description\":\"Whether the search is case sensitive (default: false)\"},\"max_result"
    "s\":{\"type\":\"integer\",\"description\":\"Maximum number of matches to return (default: 30)\"},\"c"
    "ontext_lines\":{\"type\":\"integer\",\"description\":\"Number of context lines before and after each"
    " match (default: 2)\"}},\"required\":[\"query\"]}}},{\"type\":\"function\",\"function\":{\"name\":\""
    "create_directory\",\"description\":\"Create a new directory\",\"parameters\":{\"type\":\"object\",\""
    "properties\":{\"path\":{\"type\":\"string\",\"description\":\"Relative path for the new directory\"}"
    "},\"required\":[\"path\"]}}},{\"type\":\"function\",\"function\":{\"name\":\"get_file_info\",\"descr"
    "iption\":\"Get metadata about a file or directory\",\"parameters\":{\"type\":\"object\",\"properties"
    "\":{\"path\":{\"type\":\"string\",\"description\":\"Relative path\"}},\"required\":[\"path\"]}}},{\""
    "type\":\"function\",\"function\":{\"name\":\"run_command\",\"description\":\"Execute a shell command"
    " in the workspace. Runs via the user's login shell on macOS/Linux, cmd /c on Windows. Use for: runni"
    "ng scripts, git operations, package managers (npm/pip/pub), compiling code, running tests, grep/find"
    ", curl, and any CLI tool. The command runs in the workspace directory by default. Dangerous commands"
    " (rm -rf /, format, shutdown, etc.) are blocked.\",\"parameters\":{\"type\":\"object\",\"properties"
    "\":{\"command\":{\"type\":\"string\",\"description\":\"The shell command to execute (e.g. \\\"ls -la"
    "\\\", \\\"git status\\\", \\\"npm install\\\")\"},\"working_directory\":{\"type\":\"string\",\"descri"
    "ption\":\"Relative path for the working directory (default: workspace root). Must be within the work"
    "space.\"},\"timeout\":{\"type\":\"integer\",\"description\":\"Timeout in seconds (default: 60, max r"
    "ecommended: 300)\"}},\"required\":[\"command\"]}}}]";
// Kept apart from the list above because the service hands it out through its own call. The spaces
// after each \n belong to the description, so they must not be re-indented. The pieces break in
// the middle of words and escapes and form valid JSON only when joined.
static const char kWebSearchDefinition[] =
    "{\"type\":\"function\",\"function\":{\"name\":\"web_search\",\"description\":\"      Features:\\n   "
    "   - Auto-search: Searches the web and uses results in responses\\n      - Real-time: Gets informati"
    "on beyond knowledge cutoff\\n      - Format: Search results with Markdown hyperlinks\\n      - Singl"
    "e API call: Auto-executed, no manual steps\\n\\n      Requirements:\\n      - MUST include \\\"来源:\\"
    "\" section at the end of response\\n      - List all relevant URLs as [Title](URL)\\n      - MANDATO"
    "RY - never skip sources\\n      \",\"parameters\":{\"type\":\"object\",\"properties\":{\"query\":{\""
    "type\":\"string\",\"description\":\"The search query string\"}},\"required\":[\"query\"]}}}";

// Qt Test runs the private slots as tests, in the order declared; run() is a plain method so that
// it is not taken for one.
class TestToolService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void definitionsAreExact();
    void builtInNamesAreTheDefinitionsAndAllRun();
    void argumentsText_data();
    void argumentsText();
    void results_data();
    void results();
    void typeFailuresReject_data();
    void typeFailuresReject();

private:
    QString run(const QString &name, const Json &args);
    // Deletes the whole tree when the test object goes away, so the paths built from it hold for
    // all tests.
    QTemporaryDir _tmp;
    // A subdirectory of _tmp rather than _tmp itself, which leaves room for a sibling directory
    // that is outside the workspace.
    QString _ws;
};

// Qt Test calls this once before the other slots. The file write comes before the link because the
// link is placed inside the workspace directory, which no other line here creates.
void TestToolService::initTestCase()
{
    QVERIFY(_tmp.isValid());
    _ws = _tmp.path() + QStringLiteral("/ws");
    testsupport::writeFile(_ws + QStringLiteral("/a.txt"), "hello");
    QDir().mkpath(_tmp.path() + QStringLiteral("/outside"));
    // The first argument is the target and the second the link to create. If this fails, the "link
    // out" row would no longer test a link, so setup stops here.
    QVERIFY(QFile::link(_tmp.path() + QStringLiteral("/outside"), _ws + QStringLiteral("/link_out")));
}

// Each call gets a new service, so nothing carries over between calls except what is on disk in
// the workspace. The service is a local that lives until the wait has ended, so it outlasts the
// call it started.
QString TestToolService::run(const QString &name, const Json &args)
{
    ToolService tools(_ws);
    return testsupport::awaitFuture(tools.executeTool(name, args));
}

void TestToolService::definitionsAreExact()
{
    // Starting from an array rather than a null value makes an empty list print as [], which keeps
    // the comparison below meaningful.
    Json all = Json::array();
    for (const Json &d : ToolService::toolDefinitions())
        all.push_back(d);
    // Comparing the printed text makes the order of tools and of keys count as well as the values:
    // "type" has to stay ahead of "function".
    QCOMPARE(json::toCompact(all), QString::fromUtf8(kDefinitions));
    const Json ws = ToolService::webSearchToolDefinition();
    QCOMPARE(json::toCompact(ws), QString::fromUtf8(kWebSearchDefinition));
    // The size counts UTF-16 units after decoding, so each of the two ideographs in the text
    // counts as one, although it takes three bytes in UTF-8.
    QCOMPARE(json::text(ws["function"]["description"].get<std::string>()).size(), 427);
}

void TestToolService::builtInNamesAreTheDefinitionsAndAllRun()
{
    QStringList defined;
    for (const Json &d : ToolService::toolDefinitions())
        defined << json::text(d["function"]["name"].get<std::string>());
    // The list comparison below depends on order: the names follow the definitions, with
    // web_search last because toolDefinitions() does not include it.
    defined << QStringLiteral("web_search");
    QCOMPARE(ToolService::builtInToolNames(), defined);
    // Each name reaches its tool: none is answered as unknown.
    for (const QString &name : defined) {
        const Json result = json::parse(run(name, Json::object()));
        // The default for "error" is an empty text, so an answer without that key passes too. The
        // loop has no data rows, so the name is passed along to show which tool failed.
        QVERIFY2(!json::text(result.value("error", std::string())).startsWith(QStringLiteral("Unknown tool")),
                 qPrintable(name));
    }
    // For these tools the subject is a parameter that their definition lists as required.
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("read_file")), QStringLiteral("path"));
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("search_files")), QStringLiteral("pattern"));
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("run_command")), QStringLiteral("command"));
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("grep_search")), QStringLiteral("query"));
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("web_search")), QStringLiteral("query"));
    // A name that is not built in has no subject argument, which is reported as no value rather
    // than as an empty text.
    QCOMPARE(ToolService::subjectArgument(QStringLiteral("mcp__files__read")), std::nullopt);
}

// The expected form is for reading, not for parsing back: keys and texts lose their quotes, so the
// text "null" and a real null would look alike. Entries are joined by a comma and a space, at
// every depth.
void TestToolService::argumentsText_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << "{}"
                           << "{}";
    QTest::newRow("text unquoted") << R"({"path":"a b.txt","n":3})"
                                   << "{path: a b.txt, n: 3}";
    QTest::newRow("nested") << R"({"o":{"k":[1,"x",null,true,false]}})"
                            << "{o: {k: [1, x, null, true, false]}}";
    // A number written with a fraction keeps one, so 2.0 does not shrink to 2.
    QTest::newRow("fraction") << R"({"a":1.5,"b":2.0,"c":-0.25})"
                              << "{a: 1.5, b: 2.0, c: -0.25}";
    // An exponent makes the JSON number a floating-point value, so 1E2 prints as 100.0 and not
    // 100. Large and small values are written out in full without an exponent.
    QTest::newRow("exponent in decimal") << R"({"a":1e21,"b":1e-7,"c":1E2})"
                                         << "{a: 1000000000000000000000.0, b: 0.0000001, c: 100.0}";
    // Larger than a signed 64-bit integer can hold, but within the unsigned range, so each digit
    // has to survive.
    QTest::newRow("big integer") << R"({"a":12345678901234567890})"
                                 << "{a: 12345678901234567890}";
    QTest::newRow("unicode") << R"({"q":"你好"})"
                             << "{q: 你好}";
}

// run_command is used because it answers with received_args when "command" is missing. No row may
// therefore have a top-level "command" key, or the tool would get past that check instead of
// echoing its arguments.
void TestToolService::argumentsText()
{
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    // A call that misses its parameter shows what it received in this form.
    ToolService tools(_ws);
    const Json result =
        json::parse(testsupport::awaitFuture(tools.executeTool(QStringLiteral("run_command"), json::parse(arguments))));
    QCOMPARE(json::text(result["received_args"].get<std::string>()), expected);
}

// Expected values are the complete answer as text, so key order and spacing count. Together the
// rows also fix the order of checks: parse error first, then the required parameter, then the tool
// name.
void TestToolService::results_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("expected");
    // The raw arguments are a JSON text cut off in the middle. They come back unchanged, so the
    // model can see what it sent.
    QTest::newRow("parse failure")
        << "read_file"
        << R"({"_parse_error":"Unexpected end","_raw_arguments":"{\"pa"})"
        << R"({"success":false,"error":"Failed to parse tool arguments: Unexpected end","raw_arguments":"{\"pa","hint":"The arguments JSON was malformed. Please retry."})";
    // The parse error wins even over an unknown name, and missing raw arguments are reported as an
    // empty text.
    QTest::newRow("parse failure unknown name no raw")
        << "nope"
        << R"({"_parse_error":"bad"})"
        << R"({"success":false,"error":"Failed to parse tool arguments: bad","raw_arguments":"","hint":"The arguments JSON was malformed. Please retry."})";
    QTest::newRow("web_search no query")
        << "web_search"
        << "{}"
        << R"({"success":false,"error":"Missing required parameter: query","received_args":{}})";
    // An empty query counts as missing. Here received_args is the JSON object itself, while the
    // tools below return it as text in the unquoted form.
    QTest::newRow("web_search empty query keeps map")
        << "web_search"
        << R"({"query":"","n":1})"
        << R"({"success":false,"error":"Missing required parameter: query","received_args":{"query":"","n":1}})";
    QTest::newRow("run_command no command")
        << "run_command"
        << R"({"timeout":5})"
        << R"({"success":false,"error":"Missing required parameter: command","received_args":"{timeout: 5}"})";
    QTest::newRow("read_file no args")
        << "read_file"
        << "{}"
        << R"({"success":false,"error":"Missing required parameter: path","received_args":"{}"})";
    // The missing path is noticed before the name is looked up, so an unknown tool is only
    // reported as such once a path is given, as in the next row.
    QTest::newRow("unknown without path")
        << "foo"
        << "{}"
        << R"({"success":false,"error":"Missing required parameter: path","received_args":"{}"})";
    QTest::newRow("unknown with path") << "foo"
                                       << R"({"path":"x"})"
                                       << R"({"success":false,"error":"Unknown tool: foo"})";
    QTest::newRow("name case matters") << "Read_File"
                                       << R"({"path":"a.txt"})"
                                       << R"({"success":false,"error":"Unknown tool: Read_File"})";
    // White space is removed at both ends, including the newline, and the answer reports the
    // trimmed path. The size 5 is the length of "hello".
    QTest::newRow("path trimmed") << "read_file"
                                  << R"({"path":"  a.txt\n"})"
                                  << R"({"success":true,"path":"a.txt","content":"hello","size":5})";
    QTest::newRow("file_path alias") << "read_file"
                                     << R"({"file_path":"a.txt"})"
                                     << R"({"success":true,"path":"a.txt","content":"hello","size":5})";
    // A null does not count as given, so the search goes on to the other accepted keys and finds
    // "filename".
    QTest::newRow("null path skipped") << "read_file"
                                       << R"({"path":null,"filename":"a.txt"})"
                                       << R"({"success":true,"path":"a.txt","content":"hello","size":5})";
    // Unlike null, an empty text ends the search: "file" is not tried, although it names an
    // existing file. The empty value shows as nothing between the colon and the comma.
    QTest::newRow("empty path stops search")
        << "read_file"
        << R"({"path":"","file":"a.txt"})"
        << R"({"success":false,"error":"Missing required parameter: path","received_args":"{path: , file: a.txt}"})";
    // The sibling's name begins with the workspace's own name, so a plain prefix comparison of the
    // resolved paths would take it for a path inside.
    QTest::newRow("traversal") << "read_file"
                               << R"({"path":"../ws2/a"})"
                               << R"({"success":false,"error":"Exception: Access denied: path traversal detected"})";
    // An absolute path outside the workspace gets its own message, different from the one for
    // climbing out with "..".
    QTest::newRow("outside") << "read_file"
                             << R"({"path":"/etc/passwd"})"
                             << R"({"success":false,"error":"Exception: Access denied: path outside workspace"})";
    // The written path has no ".." and looks as if it were inside, so it is refused only because
    // the link is followed. No file "secret" was created, yet the answer is a denial and not a
    // missing file.
    QTest::newRow("link out") << "read_file"
                              << R"({"path":"link_out/secret"})"
                              << R"({"success":false,"error":"Exception: Access denied: path traversal detected"})";
}

void TestToolService::results()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QString, expected);
    QCOMPARE(run(name, json::parse(arguments)), expected);
}

// Values of the wrong JSON type are not converted: "60" is not taken as a number, nor true as 1.
// This also holds for parameters the definitions leave optional, such as timeout and max_results.
void TestToolService::typeFailuresReject_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("timeout as text") << "run_command"
                                     << R"({"command":"true","timeout":"60"})";
    QTest::newRow("path as number") << "read_file"
                                    << R"({"path":5})";
    // The type of path is checked before the name is looked up, so the call fails instead of
    // answering with "Unknown tool".
    QTest::newRow("path type checked for unknown name") << "foo"
                                                        << R"({"path":[1]})";
    QTest::newRow("query as number") << "web_search"
                                     << R"({"query":1})";
    QTest::newRow("case_sensitive as text") << "grep_search"
                                            << R"({"query":"a","case_sensitive":"yes"})";
    QTest::newRow("max_results as bool") << "grep_search"
                                         << R"({"query":"a","max_results":true})";
    QTest::newRow("content as object") << "write_file"
                                       << R"({"path":"x","content":{}})";
}

// Works on the future directly because it needs the error, while run() only passes on the text of
// an answer.
void TestToolService::typeFailuresReject()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    ToolService tools(_ws);
    const Future<QString> result = tools.executeTool(name, json::parse(arguments));
    // Nothing is awaited before this, so the failure has to be in place by the time executeTool
    // returns. The state is checked before error() is read, since only a failed future has one.
    QVERIFY(result.isSettled());
    QVERIFY(result.hasError());
    QVERIFY(!errorText(result.error()).isEmpty());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included at the end, after the class is complete.
SOLVANE_TEST_MAIN(TestToolService)
#include "tst_tool_service.moc"
