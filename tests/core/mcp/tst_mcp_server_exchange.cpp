/*
 * Checks how MCP server settings are turned into JSON text and read back, along with the helpers
 * for argument text, the command line and URLs. Most tests are tables: a slot ending in _data
 * fills rows, and the slot of the same name fetches one row at a time, calls the code and
 * compares. Writing and reading are tested apart against fixed text, then together as a round trip
 * in which the written text must give the same settings again. No test starts a server or opens a
 * connection, and no state is shared between tests.
 */
#include "test_main.h"

#include "mcp/mcp_server_exchange.h"

#include <QtTest>

// The metatype lets a whole McpServerConfig be a column of test data, which
// copiedServersReadBack_data adds and QFETCH takes out again.
Q_DECLARE_METATYPE(McpServerConfig)

namespace {

// The transport type is left at its default. The tests rely on that default being stdio: the
// written form of such a server is expected to have no type key at all.
McpServerConfig stdioServer(const QString &name, const QString &command, QStringList args, McpStringMap env = {})
{
    McpServerConfig c;
    c.name = name;
    c.command = command;
    c.args = std::move(args);
    c.env = std::move(env);
    return c;
}

// The url is optional so that a test can build an http server without one, as writesOnlyWhatIsSet
// does with std::nullopt.
McpServerConfig httpServer(const QString &name, std::optional<QString> url, McpStringMap headers = {})
{
    McpServerConfig c;
    c.name = name;
    c.type = McpTransportType::streamableHttp;
    c.url = std::move(url);
    c.headers = std::move(headers);
    return c;
}

// Comparing parsed values rather than strings keeps white space out of the comparison; layout is
// checked separately, on the raw text.
Json parsed(const QString &text) { return json::parse(text); }

} // namespace

// Qt Test calls the private slots as tests and runs a slot's _data partner first, so a new pair
// needs matching names to be joined up.
class TestMcpServerExchange : public QObject {
    Q_OBJECT
private slots:
    void writesOnlyWhatIsSet();

    // The default copy never holds a secret; the clear copy holds exactly the values.
    void secretsArePlaceholdersUnlessAskedFor();
    void copiedServersReadBack_data();
    void copiedServersReadBack();
    void readsWhatOtherClientsWrite_data();
    void readsWhatOtherClientsWrite();
    void envValuesAsText();
    void failures_data();
    void failures();

    // A null argument spoils its own entry only; the others still import.
    void nullArgumentIsAnEntryError();
    void limits();
    void argumentText_data();
    void argumentText();
    void argumentListsReadBack_data();
    void argumentListsReadBack();
    void commandLine();
    void allowedUrls_data();
    void allowedUrls();
    void displayUrl_data();
    void displayUrl();
};

