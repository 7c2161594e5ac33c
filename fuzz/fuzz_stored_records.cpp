// Every kind of stored record read from arbitrary bytes: the first byte chooses the kind, the rest
// is the stored text. A record that reads must write a text that reads again to a record that
// writes the same text: nothing the app stores is lost or changed at its next start. Runs in
// Berlin time so that local times in a daylight-saving gap come up.
#include "mcp/mcp_server_config.h"
#include "models/app_config.h"
#include "models/chat_message.h"
#include "models/conversation.h"
#include "models/model_config.h"
#include "models/quick_input.h"
#include "web_search/web_search_config.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>

namespace {

// Reads the stored text and writes the record again; throws what the reader throws.
using RoundTrip = std::function<QByteArray(const QByteArray &)>;

template <class Read, class Write> RoundTrip viaJson(Read read, Write write)
{
    return [read, write](const QByteArray &stored) { return json::toPrettyBytes(write(read(json::parse(stored)))); };
}

const RoundTrip &roundTrip(uint8_t kind)
{
    static const RoundTrip kinds[] = {
        viaJson([](const Json &j) { return ChatMessage::fromStorageJson(j); },
                [](const ChatMessage &m) { return m.toStorageJson(); }),
        viaJson([](const Json &j) { return Conversation::fromJson(j); },
                [](const Conversation &c) { return c.toJson(); }),
        viaJson([](const Json &j) { return ModelConfig::fromJson(j); }, [](const ModelConfig &m) { return m.toJson(); }),
        viaJson([](const Json &j) { return QuickInput::fromJson(j); }, [](const QuickInput &q) { return q.toJson(); }),
        viaJson([](const Json &j) { return McpServerConfig::fromJson(j); },
                [](const McpServerConfig &c) { return c.toJson(); }),
        [](const QByteArray &stored) { return WebSearchConfig::decode(QString::fromUtf8(stored)).encode().toUtf8(); },
        viaJson(
            [](const Json &j) {
                AppConfig config;
                config.readJson(j);
                return config;
            },
            [](const AppConfig &c) { return c.toJson(); }),
    };
    return kinds[kind % std::size(kinds)];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const RoundTrip &write = roundTrip(data[0]);
    QByteArray first;
    try {
        first = write(QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    } catch (const std::exception &) {
        return 0; // not a record of this kind: the reader refused it
    }
    QByteArray second;
    try {
        second = write(first);
    } catch (const std::exception &) {
        std::abort(); // the app wrote a record it cannot read back
    }
    if (second != first)
        std::abort();
    return 0;
}
