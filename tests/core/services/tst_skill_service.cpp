/*
 * Exercises the skill service on real folders: finding skills, building the catalogue text,
 * deleting, unpacking archives and installing. The cases share one home folder and one workspace,
 * and init() clears the skill folders of both before each case, so no case relies on what another
 * has left. Failures are compared as text through errorOf, and many cases also compare a tree
 * listing taken before and after, to prove that a refused action changed nothing. The last two
 * cases replace folders during or between imports and check that nothing is written outside the
 * chosen root.
 */
#include "test_main.h"
#include "zip_builder.h"

#include "services/skill_service.h"
#include "services/skill_service_p.h"
#include "services/workspace_paths.h"
#include "utils/future.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <unistd.h>

using testsupport::writeFile;
using testsupport::writeSkill;
using testsupport::ZipEntry;

class TestSkillService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void personalSkillsPath_data();
    void personalSkillsPath();
    void debugTextOfSkillMeta();
    void discoveryMergesBothFolders();
    void discoveryFollowsLinksAndSkipsNonSkills();
    void unlistableFolderFailsTheLoad();
    void catalogueGoldenText();
    void deleteRemovesOnlyDirectChildren();
    void deleteOfALinkKeepsItsTarget();
    void zipSignature_data();
    void zipSignature();
    void unzipKeepsTreeAndWritesLinksAsFiles();
    void unzipRefusesBadArchives_data();
    void unzipRefusesBadArchives();
    void installStrategies();
    void overwriteRestoresOnFailure();
    void refusedSkillNames_data();
    void refusedSkillNames();
    void overlappingSourceIsRefused();
    void projectScopeNeedsWorkspace();
    void copyRefusesSymlinksAndCleansUp();
    void projectImportWhileTheSkillsFolderFlips();
    void replacedRootRefusesTheImport_data();
    void replacedRootRefusesTheImport();

private:
    // Built from the home folder at each call. Global installs land here, and skills found here
    // have the personal level.
    QString personal() const { return testsupport::homeDir() + QStringLiteral("/.solvane/skills"); }
    // Lies inside the home folder, so a listing of the home folder also shows temporary folders
    // that were left behind.
    QString tmpRoot() const { return testsupport::homeDir() + QStringLiteral("/tmp"); }
    QString errorOf(const std::function<void()> &f);
    // One folder serves the whole run; init() empties only its ".solvane" part. Its validity is
    // checked once, in initTestCase().
    QTemporaryDir _workspace;
};

void TestSkillService::initTestCase()
{
    QDir().mkpath(tmpRoot());
    // Temporary folders made from now on go below the home folder. The refusal cases need this: a
    // leftover unpacking folder then shows up in their before and after listings.
    qputenv("TMPDIR", tmpRoot().toUtf8());
    QVERIFY(_workspace.isValid());
}

void TestSkillService::init()
{
    // Runs before each test and each data row. The old tree has to go before the personal folder
    // is pinned below, because a pinned folder that is then replaced makes later global imports
    // fail, as replacedRootRefusesTheImport shows.
    QDir(testsupport::homeDir() + QStringLiteral("/.solvane")).removeRecursively();
    QDir(_workspace.path() + QStringLiteral("/.solvane")).removeRecursively();
    // The personal folder is made anew for each test, as if for a new user.
    WorkspacePaths::pinRoot(WorkspacePaths::personalSkillsDir());
}

// Runs the action and returns the text of whatever it throws, of any type. An action that succeeds
// gives the marker "<no error>", which a comparison with an expected message cannot mistake for a
// failure.
QString TestSkillService::errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (...) {
        return errorText(std::current_exception());
    }
    return QStringLiteral("<no error>");
}

void TestSkillService::personalSkillsPath_data()
{
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("userProfile");
    QTest::addColumn<QString>("path");
    QTest::newRow("home") << QByteArray("/Users/a") << QByteArray() << QStringLiteral("/Users/a/.solvane/skills");
    // The slash at the end of the home folder must not be doubled in the result.
    QTest::newRow("trailing slash") << QByteArray("/Users/a/") << QByteArray()
                                    << QStringLiteral("/Users/a/.solvane/skills");
    // USERPROFILE is expected to count when HOME is not set.
    QTest::newRow("user profile") << QByteArray() << QByteArray("/p/u") << QStringLiteral("/p/u/.solvane/skills");
    // With neither variable set the result is a relative path, not an error.
    QTest::newRow("none") << QByteArray() << QByteArray() << QStringLiteral(".solvane/skills");
}

