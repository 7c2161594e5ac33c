/*
 * Exercises SettingsProvider against real files in the application's data directory, and checks
 * both what it holds in memory and what it leaves on disk. A test usually starts a provider, or
 * first plants a file with chosen bytes, runs operations to completion through awaitFuture, then
 * opens the stored files or starts a second provider to see what a restart would load. The app and
 * models files are sealed with ConfigCrypto, while the quick inputs are plain JSON. The tests
 * share that directory, the cached key, the title bar state and one scripted dialog object, so
 * init() clears the files, the key and the dialog answer before each run.
 */
#include "test_main.h"

#include "build_config.h"
#include "controllers/settings_provider.h"
#include "test_helpers.h"
#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/file_dialogs.h"
#include "utils/time_text.h"
#include "utils/title_bar.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimeZone>

#include <functional>
#include <sys/stat.h>

using testsupport::awaitError;
using testsupport::awaitFuture;
using testsupport::kOwnerFile;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Answers the dialogs the way a user would, and remembers what was asked.
class ScriptedDialogs : public FileDialogs {
public:
    // What the next dialog returns. Without a value it stands for a user who cancels, which is the
    // state init() restores before each test.
    std::optional<QString> answer;
    // Lets a test prove that no dialog was opened at all, as exportModels() does for an empty
    // model list.
    int calls = 0;
    QString title;
    QString suggestedName;
    QStringList extensions;

    // Counts as a call and records the title like the other two, but leaves suggestedName and
    // extensions as an earlier dialog set them.
    Future<std::optional<QString>> chooseFolder(const QString &t) override
    {
        ++calls;
        title = t;
        // The future is already resolved when it is returned, so the code under test gets its
        // answer without any user or event loop involved.
        return Future<std::optional<QString>>::resolved(answer);
    }
    Future<std::optional<QString>> openFile(const QString &t, const QStringList &ext) override
    {
        ++calls;
        title = t;
        extensions = ext;
        return Future<std::optional<QString>>::resolved(answer);
    }
    Future<std::optional<QString>> saveFile(const QString &t, const QString &suggested) override
    {
        ++calls;
        title = t;
        suggestedName = suggested;
        return Future<std::optional<QString>>::resolved(answer);
    }
};

// Borrowed pointer: initTestCase() hands ownership to FileDialogs, and the tests keep this one to
// set answers and read what was recorded. It is null until initTestCase() has run.
ScriptedDialogs *dialogs = nullptr;

// Asks again on each call instead of caching the path, so it stays right after init() has reset
// the directory cache.
QString dataDir() { return AppDirectories::getAppSupportDirectory(); }
QString dataPath(const QString &name) { return dataDir() + QLatin1Char('/') + name; }
// The app and models files hold sealed text and are read back with openSealed(). The quick inputs
// are plain JSON and are parsed directly.
const QString kApp = QStringLiteral("app_config.dat");
const QString kModels = QStringLiteral("models_config.dat");
const QString kQuick = QStringLiteral("quick_inputs.json");

