/*
 * Checks how private files and folders are written, narrowed to their owner, set aside and read,
 * and that failures arrive as FileError. Each test that touches the disk makes its own
 * QTemporaryDir, removed when the test returns, so tests leave nothing for one another. Written
 * content and modes are looked at through the testsupport helpers where the writer is tested, and
 * through PrivateFiles' own readers where decoding is tested.
 */
#include "test_main.h"

#include "test_helpers.h"

#include "utils/data_folder_lock.h"
#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

using testsupport::kOwnerFile;
using testsupport::kOwnerFolder;
using testsupport::modeBits;
using testsupport::readFile;

class TestPrivateFiles : public QObject {
    Q_OBJECT
private slots:
    void writesOwnerOnlyAndReplacesWhole();
    void failedWriteLeavesTheTarget();
    void readOnlyFolderIsToldClearly();
    void foldersAreOwnerOnly();
    void keepAsideMovesTheFile();
    void readTextRejectsBadUtf8();
    void readTextRejectsATruncatedEnd();
    void plainNames_data();
    void plainNames();
};

void TestPrivateFiles::writesOwnerOnlyAndReplacesWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.json"));
    // Longer than the text that replaces it: writing over the old bytes in place would leave
    // "secondversion, longer".
    PrivateFiles::writeAtomically(path, "first version, longer");
    QCOMPARE(modeBits(path), kOwnerFile);

    // A file someone made world-readable is narrowed again when it is replaced.
    QVERIFY(QFile::setPermissions(path, kOwnerFile | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    PrivateFiles::writeAtomically(path, "second");
    QCOMPARE(readFile(path), QByteArray("second"));
    QCOMPARE(modeBits(path), kOwnerFile);
    // Hidden files are listed too, so a temporary file left behind would show even under a name
    // with a leading dot.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.json")});
}

void TestPrivateFiles::failedWriteLeavesTheTarget()
{
    QTemporaryDir dir;
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    // The target path is taken by a folder that is not empty, which a file cannot replace by
    // rename, not even for root.
    QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    QVERIFY_THROWS_EXCEPTION(FileError, PrivateFiles::writeAtomically(blocked, "x"));
    QVERIFY(QFileInfo(blocked + QStringLiteral("/inside")).isDir());
    // The writer does not make missing parent folders; that is left to the caller.
    QVERIFY_THROWS_EXCEPTION(FileError,
                             PrivateFiles::writeAtomically(dir.filePath(QStringLiteral("no/such/dir/f")), "x"));
}

// A data folder on a file system mounted read-only (the test runs as root, for whom modes are
// no bar): every step names the real cause, and the user reads it in the app's words.
void TestPrivateFiles::readOnlyFolderIsToldClearly()
{
    QTemporaryDir dir;
    const QString mounted = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(mounted));
    // Any result but 0 skips the test, also the negative one QProcess::execute gives when mount
    // cannot be started.
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("ro,size=64k,mode=0755"), QStringLiteral("tmpfs"), mounted}) != 0)
        QSKIP("no read-only file system can be mounted here");
    // Declared after dir and so destroyed before it: the mount is gone when QTemporaryDir deletes
    // its folder, also when the test returns early.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mounted}); });

    // A failing QVERIFY2 or QFAIL returns from this lambda only, so the remaining steps are still
    // tried and each names itself through what.
    const auto check = [](const std::function<void()> &step, const char *what) {
        try {
            step();
        } catch (const FileError &e) {
            QVERIFY2(e.notPermitted(), what);
            QVERIFY2(e.reason() == QStringLiteral("Read-only file system"), qPrintable(e.message()));
            // The user's text is made from an exception_ptr, so the caught error is wrapped again.
            // Only its beginning is compared.
            QVERIFY2(saveFailureText(std::make_exception_ptr(e)).startsWith(QStringLiteral("保存失败：没有写入权限")),
                     what);
            // Without this return a step that failed as expected would run on into QFAIL, which is
            // meant for a step that threw nothing.
            return;
        }
        QFAIL(what);
    };
    // The folder exists already, with mode 0755 from the mount options, so the step that must fail
    // here is narrowing its mode, not creating it.
    check([&] { PrivateFiles::makeFolder(mounted); }, "restricting the folder");
    check([&] { PrivateFiles::makeFolder(mounted + QStringLiteral("/sub")); }, "making a folder in it");
    check([&] { PrivateFiles::writeAtomically(mounted + QStringLiteral("/app_config.dat"), "x"); }, "writing a file");
    check([&] { DataFolderLock::acquire(mounted); }, "taking the lock");
}

