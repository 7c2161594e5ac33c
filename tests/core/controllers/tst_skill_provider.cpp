/*
 * Drives a SkillProvider through whole user actions (load, switch, import, delete, change
 * workspace) on real folders and then checks both its in-memory answers and what is left on disk.
 * Operations are asynchronous: a test starts one, turns the event loop until the returned future
 * settles or isLoaded() becomes true, and then compares skills, switches, catalogue text and the
 * JSON config. A restart is imitated by building a second provider over the same files. The tests
 * share a home directory and one workspace directory, which init() resets, so a test must create
 * the skills it needs before it starts a load.
 */
#include "test_main.h"
#include "zip_builder.h"

#include "controllers/skill_provider.h"
#include "services/skill_manifest_parser.h"
#include "services/workspace_paths.h"
#include "utils/app_directories.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using testsupport::writeFile;
using testsupport::writeSkill;
using testsupport::ZipEntry;

class TestSkillProvider : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void configFileReading_data();
    void configFileReading();
    void switchesAreWrittenInOrderAndSurviveARestart();
    void catalogueHoldsOnlyEnabledSkills();
    void aNewFolderCannotTakeOverASwitchedOnName();
    void workspaceChangesReload();
    void overlappingLoadsKeepTheNewest();
    void deletingAProjectSkillKeepsThePersonalSwitch();
    void failedDeleteChangesNothing();
    void folderImportAndConflicts();
    void archiveImportRoundTrip();
    void archiveWithTopLevelFiles();
    void badArchives_data();
    void badArchives();
    void badFolders_data();
    void badFolders();
    void largeArchiveKeepsTheEventLoopTurning();
    void specialFilesInAFolderAreNotWaitedOn();
    void projectSkillsFolderThatLeadsOutIsRefused();

private:
    // Every path a test writes to or compares hangs off these helpers, so the suffixes must match
    // the folders the provider itself uses; a mismatch would show up as skills that are not found.
    QString personal() const { return testsupport::homeDir() + QStringLiteral("/.solvane/skills"); }
    // Lies under the home directory on purpose of the checks: a snapshot of the home tree also
    // shows temporary folders that an import leaves behind.
    QString tmpRoot() const { return testsupport::homeDir() + QStringLiteral("/tmp"); }
    QString configFile() const
    {
        return AppDirectories::getAppSupportDirectory() + QStringLiteral("/skills_config.json");
    }
    // Returns the marker "<missing>" if the file cannot be opened, so a failed read differs from
    // an empty file in a comparison.
    QByteArray readConfig() const;
    QStringList importTempFolders() const;
    // Created together with the test object and kept until it is destroyed. Tests share it, and
    // init() removes just its .solvane folder, so anything written elsewhere in it would stay for
    // later tests.
    QTemporaryDir _workspace;
};

// Turns the event loop for up to 30 seconds until the future has an outcome. True means settled,
// not succeeded: a failed operation also gives true, so callers check hasError() or the error text
// separately. False means the time ran out.
template <class T> static bool settle(const Future<T> &future)
{
    return QTest::qWaitFor([&] { return future.isSettled(); }, 30000);
}

void TestSkillProvider::initTestCase()
{
    // The folder has to exist before TMPDIR names it, because Qt creates temporary folders inside
    // that path but does not create the path. From here on a default QTemporaryDir in a test lands
    // under the home directory; _workspace already exists and stays where it was made.
    QDir().mkpath(tmpRoot());
    qputenv("TMPDIR", tmpRoot().toUtf8());
    QVERIFY(_workspace.isValid());
    AppDirectories::getAppSupportDirectory();
}

void TestSkillProvider::init()
{
    // Qt Test calls init() before each test function and before each row of a data-driven one, so
    // rows cannot see each other's skills. Both skill levels are removed, personal and project.
    QDir(testsupport::homeDir() + QStringLiteral("/.solvane")).removeRecursively();
    QDir(_workspace.path() + QStringLiteral("/.solvane")).removeRecursively();
    // A leftover config would carry switches and known folders into the next test, and a skill
    // meant to be new would count as already seen. Set-aside copies of damaged configs are not
    // removed here; configFileReading() does that itself.
    QFile::remove(configFile());
    // The personal folder is made anew for each test, as if for a new user.
    WorkspacePaths::pinRoot(WorkspacePaths::personalSkillsDir());
}

