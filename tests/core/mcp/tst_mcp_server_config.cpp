/*
 * Qt Test cases for reading MCP server entries and tool descriptions from JSON, and for the
 * service that keeps the server list in a file. The first group works in memory: text goes through
 * fromJson, and the result is checked field by field or by writing it back with toJson. The second
 * group uses the real config path: a test puts bytes there, lets an McpService load them, changes
 * the list to force a save, and then looks at the stored file, at copies kept aside and at the
 * changed signal. Since these tests share one folder, init clears it before each run.
 */
#include "test_main.h"

#include "mcp/mcp_exception.h"
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_service.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/future.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

// These operations settle at once (no server is enabled); pump the loop anyway.
static Future<Unit> settled(const Future<Unit> &f)
{
    // Waits at most 200 rounds of 10 ms, about two seconds, and returns the same future whether or
    // not it settled. A future that is already settled costs no wait at all.
    for (int i = 0; i < 200 && !f.isSettled(); ++i)
        QTest::qWait(10);
    return f;
}

class TestMcpServerConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void onlyNameReadsAsDefaults();
    void fullEntryRoundTrips();
    void transportTypeNames_data();
    void transportTypeNames();
    void unreadableEntries_data();
    void unreadableEntries();
    void copyWithKeepsTheRest();
    void toolFromJson();
    void toolFromJsonRejectsWrongTypes_data();
    void toolFromJsonRejectsWrongTypes();
    void exceptionTextForm();

    void missingFileLeavesTableEmpty();
    void plainFileIsReadAndSavedEncrypted();
    void badEntriesAreSkippedAndTheFileKeptAside();
    void duplicateNamesKeepTheFirstPlace();
    void fileThatIsNoListIsKeptAsideAndNotNotified_data();
    void fileThatIsNoListIsKeptAsideAndNotNotified();
    void saveFailurePassesToTheCaller();

