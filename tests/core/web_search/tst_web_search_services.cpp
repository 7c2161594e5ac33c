/*
 * Runs searches against a loopback HTTP server and checks both sides of the exchange: the request
 * that arrives, and the results or error text made from a scripted reply. init points the service
 * endpoints at the server; a test then scripts a reply, builds a manager or ToolService from a
 * configuration, starts a search and awaits its future, and looks at recorded requests, results or
 * captured debug output. A reply has to be in place before the search that uses it. The endpoints
 * are global state, so cleanup restores them. Later tests cover redirects, oversized replies,
 * hidden keys, lost connections, time limits and disposal.
 */
#include "test_main.h"

#include "await_future.h"
#include "loopback_http_server.h"
#include "services/tool_service.h"
#include "web_search/web_search_endpoints.h"
#include "web_search/web_search_manager.h"
#include "web_search/web_search_manager_p.h"

#include <QTcpServer>

using namespace testsupport;

// Lets a ScriptedReply travel through a test data column, as oversizedReplies and
// echoedSecretsAreHidden need.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Holds the characters that would break a query string if sent raw: "+", "&" and "#" become %2B,
// %26 and %23, a space becomes "+", and the two Chinese characters become three UTF-8 bytes
// apiece. kEncodedQuery is the same text written out by hand, so the encoder is not checked
// against itself.
const QString kQuery = QStringLiteral("a+b&c#d e 你好");
const QByteArray kEncodedQuery = "a%2Bb%26c%23d+e+%E4%BD%A0%E5%A5%BD";
// Contains the word "secret" so that keysStayOutOfTexts can also notice a key that is shown in
// part.
const QString kKey = QStringLiteral("sk-secret-key-98765");

// Gives an enabled configuration in which `provider` is active and has `entry`; the other services
// keep their empty defaults. The limit of 3 is what appears as num=3, count=3 or max_results in
// the expected requests.
WebSearchConfig configFor(WebSearchProvider provider, const ProviderConfig &entry, int limit = 3)
{
    return WebSearchConfig::defaults()
        .copyWith(true, provider, std::nullopt, limit)
        .updateProviderConfig(provider, entry);
}

// `count` hits in the element shape of a service.
Json hits(int count, const char *urlKey, const char *snippetKey)
{
    // Numbering starts at 1, so the hit at index 0 is "Title 1"; requestForms relies on this when
    // it compares with i + 1. The two key names differ by service: url/content for Tavily and
    // SearXNG, link/snippet for Serper and SerpApi, url/description for Brave.
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        Json hit = Json::object();
        hit["title"] = "Title " + std::to_string(i);
        hit[urlKey] = "https://example.org/" + std::to_string(i);
        hit[snippetKey] = "Snippet " + std::to_string(i);
        list.push_back(hit);
    }
    return list;
}

// Replies in the services' own formats.
QByteArray tavilyReply(const Json &results)
{
    // Carries nulls and extra members beside the results, which the reader has to pass over.
    Json o = Json::object();
    o["query"] = "q";
    o["follow_up_questions"] = nullptr;
    o["answer"] = nullptr;
    o["images"] = Json::array();
    o["results"] = results;
    o["response_time"] = 1.07;
    return json::toCompactBytes(o);
}

QByteArray serperReply(const Json &organic)
{
    // The hits are under "organic" here and under "organic_results" in serpApiReply, so the two
    // services cannot share one member name.
    Json o = Json::object();
    o["searchParameters"] = Json::parse(R"({"q":"q","type":"search","engine":"google"})");
    o["organic"] = organic;
    o["credits"] = 1;
    return json::toCompactBytes(o);
}

QByteArray serpApiReply(const Json &organic)
{
    Json o = Json::object();
    o["search_metadata"] = Json::parse(R"({"id":"65f0","status":"Success"})");
    o["search_parameters"] = Json::parse(R"({"engine":"google","q":"q"})");
    o["organic_results"] = organic;
    return json::toCompactBytes(o);
}

QByteArray searxngReply(const Json &results)
{
    Json o = Json::object();
    o["query"] = "q";
    o["number_of_results"] = 0;
    o["results"] = results;
    o["answers"] = Json::array();
    o["suggestions"] = Json::array();
    return json::toCompactBytes(o);
}

QByteArray braveReply(const Json &results)
{
    // Brave's hits sit one level deeper than the others', in web.results; mapping_data has rows
    // for a missing and a null "web".
    Json o = Json::object();
    o["type"] = "search";
    o["query"] = Json::parse(R"({"original":"q"})");
    Json web = Json::object();
    web["type"] = "search";
    web["results"] = results;
    o["web"] = web;
    return json::toCompactBytes(o);
}

// Collects the debug output while it lives.
class DebugCapture {
public:
    // The handler must be a plain function pointer, so the lambda cannot capture this and the
    // lines live in a static list. That list is shared, so it is cleared here to drop the output
    // of an earlier test, and two captures must not overlap.
    DebugCapture()
    {
        _lines().clear();
        _previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { _lines().append(text); });
    }
    // Puts the earlier handler back; otherwise later messages would keep going into the static
    // list instead of the test log.
    ~DebugCapture() { qInstallMessageHandler(_previous); }
    QString all() const { return _lines().join(QLatin1Char('\n')); }

private:
    static QStringList &_lines()
    {
        static QStringList lines;
        return lines;
    }
    QtMessageHandler _previous;
};

} // namespace