// Every save replaces its file by a new one, so a new inode means "written".
quint64 inode(const QString &path)
{
    struct stat st;
    // A missing file gives 0, so a file being created also shows up as a changed inode: the first
    // addModel() takes the models file from 0 to a real number.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Uses whatever key is in effect at the time of the call, so content sealed here is readable by a
// provider started afterwards as long as the key file is left alone.
QByteArray sealed(const QString &plain) { return ConfigCrypto::encrypt(plain).toLatin1(); }
// Reverses sealed(): bytes to text, decrypt, parse. It serves as a check by itself, because a file
// that was left in plain text would not survive the decryption step.
Json openSealed(const QString &path) { return json::parse(ConfigCrypto::decrypt(QString::fromLatin1(readFile(path)))); }

// The size of a string literal includes its terminating zero, so an empty one measures 1 and
// anything longer means a key was built in. This relies on the macro being a literal; for a
// pointer, sizeof would give the pointer's size.
bool buildHasKey() { return sizeof(SOLVANE_CONFIG_KEY) > 1; }

// Produces text that this installation cannot decrypt. It swaps the key file for a different key,
// seals, then puts the old state back. Both resets matter: the first makes the sealing pick up the
// planted key, the second keeps that key from lingering in memory for the provider started next.
QByteArray sealWithOtherKey(const QString &plain)
{
    const QString keyFile = dataPath(QStringLiteral("config.key"));
    // Remembered separately from the bytes because the two callers differ. badModelsFile() has
    // already started a provider, while badAppConfig() comes here with a freshly cleared
    // directory; in that case the planted key must be removed, not overwritten.
    const bool had = QFile::exists(keyFile);
    const QByteArray original = readFile(keyFile);
    writeFile(keyFile, QByteArray(32, 'Z'));
    ConfigCrypto::resetKey();
    const QByteArray out = sealed(plain);
    if (had)
        writeFile(keyFile, original);
    else
        QFile::remove(keyFile);
    ConfigCrypto::resetKey();
    return out;
}

// Names of the copies made of a file that could not be read, found by the suffix that follows the
// original name. Tests count them to see that a bad file was kept once and that the next start did
// not set aside another.
QStringList keptAside(const QString &name)
{
    return QDir(dataDir()).entryList({name + QStringLiteral(".unreadable-*")}, QDir::Files);
}

// Stands for one launch of the app: loading has finished when it returns. Calling it again in the
// same test plays a restart on the files the earlier provider left.
std::shared_ptr<SettingsProvider> start() { return awaitFuture(SettingsProvider::create()); }

// Text of a models file before sealing. The entries are pasted in as they are, so the caller
// supplies the commas between them and may pass broken ones on purpose.
QString modelsJson(const QString &models, const QString &ask = QString(), const QString &agent = QString())
{
    // The three-argument form of arg() replaces all markers in one pass, so a percent sign inside
    // the pasted entries is not taken for a marker.
    return QStringLiteral("{\"models\":[%1],\"active_ask_model\":\"%2\",\"active_agent_model\":\"%3\"}")
        .arg(models, ask, agent);
}

QString modelEntry(const QString &id, const QString &key = QStringLiteral("k"))
{
    return QStringLiteral("{\"id\":\"%1\",\"name\":\"n%1\",\"base_url\":\"https://h/%1\",\"api_key\":\"%2\","
                          "\"model\":\"gpt-%1\"}")
        .arg(id, key);
}

// The defaults matter beyond convenience: the "present already" row of importModels_data() spells
// out the address, key and model name that this gives for the id "p", so changing them here breaks
// that row.
ModelConfig model(const QString &id, const QString &baseUrl = QStringLiteral("https://api.test"),
                  const QString &key = QStringLiteral("sk"), bool enabled = true)
{
    return ModelConfig(id, QStringLiteral("name ") + id, baseUrl, key, QStringLiteral("gpt-") + id, enabled);
}

QStringList ids(const QList<ModelConfig> &models)
{
    QStringList out;
    for (const auto &m : models)
        out << m.id();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. It calls initTestCase() once, init() before each test
// and again before each data row, and pairs a slot ending in _data with the test of the same name.
// Rows therefore start from an empty directory too.
class TestSettingsProvider : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstStartCreatesTheDefaults();
    void secondStartReadsItBackUnchanged();
    void writesLeftForLaterComeAfterAndYieldToSaves_data();
    void writesLeftForLaterComeAfterAndYieldToSaves();
    void plainAppConfigIsReadThenSealed();
    void emptyChoiceFallsToTheFirstModelWithoutSaving();
    void operationsSaveAndNotifyAsSpecified();
    void deleteModelRepairsTheChoices();
    void chosenModelReadings();
    void hasAskModel_data();
    void hasAskModel();
    void quickInputFileBlankOrMissing();
    void updateCheckTimeIsStoredInUtc();
    void failedSaveKeepsTheChangeAndStaysQuiet();
    void titleBarFollowsTheTheme();
    void badAppConfig_data();
    void badAppConfig();
    void badModelsFile_data();
    void badModelsFile();
    void badQuickInputs_data();
    void badQuickInputs();
    void exportModels();
    void importModels_data();
    void importModels();
    void importThatAddsNothingSavesNothing();
};

void TestSettingsProvider::initTestCase()
{
    auto scripted = std::make_unique<ScriptedDialogs>();
    // Taken before the move, since the unique_ptr is empty afterwards.
    dialogs = scripted.get();
    FileDialogs::setInstance(std::move(scripted));
}

// Files and cached state have to go together. If the key stayed in memory after its file was
// deleted, a test could seal with a key that a restarted provider would no longer find.
void TestSettingsProvider::init()
{
    QDir(dataDir()).removeRecursively();
    AppDirectories::resetCache();
    ConfigCrypto::resetKey();
    dataDir();
    // Cancelling is the default, so a test that wants a file must say so.
    dialogs->answer.reset();
    dialogs->calls = 0;
}

void TestSettingsProvider::firstStartCreatesTheDefaults()
{
    const auto settings = start();
    // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with
    // 8, 9, a or b.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    static const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    QVERIFY(uuid.match(settings->installId()).hasMatch());
    QVERIFY2(utc.match(settings->firstInstallAt()).hasMatch(), qPrintable(settings->firstInstallAt()));
    QVERIFY(settings->models().isEmpty());
    QCOMPARE(settings->activeAskModelId(), QString());
    QCOMPARE(settings->activeAgentModelId(), QString());
    QCOMPARE(settings->themeMode(), ThemeMode::light);
    QCOMPARE(settings->conversationMode(), ConversationMode::ask);
    QVERIFY(!settings->lastUpdateCheckAt());
    // With no models there is nothing to fall back on, so the chosen model is absent, not a blank
    // one.
    QVERIFY(!settings->askModel());

    const Json app = openSealed(dataPath(kApp));
    // Comparing the whole text pins the order of the keys as well as their values. It also shows
    // that an update check that never happened leaves no key behind.
    const QString expectedApp = QStringLiteral("{\n  \"workspace_path\": \"\",\n  \"theme_mode\": \"light\",\n"
                                               "  \"install_id\": \"%1\",\n  \"first_install_at\": \"%2\",\n"
                                               "  \"ignored_versions\": [],\n  \"conversation_mode\": \"ask\"\n}")
                                    .arg(settings->installId(), settings->firstInstallAt());
    QCOMPARE(json::toPretty(app), expectedApp);
    // Having no models is not worth a file: the first start creates the app config and the quick
    // inputs, and the models file appears with the first save that concerns it.
    QVERIFY(!QFile::exists(dataPath(kModels)));

    const Json quick = json::parse(readFile(dataPath(kQuick)));
    QCOMPARE(quick.size(), size_t(5));
    static const char *const expectedIds[] = {"default_translate", "default_summarize", "default_rewrite",
                                              "default_explain_code", "default_continue"};
    for (size_t i = 0; i < 5; ++i)
        QCOMPARE(quick[i]["id"].get<std::string>(), std::string(expectedIds[i]));
    // Compared as Chinese text, so a mistake in the encoding on the way to or from the file would
    // show here.
    QCOMPARE(json::text(quick[0]["content"].get<std::string>()), QStringLiteral("请将以下内容翻译为英文：\n\n"));
    QCOMPARE(json::text(quick[3]["name"].get<std::string>()), QStringLiteral("解释代码"));
    QCOMPARE(readFile(dataPath(kQuick)).left(8), QByteArray("[\n  {\n  ")); // two-space indentation
    QCOMPARE(settings->quickInputs().size(), 5);

    for (const QString &name : {kApp, kQuick})
        QCOMPARE(testsupport::modeBits(dataPath(name)), kOwnerFile);
}

void TestSettingsProvider::writesLeftForLaterComeAfterAndYieldToSaves_data()
{
    QTest::addColumn<bool>("saveBeforeTheWrite");
    QTest::newRow("left alone") << false;
    QTest::newRow("a save comes first") << true;
}

// The app's start leaves the first start's files for after its first frame; a save made in the
// meantime holds what memory holds, and the queued write must not put the older state back.
void TestSettingsProvider::writesLeftForLaterComeAfterAndYieldToSaves()
{
    QFETCH(bool, saveBeforeTheWrite);
    // In this mode loading fills memory completely but touches no file, which the next checks
    // confirm.
    const auto settings = awaitFuture(SettingsProvider::create(SettingsProvider::LoadingWrites::later));
    QVERIFY(!settings->installId().isEmpty());
    QCOMPARE(settings->quickInputs().size(), 5);
    QVERIFY(!QFile::exists(dataPath(kApp)));
    QVERIFY(!QFile::exists(dataPath(kQuick)));

    // The future is taken before the saves and awaited after them, so in the second row the queued
    // write and the saves are pending together and their order is put to the test.
    const Future<Unit> written = settings->writeWhatLoadingLeft();
    if (saveBeforeTheWrite) {
        awaitFuture(settings->setThemeMode(ThemeMode::dark));
        // One built-in is deleted so that the two states can be told apart after the restart: 4
        // quick inputs if the save won, 5 if the queued write had put the older list back.
        awaitFuture(settings->deleteQuickInput(QStringLiteral("default_translate")));
    }
    awaitFuture(written);
    awaitFuture(settings->writeWhatLoadingLeft()); // nothing is left twice

    const auto again = start();
    QCOMPARE(again->installId(), settings->installId());
    QCOMPARE(again->firstInstallAt(), settings->firstInstallAt());
    QCOMPARE(again->themeMode(), saveBeforeTheWrite ? ThemeMode::dark : ThemeMode::light);
    QCOMPARE(again->quickInputs().size(), saveBeforeTheWrite ? 4 : 5);
    for (const QString &name : {kApp, kQuick})
        QCOMPARE(testsupport::modeBits(dataPath(name)), kOwnerFile);
}

// Changes something in each of the three files, restarts, and compares both the loaded values and
// the raw bytes on disk.
void TestSettingsProvider::secondStartReadsItBackUnchanged()
{
    QString installId, firstInstallAt;
    {
        // The inner block drops this handle before the files are read, so the comparison below
        // starts from a provider that has finished its work.
        const auto first = start();
        installId = first->installId();
        firstInstallAt = first->firstInstallAt();
        awaitFuture(first->addModel(model(QStringLiteral("a"))));
        awaitFuture(first->addModel(model(QStringLiteral("b"))));
        awaitFuture(first->setAgentModel(QStringLiteral("b")));
        awaitFuture(first->setWorkspacePath(QStringLiteral("/home/u/项目")));
        awaitFuture(first->setThemeMode(ThemeMode::system));
        awaitFuture(first->setConversationMode(ConversationMode::agent));
        awaitFuture(first->ignoreVersion(QStringLiteral("2.0.0")));
        awaitFuture(first->setLastUpdateCheckAt(QDateTime(QDate(2025, 6, 1), QTime(2, 0), Qt::UTC)));
        awaitFuture(first->addQuickInput(QuickInput(QStringLiteral("q"), QStringLiteral("mine"), QStringLiteral("c"))));
    }
    const QByteArray app = readFile(dataPath(kApp));
    const QByteArray models = readFile(dataPath(kModels));
    const QByteArray quick = readFile(dataPath(kQuick));

    ConfigCrypto::resetKey(); // as a new process would
    const auto third = start();
    QCOMPARE(ids(third->models()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(third->activeAgentModelId(), QStringLiteral("b"));
    QCOMPARE(third->activeAskModelId(), QStringLiteral("a")); // never chosen: the first model, in memory only
    // The fallback to "a" stays out of the file: the stored choice is still empty. Saving it would
    // turn a default into something that looks like the user's decision.
    QCOMPARE(openSealed(dataPath(kModels))["active_ask_model"].get<std::string>(), std::string());
    QCOMPARE(third->workspacePath(), QStringLiteral("/home/u/项目"));
    QCOMPARE(third->themeMode(), ThemeMode::system);
    QCOMPARE(third->conversationMode(), ConversationMode::agent);
    // The type is spelled out because QCOMPARE wants the same type on both sides.
    QCOMPARE(third->ignoredVersions(), QStringList{QStringLiteral("2.0.0")});
    QCOMPARE(third->lastUpdateCheckAt(), QDateTime(QDate(2025, 6, 1), QTime(2, 0), Qt::UTC));
    // The five built-ins plus the one added above, which sits at the end.
    QCOMPARE(third->quickInputs().size(), 6);
    QCOMPARE(third->quickInputs().last().name(), QStringLiteral("mine"));
    QCOMPARE(third->installId(), installId);
    QCOMPARE(third->firstInstallAt(), firstInstallAt);
    // Loading wrote nothing.
    QCOMPARE(readFile(dataPath(kApp)), app);
    QCOMPARE(readFile(dataPath(kModels)), models);
    QCOMPARE(readFile(dataPath(kQuick)), quick);
    QVERIFY(keptAside(kApp).isEmpty() && keptAside(kModels).isEmpty() && keptAside(kQuick).isEmpty());
}

// An app config in plain JSON is accepted, unlike a plain models file, which badModelsFile()
// expects to be set aside. Reading it is not an error, so nothing is kept aside, and the next save
// writes the sealed form.
void TestSettingsProvider::plainAppConfigIsReadThenSealed()
{
    writeFile(dataPath(kApp), "{\"theme_mode\":\"dark\",\"install_id\":\"old-id\",\"conversation_mode\":\"agent\"}");
    const auto settings = start();
    QCOMPARE(settings->themeMode(), ThemeMode::dark);
    QCOMPARE(settings->installId(), QStringLiteral("old-id"));
    QCOMPARE(settings->conversationMode(), ConversationMode::agent);
    // An installation that already has an id but no first-install time keeps that time empty.
    // Filling in the current time would claim an old installation was new.
    QCOMPARE(settings->firstInstallAt(), QString());
    QVERIFY(keptAside(kApp).isEmpty());
    // Any save of the app config would do here. It writes the whole config, so the id and theme
    // read from the plain file must come through along with the new path.
    awaitFuture(settings->setWorkspacePath(QStringLiteral("/w")));
    const Json app = openSealed(dataPath(kApp));
    QCOMPARE(app["install_id"].get<std::string>(), std::string("old-id"));
    QCOMPARE(app["theme_mode"].get<std::string>(), std::string("dark"));
}

void TestSettingsProvider::emptyChoiceFallsToTheFirstModelWithoutSaving()
{
    start(); // the key and the install id
    // The ask choice is empty and the agent choice is "3", the last of three. Only the empty one
    // may move to the first model; a fallback applied to both would show as "1" for the agent.
    writeFile(dataPath(kModels),
              sealed(modelsJson(modelEntry("1") + "," + modelEntry("2") + "," + modelEntry("3"), QString(), "3")));
    const quint64 before = inode(dataPath(kModels));
    const auto settings = start();
    QCOMPARE(settings->activeAskModelId(), QStringLiteral("1"));
    QCOMPARE(settings->activeAgentModelId(), QStringLiteral("3"));
    // The same inode means the file was not replaced, so the fallback was made in memory alone.
    QCOMPARE(inode(dataPath(kModels)), before);
    QCOMPARE(settings->models()[1].baseUrl(), QStringLiteral("https://h/2"));
}

// Runs the operations in sequence on one provider and checks for each which of the three files it
// rewrote and whether it announced a change. The rows build on each other: "m1" and "q1" must be
// added before they are chosen, updated or deleted.
void TestSettingsProvider::operationsSaveAndNotifyAsSpecified()
{
    const auto settings = start();
    QSignalSpy spy(settings.get(), &SettingsProvider::changed);
    // The three file flags say which files get a new inode, and notifies says whether changed()
    // fires. The expectations differ even between similar calls: updating an unknown model does
    // nothing, while deleting an unknown one still saves and notifies.
    struct Row {
        const char *name;
        std::function<Future<Unit>()> op;
        bool app, models, quick, notifies;
    };
    // A plain pointer for the lambdas. The shared pointer above keeps the provider alive until the
    // rows have run.
    SettingsProvider *s = settings.get();
    const QuickInput q(QStringLiteral("q1"), QStringLiteral("n"), QStringLiteral("c"));
    const std::vector<Row> rows = {
        {"addModel", [&] { return s->addModel(model(QStringLiteral("m1"))); }, true, true, false, true},
        {"setAskModel unchecked", [&] { return s->setAskModel(QStringLiteral("nope")); }, true, true, false, true},
        {"setAgentModel", [&] { return s->setAgentModel(QStringLiteral("m1")); }, true, true, false, true},
        {"setWorkspacePath", [&] { return s->setWorkspacePath(QStringLiteral("/w")); }, true, true, false, true},
        {"setConversationMode", [&] { return s->setConversationMode(ConversationMode::agent); }, true, false, false,
         false},
        {"setThemeMode", [&] { return s->setThemeMode(ThemeMode::dark); }, true, false, false, true},
        {"setLastUpdateCheckAt", [&] { return s->setLastUpdateCheckAt(QDateTime::currentDateTime()); }, true, false,
         false, false},
        {"ignoreVersion", [&] { return s->ignoreVersion(QStringLiteral("1.2")); }, true, false, false, false},
        {"ignoreVersion again", [&] { return s->ignoreVersion(QStringLiteral("1.2")); }, false, false, false, false},
        {"updateModel", [&] { return s->updateModel(QStringLiteral("m1"), model(QStringLiteral("m1"), "http://x")); },
         true, true, false, true},
        {"updateModel unknown", [&] { return s->updateModel(QStringLiteral("zz"), model(QStringLiteral("zz"))); }, false,
         false, false, false},
        {"deleteModel unknown", [&] { return s->deleteModel(QStringLiteral("zz")); }, true, true, false, true},
        {"addQuickInput", [&] { return s->addQuickInput(q); }, false, false, true, true},
        {"updateQuickInput", [&] { return s->updateQuickInput(QStringLiteral("q1"), q.copyWith("n2", "c2")); }, false,
         false, true, true},
        {"updateQuickInput unknown", [&] { return s->updateQuickInput(QStringLiteral("zz"), q); }, false, false, false,
         false},
        {"deleteQuickInput", [&] { return s->deleteQuickInput(QStringLiteral("q1")); }, false, false, true, true},
        {"deleteQuickInput unknown", [&] { return s->deleteQuickInput(QStringLiteral("zz")); }, false, false, true, true},
    };
    for (const Row &row : rows) {
        // Taken anew for each row, so a row is judged by its own effect and not by what earlier
        // rows wrote.
        const quint64 app = inode(dataPath(kApp)), models = inode(dataPath(kModels)), quick = inode(dataPath(kQuick));
        const int before = int(spy.count());
        awaitFuture(row.op());
        QVERIFY2((inode(dataPath(kApp)) != app) == row.app, row.name);
        QVERIFY2((inode(dataPath(kModels)) != models) == row.models, row.name);
        QVERIFY2((inode(dataPath(kQuick)) != quick) == row.quick, row.name);
        // Together the two conditions demand exactly one signal when notifies is set and none when
        // it is not. The second half is what rules out two signals, which the first half alone
        // would accept for a quiet row.
        QVERIFY2((spy.count() == before + 1) == row.notifies && spy.count() <= before + 1, row.name);
    }
    // The choice is stored without checking that such a model exists, and deleting the unknown
    // "zz" did not repair it.
    QCOMPARE(settings->activeAskModelId(), QStringLiteral("nope"));
    QCOMPARE(settings->models().first().baseUrl(), QStringLiteral("http://x"));
    QCOMPARE(settings->ignoredVersions(), QStringList{QStringLiteral("1.2")});
    // "q1" came and went, leaving the five built-ins.
    QCOMPARE(settings->quickInputs().size(), 5);
}

// Deleting a chosen model moves that choice to the first one left. With a, b and c stored, ask on
// a and agent on b: deleting b moves agent to a, deleting a moves both to c, and deleting c
// empties both.
void TestSettingsProvider::deleteModelRepairsTheChoices()
{
    const auto settings = start();
    for (const char *id : {"a", "b", "c"})
        awaitFuture(settings->addModel(model(QString::fromLatin1(id))));
    QCOMPARE(settings->activeAskModelId(), QString()); // adding does not choose
    awaitFuture(settings->setAskModel(QStringLiteral("a")));
    awaitFuture(settings->setAgentModel(QStringLiteral("b")));

    awaitFuture(settings->deleteModel(QStringLiteral("b")));
    QCOMPARE(settings->activeAgentModelId(), QStringLiteral("a"));
    QCOMPARE(settings->activeAskModelId(), QStringLiteral("a"));
    awaitFuture(settings->deleteModel(QStringLiteral("a")));
    QCOMPARE(settings->activeAskModelId(), QStringLiteral("c"));
    QCOMPARE(settings->activeAgentModelId(), QStringLiteral("c"));
    awaitFuture(settings->deleteModel(QStringLiteral("c")));
    QCOMPARE(settings->activeAskModelId(), QString());
    QCOMPARE(settings->activeAgentModelId(), QString());
    // The emptied list and choices must reach the disk too, or the next start would bring back the
    // deleted model.
    const Json stored = openSealed(dataPath(kModels));
    QCOMPARE(json::toCompact(stored),
             QStringLiteral("{\"models\":[],\"active_ask_model\":\"\",\"active_agent_model\":\"\"}"));
}

// Reads the chosen model's fields through the provider. Without a choice the getters answer with
// the proxy provider and empty strings, so callers need not test for a model first.
void TestSettingsProvider::chosenModelReadings()
{
    const auto settings = start();
    QCOMPARE(settings->askProvider(), ApiProvider::proxy);
    QCOMPARE(settings->agentApiKey(), QString());
    awaitFuture(settings->addModel(ModelConfig(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("https://g"),
                                               QStringLiteral("gk"), QStringLiteral("gemini-2.5-pro"), true,
                                               ApiProvider::gemini)));
    // A disabled model stays in the list but is left out of enabledModels().
    awaitFuture(settings->addModel(model(QStringLiteral("off"), "https://o", "ok", false)));
    awaitFuture(settings->setAgentModel(QStringLiteral("g")));
    QCOMPARE(settings->agentProvider(), ApiProvider::gemini);
    QCOMPARE(settings->agentModelName(), QStringLiteral("gemini-2.5-pro"));
    QCOMPARE(settings->agentBaseUrl(), QStringLiteral("https://g"));
    QCOMPARE(settings->agentApiKey(), QStringLiteral("gk"));
    // No ask model was chosen. The fallback to the first model belongs to loading, so models added
    // during a session do not trigger it.
    QCOMPARE(settings->askModelName(), QString());
    QCOMPARE(ids(settings->enabledModels()), QStringList{QStringLiteral("g")});
}

// A chosen model counts as usable when it is enabled and either has a key or is served from this
// machine. "disabled with key" and "remote without key" each fail one of these conditions.
void TestSettingsProvider::hasAskModel_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("usable");
    QTest::newRow("loopback without key") << "http://127.0.0.1:11434/v1"
                                          << "" << true << true;
    QTest::newRow("localhost without key") << "http://localhost:8080"
                                           << "" << true << true;
    QTest::newRow("disabled with key") << "https://api.test"
                                       << "sk" << false << false;
    QTest::newRow("remote without key") << "https://api.test"
                                        << "" << true << false;
    QTest::newRow("remote with key") << "https://api.test"
                                     << "sk" << true << true;
}

void TestSettingsProvider::hasAskModel()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, key);
    QFETCH(bool, enabled);
    QFETCH(bool, usable);
    const auto settings = start();
    // Nothing is chosen yet, so the answer must be no whatever the row says.
    QVERIFY(!settings->hasAskModel());
    awaitFuture(settings->addModel(model(QStringLiteral("m"), baseUrl, key, enabled)));
    awaitFuture(settings->setAskModel(QStringLiteral("m")));
    QCOMPARE(settings->hasAskModel(), usable);
    // The same model was not chosen for the agent, so the two answers must stay independent.
    QVERIFY(!settings->hasAgentModel());
}

