// Importing a skill archive of 10,000 entries: unpacking, copying into the skills folder and
// removing the unpacked files, as one import does (all of it off the event loop).
#include "services/skill_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

namespace {

// Holds the archive and the home folder of each round. It is created by the first call of
// _archive() and deleted at the end of main(), which removes the files; it stays null when a
// filter leaves the benchmark out.
QTemporaryDir *_scratch = nullptr;

const QString &_archive()
{
    // The static makes the lambda run once, so the archive is built a single time even if the
    // library calls the benchmark function again.
    static const QString path = [] {
        _scratch = new QTemporaryDir();
        const QString file = _scratch->filePath(QStringLiteral("big.zip"));
        int error = 0;
        zip_t *zip = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (!zip)
            qFatal("cannot create the archive");
        static const char manual[] = "name: big\ndescription: many files\n";
        // The last argument of zip_source_buffer is 0, so libzip does not free the buffer; it has
        // to stay alive here, hence the static. The size leaves out the terminating null.
        zip_file_add(zip, "big/SKILL.md", zip_source_buffer(zip, manual, sizeof manual - 1, 0), 0);
        static QList<QByteArray> bodies; // libzip reads the buffers at zip_close
        // Starts at 1 because SKILL.md is the first entry, which brings the total to exactly
        // kMaxArchiveEntries. The files are spread over 50 folders: number 51 is
        // big/part1/file51.txt.
        for (int i = 1; i < int(SkillService::kMaxArchiveEntries); ++i) {
            // The list may move its elements as it grows, but the bytes of each array stay where
            // they are, so the pointers already given to libzip remain valid.
            bodies.append(QByteArray::number(i).repeated(20));
            const QByteArray name = QStringLiteral("big/part%1/file%2.txt").arg(i % 50).arg(i).toUtf8();
            zip_file_add(zip, name.constData(),
                         zip_source_buffer(zip, bodies.last().constData(), zip_uint64_t(bodies.last().size()), 0), 0);
        }
        if (zip_close(zip) != 0)
            qFatal("cannot write the archive");
        return file;
    }();
    return path;
}

void BM_ImportLargeArchive(benchmark::State &state)
{
    const QString archive = _archive();
    const SkillService &service = SkillService::instance();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets a new HOME, made with the clock stopped, so that it does not start with
        // the skill the round before installed.
        const QString home = _scratch->filePath(QStringLiteral("home%1").arg(++round));
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        state.ResumeTiming();
        const QString temp = service.unzipToTempDir(archive);
        const QString name = service.installSkillFromDir(SkillConflictStrategy::cancel, SkillInstallScope::global,
                                                         QStringLiteral("big"), temp + QStringLiteral("/big"), QString());
        service.tryDeleteDir(temp);
        benchmark::DoNotOptimize(name);
    }
}

} // namespace

// The count is fixed because every round unpacks and copies the whole archive. Real time is used
// since waiting for the disk does not show in CPU time.
BENCHMARK(BM_ImportLargeArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the last benchmark, as the archive and the homes are in this folder. Deleting
    // null does nothing.
    delete _scratch;
    return 0;
}