QByteArray TestSkillProvider::readConfig() const
{
    QFile f(configFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Lists what imports have left in the temporary root, hidden entries included. It looks in the
// right place because initTestCase() pointed TMPDIR there. An empty list after an import means its
// working folder was removed.
QStringList TestSkillProvider::importTempFolders() const
{
    return QDir(tmpRoot()).entryList({QStringLiteral("re_rezar_skill_import_*")},
                                     QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each row gives the raw config content, the exact disabled list expected after a load, and
// whether the file counts as damaged. The skill "s" is installed in every row, so its presence in
// the expected list tells whether the provider took it for new.
void TestSkillProvider::configFileReading_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<bool>("damaged"); // kept aside, and the installed skill "s" starts switched off
    // No file: nothing was ever seen, so the skill found is new and starts off.
    QTest::newRow("missing") << QByteArray("<missing>") << QStringList({"s"}) << false;
    // Whitespace alone is not treated like a missing file: it counts as damaged and a copy is
    // kept.
    QTest::newRow("blank") << QByteArray(" \n\t") << QStringList({"s"}) << true;
    QTest::newRow("not json") << QByteArray("{disabled") << QStringList({"s"}) << true;
    QTest::newRow("not an object") << QByteArray("[\"a\"]") << QStringList({"s"}) << true;
    // A null or absent list reads as empty, without damage. With no known_skill_folders key
    // either, nothing is treated as new, so "s" stays on; compare the missing file, where it
    // starts off.
    QTest::newRow("null list") << QByteArray("{\"disabled_skills\": null}") << QStringList() << false;
    QTest::newRow("no list") << QByteArray("{\"other\": [\"a\"]}") << QStringList() << false;
    // A value of the wrong type is damage, unlike null, and the whole file is then set aside.
    QTest::newRow("not a list") << QByteArray("{\"disabled_skills\": \"a\"}") << QStringList({"s"}) << true;
    // Numbers and booleans become their text form and repeats are dropped, with first-seen order
    // kept: b, 7, a, b, true, 1.5 gives b, 7, a, true, 1.5.
    QTest::newRow("text forms") << QByteArray("{\"disabled_skills\": [\"b\", 7, \"a\", \"b\", true, 1.5]}")
                                << QStringList({"b", "7", "a", "true", "1.5"}) << false;
    // The names seen so far: one of them keeps its switch, any other starts off.
    const QByteArray s = (personal() + QStringLiteral("/s")).toUtf8();
    // Known skills are recorded by full folder path, not by name.
    QTest::newRow("seen before") << "{\"disabled_skills\": [], \"known_skill_folders\": [\"" + s + "\"]}" << QStringList()
                                 << false;
    // The known path is that of "s" with an "x" added, so it must not match by prefix. "s" is
    // therefore new and goes after the "a" that was already in the list.
    QTest::newRow("never seen") << "{\"disabled_skills\": [\"a\"], \"known_skill_folders\": [\"" + s + "x\"]}"
                                << QStringList({"a", "s"}) << false;
}

void TestSkillProvider::configFileReading()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, disabled);
    QFETCH(bool, damaged);
    const QString folder = QFileInfo(configFile()).absolutePath();
    // Copies set aside by earlier rows survive init(), and the count below must see just the one
    // this row may produce.
    for (const QString &old : QDir(folder).entryList({QStringLiteral("skills_config.json.unreadable-*")}))
        QFile::remove(folder + QLatin1Char('/') + old);
    writeSkill(personal() + QStringLiteral("/s"), QStringLiteral("s"), QStringLiteral("x"));
    // The marker stands for no file at all. init() has already deleted the config, so skipping the
    // write is enough.
    if (content != "<missing>")
        writeFile(configFile(), content);
    SkillProvider provider;
    // Construction alone loads nothing; the state flips once the load has settled.
    QVERIFY(!provider.isLoaded());
    QVERIFY(settle(provider.loadSkills()));
    QVERIFY(provider.isLoaded());
    // The comparison covers order as well as content, which is what pins down the "text forms" and
    // "never seen" rows.
    QCOMPARE(provider.disabledSkills(), disabled);
    for (const QString &name : disabled)
        QVERIFY(!provider.isEnabled(name));
    // A name that is in no list counts as enabled. Being off is the stored state, and a new skill
    // is off because a load adds its name to the list.
    QVERIFY(provider.isEnabled(QStringLiteral("other")));
    QCOMPARE(provider.isEnabled(QStringLiteral("s")), !disabled.contains(QStringLiteral("s")));
    const QStringList aside = QDir(folder).entryList({QStringLiteral("skills_config.json.unreadable-*")});
    QCOMPARE(aside.size(), damaged ? 1 : 0);
    if (damaged) {
        QFile kept(folder + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The copy must hold the original bytes, so the user's damaged content can still be
        // recovered by hand.
        QCOMPARE(kept.readAll(), content);
        // The switched-off state is what the next start reads.
        SkillProvider restarted;
        QVERIFY(settle(restarted.loadSkills()));
        QVERIFY(!restarted.isEnabled(QStringLiteral("s")));
    }
}

// The exact bytes expected after switching off "b" and then "a": names stay in the order they were
// switched, not sorted. The known folders are empty because no load has found a skill yet.
static const char kTwoOff[] =
    "{\n  \"disabled_skills\": [\n    \"b\",\n    \"a\"\n  ],\n  \"known_skill_folders\": []\n}";

// Toggles by name alone, with no skills installed and no load before the first toggle, so this
// covers the switch list and its file independently of scanning.
void TestSkillProvider::switchesAreWrittenInOrderAndSurviveARestart()
{
    {
        SkillProvider provider;
        QSignalSpy changed(&provider, &SkillProvider::changed);
        provider.toggleSkill(QStringLiteral("b"));
        provider.toggleSkill(QStringLiteral("a"));
        // Read without turning the event loop: the signal is emitted and the file is written
        // before toggleSkill() returns.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(readConfig(), QByteArray(kTwoOff));
        // Starting from b and a both off, three toggles take "b" on, off and on again, which
        // leaves just "a" in the list.
        provider.toggleSkill(QStringLiteral("b"));
        provider.toggleSkill(QStringLiteral("b"));
        provider.toggleSkill(QStringLiteral("b"));
        QCOMPARE(provider.disabledSkills(), QStringList({"a"}));
    }
    SkillProvider restarted;
    QVERIFY(settle(restarted.loadSkills()));
    QVERIFY(!restarted.isEnabled(QStringLiteral("a")));
    QVERIFY(restarted.isEnabled(QStringLiteral("b")));
    restarted.toggleSkill(QStringLiteral("a"));
    // Emptying the list writes an empty array and keeps the key, so the file stays readable as a
    // config with nothing switched off.
    QCOMPARE(readConfig(), QByteArray("{\n  \"disabled_skills\": [],\n  \"known_skill_folders\": []\n}"));
}

void TestSkillProvider::catalogueHoldsOnlyEnabledSkills()
{
    writeSkill(personal() + QStringLiteral("/a"), QStringLiteral("a"), QStringLiteral("x"));
    writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/b"), QStringLiteral("b"), QStringLiteral("y"));
    SkillProvider provider;
    provider.updateWorkspacePath(_workspace.path());
    // updateWorkspacePath() is used here without a future to wait on, so the test polls
    // isLoaded(). This works because a fresh provider starts out as not loaded.
    QVERIFY(QTest::qWaitFor([&] { return provider.isLoaded(); }, 5000));
    QCOMPARE(provider.skills().size(), 2);
    // Skills that came without an import (a cloned repository, a folder the model wrote) are new:
    // they start off, out of the prompt, until the user switches them on.
    QCOMPARE(provider.skillCatalogText(), QString());
    QCOMPARE(provider.disabledSkills(), QStringList({"a", "b"}));
    // Both names were in the disabled list, so one toggle each turns them on.
    provider.toggleSkill(QStringLiteral("a"));
    provider.toggleSkill(QStringLiteral("b"));
    const QString a = QStringLiteral("- **a**: x\n  Path: ") + personal() + QStringLiteral("/a/SKILL.md\n");
    const QString b =
        QStringLiteral("- **b**: y\n  Path: ") + _workspace.path() + QStringLiteral("/.solvane/skills/b/SKILL.md\n");
    QVERIFY(provider.skillCatalogText().startsWith(QStringLiteral("## Available Skills\n")));
    // The personal skill comes first, the project skill after it.
    QVERIFY(provider.skillCatalogText().endsWith(QStringLiteral("\n\n") + a + b));
    provider.toggleSkill(QStringLiteral("a"));
    // The blank line before the entry matters: if "a" were still listed, its single line end would
    // come directly before "b" and this suffix would not match.
    QVERIFY(provider.skillCatalogText().endsWith(QStringLiteral("\n\n") + b));
    provider.toggleSkill(QStringLiteral("b"));
    // With nothing enabled the heading goes too, so the prompt gets an empty text and not a title
    // over an empty list.
    QCOMPARE(provider.skillCatalogText(), QString());
}

// A repository's skill under the name of one the user switched on would stand in its place in the
// prompt: the new folder switches the name off instead.
void TestSkillProvider::aNewFolderCannotTakeOverASwitchedOnName()
{
    // The steps are: the personal "pdf" is found and starts off, the user turns it on, and then a
    // workspace with another "pdf" is opened. That second load finds a folder not yet known and
    // switches the shared name off.
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("mine"));
    SkillProvider provider;
    QVERIFY(settle(provider.loadSkills()));
    provider.toggleSkill(QStringLiteral("pdf"));
    QVERIFY(provider.isEnabled(QStringLiteral("pdf")));
    // The folder is called "tools" while its manifest says "pdf", so the clash has to be found by
    // manifest name and not by folder name.
    writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/tools"), QStringLiteral("pdf"),
               QStringLiteral("cloned"));
    provider.updateWorkspacePath(_workspace.path());
    QVERIFY(QTest::qWaitFor([&] { return provider.isLoaded(); }, 5000));
    // Two folders with one name give one entry, and the project skill is the one shown. The
    // description tells the two apart.
    QCOMPARE(provider.skills().size(), 1);
    QCOMPARE(provider.skills()[0].description, QStringLiteral("cloned"));
    QVERIFY(!provider.isEnabled(QStringLiteral("pdf")));
    QCOMPARE(provider.skillCatalogText(), QString());
    // Switched on by the user, it stays on at the next start.
    provider.toggleSkill(QStringLiteral("pdf"));
    SkillProvider restarted;
    restarted.updateWorkspacePath(_workspace.path());
    QVERIFY(QTest::qWaitFor([&] { return restarted.isLoaded(); }, 5000));
    // By now both folders are recorded as known, so the restart finds nothing new and has no
    // reason to switch the name off again.
    QVERIFY(restarted.isEnabled(QStringLiteral("pdf")));
}

