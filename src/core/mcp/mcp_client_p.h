#pragma once

#include "mcp/mcp_client.h"

// The tests' way to a request of any method, beside the three the client sends itself.
class McpClientTestSeam {
public:
    static Future<Json> request(McpClient &client, const QString &method, const Json &params, int timeoutMs = 30000);
};

inline Future<Json> McpClientTestSeam::request(McpClient &client, const QString &method, const Json &params,
                                               int timeoutMs)
{
    return client._request(method, params, timeoutMs);
}
