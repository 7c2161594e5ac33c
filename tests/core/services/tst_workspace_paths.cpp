/*
 * Checks how WorkspacePaths confines file access to a workspace folder and the personal skills
 * folder. Pure text rules come first, then paths resolved against a real tree full of links, and
 * at last reading, writing and removing through resolved entries. The tree is built once and
 * shared. Tests that swap or delete a workspace root make folders of their own, so the shared one
 * stays usable whatever order they run in.
 */
#include "test_main.h"

#include "link_flipper.h"
#include "test_helpers.h"
#include "zip_builder.h"
#include "services/workspace_paths.h"
#include "utils/file_access.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// The path rules of the file tools, and the handle-based walk behind them, tested directly.
class TestWorkspacePaths : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void normalize_data();
    void normalize();
    void isAllowedPath_data();
    void isAllowedPath();
    void safePath_data();
    void safePath();
    void skillsFolderFollowsHome();
    void walkWhileALinkFlips();
    void replacedRootIsRefused_data();
    void replacedRootIsRefused();
    void writeReplacesTheFileItNames();
    void removeNeverLeavesTheWorkspace();

private:
    QTemporaryDir _tmp;
    // Root of the shared workspace, set in initTestCase(). The folders ws2 and outside lie next to
    // it, within the temporary folder but beyond the workspace.
    QString _ws;
};

void TestWorkspacePaths::initTestCase()
{
    QVERIFY(_tmp.isValid());
    const QString root = _tmp.path();
    _ws = root + QStringLiteral("/ws");
    QDir().mkpath(_ws + QStringLiteral("/sub"));
    QDir().mkpath(root + QStringLiteral("/ws2"));
    QDir().mkpath(root + QStringLiteral("/outside"));
    testsupport::writeFile(_ws + QStringLiteral("/a.txt"), "hello");
    testsupport::writeFile(_ws + QStringLiteral("/sub/a.txt"), "sub");
    // QVERIFY returns only from the lambda. A link that cannot be made is recorded as a failure,
    // but the setup goes on.
    const auto link = [](const QString &target, const QString &at) { QVERIFY(QFile::link(target, at)); };
    link(root + QStringLiteral("/outside"), _ws + QStringLiteral("/link_out"));
    link(_ws + QStringLiteral("/sub"), _ws + QStringLiteral("/link_in"));
    // The target is never created. A later write through the link would create it outside, so the
    // link has to be judged by where it points and not by whether that exists.
    link(root + QStringLiteral("/outside/new.txt"), _ws + QStringLiteral("/dangling_out"));
    // Relative targets start at the link's own folder: from ws/sub, ".." is the workspace and
    // "../.." the temporary folder, so up stays inside and up2 leaves.
    link(QStringLiteral(".."), _ws + QStringLiteral("/sub/up"));
    link(QStringLiteral("../.."), _ws + QStringLiteral("/sub/up2"));
    link(QStringLiteral("loop_b"), _ws + QStringLiteral("/loop_a"));
    link(QStringLiteral("loop_a"), _ws + QStringLiteral("/loop_b"));
    // chain leads to chain2, which goes through the link up2 to the outside folder. Checking only
    // the first target would miss it.
    link(QStringLiteral("chain2"), _ws + QStringLiteral("/chain"));
    link(QStringLiteral("sub/up2/outside"), _ws + QStringLiteral("/chain2"));
    // Steps out of the workspace and straight back in, ending at ws/sub.
    link(QStringLiteral("../ws/sub"), _ws + QStringLiteral("/back_in"));
    // Uses the canonical path, which on macOS can differ from the temporary path because /var is
    // itself a link to /private/var.
    link(QDir(_ws).canonicalPath() + QStringLiteral("/sub"), _ws + QStringLiteral("/by_real"));
    const QString skills = testsupport::homeDir() + QStringLiteral("/.solvane/skills");
    QDir().mkpath(skills + QStringLiteral("/x"));
    testsupport::writeFile(skills + QStringLiteral("/x/SKILL.md"), "name: x\n");
    link(skills + QStringLiteral("/x"), _ws + QStringLiteral("/to_skills"));
    // The skills folder is a second allowed root, so it needs its own link leading out.
    link(root + QStringLiteral("/outside"), skills + QStringLiteral("/out"));
}