private:
    // Must name the same file that McpService reads and writes, because the tests exchange data
    // with the service only through this path.
    static QString configPath() { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/mcp_config.json"); }
    // Writes the bytes exactly as given, so a test that wants an encrypted file must encrypt
    // first. The file is closed when f goes out of scope, so the content is complete before a
    // service loads it.
    static void writeFile(const QByteArray &bytes)
    {
        QFile f(configPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Reads back what the service saved, going through decrypt first. If the file cannot be opened
    // the result is a null value of size 0, so the size checks in the tests fail instead of
    // passing by accident.
    static Json readStoredList()
    {
        QFile f(configPath());
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        return json::parse(ConfigCrypto::decrypt(QString::fromUtf8(f.readAll())));
    }
    // Lists copies the service has set aside. The part after the dash is matched by a wildcard, so
    // tests rely on the number of copies and not on their exact names.
    static QStringList asideFiles()
    {
        return QDir(AppDirectories::getAppSupportDirectory())
            .entryList({QStringLiteral("mcp_config.json.unreadable-*")}, QDir::Files);
    }
};

// Qt Test calls this before every test function and every data row, so no run sees files of the
// one before.
void TestMcpServerConfig::init()
{
    QDir dir(AppDirectories::getAppSupportDirectory());
    // The trailing wildcard catches the config file and its kept-aside copies alike. Only files
    // are listed, so a folder of that name stays and has to be removed by the test that made it.
    for (const QString &f : dir.entryList({QStringLiteral("mcp_config.json*")}, QDir::Files))
        dir.remove(f);
}

void TestMcpServerConfig::onlyNameReadsAsDefaults()
{
    const McpServerConfig c = McpServerConfig::fromJson(Json{{"name", "a"}});
    QCOMPARE(c.name, QStringLiteral("a"));
    QCOMPARE(c.type, McpTransportType::stdio);
    QVERIFY(c.enabled);
    QVERIFY(!c.command && !c.url);
    QVERIFY(c.args.isEmpty() && c.env.isEmpty() && c.headers.isEmpty());
    // Unset command and url are left out of the output, while empty args, env and headers are
    // still written as empty containers.
    QCOMPARE(
        json::toCompact(c.toJson()),
        QStringLiteral("{\"name\":\"a\",\"type\":\"stdio\",\"enabled\":true,\"args\":[],\"env\":{},\"headers\":{}}"));
    // null reads like absent
    const McpServerConfig n = McpServerConfig::fromJson(Json{{"name", "b"},
                                                             {"type", nullptr},
                                                             {"enabled", nullptr},
                                                             {"args", nullptr},
                                                             {"env", nullptr},
                                                             {"command", nullptr}});
    QCOMPARE(n.type, McpTransportType::stdio);
    QVERIFY(n.enabled && !n.command);
}

// Command and url are both kept although the type is streamableHttp: reading does not drop fields
// that belong to the other transport. Z stands before A in env so that a sorted map would fail the
// comparison.
void TestMcpServerConfig::fullEntryRoundTrips()
{
    const Json entry = json::parse(QByteArray(
        "{\"name\":\"web\",\"type\":\"streamableHttp\",\"enabled\":false,\"command\":\"npx\",\"args\":[\"-y\",\"x\"],"
        "\"env\":{\"Z\":\"1\",\"A\":\"2\"},\"url\":\"http://127.0.0.1:1/mcp\",\"headers\":{\"Authorization\":\"Bearer t\"},"
        "\"extra\":true}"));
    const McpServerConfig c = McpServerConfig::fromJson(entry);
    QCOMPARE(c.type, McpTransportType::streamableHttp);
    QVERIFY(!c.enabled);
    QCOMPARE(c.args, QStringList({QStringLiteral("-y"), QStringLiteral("x")}));
    // Key order as given; unknown keys are not written back.
    QCOMPARE(
        json::toCompact(c.toJson()),
        QStringLiteral("{\"name\":\"web\",\"type\":\"streamableHttp\",\"enabled\":false,\"command\":\"npx\","
                       "\"args\":[\"-y\",\"x\"],\"env\":{\"Z\":\"1\",\"A\":\"2\"},\"url\":\"http://127.0.0.1:1/mcp\","
                       "\"headers\":{\"Authorization\":\"Bearer t\"}}"));
}

void TestMcpServerConfig::transportTypeNames_data()
{
    QTest::addColumn<QString>("text");
    // An int instead of the enum, so that one column can hold both the valid types and the failure
    // mark.
    QTest::addColumn<int>("type"); // -1: unreadable
    QTest::newRow("stdio") << "stdio" << int(McpTransportType::stdio);
    QTest::newRow("streamableHttp") << "streamableHttp" << int(McpTransportType::streamableHttp);
    // An accepted second spelling: it reads as streamableHttp, and only that name is written out
    // again.
    QTest::newRow("sse") << "sse" << int(McpTransportType::streamableHttp);
    QTest::newRow("http") << "http" << -1;
    // Names are matched with case, so a capital letter makes the type unreadable.
    QTest::newRow("Stdio") << "Stdio" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestMcpServerConfig::transportTypeNames()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    const Json object{{"name", "a"}, {"type", json::utf8(text)}};
    if (type < 0) {
        QVERIFY_THROWS_EXCEPTION(JsonReadError, McpServerConfig::fromJson(object));
        // The remaining checks need a readable entry; going on would throw again outside the
        // macro.
        return;
    }
    const McpServerConfig c = McpServerConfig::fromJson(object);
    QCOMPARE(int(c.type), type);
    // sse is written back under its real name
    QCOMPARE(QString::fromStdString(c.toJson()["type"].get<std::string>()), enumName(McpTransportType(type)));
}

// Every row is well-formed JSON, so what is refused is the shape of the entry and not its syntax.
// Each breaks one thing.
void TestMcpServerConfig::unreadableEntries_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("no name") << QByteArray("{\"type\":\"stdio\"}");
    // Null counts as absent, and name has no default, so this fails where a null type or null args
    // would pass.
    QTest::newRow("name null") << QByteArray("{\"name\":null}");
    QTest::newRow("numeric name") << QByteArray("{\"name\":1}");
    QTest::newRow("enabled text") << QByteArray("{\"name\":\"a\",\"enabled\":\"yes\"}");
    // One wrong element spoils the whole entry; it is not dropped from the list.
    QTest::newRow("number in args") << QByteArray("{\"name\":\"a\",\"args\":[\"x\",1]}");
    // The kind of container matters even when it is empty: an empty object is no substitute for an
    // empty list.
    QTest::newRow("args object") << QByteArray("{\"name\":\"a\",\"args\":{}}");
    QTest::newRow("env number") << QByteArray("{\"name\":\"a\",\"env\":{\"K\":1}}");
    QTest::newRow("headers list") << QByteArray("{\"name\":\"a\",\"headers\":[]}");
    QTest::newRow("type number") << QByteArray("{\"name\":\"a\",\"type\":2}");
    QTest::newRow("not an object") << QByteArray("[\"a\"]");
}

void TestMcpServerConfig::unreadableEntries()
{
    QFETCH(QByteArray, entry);
    QVERIFY_THROWS_EXCEPTION(JsonReadError, McpServerConfig::fromJson(json::parse(entry)));
}

void TestMcpServerConfig::copyWithKeepsTheRest()
{
    McpServerConfig c;
    c.name = QStringLiteral("a");
    c.command = QStringLiteral("node");
    c.env = {{QStringLiteral("K"), QStringLiteral("V")}};
    const McpServerConfig off = c.copyWith(false);
    QVERIFY(!off.enabled && c.enabled);
    // Switching off and on again must give the starting text, so any field lost by copyWith shows
    // up here.
    QCOMPARE(off.copyWith(true).toJson().dump(), c.toJson().dump());
}

void TestMcpServerConfig::toolFromJson()
{
    const McpTool bare = McpTool::fromJson(Json{{"name", "t"}});
    QCOMPARE(bare.description, QString());
    // A tool without a schema gets one for an object with no properties, so users of inputSchema
    // always find an object here.
    QCOMPARE(json::toCompact(bare.inputSchema), QStringLiteral("{\"type\":\"object\",\"properties\":{}}"));
    const McpTool full =
        McpTool::fromJson(Json{{"name", "t"},
                               {"description", "d"},
                               {"inputSchema", Json{{"type", "object"}, {"required", Json::array({"x"})}}}});
    QCOMPARE(full.description, QStringLiteral("d"));
    // A given schema is taken as it stands: no empty properties key is added to it.
    QCOMPARE(json::toCompact(full.inputSchema), QStringLiteral("{\"type\":\"object\",\"required\":[\"x\"]}"));
}

void TestMcpServerConfig::toolFromJsonRejectsWrongTypes_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("no name") << QByteArray("{\"description\":\"d\"}");
    QTest::newRow("numeric name") << QByteArray("{\"name\":3}");
    QTest::newRow("description number") << QByteArray("{\"name\":\"t\",\"description\":1}");
    QTest::newRow("schema text") << QByteArray("{\"name\":\"t\",\"inputSchema\":\"x\"}");
    QTest::newRow("entry text") << QByteArray("\"t\"");
}