// Shows which keys appear in the written text: empty args, env and headers leave their keys out,
// while command or url is written even when it has no value.
void TestMcpServerExchange::writesOnlyWhatIsSet()
{
    // A stdio server is written without a type key, and its empty env leaves no "env" behind.
    const QString fs = McpServerExchange::write(stdioServer("fs", "npx", {"-y", "pkg"}));
    QCOMPARE(parsed(fs), Json::parse(R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "pkg"]}}})"));
    // Two-space indentation, keys in the order other clients expect.
    QVERIFY(fs.startsWith(QStringLiteral("{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\"")));

    // The type is written for http, and it is "streamable-http", although the reader accepts other
    // spellings too.
    const QString web = McpServerExchange::write(httpServer("web", QStringLiteral("https://h/mcp")));
    QCOMPARE(parsed(web), Json::parse(R"({"mcpServers": {"web": {"type": "streamable-http", "url": "https://h/mcp"}}})"));

    // This server is stdio but also carries a url and a header. Fields of the other transport must
    // not reach the text, or the entry could be taken for an http server when read back.
    McpServerConfig none;
    none.name = QStringLiteral("bare");
    // An unset command comes out as an empty string, so the entry keeps its shape instead of
    // becoming an empty object.
    none.command.reset();
    none.url = QStringLiteral("ignored for stdio");
    none.headers = {{"X", "1"}};
    QCOMPARE(parsed(McpServerExchange::write(none)), Json::parse(R"({"mcpServers": {"bare": {"command": ""}}})"));
    // The same holds for http: a missing url is written as "".
    QCOMPARE(parsed(McpServerExchange::write(httpServer("h", std::nullopt))),
             Json::parse(R"({"mcpServers": {"h": {"type": "streamable-http", "url": ""}}})"));
}

// A placeholder is the key's own name in angle brackets, so API_KEY becomes <API_KEY>. The plain
// value of MODE is replaced as well, which shows that masking covers the whole env map and does
// not judge which values look secret.
void TestMcpServerExchange::secretsArePlaceholdersUnlessAskedFor()
{
    const McpServerConfig s = stdioServer("s", "uvx", {}, {{"API_KEY", "sk-secret-1"}, {"MODE", "x"}});
    const QString masked = McpServerExchange::write(s);
    QVERIFY(!masked.contains(QStringLiteral("sk-secret-1")));
    QCOMPARE(parsed(masked)["mcpServers"]["s"]["env"], Json::parse(R"({"API_KEY": "<API_KEY>", "MODE": "<MODE>"})"));
    // Real values need the explicit Secrets::inClear argument; a call without it masks them.
    QCOMPARE(parsed(McpServerExchange::write(s, McpServerExchange::Secrets::inClear))["mcpServers"]["s"]["env"],
             Json::parse(R"({"API_KEY": "sk-secret-1", "MODE": "x"})"));

    // Header values are masked by default just like env values, and appear unchanged when asked
    // for in clear.
    const McpServerConfig h = httpServer("h", QStringLiteral("https://h/mcp"), {{"Authorization", "Bearer t0k"}});
    QVERIFY(!McpServerExchange::write(h).contains(QStringLiteral("t0k")));
    QCOMPARE(parsed(McpServerExchange::write(h, McpServerExchange::Secrets::inClear))["mcpServers"]["h"]["headers"],
             Json::parse(R"({"Authorization": "Bearer t0k"})"));
}

void TestMcpServerExchange::copiedServersReadBack_data()
{
    QTest::addColumn<McpServerConfig>("server");
    // The arguments hold what careless quoting would lose: a space, an empty string and quote
    // marks. The value "x=y" would break if a pair were ever cut at its equals sign.
    QTest::newRow("stdio") << stdioServer("filesystem", "/usr/bin/npx", {"-y", "a b", "", "\"q\""},
                                          {{"A", "1"}, {"B", "x=y"}});
    // Covers a name outside ASCII and a query in the url, which must survive here even though
    // mcpDisplayUrl removes it for display.
    QTest::newRow("http") << httpServer("远程", QStringLiteral("https://h.example/mcp?k=1"),
                                        {{"Authorization", "Bearer t"}, {"X-Id", "7"}});
}

// The text has to be written in clear, since a masked copy would read back with placeholders as
// values. The fields are compared one by one, and enabled is left out of that comparison because
// reading switches it off whatever the source had.
void TestMcpServerExchange::copiedServersReadBack()
{
    QFETCH(McpServerConfig, server);
    const McpExchangeReading back =
        McpServerExchange::read(McpServerExchange::write(server, McpServerExchange::Secrets::inClear));
    QVERIFY(back.error.isEmpty());
    // The count is checked before first() is called, because QCOMPARE leaves the test on failure
    // and first() must not be called on an empty list.
    QCOMPARE(back.servers().size(), 1);
    const McpServerConfig got = back.servers().first();
    QCOMPARE(got.name, server.name);
    QCOMPARE(got.type, server.type);
    QCOMPARE(got.command, server.command);
    QCOMPARE(got.args, server.args);
    QCOMPARE(got.env, server.env);
    QCOMPARE(got.url, server.url);
    QCOMPARE(got.headers, server.headers);
    // Nothing pasted starts by itself.
    QVERIFY(!got.enabled);
}

void TestMcpServerExchange::readsWhatOtherClientsWrite_data()
{
    // One column holds either the command or the url; the http column tells the test which of the
    // two fields to compare it with.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("http");
    QTest::addColumn<QString>("commandOrUrl");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("envCount");
    // Neither the "mcpServers" wrapper nor a type is required: a url alone makes the entry an http
    // server.
    QTest::newRow("bare map, url without type") << R"({"a": {"url": "https://u"}})"
                                                << "a" << true << "https://u" << QStringList() << 0;
    // The type "SSE" is read as streamable http. A null url counts as an empty string and not as
    // unset, which the "-" fallback in the test would reveal.
    QTest::newRow("SSE with null url") << R"({"mcpServers": {"x": {"type": "SSE", "url": null}}})"
                                       << "x" << true << "" << QStringList() << 0;
    QTest::newRow("streamableHttp type") << R"({"mcpServers": {"x": {"type": "StreamableHttp", "url": "https://h"}}})"
                                         << "x" << true << "https://h" << QStringList() << 0;
    // Numbers and booleans among the arguments turn into their JSON text, so 3 becomes "3" and 1.5
    // becomes "1.5".
    QTest::newRow("numbers and booleans as text")
        << R"({"mcpServers": {"x": {"command": "uvx", "args": ["tool", 3, true, 1.5]}}})"
        << "x" << false << "uvx" << QStringList{"tool", "3", "true", "1.5"} << 0;
    // Values of the wrong shape are dropped without an error. The string "-y" is not taken as a
    // single argument, and the list given as env yields no variables.
    QTest::newRow("args not a list, env not a map")
        << R"({"mcpServers": {"x": {"command": "npx", "args": "-y", "env": [1]}}})"
        << "x" << false << "npx" << QStringList() << 0;
    // A null type falls back to stdio and a null command to an empty string, so nulls here are
    // milder than a wrong type such as a number.
    QTest::newRow("null type and command") << R"({"mcpServers": {"x": {"type": null, "command": null}}})"
                                           << "x" << false << "" << QStringList() << 0;
    // The spaces in " n " belong to the name and stay. The null value of L still counts as a
    // variable, hence two env entries, and "disabled" and "cwd" have no effect.
    QTest::newRow("name untrimmed, other keys ignored")
        << R"({"mcpServers": {" n ": {"command": "c", "env": {"K": 1, "L": null}, "disabled": true, "cwd": "/"}}})"
        << " n " << false << "c" << QStringList() << 2;
    // In a stdio entry the number as command would fail the whole text and the null argument would
    // spoil the entry. Once the url has made it an http entry, neither is looked at.
    QTest::newRow("command of an http entry ignored") << R"({"x": {"url": "https://h", "command": 5, "args": [null]}})"
                                                      << "x" << true << "https://h" << QStringList() << 0;
    // When "mcpServers" is not an object, the top level itself is taken as the map. The key
    // "mcpServers" then holds 3, which is no entry, and "y" is still found.
    QTest::newRow("mcpServers not an object is skipped") << R"({"mcpServers": 3, "y": {"command": "c"}})"
                                                         << "y" << false << "c" << QStringList() << 0;
}

void TestMcpServerExchange::readsWhatOtherClientsWrite()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, http);
    QFETCH(QString, commandOrUrl);
    QFETCH(QStringList, args);
    QFETCH(int, envCount);
    const McpExchangeReading reading = McpServerExchange::read(text);
    // Comparing with an empty string, rather than testing isEmpty, prints the actual error when a
    // row fails.
    QCOMPARE(reading.error, QString());
    QCOMPARE(reading.servers().size(), 1);
    const McpServerConfig c = reading.servers().first();
    QCOMPARE(c.name, name);
    QCOMPARE(c.type, http ? McpTransportType::streamableHttp : McpTransportType::stdio);
    // The fallback "-" keeps an unset field apart from an empty one: rows expecting "" would fail
    // if the reader had left the field unset.
    QCOMPARE(http ? c.url.value_or("-") : c.command.value_or("-"), commandOrUrl);
    // The field that belongs to the other transport must stay unset, not merely empty.
    QVERIFY(http ? !c.command.has_value() : !c.url.has_value());
    QCOMPARE(c.args, args);
    QCOMPARE(c.env.size(), envCount);
    QVERIFY(!c.enabled);
}

