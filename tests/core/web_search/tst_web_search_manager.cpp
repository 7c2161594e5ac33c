/*
 * Checks the web search settings from reading JSON to saving the file, and how the manager reports
 * success and failure. The first tests work on WebSearchConfig values alone; the later ones go
 * through a settings file in the app support directory, written by the test or by the manager.
 * Manager calls return futures, so a test awaits them before it looks at the config, the status
 * message or the busy flags, and a spy on changed counts notifications. The tests share one file
 * path, so the file is removed around them. Searches tried here use a disabled configuration and
 * fail before a service is asked.
 */
#include "test_main.h"

#include "await_future.h"
#include "test_helpers.h"
#include "services/tool_service.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "web_search/web_search_manager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

// The exact text encode() must give for the defaults: two-space indent, members in this order, no
// newline at the end. defaultsAndEncode compares it character by character, so a change in spacing
// or member order fails there even if the meaning stays the same.
static const char kDefaultFile[] = "{\n"
                                   "  \"enabled\": false,\n"
                                   "  \"activeProvider\": \"tavily\",\n"
                                   "  \"resultLimit\": 5,\n"
                                   "  \"providers\": {\n"
                                   "    \"tavily\": {\n      \"apiKey\": \"\",\n      \"baseUrl\": \"\"\n    },\n"
                                   "    \"serper\": {\n      \"apiKey\": \"\",\n      \"baseUrl\": \"\"\n    },\n"
                                   "    \"serpApi\": {\n      \"apiKey\": \"\",\n      \"baseUrl\": \"\"\n    },\n"
                                   "    \"searxng\": {\n      \"apiKey\": \"\",\n      \"baseUrl\": \"\"\n    },\n"
                                   "    \"brave\": {\n      \"apiKey\": \"\",\n      \"baseUrl\": \"\"\n    }\n"
                                   "  }\n"
                                   "}";

// QtTest calls init before and cleanup after a test function, and around every single row of a
// data-driven one. Slots ending in _data supply the rows for the slot of the same name, so the two
// must agree on column names and types.
class TestWebSearchManager : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void defaultsAndEncode();
    void providerNames();
    void fromJson_data();
    void fromJson();
    void unreadable_data();
    void unreadable();
    void copiesNeverChangeTheOriginal();
    void loadWithoutFile();
    void saveWritesEncryptedAndPlainIsRead();
    void loadFailureKeepsConfig();
    void saveFailureKeepsNewConfig();
    void testConnectionLeavesConfigInForce();
    void fromConfigAndDispose();
    void webSearchToolFailures();

private:
    // Must be the path the manager itself uses, since tests plant a file here and expect load() to
    // find it, and read here what save() wrote.
    QString file() const { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/web_search_config.json"); }
    void writeFile(const QByteArray &bytes);
};

// A missing file is fine, as the result of remove is ignored. QFile::remove does not take away a
// folder, so this relies on cleanup having removed the one that saveFailureKeepsNewConfig creates.
void TestWebSearchManager::init() { QFile::remove(file()); }

void TestWebSearchManager::cleanup()
{
    // The path may be a folder after saveFailureKeepsNewConfig; left in place it would make the
    // later tests' writeFile and load() fail.
    QFileInfo info(file());
    if (info.isDir())
        QDir(file()).removeRecursively();
    else
        QFile::remove(file());
    testsupport::flushDeferredDeletes();
}

