/*
 * Checks the data folder after real saves: files and folders must be open to the owner only,
 * leftovers of interrupted saves must go at the next start, and a save that runs out of room must
 * leave the old files as they were. saveEverything() fills the folder for each test. For the last
 * check the program starts itself again as a child with a tiny file-size limit, told through
 * environment variables which save to run; the child prints the outcome and the parent compares
 * snapshots taken before and after.
 */
#include "test_main.h"

#include "test_helpers.h"
#include "controllers/settings_provider.h"
#include "controllers/skill_provider.h"
#include "mcp/mcp_service.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "utils/private_files.h"
#include "web_search/web_search_store.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::awaitFuture;
using testsupport::kOwnerFile;
using testsupport::kOwnerFolder;
using testsupport::modeBits;

namespace {

// Every writer of the data folder, once.
void saveEverything(int round)
{
    // round goes into the ids of the model and the quick input and the name of the server, so
    // rounds 1 and 2 add m1 and m2, while the conversation is saved as c1 each time.
    auto settings = awaitFuture(SettingsProvider::create());
    awaitFuture(settings->addModel(ModelConfig(QStringLiteral("m%1").arg(round), QStringLiteral("model"),
                                               QStringLiteral("http://127.0.0.1:1"), QStringLiteral("sk-test"),
                                               QStringLiteral("gpt-4o"))));
    awaitFuture(
        settings->addQuickInput(QuickInput(QStringLiteral("q%1").arg(round), QStringLiteral("t"), QStringLiteral("c"))));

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

    // The first copyWith() argument follows the round: true for 1, false for 2, so a second round
    // changes the stored value.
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
        // A wrong entry is listed with its mode in hexadecimal, where QFileDevice::ReadGroup shows
        // as 40 and ReadOther as 4, so a failed comparison names the path and the bits.
        if (modeBits(path) != (folder ? kOwnerFolder : kOwnerFile))
            wrong << QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(int(modeBits(path)), 0, 16);
    }
    return wrong;
}

// Every file of the data folder and its bytes, by path below the folder.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), testsupport::readFile(path));
    }
    return files;
}

QString failureOf(const Future<Unit> &save)
{
    // Awaiting rethrows what the save failed with, and saveFailureText() turns that into the text
    // for the user; an empty result means it succeeded.
    try {
        awaitFuture(save);
    } catch (...) {
        return saveFailureText(std::current_exception());
    }
    return QString();
}

// One save of each writer, run by a child whose files may grow to a few bytes only: what the
// save reported ("" for success).
const QMap<QString, std::function<QString()>> &fullDiskSaves()
{
    // The keys serve three times: as test row names, as the value handed to the child, and for the
    // lookup there. Being static, the map outlives the call that returns a reference to it.
    static const QMap<QString, std::function<QString()>> saves = {
        {QStringLiteral("model list and settings"),
         [] {
             auto settings = awaitFuture(SettingsProvider::create());
             return failureOf(settings->addModel(ModelConfig(QStringLiteral("m2"), QStringLiteral("model"),
                                                             QStringLiteral("http://127.0.0.1:1"), QStringLiteral("sk-2"),
                                                             QStringLiteral("gpt-4o"))));
         }},
        {QStringLiteral("app settings"),
         [] {
             auto settings = awaitFuture(SettingsProvider::create());
             return failureOf(settings->setWorkspacePath(QStringLiteral("/tmp")));
         }},
        {QStringLiteral("quick inputs"),
         [] {
             auto settings = awaitFuture(SettingsProvider::create());
             return failureOf(
                 settings->addQuickInput(QuickInput(QStringLiteral("q2"), QStringLiteral("t"), QStringLiteral("c"))));
         }},
        {QStringLiteral("conversation"),
         [] {
             awaitFuture(ConversationService::instance().loadConversationList(ConversationMode::ask));
             auto conversation =
                 ConversationService::instance().loadConversation(QStringLiteral("c1"), ConversationMode::ask);
             const ConversationPtr c = awaitFuture(conversation);
             // This text does not begin with the expected failure message, so a chat that cannot
             // be found fails the test instead of passing as a failed save.
             if (!c)
                 return QStringLiteral("c1 not found");
             c->messages.append(
                 makeMessage(MessageRole::assistant, QStringLiteral("an answer that must not cost the chat")));
             return failureOf(ConversationService::instance().saveConversation(*c));
         }},
        {QStringLiteral("mcp servers"),
         [] {
             McpService mcp;
             mcp.load();
             McpServerConfig server;
             server.name = QStringLiteral("s2");
             server.enabled = false;
             server.command = QStringLiteral("true");
             const QString text = failureOf(mcp.addServer(server));
             mcp.dispose();
             return text;
         }},
        {QStringLiteral("web search"),
         [] { return failureOf(WebSearchStore().save(WebSearchConfig::defaults().copyWith(false))); }},
        {QStringLiteral("skill switches"),
         [] {
             // toggleSkill() is not awaited; a failure comes out of the call itself, so it is
             // caught here and not through failureOf().
             SkillProvider skills;
             try {
                 skills.toggleSkill(QStringLiteral("docx"));
             } catch (...) {
                 return saveFailureText(std::current_exception());
             }
             return QString();
         }},
    };
    return saves;
}

// Its presence tells main() to act as the child, and its value names the save to run.
const char kFullDiskChild[] = "SOLVANE_FULL_DISK_SAVE";