void TestSettingsProvider::quickInputFileBlankOrMissing()
{
    start();
    // Blank is no list we write ("[]" is): it gives no quick inputs and is kept aside.
    writeFile(dataPath(kQuick), "  \n ");
    // A blank file and a missing one are told apart: blank gives an empty list, whereas a missing
    // file brings back the five built-ins further down.
    QVERIFY(start()->quickInputs().isEmpty());
    QCOMPARE(keptAside(kQuick).size(), 1);
    // The blank file was replaced by a readable empty list, so the following start will not set it
    // aside again.
    QCOMPARE(json::parse(readFile(dataPath(kQuick))).size(), size_t(0));

    QVERIFY(QFile::remove(dataPath(kQuick)));
    QCOMPARE(start()->quickInputs().size(), 5);
    QCOMPARE(json::parse(readFile(dataPath(kQuick))).size(), size_t(5));
}

void TestSettingsProvider::updateCheckTimeIsStoredInUtc()
{
    const auto settings = start();
    // 10:00 at an offset of 8 * 3600 seconds is 02:00 in UTC, which is the time expected in the
    // file. A value stored without conversion would read 10:00.
    const QDateTime shanghai(QDate(2025, 6, 1), QTime(10, 0), QTimeZone(8 * 3600));
    awaitFuture(settings->setLastUpdateCheckAt(shanghai));
    const Json app = openSealed(dataPath(kApp));
    QCOMPARE(app["last_update_check_at"].get<std::string>(), std::string("2025-06-01T02:00:00.000Z"));
    const QString compact = json::toCompact(app);
    // When the check time is present it comes before the ignored versions in the file; the order
    // of keys is part of the format these tests hold fixed.
    QVERIFY(compact.indexOf(QStringLiteral("last_update_check_at")) <
            compact.indexOf(QStringLiteral("ignored_versions")));
    // Compared as an instant, since the loaded value need not carry the original offset.
    QCOMPARE(start()->lastUpdateCheckAt()->toMSecsSinceEpoch(), shanghai.toMSecsSinceEpoch());
}