class TestWebSearchServices : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void formQuery_data();
    void formQuery();
    void requestForms_data();
    void requestForms();
    void toolResultJson();
    void searxngPaths_data();
    void searxngPaths();
    void mapping_data();
    void mapping();
    void connectionTest_data();
    void connectionTest();
    void braveGzipReply();
    void redirectsAreRefused_data();
    void redirectsAreRefused();
    void oversizedReplies_data();
    void oversizedReplies();
    void keysStayOutOfTexts();
    void echoedSecretsAreHidden_data();
    void echoedSecretsAreHidden();
    void keyThatWouldSplitTheRequestIsNotSent_data();
    void keyThatWouldSplitTheRequestIsNotSent();
    void networkFailures();
    void timeLimitAndDispose();

private:
    // Made anew in init and deleted in cleanup, so queued replies and request counts do not carry
    // over from one row to the next.
    LoopbackHttpServer *_server = nullptr;
};

// Redirects the four services that have a fixed address. SearXNG is not among them, as its address
// comes from the base URL in its ProviderConfig, which the tests fill in themselves.
void TestWebSearchServices::init()
{
    _server = new LoopbackHttpServer(this);
    QVERIFY(_server->listen());
    WebSearchEndpoints e = WebSearchEndpoints::defaults();
    e.tavily = e.serper = e.serpApi = e.brave = _server->baseUrl();
    WebSearchEndpoints::setCurrent(e);
}

void TestWebSearchServices::cleanup()
{
    // Also undoes changes a test made itself, such as the closed port in networkFailures or the
    // 300 ms limit in timeLimitAndDispose.
    WebSearchEndpoints::setCurrent(WebSearchEndpoints::defaults());
    delete _server;
    _server = nullptr;
    flushDeferredDeletes();
}

// Form encoding, not plain percent-encoding: a space becomes "+", and two spaces become "++".
// Letters, digits and "-._~" stay as they are.
void TestWebSearchServices::formQuery_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QStringLiteral("abcXYZ019-._~") << QByteArray("abcXYZ019-._~");
    QTest::newRow("reserved") << QStringLiteral("+&#=?/%") << QByteArray("%2B%26%23%3D%3F%2F%25");
    QTest::newRow("space") << QStringLiteral("a b  c") << QByteArray("a+b++c");
    // The emoji is two UTF-16 units in a QString but must come out as one four-byte UTF-8
    // sequence, F0 9F 98 80, so the text has to be converted as a whole and not unit by unit.
    QTest::newRow("cjk and emoji") << QStringLiteral("搜索😀") << QByteArray("%E6%90%9C%E7%B4%A2%F0%9F%98%80");
}

void TestWebSearchServices::formQuery()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    // The name is encoded by the same rule as the value, so "k y" turns into "k+y".
    QCOMPARE(WebSearchManagerTestSeam::formQuery({{QStringLiteral("k y"), value}}), "k+y=" + encoded);
}

void TestWebSearchServices::requestForms_data()
{
    // The enum is stored as an int, so it needs no registration as a test data type; the test
    // casts it back.
    QTest::addColumn<int>("provider");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("keyHeader");
    QTest::addColumn<QByteArray>("keyValue");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("count");

    // Every service keeps the first 3, also those asked for 3 that send more.
    const QByteArray tavilyBody = "{\"query\":\"a+b&c#d e 你好\",\"search_depth\":\"basic\",\"max_results\":3,"
                                  "\"topic\":\"general\",\"include_answer\":false,\"include_raw_content\":false,"
                                  "\"include_images\":false}";
    // Members are compared as bytes, so their order counts. The query stands in the JSON body as
    // raw UTF-8, not form-encoded as in the GET requests.
    QTest::newRow("tavily") << int(WebSearchProvider::tavily) << QByteArray("POST") << QByteArray("/search") << tavilyBody
                            << QByteArray("Authorization") << QByteArray("Bearer sk-secret-key-98765")
                            << tavilyReply(hits(4, "url", "content")) << 3;
    // No limit goes into this request, so ten hits come back and the client itself has to cut them
    // to three.
    QTest::newRow("serper") << int(WebSearchProvider::serper) << QByteArray("POST") << QByteArray("/search")
                            << QByteArray("{\"q\":\"a+b&c#d e 你好\"}") << QByteArray("X-API-KEY")
                            << QByteArray("sk-secret-key-98765") << serperReply(hits(10, "link", "snippet")) << 3;
    // The key is part of the query string here, not a header, so the header columns stay empty and
    // the target shows that it was trimmed. This is also why the logged address has to be masked.
    QTest::newRow("serpApi") << int(WebSearchProvider::serpApi) << QByteArray("GET")
                             << "/search.json?engine=google&q=" + kEncodedQuery + "&api_key=sk-secret-key-98765&num=3"
                             << QByteArray() << QByteArray() << QByteArray() << serpApiReply(hits(4, "link", "snippet"))
                             << 3;
    // SearXNG gets neither a key nor a limit, so the ten hits are again cut to three on the client
    // side.
    QTest::newRow("searxng") << int(WebSearchProvider::searxng) << QByteArray("GET")
                             << "/search?q=" + kEncodedQuery + "&format=json" << QByteArray() << QByteArray()
                             << QByteArray() << searxngReply(hits(10, "url", "content")) << 3;
    QTest::newRow("brave") << int(WebSearchProvider::brave) << QByteArray("GET")
                           << "/res/v1/web/search?q=" + kEncodedQuery + "&count=3&offset=0" << QByteArray()
                           << QByteArray("X-Subscription-Token") << QByteArray("sk-secret-key-98765")
                           << braveReply(hits(4, "url", "description")) << 3;
}

