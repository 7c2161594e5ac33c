/*
 * Checks how a skill's name and description are read out of a manual, from single header lines up
 * to whole files on disk. The text cases go straight through parseText, where a manual without a
 * usable name gives no manifest at all. The file cases add decoding, line endings and refusal of
 * bytes that are not UTF-8. The last case goes through SkillService's listing, to show that a huge
 * or cut-off manual costs little memory and still yields its header.
 */
#include "test_main.h"
#include "zip_builder.h"

#include "utils/future.h"
#include "services/skill_manifest_parser.h"
#include "services/skill_manifest_parser_p.h"

#include "services/skill_service.h"
#include "utils/input_limits.h"

#include <QDir>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

class TestSkillManifestParser : public QObject {
    Q_OBJECT
private slots:
    void nameLinePattern_data();
    void nameLinePattern();
    void descriptionLinePattern_data();
    void descriptionLinePattern();
    void manuals_data();
    void manuals();
    void onlyTheFirst30LinesAreSearched();
    void cyclicAliasIsBounded();
    void fileDecoding_data();
    void fileDecoding();
    void notUtf8IsRefused();
    void truncatedLastCharacterIsRefused();
    void missingFilesGiveNone();
    void onlyTheHeadOfAManifestIsRead();
};

using Optional = std::optional<QString>;
// Lets a test table column carry the optional name. An empty Optional in a row means that no
// manifest is expected, which is not the same as a manifest with an empty name.
Q_DECLARE_METATYPE(Optional)

// Each row: one header line and the name it yields (nullopt: the line is no name line).
void TestSkillManifestParser::nameLinePattern_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Optional>("name");
    QTest::newRow("plain") << QStringLiteral("name: pdf") << Optional(QStringLiteral("pdf"));
    QTest::newRow("spaces around") << QStringLiteral("  NAME :  pdf tools  ") << Optional(QStringLiteral("pdf tools"));
    QTest::newRow("no space") << QStringLiteral("Name:x") << Optional(QStringLiteral("x"));
    // Only the first colon separates key and value; the rest of the line, further colons included,
    // belongs to the name.
    QTest::newRow("second colon kept") << QStringLiteral("nAmE: a: b") << Optional(QStringLiteral("a: b"));
    QTest::newRow("tab and nbsp are white space")
        << QStringLiteral("\t\u00A0name\u3000:\u2003x\u00A0") << Optional(QStringLiteral("x"));
    QTest::newRow("bom counts as white space") << QStringLiteral("\uFEFFname: x") << Optional(QStringLiteral("x"));
    // NEL is no ECMAScript white space, so it cannot lead the line.
    QTest::newRow("nel is not white space") << QStringLiteral("\u0085name: x") << Optional();
    QTest::newRow("nothing after colon") << QStringLiteral("name:") << Optional();
    QTest::newRow("prefix") << QStringLiteral("xname: y") << Optional();
    QTest::newRow("no colon") << QStringLiteral("name y") << Optional();
    // "." stops at U+2028 and "$" is the end of the line, so a later character fails the match.
    QTest::newRow("line separator then text") << QStringLiteral("name: a\u2028b") << Optional();
    QTest::newRow("line separator at end") << QStringLiteral("name: a\u2028") << Optional(QStringLiteral("a"));
}

void TestSkillManifestParser::nameLinePattern()
{
    QFETCH(QString, line);
    QFETCH(Optional, name);
    // A lone header line is a whole manual here. No manifest is mapped to an empty Optional, so
    // one comparison covers both the matching and the refused rows.
    const auto manifest = SkillManifestParser::parseText(line);
    QCOMPARE(manifest ? Optional(manifest->name) : Optional(), name);
}

