// Event-stream replies and server entries come from outside: neither may crash.
#include "mcp/mcp_server_config.h"
#include "mcp/mcp_transport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // Split into chunks at a position taken from the input, as reads would.
    const qsizetype cut = size ? qsizetype(data[0]) % (bytes.size() + 1) : 0;
    McpEventStream parser;
    parser.feed(bytes.left(cut));
    parser.feed(bytes.mid(cut));

    LineSplitter lines(LineEnds::any);
    lines.feed(bytes.left(cut));
    lines.feed(bytes.mid(cut));
    lines.finish();

    if (auto value = json::tryParse(bytes)) {
        try {
            McpServerConfig::fromJson(*value).toJson();
        } catch (const JsonReadError &) {
        }
        try {
            McpTool::fromJson(*value);
        } catch (const JsonReadError &) {
        }
    }
    return 0;
}