// When saving fails, the future reports an error and no change is announced, yet memory keeps the
// new value.
void TestSettingsProvider::failedSaveKeepsTheChangeAndStaysQuiet()
{
    const auto settings = start();
    QSignalSpy spy(settings.get(), &SettingsProvider::changed);
    QVERIFY(QFile::remove(dataPath(kApp)));
    // A directory with something in it now stands where the file belongs. A file cannot be renamed
    // over it, so the save fails even for a user whom permission bits would not stop.
    QVERIFY(QDir().mkpath(dataPath(kApp) + QStringLiteral("/blocker")));
    QVERIFY(!awaitError(settings->setThemeMode(ThemeMode::dark)).isEmpty());
    QCOMPARE(settings->themeMode(), ThemeMode::dark);
    QVERIFY(!awaitError(settings->addModel(model(QStringLiteral("x")))).isEmpty());
    // The model is in memory although neither file could take it.
    QCOMPARE(settings->models().size(), 1);
    QVERIFY(!QFile::exists(dataPath(kModels))); // the models file comes after the failed one
    QCOMPARE(spy.count(), 0);
}

// The title bar takes its brightness from the theme when settings load, when the theme is set and,
// in system mode, when the platform reports a change.
void TestSettingsProvider::titleBarFollowsTheTheme()
{
    start();
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::light);
    QFile::remove(dataPath(kApp));
    // The theme is planted in the file, so the dark title bar checked next can come only from
    // loading it.
    writeFile(dataPath(kApp), sealed(QStringLiteral("{\"theme_mode\":\"dark\",\"install_id\":\"i\"}")));
    const auto settings = start();
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::dark);
    TitleBar::setPlatformBrightnessSource([] { return Brightness::dark; });
    awaitFuture(settings->setThemeMode(ThemeMode::system));
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::dark);
    // Following the platform: its change reaches the title bar without a settings change.
    Brightness platform = Brightness::light;
    // The source reads a local variable by reference, so the test can change the platform's answer
    // and then announce it. The announcement is needed because the variable changes without
    // telling anyone.
    TitleBar::setPlatformBrightnessSource([&platform] { return platform; });
    TitleBar::notifyPlatformBrightnessChanged();
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::light);
    platform = Brightness::dark;
    TitleBar::notifyPlatformBrightnessChanged();
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::dark);
    // A fixed mode ignores the platform.
    awaitFuture(settings->setThemeMode(ThemeMode::light));
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::light);
    TitleBar::notifyPlatformBrightnessChanged();
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::light);
    // Drops the source that refers to the local variable above before that variable goes out of
    // scope; the title bar state outlives this function.
    TitleBar::setPlatformBrightnessSource({});
}

