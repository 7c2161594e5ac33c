// Start-up cost of the whole app (settings, web search and MCP loads, the home screen with its
// history) against a bare QMainWindow of the same size: each iteration starts a fresh process of
// this binary, which shows its window and reports once the first frame has been painted; the time
// runs from starting the process to that report. The data folder holds 1,000 conversations and an
// MCP server that never answers. The app child then opens a conversation of about 20,000 tokens,
// idles for a moment and reports its resident memory.
#include "app_info.h"
#include "controllers/chat_provider.h"
#include "app_providers.h"
#include "mcp/mcp_service.h"
#include "my_app.h"
#include "platform/platform_layers.h"
#include "services/conversation_service.h"

#include <QDir>
#include <QTemporaryDir>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QProcess>
#include <QStackedWidget>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

qint64 _residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

QString _openId;

// Reports the first frame: the first paint pass of the window's widgets has finished.
class FirstFrameProbe : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            _seen = true;
            QTimer::singleShot(0, [] {
                fputs("frame\n", stdout);
                fflush(stdout);
                if (MyApp *app = navigatorKey(); app && !_openId.isEmpty())
                    app->providers()->chatProvider()->loadChat(_openId);
                // Idle a while, then the resident memory.
                QTimer::singleShot(1500, [] {
                    fprintf(stdout, "rss %lld\n", static_cast<long long>(_residentKb()));
                    fflush(stdout);
                    QCoreApplication::quit();
                });
            });
        }
        return false;
    }

private:
    bool _seen = false;
};

int _child(int argc, char **argv, bool app)
{
    QApplication application(argc, argv);
    FirstFrameProbe probe;
    application.installEventFilter(&probe);
    if (app) {
        // As main does.
        initApplicationInfo();
        installPlatformLayers();
        startApplication();
    } else {
        auto *window = new QMainWindow;
        window->resize(1000, 700);
        window->setCentralWidget(new QWidget);
        window->show();
    }
    return application.exec();
}

struct ChildRun {
    double firstFrameMs = 0;
    double residentMb = 0;
};

ChildRun _runChild(const char *which)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child=%1").arg(QLatin1String(which)), QStringLiteral("--open=") + _openId});
    ChildRun run;
    while (child.waitForReadyRead(30000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            if (line == "frame")
                run.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
            else if (line.startsWith("rss "))
                run.residentMb = line.mid(4).toDouble() / 1024.0;
        }
        if (run.residentMb > 0)
            break;
    }
    child.waitForFinished(10000);
    return run;
}

void _firstFrame(benchmark::State &state, const char *which)
{
    double rss = 0;
    for (auto _ : state) {
        const ChildRun run = _runChild(which);
        if (run.firstFrameMs <= 0) {
            state.SkipWithError("the window never painted");
            return;
        }
        state.SetIterationTime(run.firstFrameMs / 1000.0);
        rss = std::max(rss, run.residentMb);
    }
    state.counters["idle_rss_MB"] = rss;
}

void BM_FirstFrameBareMainWindow(benchmark::State &state) { _firstFrame(state, "bare"); }
void BM_FirstFrameApp(benchmark::State &state) { _firstFrame(state, "app"); }

// Both in one run, so both see the same machine and the same load.
BENCHMARK(BM_FirstFrameBareMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FirstFrameApp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

// The data folder of the children: 1,000 short conversations, one long one, a silent MCP server.
QString _prepareDataFolder(QTemporaryDir &home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 1000; ++i) {
        Conversation c(ConversationMode::ask);
        c.title = QStringLiteral("Conversation %1").arg(i);
        c.updatedAt = now.addSecs(-600 * i);
        c.messages.append(std::make_shared<ChatMessage>(MessageRole::user, QStringLiteral("question %1").arg(i)));
        c.messages.append(std::make_shared<ChatMessage>(MessageRole::assistant, QStringLiteral("answer %1").arg(i)));
        ConversationService::instance().saveConversation(c);
    }
    // About 20,000 tokens: 40 answers of some 2,000 characters of Markdown each.
    Conversation big(ConversationMode::ask);
    big.title = QStringLiteral("Long conversation");
    big.updatedAt = now;
    const QString paragraph = QStringLiteral("The **request pipeline** reads the stream, joins the `text` chunks and "
                                             "saves the answer at the end; tool calls run in order. ");
    for (int i = 0; i < 40; ++i) {
        big.messages.append(std::make_shared<ChatMessage>(MessageRole::user, QStringLiteral("Part %1, please.").arg(i)));
        big.messages.append(std::make_shared<ChatMessage>(
            MessageRole::assistant, QStringLiteral("## Part %1\n\n").arg(i) + paragraph.repeated(18)
                                        + QStringLiteral("\n\n```cpp\nint part = %1;\n```\n").arg(i)));
    }
    ConversationService::instance().saveConversation(big);
    McpService mcp;
    McpServerConfig silent;
    silent.name = QStringLiteral("silent");
    silent.command = QStringLiteral("sleep");
    silent.args = {QStringLiteral("3600")};
    mcp.addServer(silent);
    mcp.dispose();
    return big.id;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--open=", 7) == 0)
            _openId = QString::fromUtf8(argv[i] + 7);
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child=app") == 0)
            return _child(argc, argv, true);
        if (std::strcmp(argv[i], "--child=bare") == 0)
            return _child(argc, argv, false);
    }
    QTemporaryDir home;
    QCoreApplication app(argc, argv);
    initApplicationInfo();
    _openId = _prepareDataFolder(home);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