void TestSkillManifestParser::descriptionLinePattern_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("description");
    QTest::newRow("plain") << QStringLiteral("description: Work with PDF files") << QStringLiteral("Work with PDF files");
    QTest::newRow("upper case") << QStringLiteral(" DESCRIPTION\t:\tx y ") << QStringLiteral("x y");
    // ECMAScript's case folding never maps U+017F (long s) onto "s".
    QTest::newRow("long s is not s") << QStringLiteral("de\u017Fcription: x") << QString();
    QTest::newRow("not at start") << QStringLiteral("the description: x") << QString();
}

void TestSkillManifestParser::descriptionLinePattern()
{
    QFETCH(QString, line);
    QFETCH(QString, description);
    // The name line comes first because a manual without a name gives no manifest, and the
    // description could not be looked at. A description line that does not match leaves the field
    // empty and the manifest valid.
    const auto manifest = SkillManifestParser::parseText(QStringLiteral("name: n\n") + line);
    QVERIFY(manifest);
    QCOMPARE(manifest->description, description);
}

// Whole manuals through parseText: front matter first, header lines as the fallback.
void TestSkillManifestParser::manuals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Optional>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("front matter") << QStringLiteral(
                                         "---\nname: pdf-tools\ndescription: Work with PDF files\n---\n# PDF\n")
                                  << Optional(QStringLiteral("pdf-tools")) << QStringLiteral("Work with PDF files");
    QTest::newRow("number name") << QStringLiteral("---\nname: 42\n---\n") << Optional(QStringLiteral("42")) << QString();
    // Blanks around the fences do not matter, and values are trimmed even when YAML quoting has
    // kept their blanks: '  spaced  ' becomes "spaced".
    QTest::newRow("trimmed fences and values")
        << QStringLiteral("  ---  \nname: '  spaced  '\ndescription: \"  d  \"\n --- \n")
        << Optional(QStringLiteral("spaced")) << QStringLiteral("d");
    // A fence opens front matter only on the very first line. Here that line is empty, so the scan
    // over plain lines finds both values, passing over the fences and the title.
    QTest::newRow("first line empty: header lines")
        << QStringLiteral("\n---\n# Title\nsome text\nname: x\ndescription: y\n---\n") << Optional(QStringLiteral("x"))
        << QStringLiteral("y");
    // The two sources can mix: front matter that lacks a name still supplies the description,
    // while the name comes from the header line below it.
    QTest::newRow("front matter without name") << QStringLiteral("---\ndescription: from yaml\n---\n\nName: x\n")
                                               << Optional(QStringLiteral("x")) << QStringLiteral("from yaml");
    // An unquoted "a: b" is no valid YAML value, so the whole block is dropped. The line scan then
    // reads the same lines and splits each at its first colon, which gives the description "a: b".
    QTest::newRow("yaml error falls back") << QStringLiteral("---\nname: pdf\ndescription: a: b\n---\n")
                                           << Optional(QStringLiteral("pdf")) << QStringLiteral("a: b");
    QTest::newRow("no closing fence") << QStringLiteral("---\nname: open\ndescription: d\n")
                                      << Optional(QStringLiteral("open")) << QStringLiteral("d");
    // The block is valid YAML but a list, so it has no keys to read; the name is found by the line
    // scan after the closing fence.
    QTest::newRow("not a mapping") << QStringLiteral("---\n- a\n- b\n---\nname: z\n") << Optional(QStringLiteral("z"))
                                   << QString();
    QTest::newRow("empty front matter") << QStringLiteral("---\n---\nname: z\n") << Optional(QStringLiteral("z"))
                                        << QString();
    // A null name gives no manifest from the front matter; the header line then reads "~".
    QTest::newRow("null name falls back")
        << QStringLiteral("---\nname: ~\ndescription: d\n---\n") << Optional(QStringLiteral("~")) << QStringLiteral("d");
    QTest::newRow("quoted null is text") << QStringLiteral("---\nname: \"null\"\n---\n")
                                         << Optional(QStringLiteral("null")) << QString();
    // A name that is a list or a mapping is not refused but written out as text in flow form,
    // nested parts included.
    QTest::newRow("list name in flow form") << QStringLiteral("---\nname: [a, {b: c}]\ndescription: [x]\n---\n")
                                            << Optional(QStringLiteral("[a, {b: c}]")) << QStringLiteral("[x]");
    QTest::newRow("nothing") << QStringLiteral("# Just a manual\n") << Optional() << QString();
    // The first name line holds only blanks, and the expected result is no manifest: the search
    // does not go on to the later, filled name line.
    QTest::newRow("empty name line") << QStringLiteral("name:   \nname: later\n") << Optional() << QString();
    QTest::newRow("empty text") << QString() << Optional() << QString();
}