void TestSkillService::personalSkillsPath()
{
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, userProfile);
    QFETCH(QString, path);
    // HOME is put back before the comparison, because a failing QCOMPARE leaves the function at
    // once and the following tests would run with the wrong home folder.
    const QByteArray savedHome = qgetenv("HOME");
    home.isEmpty() ? qunsetenv("HOME") : qputenv("HOME", home);
    userProfile.isEmpty() ? qunsetenv("USERPROFILE") : qputenv("USERPROFILE", userProfile);
    const QString actual = SkillServiceTestSeam::personalSkillsPath(SkillService::instance());
    qputenv("HOME", savedHome);
    qunsetenv("USERPROFILE");
    QCOMPARE(actual, path);
}

void TestSkillService::debugTextOfSkillMeta()
{
    const SkillMeta skill{QStringLiteral("pdf"), QString(), QStringLiteral("/x/pdf"), SkillLevel::project};
    QCOMPARE(skill.toString(), QStringLiteral("SkillMeta(pdf, SkillLevel.project)"));
    QString text;
    // The text is complete only when the temporary stream is gone, at the end of this statement.
    // Without nospace() the stream could add a blank after the value.
    QDebug(&text).nospace() << skill;
    QCOMPARE(text, QStringLiteral("SkillMeta(pdf, SkillLevel.project)"));
}

void TestSkillService::discoveryMergesBothFolders()
{
    const QString project = _workspace.path() + QStringLiteral("/.solvane/skills");
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("personal pdf"));
    // The blanks around the name and the description must be gone from the listed skill.
    writeSkill(personal() + QStringLiteral("/xlsx"), QStringLiteral(" xlsx "), QStringLiteral("  sheets  "));
    // The folder name differs from the skill name on purpose of the check: skills replace each
    // other by the name in the manual, not by the name of their folder.
    writeSkill(project + QStringLiteral("/pdf-local"), QStringLiteral("pdf"), QStringLiteral("project pdf"));
    writeSkill(project + QStringLiteral("/docx"), QStringLiteral("docx"));

    const auto &service = SkillService::instance();
    // An empty workspace path means that only the personal folder is searched.
    const auto personalOnly = service.loadSkills(QString());
    QCOMPARE(personalOnly.size(), 2);
    for (const SkillMeta &s : personalOnly)
        QCOMPARE(s.level, SkillLevel::personal);

    const auto merged = service.loadSkills(_workspace.path());
    // Two personal and two project skills, of which one pair shares the name "pdf", make three.
    QCOMPARE(merged.size(), 3);
    // The project pdf takes the personal pdf's place; the personal order is the listing order.
    QStringList personalOrder;
    for (const SkillMeta &s : personalOnly)
        personalOrder << s.name;
    // The order in which the personal folder is listed is not fixed, so the place of pdf is looked
    // up. It is 0 or 1, and 1 - pdfAt is the other skill: if the listing is xlsx, pdf, then pdfAt
    // is 1 and xlsx is merged[0].
    const qsizetype pdfAt = personalOrder.indexOf(QStringLiteral("pdf"));
    QCOMPARE(merged[pdfAt].level, SkillLevel::project);
    QCOMPARE(merged[pdfAt].description, QStringLiteral("project pdf"));
    QCOMPARE(merged[pdfAt].path, project + QStringLiteral("/pdf-local"));
    const SkillMeta &xlsx = merged[1 - pdfAt];
    QCOMPARE(xlsx.name, QStringLiteral("xlsx"));
    QCOMPARE(xlsx.description, QStringLiteral("sheets"));
    QCOMPARE(xlsx.path, personal() + QStringLiteral("/xlsx"));
    // A project skill with a new name comes after all the personal ones.
    QCOMPARE(merged[2].name, QStringLiteral("docx"));
    QCOMPARE(merged[2].level, SkillLevel::project);

    // A workspace path with a trailing "/" gives the same paths.
    QCOMPARE(service.loadSkills(_workspace.path() + QLatin1Char('/'))[2].path, project + QStringLiteral("/docx"));
}

