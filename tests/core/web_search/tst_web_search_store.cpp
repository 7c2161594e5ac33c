#include "test_main.h"

#include "child_writer.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "web_search/web_search_store.h"

#include <QFile>

using testsupport::awaitFuture;

namespace {

// Large enough that writing the file takes a while, so the kill lands inside a write.
const qsizetype kKeySize = 4 * 1024 * 1024;

WebSearchConfig withKey(QChar fill)
{
    const WebSearchConfig base = WebSearchConfig::defaults();
    return base.updateProviderConfig(WebSearchProvider::tavily, ProviderConfig(QString(kKeySize, fill), QString()));
}

} // namespace

class TestWebSearchStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void savedFileIsOwnerOnly();
    void killedWriterLeavesTheOldFileWhole();
};

void TestWebSearchStore::initTestCase()
{
    // The child half of the crash test: saves configurations with other keys until it is killed.
    testsupport::runIfChildWriter(
        [](int round) { awaitFuture(WebSearchStore().save(withKey(QChar(u'a' + round % 26)))); });
}

void TestWebSearchStore::savedFileIsOwnerOnly()
{
    const QString path = AppDirectories::getAppSupportDirectory() + QStringLiteral("/web_search_config.json");
    QFile::remove(path);
    awaitFuture(WebSearchStore().save(WebSearchConfig::defaults()));
    QCOMPARE(testsupport::modeBits(path), testsupport::kOwnerFile);
    QVERIFY(QFile::setPermissions(path, testsupport::kOwnerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const WebSearchConfig next = WebSearchConfig::defaults().copyWith(true);
    awaitFuture(WebSearchStore().save(next));
    QCOMPARE(testsupport::modeBits(path), testsupport::kOwnerFile);
    QCOMPARE(awaitFuture(WebSearchStore().load()), next);
}

void TestWebSearchStore::killedWriterLeavesTheOldFileWhole()
{
    awaitFuture(WebSearchStore().save(withKey(QLatin1Char('0'))));
    for (int round = 0; round < 3; ++round) {
        const QString failure = testsupport::killChildWriterMidSave(AppDirectories::getAppSupportDirectory());
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The keys of one whole save: the old one or one the child finished.
        const QString key = awaitFuture(WebSearchStore().load()).activeProviderConfig().apiKey();
        QCOMPARE(key.size(), kKeySize);
        QCOMPARE(key.count(key.front()), kKeySize);
    }
}

SOLVANE_TEST_MAIN(TestWebSearchStore)
#include "tst_web_search_store.moc"
