#include "services/skill_service.h"

#include "services/workspace_paths.h"
#include "utils/private_files.h"
#include "services/skill_manifest_parser.h"
#include "services/skill_manifest_parser_p.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSkillsSubPath = QStringLiteral(".solvane/skills");

// Joins like a path library: no doubled separator, an empty base gives the bare part.
QString joinPath(const QString &base, const QString &part)
{
    if (base.isEmpty())
        return part;
    if (base.endsWith(QLatin1Char('/')))
        return base + part;
    return base + QLatin1Char('/') + part;
}

std::runtime_error fsError(const QString &what, const QString &path, int err)
{
    return std::runtime_error((what + QStringLiteral(": ") + path + QStringLiteral(" (") +
                               QString::fromLocal8Bit(std::strerror(err)) + QLatin1Char(')'))
                                  .toStdString());
}

enum class EntryKind { missing, link, folder, file, other };

// The type of a path itself; a symbolic link is never followed.
EntryKind entryKind(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return EntryKind::missing;
    if (S_ISLNK(st.st_mode))
        return EntryKind::link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

// Direct entries in the order the file system gives; throws when the folder cannot be listed.
QStringList listNames(const QString &folder)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        throw fsError(QStringLiteral("Cannot list folder"), folder, errno);
    QStringList names;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names.append(QFile::decodeName(n));
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        throw fsError(QStringLiteral("Cannot list folder"), folder, err);
    return names;
}

void makePath(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("Cannot create folder: " + folder).toStdString());
}

// Deletes a tree without ever descending through a symbolic link: a link is unlinked.
void removeTree(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    switch (entryKind(path)) {
    case EntryKind::missing:
        return;
    case EntryKind::folder:
        for (const QString &name : listNames(path))
            removeTree(path + QLatin1Char('/') + name);
        if (::rmdir(native.constData()) != 0)
            throw fsError(QStringLiteral("Cannot delete folder"), path, errno);
        return;
    default:
        if (::unlink(native.constData()) != 0)
            throw fsError(QStringLiteral("Cannot delete file"), path, errno);
        return;
    }
}

AppException _folderTooLarge(const char *what)
{
    return AppException(QStringLiteral("导入失败：Skill 文件夹") + QString::fromUtf8(what) +
                        QStringLiteral("，已停止导入。"));
}

// A file of an import's source, never through a link and never anything but a regular file (a
// pipe or a device put in its place meanwhile is refused, not waited on): its bytes, no more than
// `limit` of them, and its permission bits.
QByteArray readSourceFile(const QString &path, mode_t *mode, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw fsError(QStringLiteral("Cannot copy file"), path, errno);
    const FileHandle file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw fsError(QStringLiteral("Cannot copy file"), path, errno);
    if (!S_ISREG(st.st_mode))
        throw fsError(QStringLiteral("Cannot copy file"), path, EINVAL);
    if (st.st_size > limit)
        throw _folderTooLarge("中有文件超过 128 MB 或总大小超过 512 MB");
    *mode = st.st_mode & 0777;
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fsError(QStringLiteral("Cannot copy file"), path, errno);
        if (n == 0)
            return bytes;
        if (bytes.size() + n > limit) // it grew while it was read
            throw _folderTooLarge("中有文件超过 128 MB 或总大小超过 512 MB");
        bytes.append(buf, n);
    }
}

// Where an import writes: one skills folder. Every folder and file below it is reached by a
// walk from its root's handle, as the file tools do, never by path: a folder swapped for a
// link meanwhile cannot take the copy out of the workspace or the personal skills folder.
class SkillTarget {
public:
    SkillTarget(const QString &workspacePath, QString dir, QString linkRefusal, QString replacedRefusal)
        : _paths(workspacePath), _dir(std::move(dir)), _linkRefusal(std::move(linkRefusal)),
          _replacedRefusal(std::move(replacedRefusal))
    {
    }

    const QString &dir() const { return _dir; }
    const WorkspacePaths &paths() const { return _paths; }