void TestSkillService::discoveryFollowsLinksAndSkipsNonSkills()
{
    QTemporaryDir elsewhere;
    writeSkill(elsewhere.filePath(QStringLiteral("linked")), QStringLiteral("linked"));
    QDir().mkpath(personal());
    // A link to a skill folder is followed to read the manual, but the skill keeps the path of the
    // link. Deleting by that path can therefore remove the link and leave the target alone.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("linked")), personal() + QStringLiteral("/linked")));
    // None of the entries from here on is a skill: a folder without a manual, a manual without a
    // name, one that is not UTF-8, a manual lying directly in the skills folder, and a skill one
    // level too deep. They are passed over without failing the load.
    QDir().mkpath(personal() + QStringLiteral("/empty"));
    writeFile(personal() + QStringLiteral("/noname/SKILL.md"), "# no name here\n");
    writeFile(personal() + QStringLiteral("/latin1/SKILL.md"), "name: caf\xe9\n");
    writeFile(personal() + QStringLiteral("/SKILL.md"), "name: top\n");
    writeSkill(personal() + QStringLiteral("/group/deep"), QStringLiteral("deep"));

    const auto skills = SkillService::instance().loadSkills(QString());
    QCOMPARE(skills.size(), 1);
    QCOMPARE(skills[0].name, QStringLiteral("linked"));
    QCOMPARE(skills[0].path, personal() + QStringLiteral("/linked"));
}

void TestSkillService::unlistableFolderFailsTheLoad()
{
    if (::geteuid() == 0)
        QSKIP("permissions do not bind root");
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"));
    // Without read permission the folder exists but cannot be listed. That must be an error, since
    // an empty result would look like a user without skills.
    QFile::setPermissions(personal(), QFileDevice::WriteOwner);
    const QString error = errorOf([] { SkillService::instance().loadSkills(QString()); });
    // Permissions come back before the check, so that a failing check cannot leave a folder that
    // the next init() is unable to clear.
    QFile::setPermissions(personal(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot list folder")), qPrintable(error));
}

// Built line by line so the golden text stays readable (and out of the macros).
static const char kCatalogue[] =
    "## Available Skills\n"
    "When a user request matches one of these skills, use `read_file` to load the full SKILL.md for detailed "
    "instructions.\n"
    "\n"
    "IMPORTANT RULES for skill usage:\n"
    "1. After loading a SKILL.md, treat its content as your EXECUTION MANUAL, not just reference material.\n"
    "2. You MUST use the scripts and code provided in the skill's scripts/ directory. Do NOT write your own "
    "replacement scripts.\n"
    "3. Follow the step-by-step workflow defined in SKILL.md exactly.\n"
    "4. If the skill references additional files (references/, scripts/), load and use them via read_file and "
    "run_command.\n"
    "\n"
    "- **a**: x\n"
    "  Path: /h/.solvane/skills/a/SKILL.md\n"
    "- **b**: y\n"
    "  Path: /w/.solvane/skills/b/SKILL.md\n";

void TestSkillService::catalogueGoldenText()
{
    // Without skills there is no text at all, not even the heading and the rules.
    QCOMPARE(SkillService::buildSkillCatalog({}), QString());
    // Each skill's path is its folder; the catalogue appends "/SKILL.md" to it, so the first entry
    // must show /h/.solvane/skills/a/SKILL.md. Skills of both levels go into one list in the order
    // given.
    const QList<SkillMeta> skills{
        {QStringLiteral("a"), QStringLiteral("x"), QStringLiteral("/h/.solvane/skills/a"), SkillLevel::personal},
        {QStringLiteral("b"), QStringLiteral("y"), QStringLiteral("/w/.solvane/skills/b"), SkillLevel::project}};
    QCOMPARE(SkillService::buildSkillCatalog(skills), QString::fromUtf8(kCatalogue));
}

void TestSkillService::deleteRemovesOnlyDirectChildren()
{
    const auto &service = SkillService::instance();
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"));
    writeFile(personal() + QStringLiteral("/pdf/scripts/run.py"), "print(1)\n");
    const QString project = _workspace.path() + QStringLiteral("/.solvane/skills");
    writeSkill(project + QStringLiteral("/docx"), QStringLiteral("docx"));

    // Tries to delete the given path and returns the error. The skill is labelled personal
    // whatever its path, so these refusals come from where the path lies and which workspace is
    // passed.
    const auto refused = [&](const QString &path, const QString &workspace) {
        const SkillMeta skill{QStringLiteral("x"), QString(), path, SkillLevel::personal};
        return errorOf([&] { service.deleteSkillDir(skill, workspace); });
    };
    const QString message = QStringLiteral("Exception: 不是技能文件夹中的 Skill：");
    QCOMPARE(refused(personal(), QString()), message + personal());
    // A folder inside a skill is two levels below the skills folder and so is not a skill itself.
    QCOMPARE(refused(personal() + QStringLiteral("/pdf/scripts"), QString()),
             message + personal() + QStringLiteral("/pdf/scripts"));
    // Taken only as text this looks like a direct child, but it leads to the parent of the skills
    // folder. Deleting it would take all personal skills along.
    QCOMPARE(refused(personal() + QStringLiteral("/.."), QString()), message + personal() + QStringLiteral("/.."));
    QCOMPARE(refused(testsupport::homeDir(), QString()), message + testsupport::homeDir());
    // A project skill only while its workspace is the current one.
    QCOMPARE(refused(project + QStringLiteral("/docx"), QString()), message + project + QStringLiteral("/docx"));
    // Both skills must have survived the refusals above; only then do the permitted deletions
    // follow.
    QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf/scripts/run.py")));
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/docx/SKILL.md")));

    // The same project path that was refused a moment ago is accepted once its workspace is passed
    // along.
    service.deleteSkillDir({QStringLiteral("docx"), QString(), project + QStringLiteral("/docx"), SkillLevel::project},
                           _workspace.path());
    service.deleteSkillDir({QStringLiteral("pdf"), QString(), personal() + QStringLiteral("/pdf"), SkillLevel::personal},
                           QString());
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/docx")));
    QVERIFY(!QFileInfo::exists(personal() + QStringLiteral("/pdf")));
    // Deleting what is already gone is no failure.
    service.deleteSkillDir({QStringLiteral("pdf"), QString(), personal() + QStringLiteral("/pdf"), SkillLevel::personal},
                           QString());
}

void TestSkillService::deleteOfALinkKeepsItsTarget()
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("mine"));
    writeSkill(target, QStringLiteral("mine"));
    QDir().mkpath(personal());
    QVERIFY(QFile::link(target, personal() + QStringLiteral("/mine")));
    SkillService::instance().deleteSkillDir(
        {QStringLiteral("mine"), QString(), personal() + QStringLiteral("/mine"), SkillLevel::personal}, QString());
    // isSymLink() looks at the entry itself, so it tells whether the link is gone; the next check
    // shows that the folder it pointed to kept its manual.
    QVERIFY(!QFileInfo(personal() + QStringLiteral("/mine")).isSymLink());
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/SKILL.md")));
}