void TestSkillManifestParser::manuals()
{
    QFETCH(QString, text);
    QFETCH(Optional, name);
    QFETCH(QString, description);
    const auto manifest = SkillManifestParser::parseText(text);
    QCOMPARE(manifest ? Optional(manifest->name) : Optional(), name);
    // Rows that expect no manifest carry an empty description only as filler; it is not compared.
    if (manifest)
        QCOMPARE(manifest->description, description);
}

void TestSkillManifestParser::onlyTheFirst30LinesAreSearched()
{
    const QString filler = QStringLiteral("text\n").repeated(29);
    const auto on30 = SkillManifestParser::parseText(filler + QStringLiteral("name: x\n"));
    QVERIFY(on30);
    QCOMPARE(on30->name, QStringLiteral("x"));
    QVERIFY(!SkillManifestParser::parseText(filler + QStringLiteral("text\nname: x\n")));
    // The description is only looked for in the same 30 lines.
    const auto noDescription =
        SkillManifestParser::parseText(QStringLiteral("name: n\n") + filler + QStringLiteral("description: d\n"));
    QVERIFY(noDescription);
    QCOMPARE(noDescription->description, QString());
}

void TestSkillManifestParser::cyclicAliasIsBounded()
{
    // The list contains itself through its alias, so writing it out in full would have no end. The
    // text must start with the nesting, "[x, [x, ", and still stop below 8000 characters.
    const auto manifest = SkillManifestParser::parseText(QStringLiteral("---\nname: &a [x, *a]\n---\n"));
    QVERIFY(manifest);
    QVERIFY(manifest->name.startsWith(QStringLiteral("[x, [x, ")));
    QVERIFY(manifest->name.size() < 8000);
}

void TestSkillManifestParser::fileDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // The escaped bytes are the UTF-8 form of the two Chinese characters expected below. The
    // carriage returns must not stay attached to the fences or the values.
    QTest::newRow("crlf front matter")
        << QByteArray("---\r\nname: pdf\r\ndescription: PDF \xe5\xb7\xa5\xe5\x85\xb7\r\n---\r\nbody")
        << QStringLiteral("pdf") << QStringLiteral("PDF 工具");
    // A carriage return alone also ends a line; otherwise the whole text would be one line
    // beginning with "# t" and no name would be found.
    QTest::newRow("lone cr header") << QByteArray("# t\rname: a\rdescription: b\r") << QStringLiteral("a")
                                    << QStringLiteral("b");
    QTest::newRow("bom") << QByteArray("\xef\xbb\xbf---\nname: bom\n---\n") << QStringLiteral("bom") << QString();
}

void TestSkillManifestParser::fileDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QTemporaryDir dir;
    testsupport::writeFile(dir.filePath(QStringLiteral("s/SKILL.md")), bytes);
    const auto manifest = SkillManifestParser::instance().parseFromSkillDir(dir.filePath(QStringLiteral("s")));
    QVERIFY(manifest);
    QCOMPARE(manifest->name, name);
    QCOMPARE(manifest->description, description);
}

