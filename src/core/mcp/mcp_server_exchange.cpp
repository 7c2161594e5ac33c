/*
 * Turns server configurations into the JSON text that MCP clients exchange and back, and argument
 * lists into one line of text and back. Reading checks the size, parses, counts the servers, then
 * takes each one through _parseEntry and the configuration's own refusal(). A bad entry carries
 * its own error beside the good ones, while a failure of the text as a whole leaves no entries.
 * joinMcpArguments and splitMcpArguments lean on the same quote and escape helpers, so a change to
 * one side has to be matched on the other.
 */
#include "mcp/mcp_server_exchange.h"

#include <QUrl>

namespace {

// Used for a failed parse and for a value that turns out unreadable while an entry is converted.
const QString kReadFailed = QStringLiteral("JSON 解析失败：");

bool isQuote(QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); }

// Outside quotes a backslash escapes only what would otherwise split or quote, so Windows
// paths such as C:\tools\x stay as they are.
bool escapableOutside(QChar c) { return c.isSpace() || isQuote(c) || c == QLatin1Char('\\'); }

// Unquoted, a backslash before white space, a quote or a backslash would escape it, and one at
// the end would escape the space that follows the argument in the joined text.
bool needsQuotes(const QString &arg)
{
    // Without quotes an empty argument would vanish between two spaces of the joined text.
    if (arg.isEmpty())
        return true;
    for (qsizetype i = 0; i < arg.size(); ++i) {
        const QChar c = arg.at(i);
        if (c.isSpace() || isQuote(c))
            return true;
        if (c == QLatin1Char('\\') && (i + 1 == arg.size() || escapableOutside(arg.at(i + 1))))
            return true;
    }
    return false;
}

} // namespace

QList<McpServerConfig> McpExchangeReading::servers() const
{
    QList<McpServerConfig> out;
    for (const McpExchangeEntry &entry : entries)
        if (entry.config)
            out.append(*entry.config);
    return out;
}

// The key TOKEN gives <TOKEN>, which tells the receiver which value to fill in.
QString McpServerExchange::placeholder(const QString &key) { return QLatin1Char('<') + key + QLatin1Char('>'); }

QString McpServerExchange::write(const McpServerConfig &config, Secrets secrets)
{
    // The map is a list of pairs, so a key listed twice comes out once, with its last value.
    const auto writeMap = [secrets](const McpStringMap &map) {
        Json out = Json::object();
        for (const auto &[key, value] : map)
            out[json::utf8(key)] = json::utf8(secrets == Secrets::inClear ? value : placeholder(key));
        return out;
    };
    // The enabled flag is not written; read() sets it to false in any case.
    Json server = Json::object();
    if (config.type == McpTransportType::stdio) {
        server["command"] = json::utf8(config.command.value_or(QString()));
        // Empty lists are left out, but the command is written even when unset, as an empty
        // string.
        if (!config.args.isEmpty()) {
            Json args = Json::array();
            for (const QString &arg : config.args)
                args.push_back(json::utf8(arg));
            server["args"] = args;
        }
        if (!config.env.isEmpty())
            server["env"] = writeMap(config.env);
    } else {
        // _parseEntry recognises both this type and the presence of a url, so the text comes back
        // as the same transport.
        server["type"] = "streamable-http";
        server["url"] = json::utf8(config.url.value_or(QString()));
        if (!config.headers.isEmpty())
            server["headers"] = writeMap(config.headers);
    }
    Json servers = Json::object();
    servers[json::utf8(config.name)] = server;
    Json root = Json::object();
    root["mcpServers"] = servers;
    return json::toPretty(root);
}

// A string is taken without its JSON quotes and other values as compact JSON, so the number 8080
// in an env object becomes the text 8080.
QString McpServerExchange::_textForm(const Json &value)
{
    if (value.is_string())
        return json::text(value.get_ref<const std::string &>());
    return json::toCompact(value);
}