void TestSkillService::zipSignature_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("isZip");
    QTest::newRow("local header") << QByteArray("PK\x03\x04rest", 8) << true;
    QTest::newRow("empty archive") << QByteArray("PK\x05\x06", 4) << true;
    QTest::newRow("spanned") << QByteArray("PK\x07\x08", 4) << true;
    // The third and fourth bytes are checked separately, so 03 may be followed by 08 although each
    // comes from a different signature.
    QTest::newRow("mixed pair") << QByteArray("PK\x03\x08", 4) << true;
    QTest::newRow("wrong third byte") << QByteArray("PK\x04\x04", 4) << false;
    QTest::newRow("lower case") << QByteArray("pk\x03\x04", 4) << false;
    // Three bytes are too few for a signature; the result is false, not an error.
    QTest::newRow("short") << QByteArray("PK\x03", 3) << false;
    QTest::newRow("text") << QByteArray("hello world") << false;
}

void TestSkillService::zipSignature()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, isZip);
    QTemporaryDir dir;
    // The content decides, not the extension: neither ".skill" here nor ".zip" on the missing file
    // below settles the answer.
    const QString file = dir.filePath(QStringLiteral("a.skill"));
    writeFile(file, head);
    QCOMPARE(SkillService::instance().isZipContainer(file), isZip);
    QVERIFY(!SkillService::instance().isZipContainer(dir.filePath(QStringLiteral("missing.zip"))));
    // A folder cannot be read as a file and counts as no archive.
    QVERIFY(!SkillService::instance().isZipContainer(dir.path()));
}

