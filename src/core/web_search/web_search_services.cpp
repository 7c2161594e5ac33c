// The request forms of the five search services and the one HTTP path they share.
#include "utils/gzip.h"
#include "utils/input_limits.h"
#include "utils/network_rules.h"
#include "utils/secret_text.h"
#include "web_search/web_search_endpoints.h"
#include "web_search/web_search_manager.h"

#include <solvane_base/utf8_decoder.h>

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

namespace {

// A failure of the network itself; its text is ours, never Qt's (Qt's texts embed the URL).
class NetworkFailure : public std::runtime_error {
public:
    explicit NetworkFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// The timeout flag is looked at before the error code, because our own timer ends the reply with
// abort(), which Qt reports as OperationCanceledError. Codes without a case keep their number in
// the text: UnknownNetworkError, 99, ends as 错误 99.
QString _networkFailureText(QNetworkReply::NetworkError error, bool timedOut)
{
    if (timedOut)
        return QStringLiteral("网络请求超时");
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("网络请求失败: 连接被拒绝");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("网络请求失败: 连接被服务器关闭");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("网络请求失败: 无法解析主机名");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("网络请求超时");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("网络请求已取消");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("网络请求失败: 证书验证失败");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("网络请求失败: 重定向无效");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("网络请求失败: 不支持的协议");
    default:
        return QStringLiteral("网络请求失败 (错误 %1)").arg(int(error));
    }
}

// Whether a finished reply carries an answer of the server (any status), as opposed to a
// failure of the connection or the transfer.
bool _isHttpAnswer(QNetworkReply *reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    // Qt turns HTTP error statuses into error codes too: 404 becomes ContentNotFoundError, 203,
    // and 500 becomes InternalServerError, 401, so both ranges still mean that the server
    // answered. A status 400 comes as ProtocolInvalidOperationError, outside both. Codes below
    // 100, such as a connection closed halfway, are failures even when a status had arrived.
    const int e = int(reply->error());
    return e == QNetworkReply::NoError || (e >= 201 && e <= 299) || (e >= 401 && e <= 499) ||
           e == QNetworkReply::ProtocolInvalidOperationError;
}

// A reply past its limit, as received or decompressed.
QString _tooLarge() { return QStringLiteral("回复超过 %1 MB，已拒绝").arg(inputlimits::kSearchReplyBytes >> 20); }

AppException _missing(const char *what) { return AppException(QString::fromUtf8(what)); }

QString _trimmedKey(const WebSearchConfig &config) { return config.activeProviderConfig().apiKey().trimmed(); }

// The path must begin with a slash, as it is joined straight to the host. The query must already
// be encoded, as _formQuery() does it: StrictMode does not repair it, and its bytes are plain
// ASCII, so fromLatin1() keeps them as they are.
QUrl _endpoint(const QString &host, const QString &path, const QByteArray &query = QByteArray())
{
    QUrl url = QUrl::fromEncoded(host.toUtf8() + path.toUtf8(), QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// The reply array mapped to results; every element must be an object, and its fields texts.
SearchResultList _mapResults(const Json &holder, const char *arrayKey, const char *urlKey, const char *snippetKey,
                             int keep)
{
    SearchResultList results;
    const Json *array = json::optArray(holder, arrayKey);
    if (!array)
        return results;
    for (const Json &element : *array) {
        // The limit is tested before the element is looked at: with keep at 3 and five elements,
        // the fourth ends the loop and its form is not checked.
        if (results.size() >= keep)
            break;
        json::requireObject(element, arrayKey);
        SearchResult r;
        r.title = json::optString(element, "title").value_or(QStringLiteral("Untitled"));
        r.url = json::optString(element, urlKey).value_or(QString());
        r.snippet = json::optString(element, snippetKey).value_or(QString());
        results.append(std::move(r));
    }
    return results;
}

} // namespace

// Builds the query of the GET services, in the order given. Bytes outside the unreserved set are
// escaped, in keys and values alike, so a & or = inside a value cannot split the pair.
QByteArray WebSearchManager::_formQuery(const QList<std::pair<QString, QString>> &parameters)
{
    // Done by hand: QUrlQuery leaves "+" as it is, which a server reads as a space.
    const auto encode = [](const QString &text) {
        QByteArray out;
        // Works on UTF-8 bytes, not characters: é is the two bytes C3 A9 and becomes %C3%A9, a
        // space becomes +, and a real + becomes %2B.
        for (const char c : text.toUtf8()) {
            // Plain char may be signed; as unsigned, the byte C3 gives the digits C3 and not those
            // of a negative number. Small bytes are padded to two digits below: a line feed, 10,
            // gives a, then 0a, then %0A.
            const uchar u = uchar(c);
            if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
                u == '_' || u == '~')
                out += char(u);
            else if (u == ' ')
                out += '+';
            else
                out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        }
        return out;
    };
    QByteArray query;
    for (const auto &[key, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += encode(key) + '=' + encode(value);
    }
    return query;
}

// The form of a URL for logs and error texts. ?q=x&api_key=K&num=5 becomes ?q=x&api_key=***&num=5:
// the pattern stops at the next & or # and leaves the rest readable. A password in the user part
// is removed by toEncoded().
QString WebSearchManager::_displayUrl(const QUrl &url)
{
    static const QRegularExpression apiKey(QStringLiteral("([?&]api_key=)[^&#]*"));
    QString text = QString::fromUtf8(url.toEncoded(QUrl::RemovePassword));
    text.replace(apiKey, QStringLiteral("\\1***"));
    return text;
}

void WebSearchManager::_logError(const QByteArray &method, const QUrl &url, const QString &error, const QString &stack)
{
    qDebug().noquote() << QStringLiteral("[web_search] ") + QString::fromLatin1(method) + QLatin1Char(' ') +
                              _displayUrl(url) + QStringLiteral(" failed");
    qDebug().noquote() << QStringLiteral("[web_search] error: ") + error;
    qDebug().noquote() << QStringLiteral("[web_search] stack: ") + stack;
}

// The secret plays no part in the request itself; it travels on to _decodeResponse(), which hands
// it to secrettext::redact() before the reply is logged.
Future<Json> WebSearchManager::_getJson(const QUrl &url, const Headers &headers, const QString &secret)
{
    qDebug().noquote() << QStringLiteral("[web_search] GET ") + _displayUrl(url);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return _send("GET", url, request, QByteArray(), secret);
}

Future<Json> WebSearchManager::_postJson(const QUrl &url, const Json &body, const Headers &headers, const QString &secret)
{
    const QByteArray text = json::toCompactBytes(body);
    qDebug().noquote() << QStringLiteral("[web_search] POST ") + _displayUrl(url);
    qDebug().noquote() << QStringLiteral("[web_search] payload: ") + QString::fromUtf8(text);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    request.setRawHeader("Accept", "application/json");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    return _send("POST", url, request, text, secret);
}

// Both request forms meet here. Failures found before sending come back as a rejected Future, not
// as a throw; after that the reply's finished or destroyed signal settles the promise. The reply
// is the context of the timeout and finished handlers, so neither runs once it is gone.
Future<Json> WebSearchManager::_send(const QByteArray &method, const QUrl &url, QNetworkRequest request,
                                     const QByteArray &body, const QString &secret)
{
    if (!_httpClient || _disposed) {
        const QString why = _networkFailureText(QNetworkReply::OperationCanceledError, false);
        _logError(method, url, why, QStringLiteral("WebSearchManager::_send"));
        return Future<Json>::rejected(std::make_exception_ptr(NetworkFailure(why)));
    }
    // The value may be the key: only the header's name is named.
    for (const QByteArray &name : request.rawHeaderList()) {
        if (!isSendableHeader(name, request.rawHeader(name))) {
            const QString why = unsendableHeaderText(QString::fromLatin1(name));
            _logError(method, url, why, QStringLiteral("WebSearchManager::_send"));
            return Future<Json>::rejected(std::make_exception_ptr(AppException(why, ErrorKind::format)));
        }
    }
    refuseRedirects(request);
    // Our own limit counts what Qt inflates, so its check (which fails as an unclear error) is off.
    request.setDecompressedSafetyCheckThreshold(-1);
    QNetworkReply *reply = method == "POST" ? _httpClient->post(request, body) : _httpClient->get(request);
    CappedBody *received = CappedBody::collect(reply, inputlimits::kSearchReplyBytes);
    Promise<Json> done;
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // The flag must be set before abort(), which makes the reply emit finished(): the handler
    // would otherwise report a cancelled request in place of a timeout.
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(WebSearchEndpoints::current().timeoutMs);

    QObject::connect(
        reply, &QNetworkReply::finished, reply, [reply, received, timer, timedOut, done, method, url, secret] {
            // Stopped first, so it cannot fire between now and the deferred deletion. The reply is
            // emitting this very signal, hence deleteLater() and not delete.
            timer->stop();
            reply->deleteLater();
            // Tested before the rest, so a body past the limit is reported as such whatever error
            // the reply ended with.
            if (received->overflowed()) {
                const QString why = _tooLarge();
                _logError(method, url, why, QStringLiteral("WebSearchManager::_send"));
                done.reject(std::make_exception_ptr(AppException(why, ErrorKind::format)));
                return;
            }
            if (!*timedOut && _isHttpAnswer(reply)) {
                try {
                    done.resolve(_decodeResponse(reply, received->take(), url, secret));
                } catch (...) {
                    done.reject(std::current_exception());
                }
                return;
            }
            const QString why = _networkFailureText(reply->error(), *timedOut);
            _logError(method, url, why,
                      QStringLiteral("WebSearchManager::_send (") + QString::fromLatin1(method) + QLatin1Char(')'));
            done.reject(std::make_exception_ptr(NetworkFailure(why)));
        });
    // A reply deleted with its client never finishes; its search must still end.
    QObject::connect(reply, &QObject::destroyed, [done] {
        // Also reached after the deleteLater() above, when done already has its outcome. Nothing
        // of the reply is captured, as it is being destroyed.
        done.reject(
            std::make_exception_ptr(NetworkFailure(_networkFailureText(QNetworkReply::OperationCanceledError, false))));
    });
    return done.future();
}

// Works in a fixed order: inflate, decode as UTF-8, log, judge the status, parse. The body of an
// error status is therefore in the log, while the exception carries only the number and the
// reason, as in HTTP 404: Not Found. The finished handler in _send() turns each throw into a
// rejection.
Json WebSearchManager::_decodeResponse(QNetworkReply *reply, QByteArray bytes, const QUrl &url, const QString &secret)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    qDebug().noquote() << QStringLiteral("[web_search] status: ") + QString::number(status) + QLatin1Char(' ') +
                              secrettext::redact(reason, secret);

    // Qt decompresses only when it chose the encoding itself; a request that names its own
    // Accept-Encoding gets the compressed bytes.
    if (reply->request().hasRawHeader("Accept-Encoding") &&
        reply->rawHeader("Content-Encoding").trimmed().compare("gzip", Qt::CaseInsensitive) == 0) {
        // The received bytes were counted compressed, so the same limit is applied again to the
        // inflated size; a small reply can unpack to a large one.
        bool tooLarge = false;
        const auto plain = gunzip(bytes, inputlimits::kSearchReplyBytes, &tooLarge);
        if (tooLarge)
            throw AppException(_tooLarge(), ErrorKind::format);
        if (!plain)
            throw AppException(QStringLiteral("回复的 gzip 数据无效"), ErrorKind::format);
        bytes = *plain;
    }
    const std::optional<QString> decoded = decodeUtf8(bytes, Utf8Bom::strip);
    if (!decoded)
        throw AppException(QStringLiteral("回复不是有效的 UTF-8 文本"), ErrorKind::format);
    const QString &body = *decoded;
    qDebug().noquote() << QStringLiteral("[web_search] body: ") + secrettext::redact(body, secret);

    if (status < 200 || status > 299)
        throw AppException(QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(": ") + reason);
    Json value = json::parse(body);
    // An array or a bare value is valid JSON, but the mapping looks fields up by name and needs an
    // object at the top.
    if (!value.is_object())
        throw JsonReadError(QStringLiteral("Unexpected response format from ") + _displayUrl(url), ErrorKind::format);
    return value;
}

// A missing key is thrown at once, before any request, and not returned as a rejected Future; the
// other search forms do the same with what they need.
Future<SearchResultList> WebSearchManager::_searchWithTavily(const WebSearchConfig &config, const QString &query)
{
    const QString key = _trimmedKey(config);
    if (key.isEmpty())
        throw _missing("Tavily 需要 API Key");
    Json body = Json::object();
    body["query"] = json::utf8(query);
    body["search_depth"] = "basic";
    body["max_results"] = config.resultLimit();
    body["topic"] = "general";
    body["include_answer"] = false;
    body["include_raw_content"] = false;
    body["include_images"] = false;
    // The limit is copied into the callback, which runs after the reply has come, when config may
    // be gone. It was sent as max_results too; _mapResults() cuts again in case more arrive.
    return _postJson(_endpoint(WebSearchEndpoints::current().tavily, QStringLiteral("/search")), body,
                     {{"Authorization", "Bearer " + key.toUtf8()}}, key)
        .map<SearchResultList>([limit = config.resultLimit()](const Json &reply) {
            return _mapResults(reply, "results", "url", "content", limit);
        });
}

Future<SearchResultList> WebSearchManager::_searchWithSerper(const WebSearchConfig &config, const QString &query)
{
    const QString key = _trimmedKey(config);
    if (key.isEmpty())
        throw _missing("Serper 需要 API Key");
    Json body = Json::object();
    body["q"] = json::utf8(query);
    // The request does not name the limit, so only _mapResults() applies it.
    const int limit = config.resultLimit();
    return _postJson(_endpoint(WebSearchEndpoints::current().serper, QStringLiteral("/search")), body,
                     {{"X-API-KEY", key.toUtf8()}}, key)
        .map<SearchResultList>(
            [limit](const Json &reply) { return _mapResults(reply, "organic", "link", "snippet", limit); });
}

Future<SearchResultList> WebSearchManager::_searchWithSerpApi(const WebSearchConfig &config, const QString &query)
{
    const QString key = _trimmedKey(config);
    if (key.isEmpty())
        throw _missing("SerpAPI 需要 API Key");
    // This service takes its key in the query and not in a header; the parameter name api_key is
    // the one _displayUrl() masks in the log.
    const QByteArray form = _formQuery({{QStringLiteral("engine"), QStringLiteral("google")},
                                        {QStringLiteral("q"), query},
                                        {QStringLiteral("api_key"), key},
                                        {QStringLiteral("num"), QString::number(config.resultLimit())}});
    return _getJson(_endpoint(WebSearchEndpoints::current().serpApi, QStringLiteral("/search.json"), form), {}, key)
        .map<SearchResultList>([limit = config.resultLimit()](const Json &reply) {
            return _mapResults(reply, "organic_results", "link", "snippet", limit);
        });
}

Future<SearchResultList> WebSearchManager::_searchWithSearxng(const WebSearchConfig &config, const QString &query)
{
    const QString base = config.activeProviderConfig().baseUrl().trimmed();
    if (base.isEmpty())
        throw _missing("SearXNG 需要 Base URL");
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid())
        throw AppException(url.errorString(), ErrorKind::format);
    // Taken encoded and set back in StrictMode, so an escape such as %20 keeps its form. One slash
    // is cut at the end: a base path of /sx/ gives /sx/search, and an empty one gives /search.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/search"), QUrl::StrictMode);
    // Replaces a query that the base address may carry; the fragment is cleared below for the same
    // reason.
    url.setQuery(QString::fromLatin1(
                     _formQuery({{QStringLiteral("q"), query}, {QStringLiteral("format"), QStringLiteral("json")}})),
                 QUrl::StrictMode);
    url.setFragment(QString());
    const int limit = config.resultLimit();
    return _getJson(url, {}, url.password()).map<SearchResultList>([limit](const Json &reply) {
        return _mapResults(reply, "results", "url", "content", limit);
    });
}

Future<SearchResultList> WebSearchManager::_searchWithBrave(const WebSearchConfig &config, const QString &query)
{
    const QString key = _trimmedKey(config);
    if (key.isEmpty())
        throw _missing("Brave 需要 API Key");
    const QByteArray form = _formQuery({{QStringLiteral("q"), query},
                                        {QStringLiteral("count"), QString::number(config.resultLimit())},
                                        {QStringLiteral("offset"), QStringLiteral("0")}});
    return _getJson(_endpoint(WebSearchEndpoints::current().brave, QStringLiteral("/res/v1/web/search"), form),
                    {{"X-Subscription-Token", key.toUtf8()}, {"Accept-Encoding", "gzip"}}, key)
        .map<SearchResultList>([limit = config.resultLimit()](const Json &reply) {
            // The results sit one level down; without a web object an empty one is mapped, which
            // gives an empty list.
            const Json *web = json::optObject(reply, "web");
            return _mapResults(web ? *web : Json::object(), "results", "url", "description", limit);
        });
}