// How a row's file is made: as plain bytes, sealed with this installation's key, or with another.
enum class Seal { plain, ours, other };

// Builds the exact bytes to plant for a row. Truncation comes last, so for a sealed row it cuts
// the encrypted text and not the JSON inside it.
static QByteArray makeContent(const QByteArray &text, int seal, int truncateBy)
{
    QByteArray bytes = text;
    if (seal == int(Seal::ours))
        bytes = sealed(QString::fromUtf8(text));
    else if (seal == int(Seal::other))
        bytes = sealWithOtherKey(QString::fromUtf8(text));
    // Clamped to the length, so a row may ask to cut more than there is and get an empty file.
    return bytes.chopped(std::min<qsizetype>(truncateBy, bytes.size()));
}

void TestSettingsProvider::badAppConfig_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("seal");
    QTest::addColumn<int>("truncateBy");
    QTest::addColumn<bool>("aside");
    QTest::addColumn<QString>("installId"); // "" : a new one was made
    QTest::addColumn<int>("theme");
    // Valid content that the truncated and wrongly sealed rows start from. If any of it were used
    // despite the damage, the theme would be dark and the id "kept".
    const QByteArray good = "{\"theme_mode\":\"dark\",\"install_id\":\"kept\"}";
    // We never write an empty file: one is what a full disk left, kept for the user to look at.
    QTest::newRow("blank") << QByteArray("   ") << int(Seal::plain) << 0 << true << "" << int(ThemeMode::light);
    QTest::newRow("empty") << QByteArray() << int(Seal::plain) << 0 << true << "" << int(ThemeMode::light);
    QTest::newRow("not json") << QByteArray("hello") << int(Seal::plain) << 0 << true << "" << int(ThemeMode::light);
    QTest::newRow("truncated sealed") << good << int(Seal::ours) << 7 << true << "" << int(ThemeMode::light);
    // Cutting 3 bytes removes the last letter of the id, its quote and the brace, so the text ends
    // inside a string.
    QTest::newRow("truncated plain") << good << int(Seal::plain) << 3 << true << "" << int(ThemeMode::light);
    // Decrypts and parses, but is not an object, so there are no settings to read from it.
    QTest::newRow("array") << QByteArray("[1,2]") << int(Seal::ours) << 0 << true << "" << int(ThemeMode::light);
    QTest::newRow("other key") << good << int(Seal::other) << 0 << true << "" << int(ThemeMode::light);
    // Read in order up to the bad value: what came before stays, and is written back.
    QTest::newRow("bad ignored_versions")
        << QByteArray("{\"theme_mode\":\"dark\",\"install_id\":\"kept\",\"ignored_versions\":[1]}") << int(Seal::ours)
        << 0 << true << "kept" << int(ThemeMode::dark);
    // The id and theme stand before the nested part, yet neither is kept: nesting this deep fails
    // the file as a whole, before any field is taken from it. The depth also checks that such
    // input does not exhaust the stack.
    QTest::newRow("nested 100000 levels")
        << "{\"install_id\":\"kept\",\"theme_mode\":\"dark\",\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') +
               "}"
        << int(Seal::ours) << 0 << true << "" << int(ThemeMode::light);
    // The id comes first in the text but is still lost. The order that counts is that in which the
    // loader reads the fields, and it reaches the theme before the id.
    QTest::newRow("theme is a number") << QByteArray("{\"install_id\":\"kept\",\"theme_mode\":2}") << int(Seal::ours) << 0
                                       << true << "" << int(ThemeMode::light);
}