void TestSkillService::unzipKeepsTreeAndWritesLinksAsFiles()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("s.zip"));
    // There is no entry for the folder "pdf/scripts/", yet the listing below contains it: missing
    // parent folders are made for the files inside them.
    testsupport::writeZip(archive, {{QStringLiteral("pdf/"), {}, ZipEntry::Folder},
                                    {QStringLiteral("pdf/SKILL.md"), "name: pdf\n"},
                                    {QStringLiteral("pdf/scripts/run.py"), "print('\xe4\xbd\xa0')\n"},
                                    {QStringLiteral("pdf/empty.txt"), {}},
                                    {QStringLiteral("pdf/assets/"), {}, ZipEntry::Folder},
                                    {QStringLiteral("pdf/passwd"), "/etc/passwd", ZipEntry::Symlink}});
    const QString temp = SkillService::instance().unzipToTempDir(archive);
    QVERIFY(temp.startsWith(tmpRoot() + QStringLiteral("/re_rezar_skill_import_")));
    // Neither the group nor others may read the unpacked folder.
    QCOMPARE(QFileInfo(temp).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    QCOMPARE(testsupport::treeSnapshot(temp), QStringList({"pdf/", "pdf/SKILL.md", "pdf/assets/", "pdf/empty.txt",
                                                           "pdf/passwd", "pdf/scripts/", "pdf/scripts/run.py"}));
    QFile run(temp + QStringLiteral("/pdf/scripts/run.py"));
    QVERIFY(run.open(QIODevice::ReadOnly));
    QCOMPARE(run.readAll(), QByteArray("print('\xe4\xbd\xa0')\n"));
    // A link entry never becomes a link: it is a plain file holding the link text.
    const QFileInfo link(temp + QStringLiteral("/pdf/passwd"));
    QVERIFY(!link.isSymLink());
    // The text "/etc/passwd" is 11 bytes long, and that text is all the file holds.
    QCOMPARE(link.size(), qint64(11));
    // The unpacked folder stays until the caller removes it.
    SkillService::instance().tryDeleteDir(temp);
    QVERIFY(!QFileInfo::exists(temp));
}

void TestSkillService::unzipRefusesBadArchives_data()
{
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("error");
    const QString illegal = QStringLiteral("Exception: 压缩包包含非法路径");
    const ZipEntry manual{QStringLiteral("SKILL.md"), "name: x\n"};
    // The first ".." undoes "a" and the second leaves the target folder, so the path ends beside
    // it.
    QTest::newRow("dot dot") << QList<ZipEntry>{manual, {QStringLiteral("a/../../x"), "evil"}} << illegal;
    QTest::newRow("absolute") << QList<ZipEntry>{manual, {QStringLiteral("/etc/x"), "evil"}} << illegal;
    // Two dots are refused anywhere in an entry's path, even inside a file name where they lead
    // nowhere.
    QTest::newRow("dots inside a name") << QList<ZipEntry>{{QStringLiteral("notes..txt"), "n"}} << illegal;
    QTest::newRow("dot dot folder") << QList<ZipEntry>{{QStringLiteral("../up/"), {}, ZipEntry::Folder}} << illegal;
    QList<ZipEntry> many;
    // The loop includes 10000, which makes 10001 entries: one more than allowed.
    for (int i = 0; i <= 10000; ++i)
        many.append({QStringLiteral("f%1").arg(i), {}});
    QTest::newRow("too many entries") << many << QStringLiteral("Exception: 压缩包条目数超过上限（10000）");
    // One byte above the limit of 128 MB for a single file.
    QTest::newRow("entry too large") << QList<ZipEntry>{{QStringLiteral("big"), QByteArray(128 * 1024 * 1024 + 1, '\0')}}
                                     << QStringLiteral("Exception: 压缩包中单个文件超过大小上限（128 MB）");
    const QByteArray part(110 * 1024 * 1024, '\0');
    QList<ZipEntry> large;
    // Each part of 110 MB is within the limit for one file. Four make 440 MB and the fifth brings
    // the sum to 550 MB, past the 512 MB for the whole archive.
    for (int i = 0; i < 5; ++i)
        large.append({QStringLiteral("part%1").arg(i), part});
    QTest::newRow("archive too large") << large << QStringLiteral("Exception: 压缩包解压后总大小超过上限（512 MB）");
}

void TestSkillService::unzipRefusesBadArchives()
{
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("bad.zip"));
    testsupport::writeZip(archive, entries);
    // Taken after the archive is written, because that lies below the home folder too. Equal
    // listings then mean that the partly unpacked folder was removed.
    const QStringList before = testsupport::treeSnapshot(testsupport::homeDir());
    QCOMPARE(errorOf([&] { SkillService::instance().unzipToTempDir(archive); }), error);
    QCOMPARE(testsupport::treeSnapshot(testsupport::homeDir()), before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/x")));
}