void TestSkillProvider::workspaceChangesReload()
{
    writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/p"), QStringLiteral("p"));
    SkillProvider provider;
    QSignalSpy changed(&provider, &SkillProvider::changed);
    provider.updateWorkspacePath(_workspace.path());
    // The scan runs asynchronously, so right after the call the provider is not loaded yet.
    QVERIFY(!provider.isLoaded());
    // The same path given again while its load is still running must not start a second one; the
    // signal count below would become 2.
    provider.updateWorkspacePath(_workspace.path());
    QVERIFY(changed.wait(5000));
    // Turns the loop a little longer so that a surplus signal has time to arrive before the count
    // is taken.
    QTest::qWait(50);
    QCOMPARE(changed.count(), 1);
    QVERIFY(provider.isLoaded());
    QCOMPARE(provider.skills().size(), 1);
    QCOMPARE(provider.skills()[0].level, SkillLevel::project);
    // Same path again: nothing happens.
    provider.updateWorkspacePath(_workspace.path());
    QVERIFY(provider.isLoaded());
    QTest::qWait(50);
    QCOMPARE(changed.count(), 1);
    // Back to no workspace: only personal skills.
    provider.updateWorkspacePath(QString());
    // wait() returns on a signal emitted after it starts waiting, so the earlier emission cannot
    // satisfy it. The skill count is 0 because this test installs no personal skill.
    QVERIFY(changed.wait(5000));
    QCOMPARE(provider.skills().size(), 0);
}

