// Start-up cost of the app's window with the shared UI pieces (theme, overlay, icons, ring,
// loading dots) against a bare QMainWindow of the same size: each iteration starts a fresh
// process of this binary, which shows its window and reports once the first frame has been
// painted; the time runs from starting the process to that report. The child then idles for a
// moment and reports its resident memory.
#include "app_info.h"
#include "my_app.h"
#include "platform/platform_layers.h"
#include "theme/app_theme.h"
#include "widgets/context_circular_indicator.h"
#include "widgets/model_icon.h"
#include "widgets/morphing_dots_loading.h"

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
        auto *window = new MyApp;
        // What the chat screen will put on screen at start: a brand icon, the ring, the dots.
        auto *home = window->navigator()->widget(0);
        auto *row = new QHBoxLayout(home);
        row->addWidget(buildModelIcon(QStringLiteral("gpt-4o"), 14, AppTheme::instance().colors().primary));
        row->addWidget(buildModelIcon(QStringLiteral("claude-3.5"), 22));
        row->addWidget(new ContextCircularIndicator(0.42, 53760, 128000));
        row->addWidget(new MorphingDotsLoading);
        row->addStretch();
        window->show();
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
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child=%1").arg(QLatin1String(which))});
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

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--child=app") == 0)
            return _child(argc, argv, true);
        if (std::strcmp(argv[i], "--child=bare") == 0)
            return _child(argc, argv, false);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