void TestSkillService::installStrategies()
{
    const auto &service = SkillService::instance();
    QTemporaryDir src;
    writeSkill(src.filePath(QStringLiteral("v1")), QStringLiteral("pdf"), QStringLiteral("one"));
    writeFile(src.filePath(QStringLiteral("v1/scripts/a.py")), "a\n");
    writeSkill(src.filePath(QStringLiteral("v2")), QStringLiteral("pdf"), QStringLiteral("two"));

    // The cancel strategy only matters on a conflict. With the name still free it installs as
    // usual and returns the name of the folder used.
    QCOMPARE(service.installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::global, QStringLiteral("pdf"),
                                         src.filePath(QStringLiteral("v1")), QString()),
             QStringLiteral("pdf"));
    QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf/scripts/a.py")));

    // The same call with the name now taken is refused, and the message names the skill.
    QCOMPARE(errorOf([&] {
                 service.installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::global,
                                             QStringLiteral("pdf"), src.filePath(QStringLiteral("v2")), QString());
             }),
             QStringLiteral("Exception: 已取消导入：已有同名 Skill “pdf”"));

    QCOMPARE(service.installSkillFromDir(SkillConflictStrategy::overwrite, SkillInstallScope::global,
                                         QStringLiteral("pdf"), src.filePath(QStringLiteral("v2")), QString()),
             QStringLiteral("pdf"));
    // Overwriting replaces the folder as a whole and does not merge: scripts/a.py came with v1, is
    // absent from v2 and must be gone.
    QCOMPARE(testsupport::treeSnapshot(personal()), QStringList({"pdf/", "pdf/SKILL.md"}));

    // An empty folder is enough to occupy a name. With "pdf" and "pdf (2)" both taken, the next
    // free name is "pdf (3)".
    QDir().mkpath(personal() + QStringLiteral("/pdf (2)"));
    QCOMPARE(service.installSkillFromDir(SkillConflictStrategy::rename, SkillInstallScope::global, QStringLiteral("pdf"),
                                         src.filePath(QStringLiteral("v1")), QString()),
             QStringLiteral("pdf (3)"));
    QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf (3)/scripts/a.py")));

    // Conflicts are looked for only in the target scope, so the personal pdf does not stand in the
    // way of a project pdf.
    QCOMPARE(service.installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::project, QStringLiteral("pdf"),
                                         src.filePath(QStringLiteral("v1")), _workspace.path()),
             QStringLiteral("pdf"));
    QVERIFY(QFileInfo::exists(_workspace.path() + QStringLiteral("/.solvane/skills/pdf/SKILL.md")));
}

void TestSkillService::overwriteRestoresOnFailure()
{
    const auto &service = SkillService::instance();
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("old"));
    QTemporaryDir src;
    writeSkill(src.filePath(QStringLiteral("new")), QStringLiteral("pdf"), QStringLiteral("new"));
    // The link makes the copy fail, and by then the old skill must still be there or be put back.
    QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), src.filePath(QStringLiteral("new/zz-link"))));
    const QStringList before = testsupport::treeSnapshot(personal());
    QCOMPARE(errorOf([&] {
                 service.installSkillFromDir(SkillConflictStrategy::overwrite, SkillInstallScope::global,
                                             QStringLiteral("pdf"), src.filePath(QStringLiteral("new")), QString());
             }),
             QStringLiteral("Exception: 不支持包含 symlink 的技能目录"));
    QCOMPARE(testsupport::treeSnapshot(personal()), before);
    // The listing holds only paths, and a half-finished overwrite could leave the same ones. The
    // description shows that it is the old manual.
    QFile manual(personal() + QStringLiteral("/pdf/SKILL.md"));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    QVERIFY(manual.readAll().contains("description: old"));
}

void TestSkillService::refusedSkillNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../evil");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("slash") << QStringLiteral("a/b");
    // The backslash is refused on this platform as well, where it could be part of a file name.
    QTest::newRow("backslash") << QStringLiteral("a\\b");
}

void TestSkillService::refusedSkillNames()
{
    QFETCH(QString, name);
    QTemporaryDir src;
    // The source folder has a plain name and only the skill name is bad, so the refusal must come
    // from the name that would become the target folder.
    writeSkill(src.filePath(QStringLiteral("s")), name);
    const QStringList before = testsupport::treeSnapshot(testsupport::homeDir());
    QCOMPARE(errorOf([&] {
                 SkillService::instance().installSkillFromDir(SkillConflictStrategy::overwrite, SkillInstallScope::global,
                                                              name, src.filePath(QStringLiteral("s")), QString());
             }),
             QStringLiteral("Exception: 导入失败：Skill 名称不是合法的文件夹名（") + name + QStringLiteral("）。"));
    QCOMPARE(testsupport::treeSnapshot(testsupport::homeDir()), before);
}