// Sends one search through the manager and compares the recorded request with the row, then the
// hits. The order of the hits has to be kept, as they are compared by index.
void TestWebSearchServices::requestForms()
{
    QFETCH(int, provider);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, keyHeader);
    QFETCH(QByteArray, keyValue);
    QFETCH(QByteArray, reply);
    QFETCH(int, count);
    const auto p = WebSearchProvider(provider);
    // Keys and base URLs are trimmed.
    const ProviderConfig entry =
        p == WebSearchProvider::searxng
            ? ProviderConfig(QString(), QStringLiteral("  ") + _server->baseUrl() + QStringLiteral(" "))
            : ProviderConfig(QStringLiteral("  ") + kKey + QStringLiteral("\t"), QString());
    // Queued before the search starts, so the server has an answer when the request arrives.
    _server->enqueue(ScriptedReply::json(200, reply));
    auto manager = WebSearchManager::fromConfig(configFor(p, entry));
    const SearchResultList results = awaitFuture(manager->search(kQuery));

    QCOMPARE(_server->requestCount(), 1);
    const RecordedRequest r = _server->requests()[0];
    QCOMPARE(r.method, method);
    QCOMPARE(r.target, target);
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    if (method == "POST") {
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    } else {
        QVERIFY(r.body.isEmpty());
    }
    // An empty header name marks a service that sends no key header, so there is nothing to
    // compare.
    if (!keyHeader.isEmpty())
        QCOMPARE(r.header(keyHeader), keyValue);
    // Brave asks for gzip explicitly, which means its replies are unpacked by the search code and
    // not by Qt; braveGzipReply tests that path.
    if (p == WebSearchProvider::brave)
        QCOMPARE(r.header("Accept-Encoding"), QByteArray("gzip"));

    QCOMPARE(results.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(results[i].title, QStringLiteral("Title %1").arg(i + 1));
        QCOMPARE(results[i].url, QStringLiteral("https://example.org/%1").arg(i + 1));
        QCOMPARE(results[i].snippet, QStringLiteral("Snippet %1").arg(i + 1));
    }
}

void TestWebSearchServices::toolResultJson()
{
    Json results = hits(2, "url", "content");
    // Removes the title of the second hit, which then appears as "Untitled" in the expected text,
    // while its url and snippet are kept.
    results[1].erase("title");
    _server->enqueue(ScriptedReply::json(200, tavilyReply(results)));
    ToolService tools{QString(), configFor(WebSearchProvider::tavily, ProviderConfig(kKey, QString()))};
    const Json args = Json::parse(R"({"query":"量子 计算"})");
    // The argument object goes through executeTool and the query comes back unchanged in the
    // result. The expected text is compared exactly, so member order and unescaped Chinese
    // characters are part of the contract.
    const QString result = awaitFuture(tools.executeTool(QStringLiteral("web_search"), args));
    static const char kExpected[] =
        R"({"success":true,"query":"量子 计算","results":[{"title":"Title 1","url":"https://example.org/1","snippet":"Snippet 1"},)"
        R"({"title":"Untitled","url":"https://example.org/2","snippet":"Snippet 2"}],"count":2})";
    const QString expected = QString::fromUtf8(kExpected);
    QCOMPARE(result, expected);

    // A failure of the service becomes the error result.
    _server->enqueue(ScriptedReply::json(401, R"({"detail":{"error":"Unauthorized: missing or invalid API key."}})"));
    // The error carries the status code and the reason phrase; the service's own explanation in
    // the body is left out.
    QCOMPARE(awaitFuture(tools.webSearch(QStringLiteral("x"))),
             QStringLiteral(R"({"success":false,"error":"Exception: HTTP 401: Unauthorized"})"));
}

// The user may give the address with or without a trailing slash or a sub path. "search" is joined
// with a single slash, so "/searx" and "/searx/" both give "/searx/search".
void TestWebSearchServices::searxngPaths_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("bare") << QString() << QByteArray("/search");
    QTest::newRow("slash") << QStringLiteral("/") << QByteArray("/search");
    QTest::newRow("sub path") << QStringLiteral("/searx") << QByteArray("/searx/search");
    QTest::newRow("sub path slash") << QStringLiteral("/searx/") << QByteArray("/searx/search");
    // The address's own query and fragment are dropped: format=html must not survive beside the
    // format=json that the search needs.
    QTest::newRow("query replaced") << QStringLiteral("/searx/?format=html&lang=de#top") << QByteArray("/searx/search");
}

void TestWebSearchServices::searxngPaths()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, path);
    _server->enqueue(ScriptedReply::json(200, searxngReply(Json::array())));
    auto manager = WebSearchManager::fromConfig(
        configFor(WebSearchProvider::searxng, ProviderConfig(QString(), _server->baseUrl() + suffix)));
    // An empty result list is a successful search with no hits, not an error.
    QCOMPARE(awaitFuture(manager->search(QStringLiteral("x y"))).size(), 0);
    QCOMPARE(_server->requests()[0].target, path + "?q=x+y&format=json");
}

