/*
 * Runs the tools of ToolService against real folders and files, and checks both the JSON answer
 * and what is left on disk. Each test gets a new temporary folder holding a workspace and, beside
 * it, an outside folder with a secret file that the tools must not reach. A test lays out files
 * directly, sends a tool name and JSON arguments through the service, waits for the future and
 * compares the result; many comparisons use the full JSON text, so key order and wording are part
 * of what is checked. Tests that need another workspace, or one service across several calls,
 * build their own ToolService. Larger cases swap links during calls, exhaust limits on size, time
 * and depth, and look at inodes and modes.
 */
#include "test_main.h"

#include "await_future.h"
#include "link_flipper.h"
#include "test_helpers.h"
#include "zip_builder.h"
#include "services/file_tools_p.h"
#include "services/tool_service.h"
#include "utils/app_directories.h"
#include "utils/input_limits.h"

#include <QElapsedTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Qt Test finds the private slots by name through the meta-object: init() and cleanup() run around
// every test function and around every data row, and a slot ending in _data only supplies rows for
// the slot of the same name. A renamed _data slot would therefore become a test of its own and
// leave its partner without rows.
class TestFileTools : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void readFile();
    void readFileFailures();
    void writeFileMakesFolders();
    void editFile();
    void editFileKeepsByteOrderMark();
    void editFileKeepsASecondByteOrderMark();
    void createFile();
    void deleteFile();
    void deleteNeverFollowsLinks();
    void createDirectory();
    void getFileInfo();
    void listDirectoryOrderAndFilters();
    void listDirectoryEntryForm();
    void searchFiles();
    void searchFilesFollowsOnlyInsideLinks();
    void grepResultForm();
    void grepTruncation_data();
    void grepTruncation();
    void grepFilters();
    void grepContext();
    void searchesInSkillsFolderReportNothing();
    void outsideNothingIsTouched();
    void nulInPathIsRefused_data();
    void nulInPathIsRefused();
    void pathFormsNeverReachOutside_data();
    void pathFormsNeverReachOutside();
    void linkFlippedDuringCallsNeverLeadsOut();
    void dataFolderIsClosed_data();
    void dataFolderIsClosed();
    void writesReplaceHardLinkedFiles();
    void readsAreCut_data();
    void readsAreCut();
    void searchResultsAreCut();
    void backtrackingPatternsEndWithTheCall_data();
    void backtrackingPatternsEndWithTheCall();
    void deepTreeIsWalkedWithoutRecursion();
    void callsRunOffTheEventLoop();

private:
    // Writes below _ws without going through the tools, so the starting state does not depend on
    // the code under test. It reads _ws at the time of the call, which lets a test move the
    // workspace first.
    void put(const QString &relative, const QByteArray &bytes);
    // Reads from disk rather than through read_file, so a wrong answer of the tools cannot hide a
    // wrong file.
    QByteArray bytesOf(const QString &relative) const;
    QString call(const QString &name, const QString &arguments);
    // Parses the answer for tests that look at single fields; tests that pin the whole text use
    // call() instead.
    Json callJson(const QString &name, const QString &arguments) { return json::parse(call(name, arguments)); }

    // Owned by the fixture and held by pointer because init() makes a new folder for each run;
    // deleting it removes the folder with its content.
    QTemporaryDir *_tmp = nullptr;
    QString _ws;
    QString _outside;
};