    // `relative` below the skills folder ("" : the folder itself). `keepLink`: a link there is
    // the entry itself.
    WorkspacePaths::Entry at(const QString &relative, bool keepLink = true) const
    {
        try {
            return _paths.resolve(joinPath(_dir, relative),
                                  keepLink ? WorkspacePaths::LastLink::keep : WorkspacePaths::LastLink::follow);
        } catch (const RootReplacedError &) {
            throw AppException(_replacedRefusal);
        } catch (const AppException &) {
            throw AppException(_linkRefusal);
        }
    }
    bool exists(const QString &relative) const { return at(relative).exists(); }

    // Makes the folder and those missing above it; returns the paths of the ones made,
    // outermost first.
    QStringList makeFolder(const QString &relative) const
    {
        const WorkspacePaths::Entry entry = at(relative, false);
        if (entry.exists() && !entry.isDirectory())
            throw fsError(QStringLiteral("Cannot create folder"), entry.path, ENOTDIR);
        QStringList made;
        for (QString p = entry.path; !entry.exists() && entryKind(p) == EntryKind::missing;) {
            made.prepend(p);
            const QString parent = QFileInfo(p).path();
            if (parent == p)
                break;
            p = parent;
        }
        if (!entry.exists())
            _paths.makeDirectories(entry);
        return made;
    }
    void writeFile(const QString &relative, const QByteArray &bytes, std::optional<mode_t> mode = std::nullopt) const
    {
        _paths.writeFile(at(relative), bytes, mode);
    }
    QByteArray readFile(const QString &relative) const { return _paths.readFile(at(relative)); }
    void removeTree(const QString &relative) const
    {
        const WorkspacePaths::Entry entry = at(relative);
        if (entry.exists())
            _paths.remove(entry);
    }
    // An empty folder made by a failed import; a folder that holds anything stays. The root and
    // the folders above it are no part of any walk: they go by name, as they were made.
    void removeEmptyFolder(const QString &path) const
    {
        if (_paths.isAllowedPath(path)) {
            try {
                const WorkspacePaths::Entry entry = _paths.resolve(path, WorkspacePaths::LastLink::keep);
                if (!entry.name.isEmpty()) {
                    if (entry.isDirectory())
                        ::unlinkat(entry.folder.fd(), QFile::encodeName(entry.name).constData(), AT_REMOVEDIR);
                    return;
                }
            } catch (const std::exception &) {
                return;
            }
        }
        // Fails harmlessly when not empty. A root removed here is the one this import made:
        // whatever is made there next is that root.
        if (::rmdir(QFile::encodeName(path).constData()) == 0)
            WorkspacePaths::pinRoot(path);
    }
    // Renames one direct entry of the skills folder.
    void rename(const QString &from, const QString &to) const
    {
        const WorkspacePaths::Entry entry = at(from);
        if (!entry.exists() || entry.name.isEmpty())
            throw fsError(QStringLiteral("Cannot rename ") + entry.path + QStringLiteral(" to"), to, ENOENT);
        if (::renameat(entry.folder.fd(), QFile::encodeName(entry.name).constData(), entry.folder.fd(),
                       QFile::encodeName(to).constData()) != 0)
            throw fsError(QStringLiteral("Cannot rename ") + entry.path + QStringLiteral(" to"), joinPath(_dir, to),
                          errno);
    }

private:
    WorkspacePaths _paths;
    QString _dir;
    QString _linkRefusal;
    QString _replacedRefusal;
};

// What one copy has taken so far; the limits are the archive's, so a folder cannot fill the
// disk or run the copy without end where an archive could not.
struct CopyBudget {
    qint64 files = 0;
    qint64 folders = 0;
    qint64 bytes = 0;
};
constexpr int kMaxFolderDepth = 64;