void TestWebSearchServices::mapping_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("expected"); // "title|url|snippet;..." or "!" + start of the failure text

    // Null and missing fields read alike: the title becomes "Untitled", the url and snippet become
    // empty. Two such hits therefore join to "Untitled||;Untitled||".
    QTest::newRow("tavily nulls") << int(WebSearchProvider::tavily)
                                  << QByteArray(R"({"results":[{"title":null,"url":null,"content":null},{}]})")
                                  << QStringLiteral("Untitled||;Untitled||");
    // A missing list means no hits. A list member of another type is a failure instead, as the
    // last row shows.
    QTest::newRow("tavily no array") << int(WebSearchProvider::tavily) << QByteArray(R"({"answer":null})") << QString();
    QTest::newRow("serper empty") << int(WebSearchProvider::serper) << serperReply(Json::array()) << QString();
    // The reply has status 200 and an "error" member but no organic_results. It must count as no
    // hits, so the "error" text alone may not turn a search into a failure.
    QTest::newRow("serpApi no results")
        << int(WebSearchProvider::serpApi)
        << QByteArray(
               R"({"search_metadata":{"status":"Success"},"error":"Google hasn't returned any results for this query."})")
        << QString();
    QTest::newRow("brave without web") << int(WebSearchProvider::brave)
                                       << QByteArray(R"({"type":"search","query":{"original":"q"}})") << QString();
    QTest::newRow("brave web null") << int(WebSearchProvider::brave) << QByteArray(R"({"web":null})") << QString();
    QTest::newRow("brave missing fields")
        << int(WebSearchProvider::brave) << QByteArray(R"({"web":{"results":[{"url":"u"}]}})")
        << QStringLiteral("Untitled|u|");
    // From here on the rows expect failures: elements and fields of the wrong type are not skipped
    // or converted, so a title of 7 does not become "7".
    QTest::newRow("non-object element") << int(WebSearchProvider::searxng) << QByteArray(R"({"results":["x"]})")
                                        << QStringLiteral("!type 'string' is not a subtype of type 'Map'");
    QTest::newRow("title a number") << int(WebSearchProvider::serper)
                                    << QByteArray(R"({"organic":[{"title":7,"link":"l"}]})")
                                    << QStringLiteral(
                                           "!type 'number' is not a subtype of type 'String' in key \"title\"");
    QTest::newRow("array not a list") << int(WebSearchProvider::tavily) << QByteArray(R"({"results":{}})")
                                      << QStringLiteral("!type");
}

void TestWebSearchServices::mapping()
{
    QFETCH(int, provider);
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    const auto p = WebSearchProvider(provider);
    _server->enqueue(ScriptedReply::json(200, reply));
    auto manager = WebSearchManager::fromConfig(configFor(p, p == WebSearchProvider::searxng
                                                                 ? ProviderConfig(QString(), _server->baseUrl())
                                                                 : ProviderConfig(kKey, QString())));
    // The future is kept in a variable because its error is read after awaitFuture has thrown.
    const Future<SearchResultList> search = manager->search(QStringLiteral("q"));
    if (expected.startsWith(QLatin1Char('!'))) {
        QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(search));
        // mid(1) removes the "!" mark. The rest is compared as a prefix, so a row can give just
        // the part of the text that is fixed.
        QVERIFY2(errorText(search.error()).startsWith(expected.mid(1)), qPrintable(errorText(search.error())));
        return;
    }
    QStringList got;
    for (const SearchResult &r : awaitFuture(search))
        got << r.title + QLatin1Char('|') + r.url + QLatin1Char('|') + r.snippet;
    // No hits join to an empty string, which equals the QString() of the rows that expect none;
    // one hit would give at least "||".
    QCOMPARE(got.join(QLatin1Char(';')), expected);
}