QStringList McpServerExchange::_castStringList(const Json &value)
{
    QStringList out;
    // Something other than an array counts as no arguments and does not spoil the entry.
    if (!value.is_array())
        return out;
    for (const Json &item : value) {
        // A null is a hole in the list, not the word "null" handed to the program.
        if (item.is_null())
            throw McpEntryError(QStringLiteral("参数列表中不能有 null"));
        out.append(_textForm(item));
    }
    return out;
}

McpStringMap McpServerExchange::_castStringMap(const Json &value)
{
    McpStringMap out;
    if (!value.is_object())
        return out;
    for (auto it = value.begin(); it != value.end(); ++it)
        out.append({json::text(it.key()), _textForm(*it)});
    return out;
}

McpServerConfig McpServerExchange::_parseEntry(const QString &name, const Json &object)
{
    // Lower case lets streamableHttp and SSE match the spellings compared below.
    const QString type = json::optString(object, "type").value_or(QString()).toLower();
    const std::optional<QString> url = json::optString(object, "url");
    McpServerConfig config;
    config.name = name;
    // addServer connects an enabled configuration at once, so a pasted command would start as soon
    // as it was added.
    config.enabled = false;
    // A url decides for HTTP even without a type, and an sse entry becomes streamable HTTP as
    // well. What is left is treated as a command to start, whatever its type says.
    if (url || type == QLatin1String("sse") || type == QLatin1String("streamable-http") ||
        type == QLatin1String("streamablehttp")) {
        config.type = McpTransportType::streamableHttp;
        // A missing address becomes an empty one; read() then lets refusal() judge the result.
        config.url = url.value_or(QString());
        if (const Json *headers = json::field(object, "headers"))
            config.headers = _castStringMap(*headers);
        return config;
    }
    config.type = McpTransportType::stdio;
    config.command = json::optString(object, "command").value_or(QString());
    if (const Json *args = json::field(object, "args"))
        config.args = _castStringList(*args);
    if (const Json *env = json::field(object, "env"))
        config.env = _castStringMap(*env);
    return config;
}

McpExchangeReading McpServerExchange::read(const QString &text)
{
    McpExchangeReading reading;
    // Every UTF-16 unit is at least one UTF-8 byte: a long text needs no conversion.
    if (text.size() > kMaxTextBytes || text.toUtf8().size() > kMaxTextBytes) {
        // 100,000 Chinese characters pass the first test but take about 300,000 bytes of UTF-8,
        // over the limit of 262,144, and are caught by the second.
        reading.error = QStringLiteral("内容过长：最多 256 KB");
        return reading;
    }
    const QString trimmed = text.trimmed();
    // Blank input is not a failure: the result has neither entries nor an error.
    if (trimmed.isEmpty())
        return reading;
    Json root;
    try {
        root = json::parse(trimmed);
    } catch (const JsonReadError &e) {
        reading.error = kReadFailed + e.text();
        return reading;
    }
    if (!root.is_object()) {
        reading.error = QStringLiteral("顶层必须是 JSON 对象");
        return reading;
    }
    const auto found = root.find("mcpServers");
    // Without a usable mcpServers object the root itself is the name map, so {"files": {"command":
    // "x"}} gives one server called files. The reference points into root, which must stay
    // unchanged while it is walked.
    const Json &map = found != root.end() && found->is_object() ? *found : root;
    // Only objects count as servers, and they are counted before the first one is converted, so
    // too long a list yields no partial result.
    int objects = 0;
    for (auto it = map.begin(); it != map.end(); ++it)
        objects += it->is_object() ? 1 : 0;
    if (objects > kMaxServers) {
        reading.error = QStringLiteral("一次最多导入 %1 个服务器").arg(kMaxServers);
        return reading;
    }
    for (auto it = map.begin(); it != map.end(); ++it) {
        // Plain values can stand beside the servers, above all when the root serves as the map.
        if (!it->is_object())
            continue;
        McpExchangeEntry entry;
        entry.name = json::text(it.key());
        try {
            entry.config = _parseEntry(entry.name, *it);
        } catch (const JsonReadError &e) {
            // A fresh reading drops the entries converted so far, so a failed text never comes
            // with half a list.
            return McpExchangeReading{{}, kReadFailed + e.text()};
        } catch (const McpEntryError &e) {
            entry.error = e.text();
        }
        if (entry.config) {
            // An entry leaves here with either a configuration or an error, not both; servers()
            // relies on that to pass over refused ones.
            if (const auto refused = entry.config->refusal()) {
                entry.error = *refused;
                entry.config.reset();
            }
        }
        reading.entries.append(entry);
    }
    // Refused entries count as found and show their own errors; this one is for a text without a
    // single object in the map.
    if (reading.entries.isEmpty())
        reading.error = QStringLiteral("未找到可导入的服务器配置");
    return reading;
}