void TestMcpServerConfig::toolFromJsonRejectsWrongTypes()
{
    QFETCH(QByteArray, entry);
    QVERIFY_THROWS_EXCEPTION(JsonReadError, McpTool::fromJson(json::parse(entry)));
}

void TestMcpServerConfig::exceptionTextForm()
{
    // Without a code the text shows a question mark in its place.
    QCOMPARE(McpException(QStringLiteral("Request timeout: tools/list")).toString(),
             QStringLiteral("McpException(?): Request timeout: tools/list"));
    const McpException coded(QStringLiteral("Method not found"), -32601);
    QCOMPARE(coded.toString(), QStringLiteral("McpException(-32601): Method not found"));
    // errorText must give the same text from an exception pointer, the form in which a failed
    // future hands over its error.
    QCOMPARE(errorText(std::make_exception_ptr(coded)), QStringLiteral("McpException(-32601): Method not found"));
}

void TestMcpServerConfig::missingFileLeavesTableEmpty()
{
    McpService service;
    QSignalSpy spy(&service, &McpService::changed);
    service.load();
    QVERIFY(service.servers().isEmpty());
    // Nothing was read, so listeners are not told of a change.
    QCOMPARE(spy.count(), 0);
}

void TestMcpServerConfig::plainFileIsReadAndSavedEncrypted()
{
    // Plain JSON, not encrypted: load must accept this form as well as the one the service writes.
    writeFile(
        "[{\"name\":\"a\",\"type\":\"sse\",\"url\":\"http://127.0.0.1:9/mcp\",\"enabled\":false},{\"name\":\"b\"}]");
    McpService service;
    QSignalSpy spy(&service, &McpService::changed);
    service.load();
    // One signal for the whole load, not one for each of the two entries.
    QCOMPARE(spy.count(), 1);
    const auto servers = service.servers();
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers.at(0)->config.type, McpTransportType::streamableHttp);
    QCOMPARE(servers.at(0)->status, McpServerStatus::disconnected);
    QVERIFY(!servers.at(0)->error && servers.at(0)->tools.isEmpty());

    McpServerConfig c;
    c.name = QStringLiteral("c");
    c.enabled = false;
    // Adding a server is what rewrites the file; load alone is not relied on for that.
    QVERIFY(!settled(service.addServer(c)).hasError());

    QFile f(configPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(f.readAll());
    // A JSON list of objects must contain a brace, so its absence shows the text was not stored
    // plain.
    QVERIFY(!stored.contains(QLatin1Char('{')));
    const QString plain = ConfigCrypto::decrypt(stored);
    // The saved list is indented by two spaces, and the sse of the input has become
    // streamableHttp.
    QVERIFY(plain.startsWith(QStringLiteral("[\n  {\n    \"name\": \"a\",\n    \"type\": \"streamableHttp\"")));
    QCOMPARE(readStoredList().size(), size_t(3));
    QVERIFY(asideFiles().isEmpty()); // a plain file was read whole: nothing to keep

    // A second service starts from the encrypted file, which checks that the service can read its
    // own output and that the added entry comes last.
    McpService again;
    again.load();
    QCOMPARE(again.servers().size(), 3);
    QCOMPARE(again.servers().at(2)->config.name, QStringLiteral("c"));
}