// Covers the text the user sees after a connection test. Rows with status 0 must fail on the
// configuration alone; the others send one request. A message ending in ": " is a prefix, used
// where the detail that follows is not fixed.
void TestWebSearchServices::connectionTest_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("key"); // the API key, or the base URL for searxng ("@" = the server)
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("status"); // 0: no request is made
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("message"); // "@" stands for the server's base URL

    const QString k = kKey;
    // The limit is 5 but the reply holds three hits, so the message reports the 3 that arrived.
    QTest::newRow("success") << int(WebSearchProvider::tavily) << k << true << 200
                             << tavilyReply(hits(3, "url", "content")) << QStringLiteral("连接成功，获取到 3 条结果");
    QTest::newRow("disabled") << int(WebSearchProvider::tavily) << k << false << 0 << QByteArray()
                              << QStringLiteral("连接失败: Exception: 网络搜索未启用");
    QTest::newRow("tavily no key") << int(WebSearchProvider::tavily) << QString() << true << 0 << QByteArray()
                                   << QStringLiteral("连接失败: Exception: Tavily 需要 API Key");
    // A key of spaces is empty once trimmed, so it is treated as missing and no request goes out.
    QTest::newRow("serper spaces key") << int(WebSearchProvider::serper) << QStringLiteral("   ") << true << 0
                                       << QByteArray() << QStringLiteral("连接失败: Exception: Serper 需要 API Key");
    QTest::newRow("serpApi no key") << int(WebSearchProvider::serpApi) << QString() << true << 0 << QByteArray()
                                    << QStringLiteral("连接失败: Exception: SerpAPI 需要 API Key");
    QTest::newRow("brave no key") << int(WebSearchProvider::brave) << QString() << true << 0 << QByteArray()
                                  << QStringLiteral("连接失败: Exception: Brave 需要 API Key");
    QTest::newRow("searxng no url") << int(WebSearchProvider::searxng) << QStringLiteral(" ") << true << 0 << QByteArray()
                                    << QStringLiteral("连接失败: Exception: SearXNG 需要 Base URL");
    // The bracket opens an IPv6 address that is not closed, so the address cannot be parsed and
    // the test ends before a request is made.
    QTest::newRow("searxng bad url") << int(WebSearchProvider::searxng) << QStringLiteral("http://[bad") << true << 0
                                     << QByteArray() << QStringLiteral("连接失败: FormatException: ");
    QTest::newRow("tavily bad key") << int(WebSearchProvider::tavily) << k << true << 401
                                    << QByteArray(R"({"detail":{"error":"Unauthorized: missing or invalid API key."}})")
                                    << QStringLiteral("连接失败: Exception: HTTP 401: Unauthorized");
    QTest::newRow("serper quota") << int(WebSearchProvider::serper) << k << true << 400
                                  << QByteArray(R"({"message":"Not enough credits","statusCode":400})")
                                  << QStringLiteral("连接失败: Exception: HTTP 400: Bad Request");
    // As in the other HTTP error rows, the message has the code and the reason phrase, and nothing
    // of the service's body.
    QTest::newRow("serpApi bad key")
        << int(WebSearchProvider::serpApi) << k << true << 401
        << QByteArray(R"({"error":"Invalid API key. Your API key should be here: https://serpapi.com/manage-api-key"})")
        << QStringLiteral("连接失败: Exception: HTTP 401: Unauthorized");
    // Valid JSON of the wrong kind: an array where an object is needed. The error names the
    // address, which for SerpApi holds the key, so it has to show "***" there.
    QTest::newRow("serpApi array") << int(WebSearchProvider::serpApi) << k << true << 200 << QByteArray("[]")
                                   << QStringLiteral("连接失败: FormatException: Unexpected response format from "
                                                     "@/search.json?engine=google&q=latest+AI+news&api_key=***&num=5");
    QTest::newRow("brave rate limit")
        << int(WebSearchProvider::brave) << k << true << 429
        << QByteArray(
               R"({"type":"ErrorResponse","error":{"code":"RATE_LIMITED","status":429,"detail":"Request rate limit exceeded for plan."}})")
        << QStringLiteral("连接失败: Exception: HTTP 429: Too Many Requests");
    QTest::newRow("brave 503") << int(WebSearchProvider::brave) << k << true << 503 << QByteArray("upstream down")
                               << QStringLiteral("连接失败: Exception: HTTP 503: Service Unavailable");
    // A web page sent with status 200 has to fail as unreadable JSON and must not pass as an empty
    // result.
    QTest::newRow("searxng html") << int(WebSearchProvider::searxng) << QStringLiteral("@") << true << 200
                                  << QByteArray("<!DOCTYPE html><html><body>SearXNG</body></html>")
                                  << QStringLiteral("连接失败: FormatException: ");
    QTest::newRow("searxng json disabled") << int(WebSearchProvider::searxng) << QStringLiteral("@") << true << 403
                                           << QByteArray("<html><title>403 Forbidden</title></html>")
                                           << QStringLiteral("连接失败: Exception: HTTP 403: Forbidden");
    // The brackets are balanced, so the text is well-formed JSON and nothing but the depth limit
    // of 512 can refuse it. Without a limit, a recursive reader could run out of stack.
    QTest::newRow("nested 100000 levels")
        << int(WebSearchProvider::serper) << k << true << 200
        << "{\"organic\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
        << QStringLiteral("连接失败: FormatException: JSON nested deeper than 512 levels");
    // The byte 0xFF cannot occur in UTF-8, so the reply has to be refused and not read with a
    // replacement character in the title.
    QTest::newRow("invalid utf-8") << int(WebSearchProvider::serper) << k << true << 200
                                   << QByteArray("{\"organic\":[{\"title\":\"\xff\"}]}")
                                   << QStringLiteral("连接失败: FormatException: ");
}

void TestWebSearchServices::connectionTest()
{
    QFETCH(int, provider);
    QFETCH(QString, key);
    QFETCH(bool, enabled);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, message);
    const auto p = WebSearchProvider(provider);
    // The server's port is known only at run time, so "@" in a row is replaced here for the
    // address and below for the message.
    if (key == QLatin1String("@"))
        key = _server->baseUrl();
    message.replace(QLatin1Char('@'), _server->baseUrl());
    // Nothing is queued for status 0. Other replies are sent as JSON or as text/html depending on
    // their first character, so the HTML rows look like a real web page.
    if (status != 0)
        _server->enqueue(reply.startsWith('{') || reply.startsWith('[')
                             ? ScriptedReply::json(status, reply)
                             : ScriptedReply::text(status, reply, "text/html"));
    const ProviderConfig entry =
        p == WebSearchProvider::searxng ? ProviderConfig(QString(), key) : ProviderConfig(key, QString());
    WebSearchManager manager;
    const WebSearchConfig before = manager.config();
    // The await is not wrapped in an exception check: a failed connection still settles the future
    // normally, and the outcome is in statusMessage(). The limit of 5 is the num=5 in the SerpApi
    // row.
    awaitFuture(manager.testConnection(configFor(p, entry, 5).copyWith(enabled)));
    QVERIFY(!manager.isTesting());
    QCOMPARE(manager.config(), before);
    // Exactly one request for rows that reach the service, so a failed test is not repeated behind
    // the user's back.
    QCOMPARE(_server->requestCount(), status != 0 ? 1 : 0);
    const QString got = manager.statusMessage().value_or(QString());
    // For a prefix row some detail has to follow the colon, or the user would see a message
    // without a cause.
    if (message.endsWith(QLatin1String(": ")))
        QVERIFY2(got.startsWith(message) && got.size() > message.size(), qPrintable(got));
    else
        QCOMPARE(got, message);
    QVERIFY(!got.contains(kKey));
    if (status != 0 && p == WebSearchProvider::tavily)
        QCOMPARE(_server->requests()[0].json()["query"].get<std::string>(), std::string("latest AI news"));
}

