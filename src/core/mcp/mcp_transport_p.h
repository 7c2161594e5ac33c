#pragma once

#include "mcp/mcp_transport.h"

// The tests' way to the search path a server's child is started with.
class StdioMcpTransportTestSeam {
public:
    static QString augmentPath(const QString &path);
};

inline QString StdioMcpTransportTestSeam::augmentPath(const QString &path)
{
    return StdioMcpTransport::_augmentPath(path);
}