// Env values that are not strings become their compact JSON text: 1 gives "1", null gives "null"
// and the list gives [1,"a"] without spaces. A null is therefore allowed here, unlike in the
// argument list.
void TestMcpServerExchange::envValuesAsText()
{
    const auto c = McpServerExchange::read(R"({"x": {"command": "c", "env": {"K": 1, "L": null, "M": [1, "a"]}}})")
                       .servers()
                       .first();
    QCOMPARE(c.env, (McpStringMap{{"K", "1"}, {"L", "null"}, {"M", "[1,\"a\"]"}}));
}

void TestMcpServerExchange::failures_data()
{
    // The error column is the start of the expected message, and an empty one means that no error
    // may be reported.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // Empty or blank text is not a mistake: it gives no servers and no message.
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << " \n\t "
                           << "";
    // An entry that is a string is skipped, which leaves nothing to import; an empty map ends with
    // the same message.
    QTest::newRow("no object entry") << R"({"mcpServers": {"x": "npx"}})"
                                     << "未找到可导入的服务器配置";
    QTest::newRow("empty map") << R"({"mcpServers": {}})"
                               << "未找到可导入的服务器配置";
    // Valid JSON is not enough: a list or a bare string at the top level gets a message of its
    // own, different from the one for text that cannot be parsed.
    QTest::newRow("array") << "[1, 2]"
                           << "顶层必须是 JSON 对象";
    QTest::newRow("string") << R"("x")"
                            << "顶层必须是 JSON 对象";
    QTest::newRow("cut text") << R"({"mcpServers": {"x": {"comm)"
                              << "JSON 解析失败：";
    // A command, type or url of the wrong type is reported as a parse failure of the whole text,
    // not as an error of one entry.
    QTest::newRow("command a number") << R"({"mcpServers": {"x": {"command": 5}}})"
                                      << "JSON 解析失败：";
    QTest::newRow("type a number") << R"({"x": {"type": 1, "url": "u"}})"
                                   << "JSON 解析失败：";
    // The sound entry "y" is lost along with "x" here, in contrast to a null argument, which costs
    // just its own entry.
    QTest::newRow("url an object") << R"({"x": {"url": {}}, "y": {"command": "c"}})"
                                   << "JSON 解析失败：";
    // Under the paste limit, and each of these once crashed the import while turned into text.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    // The nested value has 100000 opening and 100000 closing brackets, 200000 bytes in all. That
    // is under the 256 KB limit, so the refusal must come from the depth check at 512 levels and
    // not from the length check.
    const QString tooDeep = QStringLiteral("JSON 解析失败：FormatException: JSON nested deeper than 512 levels");
    QTest::newRow("arguments nested 100000 levels")
        << QStringLiteral(R"({"mcpServers": {"x": {"command": "npx", "args": %1}}})").arg(deep) << tooDeep;
    QTest::newRow("environment value nested 100000 levels")
        << QStringLiteral(R"({"mcpServers": {"x": {"command": "npx", "env": {"K": %1}}}})").arg(deep) << tooDeep;
}