void TestWorkspacePaths::normalize_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << ".";
    QTest::newRow("dot") << "."
                         << ".";
    QTest::newRow("dots and doubles") << "a/./b//c/"
                                      << "a/b/c";
    QTest::newRow("parent") << "sub/../a"
                            << "a";
    // A relative path has nothing for these parents to cancel. They must be kept, because dropping
    // them would turn a path that leaves the workspace into a harmless-looking "a".
    QTest::newRow("leading parents kept") << "../../a"
                                          << "../../a";
    QTest::newRow("back to dot") << "a/.."
                                 << ".";
    // Nothing lies above the root, so there the parent is dropped.
    QTest::newRow("absolute root parent") << "/../a"
                                          << "/a";
    QTest::newRow("absolute trailing") << "/x/y/"
                                       << "/x/y";
    QTest::newRow("root") << "/"
                          << "/";
}

void TestWorkspacePaths::normalize()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(WorkspacePaths::normalize(path), expected);
}

void TestWorkspacePaths::isAllowedPath_data()
{
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("allowed");
    const QString skills = testsupport::homeDir() + QStringLiteral("/.solvane/skills");
    QTest::newRow("root itself") << "/work/app"
                                 << "/work/app" << true;
    QTest::newRow("inside") << "/work/app"
                            << "/work/app/x" << true;
    // "/work/app2/x" begins with the text "/work/app", but the match must end at a separator.
    QTest::newRow("sibling prefix") << "/work/app"
                                    << "/work/app2/x" << false;
    QTest::newRow("workspace with trailing slash") << "/work/app/"
                                                   << "/work/app/x" << true;
    QTest::newRow("parent") << "/work/app"
                            << "/work" << false;
    // An empty workspace must not act as a prefix of every path. The skills folder stays allowed
    // even then, as a later row shows.
    QTest::newRow("empty workspace") << ""
                                     << "/work/app" << false;
    QTest::newRow("skills") << "/work/app" << skills + "/x/SKILL.md" << true;
    QTest::newRow("skills itself") << "" << skills << true;
    QTest::newRow("skills prefix") << "/work/app" << skills + "X/a" << false;
}

void TestWorkspacePaths::isAllowedPath()
{
    QFETCH(QString, workspace);
    QFETCH(QString, path);
    QFETCH(bool, allowed);
    QCOMPARE(WorkspacePaths(workspace).isAllowedPath(path), allowed);
}