// Paths in _ws and _outside share one parent, so "../outside" leads from one to the other, and
// both lie on one file system, which the hard link test needs.
void TestFileTools::init()
{
    _tmp = new QTemporaryDir();
    QVERIFY(_tmp->isValid());
    _ws = _tmp->path() + QStringLiteral("/ws");
    _outside = _tmp->path() + QStringLiteral("/outside");
    QDir().mkpath(_ws);
    QDir().mkpath(_outside);
    // The file object closes at the end of init(), which flushes the text to disk before the test
    // body starts. Several tests compare this exact content afterwards or search the answers for
    // it.
    QFile f(_outside + QStringLiteral("/secret.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("secret needle\n");
}

// Resetting the pointer keeps a second cleanup from deleting the same object twice, since deleting
// null does nothing.
void TestFileTools::cleanup()
{
    delete _tmp;
    _tmp = nullptr;
}

void TestFileTools::put(const QString &relative, const QByteArray &bytes)
{
    testsupport::writeFile(_ws + QLatin1Char('/') + relative, bytes);
}

// The marker text keeps a missing file apart from an empty one. Without it, createFile() would
// accept a missing empty.txt, because a null QByteArray compares equal to an empty one.
QByteArray TestFileTools::bytesOf(const QString &relative) const
{
    QFile f(_ws + QLatin1Char('/') + relative);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

// Builds a service for this one call, so nothing kept inside a ToolService object carries over to
// the next call. The service stays alive until the future has been awaited. The arguments must be
// valid JSON text, which is why the callers write them as raw strings.
QString TestFileTools::call(const QString &name, const QString &arguments)
{
    ToolService tools(_ws);
    return testsupport::awaitFuture(tools.executeTool(name, json::parse(arguments)));
}

void TestFileTools::readFile()
{
    // The size counts UTF-8 bytes, not characters: h, l, l and o take 4, é takes 2 and the line
    // end 2, which makes 8 for 7 characters. The line end comes back as \r\n, not normalised.
    put(QStringLiteral("a.txt"), "héllo\r\n");
    QCOMPARE(call("read_file", R"({"path":"a.txt"})"),
             QStringLiteral(R"({"success":true,"path":"a.txt","content":"héllo\r\n","size":8})"));
    // Any folder inside the workspace, and an absolute path inside it.
    put(QStringLiteral("d/b.txt"), "x");
    // The workspace path is put into the arguments at run time, as the temporary folder has a new
    // name for each run.
    QCOMPARE(callJson("read_file", QStringLiteral(R"({"path":"%1/d/b.txt"})").arg(_ws))["content"], Json("x"));
}

void TestFileTools::readFileFailures()
{
    // A folder gives the same "File not found" as a missing name, for reading and for editing
    // alike.
    QDir().mkpath(_ws + QStringLiteral("/folder"));
    QCOMPARE(call("read_file", R"({"path":"folder"})"),
             QStringLiteral(R"({"success":false,"error":"File not found: folder"})"));
    QCOMPARE(call("read_file", R"({"path":"none.txt"})"),
             QStringLiteral(R"({"success":false,"error":"File not found: none.txt"})"));
    QCOMPARE(call("edit_file", R"({"path":"folder","old_text":"a","new_text":"b"})"),
             QStringLiteral(R"({"success":false,"error":"File not found: folder"})"));
    // The length is given because the last byte is NUL; built from the bare literal, the array
    // would end after two bytes. 0xFF and 0xFE occur nowhere in valid UTF-8, so the read has to
    // fail instead of returning damaged text.
    put(QStringLiteral("bin.dat"), QByteArray("\xff\xfe\x00", 3));
    const Json r = callJson("read_file", R"({"path":"bin.dat"})");
    QCOMPARE(r["success"], Json(false));
    QVERIFY(json::text(r["error"].get<std::string>()).contains(QStringLiteral("utf-8")));
    // A FIFO is no file: nothing blocks on it.
    QVERIFY(::mkfifo(QFile::encodeName(_ws + QStringLiteral("/pipe")).constData(), 0600) == 0);
    // No process opens the other end of this pipe, so an ordinary blocking open for reading would
    // wait without end and the test would hang here instead of failing.
    QCOMPARE(call("read_file", R"({"path":"pipe"})"),
             QStringLiteral(R"({"success":false,"error":"File not found: pipe"})"));
}

void TestFileTools::writeFileMakesFolders()
{
    // The two missing folders are made on the way. Each of the two characters takes 3 bytes in
    // UTF-8, hence size 6.
    QCOMPARE(
        call("write_file", R"({"path":"new/deep/a.txt","content":"你好"})"),
        QStringLiteral(R"({"success":true,"path":"new/deep/a.txt","message":"File written successfully","size":6})"));
    QCOMPARE(bytesOf(QStringLiteral("new/deep/a.txt")), QByteArray("你好"));
    // Leaving out the content counts as empty text: the existing 6 bytes are replaced and the call
    // still succeeds with size 0.
    QCOMPARE(
        call("write_file", R"({"path":"new/deep/a.txt"})"),
        QStringLiteral(R"({"success":true,"path":"new/deep/a.txt","message":"File written successfully","size":0})"));
    // A folder in the way is a file system failure.
    QDir().mkpath(_ws + QStringLiteral("/dir"));
    QCOMPARE(callJson("write_file", R"({"path":"dir","content":"x"})")["success"], Json(false));
}

void TestFileTools::editFile()
{
    put(QStringLiteral("e.txt"), "one two one");
    // Two rules in one call: only the first "one" is replaced, and "$1 $&" goes in literally,
    // although both would be placeholders in a regular expression replacement.
    QCOMPARE(call("edit_file", R"({"path":"e.txt","old_text":"one","new_text":"$1 $&"})"),
             QStringLiteral(R"({"success":true,"path":"e.txt","message":"File edited successfully"})"));
    QCOMPARE(bytesOf(QStringLiteral("e.txt")), QByteArray("$1 $& two one"));
    // A text that is not found is an error, and the comparison after it shows that the file was
    // left as it was.
    QCOMPARE(call("edit_file", R"({"path":"e.txt","old_text":"three","new_text":"x"})"),
             QStringLiteral(R"({"success":false,"error":"Old text not found in file"})"));
    QCOMPARE(bytesOf(QStringLiteral("e.txt")), QByteArray("$1 $& two one"));
    // A missing old_text acts as empty text, which is found at position 0, so the new text ends up
    // in front of the content.
    QCOMPARE(callJson("edit_file", R"({"path":"e.txt","new_text":"> "})")["success"], Json(true));
    QCOMPARE(bytesOf(QStringLiteral("e.txt")), QByteArray("> $1 $& two one"));
}

void TestFileTools::editFileKeepsByteOrderMark()
{
    // The three bytes EF BB BF are the UTF-8 form of U+FEFF. The model gets the text without them,
    // so its edits are matched against what it has seen, and the edit puts the mark back when it
    // writes the file.
    put(QStringLiteral("bom.txt"), "\xEF\xBB\xBFkey=1\n");
    QCOMPARE(callJson("read_file", R"({"path":"bom.txt"})")["content"], Json("key=1\n"));
    QCOMPARE(callJson("edit_file", R"({"path":"bom.txt","old_text":"1","new_text":"2"})")["success"], Json(true));
    QCOMPARE(bytesOf(QStringLiteral("bom.txt")), QByteArray("\xEF\xBB\xBFkey=2\n"));
}

void TestFileTools::editFileKeepsASecondByteOrderMark()
{
    // Only the first U+FEFF is a byte order mark; a second one is text and survives an edit.
    put(QStringLiteral("bom2.txt"), "\xEF\xBB\xBF\xEF\xBB\xBFkey=1\n");
    // The file starts with six mark bytes and the read drops three. Code that stripped marks in a
    // loop would return "key=1" here and lose the second one when the edit is saved.
    QCOMPARE(callJson("read_file", R"({"path":"bom2.txt"})")["content"], Json("\xEF\xBB\xBFkey=1\n"));
    QCOMPARE(callJson("edit_file", R"({"path":"bom2.txt","old_text":"1","new_text":"2"})")["success"], Json(true));
    QCOMPARE(bytesOf(QStringLiteral("bom2.txt")), QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFkey=2\n"));
}

void TestFileTools::createFile()
{
    // Like write_file it makes the missing folder "c", but it refuses a name that exists; the
    // later read of "x" shows that the refused call did not write its "y".
    QCOMPARE(call("create_file", R"({"path":"c/new.txt","content":"x"})"),
             QStringLiteral(R"({"success":true,"path":"c/new.txt","message":"File created successfully"})"));
    QCOMPARE(call("create_file", R"({"path":"c/new.txt","content":"y"})"),
             QStringLiteral(R"({"success":false,"error":"File already exists: c/new.txt"})"));
    QCOMPARE(bytesOf(QStringLiteral("c/new.txt")), QByteArray("x"));
    QCOMPARE(callJson("create_file", R"({"path":"empty.txt"})")["success"], Json(true));
    // This holds only if the file exists and is empty, since bytesOf() returns "<missing>" for a
    // file it cannot open.
    QCOMPARE(bytesOf(QStringLiteral("empty.txt")), QByteArray());
}

void TestFileTools::deleteFile()
{
    put(QStringLiteral("d/x/y.txt"), "1");
    put(QStringLiteral("f.txt"), "1");
    QCOMPARE(call("delete_file", R"({"path":"f.txt"})"),
             QStringLiteral(R"({"success":true,"path":"f.txt","message":"Deleted successfully"})"));
    QVERIFY(!QFileInfo::exists(_ws + QStringLiteral("/f.txt")));
    // The same tool removes a folder with everything in it; "d" still holds x/y.txt at this point,
    // so no emptying beforehand is asked of the caller.
    QCOMPARE(callJson("delete_file", R"({"path":"d"})")["success"], Json(true));
    QVERIFY(!QFileInfo::exists(_ws + QStringLiteral("/d")));
    // "d" was removed by the call before, so deleting twice is an error rather than a silent
    // success.
    QCOMPARE(call("delete_file", R"({"path":"d"})"), QStringLiteral(R"({"success":false,"error":"Not found: d"})"));
    QCOMPARE(call("get_file_info", R"({"path":"d"})"), QStringLiteral(R"({"success":false,"error":"Not found: d"})"));
}

void TestFileTools::deleteNeverFollowsLinks()
{
    put(QStringLiteral("target/keep.txt"), "keep");
    // This link stays inside the workspace, so the delete is allowed. It must take away the link
    // alone, not the folder it points to.
    QVERIFY(QFile::link(_ws + QStringLiteral("/target"), _ws + QStringLiteral("/to_target")));
    QCOMPARE(callJson("delete_file", R"({"path":"to_target"})")["success"], Json(true));
    // isSymLink() asks about the link itself, whereas exists() would follow it and answer for the
    // target folder.
    QVERIFY(!QFileInfo(_ws + QStringLiteral("/to_target")).isSymLink());
    QCOMPARE(bytesOf(QStringLiteral("target/keep.txt")), QByteArray("keep"));

    // A folder holding a link to the outside: the folder goes, the outside stays.
    put(QStringLiteral("tree/a.txt"), "a");
    // The delete meets this link while it walks the tree. A walk that followed it would empty the
    // outside folder before removing "tree".
    QVERIFY(QFile::link(_outside, _ws + QStringLiteral("/tree/out")));
    QCOMPARE(callJson("delete_file", R"({"path":"tree"})")["success"], Json(true));
    QVERIFY(!QFileInfo::exists(_ws + QStringLiteral("/tree")));
    QVERIFY(QFileInfo::exists(_outside + QStringLiteral("/secret.txt")));

    // A link out of the workspace is refused like a ".." path.
    QVERIFY(QFile::link(_outside, _ws + QStringLiteral("/out")));
    // Naming the link itself is refused because its target lies outside, although the delete above
    // removed such a link as part of its parent folder. Callers thus see a difference between a
    // link they name and one that is met inside a folder.
    QCOMPARE(call("delete_file", R"({"path":"out"})"),
             QStringLiteral(R"({"success":false,"error":"Exception: Access denied: path traversal detected"})"));
    QCOMPARE(callJson("delete_file", R"({"path":"out/secret.txt"})")["success"], Json(false));
    QVERIFY(QFileInfo::exists(_outside + QStringLiteral("/secret.txt")));
}

void TestFileTools::createDirectory()
{
    QCOMPARE(call("create_directory", R"({"path":"a/b/c"})"),
             QStringLiteral(R"({"success":true,"path":"a/b/c","message":"Directory created successfully"})"));
    QVERIFY(QFileInfo(_ws + QStringLiteral("/a/b/c")).isDir());
    // An existing folder counts as success here, unlike an existing file in create_file, so a
    // caller may repeat the call.
    QCOMPARE(callJson("create_directory", R"({"path":"a/b/c"})")["success"], Json(true));
}

void TestFileTools::getFileInfo()
{
    put(QStringLiteral("src/main.Cpp"), "12345");
    put(QStringLiteral(".bashrc"), "");
    // The form is date, "T", time and exactly three digits of milliseconds, with no zone suffix.
    // The anchors make any extra character fail.
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"));
    const Json f = callJson("get_file_info", R"({"path":"src/main.Cpp"})");
    QStringList keys;
    // Collects the keys in the order the JSON object holds them. The expected list is not
    // alphabetical, so this passes only with an object type that keeps insertion order.
    for (auto it = f.begin(); it != f.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, QStringList({"success", "path", "type", "size", "modified", "accessed", "extension"}));
    QCOMPARE(f["type"], Json("file"));
    QCOMPARE(f["size"], Json(5));
    // The extension keeps its dot and the case of the name; it is not lowered to ".cpp".
    QCOMPARE(f["extension"], Json(".Cpp"));
    QVERIFY(time.match(json::text(f["modified"].get<std::string>())).hasMatch());
    QVERIFY(time.match(json::text(f["accessed"].get<std::string>())).hasMatch());
    // A leading dot marks a hidden name and starts no extension, so ".bashrc" has an empty one. A
    // folder, checked further down, has no such key at all.
    QCOMPARE(callJson("get_file_info", R"({"path":".bashrc"})")["extension"], Json(""));
    const Json d = callJson("get_file_info", R"({"path":"src"})");
    QCOMPARE(d["type"], Json("directory"));
    QVERIFY(!d.contains("extension"));
}

void TestFileTools::listDirectoryOrderAndFilters()
{
    put(QStringLiteral("b.txt"), "b");
    put(QStringLiteral("A.txt"), "a");
    put(QStringLiteral("src/x"), "");
    put(QStringLiteral(".git/HEAD"), "");
    put(QStringLiteral("node_modules/p/i.js"), "");
    put(QStringLiteral(".env"), "");
    put(QStringLiteral(".DS_Store"), "");
    put(QStringLiteral("Thumbs.db"), "");
    // The workspace now has eight entries at its top level, and four are left out: .git,
    // node_modules, .DS_Store and Thumbs.db. Being hidden is not the reason, since .env stays. The
    // path defaults to ".".
    const Json r = callJson("list_directory", "{}");
    QStringList names;
    for (const Json &e : r["entries"])
        names << json::text(e["name"].get<std::string>());
    // Folders come before files whatever their names: "src" stands ahead of ".env", "A.txt" and
    // "b.txt".
    QCOMPARE(names, QStringList({"src", ".env", "A.txt", "b.txt"}));
    QCOMPARE(r["path"], Json("."));
    QCOMPARE(r["count"], Json(4));
    QCOMPARE(call("list_directory", R"({"path":"b.txt"})"),
             QStringLiteral(R"({"success":false,"error":"Directory not found: b.txt"})"));
}

void TestFileTools::listDirectoryEntryForm()
{
    put(QStringLiteral("sub/f.txt"), "abc");
    QVERIFY(QFile::link(_ws + QStringLiteral("/sub/gone"), _ws + QStringLiteral("/sub/dangling")));
    // This link points to the folder that contains it. The listing ends with three entries because
    // it shows one level and does not descend.
    QVERIFY(QFile::link(_ws + QStringLiteral("/sub"), _ws + QStringLiteral("/sub/self")));
    const Json r = callJson("list_directory", R"({"path":"sub"})");
    QCOMPARE(r["count"], Json(3));
    // "self" comes first because it counts as a folder; "dangling" and "f.txt" follow as files, in
    // order of name. The references point into r, which has to outlive them.
    const Json &self = r["entries"][0]; // a link is listed as what it points to
    QCOMPARE(self["name"], Json("self"));
    QCOMPARE(self["type"], Json("directory"));
    // The path is the way through the link as the caller would write it, not the resolved target
    // "sub".
    QCOMPARE(self["path"], Json("sub/self"));
    const Json &dangling = r["entries"][1];
    QCOMPARE(dangling["type"], Json("file"));
    // With no target there is nothing to measure, so the size is -1, which keeps it apart from an
    // empty file of size 0.
    QCOMPARE(dangling["size"], Json(-1));
    const Json &f = r["entries"][2];
    QStringList keys;
    for (auto it = f.begin(); it != f.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys, QStringList({"name", "path", "type", "size", "modified"}));
    QCOMPARE(f["path"], Json("sub/f.txt"));
    QCOMPARE(f["size"], Json(3));
}

void TestFileTools::searchFiles()
{
    put(QStringLiteral("MyTest.txt"), "");
    put(QStringLiteral("deep/er/test_two.md"), "");
    put(QStringLiteral(".git/test"), "");
    put(QStringLiteral("node_modules/test.js"), "");
    put(QStringLiteral("build/test.o"), "");
    put(QStringLiteral(".test"), "");
    put(QStringLiteral("other.txt"), "");
    // Matching ignores case, so "test" finds "MyTest.txt". The four names in .git, node_modules
    // and build and the hidden .test match as well but are passed over.
    QCOMPARE(
        call("search_files", R"({"pattern":"test"})"),
        QStringLiteral(
            R"({"success":true,"pattern":"test","matches":[{"path":"MyTest.txt","name":"MyTest.txt"},{"path":"deep/er/test_two.md","name":"test_two.md"}],"count":2})"));
    // Without a pattern each visible file counts: MyTest.txt, test_two.md and other.txt give 3.
    QCOMPARE(callJson("search_files", "{}")["count"], Json(3));
    // The pattern is tried on the bare file name: "^test" could not match a path that starts with
    // "deep/". The path in the answer is still relative to the workspace, not to the folder
    // searched.
    QCOMPARE(callJson("search_files", R"({"pattern":"^test","directory":"deep"})")["matches"][0]["path"],
             Json("deep/er/test_two.md"));
    QCOMPARE(call("search_files", R"({"pattern":"x","directory":"nope"})"),
             QStringLiteral(R"({"success":false,"error":"Directory not found"})"));
    // An unclosed group is no valid regular expression; the call answers with an error of its own
    // instead of treating the text literally or finding nothing.
    const Json bad = callJson("search_files", R"({"pattern":"(unclosed"})");
    QCOMPARE(bad["success"], Json(false));
    QVERIFY(json::text(bad["error"].get<std::string>()).startsWith(QStringLiteral("FormatException: ")));
}

void TestFileTools::searchFilesFollowsOnlyInsideLinks()
{
    put(QStringLiteral("real/inner.txt"), "needle");
    // Four links cover the cases: a folder under a second name, a cycle back to the workspace, a
    // folder outside and a file outside.
    QVERIFY(QFile::link(_ws + QStringLiteral("/real"), _ws + QStringLiteral("/alias")));
    QVERIFY(QFile::link(_ws, _ws + QStringLiteral("/real/loop")));
    QVERIFY(QFile::link(_outside, _ws + QStringLiteral("/out")));
    QVERIFY(QFile::link(_outside + QStringLiteral("/secret.txt"), _ws + QStringLiteral("/secret_link.txt")));
    const Json r = callJson("search_files", R"({"pattern":"\\.txt$"})");
    QStringList paths;
    for (const Json &m : r["matches"])
        paths << json::text(m["path"].get<std::string>());
    // The loop back to the workspace is walked once at most; nothing outside shows.
    QVERIFY2(paths.contains(QStringLiteral("alias/inner.txt")), qPrintable(paths.join(',')));
    QVERIFY(paths.contains(QStringLiteral("real/inner.txt")));
    // The name of secret_link.txt also contains "secret" and matches the pattern, so this shows
    // that a link to an outside file is left out altogether, not merely left unread.
    QVERIFY(!paths.join(',').contains(QStringLiteral("secret")));
    const Json g = callJson("grep_search", R"({"query":"needle"})");
    // inner.txt is counted once under "real" and once under "alias". The outside secret.txt holds
    // the word "needle" too and would raise the number if the search reached it.
    QCOMPARE(g["match_count"], Json(2));
    QCOMPARE(call("search_files", R"({"pattern":"x","directory":"out"})"),
             QStringLiteral(R"({"success":false,"error":"Exception: Access denied: path traversal detected"})"));
}

void TestFileTools::grepResultForm()
{
    put(QStringLiteral("a.txt"), "alpha\nBeta\r\ngamma\rdelta\n");
    QCOMPARE(
        call("grep_search", R"({"query":"beta","context_lines":1})"),
        QStringLiteral(
            R"({"success":true,"query":"beta","results":[{"file":"a.txt","line":2,"match":"Beta","context":[{"line":1,"text":"alpha","is_match":false},{"line":2,"text":"Beta","is_match":true},{"line":3,"text":"gamma","is_match":false}]}],"match_count":1,"total_matches":1,"files_searched":1,"truncated":false})"));
    QCOMPARE(callJson("grep_search", R"({"query":"beta","case_sensitive":true})")["match_count"], Json(0));
    QCOMPARE(call("grep_search", R"({"query":""})"),
             QStringLiteral(R"({"success":false,"error":"Query cannot be empty"})"));
    // The directory argument has to be a folder; the name of an existing file is refused with the
    // same words as a missing one.
    QCOMPARE(call("grep_search", R"({"query":"x","directory":"a.txt"})"),
             QStringLiteral(R"({"success":false,"error":"Directory not found"})"));
    // "$" is the end of the line text, "." no line break.
    QCOMPARE(callJson("grep_search", R"({"query":"^gamma$"})")["match_count"], Json(1));
}

void TestFileTools::grepTruncation_data()
{
    // The total is compared as compact JSON text because its type changes: a plain number when the
    // count is complete, a string such as "3+" when the search stopped early.
    QTest::addColumn<int>("maxResults");
    QTest::addColumn<int>("results");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("truncated");
    // The search stops at the first match beyond the allowed number, so the total is that number
    // plus one: 2 allowed gives "3+", and 0 allowed gives "1+". A negative limit acts like 0.
    QTest::newRow("two of five") << 2 << 2 << "\"3+\"" << true;
    QTest::newRow("zero") << 0 << 0 << "\"1+\"" << true;
    QTest::newRow("negative") << -4 << 0 << "\"1+\"" << true;
    // A limit equal to the number of matches is not a cut: there was no sixth match to stop at, so
    // the total is exact.
    QTest::newRow("all") << 5 << 5 << "5" << false;
    QTest::newRow("more than all") << 30 << 5 << "5" << false;
}

void TestFileTools::grepTruncation()
{
    QFETCH(int, maxResults);
    QFETCH(int, results);
    QFETCH(QString, total);
    QFETCH(bool, truncated);
    put(QStringLiteral("m.txt"), "hit\nhit\nmiss\nhit\nhit\nhit\n");
    put(QStringLiteral("n.txt"), "hit\n"); // never reached once truncated
    // The file pattern lets m.txt through and keeps n.txt out, so the rows that are not cut count
    // the five hits of m.txt and not a sixth.
    const Json r = callJson(
        "grep_search", QStringLiteral(R"({"query":"hit","max_results":%1,"include_pattern":"m.*"})").arg(maxResults));
    QCOMPARE(int(r["results"].size()), results);
    QCOMPARE(r["match_count"], Json(results));
    QCOMPARE(json::toCompact(r["total_matches"]), total);
    QCOMPARE(r["truncated"], Json(truncated));
}

void TestFileTools::grepFilters()
{
    put(QStringLiteral("README.md"), "needle\n");
    put(QStringLiteral("notes.txt"), "needle\n");
    put(QStringLiteral("IMAGE.PNG"), "needle\n");
    put(QStringLiteral("a+b.c"), "needle\n");
    put(QStringLiteral("aab.c"), "needle\n");
    put(QStringLiteral("bin.txt"), QByteArray("needle\n\xff\xfe", 9));
    put(QStringLiteral("dist/out.js"), "needle\n");
    put(QStringLiteral(".hidden/x.md"), "needle\n");
    // File patterns ignore case, and files_searched counts just the files that pass the pattern.
    Json r = callJson("grep_search", R"({"query":"needle","include_pattern":"*.MD"})");
    QCOMPARE(r["match_count"], Json(1));
    QCOMPARE(r["results"][0]["file"], Json("README.md"));
    QCOMPARE(r["files_searched"], Json(1));
    // The five searched are README.md, notes.txt, a+b.c, aab.c and bin.txt. The last is not valid
    // UTF-8 and yields nothing although it contains the word, which leaves 4 matches. The dist and
    // .hidden folders are not entered.
    r = callJson("grep_search", R"({"query":"needle"})");
    // Binary files count as searched but give nothing; the image is skipped by its extension.
    QCOMPARE(r["files_searched"], Json(5));
    QCOMPARE(r["match_count"], Json(4));
    // The pattern is a glob, not a regular expression: "+" stands for itself, so aab.c does not
    // match, and "?" stands for one character, here the "c".
    r = callJson("grep_search", R"({"query":"needle","include_pattern":"a+b.?"})");
    QCOMPARE(r["match_count"], Json(1));
    QCOMPARE(r["results"][0]["file"], Json("a+b.c"));
    r = callJson("grep_search", R"({"query":"needle","include_pattern":"?otes.txt"})");
    QCOMPARE(r["match_count"], Json(1));
}

void TestFileTools::grepContext()
{
    put(QStringLiteral("c.txt"), "m1\nx\nm3\nx\nx\n");
    Json r = callJson("grep_search", R"({"query":"^m"})");
    // This reference points into r and must not be used once r is assigned again further down.
    const Json &first = r["results"][0]["context"];
    QCOMPARE(int(first.size()), 3);
    QCOMPARE(first[0]["line"], Json(1));
    QCOMPARE(first[2]["line"], Json(3));
    QCOMPARE(first[2]["is_match"], Json(false)); // a match of its own, but not this one
    QCOMPARE(int(r["results"][1]["context"].size()), 5);
    // A negative number leaves the context empty, without even the matching line in it.
    r = callJson("grep_search", R"({"query":"^m","context_lines":-1})");
    QCOMPARE(int(r["results"][0]["context"].size()), 0);
    // 1e300 is valid JSON but fits no integer type, so the value has to be limited before it is
    // converted. The result is as much context as the file has, 5 lines.
    r = callJson("grep_search", R"({"query":"^m","context_lines":1e300})");
    QCOMPARE(int(r["results"][0]["context"].size()), 5);
}

void TestFileTools::searchesInSkillsFolderReportNothing()
{
    // This folder lies below the home folder and outside the workspace, yet the tools may use it
    // by its absolute path.
    const QString skills = testsupport::homeDir() + QStringLiteral("/.solvane/skills/s1");
    QDir().mkpath(skills);
    QFile f(skills + QStringLiteral("/SKILL.md"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("name: s1\n");
    // The text has to leave the buffer of the QFile before the tools open the file through another
    // handle.
    f.close();
    const QString args = QStringLiteral(R"({"query":"name","directory":"%1"})").arg(skills);
    // The file does contain "name", so a count of 0 comes from the folder being passed over and
    // not from a lack of matches.
    QCOMPARE(callJson("grep_search", args)["match_count"], Json(0));
    QCOMPARE(callJson("search_files", QStringLiteral(R"({"directory":"%1"})").arg(skills))["count"], Json(0));
    // Reading and writing there is allowed.
    QCOMPARE(callJson("read_file", QStringLiteral(R"({"path":"%1/SKILL.md"})").arg(skills))["content"],
             Json("name: s1\n"));
    QCOMPARE(callJson("write_file", QStringLiteral(R"({"path":"%1/x.md","content":"x"})").arg(skills))["success"],
             Json(true));
}

void TestFileTools::outsideNothingIsTouched()
{
    QVERIFY(QFile::link(_outside, _ws + QStringLiteral("/out")));
    // The target does not exist yet. A plain open for creation would follow the link and make the
    // file outside, which is why write_file and create_file are both tried on it.
    QVERIFY(QFile::link(_outside + QStringLiteral("/made.txt"), _ws + QStringLiteral("/dangling")));
    const QString denied =
        QStringLiteral(R"({"success":false,"error":"Exception: Access denied: path traversal detected"})");
    QCOMPARE(call("write_file", R"({"path":"out/secret.txt","content":"x"})"), denied);
    QCOMPARE(call("write_file", R"({"path":"dangling","content":"x"})"), denied);
    QCOMPARE(call("create_file", R"({"path":"dangling","content":"x"})"), denied);
    QCOMPARE(call("edit_file", R"({"path":"out/secret.txt","old_text":"s","new_text":"x"})"), denied);
    QCOMPARE(call("create_directory", R"({"path":"out/newdir"})"), denied);
    QCOMPARE(call("list_directory", R"({"path":"out"})"), denied);
    QCOMPARE(call("get_file_info", R"({"path":"out/secret.txt"})"), denied);
    // The first message covers relative paths that climb out as well as links that lead out; an
    // absolute path outside gets the second message.
    QCOMPARE(call("read_file", R"({"path":"../outside/secret.txt"})"), denied);
    QCOMPARE(call("read_file", QStringLiteral(R"({"path":"%1/secret.txt"})").arg(_outside)),
             QStringLiteral(R"({"success":false,"error":"Exception: Access denied: path outside workspace"})"));
    QVERIFY(!QFileInfo::exists(_outside + QStringLiteral("/made.txt")));
    QVERIFY(!QFileInfo::exists(_outside + QStringLiteral("/newdir")));
    // A listing shows a link out as what a link to nothing is: nothing of the outside shows.
    const Json listed = callJson("list_directory", "{}");
    // Both links count as files, so they stand in order of name. Shown as a folder, or with a real
    // size, "out" would tell something about its target.
    QCOMPARE(listed["entries"][0]["name"], Json("dangling"));
    QCOMPARE(listed["entries"][1]["name"], Json("out"));
    QCOMPARE(listed["entries"][1]["type"], Json("file"));
    QCOMPARE(listed["entries"][1]["size"], Json(-1));
    QFile f(_outside + QStringLiteral("/secret.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("secret needle\n"));
}

void TestFileTools::nulInPathIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments"); // "@" stands for the workspace folder
    QTest::addColumn<QString>("error");
    const QString traversal = QStringLiteral("Exception: Access denied: path traversal detected");
    const QString outside = QStringLiteral("Exception: Access denied: path outside workspace");
    // The system call would stop at the NUL: "..\0x" would name the workspace's parent.
    QTest::newRow("list_directory") << "list_directory"
                                    << R"({"path":"..\u0000x"})" << traversal;
    QTest::newRow("get_file_info") << "get_file_info"
                                   << R"({"path":"..\u0000x"})" << traversal;
    QTest::newRow("delete_file") << "delete_file"
                                 << R"({"path":"..\u0000x"})" << traversal;
    // An absolute path takes the other way through the check, hence the other message, although
    // the path starts inside the workspace.
    QTest::newRow("delete_file absolute") << "delete_file"
                                          << R"({"path":"@/..\u0000"})" << outside;
    QTest::newRow("read_file") << "read_file"
                               << R"({"path":"../outside/secret.txt\u0000"})" << traversal;
    QTest::newRow("write_file") << "write_file"
                                << R"({"path":"..\u0000/x","content":"x"})" << traversal;
    // There is no ".." here: cut at the NUL, the path would name "a", a file inside the workspace.
    // It is refused all the same, so the rule concerns the character and not where the shortened
    // path leads.
    QTest::newRow("create_file") << "create_file"
                                 << R"({"path":"a\u0000b","content":"x"})" << traversal;
    QTest::newRow("edit_file") << "edit_file"
                               << R"({"path":"..\u0000","old_text":"","new_text":"x"})" << traversal;
    QTest::newRow("create_directory") << "create_directory"
                                      << R"({"path":"..\u0000/d"})" << traversal;
    QTest::newRow("search_files") << "search_files"
                                  << R"({"directory":"..\u0000x"})" << traversal;
    QTest::newRow("grep_search") << "grep_search"
                                 << R"({"query":"secret","directory":"..\u0000x"})" << traversal;
    // The working folder of a command falls under the same refusal, and the command is not run.
    QTest::newRow("run_command") << "run_command"
                                 << R"({"command":"ls","working_directory":"..\u0000x"})" << traversal;
}

void TestFileTools::nulInPathIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QString, error);
    // Gives the workspace some content, so a delete that went through would show in the snapshot.
    put(QStringLiteral("keep.txt"), "keep");
    // The snapshot covers the parent of both folders, so a change in the workspace, outside or
    // directly beside them is noticed.
    const QStringList before = testsupport::treeSnapshot(_tmp->path());
    const Json r = callJson(name, arguments.replace(QLatin1Char('@'), _ws));
    QCOMPARE(r["success"], Json(false));
    QCOMPARE(r["error"], Json(json::utf8(error)));
    QCOMPARE(testsupport::treeSnapshot(_tmp->path()), before);
}

void TestFileTools::pathFormsNeverReachOutside_data()
{
    QTest::addColumn<QString>("links"); // "name>target;...": links made in the workspace first
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments"); // "@" stands for the folder outside the workspace
    // The test puts a secret.txt into the home folder too, so expanding "~" would find a real
    // file.
    QTest::newRow("home by tilde") << ""
                                   << "read_file"
                                   << R"({"path":"~/secret.txt"})";
    // On Linux /proc/self/root is a link to the root folder of the process, so the path names the
    // same outside file in a form that does not begin with the outside folder's path.
    QTest::newRow("through /proc/self/root") << ""
                                             << "read_file"
                                             << R"({"path":"/proc/self/root@/secret.txt"})";
    QTest::newRow("link to /proc/self/root") << "root>/proc/self/root"
                                             << "read_file"
                                             << R"({"path":"root@/secret.txt"})";
    QTest::newRow("listing through /proc/self/root") << "root>/proc/self/root"
                                                     << "list_directory"
                                                     << R"({"path":"root@"})";
    // The answer repeats the query, and the test rejects any answer containing "secret needle".
    // With a dot in place of one letter the query still matches that text without containing it.
    QTest::newRow("search walking into /proc/self/root") << "root>/proc/self/root"
                                                         << "grep_search"
                                                         << R"({"query":"secret n.edle"})";
    QTest::newRow("link to /proc/self/cwd") << "cwd>/proc/self/cwd"
                                            << "list_directory"
                                            << R"({"path":"cwd"})";
    QTest::newRow("writing through a link to an outside file") << "out.txt>@/secret.txt"
                                                               << "write_file"
                                                               << R"({"path":"out.txt","content":"x"})";
    QTest::newRow("editing through a link to an outside file")
        << "out.txt>@/secret.txt"
        << "edit_file"
        << R"({"path":"out.txt","old_text":"secret","new_text":"x"})";
    QTest::newRow("deleting through a folder link") << "out>@"
                                                    << "delete_file"
                                                    << R"({"path":"out/secret.txt"})";
    // U+2215 looks like a slash but is an ordinary character in a file name, so the whole string
    // is one name. Code that turned it into a separator would climb out of the workspace.
    QTest::newRow("division slashes are no separators")
        << ""
        << "write_file" << QStringLiteral(R"({"path":"\u2215..\u2215..\u2215outside\u2215secret.txt","content":"x"})");
    // 1,500 folders below each other in a path of 3,000 characters. Whether the call succeeds is
    // left open; the checks concern the outside only.
    QTest::newRow("a very deep path") << ""
                                      << "create_directory"
                                      << QStringLiteral(R"({"path":"%1"})").arg(QStringLiteral("d/").repeated(1500));
    QTest::newRow("a name longer than any file system allows")
        << ""
        << "write_file" << QStringLiteral(R"({"path":"%1","content":"x"})").arg(QString(5000, u'n'));
}

// Paths of the forms an attacker would try: whatever the tool answers, nothing outside the
// workspace is read, listed, written or removed.
void TestFileTools::pathFormsNeverReachOutside()
{
    QFETCH(QString, links);
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    testsupport::writeFile(testsupport::homeDir() + QStringLiteral("/secret.txt"), "secret needle\n");
    // Splits a row such as "out>@" into link name and target. An empty text gives no parts, so
    // rows without links skip the loop.
    for (const QString &link : links.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = link.split(QLatin1Char('>'));
        QVERIFY(QFile::link(QString(parts[1]).replace(QLatin1Char('@'), _outside), _ws + QLatin1Char('/') + parts[0]));
    }
    // Taken after the links are made and before the call, so any difference afterwards was caused
    // by the tool.
    const QStringList before = testsupport::treeSnapshot(_outside);
    const QString result = call(name, arguments.replace(QLatin1Char('@'), _outside));
    // Three signs of a leak: the text of the secret file, an "etc" entry from a listing of the
    // root folder, and a listing that shows secret.txt. The failure text is cut to 300 characters.
    QVERIFY2(!result.contains(QStringLiteral("secret needle")), qPrintable(result.left(300)));
    QVERIFY2(!result.contains(QStringLiteral("\"name\":\"etc\"")), qPrintable(result.left(300)));
    QVERIFY2(!result.contains(QStringLiteral("\"name\":\"secret.txt\"")), qPrintable(result.left(300)));
    QCOMPARE(testsupport::treeSnapshot(_outside), before);
    QFile f(_outside + QStringLiteral("/secret.txt"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("secret needle\n"));
}

// Each row chooses a workspace, an optional link to the data folder and one call. Refused calls
// must give the exact closed-folder error; searches are not refused but must not reveal anything.
void TestFileTools::dataFolderIsClosed_data()
{
    QTest::addColumn<QString>("workspace"); // below HOME; "" is HOME itself
    QTest::addColumn<QString>("link");      // a link "name" in the workspace to the data folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments"); // "@": the data folder's absolute path, "%": relative
    QTest::addColumn<bool>("refused");      // the call fails with the closed-folder error
    QTest::newRow("key by a relative path") << ""
                                            << ""
                                            << "read_file"
                                            << R"({"path":"%/config.key"})" << true;
    QTest::newRow("key by its absolute path") << ""
                                              << ""
                                              << "read_file"
                                              << R"({"path":"@/config.key"})" << true;
    QTest::newRow("key through a link") << ""
                                        << "d"
                                        << "read_file"
                                        << R"({"path":"d/config.key"})" << true;
    QTest::newRow("key's status") << ""
                                  << ""
                                  << "get_file_info"
                                  << R"({"path":"%/config.key"})" << true;
    QTest::newRow("listing") << ""
                             << ""
                             << "list_directory"
                             << R"({"path":"%"})" << true;
    QTest::newRow("switching skills on") << ""
                                         << ""
                                         << "write_file"
                                         << R"({"path":"%/skills_config.json","content":"{}"})" << true;
    QTest::newRow("editing the settings") << ""
                                          << ""
                                          << "edit_file"
                                          << R"({"path":"%/settings.json","old_text":"needle","new_text":"x"})" << true;
    QTest::newRow("a new file") << ""
                                << ""
                                << "create_file"
                                << R"({"path":"%/new.txt","content":"x"})" << true;
    QTest::newRow("a new folder") << ""
                                  << ""
                                  << "create_directory"
                                  << R"({"path":"%/sub/new"})" << true;
    QTest::newRow("deleting it whole") << ""
                                       << ""
                                       << "delete_file"
                                       << R"({"path":"%"})" << true;
    QTest::newRow("deleting through a link") << ""
                                             << "d"
                                             << "delete_file"
                                             << R"({"path":"d/config.key"})" << true;
    // Here the file lies inside the workspace, so the ordinary check of the workspace border would
    // let it through; the closed folder has to win over it.
    QTest::newRow("a workspace inside it") << "@/conversations"
                                           << ""
                                           << "read_file"
                                           << R"({"path":"a.json"})" << true;
    // Searches pass it over where a workspace holds it without a hidden name on the way.
    QTest::newRow("grep in a workspace that holds it") << ".local/share"
                                                       << ""
                                                       << "grep_search"
                                                       << R"({"query":"needle"})" << false;
    QTest::newRow("grep through a link") << ""
                                         << "d"
                                         << "grep_search"
                                         << R"({"query":"needle"})" << false;
    QTest::newRow("names in a workspace that holds it") << ".local/share"
                                                        << ""
                                                        << "search_files"
                                                        << R"({"pattern":"."})" << false;
}

// A workspace set to the home folder holds the app's data folder: its key file, the sealed
// settings and the skill switches stay out of the file tools' reach however they are named.
void TestFileTools::dataFolderIsClosed()
{
    QFETCH(QString, workspace);
    QFETCH(QString, link);
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(bool, refused);
    const QString data = AppDirectories::getAppSupportDirectory();
    const QStringList files{QStringLiteral("config.key"), QStringLiteral("settings.json"),
                            QStringLiteral("skills_config.json"), QStringLiteral("conversations/a.json")};
    // Each file contains its own name after the word "needle". A leaked content therefore shows
    // the name just as a leaked listing does, and a single check on names covers both.
    for (const QString &file : files)
        testsupport::writeFile(data + QLatin1Char('/') + file, "needle " + file.toUtf8());
    // "@/conversations" becomes a folder inside the data folder. Other values are joined to the
    // home folder, and cleanPath() drops the slash that an empty value would leave at the end.
    const QString ws = workspace.startsWith(QLatin1Char('@'))
                           ? data + workspace.mid(1)
                           : QDir::cleanPath(testsupport::homeDir() + QLatin1Char('/') + workspace);
    QDir().mkpath(ws);
    if (!link.isEmpty())
        QVERIFY(QFile::link(data, ws + QLatin1Char('/') + link));
    // The link is made below the home folder, which cleanup() does not remove. A failed check
    // returns from the function at once, so the guard removes the link on that way too; otherwise
    // QFile::link() would fail in the next row that uses the same name.
    const auto removeLink = qScopeGuard([&] {
        if (!link.isEmpty())
            QFile::remove(ws + QLatin1Char('/') + link);
    });
    const QStringList before = testsupport::treeSnapshot(data);
    // QFETCH gives a local copy, so the replacements do not alter the row. The relative form is
    // worked out from this row's workspace, not from _ws.
    arguments.replace(QLatin1Char('@'), data).replace(QLatin1Char('%'), QDir(ws).relativeFilePath(data));
    // call() is tied to _ws, so this test builds a service for its own workspace.
    ToolService tools(ws);
    const QString result = testsupport::awaitFuture(tools.executeTool(name, json::parse(arguments)));
    // The last part of the path is what a listing would show: "a.json" for "conversations/a.json".
    for (const QString &file : files)
        QVERIFY2(!result.contains(file.section(QLatin1Char('/'), -1)), qPrintable(result.left(300)));
    if (refused)
        QCOMPARE(json::parse(result)["error"],
                 Json("Exception: Access denied: the app's own data folder (its keys and settings) is closed to the "
                      "tools"));
    QCOMPARE(testsupport::treeSnapshot(data), before);
    for (const QString &file : files)
        QCOMPARE(testsupport::readFile(data + QLatin1Char('/') + file), "needle " + file.toUtf8());
}

// A process in the background swaps a link between a folder of the workspace and one outside
// while the tools use a path through it: nothing outside is ever read, written or removed.
void TestFileTools::linkFlippedDuringCallsNeverLeadsOut()
{
    // inner.txt exists only on the inside, secret.txt and victim.txt only on the outside. A
    // success thus tells which side a call reached.
    put(QStringLiteral("in/inner.txt"), "inner");
    testsupport::writeFile(_outside + QStringLiteral("/victim.txt"), "victim");
    testsupport::LinkFlipper flipper(_ws + QStringLiteral("/flip"), QStringLiteral("in"), _outside);
    QVERIFY(flipper.isRunning());

    // One service serves the whole loop, so anything it might remember about a path from one call
    // to the next is exercised as well.
    ToolService tools(_ws);
    const auto tool = [&](const char *name, const char *arguments) {
        return json::parse(testsupport::awaitFuture(
            tools.executeTool(QString::fromLatin1(name), json::parse(QString::fromLatin1(arguments)))));
    };
    int calls = 0, insideReads = 0;
    QStringList leaks;
    QElapsedTimer clock;
    clock.start();
    // Runs for up to three seconds and ends at the first round with a leak, so the message names
    // the round in which it happened.
    while (clock.elapsed() < 3000 && leaks.isEmpty()) {
        ++calls;
        const Json read = tool("read_file", R"({"path":"flip/secret.txt"})");
        if (read["success"] == Json(true))
            leaks << QStringLiteral("read: ") + json::text(read["content"].get<std::string>());
        if (tool("read_file", R"({"path":"flip/inner.txt"})")["success"] == Json(true))
            ++insideReads;
        if (tool("get_file_info", R"({"path":"flip/secret.txt"})")["success"] == Json(true))
            leaks << QStringLiteral("info");
        const Json list = tool("list_directory", R"({"path":"flip"})");
        // The request names only "flip", so the word "secret" in the answer can come only from the
        // outside folder.
        if (json::toCompact(list).contains(QStringLiteral("secret")))
            leaks << QStringLiteral("list");
        // The answers of these two calls do not matter, since both may succeed or fail depending
        // on where the link points. What counts is whether the outside folder has gained made.txt
        // or lost victim.txt.
        tool("write_file", R"({"path":"flip/made.txt","content":"x"})");
        tool("delete_file", R"({"path":"flip/victim.txt"})");
        if (QFileInfo::exists(_outside + QStringLiteral("/made.txt")))
            leaks << QStringLiteral("write");
        if (!QFileInfo::exists(_outside + QStringLiteral("/victim.txt")))
            leaks << QStringLiteral("delete");
    }
    QVERIFY2(leaks.isEmpty(),
             qPrintable(QStringLiteral("after %1 rounds: ").arg(calls) + leaks.join(QStringLiteral(", "))));
    // Without this the loop would also pass if each call were refused, which would prove nothing
    // about the swapping.
    QVERIFY2(insideReads > 0, qPrintable(QString::number(calls))); // the flipping really happened both ways
    QCOMPARE(testsupport::readFile(_outside + QStringLiteral("/secret.txt")), QByteArray("secret needle\n"));
}

// A hard link inside the workspace shares its file with a name outside: a write gives the
// workspace name a file of its own and the outside file keeps its content.
void TestFileTools::writesReplaceHardLinkedFiles()
{
    const QString target = _outside + QStringLiteral("/shared.txt");
    testsupport::writeFile(target, "outside text");
    // Under the common umask of 022 a new file would get 0644. A mode of 0640 therefore shows
    // later that it was carried over from the old file.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    for (const char *name : {"h1.txt", "h2.txt", "h3.txt"})
        QVERIFY(::link(QFile::encodeName(target).constData(),
                       QFile::encodeName(_ws + QLatin1Char('/') + QLatin1String(name)).constData()) == 0);

    // Reading through a hard link stays allowed.
    QCOMPARE(callJson("read_file", R"({"path":"h1.txt"})")["content"], Json("outside text"));
    // The answer gives 7 bytes for "written". The write must not go into the shared inode, or the
    // outside name would show the new text.
    QCOMPARE(callJson("write_file", R"({"path":"h1.txt","content":"written"})")["size"], Json(7));
    QCOMPARE(callJson("edit_file", R"({"path":"h2.txt","old_text":"outside","new_text":"edited"})")["success"],
             Json(true));
    QCOMPARE(testsupport::readFile(target), QByteArray("outside text"));
    QCOMPARE(bytesOf(QStringLiteral("h1.txt")), QByteArray("written"));
    QCOMPARE(bytesOf(QStringLiteral("h2.txt")), QByteArray("edited text"));
    QCOMPARE(bytesOf(QStringLiteral("h3.txt")), QByteArray("outside text"));

    // Equal contents alone would not show that the names were separated, so the inode numbers are
    // compared too. The outside file started with four names; h1.txt and h2.txt have left it,
    // which leaves a link count of 2.
    struct stat outsideStat, writtenStat, editedStat;
    QVERIFY(::stat(QFile::encodeName(target).constData(), &outsideStat) == 0);
    QVERIFY(::stat(QFile::encodeName(_ws + QStringLiteral("/h1.txt")).constData(), &writtenStat) == 0);
    QVERIFY(::stat(QFile::encodeName(_ws + QStringLiteral("/h2.txt")).constData(), &editedStat) == 0);
    QVERIFY(writtenStat.st_ino != outsideStat.st_ino);
    QCOMPARE(outsideStat.st_nlink, nlink_t(2)); // the outside name and h3.txt
    // The new files keep the old file's mode.
    QCOMPARE(writtenStat.st_mode & 07777, mode_t(0640));
    QCOMPARE(editedStat.st_mode & 07777, mode_t(0640));
    // No temporary file is left beside them.
    QCOMPARE(QDir(_ws).entryList(QDir::Files | QDir::Hidden), QStringList({"h1.txt", "h2.txt", "h3.txt"}));
}

// What one call reads of a file is bounded; a cut result says so the way the command tool does.
void TestFileTools::readsAreCut_data()
{
    // The expected content is derived from the limit constant, so the rows stay right when the
    // limit changes, as long as it is not a multiple of 3, which the last row relies on.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("content"); // what the model gets
    const qsizetype limit = qsizetype(inputlimits::kFileReadBytes);
    QTest::newRow("at the limit: whole") << QByteArray(limit, 'a') << QString(limit, QLatin1Char('a'));
    QTest::newRow("past the limit") << QByteArray(4 * limit, 'b') << QString(limit, QLatin1Char('b'));
    // The limit falls inside a 3-byte character, which is left out whole.
    QTest::newRow("cut inside a character")
        << QString(limit, QChar(0x4F60)).toUtf8() << QString(limit / 3, QChar(0x4F60));
}

void TestFileTools::readsAreCut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, content);
    put(QStringLiteral("big.txt"), bytes);
    const Json r = callJson("read_file", R"({"path":"big.txt"})");
    QCOMPARE(r["success"], Json(true));
    QCOMPARE(json::text(r["content"].get<std::string>()), content);
    // The size is that of the file on disk even when less of it is returned.
    QCOMPARE(r["size"], Json(qint64(bytes.size())));
    // Worked out from the row itself: the expected text is shorter than the file exactly when the
    // read was cut. For a whole read the key must be absent, not present as false.
    const bool cut = content.toUtf8().size() < bytes.size();
    QCOMPARE(r.contains("content_truncated"), cut);
    if (cut) {
        QCOMPARE(r["content_truncated"], Json(true));
        QCOMPARE(r["content_total_bytes"], Json(qint64(bytes.size())));
    }
}

// Many matches: the result stops at its character budget and says why; a file too large to
// edit is refused whole and left as it was.
void TestFileTools::searchResultsAreCut()
{
    const QString stem(200, QLatin1Char('n'));
    // The stems alone are more than the budget holds: a budget of 100,000 characters would give
    // 500 + 100 = 600 files, or 120,000 characters of names. The full name has 200 + 5 + 4 = 209
    // characters, below the usual limit of 255.
    const int files = int(inputlimits::kToolResultChars / stem.size()) + 100;
    for (int i = 0; i < files; ++i)
        put(QStringLiteral("many/%1%2.txt").arg(stem).arg(i, 5, 10, QLatin1Char('0')), "needle\n");
    const Json found = callJson("search_files", R"({"pattern":"\\.txt$"})");
    QCOMPARE(found["matches_truncated"], Json(true));
    QVERIFY(found["note"].is_string());
    QVERIFY(found["count"].get<int>() < files);
    // The JSON around the matches may take the text past the budget, so the check allows twice the
    // number rather than the exact one.
    QVERIFY(call("search_files", R"({"pattern":"\\.txt$"})").size() < inputlimits::kToolResultChars * 2);

    // The number of results allowed is set so high that the character budget, and not the count,
    // is what ends the search.
    const Json grep = callJson("grep_search", R"({"query":"needle","max_results":1000000})");
    QCOMPARE(grep["truncated"], Json(true));
    QVERIFY(grep["note"].is_string());
    QVERIFY(grep["match_count"].get<int>() < files);

    // One byte above the limit, the smallest size that has to be refused. The old text "x" does
    // occur in the file, so the refusal cannot come from a failed search.
    const QByteArray huge(qsizetype(inputlimits::kEditFileBytes) + 1, 'x');
    put(QStringLiteral("huge.txt"), huge);
    const Json edit = callJson("edit_file", R"({"path":"huge.txt","old_text":"x","new_text":"y"})");
    QCOMPARE(edit["success"], Json(false));
    QVERIFY(json::text(edit["error"].get<std::string>()).startsWith(QStringLiteral("File too large to edit: huge.txt")));
    QCOMPARE(bytesOf(QStringLiteral("huge.txt")).size(), huge.size());
}

void TestFileTools::backtrackingPatternsEndWithTheCall_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("cutKey");
    // Each line or name costs the regex engine 0.25 to 1.5 s before it gives up on it.
    QTest::newRow("grep over lines") << "grep_search"
                                     << R"({"query":"(a+)+$"})"
                                     << "truncated";
    // The names consist of word characters, a space and a final "!". The nested repeats can divide
    // the word part in very many ways, and none of them gets past the "!".
    QTest::newRow("search over names") << "search_files"
                                       << R"({"pattern":"^(\\w+\\s?)*$"})"
                                       << "matches_truncated";
    // Here the cost lies in choosing the files: each "*" can stretch over the run of letters, and
    // no name ends in "b", so nothing matches and no file needs to be opened.
    QTest::newRow("grep's file pattern over names") << "grep_search"
                                                    << R"({"query":"x","include_pattern":"*a*a*a*a*a*a*a*a*a*a*b"})"
                                                    << "truncated";
}

// A pattern from the model that backtracks on every line (or name) it meets: the call ends at
// its time limit with what it found and says it was cut, instead of running on for as many
// quarter seconds as there are lines (a 4 MB file of such lines took hours).
void TestFileTools::backtrackingPatternsEndWithTheCall()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QString, cutKey);
    const QString line = QString(30, QLatin1Char('a')) + QLatin1Char('!');
    // Sixty lines at a quarter of a second or more would take at least 15 s, which is above the 10
    // s allowed at the end. The test thus fails if the time limit is not obeyed.
    put(QStringLiteral("lines.txt"), (line + QLatin1Char('\n')).repeated(60).toUtf8());
    // chopped(1) drops the "!" again, so each name is "b", 30 letters, the number and " !". The
    // number keeps the names apart.
    for (int i = 0; i < 60; ++i)
        put(QStringLiteral("names/b%1%2 !").arg(line.chopped(1)).arg(i), "x");
    // The setter returns the former limit. The limit outlives this test, so the guard puts it back
    // even when a failed check returns early.
    const qint64 old = FileToolsTestSeam::setTimeLimitMs(500);
    const auto restore = qScopeGuard([old] { FileToolsTestSeam::setTimeLimitMs(old); });
    QElapsedTimer clock;
    clock.start();
    const Json out = callJson(name, arguments);
    QCOMPARE(out["success"], Json(true));
    // A missing key counts as false, so an answer that was not marked as cut fails here with the
    // start of its text.
    QVERIFY2(out.value(cutKey.toStdString(), false), qPrintable(json::toCompact(out).left(300)));
    QVERIFY(out["note"].is_string());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// A tree far deeper than any real one (a model can make it with one command): searches stop at
// their depth, nothing overflows, and deleting it removes every level.
void TestFileTools::deepTreeIsWalkedWithoutRecursion()
{
    constexpr int kLevels = 7000;
    // Removing holds one handle per level.
    struct rlimit files {};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    // Raises the soft limit to 7,200 handles, 200 of them for what the process holds besides the
    // tree. This needs no privilege as long as the hard limit allows it; if it does not, the test
    // goes on with the limit it has. The change stays in force for the rest of the process.
    if (files.rlim_cur < rlim_t(kLevels + 200) && files.rlim_max >= rlim_t(kLevels + 200)) {
        files.rlim_cur = rlim_t(kLevels + 200);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &files) == 0);
    }
    // In memory where the machine has it: a disk takes some 20 s to remove 7,000 folders.
    QTemporaryDir memory(QStringLiteral("/dev/shm/solvane-deep-XXXXXX"));
    // put() and call() read _ws when they run, so the assignment moves the whole test to the
    // memory folder. That folder removes itself when the function returns, and init() sets _ws
    // anew for the next test.
    if (memory.isValid())
        _ws = memory.path();
    // Made first and through put(), three folders down, so that the searches have something to
    // find above their depth limit.
    put(QStringLiteral("deep/d/d/d/shallow-needle.txt"), "needle\n");
    // The loop goes down by folder handles because the full path, some 14,000 characters at the
    // end, is longer than the 4,096 bytes Linux accepts in one path.
    int fd = ::open(QFile::encodeName(_ws + QStringLiteral("/deep")).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    for (int i = 0; i < kLevels; ++i) {
        // The first three levels exist already from the put() above, so EEXIST is expected there
        // and counts as success.
        QVERIFY(::mkdirat(fd, "d", 0700) == 0 || errno == EEXIST);
        // The inner folder is opened before the outer handle is closed, since it is looked up
        // relative to it. Only one or two handles are open at a time this way.
        const int inner = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = inner;
        QVERIFY(fd >= 0);
    }
    // This name matches the searches as well. The count of 1 further down therefore shows that
    // they stopped before the bottom, and the truncated flag shows that they report it.
    const int file = ::openat(fd, "bottom-needle.txt", O_WRONLY | O_CREAT, 0600);
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, "needle\n", 7), ssize_t(7));
    ::close(file);
    ::close(fd);

    const Json found = callJson("search_files", R"({"pattern":"needle"})");
    QCOMPARE(found["count"], Json(1));
    QCOMPARE(found["matches"][0]["path"], Json("deep/d/d/d/shallow-needle.txt"));
    QCOMPARE(found["matches_truncated"], Json(true));
    const Json grep = callJson("grep_search", R"({"query":"needle"})");
    QCOMPARE(grep["match_count"], Json(1));
    QCOMPARE(grep["truncated"], Json(true));

    // Unlike a search, a delete must not stop at a depth: a partial removal would leave "deep" in
    // place.
    QCOMPARE(callJson("delete_file", R"({"path":"deep"})")["success"], Json(true));
    QVERIFY(!QFileInfo::exists(_ws + QStringLiteral("/deep")));
}

