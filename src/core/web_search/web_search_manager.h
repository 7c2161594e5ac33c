#pragma once

#include "utils/future.h"
#include "web_search/search_result.h"
#include "web_search/web_search_config.h"
#include "web_search/web_search_store.h"

#include <QObject>
#include <QPointer>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

// The shared web search state: the configuration in force, loading, saving, the connection
// test and the search itself. Views and the chat controller listen to `changed`, emitted
// after every change of the flags, the status text or the configuration.
class WebSearchManager : public QObject {
    Q_OBJECT
public:
    // A manager with the defaults, waiting for `load` (isLoading is true until it ends).
    explicit WebSearchManager(QObject *parent = nullptr);
    // A manager that searches with the given configuration; nothing to load.
    static std::unique_ptr<WebSearchManager> fromConfig(const WebSearchConfig &config);
    ~WebSearchManager() override;

    const WebSearchConfig &config() const { return _config; }
    bool isLoading() const { return _isLoading; }
    bool isSaving() const { return _isSaving; }
    bool isTesting() const { return _isTesting; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }

    // Never fail; the outcome is the status text.
    Future<Unit> load();
    Future<Unit> save(const WebSearchConfig &config);
    // Searches with the given configuration only; the configuration in force stays as it is,
    // so a chat request running meanwhile is not affected.
    Future<Unit> testConnection(const WebSearchConfig &config);
    // The results of the active service of the configuration in force.
    Future<SearchResultList> search(const QString &query);

    // Closes the HTTP client and ends the notifications.
    void dispose();

signals:
    void changed();

private:
    WebSearchManager(const WebSearchConfig &config, bool loading);
    void _notify();
    // Ends an operation: sets the status text, clears its flag, notifies, settles `done`.
    std::function<void(std::optional<QString>)> _finisher(bool WebSearchManager::*flag, Promise<Unit> done);

    // The search with a given configuration: the enabled test, then the service by index.
    Future<SearchResultList> _search(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithService(const WebSearchConfig &config, const QString &query);
    // The failure with every secret of the service masked in its text; of the same kind.
    static std::exception_ptr _redactedError(std::exception_ptr error, const QStringList &secrets);
    // One request form per service; each checks its key (or base URL) and maps its reply.
    Future<SearchResultList> _searchWithTavily(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSerper(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSerpApi(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSearxng(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithBrave(const WebSearchConfig &config, const QString &query);

    friend class WebSearchManagerTestSeam; // web_search_manager_p.h

    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    // A query text of form parameters, each key and value encoded by hand (UTF-8, every
    // character but letters, digits and "-._~" percent-encoded, a space as "+").
    static QByteArray _formQuery(const QList<std::pair<QString, QString>> &parameters);
    // The URL as debug lines and failures show it: the value of "api_key" and any password masked.
    static QString _displayUrl(const QUrl &url);

    // One request over the manager's HTTP client; the reply object. `secret` (the service's key)
    // never shows in a debug line of what the server sent.
    Future<Json> _getJson(const QUrl &url, const Headers &headers, const QString &secret);
    Future<Json> _postJson(const QUrl &url, const Json &body, const Headers &headers, const QString &secret);
    Future<Json> _send(const QByteArray &method, const QUrl &url, QNetworkRequest request, const QByteArray &body,
                       const QString &secret);
    // The status test and decoding of a finished reply; throws on failure.
    // The reply's JSON object from its body (as received, at most the reply limit).
    static Json _decodeResponse(QNetworkReply *reply, QByteArray bytes, const QUrl &url, const QString &secret);
    static void _logError(const QByteArray &method, const QUrl &url, const QString &error, const QString &stack);

    WebSearchStore _store;
    QPointer<QNetworkAccessManager> _httpClient;
    WebSearchConfig _config;
    bool _isLoading;
    bool _isSaving = false;
    bool _isTesting = false;
    std::optional<QString> _statusMessage;
    bool _disposed = false;
};
