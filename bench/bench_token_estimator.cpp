// estimateInputTokens over about 1 MB of mixed ASCII, CJK and emoji; conversation JSON write/read.
#include "models/conversation.h"
#include "services/token_estimator.h"

#include <benchmark/benchmark.h>

// Alternates user and assistant messages. Each text repeats the piece until it has at least
// approxChars UTF-16 units, so it can run over by less than one piece; the emoji counts as two
// units.
static ChatMessageList makeMessages(int count, int approxChars)
{
    const QString piece = QStringLiteral("Hello world, 你好世界，こんにちは 안녕 😀 code: int x = 42; ");
    ChatMessageList messages;
    for (int i = 0; i < count; ++i) {
        QString text;
        while (text.size() < approxChars)
            text += piece;
        auto m = makeMessage(i % 2 ? MessageRole::assistant : MessageRole::user, text);
        // Every tenth message carries a tool call, 50 in 500 messages. Its arguments are a JSON
        // tree, while the result is a string that holds JSON text, so its quotes have to be
        // escaped when written.
        if (i % 10 == 0) {
            ToolCall c;
            c.id = QStringLiteral("call_%1").arg(i);
            c.name = QStringLiteral("read_file");
            c.arguments = Json::parse(R"({"path":"src/main.cpp","offset":1,"limit":200})");
            c.result = QStringLiteral("{\"success\":true,\"content\":\"...\"}");
            m->toolCalls.append(c);
        }
        messages.append(m);
    }
    return messages;
}

static void BM_EstimateInputTokens(benchmark::State &state)
{
    const ChatMessageList messages = makeMessages(500, 1000); // ~0.5 M UTF-16 units
    // Counts the UTF-8 size of the message texts alone. Tool calls and the system prompt are left
    // out, so the reported rate refers to the texts.
    qint64 bytes = 0;
    for (const auto &m : messages)
        bytes += m->content.toUtf8().size();
    for (auto _ : state)
        benchmark::DoNotOptimize(estimateInputTokens(QStringLiteral("proxy"), messages, QStringLiteral("system")));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_EstimateInputTokens)->Unit(benchmark::kMillisecond);

static Conversation makeConversation()
{
    Conversation c(ConversationMode::agent, QStringLiteral("m"), QStringLiteral("/w"));
    c.messages = makeMessages(1000, 1000);
    return c;
}

// Times the whole way from conversation to text. BM_ConversationToJsonTree and BM_ConversationDump
// time its two halves, and BM_ConversationTreeDestroy the freeing of the tree, which shows where a
// change in this number comes from.
static void BM_ConversationWrite(benchmark::State &state)
{
    const Conversation c = makeConversation();
    qint64 size = 0;
    for (auto _ : state) {
        const QByteArray text = json::toPrettyBytes(c.toJson());
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["json_bytes"] = double(size);
}
BENCHMARK(BM_ConversationWrite)->Unit(benchmark::kMillisecond);

// The text is made once before the loop. Each round then covers parsing, building the conversation
// and freeing both the tree and the conversation, as they go out of scope inside the loop.
static void BM_ConversationRead(benchmark::State &state)
{
    const QByteArray text = json::toPrettyBytes(makeConversation().toJson());
    for (auto _ : state) {
        Conversation back = Conversation::fromJson(json::parse(text));
        benchmark::DoNotOptimize(back.messages.size());
    }
    state.counters["json_bytes"] = double(text.size());
}
BENCHMARK(BM_ConversationRead)->Unit(benchmark::kMillisecond);

// The tree is destroyed at the end of each round, so this time includes the freeing that
// BM_ConversationTreeDestroy measures alone.
static void BM_ConversationToJsonTree(benchmark::State &state)
{
    const Conversation c = makeConversation();
    for (auto _ : state) {
        Json tree = c.toJson();
        benchmark::DoNotOptimize(tree.size());
    }
}
BENCHMARK(BM_ConversationToJsonTree)->Unit(benchmark::kMillisecond);

static void BM_ConversationDump(benchmark::State &state)
{
    // Built before the loop, so only the writing of the text is timed.
    const Json tree = makeConversation().toJson();
    for (auto _ : state) {
        const QByteArray text = json::toPrettyBytes(tree);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ConversationDump)->Unit(benchmark::kMillisecond);

static void BM_ConversationTreeDestroy(benchmark::State &state)
{
    const Json tree = makeConversation().toJson();
    for (auto _ : state) {
        state.PauseTiming();
        // A tree can be destroyed only once, so each round needs its own copy, made with the clock
        // stopped. Having it on the heap lets the delete be the only work after the clock starts
        // again.
        auto *copy = new Json(tree);
        state.ResumeTiming();
        delete copy;
    }
}
BENCHMARK(BM_ConversationTreeDestroy)->Unit(benchmark::kMillisecond);

// This main() creates no Qt application object, so the code measured here must do without one.
BENCHMARK_MAIN();