// Plants one damaged app config, starts on it, and checks three things: the state that was saved
// from it, an exact copy kept aside, and a second start that finds a readable file.
void TestSettingsProvider::badAppConfig()
{
    QFETCH(QByteArray, text);
    QFETCH(int, seal);
    QFETCH(int, truncateBy);
    QFETCH(bool, aside);
    QFETCH(QString, installId);
    QFETCH(int, theme);
    // With a built-in key, writing another key file would not change what is used for sealing, so
    // the row would not contain what its name says.
    if (seal == int(Seal::other) && buildHasKey())
        QSKIP("a build key cannot be swapped");
    // Made before the provider starts, since sealing the "ours" rows settles the key that the
    // provider will then read the file with.
    const QByteArray content = makeContent(text, seal, truncateBy);
    writeFile(dataPath(kApp), content);

    const auto settings = start();
    QCOMPARE(int(settings->themeMode()), theme);
    // 36 characters is the length of a UUID with its hyphens, so this accepts any freshly made id.
    if (installId.isEmpty())
        QVERIFY(settings->installId().size() == 36);
    else
        QCOMPARE(settings->installId(), installId);
    const QStringList kept = keptAside(kApp);
    QCOMPARE(kept.size(), aside ? 1 : 0);
    if (aside)
        QCOMPARE(readFile(dataPath(kept.first())), content);
    // What is on disk now is readable and gives the same state at the next start.
    const auto again = start();
    // A new id must also have been saved; otherwise each start would invent another one.
    QCOMPARE(again->installId(), settings->installId());
    QCOMPARE(again->themeMode(), settings->themeMode());
    // The count did not grow, so the second start found nothing to set aside.
    QCOMPARE(keptAside(kApp).size(), aside ? 1 : 0);
}

void TestSettingsProvider::badModelsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("seal");
    QTest::addColumn<int>("truncateBy");
    QTest::addColumn<bool>("aside");
    QTest::addColumn<QStringList>("models");
    const QByteArray good = modelsJson(modelEntry("1"), "1", "1").toUtf8();
    QTest::newRow("blank") << QByteArray("\n") << int(Seal::plain) << 0 << true << QStringList();
    QTest::newRow("empty") << QByteArray() << int(Seal::plain) << 0 << true << QStringList();
    // Valid JSON, yet refused: the models file must be sealed, without the allowance made for a
    // plain app config.
    QTest::newRow("plain json") << good << int(Seal::plain) << 0 << true << QStringList();
    QTest::newRow("truncated") << good << int(Seal::ours) << 5 << true << QStringList();
    // Decrypts correctly but ends in the middle of the JSON, so the failure comes from parsing and
    // not from the key.
    QTest::newRow("not json inside") << QByteArray("{\"models\":") << int(Seal::ours) << 0 << true << QStringList();
    QTest::newRow("models not a list") << QByteArray("{\"models\":{}}") << int(Seal::ours) << 0 << true << QStringList();
    QTest::newRow("other key") << good << int(Seal::other) << 0 << true << QStringList();
    // Entries are read in order until one fails: the first is kept, and the choice "x" after the
    // list is not reached. The active ask model therefore falls to "1".
    QTest::newRow("second entry bad") << modelsJson(modelEntry("1") + ",{\"name\":7}", "x", "x").toUtf8()
                                      << int(Seal::ours) << 0 << true << QStringList{QStringLiteral("1")};
    QTest::newRow("nested 100000 levels")
        << modelsJson(modelEntry("1") + ',' + QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')))
               .toUtf8()
        << int(Seal::ours) << 0 << true << QStringList();
}

