// Start-up cost of the whole app as main starts it (the data folder's lock, the settings key, the
// settings, web search and MCP loads, the home screen with its history) against a bare
// QMainWindow of the same size, all in one run: each iteration starts a fresh process, which
// shows its window and reports once the first frame has been painted; the time runs from
// starting the process to that report. The app is this binary (the app's libraries and the
// benchmark library); the bare window is a program of its own that links Qt Widgets alone
// (first_frame_bare_window), so the libraries the app loads before its first frame count too. Run it under a real X server
// (xvfb-run with QT_QPA_PLATFORM=xcb) to see what users see; offscreen works too.
//
// Two data folders: an empty one (a new one for each start, as a first start finds it), and one
// with 1,000 conversations of real size (two to five
// exchanges each, the answers real ones from tests/fixtures/answers: paragraphs, lists, code,
// tables, formulas) and an MCP server that never answers. The app children report their resident
// memory after idling, the time at which the history list first shows rows, and (1,000
// conversations) the memory after then opening a conversation of about 20,000 tokens.
#include "answer_corpus.h"
#include "app_info.h"
#include "first_frame_probe.h"
#include "controllers/chat_provider.h"
#include "app_providers.h"
#include "chat/chat_history_panel.h"
#include "mcp/mcp_service.h"
#include "my_app.h"
#include "platform/font_config_warm_up.h"
#include "utils/allocator.h"
#include "screens/chat_screen.h"
#include "theme/app_theme.h"
#include "services/conversation_service.h"
#include "services/token_estimator.h"

#include <QDir>
#include <QTemporaryDir>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

QString _openId;

// Writes "list" once the wide sidebar's history shows its first row.
void _watchHistory()
{
    MyApp *app = dynamic_cast<MyApp *>(navigatorKey());
    ChatHistoryPanel *history = app && app->chatScreen() && app->chatScreen()->wideSidebar()
                                    ? app->chatScreen()->wideSidebar()->history()
                                    : nullptr;
    if (history && !history->rowIds().isEmpty()) {
        firstframe::say("list");
        return;
    }
    QTimer::singleShot(2, [] { _watchHistory(); });
}

void _reportMemory()
{
    // Idle a while, then the resident memory; then, when asked, open a conversation and again.
    QTimer::singleShot(1500, [] {
        firstframe::say("rss " + QByteArray::number(firstframe::residentKb()));
        MyApp *app = dynamic_cast<MyApp *>(navigatorKey());
        if (!app || _openId.isEmpty()) {
            firstframe::say("done");
            QCoreApplication::quit();
            return;
        }
        app->providers()->chatProvider()->loadChat(_openId);
        QTimer::singleShot(1500, [] {
            firstframe::say("rss-open " + QByteArray::number(firstframe::residentKb()));
            firstframe::say("done");
            QCoreApplication::quit();
        });
    });
}

// With FIRST_FRAME_GRAB=<prefix>: the window as the first frame shows it, in the light and then
// the dark theme (<prefix>_light.png, <prefix>_dark.png), to compare builds pixel by pixel.
void _grabThemes(const QString &prefix)
{
    MyApp *app = dynamic_cast<MyApp *>(navigatorKey());
    if (!app) {
        QCoreApplication::exit(1);
        return;
    }
    AppTheme::instance().setMode(ThemeMode::light);
    QTimer::singleShot(AppTheme::kAnimationMs + 200, app, [app, prefix] {
        app->grab().save(prefix + QStringLiteral("_light.png"));
        AppTheme::instance().setMode(ThemeMode::dark);
        QTimer::singleShot(AppTheme::kAnimationMs + 200, app, [app, prefix] {
            app->grab().save(prefix + QStringLiteral("_dark.png"));
            QCoreApplication::quit();
        });
    });
}

int _appChild(int argc, char **argv)
{
    // As main does.
    setUpAllocator();
    startFontConfigWarmUp();
    QApplication application(argc, argv);
    firstframe::FirstFrameProbe probe([] {
        if (const QString grab = qEnvironmentVariable("FIRST_FRAME_GRAB"); !grab.isEmpty()) {
            _grabThemes(grab);
            return;
        }
        if (navigatorKey())
            _watchHistory();
        _reportMemory();
    });
    application.installEventFilter(&probe);
    // As main does: the data folder's lock and the settings key come first.
    if (!launchApplication())
        return 1;
    return application.exec();
}

struct ChildRun {
    double firstFrameMs = 0;
    double listMs = 0;
    double residentMb = 0;
    double residentAfterOpenMb = 0;
};

struct Folder {
    QTemporaryDir home;
    QString openId;
};

// The bare window's program, built beside this one.
QString _bareProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/first_frame_bare_window"); }