void TestWebSearchServices::braveGzipReply()
{
    ScriptedReply reply = ScriptedReply::json(200, braveReply(hits(2, "url", "description")));
    reply.gzip = true;
    // The compressed body arrives in small pieces, so unpacking has to work across reads and
    // cannot rely on getting a whole reply at once.
    reply.cutEvery(7, 1);
    _server->enqueue(reply);
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider::brave, ProviderConfig(kKey, QString())));
    const SearchResultList results = awaitFuture(manager->search(QStringLiteral("q")));
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[1].snippet, QStringLiteral("Snippet 2"));

    // Broken gzip data fails instead of being read as text.
    ScriptedReply broken = ScriptedReply::json(200, QByteArray("\x1f\x8b\x08\x00garbage-garbage-garbage", 27));
    broken.withHeader("Content-Encoding", "gzip");
    _server->enqueue(broken);
    const Future<SearchResultList> bad = manager->search(QStringLiteral("q"));
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(bad));
    QVERIFY(errorText(bad.error()).startsWith(QStringLiteral("FormatException: ")));
}

// A redirect is the service's answer, never followed: not to another port, not from 127.0.0.1 to
// ::1, not even to the same address (the rule of the model protocols too).
void TestWebSearchServices::redirectsAreRefused_data()
{
    // The rows spread four redirect codes over four services, since 301 and 302 are often followed
    // in another way than 307 and 308.
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("target"); // "other4", "other6" or "same": where the Location leads
    QTest::addColumn<int>("status");
    QTest::newRow("tavily to another port") << int(WebSearchProvider::tavily) << "other4" << 307;
    QTest::newRow("serper to ::1") << int(WebSearchProvider::serper) << "other6" << 308;
    QTest::newRow("brave to another port") << int(WebSearchProvider::brave) << "other4" << 302;
    QTest::newRow("serpApi to the same address") << int(WebSearchProvider::serpApi) << "same" << 301;
}

void TestWebSearchServices::redirectsAreRefused()
{
    QFETCH(int, provider);
    QFETCH(QString, target);
    QFETCH(int, status);
    LoopbackHttpServer other;
    QVERIFY(other.listen(target == QLatin1String("other6") ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost));
    // This server would answer with a usable result, so a followed redirect would make the search
    // succeed or at least show up in its request count.
    other.setHandler(
        [](const RecordedRequest &) { return ScriptedReply::json(200, tavilyReply(hits(1, "url", "content"))); });
    const QString base = target == QLatin1String("same") ? _server->baseUrl() : other.baseUrl();
    // A handler and not a single queued reply, so a redirect to the same address would be answered
    // again and counted as a second request. It captures base and status by reference; both
    // outlive the search.
    _server->setHandler([&](const RecordedRequest &request) {
        return ScriptedReply::text(status, "moved").withHeader("Location", base.toUtf8() + request.target);
    });
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider(provider), ProviderConfig(kKey, QString())));
    const Future<SearchResultList> search = manager->search(QStringLiteral("q"));
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(search));
    QVERIFY2(errorText(search.error()).startsWith(QStringLiteral("Exception: HTTP %1: ").arg(status)),
             qPrintable(errorText(search.error())));
    // Gives a late second request time to arrive; without the wait, the counts below could be read
    // too early.
    QTest::qWait(50);
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(_server->requestCount(), 1);
}

// Replies past 4 MB, as sent or once decompressed, are refused before they are held whole.
void TestWebSearchServices::oversizedReplies_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<ScriptedReply>("reply");
    // 64 MB of spaces inside a valid reply compress to some 64 KB.
    const QByteArray bomb = "{\"web\":{\"results\":[]}" + QByteArray(64 << 20, ' ') + "}";
    ScriptedReply ownGzip = ScriptedReply::json(200, bomb);
    ownGzip.gzip = true;
    // Covers the unpacking done by the search code itself: the compressed bytes are far below the
    // limit, so the unpacked size has to be counted.
    QTest::newRow("brave gzip bomb") << int(WebSearchProvider::brave) << ownGzip;
    // Tavily leaves the encoding to the network layer, which inflates it.
    ScriptedReply qtGzip = ScriptedReply::json(200, bomb);
    qtGzip.gzip = true;
    QTest::newRow("tavily gzip bomb") << int(WebSearchProvider::tavily) << qtGzip;
    // 6 << 20 is 6,291,456 opening brackets. Parsed, they would give a syntax or depth error; the
    // expected size error shows that the limit applies first.
    QTest::newRow("serper flood") << int(WebSearchProvider::serper)
                                  << ScriptedReply::json(200, QByteArray(6 << 20, '[')).cutEvery(1 << 20);
    ScriptedReply endless = ScriptedReply::json(200, QByteArray(5 << 20, ' ')).cutEvery(512 << 10);
    // Chunked framing announces no total length, and the connection stays open after 5 MB. The end
    // does not come, so the refusal has to happen while data is still arriving.
    endless.framing = BodyFraming::chunked;
    endless.keepOpen = true;
    QTest::newRow("serpApi endless body") << int(WebSearchProvider::serpApi) << endless;
}