void TestPrivateFiles::foldersAreOwnerOnly()
{
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b"));
    PrivateFiles::makeFolder(nested);
    QCOMPARE(modeBits(nested), kOwnerFolder);
    // The mode is changed from outside, and the second makeFolder must restore it: an existing
    // folder is narrowed again, not just accepted.
    QVERIFY(QFile::setPermissions(nested, QFileDevice::Permissions(0x7755)));
    PrivateFiles::makeFolder(nested);
    QCOMPARE(modeBits(nested), kOwnerFolder);
    PrivateFiles::writeAtomically(dir.filePath(QStringLiteral("file")), "x");
    // A plain file at the path is an error and is not taken for the folder.
    QVERIFY_THROWS_EXCEPTION(FileError, PrivateFiles::makeFolder(dir.filePath(QStringLiteral("file"))));
}

void TestPrivateFiles::keepAsideMovesTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("models_config.dat"));
    PrivateFiles::writeAtomically(path, "damaged");
    const QString aside = PrivateFiles::keepAside(path);
    // A Unix time in milliseconds has 13 digits from 2001 to 2286. The $ allows nothing after them
    // in this first name.
    static const QRegularExpression name(QStringLiteral("/models_config\\.dat\\.unreadable-\\d{13}$"));
    QVERIFY2(name.match(aside).hasMatch(), qPrintable(aside));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(readFile(aside), QByteArray("damaged"));

    // Twice in the same millisecond still keeps both.
    PrivateFiles::writeAtomically(path, "again");
    const QString second = PrivateFiles::keepAside(path);
    // Only a different, non-empty name is asked for, so how the second name avoids the first is
    // left open.
    QVERIFY(!second.isEmpty() && second != aside);
    QCOMPARE(readFile(second), QByteArray("again"));
    // Nothing to move is no error: the answer is an empty name.
    QCOMPARE(PrivateFiles::keepAside(dir.filePath(QStringLiteral("missing"))), QString());
}

void TestPrivateFiles::readTextRejectsBadUtf8()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t"));
    PrivateFiles::writeAtomically(path, "ok \xe4\xbd\xa0");
    QCOMPARE(PrivateFiles::readText(path), QStringLiteral("ok 你"));
    // The byte 0xff occurs in no UTF-8 text. A lenient decoder would put U+FFFD in its place and
    // carry on, and the damage would go unnoticed.
    PrivateFiles::writeAtomically(path, "bad \xff");
    QVERIFY_THROWS_EXCEPTION(FileError, PrivateFiles::readText(path));
    QVERIFY_THROWS_EXCEPTION(FileError, PrivateFiles::readAll(dir.filePath(QStringLiteral("missing"))));
}

void TestPrivateFiles::readTextRejectsATruncatedEnd()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t"));
    // The escape \xBF ends before the o because that is no hex digit; a following letter from a to
    // f would be read as part of it.
    PrivateFiles::writeAtomically(path, "\xEF\xBB\xBFok");
    QCOMPARE(PrivateFiles::readText(path), QStringLiteral("ok")); // the byte order mark is dropped
    PrivateFiles::writeAtomically(path, "ok \xe4\xbd");           // cut inside the last character
    // A decoder made for streams keeps an unfinished sequence for the next chunk without reporting
    // an error, so the end of the text needs a check of its own.
    QVERIFY_THROWS_EXCEPTION(FileError, PrivateFiles::readText(path));
}

void TestPrivateFiles::plainNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("id") << "17123456789010001234" << true;
    QTest::newRow("picture") << "17_0_0.png" << true;
    // Only one or two dots have a meaning in a path; three are an ordinary name.
    QTest::newRow("three dots") << "..." << true;
    // Joined to a folder, an empty name would give the folder itself.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot-dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("climb") << "../x" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // Joined from parts because a char literal would end at the zero. System calls stop there as
    // well, and would open "a" for this name.
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
}

void TestPrivateFiles::plainNames()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(PrivateFiles::isPlainName(name), plain);
}

SOLVANE_TEST_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