void TestSettingsProvider::badModelsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(int, seal);
    QFETCH(int, truncateBy);
    QFETCH(bool, aside);
    QFETCH(QStringList, models);
    if (seal == int(Seal::other) && buildHasKey())
        QSKIP("a build key cannot be swapped");
    // Creates the key and a sound app config first, so the models file is the one damaged part.
    // The row sealed with another key relies on sealWithOtherKey() putting this key back.
    start();
    const QByteArray content = makeContent(text, seal, truncateBy);
    writeFile(dataPath(kModels), content);

    const auto settings = start();
    QCOMPARE(ids(settings->models()), models);
    // Chosen ids are read after the list, so a failure leaves them empty (then the first model).
    QCOMPARE(settings->activeAskModelId(), models.value(0));
    const QStringList kept = keptAside(kModels);
    QCOMPARE(kept.size(), aside ? 1 : 0);
    if (aside)
        QCOMPARE(readFile(dataPath(kept.first())), content);
    // One more start gives the same list, so the models saved from a damaged file are not lost the
    // next time.
    QCOMPARE(ids(start()->models()), models);
}

void TestSettingsProvider::badQuickInputs_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("ids");
    // Files that fail as a whole bring back these built-ins. That differs from a blank file, which
    // gives an empty list.
    const QStringList builtIns = {"default_translate", "default_summarize", "default_rewrite", "default_explain_code",
                                  "default_continue"};
    QTest::newRow("not json") << QByteArray("nope") << builtIns;
    QTest::newRow("truncated") << QByteArray("[{\"id\":\"a\",\"name\":\"x\"") << builtIns;
    QTest::newRow("object") << QByteArray("{\"id\":\"a\"}") << builtIns;
    // The byte 0xff cannot occur in UTF-8, so the text is refused even though its brackets and
    // quotes are in order.
    QTest::newRow("bad utf-8") << QByteArray("[{\"id\":\"\xff\"}]") << builtIns;
    // The first entry has an id and nothing else and is still accepted; the missing fields are not
    // an error, but a name of the wrong type is. What was read before it is kept in place of the
    // built-ins.
    QTest::newRow("second entry bad") << QByteArray("[{\"id\":\"a\"},{\"name\":5}]") << QStringList{QStringLiteral("a")};
    QTest::newRow("nested 100000 levels")
        << "[{\"id\":\"a\"}," + QByteArray(100000, '[') + QByteArray(100000, ']') + "]" << builtIns;
}

void TestSettingsProvider::badQuickInputs()
{
    QFETCH(QByteArray, content);
    // This local hides the helper function ids(), so the ids are collected by hand below.
    QFETCH(QStringList, ids);
    start();
    writeFile(dataPath(kQuick), content);
    // QCOMPARE leaves the enclosing function with a bare return on failure, so the lambda has to
    // return nothing.
    const auto check = [&](const std::shared_ptr<SettingsProvider> &s) {
        QStringList got;
        for (const auto &q : s->quickInputs())
            got << q.id();
        QCOMPARE(got, ids);
    };
    check(start());
    const QStringList kept = keptAside(kQuick);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readFile(dataPath(kept.first())), content);
    check(start());
    // Still one copy after the second start, so the rewritten list was readable.
    QCOMPARE(keptAside(kQuick).size(), 1);
}

void TestSettingsProvider::exportModels()
{
    const auto settings = start();
    // With no models there is nothing to export: the answer is false and the user is not asked for
    // a place, as the call count shows.
    QCOMPARE(awaitFuture(settings->exportModels()), false);
    QCOMPARE(dialogs->calls, 0);

    // "b" is added before "a" so that the file can show that models keep the order of the list and
    // are not sorted.
    awaitFuture(settings->addModel(model(QStringLiteral("b"))));
    awaitFuture(settings->addModel(ModelConfig(QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("u"),
                                               QStringLiteral("secret"), QStringLiteral("m"), false,
                                               ApiProvider::anthropic, 64000)));
    QCOMPARE(awaitFuture(settings->exportModels()), false); // cancelled
    QCOMPARE(dialogs->title, QStringLiteral("导出模型配置（包含 API Key）"));
    static const QRegularExpression suggested(QStringLiteral("^models_config_\\d{13}\\.json$"));
    QVERIFY2(suggested.match(dialogs->suggestedName).hasMatch(), qPrintable(dialogs->suggestedName));

    const QString target = testsupport::homeDir() + QStringLiteral("/export.json");
    // The target already exists with other content. Parsing the file afterwards works only if the
    // export replaced that content completely.
    writeFile(target, "old content that is longer than nothing");
    // In Qt's permission flags the hex digits stand for owner, user, group and others, so 0x6644
    // lets everyone read the file. The export has to tighten this, because it writes the API keys
    // in plain text.
    QVERIFY(QFile::setPermissions(target, QFileDevice::Permissions(0x6644)));
    dialogs->answer = target;
    QCOMPARE(awaitFuture(settings->exportModels()), true);
    const Json file = json::parse(readFile(target));
    QCOMPARE(file["version"].get<int>(), 1);
    QVERIFY(parseTime(json::text(file["exported_at"].get<std::string>())));
    // The export time is local time, unlike the times in the app config, which are stored in UTC
    // and end in Z.
    QVERIFY(!json::text(file["exported_at"].get<std::string>()).endsWith(QLatin1Char('Z')));
    QCOMPARE(file["models"].size(), size_t(2));
    QCOMPARE(file["models"][0]["id"].get<std::string>(), std::string("b"));
    // A limit that was not set is written as null, so each entry has the same fields.
    QVERIFY(file["models"][0]["max_context_tokens"].is_null());
    QCOMPARE(file["models"][1]["api_key"].get<std::string>(), std::string("secret"));
    QCOMPARE(file["models"][1]["max_context_tokens"].get<int>(), 64000);
    QCOMPARE(file["models"][1].size(), size_t(8));
    // The first 30 characters cover the version, the name of the time field and the start of a
    // year, which fixes the order of the leading keys.
    QCOMPARE(json::toCompact(file).left(30), QStringLiteral("{\"version\":1,\"exported_at\":\"20"));
    QCOMPARE(testsupport::modeBits(target), kOwnerFile);

    dialogs->answer = testsupport::homeDir(); // a folder: the write fails
    QCOMPARE(awaitFuture(settings->exportModels()), false);
}

