#pragma once

#include "utils/future.h"
#include "web_search/search_result.h"
#include "web_search/web_search_config.h"
#include "web_search/web_search_store.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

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
    // One request form per service; each checks its key (or base URL) and maps its reply.
    Future<SearchResultList> _searchWithTavily(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSerper(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSerpApi(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithSearxng(const WebSearchConfig &config, const QString &query);
    Future<SearchResultList> _searchWithBrave(const WebSearchConfig &config, const QString &query);

    WebSearchStore _store;
    QPointer<QNetworkAccessManager> _httpClient;
    WebSearchConfig _config;
    bool _isLoading;
    bool _isSaving = false;
    bool _isTesting = false;
    std::optional<QString> _statusMessage;
    bool _disposed = false;
};
