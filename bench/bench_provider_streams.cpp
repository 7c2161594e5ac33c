// Speed of the Responses, Anthropic Messages and Gemini stream paths: strict UTF-8, framing and
// decoding of each protocol's own reply format into events. Targets: at least 50 MB/s, and
// linear time for one 8 MB event arriving in 1 KB pieces.
#include "llm/providers/anthropic_provider.h"
#include "llm/providers/gemini_provider.h"
#include "llm/providers/openai_provider.h"
#include "reader_pipeline.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// The values 0, 1 and 2 are also the benchmark arguments: BM_Throughput runs DenseRange(0, 2) and
// casts each number back, and its argument label lists the names in this order. A new value needs
// both extended.
enum Protocol { responses, anthropic, gemini };

// The words go into JSON strings as they are, so none may hold a quote, a backslash or a control
// character. The Chinese ones take three bytes a character, so the edge of a piece can fall inside
// one.
const QList<QByteArray> kWords = {" unable", " to", " provide", "你好", "，世界", " weather", " app", "."};

QByteArray textEvent(Protocol protocol, const QByteArray &text)
{
    switch (protocol) {
    case responses:
        return "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"sequence_number\":"
               "12,\"item_id\":\"msg_68d9303fe7fc819ea999bda43617404203aa6e5a972b3b23\",\"output_index\":1,"
               "\"content_index\":0,\"delta\":\"" +
               text + "\",\"logprobs\":[],\"obfuscation\":\"4FZhoGBnjNsYATZ\"}\n\n";
    case anthropic:
        return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":"
               "\"text_delta\",\"text\":\"" +
               text + "\"}}\n\n";
    case gemini:
        // A Gemini event is a bare element of a JSON array, with no separator of its own. The
        // callers put the opening bracket before the first one and realisticStream the commas
        // between them, while the other two protocols end each event with a blank line.
        return "{\n  \"candidates\": [\n    {\n      \"content\": {\n        \"parts\": [\n          {\n            "
               "\"text\": \"" +
               text +
               "\"\n          }\n        ],\n        \"role\": \"model\"\n      }\n    }\n  ],\n  "
               "\"usageMetadata\": {\n    \"promptTokenCount\": 7,\n    \"totalTokenCount\": 7\n  },\n  "
               "\"modelVersion\": \"gemini-2.0-flash\"\n}";
    }
    return {};
}

QByteArray streamEnd(Protocol protocol)
{
    switch (protocol) {
    case responses:
        return "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}}\n\n";
    case anthropic:
        return "data: {\"type\":\"message_stop\"}\n\n";
    case gemini:
        return "\n]";
    }
    return {};
}

// A realistic reply of many small text events, about `bytes` long.
QByteArray realisticStream(Protocol protocol, qsizetype bytes)
{
    QByteArray out = protocol == gemini ? "[" : "";
    // The size is checked before an event is added, so the stream passes `bytes` by less than one
    // event, and the end marker comes on top.
    for (int i = 0; out.size() < bytes; ++i) {
        if (protocol == gemini && i > 0)
            out += ",\r\n";
        out += textEvent(protocol, kWords[i % kWords.size()]);
    }
    return out + streamEnd(protocol);
}

// Makes a new reader on each call, which the ReaderPipeline takes over. The null at the end is
// reached only with a number outside the enum.
std::unique_ptr<ReplyReader> readerOf(Protocol protocol)
{
    switch (protocol) {
    case responses:
        return OpenAIProvider::makeReplyReader();
    case anthropic:
        return AnthropicProvider::makeReplyReader();
    case gemini:
        return GeminiProvider::makeReplyReader();
    }
    return nullptr;
}

void BM_Throughput(benchmark::State &state)
{
    const auto protocol = Protocol(state.range(0));
    const QByteArray data = realisticStream(protocol, 4 << 20);
    for (auto _ : state) {
        // A new pipeline for each iteration, because the stream is a complete reply with its end
        // marker and the next round has to start from the beginning.
        ReaderPipeline p(readerOf(protocol));
        p.feedInPieces(data, 16 << 10);
        benchmark::DoNotOptimize(p.texts);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Throughput)->ArgName("responses/anthropic/gemini")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// One text event whose text is `bytes` long (a space and a three-byte character in every 97
// bytes), framed, decoded and turned into one text event.
void BM_LargeEvent(benchmark::State &state)
{
    const auto protocol = Protocol(state.range(0));
    // 90 + 3 + 3 + 1 = 97 bytes. As 97 and 1024 have no common factor, the three-byte character
    // moves against the edges of the 1 KB pieces, and some edges cut through it.
    const QByteArray unit = QByteArray(90, 'x') + "你xxx ";
    // The division rounds down: 2 << 20 gives 21620 units, or 2097140 bytes, 12 fewer than asked
    // for.
    const QByteArray text = unit.repeated(state.range(1) / unit.size());
    const QByteArray data = (protocol == gemini ? "[" : "") + textEvent(protocol, text) + streamEnd(protocol);
    for (auto _ : state) {
        ReaderPipeline p(readerOf(protocol));
        p.feedInPieces(data, 1024);
        // Stops the program unless exactly one text event came out, so that a reader which drops
        // or splits the event cannot report a good time.
        if (p.texts != 1)
            std::abort();
    }
    state.SetComplexityN(state.range(1));
    state.SetBytesProcessed(state.iterations() * data.size());
}
// Each protocol is registered on its own because the complexity fit takes in all sizes of one
// registration. With the three together, one line would be fitted through three different costs.
BENCHMARK(BM_LargeEvent)
    ->ArgNames({"protocol", "bytes"})
    ->ArgsProduct({{responses}, {2 << 20, 4 << 20, 8 << 20}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeEvent)
    ->ArgNames({"protocol", "bytes"})
    ->ArgsProduct({{anthropic}, {2 << 20, 4 << 20, 8 << 20}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeEvent)
    ->ArgNames({"protocol", "bytes"})
    ->ArgsProduct({{gemini}, {2 << 20, 4 << 20, 8 << 20}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