void TestSkillManifestParser::notUtf8IsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SKILL.md"));
    // The byte E9 is a Latin-1 "é". In UTF-8 it opens a three-byte character, and the line feed
    // after it cannot continue one.
    testsupport::writeFile(file, QByteArray("name: caf\xe9\n"));
    QVERIFY(!SkillManifestParser::instance().parseFromFile(file));
    try {
        // parseFromFile turns the failure into an empty result, so the message can only be checked
        // one level lower, where the reader throws.
        SkillManifestParserInternals::readFileUtf8(file);
        QFAIL("no error");
    } catch (...) {
        QCOMPARE(errorText(std::current_exception()), QStringLiteral("Exception: SKILL.md must be UTF-8 encoded"));
    }
}

void TestSkillManifestParser::truncatedLastCharacterIsRefused()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("SKILL.md"));
    // The file itself ends after two bytes of a three-byte character. That is a broken file and is
    // refused although its name line is intact, unlike a character split by the read limit, which
    // is merely left out.
    testsupport::writeFile(file, QByteArray("name: x\ndescription: \xe5\xb7"));
    QVERIFY(!SkillManifestParser::instance().parseFromFile(file));
}

void TestSkillManifestParser::missingFilesGiveNone()
{
    QTemporaryDir dir;
    const auto &parser = SkillManifestParser::instance();
    QVERIFY(!parser.parseFromFile(dir.filePath(QStringLiteral("nope.md"))));
    QVERIFY(!parser.parseFromSkillDir(dir.path()));
    // A folder named SKILL.md is no manual.
    QDir(dir.path()).mkdir(QStringLiteral("SKILL.md"));
    QVERIFY(!parser.parseFromSkillDir(dir.path()));
}

// This is a high-water mark that does not fall when memory is freed, so the difference between two
// readings shows how far the work in between raised the peak.
static qint64 _peakResidentKb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

// A workspace may hold any file under a manual's name, and skills are listed on the event loop:
// a sparse SKILL.md of 3 GB (no disk taken) was read whole there, holding the app for 33 s
// and its memory by gigabytes. Only the head is read; a character the cut splits is left out.
void TestSkillManifestParser::onlyTheHeadOfAManifestIsRead()
{
    QTemporaryDir workspace;
    const QString skills = workspace.filePath(QStringLiteral(".solvane/skills"));
    QVERIFY(QDir().mkpath(skills + QStringLiteral("/big")));
    const QString big = skills + QStringLiteral("/big/SKILL.md");
    testsupport::writeFile(big, "---\nname: big\ndescription: sparse\n---\n");
    // Growing the file to 1 GiB leaves a hole that reads as zero bytes. The front matter stays at
    // the start, inside the part that is read.
    QVERIFY(::truncate(QFile::encodeName(big).constData(), qint64(1) << 30) == 0);
    QVERIFY(QDir().mkpath(skills + QStringLiteral("/cut")));
    // The header takes 28 bytes and the filler adds three at a time until the file is at least two
    // bytes over the limit, so the read has to stop before the end.
    QByteArray cut = "name: cut\ndescription: wide\n";
    while (cut.size() < inputlimits::kSkillManifestBytes + 2)
        cut += "\xe4\xb8\xad"; // 中, cut somewhere inside one
    testsupport::writeFile(skills + QStringLiteral("/cut/SKILL.md"), cut);

    const qint64 before = _peakResidentKb();
    QStringList found;
    // The service lists personal skills as well; only those of the temporary workspace count here.
    for (const SkillMeta &skill : SkillService::instance().loadSkills(workspace.path()))
        if (skill.level == SkillLevel::project)
            found << skill.name + QLatin1Char('=') + skill.description;
    found.sort();
    QCOMPARE(found, QStringList({QStringLiteral("big=sparse"), QStringLiteral("cut=wide")}));
    // Where the mark is in kilobytes, as on Linux, the limit is 256 MB. Reading the 1 GiB manual
    // whole would go far beyond it.
    QVERIFY2(_peakResidentKb() - before < 256 * 1024, qPrintable(QString::number(_peakResidentKb() - before)));
}

SOLVANE_TEST_MAIN(TestSkillManifestParser)
#include "tst_skill_manifest_parser.moc"
