/*
 * Keeps the list of skills found for a workspace together with two saved lists: the names switched
 * off and the skill folders already seen. A load is queued on the event loop, rereads the saved
 * lists, lists the folders, switches newly seen ones off, then emits changed() and settles the
 * waiting futures. Imports copy on a worker and come back to record the new folder before
 * reloading. Since a load replaces the lists in memory with the file's, a change to them has to be
 * saved before the load it triggers.
 */
#include "controllers/skill_provider.h"

#include "utils/app_directories.h"
#include "utils/json_utils.h"
#include "utils/private_files.h"
#include "services/skill_manifest_parser.h"
#include "services/workspace_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

QString manifestText(const std::optional<SkillManifest> &manifest)
{
    return manifest ? manifest->name + QStringLiteral(" / ") + manifest->description : QStringLiteral("null / null");
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

SkillProvider::SkillProvider(QObject *parent) : QObject(parent), _skillService(SkillService::instance()) {}

QString SkillProvider::_getConfigFile()
{
    return AppDirectories::getAppSupportDirectory() + QStringLiteral("/skills_config.json");
}

// Each element in its text form (a number 7 is "7"), once.
static QStringList _names(const Json &list)
{
    // Linear duplicate check that keeps first-seen order: ["a", 7, "a"] becomes "a", "7". The rest
    // of the class relies on a name occurring once, since a single removeOne must be enough to
    // switch a skill on.
    QStringList names;
    for (const Json &item : list) {
        const QString name = item.is_string() ? json::text(item.get_ref<const std::string &>()) : json::toCompact(item);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// Replaces both lists with what the file holds. A missing file is a valid empty state and returns
// true with _knownRecorded still true, so on a first start each skill found counts as new and
// starts off.
bool SkillProvider::_loadDisabledSetFromFile()
{
    _disabledSkills.clear();
    _knownFolders.clear();
    _knownRecorded = true;
    // Declared outside the try because the recovery code below needs it; it stays empty if finding
    // the data folder is what failed, and then there is no file to keep aside.
    QString path;
    try {
        path = _getConfigFile();
        if (!QFileInfo::exists(path))
            return true;
        const QByteArray bytes = PrivateFiles::readAll(path);
        // An empty or blank file is treated as damage rather than as "nothing switched off", which
        // would turn each listed skill on.
        if (bytes.trimmed().isEmpty())
            throw std::runtime_error("cut short");
        const auto root = json::tryParse(bytes);
        if (!root || !root->is_object())
            throw std::runtime_error("no object");
        // A file of an earlier version knows no list of the skills seen: those there now count as seen.
        const auto known = root->find("known_skill_folders");
        _knownRecorded = known != root->end() && known->is_array();
        if (_knownRecorded)
            _knownFolders = _names(*known);
        const auto it = root->find("disabled_skills");
        // A missing or null list means no skill is switched off; another type counts as damage and
        // goes through the recovery below.
        if (it == root->end() || it->is_null())
            return true;
        if (!it->is_array())
            throw std::runtime_error("no list");
        _disabledSkills = _names(*it);
        return true;
    } catch (...) {
        // The folder list may already have been filled when the switches turned out unreadable.
        // Both are dropped together, so no half-read state survives.
        _disabledSkills.clear();
        _knownFolders.clear();
    }
    qDebug().noquote() << QStringLiteral("[SkillProvider] skills_config.json could not be read");
    if (QFileInfo(path).isFile())
        PrivateFiles::keepAside(path);
    return false;
}

// Writes both lists in one file, built from scratch, so keys other than these two do not survive a
// save. The two lists must therefore be complete in memory before this is called.
void SkillProvider::_saveDisabledSetToFile() const
{
    Json names = Json::array();
    for (const QString &name : _disabledSkills)
        names.push_back(json::utf8(name));
    Json known = Json::array();
    for (const QString &folder : _knownFolders)
        known.push_back(json::utf8(folder));
    Json root = Json::object();
    root["disabled_skills"] = std::move(names);
    root["known_skill_folders"] = std::move(known);
    const QString path = _getConfigFile();
    try {
        PrivateFiles::writeAtomically(path, json::toPrettyBytes(root));
    } catch (const FileError &e) {
        // Rethrown as the same type with the path added to the message, so callers that only log
        // or show the text can still tell which file failed.
        throw FileError(
            QStringLiteral("Cannot write file: ") + path + QStringLiteral(" (") + e.reason() + QLatin1Char(')'), e);
    }
}

// Each call takes a new generation number and leaves its promise in the shared queue. Two calls in
// one turn get, say, 4 and 5: the timer for 4 finds the counter at 5 and returns, and the run for
// 5 resolves both promises.
Future<Unit> SkillProvider::loadSkills()
{
    Promise<Unit> done;
    _waitingLoads.push_back(done);
    const quint64 generation = ++_loadGeneration;
    // Passing this as the context object drops the pending call if the provider is destroyed
    // first.
    QTimer::singleShot(0, this, [this, generation] { _runLoad(generation); });
    return done.future();
}

void SkillProvider::_runLoad(quint64 generation)
{
    if (generation != _loadGeneration)
        return; // a newer load is queued behind this one and will set the list
    const bool switchesKnown = _loadDisabledSetFromFile();
    QList<SkillMeta> found;
    try {
        found = _skillService.findSkills(_workspacePath);
    } catch (const std::exception &e) {
        // A failed listing is only logged: found stays empty, the skill list becomes empty, and
        // the load still finishes and resolves its futures. The folders already known are kept, so
        // they are not taken for new ones when a later listing succeeds.
        qDebug().noquote() << QStringLiteral("[SkillService] load failed: ") + QString::fromUtf8(e.what());
    }
    _skills = SkillService::mergeByName(found);
    // A skill folder never listed before starts switched off, however it came (a cloned
    // repository, a folder the model wrote, a copy by hand), and so does every skill when the
    // switches are lost: none is switched on without being asked. It is the folder that is new,
    // not the name: a new folder under the name of a skill switched on (which would stand in its
    // place) switches that name off.
    bool write = !switchesKnown;
    // Walks the unmerged list, so that a folder whose skill was merged away under a shared name is
    // also recorded as seen.
    for (const SkillMeta &skill : std::as_const(found)) {
        if (_knownFolders.contains(skill.path))
            continue;
        // With a readable file holding only disabled_skills ["a"], folders for a and b are
        // recorded but b stays on. At the next load the folder list exists, so a new folder for c
        // adds "c" to the switched-off names. The !switchesKnown part is needed because a failed
        // read can leave _knownRecorded false.
        if ((!switchesKnown || _knownRecorded) && !_disabledSkills.contains(skill.name))
            _disabledSkills.append(skill.name);
        _knownFolders.append(skill.path);
        write = true;
    }
    if (write) {
        try {
            _saveDisabledSetToFile();
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("[SkillProvider] ") + QString::fromUtf8(e.what());
        }
    }
    _isLoaded = true;
    emit changed();
    // Moved out before resolving, so that a loadSkills call made while these promises settle
    // queues in the emptied member and not in the vector being walked. Listeners of changed() have
    // been told by then.
    auto waiting = std::move(_waitingLoads);
    _waitingLoads.clear();
    for (const auto &promise : waiting)
        promise.resolve(Unit{});
}

// The skills of the previous workspace stay readable until the queued load replaces them;
// isLoaded() is false for that time. A path equal to the current one, such as the empty one at the
// start, triggers no load.
void SkillProvider::updateWorkspacePath(const QString &path)
{
    if (path == _workspacePath)
        return;
    _workspacePath = path;
    _isLoaded = false;
    loadSkills();
}

void SkillProvider::noteChangedByTools(const QString &realPath)
{
    const auto holds = [&realPath](const QString &folder) { return WorkspacePaths::isInside(realPath, folder); };
    bool forgot = false;
    // Iterates over a copy because the loop removes entries from the member list.
    for (const QString &folder : QStringList(_knownFolders)) {
        // By its name and where it really leads: a skill folder may be a link to one elsewhere.
        if (!holds(QDir::cleanPath(folder)) && !holds(QFileInfo(folder).canonicalFilePath()))
            continue;
        _knownFolders.removeOne(folder);
        // Switches the present name off at once. Removing the folder from the known list covers
        // the case where the rewritten manifest carries another name, which the next load then
        // treats as new.
        for (const SkillMeta &skill : std::as_const(_skills)) {
            if (skill.path == folder && !_disabledSkills.contains(skill.name))
                _disabledSkills.append(skill.name);
        }
        forgot = true;
    }
    if (!forgot)
        return;
    try {
        _saveDisabledSetToFile();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[SkillProvider] ") + QString::fromUtf8(e.what());
    }
    // Notified before the reload, so that listeners see the skill switched off without waiting for
    // the next turn of the event loop.
    emit changed();
    loadSkills();
}

void SkillProvider::toggleSkill(const QString &name)
{
    // The removal doubles as the test: when the name was in the list it is now on, otherwise it is
    // added and is now off.
    if (!_disabledSkills.removeOne(name))
        _disabledSkills.append(name);
    _saveDisabledSetToFile();
    emit changed();
}

Future<Unit> SkillProvider::deleteSkill(const SkillMeta &skill)
{
    try {
        // Deletion comes first, so when it throws, the switch and the known folder are left as
        // they were.
        _skillService.deleteSkillDir(skill, _workspacePath);
        // The switch belongs to the name: while another folder still holds a skill of that name
        // (a personal one under a deleted project one, a renamed copy) it keeps its switch.
        bool nameRemains = true;
        try {
            const QList<SkillMeta> left = _skillService.loadSkills(_workspacePath);
            nameRemains =
                std::any_of(left.cbegin(), left.cend(), [&](const SkillMeta &s) { return s.name == skill.name; });
        } catch (const std::exception &) {
        }
        // A later skill in that folder is a new one again.
        const bool wasKnown = _knownFolders.removeOne(skill.path);
        if ((!nameRemains && _disabledSkills.removeOne(skill.name)) || wasKnown)
            _saveDisabledSetToFile();
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    return loadSkills();
}

QString SkillProvider::skillCatalogText() const
{
    QList<SkillMeta> enabled;
    for (const SkillMeta &skill : _skills) {
        if (isEnabled(skill.name))
            enabled.append(skill);
    }
    return SkillService::buildSkillCatalog(enabled);
}

Future<QString> SkillProvider::_installAndReload(SkillConflictStrategy strategy, SkillInstallScope scope,
                                                 const SkillManifest &manifest, const QString &source,
                                                 const QString &unpacked)
{
    // Taken before the copy starts, because a reload meanwhile could already list the new folder
    // and make a fresh install look like an update.
    const bool alreadyPresent =
        std::any_of(_skills.cbegin(), _skills.cend(), [&](const SkillMeta &s) { return s.name == manifest.name; });
    // The copy (and the removal of an unpacked archive) runs off the event loop.
    const SkillService *service = &_skillService;
    const QString name = manifest.name;
    const QString workspace = _workspacePath;
    const Future<QString> installed = SkillService::inBackground<QString>([=] {
        try {
            const QString folderName = service->installSkillFromDir(strategy, scope, name, source, workspace);
            if (!unpacked.isEmpty())
                service->tryDeleteDir(unpacked);
            return folderName;
        } catch (...) {
            if (!unpacked.isEmpty())
                service->tryDeleteDir(unpacked);
            throw;
        }
    });
    QPointer<SkillProvider> self(this);
    return installed.flatMap<QString>([self, alreadyPresent, name, scope, workspace](const QString &installedFolder) {
        if (!self)
            return Future<QString>::rejected(std::make_exception_ptr(AppException(QStringLiteral("已取消"))));
        // A renamed copy is a new skill beside the old one, named after its folder: it starts
        // switched off like any new skill, and the original keeps its switch.
        const bool isNew = !alreadyPresent || installedFolder != name;
        const QString folderName = installedFolder;
        // The user chose this folder: it is no stranger at the next load (an update that lands in
        // the other skills folder keeps the name's switch, as it says).
        QString folderPath;
        try {
            // Has to be spelled like the path the listing reports, because _runLoad compares the
            // two as plain strings.
            folderPath = self->_skillService.resolveTargetSkillsDir(scope, workspace) + QLatin1Char('/') + folderName;
        } catch (const std::exception &) {
        }
        const bool added = isNew && !self->_disabledSkills.contains(folderName);
        if (added)
            self->_disabledSkills.append(folderName);
        const bool seen = !folderPath.isEmpty() && !self->_knownFolders.contains(folderPath);
        if (seen)
            self->_knownFolders.append(folderPath);
        if (added || seen) {
            try {
                self->_saveDisabledSetToFile();
            } catch (...) {
                // Each list gained at most one entry, at its end, with nothing running in between,
                // so removing the last one undoes exactly this change.
                if (added) // keep memory and file alike
                    self->_disabledSkills.removeLast();
                if (seen)
                    self->_knownFolders.removeLast();
                throw;
            }
        }
        return self->loadSkills().map<QString>([isNew, folderName](const Unit &) {
            return !isNew ? QStringLiteral("已更新：") + folderName + QStringLiteral("（已保留原开关状态）")
                          : QStringLiteral("已安装：") + folderName + QStringLiteral("（默认已关闭，可在列表中开启）");
        });
    });
}

Future<QString> SkillProvider::importSkillFromFolder(SkillConflictStrategy strategy, const QString &folderPath,
                                                     SkillInstallScope scope)
{
    try {
        qDebug().noquote() << QStringLiteral("[SkillImport] selected dir exists=") +
                                  boolText(QFileInfo(folderPath).isDir()) + QStringLiteral(" path=") + folderPath;
        qDebug().noquote() << QStringLiteral("[SkillImport] looking for SKILL.md at: ") + folderPath +
                                  QStringLiteral("/SKILL.md");
        const auto manifest = SkillManifestParser::instance().parseFromSkillDir(folderPath);
        qDebug().noquote() << QStringLiteral("[SkillImport] manifest from folder: ") + manifestText(manifest);
        if (!manifest)
            throw AppException(
                QStringLiteral("导入失败：所选文件夹不是标准 Skill 目录（未能从 SKILL.md 解析出 name/description）。"));
        // The empty last argument marks the source as the user's own folder; a path there would
        // have it deleted after the copy.
        return _installAndReload(strategy, scope, *manifest, folderPath, QString());
    } catch (...) {
        return Future<QString>::rejected(std::current_exception());
    }
}

Future<QString> SkillProvider::importSkillFromZip(SkillConflictStrategy strategy, SkillInstallScope scope,
                                                  const QString &archivePath)
{
    // Checked before anything is unpacked, so a rejection here leaves no temporary folder to
    // remove.
    try {
        const QFileInfo info(archivePath);
        qDebug().noquote() << QStringLiteral("[SkillImport] zip exists=") + boolText(info.isFile()) +
                                  QStringLiteral(" size=") + QString::number(info.isFile() ? info.size() : 0);
        const bool isZip = _skillService.isZipContainer(archivePath);
        qDebug().noquote() << QStringLiteral("[SkillImport] isZipContainer=") + boolText(isZip);
        if (!isZip)
            throw AppException(QStringLiteral("导入失败：不支持的文件格式或文件已损坏。"));
    } catch (...) {
        return Future<QString>::rejected(std::current_exception());
    }
    const SkillService *service = &_skillService;
    QPointer<SkillProvider> self(this);
    return SkillService::inBackground<QString>([service, archivePath] { return service->unzipToTempDir(archivePath); })
        .flatMap<QString>([self, service, strategy, scope](const QString &temp) {
            try {
                qDebug().noquote() << QStringLiteral("[SkillImport] unzip temp dir: ") + temp;
                if (!self)
                    throw AppException(QStringLiteral("已取消"));
                const QString root = self->_resolveUnzippedSkillRoot(temp);
                qDebug().noquote() << QStringLiteral("[SkillImport] resolved skill root: ") + root;
                const auto manifest = SkillManifestParser::instance().parseFromSkillDir(root);
                qDebug().noquote() << QStringLiteral("[SkillImport] manifest from zip: ") + manifestText(manifest);
                if (!manifest)
                    throw AppException(QStringLiteral(
                        "导入失败：压缩包中未找到标准 Skill 目录（需要包含 SKILL.md 且可解析出 name/description）。"));
                // The unpacked files go once the copy is done, whatever its outcome.
                return self->_installAndReload(strategy, scope, *manifest, root, temp);
            } catch (...) {
                // Captured while the exception is being handled, since the cleanup runs later on a
                // worker; the caller then receives this original error.
                const std::exception_ptr error = std::current_exception();
                return SkillService::inBackground<Unit>([service, temp] {
                           service->tryDeleteDir(temp);
                           return Unit{};
                       })
                    .flatMap<QString>([error](const Unit &) { return Future<QString>::rejected(error); });
            }
        });
}

// The unpacked folder itself wins, even if folders below it hold skills too. Otherwise exactly one
// direct subfolder must parse: "notes" beside an unrelated "docs" gives "notes", two skills are
// refused as ambiguous, and a skill two levels down is not found.
QString SkillProvider::_resolveUnzippedSkillRoot(const QString &folder) const
{
    const auto &parser = SkillManifestParser::instance();
    if (parser.parseFromSkillDir(folder))
        return folder;
    QStringList subFolders;
    const QDir dir(folder);
    // Links are left out, so the chosen root is a real folder inside the archive; hidden folders
    // are included.
    for (const QFileInfo &entry : dir.entryInfoList(
             QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort))
        subFolders.append(entry.filePath());
    if (subFolders.size() == 1 && parser.parseFromSkillDir(subFolders.first()))
        return subFolders.first();
    QStringList candidates;
    for (const QString &sub : subFolders) {
        if (parser.parseFromSkillDir(sub))
            candidates.append(sub);
    }
    if (candidates.size() == 1)
        return candidates.first();
    if (candidates.size() > 1)
        throw AppException(QStringLiteral("导入失败：压缩包中检测到多个 Skill 目录，请确保仅包含一个 Skill。"));
    throw AppException(QStringLiteral("导入失败：压缩包解压后未找到包含 SKILL.md 的 Skill 目录。"));
}
