// Feeds arbitrary text through the pasted-server reader and the argument text, and checks that
// what is read writes back and reads again the same, and that any argument list (the input cut
// at U+001F) reads back from its text exactly.
#include "mcp/mcp_server_exchange.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const McpExchangeReading reading = McpServerExchange::read(text);
    if (!reading.error.isEmpty() && !reading.entries.isEmpty())
        __builtin_trap(); // a failed text yields no entries
    for (const McpServerConfig &config : reading.servers()) {
        if (config.enabled)
            __builtin_trap(); // nothing pasted starts by itself
        const auto back = McpServerExchange::read(McpServerExchange::write(config, McpServerExchange::Secrets::inClear));
        if (back.servers().size() != 1 || back.servers().first().args != config.args ||
            back.servers().first().env != config.env || back.servers().first().headers != config.headers)
            __builtin_trap();
    }
    const QStringList args = splitMcpArguments(text);
    if (splitMcpArguments(joinMcpArguments(args)) != args)
        __builtin_trap();
    const QStringList list = text.split(QChar(0x1F));
    if (splitMcpArguments(joinMcpArguments(list)) != list)
        __builtin_trap(); // a list written by the dialog reads back as itself
    isAllowedMcpUrl(text);
    mcpDisplayUrl(text);
    return 0;
}
