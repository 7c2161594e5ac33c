// Conversation files at scale: listing 1000 conversations of 200 messages (time and the memory
// the listing needs above the process's baseline), through the summary index and with the index
// gone (every file read), each once with the files in the page cache (as on a second open) and
// once with them dropped from it before every listing (as on the first start after boot); and
// saving one 200-message conversation, the index of the 1000 written with it.
#include "app_info.h"
#include "own_process.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kConversations = 1000;
constexpr int kMessages = 200;

ConversationPtr sampleConversation(int index)
{
    auto c = std::make_shared<Conversation>(ConversationMode::ask, QStringLiteral("17300000000000001234"));
    c->id = QString::number(1730000000000LL + index) + QStringLiteral("000100042");
    c->title = QStringLiteral("如何在 C++ 中实现 RAII 模式 %1").arg(index);
    c->updatedAt = c->createdAt.addSecs(index);
    const QString question =
        QStringLiteral("请解释一下这段代码为什么会泄漏内存，以及应该怎样修改？ Please keep it short. ");
    const QString answer = QStringLiteral(
        "这段代码在异常路径上没有释放资源。建议使用 `std::unique_ptr` 管理所有权：\n\n```cpp\nauto p = "
        "std::make_unique<Widget>();\n```\n\nThe destructor then runs on every path, including when an exception "
        "is thrown, so the resource is always released. 另外，构造函数中分配的句柄也应包装起来。\n");
    for (int m = 0; m < kMessages; ++m) {
        const bool user = m % 2 == 0;
        auto message = makeMessage(user ? MessageRole::user : MessageRole::assistant, user ? question : answer);
        if (!user) {
            message->inputTokens = 1200 + m;
            message->outputTokens = 300;
        }
        c->messages.append(message);
    }
    return c;
}

// The listing settles on the event loop (it reads on a worker thread).
template <class T> T awaited(const Future<T> &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (future.hasError())
        std::rethrow_exception(future.error());
    return future.value();
}

void writeConversations()
{
    static bool written = false;
    if (written)
        return;
    for (int i = 0; i < kConversations; ++i) {
        ConversationPtr c = sampleConversation(i);
        awaited(ConversationService::instance().saveConversation(*c));
    }
    awaited(ConversationService::instance().whenIdle());
    written = true;
}

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QString askFolder() { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/conversations/ask"); }
QString askIndex()
{
    return AppDirectories::getAppSupportDirectory() + QStringLiteral("/conversations/ask-summaries.json");
}

// Writes the files back and asks the kernel to drop their pages, so the next read comes from disk.
// Needs no privileges, unlike dropping the whole system's caches.
void dropFromPageCache()
{
    QFileInfoList files = QDir(askFolder()).entryInfoList(QDir::Files);
    files.append(QFileInfo(askIndex()));
    for (const QFileInfo &f : files) {
        const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void listConversations(benchmark::State &state, bool coldCache, bool indexed, const char *name)
{
    if (runInOwnProcess(state, name))
        return;
    writeConversations();
    if (indexed)
        awaited(ConversationService::instance().loadConversationList(ConversationMode::ask));
    qint64 worstPeakKb = 0;
    qint64 bytes = 0;
    for (const QFileInfo &f : QDir(askFolder()).entryInfoList(QDir::Files))
        bytes += f.size();
    for (auto _ : state) {
        if (coldCache || !indexed) {
            state.PauseTiming();
            if (!indexed)
                QFile::remove(askIndex());
            if (coldCache)
                dropFromPageCache();
            state.ResumeTiming();
        }
        resetPeakMemory();
        const qint64 baseline = statusKb("VmRSS:");
        const auto list = awaited(ConversationService::instance().loadConversationList(ConversationMode::ask));
        const qint64 peak = statusKb("VmHWM:");
        worstPeakKb = std::max(worstPeakKb, peak - baseline);
        if (list.size() != kConversations || !list.front()->messages.isEmpty())
            state.SkipWithError("the list is not 1000 summaries");
        benchmark::DoNotOptimize(list);
    }
    state.counters["peak_MB_above_baseline"] = double(worstPeakKb) / 1024.0;
    state.counters["files_MB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_ListConversationsIndexedWarmPageCache(benchmark::State &state)
{
    listConversations(state, false, true, "BM_ListConversationsIndexedWarmPageCache");
}
BENCHMARK(BM_ListConversationsIndexedWarmPageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListConversationsIndexedColdPageCache(benchmark::State &state)
{
    listConversations(state, true, true, "BM_ListConversationsIndexedColdPageCache");
}
BENCHMARK(BM_ListConversationsIndexedColdPageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListConversationsNoIndexWarmPageCache(benchmark::State &state)
{
    listConversations(state, false, false, "BM_ListConversationsNoIndexWarmPageCache");
}
BENCHMARK(BM_ListConversationsNoIndexWarmPageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListConversationsNoIndexColdPageCache(benchmark::State &state)
{
    listConversations(state, true, false, "BM_ListConversationsNoIndexColdPageCache");
}
BENCHMARK(BM_ListConversationsNoIndexColdPageCache)->Unit(benchmark::kMillisecond)->Iterations(5);

// The file of one 200-message conversation, its last answer one word longer each time (an
// unchanged one is not written again), and the index of the 1000 beside it; until both are on disk.
void BM_SaveChangedConversationAndIndexOf1000(benchmark::State &state)
{
    writeConversations();
    awaited(ConversationService::instance().loadConversationList(ConversationMode::ask));
    ConversationPtr c = sampleConversation(kConversations + 1);
    for (auto _ : state) {
        c->messages.last()->content += QStringLiteral(" more");
        awaited(ConversationService::instance().saveConversation(*c));
        awaited(ConversationService::instance().whenIdle());
    }
}
BENCHMARK(BM_SaveChangedConversationAndIndexOf1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Never the user's data folder: a scratch home for the whole run.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/solvane-bench-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QCoreApplication app(argc, argv);
    initApplicationInfo();
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