void TestMcpServerExchange::failures()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    const McpExchangeReading reading = McpServerExchange::read(text);
    // With an expected error the message needs only to start with it, since the decoder's wording
    // follows. Without one the message must be empty; a plain startsWith("") would accept
    // anything.
    QVERIFY2(error.isEmpty() ? reading.error.isEmpty() : reading.error.startsWith(error), qPrintable(reading.error));
    QVERIFY(reading.servers().isEmpty());
    if (error == QStringLiteral("JSON 解析失败："))
        QVERIFY(reading.error.size() > error.size()); // the decoder's own words follow
}

void TestMcpServerExchange::nullArgumentIsAnEntryError()
{
    // Entry "a" has a null among its arguments and "b" is sound, so the text as a whole succeeds
    // with a mixed result.
    const McpExchangeReading reading =
        McpServerExchange::read(R"({"mcpServers": {"a": {"command": "c", "args": ["x", null]}, "b": {"command": "d"}}})");
    QCOMPARE(reading.error, QString());
    // Both entries are listed in the order of the text, so a caller can show the bad one with its
    // reason.
    QCOMPARE(reading.entries.size(), 2);
    QCOMPARE(reading.entries[0].name, QStringLiteral("a"));
    // A refused entry has an error and no config; servers() returns just the entries that have
    // one.
    QVERIFY(!reading.entries[0].config);
    QCOMPARE(reading.entries[0].error, QStringLiteral("参数列表中不能有 null"));
    QCOMPARE(reading.servers().size(), 1);
    QCOMPARE(reading.servers().first().name, QStringLiteral("b"));
}