// Opening with WriteOnly truncates, so earlier content is replaced. The bytes reach the disk when
// f is destroyed at the end, which is why a caller can load right after this returns.
void TestWebSearchManager::writeFile(const QByteArray &bytes)
{
    QFile f(file());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestWebSearchManager::defaultsAndEncode()
{
    const WebSearchConfig d = WebSearchConfig::defaults();
    QVERIFY(!d.enabled());
    QCOMPARE(d.activeProvider(), WebSearchProvider::tavily);
    QCOMPARE(d.resultLimit(), 5);
    QCOMPARE(d.providerConfigs().entries().size(), 5);
    QCOMPARE(d.encode(), QString::fromUtf8(kDefaultFile));
    // The round trip has to lose nothing, because the manager stores exactly the text that
    // encode() returns.
    QCOMPARE(WebSearchConfig::decode(d.encode()), d);
}

void TestWebSearchManager::providerNames()
{
    QCOMPARE(webSearchProviderFromName(QStringLiteral("serpApi")), WebSearchProvider::serpApi);
    QCOMPARE(webSearchProviderFromName(QStringLiteral("searxng")), WebSearchProvider::searxng);
    // Names are matched with case: "Brave" is not "brave", so it counts as unknown and falls back
    // to tavily, as a missing name does.
    QCOMPARE(webSearchProviderFromName(QStringLiteral("Brave")), WebSearchProvider::tavily);
    QCOMPARE(webSearchProviderFromName(std::nullopt), WebSearchProvider::tavily);
}

void TestWebSearchManager::fromJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // compact toJson of what was read
    // The four services that come before brave in the fixed output order. A row appends brave
    // itself, so it can give that entry a key of its own.
    const QString empty5 = QStringLiteral(
        R"("tavily":{"apiKey":"","baseUrl":""},"serper":{"apiKey":"","baseUrl":""},"serpApi":{"apiKey":"","baseUrl":""},"searxng":{"apiKey":"","baseUrl":""})");
    QTest::newRow("empty object") << "{}"
                                  << R"({"enabled":false,"activeProvider":"tavily","resultLimit":5,"providers":{)" +
                                         empty5 + R"(,"brave":{"apiKey":"","baseUrl":""}}})";
    QTest::newRow("unknown service") << R"({"enabled":true,"activeProvider":"bing","resultLimit":3})"
                                     << R"({"enabled":true,"activeProvider":"tavily","resultLimit":3,"providers":{)" +
                                            empty5 + R"(,"brave":{"apiKey":"","baseUrl":""}}})";
    // Members that are missing come from the defaults: enabled false and limit 5. Brave keeps its
    // key "k" and gets an empty baseUrl, the other four services are filled in empty, and "bing"
    // is dropped.
    QTest::newRow("only brave, extra member")
        << R"({"providers":{"brave":{"apiKey":"k"},"bing":{"apiKey":"x"}},"activeProvider":"brave"})"
        << R"({"enabled":false,"activeProvider":"brave","resultLimit":5,"providers":{)" + empty5 +
               R"(,"brave":{"apiKey":"k","baseUrl":""}}})";
    QTest::newRow("nulls are absent")
        << R"({"enabled":null,"activeProvider":null,"resultLimit":null,"providers":{"searxng":{"apiKey":null,"baseUrl":"http://127.0.0.1:8888"}}})"
        << R"({"enabled":false,"activeProvider":"tavily","resultLimit":5,"providers":{"tavily":{"apiKey":"","baseUrl":""},"serper":{"apiKey":"","baseUrl":""},"serpApi":{"apiKey":"","baseUrl":""},"searxng":{"apiKey":"","baseUrl":"http://127.0.0.1:8888"},"brave":{"apiKey":"","baseUrl":""}}})";
    // A limit of 0 is raised to 1; it is neither refused nor replaced by the default 5.
    QTest::newRow("limit below one reads as one")
        << R"({"resultLimit":0})"
        << R"({"enabled":false,"activeProvider":"tavily","resultLimit":1,"providers":{)" + empty5 +
               R"(,"brave":{"apiKey":"","baseUrl":""}}})";
}

void TestWebSearchManager::fromJson()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(json::toCompact(WebSearchConfig::decode(text).toJson()), expected);
}

// A value of the wrong type is an error, unlike a missing or null one, which takes the default.
// The text "5" is not converted to a number and 5.5 is not rounded.
void TestWebSearchManager::unreadable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message"); // "" when only a failure is expected
    QTest::newRow("array") << "[1]"
                           << "FormatException: Invalid web search config format.";
    QTest::newRow("string") << "\"x\""
                            << "FormatException: Invalid web search config format.";
    QTest::newRow("no json") << "{oops"
                             << "";
    QTest::newRow("limit as text") << R"({"resultLimit":"5"})"
                                   << "";
    QTest::newRow("limit as fraction") << R"({"resultLimit":5.5})"
                                       << "";
    QTest::newRow("member not object") << R"({"providers":{"tavily":"k"}})"
                                       << "";
    QTest::newRow("key as number") << R"({"providers":{"tavily":{"apiKey":1}}})"
                                   << "";
    QTest::newRow("enabled as text") << R"({"enabled":"true"})"
                                     << "";
}

// Decoding has to throw JsonReadError itself; another exception type would pass the catch and fail
// the row. The text is compared where the row gives one.
void TestWebSearchManager::unreadable()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        WebSearchConfig::decode(text);
        QFAIL("decoded");
    } catch (const JsonReadError &e) {
        if (!message.isEmpty())
            QCOMPARE(e.text(), message);
    }
}