// Copies the source folder's entries into `folder`, refusing a symbolic link anywhere in the
// source. Each entry is reached from its folder's handle. Without a folder it only measures the
// source against the limits, so a source past them is refused before anything is written.
void copyInto(const WorkspacePaths &paths, const WorkspacePaths::Entry *folder, const QString &source, CopyBudget &budget,
              int depth)
{
    if (depth > kMaxFolderDepth)
        throw _folderTooLarge("的层级超过 64 层");
    for (const QString &name : listNames(source)) {
        const QString from = source + QLatin1Char('/') + name;
        const EntryKind kind = entryKind(from);
        if (++(kind == EntryKind::folder ? budget.folders : budget.files) > SkillService::kMaxArchiveEntries)
            throw _folderTooLarge("中的文件或文件夹超过 10000 个");
        switch (kind) {
        case EntryKind::link:
            throw AppException(QStringLiteral("不支持包含 symlink 的技能目录"));
        case EntryKind::file: {
            const qint64 limit = std::min(SkillService::kMaxEntryBytes, SkillService::kMaxArchiveBytes - budget.bytes);
            if (!folder) {
                struct stat st {};
                if (::lstat(QFile::encodeName(from).constData(), &st) == 0 && st.st_size > limit)
                    throw _folderTooLarge("中有文件超过 128 MB 或总大小超过 512 MB");
                budget.bytes += qint64(st.st_size);
                break;
            }
            mode_t mode = 0;
            const QByteArray bytes = readSourceFile(from, &mode, limit);
            budget.bytes += bytes.size();
            paths.writeFile(paths.child(*folder, name), bytes, mode);
            break;
        }
        case EntryKind::folder: {
            if (!folder) {
                copyInto(paths, nullptr, from, budget, depth + 1);
                break;
            }
            WorkspacePaths::Entry inner = paths.child(*folder, name);
            if (!inner.exists()) {
                paths.makeDirectories(inner);
                inner = paths.child(*folder, name);
            }
            copyInto(paths, &inner, from, budget, depth + 1);
            break;
        }
        default:
            break;
        }
    }
}

void copyTree(const SkillTarget &target, const QString &to, const QString &source)
{
    CopyBudget measured;
    copyInto(target.paths(), nullptr, source, measured, 0);
    target.makeFolder(to);
    CopyBudget budget;
    const WorkspacePaths::Entry folder = target.at(to, false);
    copyInto(target.paths(), &folder, source, budget, 0);
}

// A renamed copy is a skill of its own: its manifest's name becomes the folder's, so it lists as a
// card of its own and its switch is not the original's. The first "name:" line (the front matter's,
// or the header's) is replaced; the file is left alone when the result would not read back so.
void renameInManifest(const SkillTarget &target, const QString &newName)
{
    const QString manifest = newName + QStringLiteral("/SKILL.md");
    QString text;
    try {
        text = SkillManifestParserInternals::decodeUtf8(target.readFile(manifest));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[SkillImport] manifest not renamed: ") + QString::fromUtf8(e.what());
        return;
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    QString quoted = newName;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const bool frontMatter = !lines.isEmpty() && lines.first().trimmed() == QLatin1String("---");
    for (qsizetype i = frontMatter ? 1 : 0; i < lines.size() && i < 30; ++i) {
        if (frontMatter && lines[i].trimmed() == QLatin1String("---"))
            break;
        const QString line = lines[i];
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0 || line.left(colon).trimmed() != QLatin1String("name") || (frontMatter && line.front().isSpace()))
            continue;
        lines[i] = line.left(colon + 1) +
                   (frontMatter ? QStringLiteral(" \"") + quoted + QLatin1Char('"') : QLatin1Char(' ') + newName);
        const QString renamed = lines.join(QLatin1Char('\n'));
        const std::optional<SkillManifest> check = SkillManifestParser::parseText(renamed);
        if (!check || check->name != newName)
            break;
        try {
            target.writeFile(manifest, renamed.toUtf8());
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[SkillImport] manifest not renamed: ") + QString::fromUtf8(e.what());
        }
        return;
    }
    qDebug().noquote() << QStringLiteral("[SkillImport] manifest not renamed: no name line in ") + manifest;
}

// One flush of the file system that holds the folder, for everything an import wrote.
void flushFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    const FileHandle handle(fd);
    ::syncfs(fd);
}

