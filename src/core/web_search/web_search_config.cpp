/*
 * Builds, changes and serializes the web search settings as values: each change yields a new
 * object, and the old one stays as it was. Saving goes from encode through toJson to the
 * providers' own toJson. Loading goes from decode through fromJson, which fills gaps with defaults
 * and brings the result limit into range. Services are stored under their enumName, so both
 * directions depend on the same names.
 */
#include "web_search/web_search_config.h"

#include <algorithm>
#include <limits>

ProviderConfig ProviderConfig::copyWith(std::optional<QString> apiKey, std::optional<QString> baseUrl) const
{
    // A given empty string clears the field; only nullopt keeps the old value.
    return ProviderConfig(apiKey ? *apiKey : _apiKey, baseUrl ? *baseUrl : _baseUrl);
}

Json ProviderConfig::toJson() const
{
    Json out = Json::object();
    out["apiKey"] = json::utf8(_apiKey);
    out["baseUrl"] = json::utf8(_baseUrl);
    return out;
}

ProviderConfigMap ProviderConfigMap::defaults()
{
    QList<Entry> entries;
    for (WebSearchProvider p : kWebSearchProviders)
        entries.append({p, ProviderConfig()});
    return ProviderConfigMap(std::move(entries));
}

const ProviderConfig *ProviderConfigMap::find(WebSearchProvider provider) const
{
    // A linear search in which the first match counts. The pointer leads into _entries, so it must
    // not outlive this map.
    for (const Entry &e : _entries) {
        if (e.first == provider)
            return &e.second;
    }
    return nullptr;
}

ProviderConfigMap ProviderConfigMap::with(WebSearchProvider provider, const ProviderConfig &config) const
{
    QList<Entry> entries = _entries;
    // The non-const loop detaches the copy from the list it shares with _entries, so writing to e
    // leaves this map unchanged.
    for (Entry &e : entries) {
        if (e.first == provider) {
            e.second = config;
            return ProviderConfigMap(std::move(entries));
        }
    }
    entries.append({provider, config});
    return ProviderConfigMap(std::move(entries));
}

// The map member alone would start empty, so it is filled here; the other members take their
// initializers from the class.
WebSearchConfig::WebSearchConfig() : _providerConfigs(ProviderConfigMap::defaults()) {}

// Takes resultLimit as given; the clamp to at least 1 is done in fromJson.
WebSearchConfig::WebSearchConfig(bool enabled, WebSearchProvider activeProvider, ProviderConfigMap providerConfigs,
                                 int resultLimit)
    : _enabled(enabled), _activeProvider(activeProvider), _providerConfigs(std::move(providerConfigs)),
      _resultLimit(resultLimit)
{
}

ProviderConfig WebSearchConfig::activeProviderConfig() const
{
    // Returned as a copy, so the caller holds nothing that points into the map.
    const ProviderConfig *found = _providerConfigs.find(_activeProvider);
    return found ? *found : ProviderConfig();
}

WebSearchConfig WebSearchConfig::copyWith(std::optional<bool> enabled, std::optional<WebSearchProvider> activeProvider,
                                          std::optional<ProviderConfigMap> providerConfigs,
                                          std::optional<int> resultLimit) const
{
    return WebSearchConfig(enabled.value_or(_enabled), activeProvider.value_or(_activeProvider),
                           providerConfigs ? *providerConfigs : _providerConfigs, resultLimit.value_or(_resultLimit));
}

WebSearchConfig WebSearchConfig::updateProviderConfig(WebSearchProvider provider,
                                                      const ProviderConfig &providerConfig) const
{
    return copyWith(std::nullopt, std::nullopt, _providerConfigs.with(provider, providerConfig));
}

Json WebSearchConfig::toJson() const
{
    Json providers = Json::object();
    // The key is the name fromJson looks up. If an enum name changes, settings saved under the old
    // name are no longer found.
    for (const auto &[provider, config] : _providerConfigs.entries())
        providers[json::utf8(enumName(provider))] = config.toJson();
    Json out = Json::object();
    out["enabled"] = _enabled;
    out["activeProvider"] = json::utf8(enumName(_activeProvider));
    out["resultLimit"] = _resultLimit;
    out["providers"] = std::move(providers);
    return out;
}

WebSearchConfig WebSearchConfig::fromJson(const Json &object)
{
    const bool enabled = json::optBool(object, "enabled").value_or(false);
    const WebSearchProvider active = webSearchProviderFromName(json::optString(object, "activeProvider"));
    // No view stores a limit below 1; a hand-edited one would ask the services for nothing.
    const qint64 limit = json::optInt(object, "resultLimit").value_or(5);
    const Json *providers = json::optObject(object, "providers");
    QList<ProviderConfigMap::Entry> entries;
    // Walks the known services, not the members of the file: the result has one entry for each in
    // the order of defaults(), and a member with an unknown name is dropped. The order matters
    // because map equality compares the entries as a list.
    for (WebSearchProvider p : kWebSearchProviders) {
        const std::string name = json::utf8(enumName(p));
        const Json *member = providers ? json::optObject(*providers, name.c_str()) : nullptr;
        if (!member) {
            entries.append({p, ProviderConfig()});
            continue;
        }
        entries.append({p, ProviderConfig(json::optString(*member, "apiKey").value_or(QString()),
                                          json::optString(*member, "baseUrl").value_or(QString()))});
    }
    // Clamped while still 64 bits wide, since narrowing first could turn a large number negative:
    // 0 becomes 1, and 3000000000 becomes 2147483647.
    const int resultLimit = int(std::clamp<qint64>(limit, 1, std::numeric_limits<int>::max()));
    return WebSearchConfig(enabled, active, ProviderConfigMap(std::move(entries)), resultLimit);
}

QString WebSearchConfig::encode() const { return json::toPretty(toJson()); }

WebSearchConfig WebSearchConfig::decode(const QString &text)
{
    const Json value = json::parse(text);
    // Text such as [1] is valid JSON but has no keys to read, so it is refused before fromJson.
    if (!value.is_object())
        throw JsonReadError(QStringLiteral("Invalid web search config format."), ErrorKind::format);
    return fromJson(value);
}
