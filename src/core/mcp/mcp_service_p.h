#pragma once

#include "mcp/mcp_service.h"

// The tests' way to the rule that names the tools of a server for the model, to the file, and
// to whether the service has ended.
class McpServiceTestSeam {
public:
    static QString toolId(const QString &serverName, const QString &toolName);
    static quint32 toolIdHash(const QByteArray &ascii);
    static QString file(const McpService &service);
    static bool isDisposed(const McpService &service);
};

inline QString McpServiceTestSeam::toolId(const QString &serverName, const QString &toolName)
{
    return McpService::_toolId(serverName, toolName);
}
inline quint32 McpServiceTestSeam::toolIdHash(const QByteArray &ascii) { return McpService::_toolIdHash(ascii); }
inline QString McpServiceTestSeam::file(const McpService &service) { return service._file(); }
inline bool McpServiceTestSeam::isDisposed(const McpService &service) { return service.isDisposed(); }
