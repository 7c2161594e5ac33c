#pragma once

#include "mcp/mcp_tool.h"
#include "utils/enum_names.h"
#include "utils/json_utils.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

enum class McpTransportType { stdio, streamableHttp };

template <> struct EnumNames<McpTransportType> {
    static constexpr std::array<const char *, 2> names{"stdio", "streamableHttp"};
};

enum class McpServerStatus { disconnected, connecting, connected, error };

template <> struct EnumNames<McpServerStatus> {
    static constexpr std::array<const char *, 4> names{"disconnected", "connecting", "connected", "error"};
};

// Environment entries and HTTP headers: a text map that keeps the order it was given in.
// Values may be secrets: never print them.
using McpStringMap = QList<QPair<QString, QString>>;

// One configured server. Treated as a value: a changed server is a new McpServerConfig.
struct McpServerConfig {
    QString name;
    McpTransportType type = McpTransportType::stdio;
    bool enabled = true;
    std::optional<QString> command;
    QStringList args;
    McpStringMap env;
    std::optional<QString> url;
    McpStringMap headers;

    McpServerConfig copyWith(bool enabled) const;
    // Why this server may not be used (an HTTP server at an address the rule refuses, or with a
    // header that cannot be sent as given); none when it may. Every way a configuration comes in or connects asks it.
    std::optional<QString> refusal() const;
    // What must never show in a text about this server: every header value and the credential
    // after its scheme ("Bearer <token>"), every environment value, the URL's password and query values.
    QStringList secrets() const;

    // One object of mcp_config.json; fromJson throws JsonReadError for an unreadable entry.
    static McpServerConfig fromJson(const Json &object);
    Json toJson() const;

private:
    // "sse" reads as streamableHttp; otherwise the exact value name, else JsonReadError.
    static McpTransportType _parseTransportType(const QString &text);
};

// An address a server may be reached at: https, or http to this machine only (loopback).
bool isAllowedMcpUrl(const QString &url);
// The refusal of an address that breaks that rule, in the user's words.
QString mcpUrlRuleText();

// The run-time record of one server, owned by McpService and changed in place.
struct McpServerState {
    explicit McpServerState(McpServerConfig config) : config(std::move(config)) {}

    McpServerConfig config;
    McpServerStatus status = McpServerStatus::disconnected;
    QList<McpTool> tools;
    std::optional<QString> error;
    // What the last failed connection knew besides its text: the HTTP status the server
    // answered with, or the code its process exited with.
    std::optional<int> httpStatus;
    std::optional<int> exitCode;
};

using McpServerStatePtr = std::shared_ptr<McpServerState>;
// A record as the views see it: live, but changed by the service only.
using McpServerStateView = std::shared_ptr<const McpServerState>;