void TestWorkspacePaths::safePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // relative to the temporary folder, or the failure text
    // Which text appears depends on the path's form. A relative path that leaves gives the
    // traversal text, an absolute one that already lies outside by its text gives the other. An
    // absolute path that starts inside and leaves by a link gives the traversal text again.
    const QString traversal = QStringLiteral("Exception: Access denied: path traversal detected");
    const QString outside = QStringLiteral("Exception: Access denied: path outside workspace");
    const QString skills = testsupport::homeDir() + QStringLiteral("/.solvane/skills");
    QTest::newRow("file") << "a.txt"
                          << "ws/a.txt";
    QTest::newRow("dot") << "."
                         << "ws";
    // The ".." is cancelled in the text before links are looked at, so the result is ws/a.
    QTest::newRow("sub dot dot") << "sub/../a"
                                 << "ws/a";
    QTest::newRow("repeated separators") << "sub//a.txt/"
                                         << "ws/sub/a.txt";
    // Parts that do not exist are accepted, since a path may name a file about to be written.
    QTest::newRow("missing file") << "new/deep/file.txt"
                                  << "ws/new/deep/file.txt";
    QTest::newRow("sibling by dot dot") << "../ws2/a" << traversal;
    QTest::newRow("deep dot dot") << "../../../../etc/passwd" << traversal;
    // The "@" is replaced by the temporary folder when the test runs.
    QTest::newRow("absolute sibling") << "@/ws2/a" << outside;
    QTest::newRow("absolute dot dot out") << "@/ws/../ws2/a" << outside;
    QTest::newRow("absolute inside") << "@/ws/sub"
                                     << "ws/sub";
    QTest::newRow("etc") << "/etc/passwd" << outside;
    QTest::newRow("link out") << "link_out" << traversal;
    QTest::newRow("through link out") << "link_out/x/y" << traversal;
    QTest::newRow("absolute through link out") << "@/ws/link_out/x" << traversal;
    QTest::newRow("dangling link out") << "dangling_out" << traversal;
    // The result keeps the name of the link; its target is checked but not put in its place.
    QTest::newRow("link in") << "link_in/a.txt"
                             << "ws/link_in/a.txt";
    QTest::newRow("relative link up stays in") << "sub/up/a.txt"
                                               << "ws/sub/up/a.txt";
    QTest::newRow("relative link up leaves") << "sub/up2/ws2/a" << traversal;
    // Following the two links would never end, so the path is refused instead.
    QTest::newRow("link loop") << "loop_a/x" << traversal;
    QTest::newRow("skills file") << skills + "/x/SKILL.md"
                                 << "~/.solvane/skills/x/SKILL.md";
    QTest::newRow("skills folder missing file") << skills + "/new/SKILL.md"
                                                << "~/.solvane/skills/new/SKILL.md";
    QTest::newRow("skills prefix") << testsupport::homeDir() + "/.solvane/skillsX/a" << outside;
    QTest::newRow("skills link out") << skills + "/out/x" << traversal;
    // System calls end a name at the NUL and would see just "..", a different path from the one
    // checked.
    QTest::newRow("NUL") << QStringLiteral("..\u0000x") << traversal;
    QTest::newRow("NUL absolute") << QStringLiteral("@/ws/\u0000") << outside;
    // Half a surrogate pair has no UTF-8 form, so the name cannot be passed on faithfully. The
    // next row has a full pair, which is one ordinary character.
    QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") << traversal;
    QTest::newRow("pair of surrogates") << QStringLiteral("\U0001F600") << QStringLiteral("ws/\U0001F600");
    QTest::newRow("chain of links, the last leads out") << "chain/x" << traversal;
    // What counts is where the links end, not that they pass outside on the way.
    QTest::newRow("up and back in") << "back_in/a.txt"
                                    << "ws/back_in/a.txt";
    QTest::newRow("into the skills folder") << "to_skills/SKILL.md"
                                            << "ws/to_skills/SKILL.md";
    QTest::newRow("by the real location") << "by_real/a.txt"
                                          << "ws/by_real/a.txt";
    // A file stands where a folder is needed. That is no breach of the boundary, so the path is
    // returned and no access error is raised.
    QTest::newRow("file in the way") << "a.txt/b"
                                     << "ws/a.txt/b";
}

void TestWorkspacePaths::safePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path.replace(QLatin1Char('@'), _tmp.path());
    const WorkspacePaths paths(_ws);
    QString got;
    try {
        got = paths.safePath(path);
    } catch (...) {
        // Turns the exception into text, so one column can hold either a path or a failure.
        got = errorText(std::current_exception());
    }
    // Failure texts begin with "Exception" and match neither prefix, so they are compared as they
    // stand.
    if (expected.startsWith(QLatin1String("ws")))
        expected = _tmp.path() + QLatin1Char('/') + expected;
    else if (expected.startsWith(QLatin1Char('~')))
        expected = testsupport::homeDir() + expected.mid(1);
    QCOMPARE(got, expected);
}

void TestWorkspacePaths::skillsFolderFollowsHome()
{
    // Saved and put back at the end, because later tests rely on the real home folder.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/Users/u");
    QCOMPARE(WorkspacePaths::personalSkillsDir(), QStringLiteral("/Users/u/.solvane/skills"));
    const WorkspacePaths paths(QStringLiteral("/Users/u/proj"));
    QVERIFY(paths.isAllowedPath(QStringLiteral("/Users/u/.solvane/skills/x/SKILL.md")));
    QVERIFY(!paths.isAllowedPath(QStringLiteral("/Users/u/.solvane/skillsX/a")));
    qunsetenv("HOME");
    qputenv("USERPROFILE", "/Users/w");
    // With HOME gone, USERPROFILE is used. The new answer also shows that the folder is worked out
    // on each call and not remembered from the first.
    QCOMPARE(WorkspacePaths::personalSkillsDir(), QStringLiteral("/Users/w/.solvane/skills"));
    qunsetenv("USERPROFILE");
    qputenv("HOME", home);
}