// Starts three loads without turning the event loop in between: no workspace, then "first", then
// "second". Only the last request may decide the result, whichever scan finishes first.
void TestSkillProvider::overlappingLoadsKeepTheNewest()
{
    QTemporaryDir other;
    writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/first"), QStringLiteral("first"));
    writeSkill(other.path() + QStringLiteral("/.solvane/skills/second"), QStringLiteral("second"));
    SkillProvider provider;
    QSignalSpy changed(&provider, &SkillProvider::changed);
    const Future<Unit> screenLoad = provider.loadSkills();
    provider.updateWorkspacePath(_workspace.path());
    provider.updateWorkspacePath(other.path());
    // The future of an overtaken load must settle as well, or whoever holds it would wait without
    // end.
    QVERIFY(settle(screenLoad));
    QTest::qWait(50);
    // One signal for three requests: overtaken loads neither publish their skills nor announce a
    // change.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(provider.skills().size(), 1);
    QCOMPARE(provider.skills()[0].name, QStringLiteral("second"));
}

void TestSkillProvider::deletingAProjectSkillKeepsThePersonalSwitch()
{
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("mine"));
    writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/pdf"), QStringLiteral("pdf"), QStringLiteral("team"));
    writeSkill(personal() + QStringLiteral("/csv"), QStringLiteral("csv"), QStringLiteral("only"));
    SkillProvider provider;
    provider.updateWorkspacePath(_workspace.path());
    QVERIFY(QTest::qWaitFor([&] { return provider.isLoaded(); }, 5000));
    // Looks a skill up by name in the current list, so it follows reloads. An unknown name gives
    // an empty SkillMeta, which makes the next comparison fail and avoids an index out of range.
    const auto named = [&](const QString &name) {
        for (const SkillMeta &skill : provider.skills())
            if (skill.name == name)
                return skill;
        return SkillMeta{};
    };
    // Three folders but two names: the project "pdf" hides the personal one.
    QCOMPARE(provider.skills().size(), 2);
    QCOMPARE(named(QStringLiteral("pdf")).description, QStringLiteral("team"));
    QStringList off = provider.disabledSkills(); // new: they start off
    off.sort();
    QCOMPARE(off, QStringList({"csv", "pdf"}));
    // The personal pdf is still there: the name keeps its switch.
    QVERIFY(settle(provider.deleteSkill(named(QStringLiteral("pdf")))));
    // The count stays at 2 because removing the project folder lets the personal "pdf" come back
    // into view. The list is already rescanned when the delete settles.
    QCOMPARE(provider.skills().size(), 2);
    QCOMPARE(named(QStringLiteral("pdf")).level, SkillLevel::personal);
    QVERIFY(!provider.isEnabled(QStringLiteral("pdf")));
    QVERIFY(!QFileInfo::exists(_workspace.path() + QStringLiteral("/.solvane/skills/pdf")));
    // The last skill of a name takes its switch with it.
    QVERIFY(settle(provider.deleteSkill(named(QStringLiteral("csv")))));
    // Enabled here means that the name left the disabled list, not that a skill of that name
    // exists.
    QVERIFY(provider.isEnabled(QStringLiteral("csv")));
    // Both deleted folders are gone from the known list too, leaving the personal "pdf" alone.
    // That removal is what makes a returning "csv" count as new in the next step.
    QCOMPARE(readConfig(), "{\n  \"disabled_skills\": [\n    \"pdf\"\n  ],\n  \"known_skill_folders\": [\n    \"" +
                               (personal() + QStringLiteral("/pdf")).toUtf8() + "\"\n  ]\n}");
    // A skill of that name that comes back is a new one again.
    writeSkill(personal() + QStringLiteral("/csv"), QStringLiteral("csv"), QStringLiteral("again"));
    QVERIFY(settle(provider.loadSkills()));
    QVERIFY(!provider.isEnabled(QStringLiteral("csv")));
}

void TestSkillProvider::failedDeleteChangesNothing()
{
    SkillProvider provider;
    // Toggled before the spy is attached, so the count at the end covers just the delete.
    provider.toggleSkill(QStringLiteral("x"));
    QSignalSpy changed(&provider, &SkillProvider::changed);
    // The path is the home directory itself, which is above the skills folder and not a skill
    // inside it. Deleting it would take the whole test home along, so the refusal has to come
    // before any removal.
    const SkillMeta outside{QStringLiteral("x"), QString(), testsupport::homeDir(), SkillLevel::personal};
    const auto result = provider.deleteSkill(outside);
    // No waiting is needed: the refusal is already in the future when deleteSkill() returns.
    QVERIFY(result.hasError());
    QCOMPARE(errorText(result.error()), QStringLiteral("Exception: 不是技能文件夹中的 Skill：") + testsupport::homeDir());
    QVERIFY(!provider.isEnabled(QStringLiteral("x")));
    QVERIFY(QFileInfo::exists(testsupport::homeDir()));
    QTest::qWait(20);
    QCOMPARE(changed.count(), 0);
}

