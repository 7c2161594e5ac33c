#include "test_main.h"

#include "build_config.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/data_folder_lock.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>

using testsupport::kOwnerFile;
using testsupport::modeBits;
using testsupport::readFile;

// Starts of the app on one data folder, each a process of its own: this executable run with
// SOLVANE_LOCK_CHILD set. "hold" takes the lock and keeps it until its input closes; "start"
// does what the app does first (the lock, then the settings key) and prints a sealed text.
namespace {

const char kChildEnv[] = "SOLVANE_LOCK_CHILD";

QString dataDir() { return AppDirectories::getAppSupportDirectory(); }

int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    const std::unique_ptr<DataFolderLock> lock = DataFolderLock::acquire(dataDir());
    if (!lock) {
        std::fputs("busy\n", stdout);
        return 0;
    }
    if (qgetenv(kChildEnv) == "hold") {
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
        return 0;
    }
    ConfigCrypto::prepareKey();
    std::fputs((ConfigCrypto::encrypt(QStringLiteral("probe")) + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
    // Still holding the lock while the other start tries.
    QThread::msleep(500);
    return 0;
}

} // namespace

class TestDataFolderLock : public QObject {
    Q_OBJECT
private slots:
    void init();
    void secondStartIsRefusedWhileTheFirstRuns();
    void lockOfAKilledStartIsTakenOver();
    void lockOfAnEarlierVersionIsRespected();
    void twoFirstStartsAtOnceMakeOneKey();

private:
    // Starts a child and returns its first line (it keeps running when it holds the lock).
    QString begin(QProcess &child, const char *mode);
};

void TestDataFolderLock::init()
{
    QDir(dataDir()).removeRecursively();
    QVERIFY(QDir().mkpath(dataDir()));
}

QString TestDataFolderLock::begin(QProcess &child, const char *mode)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), QString::fromLatin1(mode));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForStarted() ||
        !QTest::qWaitFor([&] { return child.canReadLine() || child.state() == QProcess::NotRunning; }, 60000))
        return QStringLiteral("no answer");
    return QString::fromUtf8(child.readLine()).trimmed();
}

void TestDataFolderLock::secondStartIsRefusedWhileTheFirstRuns()
{
    QProcess first;
    QCOMPARE(begin(first, "hold"), QStringLiteral("held"));
    QCOMPARE(modeBits(dataDir() + QLatin1Char('/') + DataFolderLock::fileName()), kOwnerFile);
    {
        QProcess second;
        QCOMPARE(begin(second, "hold"), QStringLiteral("busy"));
        QVERIFY(second.waitForFinished());
    }
    // Once the first has ended, the folder is free again.
    first.closeWriteChannel();
    QVERIFY(first.waitForFinished());
    QProcess third;
    QCOMPARE(begin(third, "hold"), QStringLiteral("held"));
    third.closeWriteChannel();
    QVERIFY(third.waitForFinished());
}

void TestDataFolderLock::lockOfAKilledStartIsTakenOver()
{
    QProcess killed;
    QCOMPARE(begin(killed, "hold"), QStringLiteral("held"));
    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished());
    QVERIFY(QFile::exists(dataDir() + QLatin1Char('/') + DataFolderLock::fileName()));
    QProcess next;
    QCOMPARE(begin(next, "hold"), QStringLiteral("held"));
    next.closeWriteChannel();
    QVERIFY(next.waitForFinished());
}

// Earlier versions held a Qt lock file of the same name while they ran: one still running keeps
// this start out, and once it has gone its file is taken over.
void TestDataFolderLock::lockOfAnEarlierVersionIsRespected()
{
    const QString path = dataDir() + QLatin1Char('/') + DataFolderLock::fileName();
    {
        QLockFile earlier(path);
        QVERIFY(earlier.tryLock(0));
        QVERIFY(!DataFolderLock::acquire(dataDir()));
    }
    QVERIFY(DataFolderLock::acquire(dataDir()));
    QProcess held;
    QCOMPARE(begin(held, "hold"), QStringLiteral("held"));
    QLockFile earlier(path);
    QVERIFY(!earlier.tryLock(0));
    held.closeWriteChannel();
    QVERIFY(held.waitForFinished());
}

// Without the lock both would find no key, make one each, and the later would leave what the
// earlier sealed unreadable.
void TestDataFolderLock::twoFirstStartsAtOnceMakeOneKey()
{
    if (sizeof(SOLVANE_CONFIG_KEY) > 1)
        QSKIP("a build key is never made");
    QProcess a, b;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), QStringLiteral("start"));
    for (QProcess *child : {&a, &b}) {
        child->setProcessEnvironment(env);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    a.start(QCoreApplication::applicationFilePath(), {});
    b.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
    const QStringList answers = {QString::fromUtf8(a.readAllStandardOutput()).trimmed(),
                                 QString::fromUtf8(b.readAllStandardOutput()).trimmed()};
    const QByteArray key = readFile(dataDir() + QStringLiteral("/config.key"));
    QCOMPARE(key.size(), 32);
    int sealed = 0;
    for (const QString &answer : answers) {
        if (answer == QLatin1String("busy"))
            continue;
        ++sealed;
        QCOMPARE(ConfigCrypto::decryptWithKey(answer, key), QStringLiteral("probe"));
    }
    QVERIFY(sealed >= 1);
}

int main(int argc, char **argv)
{
    // A child runs in the test's own temporary HOME (inherited), so it finds the same data folder.
    if (qEnvironmentVariableIsSet(kChildEnv))
        return childMain(argc, argv);
    testsupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    TestDataFolderLock tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_data_folder_lock.moc"
