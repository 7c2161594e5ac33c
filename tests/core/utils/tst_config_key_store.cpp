#include "test_main.h"

#include "build_config.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"

#include <solvane_base/app_exception.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using testsupport::readFile;
using testsupport::writeFile;

// The settings key in a real secret store (gnome-keyring on a private session bus the test
// starts), and without one. Each start of the app is a process of its own: this executable
// run with SOLVANE_KEY_PROBE set, which seals or opens one text and prints the result.
namespace {

const QByteArray kFileKey = "0123456789abcdefghijklmnopqrstuv";

bool buildHasKey() { return sizeof(SOLVANE_CONFIG_KEY) > 1; }

QString dataDir() { return AppDirectories::getAppSupportDirectory(); }
QString keyFile() { return dataDir() + QStringLiteral("/config.key"); }

int probeMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    try {
        // As the app starts: the store is asked on a worker, and the key waited for after.
        ConfigCrypto::startPreparingKey();
        ConfigCrypto::prepareKey();
    } catch (const AppException &) {
        std::fputs("no key", stdout);
        return 0;
    }
    QString out;
    if (qgetenv("SOLVANE_KEY_PROBE") == "seal") {
        out = ConfigCrypto::encrypt(QStringLiteral("probe"));
    } else {
        try {
            out = ConfigCrypto::decrypt(qEnvironmentVariable("SOLVANE_KEY_PROBE_TEXT"));
        } catch (const std::exception &) {
            out = QStringLiteral("unreadable");
        }
    }
    std::fputs(out.toUtf8().constData(), stdout);
    return 0;
}

} // namespace

class TestConfigKeyStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void keyLivesInTheStore_data();
    void keyLivesInTheStore();
    void withoutAStoreTheFileIsKept_data();
    void withoutAStoreTheFileIsKept();

private:
    // One start of the app: the sealed text ("seal"), or what `text` opens to.
    QString start(bool withStore, const QString &text = QString());
    void requireStore();

    QProcess _bus;
    QProcess _keyring;
    QString _address;
    QString _noStoreReason;
    QTemporaryDir _runtime;
};

void TestConfigKeyStore::initTestCase()
{
    if (buildHasKey())
        QSKIP("a build key never reaches the store");
    const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbus.isEmpty() || keyring.isEmpty()) {
        _noStoreReason = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed");
        return;
    }
    _bus.start(dbus, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!_bus.waitForStarted() || !QTest::qWaitFor([&] { return _bus.canReadLine(); }, 30000)) {
        _noStoreReason = QStringLiteral("the session bus did not start: ") + QString::fromUtf8(_bus.readAllStandardError());
        return;
    }
    _address = QString::fromUtf8(_bus.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
    _keyring.setProcessEnvironment(env);
    _keyring.start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                             QStringLiteral("--components=secrets")});
    if (!_keyring.waitForStarted()) {
        _noStoreReason = QStringLiteral("gnome-keyring-daemon did not start");
        return;
    }
    _keyring.write("test-password");
    _keyring.closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(_address, QStringLiteral("key-store-test"));
    const bool ready = bus.isConnected() && QTest::qWaitFor([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()
            || _keyring.state() == QProcess::NotRunning;
    }, 30000) && _keyring.state() == QProcess::Running;
    if (!ready)
        _noStoreReason = QStringLiteral("gnome-keyring-daemon offers no secret service: ")
            + QString::fromUtf8(_keyring.readAllStandardError());
}

void TestConfigKeyStore::init()
{
    QDir(dataDir()).removeRecursively();
    QVERIFY(QDir().mkpath(dataDir()));
}

void TestConfigKeyStore::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("key-store-test"));
    for (QProcess *p : {&_keyring, &_bus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished())
                p->kill();
            p->waitForFinished();
        }
    }
}

void TestConfigKeyStore::requireStore()
{
    if (!_noStoreReason.isEmpty())
        QSKIP(qPrintable(_noStoreReason));
}

QString TestConfigKeyStore::start(bool withStore, const QString &text)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE"), text.isEmpty() ? QStringLiteral("seal") : QStringLiteral("open"));
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE_TEXT"), text);
    // Without a store the bus address leads nowhere, as on a bare server.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               withStore ? _address : QStringLiteral("unix:path=") + _runtime.path() + QStringLiteral("/no-bus"));
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        qWarning().noquote() << "probe failed:" << probe.readAllStandardError();
    return QString::fromUtf8(probe.readAllStandardOutput());
}

void TestConfigKeyStore::keyLivesInTheStore_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("fresh installation") << false;
    QTest::newRow("existing key file") << true;
}

// A fresh installation keeps its key in the store only; an existing key file is moved there and
// removed. Later starts read the key from the store, so what it sealed stays readable.
void TestConfigKeyStore::keyLivesInTheStore()
{
    QFETCH(bool, existing);
    requireStore();
    QString sealed;
    if (existing) {
        sealed = ConfigCrypto::encryptWithKey(QStringLiteral("probe"), kFileKey);
        writeFile(keyFile(), kFileKey + '\n');
        QCOMPARE(start(true, sealed), QStringLiteral("probe"));
    } else {
        sealed = start(true);
        QVERIFY(!sealed.isEmpty() && sealed != QLatin1String("unreadable"));
    }
    QVERIFY(!QFile::exists(keyFile()));
    QCOMPARE(start(true, sealed), QStringLiteral("probe"));
    QVERIFY(!QFile::exists(keyFile()));
    // Without the store no new key is made, which would leave what the old one sealed
    // unreadable and take its place in the store later.
    QCOMPARE(start(false, sealed), QStringLiteral("no key"));
    QVERIFY(!QFile::exists(keyFile()));
    QCOMPARE(start(true, sealed), QStringLiteral("probe"));
}

void TestConfigKeyStore::withoutAStoreTheFileIsKept_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("fresh installation") << false;
    QTest::newRow("existing key file") << true;
}

// No session bus: today's key file, made once and used as it is.
void TestConfigKeyStore::withoutAStoreTheFileIsKept()
{
    QFETCH(bool, existing);
    if (existing)
        writeFile(keyFile(), kFileKey);
    const QString sealed = start(false);
    QVERIFY(QFile::exists(keyFile()));
    const QByteArray key = readFile(keyFile());
    if (existing)
        QCOMPARE(key, kFileKey);
    QCOMPARE(ConfigCrypto::decryptWithKey(sealed, key), QStringLiteral("probe"));
    QCOMPARE(start(false, sealed), QStringLiteral("probe"));
    QCOMPARE(readFile(keyFile()), key);
}

int main(int argc, char **argv)
{
    // A probe runs in the test's own temporary HOME, so it finds the same data folder.
    if (qEnvironmentVariableIsSet("SOLVANE_KEY_PROBE"))
        return probeMain(argc, argv);
    testsupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    TestConfigKeyStore tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_config_key_store.moc"