void TestSkillProvider::folderImportAndConflicts()
{
    QTemporaryDir src;
    writeSkill(src.filePath(QStringLiteral("pdf")), QStringLiteral("pdf"), QStringLiteral("v1"));
    SkillProvider provider;
    QVERIFY(settle(provider.loadSkills()));

    // First import of a name: no conflict exists, so the cancel strategy does not come into play,
    // and the new skill starts off.
    auto installed = provider.importSkillFromFolder(SkillConflictStrategy::cancel, src.filePath(QStringLiteral("pdf")),
                                                    SkillInstallScope::global);
    QVERIFY(settle(installed));
    QVERIFY(!installed.hasError());
    QCOMPARE(installed.value(), QStringLiteral("已安装：pdf（默认已关闭，可在列表中开启）"));
    QCOMPARE(provider.skills().size(), 1);
    QCOMPARE(provider.skills()[0].path, personal() + QStringLiteral("/pdf"));
    QVERIFY(!provider.isEnabled(QStringLiteral("pdf")));
    QCOMPARE(provider.skillCatalogText(), QString());

    provider.toggleSkill(QStringLiteral("pdf"));
    writeSkill(src.filePath(QStringLiteral("pdf")), QStringLiteral("pdf"), QStringLiteral("v2"));
    // Overwriting puts the new content in the same folder, so the switch the user turned on is
    // kept. The changed description shows that the content really was replaced.
    auto updated = provider.importSkillFromFolder(SkillConflictStrategy::overwrite, src.filePath(QStringLiteral("pdf")),
                                                  SkillInstallScope::global);
    QVERIFY(settle(updated));
    QCOMPARE(updated.value(), QStringLiteral("已更新：pdf（已保留原开关状态）"));
    QVERIFY(provider.isEnabled(QStringLiteral("pdf")));
    QCOMPARE(provider.skills()[0].description, QStringLiteral("v2"));
    // Hidden entries are listed as well, so a staging or backup folder left beside the skill would
    // be caught.
    QCOMPARE(QDir(personal()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"pdf"}));

    // An empty folder without a manifest is not a skill but still occupies the name. The rename
    // therefore goes past "pdf" and "pdf (2)" and settles on "pdf (3)".
    QDir().mkpath(personal() + QStringLiteral("/pdf (2)"));
    auto renamed = provider.importSkillFromFolder(SkillConflictStrategy::rename, src.filePath(QStringLiteral("pdf")),
                                                  SkillInstallScope::global);
    QVERIFY(settle(renamed));
    // A renamed copy is a new folder: it starts switched off.
    QCOMPARE(renamed.value(), QStringLiteral("已安装：pdf (3)（默认已关闭，可在列表中开启）"));
    QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf (3)/SKILL.md")));
    // It is a skill of its own, named after its folder; the original keeps its switch (on).
    QCOMPARE(provider.skills().size(), 2);
    QVERIFY(provider.isEnabled(QStringLiteral("pdf")));
    QVERIFY(!provider.isEnabled(QStringLiteral("pdf (3)")));
    QStringList names;
    for (const SkillMeta &skill : provider.skills())
        names << skill.name;
    names.sort();
    // The source manifest says "pdf" for both, so without a name of its own the copy would merge
    // with the original and share its switch.
    QCOMPARE(names, QStringList({QStringLiteral("pdf"), QStringLiteral("pdf (3)")}));
    QCOMPARE(SkillManifestParser::instance().parseFromSkillDir(personal() + QStringLiteral("/pdf (3)"))->description,
             QStringLiteral("v2"));

    // This provider was never given a workspace, so the project scope has no target folder and the
    // import ends in an error.
    auto project = provider.importSkillFromFolder(SkillConflictStrategy::cancel, src.filePath(QStringLiteral("pdf")),
                                                  SkillInstallScope::project);
    QVERIFY(settle(project));
    QCOMPARE(errorText(project.error()),
             QStringLiteral("Exception: 导入失败：未选择工作区文件夹，无法安装为项目 Skill。"));
}

void TestSkillProvider::archiveImportRoundTrip()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("pdf.skill"));
    // One skill folder next to an unrelated docs folder. Only the folder that holds the manifest
    // is installed, under the manifest name "pdf" and not the archive's "pdf-skill".
    testsupport::writeZip(archive, {{QStringLiteral("pdf-skill/"), {}, ZipEntry::Folder},
                                    {QStringLiteral("pdf-skill/SKILL.md"),
                                     "---\nname: pdf\ndescription: Work with PDF files\n---\n# PDF\n"},
                                    {QStringLiteral("pdf-skill/scripts/fill.py"), "print('fill')\n"},
                                    {QStringLiteral("docs/readme.txt"), "not a skill\n"}});
    {
        SkillProvider provider;
        provider.updateWorkspacePath(_workspace.path());
        QVERIFY(QTest::qWaitFor([&] { return provider.isLoaded(); }, 5000));
        auto result = provider.importSkillFromZip(SkillConflictStrategy::cancel, SkillInstallScope::project, archive);
        QVERIFY(settle(result));
        QVERIFY2(!result.hasError(), qPrintable(errorText(result.error())));
        QCOMPARE(result.value(), QStringLiteral("已安装：pdf（默认已关闭，可在列表中开启）"));
        // The unpacking folder must be gone by the time the future settles, not at some later
        // moment.
        QCOMPARE(importTempFolders(), QStringList());
        const QString skillDir = _workspace.path() + QStringLiteral("/.solvane/skills/pdf");
        // The snapshot is relative and marks folders with a trailing slash. It has the files from
        // inside pdf-skill, without that outer folder level.
        QCOMPARE(testsupport::treeSnapshot(skillDir), QStringList({"SKILL.md", "scripts/", "scripts/fill.py"}));
        QCOMPARE(provider.skillCatalogText(), QString());
        provider.toggleSkill(QStringLiteral("pdf"));
        QVERIFY(provider.skillCatalogText().endsWith(QStringLiteral("- **pdf**: Work with PDF files\n  Path: ") +
                                                     skillDir + QStringLiteral("/SKILL.md\n")));
    }
    SkillProvider restarted;
    restarted.updateWorkspacePath(_workspace.path());
    QVERIFY(QTest::qWaitFor([&] { return restarted.isLoaded(); }, 5000));
    QVERIFY(restarted.isEnabled(QStringLiteral("pdf")));
    restarted.toggleSkill(QStringLiteral("pdf"));
    QVERIFY(!restarted.skillCatalogText().contains(QStringLiteral("**pdf**")));
    // A switched-off skill leaves the catalogue text but stays in skills(), so index 0 is still
    // valid here.
    QVERIFY(settle(restarted.deleteSkill(restarted.skills()[0])));
    QCOMPARE(restarted.skills().size(), 0);
    // The skill was off just before the delete. Its name reads as enabled now because the last
    // folder of that name took the switch entry with it.
    QVERIFY(restarted.isEnabled(QStringLiteral("pdf")));
    QVERIFY(!QFileInfo::exists(_workspace.path() + QStringLiteral("/.solvane/skills/pdf")));
}

