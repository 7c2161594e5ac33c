/*
 * Makes archives and files for tests and lists what a folder holds. writeZip assembles an archive
 * in a libzip memory buffer, reads the bytes back and hands them to writeFile, which writeSkill
 * uses too. A libzip or write error ends the process through qFatal, so callers have no result to
 * check.
 */
#include "zip_builder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <zip.h>

namespace testsupport {

void writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    // Built in memory: libzip writing straight to a file is very slow for many entries.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        qFatal("zip buffer failed: %s", zip_error_strerror(&error));
    // The archive takes over one reference and zip_close drops it. This second one keeps the
    // buffer alive to be read back afterwards.
    zip_source_keep(buffer);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("zip_open failed: %s", zip_error_strerror(&error));
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        zip_int64_t index = -1;
        if (entry.kind == ZipEntry::Folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The data outlives zip_close: `entries` is held by the caller.
            zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
            index = source ? zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
            // zip_file_add owns the source only when it succeeds; after a failure it must be freed
            // here.
            if (index < 0 && source)
                zip_source_free(source);
        }
        if (index < 0)
            qFatal("zip add failed for %s: %s", name.constData(), zip_strerror(archive));
        // Fastest deflate: some tests pack hundreds of megabytes of zeros.
        if (entry.kind != ZipEntry::Folder &&
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) != 0)
            qFatal("zip compression failed: %s", zip_strerror(archive));
        if (entry.kind == ZipEntry::Symlink) {
            // The Unix mode fills the upper 16 bits: S_IFLNK | 0777 is 0xA1FF, giving 0xA1FF0000.
            // The unsigned cast comes first so the shift can't overflow a signed int.
            const zip_uint32_t mode = zip_uint32_t(S_IFLNK | 0777) << 16;
            if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode) != 0)
                qFatal("zip attributes failed: %s", zip_strerror(archive));
        }
    }
    // libzip reads and compresses the entry data here, not when entries are added, so the buffer
    // holds no finished archive before this call.
    if (zip_close(archive) != 0)
        qFatal("zip_close failed: %s", zip_strerror(archive));
    QByteArray bytes;
    if (zip_source_open(buffer) != 0 || zip_source_seek(buffer, 0, SEEK_END) != 0)
        qFatal("zip buffer unreadable");
    // The position at the end is the archive's size; the next seek goes back to the start for
    // reading.
    bytes.resize(qsizetype(zip_source_tell(buffer)));
    if (zip_source_seek(buffer, 0, SEEK_SET) != 0 ||
        zip_source_read(buffer, bytes.data(), zip_uint64_t(bytes.size())) != bytes.size())
        qFatal("zip buffer unreadable");
    zip_source_close(buffer);
    zip_source_free(buffer);
    writeFile(path, bytes);
}

QStringList treeSnapshot(const QString &root)
{
    QStringList paths;
    // Hidden and System bring in dot files and broken links. Links to folders are listed but not
    // entered, as FollowSymlinks isn't set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString rel = base.relativeFilePath(info.filePath());
        // Tested before isDir, which follows links: a link to a folder gets "@", not "/".
        if (info.isSymLink())
            rel += QLatin1Char('@');
        else if (info.isDir())
            rel += QLatin1Char('/');
        paths.append(rel);
    }
    // Directory order isn't fixed, so two snapshots compare equal only once sorted.
    paths.sort();
    return paths;
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // Replaces an existing file; a short write counts as a failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Both values go unquoted into the front matter, so a line break or YAML syntax in them changes
// its meaning.
void writeSkill(const QString &folder, const QString &name, const QString &description)
{
    writeFile(folder + QStringLiteral("/SKILL.md"),
              (QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: ") + description +
               QStringLiteral("\n---\n# Manual\n"))
                  .toUtf8());
}

} // namespace testsupport