void TestSettingsProvider::importModels_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: the dialog is cancelled
    QTest::addColumn<int>("imported");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("message"); // prefix; "" : none
    // Its id must not be taken over: importModels() checks that the added model got a new one.
    const QByteArray entry =
        "{\"id\":\"theirs\",\"name\":\"N\",\"base_url\":\"https://x\",\"api_key\":\"k\",\"model\":\"m\"}";
    QTest::newRow("cancelled") << QByteArray() << 0 << 0 << 0 << "";
    // The second copy is skipped because of the first, so duplicates are also looked for among the
    // models just imported.
    QTest::newRow("same entry twice") << "{\"models\":[" + entry + "," + entry + "]}" << 1 << 1 << 0 << "";
    // No id or name is given, and the entry still counts as a duplicate of "p". Address, key and
    // model name are enough to match.
    QTest::newRow("present already")
        << QByteArray("{\"models\":[{\"base_url\":\"https://api.test\",\"api_key\":\"sk\",\"model\":\"gpt-p\"}]}") << 0
        << 1 << 0 << "";
    // A bad entry is counted and the import goes on to the next. Loading the models file behaves
    // differently and stops at the first bad entry.
    QTest::newRow("bad entry then good") << "{\"models\":[{\"name\":7},3," + entry + "]}" << 1 << 0 << 2 << "";
    QTest::newRow("empty list") << QByteArray("{\"models\":[]}") << 0 << 0 << 0 << "配置文件中没有模型数据";
    QTest::newRow("no list") << QByteArray("{\"version\":1}") << 0 << 0 << 0 << "配置文件中没有模型数据";
    // A file of the wrong shape is reported as a failed import, whereas an object without models
    // gets the message that it holds none.
    QTest::newRow("top-level array") << QByteArray("[]") << 0 << 0 << 0 << "导入失败: ";
    QTest::newRow("models not a list") << QByteArray("{\"models\":\"x\"}") << 0 << 0 << 0 << "导入失败: ";
    QTest::newRow("not json") << QByteArray("{oops") << 0 << 0 << 0 << "导入失败: ";
    QTest::newRow("nested 100000 levels")
        << "{\"models\":[" + entry + "," + QByteArray(100000, '[') + QByteArray(100000, ']') + "]}" << 0 << 0 << 0
        << "导入失败: ";
}

void TestSettingsProvider::importModels()
{
    QFETCH(QByteArray, content);
    QFETCH(int, imported);
    QFETCH(int, skipped);
    QFETCH(int, failed);
    QFETCH(QString, message);
    const auto settings = start();
    // Gives the "present already" row something to collide with, and lets the other rows show that
    // existing models survive an import.
    awaitFuture(settings->addModel(model(QStringLiteral("p"))));
    QSignalSpy spy(settings.get(), &SettingsProvider::changed);
    // For the cancelled row the answer stays unset, as init() left it.
    if (!content.isEmpty()) {
        const QString path = testsupport::homeDir() + QStringLiteral("/import.json");
        writeFile(path, content);
        dialogs->answer = path;
    }
    const ModelImportResult result = awaitFuture(settings->importModels());
    QCOMPARE(dialogs->extensions, QStringList{QStringLiteral("json")});
    QCOMPARE(result.imported, imported);
    QCOMPARE(result.skipped, skipped);
    QCOMPARE(result.failed, failed);
    // Cancelling and a normal import both come without a message; the counts tell them apart.
    QCOMPARE(bool(result.message), !message.isEmpty());
    if (result.message)
        QVERIFY2(result.message->startsWith(message), qPrintable(*result.message));
    QCOMPARE(settings->models().size(), 1 + imported);
    // One signal for the whole import, and none if the list did not change.
    QCOMPARE(spy.count(), imported > 0 ? 1 : 0);
    if (imported > 0) {
        const ModelConfig added = settings->models().last();
        // The new id has 22 characters and replaces the one in the file, so imported models cannot
        // clash with ids already in use.
        QVERIFY(added.id() != QLatin1String("theirs") && added.id().size() == 22);
        QCOMPARE(added.name(), QStringLiteral("N"));
        // The entry says nothing about being enabled or about a provider, so these are the
        // defaults.
        QVERIFY(added.enabled());
        QCOMPARE(added.provider(), ApiProvider::proxy);
        QCOMPARE(ids(start()->models()), ids(settings->models())); // saved
    }
}

void TestSettingsProvider::importThatAddsNothingSavesNothing()
{
    const auto settings = start();
    const QString path = testsupport::homeDir() + QStringLiteral("/import.json");
    // The first entry fails on its name. The second has neither address, key nor model name but is
    // still accepted, and its provider name ends up as proxy.
    writeFile(path,
              "{\"models\":[{\"name\":1},{\"provider\":\"azure\",\"max_context_tokens\":200000,\"enabled\":false}]}");
    dialogs->answer = path;
    const quint64 app = inode(dataPath(kApp));
    ModelImportResult result = awaitFuture(settings->importModels());
    QCOMPARE(result.imported, 1);
    QCOMPARE(settings->models().last().provider(), ApiProvider::proxy);
    QCOMPARE(settings->models().last().maxContextTokens(), qint64(200000));
    QVERIFY(!settings->models().last().enabled());
    QVERIFY(inode(dataPath(kApp)) != app);

    // The same file again: one failure, one duplicate, nothing saved, nobody told.
    QSignalSpy spy(settings.get(), &SettingsProvider::changed);
    // Taken after the first import has saved, so any change from here on would come from the
    // second.
    const quint64 appBefore = inode(dataPath(kApp)), modelsBefore = inode(dataPath(kModels));
    result = awaitFuture(settings->importModels());
    QCOMPARE(result.imported, 0);
    QCOMPARE(result.skipped, 1);
    QCOMPARE(result.failed, 1);
    QVERIFY(!result.message);
    QCOMPARE(inode(dataPath(kApp)), appBefore);
    QCOMPARE(inode(dataPath(kModels)), modelsBefore);
    QCOMPARE(spy.count(), 0);
}

// Supplies the program's entry point. The .moc file is included after it because the Q_OBJECT
// class is defined in this source file, and its generated code needs to see that definition.
SOLVANE_TEST_MAIN(TestSettingsProvider)
#include "tst_settings_provider.moc"