void TestSkillProvider::archiveWithTopLevelFiles()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("flat.zip"));
    // The manifest sits at the archive root with no folder around it and has no "---" fences; both
    // are accepted. The files still get a folder of their own and are not spread over the skills
    // folder.
    testsupport::writeZip(archive, {{QStringLiteral("SKILL.md"), "name: flat\ndescription: at the top\n"},
                                    {QStringLiteral("run.sh"), "echo hi\n"}});
    SkillProvider provider;
    // Imported without a load beforehand, so an import cannot rely on the provider being loaded.
    auto result = provider.importSkillFromZip(SkillConflictStrategy::cancel, SkillInstallScope::global, archive);
    QVERIFY(settle(result));
    QCOMPARE(result.value(), QStringLiteral("已安装：flat（默认已关闭，可在列表中开启）"));
    QCOMPARE(testsupport::treeSnapshot(personal()), QStringList({"flat/", "flat/SKILL.md", "flat/run.sh"}));
    QCOMPARE(importTempFolders(), QStringList());
}

// A row fills either "raw", written to disk as it is, or "entries", from which an archive is
// built; an empty "raw" selects the second. The error text is compared in full.
void TestSkillProvider::badArchives_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("error");
    // A valid manifest, so in the two path rows the second entry is the sole reason for the
    // refusal.
    const ZipEntry manual{QStringLiteral("s/SKILL.md"), "name: s\n"};
    // From "s", the first ".." reaches the unpacking folder and the second leaves it, so x.txt
    // would land beside that folder.
    QTest::newRow("parent entry") << QByteArray() << QList<ZipEntry>{manual, {QStringLiteral("s/../../x.txt"), "x"}}
                                  << QStringLiteral("Exception: 压缩包包含非法路径");
    QTest::newRow("absolute entry") << QByteArray()
                                    << QList<ZipEntry>{manual, {QStringLiteral("/tmp/solvane-evil.txt"), "x"}}
                                    << QStringLiteral("Exception: 压缩包包含非法路径");
    QTest::newRow("not a zip") << QByteArray("just text") << QList<ZipEntry>{}
                               << QStringLiteral("Exception: 导入失败：不支持的文件格式或文件已损坏。");
    // Begins like a zip entry, so it gets past the check on the file's head and fails in the
    // reader, whose message has no "Exception: " prefix. The length 11 is 4 signature bytes plus "
    // broken"; the space also ends the hex escape, which would otherwise take in the "b".
    QTest::newRow("zip head, broken body")
        << QByteArray("PK\x03\x04 broken", 11) << QList<ZipEntry>{} << QStringLiteral("Not a zip archive");
    // End-of-central-directory record only: a valid, empty archive.
    QByteArray empty("PK\x05\x06", 4);
    // The 4 signature bytes plus 18 zero bytes make the 22 bytes of a record with no entries and
    // no comment.
    empty.append(QByteArray(18, '\0'));
    QTest::newRow("empty archive") << empty << QList<ZipEntry>{}
                                   << QStringLiteral(
                                          "Exception: 导入失败：压缩包解压后未找到包含 SKILL.md 的 Skill 目录。");
    QTest::newRow("two skills") << QByteArray()
                                << QList<ZipEntry>{{QStringLiteral("a/SKILL.md"), "name: a\n"},
                                                   {QStringLiteral("b/SKILL.md"), "name: b\n"}}
                                << QStringLiteral(
                                       "Exception: 导入失败：压缩包中检测到多个 Skill 目录，请确保仅包含一个 Skill。");
    // A manifest without a name does not make its folder a skill, so the error is the one for
    // finding no skill at all.
    QTest::newRow("manifest without name")
        << QByteArray() << QList<ZipEntry>{{QStringLiteral("s/SKILL.md"), "---\ndescription: d\n---\n"}}
        << QStringLiteral("Exception: 导入失败：压缩包解压后未找到包含 SKILL.md 的 Skill 目录。");
    // The manifest name becomes the folder name, so "../evil" would be installed next to the
    // skills folder and not in it.
    QTest::newRow("name leaves the folder")
        << QByteArray() << QList<ZipEntry>{{QStringLiteral("s/SKILL.md"), "name: ../evil\n"}}
        << QStringLiteral("Exception: 导入失败：Skill 名称不是合法的文件夹名（../evil）。");
}

void TestSkillProvider::badArchives()
{
    QFETCH(QByteArray, raw);
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("bad.zip"));
    if (raw.isEmpty())
        testsupport::writeZip(archive, entries);
    else
        writeFile(archive, raw);
    SkillProvider provider;
    // Loaded before the spy is attached, so the load's own signal is not counted against the
    // failed import.
    QVERIFY(settle(provider.loadSkills()));
    QSignalSpy changed(&provider, &SkillProvider::changed);
    // Taken once the archive exists, as that lies under the home directory too. An equal snapshot
    // afterwards shows that neither skill files nor temporary folders remain.
    const QStringList before = testsupport::treeSnapshot(testsupport::homeDir());
    auto result = provider.importSkillFromZip(SkillConflictStrategy::overwrite, SkillInstallScope::global, archive);
    QVERIFY(settle(result));
    QVERIFY(result.hasError());
    QCOMPARE(errorText(result.error()), error);
    QCOMPARE(testsupport::treeSnapshot(testsupport::homeDir()), before);
    // This target lies outside the home directory, where the snapshot cannot see it, so it is
    // checked on its own.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/solvane-evil.txt")));
    QVERIFY(provider.disabledSkills().isEmpty());
    QTest::qWait(20);
    QCOMPARE(changed.count(), 0);
}