void TestWebSearchManager::copiesNeverChangeTheOriginal()
{
    const WebSearchConfig base = WebSearchConfig::defaults().copyWith(true, WebSearchProvider::brave);
    const WebSearchConfig changed = base.updateProviderConfig(
        WebSearchProvider::searxng, ProviderConfig().copyWith(std::nullopt, QStringLiteral("http://127.0.0.1")));
    QCOMPARE(base.providerConfigs().find(WebSearchProvider::searxng)->baseUrl(), QString());
    QCOMPARE(changed.providerConfigs().find(WebSearchProvider::searxng)->baseUrl(), QStringLiteral("http://127.0.0.1"));
    // Updating an existing entry keeps its place: searxng is still at index 3, after tavily,
    // serper and serpApi.
    QCOMPARE(changed.providerConfigs().entries()[3].first, WebSearchProvider::searxng);
    QVERIFY(changed.enabled());
    QCOMPARE(changed.activeProvider(), WebSearchProvider::brave);

    // A missing entry goes last; the active one may be missing altogether.
    const WebSearchConfig sparse(
        true, WebSearchProvider::serper,
        ProviderConfigMap({{WebSearchProvider::brave, ProviderConfig(QStringLiteral("b"), QString())}}), 2);
    // The active service is serper but the map holds brave alone, so the lookup gives an empty
    // entry instead of failing.
    QCOMPARE(sparse.activeProviderConfig(), ProviderConfig());
    const WebSearchConfig added =
        sparse.updateProviderConfig(WebSearchProvider::tavily, ProviderConfig(QStringLiteral("t"), QString()));
    QCOMPARE(added.providerConfigs().entries().size(), 2);
    QCOMPARE(added.providerConfigs().entries()[1].first, WebSearchProvider::tavily);
    QCOMPARE(sparse.providerConfigs().entries().size(), 1);
    QCOMPARE(ProviderConfig(QStringLiteral("a"), QStringLiteral("b")).copyWith(QStringLiteral("c")),
             ProviderConfig(QStringLiteral("c"), QStringLiteral("b")));
}

void TestWebSearchManager::loadWithoutFile()
{
    WebSearchManager manager;
    // A new manager counts as loading before load() is even called, so a caller can tell "not read
    // yet" from "read, and these are the defaults".
    QVERIFY(manager.isLoading());
    QSignalSpy spy(&manager, &WebSearchManager::changed);
    testsupport::awaitFuture(manager.load());
    // One load notifies twice. A missing file is no error: the defaults apply and there is no
    // status message.
    QCOMPARE(spy.count(), 2);
    QVERIFY(!manager.isLoading());
    QCOMPARE(manager.config(), WebSearchConfig::defaults());
    QVERIFY(!manager.statusMessage());
}