void TestMcpServerExchange::limits()
{
    // Each round adds one entry followed by a comma, and both texts below are built from this same
    // string.
    QString many = QStringLiteral("{");
    for (int i = 0; i < McpServerExchange::kMaxServers; ++i)
        many += QStringLiteral("\"s%1\": {\"command\": \"c\"},").arg(i);
    // Removing the last character takes off the trailing comma, which would otherwise make the
    // JSON invalid. The 50 in the next check ties kMaxServers to the number named in the message.
    const QString fifty = many.chopped(1) + QLatin1Char('}');
    QCOMPARE(McpServerExchange::read(fifty).servers().size(), 50);
    // Here the trailing comma is kept and one more entry follows it, giving 51.
    const QString fiftyOne = many + QStringLiteral("\"last\": {\"command\": \"c\"}}");
    const McpExchangeReading tooMany = McpServerExchange::read(fiftyOne);
    QCOMPARE(tooMany.error, QStringLiteral("一次最多导入 50 个服务器"));
    // Beyond the limit nothing is imported, not even the first 50 entries.
    QVERIFY(tooMany.entries.isEmpty());

    // Counted in UTF-8 bytes, blank padding included.
    const QString small = R"({"x": {"command": "c"}})";
    // The short entry is plain ASCII, so its 23 characters are also 23 bytes, and spaces fill the
    // rest up to exactly kMaxTextBytes.
    const QString atLimit = small + QString(McpServerExchange::kMaxTextBytes - small.size(), QLatin1Char(' '));
    QCOMPARE(McpServerExchange::read(atLimit).servers().size(), 1);
    // One more space passes the limit although the JSON means the same, so the length is measured
    // before any trimming.
    const McpExchangeReading tooLong = McpServerExchange::read(atLimit + QLatin1Char(' '));
    QCOMPARE(tooLong.error, QStringLiteral("内容过长：最多 256 KB"));
    QVERIFY(tooLong.entries.isEmpty());
}