// In the child: limits the size of every file it writes, runs one save and prints its report.
int fullDiskChildMain(int argc, char **argv)
{
    // The parent passes its own data home under a separate name. It is put back after
    // prepareEnvironment(), so that the child works on the parent's folder whatever that call
    // sets, and before the application object is made.
    const QByteArray dataHome = qgetenv("SOLVANE_FULL_DISK_DATA_HOME");
    testsupport::prepareEnvironment();
    qputenv("XDG_DATA_HOME", dataHome);
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    // Past the limit a write fails with EFBIG, as on a full disk, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit in bytes: the first 16 bytes of a file can be written, the next cannot.
    // The limit concerns files, so the report still gets through the pipe on standard output.
    const rlimit limit{16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::fputs("no limit", stdout);
        return 0;
    }
    // The name must be a key of the map; for another, value() returns an empty function and the
    // call throws std::bad_function_call.
    const QString text = fullDiskSaves().value(qEnvironmentVariable(kFullDiskChild))();
    std::fputs(text.isEmpty() ? "saved" : text.toUtf8().constData(), stdout);
    return 0;
}

} // namespace

class TestAppDirectories : public QObject {
    Q_OBJECT
private slots:
    void everyDataFileIsOwnerOnly();
    void startRemovesWhatInterruptedSavesLeft();
    void fullDiskKeepsEveryFileWhole_data();
    void fullDiskKeepsEveryFileWhole();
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

void TestAppDirectories::startRemovesWhatInterruptedSavesLeft()
{
    const QString root = AppDirectories::getAppSupportDirectory();
    saveEverything(2);
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const auto place = [&](const QString &relative, const QDateTime &time) {
        QFile file(root + QLatin1Char('/') + relative);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("partial");
        // The bytes must be written out before the time is set; a later write at closing would
        // move the modification time to now.
        file.flush();
        QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    };
    const QStringList stale = {QStringLiteral("models_config.dat.saving-aB3xQ9"),
                               QStringLiteral("conversations/ask/c1.json.saving-Zz09aa"),
                               QStringLiteral("conversations/ask/images/p.png.saving-qwErty")};
    // Only the writer's own names go: the user's copies stay, whatever they look like.
    const QStringList kept = {QStringLiteral("app_config.dat"),
                              QStringLiteral("conversations/ask/c1.json"),
                              QStringLiteral("mcp_config.json.unreadable-1700000000000"),
                              QStringLiteral("quick_inputs.json.saving-young1"),
                              QStringLiteral("models_config.dat.backup"),
                              QStringLiteral("conversations/ask/c1.json.backup"),
                              QStringLiteral("notes.txt.abcdef")};
    QVERIFY(QDir(root).mkpath(QStringLiteral("conversations/ask/images")));
    for (const QString &name : stale)
        place(name, old);
    // The positions count here: the first two names were written by saveEverything() and are left
    // alone, the third is old, the fourth is fresh, and mid(4) covers the last three.
    place(kept[2], old);
    place(kept[3], QDateTime::currentDateTimeUtc()); // a save in progress
    for (const QString &name : kept.mid(4))
        place(name, old);

    // Clearing the cache makes the next lookup do the work of a start. The removal is awaited
    // before looking, since it finishes through a future of its own.
    AppDirectories::resetCache(); // as a new start
    QCOMPARE(AppDirectories::getAppSupportDirectory(), root);
    awaitFuture(AppDirectories::staleTemporariesRemoved());
    for (const QString &name : stale)
        QVERIFY2(!QFile::exists(root + QLatin1Char('/') + name), qPrintable(name));
    for (const QString &name : kept)
        QVERIFY2(QFile::exists(root + QLatin1Char('/') + name), qPrintable(name));
}

void TestAppDirectories::fullDiskKeepsEveryFileWhole_data()
{
    QTest::addColumn<QString>("save");
    // One row for each writer, so an entry added to fullDiskSaves() is tested without a change
    // here.
    for (const QString &name : fullDiskSaves().keys())
        QTest::newRow(qPrintable(name)) << name;
}

// A save that cannot write its whole file says so in the app's words, and every file of the
// folder is what it was: no cut or empty file, no temporary left, nothing kept aside.
void TestAppDirectories::fullDiskKeepsEveryFileWhole()
{
    QFETCH(QString, save);
    const QString root = AppDirectories::getAppSupportDirectory();
    saveEverything(1);
    // Taken once this process has saved and before the child starts, so that a difference found
    // later comes from the child's save.
    const QMap<QString, QByteArray> before = snapshot(root);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFullDiskChild), save);
    env.insert(QStringLiteral("SOLVANE_FULL_DISK_DATA_HOME"), qEnvironmentVariable("XDG_DATA_HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs this same executable without arguments; standard output is kept for the report, as the
    // error channel is passed on.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const QString reported = QString::fromUtf8(child.readAllStandardOutput());
    if (reported == QLatin1String("no limit"))
        QSKIP("no file-size limit can be set here");
    // A child whose save got through prints "saved" and fails here, so the limit has to have been
    // hit.
    QVERIFY2(reported.startsWith(QStringLiteral("保存失败：磁盘空间不足")), qPrintable(reported));

    const QMap<QString, QByteArray> after = snapshot(root);
    // Names first: a temporary, a file set aside or a lost file shows up in this comparison. The
    // loop then checks the bytes under each name.
    QCOMPARE(after.keys().join(QLatin1Char(' ')), before.keys().join(QLatin1Char(' ')));
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
}

int main(int argc, char **argv)
{
    // Comes before the test setup: a child that went on to qExec() would run the whole suite and
    // start children of its own.
    if (qEnvironmentVariableIsSet(kFullDiskChild))
        return fullDiskChildMain(argc, argv);
    testsupport::prepareEnvironment();
    QCoreApplication app(argc, argv);
    testsupport::initApp();
    TestAppDirectories tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_app_directories.moc"