void TestWebSearchManager::saveWritesEncryptedAndPlainIsRead()
{
    // Unencrypted JSON is accepted on load; the save below then turns the same file into encrypted
    // text.
    writeFile(R"({"enabled":true,"activeProvider":"searxng","providers":{"searxng":{"baseUrl":"http://127.0.0.1:9"}}})");
    WebSearchManager manager;
    testsupport::awaitFuture(manager.load());
    QVERIFY(!manager.statusMessage());
    QVERIFY(manager.config().enabled());
    QCOMPARE(manager.config().activeProviderConfig().baseUrl(), QStringLiteral("http://127.0.0.1:9"));

    // Created after the load, so the two signals counted below belong to the save.
    QSignalSpy spy(&manager, &WebSearchManager::changed);
    const WebSearchConfig next = manager.config().copyWith(false);
    testsupport::awaitFuture(manager.save(next));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(manager.statusMessage().value_or(QString()), QStringLiteral("配置已保存"));
    QVERIFY(!manager.isSaving());
    QFile f(file());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(f.readAll());
    // The clear text would contain this name, since encode() lists the services. Its absence shows
    // the file is not plain JSON, and decrypting it must give back the encoded configuration
    // exactly.
    QVERIFY(!stored.contains(QStringLiteral("searxng")));
    QCOMPARE(ConfigCrypto::decrypt(stored), next.encode());

    WebSearchManager again;
    testsupport::awaitFuture(again.load());
    QCOMPARE(again.config(), next);
}

void TestWebSearchManager::loadFailureKeepsConfig()
{
    // Decrypts without trouble but holds an array, so the failure comes from the format check and
    // not from the decryption.
    const QByteArray damaged = ConfigCrypto::encrypt(QStringLiteral("[1, 2]")).toUtf8();
    writeFile(damaged);
    WebSearchManager manager;
    testsupport::awaitFuture(manager.load());
    QCOMPARE(manager.statusMessage().value_or(QString()),
             QStringLiteral("加载配置失败: FormatException: Invalid web search config format."));
    QCOMPARE(manager.config(), WebSearchConfig::defaults());
    QVERIFY(!manager.isLoading());
    // Kept aside, so the next save does not replace what the user set up with the defaults.
    const QFileInfo info(file());
    const QStringList aside = info.dir().entryList({info.fileName() + QStringLiteral(".unreadable-*")});
    QCOMPARE(aside.size(), 1);
    // The copy must hold the original bytes, still encrypted, so that nothing is lost by setting
    // it aside.
    QCOMPARE(testsupport::readFile(info.dir().filePath(aside.first())), damaged);

    writeFile("{\"resultLimit\":\"5\"}");
    // Differs from the defaults, so the last comparison can tell a kept configuration from one
    // that was reset. The save replaces the bad file, which is why it is written again before the
    // load.
    const WebSearchConfig before = WebSearchConfig::defaults().copyWith(true);
    testsupport::awaitFuture(manager.save(before));
    writeFile("{\"resultLimit\":\"5\"}");
    testsupport::awaitFuture(manager.load());
    QVERIFY(manager.statusMessage().value_or(QString()).startsWith(QStringLiteral("加载配置失败: ")));
    QCOMPARE(manager.config(), before);
}

void TestWebSearchManager::saveFailureKeepsNewConfig()
{
    QDir().mkpath(file()); // a folder where the file should be
    WebSearchManager manager;
    testsupport::awaitFuture(manager.load());
    // The new values stay in force in memory although they could not be written: the last
    // comparison expects serper and limit 7, not what was there before the save.
    const WebSearchConfig next =
        WebSearchConfig::defaults().copyWith(std::nullopt, WebSearchProvider::serper, std::nullopt, 7);
    testsupport::awaitFuture(manager.save(next));
    QVERIFY(manager.statusMessage().value_or(QString()).startsWith(QStringLiteral("保存失败: FileSystemException")));
    QCOMPARE(manager.config(), next);
    QVERIFY(!manager.isSaving());
}

void TestWebSearchManager::testConnectionLeavesConfigInForce()
{
    WebSearchManager manager;
    testsupport::awaitFuture(manager.load());
    const WebSearchConfig inForce = WebSearchConfig::defaults().copyWith(true, WebSearchProvider::brave);
    testsupport::awaitFuture(manager.save(inForce));
    QSignalSpy spy(&manager, &WebSearchManager::changed);
    // The configuration in force is enabled, the one handed over is disabled. The "not enabled"
    // error below therefore proves that the argument was tried, without replacing the other.
    const Future<Unit> test = manager.testConnection(WebSearchConfig::defaults().copyWith(false));
    // Checked before the future is awaited, so the first notification has to be sent inside the
    // call; a view can show the running test at once.
    QVERIFY(spy.count() >= 1);
    testsupport::awaitFuture(test);
    QCOMPARE(manager.statusMessage().value_or(QString()), QStringLiteral("连接失败: Exception: 网络搜索未启用"));
    QCOMPARE(manager.config(), inForce);
    QVERIFY(!manager.isTesting());
}

void TestWebSearchManager::fromConfigAndDispose()
{
    const WebSearchConfig config =
        WebSearchConfig::defaults().copyWith(true, WebSearchProvider::serpApi, std::nullopt, 3);
    auto manager = WebSearchManager::fromConfig(config);
    // A manager built from a configuration has nothing to read and is ready at once, unlike a
    // default-constructed one.
    QVERIFY(!manager->isLoading());
    QCOMPARE(manager->config(), config);
    QSignalSpy spy(manager.get(), &WebSearchManager::changed);
    // A save after dispose must still settle its future, or the await below would not finish
    // normally, but it may not emit changed any more.
    manager->dispose();
    testsupport::awaitFuture(manager->save(config.copyWith(false)));
    QCOMPARE(spy.count(), 0);
}

void TestWebSearchManager::webSearchToolFailures()
{
    // With a configuration handed over.
    ToolService tools{QString(), WebSearchConfig::defaults()};
    // The query is blank, yet the answer is the "not enabled" error. The tool returns failures as
    // JSON text and does not throw, so awaiting it is enough.
    QCOMPARE(testsupport::awaitFuture(
                 tools.executeTool(QStringLiteral("web_search"), json::parse(QStringLiteral(R"({"query":" "})")))),
             QStringLiteral(R"({"success":false,"error":"Exception: 网络搜索未启用"})"));
    // Without one, the settings file is read first.
    writeFile(R"({"enabled":false})");
    ToolService bare{QString()};
    QCOMPARE(testsupport::awaitFuture(bare.webSearch(QStringLiteral("q"))),
             QStringLiteral(R"({"success":false,"error":"Exception: 网络搜索未启用"})"));
    testsupport::flushDeferredDeletes();
}

// Q_OBJECT is used in a .cpp here, so the moc output has to be included in this same file, after
// the class.
SOLVANE_TEST_MAIN(TestWebSearchManager)
#include "tst_web_search_manager.moc"