void TestWebSearchServices::oversizedReplies()
{
    QFETCH(int, provider);
    QFETCH(ScriptedReply, reply);
    _server->enqueue(reply);
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider(provider), ProviderConfig(kKey, QString())));
    const Future<SearchResultList> search = manager->search(QStringLiteral("q"));
    // A longer wait than elsewhere, as packing, sending and unpacking these bodies takes time.
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(search, 60000));
    QCOMPARE(errorText(search.error()), QStringLiteral("FormatException: 回复超过 4 MB，已拒绝"));
}

void TestWebSearchServices::keysStayOutOfTexts()
{
    DebugCapture capture;
    // The replies are queued in the order of the loop below: SerpApi, Tavily, Brave. Changing one
    // without the other would give a service a reply in a foreign format.
    _server->enqueue(ScriptedReply::json(200, serpApiReply(hits(1, "link", "snippet"))));
    _server->enqueue(ScriptedReply::json(200, tavilyReply(hits(1, "url", "content"))));
    _server->enqueue(ScriptedReply::json(200, braveReply(hits(1, "url", "description"))));
    for (const WebSearchProvider p : {WebSearchProvider::serpApi, WebSearchProvider::tavily, WebSearchProvider::brave}) {
        auto manager = WebSearchManager::fromConfig(configFor(p, ProviderConfig(kKey, QString())));
        QCOMPARE(awaitFuture(manager->search(QStringLiteral("q"))).size(), 1);
    }
    const QString log = capture.all();
    // The log still has to be useful: the address appears in full with just the key's value
    // replaced by "***".
    QVERIFY(log.contains(QStringLiteral("[web_search] GET ") + _server->baseUrl() +
                         QStringLiteral("/search.json?engine=google&q=q&api_key=***&num=3")));
    QVERIFY(log.contains(QStringLiteral("[web_search] POST ") + _server->baseUrl() + QStringLiteral("/search")));
    QVERIFY(log.contains(QStringLiteral("[web_search] payload: {\"query\":\"q\",")));
    QVERIFY(log.contains(QStringLiteral("[web_search] status: 200 OK")));
    QVERIFY(log.contains(QStringLiteral("[web_search] body: {")));
    QVERIFY2(!log.contains(kKey), qPrintable(log));
    // Stricter than the check before it: "secret" is a piece of kKey, so a shortened or partly
    // masked key is caught too.
    QVERIFY(!log.contains(QStringLiteral("secret")));
}

// A service that echoes the key (or the password of a SearXNG address) in its reason phrase or
// its body: neither the text the model gets nor the debug output shows it, however short it is.
void TestWebSearchServices::echoedSecretsAreHidden_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("userInfo"); // SearXNG's address: "user:password@"
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("error");
    // The key "k1" is in the reason phrase and in the body. The reason is shown to the user, so
    // "invalid key k1" must become "invalid key ***".
    ScriptedReply shortInReason = ScriptedReply::json(401, R"({"error":"invalid key k1"})");
    shortInReason.reason = "invalid key k1";
    QTest::newRow("short key in the reason and body")
        << int(WebSearchProvider::tavily) << "k1" << QString() << shortInReason << "k1"
        << "Exception: HTTP 401: invalid key ***";
    ScriptedReply queryEcho = ScriptedReply::json(403, "{}");
    // With a key as short as "ab" the secret looked for is "api_key=ab", as the two letters alone
    // could occur in ordinary text. The part after the key, "&num=3", must stay.
    queryEcho.reason = "bad api_key=ab&num=3";
    QTest::newRow("short key in a query echo")
        << int(WebSearchProvider::serpApi) << "ab" << QString() << queryEcho << "api_key=ab"
        << "Exception: HTTP 403: bad api_key=***&num=3";
    // The string in this reply is not closed, so parsing fails at a point where an error could
    // quote the text read so far, key included. The exact error is left open, so the error column
    // is empty.
    QTest::newRow("long key in a body that does not parse")
        << int(WebSearchProvider::serper) << kKey << QString()
        << ScriptedReply::json(200, "{\"echo\":\"" + kKey.toUtf8() + "\n") << kKey << QString();
    // An array is the wrong format, and that error names the address of the request, which here
    // contains the password.
    QTest::newRow("password of the address") << int(WebSearchProvider::searxng) << QString() << "me:pw-0123456789@"
                                             << ScriptedReply::json(200, "[]") << "pw-0123456789" << QString();
}

void TestWebSearchServices::echoedSecretsAreHidden()
{
    QFETCH(int, provider);
    QFETCH(QString, key);
    QFETCH(QString, userInfo);
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, secret);
    QFETCH(QString, error);
    DebugCapture capture;
    _server->enqueue(reply);
    const QString base = _server->baseUrl().replace(QStringLiteral("//"), QStringLiteral("//") + userInfo);
    ToolService tools{QString(), configFor(WebSearchProvider(provider), ProviderConfig(key, base))};
    const Json result = json::parse(awaitFuture(tools.webSearch(QStringLiteral("q"))));
    QCOMPARE(_server->requestCount(), 1);
    // The fallback is true, so a result without a "success" member fails here too and does not
    // pass as a failure report.
    QCOMPARE(result.value("success", true), false);
    const QString text = json::text(result.value("error", std::string()));
    if (!error.isEmpty())
        QCOMPARE(text, error);
    QVERIFY2(!text.contains(secret), qPrintable(text));
    QVERIFY2(!capture.all().contains(secret), qPrintable(capture.all()));
}

