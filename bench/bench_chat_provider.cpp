// The chat controller's own costs with a 2,000-message conversation open: the work of a send up
// to the moment the model request would leave (messages, tools, system prompt, token estimate),
// and the handling of one streamed text chunk.
#include "controllers/chat_provider.h"
#include "llm/llm_client.h"
#include "services/conversation_service.h"
#include "llm/llm_provider.h"
#include "llm/providers/proxy_provider.h"
#include "probe_provider.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

ConversationPtr bigConversation(ConversationMode mode)
{
    auto c = std::make_shared<Conversation>(mode);
    const QString question =
        QStringLiteral("请解释一下这段代码为什么会泄漏内存，以及应该怎样修改？ Please keep it short.");
    const QString answer = QStringLiteral("这段代码在异常路径上没有释放资源。建议使用 `std::unique_ptr` 管理所有权。"
                                          "The destructor then runs on every path, so the resource is released.\n");
    for (int i = 0; i < 2000; ++i) {
        auto m =
            std::make_shared<ChatMessage>(i % 2 ? MessageRole::assistant : MessageRole::user, i % 2 ? answer : question);
        m->status = MessageStatus::done;
        c->messages.append(m);
    }
    return c;
}

template <class T> void settle(const Future<T> &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Setup {
    std::shared_ptr<ProbeProvider> probe = std::make_shared<ProbeProvider>();
    ChatProvider provider;

    // The controller's clients go through the probe unless `clients` says otherwise; the big
    // conversation is opened from its file, and one untimed send builds the client.
    explicit Setup(ConversationMode mode, ChatProvider::ClientFactory clients = {})
        : provider(clients ? std::move(clients) : [probe = probe](const LLMConfig &config) {
              return std::make_shared<LLMClient>(config, probe);
          })
    {
        settle(provider.switchMode(mode));
        const ConversationPtr big = bigConversation(mode);
        settle(ConversationService::instance().saveConversation(*big));
        settle(provider.loadChat(big->id));
        finish(provider.sendMessage(QStringLiteral("warm-up")));
    }

    // Ends the running request as the stream would and waits until its conversation is saved;
    // then takes the two new messages back out so every round starts from 2,000.
    void finish(const Future<Unit> &sent)
    {
        probe->emitter.end(); // nothing when the request went to a real adapter
        settle(sent);
        auto &messages = provider.currentConversation()->messages;
        messages.removeLast();
        messages.removeLast();
    }
};

void BM_SendUntilRequestLeaves(benchmark::State &state)
{
    Setup setup(state.range(0) ? ConversationMode::agent : ConversationMode::ask);
    for (auto _ : state) {
        setup.probe->sentAt.reset();
        const auto start = Clock::now();
        const Future<Unit> sent = setup.provider.sendMessage(QStringLiteral("下一个问题 next question"));
        if (!setup.probe->sentAt) {
            state.SkipWithError("the request did not leave inside sendMessage");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*setup.probe->sentAt - start).count());
        setup.finish(sent);
    }
    state.SetLabel(state.range(0) ? "agent, 11 tools" : "ask");
}
BENCHMARK(BM_SendUntilRequestLeaves)->Arg(0)->Arg(1)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same send over the real Chat Completions adapter (request body of 2,000 messages included),
// timed until the first byte reaches a listening socket on 127.0.0.1.
void BM_SendUntilFirstByte(benchmark::State &state)
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::optional<Clock::time_point> firstByte;
    // Reads the whole request, then answers with an empty finished stream (the request ends normally).
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto received = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&firstByte, socket, received] {
                if (!firstByte)
                    firstByte = Clock::now();
                *received += socket->readAll();
                const qsizetype headEnd = received->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QByteArray head = received->left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                if (received->size() < headEnd + 4 + length)
                    return;
                received->clear();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 14\r\n"
                              "Connection: close\r\n\r\ndata: [DONE]\n\n");
                socket->disconnectFromHost();
            });
        }
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/v1").arg(server.serverPort());
    Setup setup(state.range(0) ? ConversationMode::agent : ConversationMode::ask, [url](LLMConfig config) {
        config.baseUrl = url;
        config.model = QStringLiteral("m");
        return std::make_shared<LLMClient>(config, std::make_shared<ProxyProvider>(config));
    });
    for (auto _ : state) {
        firstByte.reset();
        const auto start = Clock::now();
        const Future<Unit> sent = setup.provider.sendMessage(QStringLiteral("下一个问题 next question"));
        while (!sent.isSettled())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!firstByte) {
            state.SkipWithError("the request never reached the socket");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*firstByte - start).count());
        auto &messages = setup.provider.currentConversation()->messages;
        messages.removeLast();
        messages.removeLast();
    }
    state.SetLabel(state.range(0) ? "agent, 11 tools" : "ask");
}
BENCHMARK(BM_SendUntilFirstByte)->Arg(0)->Arg(1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextChunk(benchmark::State &state)
{
    Setup setup(ConversationMode::ask);
    const Future<Unit> sent = setup.provider.sendMessage(QStringLiteral("stream please"));
    const StreamEvent chunk = StreamEvent::makeText(QStringLiteral("一段流式文本 a streamed chunk "));
    for (auto _ : state)
        setup.probe->emitter.push(chunk);
    setup.finish(sent);
}
BENCHMARK(BM_TextChunk)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
