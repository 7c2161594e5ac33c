#include "test_main.h"

#include "app_info.h"
#include "utils/background_work.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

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
    // No test reaches the desktop's secret store; the one that needs a store starts its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + QStringLiteral("/no-bus")).toUtf8());
    std::atexit([] {
        delete _home;
        _home = nullptr;
    });
}

void initApp()
{
    initApplicationInfo();
    // As the application does before it ends: work still under way on a worker thread (a
    // conversation being written) ends before the process does.
    qAddPostRoutine([] { waitForBackgroundWork(); });
}

QString homeDir() { return _home ? _home->path() : QDir::homePath(); }

QString fixturePath(const QString &relative) { return QStringLiteral(SOLVANE_FIXTURES_DIR "/") + relative; }

QByteArray readFixture(const QString &relative)
{
    QFile f(fixturePath(relative));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(relative));
    return f.readAll();
}

} // namespace testsupport
