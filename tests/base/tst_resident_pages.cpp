/*
 * Maps a temporary file in four ways, touches its pages and checks which of them residentpages
 * counts and releases, and that the mapped bytes read correctly afterwards. The order of the
 * checks matters, because reading a page brings it back into memory: count, release, count again,
 * and only then compare the bytes. A second table checks which path names isFontFile() takes for
 * fonts.
 */
#include "test_main.h"

#include <solvane_base/resident_pages.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// Only clean pages of files mapped read-only go: a mapping that can be written, or one made
// read-only after it was written, keeps its bytes, and a released one reads the file's bytes again.
class TestResidentPages : public QObject {
    Q_OBJECT
private slots:
    void releasesOnlyCleanReadOnlyFilePages_data();
    void releasesOnlyCleanReadOnlyFilePages();
    void fontFileNames_data();
    void fontFileNames();
};

namespace {

// 64 pages of 4096 bytes, 262144 in all; the loops below step by the same 4096 to reach each page
// once.
constexpr size_t kSize = 64 * 4096;

enum class Mapping { readOnlyPrivate, readOnlyShared, writablePrivate, writtenThenReadOnly };

} // namespace
Q_DECLARE_METATYPE(Mapping)

void TestResidentPages::releasesOnlyCleanReadOnlyFilePages_data()
{
    QTest::addColumn<Mapping>("mapping");
    QTest::addColumn<bool>("released");
    QTest::newRow("read-only, private") << Mapping::readOnlyPrivate << true;
    QTest::newRow("read-only, shared") << Mapping::readOnlyShared << true;
    QTest::newRow("writable, written") << Mapping::writablePrivate << false;
    QTest::newRow("written, then read-only") << Mapping::writtenThenReadOnly << false;
}

void TestResidentPages::releasesOnlyCleanReadOnlyFilePages()
{
#ifndef Q_OS_LINUX
    QSKIP("Linux only");
#else
    QFETCH(Mapping, mapping);
    QFETCH(bool, released);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("pages.ttf")));
    QByteArray bytes(kSize, Qt::Uninitialized);
    // 4096 * 7 is a multiple of 256, so page n starts with the byte n (0 to 63). A page read back
    // from the wrong place in the file would show.
    for (size_t i = 0; i < kSize; ++i)
        bytes[qsizetype(i)] = char(i * 7 + i / 4096);
    {
        // The scope closes the file, so that all bytes are written out before it is mapped.
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(kSize));
    }
    // Read access is enough for the writable cases too: they map privately, and their writes do
    // not go to the file.
    const int fd = open(path.constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    const bool writable = mapping == Mapping::writablePrivate || mapping == Mapping::writtenThenReadOnly;
    const int shared = mapping == Mapping::readOnlyShared ? MAP_SHARED : MAP_PRIVATE;
    auto *pages = static_cast<char *>(mmap(nullptr, kSize, PROT_READ | (writable ? PROT_WRITE : 0), shared, fd, 0));
    // The mapping stays valid without the descriptor.
    close(fd);
    QVERIFY(pages != MAP_FAILED);
    QByteArray expected = bytes;
    if (writable) {
        // A private copy of every other page, as a loader's relocations make.
        for (size_t page = 0; page < kSize; page += 2 * 4096) {
            // "x" is 120 and no page starts with a byte above 63, so each write really changes the
            // page. Those bytes exist only in memory, and dropping the page would bring the file's
            // byte back.
            pages[page] = 'x';
            expected[qsizetype(page)] = 'x';
        }
        // The protection is taken away only after the writes. The mapping now looks read-only, yet
        // half of its pages differ from the file.
        if (mapping == Mapping::writtenThenReadOnly)
            QCOMPARE(mprotect(pages, kSize, PROT_READ), 0);
    }
    // Reading a byte of each page brings it into memory; volatile keeps the compiler from dropping
    // the loop, which has no other effect.
    volatile char sum = 0;
    for (size_t i = 0; i < kSize; i += 4096)
        sum = char(sum + pages[i]);
    // Limits counting and releasing to this one file, so other files mapped by the process do not
    // disturb the numbers.
    const auto ours = [&path](QByteArrayView name) { return name == QByteArrayView(path); };
    // Only bytes that release() could give back are counted: 262144 for the read-only mappings,
    // but 0 for the written ones, although their pages were touched as well.
    const qint64 before = residentpages::resident(ours);
    QCOMPARE(before, released ? qint64(kSize) : 0);
    QCOMPARE(residentpages::release(ours), before);
    QCOMPARE(residentpages::resident(ours), 0);
    // Reads every byte and so loads the released pages again, which the last check relies on.
    QCOMPARE(QByteArray(pages, qsizetype(kSize)), expected);
    if (released)
        QCOMPARE(residentpages::resident(ours), qint64(kSize)); // read in again
    munmap(pages, kSize);
#endif
}

void TestResidentPages::fontFileNames_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("font");
    QTest::newRow("TrueType") << QByteArray("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") << true;
    QTest::newRow("collection") << QByteArray("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc") << true;
    // The ending is matched without regard to case.
    QTest::newRow("OpenType, capitals") << QByteArray("/fonts/Face.OTF") << true;
    QTest::newRow("Type 1") << QByteArray("/fonts/face.pfb") << true;
    QTest::newRow("library") << QByteArray("/usr/lib/x86_64-linux-gnu/libfreetype.so.6") << false;
    // An ending with no name before it is not a font file.
    QTest::newRow("only the ending") << QByteArray(".ttf") << false;
    QTest::newRow("ending inside") << QByteArray("/fonts/a.ttf.bak") << false;
}

void TestResidentPages::fontFileNames()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, font);
    QCOMPARE(residentpages::isFontFile(path), font);
}

SOLVANE_TEST_MAIN(TestResidentPages)
#include "tst_resident_pages.moc"
