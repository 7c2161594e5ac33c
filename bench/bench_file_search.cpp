// grep_search and search_files over a 20,000-file tree with a node_modules and a .git to skip.
#include "services/tool_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir *_tree = nullptr;

void _write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// 200 source folders of 90 files, 1,000 files in node_modules and 800 in .git.
const QString &_workspace()
{
    static const QString root = [] {
        _tree = new QTemporaryDir();
        const QString ws = _tree->path();
        QByteArray body;
        for (int line = 0; line < 40; ++line)
            body += "int value_" + QByteArray::number(line) + " = compute(" + QByteArray::number(line) +
                    "); // filler text\n";
        for (int d = 0; d < 200; ++d) {
            const QString dir = ws + QStringLiteral("/src/module_%1/part").arg(d);
            QDir().mkpath(dir);
            for (int f = 0; f < 90; ++f) {
                QByteArray content = body;
                if (f % 45 == 0)
                    content += "const needle = 42;\n";
                _write(dir + QStringLiteral("/file_%1.cpp").arg(f), content);
            }
        }
        for (int d = 0; d < 10; ++d) {
            const QString dir = ws + QStringLiteral("/node_modules/pkg_%1/lib").arg(d);
            QDir().mkpath(dir);
            for (int f = 0; f < 100; ++f)
                _write(dir + QStringLiteral("/index_%1.js").arg(f), body + "needle\n");
        }
        for (int d = 0; d < 8; ++d) {
            const QString dir = ws + QStringLiteral("/.git/objects/%1").arg(d, 2, 10, QLatin1Char('0'));
            QDir().mkpath(dir);
            for (int f = 0; f < 100; ++f)
                _write(dir + QStringLiteral("/obj_%1").arg(f), "needle\n");
        }
        return ws;
    }();
    return root;
}

// The tools work on a worker; the event loop brings the result.
QString _await(const Future<QString> &result)
{
    while (!result.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return result.value();
}

void BM_GrepSearch(benchmark::State &state)
{
    ToolService tools(_workspace());
    const Json args = Json::parse(R"({"query":"needle\\s*=","max_results":1000})");
    for (auto _ : state) {
        const QString result = _await(tools.executeTool(QStringLiteral("grep_search"), args));
        if (!result.contains(QStringLiteral("\"match_count\":400")))
            state.SkipWithError("unexpected grep result");
        benchmark::DoNotOptimize(result);
    }
}

void BM_SearchFiles(benchmark::State &state)
{
    ToolService tools(_workspace());
    const Json args = Json::parse(R"({"pattern":"file_1\\d\\.cpp$"})");
    for (auto _ : state) {
        const QString result = _await(tools.executeTool(QStringLiteral("search_files"), args));
        if (!result.contains(QStringLiteral("\"count\":2000")))
            state.SkipWithError("unexpected search result");
        benchmark::DoNotOptimize(result);
    }
}

} // namespace

BENCHMARK(BM_GrepSearch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete _tree;
    return 0;
}
