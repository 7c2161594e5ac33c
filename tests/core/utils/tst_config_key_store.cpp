#include "test_main.h"

#include "build_config.h"
#include "await_future.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/config_crypto.h"

#include <solvane_base/app_exception.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QEventLoop>
#include <QTemporaryDir>

#include <qt6keychain/keychain.h>

#include <cstdio>

using testsupport::readFile;
using testsupport::writeFile;

// The settings key in a real secret store (gnome-keyring on a private session bus the test
// starts), and without one. Each start of the app is a process of its own: this executable
// run with SOLVANE_KEY_PROBE set, which reads the key on a worker as the app does, then seals or
// opens one text and prints the result.
namespace {

const QByteArray kFileKey = "0123456789abcdefghijklmnopqrstuv";

bool buildHasKey() { return sizeof(SOLVANE_CONFIG_KEY) > 1; }

QString dataDir() { return AppDirectories::getAppSupportDirectory(); }
QString keyFile() { return dataDir() + QStringLiteral("/config.key"); }

// The store's entry for a data folder, as the app names it; earlier versions used one shared
// entry for every folder.
QString entryOf(const QString &folder) { return QStringLiteral("config.key:") + QDir::cleanPath(folder); }
const QString kSharedEntry = QStringLiteral("config.key");

// Runs one store job to its end: whether it succeeded.
bool runJob(QKeychain::Job *job)
{
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    const bool ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    delete job;
    return ok;
}

// What a keyring reset does to our entries: the folder's own and, unless asked, the shared one.
bool forget(const QString &folder, bool sharedToo)
{
    QStringList entries = {entryOf(folder)};
    if (sharedToo)
        entries << kSharedEntry;
    for (const QString &entry : entries) {
        auto *job = new QKeychain::DeletePasswordJob(QStringLiteral("Solvane"));
        job->setKey(entry);
        if (!runJob(job))
            return false;
    }
    return true;
}

int probeMain(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("SOLVANE_KEY_PROBE_DATA"))
        qputenv("XDG_DATA_HOME", qgetenv("SOLVANE_KEY_PROBE_DATA"));
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    const QByteArray mode = qgetenv("SOLVANE_KEY_PROBE");
    if (mode == "forget" || mode == "forget-own") {
        std::fputs(forget(dataDir(), mode == "forget") ? "forgotten" : "failed", stdout);
        return 0;
    }
    if (mode == "keep-shared") {
        auto *job = new QKeychain::WritePasswordJob(QStringLiteral("Solvane"));
        job->setKey(kSharedEntry);
        job->setTextData(qEnvironmentVariable("SOLVANE_KEY_PROBE_TEXT"));
        std::fputs(runJob(job) ? "kept" : "failed", stdout);
        return 0;
    }
    if (mode == "seal-first") {
        // As a first start goes: sealed with the new key before it is kept.
        if (!ConfigCrypto::beginWithNewKey()) {
            std::fputs("not a first start", stdout);
            return 0;
        }
        inBackground<Unit>([] {
            ConfigCrypto::makeNewKey();
            return Unit{};
        });
        const QString sealed = ConfigCrypto::encrypt(QStringLiteral("probe"));
        try {
            testsupport::awaitFuture(inBackground<Unit>([] {
                                         ConfigCrypto::keepNewKey();
                                         return Unit{};
                                     }),
                                     200000);
        } catch (const std::exception &) {
            std::fputs("not kept", stdout);
            return 0;
        }
        std::fputs(sealed.toUtf8().constData(), stdout);
        return 0;
    }
    try {
        try {
            // As the app starts: the store is asked on a worker while the UI thread goes on.
            testsupport::awaitFuture(inBackground<Unit>([] {
                                         ConfigCrypto::prepareKey();
                                         return Unit{};
                                     }),
                                     200000);
            // As the app does once its window is up.
            testsupport::awaitFuture(inBackground<Unit>([] {
                                         ConfigCrypto::moveKeyFileToStore();
                                         return Unit{};
                                     }),
                                     200000);
        } catch (const KeyGoneError &) {
            if (!qEnvironmentVariableIsSet("SOLVANE_KEY_PROBE_AFRESH")) {
                std::fputs("key gone", stdout);
                return 0;
            }
            ConfigCrypto::startAfresh();
        }
    } catch (const AppException &) {
        std::fputs("no key", stdout);
        return 0;
    }
    QString out;
    if (mode == "seal") {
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
    void eachDataFolderHasItsOwnKey();
    void forgottenKeyOffersAFreshStart();
    void sharedEntryOfAnEarlierVersion_data();
    void sharedEntryOfAnEarlierVersion();
    void onlyAFolderWithNothingSealedStartsWithANewKey_data();
    void onlyAFolderWithNothingSealedStartsWithANewKey();

private:
    // One start of the app: the sealed text ("seal", or "seal-first" as a first start seals),
    // or what `text` opens to.
    QString start(bool withStore, const QString &text = QString(), const QString &sealMode = QStringLiteral("seal"));
    // A run of the probe in another mode and, when given, another data home.
    QString run(const QString &mode, const QString &text = QString(), const QString &dataHome = QString(),
                bool afresh = false);
    QTemporaryDir _otherHome;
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
        _noStoreReason =
            QStringLiteral("the session bus did not start: ") + QString::fromUtf8(_bus.readAllStandardError());
        return;
    }
    _address = QString::fromUtf8(_bus.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
    _keyring.setProcessEnvironment(env);
    _keyring.start(keyring,
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_keyring.waitForStarted()) {
        _noStoreReason = QStringLiteral("gnome-keyring-daemon did not start");
        return;
    }
    _keyring.write("test-password");
    _keyring.closeWriteChannel();
    QDBusConnection bus = QDBusConnection::connectToBus(_address, QStringLiteral("key-store-test"));
    const bool ready =
        bus.isConnected() &&
        QTest::qWaitFor(
            [&] {
                return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value() ||
                       _keyring.state() == QProcess::NotRunning;
            },
            30000) &&
        _keyring.state() == QProcess::Running;
    if (!ready)
        _noStoreReason = QStringLiteral("gnome-keyring-daemon offers no secret service: ") +
                         QString::fromUtf8(_keyring.readAllStandardError());
}

void TestConfigKeyStore::init()
{
    QDir(dataDir()).removeRecursively();
    QVERIFY(QDir().mkpath(dataDir()));
    QDir(_otherHome.path()).removeRecursively();
    QVERIFY(QDir().mkpath(_otherHome.path()));
    // Each test starts with a keyring that holds nothing of ours.
    if (_noStoreReason.isEmpty() && !buildHasKey()) {
        QCOMPARE(run(QStringLiteral("forget")), QStringLiteral("forgotten"));
        QCOMPARE(run(QStringLiteral("forget"), QString(), _otherHome.path()), QStringLiteral("forgotten"));
    }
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

QString TestConfigKeyStore::start(bool withStore, const QString &text, const QString &sealMode)
{
    const QString mode = text.isEmpty() ? sealMode : QStringLiteral("open");
    if (withStore)
        return run(mode, text);
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE"), mode);
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE_TEXT"), text);
    // Without a store the bus address leads nowhere, as on a bare server.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + _runtime.path() + QStringLiteral("/no-bus"));
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        qWarning().noquote() << "probe failed:" << probe.readAllStandardError();
    return QString::fromUtf8(probe.readAllStandardOutput());
}

QString TestConfigKeyStore::run(const QString &mode, const QString &text, const QString &dataHome, bool afresh)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE"), mode);
    env.insert(QStringLiteral("SOLVANE_KEY_PROBE_TEXT"), text);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
    if (!dataHome.isEmpty())
        env.insert(QStringLiteral("SOLVANE_KEY_PROBE_DATA"), dataHome);
    if (afresh)
        env.insert(QStringLiteral("SOLVANE_KEY_PROBE_AFRESH"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!probe.waitForFinished(-1) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        qWarning().noquote() << "probe failed:" << probe.readAllStandardError();
    return QString::fromUtf8(probe.readAllStandardOutput());
}

// A second data folder gets a key of its own; before, it replaced the first folder's key in
// the store and left the first folder's settings unreadable for good.
void TestConfigKeyStore::eachDataFolderHasItsOwnKey()
{
    requireStore();
    const QString first = start(true);
    const QString second = run(QStringLiteral("seal"), QString(), _otherHome.path());
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QCOMPARE(start(true, first), QStringLiteral("probe"));
    QCOMPARE(run(QStringLiteral("open"), second, _otherHome.path()), QStringLiteral("probe"));
    QCOMPARE(run(QStringLiteral("open"), first, _otherHome.path()), QStringLiteral("unreadable"));
}

// The keyring was reset: the app says the key is gone (not "unlock the keyring", for ever), and
// starting afresh keeps the sealed files aside and every conversation as it was.
void TestConfigKeyStore::forgottenKeyOffersAFreshStart()
{
    requireStore();
    const QString sealed = start(true);
    const QString models = dataDir() + QStringLiteral("/models_config.dat");
    const QString chat = dataDir() + QStringLiteral("/conversations/ask/c1.json");
    writeFile(models, sealed.toUtf8());
    writeFile(chat, "{\"id\":\"c1\"}");
    QCOMPARE(run(QStringLiteral("forget")), QStringLiteral("forgotten"));

    QCOMPARE(start(true, sealed), QStringLiteral("key gone"));
    QCOMPARE(start(true, sealed), QStringLiteral("key gone")); // nothing was changed by asking
    QCOMPARE(readFile(models), sealed.toUtf8());

    const QString fresh = run(QStringLiteral("seal"), QString(), QString(), true);
    QVERIFY(!fresh.isEmpty() && fresh != QLatin1String("key gone") && fresh != QLatin1String("no key"));
    QVERIFY(!QFile::exists(models));
    const QStringList aside = QDir(dataDir()).entryList({QStringLiteral("models_config.dat.unreadable-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(dataDir() + QLatin1Char('/') + aside.first()), sealed.toUtf8());
    QCOMPARE(readFile(chat), QByteArray("{\"id\":\"c1\"}"));
    // The new key is kept like the first: the next start reads it.
    QCOMPARE(start(true, fresh), QStringLiteral("probe"));
}

void TestConfigKeyStore::sharedEntryOfAnEarlierVersion_data()
{
    QTest::addColumn<QByteArray>("sharedKey");
    QTest::addColumn<QString>("opened");
    QTest::newRow("the folder's own key") << kFileKey << QStringLiteral("probe");
    // Another folder replaced it: taking it would read nothing and seal with the wrong key.
    QTest::newRow("another folder's key") << QByteArray("vutsrqponmlkjihgfedcba9876543210") << QStringLiteral("key gone");
}

// An installation whose key an earlier version kept under the shared entry opens as before and
// from then on reads its own entry.
void TestConfigKeyStore::sharedEntryOfAnEarlierVersion()
{
    QFETCH(QByteArray, sharedKey);
    QFETCH(QString, opened);
    requireStore();
    QCOMPARE(run(QStringLiteral("keep-shared"), QString::fromLatin1(sharedKey)), QStringLiteral("kept"));
    writeFile(keyFile() + QStringLiteral(".in_store"), QByteArray());
    writeFile(dataDir() + QStringLiteral("/models_config.dat"),
              ConfigCrypto::encryptWithKey(QStringLiteral("{}"), kFileKey).toUtf8());
    const QString sealed = ConfigCrypto::encryptWithKey(QStringLiteral("probe"), kFileKey);
    QCOMPARE(start(true, sealed), opened);
    if (opened != QLatin1String("probe"))
        return;
    // The shared entry stays for the folders that still read it; this one no longer needs it.
    QCOMPARE(run(QStringLiteral("keep-shared"), QStringLiteral("vutsrqponmlkjihgfedcba9876543210")),
             QStringLiteral("kept"));
    QCOMPARE(start(true, sealed), QStringLiteral("probe"));
}

void TestConfigKeyStore::keyLivesInTheStore_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("sealMode");
    QTest::newRow("fresh installation") << false << QStringLiteral("seal");
    QTest::newRow("first start sealing before the store answers") << false << QStringLiteral("seal-first");
    QTest::newRow("existing key file") << true << QStringLiteral("seal");
}

// A fresh installation keeps its key in the store only; an existing key file is moved there and
// removed. Later starts read the key from the store, so what it sealed stays readable.
void TestConfigKeyStore::keyLivesInTheStore()
{
    QFETCH(bool, existing);
    QFETCH(QString, sealMode);
    requireStore();
    QString sealed;
    if (existing) {
        sealed = ConfigCrypto::encryptWithKey(QStringLiteral("probe"), kFileKey);
        writeFile(keyFile(), kFileKey + '\n');
        QCOMPARE(start(true, sealed), QStringLiteral("probe"));
    } else {
        sealed = start(true, QString(), sealMode);
        QVERIFY2(!sealed.isEmpty() && sealed != QLatin1String("unreadable") && sealed != QLatin1String("not kept"),
                 qPrintable(sealed));
        QVERIFY(QFile::exists(keyFile() + QStringLiteral(".in_store")));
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
    QTest::addColumn<QString>("sealMode");
    QTest::newRow("fresh installation") << false << QStringLiteral("seal");
    QTest::newRow("first start sealing before the store answers") << false << QStringLiteral("seal-first");
    QTest::newRow("existing key file") << true << QStringLiteral("seal");
}

// No session bus: today's key file, made once and used as it is.
void TestConfigKeyStore::withoutAStoreTheFileIsKept()
{
    QFETCH(bool, existing);
    QFETCH(QString, sealMode);
    if (existing)
        writeFile(keyFile(), kFileKey);
    const QString sealed = start(false, QString(), sealMode);
    QVERIFY(QFile::exists(keyFile()));
    const QByteArray key = readFile(keyFile());
    if (existing)
        QCOMPARE(key, kFileKey);
    QCOMPARE(ConfigCrypto::decryptWithKey(sealed, key), QStringLiteral("probe"));
    QCOMPARE(start(false, sealed), QStringLiteral("probe"));
    QCOMPARE(readFile(keyFile()), key);
}

void TestConfigKeyStore::onlyAFolderWithNothingSealedStartsWithANewKey_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("key file") << QStringLiteral("config.key");
    QTest::newRow("key in the store") << QStringLiteral("config.key.in_store");
    QTest::newRow("sealed settings") << QStringLiteral("app_config.dat");
    QTest::newRow("sealed server list") << QStringLiteral("mcp_config.json");
}

// A new key over what the old one sealed would leave it unreadable: such a folder waits for its key.
void TestConfigKeyStore::onlyAFolderWithNothingSealedStartsWithANewKey()
{
    QFETCH(QString, file);
    const QString path = dataDir() + QLatin1Char('/') + file;
    writeFile(path, kFileKey);
    QCOMPARE(start(false, QString(), QStringLiteral("seal-first")), QStringLiteral("not a first start"));
    QCOMPARE(readFile(path), kFileKey);
    QCOMPARE(QDir(dataDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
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