void TestSkillService::overlappingSourceIsRefused()
{
    const auto &service = SkillService::instance();
    const QString overlap = QStringLiteral("Exception: 导入失败：所选文件夹与目标 Skill 目录重叠，无法复制。");
    // The home folder holds the skills folder: copying it would copy into itself.
    writeSkill(testsupport::homeDir() + QStringLiteral("/.solvane"), QStringLiteral("dot"));
    // The target would be .solvane/skills/dot, which lies inside the source .solvane, so the copy
    // would run into its own output.
    QCOMPARE(errorOf([&] {
                 service.installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::global,
                                             QStringLiteral("dot"), testsupport::homeDir() + QStringLiteral("/.solvane"),
                                             QString());
             }),
             overlap);
    QVERIFY(!QFileInfo::exists(personal() + QStringLiteral("/dot")));
    // Overwriting a skill with its own folder.
    writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"));
    // Source and target are the same folder. Overwriting would clear away the very files it is
    // meant to copy, so the refusal has to come first and the manual must still be there.
    QCOMPARE(errorOf([&] {
                 service.installSkillFromDir(SkillConflictStrategy::overwrite, SkillInstallScope::global,
                                             QStringLiteral("pdf"), personal() + QStringLiteral("/pdf"), QString());
             }),
             overlap);
    QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf/SKILL.md")));
    QFile::remove(testsupport::homeDir() + QStringLiteral("/.solvane/SKILL.md"));
}

void TestSkillService::projectScopeNeedsWorkspace()
{
    QCOMPARE(errorOf([] { SkillService::instance().resolveTargetSkillsDir(SkillInstallScope::project, QString()); }),
             QStringLiteral("Exception: 导入失败：未选择工作区文件夹，无法安装为项目 Skill。"));
    // The result is only a path built from the workspace; the test does not create "/w".
    QCOMPARE(SkillService::instance().resolveTargetSkillsDir(SkillInstallScope::project, QStringLiteral("/w")),
             QStringLiteral("/w/.solvane/skills"));
    QCOMPARE(SkillService::instance().resolveTargetSkillsDir(SkillInstallScope::global, QString()), personal());
}

void TestSkillService::copyRefusesSymlinksAndCleansUp()
{
    QTemporaryDir src;
    writeSkill(src.filePath(QStringLiteral("s")), QStringLiteral("linky"));
    writeFile(src.filePath(QStringLiteral("s/deep/er/file.txt")), "x");
    // The link points back to the folder being copied, so following it would go round without end.
    // It lies three levels down, which means links must be looked for in the whole tree, not just
    // at the top.
    QVERIFY(QFile::link(src.filePath(QStringLiteral("s")), src.filePath(QStringLiteral("s/deep/er/loop"))));
    QCOMPARE(errorOf([&] {
                 SkillService::instance().installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::global,
                                                              QStringLiteral("linky"), src.filePath(QStringLiteral("s")),
                                                              QString());
             }),
             QStringLiteral("Exception: 不支持包含 symlink 的技能目录"));
    // The half-made copy is gone again.
    QCOMPARE(testsupport::treeSnapshot(personal()), QStringList());
}

// Another thread keeps swapping the workspace's skills folder between a folder of the
// workspace and one outside (each swap one rename, so the name always exists) while skills are
// imported: nothing is ever written outside.
void TestSkillService::projectImportWhileTheSkillsFolderFlips()
{
    QTemporaryDir ws, outside, src;
    writeSkill(src.filePath(QStringLiteral("s")), QStringLiteral("s"));
    writeFile(src.filePath(QStringLiteral("s/scripts/run.sh")), "echo run\n");
    QVERIFY(QDir().mkpath(ws.filePath(QStringLiteral(".solvane/inside"))));
    // The system calls need the paths as bytes in the file system's encoding. The second name is
    // where each new link is prepared before it takes the place of the first.
    const QByteArray link = QFile::encodeName(ws.filePath(QStringLiteral(".solvane/skills")));
    const QByteArray swap = link + ".swap";
    // The first target is relative and is resolved from the folder holding the link, .solvane; the
    // second is the absolute path of the folder outside.
    const QByteArray targets[2] = {"inside", QFile::encodeName(outside.path())};
    QVERIFY(::symlink(targets[0].constData(), link.constData()) == 0);
    std::atomic<bool> stop{false};
    // From here until join() the function must not return early: destroying a std::thread that is
    // still running ends the program. That rules out QVERIFY and QCOMPARE inside the import loop,
    // which only counts.
    std::thread flipper([&] {
        for (int i = 0; !stop.load(); ++i) {
            ::unlink(swap.constData());
            // symlink() does not replace an existing name, so the spare name is cleared first. The
            // rename is left out when no new link was made, and the old link then stays in place.
            if (::symlink(targets[i % 2].constData(), swap.constData()) == 0)
                ::rename(swap.constData(), link.constData());
        }
    });
    int imported = 0, refused = 0;
    // Before, a skill landed outside within about forty imports.
    for (int i = 0; i < 300 || (i < 5000 && (imported == 0 || refused == 0)); ++i) {
        try {
            SkillService::instance().installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::project,
                                                         QStringLiteral("s") + QString::number(i),
                                                         src.filePath(QStringLiteral("s")), ws.path());
            ++imported;
        } catch (const AppException &) {
            // Counts the service's own refusals. Other standard exceptions, caught below, count as
            // neither outcome.
            ++refused;
        } catch (const std::exception &) {
            // a folder swapped between two steps of one walk: that step fails
        }
    }
    // The thread has to be finished before the folders are listed, and before any check below can
    // leave the function.
    stop = true;
    flipper.join();
    QCOMPARE(testsupport::treeSnapshot(outside.path()), QStringList());
    // Without both outcomes the swapping did not meet the imports in both states, and the empty
    // folder outside would prove little.
    QVERIFY2(imported > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 imported, %2 refused").arg(imported).arg(refused)));
}