void TestMcpServerConfig::badEntriesAreSkippedAndTheFileKeptAside()
{
    // Five entries, three of them unreadable: b has an unknown type, 7 is no object, and c has a
    // type in the wrong case. That leaves a and d, in their old order.
    const QByteArray original =
        "[{\"name\":\"a\"},{\"name\":\"b\",\"type\":\"http\"},7,{\"name\":\"c\",\"type\":\"Stdio\"},{\"name\":\"d\"}]";
    writeFile(ConfigCrypto::encrypt(QString::fromUtf8(original)).toUtf8());
    McpService service;
    service.load();
    QStringList names;
    for (const auto &s : service.servers())
        names << s.get()->config.name;
    QCOMPARE(names, QStringList({QStringLiteral("a"), QStringLiteral("d")}));
    // Loading only reads. The copy is made at the first save, when the original would otherwise be
    // overwritten.
    QVERIFY(asideFiles().isEmpty());

    QVERIFY(!settled(service.toggleEnabled(QStringLiteral("a"))).hasError());
    // The entries that could not be read survive in the file kept aside.
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    QFile kept(AppDirectories::getAppSupportDirectory() + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compared after decrypting, and in full, so b, 7 and c are still there to be recovered.
    QCOMPARE(ConfigCrypto::decrypt(QString::fromUtf8(kept.readAll())).toUtf8(), original);
    QCOMPARE(readStoredList().size(), size_t(2));

    // Only once: the file now written is readable.
    QVERIFY(!settled(service.toggleEnabled(QStringLiteral("a"))).hasError());
    QCOMPARE(asideFiles().size(), 1);
}

// The later entry wins on content but takes the place of the earlier one. Here a(one), b, a(two)
// becomes a(two), b.
void TestMcpServerConfig::duplicateNamesKeepTheFirstPlace()
{
    writeFile("[{\"name\":\"a\",\"command\":\"one\"},{\"name\":\"b\"},{\"name\":\"a\",\"command\":\"two\"}]");
    McpService service;
    service.load();
    const auto servers = service.servers();
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers.at(0)->config.name, QStringLiteral("a"));
    QCOMPARE(*servers.at(0)->config.command, QStringLiteral("two"));
}

