#pragma once

#include "utils/json_utils.h"
#include "web_search/web_search_provider.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The settings of one search service. Only searxng uses baseUrl; the others use apiKey.
class ProviderConfig {
public:
    ProviderConfig() = default;
    ProviderConfig(QString apiKey, QString baseUrl) : _apiKey(std::move(apiKey)), _baseUrl(std::move(baseUrl)) {}

    const QString &apiKey() const { return _apiKey; }
    const QString &baseUrl() const { return _baseUrl; }

    ProviderConfig copyWith(std::optional<QString> apiKey = std::nullopt,
                            std::optional<QString> baseUrl = std::nullopt) const;
    Json toJson() const;

    bool operator==(const ProviderConfig &) const = default;

private:
    QString _apiKey;
    QString _baseUrl;
};

// An ordered map from service to its settings. Copies share their entries (QList is
// implicitly shared), and nothing changes a map in place.
class ProviderConfigMap {
public:
    using Entry = std::pair<WebSearchProvider, ProviderConfig>;

    ProviderConfigMap() = default;
    explicit ProviderConfigMap(QList<Entry> entries) : _entries(std::move(entries)) {}
    // One empty entry per service, in index order.
    static ProviderConfigMap defaults();

    const QList<Entry> &entries() const { return _entries; }
    const ProviderConfig *find(WebSearchProvider provider) const;
    // A copy with the entry set: an existing entry keeps its place, a new one goes last.
    ProviderConfigMap with(WebSearchProvider provider, const ProviderConfig &config) const;

    bool operator==(const ProviderConfigMap &) const = default;

private:
    QList<Entry> _entries;
};

// The web search settings, an immutable value; a changed configuration is a new value.
class WebSearchConfig {
public:
    // The configuration with all defaults.
    WebSearchConfig();
    WebSearchConfig(bool enabled, WebSearchProvider activeProvider, ProviderConfigMap providerConfigs, int resultLimit);
    static WebSearchConfig defaults() { return WebSearchConfig(); }

    bool enabled() const { return _enabled; }
    WebSearchProvider activeProvider() const { return _activeProvider; }
    const ProviderConfigMap &providerConfigs() const { return _providerConfigs; }
    int resultLimit() const { return _resultLimit; }

    // The entry of the active service, or an empty one when the map has none.
    ProviderConfig activeProviderConfig() const;

    WebSearchConfig copyWith(std::optional<bool> enabled = std::nullopt,
                             std::optional<WebSearchProvider> activeProvider = std::nullopt,
                             std::optional<ProviderConfigMap> providerConfigs = std::nullopt,
                             std::optional<int> resultLimit = std::nullopt) const;
    WebSearchConfig updateProviderConfig(WebSearchProvider provider, const ProviderConfig &providerConfig) const;

    // The object of web_search_config.json.
    Json toJson() const;
    // Throws JsonReadError for a value of the wrong JSON type anywhere.
    static WebSearchConfig fromJson(const Json &object);
    // toJson() with two-space indentation.
    QString encode() const;
    // Throws a format JsonReadError for no JSON, and "Invalid web search config format." (format)
    // for JSON that is no object.
    static WebSearchConfig decode(const QString &text);

    bool operator==(const WebSearchConfig &) const = default;

private:
    bool _enabled = false;
    WebSearchProvider _activeProvider = WebSearchProvider::tavily;
    ProviderConfigMap _providerConfigs;
    int _resultLimit = 5;
};
