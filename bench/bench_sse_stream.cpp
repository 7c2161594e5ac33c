// Speed of the Chat Completions stream path: socket bytes -> strict UTF-8 -> event blocks -> events.
#include "llm/providers/proxy_provider.h"
#include "reader_pipeline.h"

#include <solvane_base/sse_framer.h>
#include <solvane_base/utf8_decoder.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

QByteArray textChunk(const QByteArray &content)
{
    return "data: {\"id\":\"chatcmpl-ABfw031mOJeYCSHe4yI2ZjOA6kMJL\",\"object\":\"chat.completion.chunk\",\"created\":"
           "1727346168,\"model\":\"gpt-4o-2024-08-06\",\"system_fingerprint\":\"fp_5050236cbd\",\"choices\":[{\"index\":0,"
           "\"delta\":{\"content\":\"" +
           content + "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
}

// A realistic reply: many small deltas, some of them Chinese, about `bytes` long.
QByteArray realisticStream(qsizetype bytes)
{
    const QList<QByteArray> words = {" unable", " to", " provide", "你好", "，世界", " weather", " app", "."};
    QByteArray out;
    for (int i = 0; out.size() < bytes; ++i)
        out += textChunk(words[i % words.size()]);
    return out + "data: [DONE]\n\n";
}

struct Pipeline : ReaderPipeline {
    Pipeline() : ReaderPipeline(ProxyProvider::makeReplyReader()) {}
};

// Target: at least 50 MB/s of event-stream bytes to text events.
void BM_StreamThroughput(benchmark::State &state)
{
    const QByteArray data = realisticStream(4 << 20);
    for (auto _ : state) {
        Pipeline p;
        p.feedInPieces(data, state.range(0));
        benchmark::DoNotOptimize(p.texts);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_StreamThroughput)->Arg(1 << 10)->Arg(16 << 10)->Unit(benchmark::kMillisecond);

// Block sizes of 2 to 8 MB, whose times should grow in proportion.
void largeBlockSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(2 << 20)->Arg(4 << 20)->Arg(6 << 20)->Arg(8 << 20)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
}

QByteArray bigBlock(qsizetype bytes)
{
    QByteArray content(bytes, 'x');
    for (qsizetype i = 0; i < bytes; i += 97)
        content[i] = ' ';
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + content + "\"}}]}\n\n";
}

// Target: one 8 MB block in 1 KB pieces framed in under 100 ms, linear in the block size.
void BM_LargeBlockFraming(benchmark::State &state)
{
    const QByteArray block = bigBlock(state.range(0));
    for (auto _ : state) {
        Utf8StreamDecoder decoder;
        SseFramer framer;
        QByteArray chunk, storage;
        qsizetype blocks = 0;
        for (qsizetype at = 0; at < block.size(); at += 1024) {
            decoder.decode(block.sliced(at, qMin<qsizetype>(1024, block.size() - at)), chunk);
            framer.append(chunk);
            while (auto b = framer.nextBlock()) {
                benchmark::DoNotOptimize(SseFramer::blockPayload(*b, storage));
                ++blocks;
            }
        }
        if (blocks != 1)
            std::abort();
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_LargeBlockFraming)->Apply(largeBlockSizes);

// The same blocks through the whole reader, each JSON text decoded into one text event: linear
// in the block size up to the text event, not only through framing.
void BM_LargeBlockToTextEvent(benchmark::State &state)
{
    const QByteArray block = bigBlock(state.range(0));
    for (auto _ : state) {
        Pipeline p;
        p.feedInPieces(block, 1024);
        if (p.texts != 1)
            std::abort();
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_LargeBlockToTextEvent)->Apply(largeBlockSizes);

// Target: under 1 ms at the median from a block's last byte to its text event (in process).
void BM_LastByteToTextEvent(benchmark::State &state)
{
    const QByteArray block = textChunk("latency");
    Pipeline p;
    for (auto _ : state) {
        p.feed(block.first(block.size() - 1));
        const qint64 before = p.texts;
        const auto t0 = std::chrono::steady_clock::now();
        p.feed(block.last(1));
        const auto t1 = std::chrono::steady_clock::now();
        if (p.texts != before + 1)
            std::abort();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_LastByteToTextEvent)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The same over a real loopback socket and the request frame: from the server writing a block's
// last byte to the listener receiving its text event (an upper bound: it includes the kernel and
// the event loop).
void BM_SocketLastByteToTextEvent(benchmark::State &state)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    QTcpSocket *peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { peer = server.nextPendingConnection(); });

    LLMConfig config;
    config.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    config.model = QStringLiteral("m");
    auto provider = std::make_shared<ProxyProvider>(config);
    qint64 texts = 0;
    StreamSubscription sub =
        provider->chat({makeMessage(MessageRole::user, QStringLiteral("hi"))}, QStringLiteral("S"), nullptr)
            .listen([&](const StreamEvent &e) { texts += e.type == StreamEventType::text; });

    QByteArray request;
    while (!peer || !request.contains("\r\n\r\n")) {
        QCoreApplication::processEvents();
        if (peer)
            request += peer->readAll();
    }
    peer->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    peer->flush();

    const QByteArray block = textChunk("latency");
    const QByteArray head = QByteArray::number(block.size(), 16) + "\r\n";
    for (auto _ : state) {
        peer->write(head + block.first(block.size() - 1));
        peer->flush();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(); // let the client take everything but the last byte
        const qint64 before = texts;
        const auto t0 = std::chrono::steady_clock::now();
        peer->write(block.last(1) + "\r\n");
        peer->flush();
        while (texts == before)
            QCoreApplication::processEvents();
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    sub.cancel();
}
BENCHMARK(BM_SocketLastByteToTextEvent)
    ->UseManualTime()
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
