/*
 * Reads and writes server entries as JSON, decides whether an entry may be used and collects the
 * values to keep out of texts about it. fromJson checks only the shape of the data; the address
 * and header rules are applied separately by refusal(), so an entry can load and still be refused.
 */
#include "mcp/mcp_server_config.h"

#include "utils/network_rules.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

McpStringMap _readStringMap(const Json &object, const char *key)
{
    McpStringMap out;
    const Json *map = json::optObject(object, key);
    if (!map)
        return out;
    for (auto it = map->begin(); it != map->end(); ++it) {
        // {"PORT": 8080} is refused, not converted. The message names the JSON type and the field
        // but not the value, which may be a secret.
        if (!it->is_string())
            throw JsonReadError(QStringLiteral("type '%1' is not a subtype of type 'String' in \"%2\"")
                                    .arg(QString::fromUtf8(it->type_name()), QString::fromUtf8(key)));
        out.append({json::text(it.key()), json::text(it->get_ref<const std::string &>())});
    }
    return out;
}

// If a name occurs twice in the list, the later value replaces the earlier one.
Json _writeStringMap(const McpStringMap &map)
{
    Json out = Json::object();
    for (const auto &[k, v] : map)
        out[json::utf8(k)] = json::utf8(v);
    return out;
}

} // namespace

McpServerConfig McpServerConfig::copyWith(bool newEnabled) const
{
    McpServerConfig copy = *this;
    copy.enabled = newEnabled;
    return copy;
}

std::optional<QString> McpServerConfig::refusal() const
{
    // A stdio server is not held to these rules, even if its entry has a url or headers.
    if (type != McpTransportType::streamableHttp)
        return std::nullopt;
    for (const auto &[name, value] : headers) {
        if (!isSendableHeader(name.toUtf8(), value.toUtf8()))
            return unsendableHeaderText(name);
    }
    // A missing address reaches no one; connecting reports it.
    const QString address = url.value_or(QString()).trimmed();
    if (address.isEmpty() || isAllowedMcpUrl(address))
        return std::nullopt;
    return mcpUrlRuleText();
}

bool isAllowedMcpUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString mcpUrlRuleText() { return QStringLiteral("只支持 https 地址，或指向本机的 http 地址"); }

McpTransportType McpServerConfig::_parseTransportType(const QString &text)
{
    if (text == QLatin1String("sse"))
        return McpTransportType::streamableHttp;
    return enumFromName<McpTransportType>(text);
}

// Only the name is required. Without "type" the entry is a stdio server, without "enabled" it is
// on, and an unset command or url stays nullopt, apart from an empty text.
McpServerConfig McpServerConfig::fromJson(const Json &object)
{
    json::requireObject(object, "server");
    McpServerConfig c;
    c.name = json::requireString(object, "name");
    if (auto type = json::optString(object, "type"))
        c.type = _parseTransportType(*type);
    c.enabled = json::optBool(object, "enabled").value_or(true);
    c.command = json::optString(object, "command");
    if (const Json *args = json::optArray(object, "args")) {
        for (const Json &a : *args) {
            if (!a.is_string())
                throw JsonReadError(QStringLiteral("type '%1' is not a subtype of type 'String' in \"args\"")
                                        .arg(QString::fromUtf8(a.type_name())));
            c.args.append(json::text(a.get_ref<const std::string &>()));
        }
    }
    c.env = _readStringMap(object, "env");
    c.url = json::optString(object, "url");
    c.headers = _readStringMap(object, "headers");
    return c;
}

// command and url are left out when unset, while args, env and headers are written even when
// empty. An entry read as "sse" is written back as "streamableHttp".
Json McpServerConfig::toJson() const
{
    Json o = Json::object();
    o["name"] = json::utf8(name);
    o["type"] = json::utf8(enumName(type));
    o["enabled"] = enabled;
    if (command)
        o["command"] = json::utf8(*command);
    Json a = Json::array();
    for (const QString &arg : args)
        a.push_back(json::utf8(arg));
    o["args"] = a;
    o["env"] = _writeStringMap(env);
    if (url)
        o["url"] = json::utf8(*url);
    o["headers"] = _writeStringMap(headers);
    return o;
}

QStringList McpServerConfig::secrets() const
{
    QStringList out;
    for (const auto &[name, value] : headers) {
        const QString trimmed = value.trimmed();
        // "Bearer abc" adds both "Bearer abc" and "abc", so the credential is also found where it
        // appears without its scheme.
        out << trimmed;
        if (const qsizetype space = trimmed.indexOf(QLatin1Char(' ')); space > 0)
            out << trimmed.mid(space + 1);
    }
    for (const auto &[name, value] : env)
        out << value;
    if (url) {
        const QUrl parsed(*url);
        // Password and query values are listed decoded: "p%40ss" in the address becomes "p@ss"
        // here.
        out << parsed.password(QUrl::FullyDecoded);
        for (const auto &[key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded))
            out << value;
    }
    // An empty string occurs in every text, so a search for it would match everywhere.
    out.removeIf([](const QString &secret) { return secret.trimmed().isEmpty(); });
    out.removeDuplicates();
    return out;
}