bool isInsideOrSame(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

AppException archiveTooLarge() { return AppException(QStringLiteral("压缩包解压后总大小超过上限（512 MB）")); }
AppException entryTooLarge() { return AppException(QStringLiteral("压缩包中单个文件超过大小上限（128 MB）")); }

// A private folder (mode 0700) under the temporary folder, named with the given prefix.
QString makeTempDir(const QString &prefix)
{
    const QString tmp = QDir::tempPath();
    makePath(tmp);
    QByteArray pattern = QFile::encodeName(joinPath(tmp, prefix + QStringLiteral("_XXXXXX")));
    if (!::mkdtemp(pattern.data()))
        throw fsError(QStringLiteral("Cannot create temporary folder"), QFile::decodeName(pattern), errno);
    return QDir::cleanPath(QFile::decodeName(pattern));
}

} // namespace

SkillService &SkillService::instance()
{
    static SkillService service;
    return service;
}

QString SkillService::_personalSkillsPath() const
{
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        home = qEnvironmentVariable("USERPROFILE");
    return joinPath(home, kSkillsSubPath);
}

QList<SkillMeta> SkillService::_scanDirectory(const QString &folder, SkillLevel level) const
{
    QList<SkillMeta> skills;
    if (!QFileInfo(folder).isDir())
        return skills;
    const auto &parser = SkillManifestParser::instance();
    for (const QString &name : listNames(folder)) {
        const QString entry = folder + QLatin1Char('/') + name;
        if (!QFileInfo(entry).isDir()) // follows links: a link to a folder is a folder
            continue;
        const auto manifest = parser.parseFromFile(entry + QStringLiteral("/SKILL.md"));
        if (!manifest || manifest->name.trimmed().isEmpty())
            continue;
        skills.append(SkillMeta{manifest->name.trimmed(), manifest->description.trimmed(), entry, level});
    }
    return skills;
}

QList<SkillMeta> SkillService::findSkills(const QString &workspacePath) const
{
    QList<SkillMeta> found = _scanDirectory(_personalSkillsPath(), SkillLevel::personal);
    if (!workspacePath.isEmpty())
        found += _scanDirectory(joinPath(workspacePath, kSkillsSubPath), SkillLevel::project);
    return found;
}

QList<SkillMeta> SkillService::mergeByName(const QList<SkillMeta> &found)
{
    QList<SkillMeta> merged;
    QHash<QString, qsizetype> position;
    for (const SkillMeta &skill : found) {
        const auto it = position.constFind(skill.name);
        if (it != position.constEnd()) {
            merged[*it] = skill;
        } else {
            position.insert(skill.name, merged.size());
            merged.append(skill);
        }
    }
    return merged;
}

QList<SkillMeta> SkillService::loadSkills(const QString &workspacePath) const
{
    return mergeByName(findSkills(workspacePath));
}

QString SkillService::buildSkillCatalog(const QList<SkillMeta> &skills)
{
    if (skills.isEmpty())
        return QString();
    QString text = QStringLiteral(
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
        "\n");
    for (const SkillMeta &skill : skills) {
        text += QStringLiteral("- **") + skill.name + QStringLiteral("**: ") + skill.description + QLatin1Char('\n');
        text += QStringLiteral("  Path: ") + skill.path + QStringLiteral("/SKILL.md\n");
    }
    return text;
}

void SkillService::deleteSkillDir(const SkillMeta &skill, const QString &workspacePath) const
{
    const QString path = QDir::cleanPath(skill.path);
    const QFileInfo info(path);
    const QString parent = QDir::cleanPath(info.path());
    QStringList roots{QDir::cleanPath(_personalSkillsPath())};
    if (!workspacePath.isEmpty())
        roots.append(QDir::cleanPath(joinPath(workspacePath, kSkillsSubPath)));
    if (skill.path.isEmpty() || !PrivateFiles::isPlainName(info.fileName()) || !roots.contains(parent))
        throw AppException(QStringLiteral("不是技能文件夹中的 Skill：") + skill.path);
    removeTree(path);
}

bool SkillService::isZipContainer(const QString &file) const
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    if (head.size() < 4)
        return false;
    const auto b2 = quint8(head[2]);
    const auto b3 = quint8(head[3]);
    return head[0] == 'P' && head[1] == 'K' && (b2 == 3 || b2 == 5 || b2 == 7) && (b3 == 4 || b3 == 6 || b3 == 8);
}

