// A tool call whose reply is one 100 MB line (tests/support/mcp_hostile_server.mjs over stdio):
// the time until the call has its answer, the longest the event loop was held meanwhile, and how
// much the peak memory of this process grew. Targets: no stall over 100 ms, no growth past a few
// times the message limit.
#include "mcp/mcp_client.h"
#include "mcp/mcp_transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Reads the kernel's VmHWM figure, the peak resident size in kB. For a line like "VmHWM:   51200
// kB", mid(6) drops the label and the first word after trimming gives 51200. An unreadable file or
// a missing line gives 0.
qint64 peakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// Writing 5 sets the peak back to the current resident size, so each iteration measures its own
// growth. If the file can't be opened, the earlier peak stands and only growth beyond it shows.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Runs this thread's event loop until the future settles, with a value or an error; there is no
// time limit.
template <class F> void await(const F &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void BM_McpHugeReplyLine(benchmark::State &state)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // The megabyte argument becomes bytes: 100 << 20 is 104857600.
    auto *transport =
        new StdioMcpTransport(node, {QStringLiteral(SOLVANE_SOURCE_DIR "/tests/support/mcp_hostile_server.mjs")},
                              {{QStringLiteral("HUGE_BYTES"), QString::number(state.range(0) << 20)}});
    McpClient client(makeMcpTransportPtr(transport));
    await(transport->connect());
    await(client.initialize());

    double longestStallMs = 0;
    qint64 growthKb = 0;
    qint64 resultBytes = 0;
    for (auto _ : state) {
        resetPeak();
        const qint64 before = peakKilobytes();
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        // Each tick records the gap since the last one: a loop held for 80 ms shows as a gap of
        // about 80 ms.
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        tick.start(1);
        const Future<QString> call = client.callTool(QStringLiteral("huge"), Json::object());
        await(call);
        tick.stop();
        // Counts the stretch after the last tick, which no further tick would record.
        longestStallMs = std::max(longestStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        growthKb = std::max(growthKb, peakKilobytes() - before);
        resultBytes = call.hasError() ? 0 : call.value().size();
    }
    state.counters["longest_stall_ms"] = longestStallMs;
    state.counters["peak_growth_MB"] = double(growthKb) / 1024.0;
    state.counters["result_chars"] = double(resultBytes);
    await(client.close());
}
// Wall time, because much of the wait is for the server process, which this process's CPU time
// leaves out.
BENCHMARK(BM_McpHugeReplyLine)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