// "kind" tells badFolders() which single defect to build into the source folder. The import uses
// the cancel strategy in every row, which is what makes "exists" an error.
void TestSkillProvider::badFolders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("symlink inside") << QStringLiteral("link")
                                    << QStringLiteral("Exception: 不支持包含 symlink 的技能目录");
    QTest::newRow("no manual") << QStringLiteral("plain")
                               << QStringLiteral("Exception: 导入失败：所选文件夹不是标准 Skill 目录（未能从 SKILL.md "
                                                 "解析出 name/description）。");
    QTest::newRow("exists, cancel") << QStringLiteral("exists")
                                    << QStringLiteral("Exception: 已取消导入：已有同名 Skill “skill”");
    // A folder gets the limits of an archive: it can neither fill the disk nor run without end.
    QTest::newRow("too deep") << QStringLiteral("deep")
                              << QStringLiteral("Exception: 导入失败：Skill 文件夹的层级超过 64 层，已停止导入。");
    QTest::newRow("too many files")
        << QStringLiteral("many")
        << QStringLiteral("Exception: 导入失败：Skill 文件夹中的文件或文件夹超过 10000 个，已停止导入。");
    QTest::newRow("a file too large")
        << QStringLiteral("large")
        << QStringLiteral("Exception: 导入失败：Skill 文件夹中有文件超过 128 MB 或总大小超过 512 MB，已停止导入。");
}

void TestSkillProvider::badFolders()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir src;
    const QString folder = src.filePath(QStringLiteral("skill"));
    // "plain" is the one kind without a manifest. The others start from a valid skill, so the
    // defect added below is what causes the refusal.
    if (kind == QStringLiteral("plain")) {
        writeFile(folder + QStringLiteral("/README.md"), "no manual\n");
    } else {
        writeSkill(folder, QStringLiteral("skill"));
        writeFile(folder + QStringLiteral("/sub/a.txt"), "a");
    }
    // Placed in a subfolder, so the check has to walk the whole tree and not just the top level.
    if (kind == QStringLiteral("link"))
        QVERIFY(QFile::link(QStringLiteral("/etc"), folder + QStringLiteral("/sub/etc")));
    if (kind == QStringLiteral("deep")) {
        QString deep = folder + QStringLiteral("/sub");
        // Seventy more levels below "sub" go past the limit of 64.
        for (int i = 0; i < 70; ++i)
            deep += QStringLiteral("/d");
        writeFile(deep + QStringLiteral("/x.txt"), "x");
    }
    if (kind == QStringLiteral("many")) {
        // The loop runs to the limit inclusive, which makes one file more than allowed even before
        // the manifest and "sub" are counted.
        for (int i = 0; i <= int(SkillService::kMaxArchiveEntries); ++i)
            writeFile(folder + QStringLiteral("/sub/f%1").arg(i), "");
    }
    if (kind == QStringLiteral("large")) {
        QFile big(folder + QStringLiteral("/sub/big.bin")); // sparse: no disk taken
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit for a single file. Resizing sets the length without writing
        // data, so the size has to be checked before copying for this to end quickly.
        QVERIFY(big.resize(SkillService::kMaxEntryBytes + 1));
    }
    if (kind == QStringLiteral("exists"))
        writeSkill(personal() + QStringLiteral("/skill"), QStringLiteral("skill"), QStringLiteral("old"));
    SkillProvider provider;
    QVERIFY(settle(provider.loadSkills()));
    const QStringList before = testsupport::treeSnapshot(testsupport::homeDir());
    // Not empty in the "exists" row: the load found the installed "skill" as new and switched it
    // off. Comparing with this list shows that the refused import changed no switch.
    const QStringList switchedOff = provider.disabledSkills();
    auto result = provider.importSkillFromFolder(SkillConflictStrategy::cancel, folder, SkillInstallScope::global);
    QVERIFY(settle(result));
    QCOMPARE(errorText(result.error()), error);
    QCOMPARE(testsupport::treeSnapshot(testsupport::homeDir()), before);
    QCOMPARE(provider.disabledSkills(), switchedOff);
}

// A pipe or a device node among a skill's files is passed over, never opened: reading either
// would wait or run without end.
void TestSkillProvider::specialFilesInAFolderAreNotWaitedOn()
{
    QTemporaryDir src;
    const QString folder = src.filePath(QStringLiteral("skill"));
    writeSkill(folder, QStringLiteral("skill"));
    // Opening a pipe for reading blocks until something opens it for writing, and nothing here
    // does. An import that opened it would hang, and settle() would give up after 30 seconds.
    QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600) == 0);
    SkillProvider provider;
    QVERIFY(settle(provider.loadSkills()));
    auto result = provider.importSkillFromFolder(SkillConflictStrategy::cancel, folder, SkillInstallScope::global);
    QVERIFY(settle(result));
    QVERIFY2(!result.hasError(), qPrintable(errorText(result.error())));
    // The pipe is missing from the installed copy, yet the import succeeds: special files are
    // skipped, not refused.
    QCOMPARE(testsupport::treeSnapshot(personal()), QStringList({"skill/", "skill/SKILL.md"}));
}

