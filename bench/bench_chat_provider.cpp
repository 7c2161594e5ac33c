// The chat controller's own costs with a 2,000-message conversation open: the work of a send up
// to the moment the model request would leave (messages, tools, system prompt, token estimate),
// and the handling of one streamed text chunk.
#include "controllers/chat_provider.h"
#include "llm/llm_client.h"
#include "llm/llm_provider.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the adapter: notes when the request would be sent and hands the emitter out.
class ProbeProvider : public LLMProvider {
public:
    Clock::time_point sentAt;
    StreamEmitter emitter;

    EventStream chat(const ChatMessageList &, const std::optional<QString> &, const StopControllerPtr &) override
    {
        return open();
    }
    EventStream chatWithTools(const ChatMessageList &, const QList<Tool> &, const ToolCallHandler &,
                              const std::optional<QString> &, const StopControllerPtr &) override
    {
        return open();
    }
    void stop() override {}

private:
    EventStream open()
    {
        return EventStream([this](StreamEmitter out) {
            sentAt = Clock::now();
            emitter = out;
        });
    }
};

ConversationPtr bigConversation(ConversationMode mode)
{
    auto c = std::make_shared<Conversation>(mode);
    const QString question = QStringLiteral("请解释一下这段代码为什么会泄漏内存，以及应该怎样修改？ Please keep it short.");
    const QString answer = QStringLiteral("这段代码在异常路径上没有释放资源。建议使用 `std::unique_ptr` 管理所有权。"
                                          "The destructor then runs on every path, so the resource is released.\n");
    for (int i = 0; i < 2000; ++i)
        c->messages.append(makeMessage(i % 2 ? MessageRole::assistant : MessageRole::user, i % 2 ? answer : question));
    return c;
}

struct Setup {
    ChatProvider provider;
    std::shared_ptr<ProbeProvider> probe = std::make_shared<ProbeProvider>();

    explicit Setup(ConversationMode mode)
    {
        provider.mode = mode;
        provider.toolService = std::make_shared<ToolService>(QStringLiteral("/tmp"));
        provider.llmClient = std::make_shared<LLMClient>(
            LLMClient::makeConfig(QString(), QStringLiteral("http://127.0.0.1:9/v1"), QStringLiteral("m"),
                                  ApiProvider::proxy),
            probe);
        provider._setCurrent(bigConversation(mode));
    }
    // Takes the request back out without ending it (its end would write 2,000 messages).
    void reset()
    {
        auto &messages = provider.currentConversation()->messages;
        messages.removeLast();
        messages.removeLast();
        provider.isProcessing = false;
    }
};

void BM_SendUntilRequestLeaves(benchmark::State &state)
{
    Setup setup(state.range(0) ? ConversationMode::agent : ConversationMode::ask);
    for (auto _ : state) {
        const auto start = Clock::now();
        setup.provider.sendMessage(QStringLiteral("下一个问题 next question"));
        state.SetIterationTime(std::chrono::duration<double>(setup.probe->sentAt - start).count());
        setup.reset();
    }
}
BENCHMARK(BM_SendUntilRequestLeaves)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextChunk(benchmark::State &state)
{
    Setup setup(ConversationMode::ask);
    setup.provider.sendMessage(QStringLiteral("stream please"));
    const StreamEvent chunk = StreamEvent::makeText(QStringLiteral("一段流式文本 a streamed chunk "));
    for (auto _ : state)
        setup.probe->emitter.push(chunk);
}
BENCHMARK(BM_TextChunk)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