// A process swaps a link between a folder of the workspace and one outside while paths
// through it are resolved and read: the walk never hands out anything outside.
void TestWorkspacePaths::walkWhileALinkFlips()
{
    const QString ws = _tmp.path() + QStringLiteral("/flipping");
    const QString outside = _tmp.path() + QStringLiteral("/flipping_out");
    testsupport::writeFile(ws + QStringLiteral("/in/data.txt"), "inside");
    testsupport::writeFile(outside + QStringLiteral("/data.txt"), "outside");
    // One target is relative and inside, the other absolute and outside, so both forms of link are
    // walked.
    testsupport::LinkFlipper flipper(ws + QStringLiteral("/flip"), QStringLiteral("in"), outside);
    QVERIFY(flipper.isRunning());
    const WorkspacePaths paths(ws);
    int inside = 0, refused = 0;
    QByteArray leaked;
    QElapsedTimer clock;
    clock.start();
    // Runs for two seconds, as the race depends on timing, but stops at the first leak so that its
    // bytes can be shown.
    while (clock.elapsed() < 2000 && leaked.isEmpty()) {
        try {
            const auto entry = paths.resolve(QStringLiteral("flip/data.txt"));
            if (entry.isRegularFile()) {
                // Reads through the entry that resolve() returned, not through the path again.
                // Looking the name up a second time would give the link another chance to change.
                const QByteArray bytes = paths.readFile(entry);
                if (bytes == "inside")
                    ++inside;
                else
                    leaked = bytes;
            }
        } catch (const AppException &) {
            ++refused;
        } catch (const FileSystemError &) {
            // the link changed under an open: refused by O_NOFOLLOW
        }
    }
    QVERIFY2(leaked.isEmpty(), leaked.constData());
    // Both counts must be above zero. Had the link pointed only one way throughout, the absence of
    // leaks would prove nothing.
    QVERIFY(inside > 0 && refused > 0);
}

void TestWorkspacePaths::replacedRootIsRefused_data()
{
    QTest::addColumn<bool>("asLink"); // else a new folder of the same name
    QTest::newRow("swapped for a link") << true;
    QTest::newRow("made anew") << false;
}

// The workspace folder replaced after it was chosen: every path in it is refused, also one
// that exists in the new folder, until the folder is chosen again.
void TestWorkspacePaths::replacedRootIsRefused()
{
    QFETCH(bool, asLink);
    // Each row has its own folder name, so the pin and the renamed folder of one row cannot affect
    // the other.
    const QString ws = _tmp.path() + (asLink ? QStringLiteral("/pinned_link") : QStringLiteral("/pinned_new"));
    const QString elsewhere = ws + QStringLiteral("_elsewhere");
    testsupport::writeFile(ws + QStringLiteral("/a.txt"), "chosen");
    testsupport::writeFile(elsewhere + QStringLiteral("/a.txt"), "elsewhere");
    WorkspacePaths::pinRoot(ws);
    const WorkspacePaths paths(ws);
    // Shows that reading works before the swap, so the refusals below come from the replacement.
    QCOMPARE(paths.readFile(paths.resolve(QStringLiteral("a.txt"))), QByteArray("chosen"));

    // Renamed and not deleted: while the old folder exists, the file system cannot give its inode
    // number to the new one.
    QVERIFY(QDir().rename(ws, ws + QStringLiteral("_old")));
    if (asLink)
        QVERIFY(QFile::link(elsewhere, ws));
    else
        testsupport::writeFile(ws + QStringLiteral("/a.txt"), "new");
    // A file that exists in the replacement, the root itself and a path that is missing: the root
    // has to be checked whatever follows it.
    for (const QString &path : {QStringLiteral("a.txt"), QStringLiteral("."), QStringLiteral("new/b.txt")}) {
        try {
            paths.resolve(path);
            QFAIL(qPrintable(path + QStringLiteral(" was not refused")));
        } catch (const RootReplacedError &e) {
            QCOMPARE(e.message(), QStringLiteral("Access denied: root folder was replaced after it was chosen"));
        }
    }
    // Choosing the folder again accepts what is there now. In the link row that is the link's
    // target, so the file read is the one from elsewhere.
    WorkspacePaths::pinRoot(ws);
    QCOMPARE(paths.readFile(paths.resolve(QStringLiteral("a.txt"))),
             asLink ? QByteArray("elsewhere") : QByteArray("new"));
}