void TestMcpServerConfig::fileThatIsNoListIsKeptAsideAndNotNotified_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("object") << QByteArray("{\"name\":\"a\"}");
    // Cut off in the middle, as a partly written file would be.
    QTest::newRow("not json") << QByteArray("[{\"name\":");
    // Base64 that does not decrypt (as a file of another key): fixed bytes, so always the same outcome.
    QTest::newRow("does not decrypt") << QByteArray(48, 'x').toBase64();
    QTest::newRow("bad utf-8") << QByteArray("[\xff]");
    // A saved hostile list must not crash every start.
    const QByteArray deep = "[{\"name\":\"a\",\"args\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}]";
    QTest::newRow("nested 100000 levels") << deep;
    // The same text encrypted, so the depth must also be handled on the path that decrypts first.
    QTest::newRow("sealed, nested 100000 levels") << ConfigCrypto::encrypt(QString::fromLatin1(deep)).toLatin1();
}

void TestMcpServerConfig::fileThatIsNoListIsKeptAsideAndNotNotified()
{
    QFETCH(QByteArray, content);
    writeFile(content);
    McpService service;
    QSignalSpy spy(&service, &McpService::changed);
    service.load();
    QVERIFY(service.servers().isEmpty());
    QCOMPARE(spy.count(), 0);

    McpServerConfig c;
    c.name = QStringLiteral("n");
    c.enabled = false;
    QVERIFY(!settled(service.addServer(c)).hasError());
    const QStringList aside = asideFiles();
    QCOMPARE(aside.size(), 1);
    QFile kept(AppDirectories::getAppSupportDirectory() + QLatin1Char('/') + aside.first());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compared raw, without decrypting: the copy must hold the very bytes of the old file, even
    // when they make no sense.
    QCOMPARE(kept.readAll(), content);
    // The new file starts over with just the added server.
    QCOMPARE(readStoredList().size(), size_t(1));
}

// The change to the table comes before the save and is not undone when the save fails; only the
// signal is held back.
void TestMcpServerConfig::saveFailurePassesToTheCaller()
{
    // A folder where the file should be: the write fails and the caller hears of it.
    QVERIFY(QDir().mkpath(configPath()));
    McpService service;
    QSignalSpy spy(&service, &McpService::changed);
    McpServerConfig c;
    c.name = QStringLiteral("x");
    c.enabled = false;
    const Future<Unit> saved = service.addServer(c);
    // Checked without pumping the loop, so the failure must already be in the future when
    // addServer returns.
    QVERIFY(saved.hasError());
    QVERIFY(errorText(saved.error()).contains(QStringLiteral("mcp_config.json")));
    QCOMPARE(service.servers().size(), 1); // the table has changed
    QCOMPARE(spy.count(), 0);
    // init removes only files, so this folder would otherwise block the config path for later
    // runs.
    QVERIFY(QDir().rmdir(configPath()));
}

// The moc output has to be included below because the Q_OBJECT class is defined in this source
// file and not in a header.
SOLVANE_TEST_MAIN(TestMcpServerConfig)
#include "tst_mcp_server_config.moc"
