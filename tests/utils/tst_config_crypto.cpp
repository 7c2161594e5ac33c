/*
 * Checks that config text survives encryption and that bad input throws, and also covers the shape
 * of generated ids and the place of the data folder.
 */
#include "test_main.h"

#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/future.h"
#include "utils/unique_id.h"

#include <QDir>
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
};

void TestConfigCrypto::uuidShape()
{
    // The fixed 4 is the UUID version for random ids, and [89ab] holds the variant bits.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int i = 0; i < 200; ++i)
        QVERIFY(re.match(generateUuid()).hasMatch());
}

void TestConfigCrypto::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    // Sixteen bytes fill a block exactly, so the padding needs a further block of its own.
    QTest::newRow("block") << QStringLiteral("0123456789abcdef");
    QTest::newRow("json") << QStringLiteral("{\"theme\":\"dark\",\"名字\":\"模型 😀\"}");
}

void TestConfigCrypto::roundTrip()
{
    QFETCH(QString, text);
    const QString enc = ConfigCrypto::encrypt(text);
    QCOMPARE(ConfigCrypto::decrypt(enc), text);
    // 44 base64 characters hold 32 bytes, 16 for the IV and 16 of padding.
    if (text.isEmpty())
        QCOMPARE(enc.size(), 44); // IV + one block of padding
}

void TestConfigCrypto::freshIvEachTime()
{
    // A new IV goes into each result, so encrypted texts can't be compared to find out whether the
    // plain texts are equal.
    QVERIFY(ConfigCrypto::encrypt(QStringLiteral("same")) != ConfigCrypto::encrypt(QStringLiteral("same")));
}

void TestConfigCrypto::decryptRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain json") << QStringLiteral("{\"a\":1}");
    // Decodes to 3 bytes, too few for the IV.
    QTest::newRow("short") << QStringLiteral("AAAA");
    // Valid base64 of 48 bytes, three whole blocks, so neither the encoding nor the length gives
    // it away.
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
    // The folder exists by now, and the path must stay the same.
    QCOMPARE(AppDirectories::getAppSupportDirectory(), dir);
}

SOLVANE_TEST_MAIN(TestConfigCrypto)
#include "tst_config_crypto.moc"