// ---- argument text ----

QString joinMcpArguments(const QStringList &args)
{
    QStringList parts;
    parts.reserve(args.size());
    for (const QString &arg : args) {
        if (!needsQuotes(arg)) {
            parts.append(arg);
            continue;
        }
        QString quoted = QStringLiteral("\"");
        for (const QChar c : arg) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                quoted.append(QLatin1Char('\\'));
            quoted.append(c);
        }
        quoted.append(QLatin1Char('"'));
        parts.append(quoted);
    }
    return parts.join(QLatin1Char(' '));
}

QStringList splitMcpArguments(const QString &text)
{
    QStringList out;
    QString current;
    // Tells an empty argument written as "" from no argument at all, since current is empty in
    // both cases.
    bool started = false;
    QChar quote; // the open quote, or null outside quotes
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        // Single quotes know no escapes: a backslash is kept and the next single quote closes.
        if (quote == QLatin1Char('\'')) {
            if (c == quote)
                quote = QChar();
            else
                current.append(c);
        } else if (quote == QLatin1Char('"')) {
            // In double quotes a backslash pairs only with a double quote or another backslash; in
            // "C:\new" it is an ordinary character.
            if (c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && (next == QLatin1Char('"') || next == QLatin1Char('\\'))) {
                current.append(next);
                ++i;
            } else {
                current.append(c);
            }
        } else if (c.isSpace()) {
            // In a run of spaces only the first one ends an argument.
            if (started)
                out.append(current);
            current.clear();
            started = false;
        } else {
            // Set before the quote is looked at, so "" yields one empty argument. Quotes do not
            // end an argument either: a"b c"d is the single argument ab cd.
            started = true;
            if (isQuote(c))
                quote = c;
            else if (c == QLatin1Char('\\') && !next.isNull() && escapableOutside(next))
                current.append(next), ++i;
            else
                current.append(c);
        }
    }
    // The last argument has no white space after it, and an unclosed quote ends here too.
    if (started)
        out.append(current);
    return out;
}

QString mcpCommandLine(const McpServerConfig &config)
{
    // The command is quoted by the same rules, so a path with spaces stays one word and an empty
    // command shows as "".
    QStringList parts{joinMcpArguments({config.command.value_or(QString())})};
    if (!config.args.isEmpty())
        parts.append(joinMcpArguments(config.args));
    return parts.join(QLatin1Char(' '));
}

// The query goes first, then the user info: u:p@h/a?k=1 becomes u:p@h/a and then h/a. The text is
// cut, not parsed, so an incomplete address works as well.
QString mcpDisplayUrl(const QString &url)
{
    QString out = url;
    // Cutting here first keeps a slash or an @ inside the query from misleading the searches
    // below.
    for (qsizetype i = 0; i < out.size(); ++i)
        if (out.at(i) == QLatin1Char('?') || out.at(i) == QLatin1Char('#')) {
            out.truncate(i);
            break;
        }
    const qsizetype scheme = out.indexOf(QLatin1String("://"));
    const qsizetype start = scheme >= 0 ? scheme + 3 : 0;
    qsizetype end = out.indexOf(QLatin1Char('/'), start);
    if (end < 0)
        end = out.size();
    // Only an @ before the first slash belongs to user info; one in the path stays. When nothing
    // stands before that slash, end - 1 could be -1, which Qt reads as the last character, hence
    // the guard.
    const qsizetype at = end > start ? out.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    if (at >= start)
        out.remove(start, at + 1 - start);
    return out;
}
