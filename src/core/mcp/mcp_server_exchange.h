#pragma once

#include "mcp/mcp_server_config.h"
#include "utils/json_utils.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One server entry of a pasted exchange text: its configuration, or why it cannot be imported.
struct McpExchangeEntry {
    QString name;
    std::optional<McpServerConfig> config;
    QString error;
};

// What a pasted exchange text holds: the entries in the text's order, or the text's own failure.
struct McpExchangeReading {
    QList<McpExchangeEntry> entries;
    QString error; // empty when the text was read

    // The entries that can be imported, in order.
    QList<McpServerConfig> servers() const;
};

// The small JSON text servers travel in between MCP clients: {"mcpServers": {name: {...}}}.
// It is not the server file of the service; the reader is lenient about what other clients
// write, the writer writes what they read.
class McpServerExchange {
public:
    // A paste above these is refused before anything is read.
    static constexpr int kMaxServers = 50;
    static constexpr qsizetype kMaxTextBytes = 256 * 1024;

    enum class Secrets { placeholders, inClear };

    // One server, two-space indentation. With placeholders, every environment and header
    // value is replaced by placeholder(key).
    static QString write(const McpServerConfig &config, Secrets secrets = Secrets::placeholders);
    static QString placeholder(const QString &key);

    // Every pasted server arrives disabled: the user switches each one on after seeing it.
    static McpExchangeReading read(const QString &text);

private:
    // Throws JsonReadError for a value that spoils the whole text, McpEntryError for one that
    // spoils only this entry.
    static McpServerConfig _parseEntry(const QString &name, const Json &object);
    static QStringList _castStringList(const Json &value);
    static McpStringMap _castStringMap(const Json &value);
    static QString _textForm(const Json &value);
};

class McpEntryError : public std::runtime_error {
public:
    explicit McpEntryError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}
    QString text() const { return _message; }

private:
    QString _message;
};

// The argument list as one line of text: plain arguments as they are, others (with white space,
// quotes or backslashes, or empty) in double quotes with \" and \\ inside.
QString joinMcpArguments(const QStringList &args);
// The reverse: split at white space outside quotes; "..." and '...' group, a backslash escapes
// the next character outside single quotes. An open quote runs to the end.
QStringList splitMcpArguments(const QString &text);
// The command with its arguments, as the preview shows what will be started.
QString mcpCommandLine(const McpServerConfig &config);

// The address without user info, query and fragment (what a card may show).
QString mcpDisplayUrl(const QString &url);