// Keys that go in a header (all but SerpApi's, which is percent-encoded in the query).
void TestWebSearchServices::keyThatWouldSplitTheRequestIsNotSent_data()
{
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("header");
    QTest::newRow("tavily") << int(WebSearchProvider::tavily) << "Authorization";
    QTest::newRow("serper") << int(WebSearchProvider::serper) << "X-API-KEY";
    QTest::newRow("brave") << int(WebSearchProvider::brave) << "X-Subscription-Token";
}

void TestWebSearchServices::keyThatWouldSplitTheRequestIsNotSent()
{
    QFETCH(int, provider);
    QFETCH(QString, header);
    DebugCapture capture;
    // The line break is in the middle, so trimming the key does not remove it. Sent as it is, the
    // text after it would become a header of its own.
    const QString key = kKey + QStringLiteral("\r\nX-Injected: 1");
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider(provider), ProviderConfig(key, QString())));
    const Future<SearchResultList> search = manager->search(QStringLiteral("q"));
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(search));
    // The error names the header but not its value, as the value holds the key.
    QCOMPARE(errorText(search.error()),
             QStringLiteral("FormatException: 请求头 %1 含有换行或控制字符，未发送").arg(header));
    QTest::qWait(50);
    QCOMPARE(_server->requestCount(), 0);
    QVERIFY(!capture.all().contains(kKey));
}

void TestWebSearchServices::networkFailures()
{
    // A port where nothing listens.
    QTcpServer probe;
    // The system picks a free port; closing the probe leaves a port number on which a connection
    // is refused. The number has to be read before the close.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    WebSearchEndpoints e = WebSearchEndpoints::current();
    e.serpApi = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    WebSearchEndpoints::setCurrent(e);

    DebugCapture capture;
    ToolService tools{QString(), configFor(WebSearchProvider::serpApi, ProviderConfig(kKey, QString()))};
    const QString refused = awaitFuture(tools.webSearch(QStringLiteral("q")));
    // The same text has to reach the tool result and the log line below, so the user and the debug
    // output agree on the cause.
    QCOMPARE(refused, QStringLiteral(R"({"success":false,"error":"网络请求失败: 连接被拒绝"})"));
    const QString log = capture.all();
    QVERIFY(log.contains(
        QStringLiteral("[web_search] GET http://127.0.0.1:%1/search.json?engine=google&q=q&api_key=***&num=3 failed")
            .arg(closedPort)));
    QVERIFY(log.contains(QStringLiteral("[web_search] error: 网络请求失败: 连接被拒绝")));
    QVERIFY(log.contains(QStringLiteral("[web_search] stack: ")));
    QVERIFY(!log.contains(kKey));

    // The server drops the connection in the middle of the body.
    _server->enqueue(ScriptedReply::json(200, tavilyReply(hits(3, "url", "content"))).cutAt({20}, 5000));
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider::tavily, ProviderConfig(kKey, QString())));
    const Future<SearchResultList> search = manager->search(QStringLiteral("q"));
    // The SerpApi request above went to the closed port, so this is the first one this server
    // sees. The wait makes sure the connection exists before it is closed.
    QVERIFY(_server->waitForRequests(1));
    // Lets the first part of the body through, so the connection breaks inside the reply and not
    // before it. The partial body must give an error, not an attempt to parse it.
    QTest::qWait(200);
    _server->closeAllConnections();
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(search));
    QCOMPARE(errorText(search.error()), QStringLiteral("网络请求失败: 连接被服务器关闭"));
}

void TestWebSearchServices::timeLimitAndDispose()
{
    WebSearchEndpoints e = WebSearchEndpoints::current();
    // Short, so the test does not have to wait for the normal limit. It is set before the search
    // it applies to.
    e.timeoutMs = 300;
    WebSearchEndpoints::setCurrent(e);
    ScriptedReply stall;
    stall.stallBeforeHead = true;
    // Two stalling replies for the two searches that reach the server; the third search, after
    // dispose, must not need one.
    _server->enqueue(stall);
    _server->enqueue(stall);
    auto manager = WebSearchManager::fromConfig(configFor(WebSearchProvider::brave, ProviderConfig(kKey, QString())));
    QElapsedTimer clock;
    clock.start();
    const Future<SearchResultList> slow = manager->search(QStringLiteral("q"));
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(slow, 5000));
    // Shows that the time limit ended the search and not an early failure. The 50 ms below the
    // limit allow for timer inaccuracy.
    QVERIFY(clock.elapsed() >= 250);
    QCOMPARE(errorText(slow.error()), QStringLiteral("网络请求超时"));

    // Disposing ends a running search at once.
    e.timeoutMs = 30000;
    WebSearchEndpoints::setCurrent(e);
    const Future<SearchResultList> hung = manager->search(QStringLiteral("q"));
    // The count includes the search that timed out, so 2 means that this one has arrived.
    // Disposing earlier would test a search that is not yet under way.
    QVERIFY(_server->waitForRequests(2));
    QVERIFY(!hung.isSettled());
    manager->dispose();
    // Checked straight after dispose() without waiting, so the future has to be settled within
    // that call. With the limit now at 30 seconds, a timeout cannot be the reason.
    QVERIFY(hung.isSettled());
    QCOMPARE(errorText(hung.error()), QStringLiteral("网络请求已取消"));
    // A disposed manager's HTTP client is closed.
    const Future<SearchResultList> after = manager->search(QStringLiteral("q"));
    // A search on a disposed manager still returns a future that settles with an error, so a
    // caller does not hang, and the count stays at 2.
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitFuture(after));
    QCOMPARE(_server->requestCount(), 2);
}

SOLVANE_TEST_MAIN(TestWebSearchServices)
#include "tst_web_search_services.moc"
