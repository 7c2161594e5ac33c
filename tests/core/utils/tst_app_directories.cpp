#include "test_main.h"

#include "test_helpers.h"
#include "controllers/settings_provider.h"
#include "controllers/skill_provider.h"
#include "mcp/mcp_service.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "web_search/web_search_store.h"

#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

using testsupport::awaitFuture;
using testsupport::kOwnerFile;
using testsupport::kOwnerFolder;
using testsupport::modeBits;

namespace {

// Every writer of the data folder, once.
void saveEverything(int round)
{
    auto settings = awaitFuture(SettingsProvider::create());
    awaitFuture(settings->addModel(ModelConfig(QStringLiteral("m%1").arg(round), QStringLiteral("model"),
                                               QStringLiteral("http://127.0.0.1:1"), QStringLiteral("sk-test"),
                                               QStringLiteral("gpt-4o"))));
    awaitFuture(settings->addQuickInput(QuickInput(QStringLiteral("q%1").arg(round), QStringLiteral("t"), QStringLiteral("c"))));

    Conversation conversation(ConversationMode::ask);
    conversation.id = QStringLiteral("c1");
    auto message = makeMessage(MessageRole::user, QStringLiteral("look"));
    ImageAttachment picture;
    picture.bytes = QByteArray("png");
    picture.mimeType = QStringLiteral("image/png");
    message->images = {picture};
    conversation.messages.append(message);
    awaitFuture(ConversationService::instance().saveConversation(conversation));

    McpService mcp;
    McpServerConfig server;
    server.name = QStringLiteral("s%1").arg(round);
    server.enabled = false;
    server.command = QStringLiteral("true");
    awaitFuture(mcp.addServer(server));
    mcp.dispose();

    awaitFuture(WebSearchStore().save(WebSearchConfig::defaults().copyWith(round % 2 == 1)));

    SkillProvider skills;
    skills.toggleSkill(QStringLiteral("pdf"));
}

// Paths (relative to the data folder) whose mode is not owner-only.
QStringList notOwnerOnly(const QString &root)
{
    QStringList wrong;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool folder = it.fileInfo().isDir();
        if (modeBits(path) != (folder ? kOwnerFolder : kOwnerFile))
            wrong << QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(int(modeBits(path)), 0, 16);
    }
    return wrong;
}

} // namespace

class TestAppDirectories : public QObject {
    Q_OBJECT
private slots:
    void everyDataFileIsOwnerOnly();
    void startRemovesWhatInterruptedSavesLeft();
};

void TestAppDirectories::everyDataFileIsOwnerOnly()
{
    ::umask(022); // a usual session: a file made without a mode of its own would be 0644
    const QString root = AppDirectories::getAppSupportDirectory();
    saveEverything(1);
    for (const char *name : {"app_config.dat", "models_config.dat", "quick_inputs.json", "mcp_config.json",
                             "web_search_config.json", "skills_config.json", "conversations/ask/c1.json"})
        QVERIFY2(QFile::exists(root + QLatin1Char('/') + QLatin1String(name)), name);
    QCOMPARE(notOwnerOnly(root), QStringList());

    // Files someone opened up are narrowed again when they are replaced (pictures and the key
    // are written once only).
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QLatin1String("/images/")) && !path.endsWith(QLatin1String("/config.key")))
            QVERIFY(QFile::setPermissions(path, kOwnerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    saveEverything(2);
    QCOMPARE(notOwnerOnly(root), QStringList());
}

SOLVANE_TEST_MAIN(TestAppDirectories)
#include "tst_app_directories.moc"

void TestAppDirectories::startRemovesWhatInterruptedSavesLeft()
{
    const QString root = AppDirectories::getAppSupportDirectory();
    saveEverything(2);
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto place = [&](const QString &relative, const QDateTime &time) {
        QFile file(root + QLatin1Char('/') + relative);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("partial");
        file.flush();
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    const QStringList stale = {QStringLiteral("models_config.dat.aB3xQ9"), QStringLiteral("conversations/ask/c1.json.Zz09aa"),
                               QStringLiteral("conversations/ask/images/p.png.qwErty")};
    const QStringList kept = {QStringLiteral("app_config.dat"), QStringLiteral("conversations/ask/c1.json"),
                              QStringLiteral("mcp_config.json.unreadable-1700000000000"), QStringLiteral("notes.txt.abcdef"),
                              QStringLiteral("quick_inputs.json.young1")};
    QVERIFY(QDir(root).mkpath(QStringLiteral("conversations/ask/images")));
    for (const QString &name : stale)
        place(name, old);
    place(kept[2], old);
    place(kept[3], old);
    place(kept[4], QDateTime::currentDateTimeUtc()); // another instance's save in progress

    AppDirectories::resetCache(); // as a new start
    QCOMPARE(AppDirectories::getAppSupportDirectory(), root);
    for (const QString &name : stale)
        QVERIFY2(!QFile::exists(root + QLatin1Char('/') + name), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFile::exists(root + QLatin1Char('/') + name), qPrintable(name));
}
