/*
 * Runs the web search operations and publishes their state. Loading, saving and testing share one
 * pattern: set a flag, notify, start the work, and let the function from _finisher store the
 * status, clear the flag, notify again and settle the future. Searches go through _search, which
 * refuses a disabled configuration, passes the query to the active service's method and masks
 * secrets in a failure before the caller gets it. After dispose the state can still change, but
 * changed is no longer emitted.
 */
#include "web_search/web_search_manager.h"

#include "utils/network_rules.h"
#include "utils/private_files.h"
#include "utils/secret_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <stdexcept>

WebSearchManager::WebSearchManager(QObject *parent) : QObject(parent), _isLoading(true)
{
    _httpClient = new QNetworkAccessManager(this);
    refuseRedirects(*_httpClient);
}

WebSearchManager::WebSearchManager(const WebSearchConfig &config, bool loading)
    : QObject(nullptr), _config(config), _isLoading(loading)
{
    _httpClient = new QNetworkAccessManager(this);
    refuseRedirects(*_httpClient);
}

std::unique_ptr<WebSearchManager> WebSearchManager::fromConfig(const WebSearchConfig &config)
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<WebSearchManager>(new WebSearchManager(config, false));
}

WebSearchManager::~WebSearchManager() = default;

void WebSearchManager::_notify()
{
    if (!_disposed)
        emit changed();
}

void WebSearchManager::dispose()
{
    if (_disposed)
        return;
    // Set before the replies are aborted, so an operation that ends because of the abort no longer
    // emits changed.
    _disposed = true;
    disconnect(this, &WebSearchManager::changed, nullptr, nullptr);
    if (_httpClient) {
        // Running searches end now, not when the client is finally deleted.
        for (QNetworkReply *reply : _httpClient->findChildren<QNetworkReply *>())
            reply->abort();
        _httpClient->clearConnectionCache();
        // Deletion waits for the event loop, so a dispose called from a signal of the client or of
        // a reply does not destroy the sender while it is still emitting.
        _httpClient->deleteLater();
    }
}

std::function<void(std::optional<QString>)> WebSearchManager::_finisher(bool WebSearchManager::*flag, Promise<Unit> done)
{
    // The manager may be gone when an operation ends; then only the caller hears of it.
    QPointer<WebSearchManager> self(this);
    return [self, flag, done](std::optional<QString> status) {
        if (self) {
            self->_statusMessage = std::move(status);
            (*self).*flag = false;
            self->_notify();
        }
        // Settled after the flag, the status and the notification, so whoever waits for the future
        // finds the operation already ended.
        done.resolve(Unit{});
    };
}

Future<Unit> WebSearchManager::load()
{
    _isLoading = true;
    _notify();
    Promise<Unit> done;
    const auto finish = _finisher(&WebSearchManager::_isLoading, done);
    QPointer<WebSearchManager> self(this);
    _store.load().then(
        [self, finish](const WebSearchConfig &config) {
            // Set before finish, so the changed signal that finish emits already shows the loaded
            // configuration. When loading fails, the previous configuration stays.
            if (self)
                self->_config = config;
            finish(std::nullopt);
        },
        [finish](std::exception_ptr error) { finish(QStringLiteral("加载配置失败: ") + errorText(error)); });
    return done.future();
}

Future<Unit> WebSearchManager::save(const WebSearchConfig &config)
{
    _isSaving = true;
    _statusMessage.reset();
    _notify();
    // In force at once, before the file is written.
    _config = config;
    Promise<Unit> done;
    const auto finish = _finisher(&WebSearchManager::_isSaving, done);
    // A failed write changes only the status text; the configuration set above stays in force.
    _store.save(config).then([finish](const Unit &) { finish(QStringLiteral("配置已保存")); },
                             [finish](std::exception_ptr error) { finish(saveFailureText(error)); });
    return done.future();
}

Future<Unit> WebSearchManager::testConnection(const WebSearchConfig &config)
{
    _isTesting = true;
    _statusMessage.reset();
    _notify();
    Promise<Unit> done;
    const auto finish = _finisher(&WebSearchManager::_isTesting, done);
    // A disabled configuration ends as a failed test, because _search refuses it before any
    // request.
    _search(config, QStringLiteral("latest AI news"))
        .then(
            [finish](const SearchResultList &results) {
                finish(QStringLiteral("连接成功，获取到 ") + QString::number(results.size()) + QStringLiteral(" 条结果"));
            },
            [finish](std::exception_ptr error) { finish(QStringLiteral("连接失败: ") + errorText(error)); });
    return done.future();
}

Future<SearchResultList> WebSearchManager::search(const QString &query) { return _search(_config, query); }

Future<SearchResultList> WebSearchManager::_search(const WebSearchConfig &config, const QString &query)
{
    if (!config.enabled())
        return Future<SearchResultList>::rejected(
            std::make_exception_ptr(AppException(QStringLiteral("网络搜索未启用"))));
    // The call returns a value, and the const reference keeps that temporary alive to the end of
    // the function.
    const ProviderConfig &service = config.activeProviderConfig();
    // Copied into the failure callback, which can run after this call has returned. A base URL can
    // carry a password too: from user:pw@host, password() gives pw.
    const QStringList secrets{service.apiKey(), QUrl(service.baseUrl().trimmed()).password()};
    Promise<SearchResultList> done;
    _searchWithService(config, query)
        .then([done](const SearchResultList &results) { done.resolve(results); },
              [done, secrets](std::exception_ptr error) { done.reject(_redactedError(error, secrets)); });
    return done.future();
}

Future<SearchResultList> WebSearchManager::_searchWithService(const WebSearchConfig &config, const QString &query)
{
    // A service method may throw before it has a future to return. Turned into a rejection here,
    // that failure passes through the masking in _search like one that arrives later.
    try {
        switch (config.activeProvider()) {
        case WebSearchProvider::tavily:
            return _searchWithTavily(config, query);
        case WebSearchProvider::serper:
            return _searchWithSerper(config, query);
        case WebSearchProvider::serpApi:
            return _searchWithSerpApi(config, query);
        case WebSearchProvider::searxng:
            return _searchWithSearxng(config, query);
        case WebSearchProvider::brave:
            return _searchWithBrave(config, query);
        }
    } catch (...) {
        return Future<SearchResultList>::rejected(std::current_exception());
    }
    // Reached only by a value that matches none of the cases above.
    return Future<SearchResultList>::rejected(std::make_exception_ptr(AppException(QStringLiteral("未知的搜索服务"))));
}

std::exception_ptr WebSearchManager::_redactedError(std::exception_ptr error, const QStringList &secrets)
{
    // A service may echo the key in its reason phrase or body, and those texts reach the model.
    try {
        // An exception_ptr shows its content only when rethrown, so the handlers below serve to
        // find the type and text.
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        const QString message = secrettext::redact(e.message(), secrets);
        // With nothing masked the original pointer goes on and keeps its exact type; otherwise a
        // new AppException carries the masked text and the same kind.
        return message == e.message() ? error : std::make_exception_ptr(AppException(message, e.kind()));
    } catch (const std::exception &e) {
        const QString what = QString::fromUtf8(e.what());
        const QString safe = secrettext::redact(what, secrets);
        // Only the text survives here: a masked exception of another type becomes a
        // std::runtime_error.
        return safe == what ? error : std::make_exception_ptr(std::runtime_error(safe.toStdString()));
    } catch (...) {
        // An exception outside both types offers no known text to mask, so it passes unchanged.
        return error;
    }
}
