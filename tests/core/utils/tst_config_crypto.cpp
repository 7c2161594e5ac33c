/*
 * Exercises the encryption of stored text through ConfigCrypto, together with the key file behind
 * it and the folder that file lives in. Where the build carries no key, the first use writes
 * config.key and a later start reads it; resetKey() drops the key in memory, which lets a test act
 * out a new start within one process. The two key file tests skip themselves when the build has a
 * key of its own.
 */
#include "test_main.h"

#include "build_config.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/future.h"
#include "utils/private_files.h"
#include "utils/unique_id.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

class TestConfigCrypto : public QObject {
    Q_OBJECT
private slots:
    void uuidShape();
    void roundTrip_data();
    void roundTrip();
    void freshIvEachTime();
    void decryptRejects_data();
    void decryptRejects();
    void dataFolderIsBesideTheSupportFolder();
    void installationKeyIsMadeOnceOwnerOnly();
    void damagedKeyFileIsKeptAside();
};

namespace {

QString keyPath() { return AppDirectories::getAppSupportDirectory() + QStringLiteral("/config.key"); }

// sizeof counts the closing zero of the literal, so a result above 1 means at least one character.
bool buildHasKey() { return sizeof(SOLVANE_CONFIG_KEY) > 1; }

} // namespace

using testsupport::kOwnerFile;
using testsupport::kOwnerFolder;
using testsupport::modeBits;
using testsupport::readFile;

void TestConfigCrypto::uuidShape()
{
    // The fixed 4 is the version digit of a random UUID, and 8, 9, a or b marks the variant.
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int i = 0; i < 200; ++i)
        QVERIFY(re.match(generateUuid()).hasMatch());
}

void TestConfigCrypto::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("block") << QStringLiteral("0123456789abcdef");
    QTest::newRow("json") << QStringLiteral("{\"theme\":\"dark\",\"名字\":\"模型 😀\"}");
}

void TestConfigCrypto::roundTrip()
{
    QFETCH(QString, text);
    const QString enc = ConfigCrypto::encrypt(text);
    QCOMPARE(ConfigCrypto::decrypt(enc), text);
    // 16 bytes of IV and 16 of padding make 32, and Base64 turns 32 bytes into 11 groups of 4
    // characters, 44 in all.
    if (text.isEmpty())
        QCOMPARE(enc.size(), 44); // IV + one block of padding
}

void TestConfigCrypto::freshIvEachTime()
{
    QVERIFY(ConfigCrypto::encrypt(QStringLiteral("same")) != ConfigCrypto::encrypt(QStringLiteral("same")));
}

void TestConfigCrypto::decryptRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain json") << QStringLiteral("{\"a\":1}");
    QTest::newRow("short") << QStringLiteral("AAAA");
    // 48 bytes is a possible length, 16 for the IV and two blocks of 16, so this one has to be
    // refused for its contents.
    QTest::newRow("base64 of garbage") << QString::fromLatin1(QByteArray(48, 'x').toBase64());
}

void TestConfigCrypto::decryptRejects()
{
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(AppException, ConfigCrypto::decrypt(text));
}

void TestConfigCrypto::dataFolderIsBesideTheSupportFolder()
{
    const QString dir = AppDirectories::getAppSupportDirectory();
    QCOMPARE(dir, testsupport::homeDir() + QStringLiteral("/.local/share/Solvane"));
    QVERIFY(QDir(dir).exists());
    QCOMPARE(AppDirectories::getAppSupportDirectory(), dir);
    QCOMPARE(modeBits(dir), kOwnerFolder);
}

void TestConfigCrypto::installationKeyIsMadeOnceOwnerOnly()
{
    if (buildHasKey())
        QSKIP("this build has its own key");
    const QString sealed = ConfigCrypto::encrypt(QStringLiteral("api key"));
    const QByteArray key = readFile(keyPath());
    QCOMPARE(key.size(), 32);
    for (char c : key)
        QVERIFY(c > 0x20 && c < 0x7F);
    QCOMPARE(modeBits(keyPath()), kOwnerFile);

    // A later start reads the same key back instead of making another.
    ConfigCrypto::resetKey();
    // Decrypting after the reset works only if the same key came back from the file.
    QCOMPARE(ConfigCrypto::decrypt(sealed), QStringLiteral("api key"));
    QCOMPARE(readFile(keyPath()), key);
}

void TestConfigCrypto::damagedKeyFileIsKeptAside()
{
    if (buildHasKey())
        QSKIP("this build has its own key");
    const QString sealed = ConfigCrypto::encrypt(QStringLiteral("secret"));
    QFile f(keyPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("too short");
    f.close();
    // Without this the key in memory would go on being used and the damaged file would not be
    // noticed.
    ConfigCrypto::resetKey();

    const QString again = ConfigCrypto::encrypt(QStringLiteral("secret"));
    QCOMPARE(readFile(keyPath()).size(), 32);
    const QStringList aside = QDir(AppDirectories::getAppSupportDirectory())
                                  .entryList({QStringLiteral("config.key.unreadable-*")}, QDir::Files);
    // The nine damaged bytes are set aside, not lost: one file under a new name, contents
    // unchanged.
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(AppDirectories::getAppSupportDirectory() + QLatin1Char('/') + aside.first()),
             QByteArray("too short"));
    QCOMPARE(ConfigCrypto::decrypt(again), QStringLiteral("secret"));
    // What the lost key sealed stays sealed (or at worst decrypts to noise, never to the text).
    try {
        // Either result passes: an AppException ends in the empty handler, and noise differs from
        // the text.
        QVERIFY(ConfigCrypto::decrypt(sealed) != QStringLiteral("secret"));
    } catch (const AppException &) {
    }
}

SOLVANE_TEST_MAIN(TestConfigCrypto)
#include "tst_config_crypto.moc"