// Each row gives the typed text, the arguments it splits into, and the form in which
// joinMcpArguments shows them. The shown form may differ from the typed one but must split into
// the same arguments.
void TestMcpServerExchange::argumentText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");
    // Tabs separate like spaces, and runs of either count as one gap.
    QTest::newRow("runs of spaces") << "  -y   pkg\t/tmp  " << QStringList{"-y", "pkg", "/tmp"} << "-y pkg /tmp";
    QTest::newRow("empty") << "   " << QStringList() << "";
    QTest::newRow("double quotes group") << R"(--dir "My Files" x)" << QStringList{"--dir", "My Files", "x"}
                                         << R"(--dir "My Files" x)";
    // Either kind of quote groups words when read; joining uses double quotes whichever was typed.
    QTest::newRow("single quotes group") << R"('a b' c)" << QStringList{"a b", "c"} << R"("a b" c)";
    // A quote may open in the middle of a word. When shown, the whole argument is wrapped, not
    // just the part with the space.
    QTest::newRow("quotes inside a word") << R"(--name="a b")" << QStringList{"--name=a b"} << R"("--name=a b")";
    // Quotes with nothing inside still make an argument, and it has to be shown as "" or it would
    // vanish on the next read.
    QTest::newRow("empty quoted") << R"("" x)" << QStringList{"", "x"} << R"("" x)";
    // Outside quotes, \' stands for a plain apostrophe. The argument 'x is then shown inside
    // double quotes, because a bare apostrophe would open a quoted part.
    QTest::newRow("escaped quote") << R"("say \"hi\"" \'x)" << QStringList{"say \"hi\"", "'x"} << R"("say \"hi\"" "'x")";
    // A backslash before an ordinary letter is kept as it is, so \t in a path stays two characters
    // and does not become a tab. Nothing here needs quotes, so the path is shown unchanged.
    QTest::newRow("windows path kept") << R"(C:\tools\x.exe)" << QStringList{R"(C:\tools\x.exe)"} << R"(C:\tools\x.exe)";
    // The space forces quotes, and within quotes the backslashes are shown doubled. Both the typed
    // single form and the doubled form read back as the same path.
    QTest::newRow("windows path with space")
        << R"("C:\Program Files\x")" << QStringList{R"(C:\Program Files\x)"} << R"("C:\\Program Files\\x")";
    QTest::newRow("escaped space") << R"(a\ b)" << QStringList{"a b"} << R"("a b")";
    // A quote that is never closed is no error: it takes the rest of the text as one argument, and
    // the shown form closes it.
    QTest::newRow("open quote runs to the end") << R"(x "a b)" << QStringList{"x", "a b"} << R"(x "a b")";
    // A doubled backslash reads as one. The result is shown with a single one, because \b is left
    // alone when read again.
    QTest::newRow("double backslash") << R"(a\\b)" << QStringList{R"(a\b)"} << R"(a\b)";
    QTest::newRow("trailing backslash") << R"("C:\\temp\\" --port 1)" << QStringList{R"(C:\temp\)", "--port", "1"}
                                        << R"("C:\\temp\\" --port 1)";
    QTest::newRow("backslash alone") << R"("\\" x)" << QStringList{R"(\)", "x"} << R"("\\" x)";
    QTest::newRow("trailing backslash last") << R"(x "y\\")" << QStringList{"x", R"(y\)"} << R"(x "y\\")";
}

// Splitting and joining are checked against the table first, then splitting the shown form must
// return the same arguments, so editing what is displayed does not change them.
void TestMcpServerExchange::argumentText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    QCOMPARE(splitMcpArguments(text), args);
    QCOMPARE(joinMcpArguments(args), shown);
    QCOMPARE(splitMcpArguments(shown), args); // what is shown reads back the same
}

void TestMcpServerExchange::argumentListsReadBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("windows folder with its backslash") << QStringList{R"(C:\temp\)", "--port", "1"};
    // Places backslashes alone, doubled, at either end and before a space, which are the positions
    // where one could be taken for an escape.
    QTest::newRow("backslashes at every place") << QStringList{R"(\)", R"(\\)", R"(a\)", R"(\a)", R"(a\\)", R"(\ )"};
    // Mixes both kinds of quote with backslashes, so that an escaped quote can be told from a
    // backslash that merely stands next to one.
    QTest::newRow("quotes and backslashes") << QStringList{R"(")", R"(')", R"(\")", R"("\)", R"(a"b'c\)"};
    // Empty arguments must survive at the start, side by side and at the end, where a splitter
    // could easily drop them.
    QTest::newRow("empty ones") << QStringList{"", "", "x", ""};
    // Includes the no-break space and the ideographic space. Whichever of these characters the
    // splitter takes as a separator, joining has to put quotes around it.
    QTest::newRow("white space of every kind") << QStringList{" ", "a\tb", "a\nb", "a\u00a0b", "\u3000", "a\r"};
    // The emoji takes two UTF-16 units in a QString, so code that walks the text unit by unit must
    // keep the pair together, also next to a backslash or a space.
    QTest::newRow("outside the basic plane") << QStringList{"\U0001F600\\", "x\U0001F600 y"};
}