void TestSkillService::replacedRootRefusesTheImport_data()
{
    QTest::addColumn<bool>("personalRoot");
    QTest::addColumn<bool>("asLink"); // else a new folder of the same name
    QTest::addColumn<QString>("error");
    const QString workspace = QStringLiteral("Exception: 导入失败：工作区文件夹已不是选择时的文件夹，已拒绝导入。");
    const QString personal =
        QStringLiteral("Exception: 导入失败：个人 Skill 文件夹已不是首次使用时的文件夹，已拒绝导入。");
    QTest::newRow("workspace swapped for a link") << false << true << workspace;
    QTest::newRow("workspace made anew") << false << false << workspace;
    QTest::newRow("personal folder swapped for a link") << true << true << personal;
    QTest::newRow("personal folder made anew") << true << false << personal;
}

// A root replaced after it was first used is refused until it is chosen again.
void TestSkillService::replacedRootRefusesTheImport()
{
    QFETCH(bool, personalRoot);
    QFETCH(bool, asLink);
    QFETCH(QString, error);
    const auto &service = SkillService::instance();
    QTemporaryDir base, elsewhere, src;
    writeSkill(src.filePath(QStringLiteral("s")), QStringLiteral("s"));
    // The workspace is a folder inside the temporary one, so it can be renamed and replaced while
    // its parent stays.
    const QString ws = base.filePath(QStringLiteral("ws"));
    QVERIFY(QDir().mkpath(ws));
    const QString root = personalRoot ? personal() : ws;
    const SkillInstallScope scope = personalRoot ? SkillInstallScope::global : SkillInstallScope::project;
    // Each call uses a new skill name, so a refusal cannot come from a name conflict. The
    // workspace is passed for global installs too, where the scope decides the target.
    const auto install = [&](const QString &name) {
        return errorOf([&] {
            service.installSkillFromDir(SkillConflictStrategy::cancel, scope, name, src.filePath(QStringLiteral("s")),
                                        ws);
        });
    };
    QCOMPARE(install(QStringLiteral("first")), QStringLiteral("<no error>"));

    // The old folder is moved aside, not deleted. As it still exists, the new folder cannot be
    // given the same file system identity and must be told apart from it even though the path is
    // equal.
    QVERIFY(QDir().rename(root, root + QStringLiteral(".old")));
    QVERIFY(asLink ? QFile::link(elsewhere.path(), root) : QDir().mkpath(root));
    QCOMPARE(install(QStringLiteral("second")), error);
    // In the link rows this shows that nothing was written through the link.
    QCOMPARE(testsupport::treeSnapshot(elsewhere.path()), QStringList());
    // In the workspace rows not even the .solvane folder may be made; in the personal rows the
    // root is the skills folder itself, so the skill would lie directly in it.
    QVERIFY(!QFileInfo::exists(root + (personalRoot ? QStringLiteral("/second") : QStringLiteral("/.solvane"))));

    WorkspacePaths::pinRoot(root); // chosen again
    // Pinning accepts whatever stands at the path now, a link included, so the same import goes
    // through in all four rows.
    QCOMPARE(install(QStringLiteral("third")), QStringLiteral("<no error>"));
}

SOLVANE_TEST_MAIN(TestSkillService)
#include "tst_skill_service.moc"