void TestWorkspacePaths::writeReplacesTheFileItNames()
{
    const WorkspacePaths paths(_ws);
    const QString shared = _tmp.path() + QStringLiteral("/outside/shared.txt");
    testsupport::writeFile(shared, "old");
    // An unusual mode, unlikely to come from the defaults for a new file, so finding it after the
    // write shows that it was carried over. The hard link made next shares it, as the mode belongs
    // to the file and not to its name.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0751) == 0);
    QVERIFY(::link(QFile::encodeName(shared).constData(),
                   QFile::encodeName(_ws + QStringLiteral("/hard.txt")).constData()) == 0);
    // Eight is the number of bytes in "new text". Writing in place would change the outside file
    // as well, since both names share one inode.
    QCOMPARE(paths.writeFile(paths.resolve(QStringLiteral("hard.txt")), "new text"), qint64(8));
    QCOMPARE(testsupport::readFile(shared), QByteArray("old"));
    QCOMPARE(testsupport::readFile(_ws + QStringLiteral("/hard.txt")), QByteArray("new text"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(_ws + QStringLiteral("/hard.txt")).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0751));
    // A link count of 1 confirms that the name now stands for a file of its own, no longer joined
    // to the outside one.
    QCOMPARE(st.st_nlink, nlink_t(1));
    // Through a link inside, the file the link names is replaced; the link stays.
    QCOMPARE(paths.writeFile(paths.resolve(QStringLiteral("link_in/b.txt")), "b"), qint64(1));
    QCOMPARE(testsupport::readFile(_ws + QStringLiteral("/sub/b.txt")), QByteArray("b"));
    QVERIFY(QFileInfo(_ws + QStringLiteral("/link_in")).isSymLink());
    // Missing folders are made on the way.
    paths.writeFile(paths.resolve(QStringLiteral("made/deep/c.txt")), "c");
    QCOMPARE(testsupport::readFile(_ws + QStringLiteral("/made/deep/c.txt")), QByteArray("c"));
}

void TestWorkspacePaths::removeNeverLeavesTheWorkspace()
{
    const QString ws = _tmp.path() + QStringLiteral("/removing");
    const QString outside = _tmp.path() + QStringLiteral("/removing_out");
    testsupport::writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    testsupport::writeFile(ws + QStringLiteral("/tree/a.txt"), "a");
    QVERIFY(QFile::link(outside, ws + QStringLiteral("/tree/out")));
    // The tree holds a link to an outside folder and one to an outside file. Removal must delete
    // the links themselves and never descend into or delete their targets.
    QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), ws + QStringLiteral("/tree/file_out")));
    const WorkspacePaths paths(ws);
    // With LastLink::keep a link at the end of the path is not followed, so removing a link would
    // take away the link and not what it names.
    paths.remove(paths.resolve(QStringLiteral("tree"), WorkspacePaths::LastLink::keep));
    QVERIFY(!QFileInfo::exists(ws + QStringLiteral("/tree")));
    QCOMPARE(testsupport::readFile(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    // The workspace itself, by ".".
    testsupport::writeFile(ws + QStringLiteral("/b/c.txt"), "c");
    // Removes the root as well as its content. This is why the test has a workspace of its own:
    // the shared one would be gone for any test after it.
    paths.remove(paths.resolve(QStringLiteral("."), WorkspacePaths::LastLink::keep));
    QVERIFY(!QFileInfo::exists(ws));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
}

SOLVANE_TEST_MAIN(TestWorkspacePaths)
#include "tst_workspace_paths.moc"