// What the dialog writes for a list reads back as that list.
void TestMcpServerExchange::argumentListsReadBack()
{
    QFETCH(QStringList, args);
    QCOMPARE(splitMcpArguments(joinMcpArguments(args)), args);
    // Trimming must not reach into an argument: the single space in the white space row survives
    // because it stands inside quotes.
    QCOMPARE(splitMcpArguments(joinMcpArguments(args).trimmed()), args); // as the dialog reads its field
}

// The command follows the same quoting rule as the arguments, and without arguments no space is
// left at the end.
void TestMcpServerExchange::commandLine()
{
    QCOMPARE(mcpCommandLine(stdioServer("s", "npx", {"-y", "a b"})), QStringLiteral("npx -y \"a b\""));
    QCOMPARE(mcpCommandLine(stdioServer("s", "/opt/my tools/run", {})), QStringLiteral("\"/opt/my tools/run\""));
}

// The rule behind these rows: https is allowed to any host, plain http just to this machine, and
// other schemes or a missing host are refused.
void TestMcpServerExchange::allowedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://mcp.example.com/mcp" << true;
    QTest::newRow("HTTPS upper") << "HTTPS://mcp.example.com/mcp" << true;
    QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/mcp" << true;
    QTest::newRow("http 127/8") << "http://127.4.5.6/mcp" << true;
    QTest::newRow("http localhost") << "http://localhost:3000/mcp" << true;
    QTest::newRow("http v6 loopback") << "http://[::1]:3000/mcp" << true;
    QTest::newRow("http remote") << "http://mcp.example.com/mcp" << false;
    QTest::newRow("http lan") << "http://192.168.1.2/mcp" << false;
    // The host is compared as a whole; a test for "starts with localhost" would let this one
    // through.
    QTest::newRow("http localhost lookalike") << "http://localhost.example.com/mcp" << false;
    QTest::newRow("http name below localhost, resolved by DNS") << "http://evil.localhost/mcp" << false;
    // What stands before the @ is user information, so the real host here is evil.example.
    QTest::newRow("http userinfo trick") << "http://127.0.0.1@evil.example/mcp" << false;
    // Being loopback does not help a scheme other than http or https.
    QTest::newRow("ftp") << "ftp://127.0.0.1/mcp" << false;
    QTest::newRow("no scheme") << "mcp.example.com/mcp" << false;
    QTest::newRow("no host") << "https:///mcp" << false;
    QTest::newRow("text") << "u" << false;
}

void TestMcpServerExchange::allowedUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(isAllowedMcpUrl(url), allowed);
}

// The displayed form drops the places where a url can carry a credential: user information, query
// and fragment.
void TestMcpServerExchange::displayUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "https://h.example/mcp"
                           << "https://h.example/mcp";
    QTest::newRow("query") << "https://h.example/mcp?token=abc&x=1"
                           << "https://h.example/mcp";
    QTest::newRow("fragment") << "https://h.example/mcp#k=1"
                              << "https://h.example/mcp";
    // The port stays when the user information before the host goes.
    QTest::newRow("user info") << "https://me:pw@h.example:8443/mcp"
                               << "https://h.example:8443/mcp";
    // An @ after the first slash of the path is an ordinary character, so the search for user
    // information has to stop at the end of the host.
    QTest::newRow("@ in the path stays") << "https://h.example/@team/mcp"
                                         << "https://h.example/@team/mcp";
    // Text without a scheme is cut by the same rules, so a half-typed address does not show its
    // password either.
    QTest::newRow("no scheme") << "me:pw@h/x?k"
                               << "h/x";
    QTest::newRow("query only") << "?k=1"
                                << "";
}

void TestMcpServerExchange::displayUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(mcpDisplayUrl(url), shown);
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included at
// the end, after the class definition.
SOLVANE_TEST_MAIN(TestMcpServerExchange)
#include "tst_mcp_server_exchange.moc"
