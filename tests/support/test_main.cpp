#include "test_main.h"

#include "app_info.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace testsupport {

static QTemporaryDir *_home = nullptr;

void prepareEnvironment()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    _home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/solvane-test-XXXXXX"));
    const QString home = _home->path();
    QDir(home).mkpath(QStringLiteral(".local/share"));
    QDir(home).mkpath(QStringLiteral(".config"));
    QDir(home).mkpath(QStringLiteral(".cache"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    std::atexit([] {
        delete _home;
        _home = nullptr;
    });
}

void initApp() { initApplicationInfo(); }

namespace {

using TestRuns = std::map<std::string, int (*)(int, char **)>;

// Filled while the program's static objects are made, before main().
TestRuns &testRuns()
{
    static TestRuns runs;
    return runs;
}

} // namespace

bool registerTest(const char *name, int (*run)(int argc, char **argv))
{
    return testRuns().emplace(name, run).second;
}

QString homeDir() { return _home ? _home->path() : QDir::homePath(); }

QString fixturePath(const QString &relative)
{
    return QStringLiteral(SOLVANE_FIXTURES_DIR "/") + relative;
}

QByteArray readFixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relative));
    return f.readAll();
}


} // namespace testsupport

// The test named by the link the program was started through, else by its first argument (left
// out of what QtTest sees), else by SOLVANE_TEST_RUN. That variable names the test for the
// processes the test starts from its own program (QCoreApplication::applicationFilePath()).
int main(int argc, char **argv)
{
    const testsupport::TestRuns &runs = testsupport::testRuns();
    const char *slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string started = argc > 0 ? std::string(slash ? slash + 1 : argv[0]) : std::string();
    const auto run = [](const auto &entry, int count, char **args) {
        setenv("SOLVANE_TEST_RUN", entry.first.c_str(), 1);
        return entry.second(count, args);
    };
    if (const auto it = runs.find(started); it != runs.end())
        return run(*it, argc, argv);
    if (argc > 1) {
        if (const auto it = runs.find(argv[1]); it != runs.end()) {
            argv[1] = argv[0];
            return run(*it, argc - 1, argv + 1);
        }
    }
    if (const char *named = std::getenv("SOLVANE_TEST_RUN")) {
        if (const auto it = runs.find(named); it != runs.end())
            return run(*it, argc, argv);
    }
    std::fprintf(stderr, "Usage: %s <test> [QtTest options], or start it as the test's link. Tests:\n",
                 started.c_str());
    for (const auto &entry : runs)
        std::fprintf(stderr, "  %s\n", entry.first.c_str());
    return 2;
}