// Ten thousand entries: the import runs while the event loop keeps turning, with the same
// result and clean-up as a small one.
void TestSkillProvider::largeArchiveKeepsTheEventLoopTurning()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("big.zip"));
    QList<ZipEntry> entries{{QStringLiteral("big/SKILL.md"), "name: big\ndescription: many files\n"}};
    // Starts at 1 because the manifest is already one entry, so the archive holds exactly the
    // maximum number. The limit itself is still accepted. Files are spread over 50 folders by
    // remainder.
    for (int i = 1; i < int(SkillService::kMaxArchiveEntries); ++i)
        entries.append({QStringLiteral("big/part%1/file%2.txt").arg(i % 50).arg(i), QByteArray::number(i)});
    testsupport::writeZip(archive, entries);

    SkillProvider provider;
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer ticker;
    // Each tick measures the time since the one before. While something blocks this thread no tick
    // can fire, so the blockage shows up as one long gap.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        ++ticks;
    });
    // Started before the import call, so work done inside the call itself also counts towards the
    // first gap.
    ticker.start(5);
    auto result = provider.importSkillFromZip(SkillConflictStrategy::cancel, SkillInstallScope::global, archive);
    // Has its own limit of two minutes, since settle() allows just 30 seconds.
    QVERIFY(QTest::qWaitFor([&] { return result.isSettled(); }, 120000));
    // Adds the stretch after the last tick, which would go unmeasured if the import blocked the
    // thread right at its end.
    longestGap = std::max(longestGap, sinceTick.elapsed());
    ticker.stop();
    QVERIFY2(!result.hasError(), qPrintable(errorText(result.error())));
    QCOMPARE(result.value(), QStringLiteral("已安装：big（默认已关闭，可在列表中开启）"));
    const QStringList tree = testsupport::treeSnapshot(personal() + QStringLiteral("/big"));
    // Every entry except the manifest is a .txt file, hence one less than the maximum.
    QCOMPARE(tree.filter(QStringLiteral(".txt")).size(), int(SkillService::kMaxArchiveEntries) - 1);
    // 1457 leaves 7 when divided by 50, so the file sits in part7 and holds its own number. This
    // checks that contents were not mixed up between files.
    QCOMPARE(testsupport::readFile(personal() + QStringLiteral("/big/part7/file1457.txt")), QByteArray("1457"));
    QCOMPARE(importTempFolders(), QStringList());
    QVERIFY2(
        longestGap < 500,
        qPrintable(QStringLiteral("the event loop stood still for %1 ms of %2 ms").arg(longestGap).arg(clock.elapsed())));
    // Without a single tick the gap measurement would say little, so at least one is required.
    QVERIFY(ticks > 0);
}

// A project skills folder that is a link out of the workspace is not followed: the import
// would write outside it.
void TestSkillProvider::projectSkillsFolderThatLeadsOutIsRefused()
{
    QTemporaryDir outside;
    // A workspace of its own, not the shared one, because the test puts links and a "team" folder
    // in it that init() would not remove.
    QTemporaryDir workspace;
    QTemporaryDir src;
    writeSkill(src.filePath(QStringLiteral("pdf")), QStringLiteral("pdf"));
    // First case: .solvane itself is the link, so the skills folder below it would be outside the
    // workspace.
    QVERIFY(QFile::link(outside.path(), workspace.filePath(QStringLiteral(".solvane"))));
    SkillProvider provider;
    provider.updateWorkspacePath(workspace.path());
    QVERIFY(QTest::qWaitFor([&] { return provider.isLoaded(); }, 5000));
    auto result = provider.importSkillFromFolder(SkillConflictStrategy::cancel, src.filePath(QStringLiteral("pdf")),
                                                 SkillInstallScope::project);
    QVERIFY(settle(result));
    QVERIFY(result.hasError());
    QCOMPARE(errorText(result.error()),
             QStringLiteral("Exception: 导入失败：项目的 Skill 文件夹是指向工作区之外的链接，已拒绝导入。"));
    // The refusal must come before anything is created, so not even an empty skills folder may
    // appear at the link's target.
    QCOMPARE(testsupport::treeSnapshot(outside.path()), QStringList());
    // A deeper link out is refused too; one that stays inside the workspace is followed.
    QVERIFY(QFile::remove(workspace.filePath(QStringLiteral(".solvane"))));
    QDir().mkpath(workspace.filePath(QStringLiteral(".solvane")));
    // Second case: .solvane is a real folder and the link sits one level lower, so checking just
    // the first level would miss it.
    QVERIFY(QFile::link(outside.path(), workspace.filePath(QStringLiteral(".solvane/skills"))));
    auto deeper = provider.importSkillFromFolder(SkillConflictStrategy::cancel, src.filePath(QStringLiteral("pdf")),
                                                 SkillInstallScope::project);
    QVERIFY(settle(deeper));
    QVERIFY(deeper.hasError());
    QCOMPARE(testsupport::treeSnapshot(outside.path()), QStringList());
    // Removes the link, not the folder it points to, and frees the path for the next one.
    QVERIFY(QFile::remove(workspace.filePath(QStringLiteral(".solvane/skills"))));
    QDir().mkpath(workspace.filePath(QStringLiteral("team/skills")));
    // A relative link is resolved from the folder that holds it, so "../team/skills" in .solvane
    // leads to team/skills in the workspace. The ".." alone is therefore no ground for refusal;
    // where the link ends up decides.
    QVERIFY(QFile::link(QStringLiteral("../team/skills"), workspace.filePath(QStringLiteral(".solvane/skills"))));
    auto inside = provider.importSkillFromFolder(SkillConflictStrategy::cancel, src.filePath(QStringLiteral("pdf")),
                                                 SkillInstallScope::project);
    QVERIFY(settle(inside));
    QVERIFY2(!inside.hasError(), qPrintable(errorText(inside.error())));
    QVERIFY(QFileInfo::exists(workspace.filePath(QStringLiteral("team/skills/pdf/SKILL.md"))));
}

// The test class is declared in a source file with Q_OBJECT, so its moc output has to be included
// here, after the class definition.
SOLVANE_TEST_MAIN(TestSkillProvider)
#include "tst_skill_provider.moc"