ChildRun _runChild(bool app, const Folder *folder)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (folder) {
        env.insert(QStringLiteral("HOME"), folder->home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), folder->home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder->home.filePath(QStringLiteral("config")));
    }
    child.setProcessEnvironment(env);
    QStringList args;
    if (app)
        args << QStringLiteral("--child=app");
    if (folder && !folder->openId.isEmpty())
        args << QStringLiteral("--open=") + folder->openId;
    QElapsedTimer clock;
    clock.start();
    child.start(app ? QCoreApplication::applicationFilePath() : _bareProgram(), args);
    ChildRun run;
    bool done = false;
    while (!done && child.waitForReadyRead(30000)) {
        while (child.canReadLine()) {
            const QByteArray line = child.readLine().trimmed();
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (line == "frame")
                run.firstFrameMs = now;
            else if (line == "list")
                run.listMs = now;
            else if (line.startsWith("rss-open "))
                run.residentAfterOpenMb = line.mid(9).toDouble() / 1024.0;
            else if (line.startsWith("rss "))
                run.residentMb = line.mid(4).toDouble() / 1024.0;
            else if (line == "done")
                done = true;
        }
    }
    child.waitForFinished(10000);
    return run;
}

Folder *_emptyFolder = nullptr;
Folder *_fullFolder = nullptr;

void _firstFrame(benchmark::State &state, bool app, const Folder *folder)
{
    std::vector<double> rss, rssOpen, list;
    for (auto _ : state) {
        // A first start leaves its settings behind: the next one gets a folder of its own.
        std::unique_ptr<Folder> fresh;
        if (folder == _emptyFolder)
            fresh = std::make_unique<Folder>();
        const ChildRun run = _runChild(app, fresh ? fresh.get() : folder);
        if (run.firstFrameMs <= 0) {
            state.SkipWithError("the window never painted");
            return;
        }
        state.SetIterationTime(run.firstFrameMs / 1000.0);
        rss.push_back(run.residentMb);
        if (run.residentAfterOpenMb > 0)
            rssOpen.push_back(run.residentAfterOpenMb);
        if (run.listMs > 0)
            list.push_back(run.listMs);
    }
    const auto median = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["idle_rss_MB"] = median(rss);
    if (!rssOpen.empty())
        state.counters["rss_after_open_MB"] = median(rssOpen);
    if (!list.empty())
        state.counters["history_rows_ms"] = median(list);
}

void BM_FirstFrameBareMainWindow(benchmark::State &state) { _firstFrame(state, false, nullptr); }
void BM_FirstFrameAppEmptyDataFolder(benchmark::State &state) { _firstFrame(state, true, _emptyFolder); }
void BM_FirstFrameApp1000RealSizeConversations(benchmark::State &state) { _firstFrame(state, true, _fullFolder); }

// All in one run, so all see the same machine and about the same load.
BENCHMARK(BM_FirstFrameBareMainWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FirstFrameAppEmptyDataFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FirstFrameApp1000RealSizeConversations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void _await(const Future<Unit> &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// The data folder of the children: 1,000 conversations of real size, one long one, a silent MCP server.
// Every answer is one of the real answers of tests/fixtures/answers.
QString _fillDataFolder(const QDir &home)
{
    const QList<AnswerFile> &answers = answerCorpus();
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 1000; ++i) {
        Conversation c(ConversationMode::ask);
        c.title = QStringLiteral("Conversation %1").arg(i);
        c.updatedAt = now.addSecs(-600 * i);
        for (int m = 0; m < 2 + i % 4; ++m) {
            c.messages.append(std::make_shared<ChatMessage>(
                MessageRole::user, QStringLiteral("请问第 %1 个问题该怎么处理？What would you change first?").arg(m)));
            c.messages.append(
                std::make_shared<ChatMessage>(MessageRole::assistant, answers.at((i * 7 + m) % answers.size()).text));
        }
        _await(ConversationService::instance().saveConversation(c));
    }
    // About 20,000 tokens: real answers one after another, each after its question.
    Conversation big(ConversationMode::ask);
    big.title = QStringLiteral("Long conversation");
    big.updatedAt = now;
    for (int i = 0, tokens = 0; tokens < 20000; ++i) {
        const QString &answer = answers.at(i % answers.size()).text;
        big.messages.append(std::make_shared<ChatMessage>(MessageRole::user, QStringLiteral("Part %1, please.").arg(i)));
        big.messages.append(std::make_shared<ChatMessage>(MessageRole::assistant, answer));
        tokens += estimateTokens(answer);
    }
    _await(ConversationService::instance().saveConversation(big));
    _await(ConversationService::instance().whenIdle());
    McpService mcp;
    McpServerConfig silent;
    silent.name = QStringLiteral("silent");
    silent.command = QStringLiteral("sleep");
    silent.args = {QStringLiteral("3600")};
    mcp.addServer(silent);
    mcp.dispose();
    return big.id;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--open=", 7) == 0)
            _openId = QString::fromUtf8(argv[i] + 7);
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child=app") == 0)
            return _appChild(argc, argv);
        // The full folder alone, for starting other builds over it: says the long conversation's id.
        if (std::strncmp(argv[i], "--make-folder=", 14) == 0) {
            QCoreApplication app(argc, argv);
            initApplicationInfo();
            firstframe::say(_fillDataFolder(QDir(QString::fromLocal8Bit(argv[i] + 14))).toUtf8());
            return 0;
        }
    }
    Folder empty;
    Folder full;
    _emptyFolder = &empty;
    _fullFolder = &full;
    QCoreApplication app(argc, argv);
    initApplicationInfo();
    full.openId = _fillDataFolder(QDir(full.home.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