QString SkillService::unzipToTempDir(const QString &file) const
{
    QString temp;
    try {
        temp =
            makeTempDir(QStringLiteral("re_rezar_skill_import_") + QString::number(QDateTime::currentMSecsSinceEpoch()));
        int code = 0;
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &code));
        if (!archive)
            throw std::runtime_error(zipErrorText(code).toStdString());
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        if (count > kMaxArchiveEntries)
            throw AppException(QStringLiteral("压缩包条目数超过上限（10000）"));
        // Refuse by the sizes in the directory before anything is written; the real bytes
        // are counted again while unpacking.
        qint64 declared = 0;
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0)
                throw std::runtime_error(zip_strerror(archive.get()));
            if (!(stat.valid & ZIP_STAT_SIZE))
                continue;
            if (stat.size > zip_uint64_t(kMaxEntryBytes))
                throw entryTooLarge();
            declared += qint64(stat.size);
            if (declared > kMaxArchiveBytes)
                throw archiveTooLarge();
        }
        qint64 total = 0;
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        for (zip_int64_t i = 0; i < count; ++i) {
            const char *rawName = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
            if (!rawName)
                throw std::runtime_error(zip_strerror(archive.get()));
            const QString name = QString::fromUtf8(rawName);
            if (name.contains(QStringLiteral("..")) || name.startsWith(QLatin1Char('/')))
                throw AppException(QStringLiteral("压缩包包含非法路径"));
            const QString target = QDir::cleanPath(temp + QLatin1Char('/') + name);
            if (!isInsideOrSame(target, temp))
                throw AppException(QStringLiteral("压缩包路径穿越"));
            if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
                makePath(target);
                continue;
            }
            makePath(QFileInfo(target).path());
            std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
            if (!entry)
                throw std::runtime_error(zip_strerror(archive.get()));
            QFile out(target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw std::runtime_error(("Cannot write file: " + target + " (" + out.errorString() + ")").toStdString());
            // The sizes in the directory may lie: count what really comes out.
            qint64 written = 0;
            for (;;) {
                const zip_int64_t n = zip_fread(entry.get(), buffer.data(), zip_uint64_t(buffer.size()));
                if (n < 0)
                    throw std::runtime_error(zip_file_strerror(entry.get()));
                if (n == 0)
                    break;
                written += n;
                total += n;
                if (written > kMaxEntryBytes)
                    throw entryTooLarge();
                if (total > kMaxArchiveBytes)
                    throw archiveTooLarge();
                if (out.write(buffer.constData(), n) != n)
                    throw std::runtime_error(
                        ("Cannot write file: " + target + " (" + out.errorString() + ")").toStdString());
            }
            if (!out.flush())
                throw std::runtime_error(("Cannot write file: " + target + " (" + out.errorString() + ")").toStdString());
        }
        return temp;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[SkillService] unzip failed: ") + errorText(std::current_exception());
        if (!temp.isEmpty())
            tryDeleteDir(temp);
        throw;
    }
}