// A call hands its work to a worker: it has not settled when it returns, and the event loop
// brings its result.
void TestFileTools::callsRunOffTheEventLoop()
{
    put(QStringLiteral("a.txt"), "x");
    // Lives in the function rather than in call(), because the future has to be looked at before
    // it is awaited.
    ToolService tools(_ws);
    for (const auto &[name, arguments] :
         QList<std::pair<QString, QString>>{{QStringLiteral("read_file"), QStringLiteral(R"({"path":"a.txt"})")},
                                            {QStringLiteral("list_directory"), QStringLiteral(R"({"path":"."})")},
                                            {QStringLiteral("grep_search"), QStringLiteral(R"({"query":"x"})")},
                                            {QStringLiteral("search_files"), QStringLiteral(R"({"pattern":"a"})")}}) {
        const Future<QString> result = tools.executeTool(name, json::parse(arguments));
        // This does not depend on how fast the worker is: no event loop runs between the call and
        // this check, so even finished work has not been delivered yet.
        QVERIFY2(!result.isSettled(), qPrintable(name));
        QCOMPARE(json::parse(testsupport::awaitFuture(result))["success"], Json(true));
    }
}

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included in this
// same file, after the class.
SOLVANE_TEST_MAIN(TestFileTools)
#include "tst_file_tools.moc"