namespace {

const QString kOutsideWorkspace = QStringLiteral("导入失败：项目的 Skill 文件夹是指向工作区之外的链接，已拒绝导入。");
const QString kWorkspaceReplaced = QStringLiteral("导入失败：工作区文件夹已不是选择时的文件夹，已拒绝导入。");
const QString kPersonalReplaced = QStringLiteral("导入失败：个人 Skill 文件夹已不是首次使用时的文件夹，已拒绝导入。");
const QString kPersonalOutside = QStringLiteral("导入失败：个人 Skill 文件夹中有指向其外的链接，已拒绝导入。");

SkillTarget projectTarget(const QString &workspacePath)
{
    return SkillTarget(workspacePath, joinPath(WorkspacePaths::normalize(workspacePath), kSkillsSubPath),
                       kOutsideWorkspace, kWorkspaceReplaced);
}

// The copy must never run into its own output, nor replace the folder it reads from.
void refuseOverlap(const SkillTarget &target, const QString &folderName, const QString &realSource)
{
    const QString realSkillsDir = QFileInfo(target.dir()).canonicalFilePath();
    const QString dest = joinPath(realSkillsDir, folderName);
    if (isInsideOrSame(dest, realSource) || isInsideOrSame(realSource, dest))
        throw AppException(QStringLiteral("导入失败：所选文件夹与目标 Skill 目录重叠，无法复制。"));
}

// A new folder whose copy failed part-way is removed again.
void copyFresh(const SkillTarget &target, const QString &folderName, const QString &source)
{
    try {
        copyTree(target, folderName, source);
    } catch (...) {
        try {
            target.removeTree(folderName);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[SkillService] cleanup failed: ") + QString::fromUtf8(e.what());
        }
        throw;
    }
}

QString installInto(SkillConflictStrategy strategy, const SkillTarget &target, const QString &name, const QString &source)
{
    const QString realSource = QFileInfo(source).canonicalFilePath();
    if (realSource.isEmpty() || !QFileInfo(realSource).isDir())
        throw std::runtime_error(("Folder not found: " + source).toStdString());
    if (!target.exists(name)) {
        refuseOverlap(target, name, realSource);
        copyFresh(target, name, source);
        return name;
    }
    switch (strategy) {
    case SkillConflictStrategy::cancel:
        // The conflict rule said so: the user reads why nothing was installed.
        throw AppException(QStringLiteral("已取消导入：已有同名 Skill “%1”").arg(name));
    case SkillConflictStrategy::rename: {
        QString folderName;
        for (int n = 2;; ++n) {
            folderName = name + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
            if (!target.exists(folderName))
                break;
        }
        refuseOverlap(target, folderName, realSource);
        copyFresh(target, folderName, source);
        renameInManifest(target, folderName);
        return folderName;
    }
    case SkillConflictStrategy::overwrite:
        break;
    }
    refuseOverlap(target, name, realSource);
    const QString backup = name + QStringLiteral(".__backup__") + QString::number(QDateTime::currentMSecsSinceEpoch());
    target.rename(name, backup);
    try {
        copyTree(target, name, source);
        target.removeTree(backup);
    } catch (...) {
        // Put the old folder back; each step is tried on its own.
        try {
            target.removeTree(name);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[SkillService] restore failed: ") + QString::fromUtf8(e.what());
        }
        try {
            if (target.exists(backup) && !target.exists(name))
                target.rename(backup, name);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[SkillService] restore failed: ") + QString::fromUtf8(e.what());
        }
        throw;
    }
    return name;
}

} // namespace

QString SkillService::resolveTargetSkillsDir(SkillInstallScope scope, const QString &workspacePath) const
{
    if (scope == SkillInstallScope::global)
        return _personalSkillsPath();
    // Without a workspace the path would be relative to wherever the process runs.
    if (workspacePath.isEmpty())
        throw AppException(QStringLiteral("导入失败：未选择工作区文件夹，无法安装为项目 Skill。"));
    // Refused before anything is made; the copy itself checks again at every step.
    projectTarget(workspacePath).at(QString());
    return joinPath(workspacePath, kSkillsSubPath);
}

QString SkillService::installSkillFromDir(SkillConflictStrategy strategy, SkillInstallScope scope, const QString &name,
                                          const QString &source, const QString &workspacePath) const
{
    if (!PrivateFiles::isPlainName(name))
        throw AppException(QStringLiteral("导入失败：Skill 名称不是合法的文件夹名（") + name + QStringLiteral("）。"));
    resolveTargetSkillsDir(scope, workspacePath);
    const SkillTarget target = scope == SkillInstallScope::global
                                   ? SkillTarget(QString(), WorkspacePaths::normalize(_personalSkillsPath()),
                                                 kPersonalOutside, kPersonalReplaced)
                                   : projectTarget(workspacePath);
    const QStringList created = target.makeFolder(QString());
    try {
        const QString folderName = installInto(strategy, target, name, source);
        flushFolder(target.dir());
        return folderName;
    } catch (...) {
        for (auto it = created.crbegin(); it != created.crend(); ++it)
            target.removeEmptyFolder(*it);
        throw;
    }
}

void SkillService::tryDeleteDir(const QString &folder) const
{
    try {
        removeTree(folder);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[SkillService] temp cleanup failed: ") + QString::fromUtf8(e.what());
    }
}
